// The ray caster's analysis: from the ray pass's profiles to surfaces, thickness and the
// volume statistics of the sheet's core, and the site records. Drawing, the per-frame update
// and the export are in raycasterscene.cpp.

#include "foundation/roimanager/raycaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/project.h"
#include "sbframework/sbgl/gl.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbscene/collisionmesh.h"

namespace
{

// Rays per side of the margin the driver adds, and the median window's half width.
constexpr int Margin = 12;
// The median window is 2 * 11 + 1 = 23 rays wide. Keep this below Margin: CastRays leaves the
// outer 11 rays of each side unfiltered, and RemoveMargin then cuts 12, so with a margin the
// surviving rays are all filtered.
constexpr int MedianHalf = 11;

// Flattens the points to x, y, z triples, so a triangle index still names a point and not a float.
void Build(SB::CollisionMesh& mesh, const std::vector<glm::vec3>& points, const std::vector<int32_t>& triangles)
{
    std::vector<float> vertices;
    vertices.reserve(points.size() * 3);
    for (const glm::vec3& p : points)
        vertices.insert(vertices.end(), {p.x, p.y, p.z});
    std::vector<int32_t> indices = triangles;
    mesh.Build(vertices, indices);
}

// The first channel's native value of voxel x in a row (a byte, or a 16-bit value).
double GrayAt(const uint8_t* row, int x, Raster::DataType type, uint64_t bytesPerVoxel)
{
    const uint8_t* p = row + uint64_t(x) * bytesPerVoxel;
    switch (type)
    {
    case Raster::R16:
    case Raster::RG16:
    case Raster::RGB16:
    case Raster::RGBA16:
    {
        // Copied bytewise because a row pointer need not be aligned for a 16-bit read.
        uint16_t v;
        std::memcpy(&v, p, 2);
        return double(v);
    }
    default:
        return double(*p);
    }
}

} // namespace

RayCaster::RayCaster(Core* core) : m_core(core) {}

RayCaster::~RayCaster()
{
    // The ray-map texture exists only once a preview was uploaded, with the context current.
    if (m_rayMapTexture != 0)
        glDeleteTextures(1, &m_rayMapTexture);
}

uint8_t RayCaster::CanDrawPreview() const
{
    return m_hasResults && m_rayMap != nullptr && m_rayMap->Valid() && m_mapMode != MAP_MODE_OFF ? 1 : 0;
}

// Needs the GL context current. Sends the slice of the selected map mode on every call, creates
// the texture on the first one, and leaves it bound to unit 5.
void RayCaster::UploadPreview()
{
    if (!CanDrawPreview())
        return;
    const glm::ivec3 size = m_rayMap->GetSize();
    const uint64_t slice = uint64_t(size.x) * uint64_t(size.y) * m_rayMap->GetBytesPerVoxel();
    // The mode doubles as the slice index, so it must lie inside the raster's depth before it is
    // used as an offset; the upload below also assumes four bytes per texel.
    if (m_mapMode < 0 || m_mapMode >= size.z || m_rayMap->GetDataType() != Raster::RGBA8)
        return;
    glActiveTexture(GL_TEXTURE5);
    if (m_rayMapTexture == 0)
        glGenTextures(1, &m_rayMapTexture);
    glBindTexture(GL_TEXTURE_2D, m_rayMapTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 m_rayMap->GetData() + slice * uint64_t(m_mapMode));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Without interpolation each ray shows as one flat cell, and measured texels do not blend into
    // the empty ones beside them.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
}

void RayCaster::SetVolume(Volume volume)
{
    m_volume = std::move(volume);
}

// Takes 0.8 samples per voxel along the box's first axis. The matrix column is half that axis,
// hence the factor 2: a half axis of 50 voxels spans 100 voxels and gives 80 samples. The result
// stays within 1 to 256, and a non-finite length, as from a zero voxel size, gives 1.
glm::vec2 RayCaster::ComputeSampleCount(glm::vec3 voxelSize)
{
    const glm::vec3 c(m_transform[0]);
    const float n = std::round(0.8f * glm::length(2.0f * c / voxelSize));
    const float count = std::clamp(std::isfinite(n) ? n : 1.0f, 1.0f, 256.0f);
    m_sampleCount = glm::vec2(count);
    return m_sampleCount;
}

