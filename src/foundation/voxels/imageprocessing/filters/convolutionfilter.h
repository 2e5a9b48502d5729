#pragma once
// ConvolutionFilter is the counter's first stage on one tile of a brick: the compute program
// "Convolution.cs" writes, per voxel of the tile, one 8-bit value from the brick's channel
// around the tile position, smoothed over a window that grows with the kernel size, and 0
// where that value lies below the threshold (docs/mask-programs.md states the program).
//
// Use: SetKernelSize, SetChannel, SetTile, SetInputGrid (the brick, not owned) and
// SetOutputGrid (a grid the caller created), then Process, which uploads a zeroed R8 raster
// of the result size into the output grid, runs the program into it and returns the raster
// read back. ReleaseResources drops the brick and the output grid.
//
// On the processor (SetOnProcessor, for a software rasteriser): the brick's channel is read
// back over the tile's reach and convolved by ProcessorPasses::Convolve, which gives the
// program's bytes; the result is uploaded into the output grid as the program would have left
// it. Bricks of other than 8- or 16-bit normalised channels, or whose channel reads a constant,
// take the program.
//
// Failure: without a brick, an output grid or a program, or with an empty result size,
// Process raises an assertion and returns null; nothing is written.
//
// Thread safety: the thread that owns the GL context.

#include <memory>

#include <glm/vec3.hpp>

#include "foundation/voxels/imageprocessing/filters/ifilter.h"

class VoxelGrid;

class ConvolutionFilter : public IFilter
{
public:
    explicit ConvolutionFilter(float threshold);

    // The blob size in finest voxels.
    void SetKernelSize(float x, float y, float z);
    void SetChannel(int channel);
    // The tile's minimum corner inside the brick, its size (multiples of 4) and how many
    // finest voxels one brick voxel spans per axis.
    void SetTile(glm::ivec3 min, glm::ivec3 resultSize, glm::vec3 levelScale);
    void SetInputGrid(const VoxelGrid* grid);
    void SetOutputGrid(std::shared_ptr<VoxelGrid> grid);
    void SetOnProcessor(bool onProcessor) { m_onProcessor = onProcessor; }
    std::shared_ptr<Raster> Process() override;
    void ReleaseResources();

    float GetThreshold() const { return m_threshold; }
    glm::vec3 GetKernelSize() const { return m_kernelSize; }
    int GetChannel() const { return m_channel; }

private:
    std::shared_ptr<Raster> ProcessOnProcessor();

    float m_threshold;
    bool m_onProcessor = false;
    glm::vec3 m_kernelSize = glm::vec3(1.0f);
    glm::vec3 m_levelScale = glm::vec3(1.0f);
    glm::ivec3 m_resultSize = glm::ivec3(0);
    glm::ivec3 m_min = glm::ivec3(0);
    int m_channel = 0;
    const VoxelGrid* m_input = nullptr;
    std::shared_ptr<VoxelGrid> m_output;
};
