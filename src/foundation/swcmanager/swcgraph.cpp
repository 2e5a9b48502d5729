#include "foundation/swcmanager/swcgraph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "platform/memory.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace SWCP
{

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Past the blanks at p.
inline const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

// Whether a field may end before c: white space or the end of the text. A number followed by
// anything else ("16x", "20.5x0") is no number of the record. One test of a bit, as it runs
// after every field of every record.
inline bool EndsField(char c)
{
    constexpr uint64_t ends = 1ull << '\0' | 1ull << '\t' | 1ull << '\n' | 1ull << '\v' | 1ull << '\f' | 1ull << '\r' |
                              1ull << ' ';
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((ends >> byte) & 1u) != 0;
}

// The integer at p as ScanWholeNumber reads it with base 0 (a whole number may be written in
// a decimal or exponent form, "1.0" or "1.000000e+00"). A plain decimal one (an optional sign,
// a first digit 1 to 9, at most 18 digits, no point or exponent after it), which is what the
// files hold, is read here in place; octal, hexadecimal, longer, decimal-form or missing
// numbers go to ScanWholeNumber. p lies in a NUL-terminated text.
SB::NumberScan ScanInteger(const char* p, const char* end, int64_t& value)
{
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+')
        ++q;
    if (*q >= '1' && *q <= '9')
    {
        const char* const digits = q;
        uint64_t magnitude = 0;
        while (*q >= '0' && *q <= '9' && q - digits < 18)
            magnitude = magnitude * 10 + uint64_t(*q++ - '0');
        if (!(*q >= '0' && *q <= '9') && *q != '.' && (*q | 0x20) != 'e')
        {
            value = negative ? -int64_t(magnitude) : int64_t(magnitude);
            SB::NumberScan scan;
            scan.end = q;
            scan.found = true;
            return scan;
        }
    }
    return SB::ScanWholeNumber(p, end, value, 0);
}

// The floating number at p as ScanNumber reads it. One that starts with a digit, or a "-" and
// a digit, and is no hexadecimal one is converted here in place when it is a normal number;
// everything else (signs, points or white space first, hexadecimal, out of range or
// subnormal numbers) goes to ScanNumber. p lies in a NUL-terminated text.
SB::NumberScan ScanReal(const char* p, const char* end, double& value)
{
    const char* const digits = *p == '-' ? p + 1 : p;
    if (*digits >= '0' && *digits <= '9' && !(digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')))
    {
        double read = 0.0;
        const std::from_chars_result result = std::from_chars(p, end, read);
        if (result.ec == std::errc() && std::fpclassify(read) != FP_SUBNORMAL)
        {
            value = read;
            SB::NumberScan scan;
            scan.end = result.ptr;
            scan.found = true;
            return scan;
        }
    }
    return SB::ScanNumber(p, end, value);
}

std::string LinePrefix(int line)
{
    return "Error at line: " + std::to_string(line);
}

} // namespace

int Parser::LineAtCursor() const
{
    int line = 1;
    for (const char* p = m_text; p < m_cursor; ++p)
    {
        if (*p == '\n')
            ++line;
        else if (*p == '\r' && p[1] != '\n')
            ++line;
    }
    return line;
}

bool Parser::RefuseField(const char* name, const char* what)
{
    while (*m_cursor != '\0' && EndsField(*m_cursor))
        ++m_cursor;
    const char* end = m_cursor;
    while (!EndsField(*end))
        ++end;
    m_error +=
        LinePrefix(LineAtCursor()) + ", wrong " + name + ": \"" + std::string(m_cursor, end) + "\" is " + what + ".\n";
    m_recordFailed = true;
    m_fieldRefused = true;
    return false;
}

bool Parser::ParseLine(Graph& graph)
{
    m_cursor = SkipBlanks(m_cursor);
    if (*m_cursor == '\n')
    {
        ++m_cursor;
        return true;
    }
    if (*m_cursor == '\r')
    {
        ++m_cursor;
        if (*m_cursor == '\n')
            ++m_cursor;
        return true;
    }
    if (*m_cursor == '#')
    {
        const char* start = ++m_cursor;
        while (*m_cursor != '\0' && *m_cursor != '\n' && *m_cursor != '\r')
            ++m_cursor;
        graph.meta.emplace_back(start, m_cursor);
        if (*m_cursor == '\r')
            ++m_cursor;
        if (*m_cursor == '\n')
            ++m_cursor;
        return true;
    }

    auto fail = [this](const char* what)
    {
        m_error += LinePrefix(LineAtCursor()) + what;
        m_recordFailed = true;
        return false;
    };
    // Read as the C library's conversions read (integers by the base-0 rules): any leading white space
    // (line breaks too) is skipped, so a record short of its last field takes the next line's
    // first number. Each number must end its field.
    int64_t id = 0;
    SB::NumberScan scan = ScanInteger(m_cursor, m_end, id);
    if (!scan.found)
        return false;
    if (!EndsField(*scan.end))
        return RefuseField("id", "not a number");
    if (scan.notWhole)
        return RefuseField("id", "not a whole number");
    m_cursor = SkipBlanks(scan.end);
    int64_t type = 0;
    scan = ScanInteger(m_cursor, m_end, type);
    if (!scan.found)
        return fail(", wrong coordinates. You need to specify type as an integer value.\n");
    if (!EndsField(*scan.end))
        return RefuseField("type", "not a number");
    if (scan.notWhole)
        return RefuseField("type", "not a whole number");
    m_cursor = SkipBlanks(scan.end);
    double position[3];
    static const char* const axes[3] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis)
    {
        scan = ScanReal(m_cursor, m_end, position[axis]);
        if (!scan.found)
            return fail(", wrong coordinates. You need to specify coordinates as three double values.\n");
        if (!EndsField(*scan.end))
            return RefuseField(axes[axis], "not a number");
        if (!std::isfinite(position[axis]))
            return RefuseField(axes[axis], "not a finite number");
        m_cursor = SkipBlanks(scan.end);
    }
    double radius = 0.0;
    scan = ScanReal(m_cursor, m_end, radius);
    if (!scan.found)
        return fail(", wrong radius. You need to specify a radius as a float value.\n");
    if (!EndsField(*scan.end))
        return RefuseField("radius", "not a number");
    // A radius beyond a float's range would be stored as an infinite one.
    if (!std::isfinite(radius) || !std::isfinite(float(radius)))
        return RefuseField("radius", "not a finite number");
    m_cursor = SkipBlanks(scan.end);
    int64_t parent = 0;
    scan = ScanInteger(m_cursor, m_end, parent);
    if (!scan.found)
        return fail(", wrong parent. You need to specify an id of a perent, or -1 if there is no parent.\n");
    if (!EndsField(*scan.end))
        return RefuseField("parent", "not a number");
    if (scan.notWhole)
        return RefuseField("parent", "not a whole number");
    m_cursor = SkipBlanks(scan.end);

    graph.vertices.emplace_back(id, static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(type))),
                                position[0], position[1], position[2], static_cast<float>(radius));
    if (parent == -1)
        graph.rootIDs.push_back(id);
    else
        graph.edges.emplace_back(parent, id);
    return true;
}

