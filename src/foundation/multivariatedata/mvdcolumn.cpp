/*
 * Turns the texts of table cells into column values, looks them up again by key or row, and writes
 * and reads the stored column record. A number column runs each text through a matcher, then a
 * converter, then the range, and stores a sentinel when either of the first two fails; a text
 * column stores the text and counts it as a category. Appended values wait in a row list, and the
 * first lookup by key moves them into the map, even in const methods. Record reading and writing
 * depend on one field order, with counts checked before memory is taken for their elements.
 */
#include "foundation/multivariatedata/mvdcolumn.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include "sbframework/sbassert.h"
#include "sbframework/sbserialise.h"
#include "sbframework/sbtextscan.h"

namespace MVD
{

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Infinity in any case after an optional sign, as a float column's writers put it ("inf",
// "-Inf" as R writes it, "Infinity").
bool InfinityText(std::string_view text)
{
    // One sign at most is dropped, so "-inf" matches and "+-inf" does not.
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    const auto caseless = [text](std::string_view word)
    {
        // The sizes are compared first because std::equal reads as many characters of the text as
        // the word has. Just the text's letters are folded to lower case, so the words passed in
        // must be lower case already.
        return text.size() == word.size() &&
               std::equal(word.begin(), word.end(), text.begin(),
                          [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b); });
    };
    return caseless("inf") || caseless("infinity");
}

// IsNumberText and IsIntegerText, called by the column parsers without a call through the
// library's symbol table for each of a table's values.
bool NumberText(std::string_view text)
{
    if (InfinityText(text))
        return true;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    // Digits with at most one point, at least one digit among them.
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && IsDigit(text[i]); ++i)
            ++digits;
    // Rejects texts such as "", "-" and ".", while "+.5" passes with its one digit after the
    // point.
    if (digits == 0)
        return false;
    // An exponent: a letter e, an optional sign and at least one digit.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        // Marks where the exponent's digits must begin: in "1e" and "1e+" the scan stops at this
        // same place, and the text is refused.
        const size_t first = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        if (i == first)
            return false;
    }
    // Anything left over makes the text no number: "1.2.3" stops at the second point, "1.5 " at
    // the space.
    return i == text.size();
}

bool IntegerText(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const size_t first = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i > first && i == text.size();
}

// A float of the number text (IsNumberText), false when a finite number lies beyond the float
// range (it would read as infinity), read with "." whatever locale the process has set.
// Infinity written as such is a value, as pandas reads it.
bool ToFloat(std::string_view text, float& value)
{
    // "1e39" comes out infinite without being spelled so and gives false; "-inf" comes out
    // infinite too, but InfinityText accepts it. Finite results skip that second look at the text.
    SB::ScanNumber(text.data(), text.data() + text.size(), value);
    // Underflow gives the nearest representable value (0 or a subnormal), which is kept.
    return !std::isinf(value) || InfinityText(text);
}

bool ToInt(std::string_view text, int32_t& value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes a leading minus but not a plus, so "+7" would fail without this step.
    if (first != last && *first == '+')
        ++first;
    // "2147483648" passes IntegerText but gives result_out_of_range here, which becomes false.
    return std::from_chars(first, last, value).ec == std::errc();
}

// Writes a column's numbers as Serialise would, one little-endian image after another, but
// gathered into blocks: a table of many rows would otherwise make one write per value.
template <typename T> class NumberWriter
{
public:
    explicit NumberWriter(SB::FileHandle& file) : m_file(file) {}
    // The last, partly filled block goes out here, so a writer must be destroyed before anything
    // else is written to the file. WriteValues keeps it as a local for that reason:
    // ColumnRecord::Write puts the range straight after the values.
    ~NumberWriter() { Flush(); }
    void Add(T value)
    {
        if constexpr (std::endian::native != std::endian::little)
        {
            SB::Serialise(m_file, value);
            return;
        }
        std::memcpy(m_block + m_used, &value, sizeof(T));
        m_used += sizeof(T);
        // The block's size is a multiple of sizeof(T), so the fill level meets it exactly and
        // cannot step past it: with 4-byte values, the 8192nd brings it to 32768.
        if (m_used == sizeof(m_block))
            Flush();
    }

private:
    void Flush()
    {
        LVASSERT(m_used == 0 || m_file.Write(m_block, m_used), "IO Error");
        m_used = 0;
    }

    // A reference, so the handle must outlive the writer, whose destructor still uses it.
    SB::FileHandle& m_file;
    char m_block[sizeof(T) * 8192];
    size_t m_used = 0;
};

