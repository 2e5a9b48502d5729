#include "foundation/multivariatedata/mvdloader.h"

#include <cstring>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace MVD
{

namespace
{

constexpr const char* WhiteSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(WhiteSpace);
    if (first == std::string_view::npos)
        return std::string_view();
    const size_t last = text.find_last_not_of(WhiteSpace);
    return text.substr(first, last - first + 1);
}

// The fields of a line, each trimmed; empty fields are kept.
void SplitFields(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    size_t start = 0;
    while (true)
    {
        const size_t comma = line.find(',', start);
        const std::string_view field =
            line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        fields.emplace_back(Trim(field));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

} // namespace

Loader::ParseResult Loader::ParseCSV(const std::string& text, const std::string& name, bool hasHeader, DataSet& out,
                                     int32_t& accepted, size_t& badLine)
{
    accepted = 0;
    badLine = 0;
    // Lines as views into the text: "\n" separates, so a final line break leaves an empty
    // last line.
    std::vector<std::string_view> lines;
    for (size_t start = 0;;)
    {
        const size_t end = text.find('\n', start);
        lines.push_back(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    size_t first = 0;
    std::vector<std::string> names;
    if (hasHeader)
    {
        SplitFields(lines[0], names);
        first = 1;
    }
    std::vector<ColumnPtr> columns;
    std::vector<std::string> fields;
    if (first < lines.size())
    {
        SplitFields(lines[first], fields);
        if (fields.size() < 3)
        {
            badLine = first + 1;
            return PARSE_TOO_FEW_COLUMNS;
        }
        for (size_t j = 0; j < fields.size(); ++j)
        {
            ColumnPtr column = IsDecimalText(fields[j]) ? ColumnPtr(std::make_shared<FloatColumn>())
                                                        : ColumnPtr(std::make_shared<TextColumn>());
            if (j < names.size())
                column->SetName(names[j]);
            columns.push_back(std::move(column));
        }
    }
    for (size_t i = first; i < lines.size(); ++i)
    {
        SplitFields(Trim(lines[i]), fields);
        if (fields.size() > columns.size())
            continue;
        const std::string key = std::to_string(i - first);
        for (size_t j = 0; j < fields.size(); ++j)
        {
            if (!columns[j]->AddValue(key, fields[j]))
            {
                badLine = i + 1;
                return PARSE_OUT_OF_RANGE;
            }
        }
        ++accepted;
    }
    out = DataSet(name, std::move(columns));
    return PARSE_OK;
}

bool Loader::IngestFromCSV(ProjectIO::DBAccessor accessor, const std::filesystem::path& path, bool hasHeader)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    // The refusal's cause and place, for a log read without the notification that shows it.
    const auto refuse = [&path](const std::string& reason)
    { Print(LOG_ERROR, "Refused table '%s': %s", path.string().c_str(), reason.c_str()); };
    if (!file.Valid())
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
    switch (ParseCSV(file.ReadWholeFile(), name, hasHeader, set, accepted, badLine))
    {
    case PARSE_TOO_FEW_COLUMNS:
        NotificationMessage("CSV must contain at least 3 columns, delimited by commas.");
        refuse("line " + std::to_string(badLine) + ", its first data line, holds fewer than 3 fields delimited by commas");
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
    return accessor.SetValue(accessor.ScopedKey(DataSet::KEY_PREFIX + name), set) &&
           accessor.SetValue(accessor.ScopedKey("mvdCount"), accepted);
}

DataSet Loader::LoadFromDatabase(const ProjectIO::DBAccessor& accessor, const std::string& name)
{
    return accessor.GetValue(accessor.ScopedKey(DataSet::KEY_PREFIX + name), DataSet());
}

} // namespace MVD
