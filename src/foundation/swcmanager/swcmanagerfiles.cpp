// SWCManager's SWC import and export, the CSV exports, the MouseLight JSON import and the
// voltage import (docs/skeleton-files.md).

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <json/json.h>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/skeletontext.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcrecords.h"
#include "misc/jsontext.h"
#include "platform/knownfolders.h"
#include "projectfileio/coordinateframe.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace
{

using SkeletonText::FieldToFloat;
using SkeletonText::FieldToInt;
using SkeletonText::FieldToInt64;
using SkeletonText::ToFloat;
using SkeletonText::ToInt;

// The source named in the trace line that follows an export's error.
constexpr const char* SourceName = "foundation/swcmanager/swcmanager";

// An export's file, replaced whole: one that fails part-way (a full disk) keeps the file it
// would have replaced, and says so.
bool WriteWhole(const std::string& path, const std::string& text)
{
    return SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, text.data(), text.size());
}

// One row per exported node: row number, type, position and radius in the caller's frame,
// the parent's row; fields apart by the separator. Positions and radii are floats, written as
// the shortest text that reads back as the same float: seven digits lost the last steps of
// radii ("%.7g"), fifteen wrote 0.1 as 0.100000001490116.
std::string ExportRowsText(const std::vector<SWCP::Vertex>& rows, const std::vector<int64_t>& parents,
                           const ProjectIO::CoordinateFrame& frame, char separator)
{
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const SWCP::Vertex& v = rows[i];
        const glm::vec3 p = frame.ToCustomFrame(glm::vec3(float(v.x), float(v.y), float(v.z)), 0, 1);
        const float r = frame.ToCustomFrame(v.radius, 1);
        text += std::to_string(i + 1);
        text += separator;
        text += std::to_string(v.type);
        for (const float value : {p.x, p.y, p.z, r})
        {
            text += separator;
            text += SkeletonText::ShortestText(value);
        }
        text += separator;
        text += std::to_string(parents[i]);
        text += '\n';
    }
    return text;
}

void LogCannotOpen(const std::string& path, int line)
{
    Print(LOG_ERROR, "Error cannot open file: %s", path.c_str());
    PrintFunc("File:%s\nline:%d\n", SourceName, line);
}

// What marks a skeleton file as one of the engine's exports: the SWC header's line, the
// skeleton CSV's column line.
constexpr const char* SWC_MARK = "\n#|  Exported from Lumivox:\n";
constexpr const char* CSV_MARK = "id,type,x,y,z,radius,parent_id\n";

// The files an export names itself (the numbered siblings of the path the user gave) are
// written only where nothing stands or an earlier export of the engine's does (a plain file of
// one name that holds the mark: the CSV's at its start); a user's file or a link there refuses
// the export before anything is written, naming the file.
bool MayWriteOwnNames(const std::vector<std::string>& names, const std::string& mark, bool markAtStart)
{
    for (const std::string& name : names)
    {
        struct stat status{};
        if (::lstat(name.c_str(), &status) != 0 && errno == ENOENT)
            continue;
        bool own = S_ISREG(status.st_mode) && status.st_nlink == 1;
        if (own)
        {
            std::ifstream file(name, std::ios::binary);
            std::string head(size_t(1) << 16, '\0');
            file.read(head.data(), std::streamsize(head.size()));
            head.resize(size_t(file.gcount()));
            own = markAtStart ? head.rfind(mark, 0) == 0 : head.find(mark) != std::string::npos;
        }
        if (!own)
        {
            Print(LOG_ERROR, "%s is no skeleton file this engine exported; nothing was written", name.c_str());
            return false;
        }
    }
    return true;
}

// One data row of an SWC file as read.
struct SWCRow
{
    int64_t id = 0;
    int type = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float radius = 0.0f;
    int parent = -1;
};

// A file's rows as read, appended to the import's own lists (a large file is not held once
// more as rows): a node per row with the id, type, position and radius the file gives, and an
// edge (parent, id) per row with a parent. The import then moves them in place.
struct SWCFile
{
    std::vector<SWCP::Vertex>& nodes;
    std::vector<SWCP::Edge>& edges;
    glm::vec3 offset{0.0f};
};

// The number of line breaks in the text, found with the C library's vectorised search.
size_t CountLineBreaks(std::string_view text)
{
    size_t count = 0;
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr;
         ++p)
        ++count;
    return count;
}

