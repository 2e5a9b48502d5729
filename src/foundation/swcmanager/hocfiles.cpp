#include "foundation/swcmanager/hocfiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "foundation/swcmanager/skeletontext.h"
#include "foundation/swcmanager/swcmanager.h"
#include "projectfileio/coordinateframe.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextscan.h"

namespace
{

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The white space of the line patterns: blank, tab, line feed, vertical tab, form feed,
// carriage return.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsNumberChar(char c)
{
    return IsDigit(c) || c == '-' || c == '.';
}

// The name before ".append" (any one character, then "append"), taken as the leftmost and
// then longest run of letters that such a match allows.
bool FindAppendName(const std::string& line, std::string& name)
{
    bool found = false;
    size_t start = 0;
    size_t end = 0;
    size_t checked = 0;
    for (size_t p = line.find("append"); p != std::string::npos; p = line.find("append", p + 1))
    {
        if (p < 2 || line[p - 1] == '\n' || line[p - 1] == '\r' || !IsLetter(line[p - 2]))
            continue;
        if (!found)
        {
            start = p - 2;
            while (start > 0 && IsLetter(line[start - 1]))
                --start;
            end = p - 1;
            checked = p - 2;
            found = true;
            continue;
        }
        // A later "append" still extends the same name while only letters lie between.
        size_t k = checked + 1;
        while (k <= p - 2 && IsLetter(line[k]))
            ++k;
        if (k <= p - 2)
            break;
        end = p - 1;
        checked = p - 2;
    }
    if (found)
        name = line.substr(start, end - start);
    return found;
}

// Matches a literal at i; advances i past it.
bool Literal(const std::string& line, size_t& i, const char* text)
{
    const size_t n = std::char_traits<char>::length(text);
    if (line.compare(i, n, text) != 0)
        return false;
    i += n;
    return true;
}

bool Digits(const std::string& line, size_t& i, std::string* captured = nullptr)
{
    const size_t start = i;
    while (i < line.size() && IsDigit(line[i]))
        ++i;
    if (captured != nullptr)
        *captured = line.substr(start, i - start);
    return i > start;
}

bool Space(const std::string& line, size_t& i)
{
    if (i >= line.size() || !IsSpace(line[i]))
        return false;
    ++i;
    return true;
}

// White space at i, passed over.
void Blanks(const std::string& line, size_t& i)
{
    while (Space(line, i))
    {
    }
}

// A literal after white space at i; advances i past both.
bool Token(const std::string& line, size_t& i, const char* text)
{
    Blanks(line, i);
    return Literal(line, i, text);
}

// A position on a section: digits, a point and digits, or both (".5" as NEURON reads it).
bool Position(const std::string& line, size_t& i, std::string* captured = nullptr)
{
    const size_t start = i;
    const bool whole = Digits(line, i);
    size_t k = i;
    if (Literal(line, k, ".") && Digits(line, k))
        i = k;
    else if (!whole)
        return false;
    if (captured != nullptr)
        *captured = line.substr(start, i - start);
    return true;
}

// "sections[n]" at i, with white space before the bracket and inside it as NEURON's parser
// passes it over ("sections [5]", as some model files write it); n is captured.
bool SectionName(const std::string& line, size_t& i, std::string& number)
{
    size_t k = i;
    if (!Literal(line, k, "sections") || !Token(line, k, "["))
        return false;
    Blanks(line, k);
    if (!Digits(line, k, &number) || !Token(line, k, "]"))
        return false;
    i = k;
    return true;
}

// "sections[n](x)" at i, white space allowed between its parts; n and x are captured.
bool SectionPosition(const std::string& line, size_t& i, std::string& number, std::string& x)
{
    Blanks(line, i);
    if (!SectionName(line, i, number) || !Token(line, i, "("))
        return false;
    Blanks(line, i);
    return Position(line, i, &x) && Token(line, i, ")");
}

// "connect sections[a](b), sections[c](d)" anywhere in the line: the child a by its end b hangs
// from its parent c at d.
struct Connect
{
    std::string child, childEnd, parent, where;
};

bool FindConnect(const std::string& line, Connect& connect)
{
    for (size_t p = line.find("connect"); p != std::string::npos; p = line.find("connect", p + 1))
    {
        size_t i = p + 7;
        if (Space(line, i) && SectionPosition(line, i, connect.child, connect.childEnd) && Token(line, i, ",") &&
            SectionPosition(line, i, connect.parent, connect.where))
            return true;
    }
    return false;
}

// A statement that begins with "sections[n]" (after white space): n is captured, i is left
// after its name.
bool SectionStatement(const std::string& line, size_t& i, std::string& number)
{
    i = 0;
    Blanks(line, i);
    return SectionName(line, i, number);
}

// The text with every call of name (up to its closing parenthesis) blanked out: pt3dstyle()
// gives a logical connection point, no 3-D point, though it holds four numbers too.
std::string WithoutCalls(std::string text, const char* name)
{
    for (size_t p = text.find(name); p != std::string::npos; p = text.find(name, p))
    {
        const size_t close = text.find(')', p);
        const size_t end = close == std::string::npos ? text.size() : close + 1;
        text.replace(p, end - p, end - p, ' ');
    }
    return text;
}

// The end of a number at i: a run of digits, minus signs and points, then an exponent
// ("e" or "E", an optional sign, digits) when one follows complete.
size_t ScanNumber(const std::string& line, size_t i)
{
    while (i < line.size() && IsNumberChar(line[i]))
        ++i;
    if (i < line.size() && (line[i] == 'e' || line[i] == 'E'))
    {
        size_t k = i + 1;
        if (k < line.size() && (line[k] == '+' || line[k] == '-'))
            ++k;
        if (k < line.size() && IsDigit(line[k]))
        {
            while (k < line.size() && IsDigit(line[k]))
                ++k;
            i = k;
        }
    }
    return i;
}

// Four numbers separated by commas (white space around a comma, or none), leftmost in the line.
bool FindPoint(const std::string& line, std::string numbers[4])
{
    size_t s = 0;
    while (s < line.size())
    {
        if (!IsNumberChar(line[s]))
        {
            ++s;
            continue;
        }
        const size_t firstEnd = ScanNumber(line, s);
        numbers[0] = line.substr(s, firstEnd - s);
        size_t i = firstEnd;
        bool matched = true;
        for (int g = 1; g < 4 && matched; ++g)
        {
            while (Space(line, i))
            {
            }
            if (!Literal(line, i, ","))
            {
                matched = false;
                break;
            }
            while (Space(line, i))
            {
            }
            if (i >= line.size() || !IsNumberChar(line[i]))
            {
                matched = false;
                break;
            }
            const size_t end = ScanNumber(line, i);
            numbers[g] = line.substr(i, end - i);
            i = end;
        }
        if (matched)
            return true;
        // Every start inside the first number ends where it ends and fails the same way.
        s = firstEnd;
    }
    return false;
}

// One argument of a pt3dadd call as NEURON's interpreter evaluates it: a number (digits with
// an optional point, then an "e" or "E" with an optional sign and digits, the digits of which
// NEURON's scanner lets go missing: "1e" is 1), parentheses, binary + - * / and % (what is left
// over a whole multiple, "-7 % 3" being 2), ^ (a power, right to left, above the unary minus:
// "-2^2" is -4) and the unary minus; no unary plus ("+5" is a syntax error to NEURON). Names
// (variables, PI, functions, "nan", "inf") are not evaluated. False with the reason.
class HocArithmetic
{
public:
    explicit HocArithmetic(std::string_view text) : m_text(text) {}

