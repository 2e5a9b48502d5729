// Wavefront OBJ and MTL text into per-shape vertex arrays.

#include "foundation/meshset/objfilereader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "sbframework/sbtextscan.h"

namespace
{

struct Line
{
    const char* p;
    const char* end;

    void SkipSpaces()
    {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
    }
    bool AtEnd()
    {
        SkipSpaces();
        return p >= end;
    }
    std::string_view Word()
    {
        SkipSpaces();
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\t')
            ++p;
        return std::string_view(start, size_t(p - start));
    }
    std::string Rest()
    {
        SkipSpaces();
        const char* last = end;
        while (last > p && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        return std::string(p, last);
    }
    bool Float(float& value)
    {
        SkipSpaces();
        const char* start = p;
        if (p < end && *p == '+')
            ++start, ++p;
        const auto result = std::from_chars(start, end, value);
        if (result.ec != std::errc() || !std::isfinite(value))
            return false;
        p = result.ptr;
        return true;
    }
};

// Lines of the text (after a byte-order mark) with carriage returns and comments removed. A line
// that ends in a backslash continues on the next one (OBJ's line continuation): the lines are
// joined, the backslash and the line break read as a blank, before the comment is looked for.
// number: the line's first line in the file.
template <typename Visit> void ForEachLine(std::string_view text, Visit visit)
{
    text = SB::SkipByteOrderMark(text);
    size_t start = 0, number = 0;
    std::string joined;
    // The end of the physical line at start, without its carriage return and trailing blanks.
    const auto lineEnd = [&text](size_t from, size_t stop)
    {
        size_t end = stop;
        while (end > from && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t'))
            --end;
        return end;
    };
    while (start < text.size())
    {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        ++number;
        const size_t first = number;
        std::string_view line = text.substr(start, stop - start);
        if (size_t end = lineEnd(start, stop); end > start && text[end - 1] == '\\')
        {
            joined.assign(text.data() + start, end - 1 - start);
            for (start = stop + 1; start < text.size(); start = stop + 1)
            {
                stop = text.find('\n', start);
                if (stop == std::string::npos)
                    stop = text.size();
                ++number;
                end = lineEnd(start, stop);
                const bool more = end > start && text[end - 1] == '\\';
                joined += ' ';
                joined.append(text.data() + start, (more ? end - 1 : stop) - start);
                if (!more)
                    break;
            }
            line = joined;
        }
        // The comment sign is looked for within the line only: a search to the text's end
        // would make a file without comments quadratic.
        const void* hash = std::memchr(line.data(), '#', line.size());
        size_t end = hash != nullptr ? size_t(static_cast<const char*>(hash) - line.data()) : line.size();
        while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == ' ' || line[end - 1] == '\t'))
            --end;
        if (!visit(Line{line.data(), line.data() + end}, first))
            return;
        start = stop + 1;
    }
}

uint8_t ClampByte(double value)
{
    return uint8_t(std::clamp(value, 0.0, 255.0));
}

// The colour after a vertex's coordinates, as written; false when none (the rule in the header).
bool VertexColor(Line rest, float color[3])
{
    if (rest.end - rest.p <= 5)
        return false;
    for (int c = 0; c < 3; ++c)
        if (!rest.Float(color[c]))
            return false;
    return true;
}

// The file name of a texture map statement after its keyword: its options (each with its values)
// skipped, then the rest of the line, blanks included, as assimp names the file.
std::string TextureFileName(Line line)
{
    // The options of the material library format and how many values each takes; -o, -s and
    // -t take one to three numbers.
    static const std::pair<std::string_view, int> options[] = {
        {"-blendu", 1}, {"-blendv", 1},  {"-cc", 1},   {"-clamp", 1}, {"-bm", 1}, {"-boost", 1}, {"-mm", 2},
        {"-texres", 1}, {"-imfchan", 1}, {"-type", 1}, {"-o", -3},    {"-s", -3}, {"-t", -3}};
    for (;;)
    {
        Line ahead = line;
        const std::string_view word = ahead.Word();
        const auto option = std::find_if(std::begin(options), std::end(options),
                                         [&](const auto& known) { return known.first == word; });
        if (option == std::end(options))
            return line.Rest();
        if (option->second > 0)
            for (int k = 0; k < option->second; ++k)
                ahead.Word();
        else
            for (int k = 0; k < -option->second; ++k)
            {
                Line number = ahead;
                float value = 0.0f;
                // A number ends at a blank: "1tex.png" is a name, not the number 1.
                if (!number.Float(value) || (number.p < number.end && *number.p != ' ' && *number.p != '\t'))
                    break;
                ahead = number;
            }
        line = ahead;
    }
}

bool ReadMaterialLibrary(const std::string& path, std::vector<ObjMaterial>& materials,
                         std::unordered_map<std::string, int>& byName)
{
    // A library named in a file from elsewhere may be a pipe or a device, whose read would never
    // end: only a regular file is read.
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code))
        return false;
    SB::TextFile file;
    if (!file.Read(path))
        return false;
    ForEachLine(file.View(),
                [&](Line line, size_t)
                {
                    const std::string_view keyword = line.Word();
                    if (keyword == "newmtl")
                    {
                        ObjMaterial material;
                        material.name = line.Rest();
                        byName[material.name] = int(materials.size());
                        materials.push_back(material);
                    }
                    else if (keyword == "map_Kd" && !materials.empty())
                        materials.back().diffuseTexture = TextureFileName(line);
                    return true;
                });
    return true;
}