// Reads the seven fields of a row (fields after them are not read); false with the reason,
// which names the field and its text, in error. Each field must be one number and nothing else.
bool ReadRowFields(const std::vector<std::string_view>& fields, SWCRow& row, std::string& error)
{
    if (fields.size() < 7)
    {
        error = "a row needs seven fields (id, type, x, y, z, radius, parent)";
        return false;
    }
    return FieldToInt64(fields[0], "id", row.id, error) && FieldToInt(fields[1], "type", row.type, error) &&
           FieldToFloat(fields[2], "x", row.x, error) && FieldToFloat(fields[3], "y", row.y, error) &&
           FieldToFloat(fields[4], "z", row.z, error) && FieldToFloat(fields[5], "radius", row.radius, error) &&
           FieldToInt(fields[6], "parent", row.parent, error);
}

// The lines of a file as a stream reads them one by one: at "\n" only, with no empty line
// after a final line break and none in an empty file. False, with error, when the file cannot
// be read.
bool ReadLines(const std::filesystem::path& path, SB::TextFile& file, std::string_view& text, std::string& error)
{
    if (!file.Read(path))
    {
        error = path.string() + ": " + file.Error();
        return false;
    }
    text = file.View();
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return true;
}

// The refusal of a file that gives no row: imported, it would replace the stored skeleton
// with an empty one.
std::string NoRowsReason(const std::filesystem::path& path)
{
    return path.string() + ": no data rows (a row per node: id, type, x, y, z, radius, parent)";
}

// The fields of a line at runs of blanks and tabs (blanks before the first and after the last
// give no field), as NEURON's Import3d_SWC_read takes them: tracing tools align their columns
// with runs of blanks and write tab-separated rows alike.
void SplitAtBlanks(std::string_view line, std::vector<std::string_view>& fields)
{
    fields.clear();
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
}

// Where the rows of a file stand: the numbers of the lines that are no row (comments and blank
// lines), kept as the count of rows before each, so that a row's line is told without a number
// kept per row.
struct RowLines
{
    std::vector<size_t> rowsBefore;
    // The 1-based line of the row with the index (0 the file's first row).
    size_t LineOf(size_t row) const
    {
        return row + 1 + size_t(std::upper_bound(rowsBefore.begin(), rowsBefore.end(), row) - rowsBefore.begin());
    }
};

// Reads the lines of an SWC text (ended by "\n", "\r\n" or a lone "\r") as NEURON's
// Import3d_SWC_read reads them: a line whose first visible character is "#" is a comment
// wherever it stands, a blank line is skipped wherever it stands, and every other line is a row
// of fields apart by runs of blanks and tabs (read by ReadRowFields). An "# OFFSET x y z"
// comment before the first row sets offset when one is given. Each row goes to onRow; false
// with "<path>: line <n>: <reason>" in error.
template <typename OnRow>
bool ReadSWCLines(const std::filesystem::path& path, std::string_view text, glm::vec3* offset, RowLines* where,
                  std::string& error, OnRow onRow)
{
    // A lone "\r" ends a line too (old Mac tools), or the file would be one row.
    SB::LineReader lines(text, SB::LineReader::ANY_BREAK);
    std::string_view line;
    std::string reason;
    std::vector<std::string_view> fields;
    auto fail = [&](const std::string& why)
    {
        error = path.string() + ": line " + std::to_string(lines.Number()) + ": " + why;
        return false;
    };
    size_t rows = 0;
    while (!text.empty() && lines.Next(line))
    {
        const std::string_view trimmed = SB::TrimView(line);
        if (trimmed.empty() || trimmed[0] == '#')
        {
            if (where != nullptr)
                where->rowsBefore.push_back(rows);
            if (offset != nullptr && rows == 0 && trimmed.substr(0, 8) == "# OFFSET")
            {
                SplitAtBlanks(trimmed, fields);
                if (fields.size() < 5)
                    return fail("the offset line needs three numbers");
                static const char* const names[3] = {"offset x", "offset y", "offset z"};
                for (int axis = 0; axis < 3; ++axis)
                    if (!FieldToFloat(fields[size_t(2 + axis)], names[axis], (*offset)[axis], reason))
                        return fail(reason);
            }
            continue;
        }
        SWCRow row;
        SplitAtBlanks(trimmed, fields);
        if (!ReadRowFields(fields, row, reason))
            return fail(reason);
        onRow(row);
        ++rows;
    }
    return true;
}

