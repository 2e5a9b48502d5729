// The counting point files: CSV and JSON exports and imports, and the marker CSV import
// (docs/counting-points.md).

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include <json/json.h>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/proofsession.h"
#include "misc/jsontext.h"
#include "projectfileio/coordinateframe.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace
{

const char* const FilePointPrefix = "countingPoints::";

std::string Format(const char* format, double a, double b = 0.0)
{
    char line[256];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

std::string FormatInts(const char* format, int a, int b = 0)
{
    char line[256];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

// A float field as std::stof reads it (leading blanks skipped, trailing characters ignored),
// with "." as the decimal point whatever the process's locale; nothing when the field holds
// no number or one out of range.
std::optional<float> ParseFloat(std::string_view field)
{
    float value = 0.0f;
    const SB::NumberScan scan = SB::ScanNumber(field.data(), field.data() + field.size(), value);
    if (!scan.found || scan.outOfRange)
        return std::nullopt;
    return value;
}

// A colour field: digits first read as a number (trailing characters ignored), else a name.
std::optional<int> ParseColor(std::string_view field)
{
    if (!field.empty() && field[0] >= '0' && field[0] <= '9')
    {
        int64_t value = 0;
        const SB::NumberScan scan = SB::ScanNumber(field.data(), field.data() + field.size(), value);
        if (scan.outOfRange || value > INT32_MAX)
            return std::nullopt;
        return int(value);
    }
    const int id = CountingPointManager::ColorIdByName(field);
    return id >= 0 ? std::optional<int>(id) : std::nullopt;
}

// The id a point's key ends in: its decimal text as the keys are written ("0", "17"; not
// "017", "+1" or "-0").
std::optional<int32_t> IdOfKey(std::string_view text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9' || (text[0] == '0' && text.size() > 1))
        return std::nullopt;
    int32_t id = 0;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), id);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size())
        return std::nullopt;
    return id;
}

// The ids 0 .. count - 1 in the order of their keys' decimal text ("0", "1", "10", "11", "2",
// ...): the order LevelDB keeps them in. A batch put in that order lands in the store's
// in-memory table along one warm path instead of jumping about it; an import of many points
// spent more time there than anywhere else.
std::vector<int32_t> IdsInKeyOrder(int32_t count)
{
    std::vector<int32_t> order;
    order.reserve(size_t(std::max(count, 0)));
    if (count > 0)
        order.push_back(0);
    int64_t id = 1;
    while (int64_t(order.size()) < count)
    {
        order.push_back(int32_t(id));
        if (id * 10 < count)
            id *= 10;
        else
        {
            while (id % 10 == 9 || id + 1 >= count)
                id /= 10;
            ++id;
        }
    }
    return order;
}

bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    // Replaced as a careful saver writes a file: whole or not at all, through a link, keeping
    // its mode, owner and links.
    std::string failure;
    if (SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, text.data(), text.size(), &failure))
        return true;
    Print(LOG_ERROR, "%s", failure.c_str());
    return false;
}

enum class LineKind
{
    Skip,
    Point,
    Malformed,
    // The file is not a table of counting points; the parse logged why.
    Refused
};

// The columns a counting point table has, as its header and the CSV export name them.
constexpr const char* POINT_COLUMNS = "color,x,y,z";

// Whether a line is a header: none of its fields holds a number.
bool IsHeader(const std::vector<std::string_view>& fields)
{
    for (std::string_view field : fields)
        if (ParseFloat(field))
            return false;
    return true;
}

