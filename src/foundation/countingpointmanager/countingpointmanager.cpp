/*
 * Keeps a project's coloured counting points as a list with counts per colour, a total and the
 * next free id, and mirrors them to the project store and the multiplayer client. InjectDB fills
 * the list; later edits change memory first, then the store if its gate is open, and publish at
 * once or at the next Update. Temporary points live in a list of their own until ClearTempPoints
 * commits them or sets them aside as the last result. Counting points are in project units in
 * memory and in voxels in the store, so each crossing applies the voxel size. Update takes over
 * received state and draws, following the proofreading state.
 */
#include "foundation/countingpointmanager/countingpointmanager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/annotationstore.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/worldstate.h"

namespace
{

// A point placed or erased in a list of this many points or more is published at the next
// Update (Annotations::DeferPublish); a commit of temporary points waits from
// CountingPointManager::PUBLISH_LIMIT on.
constexpr size_t EDIT_PUBLISH_LIMIT = 256;

const char* const UniqueIdKey = "countUniqueID";
const char* const LastTempPointsKey = "lastTempPoints";
const char* const SessionKey = "proofSession";
const char* const PointPrefix = "countingPoints::";
// Records under this prefix hold positions in project units. InjectDB rewrites them under
// PointPrefix, where positions are in voxels.
const char* const LegacyPrefix = "points::";

// The bytes of the id counter as DBAccessor::SetCounter stores them (four little-endian
// bytes, which is how a serialised int32 reads), for a counter written in one batch with the
// points it counts.
std::string CounterBytes(int32_t value)
{
    return ProjectIO::DBAccessor::Encode(value);
}

// Covers indices 0 to 6 of Colors. The eraser at index 7 starts with neither a count nor a
// visibility entry.
constexpr int VISIBLE_COLORS = 7;
// How long Update goes on printing the statistics once StopProofreading has set the timer back to
// zero.
constexpr float PROOF_OUTPUT_SECONDS = 30.0f;

struct ColorEntry
{
    const char* name;
    const char* voice;
    glm::ivec3 rgb;
};
// The index is the colour id that points carry into the store, so reordering the entries would
// recolour stored points. The voice words have to match those in the grammar rule set by
// InjectCore.
const ColorEntry Colors[8] = {
    {"Red", "red", {240, 0, 15}},        {"Orange", "orange", {255, 127, 0}}, {"Yellow", "yellow", {255, 240, 15}},
    {"Green", "green", {0, 240, 15}},    {"Cyan", "cyan", {0, 255, 255}},     {"Blue", "blue", {0, 0, 255}},
    {"Violet", "violet", {139, 0, 139}}, {"Eraser", "eraser", {0, 0, 0}},
};

// Both faces count as inside. The corners must be sorted, since a reversed axis lets hardly any
// point through, which is why callers apply min and max first.
bool Inside(const glm::vec3& p, const glm::vec3& low, const glm::vec3& high)
{
    return glm::all(glm::lessThanEqual(low, p)) && glm::all(glm::lessThanEqual(p, high));
}

} // namespace

// The layout of the point's serialisation, little-endian.
static_assert(std::endian::native == std::endian::little, "stored points are little-endian");

// Reads 12 bytes of position, then the colour at 12 and the id at 16. Fewer than 20 bytes are
// refused with the point untouched; bytes beyond that are ignored. Copying with memcpy avoids any
// demand on the alignment of the stored bytes.
bool CountingPointManager::DecodePoint(std::string_view bytes, ColorPoint& point)
{
    if (bytes.size() < 20)
        return false;
    std::memcpy(&point.position.x, bytes.data(), 4);
    std::memcpy(&point.position.y, bytes.data() + 4, 4);
    std::memcpy(&point.position.z, bytes.data() + 8, 4);
    std::memcpy(&point.color, bytes.data() + 12, 4);
    std::memcpy(&point.uniqueID, bytes.data() + 16, 4);
    return true;
}

