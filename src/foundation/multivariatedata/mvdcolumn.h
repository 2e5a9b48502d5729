#pragma once
// The typed columns of a multivariate data set (MVD::DataSet). A column maps row keys (texts,
// ordered byte by byte, so "10" sorts before "2") to one value each: a 32-bit float
// (FloatColumn), a 32-bit signed integer (IntColumn) or a text (TextColumn), and keeps the
// range of the values added. Text columns also count their distinct texts (categories); a
// text's number on a plot axis is its position among the categories.
//
// Parsing (AddValue) takes the whole, already trimmed text: a float column accepts a number in
// decimal or exponent form or infinity (IsNumberText), an integer column [-+]?[0-9]+.
// Anything else is a missing value, stored as the column's sentinel (FLOAT_MISSING,
// INT_MISSING), which never widens the range. Infinity is stored as a value, as pandas reads
// it, but has no place on an axis: it never widens the range either, which is that of the
// finite values. A number the type cannot hold (a finite float beyond +-3.4028235e38, an
// integer beyond int32) is refused: AddValue returns false and stores the sentinel, so that
// the caller can refuse the row or the table.
//
// Columns are held through shared pointers: a data set, its copies and every plot built from
// it share them. Thread safety: none; the engine thread, or the importing caller's thread
// for a table that is not shown yet.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "sbframework/sbfilesystem/filehandle.h"

namespace MVD
{

enum ColumnType : int32_t
{
    COLUMN_FLOAT = 0,
    COLUMN_INT = 1,
    COLUMN_TEXT = 2,
};

// The stored stand-ins for a missing number, and the range of a column without numbers.
constexpr float FLOAT_MISSING = -3.4028235e38f;
constexpr int32_t INT_MISSING = INT32_MIN;
constexpr float RANGE_EMPTY_MAX = -3.4028235e38f;
constexpr float RANGE_EMPTY_MIN = 3.4028235e38f;

// Calls visit with each of 0 .. count-1 in the byte order of their decimal texts ("0", "1",
// "10", "100", ..., "11", ..., "2", ...): the order of the row keys in a column.
template <typename Visit> void ForEachInKeyOrder(size_t count, Visit visit)
{
    if (count == 0)
        return;
    visit(size_t(0));
    const size_t last = count - 1;
    size_t number = 1;
    for (size_t n = 0; n < last; ++n)
    {
        visit(number);
        if (number * 10 <= last)
            number *= 10;
        else
        {
            if (number >= last)
                number /= 10;
            ++number;
            while (number % 10 == 0)
                number /= 10;
        }
    }
}

// The whole text is a number as a float column reads it: an optional sign, then digits with at
// most one point (at least one digit) and an optional exponent, or infinity ("1.5", ".5",
// "+.5", "-0", "1.", "4.1666e-07", "1E5", "-inf", "Infinity"; not "1e", "0x10", "nan", "", " 1").
bool IsNumberText(std::string_view text);
// The whole text is one of the texts that tables write for a missing value and their readers
// read as one: empty, "NaN", "nan", "-nan", "NA", "N/A", "n/a", "NULL", "null", "<NA>", "#N/A",
// "#NA" and a few spreadsheet error texts ("#N/A N/A", "1.#IND", "-1.#IND", "1.#QNAN", "-1.#QNAN").
bool IsMissingText(std::string_view text);
// The whole text is an optionally signed run of digits.
bool IsIntegerText(std::string_view text);

// The number of one row on a plot axis: what GetNumber gives for the row's key.
struct RowNumber
{
    float value = 0.0f;
    bool present = false;
};

class Column
{
public:
    virtual ~Column() = default;

    virtual std::string GetName() const { return m_name; }
    virtual void SetName(const std::string& name) { m_name = name; }
    virtual int32_t GetType() const = 0;
    // Parses the text and stores the value under the key, replacing an earlier one; the range
    // is only ever widened. False when the text is a number outside the type's range (the
    // sentinel is stored then).
    virtual bool AddValue(const std::string& key, const std::string& text) = 0;
    // The same under the key that is the row's decimal text, for a table read in key order:
    // no key text is made until a caller looks values up by key. REQUIRES: that key sorts
    // after every key the column holds.
    virtual bool AppendValue(size_t row, std::string_view text) = 0;
    // Room for this many values appended by row number.
    virtual void ReserveRows(size_t rows) = 0;
    // The range of the values added; 0 when the column holds no value at all.
    virtual float GetMax() const;
    virtual float GetMin() const;
    virtual const std::map<std::string, int32_t>& GetCategories() const { return m_categories; }
    // Empties the values and categories and resets the range; the name stays.
    virtual void Clear();