// Reads a whole SWC file (ReadSWCLines), at least one row; the rows' lines into where. False
// with "<path>: line <n>: <reason>" (or, without a row, "<path>: no data rows ...") in error.
bool ReadSWCFile(const std::filesystem::path& path, SWCFile& file, RowLines& where, std::string& error)
{
    const size_t firstNode = file.nodes.size();
    SB::TextFile bytes;
    std::string_view text;
    if (!ReadLines(path, bytes, text, error))
        return false;
    // A row per line at most: the lists grow once instead of by doubling over a large file.
    const size_t lineCount = CountLineBreaks(text) + 1;
    file.nodes.reserve(file.nodes.size() + lineCount);
    file.edges.reserve(file.edges.size() + lineCount);
    const bool read = ReadSWCLines(path, text, &file.offset, &where, error,
                                   [&](const SWCRow& row)
                                   {
                                       file.nodes.emplace_back(row.id, row.type, row.x, row.y, row.z, row.radius);
                                       if (row.parent != -1)
                                           file.edges.emplace_back(int64_t(row.parent), row.id);
                                   });
    if (!read)
        return false;
    if (file.nodes.size() == firstNode)
    {
        error = NoRowsReason(path);
        return false;
    }
    return true;
}

// Reads a Vaa3D SWC file: its lines as ReadSWCLines reads them (an offset comment is a comment
// like any other), the rows' lines into where. A bad field or no row at all refuses the file.
bool ReadVaa3DFile(const std::filesystem::path& path, std::vector<SWCRow>& rows, RowLines& where, std::string& error)
{
    SB::TextFile bytes;
    std::string_view text;
    if (!ReadLines(path, bytes, text, error))
        return false;
    if (!ReadSWCLines(path, text, nullptr, &where, error, [&](const SWCRow& row) { rows.push_back(row); }))
        return false;
    if (rows.empty())
    {
        error = NoRowsReason(path);
        return false;
    }
    return true;
}

// Names every row of a file whose parent is no row of the file, or is the row itself, in a
// warning line of its own (the first ten; then one line counts the rest). Such rows are
// stored as the file gives them; the node begins a skeleton of its own in the exports. The
// edges are the file's in row order, one per row with a parent, before any id shift.
template <typename IsRow>
void WarnBrokenParents(const std::filesystem::path& path, std::span<const SWCP::Vertex> rows,
                       std::span<const SWCP::Edge> edges, const RowLines& where, IsRow isRow)
{
    constexpr size_t told = 10;
    size_t broken = 0;
    size_t e = 0;
    for (size_t k = 0; k < rows.size() && e < edges.size(); ++k)
    {
        if (edges[e].idChild != rows[k].id)
            continue;
        const SWCP::Edge& edge = edges[e++];
        const bool self = edge.idParent == edge.idChild;
        if (!self && isRow(edge.idParent))
            continue;
        if (++broken > told)
            continue;
        if (self)
            Print(LOG_WARNING, "Skeleton import: %s: line %zu: the row %" PRId64 " is its own parent; stored as given",
                  path.string().c_str(), where.LineOf(k), edge.idChild);
        else
            Print(LOG_WARNING,
                  "Skeleton import: %s: line %zu: the parent %" PRId64 " of the row %" PRId64
                  " is no row of the file; stored as given, the row begins a skeleton of its own",
                  path.string().c_str(), where.LineOf(k), edge.idParent, edge.idChild);
    }
    if (broken > told)
        Print(LOG_WARNING, "Skeleton import: %s: %zu more rows whose parent is no row or the row itself",
              path.string().c_str(), broken - told);
}

// Appends the id in decimal, as the record keys write it.
void AppendId(std::string& key, int64_t id)
{
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    key.append(digits, size_t(end - digits));
}

// The id at the start of a key's text, written as the record keys write their ids (decimal,
// a sign for negatives only, no leading zeros), and the text after it; nothing for any other
// form, which no put of ours writes.
std::optional<std::pair<int64_t, std::string_view>> LeadingId(std::string_view text)
{
    int64_t id = 0;
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), id);
    if (read.ec != std::errc())
        return std::nullopt;
    const size_t length = size_t(read.ptr - text.data());
    char canonical[24];
    const char* end = std::to_chars(canonical, canonical + sizeof canonical, id).ptr;
    if (std::string_view(canonical, size_t(end - canonical)) != text.substr(0, length))
        return std::nullopt;
    return std::make_pair(id, text.substr(length));
}

