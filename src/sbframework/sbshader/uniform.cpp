#include "sbframework/sbshader/uniform.h"

#include <glm/gtc/type_ptr.hpp>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"

namespace SB
{

void SetUniform(int32_t location, int value)
{
    if (location >= 0)
        glUniform1i(location, value);
}

void SetUniform(int32_t location, unsigned int value)
{
    if (location >= 0)
        glUniform1ui(location, value);
}

void SetUniform(int32_t location, float value)
{
    if (location >= 0)
        glUniform1f(location, value);
}

void SetUniform(int32_t location, const glm::vec2& value)
{
    if (location >= 0)
        glUniform2fv(location, 1, glm::value_ptr(value));
}

void SetUniform(int32_t location, const glm::vec3& value)
{
    if (location >= 0)
        glUniform3fv(location, 1, glm::value_ptr(value));
}

void SetUniform(int32_t location, const glm::vec4& value)
{
    if (location >= 0)
        glUniform4fv(location, 1, glm::value_ptr(value));
}

void SetUniform(int32_t location, const glm::ivec3& value)
{
    if (location >= 0)
        glUniform3i(location, value.x, value.y, value.z);
}

void SetUniform(int32_t location, const glm::mat4& value)
{
    if (location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

void SetUniformArray(int32_t location, const glm::vec4* values, int count)
{
    if (location >= 0 && count > 0)
        glUniform4fv(location, count, glm::value_ptr(values[0]));
}

template <typename T>
void SetUniform(const Shader* shader, const std::string& name, const T& value)
{
    if (shader)
        SetUniform(shader->GetParameter(name).location, value);
}

template void SetUniform<int>(const Shader*, const std::string&, const int&);
template void SetUniform<unsigned int>(const Shader*, const std::string&, const unsigned int&);
template void SetUniform<float>(const Shader*, const std::string&, const float&);
template void SetUniform<glm::vec2>(const Shader*, const std::string&, const glm::vec2&);
template void SetUniform<glm::vec3>(const Shader*, const std::string&, const glm::vec3&);
template void SetUniform<glm::vec4>(const Shader*, const std::string&, const glm::vec4&);
template void SetUniform<glm::mat4>(const Shader*, const std::string&, const glm::mat4&);
template void SetUniform<glm::ivec3>(const Shader*, const std::string&, const glm::ivec3&);

void SetUniformArray(const Shader* shader, const std::string& name, const glm::vec4* values, int count)
{
    if (shader)
        SetUniformArray(shader->GetParameter(name).location, values, count);
}

} // namespace SB