// Resolves a 1-based or negative OBJ number against count entries; false when it names none.
bool Resolve(long value, size_t count, size_t& index)
{
    if (value > 0 && size_t(value) <= count)
    {
        index = size_t(value - 1);
        return true;
    }
    if (value < 0 && size_t(-value) <= count)
    {
        index = count - size_t(-value);
        return true;
    }
    return false;
}

struct ShapeBuilder
{
    ObjShape shape;
    // The shape's vertex of each (position, texture coordinate) pair: the first pair of a
    // position is found through firstOf (stamped with the shape's number, so that no shape has
    // to clear it), further pairs of that position through others.
    struct First
    {
        uint32_t shape = 0;
        uint32_t vertex = 0;
        long uv = -1;
    };
    std::vector<First> firstOf;
    std::unordered_map<uint64_t, uint32_t> others; // (position + 1) << 32 | (uv + 1)
    uint32_t number = 1;
    bool allColored = true;
    bool allTextured = true;
    std::vector<std::pair<size_t, long>> corners; // position, uv (-1 none)
    // The position each vertex of the shape came from: its colour is known only once the
    // whole file has given the colours' scale.
    std::vector<uint32_t> sources;
    // The shapes kept with colours, by their place in the shapes, and their vertices' sources.
    std::vector<std::pair<size_t, std::vector<uint32_t>>> colored;

    void Finish(std::vector<ObjShape>& shapes)
    {
        if (!shape.indices.empty())
        {
            if (allColored)
                colored.emplace_back(shapes.size(), std::move(sources));
            if (!allTextured)
                shape.uvs.clear();
            shapes.push_back(std::move(shape));
        }
        shape = ObjShape();
        sources.clear();
        others.clear();
        ++number;
        allColored = true;
        allTextured = true;
    }
};

} // namespace