// Whether a header names the columns of a counting point table (blanks and case aside, "colour"
// too).
bool NamesPointColumns(const std::vector<std::string_view>& fields)
{
    const auto is = [](std::string_view field, std::string_view name)
    {
        field = SB::TrimView(field);
        return field.size() == name.size() &&
               std::equal(field.begin(), field.end(), name.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    };
    return fields.size() == 4 && (is(fields[0], "color") || is(fields[0], "colour")) && is(fields[1], "x") &&
           is(fields[2], "y") && is(fields[3], "z");
}

// Splits the text into lines ("\r\n", "\r" or "\n" ends one) and each line into fields at
// ","; parse fills the point of each line it takes. The points get the ids 0, 1, 2 ... in
// file order. A malformed line ends the parse (false, logged with its line); nothing is kept
// then.
template <typename Parse>
bool ParsePointLines(const std::filesystem::path& path, std::string_view text,
                     std::vector<CountingPointManager::ColorPoint>& points, Parse parse)
{
    SB::LineReader reader(text, SB::LineReader::ANY_BREAK);
    std::vector<std::string_view> fields;
    for (std::string_view line; reader.Next(line);)
    {
        CountingPointManager::ColorPoint point;
        SB::SplitFields(line, ',', fields);
        switch (parse(line, fields, reader.Number(), point))
        {
        case LineKind::Skip:
            break;
        case LineKind::Malformed:
            Print(LOG_ERROR, "\"%s\", line %zu: not a counting point (\"%s\"); nothing imported.",
                  path.string().c_str(), reader.Number(), std::string(line).c_str());
            points.clear();
            return false;
        case LineKind::Refused:
            points.clear();
            return false;
        case LineKind::Point:
            point.uniqueID = int32_t(points.size());
            points.push_back(point);
            break;
        }
    }
    return true;
}

} // namespace

std::string CountingPointManager::StatisticsBlock(const char* prefix) const
{
    ProofSession s;
    if (m_db.IsOpen())
        m_db.GetValue(Key("proofSession"), s);
    if (!(s.proofreadTime > 0.0f))
        return std::string();
    const std::string p = prefix;
    std::string text;
    text += FormatInts((p + "%d of %d Regions Proofed\n").c_str(), s.regionsProofed, s.regionCount);
    text += Format((p + "Percent of Volume Proofed: %f\n").c_str(), s.percentProofed);
    text += FormatInts((p + "False Positives (Deletions): %d\n").c_str(), s.falsePositives);
    text += FormatInts((p + "False Negatives (Additions): %d\n").c_str(), s.falseNegatives);
    text += Format((p + "Sample Mean: %f\n").c_str(), s.sampleMean);
    text += Format((p + "Sample Standard Deviation: %f\n").c_str(), s.sampleStdDev);
    text += Format((p + "Sampling Error: %f\n").c_str(), 2.0 * double(s.samplingError));
    text += FormatInts((p + "Original Count: %d\n").c_str(), s.originalCount);
    text += FormatInts((p + "Final Count: %d\n").c_str(), s.finalCount);
    text += Format((p + "%f +/- %f points predicted at a 95 percent confidence level\n").c_str(), s.predictedTotal,
                   double(float(s.regionCount) * s.samplingError));
    text += Format((p + "Proofread Time (s): %f\n").c_str(), s.proofreadTime);
    return text;
}

bool CountingPointManager::DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const
{
    std::string text;
    const std::string block = StatisticsBlock("# ");
    if (!block.empty())
        text = "/###\n# Proofreading Statistics\n" + block + "###\n";
    text += "color,x,y,z\n";
    char line[256];
    for (const ColorPoint& point : m_points)
    {
        const glm::vec3 p = frame.ToCustomFrame(point.position, 0, 1);
        std::snprintf(line, sizeof line, "%s,%f,%f,%f\n", GetColorNameByID(point.color), double(p.x), double(p.y),
                      double(p.z));
        text += line;
    }
    return WriteText(path, text);
}

bool CountingPointManager::DumpJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const
{
    Json::Value document(Json::objectValue);
    Json::Value& list = document["countingList"];
    list = Json::Value(Json::arrayValue);
    for (const auto& [color, count] : m_countMap)
    {
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(color);
        entry["count"] = count;
        list.append(entry);
    }
    Json::Value& points = document["countingPoints"];
    for (const ColorPoint& point : m_points)
    {
        const glm::vec3 p = frame.ToCustomFrame(point.position, 0, 1);
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(point.color);
        entry["x"] = double(p.x);
        entry["y"] = double(p.y);
        entry["z"] = double(p.z);
        points.append(entry);
    }
    std::string text;
    const std::string block = StatisticsBlock("* ");
    if (!block.empty())
        text = "/**\n* Proofreading Statistics\n" + block + "**/\n";
    // The classic styled layout: three-space indentation, members in key order.
    text += Json::StyledWriter().write(document);
    return WriteText(path, text);
}

