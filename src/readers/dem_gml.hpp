// GML DEM XML documents of the survey authority's fundamental geospatial data,
// read as a stream with Expat into the grid model.
//
// A document is a Dataset (namespace http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema)
// holding one DEM element with the mesh code (`mesh`, 6 digits for the 10 m
// grid of a second-order mesh, 8 for the 5 m or 1 m grid of a third-order mesh), the
// datum and corners (`gml:Envelope` srsName fguuid:jgd2011.bl, jgd2000.bl or
// jgd2024.bl, corners latitude then longitude), the grid size
// (`gml:GridEnvelope`), the values (`gml:tupleList`, one `label,value` per
// tuple, tuples apart by white space) and where they start (`gml:startPoint X
// Y` with `gml:sequenceRule order="+x-y"`: the first tuple is column X of row
// Y, counted from the north-west, columns fastest; cells before it and after
// the last tuple have no value). The labels are not read; a value of -9999 (in
// any spelling of that number) means no value; any other is metres with at
// most 7 decimals, below 1000000 in size, stored in units of 0.1 m
// (152.864 -> 1528.64), which the outputs write exactly with 6 decimals. No-data
// values past the grid's last cell (seen in real files) are left out with a
// note; a value there is refused.
//
// The mesh code and gml:high tell the kind: 6 digits and 1125 x 750 cells are
// the 10 m grid of a second-order mesh, 8 digits and 1125 x 750 the 1 m grid
// of a third-order mesh, 8 digits and 225 x 150 the 5 m grid. Elements nest
// at most 32 deep (the survey authority's about ten), so that no document
// makes Expat keep more than that many open elements.
//
// The document is fed to Expat in fixed pieces from a ByteSource, and the
// tuples are parsed as the parser hands their text over: memory is the grid
// and a few small buffers, whatever the size of the text. The bytes read are
// limited to MaxDemBytes of the grid being read, so that no input, however
// long, is read for longer than a grid could need.
//
// Refusals throw JobError with one line, "NAME:LINE: expected WHAT, found
// WHAT-WAS-THERE", LINE being the document's line (none for a document too
// long). NAME is the name the caller gives: the file's path, or for a member
// of a zip "ZIP(MEMBER)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/grid.hpp"

// Where the bytes of one document come from: fills at most size bytes at
// buffer and returns how many it filled, 0 at the end; throws JobError when
// the bytes cannot be read.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// The bytes one document of a kind may take: DEM_BYTES_PER_CELL for every
// cell (a complete 10 m file takes about 20) and DEM_HEAD_BYTES for all else.
constexpr std::int64_t DEM_BYTES_PER_CELL = 48;
constexpr std::int64_t DEM_HEAD_BYTES = 64 * 1024;
std::int64_t MaxDemBytes(const GridKind& kind);
// The most any document may take: that of the largest kind, KIND_DEM10.
std::int64_t MaxDemBytes();

// What a document says besides its values.
struct DemHeader {
    const GridKind* kind = nullptr;   // KIND_DEM10, KIND_DEM5 or KIND_DEM1 (KIND_DEM5_ZIP for a zip)
    Datum datum = Datum::JGD2011;
    std::string code;                 // the mesh code, 6 or 8 digits
    std::int64_t valued = -1;         // cells holding a value; -1 when not counted
    long codeLine = 0;                // the lines of `mesh` and of `gml:Envelope`
    long datumLine = 0;
    // Counting the values: a note on what was read other than as written
    // (DemGrid::notes), else empty.
    std::string note;
};

// Whether the first bytes of a file are those of XML: "<?xml" or "<Dataset",
// after a byte order mark and white space.
bool IsGmlXml(std::string_view firstBytes);

// Reads the document from source into grid (kind, datum, code, corners from
// the code, values, valued), reusing grid's storage. name is how messages
// show the document. On a refusal grid holds nothing of use.
void ReadDemXml(const ByteSource& source, const std::string& name, DemGrid& grid);

// Reads what precedes the tuples: mesh code, kind, datum, with the same
// checks as ReadDemXml up to there, and stops before the tuples. With
// countValued it reads to the end, with every check, and counts the cells
// holding a value, keeping no values.
DemHeader ReadDemXmlHeader(const ByteSource& source, const std::string& name, bool countValued);

// The tuple values in whole units of 1e-7 m (DEM_VALUE_PER_METRE to the
// metre), the finest a value may be. No value is DEM_VALUE_NO_DATA; any other lies within
// DEM_VALUE_MAX of zero.
// The namespace of the documents' own elements (Dataset, DEM, mesh ...).
constexpr char DEM_XML_NAMESPACE[] = "http://fgd.gsi.go.jp/spec/2008/FGD_GMLSchema";

constexpr int DEM_VALUE_DECIMALS = 7;
constexpr std::int64_t DEM_VALUE_PER_METRE = 10000000;
constexpr std::int64_t DEM_VALUE_NO_DATA = -9999 * DEM_VALUE_PER_METRE;
constexpr std::int64_t DEM_VALUE_MAX = 1000000 * DEM_VALUE_PER_METRE - 1;

// The value of a tuple (the text after its last comma) as the reader takes
// it, in units: ParseDemValue takes the usual spellings on a quick path and
// hands any other to the general parser, which ParseDemValueGeneral is
// alone. Both give the same for every text; false for a text that is no
// value (no number, finer than a unit, too large).
bool ParseDemValue(std::string_view text, std::int64_t& units);
bool ParseDemValueGeneral(std::string_view text, std::int64_t& units);

// A source of the bytes of text, which must outlive it.
ByteSource TextSource(std::string_view text);

// "fguuid:jgd2011.bl" for JGD2011, as gml:Envelope names the datum; empty for
// a datum no document names (Tokyo).
std::string_view SrsName(Datum d);
