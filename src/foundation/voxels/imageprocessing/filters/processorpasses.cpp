#include "foundation/voxels/imageprocessing/filters/processorpasses.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/voxels/raster.h"
#include "sbframework/sbgl/gl.h"

namespace
{

constexpr int MAX_STEPS = 201;
constexpr int ACCEPTED = 128;
// A packed seed: x | y << 8 | z << 16; tiles are at most 256 voxels per axis.
constexpr int32_t NO_SEED = -1;

int32_t Pack(int x, int y, int z)
{
    return int32_t(x | (y << 8) | (z << 16));
}

size_t Index(glm::ivec3 size, int x, int y, int z)
{
    return (size_t(z) * size_t(size.y) + size_t(y)) * size_t(size.x) + size_t(x);
}

// The flooding's measure of a seed from a voxel, as the program computes it: each component
// scaled by the voxel size, then the products summed x, y, z.
float SeedDistance(int32_t seed, glm::ivec3 g, glm::vec3 voxelSize)
{
    const float dx = (float(seed & 0xff) - float(g.x)) * voxelSize.x;
    const float dy = (float((seed >> 8) & 0xff) - float(g.y)) * voxelSize.y;
    const float dz = (float((seed >> 16) & 0xff) - float(g.z)) * voxelSize.z;
    return dx * dx + dy * dy + dz * dz;
}

// Sliding maxima of a row over [i - reach, i + reach] clipped to the row.
void SlidingMax(const uint8_t* source, uint8_t* destination, int width, int reach)
{
    for (int i = 0; i < width; ++i)
    {
        const int low = std::max(i - reach, 0), high = std::min(i + reach, width - 1);
        uint8_t best = 0;
        for (int j = low; j <= high; ++j)
            best = std::max(best, source[j]);
        destination[i] = best;
    }
}

// destination[i] = the largest of the rows [r - reach, r + reach] (clipped to 0..rows - 1) at i,
// for rows of `length` bytes `stride` apart.
void SlidingMaxOfRows(const uint8_t* source, uint8_t* destination, int rows, int reach, size_t length, size_t stride)
{
    for (int r = 0; r < rows; ++r)
    {
        uint8_t* out = destination + size_t(r) * stride;
        const int low = std::max(r - reach, 0), high = std::min(r + reach, rows - 1);
        std::memcpy(out, source + size_t(low) * stride, length);
        for (int j = low + 1; j <= high; ++j)
        {
            const uint8_t* in = source + size_t(j) * stride;
            for (size_t i = 0; i < length; ++i)
                out[i] = std::max(out[i], in[i]);
        }
    }
}

// The tile's values and their window maxima, from which a climber's step needs no scan where
// the whole window is empty and scans only the rows that hold the window's largest value.
class ClimbField
{
public:
    ClimbField(const Raster& field, glm::ivec3 spacing)
        : m_field(field), m_size(field.GetSize()), m_spacing(glm::max(spacing, glm::ivec3(0)))
    {
        const size_t voxels = size_t(m_size.x) * size_t(m_size.y) * size_t(m_size.z);
        m_rowMax.resize(voxels);
        m_boxMax.resize(voxels);
        std::vector<uint8_t> planeMax(voxels);
        const size_t row = size_t(m_size.x), plane = row * size_t(m_size.y);
        ProcessorPasses::ParallelFor(m_size.z, 4,
                                     [&](int begin, int end)
                                     {
                                         for (int z = begin; z < end; ++z)
                                         {
                                             for (int y = 0; y < m_size.y; ++y)
                                                 SlidingMax(field.GetScanLinePtr(y, z), &m_rowMax[Index(m_size, 0, y, z)],
                                                            m_size.x, m_spacing.x);
                                             SlidingMaxOfRows(&m_rowMax[Index(m_size, 0, 0, z)], &planeMax[Index(m_size, 0, 0, z)],
                                                              m_size.y, m_spacing.y, row, row);
                                         }
                                     });
        // Along z in slabs of rows, each thread over whole columns of planes.
        ProcessorPasses::ParallelFor(m_size.y, 4,
                                     [&](int begin, int end)
                                     {
                                         SlidingMaxOfRows(&planeMax[size_t(begin) * row], &m_boxMax[size_t(begin) * row],
                                                          m_size.z, m_spacing.z, size_t(end - begin) * row, plane);
                                     });
    }

