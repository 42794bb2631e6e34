// The table of settings against what follows from it (docs/settings.md, the
// help texts, the planner's options), the one number grammar through all
// three programs, and jobs planned with an option for every setting run by
// meshjoin as planned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_lib.hpp"
#include "meshjoin_lib.hpp"
#include "run/run.hpp"
#include "plan_lib.hpp"
#include "job/settings.hpp"
#include "synthetic_mesh.hpp"
#include "test_support.hpp"

namespace {

RunResult Program(int (*run)(int, char**), const char* program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunInProcessWith(run, argv);
}

}  // namespace

// docs/settings.md's table holds a row per setting, in the table's order,
// with its forms as the job takes them and its planner option.
TEST(SettingsTable, TheDocumentsTableIsTheProgramsTable)
{
    const std::vector<std::vector<std::string>> rows = TableRows(ReadFile(SETTINGS_DOC), "| setting | values | planner option | does |");
    const std::vector<SettingRule>& rules = SettingRules();
    ASSERT_EQ(rows.size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(rules[i].keyword);
        ASSERT_EQ(rows[i].size(), 4u);
        std::string forms;
        for (const std::string& form : rules[i].forms) forms += (forms.empty() ? "`" : ", `") + form + "`";
        EXPECT_EQ(rows[i][0], forms);
        EXPECT_EQ(rows[i][2], std::string("`--") + rules[i].option + " " + rules[i].optionValue + "`");
    }
}

// Both help texts list every setting, and the planner takes each option.
TEST(SettingsTable, HelpTextsAndOptionsComeFromIt)
{
    const RunResult job = Program(RunJob, "meshjoin", {"--help"});
    const RunResult plan = Program(RunPlan, "meshjoin-plan", {"--help"});
    ASSERT_EQ(job.status, 0);
    ASSERT_EQ(plan.status, 0);
    for (const SettingRule& rule : SettingRules()) {
        SCOPED_TRACE(rule.keyword);
        EXPECT_NE(job.out.find(rule.forms.front()), std::string::npos);
        EXPECT_NE(job.out.find(rule.help), std::string::npos);
        EXPECT_NE(plan.out.find(std::string("--") + rule.option + " " + rule.optionValue), std::string::npos);
        EXPECT_NE(plan.out.find(rule.help), std::string::npos);
        // A value of the option the job refuses is refused against the option.
        const RunResult refused = Program(RunPlan, "meshjoin-plan", {std::string("--") + rule.option + "=", "nowhere"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err.rfind(std::string("meshjoin-plan: option --") + rule.option + ": " + rule.Expected() +
                                        ", found ''\n",
                                    0),
                  0u)
            << refused.err;
    }
    for (const char* line : {"  --help", "  --version"}) EXPECT_NE(job.out.find(line), std::string::npos);
}

// One number grammar: a sign at most once. A job's setting, the planner's
// option and the exporter's option take and refuse the same words.
TEST(SettingsTable, OneNumberGrammarInEveryProgram)
{
    struct Case {
        std::string word;
        bool number;
        bool whole;
    };
    const Case cases[] = {
        {"5", true, true},       {"+5", true, true},      {"-5", true, true},     {"+-5", false, false},
        {"-+5", false, false},   {"--5", false, false},   {"++5", false, false},  {"+", false, false},
        {"-", false, false},     {"", false, false},      {"2.5", true, false},   {"-.5", true, false},
        {"+5.", true, false},    {"3.5e1", true, false},  {"1E-2", true, false},  {"1e+2", true, false},
        {"1e", false, false},    {"5x", false, false},    {"0x10", false, false}, {"inf", false, false},
        {"-nan", false, false},  {"1e999", false, false},
    };
    TempDir dir;
    MeshOptions options;
    options.pattern = Pattern::Ramp;
    const std::string job = WriteBlockJob(dir.path(), 1, 1, "533945", options);
    const std::string jobText = ReadFile(job);
    const std::size_t settingLine = Lines(jobText).size() + 1;
    ASSERT_EQ(RunInProcess(job).status, 0);
    const std::string picture = dir / "picture.png";
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.word + "'");
        // The job: nodata V and step K, read as meshjoin reads them.
        WriteFile(dir / "nodata.txt", jobText + "nodata " + c.word + "\n");
        const RunResult nodata = RunInProcess(dir / "nodata.txt");
        EXPECT_EQ(nodata.status, c.number ? 0 : 1);
        if (!c.number) {
            EXPECT_EQ(nodata.err, dir / "nodata.txt" + ":" + std::to_string(settingLine) +
                                      ": expected nodata V with V a number, found 'nodata " + c.word + "'\n");
        }
        if (c.number) {
            EXPECT_NE(nodata.out.find("setting nodata " + c.word + "\n"), std::string::npos);
        }
        WriteFile(dir / "step.txt", jobText + "step " + c.word + "\n");
        const bool step = c.whole && c.word.find('-') == std::string::npos;
        EXPECT_EQ(RunInProcess(dir / "step.txt").status, step ? 0 : 1);
        // The planner's options, refused before any file is read.
        const RunResult planned = Program(RunPlan, "meshjoin-plan", {"--nodata=" + c.word, "-o", "-", dir.path()});
        EXPECT_EQ(planned.status, c.number ? 0 : 1) << planned.err;
        if (!c.number) {
            EXPECT_EQ(planned.err, "meshjoin-plan: option --nodata: expected nodata V with V a number, found '" + c.word +
                                       "'\n");
        }
        if (c.number) {
            EXPECT_NE(planned.out.find("\nnodata " + c.word + " "), std::string::npos);
        }
        // The exporter's option, on the job's own outputs again (the nodata
        // and step runs above wrote theirs in the same files).
        ASSERT_EQ(RunInProcess(job).status, 0);
        const RunResult exported = Program(RunExport, "meshjoin-export", {"--nodata=" + c.word, job, picture});
        EXPECT_EQ(exported.status, c.number ? 0 : 1) << exported.err;
        if (!c.number) {
            EXPECT_EQ(exported.err, "meshjoin-export: --nodata expects a finite number, found '" + c.word +
                                        "', see --help\n");
        }
    }
}