bool CountingPointManager::StoreImported(const std::vector<ColorPoint>& points)
{
    const int32_t count = int32_t(points.size());
    if (m_db.IsOpen())
    {
        // Each record's key and bytes are made in one buffer each, reused from point to point,
        // and copied straight into the batch: an import of many points allocates nothing per
        // point and holds its records once.
        const std::string prefix = Key(FilePointPrefix);
        const auto fill = [&](const ProjectIO::DBAccessor::RawPut& put)
        {
            std::string key = prefix;
            char value[20];
            for (const int32_t id : IdsInKeyOrder(count))
            {
                const ColorPoint& point = points[size_t(id)];
                char digits[16];
                const char* end = std::to_chars(digits, digits + sizeof digits, point.uniqueID).ptr;
                key.resize(prefix.size());
                key.append(digits, size_t(end - digits));
                EncodePoint(point, value);
                put(key, std::string_view(value, sizeof value));
            }
            put(Key("countUniqueID"), ProjectIO::DBAccessor::Encode(count));
        };
        // A stored point whose id an imported one takes is replaced by its put alone.
        const auto putAgain = [&](std::string_view key)
        {
            const std::optional<int32_t> id = IdOfKey(key.substr(prefix.size()));
            return id && *id < count && points[size_t(*id)].uniqueID == *id;
        };
        if (!m_db.ReplaceRawPrefix(prefix, {Key("proofSession")}, fill, putAgain))
        {
            Print(LOG_ERROR, "The imported counting points could not be stored.");
            return false;
        }
    }
    ResetCountMap();
    for (const ColorPoint& point : points)
        ++m_countMap[point.color];
    m_totalCount = count;
    m_countUniqueID = count;
    m_showCount = true;
    m_areMenusDirty = {true, true};
    return true;
}

bool CountingPointManager::IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        Print(LOG_ERROR, "Counting points %s: %s", path.string().c_str(), file.Error().c_str());
        return false;
    }
    const std::string_view text = file.View();
    std::vector<ColorPoint> points;
    // A table of other columns (x, y, z alone; a spreadsheet's row number first) would import
    // nothing, or its row numbers as colours: it is refused, naming the columns expected.
    bool seenContent = false;
    size_t otherWidthLines = 0, firstOtherWidth = 0, firstOtherFields = 0;
    const bool parsed = ParsePointLines(
        path, text, points,
        [&](std::string_view line, const std::vector<std::string_view>& fields, size_t number, ColorPoint& point)
        {
            // Comments, the export's statistics block ("/###", "# ...") and blank lines.
            if (SB::TrimView(line).empty() || line.starts_with('#') || line.starts_with('/'))
                return LineKind::Skip;
            const bool first = !seenContent;
            seenContent = true;
            if (first && IsHeader(fields))
            {
                if (NamesPointColumns(fields))
                    return LineKind::Skip;
                Print(LOG_ERROR,
                      "\"%s\": its columns are \"%s\", not those of counting points (%s: a colour name or "
                      "number, then the position); nothing imported.",
                      path.string().c_str(), std::string(line).c_str(), POINT_COLUMNS);
                return LineKind::Refused;
            }
            if (fields.size() != 4)
            {
                if (otherWidthLines++ == 0)
                {
                    firstOtherWidth = number;
                    firstOtherFields = fields.size();
                }
                return LineKind::Skip;
            }
            const bool numeric = !fields[0].empty() && fields[0][0] >= '0' && fields[0][0] <= '9';
            const std::optional<int> color = ParseColor(fields[0]);
            if (!color && !numeric)
            {
                Print(LOG_WARNING, "\"%s\", line %zu: unknown colour \"%s\", line skipped.", path.string().c_str(),
                      number, std::string(fields[0]).c_str());
                return LineKind::Skip;
            }
            const std::optional<float> x = ParseFloat(fields[1]), y = ParseFloat(fields[2]), z = ParseFloat(fields[3]);
            if (!color || !x || !y || !z)
                return LineKind::Malformed;
            point.position = frame.FromCustomFrame(glm::vec3(*x, *y, *z), 0, 0);
            point.color = *color;
            return LineKind::Point;
        });
    if (!parsed)
        return false;
    if (otherWidthLines > 0 && points.empty())
    {
        Print(LOG_ERROR, "\"%s\": no line has the four columns %s (line %zu has %zu); nothing imported.",
              path.string().c_str(), POINT_COLUMNS, firstOtherWidth, firstOtherFields);
        return false;
    }
    if (otherWidthLines > 0)
        Print(LOG_WARNING, "\"%s\": %zu line(s) without the four columns %s were skipped (the first: line %zu).",
              path.string().c_str(), otherWidthLines, POINT_COLUMNS, firstOtherWidth);
    return StoreImported(points);
}

