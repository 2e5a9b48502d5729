/*
 * Converts between one text and typed values. The vector, quaternion and matrix reads go through
 * ReadFloats, which walks the words with ForEachWord and fills a plain array that the caller
 * arranges into its glm type. CountValues and Split use the same walk, so they agree with those
 * reads on where a value starts and ends. Writing runs the other way through JoinFloats, in the
 * component order the reads expect. The reads leave the text unchanged, so they can be repeated in
 * any order.
 */
#include "sbframework/sbparameterreader.h"

#include <charconv>
#include <climits>
#include <cstdlib>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
#include "sbframework/sbnumbertext.h"

namespace
{

// The white space of the C locale, which is what stream extraction skips.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Calls visit(begin, end) for each white-space-separated word of the text, in order, until
// visit returns false.
template <typename Visit> void ForEachWord(const std::string& text, Visit&& visit)
{
    const char* p = text.c_str();
    const char* const end = p + text.size();
    while (p < end)
    {
        while (p < end && IsSpace(*p))
            ++p;
        // Trailing white space ends here, so visit is not called with an empty word.
        if (p == end)
            return;
        const char* wordEnd = p;
        while (wordEnd < end && !IsSpace(*wordEnd))
            ++wordEnd;
        if (!visit(p, wordEnd))
            return;
        p = wordEnd;
    }
}

std::string FormatFloat(float value)
{
    // to_chars with fixed notation and precision 6 is printf "%f" without the locale.
    char buffer[64];
    // The largest float has 39 digits before the point; with sign, point and six decimals that is
    // 47 characters, so the buffer suffices for finite values. Small values lose digits: 0.0000001
    // is written as "0.000000" and reads back as 0.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), double(value), std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

std::string JoinFloats(const float* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ' ';
        text += FormatFloat(values[i]);
    }
    return text;
}

// Number N * c + r of the text is column c, row r.
template <int N> glm::mat<N, N, float> FromColumns(const float* values)
{
    // glm indexes the column first: in a mat3, values[5] goes to m[1][2], as 3 * 1 + 2 = 5.
    glm::mat<N, N, float> m;
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < N; ++r)
            m[c][r] = values[N * c + r];
    return m;
}

// Inverse of FromColumns: both must use the same index formula, or a written matrix would read
// back transposed.
template <int N> std::string JoinColumns(const glm::mat<N, N, float>& m)
{
    float values[N * N];
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < N; ++r)
            values[N * c + r] = m[c][r];
    return JoinFloats(values, N * N);
}

bool IsBoolText(const std::string& text)
{
    return text == "True" || text == "False" || text == "1" || text == "0";
}

} // namespace

namespace SB
{

void ParameterReader::ReadInt(int& value) const
{
    // atoi without its undefined behaviour on overflow.
    const long long wide = std::strtoll(m_string.c_str(), nullptr, 10);
    // strtoll stops at the long long limits on overflow, so the clamp also holds for longer
    // numbers: "99999999999" gives INT_MAX, while "12.7" gives 12.
    value = wide < INT_MIN ? INT_MIN : wide > INT_MAX ? INT_MAX : int(wide);
}

void ParameterReader::ReadFloat(float& value) const
{
    value = float(SB::TextToDouble(m_string.c_str()));
}

void ParameterReader::ReadFloats(float* out, int count, const char* typeName) const
{
    // Both the next free index and the number of words read. The walk stops once it reaches count,
    // so extra words are ignored and out is not overrun. For a vec3, "1 2" leaves found at 2 and
    // out[2] is zeroed below.
    int found = 0;
    // Each word ends at white space, which no number contains, so converting from the word's
    // start never reads into the next word.
    ForEachWord(m_string,
                [&](const char* begin, const char*)
                {
                    // A word without a leading number still counts as found and gives 0: "1 x 3"
                    // reads as 1 0 3 with no warning.
                    out[found++] = float(SB::TextToDouble(begin));
                    return found < count;
                });
    if (found < count)
    {
        Print(LOG_WARNING, "Parameter text \"%s\" holds %d values; a %s needs %d, the rest read as 0", m_string.c_str(),
              found, typeName, count);
        for (int i = found; i < count; ++i)
            out[i] = 0.0f;
    }
}

void ParameterReader::ReadVec2(glm::vec2& value) const
{
    // Needs no initial values, because ReadFloats writes every element, with 0 for missing ones.
    float v[2];
    ReadFloats(v, 2, "vec2");
    value = glm::vec2(v[0], v[1]);
}

void ParameterReader::ReadVec3(glm::vec3& value) const
{
    float v[3];
    ReadFloats(v, 3, "vec3");
    value = glm::vec3(v[0], v[1], v[2]);
}

void ParameterReader::ReadVec4(glm::vec4& value) const
{
    float v[4];
    ReadFloats(v, 4, "vec4");
    value = glm::vec4(v[0], v[1], v[2], v[3]);
}

void ParameterReader::ReadQuat(glm::quat& value) const
{
    float v[4];
    ReadFloats(v, 4, "quaternion");
    // Assigned by member name, so the text order does not depend on how glm stores or constructs a
    // quaternion.
    value.w = v[0];
    value.x = v[1];
    value.y = v[2];
    value.z = v[3];
}

void ParameterReader::ReadMat3(glm::mat3& value) const
{
    float v[9];
    ReadFloats(v, 9, "mat3");
    value = FromColumns<3>(v);
}

void ParameterReader::ReadMat4(glm::mat4& value) const
{
    float v[16];
    ReadFloats(v, 16, "mat4");
    value = FromColumns<4>(v);
}

void ParameterReader::ReadString(std::string& value) const
{
    value = m_string;
}

void ParameterReader::ReadBool(bool& value) const
{
    LVASSERT(IsBoolText(m_string), "Wrong string value for Bool variable. Got %s, expected \"True\" or \"False\"",
             m_string.c_str());
    // The comparison is exact: "true" or "True " with a trailing blank does not match and gives
    // false.
    value = m_string == "True" || m_string == "1";
}

int ParameterReader::CountValues() const
{
    int count = 0;
    ForEachWord(m_string,
                [&](const char*, const char*)
                {
                    ++count;
                    // Returning true keeps the walk going to the end of the text.
                    return true;
                });
    return count;
}

std::vector<std::string> ParameterReader::Split() const
{
    std::vector<std::string> words;
    ForEachWord(m_string,
                [&](const char* begin, const char* end)
                {
                    words.emplace_back(begin, end);
                    return true;
                });
    return words;
}

std::string ParameterReader::ToString(int value)
{
    return std::to_string(value);
}

std::string ParameterReader::ToString(float value)
{
    return FormatFloat(value);
}

std::string ParameterReader::ToString(const glm::vec2& value)
{
    const float v[2] = {value.x, value.y};
    return JoinFloats(v, 2);
}

std::string ParameterReader::ToString(const glm::vec3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    return JoinFloats(v, 3);
}

std::string ParameterReader::ToString(const glm::vec4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return JoinFloats(v, 4);
}

std::string ParameterReader::ToString(const glm::quat& value)
{
    // Must match the order in ReadQuat, scalar first, for a written rotation to read back as the
    // same one.
    const float v[4] = {value.w, value.x, value.y, value.z};
    return JoinFloats(v, 4);
}

std::string ParameterReader::ToString(const glm::mat3& value)
{
    return JoinColumns(value);
}

std::string ParameterReader::ToString(const glm::mat4& value)
{
    return JoinColumns(value);
}

std::string ParameterReader::ToString(bool value)
{
    return value ? "True" : "False";
}

} // namespace SB
