#pragma once
// Setting uniforms of the program in use: by location (skipped for -1, a uniform the program
// does not have) or by name on a shader (looked up in its uniform table). Drawing code calls
// these rather than glUniform* so that a program without the uniform is simply left alone.
//
// Thread safety: none; the thread that owns the GL context, with the program current.

#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace SB
{

class Shader;

void SetUniform(int32_t location, int value);
void SetUniform(int32_t location, unsigned int value);
void SetUniform(int32_t location, float value);
void SetUniform(int32_t location, const glm::vec2& value);
void SetUniform(int32_t location, const glm::vec3& value);
void SetUniform(int32_t location, const glm::vec4& value);
void SetUniform(int32_t location, const glm::ivec3& value);
void SetUniform(int32_t location, const glm::mat4& value);
// count vec4 values from the array (a uniform array such as "u_planes[0]").
void SetUniformArray(int32_t location, const glm::vec4* values, int count);

// The same by uniform name; nothing without a shader.
template <typename T>
void SetUniform(const Shader* shader, const std::string& name, const T& value);
void SetUniformArray(const Shader* shader, const std::string& name, const glm::vec4* values, int count);
// Gives every uniform of to that from has too (same name and type) from's value, read back from
// the driver; to is made current. For drawing with a program built from the same source with
// other defines, after everything was set on the first.
void CopyUniforms(Shader* from, Shader* to);

} // namespace SB