// Uses the same offsets as DecodePoint, so the two must change together. The caller provides all
// 20 bytes.
void CountingPointManager::EncodePoint(const ColorPoint& point, char bytes[20])
{
    std::memcpy(bytes, &point.position.x, 4);
    std::memcpy(bytes + 4, &point.position.y, 4);
    std::memcpy(bytes + 8, &point.position.z, 4);
    std::memcpy(bytes + 12, &point.color, 4);
    std::memcpy(bytes + 16, &point.uniqueID, 4);
}

CountingPointManager::CountingPointManager()
{
    // Settings are left alone here: a manager built for a file operation must not rewrite
    // the user's configuration.
    ResetCountMap();
    for (int c = 0; c < VISIBLE_COLORS; ++c)
        m_colorVisible[c] = true;
}

CountingPointManager::~CountingPointManager()
{
    // A queued publish captures this manager, so it has to be dropped before the object goes away.
    Annotations::ForgetPendingPublish(this);
}

void CountingPointManager::InjectCore(Core* core)
{
    m_core = core;
    if (m_core == nullptr)
        return;
    // A project opening in the engine starts the automatic counter on its first channel (the
    // settings file is written only when that changes it).
    if (ConfigManager::GetIntVariable("autoCountChn") != 0)
        ConfigManager::SetIntVariable("autoCountChn", 0);
    // A rule already registered under this id is kept, so injecting the core again does not set it
    // twice.
    if (VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager())
        if (!voice->HasGrammarRule(VOICE_COLOR_RULE_ID))
            voice->SetGrammarRule(VOICE_COLOR_RULE_ID, "counting (red|orange|yellow|green|cyan|blue|violet|eraser)");
    if (SB::EventManager* events = m_core->GetEventManager())
        events->AddReceiver<VoiceCmd::VoiceCommandEvent>(this, 0xFF);
}

// An id outside the table gives black, the same value as the eraser.
glm::ivec3 CountingPointManager::GetColorByID(int id)
{
    return id >= 0 && id < 8 ? Colors[id].rgb : glm::ivec3(0);
}

const char* CountingPointManager::GetColorNameByID(int id)
{
    return id >= 0 && id < 8 ? Colors[id].name : "Error";
}

// The match is exact, including case: "Red" gives 0, while "red" gives -1 here and 0 in
// VoiceColorIdByName.
int CountingPointManager::ColorIdByName(std::string_view name)
{
    for (int c = 0; c < 8; ++c)
        if (name == Colors[c].name)
            return c;
    return -1;
}

int CountingPointManager::VoiceColorIdByName(const std::string& name)
{
    for (int c = 0; c < 8; ++c)
        if (name == Colors[c].voice)
            return c;
    return -1;
}

// A colour without an entry counts as hidden, and looking it up with find adds none. A point with
// colour 9 is therefore kept in the list but not drawn.
bool CountingPointManager::GetColorVisible(int color) const
{
    const auto found = m_colorVisible.find(color);
    return found != m_colorVisible.end() && found->second;
}

// Decides whether edits of the counting points reach the store. In demo mode and while a
// multiplayer client is active they stay in memory.
bool CountingPointManager::IsStoreGateOpen() const
{
    if (!m_db.IsOpen() || ConfigManager::GetBoolVariable("demoMode"))
        return false;
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    return client == nullptr || !client->IsActiveState();
}

// The fallback of 1 makes the conversion between voxels and project units leave positions
// unchanged.
glm::vec3 CountingPointManager::GetVoxelSize() const
{
    return m_db.IsOpen() ? m_db.GetValue<glm::vec3>("voxelSize", glm::vec3(1.0f)) : glm::vec3(1.0f);
}

// True means that Publish is queued under this manager and will run from Update; on false the
// caller has to publish itself.
bool CountingPointManager::DeferPublish(size_t limit) const
{
    return Annotations::DeferPublish(this, m_points.size(), limit, [this] { Publish(); });
}