// Only stored here. CastRays applies it once, after the median filter, when the margin is not
// zero, so it has to be set before DetectSurfaces runs.
void RayCaster::SetInnerTransform(uint8_t margin, const glm::mat4& inner)
{
    m_margin = margin;
    m_innerTransform = inner;
}

// The first row sets the samples per ray. Shorter rows and missing counts read as 0, so uneven
// tables are accepted; the second table is not used. An empty table leaves the previous results in
// place.
void RayCaster::SetRayResults(const Table& sums, const Table&, const Table& counts)
{
    if (sums.empty() || sums[0].empty())
        return;
    FillRayResults(sums.size(), sums[0].size(), [&](size_t r, size_t k) {
        const float sum = k < sums[r].size() ? sums[r][k] : 0.0f;
        const float count = r < counts.size() && k < counts[r].size() ? counts[r][k] : 0.0f;
        return std::pair<float, float>(sum, count);
    });
}

// Reads interleaved pairs of sum and count, ray after ray: sample k of ray r starts at word (r *
// samples + k) * 2.
void RayCaster::SetRayWords(const uint32_t* words, size_t wordCount, size_t rays, size_t samples)
{
    if (rays == 0 || samples == 0)
        return;
    // A buffer that is too short yields whole rays only, and the rest become zeros. With 8 samples
    // a ray takes 16 words, so 40 words fill 2 rays.
    const size_t readRays = std::min(rays, wordCount / (samples * 2));
    FillRayResults(rays, samples, [&](size_t r, size_t k) {
        if (r >= readRays)
            return std::pair<float, float>(0.0f, 0.0f);
        const uint32_t* word = words + (r * samples + k) * 2;
        return std::pair<float, float>(float(word[0]), float(word[1]));
    });
}

// Shared by both setters; sample(r, k) returns the sum and count. s must be at least 1, which both
// callers check, because the code divides by it and takes the maximum of the mean profile.
template <class Sample> void RayCaster::FillRayResults(size_t rays, size_t s, Sample sample)
{
    m_samplesPerRay = int32_t(s);
    // The map belongs to the measurement it was made from; CastRays makes the new one.
    m_rayMap.reset();
    // Each ray's profile: the sums over the counts, a sample without voxels repeating the one
    // above it (the first keeping its sum). The rows of the last pass are refilled.
    m_rayProfiles.resize(rays);
    // Until the division below, mean holds plain sums. Doubles keep small contributions from being
    // lost when many rays are added.
    std::vector<double> mean(s, 0.0), total(s, 0.0);
    for (size_t r = 0; r < rays; ++r)
    {
        std::vector<float>& profile = m_rayProfiles[r];
        profile.resize(s);
        for (size_t k = 0; k < s; ++k)
        {
            const auto [sum, count] = sample(r, k);
            total[k] += count;
            mean[k] += sum;
            if (count != 0.0f)
                profile[k] = count > 0.0f ? sum / count : 0.0f;
            else
                profile[k] = k > 0 ? profile[k - 1] : sum;
        }
    }
    // Sums over all rays are divided by counts over all rays, so a ray that met more voxels weighs
    // more. A depth without any voxels gets 0 instead of the value above it.
    m_meanProfile.assign(s, 0.0f);
    for (size_t k = 0; k < s; ++k)
        m_meanProfile[k] = total[k] > 0.0 ? float(mean[k] / total[k]) : 0.0f;

    // Spreads the mean profile over 256 entries; those between samples stay 0. With 5 samples the
    // step is 51, and entries 0, 51, 102, 153 and 204 are filled.
    m_histogram.assign(256, glm::vec4(0.0f));
    const float step = 255.0f / float(s);
    for (size_t k = 0; k < s; ++k)
        m_histogram[size_t(std::min(255, int(std::round(float(k) * step))))] = glm::vec4(m_meanProfile[k]);
    // Scales the largest entry to 1. An all-zero profile is left alone, since dividing by it would
    // give NaN.
    const float largest = *std::max_element(m_meanProfile.begin(), m_meanProfile.end());
    if (largest > 0.0f)
        for (glm::vec4& entry : m_histogram)
            entry /= largest;
    m_hasResults = 1;
    m_surfacesNeeded = 1;

    // The rays form an n by n grid stored row by row, and each position is a cell centre in the
    // box's -1 to 1 range. For 16 rays n is 4 and the centres are -0.75, -0.25, 0.25 and 0.75.
    const int n = int(std::sqrt(double(rays)));
    m_rayPositions.clear();
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            m_rayPositions.emplace_back((float(k) + 0.5f) / float(n) * 2.0f - 1.0f,
                                        (float(j) + 0.5f) / float(n) * 2.0f - 1.0f);
}