// Reads count numbers as NumberWriter wrote them: one read of the whole block where the
// images are the memory's own. False (after the report) when the bytes end early.
template <typename T, typename ReadOne>
bool ReadNumbers(SB::FileHandle& file, int32_t count, std::vector<T>& values, ReadOne readOne)
{
    // The count must not be negative, since the cast would make it huge; ColumnRecord::Read has it
    // checked by ReadRecordCount first. Reserving, advising and resizing stay in this order
    // because resize writes zeros to the memory, and the advice has to come before its pages are
    // first touched.
    values.reserve(size_t(count));
    SB::Platform::AdviseHugePages(values.data(), values.capacity() * sizeof(T));
    values.resize(size_t(count));
    if constexpr (std::endian::native == std::endian::little)
        return CheckRead(file.Read(values.data(), values.size() * sizeof(T)));
    for (T& value : values)
        if (!CheckRead(readOne(file, value)))
            return false;
    return true;
}

template <typename T> std::string StreamText(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

} // namespace

bool IsNumberText(std::string_view text)
{
    return NumberText(text);
}

// Compares the whole text with case, so "Null" is not in the list. The column parsers here do not
// ask it: a number column takes any text that is no number as missing, and a text column stores
// "NA" as an ordinary category.
bool IsMissingText(std::string_view text)
{
    // The texts a table's peers write for, and read as, a missing value.
    static constexpr std::string_view missing[] = {"",     "#N/A", "#N/A N/A", "#NA",     "-1.#IND", "-1.#QNAN",
                                                   "-NaN", "-nan", "1.#IND",   "1.#QNAN", "<NA>",    "N/A",
                                                   "NA",   "NULL", "NaN",      "n/a",     "nan",     "null"};
    return std::find(std::begin(missing), std::end(missing), text) != std::end(missing);
}

bool IsIntegerText(std::string_view text)
{
    return IntegerText(text);
}

// Hands the result back after reporting, so that a caller can report and leave in one condition.
bool CheckRead(bool ok)
{
    LVASSERT(ok, "IO Error: a multivariate data record ends early or holds a count its bytes cannot hold");
    return ok;
}

// The first test makes sure the count's own 4 bytes are there before it is read. The handle is
// passed by value, yet callers read on behind the count, so they rely on its copies sharing one
// file position.
bool ReadRecordCount(SB::FileHandle file, int32_t& count, uint64_t elementMinBytes)
{
    return CheckRead(file.BytesLeft() >= 4) && SB::Detail::ReadCount(file, count, elementMinBytes);
}

// --- Column ------------------------------------------------------------------------------------

template <typename T, typename Matches, typename Convert>
bool Column::ParseNumber(std::string_view text, T& value, T missing, Matches matches, Convert convert)
{
    // There are three outcomes. For a float column, "abc" leaves the missing value and returns
    // true, "1e39" leaves it and returns false, and "12" gives 12 and widens the range.
    value = missing;
    if (!matches(text))
        return true;
    if (!convert(text, value))
    {
        // The converter may have left something else in value, such as infinity for "1e39", and
        // AddValue and AppendValue store what they get even when this returns false.
        value = missing;
        return false;
    }
    // Reached after a successful conversion, so missing and refused texts leave the range alone.
    // The range is kept in floats: the integer 16777217 widens it to 16777216.
    Widen(float(value));
    return true;
}

float Column::GetMax() const
{
    // Goes by the number of values, missing ones included. A column holding nothing but missing
    // numbers therefore returns RANGE_EMPTY_MAX, and GetMin returns RANGE_EMPTY_MIN, a maximum
    // below the minimum.
    return GetValueCount() == 0 ? 0.0f : m_max;
}

float Column::GetMin() const
{
    return GetValueCount() == 0 ? 0.0f : m_min;
}

void Column::Clear()
{
    // The range starts inverted so that the first finite number sets both ends: after 5 is added,
    // the maximum and the minimum are both 5.
    m_max = RANGE_EMPTY_MAX;
    m_min = RANGE_EMPTY_MIN;
    m_categories.clear();
}

std::shared_ptr<Column> Column::Create(int32_t type)
{
    if (type == COLUMN_FLOAT)
        return std::make_shared<FloatColumn>();
    if (type == COLUMN_INT)
        return std::make_shared<IntColumn>();
    // The fallback matters to ColumnRecord::Read, which then reads the values of an unknown type
    // as texts.
    return std::make_shared<TextColumn>();
}

// --- FloatColumn -------------------------------------------------------------------------------

inline bool FloatColumn::Parse(std::string_view text, float& value)
{
    return ParseNumber(text, value, FLOAT_MISSING, NumberText, ToFloat);
}

bool FloatColumn::AddValue(const std::string& key, const std::string& text)
{
    float value = FLOAT_MISSING;
    const bool inRange = Parse(text, value);
    // Stored even when the number was refused, so the key then exists with the missing value and
    // counts in GetValueCount.
    Store(key, value);
    return inRange;
}

