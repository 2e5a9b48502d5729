#pragma once
// CountProofreader turns a point count into a statistically sampled proofreading pass. The box
// to proofread (the region of interest, else the whole volume) is cut into a grid of sample
// regions holding at most 100 counting points each; the user visits every step-th region from
// a randomly drawn first one, adds missed points (false negatives) and deletes wrong ones
// (false positives), and the time spent in each region is measured. From the corrected
// per-region counts it estimates the box's total count with a 95 % confidence interval, shows
// running statistics on the room's screen, and freezes the results into a ProofSession.
//
// Order of a pass: Reset, SetBox, BuildRegions (setup), optionally SetStep, PickFirstRegion
// (start); every frame UpdateStatistics, with NextRegion / PreviousRegion and booked additions
// and deletions in between; Finish and GetSession (stop); PrintStatistics while the results
// are shown. Resume continues a stopped pass from the session in place of PickFirstRegion.
//
// One proofreader belongs to each project (BaseProject builds it); the project's counting
// point manager drives it. Without a room, renderer or volume the per-frame step still keeps
// the times and skips what it cannot reach.
//
// Thread safety: engine thread only.

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/countingpointmanager/proofsession.h"
#include "projectfileio/dbaccessor.h"

class BaseProject;
class GeometryRenderer;
class RoomManager;

class CountProofreader
{
public:
    // Regions hold at most this many points.
    static constexpr int MAX_POINTS_PER_REGION = 100;
    // Grids are refined at most to this many divisions per axis, given the first grid tried;
    // points that no grid separates (such as many at one place) keep the last grid.
    static int DivisionCap(int firstDivisions) { return firstDivisions * 4 > 16 ? firstDivisions * 4 : 16; }

    CountProofreader();

    // Keeps the store and replaces the session by the stored "proofSession" (the empty session
    // when none is stored or the stored one is damaged).
    void LoadSession(const ProjectIO::DBAccessor& db);
    bool HasDB() const { return m_hasDB; }

    // Forgets the grid's working state (regions, visits, counts, times, bookings); the box,
    // region size, region count, current region, step and percent stay.
    void Reset()
    {
        m_regionOrigins.clear();
        m_stepPercents.clear();
        m_visited.clear();
        m_regionCounts.clear();
        m_regionTimes.clear();
        m_falsePositives = 0;
        m_falseNegatives = 0;
        m_regionsProofed = 0;
        m_originalCount = 0;
    }
    // The box's minimum and maximum corner, in that order.
    void SetBox(const glm::vec3& boxMin, const glm::vec3& boxMax);
    // Builds the grid over the box for the given point positions (those inside the box).
    void BuildRegions(const std::vector<glm::vec3>& points);
    // Starts a pass at a region drawn from 0 .. step - 1.
    void PickFirstRegion();
    // Steps forward by the step; false, nothing changed, when that passes the last region.
    bool NextRegion();
    // Steps back by the step, never below region 0.
    void PreviousRegion();
    bool HasRegions() const { return !m_regionOrigins.empty(); }
    int32_t GetStep() const { return m_step; }
    // REQUIRES: step >= 1 (smaller values are taken as 1).
    void SetStep(int32_t step) { m_step = step < 1 ? 1 : step; }
    // The largest step with a percent (regions - 2 after a multi-region grid), 2 with none.
    int32_t GetMaxStep() const;
    // The percent of the box a pass with that step covers; 100 with fewer than two steps known.
    // REQUIRES: step is 1 .. GetMaxStep (others read as 100).
    float GetRegionPercent(int32_t step) const;
    // An addition made during the pass (true), or one taken back (false).
    void BookAddition(bool add);
    // A pre-existing point deleted during the pass (true), or its deletion taken back (false).
    void BookDeletion(bool del);
    // The per-frame step of a running pass: the current region's time, the running statistics
    // on the room's screen, the region's box in the renderer and the volume's region box.
    void UpdateStatistics(float dt, GeometryRenderer* renderer, RoomManager* room, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }
    // The current region's box (minimum, maximum), enlarged by a tenth of the region on every
    // side while "showProofRegionOvelap" is on.
    std::pair<glm::vec3, glm::vec3> GetCurrentRegionBox() const;