void CountingPointManager::Publish() const
{
    // The whole list goes out below, so a publish still waiting would only send it a second time.
    Annotations::ForgetPendingPublish(this);
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    client->UpdateCountingPoints(m_points);
    client->UpdateCountingPointColorMap(m_countMap);
}

CountProofreader* CountingPointManager::CurrentProofreader() const
{
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    return project != nullptr ? project->GetCountProofreader() : nullptr;
}

// Asks the core for GetProject, where CurrentProofreader asks for GetCurrentProject. Bookings of
// additions and deletions, starting and resuming go through this one; setup, stopping and
// discarding a session use the current project.
CountProofreader* CountingPointManager::MainProofreader() const
{
    BaseProject* project = m_core != nullptr ? m_core->GetProject() : nullptr;
    return project != nullptr ? project->GetCountProofreader() : nullptr;
}

void CountingPointManager::DiscardCurrentSession() const
{
    if (CountProofreader* proofreader = CurrentProofreader())
        proofreader->DiscardSession();
}

// --- Counting points -----------------------------------------------------------------------

void CountingPointManager::InsertPoint(glm::vec3 position, int color)
{
    // The point takes the current counter value and the counter moves one on: with the counter at
    // 7 the point gets id 7, and 8 is stored as the next free id.
    const int32_t id = m_countUniqueID;
    m_countUniqueID = id + 1;
    m_points.push_back({position, color, id});
    ++m_countMap[color];
    ++m_totalCount;
    // The point and the next free id land in one write: a counter stored behind a stored point
    // would hand the point's id out again after a crash.
    if (IsStoreGateOpen())
        m_db.WriteTogether({{Key(PointKey(id)), ProjectIO::DBAccessor::Encode(ColorPoint{position / GetVoxelSize(), color, id})},
                            {Key(UniqueIdKey), CounterBytes(m_countUniqueID)}});
    if (!DeferPublish(EDIT_PUBLISH_LIMIT))
        Publish();
    DiscardCurrentSession();
    m_showCount = true;
    m_areMenusDirty = {true, true};
}

void CountingPointManager::ErasePoint(ColorPoint point)
{
    // The cast turns negative colours into large numbers, so one comparison rejects both ends.
    // Colour 9, which GetNearestPoint returns when it finds nothing, stops here too.
    if (uint32_t(point.color) > 8u)
        return;
    const auto found = std::find_if(m_points.begin(), m_points.end(),
                                    [&](const ColorPoint& p) { return p.uniqueID == point.uniqueID; });
    if (found != m_points.end())
    {
        // The removed point's own colour keeps the per-colour counts true to the list.
        --m_countMap[found->color];
        // Erasing invalidates the iterator, so the colour had to be read before this.
        m_points.erase(found);
        --m_totalCount;
        if (IsStoreGateOpen())
            m_db.Delete(PointKey(point.uniqueID));
    }
    // Reached for an unknown id as well: the list is then unchanged but still published.
    if (!DeferPublish(EDIT_PUBLISH_LIMIT))
        Publish();
    DiscardCurrentSession();
    m_areMenusDirty = {true, true};
}

void CountingPointManager::EraseAllPoints()
{
    if (IsStoreGateOpen())
        m_db.DeletePrefix(PointPrefix);
    ResetCountMap();
    m_points.clear();
    m_totalCount = 0;
    // Ids start again at 0. The stored counter is not touched here; the next stored insertion
    // overwrites it together with its point.
    m_countUniqueID = 0;
    Publish();
    DiscardCurrentSession();
    m_areMenusDirty = {true, true};
}

void CountingPointManager::ResetCountMap()
{
    for (int c = 0; c < VISIBLE_COLORS; ++c)
        m_countMap[c] = 0;
}

void CountingPointManager::SyncCountingPoints()
{
    Publish();
}

void CountingPointManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_hasDB = true;
    // Memory is emptied before the store is checked, so a store that is not open leaves no points
    // of the previous project behind.
    ResetCountMap();
    m_points.clear();
    m_totalCount = 0;
    if (!m_db.IsOpen())
        return;
    const glm::vec3 voxelSize = GetVoxelSize();
    std::vector<std::pair<std::string, ColorPoint>> records;
    m_db.GetValuesWithPrefix(Key(LegacyPrefix), records);
    if (!records.empty())
    {
        // Old positions are divided by the voxel size: (10, 20, 30) with voxels of (2, 2, 4) is
        // stored as (5, 10, 7.5). The visit below then reads migrated and newer points alike.
        std::vector<std::pair<std::string, std::string>> puts;
        for (const auto& [key, point] : records)
            puts.emplace_back(Key(PointKey(point.uniqueID)),
                              ProjectIO::DBAccessor::Encode(ColorPoint{point.position / voxelSize, point.color,
                                                                       point.uniqueID}));
        // Written and removed in one batch: an interrupted migration leaves the old records.
        m_db.ReplaceRawPrefix(Key(LegacyPrefix), puts);
    }
    // Points are many and small: their 20 bytes are read straight from the store.
    int32_t largest = -1;
    m_db.VisitPrefixBytes(Key(PointPrefix),
                          [&](std::string_view key, std::string_view value)
                          {
                              ColorPoint point;
                              if (!DecodePoint(value, point))
                              {
                                  Print(LOG_WARNING, "Skipped the stored counting point \"%.*s\": %zu bytes.",
                                        int(key.size()), key.data(), value.size());
                                  return;
                              }
                              // Back from voxels to project units, the reverse of the division
                              // made when a point is stored.
                              point.position *= voxelSize;
                              m_points.push_back(point);
                              ++m_countMap[point.color];
                              largest = std::max(largest, point.uniqueID);
                          });
    m_totalCount = int32_t(m_points.size());
    // -1 stands for a store without a counter. The next id then follows the largest one found, so
    // ids up to 41 continue with 42.
    m_countUniqueID = m_db.GetCounter(UniqueIdKey, -1);
    if (m_countUniqueID == -1 && largest >= 0)
        m_countUniqueID = largest + 1;
    m_lastTempPoints.clear();
    m_db.GetValue(Key(LastTempPointsKey), m_lastTempPoints);
    m_showCount = true;
    m_areMenusDirty = {true, true};
}

CountingPointManager::ColorPoint CountingPointManager::GetNearestPoint(glm::vec3 position) const
{
    // Colour 9 and id -1 mark that nothing was found, which is the result for an empty list.
    ColorPoint best{glm::vec3(0.0f), 9, -1};
    float bestDistance = 1e12f;
    for (const ColorPoint& p : m_points)
    {
        const float d = glm::distance(p.position, position);
        // Strictly nearer, so of two points at equal distance the earlier one in the list wins.
        if (d < bestDistance)
        {
            bestDistance = d;
            best = p;
        }
    }
    return best;
}

// --- Temporary points ----------------------------------------------------------------------

void CountingPointManager::AddTempPoint(glm::vec3& position)
{
    // Each point added by hand is booked with the proofreader; EraseProofPoint books it out again
    // when the same temporary point is removed.
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->BookAddition(true);
    m_tempPoints.push_back(position);
    m_showCount = true;
    m_areMenusDirty = {true, true};
}

// Points outside the box are moved onto its surface: x of 10.2 with an upper corner at 10 becomes
// 10. The box must hold the lower corner first. Unlike AddTempPoint, nothing is booked with the
// proofreader.
void CountingPointManager::InsertTempPoints(const std::vector<glm::vec3>& points,
                                            const std::pair<glm::vec3, glm::vec3>& box)
{
    for (const glm::vec3& p : points)
        m_tempPoints.push_back(glm::min(glm::max(p, box.first), box.second));
    m_showCount = true;
    m_areMenusDirty = {true, true};
}

// The old position is found by exact float equality, so it has to be a value taken from the list,
// such as one from GetNearestProofPoint. If it is not found, the new position is still added as a
// temporary point.
void CountingPointManager::MoveProofPoint(glm::vec3& from, glm::vec3& to)
{
    const auto found = std::find(m_tempPoints.begin(), m_tempPoints.end(), from);
    if (found != m_tempPoints.end())
        m_tempPoints.erase(found);
    m_tempPoints.push_back(to);
}

