/*
 * Keeps coloured point series in memory in working positions and carries each edit on to the
 * project store and the multiplayer client. InjectDB fills the map from the store. An edit then
 * finds its series by handle, changes the map first, writes the record if CanWrite allows it and
 * publishes the map last. Update may swap the map for the shared one before it follows grabbed
 * handles and draws. Since callers know a series by its handle, each path that fills the map also
 * gives out handles. DumpCSV reads the map, but IngestCSV writes the store alone.
 */
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <glm/glm.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "misc/sha256.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/coordinateframe.h"
#include "projects/baseproject.h"
#include "projects/roomsizes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtextscan.h"
#include "statesync/worldstate.h"

namespace
{

// The position in this table is the colour id, so the order must match ONION_RGB. The last two
// names have no row there, which is why the lookups by value stop at 6 and those by name at
// UNKNOWN.
constexpr const char* ONION_NAMES[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser", "Unknown"};
constexpr int ONION_RGB[][3] = {{240, 0, 15}, {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                {0, 255, 255}, {0, 0, 255},  {139, 0, 139}};
constexpr const char* LAYER = "Default";
constexpr int UNKNOWN = 8;

using Series = OnionTrackingManager::OnionPointSeries;

// Multiplies component by component and serves both directions. With a voxel size of (2, 2, 4), a
// working position (10, 10, 8) times 1 / size is stored as (5, 5, 2), and times the size it comes
// back. Frames arrive in ascending order, so the hint at the end is right for each insertion.
std::map<int32_t, glm::vec3> Scaled(const std::map<int32_t, glm::vec3>& points, const glm::vec3& factor)
{
    std::map<int32_t, glm::vec3> out;
    for (const auto& [frame, p] : points)
        out.emplace_hint(out.end(), frame, p * factor);
    return out;
}

// The id after the last ':' of a key, when that part is a decimal number.
bool KeyId(const std::string& key, int32_t& id)
{
    // For "a::multiTracking::12" the part is "12". A key without a colon is tried as a whole.
    const size_t colon = key.rfind(':');
    const std::string part = key.substr(colon == std::string::npos ? 0 : colon + 1);
    try
    {
        size_t used = 0;
        const long value = std::stol(part, &used, 10);
        // stol stops at the first character it cannot use and skips leading blanks, so "12a" is
        // caught by the count and " 12" by the blank test. An empty part has already thrown in
        // stol, so front() has a character to read here.
        if (used != part.size() || std::isspace(static_cast<unsigned char>(part.front())))
            return false;
        // long has 64 bits on some platforms, so the range is tested before the value is narrowed.
        if (value < INT32_MIN || value > INT32_MAX)
            return false;
        id = int32_t(value);
        return true;
    }
    catch (const std::logic_error&)
    {
        // stol reports text that is no number and a value out of range by two exceptions that both
        // derive from logic_error.
        return false;
    }
}

// Where a series is drawn at a frame: its point there, else the last one before, else its
// first; false for a series without points.
bool DrawnPosition(const Series& series, int32_t frame, glm::vec3& position)
{
    const auto& points = series.m_framePositions;
    if (points.empty())
        return false;
    // upper_bound gives the first frame above the wanted one, so its predecessor is at or before
    // it. With points at 3 and 7, frame 5 gives the point of 3, frame 7 its own and frame 1 the
    // point of 3. Since the map is not empty, begin() can be read.
    auto above = points.upper_bound(frame);
    position = above == points.begin() ? above->second : std::prev(above)->second;
    return true;
}

// Splits at every run of the separators; with compressEnds false a leading or trailing run
// still yields an empty field.
std::vector<std::string> SplitRuns(const std::string& text, const char* separators, bool keepEndFields)
{
    // With separator "," the text ",a,,b," gives "a" and "b", or "", "a", "b" and "" when
    // keepEndFields is true. An empty field in the middle disappears in both cases, because a run
    // counts as one separator.
    std::vector<std::string> parts;
    std::string current;
    bool inRun = false;
    bool any = false;
    for (char c : text)
    {
        // strchr also finds the terminating zero of the separator list, so a zero character in the
        // text has to be excluded or it would split the field.
        if (std::strchr(separators, c) != nullptr && c != '\0')
        {
            if (!inRun && (any || keepEndFields))
                parts.push_back(current);
            current.clear();
            inRun = true;
            continue;
        }
        inRun = false;
        any = true;
        current += c;
    }
    if (!current.empty() || (keepEndFields && inRun))
        parts.push_back(current);
    return parts;
}

} // namespace

// The comparison is exact and case-sensitive: "Red" gives 0, "red" gives 8.
int GetOnionColorByName(const std::string& name)
{
    for (int id = 0; id <= UNKNOWN; ++id)
        if (name == ONION_NAMES[id])
            return id;
    return UNKNOWN;
}

// Only an exact match counts, so (240, 0, 14) is 8 and not Red.
int GetOnionColorByValue(const glm::ivec3& rgb)
{
    for (int id = 0; id <= 6; ++id)
        if (rgb == glm::ivec3(ONION_RGB[id][0], ONION_RGB[id][1], ONION_RGB[id][2]))
            return id;
    return UNKNOWN;
}

std::string GetOnionColorName(int id)
{
    // The cast turns a negative id into a very large number, so one comparison covers both ends of
    // the range.
    return unsigned(id) <= unsigned(UNKNOWN) ? ONION_NAMES[id] : "";
}

glm::ivec3 GetOnionColorValue(int id)
{
    return unsigned(id) <= 6u ? glm::ivec3(ONION_RGB[id][0], ONION_RGB[id][1], ONION_RGB[id][2]) : glm::ivec3(0);
}

float GetOnionPointRadius()
{
    return 0.003f;
}

OnionTrackingManager::OnionTrackingManager() : m_objectScene(std::make_shared<ObjectScene>()) {}

OnionTrackingManager::~OnionTrackingManager() = default;

// Gates the writes to the store alone: the callers change the map and publish it whatever the
// answer. Without a Core there is no client to ask, and an open store outside demo mode is enough.
bool OnionTrackingManager::CanWrite() const
{
    if (!m_db.IsOpen() || ConfigManager::GetBoolVariable("demoMode"))
        return false;
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    return client == nullptr || !client->IsActiveState();
}

glm::vec3 OnionTrackingManager::VoxelSize() const
{
    if (!m_db.IsOpen())
        return glm::vec3(1.0f);
    return m_db.GetValue<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// Writes the whole series, since a record holds all its points. The scaled positions go into a
// separate object so that the map keeps working positions. Callers ask CanWrite first; nothing
// here checks it.
void OnionTrackingManager::Store(int32_t id, const OnionPointSeries& series)
{
    OnionPointSeries stored;
    stored.m_color = series.m_color;
    stored.m_framePositions = Scaled(series.m_framePositions, 1.0f / VoxelSize());
    m_db.SetValue(m_db.ScopedKey("multiTracking::" + std::to_string(id)), stored);
}

InteractiveObjectPtr OnionTrackingManager::NewHandle(const glm::vec3& position, bool zeroRadius)
{
    auto point = std::make_shared<InteractivePoint>();
    if (zeroRadius)
        point->SetRadius(0.0f);
    point->SetTransform(position, glm::mat4(1.0f));
    InteractiveObjectPtr handle = point;
    m_objectScene->AddObject(handle, LAYER);
    return handle;
}

// Searches all series by pointer identity, not by position. A null handle is turned away first
// because it would otherwise match a series that has none.
OnionTrackingManager::MultiTrackingPoints::iterator OnionTrackingManager::FindByHandle(
    const InteractiveObjectPtr& handle)
{
    if (!handle)
        return m_series.end();
    for (auto it = m_series.begin(); it != m_series.end(); ++it)
        if (it->second.m_grabHandle == handle)
            return it;
    return m_series.end();
}

// The map is ordered by id and the points by frame, and handles are not encoded, so equal ids,
// colours and positions give equal bytes and the same hash on each machine.
std::string OnionTrackingManager::HashSeries(const MultiTrackingPoints& series)
{
    return sha256(ProjectIO::DBAccessor::Encode(series));
}

void OnionTrackingManager::UpdateWorldState()
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    client->UpdateMultiTrackingHash(HashSeries(m_series));
    client->UpdateMultiTrackingSeries(m_series);
}

// The accessor is taken over first because VoxelSize reads from it. The map is emptied even when
// the new store is not open, so no series of the previous project stays behind.
void OnionTrackingManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_hasDB = true;
    m_series.clear();
    if (!m_db.IsOpen())
        return;
    const glm::vec3 voxelSize = VoxelSize();
    std::vector<std::pair<std::string, OnionPointSeries>> old;
    m_db.GetValuesWithPrefix(m_db.ScopedKey("onion_series::"), old);
    if (!old.empty())
    {
        for (const auto& [key, series] : old)
        {
            OnionPointSeries stored;
            stored.m_color = series.m_color;
            // The older records hold working positions, so they are divided by the voxel size on
            // their way to the new family. They are deleted only after the loop has written their
            // replacements.
            stored.m_framePositions = Scaled(series.m_framePositions, 1.0f / voxelSize);
            // Only the id text moves to the new key. If the key had no colon, npos + 1 wraps to 0
            // and the whole key would be used.
            const size_t colon = key.rfind(':');
            m_db.SetValue(m_db.ScopedKey("multiTracking::" + key.substr(colon + 1)), stored);
        }
        m_db.DeletePrefix("onion_series::");
    }
    std::vector<std::pair<std::string, OnionPointSeries>> records;
    // Read after the migration, so that records just moved are loaded by the same loop as the
    // others.
    m_db.GetValuesWithPrefix(m_db.ScopedKey("multiTracking::"), records);
    for (auto& [key, series] : records)
    {
        int32_t id = 0;
        if (!KeyId(key, id))
            continue;
        series.m_framePositions = Scaled(series.m_framePositions, voxelSize);
        // The current frame is not known here, so the handle starts at the origin and the dirty
        // flag makes Update place it.
        series.m_grabHandle = NewHandle(glm::vec3(0.0f), true);
        series.m_isGrabHandleDirty = true;
        m_series[id] = std::move(series);
    }
}

void OnionTrackingManager::CreatePointSeries(int frame, const glm::vec3& position, const glm::ivec3& color)
{
    OnionPointSeries series;
    series.m_framePositions[frame] = position;
    series.m_grabHandle = NewHandle(position, true);
    series.m_color = color;
    series.m_isGrabHandleDirty = false;
    // The last key of the ordered map is the largest id. Ids 1, 2 and 5 give 6, so gaps stay open,
    // but once 5 is deleted the next series is 3.
    const int32_t id = m_series.empty() ? 1 : m_series.rbegin()->first + 1;
    m_series[id] = series;
    if (CanWrite())
        Store(id, series);
    UpdateWorldState();
}

void OnionTrackingManager::ChangeSeriesColor(const glm::ivec3& color, const InteractiveObjectPtr& handle)
{
    auto it = FindByHandle(handle);
    if (it == m_series.end())
        return;
    it->second.m_color = color;
    if (CanWrite())
        Store(it->first, it->second);
    UpdateWorldState();
}

void OnionTrackingManager::RemovePointFromSeries(int frame, const InteractiveObjectPtr& handle)
{
    auto it = FindByHandle(handle);
    // erase returns 0 when the series has no point at this frame, and then nothing is written or
    // published.
    if (it == m_series.end() || it->second.m_framePositions.erase(frame) == 0)
        return;
    if (it->second.m_framePositions.empty())
    {
        // DeleteSeries looks the handle up again, removes the record and publishes, so this path
        // must return without storing the now empty series.
        DeleteSeries(handle);
        return;
    }
    if (CanWrite())
        Store(it->first, it->second);
    UpdateWorldState();
}

void OnionTrackingManager::DeleteSeries(const InteractiveObjectPtr& handle)
{
    auto it = FindByHandle(handle);
    if (it == m_series.end())
        return;
    // The record goes first because its key needs the id, which is lost once the series is erased.
    if (CanWrite())
        m_db.Delete("multiTracking::" + std::to_string(it->first));
    // Others may still hold this handle, so it is disabled before the map lets go of it. After the
    // erase neither the iterator nor the parameter may be used: a caller can pass the map's own
    // pointer, taken from GetSeries.
    it->second.m_grabHandle->m_isEnabled = false;
    m_series.erase(it);
    UpdateWorldState();
}

void OnionTrackingManager::Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels)
{
    ++m_updateCount;
    VoxelProject* volume = BaseProject::ToVoxelProject(project);
    if (volume == nullptr)
        return;
    // Hidden points also skip the takeover of shared series and leave m_lastFrame as it was, so a
    // frame change made meanwhile is noticed when they are shown again. The drawing loop enables
    // the handles again.
    if (!m_showPoints)
    {
        for (auto& [id, series] : m_series)
            if (series.m_grabHandle)
                series.m_grabHandle->m_isEnabled = false;
        return;
    }
    const int32_t frame = volume->GetCurrentFrameId();

    StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    // Taking over the shared map replaces all handles, which would pull one out of the hand that
    // is dragging it, so it waits until both hands are free.
    if (world != nullptr && world->GetIsUpdated() && !m_isDragging.first && !m_isDragging.second)
    {
        // The handles must leave the scene before the map is cleared, since the map holds the
        // pointers needed to remove them.
        for (auto& [id, series] : m_series)
            if (series.m_grabHandle)
                m_objectScene->RemoveObject(series.m_grabHandle, LAYER);
        m_series.clear();
        world->GetSection(StateSync::WorldState::SECTION_MULTI_TRACKING_SERIES, m_series);
        for (auto& [id, series] : m_series)
        {
            glm::vec3 at(0.0f);
            DrawnPosition(series, frame, at);
            auto point = std::make_shared<InteractivePoint>();
            point->SetTransform(at, glm::mat4(1.0f));
            series.m_grabHandle = point;
            series.m_isGrabHandleDirty = false;
            m_objectScene->AddObject(series.m_grabHandle, LAYER);
        }
    }
    m_objectScene->RemoveOrphanedObjects();
    if (renderer == nullptr)
        return;

    const float r = ConfigManager::GetFloatVariable("radiusMultiplier");
    const glm::mat4 inverseModel = glm::inverse(project->GetTransformation()->GetTransform());
    // The third column of the inverse is the room's z axis in project space, so the label keeps
    // its distance in the room at any scale. With a project scaled by 2 the column has length 0.5,
    // the offset is 0.0075, and the transform doubles it to 0.015.
    const glm::vec3 labelOffset = 0.015f * glm::vec3(inverseModel[2]);
    const bool numbers = ConfigManager::GetBoolVariable("showOnionSeriesNumbers");
    for (auto& [id, series] : m_series)
    {
        auto& points = series.m_framePositions;
        // A series without points (only a peer can send one) has nowhere to be drawn.
        if (points.empty() || !series.m_grabHandle)
            continue;
        InteractiveObject& handle = *series.m_grabHandle;
        // Placing comes before the grab test, because a grabbed handle writes its position into
        // the series and a fresh one still stands at the origin.
        if (series.m_isGrabHandleDirty)
        {
            auto atOrAbove = points.lower_bound(frame);
            // With no point at or above the frame the handle waits on the last one.
            handle.SetTransform(atOrAbove != points.end() ? atOrAbove->second : points.rbegin()->second,
                                glm::mat4(1.0f));
            series.m_isGrabHandleDirty = false;
        }
        if (handle.m_isGrabbed)
        {
            // Adds a point if the frame had none, else overwrites it. It happens before the
            // position p is looked up, so the drawn point follows the hand in the same call.
            points[frame] = handle.m_position;
            if (CanWrite())
                Store(id, series);
        }
        glm::vec3 p(0.0f);
        DrawnPosition(series, frame, p);
        // lower_bound gives the first point at or after the frame, so the one before it is
        // strictly earlier. With points at 3 and 7, frame 7 draws a line from 3 to 7, and frame 3
        // has no previous point and no line.
        auto below = points.lower_bound(frame);
        const bool hasPrevious = below != points.begin();
        const glm::vec3 q = hasPrevious ? std::prev(below)->second : glm::vec3(0.0f);
        const bool hasPoint = points.count(frame) != 0;
        handle.m_isEnabled = true;
        // Handles move only when the frame changes. A grabbed one has just set this frame's point,
        // so p is its own position. m_lastFrame starts at -1, so the first frame drawn counts as a
        // change.
        if (frame != m_lastFrame)
            handle.SetTransform(p, glm::mat4(1.0f));
        const glm::ivec3 c = series.m_color;
        if (hasPrevious)
        {
            renderer->AddVertex(q, r * 0.0006f, c.r, c.g, c.b, 0);
            renderer->AddVertex(p, r * 0.0006f, c.r, c.g, c.b, 40);
            renderer->EndLines();
        }
        // Drawn 15 percent larger than the point itself, so it shows as a rim around it.
        if (m_highlightedPoint && m_highlightedPoint == series.m_grabHandle)
            renderer->AddVertex(p, r * 0.003f * 1.15f, 255, 60, 0, 255);
        if (hasPoint)
            renderer->AddVertex(p, r * 0.003f, c.r, c.g, c.b, 255);
        else
            renderer->AddVertex(p, r * 0.003f, c.r / 5, c.g / 5, c.b / 5, 255);
        renderer->EndPoints();
        if (numbers && labels != nullptr)
        {
            // The text depends on the id alone, so a cached texture stays right when the series is
            // deleted, replaced or its number used again.
            std::shared_ptr<SB::Texture>& texture = m_labelTextures[id];
            if (!texture)
            {
                char text[16];
                std::snprintf(text, sizeof(text), "%d", id);
                texture = labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 255.0f),
                                           TextEngine::GetInstance().GetFontStyle("Large"), glm::ivec2(50, 35), true);
            }
            // A quarter millimetre of the room per pixel of the number.
            renderer->AddVertex(p + labelOffset, LabelBillboardSize(project->GetTransformation(), 0.00025f, {50, 35}),
                                0, 0, 0, 255);
            renderer->SetTexture(texture, glm::ivec2(50, 35), glm::ivec2(25, 17));
            renderer->EndBillboards();
        }
    }
    renderer->EndPoints();
    // Set after the loop, since each series has to compare against the previous frame.
    m_lastFrame = frame;

    if (ConfigManager::GetBoolVariable("showOnionTrails"))
        for (const auto& [id, series] : m_series)
        {
            const auto& points = series.m_framePositions;
            auto end = points.lower_bound(frame);
            if (end == points.begin())
                continue;
            const glm::ivec3 c = series.m_color;
            // The reverse iterator starts at the point just before end. With points at 3, 7 and 9,
            // frame 8 visits 7 and then 3. EndLines follows each series, so that trails of two
            // series are not joined.
            for (auto it = std::make_reverse_iterator(end); it != points.rend(); ++it)
                renderer->AddVertex(it->second, 0.00025f, c.r, c.g, c.b, 100);
            renderer->EndLines();
        }
}

