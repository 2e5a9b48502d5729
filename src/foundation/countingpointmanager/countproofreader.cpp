/*
 * Splits a box of counted points into a grid of small regions, lets a person proofread a sample of
 * them, and estimates the corrected total with its error. BuildRegions lays the grid,
 * PickFirstRegion and NextRegion walk it with a fixed stride, and the Book methods alter the
 * counts that ComputeStatistics samples. UpdateStatistics adds time to the current region, so it
 * also marks that region as sampled. Finish packs the running pass into m_session, from which
 * Resume restores it and PrintStatistics reads. The region index is the shared key of origins,
 * counts and times, so these must come from the same grid.
 */
#include "foundation/countingpointmanager/countproofreader.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <boost/math/distributions/students_t.hpp>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "vrwidgets/roommanager.h"

namespace
{

const char* const ProofreaderSessionKey = "proofSession";

// A tenth of the region on every side while the overlap setting is on.
std::pair<glm::vec3, glm::vec3> WithOverlap(const glm::vec3& origin, const glm::vec3& size)
{
    glm::vec3 low = origin;
    glm::vec3 high = origin + size;
    if (ConfigManager::GetBoolVariable("showProofRegionOvelap"))
    {
        // The result may reach beyond the box being proofread, as nothing is clamped: origin 0 and
        // size 10 give -1 to 11 on that axis.
        low -= 0.1f * size;
        high += 0.1f * size;
    }
    return {low, high};
}

} // namespace

// A fresh seed for each proofreader, so the random first region differs from one instance to the
// next.
CountProofreader::CountProofreader() : m_random(std::random_device{}()) {}

// The session is reset to defaults before the read, so nothing of a previously loaded store can
// linger when the key yields no value.
void CountProofreader::LoadSession(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_hasDB = true;
    m_session = ProofSession();
    m_db.GetValue(m_db.ScopedKey(ProofreaderSessionKey), m_session);
}

// boxMin must be the lower corner on each axis: TryGrid starts there and steps in the positive
// direction. An existing grid is not rebuilt; BuildRegions has to run again for the new box to
// take effect.
void CountProofreader::SetBox(const glm::vec3& boxMin, const glm::vec3& boxMax)
{
    m_boxMin = boxMin;
    m_boxMax = boxMax;
}

float CountProofreader::BoxVolume() const
{
    const glm::vec3 d = m_boxMin - m_boxMax;
    return std::fabs(d.x * d.y * d.z);
}

// Builds a grid with the given divisions and counts the points of each region. Returns false when
// some region exceeds MAX_POINTS_PER_REGION. Without complete it stops at the first such region
// and leaves a partial grid, which is only fit to be replaced by another call; with complete it
// finishes the grid regardless.
bool CountProofreader::TryGrid(int divisions, const std::vector<glm::vec3>& points, const glm::vec3& e, bool complete)
{
    m_regionOrigins.clear();
    m_regionCounts.clear();
    m_regionOrigins.push_back(m_boxMin);
    m_regionSize = e / float(divisions);
    bool flat = true;
    // An axis at most a third as long as both others stays undivided, which leaves divisions
    // squared regions instead of cubed. A box of 30 x 30 x 10 with 2 divisions gives 4 regions of
    // 15 x 15 x 10, where a cube would give 8.
    if (e.y >= 3 * e.x && e.z >= 3 * e.x)
        m_regionSize.x = e.x;
    else if (e.x >= 3 * e.y && e.z >= 3 * e.y)
        m_regionSize.y = e.y;
    else if (e.y >= 3 * e.z && e.x >= 3 * e.z)
        m_regionSize.z = e.z;
    else
        flat = false;
    m_regionCount = int32_t(std::pow(double(divisions), flat ? 2.0 : 3.0));
    float v = m_boxMin.y;
    float w = m_boxMin.z;
    bool fits = true;
    for (int32_t i = 0; i < m_regionCount; ++i)
    {
        // A copy rather than a reference, because the push_back further down may move the vector's
        // storage.
        const glm::vec3 o = m_regionOrigins.back();
        const glm::vec3 end = o + m_regionSize;
        // Both bounds are inclusive, so a point lying exactly on a shared face is counted in both
        // neighbours and the region counts may add up to more than the number of points.
        const int32_t count = int32_t(std::count_if(points.begin(), points.end(), [&](const glm::vec3& p)
                                                    { return glm::all(glm::lessThanEqual(o, p)) &&
                                                             glm::all(glm::lessThanEqual(p, end)); }));
        if (count > MAX_POINTS_PER_REGION)
        {
            fits = false;
            if (!complete)
                return false;
        }
        m_regionCounts[i] = count;
        // Leaving before the next origin is pushed keeps m_regionOrigins at exactly m_regionCount
        // entries.
        if (i == m_regionCount - 1)
            break;
        // Origins advance along x first, then y, then z. For a cube from 0 to 10 with 2 divisions,
        // regions 0 to 3 are (0,0,0), (5,0,0), (0,5,0) and (5,5,0), and region 4 opens the next
        // layer at (0,0,5).
        if (m_boxMax.x <= o.x + m_regionSize.x)
        {
            if (m_boxMax.y <= o.y + m_regionSize.y)
            {
                v = m_boxMin.y;
                w = w + m_regionSize.z;
            }
            else
                v = v + m_regionSize.y;
            m_regionOrigins.push_back(glm::vec3(m_boxMin.x, v, w));
        }
        else
            m_regionOrigins.push_back(glm::vec3(o.x + m_regionSize.x, v, w));
    }
    return fits;
}