    // What HillClimbers::Climb gives from the seed.
    glm::ivec3 Climb(glm::ivec3 seed) const
    {
        glm::ivec3 p = seed;
        for (int step = 0; step < MAX_STEPS; ++step)
        {
            const glm::ivec3 low = glm::max(p - m_spacing, glm::ivec3(0));
            const glm::ivec3 high = glm::min(p + m_spacing + 1, m_size);
            const glm::ivec3 extent = high - low;
            if (glm::any(glm::lessThanEqual(extent, glm::ivec3(0))))
                break; // a seed whose window misses the tile stays
            // Only a seed can lie outside the tile (a mean of tile voxels lies inside): its
            // window is searched without the maxima, which are kept for the tile's voxels.
            const bool inside = glm::all(glm::lessThan(p, m_size)) && glm::all(glm::greaterThanEqual(p, glm::ivec3(0)));
            const int best = inside ? m_boxMax[Index(m_size, p.x, p.y, p.z)] : WindowMax(low, high);
            glm::ivec3 sum(0);
            int count = 0;
            if (best == 0)
            {
                // Every voxel of the window holds the largest value.
                count = extent.x * extent.y * extent.z;
                for (int axis = 0; axis < 3; ++axis)
                    sum[axis] = (low[axis] + high[axis] - 1) * extent[axis] / 2 * (count / extent[axis]);
            }
            else
            {
                for (int z = low.z; z < high.z; ++z)
                    for (int y = low.y; y < high.y; ++y)
                    {
                        if (inside && m_rowMax[Index(m_size, p.x, y, z)] != best)
                            continue;
                        const uint8_t* row = m_field.GetScanLinePtr(y, z);
                        for (int x = low.x; x < high.x; ++x)
                            if (row[x] == best)
                            {
                                sum += glm::ivec3(x, y, z);
                                ++count;
                            }
                    }
            }
            if (count == 0)
                break;
            // The mean rounded to the nearest whole voxel, halves up (all coordinates are >= 0).
            const glm::ivec3 next = (2 * sum + count) / (2 * count);
            if (next == p)
                break;
            p = next;
        }
        return p;
    }

private:
    int WindowMax(glm::ivec3 low, glm::ivec3 high) const
    {
        int best = 0;
        for (int z = low.z; z < high.z; ++z)
            for (int y = low.y; y < high.y; ++y)
            {
                const uint8_t* row = m_field.GetScanLinePtr(y, z);
                for (int x = low.x; x < high.x; ++x)
                    best = std::max(best, int(row[x]));
            }
        return best;
    }

    const Raster& m_field;
    glm::ivec3 m_size;
    glm::ivec3 m_spacing;
    // The largest value over [x - spacing, x + spacing] of each row, and over the whole window.
    std::vector<uint8_t> m_rowMax;
    std::vector<uint8_t> m_boxMax;
};

// One ParallelFor call: its parts are claimed one by one by whoever comes (the caller and the
// workers); the caller waits until every part is done, so the body outlives its use.
struct Job
{
    const std::function<void(int, int)>* body = nullptr;
    int count = 0;
    int parts = 0;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0; // guarded by mutex

    // Runs parts until none is left unclaimed; false when there was none to begin with.
    bool Work()
    {
        bool worked = false;
        for (int part = next++; part < parts; part = next++)
        {
            (*body)(int(int64_t(count) * part / parts), int(int64_t(count) * (part + 1) / parts));
            worked = true;
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == parts)
                finished.notify_all();
        }
        return worked;
    }
};