    bool Evaluate(double& value, std::string& reason)
    {
        if (!Sum(value, 0))
        {
            reason = m_reason;
            return false;
        }
        Blanks();
        if (m_at < m_text.size())
        {
            reason = "it is not a number or arithmetic of numbers (+ - * / % ^ and parentheses)";
            return false;
        }
        return true;
    }

private:
    // A chain of parentheses or minus signs deeper than this is no point a file means.
    static constexpr int DEEPEST = 256;

    void Blanks()
    {
        while (m_at < m_text.size() && IsSpace(m_text[m_at]))
            ++m_at;
    }
    bool Next(char c)
    {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c)
        {
            ++m_at;
            return true;
        }
        return false;
    }
    bool Fail(const char* reason)
    {
        if (m_reason.empty())
            m_reason = reason;
        return false;
    }
    bool Sum(double& value, int depth)
    {
        if (!Product(value, depth))
            return false;
        for (;;)
        {
            const bool plus = Next('+');
            if (!plus && !Next('-'))
                return true;
            double right = 0.0;
            if (!Product(right, depth))
                return false;
            value = plus ? value + right : value - right;
        }
    }
    bool Product(double& value, int depth)
    {
        if (!Signed(value, depth))
            return false;
        for (;;)
        {
            Blanks();
            const char op = m_at < m_text.size() ? m_text[m_at] : '\0';
            if (op != '*' && op != '/' && op != '%')
                return true;
            ++m_at;
            double right = 0.0;
            if (!Signed(right, depth))
                return false;
            if (op == '*')
                value *= right;
            else if (right == 0.0)
                return Fail("it divides by zero");
            else if (op == '/')
                value /= right;
            else
                value -= right * std::floor(value / right);
        }
    }
    bool Signed(double& value, int depth)
    {
        if (depth > DEEPEST)
            return Fail("its arithmetic is nested too deeply");
        if (Next('-'))
        {
            if (!Signed(value, depth + 1))
                return false;
            value = -value;
            return true;
        }
        return Power(value, depth);
    }
    bool Power(double& value, int depth)
    {
        if (!Primary(value, depth))
            return false;
        if (!Next('^'))
            return true;
        double exponent = 0.0;
        if (!Signed(exponent, depth + 1))
            return false;
        value = std::pow(value, exponent);
        return true;
    }
    bool Primary(double& value, int depth)
    {
        Blanks();
        if (Next('('))
        {
            if (!Sum(value, depth + 1))
                return false;
            return Next(')') ? true : Fail("it is not a number or arithmetic of numbers (+ - * / % ^ and parentheses)");
        }
        const size_t start = m_at;
        while (m_at < m_text.size() && IsDigit(m_text[m_at]))
            ++m_at;
        const bool whole = m_at > start;
        bool fraction = false;
        if (m_at < m_text.size() && m_text[m_at] == '.')
        {
            const size_t point = ++m_at;
            while (m_at < m_text.size() && IsDigit(m_text[m_at]))
                ++m_at;
            fraction = m_at > point;
        }
        if (!whole && !fraction)
        {
            m_at = start;
            if (m_at < m_text.size() && (IsLetter(m_text[m_at]) || m_text[m_at] == '_'))
                return Fail("it names a variable or a function, which this reader does not evaluate");
            return Fail("it is not a number or arithmetic of numbers (+ - * / % ^ and parentheses)");
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E'))
        {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            while (m_at < m_text.size() && IsDigit(m_text[m_at]))
                ++m_at;
        }
        // The value is what the C library reads from the numeral, which stops before an
        // exponent without digits as NEURON's scanner does.
        SB::ScanNumber(m_text.data() + start, m_text.data() + m_at, value);
        return true;
    }

    std::string_view m_text;
    size_t m_at = 0;
    std::string m_reason;
};

// The arguments of a pt3dadd call whose "(" is at open in text: the text of each, split at the
// commas outside parentheses, and the place after its ")". False when the call does not close
// in the text.
bool CallArguments(const std::string& text, size_t open, std::vector<std::string_view>& arguments, size_t& end)
{
    arguments.clear();
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (c == ',' && depth == 0)
        {
            arguments.push_back(std::string_view(text).substr(start, i - start));
            start = i + 1;
        }
        else if (c == ')')
        {
            arguments.push_back(std::string_view(text).substr(start, i - start));
            end = i + 1;
            return true;
        }
    }
    return false;
}

// The first character after leading white space.
char FirstVisible(const std::string& line)
{
    for (char c : line)
        if (!IsSpace(c))
            return c;
    return '\0';
}

// A position on a section (0 to 1) as connect takes it: six decimals at most, no exponent.
std::string FormatPosition(double x)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", x);
    std::string written = text;
    while (written.back() == '0')
        written.pop_back();
    if (written.back() == '.')
        written.pop_back();
    return written;
}

// The comment of the two points that give a one-point root section (a one-point soma, or a
// cell of one point) its length, "// one-point soma" or "// one-point section"; the reader takes
// no node from them.
constexpr const char* OnePointEnd = "// one-point ";
// The comment that labels a point with its row in the skeleton's SWC export.
constexpr const char* SWCIdComment = "// SWC ID = ";