bool CountingPointManager::IngestCSVFromVaa3D(const std::filesystem::path& path, glm::vec3 size)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        Print(LOG_ERROR, "Counting points %s: %s", path.string().c_str(), file.Error().c_str());
        return false;
    }
    const std::string_view text = file.View();
    std::vector<ColorPoint> points;
    const bool parsed = ParsePointLines(
        path, text, points,
        [&](std::string_view line, const std::vector<std::string_view>& fields, size_t, ColorPoint& point)
        {
            if (fields.size() < 4 || line.starts_with('#'))
                return LineKind::Skip;
            const std::optional<float> x = ParseFloat(fields[0]), y = ParseFloat(fields[1]), z = ParseFloat(fields[2]);
            if (!x || !y || !z)
                return LineKind::Malformed;
            // Marker voxels count from the volume's corner, y downwards.
            point.position = glm::vec3(*x - size.x * 0.5f, size.y * 0.5f - *y, *z - size.z * 0.5f);
            point.color = 0;
            return LineKind::Point;
        });
    return parsed && StoreImported(points);
}

bool CountingPointManager::IngestJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        Print(LOG_ERROR, "Counting points %s: %s", path.string().c_str(), file.Error().c_str());
        return false;
    }
    const std::string_view text = file.View();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = true;
    Json::Value document;
    std::string errors;
    if (!ParseJsonText(builder, text.data(), text.data() + text.size(), document, &errors))
    {
        Print(LOG_ERROR, "Error parsing json file\n%s", errors.c_str());
        return false;
    }
    if (!document.isObject())
    {
        Print(LOG_ERROR, "\"%s\" holds no counting point document; nothing imported.", path.string().c_str());
        return false;
    }
    std::vector<ColorPoint> points;
    const Json::Value list = document["countingPoints"];
    if (!list.isNull() && !list.empty())
    {
        Print(LOG_INFO, "loading: countingPoints");
        if (!list.isArray())
        {
            Print(LOG_ERROR, "\"%s\": \"countingPoints\" is not a list; nothing imported.", path.string().c_str());
            return false;
        }
        for (Json::ArrayIndex i = 0; i < list.size(); ++i)
        {
            const Json::Value& entry = list[i];
            const auto number = [&](const char* name) -> std::optional<float>
            {
                const Json::Value& v = entry[name];
                if (!v.isConvertibleTo(Json::realValue))
                    return std::nullopt;
                return v.asFloat();
            };
            if (!entry.isObject())
            {
                Print(LOG_ERROR, "\"%s\": counting point %u is not an object; nothing imported.",
                      path.string().c_str(), i);
                return false;
            }
            const Json::Value& colorValue = entry["color"];
            std::optional<int> color;
            if (colorValue.isConvertibleTo(Json::stringValue))
                color = ParseColor(colorValue.asString());
            if (!color)
            {
                Print(LOG_WARNING, "\"%s\": counting point %u has an unknown colour, skipped.", path.string().c_str(),
                      i);
                continue;
            }
            const std::optional<float> x = number("x"), y = number("y"), z = number("z");
            if (!x || !y || !z)
            {
                Print(LOG_ERROR, "\"%s\": counting point %u: Value is not convertible to float; nothing imported.",
                      path.string().c_str(), i);
                return false;
            }
            const glm::vec3 position = frame.FromCustomFrame(glm::vec3(*x, *y, *z), 0, 0);
            points.push_back({position, *color, int32_t(points.size())});
        }
    }
    return StoreImported(points);
}
