#include "foundation/voxels/densevoxelrenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfbo/floatfbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"

using SB::SetUniform;

namespace
{
// The texture unit of a block's brick reach (below).
constexpr int ReachUnit = 10;

// Empty space: per brick of a block, its reach: 0 where its value range shows under the table,
// else the distance in bricks (the largest of the three axes' distances, at most 255) to the
// nearest brick that shows. Every brick nearer than the reach shows nothing, so a ray inside an
// empty brick steps out of the whole cube of bricks around it in one turn, not brick by brick.
// Two raster passes over the 26 neighbours give that distance exactly.
std::vector<uint8_t> BrickReach(const std::vector<uint16_t>& ranges, glm::ivec3 n,
                                const std::function<bool(uint16_t, uint16_t)>& shows)
{
    const size_t count = size_t(n.x) * size_t(n.y) * size_t(n.z);
    std::vector<uint8_t> reach(count, 255);
    for (size_t i = 0; i < count; ++i)
        if (shows(ranges[2 * i], ranges[2 * i + 1]))
            reach[i] = 0;
    auto index = [n](int x, int y, int z) { return (size_t(z) * size_t(n.y) + size_t(y)) * size_t(n.x) + size_t(x); };
    for (int direction : {1, -1})
    {
        const int zFrom = direction > 0 ? 0 : n.z - 1, yFrom = direction > 0 ? 0 : n.y - 1,
                  xFrom = direction > 0 ? 0 : n.x - 1;
        for (int z = zFrom; z >= 0 && z < n.z; z += direction)
            for (int y = yFrom; y >= 0 && y < n.y; y += direction)
                for (int x = xFrom; x >= 0 && x < n.x; x += direction)
                {
                    uint8_t& r = reach[index(x, y, z)];
                    // The neighbours this pass has already visited: the plane behind, the row
                    // behind in this plane, the voxel behind in this row.
                    for (int dz = -1; dz <= 0 && r > 0; ++dz)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                            {
                                if (dz == 0 && (dy > 0 || (dy == 0 && dx >= 0)))
                                    continue;
                                const int nx = x + direction * dx, ny = y + direction * dy, nz = z + direction * dz;
                                if (nx < 0 || ny < 0 || nz < 0 || nx >= n.x || ny >= n.y || nz >= n.z)
                                    continue;
                                r = std::min<uint8_t>(r, uint8_t(std::min(255, reach[index(nx, ny, nz)] + 1)));
                            }
                }
    }
    return reach;
}

} // namespace

// The reach textures of the renderer's blocks, kept while the table shows the same values and
// the block the same ranges: by the block's range texture.
struct DenseVoxelRenderer::BrickReachCache
{
    std::vector<float> visible; // the running count the entries were made for
    struct Entry
    {
        std::vector<uint16_t> ranges;
        glm::ivec3 bricks{0};
        GLuint texture = 0;
    };
    std::unordered_map<GLuint, Entry> entries;

    ~BrickReachCache()
    {
        for (auto& [name, entry] : entries)
            if (entry.texture != 0 && glDeleteTextures != nullptr)
                glDeleteTextures(1, &entry.texture);
    }
};

// Binds the block's reach on its unit, made again when the block's ranges or the values that
// show changed. REQUIRES: the block's range texture bound on the active unit.
void DenseVoxelRenderer::BindBrickReach(const VoxelGrid& grid)
{
    // The range texture may hold another block's ranges since the reach was made: the grid's
    // own copy of them says.
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &name);
    glm::ivec3 bricks(0);
    const std::vector<uint16_t>& ranges = grid.GetBrickRanges(bricks);

    if (!m_reach)
        m_reach = std::make_unique<BrickReachCache>();
    BrickReachCache::Entry& entry = m_reach->entries[GLuint(name)];
    if (entry.texture == 0)
    {
        glGenTextures(1, &entry.texture);
        glActiveTexture(GL_TEXTURE0 + ReachUnit);
        glBindTexture(GL_TEXTURE_3D, entry.texture);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    glActiveTexture(GL_TEXTURE0 + ReachUnit);
    glBindTexture(GL_TEXTURE_3D, entry.texture);
    // A made map has at least one texel: an empty entry is always made (again).
    if (entry.bricks == glm::ivec3(0) || entry.ranges != ranges || entry.bricks != bricks)
    {
        auto shows = [this](uint16_t low, uint16_t high) { return RangeShows(low, high); };
        const std::vector<uint8_t> reach = ranges.empty() ? std::vector<uint8_t>{0} : BrickReach(ranges, bricks, shows);
        const glm::ivec3 size = ranges.empty() ? glm::ivec3(1) : bricks;
        GLint unpack = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, size.x, size.y, size.z, 0, GL_RED, GL_UNSIGNED_BYTE, reach.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
        entry.ranges = ranges;
        entry.bricks = size;
    }
}