// The thresholds are fractions of the profile's depth. They move the reference levels and the
// slab, so the surfaces must be detected again.
void RayCaster::SetDistanceThresholds(glm::vec2 thresholds)
{
    m_thresholds = thresholds;
    m_surfacesNeeded = 1;
}

// The box spans -1 to 1 on each axis, so each matrix column is half an edge.
glm::vec3 RayCaster::GetBoxExtents() const
{
    return glm::vec3(glm::length(2.0f * glm::vec3(m_transform[0])), glm::length(2.0f * glm::vec3(m_transform[1])),
                     glm::length(2.0f * glm::vec3(m_transform[2])));
}

// Finds the upper and lower surface of each ray from its profile, then hands them to CastRays. The
// request flag is cleared before the early returns, so an empty measurement is not retried on
// every call.
void RayCaster::DetectSurfaces()
{
    m_raySurfaces.clear();
    m_averageThickness = 0.0f;
    m_porosity = 0.0f;
    m_surfacesNeeded = 0;
    const int s = int(m_meanProfile.size());
    if (s == 0 || m_rayProfiles.empty())
        return;
    // Thresholds become sample indices: with 101 samples, 0.2 and 0.8 give 20 and 80. Clamping
    // keeps thresholds outside 0 to 1 within the profile.
    const int start = std::clamp(int(std::round(float(s - 1) * m_thresholds.x)), 0, s - 1);
    const int end = std::clamp(int(std::round(float(s - 1) * m_thresholds.y)), 0, s - 1);
    // The reference level is the mean profile at the threshold, or the first positive value
    // further inward when that sample is 0. The lower level is found the same way from the other
    // end.
    float top = 0.0f, bottom = 0.0f;
    if (m_meanProfile[size_t(start)] > 0.0f)
        top = m_meanProfile[size_t(start)];
    else
        for (int k = start + 1; k < end; ++k)
            if (m_meanProfile[size_t(k)] > 0.0f)
            {
                top = m_meanProfile[size_t(k)];
                break;
            }
    if (m_meanProfile[size_t(end)] > 0.0f)
        bottom = m_meanProfile[size_t(end)];
    else
        for (int k = end - 1; k > start; --k)
            if (m_meanProfile[size_t(k)] > 0.0f)
            {
                bottom = m_meanProfile[size_t(k)];
                break;
            }

    float largest = 0.0f;
    const float fs = float(s);
    for (const std::vector<float>& r : m_rayProfiles)
    {
        int tTop = -1, tBottom = -1;
        // Scans from both ends at once. The upper surface is the first sample above a tenth of the
        // upper level, the lower one the last sample above a tenth of the lower level. The whole
        // profile is searched, not just start to end.
        for (int j = 0, k = s - 1; j < s && (tTop < 0 || tBottom < 0); ++j, --k)
        {
            if (tTop < 0 && r[size_t(j)] > 0.1f * top)
                tTop = j;
            if (tBottom < 0 && r[size_t(k)] > 0.1f * bottom)
                tBottom = k;
        }
        // The two levels differ, so a ray can pass one test and fail the other, or pass them in
        // the wrong order. Both surfaces then take the middle sample: 50 for start 20 and end 80.
        if (tBottom < tTop)
            tTop = tBottom = (start + end) / 2;
        // Converts a sample index to the centre of that sample on the box's second axis, with
        // index 0 at the top. With 10 samples, index 0 gives 0.9 and index 9 gives -0.9. The third
        // component is filled in by MeasureThickness.
        const glm::vec3 surface(1.0f - (2.0f / fs) * (float(tTop) + 0.5f),
                                1.0f - (2.0f * float(tBottom) / fs + 1.0f / fs), 0.0f);
        m_raySurfaces.push_back(surface);
        const float difference = surface.x - surface.y;
        if (difference != 0.0f)
            largest = std::max(largest, difference);
    }
    // No ray has its upper surface above its lower one, so there is nothing to mesh or measure.
    if (largest == 0.0f)
        return;
    CastRays();
}