bool FloatColumn::AppendValue(size_t row, std::string_view text)
{
    float value = FLOAT_MISSING;
    const bool inRange = Parse(text, value);
    StoreRow(row, value);
    return inRange;
}

bool FloatColumn::GetNumber(const std::string& key, float& number) const
{
    // GetValues moves waiting rows into the map and they do not go back. Once a lookup by key has
    // done this, GetRowNumbers returns false until the column is cleared, so ask for row numbers
    // first.
    const auto found = GetValues().find(key);
    // Exact comparison works because the sentinel is stored as it is and never computed. The
    // caller's number stays untouched on false.
    if (found == GetValues().end() || found->second == FLOAT_MISSING)
        return false;
    number = found->second;
    return true;
}

bool FloatColumn::GetRowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers) const
{
    // A missing value keeps its row with present false, so rows and numbers stay parallel.
    return RowNumbers(rows, numbers, [](float value) { return RowNumber{value, value != FLOAT_MISSING}; });
}

bool FloatColumn::GetValueText(const std::string& key, std::string& text) const
{
    const auto found = GetValues().find(key);
    if (found == GetValues().end())
        return false;
    // A missing value is written too, as the sentinel's digits "-3.40282e+38", with true returned;
    // GetNumber is the call that tells it apart.
    text = StreamText(found->second);
    return true;
}

void FloatColumn::WriteValues(SB::FileHandle file) const
{
    NumberWriter<float> writer(file);
    // The values go out without their keys, in key order: for rows 0 to 11 that is 0, 1, 10, 11, 2
    // and so on.
    ForEachValue([&writer](float value) { writer.Add(value); });
}

bool FloatColumn::ReadValues(SB::FileHandle file, int32_t count)
{
    std::vector<float> values;
    if (!ReadNumbers(file, count, values, [](SB::FileHandle& f, float& value) { return f.ReadFloat(value); }))
        return false;
    // The k-th stored value gets the key "k", whatever key it had when written: the third value of
    // a twelve-row column, written from row 10, comes back under "2". The range is not widened
    // here, as ColumnRecord::Read loads the stored one.
    TakeRows(std::move(values));
    return true;
}

// --- IntColumn ---------------------------------------------------------------------------------

inline bool IntColumn::Parse(std::string_view text, int32_t& value)
{
    // "1.0" does not match IntegerText, so it becomes a missing value with true returned, not a
    // refusal.
    return ParseNumber(text, value, INT_MISSING, IntegerText, ToInt);
}

bool IntColumn::AddValue(const std::string& key, const std::string& text)
{
    int32_t value = INT_MISSING;
    const bool inRange = Parse(text, value);
    Store(key, value);
    return inRange;
}

bool IntColumn::AppendValue(size_t row, std::string_view text)
{
    int32_t value = INT_MISSING;
    const bool inRange = Parse(text, value);
    StoreRow(row, value);
    return inRange;
}

bool IntColumn::GetNumber(const std::string& key, float& number) const
{
    const auto found = GetValues().find(key);
    if (found == GetValues().end() || found->second == INT_MISSING)
        return false;
    // Integers beyond 2^24 in size may be rounded here, as a float holds 24 significant bits.
    number = float(found->second);
    return true;
}

bool IntColumn::GetRowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers) const
{
    return RowNumbers(rows, numbers, [](int32_t value) { return RowNumber{float(value), value != INT_MISSING}; });
}

bool IntColumn::GetValueText(const std::string& key, std::string& text) const
{
    const auto found = GetValues().find(key);
    if (found == GetValues().end())
        return false;
    text = StreamText(found->second);
    return true;
}

void IntColumn::WriteValues(SB::FileHandle file) const
{
    NumberWriter<int32_t> writer(file);
    ForEachValue([&writer](int32_t value) { writer.Add(value); });
}

bool IntColumn::ReadValues(SB::FileHandle file, int32_t count)
{
    std::vector<int32_t> values;
    if (!ReadNumbers(file, count, values, [](SB::FileHandle& f, int32_t& value) { return f.ReadInt(value); }))
        return false;
    TakeRows(std::move(values));
    return true;
}

// --- TextColumn --------------------------------------------------------------------------------

void TextColumn::Count(const std::string& text)
{
    // Starting at 0 makes the stored number the occurrences less one: "a", "a", "b" give 1 for "a"
    // and 0 for "b".
    const auto [entry, added] = m_categories.emplace(text, 0);
    if (!added)
        ++entry->second;
    // The range is set outright and does not pass through Widen, since axis positions depend on
    // the number of categories alone: three categories give 0 to 2.
    m_min = 0.0f;
    m_max = float(m_categories.size()) - 1.0f;
}