void ApplyBlendMode(int mode)
{
    switch (mode)
    {
    case 0: glDisable(GL_BLEND); break;
    case 1:
        glEnable(GL_BLEND);
        glBlendEquation(GL_MAX);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 2:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 3:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case 4:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    default: break;
    }
}

DenseVoxelRenderer::DenseVoxelRenderer()
{
    m_cutPlanes.assign(MaxCutPlanes, glm::vec4(0.0f));
    m_cutPlanes[0] = glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f);
}

DenseVoxelRenderer::~DenseVoxelRenderer()
{
    // The reach textures go while the context still stands.
    m_reach.reset();
    if (!m_initialised || glDeleteBuffers == nullptr)
        return;
    ReleaseMaskResources();
    const GLuint buffers[3] = {m_gridVertexBuffer, m_gridIndexBuffer, m_plainGridVertexBuffer};
    glDeleteBuffers(3, buffers);
    const GLuint textures[2] = {m_shapingTable, m_visibleCountTexture};
    glDeleteTextures(2, textures);
    if (m_shapingFramebuffer != 0)
        glDeleteFramebuffers(1, &m_shapingFramebuffer);
}

std::vector<float> DenseVoxelRenderer::BuildDistortionMesh(float k, int gridWidth, int gridHeight)
{
    std::vector<float> vertices;
    vertices.reserve(static_cast<size_t>(gridWidth) * gridHeight * 4);
    const float stepX = 2.0f / float(gridWidth - 1);
    const float stepY = 2.0f / float(gridHeight - 1);
    for (int i = 0; i < gridHeight; ++i)
    {
        for (int j = 0; j < gridWidth; ++j)
        {
            const float u = 2.0f * float(j) / float(gridWidth - 1) - 1.0f;
            const float v = 2.0f * float(i) / float(gridHeight - 1) - 1.0f;
            const float r = std::sqrt(u * u + v * v);
            const float s = 1.0f / ((1.0f / k) * (1.0f - r) + r);
            float x = u * s;
            float y = v * s;
            // The border is pushed out so that the distorted grid still covers the view.
            if (j == 0)
                x = k == 1.0f ? -1.0f : x - stepX;
            if (j == gridWidth - 1)
                x = k == 1.0f ? 1.0f : x + stepX;
            if (i == 0)
                y = k == 1.0f ? -1.0f : y - stepY;
            if (i == gridHeight - 1)
                y = k == 1.0f ? 1.0f : y + stepY;
            vertices.insert(vertices.end(), {x, y, u, v});
        }
    }
    return vertices;
}

std::vector<uint16_t> DenseVoxelRenderer::BuildGridIndices(int gridWidth, int gridHeight)
{
    std::vector<uint16_t> indices;
    for (int r = 0; r < gridHeight - 1; ++r)
    {
        for (int c = 0; c < gridWidth - 1; ++c)
        {
            const int v = r * gridWidth + c;
            for (int index : {v, v + 1, v + gridWidth, v + 1, v + gridWidth + 1, v + gridWidth})
                indices.push_back(static_cast<uint16_t>(index));
        }
    }
    return indices;
}

