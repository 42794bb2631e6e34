// .msh: Gmsh's MSH 4.1 in ASCII. One node block on surface entity 1 (its
// node tags the point numbers, then the coordinates: x and y in km as in the
// points file, z the elevation in km, each in the shortest text that reads
// back as the same double) and one element block of 4-node quadrangles
// (type 3) tagged with the quadrilateral numbers, corners in the file's order.
//
// The node tags come before the coordinates but are known from the totals
// alone, and the elements are the job's own, so the file is written front to
// back as the points file is read.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "export_lines.hpp"
#include "export_sink.hpp"
#include "file_io.hpp"

namespace {

// Room for one double in its shortest form ("-2.2250738585072014e-308"),
// and for a plain decimal of 15 digits with a sign, "0." and zeros.
constexpr std::size_t NUMBER_MAX_CHARS = 48;

// Writes digits without leading zeros ("0" when nothing is left).
char* PutWhole(char* p, std::string_view digits)
{
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    digits.remove_prefix(lead);
    if (digits.empty()) {
        *p = '0';
        return p + 1;
    }
    std::memcpy(p, digits.data(), digits.size());
    return p + digits.size();
}

// Writes a plain decimal ([-]digits[.digits], at most 15 digits) without
// its leading and trailing zeros: the shortest text of the double it reads
// as. A minus sign stays, also on zero: -0 is a double of its own.
char* PutPlain(char* p, std::string_view text)
{
    if (!text.empty() && text[0] == '-') {
        *p++ = '-';
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    p = PutWhole(p, text.substr(0, dot));
    if (fraction.empty()) return p;
    *p++ = '.';
    std::memcpy(p, fraction.data(), fraction.size());
    return p + fraction.size();
}

char* PutShortest(char* p, double v) { return std::to_chars(p, p + NUMBER_MAX_CHARS, v).ptr; }

// The elevation in km: value / 10000. A whole value is its decimal exactly,
// so the division's nearest double is that of the decimal with the point four
// places to the left, and that decimal is its shortest text.
char* PutElevationKm(char* p, const Number& number)
{
    if (!number.plain) return PutShortest(p, number.converted / 10000.0);
    std::string_view text = number.text;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos && text.find_first_not_of('0', dot + 1) != std::string_view::npos)
        return PutShortest(p, number.Value() / 10000.0);
    std::string_view whole = text.substr(0, dot);
    while (!whole.empty() && whole[0] == '0') whole.remove_prefix(1);
    if (negative) *p++ = '-';
    if (whole.empty()) {
        *p = '0';
        return p + 1;
    }
    constexpr std::size_t PLACES = 4;
    std::string_view before, after;
    if (whole.size() > PLACES) {
        before = whole.substr(0, whole.size() - PLACES);
        after = whole.substr(whole.size() - PLACES);
    } else {
        after = whole;
    }
    std::size_t zeros = PLACES - after.size();  // between the point and after
    while (!after.empty() && after.back() == '0') after.remove_suffix(1);
    if (before.empty()) {
        *p++ = '0';
    } else {
        std::memcpy(p, before.data(), before.size());
        p += before.size();
    }
    if (after.empty()) return p;
    *p++ = '.';
    std::memset(p, '0', zeros);
    p += zeros;
    std::memcpy(p, after.data(), after.size());
    return p + after.size();
}

class MshWriter : public ExportWriter {
public:
    MshWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
    }

    bool NeedsQuads() const override { return true; }

    void Start() override
    {
        const std::int64_t n = context_.points;
        out_.Write("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n");
        // numEntityBlocks numNodes minNodeTag maxNodeTag, then the block:
        // entityDim entityTag parametric numNodesInBlock.
        WriteInts({1, n, 1, n});
        WriteInts({2, 1, 0, n});
        SteppedLine<1> tag({1}, {true});
        WriteLines(tag, n);
    }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = rows[i];
            char* p = out_.Reserve(3 * (NUMBER_MAX_CHARS + 1));
            p = row.x.plain ? PutPlain(p, row.x.text) : PutShortest(p, row.x.converted);
            *p++ = ' ';
            p = row.y.plain ? PutPlain(p, row.y.text) : PutShortest(p, row.y.converted);
            *p++ = ' ';
            p = PutElevationKm(p, row.value);  // 0.1 m to km
            *p++ = '\n';
            out_.Commit(p);
        }
        pointsSeen_ += static_cast<std::int64_t>(count);
    }

    void Finish() override
    {
        if (pointsSeen_ != context_.points) throw std::logic_error("the .msh writer was not fed the job's points");
        const std::int64_t q = context_.quads;
        out_.Write("$EndNodes\n$Elements\n");
        // numEntityBlocks numElements minElementTag maxElementTag, then the
        // block: entityDim entityTag elementType numElementsInBlock.
        WriteInts({1, q, 1, q});
        WriteInts({2, 1, 3, q});
        ForEachQuad(*context_.job, [this](const QuadRun& run) {
            SteppedLine<5> element({run.first, run.nw, run.sw, run.se, run.ne}, {true, true, true, true, true});
            WriteLines(element, run.count);
        });
        out_.Write("$EndElements\n");
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    // Writes count lines of line, stepping it after each.
    template <int FIELDS>
    void WriteLines(SteppedLine<FIELDS>& line, std::int64_t count)
    {
        constexpr std::int64_t CHUNK = 1024;
        for (std::int64_t k = 0; k < count;) {
            const std::int64_t lines = std::min(count - k, CHUNK);
            char* p = out_.Reserve(static_cast<std::size_t>(lines) * SteppedLine<FIELDS>::CAPACITY);
            for (std::int64_t i = 0; i < lines; ++i, line.Step()) p = line.CopyTo(p);
            out_.Commit(p);
            k += lines;
        }
    }

    // Writes the numbers as one line, separated by blanks.
    void WriteInts(std::initializer_list<std::int64_t> values)
    {
        char* p = out_.Reserve(values.size() * (INT_MAX_CHARS + 1));
        for (const std::int64_t v : values) {
            p = PutInt(p, v);
            *p++ = ' ';
        }
        p[-1] = '\n';
        out_.Commit(p);
    }

    const ExportContext& context_;
    OutputFile out_;
    std::int64_t pointsSeen_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> MakeMshWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<MshWriter>(name, context);
}
