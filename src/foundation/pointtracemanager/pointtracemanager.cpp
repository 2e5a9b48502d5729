/*
 * Keeps a fixed set of named colour traces, each a map from frame number to working position, and
 * answers where a trace is at or around a frame. A colour id, a slot in m_traces and an entry of
 * TRACE_NAMES share one number, and the name links a slot to its stored record. InsertPoint and
 * ErasePoint change memory and then store the whole trace; InjectDB reads the records back and
 * undoes the scaling. The dumps read memory, while the ingests replace stored records only, so
 * InjectDB has to run again before an import is seen.
 */
#include "foundation/pointtracemanager/pointtracemanager.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <glm/glm.hpp>
#include <json/json.h>

#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "misc/jsontext.h"
#include "projectfileio/coordinateframe.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace
{

constexpr const char* TRACE_NAMES[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser"};
// GetColorByID indexes this table after no check but IsTrace, so TRACE_COUNT must not exceed its
// rows. "Eraser" has a name and no row.
constexpr int TRACE_RGB[][3] = {{240, 0, 15}, {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                {0, 255, 255}, {0, 0, 255},  {139, 0, 139}};

bool IsTrace(int color)
{
    // The cast makes a negative id very large, so the -1 that GetIDNameByColor gives for an
    // unknown name is refused by the same comparison.
    return unsigned(color) < unsigned(PointTraceManager::TRACE_COUNT);
}

// The file's text as every text reader takes it (a byte-order mark skipped, UTF-16 decoded,
// lone carriage returns as line feeds); false with the reason in error.
bool ReadWhole(const std::filesystem::path& path, std::string& text, std::string& error)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        error = path.string() + " " + file.Error();
        return false;
    }
    // Copied into the caller's string, because the TextFile ends with this function.
    text = file.View();
    return true;
}

// Applied with 1 / voxel size towards the store and with the voxel size on the way back: at a size
// of 2, working (4, 6, 8) is stored as (2, 3, 4).
PointTraceManager::Trace::PointMap Scaled(const PointTraceManager::Trace::PointMap& points, const glm::vec3& factor)
{
    PointTraceManager::Trace::PointMap out;
    for (const auto& [frame, p] : points)
        out.emplace_hint(out.end(), frame, p * factor);
    return out;
}

} // namespace

// Each slot gets its name at once, because Store builds the key from it even if no record was ever
// loaded for that trace.
PointTraceManager::PointTraceManager()
{
    for (int i = 0; i < TRACE_COUNT; ++i)
        m_traces[size_t(i)].name = TRACE_NAMES[i];
}

glm::ivec3 PointTraceManager::GetColorByID(int id) const
{
    if (!IsTrace(id))
        return glm::ivec3(0);
    return glm::ivec3(TRACE_RGB[id][0], TRACE_RGB[id][1], TRACE_RGB[id][2]);
}

std::string PointTraceManager::GetColorNameByID(int id)
{
    return unsigned(id) <= 7u ? TRACE_NAMES[id] : "Error";
}

int PointTraceManager::GetIDNameByColor(const std::string& name)
{
    // Built once, on the first call, from the same table that gives the names, so both directions
    // agree.
    static const std::map<std::string, int> ids = []
    {
        std::map<std::string, int> table;
        for (int i = 0; i <= 7; ++i)
            table[TRACE_NAMES[i]] = i;
        return table;
    }();
    auto it = ids.find(name);
    return it != ids.end() ? it->second : -1;
}

// Asked by the two point edits. They change memory whatever the answer, so an edit that is not
// written lasts until InjectDB clears the traces.
bool PointTraceManager::CanWrite() const
{
    return m_db.IsOpen() && !ConfigManager::GetBoolVariable("demoMode");
}