// Finds the coarsest grid, from an estimated start upwards, whose regions all stay within the
// point limit, then prepares the times and the share of the box that each step would cover. The
// points are only counted here, not stored.
void CountProofreader::BuildRegions(const std::vector<glm::vec3>& points)
{
    const int32_t n = int32_t(points.size());
    m_originalCount = n;
    const glm::vec3 e = glm::abs(m_boxMin - m_boxMax);
    m_stepPercents.clear();
    m_regionTimes.clear();
    // Few points, or none, need no sampling: one region spans the whole box and step 1 covers 100
    // percent.
    if (n <= MAX_POINTS_PER_REGION)
    {
        m_regionOrigins = {m_boxMin};
        m_regionSize = e;
        m_regionCount = 1;
        m_regionCounts.clear();
        m_regionCounts[0] = n;
        m_regionTimes[0] = 0.0f;
        m_stepPercents[1] = 100.0f;
        return;
    }
    // The cube root is a lower guess that assumes evenly spread points. If n /
    // MAX_POINTS_PER_REGION is 9, the root is 2.08 and the search starts at 3 divisions, or 27
    // regions. Clustered points or an undivided axis push it higher.
    int divisions = int(std::ceil(std::cbrt(double(n / MAX_POINTS_PER_REGION))));
    const int cap = DivisionCap(divisions);
    // complete is passed only at the cap, so the last attempt yields a whole grid even when
    // regions are overfull, while earlier attempts may give up early.
    while (!TryGrid(divisions, points, e, divisions >= cap) && divisions < cap)
        ++divisions;
    if (divisions >= cap && std::any_of(m_regionCounts.begin(), m_regionCounts.end(),
                                        [](const auto& entry) { return entry.second > MAX_POINTS_PER_REGION; }))
        Print(LOG_WARNING,
              "Proofreading regions: %d points cannot be split into regions of at most %d; the grid stops at %d "
              "divisions.",
              n, MAX_POINTS_PER_REGION, divisions);
    // Zero entries mean not yet looked at: ComputeStatistics samples a region only if its time is
    // above zero or it is the current one.
    const int32_t origins = int32_t(m_regionOrigins.size());
    for (int32_t i = 0; i < origins; ++i)
        m_regionTimes[i] = 0.0f;
    const float box = BoxVolume();
    const float cellShare = box > 0.0f ? 100.0f * CellVolume() / box : 0.0f;
    m_percentProofed = float(m_regionsProofed) * cellShare;
    // Rounded up to the longest walk a step can give. With 27 equal regions of 3.7 percent, step 4
    // visits at most 7 of them, so it is listed as about 25.9 percent.
    for (int32_t s = 1; s < origins - 1; ++s)
        m_stepPercents[s] = std::ceil(float(origins) / float(s)) * cellShare;
}

// Opens a systematic sample: a random start below the step, then every m_step-th region. With 27
// regions and step 4, start 2 visits 2, 6, ... 26, which is 7 regions, while start 3 ends at 23
// after 6.
void CountProofreader::PickFirstRegion()
{
    // Any of the first step regions may open the pass, each as likely as the others.
    m_currentRegion = m_step <= 1 ? 0 : std::uniform_int_distribution<int32_t>(0, m_step - 1)(m_random);
    m_visited.push_back(m_currentRegion);
    m_regionsProofed = 1;
    const float box = BoxVolume();
    m_percentProofed = box > 0.0f ? CellVolume() * 100.0f / box : 0.0f;
}

