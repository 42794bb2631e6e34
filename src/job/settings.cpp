// Settings: the table of every setting a job may hold, and the reading of
// each from the words of its line.
#include "job/settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "model/grid.hpp"
#include "base/job_error.hpp"
#include "base/text.hpp"
#include "model/tin_refine.hpp"
#include "model/volume_layers.hpp"

namespace {

// A decimal number exactly as written: digits x 10^exponent, the digits
// without leading or trailing zeros (none for zero, which is never negative).
struct Decimal {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
};

// The exact value of a word ParseDecimal accepts: [+|-]digits[.digits][e[+|-]digits].
Decimal ExactDecimal(const std::string& word)
{
    Decimal d;
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        d.negative = word[i] == '-';
        ++i;
    }
    std::int64_t fraction = 0;  // digits after the decimal point
    bool afterPoint = false;
    for (; i < word.size() && (IsDigit(word[i]) || word[i] == '.'); ++i) {
        if (word[i] == '.') {
            afterPoint = true;
            continue;
        }
        if (!d.digits.empty() || word[i] != '0') d.digits += word[i];
        if (afterPoint) ++fraction;
    }
    std::int64_t exponent = 0;
    if (i < word.size()) {  // e or E, then a signed whole number
        ++i;
        const bool down = i < word.size() && word[i] == '-';
        if (i < word.size() && (word[i] == '-' || word[i] == '+')) ++i;
        for (; i < word.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (word[i] - '0'), 1000000000);
        if (down) exponent = -exponent;
    }
    const std::size_t last = d.digits.find_last_not_of('0');
    if (last == std::string::npos) return Decimal{};
    d.exponent = exponent - fraction + static_cast<std::int64_t>(d.digits.size() - 1 - last);
    d.digits.resize(last + 1);
    return d;
}

// -1, 0 or 1 as a is below, equal to or above b.
int Compare(const Decimal& a, const Decimal& b)
{
    const auto sign = [](const Decimal& d) { return d.digits.empty() ? 0 : d.negative ? -1 : 1; };
    if (sign(a) != sign(b)) return sign(a) < sign(b) ? -1 : 1;
    // Magnitudes: the place of the leading digit, then the digits from it.
    const std::int64_t lead = static_cast<std::int64_t>(a.digits.size()) + a.exponent -
                              (static_cast<std::int64_t>(b.digits.size()) + b.exponent);
    const int magnitude = lead != 0 ? (lead < 0 ? -1 : 1) : a.digits.compare(b.digits) < 0 ? -1 : a.digits == b.digits ? 0 : 1;
    return sign(a) < 0 ? -magnitude : magnitude;
}

// Degrees d (at most 180 either way) in half milliarcseconds, rounded down
// (up where up is true), exactly: d x 72 x 10^5.
std::int64_t HalfMas(const Decimal& d, bool up)
{
    std::string product;  // the digits times 72, least significant first
    int carry = 0;
    for (auto c = d.digits.rbegin(); c != d.digits.rend(); ++c) {
        const int v = (*c - '0') * 72 + carry;
        product += static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    for (; carry > 0; carry /= 10) product += static_cast<char>('0' + carry % 10);
    std::reverse(product.begin(), product.end());
    // The value is product x 10^(exponent + 5): the digits before the point
    // make the whole part, any other digit not zero a fraction.
    const std::int64_t whole = static_cast<std::int64_t>(product.size()) + d.exponent + 5;
    std::int64_t value = 0;
    bool fraction = false;
    for (std::int64_t k = 0; k < whole; ++k)
        value = value * 10 + (k < static_cast<std::int64_t>(product.size()) ? product[static_cast<std::size_t>(k)] - '0' : 0);
    for (std::int64_t k = std::max<std::int64_t>(whole, 0); k < static_cast<std::int64_t>(product.size()); ++k)
        fraction = fraction || product[static_cast<std::size_t>(k)] != '0';
    if (d.negative) value = -value;
    if (fraction && d.negative != up) value += up ? 1 : -1;
    return value;
}

// The reason a fill setting names by word: nodata, inland, sea.
std::optional<HoleReason> HoleReasonNamed(const std::string& word)
{
    if (word == "nodata") return HoleReason::NoData;
    if (word == "inland") return HoleReason::Inland;
    if (word == "sea") return HoleReason::Sea;
    return std::nullopt;
}

[[noreturn]] void Refuse(const SettingSource& at, const std::string& expected)
{
    throw JobError::Refusal(at.file, at.line, expected, at.shown);
}

// The largest smallest angle a tin setting may ask for, as written: 20.7.
std::string MostAngleText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", TIN_MOST_REFINED_ANGLE);
    return text;
}

