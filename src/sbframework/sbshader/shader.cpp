/*
 * Builds GLSL programs through OpenGL and keeps what the driver reports about them. The file and
 * source loaders all end in Build, which clears the earlier state, compiles the stages, links them
 * and then queries locations, so later queries rest on a successful link. Uniform records sit in a
 * list; the table maps a name to a position in it, and the built-in slots are copies looked up
 * through that table. One file-level value, shared by all Shader objects, records the current
 * program so that Use can skip a repeated bind.
 */
#include "sbframework/sbshader/shader.h"

#include <cstdio>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shadersource.h"

namespace SB
{

namespace
{

// The program made current by the last Use that bound one; NO_PROGRAM when unknown.
uint32_t g_currentProgram = Shader::NO_PROGRAM;

// Uniform names are read into a buffer of this size with a limit one below it.
constexpr int UNIFORM_NAME_BUFFER = 100;
// Starting capacity only: a program with more active uniforms just makes the list grow.
constexpr size_t RESERVED_UNIFORMS = 20;

std::string ReadWholeText(const FileHandle& file)
{
    if (!file.Valid())
        return {};
    // Start at the beginning wherever earlier reads left the file.
    file.Seek(0);
    std::string text(file.GetSize(), '\0');
    uint64_t read = 0;
    file.Read(text.data(), text.size(), &read);
    // Keep only the bytes actually read; after a short read the rest would be zero characters
    // inside the source.
    text.resize(read);
    return text;
}

// Writes by length rather than through a format string, because shader text and driver logs may
// contain percent signs. The flush puts the report out at once.
void WriteReport(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

// Paired by index with AttributeSlot: entry 6, "a_uv", fills the member a_uv. A change to one
// order needs the same change in the other.
const char* const Shader::AttributeNames[ATTRIBUTE_COUNT] = {
    "a_pos", "a_normal", "a_color", "a_tangent", "a_binormal", "a_alpha", "a_uv", "a_uv2", "a_weight",
};

// Paired by index with BuiltinSlot: entry 12, "u_texture", fills u_texture. A mismatch would still
// compile but store a location in the wrong member.
const char* const Shader::BuiltinUniformNames[BUILTIN_UNIFORM_COUNT] = {
    "u_W",
    "u_WV",
    "u_P",
    "u_WVP",
    "u_VP",
    "u_IWVP",
    "u_eyePosition",
    "u_time",
    "u_color",
    "u_rimlight",
    "u_local2dTransform",
    "u_textureTransform",
    "u_texture",
    "u_texture2",
    "u_lightmap",
    "u_cubemap",
    "u_focus",
    "u_uv0",
    "u_uvt",
    "u_rand",
};

Shader::Shader()
{
    ResetSlots();
}

// Lets loops reach the separately named members by number. The array is rebuilt on each call
// because the addresses belong to this object. The index is not checked and must lie in 0 to
// ATTRIBUTE_COUNT - 1.
Shader::UniformRecord* Shader::AttributeSlot(int index)
{
    UniformRecord* slots[ATTRIBUTE_COUNT] = {&a_pos,   &a_normal, &a_color, &a_tangent, &a_binormal,
                                             &a_alpha, &a_uv,     &a_uv2,   &a_weight};
    return slots[index];
}

Shader::UniformRecord* Shader::BuiltinSlot(int index)
{
    UniformRecord* slots[BUILTIN_UNIFORM_COUNT] = {&u_W,
                                                   &u_WV,
                                                   &u_P,
                                                   &u_WVP,
                                                   &u_VP,
                                                   &u_IWVP,
                                                   &u_eyePosition,
                                                   &u_time,
                                                   &u_color,
                                                   &u_rimlight,
                                                   &u_local2dTransform,
                                                   &u_textureTransform,
                                                   &u_texture,
                                                   &u_texture2,
                                                   &u_lightmap,
                                                   &u_cubemap,
                                                   &u_focus,
                                                   &u_uv0,
                                                   &u_uvt,
                                                   &u_rand};
    return slots[index];
}

// Returns every slot to location -1, which OpenGL's uniform setters silently ignore, so no
// location of an earlier program stays in use.
void Shader::ResetSlots()
{
    for (int i = 0; i < ATTRIBUTE_COUNT; ++i)
        *AttributeSlot(i) = UniformRecord{};
    for (int i = 0; i < BUILTIN_UNIFORM_COUNT; ++i)
        *BuiltinSlot(i) = UniformRecord{};
}

int Shader::LoadFromFiles(const std::string& defines, const std::string& label, const FileHandle& vertexFile,
                          const FileHandle& fragmentFile, const FileHandle& geometryFile)
{
    const std::string vertexSource = ReadWholeText(vertexFile);
    const std::string fragmentSource = ReadWholeText(fragmentFile);
    if (geometryFile.Valid())
    {
        // This local text outlives the build, since the call in the return statement finishes
        // before the string is destroyed.
        const std::string geometrySource = ReadWholeText(geometryFile);
        return LoadFromSources(defines, label, vertexSource, fragmentSource, &geometrySource);
    }
    return LoadFromSources(defines, label, vertexSource, fragmentSource, nullptr);
}

int Shader::LoadFromSources(const std::string& defines, const std::string& label, const std::string& vertexSource,
                            const std::string& fragmentSource, const std::string* geometrySource)
{
    // The stages hold pointers to the caller's texts, not copies; they are used only until Build
    // returns.
    std::vector<StageSource> stages;
    stages.push_back({VERTEX_STAGE, &vertexSource});
    if (geometrySource != nullptr)
        stages.push_back({GEOMETRY_STAGE, geometrySource});
    stages.push_back({FRAGMENT_STAGE, &fragmentSource});
    Build(defines, label, stages);
    return 0;
}

int Shader::LoadCompute(const std::string& defines, const std::string& label, const FileHandle& computeFile)
{
    return LoadComputeFromSource(defines, label, ReadWholeText(computeFile));
}

int Shader::LoadComputeFromSource(const std::string& defines, const std::string& label, const std::string& source)
{
    Build(defines, label, {{COMPUTE_STAGE, &source}});
    return 0;
}

// Shared by graphics and compute programs. The list must not be empty, since its first entry
// decides whether attributes are queried. Failure shows only as m_program staying NO_PROGRAM.
void Shader::Build(const std::string& defines, const std::string& label, const std::vector<StageSource>& stages)
{
    m_label = label;
    m_program = NO_PROGRAM;
    ResetSlots();
    m_uniformList.clear();
    m_uniformTable.clear();
    // Clearing the table invalidated the cursor's iterator, so iteration must start again with
    // FirstParameter.
    m_cursor.placed = false;
    std::vector<GLuint> objects;
    bool compiled = true;
    // Goes on after a failed stage, so one build reports the errors of all stages. Failed stages
    // are stored as 0, which the clean-up below skips.
    for (const StageSource& stage : stages)
    {
        const GLuint object = CompileStage(stage.type, defines, *stage.source);
        compiled = compiled && object != 0;
        objects.push_back(object);
    }
    if (!compiled)
    {
        // A program missing a stage would link into something that draws wrongly, or fail
        // to link: leave the shader without a program instead.
        for (GLuint object : objects)
        {
            if (object != 0)
                glDeleteShader(object);
        }
        Print(LOG_WARNING, "Shader '%s' has no program: a stage failed to compile", label.c_str());
        return;
    }

    const GLuint program = glCreateProgram();
    for (GLuint object : objects)
        glAttachShader(program, object);
    // Link sets m_program only on success, so the test below is the check of its result.
    Link(program);
    if (m_program == NO_PROGRAM)
        return;
    // A compute program has no vertex inputs; its attribute slots keep the -1 set by ResetSlots.
    if (stages.front().type != COMPUTE_STAGE)
        QueryAttributes();
    QueryUniforms();
}

uint32_t Shader::CompileStage(uint32_t stageType, const std::string& defines, const std::string& source)
{
    m_uniformList.reserve(RESERVED_UNIFORMS);
    const GLuint object = glCreateShader(stageType);
    if (object == 0)
        return 0;

    // Must stay alive until glShaderSource has copied the text, because the pointer below refers
    // to its string.
    const PreparedShaderSource prepared = PrepareShaderSource(defines, source);
    const GLchar* text = prepared.text.c_str();
    glShaderSource(object, 1, &text, nullptr);
    glCompileShader(object);

    GLint status = 0;
    GLint logLength = 0;
    glGetShaderiv(object, GL_COMPILE_STATUS, &status);
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &logLength);

    std::string logBlock;
    // The reported length includes the terminating zero, so 1 means an empty log.
    if (logLength > 1)
    {
        std::string log(size_t(logLength), '\0');
        GLsizei written = 0;
        glGetShaderInfoLog(object, logLength, &written, log.data());
        // The written count leaves out the terminator, so this drops the extra zero character.
        log.resize(size_t(written));
        logBlock = "Compilation log:\n" + log + "\n";
    }

    if (status != 0)
    {
        // A stage can compile and still have a log; it is then reported, but the object is used.
        if (logLength > 1)
            WriteReport("\n  <--- Warning ! --->\n" + ShaderListing(prepared) + logBlock);
        return object;
    }

    const std::string errorLine = "\n  <----------------- ERROR ! ----------------->\n";
    const std::string closingLine = "\n  <------------------------------------------->\n";
    if (logLength > 1)
        WriteReport(errorLine + ShaderListing(prepared) + logBlock + closingLine);
    else
        WriteReport(errorLine + closingLine);
    glDeleteShader(object);
    return 0;
}

// Expects the compiled stages to be attached already. A failed link also drops whatever program
// this shader held before.
void Shader::Link(uint32_t program)
{
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 0)
    {
        m_program = program;
        return;
    }
    GLint logLength = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1)
    {
        std::string log(size_t(logLength), '\0');
        GLsizei written = 0;
        glGetProgramInfoLog(program, logLength, &written, log.data());
        log.resize(size_t(written));
        Print(LOG_WARNING, "Error linking program:\n%s", log.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
    }
    // An unlinked program cannot be made current; keep none rather than a broken one.
    glDeleteProgram(program);
    m_program = NO_PROGRAM;
}

// Needs a linked program, because attribute locations are assigned by linking. Names the linker
// found unused give -1.
void Shader::QueryAttributes()
{
    for (int i = 0; i < ATTRIBUTE_COUNT; ++i)
    {
        UniformRecord& slot = *AttributeSlot(i);
        slot = UniformRecord{};
        if (m_program != NO_PROGRAM)
            slot.location = glGetAttribLocation(m_program, AttributeNames[i]);
    }
}

void Shader::QueryUniforms()
{
    m_uniformList.clear();
    m_uniformTable.clear();
    m_cursor.placed = false;
    if (m_program != NO_PROGRAM)
    {
        // If the query writes nothing, the count stays at -1 and the loop does not run.
        GLint count = -1;
        glGetProgramiv(m_program, GL_ACTIVE_UNIFORMS, &count);
        for (GLint index = 0; index < count; ++index)
        {
            GLchar name[UNIFORM_NAME_BUFFER] = {};
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(m_program, GLuint(index), UNIFORM_NAME_BUFFER - 1, &length, &size, &type, name);
            // Members of uniform blocks are active but have no location, so they enter the table
            // with -1.
            const GLint location = glGetUniformLocation(m_program, name);
            m_uniformList.push_back({location, type, size});
            // Stores a position rather than a pointer, because the list may move its records as it
            // grows.
            m_uniformTable[name] = int32_t(m_uniformList.size() - 1);
        }
    }
    // Must follow the filling of the table. It also runs without a program: the empty table then
    // resets every built-in slot.
    for (int i = 0; i < BUILTIN_UNIFORM_COUNT; ++i)
        *BuiltinSlot(i) = GetParameter(BuiltinUniformNames[i]);
}

void Shader::Use()
{
    // NO_PROGRAM is this class's own marker, not an OpenGL name; 0 is what unbinds. As the record
    // starts as NO_PROGRAM, it never equals the value computed here by accident, and the first Use
    // always calls the driver.
    const uint32_t program = m_program == NO_PROGRAM ? 0 : m_program;
    if (g_currentProgram == program)
        return;
    glUseProgram(program);
    g_currentProgram = program;
}

void Shader::ResetCurrentProgram()
{
    g_currentProgram = NO_PROGRAM;
}

// Tells two cases apart: 0 means that Use unbound the program, NO_PROGRAM that the current one is
// not known.
uint32_t Shader::GetCurrentProgram()
{
    return g_currentProgram;
}

// Returns a copy, so the result stays usable after the shader is rebuilt.
Shader::UniformRecord Shader::GetParameter(const std::string& name) const
{
    const auto found = m_uniformTable.find(name);
    if (found == m_uniformTable.end())
        return UniformRecord{};
    return m_uniformList[size_t(found->second)];
}

void Shader::FirstParameter()
{
    m_cursor.position = m_uniformTable.begin();
    m_cursor.placed = true;
}

// Returns null as well when FirstParameter has not been called since the last build or copy. The
// record points into m_uniformList and is valid only until the next build.
const Shader::UniformRecord* Shader::NextParameterName(std::string& name)
{
    if (!m_cursor.placed || m_cursor.position == m_uniformTable.end())
        return nullptr;
    name = m_cursor.position->first;
    const UniformRecord* record = &m_uniformList[size_t(m_cursor.position->second)];
    ++m_cursor.position;
    return record;
}

} // namespace SB