void DenseVoxelRenderer::Init(int16_t gridWidth, int16_t gridHeight)
{
    SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
    m_blitProgram = shaders.GetShader("DVR/voxelBlit.fs", "DVR/voxelBlit.vs");

    InitMaskPrograms();

    m_volumeBlendMode = 0;
    m_blitBlendMode = 4;
    m_gridWidth = gridWidth;
    m_gridHeight = gridHeight;
    m_distanceFade = ConfigManager::m_variables.GetBoolVariable("distanceFade");
    m_noiseTexture = SB::TextureManager::GetInstance().GetTexture("noise.pvr", false);

    m_fixedTargetSize = glm::ivec2(512, 512);
    m_colourTarget = std::make_unique<SB::FBO>();
    m_colourTarget->Init(512, 512, false, true, true, false);
    m_foveated = true;

    m_distortionCoefficient = ConfigManager::m_variables.GetFloatVariable("voxelDistortionCoeff");
    const std::vector<float> distorted = BuildDistortionMesh(m_distortionCoefficient, gridWidth, gridHeight);
    // Undistorted, the grid is a plain square: drawn as two triangles. A fine grid of small
    // triangles makes the rasteriser shade the blocks of pixels along every edge once per
    // triangle, each ray cast there more than once.
    const std::vector<float> plain = BuildDistortionMesh(1.0f, 2, 2);
    const std::vector<uint16_t> indices = BuildGridIndices(gridWidth, gridHeight);
    m_gridIndexCount = static_cast<int32_t>(indices.size());

    GLuint buffers[3] = {0, 0, 0};
    glGenBuffers(3, buffers);
    m_gridVertexBuffer = buffers[0];
    m_gridIndexBuffer = buffers[1];
    m_plainGridVertexBuffer = buffers[2];
    glBindBuffer(GL_ARRAY_BUFFER, m_gridVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(distorted.size() * sizeof(float)), distorted.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_plainGridVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(plain.size() * sizeof(float)), plain.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    m_depthTarget = std::make_unique<SB::FloatFBO>();
    m_depthTarget->Init(m_fixedTargetSize.x, m_fixedTargetSize.y);
    m_depthBlitProgram = shaders.GetShader("DVR/depthBlit.fs", "DVR/depthBlit.vs");
    m_depthBlitMSProgram = shaders.GetShader("MULTISAMPLED", "DVR/depthBlit.fs", "DVR/depthBlit.vs", "");
    CreateShapingTable();
    m_initialised = true;
}

void DenseVoxelRenderer::SetVoxelDistortion(bool on)
{
    m_foveated = on;
    if (!on)
    {
        m_distortionCoefficient = 1.0f;
        return;
    }
    m_distortionCoefficient = ConfigManager::m_variables.GetFloatVariable("voxelDistortionCoeff");
    const std::vector<float> distorted = BuildDistortionMesh(m_distortionCoefficient, m_gridWidth, m_gridHeight);
    glBindBuffer(GL_ARRAY_BUFFER, m_gridVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(distorted.size() * sizeof(float)), distorted.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void DenseVoxelRenderer::SetWorldTransforms(const glm::mat4& inverseWorld, const glm::mat4& world)
{
    m_inverseWorld = inverseWorld;
    m_world = world;
}

void DenseVoxelRenderer::SetCutPlane(int index, const glm::vec4& plane)
{
    if (index < 0 || index >= MaxCutPlanes)
        return;
    m_cutPlanes[static_cast<size_t>(index)] = plane;
    if (index + 1 > m_cutPlaneCount)
        m_cutPlaneCount = index + 1;
    else if (plane == glm::vec4(0.0f))
        --m_cutPlaneCount;
}

glm::vec4 DenseVoxelRenderer::GetCutPlane(int index) const
{
    return index >= 0 && index < MaxCutPlanes ? m_cutPlanes[static_cast<size_t>(index)] : glm::vec4(0.0f);
}

glm::ivec2 DenseVoxelRenderer::GetTargetSize(glm::ivec2 requestedSize) const
{
    if (m_foveated && m_distortionCoefficient != 1.0f)
        return m_fixedTargetSize;
    if (requestedSize.x != 0 || requestedSize.y != 0)
        return requestedSize;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    return glm::ivec2(viewport[2], viewport[3]);
}

void DenseVoxelRenderer::DrawGrid(SB::Shader* program, bool plain)
{
    const bool distorted = m_foveated && m_distortionCoefficient != 1.0f && !plain;
    glBindBuffer(GL_ARRAY_BUFFER, distorted ? m_gridVertexBuffer : m_plainGridVertexBuffer);
    const GLint position = program ? program->a_pos.location : -1;
    const GLint uv = program ? program->a_uv.location : -1;
    if (position >= 0)
    {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
        glVertexAttribDivisor(GLuint(position), 0);
    }
    if (uv >= 0)
    {
        glEnableVertexAttribArray(GLuint(uv));
        glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        glVertexAttribDivisor(GLuint(uv), 0);
    }
    if (distorted)
    {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridIndexBuffer);
        glDrawElements(GL_TRIANGLES, m_gridIndexCount, GL_UNSIGNED_SHORT, nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    else
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); // the 2 x 2 plain grid's corners, row by row
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (position >= 0)
        glDisableVertexAttribArray(GLuint(position));
    if (uv >= 0)
        glDisableVertexAttribArray(GLuint(uv));
}

void DenseVoxelRenderer::SaveState()
{
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    m_savedDepthMask = depthMask == GL_TRUE;
}

void DenseVoxelRenderer::BindClearedColourTarget(glm::ivec2 size)
{
    m_colourTarget->Bind();
    glViewport(0, 0, size.x, size.y);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // What was written and read before the clear (the last pass's blocks) is ordered by the
    // first block's barrier: the whole target counts as written.
    m_unorderedWrites.assign(1, glm::ivec4(0, 0, size.x, size.y));
    m_textureBarriers = 0;
}

void DenseVoxelRenderer::OrderTargetReads(const glm::ivec4& box, bool sampled)
{
    if (box.z <= 0 || box.w <= 0)
        return;
    if (!sampled)
    {
        m_unorderedWrites.push_back(box);
        return;
    }
    auto overlaps = [&box](const glm::ivec4& written)
    {
        return box.x < written.x + written.z && written.x < box.x + box.z && box.y < written.y + written.w &&
               written.y < box.y + box.w;
    };
    if (std::any_of(m_unorderedWrites.begin(), m_unorderedWrites.end(), overlaps))
    {
        if (glTextureBarrier != nullptr)
            glTextureBarrier();
        ++m_textureBarriers;
        m_unorderedWrites.clear();
    }
    m_unorderedWrites.push_back(box);
}

void DenseVoxelRenderer::BeginVolumePass(const SB::Camera& camera, bool multisampledDepth, glm::ivec2 requestedSize)
{
    SaveState();
    glGetIntegerv(GL_CURRENT_PROGRAM, &m_savedProgram);

    const glm::ivec2 size = GetTargetSize(requestedSize);
    m_depthTarget->Resize(size.x, size.y);
    m_colourTarget->Resize(size.x, size.y);
    glDisable(GL_FRAMEBUFFER_SRGB);

    SB::Shader* depthProgram = multisampledDepth ? m_depthBlitMSProgram : m_depthBlitProgram;
    depthProgram->Use();
    SetUniform(depthProgram, "u_texture", 4);
    SetUniform(depthProgram, "u_size", glm::vec2(float(m_savedViewport[2]), float(m_savedViewport[3])));
    SetUniform(depthProgram, "u_IWV", glm::inverse(camera.GetViewMatrix() * m_world));
    SetUniform(depthProgram, "u_IP", glm::inverse(camera.GetProjectionMatrix()));
    glBindFramebuffer(GL_FRAMEBUFFER, m_depthTarget->GetFramebuffer());
    glViewport(0, 0, size.x, size.y);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The blocks lie in the volume's box and read the converted depth only where they are
    // drawn: the conversion is needed only over the pixels that box covers.
    glm::ivec4 box;
    glm::vec2 low, high;
    const bool scissor = GetBoxScissor(camera, m_world, m_volumeExtent, box, low, high);
    if (scissor)
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(box.x, box.y, box.z, box.w);
    }
    DrawGrid(depthProgram);
    if (scissor)
        glDisable(GL_SCISSOR_TEST);
    m_drawnLow = glm::vec2(1.0f);
    m_drawnHigh = glm::vec2(-1.0f);

    glUseProgram(GLuint(m_savedProgram));
    SB::Shader::ResetCurrentProgram();
    BindClearedColourTarget(size);

    m_depthTarget->BindTexture(4);
    ApplyBlendMode(m_volumeBlendMode);
    if (!m_maskOctreeMode)
        m_maskGrid->Bind(6);
    m_inVolumePass = true;
    m_shapingChecked = nullptr;
    m_blockPrepared = false;
    m_skippedBlocks = 0;
}

namespace
{
// The shaping table: TableEntries values spread evenly over 0..1, filtered linearly between
// them. Small enough to stay in the processor's caches, which a table per 16-bit value (1 MiB)
// did not: its lookups cost more than the volume's own.
constexpr int TableEntries = 4096;
// The running count of the values that show: one entry per 16-bit value.
constexpr int CountEdge = 256;
} // namespace

void DenseVoxelRenderer::SetSamplerUnits(SB::Shader* program)
{
    const char* samplers[] = {"u_voxels",   "u_voxelsG", "u_noise",      "u_texture",      "u_depth",     "u_colormap",
                              "u_mask",     "u_shapeLut", "u_brickRange", "u_visibleCount", "u_brickReach"};
    for (int unit = 0; unit < 11; ++unit)
        SetUniform(program, samplers[unit], unit);
}

void DenseVoxelRenderer::CreateShapingTable()
{
    GLuint textures[2] = {0, 0};
    glGenTextures(2, textures);
    m_shapingTable = textures[0];
    m_visibleCountTexture = textures[1];
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_1D, m_shapingTable);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA16F, TableEntries, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_1D, 0);
    glBindTexture(GL_TEXTURE_2D, m_visibleCountTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, CountEdge, CountEdge, 0, GL_RED, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGenFramebuffers(1, &m_shapingFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_shapingFramebuffer);
    glFramebufferTexture1D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_1D, m_shapingTable, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
}

void DenseVoxelRenderer::BuildShapingTable(SB::Shader* program)
{
    GLint framebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The table is drawn into; it must not be bound for sampling meanwhile.
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_1D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_shapingFramebuffer);
    glViewport(0, 0, TableEntries, 1);
    glDisable(GL_BLEND);
    SetSamplerUnits(program);
    SetUniform(program, "u_lutPass", 1);
    SetUniform(program, "u_fillCarved", m_fillCarved);
    DrawGrid(program, true);
    SetUniform(program, "u_lutPass", 0);

    // Which 16-bit values show: those next to an entry that shows (the table is filtered
    // between entries); kept as a running count, so that any range is two lookups.
    std::vector<float> table(size_t(TableEntries) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, TableEntries, 1, GL_RGBA, GL_FLOAT, table.data());
    m_visibleCount.resize(size_t(CountEdge) * CountEdge);
    float count = 0.0f;
    for (size_t v = 0; v < m_visibleCount.size(); ++v)
    {
        const size_t below = v * (TableEntries - 1) / 65535;
        const size_t above = (v * (TableEntries - 1) + 65534) / 65535;
        count += table[below * 4 + 3] > 0.0f || table[above * 4 + 3] > 0.0f ? 1.0f : 0.0f;
        m_visibleCount[v] = count;
    }
    glActiveTexture(GL_TEXTURE9);
    glBindTexture(GL_TEXTURE_2D, m_visibleCountTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, CountEdge, CountEdge, GL_RED, GL_FLOAT, m_visibleCount.data());
    glActiveTexture(GL_TEXTURE0);
    // Other values show now: every block's reach is made again.
    if (!m_reach)
        m_reach = std::make_unique<BrickReachCache>();
    if (m_reach->visible != m_visibleCount)
    {
        m_reach->visible = m_visibleCount;
        for (auto& [name, entry] : m_reach->entries)
            entry.bricks = glm::ivec3(0);
    }

    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    ApplyBlendMode(m_volumeBlendMode);
    m_shapingProgram = program;
}

