// The GML DEM XML reader: Expat's start, end and character data handlers over
// a small state; the tuple list parsed as its text arrives.
#include "readers/dem_gml.hpp"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "base/job_error.hpp"
#include "base/text.hpp"

namespace {

constexpr std::string_view FGD_NS = DEM_XML_NAMESPACE;
constexpr std::string_view GML_NS = "http://www.opengis.net/gml/3.2";
// Expat joins an element's namespace and local name with this character,
// which neither may hold.
constexpr char NS_SEPARATOR = ' ';

// Bytes handed to Expat at a time.
constexpr std::size_t PIECE = 64 * 1024;
// The longest text kept of a small element (mesh, corners, grid limits,
// start point); anything longer is refused as it stands.
constexpr std::size_t TEXT_MAX = 256;
// The longest tuple: a label of a few words and a number.
constexpr std::size_t TUPLE_MAX = 256;
// The longest label QuickTuples compares (the survey authority's are 9 to
// 15 bytes of UTF-8).
constexpr std::size_t QUICK_LABEL_MAX = 32;

// The deepest nesting of elements taken. The survey authority's documents
// nest about ten deep; Expat keeps a record of every open element, so a cap
// bounds the memory a document can make it take.
constexpr int MAX_DEPTH = 32;

// Units of 1e-7 m in one unit of the stored values (0.1 m).
constexpr double UNITS_PER_STORED = DEM_VALUE_PER_METRE / 10;

constexpr char VALUE_EXPECTED[] =
    "an elevation in metres (at most 7 decimals, -999999.9999999 to 999999.9999999) or -9999";

enum class Mode {
    Values,  // the whole document into a grid
    Header,  // up to the tuple list
    Count,   // the whole document, counting the cells with a value
};

// What the character data in hand belongs to.
enum class Capture { None, Mesh, Lower, Upper, Low, High, StartPoint, Tuples };

// An element's name as Expat gives it ("URI NAME") in the notation {URI}NAME.
std::string Clark(const char* name)
{
    const char* sep = std::strchr(name, NS_SEPARATOR);
    if (!sep) return name;
    return "{" + std::string(name, sep) + "}" + (sep + 1);
}

bool IsName(const char* name, std::string_view ns, std::string_view local)
{
    const std::size_t n = std::strlen(name);
    return n == ns.size() + 1 + local.size() && std::memcmp(name, ns.data(), ns.size()) == 0 &&
           name[ns.size()] == NS_SEPARATOR && std::memcmp(name + ns.size() + 1, local.data(), local.size()) == 0;
}

const char* Attribute(const char** attributes, const char* wanted)
{
    for (const char** a = attributes; *a; a += 2)
        if (std::strcmp(a[0], wanted) == 0) return a[1];
    return nullptr;
}

inline bool IsXmlSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Two whole numbers apart by white space, as gml:low, gml:high and
// gml:startPoint hold them.
bool ParseIntPair(std::string_view text, int& a, int& b)
{
    const std::vector<std::string> words = Words(text);
    return words.size() == 2 && ParseInt(words[0], a) && ParseInt(words[1], b);
}

// Two decimal numbers apart by white space, as the envelope's corners.
bool ParseDoublePair(std::string_view text, double& a, double& b)
{
    const std::vector<std::string> words = Words(text);
    if (words.size() != 2) return false;
    double v[2];
    for (int i = 0; i < 2; ++i)
        if (!ParseDecimal(words[i], v[i])) return false;
    a = v[0];
    b = v[1];
    return true;
}

// An angle of whole milliarcseconds in decimal degrees rounded to 9 decimals,
// without trailing zeros: "26.583333333", "126.75".
std::string Degrees9(Mas mas)
{
    // 1e9 / 3.6e6 = 2500 / 9: the angle in units of 1e-9 degree, rounded.
    const bool negative = mas < 0;
    const std::int64_t nano = ((negative ? -mas : mas) * 2500 * 2 + 9) / 18;
    std::string text = (negative ? "-" : "") + std::to_string(nano / 1000000000);
    std::string decimals = std::to_string(nano % 1000000000);
    decimals.insert(0, 9 - decimals.size(), '0');
    while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
    if (!decimals.empty()) text += "." + decimals;
    return text;
}

constexpr std::int64_t POWERS_OF_TEN[DEM_VALUE_DECIMALS + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// A decimal number of any spelling (sign, digits, point, exponent) as whole
// units of 1e-7 m; false when it is no number, is not a whole number
// of units or lies beyond DEM_VALUE_MAX in size (other than -9999).
bool ParseUnitsGeneral(const char* p, const char* end, std::int64_t& units)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
    std::uint64_t mantissa = 0;
    long exponent = 0;  // the number is mantissa * 10^exponent
    bool digits = false;
    bool lost = false;  // a nonzero digit that the mantissa could not take
    constexpr std::uint64_t MANTISSA_MAX = 100000000000000000;  // 1e17
    for (; p < end && IsDigit(*p); ++p) {
        digits = true;
        if (mantissa < MANTISSA_MAX) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        else {
            ++exponent;
            lost |= *p != '0';
        }
    }
    if (p < end && *p == '.') {
        for (++p; p < end && IsDigit(*p); ++p) {
            digits = true;
            if (mantissa < MANTISSA_MAX) {
                mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
                --exponent;
            } else {
                lost |= *p != '0';
            }
        }
    }
    if (!digits) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) negativeExponent = (*p++ == '-');
        if (p == end || !IsDigit(*p)) return false;
        long e = 0;
        for (; p < end && IsDigit(*p); ++p)
            if (e < 100000) e = e * 10 + (*p - '0');
        exponent += negativeExponent ? -e : e;
    }
    if (p != end || lost) return false;
    if (mantissa == 0) {
        units = 0;
        return true;
    }
    long scale = exponent + DEM_VALUE_DECIMALS;  // units = mantissa * 10^scale
    while (scale < 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        ++scale;
    }
    if (scale < 0) return false;  // finer than a unit
    for (; scale > 0; --scale) {
        if (mantissa > static_cast<std::uint64_t>(DEM_VALUE_MAX)) return false;
        mantissa *= 10;
    }
    if (negative && mantissa == static_cast<std::uint64_t>(-DEM_VALUE_NO_DATA)) {
        units = DEM_VALUE_NO_DATA;
        return true;
    }
    if (mantissa > static_cast<std::uint64_t>(DEM_VALUE_MAX)) return false;
    units = negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
    return true;
}