// Drops the outer 12 rays per side and re-expresses the rest in the inner box. An 88 by 88 grid
// becomes 64 by 64; a grid of 24 or fewer per side becomes empty, and CastRays then stops.
void RayCaster::RemoveMargin(int& n)
{
    const glm::mat4 b = glm::inverse(m_innerTransform);
    std::vector<glm::vec3> surfaces;
    std::vector<glm::vec2> positions;
    Table profiles;
    for (int row = Margin; row <= n - Margin - 1; ++row)
        for (int column = Margin; column <= n - Margin - 1; ++column)
        {
            const size_t i = size_t(row) * size_t(n) + size_t(column);
            const glm::vec2 uv = m_rayPositions[i];
            // Goes from outer box to project frame to inner box. This needs the old m_transform,
            // which is therefore replaced only after the loop.
            const glm::vec4 t = b * (m_transform * glm::vec4(uv.x, m_raySurfaces[i].x, uv.y, 1.0f));
            const glm::vec4 p = b * (m_transform * glm::vec4(uv.x, m_raySurfaces[i].y, uv.y, 1.0f));
            surfaces.emplace_back(t.y, p.y, 0.0f);
            positions.emplace_back(t.x, t.z);
            profiles.push_back(std::move(m_rayProfiles[i]));
        }
    m_raySurfaces = std::move(surfaces);
    m_rayPositions = std::move(positions);
    m_rayProfiles = std::move(profiles);
    n = std::max(0, n - 2 * Margin);
    // From here the inner box is the box. Surfaces, positions, profiles and transform have to
    // change together, and the cleared margin stops a second detection from trimming the grid
    // again.
    m_transform = m_innerTransform;
    m_margin = 0;
    m_innerTransform = glm::mat4(1.0f);
}