// "<a>-<b>" as the edge and mapping keys write it.
std::optional<std::pair<int64_t, int64_t>> IdPair(std::string_view text)
{
    const auto first = LeadingId(text);
    if (!first || !first->second.starts_with('-'))
        return std::nullopt;
    const auto second = LeadingId(first->second.substr(1));
    if (!second || !second->second.empty())
        return std::nullopt;
    return std::make_pair(first->first, second->first);
}

// The keys (after their kind's prefix) that a skeleton's replacement puts, for telling which
// stored records need a delete of their own. The lists are sorted once (a copy is sorted only
// when they are not in order already, as an import's nodes and edges are).
class PutKeys
{
public:
    PutKeys(const std::vector<SWCP::Vertex>& nodes, const std::vector<SWCP::Edge>& edges,
            const std::map<int64_t, int32_t>& sections)
        : m_sections(sections)
    {
        m_ids.reserve(nodes.size());
        for (const SWCP::Vertex& node : nodes)
            m_ids.push_back(node.id);
        if (!std::is_sorted(m_ids.begin(), m_ids.end()))
            std::sort(m_ids.begin(), m_ids.end());
        m_edges.reserve(edges.size());
        for (const SWCP::Edge& edge : edges)
            m_edges.emplace_back(edge.idChild, edge.idParent);
        if (!std::is_sorted(m_edges.begin(), m_edges.end()))
            std::sort(m_edges.begin(), m_edges.end());
    }

    bool HasVertex(std::string_view id) const
    {
        const auto read = LeadingId(id);
        return read && read->second.empty() && std::binary_search(m_ids.begin(), m_ids.end(), read->first);
    }
    bool HasEdge(std::string_view ids) const
    {
        const auto read = IdPair(ids);
        return read && std::binary_search(m_edges.begin(), m_edges.end(), std::make_pair(read->second, read->first));
    }
    bool HasMapping(std::string_view ids) const
    {
        const auto read = IdPair(ids);
        if (!read)
            return false;
        const auto found = m_sections.find(read->first);
        return found != m_sections.end() && found->second == read->second;
    }

private:
    std::vector<int64_t> m_ids;
    // (child, parent) of every edge.
    std::vector<std::pair<int64_t, int64_t>> m_edges;
    const std::map<int64_t, int32_t>& m_sections;
};

} // namespace

void SWCManager::ReplaceStoredSkeleton(const std::vector<SWCP::Vertex>& nodes, const std::vector<SWCP::Edge>& edges,
                                       const std::map<int64_t, int32_t>& sections)
{
    // One write batch for the whole skeleton: a write per record costs a log append each, and
    // a failure half way would leave a skeleton that is neither the old nor the new one. The
    // records go straight into the batch, each key and value made in a buffer reused from
    // record to record: a million-node skeleton's records are neither gathered in a list first
    // nor allocated one by one. Mappings of an earlier import would name the sections of other
    // nodes with the same ids. Only the stored records that are not put again get a delete:
    // an import over the same skeleton (the usual re-import) would otherwise hand LevelDB a
    // delete beside every put, twice the batch.
    const std::string vertexPrefix = m_db.ScopedKey("swcVertices::");
    const std::string edgePrefix = m_db.ScopedKey("edge::");
    const std::string mappingPrefix = m_db.ScopedKey("sectionMapping::");
    const PutKeys putKeys(nodes, edges, sections);
    std::vector<std::string> deletes;
    m_db.VisitPrefixBytes(vertexPrefix, [&](std::string_view key, std::string_view)
                          {
                              if (!putKeys.HasVertex(key.substr(vertexPrefix.size())))
                                  deletes.emplace_back(key);
                          });
    m_db.VisitPrefixBytes(mappingPrefix, [&](std::string_view key, std::string_view)
                          {
                              if (!putKeys.HasMapping(key.substr(mappingPrefix.size())))
                                  deletes.emplace_back(key);
                          });
    m_db.ReplaceRawPrefix(
        edgePrefix, deletes,
        [&](const ProjectIO::DBAccessor::RawPut& put)
        {
            std::string key;
            char bytes[SkeletonRecords::VertexBytes];
            key = vertexPrefix;
            for (const SWCP::Vertex& node : nodes)
            {
                key.resize(vertexPrefix.size());
                AppendId(key, node.id);
                SkeletonRecords::EncodeVertex(node, bytes);
                put(key, std::string_view(bytes, SkeletonRecords::VertexBytes));
            }
            key = edgePrefix;
            for (const SWCP::Edge& edge : edges)
            {
                key.resize(edgePrefix.size());
                AppendId(key, edge.idParent);
                key += '-';
                AppendId(key, edge.idChild);
                SkeletonRecords::EncodeEdge(edge, bytes);
                put(key, std::string_view(bytes, SkeletonRecords::EdgeBytes));
            }
            key = mappingPrefix;
            for (const auto& [node, section] : sections)
            {
                key.resize(mappingPrefix.size());
                AppendId(key, node);
                key += '-';
                AppendId(key, section);
                SkeletonRecords::EncodeSectionMapping(SkeletonRecords::SectionMapping{node, section}, bytes);
                put(key, std::string_view(bytes, SkeletonRecords::SectionMappingBytes));
            }
        },
        [&](std::string_view key) { return putKeys.HasEdge(key.substr(edgePrefix.size())); });
}