// The threads that take parts of the jobs, one less than the machine's hardware threads, made
// on first use and kept for the process (they wait on a condition when there is no job).
class Workers
{
public:
    static Workers& Get()
    {
        // Never destroyed: a worker may still be waiting when the process ends.
        static Workers* workers = new Workers();
        return *workers;
    }
    int Size() const { return int(m_threads.size()); }
    void Post(const std::shared_ptr<Job>& job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(job);
        }
        m_wake.notify_all();
    }

private:
    Workers()
    {
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < hardware; ++i)
        {
            try
            {
                m_threads.emplace_back([this] { Run(); });
            }
            catch (const std::system_error&)
            {
                break; // fewer workers; the callers do the rest
            }
        }
    }
    void Run()
    {
        for (;;)
        {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_jobs.empty(); });
                job = m_jobs.front();
                // Every part claimed: the job leaves the queue (its caller finishes it).
                if (job->next.load() >= job->parts)
                {
                    m_jobs.pop_front();
                    continue;
                }
            }
            job->Work();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs; // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

} // namespace

namespace ProcessorPasses
{

bool SoftwareRenderer()
{
    if (glGetString == nullptr)
        return false;
    const GLubyte* text = glGetString(GL_RENDERER);
    if (text == nullptr)
        return false;
    const char* renderer = reinterpret_cast<const char*>(text);
    for (const char* name : {"llvmpipe", "softpipe", "swrast"})
        if (std::strstr(renderer, name) != nullptr)
            return true;
    return false;
}

void ParallelFor(int count, int grain, const std::function<void(int, int)>& body)
{
    if (count <= 0)
        return;
    Workers& workers = Workers::Get();
    const int parts = std::clamp(count / std::max(grain, 1), 1, workers.Size() + 1);
    if (parts == 1)
    {
        body(0, count);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->parts = parts;
    workers.Post(job);
    // The calling thread works too, then waits for the parts others took.
    job->Work();
    std::unique_lock<std::mutex> lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done == job->parts; });
}

void ConvolutionReach(glm::ivec3 brickSize, glm::ivec3 tileMin, glm::ivec3 resultSize, glm::ivec3 kernel,
                      glm::ivec3& low, glm::ivec3& high)
{
    const glm::ivec3 h = glm::clamp(kernel / 4, glm::ivec3(0), glm::ivec3(2));
    low = glm::clamp(tileMin - h, glm::ivec3(0), brickSize);
    high = glm::clamp(tileMin + resultSize + h, low, brickSize);
}