glm::vec3 PointTraceManager::VoxelSize() const
{
    if (!m_db.IsOpen())
        return glm::vec3(1.0f);
    return m_db.GetValue<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// Writes the full trace under its name. A trace that has lost its last point is kept as an empty
// record, not deleted.
void PointTraceManager::Store(const Trace& trace)
{
    Trace stored{trace.name, Scaled(trace.pointMap, 1.0f / VoxelSize())};
    m_db.SetValue(m_db.ScopedKey("tracking::" + trace.name), stored);
}

void PointTraceManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_hasDB = true;
    // Memory shows what the store holds: a trace dropped by an import must not linger and be
    // written back by the next edit.
    ClearAllTrace();
    if (!m_db.IsOpen())
        return;
    const glm::vec3 voxelSize = VoxelSize();
    std::vector<std::pair<std::string, Trace>> old;
    m_db.GetValuesWithPrefix(m_db.ScopedKey("traces::"), old);
    if (!old.empty())
    {
        for (const auto& [key, trace] : old)
        {
            // The older family holds working positions, so they are divided here. Its records are
            // deleted only after the loop has written the new ones, and the load below then reads
            // those too.
            Trace stored{trace.name, Scaled(trace.pointMap, 1.0f / voxelSize)};
            m_db.SetValue(m_db.ScopedKey("tracking::" + trace.name), stored);
        }
        m_db.DeletePrefix("traces::");
    }
    std::vector<std::pair<std::string, Trace>> records;
    m_db.GetValuesWithPrefix(m_db.ScopedKey("tracking::"), records);
    for (const auto& [key, trace] : records)
    {
        // The slot follows from the name inside the record, not from the key: "Green" gives id 3.
        // Records with a name that belongs to no trace stay in the store and are not loaded.
        const int id = GetIDNameByColor(trace.name);
        if (!IsTrace(id))
            continue;
        m_traces[size_t(id)].name = trace.name;
        m_traces[size_t(id)].pointMap = Scaled(trace.pointMap, voxelSize);
    }
}

// A point already at this frame is overwritten. An id outside the traces is ignored.
void PointTraceManager::InsertPoint(int color, uint32_t frame, const glm::vec3& position)
{
    if (!IsTrace(color))
        return;
    Trace& trace = m_traces[size_t(color)];
    trace.pointMap[frame] = position;
    if (CanWrite())
        Store(trace);
}

// Erasing a frame without a point changes nothing in memory, but the trace is still stored.
void PointTraceManager::ErasePoint(int color, uint32_t frame)
{
    if (!IsTrace(color))
        return;
    Trace& trace = m_traces[size_t(color)];
    trace.pointMap.erase(frame);
    if (CanWrite())
        Store(trace);
}

// Clears memory alone and leaves the names and the stored records as they are.
void PointTraceManager::ClearAllTrace()
{
    for (Trace& trace : m_traces)
        trace.pointMap.clear();
}

namespace
{

// The keys of a trace around a frame: the first key above it and the last at or below it
// (null when every key lies above). False for a trace without keys.
bool KeysAround(const PointTraceManager::Trace::PointMap& points, uint32_t frame,
                PointTraceManager::Trace::PointMap::const_iterator& above,
                PointTraceManager::Trace::PointMap::const_iterator& atOrBelow)
{
    if (points.empty())
        return false;
    // With keys 10 and 20, frame 15 gives 20 above and 10 below, frame 20 gives end() above and 20
    // below, and frame 5 gives 10 above and end() below. Since the map is not empty, the two are
    // never both end(), which the callers rely on.
    above = points.upper_bound(frame);
    atOrBelow = above == points.begin() ? points.end() : std::prev(above);
    return true;
}

} // namespace

// The flag is true when the position is that of a key and false when it lies between two keys or
// there is none. Before the first key and after the last the nearest end is held, with true. For
// keys 10 at (0, 0, 0) and 20 at (10, 0, 0), frame 15 gives t = 0.5 and (5, 0, 0) with false.
PointTraceManager::PositionAnswer PointTraceManager::GetPositionAtFrame(int color, uint32_t frame) const
{
    Trace::PointMap::const_iterator above, atOrBelow;
    if (!IsTrace(color) || !KeysAround(m_traces[size_t(color)].pointMap, frame, above, atOrBelow))
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = m_traces[size_t(color)].pointMap;
    if (atOrBelow == points.end())
        return {true, above->second};
    if (above == points.end() || atOrBelow->first == frame)
        return {true, atOrBelow->second};
    // Here the lower key is below the frame and the upper one above it, so the unsigned
    // differences cannot wrap and the divisor is at least 1.
    const float t = float(frame - atOrBelow->first) / float(above->first - atOrBelow->first);
    return {false, atOrBelow->second + (above->second - atOrBelow->second) * t};
}

// Looks for the last key strictly before the frame. With keys 10 and 20, frames 15 and 20 both
// give 10, and frame 10 gives false. A frame before all keys, such as 5, gives the first key with
// true.
PointTraceManager::PositionAnswer PointTraceManager::GetPositionLowerBoundAtFrame(int color, uint32_t frame) const
{
    Trace::PointMap::const_iterator above, atOrBelow;
    if (!IsTrace(color) || !KeysAround(m_traces[size_t(color)].pointMap, frame, above, atOrBelow))
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = m_traces[size_t(color)].pointMap;
    if (atOrBelow == points.end())
        return {true, above->second};
    if (atOrBelow->first < frame)
        return {true, atOrBelow->second};
    if (atOrBelow == points.begin())
        return {false, glm::vec3(0.0f)};
    return {true, std::prev(atOrBelow)->second};
}

