// The registry of output formats against what follows from it: the table of
// docs/outputs.md, both help texts, the extensions in messages and the
// choice of a format by its extension.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "export_lib.hpp"
#include "meshjoin_lib.hpp"
#include "writers/output_formats.hpp"
#include "test_support.hpp"

namespace {

// "`.tif`, `.tiff`": the extensions of format as the document shows them.
std::string DocumentExtensions(const OutputFormat& format)
{
    std::string text;
    for (const char* ext : format.extensions)
        if (ext) text += (text.empty() ? "`." : ", `.") + std::string(ext) + "`";
    return text;
}

}  // namespace

// docs/outputs.md's table holds a row per format, in the registry's order.
TEST(OutputFormats, TheDocumentsTableIsTheRegistry)
{
    const std::vector<std::vector<std::string>> rows = TableRows(ReadFile(OUTPUTS_DOC), "| extensions | format | written during the run |");
    const std::vector<const OutputFormat*>& formats = OutputFormats();
    ASSERT_EQ(rows.size(), formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(formats[i]->name);
        ASSERT_EQ(rows[i].size(), 3u);
        EXPECT_EQ(rows[i][0], DocumentExtensions(*formats[i]));
        EXPECT_EQ(rows[i][1], formats[i]->summary);
        EXPECT_EQ(rows[i][2], formats[i]->placed ? "yes" : formats[i]->fed ? "fed" : "no");
    }
}

// Both help texts and the refusal of an unknown extension list every
// format; each extension names its format whatever its case, and no
// extension two.
TEST(OutputFormats, HelpTextsMessagesAndExtensionsComeFromIt)
{
    const RunResult job = RunInProcessWith(RunJob, {"meshjoin", "--help"});
    const RunResult exporter = RunInProcessWith(RunExport, {"meshjoin-export", "--help"});
    ASSERT_EQ(job.status, 0);
    ASSERT_EQ(exporter.status, 0);
    const RunResult unknown = RunInProcessWith(RunExport, {"meshjoin-export", "job.txt", "a.dxf"});
    EXPECT_EQ(unknown.err, "meshjoin-export: cannot tell the format of OUTPUT 'a.dxf': expected " + OutputExtensions() +
                               ", see --help\n");
    std::set<std::string> seen;
    for (const OutputFormat* format : OutputFormats()) {
        SCOPED_TRACE(format->name);
        EXPECT_NE(job.out.find(std::string(format->summary) + "\n"), std::string::npos);
        const std::string help = format->help;
        EXPECT_NE(exporter.out.find("  ." + std::string(format->extensions[0]) + " "), std::string::npos);
        EXPECT_NE(exporter.out.find(help.substr(0, help.find('\n'))), std::string::npos);
        for (const char* ext : format->extensions) {
            if (!ext) continue;
            EXPECT_TRUE(seen.insert(ext).second) << ext;
            EXPECT_NE(OutputExtensions().find(std::string(".") + ext), std::string::npos) << ext;
            std::string upper = std::string("dir.x/A.") + ext;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(OutputFormatOf(std::string("out/a.") + ext), format) << ext;
            EXPECT_EQ(OutputFormatOf(upper), format) << upper;
        }
    }
    EXPECT_EQ(OutputFormatOf("a.dxf"), nullptr);
    EXPECT_EQ(OutputFormatOf("out.vtu/a"), nullptr);
    EXPECT_EQ(OutputFormatOf("vtu"), nullptr);
}
