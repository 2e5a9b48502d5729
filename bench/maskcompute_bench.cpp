// The mask and analysis compute passes on this machine's OpenGL (llvmpipe, headless EGL): a
// dense brush pass over a 256^3 mask, and the histogram and count programs over one 64^3 block
// with their read-backs. The anchor of each, measured in the same run: a raw dispatch of a
// trivial compute program over the same grid with the same read-back (the floor any pass over
// that grid pays).

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <cstdio>
#include <vector>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

using SB::SetUniform;

// Touches every voxel of image 0 once (reads and writes it back), nothing else.
const char* TrivialImageProgram = R"(#version 430
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(binding = 0, r16ui) uniform uimage3D u_image;
void main()
{
    ivec3 g = ivec3(gl_GlobalInvocationID);
    imageStore(u_image, g, imageLoad(u_image, g));
}
)";

// Reads every voxel of the texture on unit 0 and counts nothing unless it is negative.
const char* TrivialCountProgram = R"(#version 430
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std430, binding = 4) buffer Words { uint words[]; };
uniform sampler3D u_voxels;
void main()
{
    if (texelFetch(u_voxels, ivec3(gl_GlobalInvocationID), 0).r < 0.0)
        atomicAdd(words[0], 1u);
}
)";

GLuint Buffer(GLuint binding, size_t words)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    const std::vector<uint32_t> zeros(words, 0u);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(words * 4), zeros.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
    return buffer;
}

void ReadBack(GLuint buffer, std::vector<uint32_t>& words)
{
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(words.size() * 4), words.data());
}

void BM_DenseBrushPass256(benchmark::State& state)
{
    DenseVoxelRenderer renderer;
    renderer.Init(10, 10);
    renderer.SetVolumeExtent(glm::vec3(256.0f));
    renderer.SetMaskSize(glm::ivec3(256));
    renderer.SetMaskEnabled(true);
    renderer.RunMaskCompute();
    float x = 0.0f;
    for (auto _ : state)
    {
        renderer.PaintMask(glm::vec3(x, 0.0f, 0.0f), 20.0f, false, 0);
        renderer.RunMaskCompute();
        glFinish();
        x = x > 60.0f ? -60.0f : x + 7.0f;
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256 * 256);
}

void BM_TrivialImagePass256(benchmark::State& state)
{
    SB::Shader program;
    program.LoadComputeFromSource("", "trivial image", TrivialImageProgram);
    VoxelGrid grid;
    grid.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(256)));
    glBindImageTexture(0, grid.GetTextureId(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
    for (auto _ : state)
    {
        program.Use();
        glDispatchCompute(64, 64, 64);
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256 * 256);
}

// One 64^3 block of 8-bit data through the histogram (256 bins + 1 counter, one channel) or
// count (65536 counters) program, or (anchor) the trivial program with the same read-back.
void RunBlockPass(benchmark::State& state, int which, bool trivial)
{
    DenseVoxelRenderer renderer;
    renderer.Init(10, 10);
    SB::Shader anchor;
    anchor.LoadComputeFromSource("", "trivial count", TrivialCountProgram);
    Raster data = Raster::ConstructEmpty(Raster::R8, glm::ivec3(64));
    for (uint64_t i = 0; i < data.GetDataSize(); ++i)
        data.GetData()[i] = uint8_t(i * 37 % 251);
    VoxelGrid grid;
    grid.Upload(data);
    grid.Bind(0);
    renderer.GetMaskGrid().Bind(6);
    const bool histogram = which == 0;
    const GLuint binding = histogram ? 4 : 3;
    std::vector<uint32_t> words(histogram ? 257 : 65536);
    SB::Shader* program = trivial ? &anchor : histogram ? renderer.GetHistogramProgram() : renderer.GetCountProgram();
    for (auto _ : state)
    {
        const GLuint buffer = Buffer(trivial ? 4 : binding, words.size());
        program->Use();
        SetUniform(program, "u_voxels", 0);
        SetUniform(program, "u_mask", 6);
        SetUniform(program, "u_bbMax", glm::vec3(1.0f));
        SetUniform(program, "u_intensity", glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
        SetUniform(program, "u_threshold_high", glm::vec4(1.0f));
        SetUniform(program, "u_channelCount", 1);
        SetUniform(program, "u_resolution", 256);
        SetUniform(program, "u_offset", 256u);
        SetUniform(program, "u_roiITransform", glm::mat4(1.0f));
        glDispatchCompute(16, 16, 16);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        ReadBack(buffer, words);
        glDeleteBuffers(1, &buffer);
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64 * 64);
}

void BM_HistogramBlock64(benchmark::State& state)
{
    RunBlockPass(state, 0, false);
}
void BM_TrivialHistogramReadBack64(benchmark::State& state)
{
    RunBlockPass(state, 0, true);
}
void BM_CountBlock64(benchmark::State& state)
{
    RunBlockPass(state, 1, false);
}
void BM_TrivialCountReadBack64(benchmark::State& state)
{
    RunBlockPass(state, 1, true);
}

BENCHMARK(BM_DenseBrushPass256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrivialImagePass256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramBlock64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrivialHistogramReadBack64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountBlock64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrivialCountReadBack64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksInGL(argc, argv, [] {
        ConfigManager::m_variables.SetBoolVariable("interpolateVoxels", false);
        ConfigManager::m_variables.SetFloatVariable("voxelDistortionCoeff", 1.0f);
    });
}