// ---- One reader a setting ------------------------------------------------

std::string ReadRegion(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                       JobSettings& settings)
{
    double v[4];
    Decimal exact[4];
    if (words.size() != 5) Refuse(at, rule.Expected());
    for (std::size_t i = 0; i < 4; ++i) {
        if (!ParseDecimal(words[i + 1], v[i])) Refuse(at, rule.Expected());
        exact[i] = ExactDecimal(words[i + 1]);
    }
    // Compared as written: a bound a double would round onto a cell
    // centre, or onto another bound, stays where it is.
    static const Decimal south90 = ExactDecimal("-90"), north90 = ExactDecimal("90");
    static const Decimal west180 = ExactDecimal("-180"), east180 = ExactDecimal("180");
    if (Compare(exact[0], exact[2]) > 0 || Compare(exact[1], exact[3]) > 0 || Compare(exact[0], south90) < 0 ||
        Compare(exact[2], north90) > 0 || Compare(exact[1], west180) < 0 || Compare(exact[3], east180) > 0)
        Refuse(at, "expected a region with SOUTH at most NORTH and WEST at most EAST, within -90..90 and -180..180");
    settings.hasRegion = true;
    settings.south = v[0];
    settings.west = v[1];
    settings.north = v[2];
    settings.east = v[3];
    settings.southHalfMas = HalfMas(exact[0], true);
    settings.westHalfMas = HalfMas(exact[1], true);
    settings.northHalfMas = HalfMas(exact[2], false);
    settings.eastHalfMas = HalfMas(exact[3], false);
    return "region " + words[1] + " " + words[2] + " " + words[3] + " " + words[4];
}

std::string ReadStep(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                     JobSettings& settings)
{
    int k = 0;
    if (words.size() != 2 || !ParseInt(words[1], k) || k < 1) Refuse(at, rule.Expected());
    settings.step = k;
    return "step " + std::to_string(k);
}

std::string ReadNodata(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                       JobSettings& settings)
{
    if (words.size() != 2 || !ParseDecimal(words[1], settings.nodata)) Refuse(at, rule.Expected());
    settings.hasNodata = true;
    return "nodata " + words[1];
}

std::string ReadPlane(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                      JobSettings& settings)
{
    int zone = 0;
    if (words.size() == 2 && words[1] == "utm") {
        settings.jprcs = false;
        return "plane utm";
    }
    if (words.size() != 3 || words[1] != "jprcs" || !ParseInt(words[2], zone) || zone < 1 || zone > 19)
        Refuse(at, rule.Expected());
    settings.jprcs = true;
    settings.planeZone = zone;
    return "plane jprcs " + std::to_string(zone);
}

std::string ReadCoordinates(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                            JobSettings& settings)
{
    if (words.size() != 2 || (words[1] != "plane" && words[1] != "reference")) Refuse(at, rule.Expected());
    settings.planeCoordinates = words[1] == "plane";
    return "coordinates " + words[1];
}

// Repeatable; the format follows from the name (see surface_writers). Kept
// out of the settings' text: it changes nothing in the text outputs.
std::string ReadOutput(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                       JobSettings& settings)
{
    if (words.size() != 2) Refuse(at, rule.Expected());
    settings.outputs.push_back({words[1], at.line});
    return {};
}

