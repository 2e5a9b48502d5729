/*
 * Builds, fills, queries and stores a table kept as a list of column objects, where a row exists
 * only as a key that some column holds. Write puts the type list ahead of the column records
 * because Read must pass each type to ColumnRecord::Read to decode its record. The two must keep
 * the same field order.
 */
#include "foundation/multivariatedata/mvddataset.h"

#include <set>

#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

namespace MVD
{

DataSet::DataSet(std::string name, std::vector<ColumnPtr> columns) : m_columns(std::move(columns)), m_name(std::move(name))
{
    m_types.reserve(m_columns.size());
    for (const ColumnPtr& column : m_columns)
        m_types.push_back(column->GetType());
}

bool DataSet::AddRow(const std::string& key, const std::vector<std::string>& values)
{
    // The AddValue call stands left of && so that one out-of-range text does not keep later
    // columns from getting theirs.
    bool inRange = true;
    for (size_t i = 0; i < values.size() && i < m_columns.size(); ++i)
        inRange = m_columns[i]->AddValue(key, values[i]) && inRange;
    m_dirty = true;
    return inRange;
}

std::vector<std::string> DataSet::GetRowKeys() const
{
    // The set merges keys shared between columns and sorts them as text, so "10" comes before "2".
    std::set<std::string> keys;
    for (const ColumnPtr& column : m_columns)
        for (std::string& key : column->GetKeys())
            keys.insert(std::move(key));
    return std::vector<std::string>(keys.begin(), keys.end());
}

std::string DataSet::GetValueText(const std::string& key, size_t column) const
{
    std::string text;
    if (column < m_columns.size())
        m_columns[column]->GetValueText(key, text);
    return text;
}

void DataSet::Write(SB::FileHandle file) const
{
    SB::Detail::WriteCount(file, m_columns.size());
    SB::Serialise(file, m_name);
    SB::Serialise(file, m_types);
    for (const ColumnPtr& column : m_columns)
        ColumnRecord::Write(file, *column);
}

bool DataSet::Read(SB::FileHandle file)
{
    *this = DataSet();
    int32_t columnCount = 0;
    std::string name;
    int32_t typeCount = 0;
    // A column record takes at least 20 bytes: name length, value count, max, min and
    // category count.
    if (!ReadRecordCount(file, columnCount, 20) || !CheckRead(file.ReadString(name)) ||
        !ReadRecordCount(file, typeCount, 4))
        return false;
    if (typeCount < columnCount)
    {
        Print(LOG_WARNING, "Multivariate data set \"%s\" names %d column types for %d columns; not read.",
              name.c_str(), typeCount, columnCount);
        return false;
    }
    // Surplus types are read and kept too: with 5 types for 3 columns, all 5 must be consumed to
    // reach the first column record.
    std::vector<int32_t> types(size_t(typeCount), 0);
    for (int32_t& type : types)
        if (!CheckRead(file.ReadInt(type)))
            return false;
    std::vector<ColumnPtr> columns;
    columns.reserve(size_t(columnCount));
    for (int32_t i = 0; i < columnCount; ++i)
    {
        ColumnPtr column = ColumnRecord::Read(file, types[size_t(i)]);
        if (column == nullptr)
            return false;
        columns.push_back(std::move(column));
    }
    // Members change only after every column has been read, so an earlier return leaves the set
    // empty.
    m_columns = std::move(columns);
    m_types = std::move(types);
    m_name = std::move(name);
    return true;
}

} // namespace MVD

namespace SB
{

void Serialise(FileHandle file, const MVD::DataSet& set)
{
    set.Write(file);
}

void Deserialise(FileHandle file, MVD::DataSet& set)
{
    set.Read(file);
}

} // namespace SB
