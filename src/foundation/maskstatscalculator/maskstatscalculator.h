#pragma once
// MaskStatsCalculator measures a project's masks: for every mask id met in the analysed region
// it counts the voxels, sums their physical volume, finds their centroid (relative to the
// region's centre, in voxels) and, per channel, the minimum, maximum, sum, mean and sample
// variance of the image under the mask. The region is either the whole volume with the masks
// of the project's mask octree ("<name>.lvk"), or the box of one stored region with its stored
// mask raster. ExportResultsToCSV writes the results (ISO 8859-1 text, docs/mask-statistics.md).
//
// The Core builds one calculator for the run. Calculate works synchronously on the caller's
// thread, walking the finest level of time point 0 one block at a time; the status and the
// two voxel counters may be read, and Stop called, from any other thread meanwhile (a stop
// takes effect within one row of voxels; one that comes before the walk begins leaves the
// region unwalked, and the status stays MSS_STOPPED whenever the stop came). Clear, SetProject and ExportResultsToCSV must not
// overlap a calculation.
//
// Failures: a calculation that did not visit the whole region (stopped, blocks missing, a box
// reaching beyond the volume) returns false and keeps what it gathered; a region that is not
// stored returns false (logged) without walking; an unsupported data type shows an error. An
// export that cannot open or write its file returns false.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "projectfileio/project.h"

class Raster;

enum MaskStatsStatus : int32_t
{
    MSS_IDLE = 0,
    MSS_CALCULATING = 1,
    MSS_FINISHED = 2,
    MSS_STOPPED = 3,
};

// The statistics of one mask id. sumSqrs* is the running sum of squared deviations from the
// running mean (Welford), variance* the sample variance derived from it.
struct MaskStat
{
    int32_t maskId = 0;
    uint64_t voxelCount = 0;
    double voxelVolumes = 0.0;
    double minR = 0.0, maxR = 0.0, sumR = 0.0, meanR = 0.0, sumSqrsR = 0.0, varianceR = 0.0;
    double minG = 0.0, maxG = 0.0, sumG = 0.0, meanG = 0.0, sumSqrsG = 0.0, varianceG = 0.0;
    double minB = 0.0, maxB = 0.0, sumB = 0.0, meanB = 0.0, sumSqrsB = 0.0, varianceB = 0.0;
    double minA = 0.0, maxA = 0.0, sumA = 0.0, meanA = 0.0, sumSqrsA = 0.0, varianceA = 0.0;
    double centroidX = 0.0, centroidY = 0.0, centroidZ = 0.0;
    int32_t numChannels = 0;
    glm::dvec3 voxelPositionsFromCenterSum = glm::dvec3(0.0);
};

class MaskStatsCalculator
{
public:
    MaskStatsCalculator() = default;
    MaskStatsCalculator(const MaskStatsCalculator& other);
    MaskStatsCalculator(MaskStatsCalculator&& other) noexcept;
    MaskStatsCalculator& operator=(const MaskStatsCalculator& other);
    MaskStatsCalculator& operator=(MaskStatsCalculator&& other) noexcept;

    // Takes the project and clears the results.
    void SetProject(ProjectIO::Project project);
    // Empties the results, zeroes the counters, status MSS_IDLE.
    void Clear();
    // Computes the statistics (see above). experiment and roiIndex name the stored region and
    // matter only without useMaskOctree. REQUIRES: status MSS_IDLE (else false at once).
    bool Calculate(const std::string& experiment, bool useMaskOctree, int roiIndex = 0);
    // Any thread: the running calculation ends at its next row; stays stopped until Clear.
    void Stop() { m_status.store(MSS_STOPPED); }
    MaskStatsStatus GetMaskStatisticsStatus() const { return m_status.load(); }
    uint64_t GetNumVoxelsProcessed() const { return m_numVoxelsProcessed.load(); }
    uint64_t GetTotalVoxelCount() const { return m_totalVoxelCount.load(); }
    // The records in the order their ids were first met (sorted by id after an export).
    const std::vector<MaskStat>& GetResults() const { return m_results; }
    // Writes the results sorted by id; false when the file cannot be opened or written.
    bool ExportResultsToCSV(const std::string& path);

private:
    struct Walk;
    bool ProcessBlock(Walk& walk, const Raster& piece, const Raster& mask, glm::ivec3 rel, glm::ivec3 maskOffset);
    template <typename T> bool AccumulateStats(Walk& walk, const Raster& piece, const Raster& mask, glm::ivec3 rel,
                                               glm::ivec3 maskOffset, int channels);
    void FinishRecords();

    ProjectIO::Project m_project;
    std::atomic<MaskStatsStatus> m_status{MSS_IDLE};
    std::atomic<uint64_t> m_numVoxelsProcessed{0};
    std::atomic<uint64_t> m_totalVoxelCount{0};
    std::vector<MaskStat> m_results;
};