bool TextColumn::AddValue(const std::string& key, const std::string& text)
{
    Store(key, text);
    Count(text);
    return true;
}

bool TextColumn::AppendValue(size_t row, std::string_view text)
{
    std::string value(text);
    // Counting comes before storing because StoreRow moves the string away.
    Count(value);
    StoreRow(row, std::move(value));
    return true;
}

bool TextColumn::GetNumber(const std::string& key, float& number) const
{
    const auto found = GetValues().find(key);
    if (found == GetValues().end())
        return false;
    const auto category = m_categories.find(found->second);
    // A text can lack a category after a load, because the record stores the values and the
    // categories separately.
    if (category == m_categories.end())
        return false;
    // The position holds until a new category sorts before this one: with "a" and "c", "c" is 1,
    // and adding "b" makes it 2. Finding it walks the map from its start.
    number = float(std::distance(m_categories.begin(), category));
    return true;
}

bool TextColumn::GetRowNumbers(std::vector<uint32_t>& rows, std::vector<RowNumber>& numbers) const
{
    // Each category's position found once, not counted from the first for every row.
    std::unordered_map<std::string_view, float> positions;
    // The keys are views of the strings in m_categories, which stays unchanged during the call.
    positions.reserve(m_categories.size());
    float position = 0.0f;
    // The map is walked in sorted order, so the counter gives the same positions as the distance
    // GetNumber measures.
    for (const auto& category : m_categories)
        positions.emplace(category.first, position++);
    return RowNumbers(rows, numbers,
                      [&positions](const std::string& value)
                      {
                          const auto found = positions.find(value);
                          return found == positions.end() ? RowNumber{} : RowNumber{found->second, true};
                      });
}

bool TextColumn::GetValueText(const std::string& key, std::string& text) const
{
    const auto found = GetValues().find(key);
    if (found == GetValues().end())
        return false;
    text = found->second;
    return true;
}

void TextColumn::WriteValues(SB::FileHandle file) const
{
    // Texts differ in length, so they are serialised one by one and not through NumberWriter's
    // blocks of equal images.
    ForEachValue([&file](const auto& value) { SB::Serialise(file, value); });
}

bool TextColumn::ReadValues(SB::FileHandle file, int32_t count)
{
    // All strings are made before the first is read, so the count must have been checked against
    // the bytes left, as ColumnRecord::Read does.
    std::vector<std::string> values(static_cast<size_t>(count));
    for (std::string& value : values)
        if (!CheckRead(file.ReadString(value)))
            return false;
    // Count is not called for these texts; their categories and range follow later in the record.
    TakeRows(std::move(values));
    return true;
}

// --- The stored record -------------------------------------------------------------------------

void ColumnRecord::Write(SB::FileHandle file, const Column& column)
{
    // Read takes the fields in this same order, so the two change together. The column's type is
    // not among them: Read's caller has to supply it.
    SB::Serialise(file, column.GetName());
    SB::Detail::WriteCount(file, column.GetValueCount());
    column.WriteValues(file);
    // The raw fields are written, not GetMax and GetMin, which give 0 for an empty column. The
    // inverted empty range thus survives a reload, and values added later still widen it
    // correctly.
    SB::Serialise(file, column.m_max);
    SB::Serialise(file, column.m_min);
    SB::Detail::WriteCount(file, column.m_categories.size());
    for (const auto& [text, count] : column.m_categories)
    {
        SB::Serialise(file, text);
        SB::Serialise(file, count);
    }
}

std::shared_ptr<Column> ColumnRecord::Read(SB::FileHandle file, int32_t type)
{
    // Each early return below drops this partly filled column, so a caller gets a whole column or
    // null.
    std::shared_ptr<Column> column = Column::Create(type);
    std::string name;
    if (!CheckRead(file.ReadString(name)))
        return nullptr;
    column->m_name = std::move(name);
    int32_t values = 0;
    // Every value takes at least 4 bytes (a float, an int32 or a text's length).
    if (!ReadRecordCount(file, values, 4) || !column->ReadValues(file, values))
        return nullptr;
    if (!CheckRead(file.ReadFloat(column->m_max)) || !CheckRead(file.ReadFloat(column->m_min)))
        return nullptr;
    int32_t categories = 0;
    // A category takes at least 8 bytes: 4 for its text's length and 4 for its count.
    if (!ReadRecordCount(file, categories, 8))
        return nullptr;
    for (int32_t k = 0; k < categories; ++k)
    {
        std::string text;
        int32_t count = 0;
        if (!CheckRead(file.ReadString(text)) || !CheckRead(file.ReadInt(count)))
            return nullptr;
        // If a text occurs twice in the record, the later count replaces the earlier one.
        column->m_categories[std::move(text)] = count;
    }
    return column;
}

} // namespace MVD