// A root section of one point (a one-point soma, a cell of one point): NEURON takes it for a
// sphere and builds it as a cylinder along x as long as it is wide, and so is it written.
bool IsOnePointRoot(const HOCSection& section)
{
    return section.samples.size() == 1 && section.parent == nullptr;
}

// The connects that would close a loop of sections (NEURON refuses them), undone: the line of
// each, the section it hung left without a parent.
std::vector<int> CutLoops(const std::vector<std::shared_ptr<HOCSection>>& sections)
{
    std::vector<int> lines;
    // 1: on the walk in hand, 2: its way up is known to end.
    std::unordered_map<const HOCSection*, int> state;
    for (const auto& start : sections)
    {
        std::vector<HOCSection*> walk;
        HOCSection* at = start.get();
        while (at != nullptr && state[at] == 0)
        {
            state[at] = 1;
            walk.push_back(at);
            at = at->parent.get();
        }
        if (at != nullptr && state[at] == 1)
        {
            // The loop runs from at to the walk's end; the connect read last closed it.
            HOCSection* last = at;
            for (auto s = std::find(walk.begin(), walk.end(), at); s != walk.end(); ++s)
                last = (*s)->connectLine > last->connectLine ? *s : last;
            lines.push_back(last->connectLine);
            last->parent.reset();
        }
        for (HOCSection* s : walk)
            state[s] = 2;
    }
    return lines;
}

// The arc length from the first point to each point.
std::vector<double> ArcLengths(const std::vector<SWCP::Vertex>& points)
{
    std::vector<double> along(points.size(), 0.0);
    for (size_t k = 1; k < points.size(); ++k)
        along[k] = along[k - 1] + glm::distance(glm::dvec3(points[k - 1].x, points[k - 1].y, points[k - 1].z),
                                                glm::dvec3(points[k].x, points[k].y, points[k].z));
    return along;
}

// The point at a position x (0 to 1) along points of those arc lengths, the nearest by arc
// length, as NEURON measures positions on a section; by its share of the points where they
// have no length.
size_t PointAt(const std::vector<double>& along, double x)
{
    if (along.back() <= 0.0)
        return size_t(std::lround(x * double(along.size() - 1)));
    const double target = x * along.back();
    const size_t above = size_t(std::lower_bound(along.begin(), along.end(), target) - along.begin());
    if (above == along.size())
        return above - 1;
    return above > 0 && target - along[above - 1] <= along[above] - target ? above - 1 : above;
}

// Turns a file's sections, their points as read and their parents set, into nodes: every point
// gets the next id (sections in file order), a child connected by its 1 end is turned to begin
// there, and a child's first point that is its parent's point (NEURON's way of writing branches,
// and ours) is no node of its own where it is as wide as the parent's point there, or where our
// export labels it with the parent point's row (a neurite on a soma begins at the soma's point
// as wide as the neurite, as NEURON's SWC import writes it): the child hangs from that point. A
// first point of another width is a node of its own at the parent's point, so that a 2 um branch
// leaving a 12 um trunk, or a 3 um dendrite leaving a 20 um soma, keeps its width there, as
// NEURON keeps it, and the SWC export holds it.
void HangOnParents(const std::vector<std::shared_ptr<HOCSection>>& sections, int64_t& counter)
{
    // Parents before their children.
    std::unordered_map<const HOCSection*, std::vector<HOCSection*>> children;
    std::vector<HOCSection*> order;
    for (const auto& s : sections)
        if (s->parent != nullptr)
            children[s->parent.get()].push_back(s.get());
        else
            order.push_back(s.get());
    for (size_t k = 0; k < order.size(); ++k)
    {
        const auto below = children.find(order[k]);
        if (below != children.end())
            order.insert(order.end(), below->second.begin(), below->second.end());
    }
    std::unordered_map<const HOCSection*, bool> shared;
    std::unordered_map<const HOCSection*, std::vector<double>> arcs;
    for (HOCSection* s : order)
    {
        if (s->byEnd)
        {
            std::reverse(s->samples.begin(), s->samples.end());
            std::reverse(s->labels.begin(), s->labels.end());
        }
        if (s->parent == nullptr)
            continue;
        const std::vector<SWCP::Vertex>& above = s->parent->samples;
        // Positions run from a section's 0 end; a parent turned round holds its points from its 1 end.
        auto arc = arcs.find(s->parent.get());
        if (arc == arcs.end())
            arc = arcs.emplace(s->parent.get(), ArcLengths(above)).first;
        s->parentPoint = PointAt(arc->second, s->parent->byEnd ? 1.0 - s->parentX : s->parentX);
        const SWCP::Vertex& first = s->samples.front();
        const auto same = [&](const SWCP::Vertex& v)
        { return float(v.x) == float(first.x) && float(v.y) == float(first.y) && float(v.z) == float(first.z); };
        bool found = same(above[s->parentPoint]);
        if (!found)
            if (const auto at = std::find_if(above.rbegin(), above.rend(), same); at != above.rend())
            {
                s->parentPoint = size_t(above.rend() - at) - 1;
                found = true;
            }
        const size_t k = s->parentPoint;
        const bool sameRow = !s->labels.empty() && s->labels.front() >= 0 && k < s->parent->labels.size() &&
                             s->labels.front() == s->parent->labels[k];
        shared[s] = found && (first.radius == above[k].radius || sameRow);
    }
    for (const auto& s : sections)
        for (size_t k = shared[s.get()] ? 1 : 0; k < s->samples.size(); ++k)
        {
            s->samples[k].id = counter++;
            s->samples[k].type = s->type;
        }
    for (HOCSection* s : order)
        if (s->parent != nullptr)
        {
            s->parentNode = s->parent->samples[s->parentPoint].id;
            if (shared[s])
                s->samples.front().id = s->parentNode;
        }
    for (const auto& s : sections)
        if (shared[s.get()])
            s->samples.erase(s->samples.begin());
}

} // namespace

HOCWriter::HOCWriter(const SWCP::Graph& graph) : m_graph(graph)
{
    std::string error;
    for (const auto& [code, name] : SkeletonText::SWCTypes())
    {
        int id = 0;
        if (!SkeletonText::ToInt(code, id, error))
        {
            Print(LOG_ERROR, "HOC export: the type \"%s\" of swcTypes has no number: %s", code.c_str(), error.c_str());
            m_valid = false;
            return;
        }
        m_typeNames[id] = name;
    }
    for (const SWCP::Vertex& v : m_graph.vertices)
        m_nodesById[v.id] = &v;
    for (const SWCP::Edge& e : m_graph.edges)
    {
        // The store keeps edges whose ends are gone, and a file may name a row its own parent;
        // neither has anything to write.
        if (m_nodesById.count(e.idParent) == 0 || m_nodesById.count(e.idChild) == 0 || e.idParent == e.idChild)
            continue;
        m_adjacency[e.idParent].insert(e.idChild);
        m_adjacency[e.idChild].insert(e.idParent);
        m_hasParent.insert(e.idChild);
    }
    BuildSections();
}

