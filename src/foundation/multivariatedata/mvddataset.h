#pragma once
// Multivariate data: tables of named columns whose rows are keyed by a text, shown as 3-D
// scatter plots (MVD::Visualization). A volume project keeps one plot per data source: the
// annotation table imported into the project, and the per-mask statistics it measures.
//
// Stored form: one data set under "multivariateData::" + its name in the current experiment,
// in the framework's binary serialisation: the name, then an int32 column count and per
// column its name, its values (one text per row, in row order) and its range (float minimum,
// then maximum), then the row keys. Counts that the bytes present cannot hold are refused.
//
// So far this is the least the volume project needs: the table, its rows and its stored
// form. The CSV import joins with the multivariate-data subsystem.
//
// Thread safety: none; a data set is a value owned by its plot on the engine thread.

#include <cstdint>
#include <string>
#include <vector>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbserialise.h"
#include "sbframework/sbserialisefields.h"

namespace MVD
{

enum DataSource : uint8_t
{
    DATA_SOURCE_NONE = 0,
    DATA_SOURCE_ANNOTATION = 1,
    DATA_SOURCE_MASK_STATISTICS = 2,
};

struct Column
{
    std::string name;
    std::vector<std::string> values;
    float minimum = -3.4028235e38f;
    float maximum = 3.4028235e38f;
};

class DataSet
{
public:
    static constexpr const char* KEY_PREFIX = "multivariateData::";

    DataSet() = default;
    explicit DataSet(std::string name) : m_name(std::move(name)) {}

    const std::string& GetName() const { return m_name; }
    // A column without values (every existing row reads "" in it).
    void AddColumn(const std::string& name);
    const std::vector<Column>& GetColumns() const { return m_columns; }
    size_t GetColumnCount() const { return m_columns.size(); }
    const std::vector<std::string>& GetRowKeys() const { return m_rowKeys; }
    size_t GetRowCount() const { return m_rowKeys.size(); }
    // Column i takes value i for the row of key (added when new); values past the columns
    // are dropped, missing ones leave the columns' values empty. Marks the set changed.
    void SetRow(const std::string& key, const std::vector<std::string>& values);
    // The value of the column in the row of key; empty when either is missing.
    std::string GetValue(const std::string& key, size_t column) const;
    bool GetChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

    // The data set stored for name in the accessor's current experiment; false (and out
    // untouched) when none is stored or the record is damaged.
    static bool Load(const ProjectIO::DBAccessor& accessor, const std::string& name, DataSet& out);
    bool Save(ProjectIO::DBAccessor& accessor) const;

    // The stored form (see the file comment).
    void Write(SB::FileHandle file) const;
    void Read(SB::FileHandle file);

private:

    std::string m_name;
    std::vector<Column> m_columns;
    std::vector<std::string> m_rowKeys;
    bool m_changed = false;
};

} // namespace MVD

namespace SB
{
namespace Detail
{
template <> struct EncodedMinBytes<MVD::Column> : std::integral_constant<uint64_t, 16>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const MVD::Column& c)
{
    SerialiseFields(file, c.name, c.values, c.minimum, c.maximum);
}
inline void Deserialise(FileHandle file, MVD::Column& c)
{
    DeserialiseFields(file, c.name, c.values, c.minimum, c.maximum);
}
inline void Serialise(FileHandle file, const MVD::DataSet& set)
{
    set.Write(file);
}
inline void Deserialise(FileHandle file, MVD::DataSet& set)
{
    set.Read(file);
}
} // namespace SB
