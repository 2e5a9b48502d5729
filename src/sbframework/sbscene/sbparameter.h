#pragma once
// SB::Parameter is one uniform of a material's program as a typed value with a place (slot)
// in a flat buffer of 32-bit values: the buffer of a material instance, or, for a global
// parameter, the material library's global buffer (the sun and sky lighting shared by every
// material that declares it global). Setters write a value at the slot; Apply uploads the
// value from the right buffer to the uniform.
//
// A setter or a read whose type does not fit the uniform, or whose slots would lie outside
// the buffer, writes nothing: the typed setters raise their assertion first (a programming
// error), the XML read is logged.
//
// Thread safety: none; parameters are values used on the render thread.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/fwd.hpp>

#include "sbframework/sbshader/shader.h"

namespace pugi
{
class xml_node;
}

namespace SB
{

// A buffer of 32-bit value slots (ints and floats by their bit patterns).
using ValueBuffer = std::vector<uint32_t>;

class Parameter
{
public:
    // The GL type code of a cube-map sampler, which has no slot.
    static constexpr uint32_t SAMPLER_CUBE = 35680;

    Parameter() = default;
    Parameter(const Shader::UniformRecord& record, uint32_t slot, bool global);

    // The 32-bit slots one value of a uniform type takes (array uniforms: one element);
    // 0 for types the materials do not hold (cube-map samplers, unsigned, double types).
    static uint32_t SlotCount(uint32_t type);

    int32_t GetLocation() const { return m_location; }
    uint32_t GetType() const { return m_type; }
    int32_t GetCount() const { return m_count; }
    uint32_t GetSlot() const { return m_slot; }
    bool IsGlobal() const { return m_global != 0; }

    // Typed setters. REQUIRES: the parameter's type as in each assertion (int also takes 2D
    // and 3D samplers).
    void SetInt(ValueBuffer& values, int value) const;
    void SetFloat(ValueBuffer& values, float value) const;
    void SetVec2(ValueBuffer& values, const glm::vec2& value) const;
    void SetVec3(ValueBuffer& values, const glm::vec3& value) const;
    void SetVec4(ValueBuffer& values, const glm::vec4& value) const;
    void SetMat3(ValueBuffer& values, const glm::mat3& value) const;
    void SetMat4(ValueBuffer& values, const glm::mat4& value) const;

    // Uploads the value (from the global values when global, else the instance values) to
    // the uniform of the current program; integer vectors and cube-map samplers upload
    // nothing.
    void Apply(const ValueBuffer& instanceValues, const ValueBuffer& globalValues) const;
    // Parses the element's "value" text by its "type" text into values at the slot. A type
    // text unknown, or naming a value of another size or kind than the uniform's, writes
    // nothing.
    void ReadValue(const pugi::xml_node& element, ValueBuffer& values) const;

    // Takes over a registered global's type, count, slot and flag (the location stays).
    void TakeGlobal(const Parameter& global);
    void MakeGlobal(uint32_t slot);

private:
    // Whether slots for the given number of values fit in the buffer at the slot.
    bool Fits(const ValueBuffer& values, uint32_t slots) const;
    void Write(ValueBuffer& values, const float* source, uint32_t slots) const;

    int32_t m_location = -1;
    uint32_t m_type = 0;
    int32_t m_count = 0;
    uint32_t m_slot : 31 = 0;
    uint32_t m_global : 1 = 0;
};

} // namespace SB