// Runs the geometry steps in a fixed order: smooth, trim the margin, build the surfaces, measure
// thickness, then volume, then the map. Each step reads what the one before left in the members.
void RayCaster::CastRays()
{
    int n = int(std::sqrt(double(m_rayProfiles.size())));
    if (n <= 0 || m_raySurfaces.size() < size_t(n) * size_t(n) || m_rayPositions.size() < size_t(n) * size_t(n))
        return;
    // The window must fit at least once. At n = 23 only the centre ray is filtered; rays closer
    // than 11 to an edge keep their raw surfaces.
    if (n > 2 * MedianHalf)
    {
        // Results go to a copy so that every window reads unfiltered neighbours.
        std::vector<glm::vec3> filtered = m_raySurfaces;
        std::vector<float> tops, bottoms;
        for (int row = MedianHalf; row <= n - MedianHalf - 1; ++row)
            for (int column = MedianHalf; column <= n - MedianHalf - 1; ++column)
            {
                tops.clear();
                bottoms.clear();
                for (int j = row - MedianHalf; j <= row + MedianHalf; ++j)
                    for (int k = column - MedianHalf; k <= column + MedianHalf; ++k)
                    {
                        const glm::vec3& s = m_raySurfaces[size_t(j) * size_t(n) + size_t(k)];
                        tops.push_back(s.x);
                        bottoms.push_back(s.y);
                    }
                // A full window holds 529 values, so index 264 is the exact median. Upper and
                // lower surfaces are filtered independently.
                const size_t middle = tops.size() / 2;
                std::nth_element(tops.begin(), tops.begin() + std::ptrdiff_t(middle), tops.end());
                std::nth_element(bottoms.begin(), bottoms.begin() + std::ptrdiff_t(middle), bottoms.end());
                glm::vec3& cell = filtered[size_t(row) * size_t(n) + size_t(column)];
                cell.x = tops[middle];
                cell.y = bottoms[middle];
            }
        m_raySurfaces = std::move(filtered);
    }
    // Trimming comes after the filter because the windows of the kept edge rays reach into the
    // margin.
    if (m_margin)
        RemoveMargin(n);
    if (n <= 0)
        return;

    // Surface meshes over the grid, in the project frame.
    const size_t v = size_t(n) * size_t(n);
    std::vector<glm::vec3> top(v), bottom(v);
    for (size_t i = 0; i < v; ++i)
    {
        const glm::vec2 uv = m_rayPositions[i];
        top[i] = glm::vec3(m_transform * glm::vec4(uv.x, m_raySurfaces[i].x, uv.y, 1.0f));
        bottom[i] = glm::vec3(m_transform * glm::vec4(uv.x, m_raySurfaces[i].y, uv.y, 1.0f));
    }
    // Each grid cell is split into two triangles, added from its two upper corners. Both wind the
    // same way; otherwise their normals would cancel in the sum below.
    std::vector<uint32_t> triangles;
    for (int row = 0; row < n - 1; ++row)
        for (int column = 0; column < n; ++column)
        {
            const uint32_t q = uint32_t(column + n * row), N = uint32_t(n);
            if (column != n - 1)
                triangles.insert(triangles.end(), {q, q + 1, q + N});
            if (column != 0)
                triangles.insert(triangles.end(), {q, q + N, q + N - 1});
        }
    // Each triangle adds a unit normal, so its size does not matter, and degenerate ones are
    // skipped. In a right-handed box the first axis crossed with the third points from the upper
    // surface to the lower one, the direction in which the thickness is measured.
    m_meanNormal = glm::vec3(0.0f);
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
    {
        const glm::vec3 normal =
            glm::cross(top[triangles[t + 1]] - top[triangles[t]], top[triangles[t + 2]] - top[triangles[t]]);
        const float length = glm::length(normal);
        if (length > 0.0f && std::isfinite(length))
            m_meanNormal += normal / length;
    }
    if (glm::length(m_meanNormal) > 0.0f)
        m_meanNormal = glm::normalize(m_meanNormal);
    // MeasureVolume uses the average thickness found here to bound the core, and BuildRayMap uses
    // the relative thickness left in each surface's third component.
    MeasureThickness(n, top, bottom, triangles);
    std::vector<glm::dvec3> cores;
    MeasureVolume(n, top, bottom, triangles, cores);
    BuildRayMap(n, cores);
}

// Each entry of cores holds solid voxels, pore voxels and the gray sum of one ray. With 30, 10 and
// 4000 the porosity is 10 / 40 = 0.25 and the mean gray level 100.
void RayCaster::BuildRayMap(int n, const std::vector<glm::dvec3>& cores)
{
    const size_t rays = size_t(n) * size_t(n);
    if (n <= 0 || m_raySurfaces.size() < rays)
        return;
    // Per ray: porosity and mean gray level of its core voxels, where it has any.
    std::vector<glm::vec2> measures(rays, glm::vec2(-1.0f));
    float largestGray = 0.0f;
    for (size_t i = 0; i < rays && i < cores.size(); ++i)
    {
        const double count = cores[i].x + cores[i].y;
        if (count <= 0.0)
            continue;
        measures[i] = glm::vec2(float(cores[i].y / count), float(cores[i].z / count));
        largestGray = std::max(largestGray, measures[i].y);
    }
    auto map = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(n, n, MAP_MODE_OFF)));
    if (!map->Valid())
        return;
    uint8_t* data = map->GetData();
    // Texels that get no measure below keep alpha 0.
    std::memset(data, 0, rays * 4 * size_t(MAP_MODE_OFF));
    for (size_t i = 0; i < rays; ++i)
    {
        // A ray without a lower surface, or without core voxels, has no measure: the volume
        // shows as it is there.
        const bool hit = m_raySurfaces[i].z >= 0.0f, core = hit && measures[i].x >= 0.0f;
        // The order here fixes which map mode shows what: relative thickness, porosity, then gray
        // level relative to the largest ray mean. The flags below must follow the same order.
        const float values[MAP_MODE_OFF] = {m_raySurfaces[i].z, measures[i].x,
                                            largestGray > 0.0f ? measures[i].y / largestGray : 0.0f};
        const bool measured[MAP_MODE_OFF] = {hit, core, core};
        for (int mode = 0; mode < MAP_MODE_OFF; ++mode)
        {
            if (!measured[mode])
                continue;
            const glm::ivec4 c = RampColour(values[mode]);
            uint8_t* texel = data + (size_t(mode) * rays + i) * 4;
            for (int channel = 0; channel < 4; ++channel)
                texel[channel] = uint8_t(c[channel]);
        }
    }
    m_rayMap = std::move(map);
}

