// Measurement CSV and JSON files and the scale bar.

#include "foundation/measuringtoolmanager/measuringtoolmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <glm/geometric.hpp>
#include <json/json.h>

#include "geometryrenderer/geometryrenderer.h"
#include "misc/jsontext.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/roomsizes.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

// Replaces the file whole: an export that fails part-way keeps the file that was there.
bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    return SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, text.data(), text.size());
}

Json::Value Point(const glm::vec3& p)
{
    Json::Value point(Json::objectValue);
    point["x"] = p.x;
    point["y"] = p.y;
    point["z"] = p.z;
    return point;
}

// A member of an object; null when the value is no object or lacks it.
const Json::Value& Member(const Json::Value& object, const char* key)
{
    // The type test has to come first, because JsonCpp's lookup by name does not accept arrays,
    // strings or numbers. The null singleton lives as long as the program, so callers may keep the
    // returned reference in either case.
    return object.isObject() && object.isMember(key) ? object[key] : Json::Value::nullSingleton();
}

// A missing member, or one that is not a number, reads as 0. ReadPoint therefore turns an absent
// point into (0, 0, 0) instead of failing the import.
float Number(const Json::Value& object, const char* key)
{
    const Json::Value& member = Member(object, key);
    return member.isNumeric() ? member.asFloat() : 0.0f;
}

glm::vec3 ReadPoint(const Json::Value& object)
{
    return glm::vec3(Number(object, "x"), Number(object, "y"), Number(object, "z"));
}

} // namespace

// Writes one line per distance measurement; angles are not part of this format. The header is
// fixed text and does not grow with the number of points. An empty measurement becomes an empty
// line, which keeps its place in the order.
bool MeasuringToolManager::DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text = "x1,y1,z1,...,xn,yn,zn\n";
    char number[64];
    for (const Measurement& measurement : m_distanceMeasurements)
    {
        for (const Anchor& anchor : measurement)
        {
            const glm::vec3 p = frame.ToCustomFrame(anchor.position, 0, 1);
            for (int axis = 0; axis < 3; ++axis)
            {
                // Every number is followed by a comma, the last one included: 1.5 becomes
                // "1.500000,". The largest float needs 48 characters in this format, so 64 are
                // enough.
                std::snprintf(number, sizeof(number), "%f,", double(p[axis]));
                text += number;
            }
        }
        text += "\n";
    }
    return WriteText(path, text);
}

// Replaces the distance measurements, both in memory and in the database, with those of the file.
// All rows are parsed into a local list first, so a file that cannot be read leaves the present
// measurements as they were.
bool MeasuringToolManager::IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        // The message in its own words, then the system's reason in a line of its own.
        Print(LOG_WARNING, "Path provided to MeasuringToolManager::IngestCSV could not be used to open file.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        Print(LOG_WARNING, "Measurements CSV %s %s", path.string().c_str(), file.Error().c_str());
        return false;
    }
    // Every line after the header is one measurement (an empty line an empty one): its points
    // as x, y, z triples of the trimmed line's comma-separated numbers.
    SB::LineReader lines(file.View());
    std::string_view row;
    // Drops the header line. A file that holds nothing else has no rows, so the import succeeds
    // and leaves no distance measurements.
    lines.Next(row);
    std::vector<Measurement> measurements;
    std::vector<std::string_view> values;
    while (lines.Next(row))
    {
        SB::SplitFields(SB::TrimView(row), ',', values);
        std::vector<glm::vec3> points;
        // Only complete triples count. The comma that DumpCSV puts at a line's end can add at most
        // an empty field: two points then give 7 fields, i takes 0 and 3, and 6 fails the test
        // because 8 is not below 7.
        for (size_t i = 0; i + 2 < values.size(); i += 3)
        {
            glm::vec3 p;
            for (int axis = 0; axis < 3; ++axis)
            {
                const std::string_view value = values[i + size_t(axis)];
                SB::ScanNumber(value.data(), value.data() + value.size(), p[axis]);
            }
            // The file holds the frame's coordinates, as DumpCSV wrote them.
            points.push_back(frame.FromCustomFrame(p, 0, 1));
        }
        const Measurement measurement = FromPoints(points);
        measurements.push_back(measurement);
    }
    m_db->DeletePrefix("distanceMeasurements::");
    m_db->DeletePrefix("measurementsLabelPos::");
    // The count drops to 0 with the old records and is raised again only after a measurement's
    // anchors are stored, so at each step it covers no measurement that is still to be written.
    m_db->SetValue(m_db->ScopedKey("numberOfMeasurements"), int32_t(0));
    m_distanceMeasurements.clear();
    ListsRebuilt();
    const glm::vec3 v = VoxelSize();
    for (const Measurement& measurement : measurements)
    {
        // Database keys count measurements and anchors from 1, while the lists count from 0.
        const int m = int(m_distanceMeasurements.size()) + 1;
        float total = 0.0f;
        for (size_t i = 0; i < measurement.size(); ++i)
        {
            total += measurement[i].segmentLength;
            // The database holds positions divided by the voxel size, while the list in memory
            // keeps them undivided. With a voxel size of (0.5, 0.5, 2), the point (10, 20, 30) is
            // stored as (20, 40, 15). Segment and total lengths are stored undivided.
            m_db->SetValue(Key("distanceMeasurements::%d::%d", m, int(i) + 1),
                           Anchor{measurement[i].position / v, measurement[i].segmentLength, total});
        }
        m_distanceMeasurements.push_back(measurement);
        m_db->SetValue(m_db->ScopedKey("numberOfMeasurements"), int32_t(m));
    }
    return true;
}