// Looks for the first key strictly after the frame: with keys 10 and 20, frame 10 gives 20 and
// frame 20 gives false.
PointTraceManager::PositionAnswer PointTraceManager::GetPositionUpperBoundAtFrame(int color, uint32_t frame) const
{
    if (!IsTrace(color))
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = m_traces[size_t(color)].pointMap;
    auto above = points.upper_bound(frame);
    if (above == points.end())
        return {false, glm::vec3(0.0f)};
    return {true, above->second};
}

PointTraceManager::NearestPoint PointTraceManager::GetNearestPoint(const glm::vec3& position) const
{
    NearestPoint nearest;
    float best = 1e12f;
    for (int color = 0; color < TRACE_COUNT; ++color)
        for (const auto& [frame, p] : m_traces[size_t(color)].pointMap)
        {
            const float d = glm::distance(p, position);
            // The strict comparison keeps the first of equally near points, which is the one with
            // the lower colour id, then the lower frame. If no trace has points the default answer
            // is returned.
            if (d < best)
            {
                best = d;
                nearest = NearestPoint{int32_t(frame), color, p};
            }
        }
    return nearest;
}

void PointTraceManager::Update(GeometryRenderer* renderer, BaseProject* project)
{
    ++m_updateCount;
    if (!m_showPoints || renderer == nullptr)
        return;
    // Both stay at -1 for a project that is not a voxel project. The test for more than one frame
    // then skips the marker, so -1 is not cast to an unsigned frame number.
    int frame = -1;
    int frames = -1;
    if (VoxelProject* volume = BaseProject::ToVoxelProject(project))
    {
        frame = volume->GetCurrentFrameId();
        frames = volume->GetFrameCount();
    }
    const float r = ConfigManager::GetFloatVariable("radiusMultiplier") * m_defaultPointRadius;
    for (int color = 0; color < TRACE_COUNT; ++color)
    {
        const Trace& trace = m_traces[size_t(color)];
        if (trace.pointMap.empty())
            continue;
        const glm::ivec3 rgb = GetColorByID(color);
        for (const auto& [key, p] : trace.pointMap)
            renderer->AddVertex(p, r, rgb.r, rgb.g, rgb.b, 255);
        if (frames > 1)
        {
            // Ends the trace's own points and lines first, so that the marker added next is not
            // joined to them.
            renderer->EndPointsAndLines();
            const PositionAnswer at = GetPositionAtFrame(color, uint32_t(frame));
            // The trace has keys here, so false can only mean an interpolated position, which is
            // drawn small and translucent. A key, or an end that is held, is drawn at three times
            // the radius.
            if (at.first)
                renderer->AddVertex(at.second, 3.0f * r, rgb.r, rgb.g, rgb.b, 255);
            else
                renderer->AddVertex(at.second, r, rgb.r, rgb.g, rgb.b, 120);
        }
        renderer->EndPoints();
    }
}

bool PointTraceManager::DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const
{
    std::string text = "series,frame,x,y,z\n";
    char line[256];
    for (const Trace& trace : m_traces)
        for (const auto& [key, p] : trace.pointMap)
        {
            const glm::vec3 c = frame.ToCustomFrame(p, 0, 1);
            // Starts with the comma because the name is put in front as a string outside the
            // buffer. A row reads "Red,12,1.000000,2.000000,3.000000". A trace without points
            // leaves no row.
            std::snprintf(line, sizeof(line), ",%u,%f,%f,%f\n", key, double(c.x), double(c.y), double(c.z));
            text += trace.name + line;
        }
    return SB::WriteFileChecked(path, SB::Location::WorkingDir, text, "trace CSV file");
}

bool PointTraceManager::DumpJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const
{
    Json::Value document(Json::objectValue);
    Json::Value& list = document["traceList"];
    list = Json::Value(Json::objectValue);
    for (const Trace& trace : m_traces)
    {
        Json::Value& points = list[trace.name];
        // Made an array before any point is added, so that an empty trace is written as [] and not
        // as null.
        points = Json::Value(Json::arrayValue);
        for (const auto& [key, p] : trace.pointMap)
        {
            const glm::vec3 c = frame.ToCustomFrame(p, 0, 1);
            Json::Value point(Json::objectValue);
            point["frame"] = Json::UInt(key);
            point["x"] = double(c.x);
            point["y"] = double(c.y);
            point["z"] = double(c.z);
            points.append(point);
        }
    }
    return SB::WriteFileChecked(path, SB::Location::WorkingDir, Json::StyledWriter().write(document),
                                "trace JSON file");
}

