// Building programs with the driver: compile reports and their line numbers, the uniform and
// attribute records, the current-program record, copying uniforms between programs, and the
// program cache over real files.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "glcontext.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "testsupport.h"

namespace
{

using SB::Shader;

// Builds GL programs from strings and files through Shader and ShaderManager, then checks what
// those objects record against what the driver itself reports. Most tests call LoadFromSources,
// usually with VERTEX and often FRAGMENT below, and then read the attribute and uniform records or
// query GL directly. Fixture set-up runs in layers: ShaderTest clears the static current-program
// record, and ShaderManagerTest then adds a temporary resource folder holding a shaders directory.
// A failed compile prints its report to standard output while other messages go to the log, so
// tests capture whichever of the two they need.
const char* const VERTEX = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
in vec2 a_uv;
uniform mat4 u_WVP;
out vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
)";

// Only elements 0 and 3 of u_weights are read, but the highest index in use keeps all four active,
// which is why its record is expected to have a count of 4. With u_WVP from VERTEX these uniforms
// make the four parameters counted further down.
const char* const FRAGMENT = R"(#version 330 core
in vec2 v_uv;
uniform vec4 u_color;
uniform float u_weights[4];
uniform sampler2D u_texture;
out vec4 fragColor;
void main()
{
    fragColor = u_color * texture(u_texture, v_uv) * (u_weights[0] + u_weights[3]);
}
)";

// The current-program record is static, so the last Use of one test would carry over into the
// next. Without the reset, a new program that happened to get the recorded name would be taken as
// already bound, and Use would skip the bind.
class ShaderTest : public LvTest::GLTest
{
protected:
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        // Program names of earlier contexts mean nothing here.
        Shader::ResetCurrentProgram();
    }
};

// The line number of the driver's first error ("0:5(2): error: ..."), or -1.
int FirstLoggedLine(const std::string& report)
{
    // A "0:" is only a candidate, because the numbered listing in the same report can contain one
    // too: with defines "A;B=2" it has the line "  0:" followed by a tab. No digit follows there,
    // so the candidate is rejected and the search goes on one character later.
    for (size_t at = report.find("0:"); at != std::string::npos; at = report.find("0:", at + 1))
    {
        // In "0:5(2): error" the digits start at at + 2 and end stops on the parenthesis, so
        // substr takes the single character 5.
        size_t end = at + 2;
        while (end < report.size() && std::isdigit(static_cast<unsigned char>(report[end])))
            ++end;
        // The error mark has to come before the next newline, so that a warning is not paired with
        // an error on a later line. If no newline follows, find gives npos, which is greater than
        // any column, and an unterminated last line still counts.
        const size_t column = report.find("): error", end);
        if (end > at + 2 && end < report.size() && report[end] == '(' && column != std::string::npos &&
            report.find('\n', end) > column)
            return std::stoi(report.substr(at + 2, end - at - 2));
    }
    return -1;
}