bool SWCManager::IngestSWCs(const std::vector<std::filesystem::path>& paths, const std::string& projectName,
                            const ProjectIO::CoordinateFrame& frame)
{
    if (!m_db.IsOpen())
    {
        Print(LOG_ERROR, "Skeleton import: the project has no store");
        return false;
    }
    // Everything is read and checked before the store is touched.
    std::vector<SWCP::Vertex> nodes;
    std::vector<SWCP::Edge> edges;
    bool first = true;
    int64_t largest = 0;
    for (const std::filesystem::path& path : paths)
    {
        const size_t firstNode = nodes.size();
        const size_t firstEdge = edges.size();
        SWCFile file{nodes, edges};
        RowLines where;
        std::string error;
        if (!ReadSWCFile(path, file, where, error))
        {
            Print(LOG_ERROR, "Skeleton import refused: %s", error.c_str());
            return false;
        }
        const std::span<SWCP::Vertex> rows = std::span(nodes).subspan(firstNode);
        // Files numbered 1..n follow each other (the second's 1 becomes the first's n + 1);
        // files numbered otherwise are moved past the largest id so far, so that no two files'
        // nodes share an id. Rows in rising id order (as files are written) hold no id twice;
        // only other files need the set, which finds the first repeated id in file order.
        const bool rising = std::adjacent_find(rows.begin(), rows.end(), [](const SWCP::Vertex& a, const SWCP::Vertex& b)
                                               { return a.id >= b.id; }) == rows.end();
        int64_t low = rows.front().id;
        int64_t high = rows.back().id;
        std::unordered_set<int64_t> ids;
        if (!rising)
        {
            high = low;
            ids.reserve(rows.size());
            for (const SWCP::Vertex& row : rows)
            {
                if (!ids.insert(row.id).second)
                {
                    Print(LOG_ERROR, "Skeleton import refused: %s: the id %" PRId64 " is given twice",
                          path.string().c_str(), row.id);
                    return false;
                }
                low = std::min(low, row.id);
                high = std::max(high, row.id);
            }
        }
        WarnBrokenParents(path, rows, std::span(edges).subspan(firstEdge), where,
                          [&](int64_t id)
                          {
                              if (!rising)
                                  return ids.count(id) != 0;
                              return std::binary_search(rows.begin(), rows.end(), SWCP::Vertex(id, 0, 0, 0, 0, 0.0f),
                                                        [](const SWCP::Vertex& a, const SWCP::Vertex& b)
                                                        { return a.id < b.id; });
                          });
        const bool numberedFromOne = low == 1 && high == int64_t(rows.size());
        int64_t shift = 0;
        if (!first)
            shift = numberedFromOne ? largest : largest + 1 - low;
        // The file's values, read as floats, are exact in the nodes' doubles.
        for (SWCP::Vertex& node : rows)
        {
            const glm::vec3 read(float(node.x), float(node.y), float(node.z));
            const glm::vec3 position = frame.FromCustomFrame(read + file.offset, 0, 0);
            node.id += shift;
            node.x = position.x;
            node.y = position.y;
            node.z = position.z;
            node.radius = frame.FromCustomFrame(node.radius, 0);
        }
        for (SWCP::Edge& edge : std::span(edges).subspan(firstEdge))
        {
            edge.idParent += shift;
            edge.idChild += shift;
        }
        largest = first ? high + shift : std::max(largest, high + shift);
        first = false;
    }
    SB::FileSystem::Delete(projectName + "_proofread.json", SB::Location::LocalAppData);
    ReplaceStoredSkeleton(nodes, edges, {});
    return true;
}