namespace
{
// The uniforms a volume program's table pass reads (its Sample): a new value of any of them
// gives other table entries.
const char* const ShapingUniforms[] = {"u_threshold",   "u_window",         "u_contrast",        "u_contrast_rgba",
                                       "u_intensity",   "u_intensity_rgb",  "u_intensity_alpha", "u_stride",
                                       "u_opacity",     "u_threshold_low",  "u_threshold_high",  "u_window_low",
                                       "u_window_high", "u_useRayColorMap", "u_rayTransform"};
// A palette larger than this is not compared texel by texel: its table is built every pass.
constexpr GLint MaxComparedPaletteTexels = 1 << 16;
} // namespace

std::vector<float> DenseVoxelRenderer::ShapingInputs(const SB::Shader* program) const
{
    std::vector<float> inputs;
    const GLuint name = program->GetProgram();
    inputs.push_back(float(name));
    inputs.push_back(float(m_fillCarved));
    for (const char* uniform : ShapingUniforms)
    {
        const GLint location = program->GetParameter(uniform).location;
        float value[16] = {};
        if (location >= 0)
            glGetUniformfv(name, location, value);
        inputs.push_back(location >= 0 ? 1.0f : 0.0f);
        inputs.insert(inputs.end(), value, value + 16);
    }
    // The palette as it is now: which texture, how it is sampled, and its texels.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE5);
    GLint palette = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &palette);
    inputs.push_back(float(palette));
    if (palette != 0)
    {
        GLint parameters[6] = {};
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &parameters[0]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &parameters[1]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &parameters[2]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &parameters[3]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &parameters[4]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &parameters[5]);
        for (GLint parameter : parameters)
            inputs.push_back(float(parameter));
        const GLint texels = parameters[0] * parameters[1];
        if (texels > MaxComparedPaletteTexels)
        {
            glActiveTexture(GLenum(active));
            return {};
        }
        if (texels > 0)
        {
            // Read into client memory, whatever pack buffer the caller left bound.
            GLint packBuffer = 0;
            glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            GLint alignment = 4;
            glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            const size_t first = inputs.size();
            inputs.resize(first + size_t(texels) * 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, inputs.data() + first);
            glPixelStorei(GL_PACK_ALIGNMENT, alignment);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
        }
    }
    glActiveTexture(GLenum(active));
    return inputs;
}

