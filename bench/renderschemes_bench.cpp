// Render schemes on the headless GL context (Mesa llvmpipe here):
//
// - Start-up: reading the shipped scheme file and compiling every variant of every render
//   (with the palettes loaded at its end), against the anchor of raw GL compiling and linking
//   of the same generated sources, read beforehand; the palettes' share is measured alone.
// - Per draw: Render::Apply of the volume render (program made current, every parameter's
//   uniform looked up by name and set to its effective value), against the anchor of raw
//   glUniform*fv calls at locations cached once, with the values computed once.

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

// One context for the whole run, made on first use.
bool EnsureContext()
{
    static SB::HeadlessGLContext context;
    static bool ready = [] {
        return OpenBenchGL(context);
    }();
    return ready;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_OpenSchemeFileAndCompileVariants(benchmark::State& state)
{
    if (!EnsureContext())
    {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    size_t programs = 0;
    for (auto _ : state)
    {
        RenderSchemes::Free();
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        programs = 0;
        for (const RenderSchemes::Render& render : RenderSchemes::GetSchemeRenders())
            programs += render.GetVariants().size();
        glFinish();
    }
    state.counters["programs"] = double(programs);
    state.counters["programs/s"] = benchmark::Counter(double(programs), benchmark::Counter::kIsIterationInvariantRate);
}

// Anchor: the same generated sources compiled and linked with plain GL calls.
void BM_RawCompileAndLinkSameSources(benchmark::State& state)
{
    if (!EnsureContext())
    {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(LUMIVOX_GENERATED_RESOURCES_DIR) / "shaders" / "DVR";
    const std::string vertex = ReadFile(folder / "volume.vs");
    std::vector<std::string> fragments;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".fs")
            fragments.push_back(ReadFile(entry.path()));
    for (auto _ : state)
    {
        for (const std::string& fragment : fragments)
        {
            const GLuint program = glCreateProgram();
            const GLuint stages[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
            const char* sources[2] = {vertex.c_str(), fragment.c_str()};
            for (int i = 0; i < 2; ++i)
            {
                glShaderSource(stages[i], 1, &sources[i], nullptr);
                glCompileShader(stages[i]);
                glAttachShader(program, stages[i]);
            }
            glLinkProgram(program);
            GLint linked = 0;
            glGetProgramiv(program, GL_LINK_STATUS, &linked);
            benchmark::DoNotOptimize(linked);
            // The engine keeps every program for the rest of the run; so does the anchor.
            glDeleteShader(stages[0]);
            glDeleteShader(stages[1]);
        }
        glFinish();
    }
    state.counters["programs"] = double(fragments.size());
    state.counters["programs/s"] =
        benchmark::Counter(double(fragments.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The palettes alone (part of the start-up figure above): sixteen PVR textures loaded and read
// back, and the user folder listed.
void BM_LoadPalettes(benchmark::State& state)
{
    if (!EnsureContext())
    {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    for (auto _ : state)
    {
        RenderSchemes::GetPalettes().clear();
        RenderSchemes::GetOldPalettes().clear();
        RenderSchemes::GetPaletteRaster().clear();
        RenderSchemes::LoadPalettes();
        glFinish();
    }
}

RenderSchemes::Render* VolumeRender()
{
    static RenderSchemes::Render* render = [] {
        if (RenderSchemes::GetSchemeRenders().empty())
            RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        static RenderSchemes schemes;
        schemes.GetCurrentRender()->EnableOption("COLORRGB", true, true);
        return schemes.GetCurrentRender();
    }();
    return render;
}

void BM_RenderApply(benchmark::State& state)
{
    if (!EnsureContext())
    {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    RenderSchemes::Render* render = VolumeRender();
    for (auto _ : state)
        render->Apply();
    glFinish();
    state.SetItemsProcessed(state.iterations());
}

// Anchor: the same uniforms set at locations looked up once, values computed once.
void BM_RawUniformsAtCachedLocations(benchmark::State& state)
{
    if (!EnsureContext())
    {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    RenderSchemes::Render* render = VolumeRender();
    SB::Shader* shader = render->GetShader();
    const GLuint program = shader->GetProgram();
    struct Uniform
    {
        GLint location;
        int components;
        float value[4];
    };
    std::vector<Uniform> uniforms;
    for (const auto& p : render->GetFloatVect())
        uniforms.push_back({glGetUniformLocation(program, p.uniform.c_str()), 1, {p.GetValue(), 0, 0, 0}});
    for (const auto& p : render->GetVect2())
        uniforms.push_back({glGetUniformLocation(program, p.uniform.c_str()), 2, {p.GetValue().x, p.GetValue().y, 0, 0}});
    for (const auto& p : render->GetVect3())
    {
        const glm::vec3 v = p.GetValue();
        uniforms.push_back({glGetUniformLocation(program, p.uniform.c_str()), 3, {v.x, v.y, v.z, 0}});
    }
    for (const auto& p : render->GetVect4())
    {
        const glm::vec4 v = p.GetValue();
        uniforms.push_back({glGetUniformLocation(program, p.uniform.c_str()), 4, {v.x, v.y, v.z, v.w}});
    }
    glUseProgram(program);
    for (auto _ : state)
    {
        glUseProgram(program);
        for (const Uniform& u : uniforms)
        {
            if (u.location == -1)
                continue;
            switch (u.components)
            {
            case 1:
                glUniform1fv(u.location, 1, u.value);
                break;
            case 2:
                glUniform2fv(u.location, 1, u.value);
                break;
            case 3:
                glUniform3fv(u.location, 1, u.value);
                break;
            default:
                glUniform4fv(u.location, 1, u.value);
                break;
            }
        }
    }
    glFinish();
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_OpenSchemeFileAndCompileVariants)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawCompileAndLinkSameSources)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadPalettes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderApply);
BENCHMARK(BM_RawUniformsAtCachedLocations);
BENCHMARK_MAIN();