    struct Statistics
    {
        float mean = 0.0f;
        float standardDeviation = 0.0f;
        float samplingError = 0.0f;
    };
    // Mean and population standard deviation of the sampled regions' counts, and the
    // half-width of the 95 % confidence interval of the per-region mean (Student's t for
    // regionsProofed - 1 degrees of freedom, finite-population corrected; 0 with one region).
    Statistics ComputeStatistics() const;
    // The two-sided 95 % Student-t quantile for the degrees of freedom (at least 1).
    static double TQuantile95(int degreesOfFreedom);

    // Freezes the pass into the session and clears the working state.
    void Finish();
    ProofSession GetSession() const { return m_session; }
    // Restores the working state of a stopped pass from the session.
    void Resume();
    // Forgets the session and deletes the stored "proofSession".
    void DiscardSession();
    // Pushes the session's results to the room's screen (the renderer is not used).
    void PrintStatistics(RoomManager* room, GeometryRenderer* renderer) const;

    // Read access for the pass control, the tools and tests.
    int32_t GetCurrentRegion() const { return m_currentRegion; }
    int32_t GetRegionCount() const { return m_regionCount; }
    int32_t GetRegionsProofed() const { return m_regionsProofed; }
    int32_t GetOriginalCount() const { return m_originalCount; }
    int32_t GetFalseNegatives() const { return m_falseNegatives; }
    int32_t GetFalsePositives() const { return m_falsePositives; }
    float GetPercentProofed() const { return m_percentProofed; }
    glm::vec3 GetRegionSize() const { return m_regionSize; }
    const std::vector<glm::vec3>& GetRegionOrigins() const { return m_regionOrigins; }
    const std::vector<int32_t>& GetVisited() const { return m_visited; }
    const std::map<int32_t, int32_t>& GetRegionCounts() const { return m_regionCounts; }
    const std::map<int32_t, float>& GetRegionTimes() const { return m_regionTimes; }
    const std::map<int32_t, float>& GetStepPercents() const { return m_stepPercents; }
    // Seeds the generator of the first region (tests draw reproducibly).
    void SeedRandom(uint32_t seed) { m_random.seed(seed); }

private:
    float CellVolume() const { return m_regionSize.x * m_regionSize.y * m_regionSize.z; }
    float BoxVolume() const;
    // One attempt at a grid of the given divisions; false when a region exceeds the limit (at
    // once, unless complete asks for the whole grid all the same).
    bool TryGrid(int divisions, const std::vector<glm::vec3>& points, const glm::vec3& extent, bool complete);

    glm::vec3 m_boxMin = glm::vec3(0.0f);
    glm::vec3 m_boxMax = glm::vec3(0.0f);
    std::vector<glm::vec3> m_regionOrigins;
    std::vector<int32_t> m_visited;
    std::map<int32_t, float> m_regionTimes;
    std::map<int32_t, int32_t> m_regionCounts;
    std::map<int32_t, float> m_stepPercents;
    int32_t m_originalCount = 0;
    glm::vec3 m_regionSize = glm::vec3(0.0f);
    int32_t m_falsePositives = 0;
    int32_t m_falseNegatives = 0;
    int32_t m_regionCount = 0;
    int32_t m_regionsProofed = 0;
    int32_t m_currentRegion = 0;
    int32_t m_step = 1;
    float m_percentProofed = 0.0f;
    ProjectIO::DBAccessor m_db;
    ProofSession m_session;
    std::mt19937 m_random;
    bool m_hasDB = false;
    int m_updateCount = 0;
};