bool Parser::ReadSWC(const char* text, Graph& graph)
{
    if (text == nullptr)
    {
        m_error += "Error: No SWC text\n";
        return false;
    }
    text = SB::SkipByteOrderMark(text);
    graph.rootIDs.clear();
    graph.vertices.clear();
    graph.edges.clear();
    graph.meta.clear();
    // The C library's vectorised searches find the end and the line breaks; a loop over the
    // bytes took a fifth of the parse of a large file.
    m_end = text + std::strlen(text);
    size_t lines = 1;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(m_end - p)))) != nullptr; ++p)
        ++lines;
    graph.vertices.reserve(lines + 1);
    graph.edges.reserve(lines + 1);
    // A large file's records fill tens of megabytes of fresh memory: in huge pages, not one
    // fault per 4 KiB (which took longer than converting the numbers).
    SB::Platform::AdviseHugePages(graph.vertices.data(), graph.vertices.capacity() * sizeof(Vertex));
    SB::Platform::AdviseHugePages(graph.edges.data(), graph.edges.capacity() * sizeof(Edge));

    m_text = text;
    m_cursor = text;
    m_recordFailed = false;
    m_fieldRefused = false;
    while (ParseLine(graph))
    {
    }
    // A field told with its text needs no second line about the symbol it starts with.
    if (*m_cursor != '\0' && !m_fieldRefused)
    {
        m_error += LinePrefix(LineAtCursor()) + ", unexpected symbol:" + std::string(1, *m_cursor) + "\n";
        return false;
    }
    return !m_recordFailed;
}

