/*
 * Stores typed uniform values in a flat buffer of 32-bit slots and uploads them to GL. The
 * setters, ReadValue and Apply go by the parameter's type and ask Fits about the range before they
 * touch the buffer. Values keep their bit patterns: setters and ReadValue copy bits in, and Apply
 * reads them back as ints or floats by type. A parameter holds no value itself; MakeGlobal and
 * TakeGlobal change where it looks for one.
 */
#include "sbframework/sbscene/sbparameter.h"

#include <cstring>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <pugixml.hpp>

#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbparameterreader.h"

namespace SB
{

namespace
{

constexpr uint32_t INT_VEC2 = 35667;
constexpr uint32_t INT_VEC3 = 35668;
constexpr uint32_t INT_VEC4 = 35669;

// Tells apart kinds of equal size: int and float both take one slot, so ReadValue needs this to
// keep a float text out of an int or sampler uniform.
bool IsIntegerType(uint32_t type)
{
    return type == Shader::SB_INT || type == Shader::SB_SAMPLER_2D || type == Shader::SB_SAMPLER_3D ||
           type == Parameter::SAMPLER_CUBE;
}

} // namespace

// The slot must stay below 2^31, as its bit-field has 31 bits and a higher bit would be lost.
Parameter::Parameter(const Shader::UniformRecord& record, uint32_t slot, bool global)
    : m_location(record.location), m_type(record.type), m_count(record.count), m_slot(slot), m_global(global ? 1 : 0)
{
}

uint32_t Parameter::SlotCount(uint32_t type)
{
    switch (type)
    {
    case Shader::SB_INT:
    case Shader::SB_FLOAT:
    case Shader::SB_SAMPLER_2D:
    case Shader::SB_SAMPLER_3D:
        return 1;
    case Shader::SB_FLOAT_VEC2:
    case INT_VEC2:
        return 2;
    case Shader::SB_FLOAT_VEC3:
    case INT_VEC3:
        return 3;
    case Shader::SB_FLOAT_VEC4:
    case INT_VEC4:
        return 4;
    case Shader::SB_FLOAT_MAT3:
        return 9;
    case Shader::SB_FLOAT_MAT4:
        return 16;
    default:
        return 0;
    }
}

bool Parameter::Fits(const ValueBuffer& values, uint32_t slots) const
{
    // 64-bit addition keeps a large slot from wrapping. In a buffer of 10 values, a vec4 at slot 6
    // ends at 10 and fits; at slot 7 it does not.
    return uint64_t(m_slot) + slots <= values.size();
}

void Parameter::Write(ValueBuffer& values, const float* source, uint32_t slots) const
{
    if (Fits(values, slots))
        std::memcpy(values.data() + m_slot, source, size_t(slots) * 4);
}

void Parameter::SetInt(ValueBuffer& values, int value) const
{
    // Kept apart from the assertion so that a mismatch writes nothing even if execution goes on.
    const bool typed =
        GetType() == Shader::SB_INT || GetType() == Shader::SB_SAMPLER_2D || GetType() == Shader::SB_SAMPLER_3D;
    LVASSERT(GetType() == Shader::SB_INT || GetType() == Shader::SB_SAMPLER_2D || GetType() == Shader::SB_SAMPLER_3D,
             "Parameter type mismatch");
    // Copies the int's own bits rather than going through Write, which takes floats: 1 is stored
    // as 0x00000001, while 1.0f would be 0x3F800000.
    if (typed && Fits(values, 1))
        std::memcpy(values.data() + m_slot, &value, 4);
}

void Parameter::SetFloat(ValueBuffer& values, float value) const
{
    LVASSERT(GetType() == Shader::SB_FLOAT, "Parameter type mismatch");
    if (GetType() == Shader::SB_FLOAT)
        Write(values, &value, 1);
}

void Parameter::SetVec2(ValueBuffer& values, const glm::vec2& value) const
{
    LVASSERT(GetType() == Shader::SB_FLOAT_VEC2, "Parameter type mismatch");
    if (GetType() == Shader::SB_FLOAT_VEC2)
        Write(values, glm::value_ptr(value), 2);
}

void Parameter::SetVec3(ValueBuffer& values, const glm::vec3& value) const
{
    LVASSERT(GetType() == Shader::SB_FLOAT_VEC3, "Parameter type mismatch");
    if (GetType() == Shader::SB_FLOAT_VEC3)
        Write(values, glm::value_ptr(value), 3);
}

void Parameter::SetVec4(ValueBuffer& values, const glm::vec4& value) const
{
    LVASSERT(GetType() == Shader::SB_FLOAT_VEC4, "Parameter type mismatch");
    if (GetType() == Shader::SB_FLOAT_VEC4)
        Write(values, glm::value_ptr(value), 4);
}

// glm stores matrices by column, so the second column starts at m_slot + 3; Apply relies on that
// order when it passes GL_FALSE for transpose.
void Parameter::SetMat3(ValueBuffer& values, const glm::mat3& value) const
{
    LVASSERT(GetType() == Shader::SB_FLOAT_MAT3, "Parameter type mismatch");
    if (GetType() == Shader::SB_FLOAT_MAT3)
        Write(values, glm::value_ptr(value), 9);
}

void Parameter::SetMat4(ValueBuffer& values, const glm::mat4& value) const
{
    LVASSERT(GetType() == Shader::SB_FLOAT_MAT4, "Parameter type mismatch");
    if (GetType() == Shader::SB_FLOAT_MAT4)
        Write(values, glm::value_ptr(value), 16);
}

void Parameter::Apply(const ValueBuffer& instanceValues, const ValueBuffer& globalValues) const
{
    const ValueBuffer& values = IsGlobal() ? globalValues : instanceValues;
    const uint32_t slots = SlotCount(m_type);
    // The buffers are the caller's and may be shorter than the slot needs, so the range is tested
    // again before the read.
    if (slots == 0 || !Fits(values, slots))
        return;
    const void* value = values.data() + m_slot;
    const float* floats = static_cast<const float*>(value);
    switch (m_type)
    {
    case Shader::SB_INT:
    case Shader::SB_SAMPLER_2D:
    case Shader::SB_SAMPLER_3D:
        // For a sampler the stored int is the texture unit.
        glUniform1iv(m_location, 1, static_cast<const GLint*>(value));
        break;
    case Shader::SB_FLOAT:
        glUniform1fv(m_location, 1, floats);
        break;
    case Shader::SB_FLOAT_VEC2:
        glUniform2fv(m_location, 1, floats);
        break;
    case Shader::SB_FLOAT_VEC3:
        glUniform3fv(m_location, 1, floats);
        break;
    case Shader::SB_FLOAT_VEC4:
        glUniform4fv(m_location, 1, floats);
        break;
    case Shader::SB_FLOAT_MAT3:
        glUniformMatrix3fv(m_location, 1, GL_FALSE, floats);
        break;
    case Shader::SB_FLOAT_MAT4:
        glUniformMatrix4fv(m_location, 1, GL_FALSE, floats);
        break;
    default:
        break;
    }
}

void Parameter::ReadValue(const pugi::xml_node& element, ValueBuffer& values) const
{
    const std::string type = element.attribute("type").as_string();
    const ParameterReader reader(element.attribute("value").as_string());
    // The type the text names: its slot count and whether it is read as an integer.
    uint32_t textSlots = 0;
    bool textInteger = false;
    // For the vectors below, the fourth character gives the size: '3' - '0' is 3 for vec3.
    if (type == "int" || type == "sampler2D" || type == "sampler3D" || type == "samplerCube")
    {
        textSlots = type == "samplerCube" ? 0 : 1;
        textInteger = true;
    }
    else if (type == "float")
        textSlots = 1;
    else if (type == "vec2" || type == "vec3" || type == "vec4")
        textSlots = uint32_t(type[3] - '0');
    else if (type == "mat3")
        textSlots = 9;
    else if (type == "mat4")
        textSlots = 16;
    else
        return;

    // A text naming a value of another size or kind than the uniform would overwrite the
    // following slots (or the bytes after the buffer).
    if (textSlots == 0 || textSlots != SlotCount(m_type) || textInteger != IsIntegerType(m_type) ||
        !Fits(values, textSlots))
    {
        Print(LOG_WARNING, "Material parameter '%s': type '%s' does not fit the uniform (type %u)",
              element.attribute("name").as_string(), type.c_str(), m_type);
        return;
    }

    // Room for a mat4, the largest case. Zeros are stored where the reader sets nothing.
    float floats[16] = {};
    if (textInteger)
    {
        int value = 0;
        reader.ReadInt(value);
        std::memcpy(values.data() + m_slot, &value, 4);
        return;
    }
    // Each case from 2 up reads into the glm type its reader wants, then copies the packed floats,
    // so that one Write serves every size.
    switch (textSlots)
    {
    case 1:
        reader.ReadFloat(floats[0]);
        break;
    case 2:
    {
        glm::vec2 v(0.0f);
        reader.ReadVec2(v);
        std::memcpy(floats, glm::value_ptr(v), sizeof(v));
        break;
    }
    case 3:
    {
        glm::vec3 v(0.0f);
        reader.ReadVec3(v);
        std::memcpy(floats, glm::value_ptr(v), sizeof(v));
        break;
    }
    case 4:
    {
        glm::vec4 v(0.0f);
        reader.ReadVec4(v);
        std::memcpy(floats, glm::value_ptr(v), sizeof(v));
        break;
    }
    case 9:
    {
        glm::mat3 m(0.0f);
        reader.ReadMat3(m);
        std::memcpy(floats, glm::value_ptr(m), sizeof(m));
        break;
    }
    // Only 16 is left here, as the slot count is one of 1, 2, 3, 4, 9 and 16.
    default:
    {
        glm::mat4 m(0.0f);
        reader.ReadMat4(m);
        std::memcpy(floats, glm::value_ptr(m), sizeof(m));
        break;
    }
    }
    Write(values, floats, textSlots);
}

// The location is kept because it belongs to this parameter's own program, while the value is
// shared through the global buffer.
void Parameter::TakeGlobal(const Parameter& global)
{
    m_type = global.m_type;
    m_count = global.m_count;
    m_slot = global.m_slot;
    m_global = global.m_global;
}

// Moves no value and does not grow the global buffer; the caller must make room at the slot, or
// Fits will turn its accesses away.
void Parameter::MakeGlobal(uint32_t slot)
{
    m_slot = slot;
    m_global = 1;
}

} // namespace SB