// Written by the .msh and .vtu drivers (write_volume.cpp); like the output
// settings kept out of the settings' text.
std::string ReadVolume(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                       JobSettings& settings)
{
    double bottom = 0, ratio = 1;
    int layers = 0;
    if (words.size() < 3 || words.size() > 4 || !ParseDecimal(words[1], bottom) ||
        std::fabs(bottom) > VOLUME_MOST_DEPTH_M || !ParseInt(words[2], layers) || layers < 1 ||
        layers > VOLUME_MOST_LAYERS || (words.size() == 4 && (!ParseDecimal(words[3], ratio) || !(ratio > 0))))
        Refuse(at, rule.Expected());
    if (LayerFractions(layers, ratio).empty())
        Refuse(at, "expected a volume RATIO that leaves every layer a thickness: RATIO to the power LAYERS - 1 "
                   "from 1e-9 to 1e9");
    settings.volumeBottom = bottom;
    settings.volumeLayers = layers;
    settings.volumeRatio = ratio;
    settings.volumeText = at.text;
    return {};
}

std::string ReadFill(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                     JobSettings& settings)
{
    int cells = 0;
    if (words.size() < 3 || !ParseInt(words[1], cells) || cells < 1 || cells > FILL_MOST_CELLS)
        Refuse(at, rule.Expected());
    unsigned reasons = 0;
    std::string text = "fill " + std::to_string(cells);
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::optional<HoleReason> reason = HoleReasonNamed(words[i]);
        if (!reason || (reasons & ReasonBit(*reason)) != 0) Refuse(at, rule.Expected());
        reasons |= ReasonBit(*reason);
        text += " " + words[i];
    }
    settings.fillCells = cells;
    settings.fillReasons = reasons;
    return text;
}

std::string ReadOrphans(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                        JobSettings& settings)
{
    if (words.size() != 2 || (words[1] != "drop" && words[1] != "keep")) Refuse(at, rule.Expected());
    settings.dropOrphans = words[1] == "drop";
    return "orphans " + words[1];
}

// Written by the adaptive surface's writers (write_tin.cpp); kept out of the
// settings' text.
std::string ReadTin(const SettingRule& rule, const SettingSource& at, const std::vector<std::string>& words,
                    JobSettings& settings)
{
    double error = 0, angle = 0;
    if ((words.size() != 2 && words.size() != 4) || !ParseDecimal(words[1], error) || !(error > 0) ||
        !std::isfinite(error) ||
        (words.size() == 4 && (words[2] != "angle" || !ParseDecimal(words[3], angle) || !(angle >= 0) ||
                               !std::isfinite(angle))))
        Refuse(at, rule.Expected());
    // Delaunay refinement is sure to end only up to about 20.7 degrees.
    if (angle > TIN_MOST_REFINED_ANGLE)
        Refuse(at, "expected a tin angle of at most " + MostAngleText() +
                       " degrees, the largest at which refinement is sure to end");
    settings.tinError = error;
    settings.tinAngle = angle;
    return {};
}

}  // namespace

std::string SettingRule::Expected() const
{
    std::string text = "expected ";
    for (std::size_t i = 0; i < forms.size(); ++i) text += (i == 0 ? "" : ", or ") + forms[i];
    return range.empty() ? text : text + " " + range;
}

