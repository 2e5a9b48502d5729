// CSV tables (multivariate data), through the parser the table import uses. The first byte
// chooses whether the first line is a header, as the importer's caller does.
#include <string>

#include "foundation/multivariatedata/mvdloader.h"
#include "fuzzsupport.h"

int FuzzCsvTable(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size == 0)
        return 0;
    const bool hasHeader = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    MVD::DataSet set;
    int32_t accepted = 0;
    size_t badLine = 0;
    const MVD::Loader::ParseResult result = MVD::Loader::ParseCSV(text, "fuzz.csv", hasHeader, set, accepted, badLine);
    // Every refusal but that of a text without records names the line of its record.
    if (result != MVD::Loader::PARSE_OK && result != MVD::Loader::PARSE_EMPTY && result != MVD::Loader::PARSE_BLANK)
        FUZZ_REQUIRE(badLine >= 1);
    else if (result != MVD::Loader::PARSE_OK)
        FUZZ_REQUIRE(text.find_first_not_of(" \t\n\v\f\r") == std::string::npos);
    return 0;
}