TEST_F(ShaderTest, CompileErrorReportsAListingWithFileLineNumbersAndBuildsNoProgram)
{
    // The undeclared name sits on line 5 of every source below.
    const std::string body = "void main()\n{\n    undeclared = 1.0;\n}\n";
    struct Case
    {
        std::string source;
        const char* defines;
    };
    const Case cases[] = {
        {"#version 330 core\nout vec4 c;\n" + body, ""},
        {"#version 330 core\nout vec4 c;\n" + body, "A"},
        {"#version 330 core\nout vec4 c;\n" + body, "A;B=2"},
        {"#version 330 core\nout vec4 c;\n" + body, "A;B=2;C;D"},
        {"#version 120\n// no outputs\n" + body, "A;B;C"},
        {"// first\n// second\n" + body.substr(0, body.size()), "A;B"},
    };
    // The last case's error is on line 5 too: two comment lines, then the body's third line.
    for (const Case& c : cases)
    {
        LvTest::ScopedLogCapture log;
        testing::internal::CaptureStdout();
        Shader shader;
        shader.LoadFromSources(c.defines, "broken", VERTEX, c.source);
        // The capture ends before the first expectation, so that failure messages of the test
        // itself still reach the console.
        const std::string report = testing::internal::GetCapturedStdout();

        EXPECT_NE(report.find("\n  <----------------- ERROR ! ----------------->\n"), std::string::npos);
        EXPECT_NE(report.find("\n  <------------------------------------------->\n"), std::string::npos);
        EXPECT_NE(report.find("Compilation log:\n"), std::string::npos);
        // The number is padded to three characters and followed by a colon and a tab; the four
        // spaces after the tab are the source line's own indentation.
        EXPECT_NE(report.find("  5:\t    undeclared = 1.0;\n"), std::string::npos) << report;
        EXPECT_EQ(FirstLoggedLine(report), 5) << "defines '" << c.defines << "'\n" << report;

        EXPECT_EQ(shader.GetProgram(), Shader::NO_PROGRAM);
        EXPECT_EQ(shader.GetParameterCount(), 0);
        // VERTEX declares both names and compiles, yet a failure in the fragment stage has to
        // leave their locations at -1, the value for a name the program does not have.
        EXPECT_EQ(shader.a_pos.location, -1);
        EXPECT_EQ(shader.u_WVP.location, -1);
        EXPECT_NE(log.Text().find("has no program"), std::string::npos);
        EXPECT_TRUE(DrainGLErrors().empty());
    }
}

TEST_F(ShaderTest, DefinesReachTheCompiler)
{
    // SCALE is declared nowhere in this source, so it compiles only if the define was injected.
    // The expression becomes 2 * 0.5, which GLSL 3.30 accepts by converting the integer to float.
    const std::string fragment = "#version 330 core\nout vec4 c;\nvoid main()\n{\n    c = vec4(SCALE * 0.5);\n}\n";
    testing::internal::CaptureStdout();
    Shader shader;
    shader.LoadFromSources("SCALE=2", "defined", VERTEX, fragment);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(shader.GetProgram(), Shader::NO_PROGRAM) << report;
    // A successful build has to print nothing, since the report is meant for failures.
    EXPECT_EQ(report, "");
}