void CountingPointManager::EraseProofPoint(glm::vec3& position, int uniqueID)
{
    // A temporary point exactly at the position takes precedence; the id is used only when there
    // is none.
    const auto temp = std::find(m_tempPoints.begin(), m_tempPoints.end(), position);
    if (temp != m_tempPoints.end())
    {
        m_tempPoints.erase(temp);
        if (CountProofreader* proofreader = MainProofreader())
            proofreader->BookAddition(false);
        return;
    }
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->BookDeletion(true);
    const auto found = std::find_if(m_points.begin(), m_points.end(),
                                    [&](const ColorPoint& p) { return p.uniqueID == uniqueID; });
    if (found == m_points.end())
        return;
    // The shorter list is not published from here. The commit made by StopProofreading sends it.
    --m_countMap[found->color];
    m_points.erase(found);
    --m_totalCount;
    if (IsStoreGateOpen())
        m_db.Delete(PointKey(uniqueID));
}

// With commit, the temporary points become counting points in the automatic counter's colour.
// Without it, they are kept as the last result, which ChooseTempPointsList can bring back. Either
// way the temporary list ends up empty and is no longer drawn.
void CountingPointManager::ClearTempPoints(bool commit)
{
    if (commit)
    {
        const bool gate = IsStoreGateOpen();
        const glm::vec3 reciprocal = 1.0f / GetVoxelSize();
        // The committed points and the next free id are stored in one write.
        std::vector<std::pair<std::string, std::string>> puts;
        // The places of the colour's points, in hundredths of a voxel: counting the same
        // channel and region again finds the same points, which one set holds once.
        const auto place = [&reciprocal](const glm::vec3& p)
        {
            // Rounding absorbs the small float differences between two runs. With a voxel size of
            // 0.5, x of 10.003 and 10.004 become 2000.6 and 2000.8 hundredths, and both round to
            // 2001.
            const glm::vec3 v = glm::round(p * reciprocal * 100.0f);
            return std::array<int64_t, 3>{int64_t(v.x), int64_t(v.y), int64_t(v.z)};
        };
        std::set<std::array<int64_t, 3>> taken;
        // Only points of the same colour block a place, so a second channel can be counted over
        // the same spot in another colour.
        for (const ColorPoint& point : m_points)
            if (point.color == m_autoCountColor)
                taken.insert(place(point.position));
        for (const glm::vec3& p : m_tempPoints)
        {
            if (taken.count(place(p)) != 0)
                continue;
            const int32_t id = m_countUniqueID++;
            m_points.push_back({p, m_autoCountColor, id});
            ++m_countMap[m_autoCountColor];
            ++m_totalCount;
            if (gate)
                puts.emplace_back(Key(PointKey(id)),
                                  ProjectIO::DBAccessor::Encode(ColorPoint{p * reciprocal, m_autoCountColor, id}));
        }
        if (gate)
        {
            puts.emplace_back(Key(UniqueIdKey), CounterBytes(m_countUniqueID));
            m_db.WriteTogether(puts);
        }
        if (!DeferPublish(PUBLISH_LIMIT))
            Publish();
    }
    else
    {
        // These positions are stored in project units, and InjectDB reads them back without
        // scaling.
        if (m_db.IsOpen())
            m_db.SetValue(Key(LastTempPointsKey), m_tempPoints);
        m_lastTempPoints = m_tempPoints;
    }
    m_tempPoints.clear();
    // The mutex guards the draw flag, which GetDrawTempPoints and SetDrawTempPoints also access
    // under it.
    std::lock_guard<std::mutex> lock(m_pointMutex);
    m_drawTempPoints = false;
}