// Casts from each upper point along the mean normal onto the lower surface's mesh. This changes
// what m_raySurfaces holds: y turns from a box coordinate into a distance in project units, and z
// becomes -1 for a miss.
void RayCaster::MeasureThickness(int, std::vector<glm::vec3>& top, std::vector<glm::vec3>& bottom,
                                 std::vector<uint32_t>& triangles)
{
    SB::CollisionMesh mesh;
    Build(mesh, bottom, std::vector<int32_t>(triangles.begin(), triangles.end()));
    double sum = 0.0;
    int hits = 0;
    float largest = 0.0f;
    for (size_t i = 0; i < top.size(); ++i)
    {
        float d = 0.0f;
        if (mesh.RayCast(top[i], m_meanNormal, d))
        {
            m_raySurfaces[i].y = d;
            sum += d;
            ++hits;
            largest = std::max(largest, d);
        }
        else
            m_raySurfaces[i].z = -1.0f;
    }
    m_averageThickness = float(sum) / float(hits);
    // Scales hits to the largest distance, so z ends between 0 and 1. Misses keep -1, and a zero
    // distance keeps 0, which avoids 0 / 0.
    for (glm::vec3& s : m_raySurfaces)
        if (s.z >= 0.0f && s.y > 0.0f)
            s.z = s.y / largest;
}