void HOCWriter::BuildSections()
{
    m_sections.clear();
    m_treeStarts.clear();
    // Each tree is walked depth first from a root (a node no edge from another node reaches),
    // each node's neighbours in the order of their ids, as the SWC export walks it: every edge
    // turns away from the root, and a node reached twice (a loop) is written once, where the
    // walk first reaches it. What no root reaches is a loop: it starts at its first node.
    std::set<int64_t> visited;
    auto walk = [&](int64_t root)
    {
        std::vector<int64_t> rows{root};
        std::vector<int> parents{-1};
        visited.insert(root);
        struct Frame
        {
            int row;
            std::set<int64_t>::const_iterator next, end;
        };
        static const std::set<int64_t> none;
        auto frame = [&](int row)
        {
            const auto found = m_adjacency.find(rows[size_t(row)]);
            const std::set<int64_t>& neighbours = found != m_adjacency.end() ? found->second : none;
            return Frame{row, neighbours.begin(), neighbours.end()};
        };
        std::vector<Frame> stack{frame(0)};
        while (!stack.empty())
        {
            Frame& top = stack.back();
            if (top.next == top.end)
            {
                stack.pop_back();
                continue;
            }
            const int64_t n = *top.next++;
            if (!visited.insert(n).second)
                continue;
            rows.push_back(n);
            parents.push_back(top.row);
            stack.push_back(frame(int(rows.size()) - 1));
        }
        // NEURON's import takes a file's rows in the order of their ids, which it needs every
        // parent's below its child's: where the skeleton's ids are so (an imported file's), its
        // rows are in that order, and the sections are those of NEURON's import of the file.
        // Otherwise the walk's order is the SWC export's: NEURON's import of that export.
        std::vector<size_t> order(rows.size());
        for (size_t k = 0; k < rows.size(); ++k)
            order[k] = k;
        bool ascending = true;
        for (size_t k = 1; k < rows.size() && ascending; ++k)
            ascending = rows[size_t(parents[k])] < rows[k];
        if (ascending)
        {
            std::sort(order.begin(), order.end(), [&rows](size_t a, size_t b) { return rows[a] < rows[b]; });
            std::vector<int> place(rows.size());
            for (size_t k = 0; k < order.size(); ++k)
                place[order[k]] = int(k);
            std::vector<int64_t> sortedRows(rows.size());
            std::vector<int> sortedParents(rows.size());
            for (size_t k = 0; k < order.size(); ++k)
            {
                sortedRows[k] = rows[order[k]];
                sortedParents[k] = parents[order[k]] < 0 ? -1 : place[size_t(parents[order[k]])];
            }
            rows.swap(sortedRows);
            parents.swap(sortedParents);
        }
        m_treeStarts.push_back(m_sections.size());
        CutAsNEURON(rows, parents);
    };
    for (const SWCP::Vertex& v : m_graph.vertices)
        if (visited.count(v.id) == 0 && m_hasParent.count(v.id) == 0)
            walk(v.id);
    for (const SWCP::Vertex& v : m_graph.vertices)
        if (visited.count(v.id) == 0)
            walk(v.id);
}