// Settles what happens to the last result: it replaces the temporary points unless the current
// ones are kept. In both cases it is then removed from memory and from an open store, so the
// choice can be made once per result.
void CountingPointManager::ChooseTempPointsList(bool keepCurrent)
{
    if (!keepCurrent)
        m_tempPoints = m_lastTempPoints;
    if (m_db.IsOpen())
        m_db.Delete(LastTempPointsKey);
    m_drawLastTempPoints = false;
    m_lastTempPoints.clear();
}

void CountingPointManager::SetDrawLastTempPoints(bool show)
{
    // Asking to show the last result has no effect when there is none or when the setting turns it
    // off.
    m_drawLastTempPoints = show && !m_lastTempPoints.empty() && ConfigManager::GetBoolVariable("showLastCountResult");
}

std::pair<int, glm::vec3> CountingPointManager::GetNearestProofPoint(glm::vec3& position) const
{
    // -2 is the id given for a temporary point, and also the result when both lists are empty,
    // with the position at the origin.
    std::pair<int, glm::vec3> best{-2, glm::vec3(0.0f)};
    float bestDistance = 1e12f;
    for (const glm::vec3& p : m_tempPoints)
    {
        const float d = glm::distance(p, position);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = {-2, p};
        }
    }
    // Counting points come second and must be strictly nearer, so a temporary point at the same
    // distance wins.
    for (const ColorPoint& p : m_points)
    {
        const float d = glm::distance(p.position, position);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = {p.uniqueID, p.position};
        }
    }
    return best;
}

bool CountingPointManager::GetDrawTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_pointMutex);
    return m_drawTempPoints;
}

void CountingPointManager::SetDrawTempPoints(bool draw)
{
    std::lock_guard<std::mutex> lock(m_pointMutex);
    m_drawTempPoints = draw;
}

// The setting is a length in project units, turned here into voxels by the diagonal of a voxel in
// x and y. With voxels of 3 by 4 the diagonal is 5, so a setting of 50 gives a kernel of 10.
float CountingPointManager::GetKernelSize() const
{
    const glm::vec3 v = GetVoxelSize();
    return ConfigManager::GetFloatVariable("autoCountKernel") / std::sqrt(v.x * v.x + v.y * v.y);
}

void CountingPointManager::SetKernelSize(int kernel)
{
    const glm::vec3 v = GetVoxelSize();
    // The reverse of GetKernelSize: a kernel of 10 with a diagonal of 5 is saved as 50. Saved this
    // way, the kernel keeps its physical size when a project with other voxels is opened.
    ConfigManager::SetFloatVariable("autoCountKernel", float(kernel) * std::sqrt(v.x * v.x + v.y * v.y));
    ConfigManager::SaveConfig();
}

// --- Proofreading --------------------------------------------------------------------------

void CountingPointManager::SetupProofreading()
{
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    CountProofreader* proofreader = project != nullptr ? project->GetCountProofreader() : nullptr;
    if (proofreader == nullptr)
        return;
    // The old state is cleared before the new box and regions are set.
    proofreader->Reset();
    glm::vec3 low, high;
    ROIManager* roi = project->GetROIManager();
    // A drawn region of interest limits the proofreading; otherwise the whole bounding box of the
    // volume is covered.
    if (roi != nullptr && roi->GetIsRoiDrawn())
    {
        low = roi->GetMin();
        high = roi->GetMax();
    }
    else
    {
        const ITransformation::Box bb = project->GetTransformation()->GetBoundingBox();
        low = glm::min(bb.min, bb.max);
        high = glm::max(bb.min, bb.max);
    }
    proofreader->SetBox(low, high);
    // The region's corners are passed on as they come, but Inside needs them sorted.
    const glm::vec3 sortedLow = glm::min(low, high);
    const glm::vec3 sortedHigh = glm::max(low, high);
    std::vector<glm::vec3> samples;
    // Points of hidden colours are left out, so they have no part in how the regions are built.
    for (const ColorPoint& p : m_points)
        if (GetColorVisible(p.color) && Inside(p.position, sortedLow, sortedHigh))
            samples.push_back(p.position);
    proofreader->BuildRegions(samples);
}