// Classifies the voxels around the box against two closed meshes: the sheet between the measured
// surfaces, and the slab between the two thresholds. The totals are reset first, so without a
// project only the area is set.
void RayCaster::MeasureVolume(int n, const std::vector<glm::vec3>& top, const std::vector<glm::vec3>& bottom,
                              const std::vector<uint32_t>& triangles, std::vector<glm::dvec3>& cores)
{
    cores.assign(size_t(n) * size_t(n), glm::dvec3(0.0));
    m_coreGraySum = 0.0;
    m_siteGraySum = 0.0;
    m_coreVoxelCount = 0.0;
    m_averageGrayLevel = 0.0;
    m_area = 0.0f;
    m_blockLevelsDown = 0;
    // Thresholds run from the top down, box coordinates from 1 to -1: 0.2 becomes 0.6 and 0.8
    // becomes -0.6.
    const float yTop = 1.0f - 2.0f * m_thresholds.x, yBottom = 1.0f - 2.0f * m_thresholds.y;
    std::vector<glm::vec3> corners;
    glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    for (float y : {yTop, yBottom})
        for (float z : {-1.0f, 1.0f})
            for (float x : {-1.0f, 1.0f})
            {
                // Corner index is 4 for the lower side plus 2 for positive z plus 1 for positive
                // x. The area and the slab's triangle list below depend on this order.
                corners.emplace_back(m_transform * glm::vec4(x, y, z, 1.0f));
                low = glm::min(low, corners.back());
                high = glm::max(high, corners.back());
            }
    m_area = AreaInSquareMetres(glm::length(corners[0] - corners[2]) * glm::length(corners[0] - corners[1]),
                                m_volume.unit);
    ProjectIO::Project* project = m_volume.project.get();
    if (project == nullptr)
        return;
    const glm::vec3 voxelSize = project->GetVoxelSize();
    const ProjectIO::CoordinateFrame frame(voxelSize, project->GetProjectDimensions() / voxelSize);
    // Rounded outward to whole voxels, so the block covers the box's bounds.
    const glm::vec3 lowVoxel = glm::floor(frame.FromCustomFrame(low, 1, 0));
    const glm::vec3 highVoxel = glm::ceil(frame.FromCustomFrame(high, 1, 0));

    const int height = project->GetPyramidHeight();
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project->GetDataType(), project->GetChannelCount());
    const double b = double(Raster::GetBytesPerVoxel(type));
    glm::vec3 size = highVoxel - lowVoxel;
    // Goes down one pyramid level, an eighth of the data, until the block is at most 1,000,000
    // bytes or the levels run out. A region of 400 x 400 x 100 one-byte voxels goes from 16
    // million to 2 million to 250,000 bytes: levels is 2 and f is 4.
    int i = 1;
    while (double(size.x) * double(size.y) * double(size.z) * b > 1000000.0 && i <= height)
    {
        size *= 0.5f;
        ++i;
    }
    const int levels = i - 1;
    const float f = std::pow(2.0f, float(levels));
    m_blockLevelsDown = levels;
    const Raster block = GetCustomBlock(*project, 0, height - levels, lowVoxel / f, highVoxel / f - lowVoxel / f, true);

    const size_t vertexCount = size_t(n) * size_t(n);
    // The upper points come first, so the lower point of a ray is its index plus V.
    std::vector<glm::vec3> solidPoints = top;
    solidPoints.insert(solidPoints.end(), bottom.begin(), bottom.end());
    std::vector<int32_t> solid(triangles.begin(), triangles.end());
    const int32_t V = int32_t(vertexCount), N = n;
    for (uint32_t t : triangles)
        solid.push_back(int32_t(t) + V);
    // Walls along the first and last column, then the first and last row, join the two surfaces.
    // The mesh must be closed, since a voxel counts as inside when its ray crosses the mesh an odd
    // number of times.
    for (int r = 0; r < n; ++r)
        for (int column : {0, n - 1})
        {
            const int32_t q = column + N * r;
            if (r != n - 1)
                solid.insert(solid.end(), {q, q + V, q + N + V});
            if (r != 0)
                solid.insert(solid.end(), {q + V, q, q - N});
        }
    for (int row : {0, n - 1})
        for (int c = 0; c < n; ++c)
        {
            const int32_t q = c + N * row;
            if (c != n - 1)
                solid.insert(solid.end(), {q, q + V, q + V + 1});
            if (c != 0)
                solid.insert(solid.end(), {q + V, q, q - 1});
        }
    SB::CollisionMesh solidMesh, slabMesh;
    Build(solidMesh, solidPoints, solid);
    // Six faces of two triangles each, closing the slab for the same parity test.
    Build(slabMesh, corners, {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5, 0, 1, 4, 5, 4, 1,
                              2, 3, 6, 7, 6, 3, 0, 2, 4, 6, 4, 2, 1, 3, 5, 7, 5, 3});

    double solidCount = 0.0, poreCount = 0.0;
    const glm::mat4 toBox = glm::inverse(m_transform);
    if (block.Valid())
    {
        const glm::ivec3 blockSize = block.GetSize();
        const uint64_t bytesPerVoxel = block.GetBytesPerVoxel();
        // The core leaves out an eighth of the average thickness at either end: for a thickness of
        // 8, distances from 1 to 7 count.
        const float coreLow = 0.125f * m_averageThickness, coreHigh = 0.875f * m_averageThickness;
        for (int z = 0; z < blockSize.z; ++z)
            for (int y = 0; y < blockSize.y; ++y)
            {
                const uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < blockSize.x; ++x)
                {
                    // One block step spans f full-resolution voxels, so with f = 4 the index 3
                    // lies 12 voxels from the low corner.
                    const glm::vec3 point =
                        frame.ToCustomFrame(lowVoxel + glm::vec3(float(x), float(y), float(z)) * f, 1, 0);
                    const double g = GrayAt(row, x, type, bytesPerVoxel);
                    float d = 0.0f;
                    int32_t crossings = 0;
                    if (solidMesh.RayCastWithHitCount(point, m_meanNormal, d, crossings) && crossings > 0 &&
                        (crossings & 1))
                    {
                        m_siteGraySum += g;
                        if (d >= coreLow && d <= coreHigh)
                        {
                            m_coreGraySum += g;
                            // A gray level of exactly 0 counts as pore, anything else as solid.
                            if (g != 0.0)
                                solidCount += 1.0;
                            else
                                poreCount += 1.0;
                            // The ray whose cell of the box's first and third axes holds the voxel.
                            const glm::vec4 b = toBox * glm::vec4(point, 1.0f);
                            // Maps -1 to 1 onto the grid: with n = 64, 0.5 falls in column 48. The
                            // clamp takes in a voxel exactly on the far edge or slightly outside
                            // the box.
                            const int column = std::clamp(int((b.x + 1.0f) * 0.5f * float(n)), 0, n - 1);
                            const int row = std::clamp(int((b.z + 1.0f) * 0.5f * float(n)), 0, n - 1);
                            glm::dvec3& core = cores[size_t(row) * size_t(n) + size_t(column)];
                            core += glm::dvec3(g != 0.0 ? 1.0 : 0.0, g != 0.0 ? 0.0 : 1.0, g);
                        }
                    }
                    else if (slabMesh.RayCastWithHitCount(point, m_meanNormal, d, crossings) && crossings > 0 &&
                             (crossings & 1))
                        m_siteGraySum += g;
                }
            }
    }
    // A block voxel stands for 8 full-resolution voxels per level down, so 2 levels scale the sum
    // by 64. The core sum and count stay in block voxels; m_blockLevelsDown records the level for
    // them.
    m_siteGraySum *= std::pow(8.0, double(levels));
    m_coreVoxelCount = solidCount + poreCount;
    // Pores are in the count but add nothing to the sum, so they lower the mean gray level.
    m_averageGrayLevel = m_coreGraySum / m_coreVoxelCount;
    m_porosity = float(poreCount / m_coreVoxelCount);
}