// Returns false, with nothing changed, once the stride would pass the last region; the caller can
// take that as the end of the pass.
bool CountProofreader::NextRegion()
{
    const int32_t c = m_currentRegion + m_step;
    if (c >= int32_t(m_regionOrigins.size()))
        return false;
    m_currentRegion = c;
    // Going forward again after PreviousRegion lands on a region already counted, which must not
    // raise m_regionsProofed a second time.
    if (std::find(m_visited.begin(), m_visited.end(), c) != m_visited.end())
        return true;
    m_visited.push_back(c);
    ++m_regionsProofed;
    const float box = BoxVolume();
    m_percentProofed = box > 0.0f ? float(m_regionsProofed) * 100.0f * CellVolume() / box : 0.0f;
    return true;
}

// Stays put at the start of the walk. The visited list and the proofed count are kept, since
// stepping back does not undo work.
void CountProofreader::PreviousRegion()
{
    const int32_t c = m_currentRegion - m_step;
    if (c >= 0)
        m_currentRegion = c;
}

// The map is ordered by step, so its last key is the largest; on a divided grid that is the region
// count minus 2, for example 25 of 27. Without entries the answer is 2.
int32_t CountProofreader::GetMaxStep() const
{
    return m_stepPercents.empty() ? 2 : m_stepPercents.rbegin()->first;
}

float CountProofreader::GetRegionPercent(int32_t step) const
{
    if (m_stepPercents.size() < 2)
        return 100.0f;
    const auto found = m_stepPercents.find(step);
    return found != m_stepPercents.end() ? found->second : 100.0f;
}

// Passing false takes back an earlier addition. The region's own count moves along with the tally,
// so the mean is computed from corrected counts.
void CountProofreader::BookAddition(bool add)
{
    m_falseNegatives += add ? 1 : -1;
    m_regionCounts[m_currentRegion] += add ? 1 : -1;
}

// The mirror of BookAddition: a deletion raises the false positives but lowers the region's count,
// and false reverses both.
void CountProofreader::BookDeletion(bool del)
{
    m_falsePositives += del ? 1 : -1;
    m_regionCounts[m_currentRegion] += del ? -1 : 1;
}

double CountProofreader::TQuantile95(int degreesOfFreedom)
{
    const boost::math::students_t distribution(double(std::max(degreesOfFreedom, 1)));
    return boost::math::quantile(boost::math::complement(distribution, 0.025));
}

// Estimates from the regions looked at so far. The current region is included by one of the two
// paths below, so the sample holds at least one count and the division by its size is defined.
CountProofreader::Statistics CountProofreader::ComputeStatistics() const
{
    std::vector<int32_t> counts;
    for (const auto& [region, seconds] : m_regionTimes)
    {
        if (seconds > 0.0f || region == m_currentRegion)
        {
            const auto found = m_regionCounts.find(region);
            counts.push_back(found != m_regionCounts.end() ? found->second : 0);
        }
    }
    // The current region is sampled even before its time is entered.
    if (m_regionTimes.find(m_currentRegion) == m_regionTimes.end())
    {
        const auto found = m_regionCounts.find(m_currentRegion);
        counts.push_back(found != m_regionCounts.end() ? found->second : 0);
    }
    Statistics result;
    const size_t k = counts.size();
    double sum = 0.0;
    for (int32_t c : counts)
        sum += c;
    result.mean = float(sum / double(k));
    double squares = 0.0;
    for (int32_t c : counts)
    {
        const float d = float(c) - result.mean;
        squares += double(d * d);
    }
    // Divides by k rather than k - 1, so a single sampled region gives a deviation of 0 instead of
    // a division by zero.
    result.standardDeviation = float(std::sqrt(squares / double(k)));
    const int32_t regions = m_regionCount;
    const int32_t proofed = std::max(m_regionsProofed, 1);
    if (regions > 1)
    {
        // The finite population factor shrinks the error as coverage grows, down to 0 when every
        // region is proofed. With 7 of 27 regions and a deviation of 3: sqrt(20/26) = 0.877, times
        // 3/sqrt(7) = 1.134, times 2.447 gives about 2.43 points per region.
        const float finite = std::sqrt(float(regions - proofed) / float(regions - 1));
        result.samplingError = float(double(finite) * (double(result.standardDeviation) / std::sqrt(double(proofed))) *
                                     TQuantile95(proofed - 1));
    }
    return result;
}