void DenseVoxelRenderer::UpdateShapingTable(SB::Shader* program)
{
    if (m_shapingChecked == program)
        return;
    // Drawing the table and reading it back waits for everything drawn before: it is done only
    // when what the table pass reads changed, not at every pass.
    std::vector<float> inputs = ShapingInputs(program);
    if (m_shapingProgram != program || inputs.empty() || inputs != m_shapingInputs)
    {
        BuildShapingTable(program);
        m_shapingInputs = std::move(inputs);
    }
    m_shapingChecked = program;
}

bool DenseVoxelRenderer::RangeShows(uint16_t low, uint16_t high) const
{
    if (m_visibleCount.size() != 65536 || low > high)
        return true;
    const float below = low > 0 ? m_visibleCount[size_t(low) - 1] : 0.0f;
    return m_visibleCount[high] > below;
}

bool DenseVoxelRenderer::PrepareBlock(SB::Shader* program, const VoxelGrid& grid, SB::Shader* march)
{
    m_blockPrepared = false;
    m_blockRanges = false;
    m_blockMarch = march;
    if (!m_inVolumePass || !program || program->GetParameter("u_lutPass").location < 0)
        return true;
    UpdateShapingTable(program);
    // The table covers values 0..1: normalised data only (those keep a value range).
    m_blockPrepared = grid.HasValueRange();
    // With "fill carved" a masked voxel shows whatever its value: with a mask in use, every
    // block and brick may show.
    const bool masked = m_maskOctreeMode || (m_maskGrid && m_maskGrid->GetSize().x > 4);
    if ((m_fillCarved != 0 && masked) || !grid.HasValueRange())
        return true;
    if (!RangeShows(grid.GetValueMin(), grid.GetValueMax()))
    {
        m_blockPrepared = false;
        ++m_skippedBlocks;
        return false;
    }
    m_blockRanges = true;
    grid.BindBrickRanges(8);
    BindBrickReach(grid);
    glActiveTexture(GL_TEXTURE0);
    return true;
}

