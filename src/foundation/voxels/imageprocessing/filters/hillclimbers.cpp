/*
 * Finds blob centres in a tile's distance field: climbers start on a regular lattice, walk to
 * their end voxels, and the accepted ends are merged into centres. Run takes the tile from
 * SetInput, climbs on the processor or with a compute program, and hands the world positions to
 * ClusterPoints. RunOnCpu works on a raster passed to it and returns its points unmerged.
 * ClusterPoints reports its work through atomic counters, which BeginStage and EndStage maintain
 * and GetProgress turns into a fraction.
 */
#include "foundation/voxels/imageprocessing/filters/hillclimbers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vector_relational.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/imageprocessing/filters/computepass.h"
#include "foundation/voxels/imageprocessing/filters/kdtree.h"
#include "foundation/voxels/imageprocessing/filters/processorpasses.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

namespace
{

// The distance field writes 128 or more on voxels that are not background, so a climber ending
// below this has found no blob.
constexpr int CLIMB_ACCEPTED = 128;
constexpr double MIN_OVERLAP = 0.1;
// Must equal the number of BeginStage and EndStage pairs in ClusterPoints, or GetProgress would
// reach 1 too early or not at all.
constexpr int CLUSTER_STAGES = 4;
constexpr GLuint CLIMBER_IMAGE_UNIT = 1;
constexpr int FIELD_TEXTURE_UNIT = 6;

uint8_t At(const Raster& raster, glm::ivec3 p)
{
    // Indexing by p.x assumes one byte per voxel, so callers must make sure the raster is R8.
    return raster.GetScanLinePtr(p.y, p.z)[p.x];
}

} // namespace

HillClimbers::HillClimbers(glm::vec3 voxelSize, glm::vec3 kernelSize) : m_voxelSize(voxelSize), m_kernelSize(kernelSize)
{
}

void HillClimbers::SetInput(std::shared_ptr<VoxelGrid> grid, std::shared_ptr<Raster> raster, glm::vec3 centre,
                            glm::vec3 levelScale)
{
    m_grid = std::move(grid);
    m_raster = std::move(raster);
    m_centre = centre;
    m_levelScale = levelScale;
}

glm::ivec3 HillClimbers::Climb(const Raster& raster, glm::ivec3 seed, glm::ivec3 spacing)
{
    return ProcessorPasses::ClimbFrom(raster, spacing, {seed}).front();
}

std::vector<glm::vec3> HillClimbers::RunOnCpu(const Raster& raster, glm::vec3 centre, glm::vec3 levelScale) const
{
    std::vector<glm::vec3> points;
    const bool usable = raster.Valid() && raster.GetDataType() == Raster::R8;
    LVASSERT(usable, "HillClimbers: the CPU climbers need an 8-bit tile.");
    if (!usable)
        return points;
    const glm::ivec3 size = raster.GetSize();
    const glm::ivec3 spacing = ComputePass::KernelInBrick(m_kernelSize, levelScale);
    // Positions are measured from the tile's middle to voxel centres: on an axis of 64 voxels, end
    // 32 gives 32 + 0.5 - 32 = 0.5 voxels before scaling. The spacing is at least 1 per axis, so
    // the seed loops below always advance.
    const glm::vec3 half = glm::vec3(size) * 0.5f;
    std::vector<glm::ivec3> seeds;
    for (int x = 0; x < size.x; x += spacing.x)
        for (int y = 0; y < size.y; y += spacing.y)
            for (int z = 0; z < size.z; z += spacing.z)
                seeds.push_back(glm::ivec3(x, y, z));
    for (const glm::ivec3& end : ProcessorPasses::ClimbFrom(raster, spacing, seeds))
        if (At(raster, end) >= CLIMB_ACCEPTED)
            points.push_back((glm::vec3(end) + 0.5f - half) * m_voxelSize * levelScale + centre);
    return points;
}

