#pragma once
// Multivariate data: a table of named, typed columns (mvdcolumn.h) whose rows are identified
// by a text key, shown as a 3-D scatter plot (MVD::Visualization). A volume project keeps one
// plot per data source: the annotation table imported from a CSV file into the project
// (MVD::Loader), and the per-mask statistics it measures.
//
// A data set is a value: copying it copies the column list, the types and the name and
// shares the column objects. Rows added with AddRow mark the set dirty; the plot rebuilds
// and clears the flag.
//
// Stored form (docs/multivariate-data.md): one record under
// "<experiment>::multivariateData::<name>": int32 column count, the name, int32 type count,
// the types, then one column record per column. Row keys are not stored: the k-th value of
// every column comes back under the key "k". Counts the bytes present cannot hold, a type
// count below the column count and bytes ending early refuse the whole record (it reads as
// an empty data set, after a report).
//
// Thread safety: none; a data set belongs to its plot on the engine thread (or to the
// importing caller until it is stored).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/multivariatedata/mvdcolumn.h"

namespace MVD
{

enum DataSource : uint8_t
{
    DATA_SOURCE_NONE = 0,
    DATA_SOURCE_ANNOTATION = 1,
    DATA_SOURCE_MASK_STATISTICS = 2,
};

using ColumnPtr = std::shared_ptr<Column>;

class DataSet
{
public:
    static constexpr const char* KEY_PREFIX = "multivariateData::";

    // No columns, empty name, not dirty.
    DataSet() = default;
    // Types are taken from the columns in order; not dirty.
    DataSet(std::string name, std::vector<ColumnPtr> columns);

    const std::string& GetName() const { return m_name; }
    const std::vector<ColumnPtr>& GetColumns() const { return m_columns; }
    const std::vector<int32_t>& GetTypes() const { return m_types; }
    size_t GetColumnCount() const { return m_columns.size(); }
    // Adds text i to column i under the key (texts past the columns are ignored), then marks
    // the set dirty. False when a text was a number out of its column's range (the column
    // holds its missing value for the key then).
    bool AddRow(const std::string& key, const std::vector<std::string>& values);
    bool IsDirty() const { return m_dirty; }
    void SetDirty(bool dirty) { m_dirty = dirty; }

    // Every key that holds a value in some column, in key order.
    std::vector<std::string> GetRowKeys() const;
    size_t GetRowCount() const { return GetRowKeys().size(); }
    // Column's value for the key as text; empty when either is missing.
    std::string GetValueText(const std::string& key, size_t column) const;

    // The stored record (see the file comment). Read replaces this set; false, leaving it
    // empty, when the record is refused.
    void Write(SB::FileHandle file) const;
    bool Read(SB::FileHandle file);

private:
    std::vector<ColumnPtr> m_columns;
    std::vector<int32_t> m_types;
    std::string m_name;
    bool m_dirty = false;
};

} // namespace MVD

namespace SB
{
// The record, for DBAccessor::SetValue and GetValue.
void Serialise(FileHandle file, const MVD::DataSet& set);
void Deserialise(FileHandle file, MVD::DataSet& set);
} // namespace SB
