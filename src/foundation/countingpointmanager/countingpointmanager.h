#pragma once
// CountingPointManager keeps the counting points of one project: coloured markers placed in
// the volume and counted per colour. Beside them it keeps temporary points (candidates of the
// automatic counter, or points added while a count is proofread) that become counting points
// only when committed, and the previous temporary list for comparison with a new count.
//
// Entry points:
// - Editing (InsertPoint, ErasePoint, EraseAllPoints, the temporary-point operations): each
//   edit writes its store keys unless the store gate is closed (the setting "demoMode" on, or
//   the engine's multiplayer client connected or recording), publishes the whole list and
//   count map through the multiplayer client whatever the gate, discards the stored
//   proofreading session and raises both menu refresh flags. A long list (256 points or more
//   for a placed or erased point, PUBLISH_LIMIT for a commit) is published once, at the start
//   of the next Update, rather than on every edit; SyncCountingPoints publishes at once.
// - InjectDB loads the project's points, migrating legacy "points::" records once.
// - Update (every frame) takes over lists received from the room or replayed, draws points,
//   temporary points and the previous temporary list, and shows the proofreading results for
//   30 seconds after a pass; SetupProofreading ... StopProofreading drive a CountProofreader.
// - CreateMaskRasterWithPoints burns the points inside the region of interest into the
//   region's mask with the compute program "Inject.cs" and saves the mask.
// - Files (DumpCSV, DumpJSON, IngestCSV, IngestCSVFromVaa3D, IngestJSON): docs/counting-points.md.
//   Imports parse the whole file first and then replace the stored points in one write batch;
//   a malformed file is refused (false, logged with its line) and the store stays untouched.
//
// Positions are held in project coordinates (physical units, origin at the volume's centre)
// and stored in voxel coordinates (divided by the project's "voxelSize"). Store keys are
// "<experiment>::countingPoints::<id>", "::countUniqueID", "::lastTempPoints" and
// "::proofSession".
//
// Without a Core (the project metadata operations build a short-lived manager with only a
// store) nothing is published, drawn or booked, and no setting is touched: construction never
// writes the configuration.
//
// Thread safety: the engine thread, except GetDrawTempPoints / SetDrawTempPoints, which take
// the manager's mutex and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "projectfileio/dbaccessor.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class CountProofreader;
class GeometryRenderer;
class RoomManager;
class VoxelProject;
namespace ProjectIO
{
class CoordinateFrame;
}
namespace VoiceCmd
{
struct VoiceCommandEvent;
}

