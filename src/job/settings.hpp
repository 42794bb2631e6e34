// Settings: what a job may say after its output names, a keyword and its
// values on a line each, and the one table of them (SettingRules) that the
// job reader, the programs' help texts, the planner's options and
// docs/settings.md all follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A job without settings is run exactly as the format has it.
// The most cells a fill setting may name.
constexpr int FILL_MOST_CELLS = 1'000'000'000;
struct JobSettings {
    bool hasRegion = false;
    double south = 0, west = 0, north = 0, east = 0;   // decimal degrees, rounded to the nearest double
    // The region's edges exactly as written, in half milliarcseconds (the
    // unit in which every cell centre is a whole number) rounded inwards: a
    // centre at latitude c lies inside where southHalfMas <= c <= northHalfMas,
    // and likewise across. SOUTH may equal NORTH and WEST EAST: a region of
    // one line of centres, empty where no centre lies on it.
    std::int64_t southHalfMas = 0, westHalfMas = 0, northHalfMas = 0, eastHalfMas = 0;
    long regionLine = 0;
    int step = 1;
    long stepLine = 0;
    bool hasNodata = false;
    double nodata = 0;
    long nodataLine = 0;
    // The plane of the points: the UTM zone of the reference longitude, or
    // zone planeZone (1-19) of the Japan Plane Rectangular Coordinate System.
    bool jprcs = false;
    int planeZone = 0;
    long planeLine = 0;
    // coordinates plane: x and y in metres in the plane, absolute, in every
    // output (elevations in metres beside the points file's 0.1 m); without
    // it, or with coordinates reference, km from the reference point.
    bool planeCoordinates = false;
    long coordinatesLine = 0;
    // The settings as the job states them, normalised ("step 5"), in job
    // order; output settings aside, which change nothing in the text outputs.
    std::vector<std::string> text;
    // Further outputs of the surface, by name, and the job line of each.
    struct Output {
        std::string name;
        long line = 0;
    };
    std::vector<Output> outputs;
    // The volume under the surface (write_volume.hpp): a flat bottom at
    // volumeBottom metres, volumeLayers layers, each volumeRatio times as
    // thick as the one above; volumeLine 0 without one. Like the output
    // settings it changes nothing in the text outputs.
    long volumeLine = 0;
    double volumeBottom = 0;
    int volumeLayers = 0;
    double volumeRatio = 1;
    std::string volumeText;  // the setting's line, for messages
    // Holes of at most fillCells cells (0: no fill) whose cells have no value
    // for one of fillReasons (a bit per HoleReason) are filled (holes.hpp).
    int fillCells = 0;
    unsigned fillReasons = 0;
    long fillLine = 0;
    // Points that no quadrilateral uses are left out.
    bool dropOrphans = false;
    long orphansLine = 0;

    // The adaptive surface (tin.hpp, write_tin.hpp): the largest vertical
    // error in metres (above 0) and the smallest angle in degrees (0 for
    // none); tinLine 0 without one. Like the output settings it changes
    // nothing in the text outputs.
    long tinLine = 0;
    double tinError = 0;
    double tinAngle = 0;

    bool Any() const { return !text.empty(); }
};

// Where the words of a setting came from, for its refusal
// "FILE:LINE: expected ..., found SHOWN".
struct SettingSource {
    std::string file;   // the job file; for an option "meshjoin-plan: option --step"
    long line = 0;      // the line in the job file; 0 for an option
    std::string text;   // the setting's line as written (kept for messages, see volumeText)
    std::string shown;  // what the refusal shows as found: the line, or the option's value
};

// One setting a job may hold. Adding a setting is a row of SettingRules and
// its Read function (settings.cpp), the fields of JobSettings it fills, the
// code that uses them, its test and its row in docs/settings.md.
struct SettingRule {
    const char* keyword;             // the first word of its line: "step"
    std::vector<std::string> forms;  // its forms in the job: "plane utm", "plane jprcs N"
    std::string range;               // what the values may be, as a refusal says it after the forms
                                     // ("with K a whole number of at least 1"); empty where the forms say all
    const char* help;                // one line for the help texts
    const char* option;              // meshjoin-plan's option, without dashes ("step")
    const char* optionValue;         // the option's value in help texts ("S,W,N,E")
    const char* separators;          // characters of the option's value that stand for a space between words
    long JobSettings::*seen;         // the field that holds its line: given once; nullptr where repeatable
    // Reads words (words[0] the keyword) into settings; returns the setting as
    // JobSettings::text holds it, empty for one kept out of that list. Throws
    // the refusal of values that make no sense on their own.
    std::string (*read)(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                        JobSettings& settings);

    // "expected step K with K a whole number of at least 1": its forms joined
    // by ", or ", then its range.
    std::string Expected() const;
};

// Every setting, in the order the help texts and the planner write them.
const std::vector<SettingRule>& SettingRules();

// The refusal of a line whose first word is no setting's keyword:
// "expected a setting (FORM, FORM, ...)".
const std::string& SettingsExpected();

// The settings as help lines, one a setting: indent, its forms (joined by
// " | "), then at column its help line.
std::string SettingsHelp(std::size_t indent, std::size_t column);

// Reads one setting line into settings: words[0] names the setting; refuses
// what is not a setting, a setting given twice and values that make no sense
// on their own, with a JobError naming at.
void ReadSetting(const SettingSource& at, const std::vector<std::string>& words, JobSettings& settings);