TEST_F(ShaderTest, CopiedUniformsTakeTheSourceValuesWhereBothProgramsHaveThem)
{
    // The twin is the same source with a define that drops a uniform: those it keeps, of every
    // kind (scalars, vectors, matrices, unsigned, samplers, array elements), get the source's
    // values.
    const std::string fragment = R"(#version 330 core
uniform float u_f;
uniform vec3 u_v;
uniform mat4 u_m;
uniform int u_i;
uniform uint u_u;
uniform ivec3 u_iv;
uniform vec4 u_planes[3];
uniform sampler3D u_volume;
uniform float u_onlyHere;
#ifndef TWIN
uniform float u_onlySource;
#endif
out vec4 fragColor;
void main()
{
    vec4 sum = vec4(u_f) + vec4(u_v, 0.0) + u_m[3] + vec4(float(u_i) + float(u_u) + float(u_iv.z)) + u_planes[0] +
               u_planes[2] + texture(u_volume, vec3(0.5)) + vec4(u_onlyHere);
#ifndef TWIN
    sum += vec4(u_onlySource);
#endif
    fragColor = sum;
}
)";
    // Each program is linked separately, so the same uniform may get a different location in each
    // of them. A copy therefore has to pair uniforms by name and cannot reuse the source's
    // locations.
    Shader source, twin;
    source.LoadFromSources("", "source", VERTEX, fragment);
    twin.LoadFromSources("TWIN", "twin", VERTEX, fragment);
    ASSERT_NE(source.GetProgram(), Shader::NO_PROGRAM);
    ASSERT_NE(twin.GetProgram(), Shader::NO_PROGRAM);
    EXPECT_LT(twin.GetParameter("u_onlySource").location, 0);

    const glm::vec4 planes[3] = {glm::vec4(1, 2, 3, 4), glm::vec4(5, 6, 7, 8), glm::vec4(9, 10, 11, 12)};
    glm::mat4 matrix(1.0f);
    matrix[3] = glm::vec4(7.0f, -1.0f, 0.5f, 1.0f);
    // Each program is made current before its values are set, because plain glUniform calls write
    // to whichever program is in use.
    source.Use();
    SB::SetUniform(&source, "u_f", 2.5f);
    SB::SetUniform(&source, "u_v", glm::vec3(1.0f, -2.0f, 3.0f));
    SB::SetUniform(&source, "u_m", matrix);
    SB::SetUniform(&source, "u_i", -7);
    // This lies above 2147483647, the largest signed 32-bit value, so a copy that clamped to the
    // signed range would show in the last check.
    SB::SetUniform(&source, "u_u", 4000000000u);
    SB::SetUniform(&source, "u_iv", glm::ivec3(3, -4, 5));
    // The shader reads only elements 0 and 2, but the array is active up to its highest used
    // index, so element 1 has storage as well and is checked along with the others.
    SB::SetUniformArray(&source, "u_planes[0]", planes, 3);
    SB::SetUniform(&source, "u_volume", 6);
    SB::SetUniform(&source, "u_onlyHere", 1.0f);
    twin.Use();
    // The twin starts with its own value of 9, which the copy has to replace with the source's 1.
    // This shows that uniforms already set in the target are overwritten.
    SB::SetUniform(&twin, "u_onlyHere", 9.0f);

    SB::CopyUniforms(&source, &twin);
    // The twin was current before the call and has to be so afterwards, by the record that Use
    // relies on.
    EXPECT_EQ(Shader::GetCurrentProgram(), twin.GetProgram());
    const GLuint program = twin.GetProgram();
    // Reads straight from the driver instead of from Shader's records. For a location of -1
    // glGetUniformfv raises an error and writes nothing, so a missing uniform shows up as -100 and
    // not as a plausible zero.
    auto floats = [&](const char* name, int count)
    {
        std::vector<float> values(size_t(count), -100.0f);
        glGetUniformfv(program, glGetUniformLocation(program, name), values.data());
        return values;
    };
    EXPECT_EQ(floats("u_f", 1), std::vector<float>{2.5f});
    EXPECT_EQ(floats("u_onlyHere", 1), std::vector<float>{1.0f});
    EXPECT_EQ(floats("u_v", 3), (std::vector<float>{1.0f, -2.0f, 3.0f}));
    // Matrices are stored column by column, so matrix[3], the fourth column, begins at float 12,
    // where its first component 7 is expected.
    EXPECT_EQ(floats("u_m", 16)[12], 7.0f);
    EXPECT_EQ(floats("u_m", 16)[0], 1.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(floats(("u_planes[" + std::to_string(i) + "]").c_str(), 4)[3], planes[i].w) << i;
    // Three integers because u_iv writes three; the scalar queries fill only the first.
    GLint integer[3] = {0, 0, 0};
    glGetUniformiv(program, glGetUniformLocation(program, "u_i"), integer);
    EXPECT_EQ(integer[0], -7);
    glGetUniformiv(program, glGetUniformLocation(program, "u_iv"), integer);
    EXPECT_EQ(integer[2], 5);
    // The value of a sampler uniform is a texture unit number, so it is read back as an integer.
    glGetUniformiv(program, glGetUniformLocation(program, "u_volume"), integer);
    EXPECT_EQ(integer[0], 6);
    GLuint unsignedValue = 0;
    glGetUniformuiv(program, glGetUniformLocation(program, "u_u"), &unsignedValue);
    EXPECT_EQ(unsignedValue, 4000000000u);
}