void HOCWriter::CutAsNEURON(const std::vector<int64_t>& rows, std::vector<int> parents)
{
    // NEURON's SWC import (Import3d_SWC_read and Import3d_GUI) on the rows 0, 1, ... of one
    // tree, parents[i] the row of row i's parent (-1 for the root, row 0), step by step as it
    // cuts sections and hangs them; the file's row order decides, not only its tree.
    constexpr int soma = 1;
    const size_t n = rows.size();
    auto node = [&](size_t i) -> const SWCP::Vertex& { return *m_nodesById.at(rows[i]); };
    auto type = [&](size_t i) { return node(i).type; };
    // A row ends a section unless it counts exactly one child; each child counts 100, one that
    // is not the next row or is of another type a hundredth more (NEURON's 1 and .01, exactly).
    std::vector<int64_t> count(n, 0);
    // Children of a neurite's first point that hang from its section's start (NEURON's
    // connect2prox): the section goes on past that point.
    std::vector<bool> fromStart(n, false);
    for (size_t i = 0; i < n; ++i)
    {
        const int p = parents[i];
        if (p < 0)
            continue;
        count[size_t(p)] += 100;
        if (p != int(i) - 1)
        {
            count[size_t(p)] += 1;
            const bool firstOfNeurite =
                p > 1 ? type(size_t(p)) != soma && type(size_t(parents[size_t(p)])) == soma : p == 0 && type(0) != soma;
            if (firstOfNeurite)
            {
                fromStart[i] = true;
                count[size_t(p)] = 100;
            }
        }
        if (type(size_t(p)) != type(i))
            count[size_t(p)] += 1;
    }
    std::vector<int> somaChildren(n, 0);
    int somaRows = n > 0 && type(0) == soma ? 1 : 0;
    for (size_t i = 1; i < n; ++i)
        if (type(i) == soma)
        {
            ++somaRows;
            if (parents[i] >= 0 && type(size_t(parents[i])) == soma)
                ++somaChildren[size_t(parents[i])];
        }
    // NeuroMorpho.org's three-point soma: rows 1 and 2 hang from the root without children, all
    // three as wide, the two together as long as the root is wide. NEURON builds it as a sphere
    // of the root (its one point) and passes the other two over.
    bool sphere = false;
    if (somaRows == 3 && n > 2 && parents[1] == 0 && parents[2] == 0 && count[1] == 0 && count[2] == 0 &&
        node(1).radius == node(0).radius && node(2).radius == node(0).radius)
    {
        const glm::dvec3 centre(node(0).x, node(0).y, node(0).z);
        const double length = glm::distance(centre, glm::dvec3(node(1).x, node(1).y, node(1).z)) +
                              glm::distance(centre, glm::dvec3(node(2).x, node(2).y, node(2).z));
        if (std::abs(length / (2.0 * double(node(0).radius)) - 1.0) < 0.01)
        {
            sphere = true;
            parents[2] = 1;
        }
    }
    // A soma row goes on into the next row where that is a soma child of its own, unless (but
    // for the root) more than one soma row hangs from it.
    for (size_t i = 0; i + 1 < n; ++i)
        if (type(i) == soma && type(i + 1) == soma && parents[i + 1] == int(i) && (i == 0 || somaChildren[i] <= 1))
            count[i] = 100;

    // The sections: runs of rows, each ending at a row that does not count exactly one child.
    struct Cut
    {
        size_t first = 0, end = 0;
        int parent = -1;
        double x = 1.0;
        bool wire = false;
        bool removed = false;
    };
    std::vector<Cut> cuts;
    std::vector<int> sectionOf(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        if (i == 0 || count[i - 1] != 100)
            cuts.push_back(Cut{i, i});
        cuts.back().end = i + 1;
        sectionOf[i] = int(cuts.size()) - 1;
    }
    // The root's points as NEURON holds them: the sphere is the root's point alone.
    const size_t rootPoints = sphere ? 1 : cuts.front().end;
    for (size_t k = 1; k < cuts.size(); ++k)
    {
        Cut& cut = cuts[k];
        const size_t first = cut.first;
        const size_t own = cut.end - first;
        const int at = parents[first];
        cut.parent = sectionOf[size_t(at)];
        const Cut& above = cuts[size_t(cut.parent)];
        const size_t abovePoints = cut.parent == 0 ? rootPoints : above.end - above.first + 1;
        const int aboveType = type(above.first);
        const bool neuriteOnSoma = aboveType == soma && type(first) != soma;
        bool placed = false;
        if (cut.parent == 0)
        {
            placed = true;
            if (neuriteOnSoma && abovePoints == 1)
            {
                cut.x = 0.5;
                cut.wire = own > 1;
            }
            else if (at == 0)
            {
                cut.x = 0.0;
                cut.wire = type(first) != soma && somaChildren[0] > 1;
            }
            else
                placed = false;
        }
        if (!placed && aboveType == soma)
        {
            // A soma row before the soma section's last point: its interior.
            const size_t last = above.first + abovePoints - (cut.parent == 0 ? 1 : 2);
            if (size_t(at) < last)
            {
                cut.x = 0.5;
                cut.wire = neuriteOnSoma && own > 1;
            }
            else if (own > 1 && somaChildren[size_t(at)] > 1 && type(first) != soma)
                cut.wire = true;
        }
        if (fromStart[first])
            cut.x = 0.0;
    }
    // NEURON's import then drops a section of one point at its parent's very point (nothing of
    // length), hanging its children where it hung.
    for (size_t k = cuts.size(); k-- > 1;)
    {
        Cut& cut = cuts[k];
        const size_t own = cut.end - cut.first;
        const glm::dvec3 a = cut.wire ? glm::dvec3(node(cut.first).x, node(cut.first).y, node(cut.first).z)
                                      : glm::dvec3(node(size_t(parents[cut.first])).x,
                                                   node(size_t(parents[cut.first])).y,
                                                   node(size_t(parents[cut.first])).z);
        const size_t second = cut.wire ? cut.first + 1 : cut.first;
        if ((cut.wire ? own : own + 1) != 2 || second >= cut.end ||
            a != glm::dvec3(node(second).x, node(second).y, node(second).z))
            continue;
        cut.removed = true;
        for (size_t c = k + 1; c < cuts.size(); ++c)
            if (cuts[c].parent == int(k))
            {
                cuts[c].parent = cut.parent;
                cuts[c].x = cut.x;
            }
    }

    std::vector<std::shared_ptr<HOCSection>> made(cuts.size());
    for (size_t k = 0; k < cuts.size(); ++k)
    {
        const Cut& cut = cuts[k];
        if (cut.removed)
            continue;
        auto section = std::make_shared<HOCSection>();
        section->type = type(cut.first);
        if (k == 0 && sphere)
            // The sphere's points as the file gives them (one section through the root, as long
            // and as wide as NEURON's sphere), so that the file's rows read back.
            section->samples = {node(2), node(0), node(1)};
        else
            for (size_t i = cut.first; i < cut.end; ++i)
                section->samples.push_back(node(i));
        if (k > 0)
        {
            section->parent = made[size_t(cut.parent)];
            section->parentX = cut.x;
            const int at = parents[cut.first];
            const SWCP::Vertex& p = node(size_t(at));
            const std::vector<SWCP::Vertex>& above = section->parent->samples;
            // The parent's row; where its section was dropped (it had no length), the point of
            // the section above that it stood on.
            auto hang = std::find_if(above.begin(), above.end(), [&](const SWCP::Vertex& v) { return v.id == p.id; });
            if (hang == above.end())
                hang = std::find_if(above.begin(), above.end(),
                                    [&](const SWCP::Vertex& v) { return v.x == p.x && v.y == p.y && v.z == p.z; });
            section->parentPoint = hang != above.end() ? size_t(hang - above.begin()) : above.size() - 1;
            section->fromParentPoint = !cut.wire;
            // A branch whose first node stands at its parent's point with a width of its own (a
            // junction of two diameters, as HOC files give it) begins with that node, as the
            // file did: the parent's point before it would make it begin as a cone from the
            // parent's width.
            const SWCP::Vertex& f = node(cut.first);
            if (f.x == p.x && f.y == p.y && f.z == p.z && f.radius != p.radius)
                section->fromParentPoint = false;
        }
        made[k] = section;
        m_sections.push_back(section);
    }
}

std::string HOCWriter::GetTypeName(int32_t type) const
{
    auto it = m_typeNames.find(type);
    return it != m_typeNames.end() ? it->second : "Unknown";
}