void DenseVoxelRenderer::BindTargetTexture()
{
    m_colourTarget->BindColorTexture(3);
}

void DenseVoxelRenderer::DrawVolume(const SB::Camera& camera, SB::Shader* program, const glm::vec3& headPosition)
{
    if (!program)
        return;
    SetUniform(program, "u_cameraTransform", m_inverseWorld * camera.GetInverseViewMatrix());
    SetUniform(program, "u_View", camera.GetViewMatrix());
    SetSamplerUnits(program);
    // The table and the brick ranges apply only to the block PrepareBlock has just seen.
    const bool table = m_blockPrepared && m_shapingProgram == program;
    SB::Shader* march = table ? m_blockMarch : nullptr;
    m_blockMarch = nullptr;
    SetUniform(program, "u_lutPass", 0);
    SetUniform(program, "u_useLut", table ? 1 : 0);
    SetUniform(program, "u_skipEmpty", table && m_blockRanges ? 1 : 0);
    if (table)
    {
        glActiveTexture(GL_TEXTURE7);
        glBindTexture(GL_TEXTURE_1D, m_shapingTable);
        glActiveTexture(GL_TEXTURE9);
        glBindTexture(GL_TEXTURE_2D, m_visibleCountTexture);
        glActiveTexture(GL_TEXTURE0);
    }
    m_blockPrepared = false;
    m_blockRanges = false;
    SetUniform(program, "u_maskType", IsMaskOctreeMode() ? 1.0f : 0.0f);
    SetUniform(program, "u_overlapMask", m_overlappingMasks ? 1 : 0);
    SetUniform(program, "u_overlapMaskID", unsigned(m_currentMaskId));
    SetUniform(program, "u_map", m_blockExtent * 0.5f);
    SetUniform(program, "u_time", (std::sin(4.0f * m_time) + 1.0f) * 0.5f);
    SetUniform(program, "u_colorMatrix", m_colourMatrix);
    SetUniform(program, "u_roiITransform", m_roiInverseTransform);
    SetUniform(program, "u_fillCarved", m_fillCarved);
    m_distanceFade = ConfigManager::m_variables.GetBoolVariable("distanceFade");
    SetUniform(program, "u_distanceFade", m_distanceFade ? 1 : 0);
    SetUniform(program, "u_planeSize", m_cutPlaneCount);
    SB::SetUniformArray(program, "u_planeList[0]", m_cutPlanes.data(), MaxCutPlanes);
    SetUniform(program, "u_IWVP", glm::inverse(camera.GetProjectionMatrix() * camera.GetViewMatrix() * m_world));
    SetUniform(program, "u_W", m_world);
    SetUniform(program, "u_IW", m_inverseWorld);
    const float scale =
        (glm::length(glm::vec3(m_world[0])) + glm::length(glm::vec3(m_world[1])) + glm::length(glm::vec3(m_world[2]))) /
        3.0f;
    SetUniform(program, "u_scale", scale);
    SetUniform(program, "u_headPosition", glm::vec3(m_inverseWorld * glm::vec4(headPosition, 1.0f)));
    SetUniform(program, "u_headClippingRadius", ConfigManager::m_variables.GetFloatVariable("headClippingRadius"));
    SetUniform(program, "u_selectedMaskID", unsigned(m_selectedMaskId));
    SetUniform(program, "u_noise_vec2",
               glm::vec2(float(std::rand() % 1024) / 1024.0f, float(std::rand() % 1024) / 1024.0f));
    if (m_noiseTexture)
        m_noiseTexture->Bind(2);
    // Only the pixels the block covers are ray-cast.
    glm::ivec4 box;
    glm::vec2 low, high;
    const bool scissor = GetBoxScissor(camera, m_world, m_blockExtent, box, low, high);
    const bool marches = march && MarchApplies(program);
    SB::Shader* drawn = marches ? march : program;
    // The program reads the colour target at its own pixel: what earlier blocks wrote there
    // must be visible before this block's fragments read it. A program that reads its pixel
    // through the framebuffer (it has no u_texture) sees earlier writes without a barrier.
    // Without a box the block may write anywhere in the viewport.
    glm::ivec4 written = box;
    if (!scissor)
    {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        written = glm::ivec4(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    OrderTargetReads(written, drawn->GetParameter("u_texture").location >= 0);
    if (!scissor)
    {
        m_drawnLow = glm::vec2(-1.0f);
        m_drawnHigh = glm::vec2(1.0f);
    }
    else if (high.x >= low.x && high.y >= low.y)
    {
        m_drawnLow = glm::min(m_drawnLow, low);
        m_drawnHigh = glm::max(m_drawnHigh, high);
    }
    if (scissor)
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(box.x, box.y, box.z, box.w);
    }
    // Foveated, a program that can follow the grid itself is drawn over one square: each pixel
    // is then ray-cast once (the grid's many small triangles shade the pixels along their edges
    // once per triangle).
    const bool distorted = m_foveated && m_distortionCoefficient != 1.0f;
    const bool square = distorted && program->GetParameter("u_gridDistortion").location >= 0;
    SetUniform(program, "u_gridDistortion", square ? m_distortionCoefficient : 1.0f);
    SetUniform(program, "u_gridSize", glm::vec2(float(m_gridWidth), float(m_gridHeight)));
    if (marches)
    {
        SB::CopyUniforms(program, march);
        DrawGrid(march, square);
        program->Use();
    }
    else
        DrawGrid(program, square);
    if (scissor)
        glDisable(GL_SCISSOR_TEST);
}

bool DenseVoxelRenderer::GetBoxScissor(const SB::Camera& camera, const glm::mat4& world, const glm::vec3& extent,
                                       glm::ivec4& box, glm::vec2& low, glm::vec2& high) const
{
    const bool distorted = m_foveated && m_distortionCoefficient != 1.0f;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const glm::mat4 clip = camera.GetProjectionMatrix() * camera.GetViewMatrix() * world;
    const glm::vec3 half = extent * 0.5f;
    low = glm::vec2(1.0f);
    high = glm::vec2(-1.0f);
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec4 corner((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z,
                               1.0f);
        const glm::vec4 p = clip * corner;
        // A corner at or behind the eye plane projects nowhere useful: the whole view.
        if (!(p.w > 1e-6f))
            return false;
        const glm::vec2 ndc = glm::vec2(p) / p.w;
        low = glm::min(low, ndc);
        high = glm::max(high, ndc);
    }
    low = glm::clamp(low, glm::vec2(-1.0f), glm::vec2(1.0f));
    high = glm::clamp(high, glm::vec2(-1.0f), glm::vec2(1.0f));
    glm::vec2 targetLow = low, targetHigh = high;
    if (distorted && high.x >= low.x && high.y >= low.y)
        DistortBox(targetLow, targetHigh);
    box = PixelBox(targetLow, targetHigh, viewport);
    return true;
}

bool DenseVoxelRenderer::MarchApplies(SB::Shader* program) const
{
    const GLuint name = program->GetProgram();
    const GLint useLut = program->GetParameter("u_useLut").location;
    if (useLut < 0 || m_distanceFade)
        return false;
    GLint on = 0;
    glGetUniformiv(name, useLut, &on);
    if (on == 0)
        return false;
    const GLint rayMap = program->GetParameter("u_useRayColorMap").location;
    if (rayMap >= 0)
    {
        glGetUniformiv(name, rayMap, &on);
        if (on != 0)
            return false;
    }
    // The mask (unit 6) is in use from more than the 4 x 4 x 4 placeholder, the highlight
    // (unit 1) from more than one texel: the widths the program compares.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    auto width = [](GLenum unit)
    {
        glActiveTexture(unit);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
        GLint size = 0;
        if (bound != 0)
            glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &size);
        return size;
    };
    const bool masked = width(GL_TEXTURE6) > 4;
    const bool highlighted = width(GL_TEXTURE1) > 1;
    glActiveTexture(GLenum(active));
    if (masked || highlighted)
        return false;
    // The region box holds the whole block (the volume program's vertex stage decides alike).
    glm::vec3 low(0.0f), high(1.0f);
    const GLint lowLocation = program->GetParameter("u_bbMin").location;
    const GLint highLocation = program->GetParameter("u_bbMax").location;
    if (lowLocation >= 0)
        glGetUniformfv(name, lowLocation, &low.x);
    if (highLocation >= 0)
        glGetUniformfv(name, highLocation, &high.x);
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec4 corner((i & 1) ? high.x : low.x, (i & 2) ? high.y : low.y, (i & 4) ? high.z : low.z, 1.0f);
        const glm::vec3 roi(m_roiInverseTransform * corner);
        if (glm::any(glm::lessThan(roi, glm::vec3(-1e-5f))) || glm::any(glm::greaterThan(roi, glm::vec3(1.0f + 1e-5f))))
            return false;
    }
    return true;
}

