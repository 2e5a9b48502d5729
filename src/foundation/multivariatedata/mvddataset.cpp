#include "foundation/multivariatedata/mvddataset.h"

#include <algorithm>

namespace MVD
{

void DataSet::AddColumn(const std::string& name)
{
    Column column;
    column.name = name;
    column.values.resize(m_rowKeys.size());
    m_columns.push_back(std::move(column));
}

void DataSet::SetRow(const std::string& key, const std::vector<std::string>& values)
{
    const auto found = std::find(m_rowKeys.begin(), m_rowKeys.end(), key);
    const size_t row = size_t(found - m_rowKeys.begin());
    if (found == m_rowKeys.end())
    {
        m_rowKeys.push_back(key);
        for (Column& column : m_columns)
            column.values.resize(m_rowKeys.size());
    }
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_columns[c].values[row] = c < values.size() ? values[c] : std::string();
    m_changed = true;
}

std::string DataSet::GetValue(const std::string& key, size_t column) const
{
    const auto found = std::find(m_rowKeys.begin(), m_rowKeys.end(), key);
    if (found == m_rowKeys.end() || column >= m_columns.size())
        return std::string();
    const size_t row = size_t(found - m_rowKeys.begin());
    const std::vector<std::string>& values = m_columns[column].values;
    return row < values.size() ? values[row] : std::string();
}

void DataSet::Write(SB::FileHandle file) const
{
    SB::SerialiseFields(file, m_name, m_columns, m_rowKeys);
}

void DataSet::Read(SB::FileHandle file)
{
    SB::DeserialiseFields(file, m_name, m_columns, m_rowKeys);
    // Every column holds one value per row, whatever the record said.
    for (Column& column : m_columns)
        column.values.resize(m_rowKeys.size());
}

bool DataSet::Load(const ProjectIO::DBAccessor& accessor, const std::string& name, DataSet& out)
{
    DataSet loaded;
    if (!accessor.GetValue(accessor.ScopedKey(KEY_PREFIX + name), loaded))
        return false;
    out = std::move(loaded);
    return true;
}

bool DataSet::Save(ProjectIO::DBAccessor& accessor) const
{
    return accessor.SetValue(accessor.ScopedKey(KEY_PREFIX + m_name), *this);
}

} // namespace MVD