bool HOCWriter::Write(const std::filesystem::path& path, const std::string& projectName,
                      const std::map<int64_t, int64_t>& swcNumbers) const
{
    std::string text = "//  \r\n//  Exported from Lumivox:\r\n//  \r\n//    Project = " + projectName +
                       "\r\n//    Export Timestamp = " + SkeletonText::UTCTimestamp() + "\r\n//  \r\n\r\n";
    std::set<int32_t> types;
    for (const auto& section : m_sections)
        types.insert(section->type);
    std::string unnamed;
    for (int32_t type : types)
    {
        const std::string name = GetTypeName(type);
        text += "objref " + name + "\r\n" + name + " = new SectionList()\r\n";
        if (m_typeNames.count(type) == 0)
            unnamed += (unnamed.empty() ? "" : ", ") + std::to_string(type);
    }
    // A type without a name is written under "Unknown", with every other such type: NEURON and
    // the reader see one type there.
    if (!unnamed.empty())
        Print(LOG_WARNING,
              "HOC export: %s: the types %s have no name in swcTypes: their sections are all in the "
              "section list Unknown",
              path.string().c_str(), unnamed.c_str());
    // Every tree is a cell of its own, its root section without a parent. The skeletons of a
    // project are apart (several files, several traced neurons), and which of them one file
    // held is not kept; NEURON's import of one SWC file of several trees hangs each further
    // tree's root from the first tree's root section instead (warning of "more than one tree").
    if (m_treeStarts.size() > 1)
    {
        std::string starts;
        for (size_t k = 1; k < m_treeStarts.size(); ++k)
            starts += (k == 1 ? "" : k + 1 == m_treeStarts.size() ? " and " : ", ") + std::string("sections[") +
                      std::to_string(m_treeStarts[k]) + "]";
        text += "// " + std::to_string(m_treeStarts.size()) + " trees, each a cell of its own: " + starts +
                (m_treeStarts.size() == 2 ? " begins a tree of its own" : " begin trees of their own") +
                ", without a parent; NEURON's import of one SWC file of these trees would hang each further tree "
                "from the first tree's root section instead\r\n\r\n";
    }
    text += "create sections[" + std::to_string(m_sections.size()) + "]\r\n\r\n";
    std::unordered_map<const HOCSection*, size_t> positions;
    for (size_t i = 0; i < m_sections.size(); ++i)
        positions.emplace(m_sections[i].get(), i);
    for (size_t i = 0; i < m_sections.size(); ++i)
    {
        const HOCSection& section = *m_sections[i];
        const std::string number = std::to_string(i);
        text += "access sections[" + number + "]\r\n" + GetTypeName(section.type) + ".append()\r\n";
        auto parent = section.parent != nullptr ? positions.find(section.parent.get()) : positions.end();
        if (parent != positions.end())
            text += "connect sections[" + number + "](0), sections[" + std::to_string(parent->second) + "](" +
                    FormatPosition(section.parentX) + ")\r\n";
        text += "sections[" + number + "] {\r\n";
        auto point = [&](double x, double y, double z, float diameter, const std::string& comment)
        {
            // As held: NEURON's float points are those of the skeleton.
            text += "\tpt3dadd(" + SkeletonText::ShortestText(x) + ", " + SkeletonText::ShortestText(y) + ", " +
                    SkeletonText::ShortestText(z) + ", " + SkeletonText::ShortestText(diameter) + ") " + comment +
                    "\r\n";
        };
        auto swcId = [&](const SWCP::Vertex& v)
        {
            auto swc = swcNumbers.find(v.id);
            return SWCIdComment + std::to_string(swc != swcNumbers.end() ? swc->second : 0);
        };
        if (section.fromParentPoint && section.parent != nullptr)
        {
            // The parent's point, as wide as the branch where the parent is a soma.
            const SWCP::Vertex& p = section.parent->samples[section.parentPoint];
            const float radius =
                section.parent->type == 1 && section.type != 1 ? section.samples.front().radius : p.radius;
            point(p.x, p.y, p.z, radius * 2.0f, swcId(p));
        }
        if (IsOnePointRoot(section))
        {
            const SWCP::Vertex& v = section.samples.front();
            const std::string end = std::string(OnePointEnd) + (section.type == 1 ? "soma" : "section");
            point(v.x - double(v.radius), v.y, v.z, v.radius * 2.0f, end);
            point(v.x, v.y, v.z, v.radius * 2.0f, swcId(v));
            point(v.x + double(v.radius), v.y, v.z, v.radius * 2.0f, end);
        }
        else
            for (const SWCP::Vertex& v : section.samples)
                point(v.x, v.y, v.z, v.radius * 2.0f, swcId(v));
        text += "}\r\n\r\n";
    }
    // Replaced whole: an export that fails part-way (a full disk) keeps the file it would
    // have replaced.
    return SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, text.data(), text.size());
}

HOCReader::HOCReader(SWCP::Graph& graph) : m_graph(graph)
{
    std::string error;
    for (const auto& [code, name] : SkeletonText::SWCTypes())
    {
        int id = 0;
        if (!SkeletonText::ToInt(code, id, error))
        {
            m_error = "the type \"" + code + "\" of swcTypes has no number: " + error;
            m_valid = false;
            return;
        }
        m_typeIds[name] = id;
    }
}