bool SWCManager::IngestSWCFromVaa3D(const std::filesystem::path& path, const glm::vec3& extent,
                                    const std::string& projectName)
{
    if (!m_db.IsOpen())
    {
        Print(LOG_ERROR, "Skeleton import: the project has no store");
        return false;
    }
    std::vector<SWCRow> rows;
    RowLines where;
    std::string error;
    if (!ReadVaa3DFile(path, rows, where, error))
    {
        Print(LOG_ERROR, "Skeleton import refused: %s", error.c_str());
        return false;
    }
    SB::FileSystem::Delete(projectName + "_proofread.json", SB::Location::LocalAppData);
    const glm::vec3 v = VoxelSize();
    const float m = (v.x + v.y + v.z) * 0.33333334f;
    std::vector<SWCP::Vertex> nodes;
    std::vector<SWCP::Edge> edges;
    nodes.reserve(rows.size());
    for (const SWCRow& row : rows)
    {
        // Vaa3D counts y the other way round.
        nodes.emplace_back(row.id, row.type, row.x / v.x - extent.x * 0.5f, extent.y * 0.5f - row.y / v.y,
                           row.z / v.z - extent.z * 0.5f, row.radius / m);
        if (row.parent != -1)
            edges.emplace_back(int64_t(row.parent), row.id);
    }
    std::unordered_set<int64_t> ids;
    ids.reserve(rows.size());
    for (const SWCRow& row : rows)
        ids.insert(row.id);
    WarnBrokenParents(path, nodes, edges, where, [&](int64_t id) { return ids.count(id) != 0; });
    ReplaceStoredSkeleton(nodes, edges, {});
    return true;
}

bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame)
{
    if (!m_db.IsOpen())
        return false;
    for (const SWCP::Vertex& v : graph.vertices)
    {
        const glm::vec3 position = frame.FromCustomFrame(glm::vec3(float(v.x), float(v.y), float(v.z)), 0, 0);
        SWCP::Vertex node(v.id, v.type, position.x, position.y, position.z, frame.FromCustomFrame(v.radius, 0));
        WriteVertex(node);
        // The node replaces a stored one of the same id, whose section it does not share.
        if (m_sectionMapping.count(v.id) != 0)
            DeleteSectionMappings(v.id);
    }
    for (const SWCP::Edge& edge : graph.edges)
        WriteEdge(edge);
    return true;
}

bool SWCManager::DumpSWC(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                         const std::string& projectName)
{
    const std::vector<int64_t> components = NonEmptyComponents();
    if (components.empty())
        return true;
    std::string base = std::filesystem::absolute(path).string();
    base = base.size() >= 4 ? base.substr(0, base.size() - 4) : base;
    std::string header;
    for (const std::string& line : m_graph.meta)
        header += "#" + line + "\n";
    header += "#|\n#|  Exported from Lumivox:\n#|\n#|    Project = " + projectName +
              "\n#|    Export Timestamp = " + SkeletonText::UTCTimestamp() + "\n#|\n#|  Type mapping:\n#| \n";
    for (const auto& [code, name] : SkeletonText::SWCTypes())
        header += "#|    " + code + " = " + name + "\n";
    header += "#|\n\n";

    std::vector<std::string> names;
    for (size_t k = 0; k < components.size(); ++k)
    {
        char number[32];
        std::snprintf(number, sizeof(number), "%05zu", k);
        names.push_back(base + number + ".swc");
    }
    if (!MayWriteOwnNames(names, SWC_MARK, false))
        return false;
    const std::vector<int64_t> starts = ExportStarts(components);
    std::vector<SWCP::Vertex> rows;
    std::vector<int64_t> parents;
    for (size_t k = 0; k < components.size(); ++k)
    {
        const std::string& name = names[k];
        ExportRows(starts[k], rows, parents);
        if (!WriteWhole(name, header + ExportRowsText(rows, parents, frame, ' ')))
        {
            LogCannotOpen(name, __LINE__);
            return false;
        }
    }
    return true;
}

