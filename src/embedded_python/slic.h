#pragma once
// SLIC is the supervoxel segmentation entry of the region-of-interest panel's launch: it takes
// a box of the volume (data: channels interleaved, resampled to the project's block size), the
// 0/1 mask (R8, same size) of its voxels inside the render's threshold, the voxel size, the
// compactness and the wanted segment count, and answers a raster of segment labels meant to
// become the renderer's mask raster. It needs no interpreter and is compiled into the engine.
//
// This build segments nothing: the answer is an empty (invalid) Raster, which callers treat
// as "no result" and which must never replace a mask.
//
// Thread safety: pure function of its arguments; callable from any thread.

#include <cstdint>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

Raster SLIC(const Raster& data, const Raster& mask, glm::vec3 voxelSize, float compactness, int32_t segmentCount);
