#pragma once
// Reads the short value texts of the engine's XML files (settings, material parameters,
// render schemes, controller constants) into typed values, and writes values back as the
// same texts. Values in a text are separated by runs of white space; vectors are x y z w,
// a quaternion is w x y z, matrices are column by column. A number converts the way the C
// library's atoi and atof do, always with "." as the decimal point: the longest numeric
// prefix counts, the rest of the value is ignored, and a value without one is 0.
//
// A reader is a short-lived value over a copy of its text; build one per text and call the
// read that matches the expected type. A text with fewer values than the type has
// components reads the missing components as 0 and logs a warning.
//
// Thread safety: a reader is not shared; the static ToString forms may be called from any
// thread.

#include <string>
#include <vector>

#include <glm/fwd.hpp>

namespace SB
{

class ParameterReader
{
public:
    explicit ParameterReader(std::string text) : m_string(std::move(text)) {}

    // The whole text as one integer (leading number only; out of range clamps to the
    // int limits).
    void ReadInt(int& value) const;
    // The whole text as one number, converted in double precision and rounded to float.
    void ReadFloat(float& value) const;
    void ReadVec2(glm::vec2& value) const;
    void ReadVec3(glm::vec3& value) const;
    void ReadVec4(glm::vec4& value) const;
    // w x y z: the scalar part first.
    void ReadQuat(glm::quat& value) const;
    // Nine or sixteen numbers column by column: number 4c + r of a mat4 is column c, row r.
    void ReadMat3(glm::mat3& value) const;
    void ReadMat4(glm::mat4& value) const;
    // The text unchanged.
    void ReadString(std::string& value) const;
    // True for exactly "True" or "1". Any text but "True", "False", "1" and "0" raises an
    // assertion and reads as false.
    void ReadBool(bool& value) const;

    // The number of white-space-separated values in the text.
    int CountValues() const;
    // The white-space-separated values of the text, in order.
    std::vector<std::string> Split() const;

    // The text forms that the reads accept: integers in plain decimal, every float with
    // printf "%f" (six decimals), components joined by one blank, bools as "True"/"False".
    static std::string ToString(int value);
    static std::string ToString(float value);
    static std::string ToString(const glm::vec2& value);
    static std::string ToString(const glm::vec3& value);
    static std::string ToString(const glm::vec4& value);
    static std::string ToString(const glm::quat& value);
    static std::string ToString(const glm::mat3& value);
    static std::string ToString(const glm::mat4& value);
    static std::string ToString(bool value);
    // A string literal would otherwise convert to bool; strings are written unchanged.
    static std::string ToString(const char* value) = delete;

private:
    // Converts the first `count` values into `out`, missing ones as 0.
    void ReadFloats(float* out, int count, const char* typeName) const;

    std::string m_string;
};

} // namespace SB
