#pragma once
// MVD::Loader brings multivariate tables into a project's metadata database and back.
//
// IngestFromCSV reads a comma-separated file whole, quotes as RFC 4180 reads them (a field
// that begins with a double quote may hold commas, line breaks and doubled quotes). Records
// end at "\n" outside quotes (a carriage return before it is trimmed away with the last
// field's white space); a blank record (a final line break, an empty line) is no row. The
// optional header names the columns and decides their number (without one, the first data
// record's fields do); a header one field shorter than the first data record (R's write.table
// writes no name for its row names) gets a first column named "" for those first fields, which
// pandas takes for its index. Fields lose the white space outside their quotes; what quotes
// hold is kept whole. Every field of a column decides its type, as pandas.read_csv types
// columns: a float column when each field is a number (decimal or exponent form, infinity in
// any case; IsNumberText; a quoted one between blanks too) or a missing value (empty, "NaN",
// "NA" and the other texts of IsMissingText), else a text column holding every field as
// written. A header without data rows gives text columns. Every data record becomes the row
// "i" (its position among the data records); a row
// shorter than the columns reads its missing fields as empty, a longer one is skipped (keeping
// its position) and the skipped rows are counted in one warning. The table is stored under
// "<experiment>::multivariateData::<file name with extension>" and the number of accepted
// rows as an int32 under "<experiment>::mvdCount".
//
// Failures store nothing, leave a table stored under the same name as it was, and return
// false: a file that cannot be opened (a warning line), a file without any record (empty, or
// only blank lines: no columns), a table with data whose header (or first data record) holds
// fewer than three fields, a quoted field never closed, and a finite number beyond the range of
// its float column (each a notification; the last two name the line). Each is also logged at
// error level as "Refused table '<path>': <reason>", naming the line where there is one.
// docs/multivariate-data.md has the format.
//
// Thread safety: none of its own; the accessor rules of ProjectIO::DBAccessor apply. The
// import runs on its caller's thread (the front end's or a script's).

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/multivariatedata/mvddataset.h"
#include "projectfileio/dbaccessor.h"

namespace MVD
{

class Loader
{
public:
    // The outcome of parsing a table's text.
    enum ParseResult
    {
        PARSE_OK,
        PARSE_TOO_FEW_COLUMNS,
        PARSE_OUT_OF_RANGE,
        PARSE_UNCLOSED_QUOTE,
        // The text is empty, or holds only blank lines: no record, so no columns.
        PARSE_EMPTY,
        PARSE_BLANK,
    };

    // Imports the file into the accessor's current experiment; true once the table and its
    // row count are stored.
    static bool IngestFromCSV(ProjectIO::DBAccessor accessor, const std::filesystem::path& path, bool hasHeader);
    // The table stored under the name in the current experiment; an empty data set (no
    // columns, empty name) when none is stored or its record is refused.
    static DataSet LoadFromDatabase(const ProjectIO::DBAccessor& accessor, const std::string& name);

    // Parses CSV text (after a byte-order mark) into a data set of the name. accepted receives the number of rows taken;
    // on a refusal, badLine the number in the text (from 1) of the line where the offending
    // record (the header or first data record for PARSE_TOO_FEW_COLUMNS) begins (0 for
    // PARSE_EMPTY and PARSE_BLANK, which have none). Skipped rows
    // longer than the columns are counted in one warning naming the table. A number column of
    // integers whose distinct values would be fewer distinct float32 values (identifiers past
    // 2^24) is an integer column where int32 holds them, else a text column, said in a warning.
    static ParseResult ParseCSV(std::string_view text, const std::string& name, bool hasHeader, DataSet& out,
                                int32_t& accepted, size_t& badLine);
};

} // namespace MVD