Raster Convolve(const Raster& window, glm::ivec3 windowMin, glm::ivec3 tileMin, glm::ivec3 resultSize,
                glm::ivec3 kernel, float threshold)
{
    const Raster::DataType type = window.GetDataType();
    if ((type != Raster::R8 && type != Raster::R16) || glm::any(glm::lessThanEqual(resultSize, glm::ivec3(0))))
        return Raster();
    const glm::ivec3 h = glm::clamp(kernel / 4, glm::ivec3(0), glm::ivec3(2));
    // The tile's reach as floats, as the program's texel fetches give them (a normalised
    // integer times the reciprocal of its range), 0 outside the brick: adding 0 leaves a
    // float sum as it was, so the padded sum equals the program's, which skips those voxels.
    const glm::ivec3 reach = resultSize + 2 * h;
    const glm::ivec3 reachMin = tileMin - h;
    const glm::ivec3 windowSize = window.Valid() ? window.GetSize() : glm::ivec3(0);
    std::vector<float> values(size_t(reach.x) * size_t(reach.y) * size_t(reach.z), 0.0f);
    const float scale = type == Raster::R16 ? float(1.0 / 65535.0) : float(1.0 / 255.0);
    ParallelFor(reach.z, 4,
                [&](int begin, int end)
                {
                    for (int z = begin; z < end; ++z)
                        for (int y = 0; y < reach.y; ++y)
                        {
                            const glm::ivec3 w = reachMin + glm::ivec3(0, y, z) - windowMin;
                            if (w.y < 0 || w.y >= windowSize.y || w.z < 0 || w.z >= windowSize.z)
                                continue;
                            float* out = &values[Index(reach, 0, y, z)];
                            const int x0 = std::max(0, windowMin.x - reachMin.x);
                            const int x1 = std::min(reach.x, windowMin.x + windowSize.x - reachMin.x);
                            const uint8_t* row = window.GetScanLinePtr(w.y, w.z);
                            if (type == Raster::R16)
                            {
                                const uint16_t* words = reinterpret_cast<const uint16_t*>(row);
                                for (int x = x0; x < x1; ++x)
                                    out[x] = float(words[x + reachMin.x - windowMin.x]) * scale;
                            }
                            else
                            {
                                for (int x = x0; x < x1; ++x)
                                    out[x] = float(row[x + reachMin.x - windowMin.x]) * scale;
                            }
                        }
                });

    Raster result = Raster::ConstructEmpty(Raster::R8, resultSize);
    const glm::ivec3 side = 2 * h + 1;
    const float taps = float(side.x * side.y * side.z);
    ParallelFor(resultSize.z, 4,
                [&](int begin, int end)
                {
                    std::vector<float> sums(size_t(resultSize.x));
                    for (int z = begin; z < end; ++z)
                        for (int y = 0; y < resultSize.y; ++y)
                        {
                            // The taps in the program's order (z, y, x), each over the whole
                            // row, so that every voxel's sum adds the same values in order.
                            std::fill(sums.begin(), sums.end(), 0.0f);
                            for (int tz = 0; tz < side.z; ++tz)
                                for (int ty = 0; ty < side.y; ++ty)
                                {
                                    const float* row = &values[Index(reach, 0, y + ty, z + tz)];
                                    for (int tx = 0; tx < side.x; ++tx)
                                    {
                                        const float* tap = row + tx;
                                        float* sum = sums.data();
                                        for (int x = 0; x < resultSize.x; ++x)
                                            sum[x] += tap[x];
                                    }
                                }
                            uint8_t* out = result.GetScanLinePtr(y, z);
                            for (int x = 0; x < resultSize.x; ++x)
                            {
                                const float mean = sums[size_t(x)] / taps;
                                out[x] = mean < threshold ? 0 : uint8_t(std::max(1.0f, std::floor(255.0f * mean + 0.5f)));
                            }
                        }
                });
    return result;
}

