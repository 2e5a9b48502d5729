#pragma once
// HillClimbers is the counter's last stage: climbers start on a regular grid of seeds (one
// per kernel size in brick voxels) in a tile's distance field and walk uphill to its maxima;
// climbers that end on a value of 128 or more give candidate centres, which ClusterPoints
// merges into one centre per blob. Positions are in scene units (physical units, origin at the
// centre of the volume): a tile voxel p gives (p - size/2) x level scale x voxel size + the
// tile's centre.
//
// One climb: the window [p - spacing, p + spacing] (clipped to the tile) is searched for its
// largest value; the climber moves to the mean position of the window's voxels holding it,
// rounded to the nearest voxel (halves up), until it stays put or 201 steps have passed.
// RunOnCpu climbs on the processor (the calling thread with the processor passes' workers,
// ProcessorPasses::ClimbFrom) and places a point at its voxel's centre; Run climbs
// on the GPU with "Climber.cs" (the same walk, one climber per seed of the whole grid cells)
// and places it at its voxel's corner with an integer half size, so the two differ by up to
// half a voxel per axis. Run clusters its points, RunOnCpu leaves that to the caller. With
// SetOnProcessor (a software rasteriser) Run walks the program's climbers on the processor
// (ProcessorPasses::ClimbGrid), with the program's seeds and placement, so its points are the
// program's.
//
// Clustering: equal points merge with a multiplicity; points within 2R (R = the kernel size
// in voxels x the voxel size along x, the blob radius in scene units) are linked when the
// intersection over union of their spheres of radius R exceeds 0.1; the best-linked points
// open clusters greedily and each cluster gives the multiplicity-weighted mean of its members.
//
// Progress: GetProgress is 0 before the first clustering, rises through its four steps and is
// exactly 1 once a clustering has finished (and stays at most 1).
//
// Thread safety: Run (and SetInput) on the thread that owns the GL context; RunOnCpu from any
// number of workers at once (it only reads the object); ClusterPoints from one thread at a
// time; GetProgress from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

class Raster;
class VoxelGrid;

class HillClimbers
{
public:
    // kernelSize: the blob size in finest voxels.
    HillClimbers(glm::vec3 voxelSize, glm::vec3 kernelSize);

    void SetInput(std::shared_ptr<VoxelGrid> grid, std::shared_ptr<Raster> raster, glm::vec3 centre,
                  glm::vec3 levelScale);
    // The GPU climbers over the input, then ClusterPoints. The input is let go afterwards.
    std::vector<glm::vec3> Run();
    void SetOnProcessor(bool onProcessor) { m_onProcessor = onProcessor; }
    // The CPU climbers over an R8 tile; not clustered.
    std::vector<glm::vec3> RunOnCpu(const Raster& raster, glm::vec3 centre, glm::vec3 levelScale) const;
    std::vector<glm::vec3> ClusterPoints(const std::vector<glm::vec3>& points);
    float GetProgress() const;

    // R of the clustering, in scene units.
    float GetClusterRadius() const;
    // The end voxel of one climb from the seed over an R8 tile.
    static glm::ivec3 Climb(const Raster& raster, glm::ivec3 seed, glm::ivec3 spacing);
    // The intersection over union of two spheres of radius r whose centres are d apart.
    static double Overlap(double d, double r);

private:
    void BeginStage(uint64_t items, bool first);
    void EndStage();

    glm::vec3 m_voxelSize;
    glm::vec3 m_kernelSize;
    std::shared_ptr<VoxelGrid> m_grid;
    std::shared_ptr<Raster> m_raster;
    glm::vec3 m_centre = glm::vec3(0.0f);
    glm::vec3 m_levelScale = glm::vec3(1.0f);
    bool m_onProcessor = false;
    std::atomic<int> m_stagesDone{0};
    std::atomic<uint64_t> m_done{0};
    std::atomic<uint64_t> m_items{1};
};
