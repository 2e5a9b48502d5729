// Per-mask statistics of a project's volume (see maskstatscalculator.h).

#include "foundation/maskstatscalculator/maskstatscalculator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/maskoctreereader.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

// The four channel groups, channel c of each field.
using Field = double MaskStat::*;
// Each table maps a channel number to the matching field, so stat.*kMin[2] is minB. The order R,
// G, B, A must be the same in every table, and an index must stay below 4.
constexpr Field kMin[4] = {&MaskStat::minR, &MaskStat::minG, &MaskStat::minB, &MaskStat::minA};
constexpr Field kMax[4] = {&MaskStat::maxR, &MaskStat::maxG, &MaskStat::maxB, &MaskStat::maxA};
constexpr Field kSum[4] = {&MaskStat::sumR, &MaskStat::sumG, &MaskStat::sumB, &MaskStat::sumA};
constexpr Field kMean[4] = {&MaskStat::meanR, &MaskStat::meanG, &MaskStat::meanB, &MaskStat::meanA};
// Despite the name, these fields hold the sum of squared deviations from the running mean, not of
// the raw squares; FinishRecords divides them to get the variance.
constexpr Field kSumSqrs[4] = {&MaskStat::sumSqrsR, &MaskStat::sumSqrsG, &MaskStat::sumSqrsB, &MaskStat::sumSqrsA};
constexpr Field kVariance[4] = {&MaskStat::varianceR, &MaskStat::varianceG, &MaskStat::varianceB,
                                &MaskStat::varianceA};

// Channels of a raster type whose values the statistics read (none for half floats).
int ChannelsOf(Raster::DataType type)
{
    // Half floats reach the default and give 0, which makes AccumulateStats count voxels and
    // positions but read no values.
    switch (type)
    {
    case Raster::R8: case Raster::R16: case Raster::R32: case Raster::RF: return 1;
    case Raster::RG8: case Raster::RG16: case Raster::RG32: case Raster::RGF: return 2;
    case Raster::RGB8: case Raster::RGB16: case Raster::RGB32: case Raster::RGBF: return 3;
    case Raster::RGBA8: case Raster::RGBA16: case Raster::RGBA32: case Raster::RGBAF: return 4;
    default: return 0;
    }
}

} // namespace

// The state of one calculation's walk.
struct MaskStatsCalculator::Walk
{
    // First voxel of the walked box in the volume; it stays zero when the whole volume is walked.
    glm::vec3 origin = glm::vec3(0.0f);
    // Middle of the box in voxel indices counted from origin; positions are summed relative to it.
    glm::dvec3 centre = glm::dvec3(0.0);
    double voxelVolume = 0.0;
    // SIZE_MAX is past the end of any result list, so the first run has to look its record up. An
    // index is kept instead of a pointer because the list may move when it grows.
    size_t previous = SIZE_MAX; // index of the record of the previous voxel
};

// The status and counters are read out one by one, so the copy is a consistent picture only if the
// source is not calculating at that moment.
MaskStatsCalculator::MaskStatsCalculator(const MaskStatsCalculator& other)
    : m_project(other.m_project), m_status(other.m_status.load()), m_numVoxelsProcessed(other.m_numVoxelsProcessed.load()),
      m_totalVoxelCount(other.m_totalVoxelCount.load()), m_results(other.m_results)
{
}

// The source gives up its project and records but keeps its status and counters; SetProject or
// Clear brings it back to idle.
MaskStatsCalculator::MaskStatsCalculator(MaskStatsCalculator&& other) noexcept
    : m_project(other.m_project), m_status(other.m_status.load()), m_numVoxelsProcessed(other.m_numVoxelsProcessed.load()),
      m_totalVoxelCount(other.m_totalVoxelCount.load()), m_results(std::move(other.m_results))
{
    other.m_project = ProjectIO::Project();
    other.m_results.clear();
}