glm::ivec4 DenseVoxelRenderer::PixelBox(glm::vec2 low, glm::vec2 high, const int32_t viewport[4])
{
    const glm::vec2 size{float(viewport[2]), float(viewport[3])};
    const glm::ivec2 from = glm::ivec2(glm::floor((low * 0.5f + 0.5f) * size)) - 1;
    const glm::ivec2 to = glm::ivec2(glm::ceil((high * 0.5f + 0.5f) * size)) + 1;
    const glm::ivec2 first = glm::max(from, glm::ivec2(0));
    const glm::ivec2 last = glm::min(to, glm::ivec2(viewport[2], viewport[3]));
    return glm::ivec4(viewport[0] + first.x, viewport[1] + first.y, std::max(0, last.x - first.x),
                      std::max(0, last.y - first.y));
}

void DenseVoxelRenderer::DistortBox(glm::vec2& low, glm::vec2& high) const
{
    // The grid puts view position uv at uv s(|uv|) in the target (BuildDistortionMesh), a
    // radial map that grows with the radius, so the box's image lies within the image of its
    // outline. The grid follows the map in linear pieces and its border ring is pushed out:
    // a cell's margin, and the target's edge wherever the box comes near it.
    const float k = m_distortionCoefficient;
    const glm::vec2 cell(2.0f / float(std::max<int>(m_gridWidth - 1, 1)), 2.0f / float(std::max<int>(m_gridHeight - 1, 1)));
    glm::vec2 imageLow(1.0f), imageHigh(-1.0f);
    constexpr int Samples = 64;
    for (int edge = 0; edge < 4; ++edge)
        for (int i = 0; i <= Samples; ++i)
        {
            const float f = float(i) / float(Samples);
            const glm::vec2 uv = edge < 2 ? glm::vec2(glm::mix(low.x, high.x, f), edge == 0 ? low.y : high.y)
                                          : glm::vec2(edge == 2 ? low.x : high.x, glm::mix(low.y, high.y, f));
            const float r = glm::length(uv);
            const glm::vec2 image = uv / ((1.0f / k) * (1.0f - r) + r);
            imageLow = glm::min(imageLow, image);
            imageHigh = glm::max(imageHigh, image);
        }
    low = imageLow - cell;
    high = imageHigh + cell;
    for (int a = 0; a < 2; ++a)
    {
        if (low[a] < -1.0f + 2.0f * cell[a])
            low[a] = -1.0f;
        if (high[a] > 1.0f - 2.0f * cell[a])
            high[a] = 1.0f;
    }
    low = glm::clamp(low, glm::vec2(-1.0f), glm::vec2(1.0f));
    high = glm::clamp(high, glm::vec2(-1.0f), glm::vec2(1.0f));
}

