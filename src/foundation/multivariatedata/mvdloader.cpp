#include "foundation/multivariatedata/mvdloader.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace MVD
{

namespace
{

// A row of plain decimal numbers, exactly one per column, each field the number alone (no
// blanks, nothing after it): read in one pass, the decimal scanner finding each field's end.
// False for any other row, which the caller reads field by field; values is then undefined.
bool ReadPlainRow(std::string_view line, size_t columns, std::vector<float>& values)
{
    values.clear();
    const char* p = line.data();
    const char* end = line.data() + line.size();
    // A carriage return before the line break is trimmed away, as from a last field.
    if (p != end && end[-1] == '\r')
        --end;
    while (values.size() < columns)
    {
        float value = 0.0f;
        const SB::NumberScan scan = SB::ScanDecimal(p, end, value);
        // A number ending in its point ("1.") is no decimal text.
        if (!scan.found || scan.outOfRange || scan.end[-1] < '0' || scan.end[-1] > '9')
            return false;
        values.push_back(value);
        if (scan.end == end)
            return values.size() == columns;
        if (*scan.end != ',')
            return false;
        p = scan.end + 1;
    }
    return false;
}

} // namespace

Loader::ParseResult Loader::ParseCSV(std::string_view text, const std::string& name, bool hasHeader, DataSet& out,
                                     int32_t& accepted, size_t& badLine)
{
    accepted = 0;
    badLine = 0;
    // The records as views into the text (quoted fields may hold commas and line breaks). A
    // blank one (white space only: a final line break, an empty line) is no row.
    std::vector<std::string_view> records;
    records.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    SB::Platform::AdviseHugePages(records.data(), records.capacity() * sizeof(records[0]));
    SB::RecordReader reader(text, ',');
    for (std::string_view record; reader.Next(record);)
        if (!SB::TrimView(record).empty())
            records.push_back(record);
    // The line a record begins on, for a refusal (rare: counted only then).
    const auto lineOf = [text](std::string_view record)
    { return size_t(std::count(text.data(), record.data(), '\n')) + 1; };
    if (reader.Unclosed())
    {
        badLine = lineOf(records.back());
        return PARSE_UNCLOSED_QUOTE;
    }
    std::vector<std::string_view> fields;
    // The texts of quoted fields that lost doubled quotes, for the record split last.
    std::string scratch;
    std::vector<std::string> names;
    const size_t first = hasHeader && !records.empty() ? 1 : 0;
    if (first == 1)
    {
        SB::SplitRecord(records[0], ',', fields, scratch, true);
        names.assign(fields.begin(), fields.end());
    }
    if (first == records.size())
    {
        // A header alone is an empty table; a text without any line has no columns.
        if (!hasHeader)
        {
            badLine = 1;
            return PARSE_TOO_FEW_COLUMNS;
        }
        out = DataSet(name, {});
        return PARSE_OK;
    }
    // The header names the columns (else the first data line's fields do); the first data
    // line's fields, a missing one read as empty, give their types.
    SB::SplitRecord(records[first], ',', fields, scratch, true);
    const size_t columnCount = hasHeader ? names.size() : fields.size();
    if (columnCount < 3)
    {
        badLine = lineOf(records[0]);
        return PARSE_TOO_FEW_COLUMNS;
    }
    std::vector<ColumnPtr> columns;
    // Every column when all are float columns, whose plain rows are then read in one pass.
    std::vector<FloatColumn*> floats;
    for (size_t j = 0; j < columnCount; ++j)
    {
        ColumnPtr column;
        if (j < fields.size() && IsDecimalText(fields[j]))
        {
            auto floatColumn = std::make_shared<FloatColumn>();
            floats.push_back(floatColumn.get());
            column = std::move(floatColumn);
        }
        else
            column = std::make_shared<TextColumn>();
        if (j < names.size())
            column->SetName(names[j]);
        columns.push_back(std::move(column));
    }
    if (floats.size() != columns.size())
        floats.clear();
    for (const ColumnPtr& column : columns)
        column->ReserveRows(records.size() - first);
    // Rows go in in the order of their keys, so that each column appends by row number
    // without making key texts; the first record out of range in the file is the one reported.
    std::vector<float> values;
    values.reserve(floats.size());
    size_t outOfRange = records.size();
    size_t overlong = 0;
    ForEachInKeyOrder(records.size() - first,
                      [&](size_t row)
                      {
                          const size_t i = first + row;
                          if (!floats.empty() && ReadPlainRow(records[i], floats.size(), values))
                          {
                              for (size_t j = 0; j < floats.size(); ++j)
                                  floats[j]->AppendNumber(row, values[j]);
                              ++accepted;
                              return;
                          }
                          SB::SplitRecord(records[i], ',', fields, scratch, true);
                          // A row longer than the header keeps its place in the row keys.
                          if (fields.size() > columns.size())
                          {
                              ++overlong;
                              return;
                          }
                          for (size_t j = 0; j < columns.size(); ++j)
                              if (!columns[j]->AppendValue(row, j < fields.size() ? fields[j] : std::string_view()) &&
                                  i < outOfRange)
                                  outOfRange = i;
                          ++accepted;
                      });
    if (outOfRange != records.size())
    {
        badLine = lineOf(records[outOfRange]);
        accepted = 0;
        return PARSE_OUT_OF_RANGE;
    }
    if (overlong > 0)
        Print(LOG_WARNING, "Table %s: %zu row(s) with more fields than its %zu columns were skipped", name.c_str(),
              overlong, columns.size());
    out = DataSet(name, std::move(columns));
    return PARSE_OK;
}

bool Loader::IngestFromCSV(ProjectIO::DBAccessor accessor, const std::filesystem::path& path, bool hasHeader)
{
    SB::TextFile file;
    // The refusal's cause and place, for a log read without the notification that shows it.
    const auto refuse = [&path](const std::string& reason)
    { Print(LOG_ERROR, "Refused table '%s': %s", path.string().c_str(), reason.c_str()); };
    if (!file.Read(path))
    {
        Print(LOG_WARNING, "Path provided to MVD::Loader::IngestFromCSV could not be used to open file.");
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        refuse("the file could not be opened");
        return false;
    }
    const std::string name = path.filename().string();
    DataSet set;
    int32_t accepted = 0;
    size_t badLine = 0;
    switch (ParseCSV(file.View(), name, hasHeader, set, accepted, badLine))
    {
    case PARSE_TOO_FEW_COLUMNS:
        NotificationMessage("CSV must contain at least 3 columns, delimited by commas.");
        refuse("line " + std::to_string(badLine) + (hasHeader ? ", its header," : ", its first data line,") +
               " holds fewer than 3 fields delimited by commas");
        return false;
    case PARSE_UNCLOSED_QUOTE:
        NotificationMessage("Line %zu of %s opens a quoted field that is never closed; the table was not imported.",
                            badLine, name.c_str());
        refuse("line " + std::to_string(badLine) + " opens a quoted field that is never closed");
        return false;
    case PARSE_OUT_OF_RANGE:
        // A number no column type can hold would otherwise be stored as a missing value.
        NotificationMessage("Line %zu of %s holds a number out of range; the table was not imported.", badLine,
                            name.c_str());
        refuse("line " + std::to_string(badLine) + " holds a number out of range");
        return false;
    case PARSE_OK:
        break;
    }
    // The table holds copies of its texts: the file's bytes go before the store's write, whose
    // copies of the record can then take their memory instead of new pages.
    file = SB::TextFile();
    return accessor.SetValue(accessor.ScopedKey(DataSet::KEY_PREFIX + name), set) &&
           accessor.SetValue(accessor.ScopedKey("mvdCount"), accepted);
}

DataSet Loader::LoadFromDatabase(const ProjectIO::DBAccessor& accessor, const std::string& name)
{
    return accessor.GetValue(accessor.ScopedKey(DataSet::KEY_PREFIX + name), DataSet());
}

} // namespace MVD