MaskStatsCalculator& MaskStatsCalculator::operator=(const MaskStatsCalculator& other)
{
    if (this != &other)
    {
        m_project = other.m_project;
        m_status.store(other.m_status.load());
        m_numVoxelsProcessed.store(other.m_numVoxelsProcessed.load());
        m_totalVoxelCount.store(other.m_totalVoxelCount.load());
        m_results = other.m_results;
    }
    return *this;
}

MaskStatsCalculator& MaskStatsCalculator::operator=(MaskStatsCalculator&& other) noexcept
{
    // The cast selects the copy assignment, so the records are copied first and the source is
    // emptied afterwards. Without the self check, assigning an object to itself would wipe its
    // project and results.
    if (this != &other)
    {
        *this = static_cast<const MaskStatsCalculator&>(other);
        other.m_project = ProjectIO::Project();
        other.m_results.clear();
    }
    return *this;
}

void MaskStatsCalculator::SetProject(ProjectIO::Project project)
{
    // Records of the previous project would be meaningless for the new one, so changing the
    // project also drops the results and returns the status to idle.
    m_project = project;
    Clear();
}

// Needed before each further calculation, since Calculate refuses any status but idle. It must not
// overlap a running walk, which adds to the records without a lock.
void MaskStatsCalculator::Clear()
{
    m_results.clear();
    m_numVoxelsProcessed.store(0);
    m_totalVoxelCount.store(0);
    // Idle is set last, so whoever sees it finds the records and counters already reset.
    m_status.store(MSS_IDLE);
}