std::vector<glm::vec3> HillClimbers::Run()
{
    std::vector<glm::vec3> points;
    const bool ready = m_grid != nullptr && m_raster != nullptr && m_raster->Valid();
    LVASSERT(ready, "HillClimbers: Run needs the tile's grid and raster.");
    // A raster of another type than R8 takes the program even when the processor is asked for.
    if (ready && m_onProcessor && m_raster->GetDataType() == Raster::R8)
    {
        const glm::ivec3 spacing = ComputePass::KernelInBrick(m_kernelSize, m_levelScale);
        std::vector<uint8_t> accepted;
        const std::vector<glm::ivec3> ends = ProcessorPasses::ClimbGrid(*m_raster, spacing, accepted);
        // Integer half, as in the program's branch below: on an axis of 64 voxels, end 32 lands
        // exactly on m_centre.
        const glm::ivec3 half = m_raster->GetSize() / 2;
        for (size_t i = 0; i < ends.size(); ++i)
            if (accepted[i] != 0)
                points.push_back(glm::vec3(ends[i] - half) * m_levelScale * m_voxelSize + m_centre);
        // The input is given up on each way out, so every Run needs its own SetInput.
        m_grid.reset();
        m_raster.reset();
        return ClusterPoints(points);
    }
    SB::Shader* program = ready ? ComputePass::UseProgram("Climber.cs") : nullptr;
    LVASSERT(!ready || program != nullptr, "HillClimbers: the program Climber.cs is missing.");
    if (program != nullptr)
    {
        const glm::ivec3 size = m_raster->GetSize();
        const glm::ivec3 spacing = ComputePass::KernelInBrick(m_kernelSize, m_levelScale);
        // The division truncates: 64 voxels at spacing 10 give 6 climbers. An axis shorter than
        // the spacing gives 0, and the tile then yields no points.
        const glm::ivec3 counts = size / spacing;
        if (glm::all(glm::greaterThan(counts, glm::ivec3(0))))
        {
            Raster climbers = Raster::ConstructEmpty(Raster::RGBA16, counts);
            VoxelGrid out;
            out.Upload(climbers);
            m_grid->Bind(FIELD_TEXTURE_UNIT);
            ComputePass::BindImage(CLIMBER_IMAGE_UNIT, out, GL_WRITE_ONLY, GL_RGBA16);
            SB::SetUniform(program, "u_voxels", FIELD_TEXTURE_UNIT);
            SB::SetUniform(program, "u_resultSize", counts);
            SB::SetUniform(program, "u_climberSpacingStride", spacing);
            SB::SetUniform(program, "u_kernelSize", glm::ivec3(10));
            SB::SetUniform(program, "inRasterSize", size);
            SB::SetUniform(program, "u_channel", ConfigManager::GetIntVariable("autoCountChn"));
            // One climber per group; the extra row of groups writes nothing.
            ComputePass::Dispatch(counts + 1);
            m_grid->Unbind();
            ComputePass::ReadBack(out, climbers, GL_RGBA, GL_UNSIGNED_SHORT);
            ComputePass::UnbindImages();
            const glm::ivec3 half = size / 2;
            for (int z = 0; z < counts.z; ++z)
                for (int y = 0; y < counts.y; ++y)
                {
                    const uint16_t* row = reinterpret_cast<const uint16_t*>(climbers.GetScanLinePtr(y, z));
                    for (int x = 0; x < counts.x; ++x)
                    {
                        // Each climber fills four 16-bit values: its end voxel in the first three,
                        // and a fourth that is 0 when the climber is to be ignored.
                        const uint16_t* c = row + 4 * x;
                        if (c[3] != 0)
                            points.push_back(glm::vec3(glm::ivec3(c[0], c[1], c[2]) - half) * m_levelScale *
                                                 m_voxelSize +
                                             m_centre);
                    }
                }
        }
    }
    // The tile's textures belong to the context thread: let them go here.
    m_grid.reset();
    m_raster.reset();
    // Reached even when the inputs or the program were missing; the stages then run over no
    // points, so the progress still arrives at 1.
    return ClusterPoints(points);
}

// Shared volume of two spheres of radius r at distance d, divided by the volume of their union.
// For r = 1 and d = 1 the shared part is about 1.309 and the union 8.378 - 1.309 = 7.069, which
// gives about 0.185. The result depends only on d / r and falls below MIN_OVERLAP at roughly d =
// 1.25 r.
double HillClimbers::Overlap(double d, double r)
{
    if (d >= 2.0 * r)
        return 0.0;
    // Returned directly so that coinciding points get exactly 1, free of the rounding in the
    // constants below.
    if (d == 0.0)
        return 1.0;
    const double shared = 0.2617994 * (4.0 * r + d) * (2.0 * r - d) * (2.0 * r - d);
    const double sphere = 4.1887903 * r * r * r;
    return shared / (2.0 * sphere - shared);
}

float HillClimbers::GetClusterRadius() const
{
    // Only the x axis counts: the clusters are spheres, whatever the kernel measures along y and
    // z.
    return m_kernelSize.x * m_voxelSize.x;
}

void HillClimbers::BeginStage(uint64_t items, bool first)
{
    if (first)
        m_stagesDone.store(0);
    m_done.store(0);
    // At least 1, so that a stage without items does not make GetProgress divide by zero.
    m_items.store(std::max<uint64_t>(items, 1));
}

void HillClimbers::EndStage()
{
    m_done.store(m_items.load());
    m_stagesDone.fetch_add(1);
}