TEST_F(ShaderTest, LinkedProgramRecordsAttributesAndUniforms)
{
    Shader shader;
    shader.LoadFromSources("", "textured", VERTEX, FRAGMENT);
    ASSERT_NE(shader.GetProgram(), Shader::NO_PROGRAM);
    EXPECT_EQ(shader.GetLabel(), "textured");

    // VERTEX fixes a_pos at 0 with a layout qualifier. It gives a_uv none, so the linker picks
    // that location and the test can only ask that it is not negative.
    EXPECT_EQ(shader.a_pos.location, 0);
    EXPECT_GE(shader.a_uv.location, 0);
    EXPECT_EQ(shader.a_normal.location, -1);
    EXPECT_EQ(shader.a_weight.location, -1);

    EXPECT_GE(shader.u_WVP.location, 0);
    EXPECT_EQ(shader.u_WVP.type, Shader::SB_FLOAT_MAT4);
    EXPECT_EQ(shader.u_WVP.count, 1);
    EXPECT_EQ(shader.u_color.type, Shader::SB_FLOAT_VEC4);
    EXPECT_EQ(shader.u_texture.type, Shader::SB_SAMPLER_2D);
    EXPECT_EQ(shader.u_W.location, -1);
    EXPECT_EQ(shader.u_W.count, 0);

    // GL reports an array uniform under the name of its first element, so the lookup needs the
    // "[0]" suffix.
    const Shader::UniformRecord weights = shader.GetParameter("u_weights[0]");
    EXPECT_GE(weights.location, 0);
    EXPECT_EQ(weights.type, Shader::SB_FLOAT);
    EXPECT_EQ(weights.count, 4);
    const Shader::UniformRecord absent = shader.GetParameter("u_missing");
    EXPECT_EQ(absent.location, -1);
    EXPECT_EQ(absent.count, 0);

    // The walk visits every name once, in ascending byte order, then stops.
    ASSERT_EQ(shader.GetParameterCount(), 4);
    // FirstParameter rewinds the walk stored in the object. Each NextParameterName then fills in
    // name and returns a record, until it returns null at the end of the table.
    shader.FirstParameter();
    std::string name;
    std::vector<std::string> names;
    while (const Shader::UniformRecord* record = shader.NextParameterName(name))
    {
        EXPECT_EQ(record->location, shader.GetParameter(name).location);
        names.push_back(name);
    }
    // Capital W (87) sorts before the lower-case letters in byte order, which puts u_WVP ahead of
    // u_color.
    EXPECT_EQ(names, (std::vector<std::string>{"u_WVP", "u_color", "u_texture", "u_weights[0]"}));
    name = "unchanged";
    EXPECT_EQ(shader.NextParameterName(name), nullptr);
    EXPECT_EQ(name, "unchanged");

    // A copy names the same program and walks its own table.
    Shader copy = shader;
    EXPECT_EQ(copy.GetProgram(), shader.GetProgram());
    // The position of the walk is copied along with the table. The original had reached its end,
    // so the copy returns null as well until FirstParameter rewinds it.
    EXPECT_EQ(copy.NextParameterName(name), nullptr);
    copy.FirstParameter();
    ASSERT_NE(copy.NextParameterName(name), nullptr);
    EXPECT_EQ(name, "u_WVP");
}

TEST_F(ShaderTest, LongUniformNamesAreCutTo98Characters)
{
    // 2 + 118 gives 120 characters, so the recorded name has to lose its last 22. The uniform
    // itself stays usable in the shader under its full name.
    const std::string longName = "u_" + std::string(118, 'x');
    const std::string fragment = "#version 330 core\nuniform float " + longName +
                                 ";\nout vec4 c;\nvoid main() { c = vec4(" + longName + "); }\n";
    Shader shader;
    shader.LoadFromSources("", "long", VERTEX, fragment);
    ASSERT_NE(shader.GetProgram(), Shader::NO_PROGRAM);
    shader.FirstParameter();
    std::string name;
    bool found = false;
    // The matches are accumulated because u_WVP from VERTEX is visited in the same walk.
    while (shader.NextParameterName(name))
        found |= name == longName.substr(0, 98);
    EXPECT_TRUE(found);
}