void DistanceField(Raster& tile, glm::vec3 voxelSize, const std::vector<glm::ivec3>& strides)
{
    const glm::ivec3 size = tile.GetSize();
    const size_t voxels = size_t(size.x) * size_t(size.y) * size_t(size.z);
    // Background voxels name themselves; a background voxel keeps itself in every pass (no
    // other seed can be nearer than 0), so only the foreground voxels are flooded.
    std::vector<int32_t> seeds(voxels, NO_SEED);
    std::vector<uint32_t> foreground;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = tile.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                if (row[x] == 0)
                    seeds[Index(size, x, y, z)] = Pack(x, y, z);
                else
                    foreground.push_back(uint32_t(Index(size, x, y, z)));
            }
        }
    std::vector<int32_t> next = seeds;
    const auto coordinates = [&](uint32_t i)
    {
        const size_t row = i / uint32_t(size.x);
        return glm::ivec3(int(i % uint32_t(size.x)), int(row % size_t(size.y)), int(row / size_t(size.y)));
    };
    for (const glm::ivec3 stride : strides)
    {
        ParallelFor(int(foreground.size()), 4096,
                    [&](int begin, int end)
                    {
                        for (int f = begin; f < end; ++f)
                        {
                            const uint32_t i = foreground[size_t(f)];
                            const glm::ivec3 g = coordinates(i);
                            int32_t best = NO_SEED;
                            float bestDistance = 0.0f;
                            for (int oz = -1; oz <= 1; ++oz)
                            {
                                const int qz = g.z + oz * stride.z;
                                if (qz < 0 || qz >= size.z)
                                    continue;
                                for (int oy = -1; oy <= 1; ++oy)
                                {
                                    const int qy = g.y + oy * stride.y;
                                    if (qy < 0 || qy >= size.y)
                                        continue;
                                    for (int ox = -1; ox <= 1; ++ox)
                                    {
                                        const int qx = g.x + ox * stride.x;
                                        if (qx < 0 || qx >= size.x)
                                            continue;
                                        const int32_t seed = seeds[Index(size, qx, qy, qz)];
                                        if (seed == NO_SEED)
                                            continue;
                                        const float distance = SeedDistance(seed, g, voxelSize);
                                        if (best == NO_SEED || distance < bestDistance)
                                        {
                                            best = seed;
                                            bestDistance = distance;
                                        }
                                    }
                                }
                            }
                            next[i] = best;
                        }
                    });
        seeds.swap(next);
    }
    // Back into the tile: 0 on background and where no seed reached, else the distance.
    ParallelFor(int(foreground.size()), 4096,
                [&](int begin, int end)
                {
                    for (int f = begin; f < end; ++f)
                    {
                        const uint32_t i = foreground[size_t(f)];
                        const glm::ivec3 g = coordinates(i);
                        const int32_t seed = seeds[i];
                        int value = 0;
                        if (seed != NO_SEED)
                        {
                            const glm::ivec3 d = glm::ivec3(seed & 0xff, (seed >> 8) & 0xff, (seed >> 16) & 0xff) - g;
                            const float distance = std::sqrt(float(d.x * d.x + d.y * d.y + d.z * d.z));
                            if (distance > 0.0f)
                                value = 128 + int(std::min(std::floor(2.0f * distance + 0.5f), 127.0f));
                        }
                        tile.GetScanLinePtr(g.y, g.z)[g.x] = uint8_t(value);
                    }
                });
}

std::vector<glm::ivec3> ClimbGrid(const Raster& field, glm::ivec3 spacing, std::vector<uint8_t>& accepted)
{
    const glm::ivec3 stride = glm::max(spacing, glm::ivec3(1));
    const glm::ivec3 counts = field.GetSize() / stride;
    std::vector<glm::ivec3> seeds;
    if (glm::all(glm::greaterThan(counts, glm::ivec3(0))))
    {
        seeds.reserve(size_t(counts.x) * size_t(counts.y) * size_t(counts.z));
        for (int z = 0; z < counts.z; ++z)
            for (int y = 0; y < counts.y; ++y)
                for (int x = 0; x < counts.x; ++x)
                    seeds.push_back(glm::ivec3(x, y, z) * stride);
    }
    std::vector<glm::ivec3> ends = ClimbFrom(field, stride, seeds);
    accepted.assign(ends.size(), 0);
    for (size_t i = 0; i < ends.size(); ++i)
        accepted[i] = field.GetScanLinePtr(ends[i].y, ends[i].z)[ends[i].x] >= ACCEPTED ? 1 : 0;
    return ends;
}

std::vector<glm::ivec3> ClimbFrom(const Raster& field, glm::ivec3 spacing, const std::vector<glm::ivec3>& seeds)
{
    std::vector<glm::ivec3> ends(seeds.size());
    if (seeds.empty() || !field.Valid())
        return ends;
    const ClimbField climbField(field, spacing);
    ParallelFor(int(seeds.size()), 64,
                [&](int begin, int end)
                {
                    for (int i = begin; i < end; ++i)
                        ends[size_t(i)] = climbField.Climb(seeds[size_t(i)]);
                });
    return ends;
}

} // namespace ProcessorPasses