bool HOCReader::ParseFile(const std::vector<std::filesystem::path>& paths)
{
    m_sections.clear();
    m_opened = 0;
    int64_t counter = 0;
    std::string reason, unread;
    for (const std::filesystem::path& path : paths)
    {
        SB::TextFile file;
        if (!file.Read(path))
        {
            // A file that is not there is passed over; one whose text is broken is refused.
            unread = path.string() + ": " + file.Error();
            if (errno != EILSEQ)
                continue;
            m_error = unread;
            return false;
        }
        ++m_opened;
        SB::LineReader lines(file.View());
        std::string_view view;
        bool inComment = false;
        bool marked = false;
        // The row "// SWC ID = <n>" names on the line (our export's label of a point), or -1.
        int64_t label = -1;
        // The next line into line without its comments ("//" to the end of the line, "/* */"
        // over any lines), as NEURON's parser passes them over: a point written in a comment is
        // none. marked tells whether the line's comment marks an end of a one-point soma.
        auto nextLine = [&](std::string& line)
        {
            if (!lines.Next(view))
                return false;
            marked = view.find(OnePointEnd) != std::string_view::npos;
            label = -1;
            if (const size_t at = view.find(SWCIdComment); at != std::string_view::npos)
            {
                const char* digits = view.data() + at + std::char_traits<char>::length(SWCIdComment);
                std::from_chars(digits, view.data() + view.size(), label);
            }
            line.clear();
            size_t i = 0;
            while (i < view.size())
            {
                if (inComment)
                {
                    const size_t end = view.find("*/", i);
                    if (end == std::string_view::npos)
                        break;
                    inComment = false;
                    i = end + 2;
                    continue;
                }
                const size_t slash = view.find('/', i);
                if (slash == std::string_view::npos || slash + 1 >= view.size())
                {
                    line.append(view.substr(i));
                    break;
                }
                line.append(view.substr(i, slash - i));
                if (view[slash + 1] == '/')
                    break;
                if (view[slash + 1] == '*')
                {
                    line += ' ';
                    inComment = true;
                    i = slash + 2;
                    continue;
                }
                line += '/';
                i = slash + 1;
            }
            return true;
        };
        // The file's sections by number, in the order they first appear, and its connects.
        std::vector<std::shared_ptr<HOCSection>> sections;
        std::map<int, std::shared_ptr<HOCSection>> table;
        struct Link
        {
            int child = 0;
            bool byEnd = false;
            int parent = 0;
            double x = 1.0;
            int line = 0;
        };
        std::vector<Link> links;
        // The type of a section list's append outside a section statement, for the next one.
        std::optional<int32_t> pendingType;
        std::string line;
        int lineNumber = 0;
        bool mentionsPoints = false;
        // What NEURON would read that this reader does not: the first line and the count of
        // each, told once the file is read.
        struct Unread
        {
            int first = 0;
            int count = 0;
            void Add(int line) { first = count++ == 0 ? line : first; }
        } unread[5];
        auto fail = [&](const std::string& why)
        {
            m_error = path.string() + ": line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        // What a line says besides its points: a section list's append (the type of the section
        // in hand, else of the next section statement), a connect, a forall.
        auto readStatements = [&](const std::string& text, HOCSection* in)
        {
            mentionsPoints = mentionsPoints || text.find("pt3dadd") != std::string::npos;
            std::string name;
            if (FindAppendName(text, name))
            {
                auto known = m_typeIds.find(name);
                if (known == m_typeIds.end())
                {
                    int32_t next = 0;
                    if (!m_typeIds.empty())
                    {
                        int32_t largest = m_typeIds.begin()->second;
                        for (const auto& entry : m_typeIds)
                            largest = std::max(largest, entry.second);
                        next = largest + 1;
                    }
                    known = m_typeIds.emplace(name, next).first;
                }
                if (in != nullptr)
                    in->type = known->second;
                else
                    pendingType = known->second;
            }
            Connect connect;
            const bool connects = FindConnect(text, connect);
            if (!connects && text.find("connect") != std::string::npos)
                unread[0].Add(lineNumber);
            if (text.find("forall") != std::string::npos)
                unread[2].Add(lineNumber);
            if (connects)
            {
                Link link;
                float end = 0.0f, x = 1.0f;
                if (!SkeletonText::ToInt(connect.child, link.child, reason) ||
                    !SkeletonText::ToFloat(connect.childEnd, end, reason) ||
                    !SkeletonText::ToInt(connect.parent, link.parent, reason) ||
                    !SkeletonText::ToFloat(connect.where, x, reason))
                    return fail(reason);
                link.byEnd = end >= 0.5f;
                link.x = std::clamp(double(x), 0.0, 1.0);
                link.line = lineNumber;
                links.push_back(link);
            }
            return true;
        };
        // The points of text into the section, in order: at every "pt3dadd", or the text's four
        // numbers where it names none (bareNumbers); a pt3dclear() drops the points read before
        // it, as in NEURON. A pt3dadd's arguments are numbers or arithmetic of numbers, which
        // NEURON evaluates: anything else refuses the file, as NEURON refuses it, rather than
        // passing the point over (the branches after it would start unjoined). 1 when a "}"
        // closes the block, 0 when not, -1 when the file is refused.
        std::vector<std::string_view> arguments;
        auto readPoints = [&](const std::string& given, HOCSection& section, bool bareNumbers)
        {
            const std::string text = WithoutCalls(given, "pt3dstyle");
            const bool named = text.find("pt3dadd") != std::string::npos;
            if (!named && !bareNumbers)
                return text.find('}') != std::string::npos ? 1 : 0;
            size_t at = 0;
            while (at <= text.size())
            {
                const size_t clear = text.find("pt3dclear", at);
                const size_t add = named ? text.find("pt3dadd", at) : clear == std::string::npos ? at : clear + 1;
                const size_t close = text.find('}', at);
                const size_t first = std::min({clear, add, close});
                if (first == std::string::npos)
                    break;
                if (first == close)
                    return 1;
                if (first == clear)
                {
                    section.samples.clear();
                    section.labels.clear();
                    at = clear + 9;
                    continue;
                }
                float values[4];
                if (named)
                {
                    size_t open = add + 7;
                    Blanks(text, open);
                    size_t end = 0;
                    if (open >= text.size() || text[open] != '(' || !CallArguments(text, open, arguments, end))
                    {
                        fail("a pt3dadd without its arguments in parentheses on its line");
                        return -1;
                    }
                    at = end;
                    if (arguments.size() != 4)
                    {
                        fail("a pt3dadd of " + std::to_string(arguments.size()) +
                             " arguments: it takes four numbers (x, y, z, diameter)");
                        return -1;
                    }
                    for (int k = 0; k < 4; ++k)
                    {
                        double value = 0.0;
                        std::string why;
                        if (HocArithmetic(arguments[size_t(k)]).Evaluate(value, why))
                        {
                            if (!std::isfinite(value))
                                why = "it is not a finite number";
                            else if (std::abs(value) > double(std::numeric_limits<float>::max()))
                                why = "it is out of the range of a 3-D point (a float)";
                        }
                        if (!why.empty())
                        {
                            fail("the pt3dadd argument \"" + std::string(SB::TrimView(arguments[size_t(k)])) +
                                 "\" is refused: " + why);
                            return -1;
                        }
                        values[k] = float(value);
                    }
                }
                else
                {
                    at = text.size() + 1;
                    std::string numbers[4];
                    if (!FindPoint(text.substr(add, std::min(close, text.size()) - add), numbers))
                        continue;
                    for (int k = 0; k < 4; ++k)
                        if (!SkeletonText::ToFloat(numbers[k], values[k], reason))
                        {
                            fail(reason);
                            return -1;
                        }
                }
                if (!marked)
                {
                    section.samples.emplace_back(-1, 0, values[0], values[1], values[2], values[3] / 2.0f);
                    section.labels.push_back(label);
                }
            }
            return 0;
        };
        while (nextLine(line))
        {
            ++lineNumber;
            size_t at = 0;
            std::string number;
            if (!SectionStatement(line, at, number))
            {
                if (!readStatements(line, nullptr))
                    return false;
                if (line.find("pt3dadd") != std::string::npos)
                    unread[1].Add(lineNumber);
                continue;
            }
            // A section statement: the points of a block or of the one statement go to the
            // section of that number, however many statements give them.
            int id = 0;
            if (!SkeletonText::ToInt(number, id, reason))
                return fail(reason);
            std::shared_ptr<HOCSection>& section = table[id];
            if (section == nullptr)
            {
                section = std::make_shared<HOCSection>();
                section->id = id;
                sections.push_back(section);
            }
            if (pendingType)
                section->type = *pendingType;
            pendingType.reset();
            if (!readStatements(line, section.get()))
                return false;
            // A block runs from its "{" to a line that begins with "}", or to a "}" after the
            // points (a block on one line); a statement without braces is the rest of its line.
            Blanks(line, at);
            const bool block = at < line.size() && line[at] == '{';
            std::string text = line.substr(block ? at + 1 : at);
            for (bool opening = true;; opening = false)
            {
                if (!opening)
                {
                    if (!nextLine(line))
                        break;
                    ++lineNumber;
                    if (FirstVisible(line) == '}')
                        break;
                    if (!readStatements(line, section.get()))
                        return false;
                    text = line;
                }
                const int read = readPoints(text, *section, block);
                if (read < 0)
                    return false;
                if (read > 0 || !block)
                    break;
            }
        }
        // A file that gave no point would import as an empty skeleton, replacing the stored one.
        if (std::all_of(sections.begin(), sections.end(), [](const auto& s) { return s->samples.empty(); }))
        {
            m_error = path.string() + (mentionsPoints ? ": its 3-D points are not in the layout this reader knows: "
                                                        "\"sections[N] {\" blocks of pt3dadd(x, y, z, diameter)"
                                                      : ": it holds no 3-D points (pt3dadd)");
            return false;
        }
        // Each section hangs where its last connect puts it, as NEURON's last connect of a
        // section wins, wherever the connect stands in the file.
        for (const Link& link : links)
        {
            const auto child = table.find(link.child);
            const auto parent = table.find(link.parent);
            if (child == table.end() || parent == table.end() || child->second->samples.empty() ||
                parent->second->samples.empty())
            {
                unread[3].Add(link.line);
                continue;
            }
            child->second->parent = parent->second;
            child->second->parentX = link.x;
            child->second->byEnd = link.byEnd;
            child->second->connectLine = link.line;
        }
        for (const int line : CutLoops(sections))
            unread[4].Add(line);
        HangOnParents(sections, counter);
        m_sections.insert(m_sections.end(), sections.begin(), sections.end());
        static const char* const unreadWhat[5] = {
            "a connect that names no two sections[N] is not read: the section has no parent",
            "3-D points outside \"sections[N] {\" blocks are not read",
            "forall statements are not read",
            "a connect naming a section without 3-D points is not read: the section has no parent",
            "a connect that closes a loop is not read: the section has no parent",
        };
        for (int k = 0; k < 5; ++k)
            if (unread[k].count > 0)
                Print(LOG_WARNING, "HOC import: %s: line %d: %s (%d line(s))", path.string().c_str(), unread[k].first,
                      unreadWhat[k], unread[k].count);
    }
    std::reverse(m_sections.begin(), m_sections.end());
    if (m_opened == 0 && !paths.empty())
    {
        m_error = "none of the files could be opened (" + unread + ")";
        return false;
    }
    return true;
}

void HOCReader::BuildGraph()
{
    m_graph.vertices.clear();
    m_graph.edges.clear();
    for (const auto& section : m_sections)
    {
        for (size_t k = 0; k < section->samples.size(); ++k)
        {
            const SWCP::Vertex& point = section->samples[k];
            m_graph.vertices.push_back(point);
            if (k > 0)
                m_graph.edges.emplace_back(section->samples[k - 1].id, point.id);
            else if (section->parentNode >= 0)
                m_graph.edges.emplace_back(section->parentNode, point.id);
        }
    }
}

bool HOCReader::Read(const std::vector<std::filesystem::path>& paths)
{
    if (!m_valid || !ParseFile(paths))
        return false;
    BuildGraph();
    return true;
}

std::map<int64_t, int32_t> HOCReader::GetSectionMapping() const
{
    std::map<int64_t, int32_t> mapping;
    for (const auto& section : m_sections)
        for (const SWCP::Vertex& point : section->samples)
            mapping[point.id] = section->id;
    return mapping;
}

bool SWCManager::DumpHOC(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
                         const std::string& projectName)
{
    // Every point is labelled with its row in its component's SWC export.
    std::map<int64_t, int64_t> numbers;
    std::vector<SWCP::Vertex> rows;
    std::vector<int64_t> parents;
    for (const int64_t start : ExportStarts(NonEmptyComponents()))
    {
        ExportRows(start, rows, parents);
        for (size_t i = 0; i < rows.size(); ++i)
            numbers[rows[i].id] = int64_t(i + 1);
    }
    SWCP::Graph copy = m_graph;
    for (SWCP::Vertex& v : copy.vertices)
    {
        const glm::vec3 p = frame.ToCustomFrame(glm::vec3(float(v.x), float(v.y), float(v.z)), 0, 1);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.radius = frame.ToCustomFrame(v.radius, 1);
    }
    HOCWriter writer(copy);
    if (!writer.Valid())
        return false;
    return writer.Write(path, projectName, numbers);
}

bool SWCManager::IngestHOCs(const std::vector<std::filesystem::path>& paths, const std::string&,
                            const ProjectIO::CoordinateFrame& frame)
{
    if (!m_db.IsOpen())
    {
        Print(LOG_ERROR, "HOC import: the project has no store");
        return false;
    }
    // The files are read into a graph of the import's own: the live lists stay as they are
    // for the drawing, and a refused import changes nothing.
    SWCP::Graph graph;
    HOCReader reader(graph);
    if (!reader.Read(paths))
    {
        Print(LOG_ERROR, "HOC import refused: %s", reader.GetError().c_str());
        return false;
    }
    for (SWCP::Vertex& v : graph.vertices)
    {
        const glm::vec3 p = frame.FromCustomFrame(glm::vec3(float(v.x), float(v.y), float(v.z)), 0, 0);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.radius = frame.FromCustomFrame(v.radius, 0);
    }
    ReplaceStoredSkeleton(graph.vertices, graph.edges, reader.GetSectionMapping());
    return true;
}