std::vector<glm::vec3> HillClimbers::ClusterPoints(const std::vector<glm::vec3>& points)
{
    // Equal points become one with a multiplicity, in the order they first appear.
    std::vector<glm::dvec3> unique;
    std::vector<double> multiplicity;
    {
        std::map<std::tuple<float, float, float>, size_t> seen;
        for (const glm::vec3& p : points)
        {
            // The map holds each point's index in unique; emplace leaves an existing entry alone,
            // so a repeat only raises the count. Points A, B, A give unique {A, B} and
            // multiplicity {2, 1}.
            const auto [it, added] = seen.emplace(std::make_tuple(p.x, p.y, p.z), unique.size());
            if (added)
            {
                unique.push_back(glm::dvec3(p));
                multiplicity.push_back(0.0);
            }
            multiplicity[it->second] += 1.0;
        }
    }
    const size_t n = unique.size();
    const double r = GetClusterRadius();
    auto distance = [&](size_t a, size_t b) { return glm::length(unique[a] - unique[b]); };

    BeginStage(n, true);
    std::vector<KdTree::Point> coordinates(n);
    for (size_t i = 0; i < n; ++i)
        coordinates[i] = {unique[i].x, unique[i].y, unique[i].z};
    const KdTree tree(std::move(coordinates));
    std::vector<std::vector<int64_t>> neighbours(n);
    for (size_t i = 0; i < n; ++i)
    {
        // From 2r onwards Overlap is 0, so no wider search is needed. The lists are used again for
        // the edges and for the clusters, and the point itself is expected in its own list.
        neighbours[i] = tree.QueryIndices({unique[i].x, unique[i].y, unique[i].z}, 2.0 * r);
        m_done.fetch_add(1);
    }
    EndStage();

    struct Edge
    {
        size_t i, j;
        double w;
    };
    std::vector<Edge> edges;
    BeginStage(n, false);
    for (size_t i = 0; i < n; ++i)
    {
        for (int64_t j : neighbours[i])
            if (size_t(j) != i)
            {
                const double w = Overlap(distance(i, size_t(j)), r);
                // When two points list each other, their pair is stored once from either end.
                if (w > MIN_OVERLAP)
                    edges.push_back({i, size_t(j), w});
            }
        m_done.fetch_add(1);
    }
    EndStage();

    BeginStage(edges.size(), false);
    std::vector<double> score = multiplicity;
    for (const Edge& e : edges)
    {
        // An edge credits both of its ends, weighted by the other end's multiplicity. Two single
        // points with w = 0.5 that list each other have two edges, so each scores 1 + 0.5 + 0.5 =
        // 2.
        score[e.i] += multiplicity[e.j] * e.w;
        score[e.j] += multiplicity[e.i] * e.w;
        m_done.fetch_add(1);
    }
    EndStage();

    BeginStage(n, false);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    // The highest score opens first. The stable sort leaves equal scores in order of first
    // appearance, which keeps the result repeatable for the same input order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score[a] > score[b]; });
    std::vector<bool> taken(n, false);
    std::vector<std::vector<size_t>> clusters;
    for (size_t opener : order)
    {
        // Counted before the skip, so that the stage's count covers taken points too.
        m_done.fetch_add(1);
        if (taken[opener])
            continue;
        std::vector<size_t> members;
        for (int64_t s : neighbours[opener])
        {
            const double d = distance(opener, size_t(s));
            // The test for 0 keeps the opener in its own cluster even with a radius of 0, where
            // Overlap returns 0 for every distance. Points already taken are not excluded, so one
            // point can add to several clusters; being taken only stops it from opening one.
            if (d == 0.0 || (d < 2.0 * r && Overlap(d, r) > MIN_OVERLAP))
            {
                members.push_back(size_t(s));
                taken[size_t(s)] = true;
            }
        }
        clusters.push_back(std::move(members));
    }

    // The last step counts as part of the selection, which ends once every centre is made.
    std::vector<glm::vec3> centres;
    centres.reserve(clusters.size());
    for (const std::vector<size_t>& members : clusters)
    {
        glm::dvec3 sum(0.0);
        double weight = 0.0;
        for (size_t m : members)
        {
            sum += unique[m] * multiplicity[m];
            weight += multiplicity[m];
        }
        // Mean weighted by multiplicity: three climbers at x = 0 and one at x = 4 give a centre at
        // x = 1. The weight is at least 1, because the opener is a member.
        centres.push_back(glm::vec3(sum / weight));
    }
    EndStage();
    return centres;
}

float HillClimbers::GetProgress() const
{
    const int stages = m_stagesDone.load();
    if (stages >= CLUSTER_STAGES)
        return 1.0f;
    const float part = float(double(m_done.load()) / double(std::max<uint64_t>(m_items.load(), 1)));
    // Each stage is worth 0.2: two finished stages and 50 of 200 items give 0.4 + 0.05 = 0.45. The
    // running stages therefore reach 0.8 at most, and the end of the last one lifts the value to
    // 1.
    return std::min(1.0f, 0.2f * float(stages) + 0.2f * std::min(part, 1.0f));
}