TEST_F(ShaderTest, UseSkipsRedundantSwitchesUntilTheRecordIsReset)
{
    Shader first;
    first.LoadFromSources("", "first", VERTEX, FRAGMENT);
    ASSERT_NE(first.GetProgram(), Shader::NO_PROGRAM);

    GLint current = 0;
    first.Use();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), first.GetProgram());

    // Changed behind the record's back: a second Use trusts the record and does not bind.
    glUseProgram(0);
    // The record still names this program although GL has none bound, so the call returns without
    // binding and GL keeps reporting 0. Code that calls glUseProgram directly must therefore reset
    // the record before relying on Use again.
    first.Use();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    Shader::ResetCurrentProgram();
    first.Use();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), first.GetProgram());

    // A shader without a program unbinds rather than leaving another one current.
    testing::internal::CaptureStdout();
    Shader broken;
    broken.LoadFromSources("", "broken", VERTEX, "#version 330 core\nvoid main() { nope; }\n");
    testing::internal::GetCapturedStdout();
    broken.Use();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(ShaderTest, LinkFailureIsLoggedAndLeavesNoProgram)
{
    // Both stages compile, but the vertex stage has no main function.
    const std::string vertex = "#version 330 core\nvoid helper() { gl_Position = vec4(0.0); }\n";
    // Only the log is captured, since a link error is reported there and not in the printed
    // compile report.
    LvTest::ScopedLogCapture log;
    Shader shader;
    shader.LoadFromSources("", "unlinked", vertex, FRAGMENT);
    EXPECT_EQ(shader.GetProgram(), Shader::NO_PROGRAM);
    EXPECT_NE(log.Text().find("Error linking program:\n"), std::string::npos) << log.Text();
    EXPECT_EQ(shader.GetParameterCount(), 0);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(ShaderTest, GeometryAndComputeStagesBuild)
{
    // The geometry stage receives v_uv as an array with one element per triangle corner and passes
    // it on as g_uv. Names have to match between neighbouring stages, so the fragment source is
    // changed below to read g_uv.
    const std::string geometry = R"(#version 330 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec2 v_uv[];
out vec2 g_uv;
void main()
{
    for (int i = 0; i < 3; ++i) { g_uv = v_uv[i]; gl_Position = gl_in[i].gl_Position; EmitVertex(); }
    EndPrimitive();
}
)";
    std::string fragment = FRAGMENT;
    // The lengths 13 and 24 are those of the strings searched for. If FRAGMENT is reworded so that
    // find fails, replace throws std::out_of_range, so these strings have to follow it.
    fragment.replace(fragment.find("in vec2 v_uv;"), 13, "in vec2 g_uv;");
    fragment.replace(fragment.find("texture(u_texture, v_uv)"), 24, "texture(u_texture, g_uv)");
    Shader withGeometry;
    withGeometry.LoadFromSources("", "geometry", VERTEX, fragment, &geometry);
    ASSERT_NE(withGeometry.GetProgram(), Shader::NO_PROGRAM);
    GLint stages = 0;
    glGetProgramiv(withGeometry.GetProgram(), GL_ATTACHED_SHADERS, &stages);
    // This counts the shader objects still attached after linking, so it would fail if the load
    // detached them once the program was linked.
    EXPECT_EQ(stages, 3);

    // Compute stages and std430 buffers need GLSL 4.30, hence the higher version. Writing u_time
    // to the buffer keeps the uniform active; the linker may drop an unused one, and its location
    // would then be -1.
    const std::string compute = R"(#version 430
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Values { float values[]; };
uniform float u_time;
void main() { values[gl_GlobalInvocationID.x] = u_time; }
)";
    Shader computeShader;
    computeShader.LoadComputeFromSource("", "compute", compute);
    ASSERT_NE(computeShader.GetProgram(), Shader::NO_PROGRAM);
    EXPECT_GE(computeShader.u_time.location, 0);
    EXPECT_EQ(computeShader.a_pos.location, -1);
}

