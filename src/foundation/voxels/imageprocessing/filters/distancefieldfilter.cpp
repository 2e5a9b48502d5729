/*
 * Turns a convolved tile into a distance field in place: the raster and the grid handed in both
 * end up holding the result. On the processor one call does the work; on the GPU a seed pass fills
 * grid A, flooding passes alternate between A and B, and a last pass reads whichever was written
 * last. One program serves the first and the last pass, with u_preProcess telling the roles apart.
 * Strides feeds both ways, so they are given the same flooding steps.
 */
#include "foundation/voxels/imageprocessing/filters/distancefieldfilter.h"

#include <glm/vector_relational.hpp>

#include "foundation/voxels/imageprocessing/filters/computepass.h"
#include "foundation/voxels/imageprocessing/filters/processorpasses.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"

namespace
{

// Units 1 and 2 are the ones UnbindImages clears. Unit 1 carries the tile in the first and last
// pass and the flooding target in between.
constexpr GLuint TILE_IMAGE_UNIT = 1;
constexpr GLuint SEED_IMAGE_UNIT = 2;
constexpr int SOURCE_TEXTURE_UNIT = 6;

int Sum(glm::ivec3 v)
{
    return v.x + v.y + v.z;
}

} // namespace

DistanceFieldFilter::DistanceFieldFilter(glm::vec3 voxelSize, float threshold)
    : m_voxelSize(voxelSize), m_threshold(threshold)
{
}

void DistanceFieldFilter::SetGrid(std::shared_ptr<VoxelGrid> grid)
{
    m_grid = std::move(grid);
}

void DistanceFieldFilter::SetInput(std::shared_ptr<Raster> raster)
{
    m_raster = std::move(raster);
}

std::vector<glm::ivec3> DistanceFieldFilter::Strides(glm::ivec3 size)
{
    std::vector<glm::ivec3> strides;
    if (Sum(size) < 4)
        return strides;
    // Rounding up keeps a finished axis at 1 while longer ones go on halving: 8 x 8 x 2 gives (4,
    // 4, 1), (2, 2, 1), (1, 1, 1). The loop ends there because three axes of 1 add up to 3.
    glm::ivec3 stride = size;
    do
    {
        stride = (stride + 1) / 2;
        strides.push_back(stride);
    } while (Sum(stride) > 3);
    return strides;
}

std::shared_ptr<Raster> DistanceFieldFilter::Process()
{
    const bool ready = m_grid != nullptr && m_raster != nullptr && m_raster->Valid() &&
                       m_grid->GetSize() == m_raster->GetSize();
    LVASSERT(ready, "DistanceFieldFilter: the tile's grid and raster are needed, of one size.");
    if (!ready)
        return nullptr;
    const glm::ivec3 size = m_raster->GetSize();
    // The processor's flooding keeps background voxels as they are, which holds while no other
    // seed can measure 0 (or overflow): voxel sizes of ordinary magnitude.
    if (m_onProcessor && glm::all(glm::greaterThanEqual(m_voxelSize, glm::vec3(1e-6f))) &&
        glm::all(glm::lessThanEqual(m_voxelSize, glm::vec3(1e6f))) && m_raster->GetDataType() == Raster::R8)
    {
        // The raster is rewritten in place, so the upload has to follow for the grid to hold the
        // same field.
        ProcessorPasses::DistanceField(*m_raster, m_voxelSize, Strides(size));
        m_grid->Upload(*m_raster);
        return m_raster;
    }
    const glm::ivec3 groups = ComputePass::Groups(size);

    // Seeds: every background voxel names itself.
    SB::Shader* process = ComputePass::UseProgram("ProcessDF.cs");
    // Only fetched here and not made current, because the seed pass runs first with the other
    // program.
    SB::Shader* flood = SB::ShaderManager::GetInstance().GetComputeShader("DistanceField.cs");
    LVASSERT(process != nullptr && flood != nullptr && flood->GetProgram() != 0,
             "DistanceFieldFilter: the programs ProcessDF.cs and DistanceField.cs are needed.");
    if (process == nullptr || flood == nullptr || flood->GetProgram() == 0)
        return nullptr;
    Raster seedsA = Raster::ConstructEmpty(Raster::RGBA8, size);
    VoxelGrid a;
    a.Upload(seedsA);
    ComputePass::BindImage(TILE_IMAGE_UNIT, *m_grid, GL_READ_ONLY, GL_R8);
    ComputePass::BindImage(SEED_IMAGE_UNIT, a, GL_WRITE_ONLY, GL_RGBA8);
    SB::SetUniform(process, "u_resultSize", size);
    // Set once: a GL program keeps its uniform values, so the last pass still has this threshold.
    SB::SetUniform(process, "u_threshold", m_threshold);
    SB::SetUniform(process, "u_preProcess", 1);
    ComputePass::Dispatch(groups);
    ComputePass::ReadBack(a, seedsA, GL_RGBA, GL_UNSIGNED_BYTE);

    // Jump flooding between A and B.
    Raster seedsB = Raster::ConstructEmpty(Raster::RGBA8, size);
    VoxelGrid b;
    b.Upload(seedsB);
    VoxelGrid* source = &a;
    VoxelGrid* destination = &b;
    // Starting at A lets a tile too small for any flooding pass go straight from its seeds to the
    // last pass.
    VoxelGrid* written = &a;
    const std::vector<glm::ivec3> strides = Strides(size);
    if (!strides.empty())
    {
        flood->Use();
        SB::SetUniform(flood, "u_resultSize", size);
        SB::SetUniform(flood, "u_voxelSize", m_voxelSize);
        for (size_t pass = 0; pass < strides.size(); ++pass)
        {
            source->Bind(SOURCE_TEXTURE_UNIT);
            ComputePass::BindImage(TILE_IMAGE_UNIT, *destination, GL_WRITE_ONLY, GL_RGBA8);
            SB::SetUniform(flood, "u_neighborStride", strides[pass]);
            SB::SetUniform(flood, "u_voxels", SOURCE_TEXTURE_UNIT);
            ComputePass::Dispatch(groups);
            written = destination;
            // There is no swap after the last pass, so source is still the grid that was bound for
            // reading and can be unbound below. With three passes the targets are B, A, B: written
            // ends at B and source at A.
            if (pass + 1 < strides.size())
                std::swap(source, destination);
        }
        source->Bind(SOURCE_TEXTURE_UNIT);
        source->Unbind();
        ComputePass::ReadBack(*written, written == &a ? seedsA : seedsB, GL_RGBA, GL_UNSIGNED_BYTE);
    }

    // Back into the tile: the distance to the nearest seed.
    process->Use();
    ComputePass::BindImage(TILE_IMAGE_UNIT, *m_grid, GL_WRITE_ONLY, GL_R8);
    // The access is the reverse of the seed pass: the tile is now written and the seeds are read,
    // so both units are bound anew.
    ComputePass::BindImage(SEED_IMAGE_UNIT, *written, GL_READ_ONLY, GL_RGBA8);
    SB::SetUniform(process, "u_resultSize", size);
    SB::SetUniform(process, "u_preProcess", 0);
    ComputePass::Dispatch(groups);
    ComputePass::ReadBack(*m_grid, *m_raster, GL_RED, GL_UNSIGNED_BYTE);
    ComputePass::UnbindImages();
    return m_raster;
}

void DistanceFieldFilter::ReleaseResources()
{
    m_grid.reset();
    m_raster.reset();
}