bool SWCManager::DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    const std::vector<int64_t> components = NonEmptyComponents();
    const std::string given = path.string();
    const std::string base = given.size() >= 4 ? given.substr(0, given.size() - 4) : given;
    // The first file is the path the user named; its siblings are the export's own names.
    std::vector<std::string> siblings;
    for (size_t k = 1; k < components.size(); ++k)
        siblings.push_back(base + " (" + std::to_string(k) + ").csv");
    if (!MayWriteOwnNames(siblings, CSV_MARK, true))
        return false;
    const std::vector<int64_t> starts = ExportStarts(components);
    std::vector<SWCP::Vertex> rows;
    std::vector<int64_t> parents;
    for (size_t k = 0; k < components.size(); ++k)
    {
        const std::string name = k == 0 ? given : siblings[k - 1];
        ExportRows(starts[k], rows, parents);
        if (!WriteWhole(name, CSV_MARK + ExportRowsText(rows, parents, frame, ',')))
        {
            LogCannotOpen(given, __LINE__);
            return false;
        }
    }
    return true;
}

bool SWCManager::DumpPositionsCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text = "ID, X, Y, Z, Radius, Type\n";
    char row[512];
    for (const SWCP::Vertex& v : m_graph.vertices)
    {
        const glm::vec3 p = frame.ToCustomFrame(glm::vec3(float(v.x), float(v.y), float(v.z)), 0, 1);
        const float r = frame.ToCustomFrame(v.radius, 1);
        const int n = std::snprintf(row, sizeof(row), "%lld, %.4f, %.4f, %.4f, %.4f, %d\n", (long long)(v.id + 1),
                                    double(p.x), double(p.y), double(p.z), double(r), v.type);
        text.append(row, size_t(std::min(n, int(sizeof(row)) - 1)));
    }
    return WriteWhole(path.string(), text);
}

bool SWCManager::DumpAdjListCSV(const std::filesystem::path& path)
{
    std::string text = "Node ID, Adjacent Node IDs\n";
    for (const auto& [id, neighbours] : m_adjacency)
    {
        text += std::to_string(id + 1);
        for (int64_t n : neighbours)
            text += ", " + std::to_string(n + 1);
        text += "\n";
    }
    return WriteWhole(path.string(), text);
}

namespace
{

// A member that must be a number: null reads as 0; any other kind refuses the file.
bool JsonInt(const Json::Value& object, const char* key, int& value)
{
    const Json::Value& member = object[key];
    if (member.isNull())
    {
        value = 0;
        return true;
    }
    if (!member.isNumeric() || member.asDouble() < double(INT32_MIN) || member.asDouble() > double(INT32_MAX))
        return false;
    value = member.asInt();
    return true;
}

bool JsonFloat(const Json::Value& object, const char* key, float& value)
{
    const Json::Value& member = object[key];
    if (member.isNull())
    {
        value = 0.0f;
        return true;
    }
    if (!member.isNumeric())
        return false;
    value = member.asFloat();
    return true;
}

} // namespace