const std::vector<SettingRule>& SettingRules()
{
    // keyword, forms, range, help, planner option and its value, the option's
    // separators, the line field, the reader.
    static const std::vector<SettingRule> rules = {
        {"region", {"region SOUTH WEST NORTH EAST"}, "in decimal degrees",
         "keep cells whose centres lie inside (degrees)", "region", "S,W,N,E", ",", &JobSettings::regionLine,
         ReadRegion},
        {"step", {"step K"}, "with K a whole number of at least 1", "keep every K-th cell both ways", "step", "K", "",
         &JobSettings::stepLine, ReadStep},
        {"nodata", {"nodata V"}, "with V a number", "legacy meshes: cells holding V have no value", "nodata", "V", "",
         &JobSettings::nodataLine, ReadNodata},
        {"plane", {"plane utm", "plane jprcs N"}, "with N a zone 1 to 19",
         "the plane: UTM (the default) or plane zone N", "plane", "utm|jprcs:N", ":", &JobSettings::planeLine,
         ReadPlane},
        {"coordinates", {"coordinates plane", "coordinates reference"}, "",
         "metres in the plane, or km from the reference", "coordinates", "plane|reference", "",
         &JobSettings::coordinatesLine, ReadCoordinates},
        {"output", {"output FILE"}, "with FILE one name", "also write the surface as FILE (any number)", "surface",
         "FILE", "", nullptr, ReadOutput},
        {"volume", {"volume BOTTOM LAYERS [RATIO]"},
         "with BOTTOM metres from -" + std::to_string(VOLUME_MOST_DEPTH_M) + " to " +
             std::to_string(VOLUME_MOST_DEPTH_M) + ", LAYERS 1 to " + std::to_string(VOLUME_MOST_LAYERS) +
             ", RATIO above 0",
         ".msh, .vtu: the volume down to BOTTOM m", "volume", "BOTTOM,LAYERS[,RATIO]", ",", &JobSettings::volumeLine, ReadVolume},
        {"fill", {"fill N REASON..."},
         "with N a whole number from 1 to " + std::to_string(FILL_MOST_CELLS) +
             " and each REASON one of nodata, inland, sea, once",
         "fill inland holes of at most N cells", "fill", "N,REASON...", ",", &JobSettings::fillLine, ReadFill},
        {"orphans", {"orphans drop", "orphans keep"}, "", "leave out points no quadrilateral uses", "orphans",
         "drop|keep", "", &JobSettings::orphansLine, ReadOrphans},
        {"tin", {"tin E [angle A]"},
         "with E metres above 0 and A degrees from 0 to " + MostAngleText(),
         ".msh, .vtu, .stl, .obj: triangles within E m of every cell", "tin", "E[,angle,A]", ",", &JobSettings::tinLine,
         ReadTin},
    };
    return rules;
}

const std::string& SettingsExpected()
{
    static const std::string text = [] {
        std::string forms;
        for (const SettingRule& rule : SettingRules())
            for (const std::string& form : rule.forms) forms += (forms.empty() ? "" : ", ") + form;
        return "expected a setting (" + forms + ")";
    }();
    return text;
}

std::string SettingsHelp(std::size_t indent, std::size_t column)
{
    std::string text;
    for (const SettingRule& rule : SettingRules()) {
        std::string line(indent, ' ');
        for (std::size_t i = 0; i < rule.forms.size(); ++i) line += (i == 0 ? "" : " | ") + rule.forms[i];
        // A form too long for its column puts the help on a line of its own.
        if (line.size() + 2 > column) line += "\n" + std::string(column, ' ');
        else line += std::string(column - line.size(), ' ');
        text += line + rule.help + "\n";
    }
    return text;
}

void ReadSetting(const SettingSource& at, const std::vector<std::string>& words, JobSettings& settings)
{
    const auto rule = std::find_if(SettingRules().begin(), SettingRules().end(),
                                   [&](const SettingRule& r) { return words[0] == r.keyword; });
    if (rule == SettingRules().end()) Refuse(at, SettingsExpected());
    if (rule->seen) {
        long& seen = settings.*(rule->seen);
        if (seen != 0) Refuse(at, "expected one " + words[0] + " setting, the first on line " + std::to_string(seen));
        seen = at.line;
    }
    const std::string text = rule->read(*rule, at, words, settings);
    if (!text.empty()) settings.text.push_back(text);
}