// Writes shader files to a temporary folder and has the manager load them by name. The shader path
// "shaders/" is relative and is found through the resource search path added here, so WriteShader
// has to put its files in that subfolder.
class ShaderManagerTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        // A skip in the base set-up returns only from that function, so it has to be tested for
        // again before going on.
        if (IsSkipped())
            return;
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path());
        std::filesystem::create_directories(m_folder / "shaders");
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    }

    // Names unique to this test, since the manager keeps its programs for the whole run.
    std::string Unique(const std::string& name) const { return m_folder.Path().filename().string() + "_" + name; }
    void WriteShader(const std::string& name, const std::string& text)
    {
        LvTest::WriteWholeFile(m_folder / "shaders" / name, text);
    }

    // Created anew with the fixture object of each test; its folder name is also the prefix that
    // Unique puts in front of file names.
    LvTest::TempDir m_folder;
};

TEST_F(ShaderManagerTest, SameRequestGivesTheSameProgramUnderItsKey)
{
    const std::string vs = Unique("a.vs");
    const std::string fs = Unique("a.fs");
    const std::string gs = Unique("a.gs");
    WriteShader(vs, VERTEX);
    WriteShader(fs, FRAGMENT);
    SB::ShaderManager& manager = SB::ShaderManager::GetInstance();

    // The manager takes the fragment name first and the vertex name second, the reverse of
    // LoadFromSources. Leaving out the geometry name has to give the same key as passing an empty
    // one.
    Shader* first = manager.GetShader(fs, vs, "");
    Shader* second = manager.GetShader(fs, vs);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetLabel(), "FS:" + fs + ";VS:" + vs + ";GS:;D:");
    EXPECT_NE(first->GetProgram(), Shader::NO_PROGRAM);

    // A geometry name is part of the key even when its file is missing (the stage is then
    // dropped and the program still builds).
    Shader* withGeometry = manager.GetShader(fs, vs, gs);
    EXPECT_NE(withGeometry, first);
    EXPECT_EQ(withGeometry->GetLabel(), "FS:" + fs + ";VS:" + vs + ";GS:" + gs + ";D:");
    EXPECT_NE(withGeometry->GetProgram(), Shader::NO_PROGRAM);

    // The define list comes first in the four-argument form. The arguments are all strings, so
    // with only three of them the call would be read as fragment, vertex and geometry names.
    Shader* defined = manager.GetShader("A=1", fs, vs, "");
    EXPECT_NE(defined, first);
    EXPECT_EQ(defined->GetLabel(), "FS:" + fs + ";VS:" + vs + ";GS:;D:A=1");
}

TEST_F(ShaderManagerTest, MissingFilesGiveAnObjectWithoutProgram)
{
    SB::ShaderManager& manager = SB::ShaderManager::GetInstance();
    LvTest::ScopedLogCapture log;
    testing::internal::CaptureStdout();
    Shader* shader = manager.GetShader(Unique("none.fs"), Unique("none.vs"));
    Shader* compute = manager.GetComputeShader(Unique("none.cs"));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(shader->GetProgram(), Shader::NO_PROGRAM);
    EXPECT_EQ(compute->GetProgram(), Shader::NO_PROGRAM);
    EXPECT_EQ(compute->GetLabel(), "CS:" + Unique("none.cs") + ";D:");
    EXPECT_NE(log.Text().find("can not be found"), std::string::npos);
    // The object without a program stays under its key, so asking again gives the same pointer.
    // Callers have to check GetProgram, because a non-null result does not mean that the build
    // worked.
    EXPECT_EQ(manager.GetShader(Unique("none.fs"), Unique("none.vs")), shader);
}

TEST_F(ShaderManagerTest, ResourceShadersBuild)
{
    // These names do not go through Unique because the files come from the resource folder and are
    // not written by the test.
    AddResourceFolder(LUMIVOX_RESOURCES_DIR);
    Shader* shader = SB::ShaderManager::GetInstance().GetShader("flatcolor.fs", "flatcolor.vs");
    ASSERT_NE(shader->GetProgram(), Shader::NO_PROGRAM);
    EXPECT_EQ(shader->a_pos.location, 0);
    EXPECT_GE(shader->u_WVP.location, 0);
    EXPECT_GE(shader->u_color.location, 0);
}

} // namespace