class CountingPointManager : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
public:
    // One counting point, 20 bytes serialised: x, y, z (float32), color, uniqueID (int32).
    struct ColorPoint
    {
        glm::vec3 position = glm::vec3(0.0f);
        int32_t color = 0;
        int32_t uniqueID = 0;

        bool operator==(const ColorPoint&) const = default;
    };
    // Orders two points by colour.
    static bool ColorPointCompare(const ColorPoint& a, const ColorPoint& b) { return a.color < b.color; }

    // The voice command kind that toggles a colour's visibility ("counting <colour>").
    static constexpr int32_t VOICE_COLOR_RULE_ID = 4;
    // Committing this many temporary points or more leaves the peers to the next Update.
    static constexpr size_t PUBLISH_LIMIT = 3000;

    CountingPointManager();
    ~CountingPointManager() override;
    CountingPointManager(const CountingPointManager&) = delete;
    CountingPointManager& operator=(const CountingPointManager&) = delete;

    // Attaches the manager to the engine and registers it for voice commands.
    void InjectCore(Core* core);
    Core* GetCore() const { return m_core; }
    // Takes the project's store and loads its points, counter and previous temporary list.
    void InjectDB(const ProjectIO::DBAccessor& db);
    bool HasDB() const { return m_hasDB; }

    // --- Counting points ---------------------------------------------------------------------
    void InsertPoint(glm::vec3 position, int color);
    // Removes the point with the argument's uniqueID; a colour outside 0..8 does nothing.
    void ErasePoint(ColorPoint point);
    void EraseAllPoints();
    void ResetCountMap();
    // Publishes the list and the count map (a narration recording starts with them).
    void SyncCountingPoints();
    std::vector<ColorPoint> GetCountPointList() const { return m_points; }
    std::map<int32_t, int32_t> GetCountMap() const { return m_countMap; }
    int32_t GetTotalCount() const { return m_totalCount; }
    int32_t GetCountUniqueID() const { return m_countUniqueID; }
    // The nearest point (the first of equally near ones); colour 9 and id -1 with none.
    ColorPoint GetNearestPoint(glm::vec3 position) const;
    static glm::ivec3 GetColorByID(int id);
    static const char* GetColorNameByID(int id);
    float GetDefaultPointRadius() const { return m_defaultPointRadius; }
    // Colour name ("Red" ... "Eraser") to id, case-sensitive; -1 when unknown.
    static int ColorIdByName(std::string_view name);
    // The same for the voice words ("red" ... "eraser").
    static int VoiceColorIdByName(const std::string& name);
    bool GetColorVisible(int color) const;

    // --- Temporary points --------------------------------------------------------------------
    void AddTempPoint(glm::vec3& position);
    // Appends the points clamped into the box (first, second), axis by axis.
    void InsertTempPoints(const std::vector<glm::vec3>& points, const std::pair<glm::vec3, glm::vec3>& box);
    void MoveProofPoint(glm::vec3& from, glm::vec3& to);
    void EraseProofPoint(glm::vec3& position, int uniqueID);
    // Commits the temporary points as counting points of the automatic count's colour (true),
    // or keeps them as the previous list (false). A point that the colour's set held before at
    // the same place (within a hundredth of a voxel), as counting the same channel and region
    // again finds it, is not added again.
    void ClearTempPoints(bool commit);
    // Keeps the current temporary list (true) or takes the previous one back (false); the
    // previous list is forgotten either way.
    void ChooseTempPointsList(bool keepCurrent);
    size_t GetTempPointCount() const { return m_tempPoints.size(); }
    const std::vector<glm::vec3>& GetTempPoints() const { return m_tempPoints; }
    const std::vector<glm::vec3>& GetLastTempPoints() const { return m_lastTempPoints; }
    // (uniqueID, position) of the nearest point, temporary points answering -2 and winning ties.
    std::pair<int, glm::vec3> GetNearestProofPoint(glm::vec3& position) const;
    bool GetDrawTempPoints() const;
    void SetDrawTempPoints(bool draw);
    bool GetDrawLastTempPoints() const { return m_drawLastTempPoints; }
    void SetDrawLastTempPoints(bool show);
    void SetAutoCountColor(int color) { m_autoCountColor = color; }
    int GetAutoCountColor() const { return m_autoCountColor; }
    // The automatic counter's kernel in voxels of the xy plane ("autoCountKernel").
    float GetKernelSize() const;
    void SetKernelSize(int kernel);

    // --- Proofreading ------------------------------------------------------------------------
    void SetupProofreading();
    void StartProofreading();
    void ResumeProofreading();
    void StopProofreading();
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }

    // --- Display and menus -------------------------------------------------------------------
    bool GetShowCount() const { return m_showCount; }
    void SetShowCount(bool show, std::pair<bool, bool> menusDirty = {true, true})
    {
        m_showCount = show;
        m_areMenusDirty = menusDirty;
    }
    bool GetShowOutsideROI() const { return m_showOutsideROI; }
    void SetShowOutsideROI(bool show, std::pair<bool, bool> menusDirty = {true, true})
    {
        m_showOutsideROI = show;
        m_areMenusDirty = menusDirty;
    }
    bool GetShowLastProofOutput() const { return m_showLastProofOutput; }
    void SetShowLastProofOutput(bool show) { m_showLastProofOutput = show; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    bool GetAreMenusDirty(int menu) const { return (menu & 1) ? m_areMenusDirty.second : m_areMenusDirty.first; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    void SetAreMenusDirty(bool first, bool second) { m_areMenusDirty = {first, second}; }

    // --- Per frame and events ----------------------------------------------------------------
    void Update(float elapsedSeconds, GeometryRenderer* renderer, RoomManager* textSurface, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }
    void OnVoiceCommand(const VoiceCmd::VoiceCommandEvent& event);
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { OnVoiceCommand(event); }

    // --- Mask --------------------------------------------------------------------------------
    // Writes the points strictly inside the region of interest into a fresh mask of the
    // project's dense renderer and saves it as the region's mask. REQUIRES: the GL thread.
    void CreateMaskRasterWithPoints(VoxelProject* project);
    // The work groups the injection dispatches: one per 1024 points, in rows of up to 65535.
    static glm::ivec3 InjectionDispatchSize(size_t pointCount);
    // The GPU step: writes maskId into the voxels of the r16 3-D texture (maskSize voxels laid
    // over the box [boxMin, boxMax]) that hold the positions, in one dispatch of "Inject.cs".
    // REQUIRES: the GL thread; positions inside the box.
    static void InjectIntoMask(uint32_t maskTexture, glm::ivec3 maskSize, const std::vector<glm::vec3>& positions,
                               glm::vec3 boxMin, glm::vec3 boxMax, uint16_t maskId);

    // --- Files -------------------------------------------------------------------------------
    bool DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const;
    bool DumpJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const;
    bool IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool IngestJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool IngestCSVFromVaa3D(const std::filesystem::path& path, glm::vec3 size);

private:
    // Whether edits write the store ("demoMode" off and no active room session).
    bool IsStoreGateOpen() const;
    glm::vec3 GetVoxelSize() const;
    std::string Key(const std::string& entry) const { return m_db.ScopedKey(entry); }
    static std::string PointKey(int32_t id) { return "countingPoints::" + std::to_string(id); }
    void Publish() const;
    // Whether an edit's publishing waits for the next Update (Annotations::DeferPublish).
    bool DeferPublish(size_t limit) const;
    CountProofreader* CurrentProofreader() const;
    CountProofreader* MainProofreader() const;
    void DiscardCurrentSession() const;
    void ApplyReceivedState();
    // Replaces the stored points by the parsed ones in one batch, then sets the counters.
    bool StoreImported(const std::vector<ColorPoint>& points);
    // A point's stored 20 bytes (its serialisation's layout), read and written without a file
    // in between: points are many and small. DecodePoint is false for fewer than 20 bytes.
    static bool DecodePoint(std::string_view bytes, ColorPoint& point);
    static void EncodePoint(const ColorPoint& point, char bytes[20]);
    std::string StatisticsBlock(const char* prefix) const;

    int32_t m_totalCount = 0;
    int32_t m_countUniqueID = 0;
    mutable std::mutex m_pointMutex;
    std::vector<ColorPoint> m_points;
    std::vector<glm::vec3> m_tempPoints;
    std::vector<glm::vec3> m_lastTempPoints;
    std::map<int32_t, int32_t> m_countMap;
    std::map<int32_t, bool> m_colorVisible;
    bool m_showCount = true;
    bool m_showOutsideROI = false;
    bool m_drawTempPoints = false;
    bool m_drawLastTempPoints = false;
    bool m_showLastProofOutput = false;
    std::pair<bool, bool> m_areMenusDirty = {false, false};
    float m_defaultPointRadius = 0.005f;
    ProjectIO::DBAccessor m_db;
    Core* m_core = nullptr;
    int32_t m_autoCountColor = 0;
    int32_t m_state = 0;
    float m_proofOutputTimer = 31.0f;
    bool m_hasDB = false;
    int m_updateCount = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<CountingPointManager::ColorPoint> : std::integral_constant<uint64_t, 20>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const CountingPointManager::ColorPoint& p)
{
    SerialiseFields(file, p.position, p.color, p.uniqueID);
}

inline void Deserialise(FileHandle file, CountingPointManager::ColorPoint& p)
{
    DeserialiseFields(file, p.position, p.color, p.uniqueID);
}

} // namespace SB