    virtual size_t GetValueCount() const = 0;
    // The row keys holding a value, in key order.
    virtual std::vector<std::string> GetKeys() const = 0;
    // The number the plot puts on an axis for the key: the value, the integer as a float or
    // the text's category position. False when the key has no value or a missing one.
    virtual bool GetNumber(const std::string& key, float& number) const = 0;
    // The numbers of a column none of whose values is keyed by text yet (all appended or read
    // by row number): rows receives the row numbers in key order, numbers what GetNumber gives
    // for each row's key. False, both untouched, when some value is keyed by text.
    virtual bool GetRowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers) const = 0;
    // The value as a text stream writes it by default (six significant digits for floats);
    // false when the key has no value.
    virtual bool GetValueText(const std::string& key, std::string& text) const = 0;

    // The values part of the stored column record (values in key order) and its reader, which
    // stores the k-th value under the key "k". REQUIRES for ReadValues: the column is empty;
    // false (after the serialisation's report) when the bytes end early.
    virtual void WriteValues(SB::FileHandle file) const = 0;
    virtual bool ReadValues(SB::FileHandle file, int32_t count) = 0;

    // A new empty column of the stored type: 0 float, 1 integer, any other value text.
    static std::shared_ptr<Column> Create(int32_t type);

protected:
    // Widens the range by the value (the raw fields, whatever the value count); infinity
    // leaves it as it is.
    void Widen(float value)
    {
        if (value == std::numeric_limits<float>::infinity() || value == -std::numeric_limits<float>::infinity())
            return;
        m_max = std::max(m_max, value);
        m_min = std::min(m_min, value);
    }
    // The number of a text that matches, converted and widening the range; the missing value
    // for any other text. False, with the missing value, when the number is beyond the range.
    template <typename T, typename Matches, typename Convert>
    bool ParseNumber(std::string_view text, T& value, T missing, Matches matches, Convert convert);

    std::string m_name;
    float m_max = RANGE_EMPTY_MAX;
    float m_min = RANGE_EMPTY_MIN;
    std::map<std::string, int32_t> m_categories;

    friend struct ColumnRecord;
};

// The parts the three column kinds share: the ordered value map, its nodes taken from a pool
// of the column's own (a table of many rows would otherwise make one allocation per value).
// Values appended by row number wait in a plain list, in key order, until something needs
// the map: a table that is imported and stored is never keyed by text at all.
template <typename T> class ValueColumn : public Column
{
public:
    using Values = std::pmr::map<std::string, T>;

    void Clear() override
    {
        Column::Clear();
        m_values.clear();
        m_rows.clear();
    }
    size_t GetValueCount() const override { return m_values.size() + m_rows.size(); }
    std::vector<std::string> GetKeys() const override
    {
        std::vector<std::string> keys;
        keys.reserve(GetValueCount());
        for (const auto& entry : GetValues())
            keys.push_back(entry.first);
        return keys;
    }
    const Values& GetValues() const { return Map(); }
    void ReserveRows(size_t rows) override
    {
        if (m_values.empty())
            m_rows.reserve(m_rows.size() + rows);
    }

protected:
    // Stores the value under the key, replacing an earlier one. A key after every stored one
    // is appended without a search, so a table added in key order builds in linear time.
    template <typename V> void Store(const std::string& key, V&& value)
    {
        Values& values = Map();
        if (values.empty() || values.rbegin()->first < key)
            values.emplace_hint(values.end(), key, std::forward<V>(value));
        else
            values[key] = std::forward<V>(value);
    }
    // Appends the value under the row's key (AppendValue's contract).
    template <typename V> void StoreRow(size_t row, V&& value)
    {
        if (m_values.empty() && row <= UINT32_MAX)
        {
            m_rows.emplace_back(uint32_t(row), std::forward<V>(value));
            return;
        }
        Values& values = Map();
        values.emplace_hint(values.end(), std::to_string(row), std::forward<V>(value));
    }
    // The map, with the waiting values moved into it.
    Values& Map() const
    {
        // The waiting values come in key order and the map is empty then: each goes in at its end.
        for (auto& [row, value] : m_rows)
            m_values.emplace_hint(m_values.end(), std::to_string(row), std::move(value));
        m_rows.clear();
        m_rows.shrink_to_fit();
        return m_values;
    }
    // Stores values[k] under the key "k" for every k, without making key texts. REQUIRES: the
    // column is empty.
    void TakeRows(std::vector<T>&& values)
    {
        m_rows.reserve(values.size());
        ForEachInKeyOrder(values.size(), [&](size_t k) { m_rows.emplace_back(uint32_t(k), std::move(values[k])); });
    }
    // GetRowNumbers with number(value) giving each value's RowNumber.
    template <typename Number>
    bool RowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers, Number number) const
    {
        if (!m_values.empty())
            return false;
        rows.reserve(m_rows.size());
        numbers.reserve(m_rows.size());
        SB::Platform::AdviseHugePages(rows.data(), rows.capacity() * sizeof(uint32_t));
        SB::Platform::AdviseHugePages(numbers.data(), numbers.capacity() * sizeof(RowNumber));
        rows.resize(m_rows.size());
        numbers.resize(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
        {
            rows[i] = m_rows[i].first;
            numbers[i] = number(m_rows[i].second);
        }
        return true;
    }
    // Calls visit with every value in key order.
    template <typename Visit> void ForEachValue(Visit visit) const
    {
        for (const auto& entry : m_rows)
            visit(entry.second);
        for (const auto& entry : m_values)
            visit(entry.second);
    }

    // At most one of the two holds values: the rows until the map is first needed.
    mutable std::pmr::unsynchronized_pool_resource m_pool;
    mutable Values m_values{&m_pool};
    // A large table's rows fill megabytes of fresh memory once: in huge pages, not one fault
    // per 4 KiB.
    using Row = std::pair<uint32_t, T>;
    mutable std::vector<Row, SB::Platform::LargeListAllocator<Row>> m_rows;
};