// The usual spelling of a value at the start of [p, end),
// [-]digits[.[decimals]] with one to six digits before the point and up to
// DEM_VALUE_DECIMALS after it, as whole units of 1e-7 m; p is left after
// what was read (which may be followed by more of the value's text: the
// caller decides). False when the text starts with no such spelling.
inline bool QuickUnits(const char*& p, const char* end, std::int64_t& units)
{
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    const char* const digits = p;
    // Unsigned, so that a run of digits too long for this path (it goes to
    // the general one) wraps instead of overflowing.
    std::uint64_t whole = 0;
    while (p < end && IsDigit(*p)) whole = whole * 10 + static_cast<std::uint64_t>(*p++ - '0');
    const std::ptrdiff_t wholeDigits = p - digits;
    if (wholeDigits == 0 || wholeDigits > 6) return false;
    std::int64_t fraction = 0;
    int decimals = 0;
    if (p < end && *p == '.') {
        ++p;
        for (; p < end && IsDigit(*p) && decimals < DEM_VALUE_DECIMALS; ++decimals)
            fraction = fraction * 10 + (*p++ - '0');
    }
    const std::int64_t u =
        static_cast<std::int64_t>(whole) * DEM_VALUE_PER_METRE + fraction * POWERS_OF_TEN[DEM_VALUE_DECIMALS - decimals];
    units = negative ? -u : u;
    return true;
}

// The tuple value [p, end) as whole units of 1e-7 m: the usual spelling
// (QuickUnits) directly, any other through ParseUnitsGeneral.
inline bool ParseUnits(const char* p, const char* end, std::int64_t& units)
{
    const char* q = p;
    if (QuickUnits(q, end, units) && q == end) return true;
    return ParseUnitsGeneral(p, end, units);
}

// Tuple list text that can be split into tuples without Expat: what Expat
// would hand over unchanged as character data, bar line ends. Printable ASCII
// other than '<', '&' and ']' (which begin markup, a reference or "]]>"),
// tab, line feed, a carriage return followed by a line feed, and the UTF-8
// sequences of two bytes and of three bytes with lead E1-EC or EE (which
// Expat takes without further checks: no surrogates, no U+FFFE or U+FFFF).
enum ByteClass : unsigned char { OTHER, PLAIN, CR, LEAD2, LEAD3 };

struct ByteClasses {
    ByteClass of[256];
    constexpr ByteClasses() : of()
    {
        for (int c = 0x20; c < 0x7F; ++c) of[c] = PLAIN;
        of[static_cast<unsigned char>('<')] = of[static_cast<unsigned char>('&')] =
            of[static_cast<unsigned char>(']')] = OTHER;
        of[static_cast<unsigned char>('\t')] = of[static_cast<unsigned char>('\n')] = PLAIN;
        of[static_cast<unsigned char>('\r')] = CR;
        for (int c = 0xC2; c <= 0xDF; ++c) of[c] = LEAD2;
        for (int c = 0xE1; c <= 0xEC; ++c) of[c] = LEAD3;
        of[0xEE] = LEAD3;
    }
};
constexpr ByteClasses BYTE_CLASSES;

inline bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the plain text (above) at the start of [p, end); held: the
// bytes after it that may begin plain text but are cut off by end (a carriage
// return, or the first bytes of a UTF-8 sequence), else 0.
std::size_t PlainText(const char* const p, const char* const end, std::size_t& held)
{
    held = 0;
    const char* q = p;
    while (q < end) {
        switch (BYTE_CLASSES.of[static_cast<unsigned char>(*q)]) {
        case PLAIN:
            ++q;
            continue;
        case LEAD3:
            if (end - q >= 3) {
                if (!IsContinuation(q[1]) || !IsContinuation(q[2])) break;
                q += 3;
                continue;
            }
            if (end - q == 2 && !IsContinuation(q[1])) break;
            held = static_cast<std::size_t>(end - q);
            break;
        case LEAD2:
            if (end - q >= 2) {
                if (!IsContinuation(q[1])) break;
                q += 2;
                continue;
            }
            held = 1;
            break;
        case CR:
            if (end - q >= 2) {
                if (q[1] != '\n') break;
                q += 2;
                continue;
            }
            held = 1;
            break;
        case OTHER:
            break;
        }
        break;
    }
    return static_cast<std::size_t>(q - p);
}

// Why a no-data tuple has no value, from its label [first, last): 海水面
// (sea), 内水面 (inland water), anything else no data.
HoleReason ReasonOfLabel(const char* first, const char* last)
{
    const std::string_view label(first, static_cast<std::size_t>(last - first));
    if (label == "\xE6\xB5\xB7\xE6\xB0\xB4\xE9\x9D\xA2") return HoleReason::Sea;
    if (label == "\xE5\x86\x85\xE6\xB0\xB4\xE9\x9D\xA2") return HoleReason::Inland;
    return HoleReason::NoData;
}