// The factor converts cubic units to cubic centimetres: 1 cubic mm is 0.001. "cm" and unknown
// units pass unchanged.
double RayCaster::VoxelVolumeCm3(glm::vec3 w, const std::string& unit)
{
    double volume = double(w.x) * double(w.y) * double(w.z);
    if (unit == "nm")
        volume *= 1e-21;
    else if (unit == "\xCE\xBCm" || unit == "\xC2\xB5m")
        volume *= 1e-12;
    else if (unit == "mm")
        volume *= 0.001;
    else if (unit == "m")
        volume *= 1000000.0;
    return volume;
}

// Unlike the volume above, the base here is the metre, so "cm" needs its own factor and an unknown
// unit is taken as metres. 50 square mm become 0.00005.
float RayCaster::AreaInSquareMetres(float area, const std::string& unit)
{
    if (unit == "nm")
        return area * 1e-18f;
    if (unit == "\xCE\xBCm" || unit == "\xC2\xB5m")
        return area * 1e-12f;
    if (unit == "mm")
        return area * 1e-6f;
    if (unit == "cm")
        return area * 1e-4f;
    return area;
}

// Stores the current measurement once under the next site number. The copy has to come before
// ResetResults, which zeroes the transform saved as the site's box.
void RayCaster::SaveSite()
{
    if (!m_sitePending)
        return;
    Site site;
    site.thickness = m_averageThickness;
    site.averageGrayLevel = float(m_averageGrayLevel);
    site.porosity = m_porosity;
    site.siteGraySum = m_siteGraySum;
    site.area = m_area;
    site.coreVoxelCount = m_coreVoxelCount;
    site.coreGraySum = m_coreGraySum;
    site.box = m_transform;
    m_sites.emplace(m_nextSite, site);
    ++m_nextSite;
    // Cleared so that a repeated call does not store the same measurement under another number.
    m_sitePending = 0;
    ResetResults();
    SetMenusDirty();
}

// Drops the preview and the box, but keeps the profiles and the measured totals. The detection
// request is cleared as well, because the zeroed transform has no inverse for MeasureVolume to
// use.
void RayCaster::ResetResults()
{
    m_histogram.assign(256, glm::vec4(0.0f));
    m_rayMap.reset();
    m_hasResults = 0;
    m_surfacesNeeded = 0;
    m_transform = glm::mat4(0.0f);
}

// Removes the labels only; the stored sites and their numbering stay.
void RayCaster::ClearSiteLabels()
{
    m_resultLabels.clear();
    m_siteNumberLabels.clear();
}