// Walks the image blocks of the whole volume (masks from the octree) or of one region's box (masks
// from the region's raster) and adds each run of equal mask ids to that id's record. It returns
// false if the status is not idle, the region has no box, or the walk did not cover every voxel.
bool MaskStatsCalculator::Calculate(const std::string& experiment, bool useMaskOctree, int roiIndex)
{
    if (m_status.load() != MSS_IDLE)
        return false;
    ProjectIO::Project project = m_project;
    const glm::ivec3 dims = project.GetProjectDimensionsInUnitVoxels();
    const int height = project.GetPyramidHeight();

    Walk walk;
    glm::vec3 size(0.0f);
    Raster regionMask;
    MaskOctreeReader maskReader;
    if (useMaskOctree)
    {
        // The whole volume is the box here, so walk.origin stays zero and the experiment and
        // region index are not used.
        size = glm::vec3(dims);
        maskReader.Init(project, int32_t(project.GetDataType()), int32_t(project.GetChannelCount()),
                        project.GetBlockSize(), 0, height);
    }
    else
    {
        // The corners are rounded outwards on the voxel grid, whose lines lie at half units of
        // the centred frame where a dimension is odd: rounded after moving the origin to the
        // volume's corner, a whole-volume box stays inside the volume.
        const ProjectIO::CoordinateFrame frame(glm::vec3(1.0f), glm::vec3(dims));
        // Rounding outwards keeps voxels that the box only partly covers: corners at 2.3 and 6.5
        // become 2 and 7, a size of 5, which takes in voxels 2 to 6.
        const glm::vec3 from = glm::floor(frame.FromCustomFrame(project.GetMinROIPoint(experiment, roiIndex), 1, 1));
        const glm::vec3 to = glm::ceil(frame.FromCustomFrame(project.GetMaxROIPoint(experiment, roiIndex), 1, 1));
        size = glm::trunc(glm::abs(to - from));
        walk.origin = from;
        // A region that is not stored has no box: walking it would report an empty success.
        if (size.x <= 0.0f || size.y <= 0.0f || size.z <= 0.0f)
        {
            Print(LOG_WARNING, "Mask statistics: region %d of \"%s\" has no stored box", roiIndex, experiment.c_str());
            return false;
        }
        // This raster is requested at the size of the box, so it is indexed from the box's corner,
        // unlike the octree's mask blocks.
        regionMask = project.GetMaskRaster(experiment, glm::ivec3(size), roiIndex);
    }

    // The middle lies between voxel indices when the size is even: size 4 gives 1.5, so the
    // positions run from -1.5 to 1.5 and cancel out over a full row.
    walk.centre = (glm::dvec3(size) - 1.0) * 0.5;
    // Each factor is widened before multiplying, as a volume of 2048 voxels a side already exceeds
    // 32 bits. The total is stored before the status changes, so a poller that sees the
    // calculation running can work out its progress.
    m_totalVoxelCount.store(uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z));
    const glm::vec3 voxel = project.GetVoxelSize();
    walk.voxelVolume = double(voxel.y * voxel.x * voxel.z);

    // A Stop that came while the region was being set up must not be overwritten: the
    // front end asked for no calculation, and nothing is walked.
    MaskStatsStatus idle = MSS_IDLE;
    // The exchange succeeds just from idle, so if two callers get this far, one of them goes on
    // and the other returns false.
    if (!m_status.compare_exchange_strong(idle, MSS_CALCULATING))
        return false;
    const bool walked = ReadBoxFromBlocks(
        project, 0, height, walk.origin, size, true,
        [&](Block& block, Raster& piece, glm::vec3& start, glm::vec3&, glm::vec3& samplePoint)
        {
            // A block that begins before the box would give a negative offset, but its piece
            // starts at the box's edge, hence the clamp. With the origin at 10, a block at 8 gives
            // 0 and a block at 16 gives 6.
            const glm::ivec3 rel = glm::ivec3(glm::max(glm::vec3(0.0f), block.offset - walk.origin));
            if (useMaskOctree)
            {
                // The mask block covers the same voxels as the image block.
                const MaskBlock mask = maskReader.GetBlockByPoint(0, height, samplePoint);
                // The mask raster is indexed within the block, so it is read from start, while rel
                // still gives the piece's place in the box for the centroid.
                return ProcessBlock(walk, piece, mask.raster, rel, glm::ivec3(start));
            }
            // The region's raster and the positions both count from the box's corner, so rel
            // serves for both.
            return ProcessBlock(walk, piece, regionMask, rel, rel);
        });

    // Rows are counted as they are finished, so a lower count means that the walk was stopped or
    // that part of the box was not visited. The status is then not moved to finished.
    if (m_numVoxelsProcessed.load() != m_totalVoxelCount.load())
        return false;
    MaskStatsStatus expected = MSS_CALCULATING;
    // A Stop that arrives after the last row stays in force, because finished replaces just the
    // calculating state.
    m_status.compare_exchange_strong(expected, MSS_FINISHED);
    return walked;
}

// Picks the value type for the piece's raster type and passes the walk's stop signal on: false
// ends the walk, either because of a Stop or because the type is not supported.
bool MaskStatsCalculator::ProcessBlock(Walk& walk, const Raster& piece, const Raster& mask, glm::ivec3 rel,
                                       glm::ivec3 maskOffset)
{
    bool going = true;
    switch (piece.GetDataType())
    {
    case Raster::R8: case Raster::RG8: case Raster::RGB8: case Raster::RGBA8:
        going = AccumulateStats<uint8_t>(walk, piece, mask, rel, maskOffset, ChannelsOf(piece.GetDataType()));
        break;
    case Raster::R16: case Raster::RG16: case Raster::RGB16: case Raster::RGBA16:
        going = AccumulateStats<uint16_t>(walk, piece, mask, rel, maskOffset, ChannelsOf(piece.GetDataType()));
        break;
    case Raster::R32: case Raster::RG32: case Raster::RGB32: case Raster::RGBA32:
        going = AccumulateStats<uint32_t>(walk, piece, mask, rel, maskOffset, ChannelsOf(piece.GetDataType()));
        break;
    case Raster::RF: case Raster::RGF: case Raster::RGBF: case Raster::RGBAF:
    // Half floats share the float version without being read as floats: ChannelsOf gives 0 for
    // them, so their voxels add to counts, volumes and positions alone.
    case Raster::RHF: case Raster::RGHF: case Raster::RGBHF: case Raster::RGBAHF:
        going = AccumulateStats<float>(walk, piece, mask, rel, maskOffset, ChannelsOf(piece.GetDataType()));
        break;
    default:
        ErrorMessage("The data type of this project is not supported for statistics");
        return false;
    }
    // Runs after each block, and after a stopped one too, so the centroids and variances match the
    // sums gathered so far. They are derived afresh from those sums, so repeating this does no
    // harm.
    FinishRecords();
    return going;
}

