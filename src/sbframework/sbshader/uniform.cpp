/*
 * Writes uniform values to the GL program in use and copies them between programs. The setters
 * that take a location drop a negative one and otherwise make one glUniform call; the setters that
 * take a name read the location from the shader's GetParameter and forward to them. They do not
 * make the shader current, so its program must already be in use when a value is set by name.
 * CopyUniforms walks one shader's uniform records, finds each name in a second shader and moves
 * the values through CopyUniformValue, making the second program current itself.
 */
#include "sbframework/sbshader/uniform.h"

#include <algorithm>
#include <string>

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

// glm stores matrices column by column, as GL expects, so the transpose flag stays GL_FALSE.
void SetUniform(int32_t location, const glm::mat4& value)
{
    if (location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

void SetUniformArray(int32_t location, const glm::vec4* values, int count)
{
    // The count test comes before values[0] is touched, so an empty array may come with a null
    // pointer. The vec4s lie back to back, so one pointer to the first float serves all count
    // elements.
    if (location >= 0 && count > 0)
        glUniform4fv(location, count, glm::value_ptr(values[0]));
}

// The body is visible in this file alone, so other files can link only against the instantiations
// listed below. A new value type needs both an overload by location and a line in that list.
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

namespace
{

// One uniform's value from program's location from to location to of the program in use.
void CopyUniformValue(GLuint program, GLint from, GLint to, GLenum type)
{
    // f has room for the sixteen floats of a mat4, the largest of the float cases below.
    GLfloat f[16] = {};
    GLint i[4] = {};
    GLuint u[4] = {};
    switch (type)
    {
    // GL rejects a glUniform call whose size or base type does not fit the uniform, so each type
    // is read and written with its own pair of calls.
    case GL_FLOAT: glGetUniformfv(program, from, f); glUniform1fv(to, 1, f); break;
    case GL_FLOAT_VEC2: glGetUniformfv(program, from, f); glUniform2fv(to, 1, f); break;
    case GL_FLOAT_VEC3: glGetUniformfv(program, from, f); glUniform3fv(to, 1, f); break;
    case GL_FLOAT_VEC4: glGetUniformfv(program, from, f); glUniform4fv(to, 1, f); break;
    case GL_FLOAT_MAT2: glGetUniformfv(program, from, f); glUniformMatrix2fv(to, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT3: glGetUniformfv(program, from, f); glUniformMatrix3fv(to, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT4: glGetUniformfv(program, from, f); glUniformMatrix4fv(to, 1, GL_FALSE, f); break;
    // GL lets bool vectors be read and set as integers, so they share the integer vector cases.
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: glGetUniformiv(program, from, i); glUniform2iv(to, 1, i); break;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: glGetUniformiv(program, from, i); glUniform3iv(to, 1, i); break;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4: glGetUniformiv(program, from, i); glUniform4iv(to, 1, i); break;
    case GL_UNSIGNED_INT: glGetUniformuiv(program, from, u); glUniform1uiv(to, 1, u); break;
    case GL_UNSIGNED_INT_VEC2: glGetUniformuiv(program, from, u); glUniform2uiv(to, 1, u); break;
    case GL_UNSIGNED_INT_VEC3: glGetUniformuiv(program, from, u); glUniform3uiv(to, 1, u); break;
    case GL_UNSIGNED_INT_VEC4: glGetUniformuiv(program, from, u); glUniform4uiv(to, 1, u); break;
    // int, bool and the sampler and image types: one integer.
    default: glGetUniformiv(program, from, i); glUniform1iv(to, 1, i); break;
    }
}

} // namespace

void CopyUniforms(Shader* from, Shader* to)
{
    // Leaving here keeps the current program as it was; past this point the target program stays
    // in use after the return.
    if (!from || !to || from->GetProgram() == Shader::NO_PROGRAM || to->GetProgram() == Shader::NO_PROGRAM)
        return;
    // glUniform writes to the program in use, while glGetUniform names its program, so only the
    // target has to be current.
    to->Use();
    const GLuint source = from->GetProgram();
    const GLuint target = to->GetProgram();
    // Puts the walk at the first record; the loop ends when NextParameterName returns null.
    from->FirstParameter();
    std::string name;
    while (const Shader::UniformRecord* record = from->NextParameterName(name))
    {
        const Shader::UniformRecord twin = to->GetParameter(name);
        // A uniform without a location, such as a member of a uniform block, cannot be set this
        // way. The types must agree because the value is written with the type it was read with.
        if (record->location < 0 || twin.location < 0 || twin.type != record->type)
            continue;
        // An array's elements other than the first have locations of their own.
        const bool array = name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0;
        // "u_planes[0]" becomes "u_planes", from which the names of the later elements are built.
        const std::string base = array ? name.substr(0, name.size() - 3) : name;
        // The shorter array sets the limit: with 6 elements in the source and 4 in the target, 4
        // are copied.
        const int count = array ? std::min(record->count, twin.count) : 1;
        for (int element = 0; element < count; ++element)
        {
            const std::string elementName = base + "[" + std::to_string(element) + "]";
            // Element 0 uses the recorded locations, which also covers plain uniforms; only later
            // elements, such as "u_planes[2]", cost a driver query by name.
            const GLint read = element == 0 ? record->location : glGetUniformLocation(source, elementName.c_str());
            const GLint write = element == 0 ? twin.location : glGetUniformLocation(target, elementName.c_str());
            if (read >= 0 && write >= 0)
                CopyUniformValue(source, read, write, GLenum(record->type));
        }
    }
}

} // namespace SB