class FloatColumn : public ValueColumn<float>
{
public:
    int32_t GetType() const override { return COLUMN_FLOAT; }
    bool AddValue(const std::string& key, const std::string& text) override;
    bool AppendValue(size_t row, std::string_view text) override;
    // AppendValue of a text already read: a number within the finite float range.
    void AppendNumber(size_t row, float value)
    {
        Widen(value);
        StoreRow(row, value);
    }
    bool GetNumber(const std::string& key, float& number) const override;
    bool GetRowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers) const override;
    bool GetValueText(const std::string& key, std::string& text) const override;
    void WriteValues(SB::FileHandle file) const override;
    bool ReadValues(SB::FileHandle file, int32_t count) override;

private:
    // The float of the text, or the missing value; false when it is a number beyond the range.
    bool Parse(std::string_view text, float& value);
};

class IntColumn : public ValueColumn<int32_t>
{
public:
    int32_t GetType() const override { return COLUMN_INT; }
    bool AddValue(const std::string& key, const std::string& text) override;
    bool AppendValue(size_t row, std::string_view text) override;
    bool GetNumber(const std::string& key, float& number) const override;
    bool GetRowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers) const override;
    bool GetValueText(const std::string& key, std::string& text) const override;
    void WriteValues(SB::FileHandle file) const override;
    bool ReadValues(SB::FileHandle file, int32_t count) override;

private:
    // The integer of the text, or the missing value; false when it is a number beyond the range.
    bool Parse(std::string_view text, int32_t& value);
};

class TextColumn : public ValueColumn<std::string>
{
public:
    int32_t GetType() const override { return COLUMN_TEXT; }
    // Stores the text as it is and counts its category (a new category starts at 0, each
    // further occurrence adds 1); the range becomes 0 .. categories - 1. Always true.
    bool AddValue(const std::string& key, const std::string& text) override;
    bool AppendValue(size_t row, std::string_view text) override;
    bool GetNumber(const std::string& key, float& number) const override;
    bool GetRowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers) const override;
    bool GetValueText(const std::string& key, std::string& text) const override;
    void WriteValues(SB::FileHandle file) const override;
    bool ReadValues(SB::FileHandle file, int32_t count) override;

private:
    // Counts the text's category and sets the range to the categories.
    void Count(const std::string& text);
};

// The whole column record: name, value count and values, max, min, categories. Read returns
// null when the record is damaged (a count the bytes cannot hold, bytes ending early).
struct ColumnRecord
{
    static void Write(SB::FileHandle file, const Column& column);
    static std::shared_ptr<Column> Read(SB::FileHandle file, int32_t type);
};

// One report site for a stored multivariate record read short ("IO Error"); returns ok.
bool CheckRead(bool ok);
// Reads a stored count whose elements take at least elementMinBytes each; false (after a
// report) when the count is missing, negative or cannot fit in the bytes left.
bool ReadRecordCount(SB::FileHandle file, int32_t& count, uint64_t elementMinBytes);

} // namespace MVD