namespace
{

// The moments of one channel over a run of voxels: its sum, minimum, maximum, mean and the sum
// of squared deviations from that mean.
struct RunMoments
{
    double sum = 0.0, low = 0.0, high = 0.0, mean = 0.0, squares = 0.0;
};

// The moments of every stride-th value from first on, count values (count > 0). Small integers
// are summed exactly, values and squares alike; other types take two passes in double, the
// deviations summed in four lanes so that the additions need not wait on each other.
template <typename T> RunMoments ChannelRun(const T* first, size_t count, size_t stride)
{
    RunMoments run;
    const double n = double(count);
    // The squares fit 64 bits: the largest 16-bit value squared is below 2^32, so even 2^32 values
    // could be added, and a run is never longer than one row.
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2)
    {
        uint64_t sum = 0, squares = 0;
        T low = first[0], high = first[0];
        size_t i = 0;
        // Values lie side by side just for single-channel data; interleaved channels skip this
        // block and go through the plain loop below.
        if (stride == 1)
        {
            // Eight lanes of fixed width, which the compiler maps onto vector registers.
            constexpr size_t Lanes = 8;
            uint64_t laneSums[Lanes] = {}, laneSquares[Lanes] = {};
            T laneLow[Lanes], laneHigh[Lanes];
            // Seeding the lanes with a real value lets them be joined safely even when the run is
            // shorter than eight values and the lanes never ran.
            for (size_t k = 0; k < Lanes; ++k)
                laneLow[k] = laneHigh[k] = first[0];
            for (; i + Lanes <= count; i += Lanes)
                for (size_t k = 0; k < Lanes; ++k)
                {
                    const T v = first[i + k];
                    laneSums[k] += v;
                    laneSquares[k] += uint64_t(v) * uint64_t(v);
                    laneLow[k] = std::min(laneLow[k], v);
                    laneHigh[k] = std::max(laneHigh[k], v);
                }
            for (size_t k = 0; k < Lanes; ++k)
            {
                sum += laneSums[k];
                squares += laneSquares[k];
                low = std::min(low, laneLow[k]);
                high = std::max(high, laneHigh[k]);
            }
        }
        // Continues where the lanes ended: of 19 values they take 16 and this loop the last 3.
        // With a stride above 1 it takes the whole run.
        for (; i < count; ++i)
        {
            const T v = first[i * stride];
            sum += v;
            squares += uint64_t(v) * uint64_t(v);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        run.sum = double(sum);
        run.low = double(low);
        run.high = double(high);
        // The squares follow from n * squares - sum * sum, which cannot be negative, so the
        // unsigned subtraction does not wrap. For 1, 2, 3 it is 3 * 14 - 36 = 6, and 6 / 3 = 2
        // equals the squared deviations 1 + 0 + 1.
        run.mean = run.sum / n;
        // n * squares - sum * sum is exact in 128 bits: the deviations lose nothing to cancellation.
        const unsigned __int128 spread =
            (unsigned __int128)(count) * squares - (unsigned __int128)(sum) * sum;
        run.squares = double(spread) / n;
    }
    else
    {
        // The mean must be known before deviations can be summed, hence the second pass. A NaN
        // after the first value leaves low and high alone but turns the sum, mean and squares into
        // NaN; a NaN in first place stays in low and high as well.
        double sum = 0.0, low = double(first[0]), high = low;
        for (size_t i = 0; i < count; ++i)
        {
            const double v = double(first[i * stride]);
            sum += v;
            low = std::min(low, v);
            if (v >= high)
                high = v;
        }
        run.sum = sum;
        run.low = low;
        run.high = high;
        run.mean = sum / n;
        double lanes[4] = {0.0, 0.0, 0.0, 0.0};
        size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (size_t k = 0; k < 4; ++k)
            {
                const double d = double(first[(i + k) * stride]) - run.mean;
                lanes[k] += d * d;
            }
        for (; i < count; ++i)
        {
            const double d = double(first[i * stride]) - run.mean;
            // The up to three values left over go to the first lane.
            lanes[0] += d * d;
        }
        run.squares = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
    return run;
}

} // namespace

// Adds one piece to the records row by row. rel is the piece's place in the box and is used for
// positions; maskOffset is its place in the mask raster and is used for ids.
template <typename T>
bool MaskStatsCalculator::AccumulateStats(Walk& walk, const Raster& piece, const Raster& mask, glm::ivec3 rel,
                                          glm::ivec3 maskOffset, int channels)
{
    const glm::ivec3 size = piece.GetSize();
    // Distance between voxels in values of T. For half floats the division can give 0 (2 bytes /
    // 4), which the lower bound raises to 1.
    const int perVoxel = std::max<int>(1, int(piece.GetBytesPerVoxel() / sizeof(T)));
    // Without a usable R16 mask, all voxels of the piece are counted under id 0.
    const bool hasMask = mask.Valid() && mask.GetDataType() == Raster::R16;
    const glm::ivec3 maskSize = hasMask ? mask.GetSize() : glm::ivec3(0);
    // Voxels from maskEnd on lie past the mask's row (or there is no mask row) and count as id 0.
    const int rowMaskEnd = std::clamp(maskSize.x - maskOffset.x, 0, size.x);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Checked before a row is touched, so a Stop leaves whole rows in the records and the
            // progress count agrees with them.
            if (m_status.load(std::memory_order_relaxed) == MSS_STOPPED)
                return false;
            const T* row = reinterpret_cast<const T*>(piece.GetScanLinePtr(y, z));
            const int my = y + maskOffset.y, mz = z + maskOffset.z;
            const uint16_t* maskRow = hasMask && my < maskSize.y && mz < maskSize.z
                                          ? reinterpret_cast<const uint16_t*>(mask.GetScanLinePtr(my, mz))
                                          : nullptr;
            // The row is taken in runs of voxels of one mask id, each run folded into its record
            // at once.
            const int maskEnd = maskRow != nullptr ? rowMaskEnd : 0;
            // ids[x] may be read just for x below maskEnd. With a mask 64 wide, an offset of 60
            // and a piece 10 wide, maskEnd is 4 and voxels 4 to 9 count as id 0.
            const uint16_t* ids = maskRow != nullptr ? maskRow + maskOffset.x : nullptr;
            for (int x = 0; x < size.x;)
            {
                const int32_t id = x < maskEnd ? ids[x] : 0;
                int end = x + 1;
                // Past the mask, the rest of the row is one run of id 0, and an id 0 run that
                // reaches the mask's end is merged with it. Ids 0 0 5 5 0 with maskEnd 5 in a row
                // of 8 give the runs 0-1, 2-3 and 4-7.
                if (x >= maskEnd)
                    end = size.x;
                else
                {
                    while (end < maskEnd && ids[end] == id)
                        ++end;
                    if (end == maskEnd && id == 0)
                        end = size.x;
                }
                // Neighbouring runs often share an id, so the last record is tried before the list
                // is searched. The size check also catches the SIZE_MAX start value.
                if (walk.previous >= m_results.size() || m_results[walk.previous].maskId != id)
                {
                    walk.previous = SIZE_MAX;
                    for (size_t i = 0; i < m_results.size(); ++i)
                        if (m_results[i].maskId == id)
                        {
                            walk.previous = i;
                            break;
                        }
                    if (walk.previous == SIZE_MAX)
                    {
                        // Records are created in the order in which their ids are first met, one
                        // per id; ExportResultsToCSV sorts them later.
                        m_results.emplace_back();
                        m_results.back().maskId = id;
                        walk.previous = m_results.size() - 1;
                    }
                }
                // Taken after the list may have grown; a reference from before emplace_back could
                // dangle.
                MaskStat& stat = m_results[walk.previous];
                const uint64_t count = uint64_t(end - x);
                // The count without this run tells whether the record is new and serves as the
                // older group's weight when the moments are joined.
                const uint64_t before = stat.voxelCount;
                stat.voxelCount += count;
                stat.voxelVolumes += double(count) * walk.voxelVolume;
                // Positions are whole or half units: their sums are exact either way.
                const glm::dvec3 at = glm::dvec3(rel + glm::ivec3(x, y, z)) - walk.centre;
                // Along x the positions rise by one, so the run adds count * at.x plus 0 + 1 + ...
                // + (count - 1). Four voxels from -1.5 give -6 + 6 = 0. The halving is exact
                // because one of two neighbouring numbers is even.
                stat.voxelPositionsFromCenterSum +=
                    glm::dvec3(double(count) * at.x + double(count * (count - 1) / 2), double(count) * at.y,
                               double(count) * at.z);
                if (channels > 0)
                {
                    stat.numChannels = channels;
                    const T* voxels = row + size_t(x) * size_t(perVoxel);
                    // A new record gets zeros in the channels that the data does not have.
                    if (before == 0)
                        for (int c = channels; c < 4; ++c)
                            stat.*kMin[c] = stat.*kMax[c] = stat.*kSum[c] = stat.*kMean[c] = stat.*kSumSqrs[c] = 0.0;
                    for (int c = 0; c < channels; ++c)
                    {
                        const RunMoments run = ChannelRun(voxels + c, size_t(count), size_t(perVoxel));
                        // The first run is taken over as it is: a new record has no minimum or
                        // maximum yet to compare with.
                        if (before == 0)
                        {
                            stat.*kMin[c] = run.low;
                            stat.*kMax[c] = run.high;
                            stat.*kSum[c] = run.sum;
                            stat.*kMean[c] = run.mean;
                            stat.*kSumSqrs[c] = run.squares;
                            continue;
                        }
                        stat.*kMin[c] = std::min(stat.*kMin[c], run.low);
                        if (run.high >= stat.*kMax[c])
                            stat.*kMax[c] = run.high;
                        stat.*kSum[c] += run.sum;
                        // Two groups' moments joined: the mean moves by its share of the
                        // difference, the squares gain the spread between the two means.
                        const double total = double(stat.voxelCount);
                        // voxelCount already includes this run. Joining 1, 3 (mean 2, squares 2)
                        // with 5, 7 (mean 6, squares 2) gives d = 4, mean 2 + 4 * 2 / 4 = 4 and
                        // squares 2 + 2 + 16 * 4 / 4 = 20, the same as for the four values at
                        // once.
                        const double d = run.mean - stat.*kMean[c];
                        stat.*kMean[c] += d * (double(count) / total);
                        stat.*kSumSqrs[c] += run.squares + d * d * (double(before) * double(count) / total);
                    }
                }
                x = end;
            }
            // Published per row so that a poller sees the progress.
            m_numVoxelsProcessed.fetch_add(uint64_t(size.x));
        }
    return true;
}