bool OnionTrackingManager::DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const
{
    std::string text = "SERIES,COLOR,FRAME,X,Y,Z\n";
    char line[256];
    for (const auto& [id, series] : m_series)
    {
        // A colour that is in no table row is written as "Unknown", and IngestCSV reads that name
        // back as (0, 0, 0).
        const std::string name = GetOnionColorName(GetOnionColorByValue(series.m_color));
        for (const auto& [key, p] : series.m_framePositions)
        {
            const glm::vec3 c = frame.ToCustomFrame(p, 0, 1);
            std::snprintf(line, sizeof(line), "%d,%s,%d,%f,%f,%f\n", id, name.c_str(), key, double(c.x), double(c.y),
                          double(c.z));
            text += line;
        }
    }
    return SB::WriteFileChecked(path, SB::Location::WorkingDir, text, "onion series CSV file");
}

bool OnionTrackingManager::IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return false;
    // The view owns no text, so the buffers it may point into have to live until it is copied
    // below.
    std::string_view view;
    std::string decoded, reason;
    const std::string bytes = file.ReadWholeFile();
    if (!SB::DecodeText(bytes, view, decoded, reason))
    {
        Print(LOG_ERROR, "Cannot import %s: %s", path.string().c_str(), reason.c_str());
        return false;
    }
    const std::string text(view);
    MultiTrackingPoints imported;
    int number = 0;
    for (const std::string& line : SplitRuns(text, "\r\n", false))
    {
        ++number;
        // Lines that start with SERIES are skipped wherever they stand, not just at the top.
        if (line.rfind("SERIES", 0) == 0 ||
            std::all_of(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
            continue;
        // An empty field in the middle merges with its neighbours, so "1,,5,0,0,0" has five fields
        // and refuses the file.
        const std::vector<std::string> fields = SplitRuns(line, ",", true);
        if (fields.size() != 6)
        {
            Print(LOG_ERROR, "Invalid number of fields in line %d of imported onion tracking CSV.", number);
            return false;
        }
        try
        {
            const int32_t id = std::stoi(fields[0]);
            const int32_t key = std::stoi(fields[2]);
            const glm::vec3 p(std::stof(fields[3]), std::stof(fields[4]), std::stof(fields[5]));
            // The first row of an id sets the colour of the series and later rows cannot change
            // it. Two rows with the same id and frame leave the later position.
            auto [it, created] = imported.try_emplace(id);
            if (created)
                it->second.m_color = GetOnionColorValue(GetOnionColorByName(fields[1]));
            it->second.m_framePositions[key] = frame.FromCustomFrame(p, 0, 0);
        }
        catch (const std::logic_error&)
        {
            Print(LOG_ERROR, "Line %d of imported onion tracking CSV holds a field that is no number.", number);
            return false;
        }
    }
    if (!m_db.IsOpen())
        return false;
    std::vector<std::pair<std::string, std::string>> puts;
    // Encoded without the division that Store makes, so the positions from FromCustomFrame have to
    // be in stored units already. The store is first touched after all lines have been parsed.
    for (const auto& [id, series] : imported)
        puts.emplace_back(m_db.ScopedKey("multiTracking::" + std::to_string(id)), ProjectIO::DBAccessor::Encode(series));
    return m_db.ReplaceRawPrefix(m_db.ScopedKey("multiTracking::"), puts);
}