void CountingPointManager::StartProofreading()
{
    m_state = 1;
    // Starting picks the first region, whereas ResumeProofreading calls Resume on the proofreader;
    // the rest of the two methods is the same.
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->PickFirstRegion();
    SetDrawTempPoints(true);
}

void CountingPointManager::ResumeProofreading()
{
    m_state = 1;
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->Resume();
    SetDrawTempPoints(true);
}

void CountingPointManager::StopProofreading()
{
    // The commit comes first, so the temporary points are already counting points when the
    // proofreader finishes and its session is stored.
    ClearTempPoints(true);
    m_state = 0;
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    CountProofreader* proofreader = project != nullptr ? project->GetCountProofreader() : nullptr;
    if (proofreader != nullptr)
    {
        proofreader->Finish();
        if (IsStoreGateOpen())
            m_db.SetValue(Key(SessionKey), proofreader->GetSession());
    }
    m_areMenusDirty = {true, true};
    if (project != nullptr)
    {
        ROIManager* roi = project->GetROIManager();
        // Brings back the view from before the regions: a drawn region of interest is shown again,
        // otherwise the octree is opened to the whole bounding box and the mask transform is set
        // to no offset and unit scale.
        if (roi != nullptr && roi->GetIsRoiDrawn())
            roi->SetShowRoi(true);
        else
        {
            const ITransformation::Box bb = project->GetTransformation()->GetBoundingBox();
            project->GetOctree()->SetRoi(glm::min(bb.min, bb.max), glm::max(bb.min, bb.max));
            if (RenderSchemes* schemes = project->GetRenderSchemes())
                if (RenderSchemes::Render* render = schemes->GetCurrentRender())
                    render->EnableOption("ROI", false, false);
            if (std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
                dvr->SetMaskRoiTransform(glm::vec3(0.0f), glm::vec3(1.0f), true);
        }
    }
    // Restarts the period in which Update prints the statistics of the finished session.
    m_proofOutputTimer = 0.0f;
}

// --- Per frame -----------------------------------------------------------------------------

void CountingPointManager::ApplyReceivedState()
{
    StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (world == nullptr || !world->GetIsUpdated())
        return;
    // Read into a separate list, so that m_points stays as it is when the section cannot be read.
    std::vector<ColorPoint> received;
    if (world->GetSection(StateSync::WorldState::SECTION_COUNTING_POINTS, received))
        m_points = std::move(received);
    std::map<int32_t, int32_t> counts;
    if (world->GetSection(StateSync::WorldState::SECTION_COUNTING_POINT_COLOR_MAP, counts))
        for (const auto& [color, count] : counts)
            m_countMap[color] = count;
    // The total is taken from the list itself rather than from the received counts.
    m_totalCount = int32_t(m_points.size());
    const int32_t shared =
        world->GetBlockValue<int32_t>(StateSync::WorldState::StateBlock::COUNTING_POINT_UNIQUE_ID);
    // The larger counter wins on both sides, so an id already used is not handed out again. With
    // 12 shared and 10 here, this side moves to 12; with 8 shared, 10 is sent to the others.
    if (shared > m_countUniqueID)
        m_countUniqueID = shared;
    else if (shared < m_countUniqueID)
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
            client->UpdateCountingPointUniqueID(m_countUniqueID);
}

void CountingPointManager::Update(float elapsedSeconds, GeometryRenderer* renderer, RoomManager* textSurface,
                                  BaseProject* project)
{
    ++m_updateCount;
    if (m_proofOutputTimer < PROOF_OUTPUT_SECONDS)
        m_proofOutputTimer += elapsedSeconds;
    CountProofreader* proofreader = project != nullptr ? project->GetCountProofreader() : nullptr;
    // Statistics appear only outside proofreading, until the timer runs out or for as long as
    // m_showLastProofOutput is set.
    if (m_state != 1 && (m_proofOutputTimer < PROOF_OUTPUT_SECONDS || m_showLastProofOutput) && proofreader != nullptr)
        proofreader->PrintStatistics(textSurface, renderer);
    // Edits of a long list wait for this point: one copy of the list per frame at most. Before
    // a received list is taken over, so that the local edits reach the room first.
    Annotations::PublishIfPending(this);
    if (!m_showCount)
        return;
    // Comes before the checks for renderer and project, so received points are taken over even
    // when nothing can be drawn.
    ApplyReceivedState();
    if (renderer == nullptr || project == nullptr)
        return;
    // The radius is in the room's units: the project's renderer scales every size by the
    // project's placement, which is taken out again here, so that points keep their size
    // whatever the volume's extent in its own units.
    const float radius = project->GetTransformation()->WorldLengthToLocal(
        ConfigManager::GetFloatVariable("radiusMultiplier") * m_defaultPointRadius);
    const bool showAll = ConfigManager::GetBoolVariable("showAllProofPoints");
    ROIManager* roi = project->GetROIManager();
    const bool roiShown = roi != nullptr && roi->GetShowRoi();
    // The corners are sorted here because Inside expects the lower one first.
    const glm::vec3 roiLow = roi != nullptr ? glm::min(roi->GetMin(), roi->GetMax()) : glm::vec3(0.0f);
    const glm::vec3 roiHigh = roi != nullptr ? glm::max(roi->GetMin(), roi->GetMax()) : glm::vec3(0.0f);
    glm::vec3 regionLow(0.0f), regionHigh(0.0f);
    if (m_state == 1 && proofreader != nullptr)
    {
        const auto [a, b] = proofreader->GetCurrentRegionBox();
        regionLow = glm::min(a, b);
        regionHigh = glm::max(a, b);
    }
    // Draws one point under the region-of-interest and proofreading-region rules.
    const auto drawRuled = [&](const glm::vec3& p, const glm::ivec3& rgb)
    {
        // Can be true only while proofreading, so at other times points are drawn fully opaque.
        const bool outsideRegion = m_state == 1 && !Inside(p, regionLow, regionHigh);
        if (roiShown && !m_showOutsideROI && !Inside(p, roiLow, roiHigh))
            return;
        // Points outside the current region are skipped unless showAllProofPoints is set; then
        // they are drawn faintly, with an alpha of 25 instead of 255.
        if (m_state != 0 && outsideRegion && !showAll)
            return;
        renderer->AddVertex(p, radius, rgb.r, rgb.g, rgb.b, outsideRegion ? 25 : 255);
    };
    if (!m_points.empty())
    {
        for (const ColorPoint& p : m_points)
            if (GetColorVisible(p.color))
                drawRuled(p.position, GetColorByID(p.color));
        renderer->EndPoints();
    }
    if (GetDrawTempPoints() && !m_tempPoints.empty())
    {
        // While proofreading, temporary points already have the colour they will be committed
        // with; otherwise magenta sets them apart.
        const glm::ivec3 rgb = m_state == 1 ? GetColorByID(m_autoCountColor) : glm::ivec3(255, 0, 255);
        for (const glm::vec3& p : m_tempPoints)
            drawRuled(p, rgb);
        renderer->EndPoints();
    }
    if (m_drawLastTempPoints)
    {
        // The last result is drawn in cyan without the region rules, so all of it is visible.
        for (const glm::vec3& p : m_lastTempPoints)
            renderer->AddVertex(p, radius, 0, 255, 255, 255);
        renderer->EndPoints();
    }
}

void CountingPointManager::OnVoiceCommand(const VoiceCmd::VoiceCommandEvent& event)
{
    // The first word of the rule is "counting" and the second the colour, so both must be there
    // before the second is read.
    if (event.ruleId != VOICE_COLOR_RULE_ID || event.words.size() < 2)
        return;
    const int color = VoiceColorIdByName(event.words[1]);
    if (color < 0)
        return;
    // Saying a colour flips its visibility. Only the drawing and the samples for new proofreading
    // regions depend on it; the points and counts stay as they are.
    m_colorVisible[color] = !GetColorVisible(color);
}