std::pair<glm::vec3, glm::vec3> CountProofreader::GetCurrentRegionBox() const
{
    // Without a valid current region the whole box is returned, and no overlap is added to it.
    if (m_currentRegion < 0 || m_currentRegion >= int32_t(m_regionOrigins.size()))
        return {m_boxMin, m_boxMax};
    return WithOverlap(m_regionOrigins[size_t(m_currentRegion)], m_regionSize);
}

// Meant to run once per frame of a pass, with dt in seconds. Text, outline and region of interest
// each depend on their own arguments being present, but the time is booked in any case.
void CountProofreader::UpdateStatistics(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project)
{
    ++m_updateCount;
    // Booked before the statistics are computed, so that a region keeps its place in the sample
    // after the walk has moved on.
    m_regionTimes[m_currentRegion] += dt;
    const Statistics s = ComputeStatistics();
    const float regions = float(m_regionCount);
    if (room != nullptr)
    {
        room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", m_originalCount);
        room->PushTextline("<c#20a0d0ff>Final Count: %d</c>", m_originalCount + m_falseNegatives - m_falsePositives);
        room->PushTextline("<c#20a0d0ff>Total Count Predicted: %f points</c>", double(regions * s.mean));
        room->PushTextline("<c#20a0d0ff>False Negatives (Additions): %d</c>", m_falseNegatives);
        room->PushTextline("<c#20a0d0ff>False Positives (Deletions): %d</c>", m_falsePositives);
        room->PushTextline("<c#20a0d0ff>Average Region Count: %f</c>", double(s.mean));
        room->PushTextline("<c#20a0d0ff>Average Region Variance: +/- %f</c>", double(s.standardDeviation));
        // Mean and error are per region, so both are scaled by the region count: an error of 2.43
        // over 27 regions becomes about 66 points.
        room->PushTextline("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>", double(regions * s.mean),
                           double(regions * s.samplingError));
        room->PushTextline("<c#20a0d0ff>Current Subregion Time: %f seconds</c>", double(m_regionTimes[m_currentRegion]));
    }
    if (m_currentRegion < 0 || m_currentRegion >= int32_t(m_regionOrigins.size()))
        return;
    const glm::vec3 o = m_regionOrigins[size_t(m_currentRegion)];
    const glm::vec3 z = m_regionSize;
    if (renderer != nullptr)
    {
        // The corner index is a bit pattern: bit 0 adds the x size, bit 1 y and bit 2 z. Each edge
        // below joins two indices that differ in one bit. The outline shows the bare region,
        // without the overlap.
        const glm::vec3 c[8] = {o,
                                o + glm::vec3(z.x, 0, 0),
                                o + glm::vec3(0, z.y, 0),
                                o + glm::vec3(z.x, z.y, 0),
                                o + glm::vec3(0, 0, z.z),
                                o + glm::vec3(z.x, 0, z.z),
                                o + glm::vec3(0, z.y, z.z),
                                o + z};
        static const int edges[12][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 4}, {1, 5},
                                         {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
        for (int e = 0; e < 12; ++e)
        {
            const bool green = e < 6;
            for (int end = 0; end < 2; ++end)
                renderer->AddVertex(c[edges[e][end]], 0.0001f, green ? 0 : 255, green ? 255 : 0, 0, 255);
            renderer->EndLines();
        }
    }
    VoxelProject* volume = BaseProject::ToVoxelProject(project);
    CountingPointManager* points = project != nullptr ? project->GetCountingPointManager() : nullptr;
    // Only in state 1 is the view restricted to the region; the text and the outline above do not
    // depend on the state.
    if (volume == nullptr || points == nullptr || points->GetState() != 1)
        return;
    const auto [low, high] = WithOverlap(o, z);
    volume->GetOctree()->SetRoi(low, high);
    if (RenderSchemes* schemes = volume->GetRenderSchemes())
        if (RenderSchemes::Render* render = schemes->GetCurrentRender())
            render->EnableOption("ROI", true, false);
    if (std::shared_ptr<DenseVoxelRenderer> dvr = volume->GetDVR().lock())
    {
        const ITransformation::Box bb = volume->GetTransformation()->GetBoundingBox();
        const glm::vec3 span = bb.max - bb.min;
        // The mask takes fractions of the volume's bounding box, not project coordinates: its low
        // corner maps to 0 and its high corner to 1.
        dvr->SetMaskRoiTransform((low - bb.min) / span, (high - bb.min) / span, false);
    }
}

// Turns the running pass into the session that Resume and PrintStatistics use. Reset has to come
// last, because the statistics and every copied field are read from the running members.
void CountProofreader::Finish()
{
    const Statistics s = ComputeStatistics();
    ProofSession session;
    session.regionsProofed = m_regionsProofed;
    session.regionCount = m_regionCount;
    session.falseNegatives = m_falseNegatives;
    session.falsePositives = m_falsePositives;
    session.currentRegion = m_currentRegion;
    session.step = m_step;
    session.originalCount = m_originalCount;
    session.finalCount = m_originalCount + m_falseNegatives - m_falsePositives;
    session.predictedTotal = float(m_regionCount) * s.mean;
    float time = 0.0f;
    // Regions not looked at hold 0 seconds, so summing the whole map gives just the time spent.
    for (const auto& [region, seconds] : m_regionTimes)
        time += seconds;
    session.proofreadTime = time;
    session.percentProofed = m_percentProofed;
    session.sampleMean = s.mean;
    session.sampleStdDev = s.standardDeviation;
    session.samplingError = s.samplingError;
    session.regionSize = m_regionSize;
    session.boxMin = m_boxMin;
    session.boxMax = m_boxMax;
    session.visitedRegions = m_visited;
    session.regionOrigins = m_regionOrigins;
    session.regionTimes = m_regionTimes;
    session.regionCounts = m_regionCounts;
    m_session = std::move(session);
    Reset();
}

// Continues the pass held in m_session, which is copied and not consumed. Reset comes first so
// that it cannot wipe the restored values.
void CountProofreader::Resume()
{
    Reset();
    m_regionCount = m_session.regionCount;
    m_regionsProofed = m_session.regionsProofed;
    m_falseNegatives = m_session.falseNegatives;
    m_falsePositives = m_session.falsePositives;
    m_percentProofed = m_session.percentProofed;
    m_currentRegion = m_session.currentRegion;
    m_boxMin = m_session.boxMin;
    m_boxMax = m_session.boxMax;
    m_regionSize = m_session.regionSize;
    m_regionOrigins = m_session.regionOrigins;
    m_visited = m_session.visitedRegions;
    m_regionTimes = m_session.regionTimes;
    m_regionCounts = m_session.regionCounts;
    // A step of 0 would make NextRegion return to the same region and report success forever.
    m_step = std::max(m_session.step, 1);
    m_originalCount = m_session.originalCount;
}

// Drops the finished session only. The running pass keeps its regions, tallies and times, so an
// edit made while proofreading does not end it.
void CountProofreader::DiscardSession()
{
    m_session = ProofSession();
    // Every edit of the points discards the session: the store is written only when it holds
    // one, so that placing points is not a store write more each.
    std::string stored;
    if (m_db.IsOpen() && m_db.GetRaw(m_db.ScopedKey(ProofreaderSessionKey), stored))
        m_db.Delete(ProofreaderSessionKey);
}

// Reads the session, not the running members, so the results remain available after Finish has
// reset the pass.
void CountProofreader::PrintStatistics(RoomManager* room, GeometryRenderer*) const
{
    if (room == nullptr)
        return;
    const ProofSession& s = m_session;
    room->PushTextline("<c#20a0d0ff>Proofread Session Results:</c>");
    room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", s.originalCount);
    room->PushTextline("<c#20a0d0ff>Final Count: %d</c>", s.finalCount);
    room->PushTextline("<c#20a0d0ff>Total Count Predicted: %f points</c>", double(s.predictedTotal));
    room->PushTextline("<c#20a0d0ff>False Negatives (Additions): %d</c>", s.falseNegatives);
    room->PushTextline("<c#20a0d0ff>False Positives (Deletions): %d</c>", s.falsePositives);
    room->PushTextline("<c#20a0d0ff>%d of %d Regions Proofed</c>", s.regionsProofed, s.regionCount);
    room->PushTextline("<c#20a0d0ff>Average Region Count: %f</c>", double(s.sampleMean));
    room->PushTextline("<c#20a0d0ff>Average Region Variance: +/- %f</c>", double(s.sampleStdDev));
    // predictedTotal is already scaled to the whole grid, whereas samplingError is stored per
    // region and is scaled here.
    room->PushTextline("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>", double(s.predictedTotal),
                       double(float(s.regionCount) * s.samplingError));
    room->PushTextline("<c#20a0d0ff>Total Time to Proof: %f seconds</c>", double(s.proofreadTime));
    room->PushTextline("<c#606060ff>Statistics can be exported with counting points</c>");
    room->PushTextline("<c#606060ff>from the annotations menu.</c>");
}