void DenseVoxelRenderer::EndVolumePass()
{
    m_inVolumePass = false;
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_3D, 0);
    ApplyBlendMode(m_blitBlendMode);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    m_blitProgram->Use();
    SetUniform(m_blitProgram, "u_texture", 0);
    SetUniform(m_blitProgram, "u_distortion", m_distortionCoefficient);
    m_colourTarget->BindColorTexture(0);
    // Outside the blocks' boxes the target holds transparent black, which every blend mode
    // but "off" leaves the frame unchanged by: the composite covers only the drawn boxes. Only
    // where target and frame pixels match one to one: a scaled or distorted target's filtered
    // reads reach further than the boxes' pixel margin.
    int targetWidth = 0, targetHeight = 0;
    m_colourTarget->GetSize(targetWidth, targetHeight);
    const bool oneToOne = !(m_foveated && m_distortionCoefficient != 1.0f) && targetWidth == m_savedViewport[2] &&
                          targetHeight == m_savedViewport[3];
    const bool clipped = m_blitBlendMode != 0 && oneToOne;
    if (!clipped || (m_drawnHigh.x >= m_drawnLow.x && m_drawnHigh.y >= m_drawnLow.y))
    {
        if (clipped)
        {
            const glm::ivec4 box = PixelBox(m_drawnLow, m_drawnHigh, m_savedViewport);
            glEnable(GL_SCISSOR_TEST);
            glScissor(box.x, box.y, box.z, box.w);
        }
        DrawGrid(m_blitProgram);
        if (clipped)
            glDisable(GL_SCISSOR_TEST);
    }
    glDepthMask(m_savedDepthMask ? GL_TRUE : GL_FALSE);
    glEnable(GL_DEPTH_TEST);
}

void DenseVoxelRenderer::BeginSlicePass(glm::ivec2 requestedSize)
{
    SaveState();
    m_savedSrgb = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    const glm::ivec2 size = GetTargetSize(requestedSize);
    m_colourTarget->Resize(size.x, size.y);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    BindClearedColourTarget(size);
    ApplyBlendMode(m_volumeBlendMode);
    // The slice reads no scene depth: a cleared depth target lets every ray run through.
    glBindFramebuffer(GL_FRAMEBUFFER, m_depthTarget->GetFramebuffer());
    m_depthTarget->Resize(size.x, size.y);
    glBindFramebuffer(GL_FRAMEBUFFER, m_depthTarget->GetFramebuffer());
    glClearColor(1.0e30f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    m_colourTarget->Bind();
    m_depthTarget->BindTexture(4);
}

void DenseVoxelRenderer::EndSlicePass()
{
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    glDepthMask(m_savedDepthMask ? GL_TRUE : GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    if (m_savedSrgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
}