bool Parser::ReadSWC(std::istream& input, Graph& graph)
{
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    return ReadSWC(text.c_str(), graph);
}

bool Parser::ReadSWCFromFile(const char* path, Graph& graph)
{
    if (path == nullptr)
    {
        m_error += "Error: No file name\n";
        return false;
    }
    return ReadSWCFromFile(std::string(path), graph);
}

bool Parser::ReadSWCFromFile(const std::string& path, Graph& graph)
{
    SB::TextFile file;
    if (!file.Read(path))
    {
        // Front ends read the error text through the exports and know it in these words; the
        // system's reason goes to the log.
        Print(LOG_ERROR, "SWC file %s %s", path.c_str(), file.Error().c_str());
        m_error += "Error: Can not open file: " + path + "\n";
        return false;
    }
    // The parser reads to a NUL.
    return ReadSWC(std::string(file.View()).c_str(), graph);
}

bool Generator::Write(std::ostream& output, const Graph& graph)
{
    for (const std::string& line : graph.meta)
        output << '#' << line << '\n';

    std::map<int64_t, int64_t> parentOf;
    std::map<int64_t, int64_t> pending;
    for (const Edge& edge : graph.edges)
    {
        if (parentOf.count(edge.idChild) == 0)
            parentOf[edge.idChild] = edge.idParent;
        else
            pending[edge.idParent] = edge.idChild;
    }
    for (const auto& [branch, newParentStart] : pending)
    {
        int64_t current = branch;
        int64_t newParent = newParentStart;
        // Every step turns one link around; a walk longer than the table plus one step can
        // only be going round a loop of the table itself.
        size_t steps = 0;
        while (true)
        {
            auto it = parentOf.find(current);
            if (it == parentOf.end())
            {
                parentOf[current] = newParent;
                break;
            }
            if (current == newParentStart || ++steps > 2 * parentOf.size() + 2)
            {
                m_error += "Loop detected!\n";
                break;
            }
            const int64_t oldParent = it->second;
            it->second = newParent;
            newParent = current;
            current = oldParent;
        }
    }

    // Positions (doubles) and radii (floats) as the shortest text that reads back as the same
    // number: "%.15g" and "%.7g" lost the last digits of both.
    std::string row;
    char number[64];
    auto append = [&](auto value)
    {
        row += ' ';
        row.append(number, std::to_chars(number, number + sizeof(number), value).ptr);
    };
    for (const Vertex& v : graph.vertices)
    {
        auto it = parentOf.find(v.id);
        row.clear();
        append((long long)v.id);
        append(v.type);
        append(v.x);
        append(v.y);
        append(v.z);
        append(v.radius);
        append(it != parentOf.end() ? (long long)it->second : -1ll);
        row += '\n';
        output.write(row.data(), std::streamsize(row.size()));
    }
    return true;
}

bool Generator::Write(std::string& output, const Graph& graph)
{
    std::ostringstream stream;
    const bool ok = Write(stream, graph);
    output = stream.str();
    return ok;
}

bool Generator::WriteToFile(const char* path, const Graph& graph)
{
    if (path == nullptr)
    {
        m_error += "Error: No file name\n";
        return false;
    }
    return WriteToFile(std::string(path), graph);
}

bool Generator::WriteToFile(const std::string& path, const Graph& graph)
{
    std::string text;
    const bool ok = Write(text, graph);
    // Replaced whole: a write that fails part-way keeps the file that was there.
    if (!SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, text.data(), text.size()))
    {
        m_error += "Error: Can not open file: " + path + "\n";
        return false;
    }
    return ok;
}

} // namespace SWCP