// Derives centroids and variances from the sums without changing the sums, so more blocks can be
// added afterwards.
void MaskStatsCalculator::FinishRecords()
{
    for (MaskStat& stat : m_results)
    {
        if (stat.voxelCount == 0)
            continue;
        const double n = double(stat.voxelCount);
        // The centroid is in voxels relative to the box's middle; the export multiplies it by the
        // voxel size.
        stat.centroidX = stat.voxelPositionsFromCenterSum.x / n;
        stat.centroidY = stat.voxelPositionsFromCenterSum.y / n;
        stat.centroidZ = stat.voxelPositionsFromCenterSum.z / n;
        // This is the sample variance, divided by n - 1; a single voxel gets 0 instead of a
        // division by zero.
        for (int c = 0; c < stat.numChannels && c < 4; ++c)
            stat.*kVariance[c] = stat.voxelCount > 1 ? stat.*kSumSqrs[c] / (n - 1.0) : 0.0;
    }
}

bool MaskStatsCalculator::ExportResultsToCSV(const std::string& path)
{
    // Sorts the stored records themselves, so their order changes for later readers of the results
    // too; id 0, if present, comes first.
    std::stable_sort(m_results.begin(), m_results.end(),
                     [](const MaskStat& a, const MaskStat& b) { return a.maskId < b.maskId; });

    // The micro sign may arrive as either of two UTF-8 characters; both become the single byte
    // \xB5, in the same one-byte encoding as the \xB3 in the header. Other units are written as
    // stored.
    std::string unit = m_project.GetVoxelUnit();
    if (unit.empty() || unit == "??")
        unit = "voxels";
    else if (unit == "\xCE\xBCm" || unit == "\xC2\xB5m")
        unit = "\xB5m";

    // The text is gathered whole and replaces the file as a careful saver writes it.
    std::string whole;
    const auto write = [&](const std::string& text) { whole += text; };
    const auto number = [](double value)
    {
        char text[64];
        // Six significant digits are kept, so 1234567 is written as 1.23457e+06.
        std::snprintf(text, sizeof(text), "%g", value);
        return std::string(text);
    };
    // Without records there is no header either, and the file is written empty.
    if (!m_results.empty())
    {
        write("Mask,Volume (" + unit + "\xB3" + "),Centroid X (" + unit + "),Centroid Y (" + unit + "),Centroid Z (" +
              unit + ")");
        // The first record decides the intensity columns for the whole table; with 0 channels the
        // header ends after the centroid.
        const int channels = m_results.front().numChannels;
        if (channels == 1)
            write(",Min Intensity,Max Intensity,Sum Intensity,Mean Intensity,Standard Deviation Intensity");
        else if (channels >= 2 && channels <= 4)
            for (int k = 1; k <= channels; ++k)
            {
                const std::string c = std::to_string(k);
                write(",Min Ch. " + c + " Intensity,Max Ch. " + c + " Intensity,Sum Ch. " + c + " Intensity,Mean Ch. " +
                      c + " Intensity,Standard Deviation Ch. " + c + " Intensity");
            }
    }
    const glm::vec3 voxel = m_project.GetVoxelSize();
    for (const MaskStat& stat : m_results)
    {
        // Each row brings its own leading line feed, so the header needs none and the file ends
        // without one.
        std::string row = "\n" + std::to_string(stat.maskId) + "," + number(stat.voxelVolumes) + "," +
                          number(double(voxel.x) * stat.centroidX) + "," + number(double(voxel.y) * stat.centroidY) +
                          "," + number(double(voxel.z) * stat.centroidZ);
        // The order must match the header: minimum, maximum, sum, mean, standard deviation. The
        // last is the root of the variance set by FinishRecords.
        for (int c = 0; c < stat.numChannels && c < 4; ++c)
            row += "," + number(stat.*kMin[c]) + "," + number(stat.*kMax[c]) + "," + number(stat.*kSum[c]) + "," +
                   number(stat.*kMean[c]) + "," + number(std::sqrt(stat.*kVariance[c]));
        write(row);
    }
    std::string failure;
    if (SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, whole.data(), whole.size(), &failure))
        return true;
    Print(LOG_ERROR, "Writing the mask statistics to \"%s\" failed: %s", path.c_str(), failure.c_str());
    return false;
}