bool MeasuringToolManager::DumpJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    Json::Value root(Json::objectValue);
    // A null value turns into an array at the first append. With no measurements it is written as
    // null, which IngestJSON reads as an empty list; the same goes for the anchors and the angles.
    Json::Value measurements(Json::nullValue);
    for (const Measurement& measurement : m_distanceMeasurements)
    {
        Json::Value entry(Json::objectValue);
        Json::Value anchors(Json::nullValue);
        float length = 0.0f;
        glm::vec3 previous(0.0f);
        for (size_t i = 0; i < measurement.size(); ++i)
        {
            const glm::vec3 p = frame.ToCustomFrame(measurement[i].position, 0, 1);
            // The length is summed from the converted points and not taken from totalLength, so it
            // agrees with the coordinates written next to it. The first anchor has no predecessor
            // and adds nothing.
            if (i > 0)
                length += glm::distance(p, previous);
            previous = p;
            anchors.append(Point(p));
        }
        entry["anchors"] = anchors;
        entry["length"] = length;
        measurements.append(entry);
    }
    Json::Value angles(Json::nullValue);
    for (const AngleAnchor& angle : m_angleMeasurements)
    {
        const glm::vec3 position = frame.ToCustomFrame(angle.position, 0, 1);
        const glm::vec3 ref1 = frame.ToCustomFrame(angle.ref1, 0, 1);
        const glm::vec3 ref2 = frame.ToCustomFrame(angle.ref2, 0, 1);
        Json::Value entry(Json::objectValue);
        entry["position"] = Point(position);
        entry["ref1"] = Point(ref1);
        entry["ref2"] = Point(ref2);
        // Computed from the converted points as well, with the vertex as the middle argument, so
        // that the angle matches the exported coordinates.
        entry["angle"] = ComputeAngle(ref1, position, ref2);
        angles.append(entry);
    }
    root["measurements"] = measurements;
    root["angles"] = angles;
    return WriteText(path, Json::StyledWriter().write(root));
}

// Writes the file's measurements and angles to the database only; the lists in memory are not
// changed here. The old records are deleted after the parse has succeeded and the top level has
// proved to be an object, so a file refused before that point changes nothing.
bool MeasuringToolManager::IngestJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::TextFile file;
    const bool read = file.Read(path);
    const std::string_view text = file.View();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    Json::Value root;
    std::string errors;
    // A failed read skips the parser, and the reason below tests the read first for the same
    // cause: the parser's error text is then empty.
    const bool parsed = read && ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors);
    if (!parsed || !root.isObject())
    {
        // The cause and its place: the parser's own text names the line and the column.
        std::string reason = !read ? "the file " + file.Error()
                             : !parsed ? errors
                                       : std::string("the top level is not a JSON object");
        // Parser messages span several lines. Turning the breaks into spaces keeps the log entry
        // on one line, and the loop below removes the space left by a final break.
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        while (!reason.empty() && reason.back() == ' ')
            reason.pop_back();
        Print(LOG_ERROR, "Error parsing json file '%s': %s", path.string().c_str(), reason.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return false;
    }
    m_db->DeletePrefix("distanceMeasurements::");
    m_db->DeletePrefix("measurementsLabelPos::");
    const Json::Value& measurements = Member(root, "measurements");
    int m = 0;
    // Anything but an array counts as an empty list. The conditional yields a temporary, which the
    // range-based loop keeps alive until it ends.
    for (const Json::Value& measurement : measurements.isArray() ? measurements : Json::Value(Json::arrayValue))
    {
        // Counted before the anchors are checked, so an entry without an anchor array still uses
        // up a number. The measurements after it keep the numbers of their places in the file.
        ++m;
        const Json::Value& anchors = Member(measurement, "anchors");
        if (!anchors.isArray())
            continue;
        float total = 0.0f;
        glm::vec3 previous(0.0f);
        int i = 0;
        for (const Json::Value& anchor : anchors)
        {
            // Here the last argument is 0 and the point is stored as it comes, whereas IngestCSV
            // passes 1 and divides by the voxel size. The two choices belong together and must be
            // changed together.
            const glm::vec3 p = frame.FromCustomFrame(ReadPoint(anchor), 0, 0);
            // Lengths are worked out anew and the file's "length" is ignored. Points at 0, 3 and 7
            // along one axis give segments of 0, 3 and 4 and totals of 0, 3 and 7.
            const float segment = i > 0 ? glm::distance(p, previous) : 0.0f;
            total += segment;
            previous = p;
            m_db->SetValue(Key("distanceMeasurements::%d::%d", m, ++i), Anchor{p, segment, total});
        }
    }
    m_db->SetValue(m_db->ScopedKey("numberOfMeasurements"), int32_t(m));
    // Runs whether or not the file has an "angles" member, so a file without one removes the
    // stored angles and sets their count to 0.
    m_db->DeletePrefix("angleMeasurements::");
    const Json::Value& angles = Member(root, "angles");
    int n = 0;
    for (const Json::Value& angle : angles.isArray() ? angles : Json::Value(Json::arrayValue))
    {
        AngleAnchor record;
        record.position = frame.FromCustomFrame(ReadPoint(Member(angle, "position")), 0, 0);
        record.ref1 = frame.FromCustomFrame(ReadPoint(Member(angle, "ref1")), 0, 0);
        record.ref2 = frame.FromCustomFrame(ReadPoint(Member(angle, "ref2")), 0, 0);
        // The angle follows from the three points just read; the value in the file is not used.
        record.angle = ComputeAngle(record.ref1, record.position, record.ref2);
        m_db->SetValue(Key("angleMeasurements::%d", ++n), record);
    }
    m_db->SetValue(m_db->ScopedKey("numberOfAngles"), int32_t(n));
    return true;
}