bool SWCManager::ImportDragAndDroppedMouseLightJSON(const std::string& path)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        Print(LOG_ERROR, "Neuron import: %s %s", path.c_str(), file.Error().c_str());
        return false;
    }
    const std::string_view text = file.View();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    Json::Value root;
    std::string errors;
    if (!ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors))
    {
        Print(LOG_ERROR, "Neuron import: %s is not JSON: %s", path.c_str(), errors.c_str());
        return false;
    }

    // The neurons are read into lists of their own: a refused file leaves the skeleton alone.
    std::vector<SWCP::Vertex> vertices;
    std::vector<SWCP::Edge> edges;
    std::unordered_set<int64_t> taken;
    int32_t count = 0;
    int32_t offset = 0;
    auto refuse = [&path](const char* what)
    {
        Print(LOG_ERROR, "Neuron import: %s: %s", path.c_str(), what);
        return false;
    };
    const Json::Value& neurons = root.isObject() ? root["neurons"] : Json::Value::nullSingleton();
    if (!neurons.isNull() && !neurons.isArray() && !neurons.isObject())
        return refuse("\"neurons\" is neither a list nor an object");
    for (const Json::Value& neuron : neurons)
    {
        if (!neuron.isObject())
            return refuse("a neuron is not an object");
        for (const std::string& key : neuron.getMemberNames())
        {
            const Json::Value& member = neuron[key];
            if (key == "axon" || key == "dendrite")
            {
                if (!member.isNull() && !member.isArray() && !member.isObject())
                    return refuse("a compartment is neither a list nor an object");
                for (const Json::Value& sample : member)
                {
                    int number = 0;
                    int type = 0;
                    int parent = 0;
                    glm::vec3 p(0.0f);
                    if (!sample.isObject() || !JsonInt(sample, "sampleNumber", number) ||
                        !JsonInt(sample, "structureIdentifier", type) || !JsonInt(sample, "parentNumber", parent) ||
                        !JsonFloat(sample, "x", p.x) || !JsonFloat(sample, "y", p.y) || !JsonFloat(sample, "z", p.z))
                        return refuse("a sample holds a value of the wrong kind");
                    const int64_t id = int64_t(int32_t(uint32_t(number) + uint32_t(offset)));
                    if (parent != -1)
                        edges.emplace_back(int64_t(int32_t(uint32_t(parent) + uint32_t(offset))), id);
                    vertices.emplace_back(id, type, p.x - 5900.0f, p.y - 4000.0f, p.z - 6800.0f,
                                          key == "axon" ? 10.0f : 14.0f);
                    taken.insert(id);
                    ++count;
                }
                offset += count;
            }
            else if (key == "soma")
            {
                glm::vec3 p(0.0f);
                if (!member.isNull() && !member.isObject())
                    return refuse("the soma is not an object");
                if (!JsonFloat(member, "x", p.x) || !JsonFloat(member, "y", p.y) || !JsonFloat(member, "z", p.z))
                    return refuse("the soma holds a value of the wrong kind");
                // A soma whose number a sample already has takes the next free one.
                int64_t id = offset;
                while (taken.count(id) != 0)
                    ++id;
                taken.insert(id);
                vertices.emplace_back(id, 1, p.x - 5900.0f, p.y - 4000.0f, p.z - 6800.0f, 22.0f);
                ++count;
                ++offset;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_graphMutex);
        m_graph.vertices = std::move(vertices);
        m_graph.edges = std::move(edges);
        RebuildGraph();
    }
    PaintAllComponents();
    return true;
}

void SWCManager::ImportVoltageData()
{
    std::string setting = ConfigManager::GetStringVariable("voltageFolder");
    const std::filesystem::path folder =
        setting.empty() ? SB::FileSystem::GetLocationPath(SB::Location::Documents) / "voltages"
                        : std::filesystem::path(setting);
    m_minVoltage = 3.4028235e38f;
    m_maxVoltage = -3.4028235e38f;
    std::error_code code;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
        files.push_back(it->path());
    if (code)
    {
        Print(LOG_ERROR, "Voltage import: %s cannot be listed: %s", folder.string().c_str(), code.message().c_str());
        return;
    }
    std::sort(files.begin(), files.end());
    std::string reason;
    for (const std::filesystem::path& path : files)
    {
        int fileNumber = 0;
        if (!ToInt(path.stem().string(), fileNumber, reason))
        {
            Print(LOG_ERROR, "Voltage import: %s: %s", path.string().c_str(), reason.c_str());
            return;
        }
        // A file that cannot be read holds no voltages, as an empty one.
        SB::TextFile bytes;
        std::string_view text;
        ReadLines(path, bytes, text, reason);
        SB::LineReader lines(text);
        std::string_view line;
        for (size_t j = 0; !bytes.View().empty() && lines.Next(line); ++j)
        {
            float v = 0.0f;
            if (!ToFloat(line, v, reason))
            {
                Print(LOG_ERROR, "Voltage import: %s line %zu: %s", path.string().c_str(), j + 1, reason.c_str());
                return;
            }
            if (v > m_maxVoltage)
                m_maxVoltage = v;
            if (!(m_minVoltage <= v))
                m_minVoltage = v;
            if (m_voltages.size() <= j)
                m_voltages.emplace_back();
            m_voltages[j][fileNumber] = v;
        }
    }
    m_voltagesLoaded = true;
}