// The points must already be in stored units, since they are encoded as they come, without the
// scaling in Store. Names are not checked here; InjectDB passes over those that are no trace.
bool PointTraceManager::ReplaceStored(const std::map<std::string, Trace::PointMap>& traces)
{
    if (!m_db.IsOpen())
        return false;
    std::vector<std::pair<std::string, std::string>> puts;
    for (const auto& [name, points] : traces)
        puts.emplace_back(m_db.ScopedKey("tracking::" + name), ProjectIO::DBAccessor::Encode(Trace{name, points}));
    return m_db.ReplaceRawPrefix(m_db.ScopedKey("tracking::"), puts);
}

bool PointTraceManager::IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text, error;
    if (!ReadWhole(path, text, error))
    {
        Print(LOG_ERROR, "The trace CSV file cannot be read: %s", error.c_str());
        return false;
    }
    std::map<std::string, Trace::PointMap> traces;
    // Creates an empty entry for each trace colour, so a trace the file does not mention is stored
    // empty.
    for (const char* name : TRACE_NAMES)
        if (std::string(name) != "Eraser")
            traces[name];
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the header, whatever it holds
    while (std::getline(lines, line))
    {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        // Reads five fields at most and ignores the rest of the line.
        while (fields.size() < 5 && std::getline(split, field, ','))
            fields.push_back(field);
        if (fields.empty() || !IsTrace(GetIDNameByColor(fields[0])))
            continue;
        // Short rows are filled with empty fields, which then fail to convert: "Red,4,1,2" has no
        // z and refuses the whole file, while a row with an unknown name has already been skipped.
        fields.resize(5);
        try
        {
            // Read as a 64-bit number because frames are unsigned: 4000000000 fits uint32_t but
            // not int.
            const uint32_t key = uint32_t(std::stoll(fields[1]));
            const glm::vec3 p(std::stof(fields[2]), std::stof(fields[3]), std::stof(fields[4]));
            traces[fields[0]][key] = frame.FromCustomFrame(p, 0, 0);
        }
        catch (const std::logic_error&)
        {
            Print(LOG_ERROR, "The trace CSV file \"%s\" holds a field that is no number: %s", path.string().c_str(),
                  line.c_str());
            return false;
        }
    }
    return ReplaceStored(traces);
}

bool PointTraceManager::IngestJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text;
    Json::Value document;
    std::string errors;
    // Reading and parsing share one flag and one error text, so either failure is logged with its
    // reason below.
    bool parsed = ReadWhole(path, text, errors);
    if (parsed)
        parsed = ParseJsonText(text.data(), text.data() + text.size(), document, &errors);
    if (!parsed)
    {
        Print(LOG_ERROR, "Error parsing json file\n%s", errors.c_str());
        return false;
    }
    if (!document.isObject())
        return false;
    const Json::Value& list = document["traceList"];
    // A document without "traceList" is accepted as an empty list, but a list of another kind is
    // refused.
    if (!list.isNull() && !list.isObject())
        return false;
    // A missing member reads as 0; a member of the wrong kind refuses the file.
    auto number = [](const Json::Value& element, const char* name, bool frameNumber, double& out)
    {
        const Json::Value& v = element[name];
        if (v.isNull())
        {
            out = 0.0;
            return true;
        }
        if (!v.isNumeric())
            return false;
        out = v.asDouble();
        // Frames are limited to 0 to 4294967295, the range of uint32_t, because converting a
        // double outside it would be undefined. The fraction is dropped later, so 12.7 becomes
        // frame 12.
        return !frameNumber || (out >= 0.0 && out <= 4294967295.0);
    };
    std::map<std::string, Trace::PointMap> traces;
    for (const std::string& name : list.getMemberNames())
    {
        // The entry is made before the kind of its value is known, so a name with null or a plain
        // value still becomes an empty record.
        Trace::PointMap& points = traces[name];
        const Json::Value& elements = list[name];
        if (!elements.isArray() && !elements.isObject())
            continue;
        // An object works like an array here: its member values are visited and its keys ignored.
        for (const Json::Value& element : elements)
        {
            double f = 0.0, x = 0.0, y = 0.0, z = 0.0;
            // One bad element refuses the file, and as nothing has been stored yet the store stays
            // unchanged. When two elements name the same frame, the later one wins.
            if (!element.isObject() || !number(element, "frame", true, f) || !number(element, "x", false, x) ||
                !number(element, "y", false, y) || !number(element, "z", false, z))
                return false;
            points[uint32_t(f)] = frame.FromCustomFrame(glm::vec3(float(x), float(y), float(z)), 0, 0);
        }
    }
    return ReplaceStored(traces);
}