void MeasuringToolManager::ResetScaleBar(const glm::vec3& corner)
{
    // Puts the bar's origin 2 units beyond the negated corner on each axis: a corner of (100, 64,
    // 20) gives (-102, -66, -22).
    m_scaleBarPosition = glm::vec3(-2.0f) - corner;
    float sorted[3] = {corner.x, corner.y, corner.z};
    std::sort(sorted, sorted + 3);
    // Takes 0.4 of the middle extent, so neither a very long nor a very thin axis sets the length.
    // The cut to a whole number keeps the label exact, as DrawScaleBar prints an integer: for 20,
    // 64 and 100 it is 25.6, cut to 25. A middle extent of 2 gives 0.
    m_scaleBarLength = std::trunc(sorted[1] * 0.4f);
}

void MeasuringToolManager::DrawScaleBar(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels)
{
    if (renderer == nullptr)
        return;
    const glm::vec3 o = m_scaleBarPosition;
    const float l = m_scaleBarLength;
    const float k = RoomSizeFactor(project->GetTransformation());
    // A selected bar shows its origin in red and at twice the size. The three end points keep
    // their size and take their axis colours: red for x, green for y and blue for z.
    if (m_scaleBarSelected)
        renderer->AddVertex(o, 0.008f * k, 255, 0, 0, 255);
    else
        renderer->AddVertex(o, 0.004f * k, 255, 240, 0, 255);
    renderer->AddVertex(o + glm::vec3(l, 0.0f, 0.0f), 0.004f * k, 255, 0, 0, 255);
    renderer->AddVertex(o + glm::vec3(0.0f, l, 0.0f), 0.004f * k, 0, 255, 0, 255);
    renderer->AddVertex(o + glm::vec3(0.0f, 0.0f, l), 0.004f * k, 0, 0, 255, 255);
    renderer->EndPoints();
    const glm::ivec3 colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 end = o;
        end[axis] += l;
        renderer->AddVertex(o, 0.002f * k, colours[axis].r, colours[axis].g, colours[axis].b, 255);
        renderer->AddVertex(end, 0.002f * k, colours[axis].r, colours[axis].g, colours[axis].b, 255);
        // Closes each axis as a cylinder of its own, so that its two vertices are not joined to
        // those of the next axis.
        renderer->EndCylinders();
    }
    // Without a label factory the axes are still drawn and only the text is left out.
    if (labels == nullptr)
        return;
    const std::string text =
        std::to_string(static_cast<long long>(l)) + " " + (project != nullptr ? project->GetProjectUnit() : "");
    const SB::TexturePtr texture =
        labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.1f, 0.1f, 0.1f, 1.0f),
                         TextEngine::GetInstance().GetFontStyle("ScaleBar"), glm::ivec2(59, 15), true);
    // The last argument is half the label's size, rounded down. It must change together with the
    // 59 by 15 that is also given to GetLabel and LabelBillboardSize.
    renderer->SetTexture(texture, glm::ivec2(59, 15), glm::ivec2(29, 7));
    renderer->AddVertex(glm::vec3(o.x, o.y - 12.0f, o.z - 12.0f), LabelBillboardSize(project->GetTransformation(), 0.0012f, {59, 15}), 255, 0, 0, 255);
    renderer->EndBillboards();
}
