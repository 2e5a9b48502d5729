#include "foundation/multivariatedata/mvdloader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "platform/memory.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace MVD
{

namespace
{

// A row of plain numbers, exactly one per column, each field the number alone (no blanks,
// nothing after it): read in one pass, the number scanner finding each field's end. False
// for any other row, which the caller reads field by field; values is then undefined.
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
        if (!scan.found || scan.outOfRange)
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

// float32 holds every integer up to 2^24 exactly; a column of integers reaching past that may
// hold distinct ones that read as one float (identifiers such as 10^9 + n).
constexpr float FLOAT_EXACT_INTEGERS = 16777216.0f;

// How a column of integers that would merge as floats is kept apart.
enum class Apart
{
    NO,
    INTEGERS,
    TEXTS,
};

// What one pass over the rows learns of a number column reaching past the exact integers.
struct IntegerColumn
{
    size_t column = 0;
    bool integers = true;
    bool fitsInt = true;
    // Integers by their sign and digits without leading zeros (any length), and their floats.
    std::unordered_set<std::string> distinct;
    std::unordered_set<float> floats;
};

// For each of the number columns: whether it holds integers only (besides missing values) of
// which distinct ones read as one float32; then INTEGERS when each fits the store's int32 (its
// least value is the missing value), else TEXTS; with the counts of distinct integers and of
// the floats they read as. One pass over the rows for all of them.
void IntegersApart(const std::vector<std::string_view>& records, size_t first, size_t columnCount,
                   std::vector<IntegerColumn>& columns, std::vector<Apart>& apart)
{
    std::vector<std::string_view> fields;
    std::string scratch;
    std::string key;
    size_t open = columns.size();
    for (size_t i = first; i < records.size() && open > 0; ++i)
    {
        SB::SplitRecord(records[i], ',', fields, scratch, true);
        if (fields.size() > columnCount)
            continue;
        for (IntegerColumn& c : columns)
        {
            if (!c.integers || c.column >= fields.size() || IsMissingText(fields[c.column]))
                continue;
            const std::string_view text = SB::TrimView(fields[c.column]);
            if (!IsIntegerText(text))
            {
                c.integers = false;
                --open;
                continue;
            }
            std::string_view digits = text;
            const bool negative = digits[0] == '-';
            if (digits[0] == '-' || digits[0] == '+')
                digits.remove_prefix(1);
            while (digits.size() > 1 && digits[0] == '0')
                digits.remove_prefix(1);
            key.assign(negative && digits != "0" ? "-" : "");
            key.append(digits);
            c.distinct.insert(key);
            int64_t value = 0;
            c.fitsInt = c.fitsInt &&
                        std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc() &&
                        (negative ? -value > int64_t(INT32_MIN) : value <= int64_t(INT32_MAX));
            float number = 0.0f;
            SB::ScanDecimal(text.data(), text.data() + text.size(), number);
            c.floats.insert(number);
        }
    }
    for (const IntegerColumn& c : columns)
        apart[c.column] = !c.integers || c.distinct.size() == c.floats.size() ? Apart::NO
                          : c.fitsInt                                         ? Apart::INTEGERS
                                                                              : Apart::TEXTS;
}

} // namespace

Loader::ParseResult Loader::ParseCSV(std::string_view text, const std::string& name, bool hasHeader, DataSet& out,
                                     int32_t& accepted, size_t& badLine)
{
    accepted = 0;
    badLine = 0;
    // Text handed in from elsewhere (not through TextFile) may still begin with a byte-order mark.
    text = SB::SkipByteOrderMark(text);
    // The records as views into the text (quoted fields may hold commas and line breaks). A
    // blank one (white space only: a final line break, an empty line) is no row.
    std::vector<std::string_view> records;
    const size_t newlines = size_t(std::count(text.begin(), text.end(), '\n'));
    records.reserve((newlines > 0 ? newlines : size_t(std::count(text.begin(), text.end(), '\r'))) + 1);
    SB::Platform::AdviseHugePages(records.data(), records.capacity() * sizeof(records[0]));
    SB::RecordReader reader(text, ',');
    for (std::string_view record; reader.Next(record);)
        if (!SB::TrimView(record).empty())
            records.push_back(record);
    // The line a record begins on, for a refusal (rare: counted only then); a lone "\r" ends a
    // line as it ends a record.
    const auto lineOf = [text](std::string_view record)
    {
        size_t line = 1;
        for (size_t k = 0; text.data() + k < record.data(); ++k)
            line += text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'));
        return line;
    };
    if (reader.Unclosed())
    {
        badLine = lineOf(records.back());
        return PARSE_UNCLOSED_QUOTE;
    }
    // A text without any record has no columns, header or not.
    if (records.empty())
        return text.empty() ? PARSE_EMPTY : PARSE_BLANK;
    std::vector<std::string_view> fields;
    // The texts of quoted fields that lost doubled quotes, for the record split last.
    std::string scratch;
    std::vector<std::string> names;
    const size_t first = hasHeader ? 1 : 0;
    if (hasHeader)
    {
        SB::SplitRecord(records[0], ',', fields, scratch, true);
        names.assign(fields.begin(), fields.end());
        // A header one field shorter than the first data record leaves its first fields
        // without a name: they name the rows (R's write.table writes its row names so), and
        // become the first column, named "", as pandas takes them for its index.
        if (records.size() > 1)
        {
            SB::SplitRecord(records[1], ',', fields, scratch, true);
            if (fields.size() == names.size() + 1)
                names.insert(names.begin(), std::string());
        }
    }
    const size_t rowCount = records.size() - first;
    if (rowCount == 0)
    {
        // A header alone is a table of its columns without rows; with nothing to type them
        // by, they are text columns.
        std::vector<ColumnPtr> columns;
        for (const std::string& column : names)
        {
            columns.push_back(std::make_shared<TextColumn>());
            columns.back()->SetName(column);
        }
        out = DataSet(name, std::move(columns));
        return PARSE_OK;
    }
    // The header names the columns (else the first data line's fields make them).
    if (!hasHeader)
        SB::SplitRecord(records[first], ',', fields, scratch, true);
    const size_t columnCount = hasHeader ? names.size() : fields.size();
    if (columnCount < 3)
    {
        badLine = lineOf(records[0]);
        return PARSE_TOO_FEW_COLUMNS;
    }
    // Every column is read as numbers until one of its fields is neither a number nor a missing
    // value: it is a text column then (its float column dropped), whose texts a second pass
    // reads, counting the rows; the first stops once every column is a text column. A table
    // of numbers is read in one pass, its plain rows without splitting them.
    std::vector<std::shared_ptr<FloatColumn>> floats(columnCount);
    for (std::shared_ptr<FloatColumn>& column : floats)
    {
        column = std::make_shared<FloatColumn>();
        column->ReserveRows(rowCount);
    }
    size_t numberColumns = columnCount;
    // Rows go in in the order of their keys, so that each column appends by row number
    // without making key texts; the first record out of range in the file (in a column that
    // stays a number column) is the one reported.
    std::vector<float> values;
    values.reserve(columnCount);
    std::vector<size_t> outOfRange(columnCount, records.size());
    size_t overlong = 0;
    ForEachInKeyOrder(rowCount,
                      [&](size_t row)
                      {
                          if (numberColumns == 0)
                              return;
                          const size_t i = first + row;
                          if (numberColumns == columnCount && ReadPlainRow(records[i], columnCount, values))
                          {
                              for (size_t j = 0; j < columnCount; ++j)
                                  floats[j]->AppendNumber(row, values[j]);
                              ++accepted;
                              return;
                          }
                          SB::SplitRecord(records[i], ',', fields, scratch, true);
                          // A row longer than the header keeps its place in the row keys.
                          if (fields.size() > columnCount)
                          {
                              ++overlong;
                              return;
                          }
                          for (size_t j = 0; j < columnCount; ++j)
                          {
                              if (floats[j] == nullptr)
                                  continue;
                              const std::string_view field = j < fields.size() ? fields[j] : std::string_view();
                              // A quoted number may stand between blanks, as pandas reads it;
                              // a missing value is only the text alone.
                              const std::string_view number = SB::TrimView(field);
                              if (!IsNumberText(number) && !IsMissingText(field))
                              {
                                  floats[j].reset();
                                  --numberColumns;
                              }
                              else if (!floats[j]->AppendValue(row, number) && i < outOfRange[j])
                                  outOfRange[j] = i;
                          }
                          ++accepted;
                      });
    size_t firstOutOfRange = records.size();
    for (size_t j = 0; j < columnCount; ++j)
        if (floats[j] != nullptr)
            firstOutOfRange = std::min(firstOutOfRange, outOfRange[j]);
    if (firstOutOfRange != records.size())
    {
        badLine = lineOf(records[firstOutOfRange]);
        accepted = 0;
        return PARSE_OUT_OF_RANGE;
    }
    // A number column of integers whose distinct values would merge as floats keeps them
    // apart: as integers where the store's int32 holds them, else as their texts; said in one
    // line, since the column's type is not the float the others get.
    std::vector<Apart> apart(columnCount, Apart::NO);
    std::vector<IntegerColumn> candidates;
    for (size_t j = 0; j < columnCount; ++j)
        if (floats[j] != nullptr &&
            (floats[j]->GetMax() > FLOAT_EXACT_INTEGERS || floats[j]->GetMin() < -FLOAT_EXACT_INTEGERS))
        {
            candidates.emplace_back();
            candidates.back().column = j;
        }
    if (!candidates.empty())
        IntegersApart(records, first, columnCount, candidates, apart);
    for (const IntegerColumn& c : candidates)
    {
        const size_t j = c.column;
        if (apart[j] == Apart::NO)
            continue;
        floats[j].reset();
        --numberColumns;
        Print(LOG_WARNING,
              "Table %s: column '%s' holds %zu distinct integers, which would be %zu as float32 "
              "numbers: it is kept as %s",
              name.c_str(), j < names.size() ? names[j].c_str() : "", c.distinct.size(), c.floats.size(),
              apart[j] == Apart::INTEGERS ? "integers" : "texts");
    }
    std::vector<ColumnPtr> columns(floats.begin(), floats.end());
    if (numberColumns < columnCount)
    {
        std::vector<Column*> texts(columnCount);
        for (size_t j = 0; j < columnCount; ++j)
            if (floats[j] == nullptr)
            {
                ColumnPtr column;
                if (apart[j] == Apart::INTEGERS)
                    column = std::make_shared<IntColumn>();
                else
                    column = std::make_shared<TextColumn>();
                column->ReserveRows(rowCount);
                texts[j] = column.get();
                columns[j] = std::move(column);
            }
        accepted = 0;
        overlong = 0;
        ForEachInKeyOrder(rowCount,
                          [&](size_t row)
                          {
                              SB::SplitRecord(records[first + row], ',', fields, scratch, true);
                              if (fields.size() > columnCount)
                              {
                                  ++overlong;
                                  return;
                              }
                              for (size_t j = 0; j < columnCount; ++j)
                              {
                                  if (texts[j] == nullptr)
                                      continue;
                                  const std::string_view field = j < fields.size() ? fields[j] : std::string_view();
                                  // Integers as the number columns read them: a quoted one may
                                  // stand between blanks.
                                  texts[j]->AppendValue(row, apart[j] == Apart::INTEGERS ? SB::TrimView(field) : field);
                              }
                              ++accepted;
                          });
    }
    for (size_t j = 0; j < names.size(); ++j)
        columns[j]->SetName(names[j]);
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
        refuse("the file " + file.Error());
        return false;
    }
    const std::string name = path.filename().string();
    DataSet set;
    int32_t accepted = 0;
    size_t badLine = 0;
    const ParseResult result = ParseCSV(file.View(), name, hasHeader, set, accepted, badLine);
    switch (result)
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
    case PARSE_EMPTY:
    case PARSE_BLANK:
    {
        // No column to name: the table stored under this name, if any, stays as it was.
        const char* reason = result == PARSE_EMPTY ? "the file is empty" : "the file holds only blank lines";
        NotificationMessage("%s: %s, so it has no columns; the table was not imported.", name.c_str(), reason);
        refuse(std::string(reason) + ", so it has no columns");
        return false;
    }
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
