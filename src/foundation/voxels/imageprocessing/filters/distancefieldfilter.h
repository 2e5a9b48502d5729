#pragma once
// DistanceFieldFilter is the counter's second stage on one tile: it turns the convolved tile
// (R8, 0 = background) into a distance field by jump flooding on the GPU, in three programs:
// "ProcessDF.cs" with u_preProcess 1 makes every background voxel a seed (its own coordinates
// in an RGBA8 grid, alpha set); "DistanceField.cs" spreads the nearest seed (measured with the
// voxel size) over halving strides down to one voxel; "ProcessDF.cs" with u_preProcess 0
// writes back into the tile, per voxel, 0 on background and 128 + the doubled distance to the
// nearest seed in voxels (at most 255) elsewhere, so that the local maxima are blob centres and
// every candidate centre reads 128 or more. docs/mask-programs.md states the programs.
//
// Use: SetGrid (the tile's grid, which holds the convolved tile) and SetInput (its raster),
// then Process, which returns the same raster holding the distance field (also left in the
// grid). Tiles are at most 256 voxels per axis (seed coordinates are 8-bit).
//
// On the processor (SetOnProcessor, for a software rasteriser): ProcessorPasses::DistanceField
// gives the programs' bytes in the raster, which is then uploaded into the grid; voxel sizes
// outside [1e-6, 1e6] take the programs.
//
// Failure: without a grid, a raster or a program, or when the two differ in size, Process
// raises an assertion and returns null.
//
// Thread safety: the thread that owns the GL context.

#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/imageprocessing/filters/ifilter.h"

class VoxelGrid;

class DistanceFieldFilter : public IFilter
{
public:
    DistanceFieldFilter(glm::vec3 voxelSize, float threshold);

    void SetGrid(std::shared_ptr<VoxelGrid> grid);
    void SetInput(std::shared_ptr<Raster> raster);
    void SetOnProcessor(bool onProcessor) { m_onProcessor = onProcessor; }
    std::shared_ptr<Raster> Process() override;
    void ReleaseResources();

    // The strides of the flooding passes for a tile size, in order (none when the size's
    // three axes add up to less than 4).
    static std::vector<glm::ivec3> Strides(glm::ivec3 size);

private:
    glm::vec3 m_voxelSize;
    float m_threshold;
    bool m_onProcessor = false;
    std::shared_ptr<VoxelGrid> m_grid;
    std::shared_ptr<Raster> m_raster;
};
