#pragma once
// MVD::Loader brings multivariate tables into a project's metadata database and back.
//
// IngestFromCSV reads a comma-separated file whole: lines end at "\n" (a carriage return
// before it is trimmed away; the empty line after a final line break is a row of one empty
// field), the optional header names the columns, and the first data line decides the
// columns: at least three fields, each a float column when it reads as a decimal number,
// else a text column. Every further line becomes the row "i" (its position among the data
// lines); a line with more fields than columns is skipped, a shorter one fills the first
// columns. The table is stored under "<experiment>::multivariateData::<file name with
// extension>" and the number of accepted rows as an int32 under "<experiment>::mvdCount".
//
// Failures store nothing and return false: a file that cannot be opened (a warning line), a
// first data line of fewer than three fields, and a number beyond its column type's range
// (both a notification; the latter names the line). Each is also logged at error level as
// "Refused table '<path>': <reason>", naming the line where there is one.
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
    };

    // Imports the file into the accessor's current experiment; true once the table and its
    // row count are stored.
    static bool IngestFromCSV(ProjectIO::DBAccessor accessor, const std::filesystem::path& path, bool hasHeader);
    // The table stored under the name in the current experiment; an empty data set (no
    // columns, empty name) when none is stored or its record is refused.
    static DataSet LoadFromDatabase(const ProjectIO::DBAccessor& accessor, const std::string& name);

    // Parses CSV text into a data set of the name. accepted receives the number of rows taken;
    // on PARSE_OUT_OF_RANGE and PARSE_TOO_FEW_COLUMNS, badLine the offending line's number in
    // the text (from 1).
    static ParseResult ParseCSV(std::string_view text, const std::string& name, bool hasHeader, DataSet& out,
                                int32_t& accepted, size_t& badLine);
};

} // namespace MVD