bool ParseObjText(std::string_view bytes, const std::string& materialFolder, ObjContent& content, std::string& error)
{
    std::string_view text;
    std::string decoded;
    if (!SB::DecodeText(bytes, text, decoded, error))
        return false;
    std::vector<float> positions, uvs;
    std::vector<float> colors; // three per position, as written (white without a colour)
    std::vector<bool> colored;
    // Whether some colour of the file is past 1: its colours are then bytes, else on 0..1.
    bool colorBytes = false;
    std::unordered_map<std::string, int> materialByName;
    int currentMaterial = -1;
    ShapeBuilder builder;
    size_t linesAndPoints = 0, freeForm = 0;
    bool ok = true;
    auto fail = [&](size_t number, const char* what)
    {
        error = std::string(what) + " at line " + std::to_string(number);
        ok = false;
        return false;
    };
    ForEachLine(
        text,
        [&](Line line, size_t number)
        {
            const std::string_view keyword = line.Word();
            if (keyword == "v")
            {
                float xyz[3];
                for (float& value : xyz)
                    if (!line.Float(value))
                        return fail(number, "a vertex without three numbers");
                positions.insert(positions.end(), xyz, xyz + 3);
                float color[3] = {1.0f, 1.0f, 1.0f};
                const bool has = VertexColor(line, color);
                if (!has)
                    std::fill(color, color + 3, 1.0f);
                colorBytes = colorBytes || (has && *std::max_element(color, color + 3) > 1.0f);
                colors.insert(colors.end(), color, color + 3);
                colored.push_back(has);
            }
            else if (keyword == "vt")
            {
                float uv[2] = {0.0f, 0.0f};
                if (!line.Float(uv[0]))
                    return fail(number, "a texture coordinate without a number");
                line.Float(uv[1]);
                uvs.insert(uvs.end(), uv, uv + 2);
            }
            else if (keyword == "f")
            {
                builder.corners.clear();
                while (!line.AtEnd())
                {
                    const std::string_view corner = line.Word();
                    long v = 0, t = 0;
                    const char* p = corner.data();
                    const char* end = p + corner.size();
                    auto result = std::from_chars(p, end, v);
                    if (result.ec != std::errc())
                        return fail(number, "a face corner that is not a number");
                    p = result.ptr;
                    size_t position = 0;
                    if (!Resolve(v, positions.size() / 3, position))
                        return fail(number, "a face corner that names no vertex");
                    long uv = -1;
                    if (p < end && *p == '/')
                    {
                        ++p;
                        if (p < end && *p != '/')
                        {
                            result = std::from_chars(p, end, t);
                            if (result.ec != std::errc())
                                return fail(number, "a face corner whose texture coordinate is not a number");
                            size_t at = 0;
                            if (!Resolve(t, uvs.size() / 2, at))
                                return fail(number, "a face corner that names no texture coordinate");
                            uv = long(at);
                        }
                    }
                    builder.corners.emplace_back(position, uv);
                }
                if (builder.corners.size() < 3)
                    return true;
                uint32_t ids[3] = {0, 0, 0};
                auto vertexOf = [&](const std::pair<size_t, long>& c)
                {
                    if (builder.firstOf.size() < positions.size() / 3)
                        builder.firstOf.resize(positions.size() / 3);
                    ShapeBuilder::First& first = builder.firstOf[c.first];
                    const uint64_t key = (uint64_t(c.first + 1) << 32) | uint64_t(c.second + 1);
                    if (first.shape == builder.number)
                    {
                        if (first.uv == c.second)
                            return first.vertex;
                        const auto found = builder.others.find(key);
                        if (found != builder.others.end())
                            return found->second;
                    }
                    ObjShape& s = builder.shape;
                    const uint32_t id = uint32_t(s.positions.size() / 3);
                    s.positions.insert(s.positions.end(), &positions[c.first * 3], &positions[c.first * 3] + 3);
                    builder.sources.push_back(uint32_t(c.first));
                    builder.allColored = builder.allColored && colored[c.first];
                    if (c.second >= 0)
                        s.uvs.insert(s.uvs.end(), &uvs[size_t(c.second) * 2], &uvs[size_t(c.second) * 2] + 2);
                    else
                    {
                        builder.allTextured = false;
                        s.uvs.insert(s.uvs.end(), {0.0f, 0.0f});
                    }
                    if (first.shape != builder.number)
                        first = ShapeBuilder::First{builder.number, id, c.second};
                    else
                        builder.others.emplace(key, id);
                    return id;
                };
                ids[0] = vertexOf(builder.corners[0]);
                for (size_t k = 2; k < builder.corners.size(); ++k)
                {
                    ids[1] = vertexOf(builder.corners[k - 1]);
                    ids[2] = vertexOf(builder.corners[k]);
                    builder.shape.indices.insert(builder.shape.indices.end(), ids, ids + 3);
                    builder.shape.materialIds.push_back(currentMaterial);
                }
            }
            else if (keyword == "o" || keyword == "g")
            {
                builder.Finish(content.shapes);
                builder.shape.name = line.Rest();
            }
            else if (keyword == "l" || keyword == "p")
                ++linesAndPoints;
            else if (keyword == "curv" || keyword == "curv2" || keyword == "surf")
                ++freeForm;
            else if (keyword == "usemtl")
            {
                const auto found = materialByName.find(line.Rest());
                currentMaterial = found != materialByName.end() ? found->second : -1;
            }
            else if (keyword == "mtllib")
            {
                while (!line.AtEnd())
                {
                    const std::string name(line.Word());
                    if (!ReadMaterialLibrary(materialFolder + name, content.materials, materialByName))
                        content.warnings.push_back("material library " + name + " not found");
                }
            }
            return true;
        });
    if (!ok)
        return false;
    builder.Finish(content.shapes);
    // One scale for every colour of the file, as assimp reads them all on one scale.
    for (const auto& [shape, sources] : builder.colored)
    {
        std::vector<uint8_t>& out = content.shapes[shape].colors;
        out.resize(sources.size() * 3);
        for (size_t v = 0; v < sources.size(); ++v)
            for (size_t c = 0; c < 3; ++c)
            {
                const double value = colors[size_t(sources[v]) * 3 + c];
                out[v * 3 + c] = ClampByte(std::trunc(colorBytes ? value : value * 255.0));
            }
    }
    if (linesAndPoints > 0)
        content.warnings.push_back(std::to_string(linesAndPoints) +
                                   " line and point element(s) (\"l\", \"p\") are left out: not triangles");
    if (freeForm > 0)
        content.warnings.push_back(std::to_string(freeForm) +
                                   " free-form curve(s) and surface(s) (\"curv\", \"curv2\", \"surf\") are not read");
    return true;
}

bool ReadObjFile(const std::string& path, const std::string& materialFolder, ObjContent& content, std::string& error)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        error = path + ": " + file.Error();
        return false;
    }
    return ParseObjText(file.View(), materialFolder, content, error);
}