class Reader {
public:
    Reader(const std::string& name, Mode mode, DemGrid* grid) : name_(name), mode_(mode), grid_(grid)
    {
        parser_ = XML_ParserCreateNS(nullptr, NS_SEPARATOR);
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
        XML_SetCharacterDataHandler(parser_, &Reader::OnChars);
    }
    ~Reader() { XML_ParserFree(parser_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Run(const ByteSource& source);
    DemHeader Header() const;

private:
    // Expat's handlers: each hands over to the member, and keeps any
    // exception from passing through Expat's C frames: the first one stops
    // the parser and Run throws it.
    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<Reader*>(self)->Guard([&](Reader& r) { r.Start(name, attributes); });
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name)
    {
        static_cast<Reader*>(self)->Guard([&](Reader& r) { r.End(name); });
    }
    static void XMLCALL OnChars(void* self, const XML_Char* s, int len)
    {
        Reader& r = *static_cast<Reader*>(self);
        if (r.capture_ == Capture::None || r.failure_) return;
        r.Guard([&](Reader& rr) { rr.Chars(s, static_cast<std::size_t>(len)); });
        if (r.capture_ == Capture::Tuples) r.NoteTuplesEnd(s, len);
    }
    template <class F>
    void Guard(F&& body)
    {
        if (failure_ || stopped_) return;
        try {
            body(*this);
        } catch (...) {
            failure_ = std::current_exception();
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    void CheckSize(std::int64_t total) const;
    void Start(const char* name, const char** attributes);
    void End(const char* name);
    void Chars(const char* s, std::size_t len);
    void TupleChars(const char* p, const char* end);
    void Tuple(const char* first, const char* last, const char* at);
    void OpenTupleGap(const char* first, const char* last);
    [[noreturn]] void RefuseOpenTuple(const char* first, const char* last) const;

    // The line in the document: Expat's, after the lines of the text it was
    // not given; or, while tuple list text is read past Expat, the line where
    // the piece in hand begins.
    long Line() const
    {
        return past_ ? pastLine_ : static_cast<long>(XML_GetCurrentLineNumber(parser_)) + pastLines_;
    }
    // Whether the tuple list's character data just handed over reaches the
    // end of what Expat was given (so it holds back nothing), and the line
    // there.
    void NoteTuplesEnd(const XML_Char* s, int len)
    {
        const XML_Index index = XML_GetCurrentByteIndex(parser_);
        const int count = XML_GetCurrentByteCount(parser_);
        tuplesToEnd_ = index + count == given_ + giving_;
        // A line end is reported as "\n" alone (a reference such as &#10;
        // spans more bytes and ends no line).
        if (tuplesToEnd_)
            endLine_ = static_cast<long>(XML_GetCurrentLineNumber(parser_)) + (len == 1 && *s == '\n' && count <= 2);
    }
    std::size_t ReadPast(char* piece, std::size_t length);
    const char* QuickTuples(const char* p, const char* end);
    void KeepQuickLabel(const char* first, const char* last);
    [[noreturn]] void Refuse(long line, const std::string& expected, const std::string& found) const
    {
        throw JobError::Refusal(name_, line, "expected " + expected, found);
    }
    void BeginCapture(Capture what)
    {
        capture_ = what;
        captureDepth_ = depth_;
        text_.clear();
        textLine_ = Line();
    }
    void Once(bool& seen, const char* what)
    {
        if (seen) Refuse(Line(), std::string("one ") + what + " in DEM", "another");
        seen = true;
    }
    void EndText();
    void EndEnvelope();
    void EndGridEnvelope();
    void EndDem();
    void BeginTuples();
    void CheckEnvelope();
    void CheckCodeKind();
    void CheckStart();
    void CheckCorner(const double corner[2], Mas lat, Mas lon, const char* element, long line,
                     const std::string& found);

    XML_Parser parser_;
    const std::string& name_;
    const Mode mode_;
    DemGrid* const grid_;
    std::exception_ptr failure_;
    bool stopped_ = false;  // the header is read: the rest is not wanted

    int depth_ = 0;
    int demDepth_ = 0;  // the DEM element's depth while inside it, else 0
    int envelopeDepth_ = 0, gridEnvelopeDepth_ = 0;
    Capture capture_ = Capture::None;
    int captureDepth_ = 0;
    std::string text_;
    long textLine_ = 0;

    bool sawDem_ = false, sawMesh_ = false, sawEnvelope_ = false, sawLower_ = false, sawUpper_ = false;
    bool sawGridEnvelope_ = false, sawLow_ = false, sawHigh_ = false, sawTuples_ = false, sawStart_ = false;
    bool sawRule_ = false;
    bool meshDone_ = false, envelopeDone_ = false, gridEnvelopeDone_ = false, tuplesDone_ = false;
    bool envelopeChecked_ = false, codeKindChecked_ = false, startChecked_ = false;

    std::string code_;
    long codeLine_ = 0;
    Datum datum_ = Datum::JGD2011;
    long datumLine_ = 0;
    double lower_[2] = {0, 0}, upper_[2] = {0, 0};
    long lowerLine_ = 0, upperLine_ = 0;
    std::string lowerText_, upperText_;
    int cols_ = 0, rows_ = 0;
    const GridKind* kind_ = nullptr;
    long highLine_ = 0;
    int startX_ = 0, startY_ = 0;
    std::string startText_;
    long startLine_ = 0;

    double* values_ = nullptr;    // where tuple n goes (Values mode), before the shift to the start
    std::int64_t limit_ = 0;      // tuples the grid can take
    std::int64_t count_ = 0;      // tuples read
    std::int64_t valued_ = 0;     // of them with a value
    std::int64_t beyond_ = 0;     // no-data values past the grid's last cell, left out
    std::int64_t trailingNoData_ = 0;  // no-data values at the end of the tuples read so far
    long tuplesEndLine_ = 0;      // the line of the tuple list's end
    std::string note_;            // what was read but not as written
    const char* chunk_ = nullptr; // the character data in hand, for the line of a tuple in it
    char carry_[TUPLE_MAX];       // a tuple cut off by the end of the character data
    std::size_t carryLength_ = 0;
    // A tuple with nothing after its comma ("label,"), refused once what
    // follows it is known: its value parted from it by blanks on the same
    // line ("label, 12.5") is shown with it.
    bool tupleOpen_ = false;
    std::string open_;            // the tuple and the blanks after it, as written
    std::size_t openLength_ = 0;  // of the tuple alone
    long openLine_ = 0;

    // Reading the tuple list past Expat (see Run).
    XML_Index given_ = 0;         // bytes given to Expat
    XML_Index giving_ = 0;        // bytes being given to Expat now
    bool tuplesToEnd_ = false;    // the last tuple list data ended where the bytes given did
    long endLine_ = 0;            // Expat's line there
    bool past_ = false;           // the piece in hand is read past Expat
    long pastLine_ = 0;           // the line where it begins
    long pastLines_ = 0;          // line ends in the text read past Expat
    char held_[3];                // the start of a character cut off by the end of a piece
    std::size_t heldLength_ = 0;
    // The label of the last tuple read one byte at a time, when it is plain
    // text: tuples that repeat it are read by QuickTuples.
    char quickLabel_[QUICK_LABEL_MAX];
    std::size_t quickLabelLength_ = 0;
    bool quickLabelSet_ = false;
    double quickNoValue_ = NO_VALUE;  // a no-data value with that label
};

// The document is read in pieces into Expat's buffer. Most of it is the
// tuple list's plain text (PlainText), which Expat would only hand back as
// character data in small bits, a line end apart: once Expat has taken all it
// was given and is inside the tuple list, each new piece is split into tuples
// here (ReadPast) and only what is not plain text, from the list's end tag on,
// is given to Expat. Expat then counts fewer lines; Line() adds them.
void Reader::Run(const ByteSource& source)
{
    std::int64_t total = 0;
    for (;;) {
        char* const piece = static_cast<char*>(XML_GetBuffer(parser_, static_cast<int>(PIECE)));
        if (!piece) throw std::bad_alloc();
        std::memcpy(piece, held_, heldLength_);
        const std::size_t got = source(piece + heldLength_, PIECE - heldLength_);
        total += static_cast<std::int64_t>(got);
        CheckSize(total);
        const bool last = got == 0;
        std::size_t length = heldLength_ + got;
        heldLength_ = 0;
        const char* toExpat = piece;
        if (past_ && !last) {
            const std::size_t read = ReadPast(piece, length);
            if (read + heldLength_ == length) continue;
            heldLength_ = 0;
            toExpat += read;
            length -= read;
        }
        past_ = false;
        if (toExpat != piece) std::memmove(piece, toExpat, length);
        giving_ = static_cast<XML_Index>(length);
        tuplesToEnd_ = false;
        const XML_Status status = XML_ParseBuffer(parser_, static_cast<int>(length), last);
        given_ += giving_;
        giving_ = 0;
        if (status == XML_STATUS_ERROR) {
            if (failure_) std::rethrow_exception(failure_);
            if (stopped_) {
                CheckSize(total);  // the kind may have become known in the last piece
                return;
            }
            if (tupleOpen_) RefuseOpenTuple(nullptr, nullptr);  // it came first
            Refuse(Line(), "well-formed XML", XML_ErrorString(XML_GetErrorCode(parser_)));
        }
        if (failure_) std::rethrow_exception(failure_);
        if (last) break;
        if (capture_ == Capture::Tuples && tuplesToEnd_) {
            past_ = true;
            pastLine_ = endLine_ + pastLines_;
        }
    }
}

// Splits the plain text at the start of piece [piece, piece + length) into
// tuples, as Expat would have handed it over; keeps the start of a character
// cut off by the piece's end in held_. Returns the bytes read. Runs of
// tuples that repeat the last label go through QuickTuples; the rest a line
// at a time (a line end is white space, so no tuple spans two lines' reading).
std::size_t Reader::ReadPast(char* piece, std::size_t length)
{
    const char* p = piece;
    const char* const end = piece + length;
    for (;;) {
        if (carryLength_ == 0 && !tupleOpen_) {
            p = QuickTuples(p, end);
            if (p == end) return length;
        }
        const void* const lineFeed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* const lineEnd = lineFeed ? static_cast<const char*>(lineFeed) + 1 : end;
        std::size_t held;
        const std::size_t plain = PlainText(p, lineEnd, held);
        TupleChars(p, p + plain);
        const long lines = static_cast<long>(std::count(p, p + plain, '\n'));
        pastLines_ += lines;
        pastLine_ += lines;
        const char* const stop = p + plain;
        if (stop != lineEnd) {
            // Not plain text from stop on (Expat reads it), or a character cut
            // off by the piece's end.
            if (lineEnd == end && stop + held == end) {
                std::memcpy(held_, stop, held);
                heldLength_ = held;
            }
            return static_cast<std::size_t>(stop - piece);
        }
        if (stop == end) return length;
        p = stop;
    }
}

// Reads the tuples at p (the start of a tuple, none carried or left open)
// that are the label of quickLabel_, a comma, a value of the usual spelling
// (QuickUnits) and white space, with the white space after them, as Tuple
// would; returns where it stopped, at the start of a tuple that is not such
// or at end. What it takes is plain text.
const char* Reader::QuickTuples(const char* p, const char* const end)
{
    if (!quickLabelSet_) return p;
    const std::size_t n = quickLabelLength_;
    long lines = 0;
    while (static_cast<std::size_t>(end - p) > n + 1 && std::memcmp(p, quickLabel_, n) == 0 && p[n] == ',' &&
           count_ < limit_) {
        const char* q = p + n + 1;
        std::int64_t units;
        if (!QuickUnits(q, end, units) || q == end) break;
        // White space must end the value: ' ', tab, line feed or CR LF.
        const char c = *q;
        if (!(c == ' ' || c == '\t' || c == '\n' || (c == '\r' && end - q > 1 && q[1] == '\n'))) break;
        const bool has = units != DEM_VALUE_NO_DATA;
        trailingNoData_ = has ? 0 : trailingNoData_ + 1;
        valued_ += has;
        if (values_) values_[count_] = has ? static_cast<double>(units) / UNITS_PER_STORED : quickNoValue_;
        ++count_;
        for (;;) {
            if (q == end) break;
            if (*q == ' ' || *q == '\t') {
                ++q;
            } else if (*q == '\n') {
                ++q;
                ++lines;
            } else if (*q == '\r' && end - q > 1 && q[1] == '\n') {
                q += 2;
                ++lines;
            } else {
                break;
            }
        }
        p = q;
    }
    pastLines_ += lines;
    pastLine_ += lines;
    return p;
}

// Keeps the label [first, last) of a tuple just read for QuickTuples, when
// it is plain text that fits.
void Reader::KeepQuickLabel(const char* first, const char* last)
{
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (quickLabelSet_ && n == quickLabelLength_ && std::memcmp(first, quickLabel_, n) == 0) return;
    std::size_t held;
    if (n > QUICK_LABEL_MAX || PlainText(first, last, held) != n) return;
    std::memcpy(quickLabel_, first, n);
    quickLabelLength_ = n;
    quickLabelSet_ = true;
    quickNoValue_ = NoValue(ReasonOfLabel(first, last));
}

// No more bytes than the grid could need: the largest grid's until the
// grid's size is known.
void Reader::CheckSize(std::int64_t total) const
{
    const std::int64_t most = kind_ ? MaxDemBytes(*kind_) : MaxDemBytes();
    if (total > most)
        Refuse(0, "at most " + std::to_string(most) + " bytes of XML (" + std::to_string(DEM_BYTES_PER_CELL) +
                      " per cell)",
               "more");
}

void Reader::Start(const char* name, const char** attributes)
{
    if (++depth_ > MAX_DEPTH)
        Refuse(Line(), "elements nested at most " + std::to_string(MAX_DEPTH) + " deep",
               QuoteFound("<" + Clark(name) + ">") + " at depth " + std::to_string(depth_));
    if (tupleOpen_) RefuseOpenTuple(nullptr, nullptr);
    if (capture_ != Capture::None) {
        const char* inside = capture_ == Capture::Tuples ? "tuples" : "text";
        Refuse(Line(), std::string("only ") + inside + " in this element", QuoteFound("<" + Clark(name) + ">"));
    }
    if (depth_ == 1) {
        if (!IsName(name, FGD_NS, "Dataset"))
            throw NotElevationFile(JobError::Refusal(name_, Line(), "expected the root element Dataset of " + std::string(FGD_NS),
                                                     QuoteFound(Clark(name))));
        return;
    }
    if (depth_ == 2 && IsName(name, FGD_NS, "DEM")) {
        if (sawDem_) Refuse(Line(), "one DEM in the Dataset", "another");
        sawDem_ = true;
        demDepth_ = depth_;
        return;
    }
    if (demDepth_ == 0) return;

    if (IsName(name, FGD_NS, "mesh")) {
        Once(sawMesh_, "mesh");
        BeginCapture(Capture::Mesh);
    } else if (IsName(name, GML_NS, "Envelope")) {
        Once(sawEnvelope_, "gml:Envelope");
        envelopeDepth_ = depth_;
        datumLine_ = Line();
        const char* srs = Attribute(attributes, "srsName");
        const std::string_view s = srs ? srs : "";
        if (s == SrsName(Datum::JGD2011)) datum_ = Datum::JGD2011;
        else if (s == SrsName(Datum::JGD2000)) datum_ = Datum::JGD2000;
        else if (s == SrsName(Datum::JGD2024)) datum_ = Datum::JGD2024;
        else
            Refuse(datumLine_, "srsName fguuid:jgd2011.bl, fguuid:jgd2000.bl or fguuid:jgd2024.bl",
                   srs ? QuoteFound(srs) : "no srsName");
    } else if (envelopeDepth_ && IsName(name, GML_NS, "lowerCorner")) {
        Once(sawLower_, "gml:lowerCorner");
        BeginCapture(Capture::Lower);
    } else if (envelopeDepth_ && IsName(name, GML_NS, "upperCorner")) {
        Once(sawUpper_, "gml:upperCorner");
        BeginCapture(Capture::Upper);
    } else if (IsName(name, GML_NS, "GridEnvelope")) {
        Once(sawGridEnvelope_, "gml:GridEnvelope");
        gridEnvelopeDepth_ = depth_;
    } else if (gridEnvelopeDepth_ && IsName(name, GML_NS, "low")) {
        Once(sawLow_, "gml:low");
        BeginCapture(Capture::Low);
    } else if (gridEnvelopeDepth_ && IsName(name, GML_NS, "high")) {
        Once(sawHigh_, "gml:high");
        BeginCapture(Capture::High);
    } else if (IsName(name, GML_NS, "tupleList")) {
        Once(sawTuples_, "gml:tupleList");
        BeginTuples();
    } else if (IsName(name, GML_NS, "sequenceRule")) {
        Once(sawRule_, "gml:sequenceRule");
        const char* order = Attribute(attributes, "order");
        if (!order || std::strcmp(order, "+x-y") != 0)
            Refuse(Line(), "gml:sequenceRule order '+x-y'", order ? QuoteFound(order) : "no order");
    } else if (IsName(name, GML_NS, "startPoint")) {
        Once(sawStart_, "gml:startPoint");
        BeginCapture(Capture::StartPoint);
    }
}

void Reader::BeginTuples()
{
    const long line = Line();
    const std::string found = "'<gml:tupleList>'";
    if (!meshDone_) Refuse(line, "mesh before gml:tupleList", found);
    if (!envelopeDone_) Refuse(line, "gml:Envelope before gml:tupleList", found);
    if (!gridEnvelopeDone_) Refuse(line, "gml:GridEnvelope before gml:tupleList", found);
    if (mode_ == Mode::Header) {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
        return;
    }
    const std::int64_t cells = kind_->Cells();
    limit_ = startChecked_ ? cells - (std::int64_t{startY_} * cols_ + startX_) : cells;
    if (mode_ == Mode::Values) {
        grid_->value.resize(static_cast<std::size_t>(cells));
        values_ = grid_->value.data();
    }
    count_ = valued_ = 0;
    carryLength_ = 0;
    BeginCapture(Capture::Tuples);
}

void Reader::Chars(const char* s, std::size_t len)
{
    if (capture_ == Capture::Tuples) {
        TupleChars(s, s + len);
        return;
    }
    if (text_.size() <= TEXT_MAX) text_.append(s, std::min(len, TEXT_MAX + 1 - text_.size()));
}

// Splits the character data of the tuple list into tuples at white space. A
// tuple that reaches the end of the data may go on in the next: it waits in
// carry_ until white space or the end of the list ends it.
void Reader::TupleChars(const char* p, const char* end)
{
    chunk_ = p;
    if (carryLength_ > 0) {
        const char* q = p;
        while (q < end && !IsXmlSpace(*q)) ++q;
        const std::size_t more = static_cast<std::size_t>(q - p);
        if (carryLength_ + more > TUPLE_MAX) {
            std::string cut(carry_, carryLength_);
            cut.append(p, std::min(more, TUPLE_MAX));
            Refuse(Line(), "a tuple 'label,value'", QuoteFound(cut));
        }
        std::memcpy(carry_ + carryLength_, p, more);
        carryLength_ += more;
        if (q == end) return;
        Tuple(carry_, carry_ + carryLength_, p);
        carryLength_ = 0;
        p = q;
    }
    for (;;) {
        const char* const gap = p;
        while (p < end && IsXmlSpace(*p)) ++p;
        if (tupleOpen_) OpenTupleGap(gap, p);
        if (p == end) return;
        const char* const first = p;
        while (p < end && !IsXmlSpace(*p)) ++p;
        if (p == end) {
            const std::size_t length = static_cast<std::size_t>(p - first);
            if (length > TUPLE_MAX) Tuple(first, first + length, first);  // refused there
            std::memcpy(carry_, first, length);
            carryLength_ = length;
            return;
        }
        Tuple(first, p, first);
    }
}

// One tuple [first, last); at: where it starts in the character data in
// hand (its start, if it began in earlier data), for the line of a refusal.
void Reader::Tuple(const char* first, const char* last, const char* at)
{
    const auto lineOf = [&] {
        return Line() + static_cast<long>(std::count(chunk_, at, '\n'));
    };
    const std::size_t length = static_cast<std::size_t>(last - first);
    if (tupleOpen_) RefuseOpenTuple(first, last);
    const char* comma = last;
    while (comma > first && comma[-1] != ',') --comma;
    if (comma == first || length > TUPLE_MAX)
        Refuse(lineOf(), "a tuple 'label,value'", QuoteFound(std::string(first, length)));
    // A second comma would leave the value in doubt ("label,1,5": 1 or 5?).
    if (std::memchr(first, ',', static_cast<std::size_t>(comma - 1 - first)))
        Refuse(lineOf(), "a tuple 'label,value' with one comma", QuoteFound(std::string(first, length)));
    if (comma == last) {
        tupleOpen_ = true;
        open_.assign(first, length);
        openLength_ = length;
        openLine_ = lineOf();
        return;
    }
    std::int64_t units;
    if (!ParseUnits(comma, last, units))
        Refuse(lineOf(), VALUE_EXPECTED, QuoteFound(std::string(comma, last)));
    const bool has = units != DEM_VALUE_NO_DATA;
    trailingNoData_ = has ? 0 : trailingNoData_ + 1;
    if (count_ >= limit_) {
        // Past the grid's last cell: no-data values are left out (and
        // noted), a value is refused.
        if (!has) {
            ++beyond_;
            return;
        }
        const std::string expected =
            startChecked_ ? "no tuple after the grid's last cell (gml:startPoint " + startText_ + ")"
                          : "no tuple after the grid's " + std::to_string(limit_) + " cells";
        Refuse(lineOf(), expected, QuoteFound(std::string(first, length)));
    }
    valued_ += has;
    if (values_) values_[count_] = has ? static_cast<double>(units) / UNITS_PER_STORED : NoValue(ReasonOfLabel(first, comma - 1));
    ++count_;
    KeepQuickLabel(first, comma - 1);
}

// The white space [first, last) after a tuple left open: a line end
// shows it without a value; blanks may part it from its value.
void Reader::OpenTupleGap(const char* first, const char* last)
{
    if (std::find_if(first, last, [](char c) { return c == '\n' || c == '\r'; }) != last)
        RefuseOpenTuple(nullptr, nullptr);
    if (open_.size() <= TUPLE_MAX) open_.append(first, std::min(static_cast<std::size_t>(last - first), TUPLE_MAX));
}

// The refusal of the tuple left open, shown with [first, last), the tuple
// after the blanks that follow it (none: it had no value at all).
void Reader::RefuseOpenTuple(const char* first, const char* last) const
{
    if (!first) Refuse(openLine_, "a tuple 'label,value'", QuoteFound(open_.substr(0, openLength_)));
    Refuse(openLine_, "a tuple 'label,value' without a blank after its comma",
           QuoteFound(open_ + std::string(first, last)));
}

void Reader::End(const char*)
{
    if (capture_ != Capture::None && depth_ == captureDepth_) {
        if (capture_ == Capture::Tuples) {
            if (carryLength_ > 0) {
                chunk_ = carry_;
                Tuple(carry_, carry_ + carryLength_, carry_);
                carryLength_ = 0;
            }
            if (tupleOpen_) RefuseOpenTuple(nullptr, nullptr);
            tuplesDone_ = true;
            tuplesEndLine_ = Line();
            capture_ = Capture::None;
            if (sawStart_) CheckStart();
        } else {
            EndText();
        }
    } else if (depth_ == envelopeDepth_) {
        EndEnvelope();
    } else if (depth_ == gridEnvelopeDepth_) {
        EndGridEnvelope();
    } else if (depth_ == demDepth_) {
        EndDem();
    } else if (depth_ == 1 && !sawDem_) {
        throw NotElevationFile(JobError::Refusal(name_, Line(), "expected DEM in the Dataset", "the end of the Dataset"));
    }
    --depth_;
}

void Reader::EndText()
{
    const Capture what = capture_;
    capture_ = Capture::None;
    const long line = textLine_;
    if (text_.size() > TEXT_MAX) text_.resize(TEXT_MAX);
    const std::string_view text = Trim(text_);
    switch (what) {
    case Capture::Mesh:
        if (!IsSecondOrderCode(text) && !IsThirdOrderCode(text))
            Refuse(line, "a mesh code of 6 or 8 digits", QuoteFound(std::string(text)));
        code_ = text;
        codeLine_ = line;
        meshDone_ = true;
        CheckEnvelope();
        CheckCodeKind();
        break;
    case Capture::Lower:
    case Capture::Upper: {
        double* corner = what == Capture::Lower ? lower_ : upper_;
        if (!ParseDoublePair(text, corner[0], corner[1]))
            Refuse(line, what == Capture::Lower ? "gml:lowerCorner 'LATITUDE LONGITUDE'" : "gml:upperCorner 'LATITUDE LONGITUDE'",
                   QuoteFound(std::string(text)));
        (what == Capture::Lower ? lowerLine_ : upperLine_) = line;
        (what == Capture::Lower ? lowerText_ : upperText_) = text;
        break;
    }
    case Capture::Low: {
        int x, y;
        if (!ParseIntPair(text, x, y) || x != 0 || y != 0) Refuse(line, "gml:low '0 0'", QuoteFound(std::string(text)));
        break;
    }
    case Capture::High: {
        int x, y;
        const bool pair = ParseIntPair(text, x, y);
        // 1125 x 750 cells are a 10 m grid of a second-order mesh or a 1 m
        // grid of a third-order mesh: the mesh code tells (CheckCodeKind).
        if (pair && x == KIND_DEM10.cols - 1 && y == KIND_DEM10.rows - 1)
            kind_ = meshDone_ && code_.size() == 8 ? &KIND_DEM1 : &KIND_DEM10;
        else if (pair && x == KIND_DEM5.cols - 1 && y == KIND_DEM5.rows - 1) kind_ = &KIND_DEM5;
        else Refuse(line, "gml:high '1124 749' (10 m, 1 m) or '224 149' (5 m)", QuoteFound(std::string(text)));
        cols_ = kind_->cols;
        rows_ = kind_->rows;
        highLine_ = line;
        break;
    }
    case Capture::StartPoint:
        if (!ParseIntPair(text, startX_, startY_))
            Refuse(line, "gml:startPoint 'COLUMN ROW'", QuoteFound(std::string(text)));
        startText_ = QuoteFound(std::string(text));
        startLine_ = line;
        CheckStart();
        break;
    case Capture::None:
    case Capture::Tuples:
        break;
    }
}

void Reader::EndEnvelope()
{
    envelopeDepth_ = 0;
    if (!sawLower_) Refuse(Line(), "gml:lowerCorner in gml:Envelope", "the end of gml:Envelope");
    if (!sawUpper_) Refuse(Line(), "gml:upperCorner in gml:Envelope", "the end of gml:Envelope");
    envelopeDone_ = true;
    CheckEnvelope();
}

void Reader::EndGridEnvelope()
{
    gridEnvelopeDepth_ = 0;
    if (!sawLow_) Refuse(Line(), "gml:low in gml:GridEnvelope", "the end of gml:GridEnvelope");
    if (!sawHigh_) Refuse(Line(), "gml:high in gml:GridEnvelope", "the end of gml:GridEnvelope");
    gridEnvelopeDone_ = true;
    CheckCodeKind();
    CheckStart();
}

// The corner gml:Envelope gives must be the mesh code's within 1e-6 deg.
void Reader::CheckCorner(const double corner[2], Mas lat, Mas lon, const char* element, long line,
                         const std::string& found)
{
    constexpr double TOLERANCE = 1e-6;  // degrees: the corners are printed with 9 decimals
    const double wantLat = static_cast<double>(lat) / MAS_PER_DEGREE;
    const double wantLon = static_cast<double>(lon) / MAS_PER_DEGREE;
    if (std::fabs(corner[0] - wantLat) <= TOLERANCE && std::fabs(corner[1] - wantLon) <= TOLERANCE) return;
    Refuse(line, std::string(element) + " '" + Degrees9(lat) + " " + Degrees9(lon) + "' (mesh " + code_ + ")",
           QuoteFound(found));
}

void Reader::CheckEnvelope()
{
    if (envelopeChecked_ || !meshDone_ || !envelopeDone_) return;
    envelopeChecked_ = true;
    Mas south, west;
    CodeSouthWest(code_, south, west);
    // A third-order mesh is 30" x 45" whatever its cells (5 m or 1 m).
    const GridKind& mesh = code_.size() == 8 ? KIND_DEM5 : KIND_DEM10;
    const Mas height = mesh.MeshLat();
    const Mas width = mesh.MeshLon();
    CheckCorner(lower_, south, west, "gml:lowerCorner", lowerLine_, lowerText_);
    CheckCorner(upper_, south + height, west + width, "gml:upperCorner", upperLine_, upperText_);
}

void Reader::CheckCodeKind()
{
    if (codeKindChecked_ || !meshDone_ || !kind_) return;
    codeKindChecked_ = true;
    if (kind_ == &KIND_DEM10 && code_.size() == 8) kind_ = &KIND_DEM1;
    if (static_cast<int>(code_.size()) != kind_->codeDigits)
        Refuse(codeLine_, "a mesh code of 8 digits for the 225 x 150 cells of gml:high", QuoteFound(code_));
}

void Reader::CheckStart()
{
    if (!sawStart_ || startLine_ == 0 || !kind_) return;
    if (!startChecked_) {
        if (startX_ < 0 || startX_ >= cols_ || startY_ < 0 || startY_ >= rows_)
            Refuse(startLine_, "gml:startPoint in the " + std::to_string(cols_) + " x " + std::to_string(rows_) + " grid",
                   startText_);
        startChecked_ = true;
    }
    if (tuplesDone_) {
        const std::int64_t start = std::int64_t{startY_} * cols_ + startX_;
        const std::int64_t excess = start + count_ - kind_->Cells();
        if (excess > 0) {
            // Read before the start point was known: no-data values at the
            // end that fall past the last cell are left out, as above.
            if (excess > trailingNoData_ - beyond_)
                Refuse(startLine_, "gml:startPoint with room for the " + std::to_string(count_ + beyond_) +
                                       " tuples after it", startText_);
            count_ -= excess;
            beyond_ += excess;
        }
    }
}

void Reader::EndDem()
{
    const long line = Line();
    const std::string found = "the end of DEM";
    if (!sawMesh_) Refuse(line, "mesh in DEM", found);
    if (!sawEnvelope_) Refuse(line, "gml:Envelope in DEM", found);
    if (!sawGridEnvelope_) Refuse(line, "gml:GridEnvelope in DEM", found);
    if (!sawTuples_) Refuse(line, "gml:tupleList in DEM", found);
    if (!sawStart_) Refuse(line, "gml:startPoint in DEM", found);
    demDepth_ = 0;
    if (beyond_ > 0) {
        note_ = name_ + ":" + std::to_string(tuplesEndLine_) + ": note: the tuple list runs " +
                std::to_string(beyond_) + (beyond_ == 1 ? " no-data value" : " no-data values") +
                " past the grid's last cell; read as the grid without them";
    }
    if (mode_ != Mode::Values) return;

    // The tuples were put from the first cell on: move them to the start.
    const std::int64_t cells = kind_->Cells();
    const std::int64_t start = std::int64_t{startY_} * cols_ + startX_;
    double* v = values_;
    std::move_backward(v, v + count_, v + start + count_);
    std::fill(v, v + start, NO_VALUE);
    std::fill(v + start + count_, v + cells, NO_VALUE);
    grid_->kind = kind_;
    grid_->datum = datum_;
    grid_->code = code_;
    CodeSouthWest(code_, grid_->south, grid_->west);
    grid_->valued = valued_;
    if (!note_.empty()) grid_->notes.push_back(note_);
}

DemHeader Reader::Header() const
{
    DemHeader h;
    h.kind = kind_;
    h.datum = datum_;
    h.code = code_;
    h.valued = mode_ == Mode::Count ? valued_ : -1;
    h.codeLine = codeLine_;
    h.datumLine = datumLine_;
    h.note = note_;
    return h;
}

}  // namespace

std::int64_t MaxDemBytes(const GridKind& kind) { return kind.Cells() * DEM_BYTES_PER_CELL + DEM_HEAD_BYTES; }
std::int64_t MaxDemBytes() { return MaxDemBytes(KIND_DEM10); }

std::string_view SrsName(Datum d)
{
    switch (d) {
    case Datum::JGD2000: return "fguuid:jgd2000.bl";
    case Datum::JGD2011: return "fguuid:jgd2011.bl";
    case Datum::JGD2024: return "fguuid:jgd2024.bl";
    case Datum::Tokyo: break;
    }
    return "";
}

void ReadDemXml(const ByteSource& source, const std::string& name, DemGrid& grid)
{
    grid.notes.clear();
    Reader reader(name, Mode::Values, &grid);
    reader.Run(source);
}

DemHeader ReadDemXmlHeader(const ByteSource& source, const std::string& name, bool countValued)
{
    Reader reader(name, countValued ? Mode::Count : Mode::Header, nullptr);
    reader.Run(source);
    return reader.Header();
}

ByteSource TextSource(std::string_view text)
{
    return [text](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min(size, text.size());
        std::memcpy(buffer, text.data(), n);
        text.remove_prefix(n);
        return n;
    };
}

bool ParseDemValue(std::string_view text, std::int64_t& units)
{
    return ParseUnits(text.data(), text.data() + text.size(), units);
}

bool ParseDemValueGeneral(std::string_view text, std::int64_t& units)
{
    return ParseUnitsGeneral(text.data(), text.data() + text.size(), units);
}

bool IsGmlXml(std::string_view first)
{
    if (first.substr(0, 3) == "\xEF\xBB\xBF") first.remove_prefix(3);
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t' || first.front() == '\r' ||
                              first.front() == '\n'))
        first.remove_prefix(1);
    return first.substr(0, 5) == "<?xml" || first.substr(0, 8) == "<Dataset";
}
