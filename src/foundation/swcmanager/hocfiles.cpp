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

// The comment of the two points that give a one-point soma its length; the reader takes no
// node from them.
constexpr const char* OnePointSomaEnd = "// one-point soma";
// The comment that labels a point with its row in the skeleton's SWC export.
constexpr const char* SWCIdComment = "// SWC ID = ";

// Whether a root soma point and its two soma points make NeuroMorpho.org's three-point soma as
// NEURON's import tells it (then a sphere): the same radius, and the two distances from the
// root together the diameter, within a hundredth.
bool IsThreePointSoma(const SWCP::Vertex& root, const SWCP::Vertex& a, const SWCP::Vertex& b)
{
    if (a.radius != root.radius || b.radius != root.radius || root.radius <= 0.0f)
        return false;
    const glm::dvec3 centre(root.x, root.y, root.z);
    const double length =
        glm::distance(centre, glm::dvec3(a.x, a.y, a.z)) + glm::distance(centre, glm::dvec3(b.x, b.y, b.z));
    return std::abs(length / (2.0 * double(root.radius)) - 1.0) < 0.01;
}

// A root soma of one point: NEURON takes it for a sphere and builds it as a cylinder as long as
// it is wide, and so is it written.
bool IsOnePointSoma(const HOCSection& section)
{
    return section.type == 1 && section.samples.size() == 1 && section.parent == nullptr;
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
    // Each walk turns every edge away from the node it starts at: from a root, that is the
    // direction the edges have. A node reached twice (a loop) is written once.
    std::set<int64_t> visited;
    std::map<int64_t, std::vector<int64_t>> children;
    auto walk = [&](int64_t root)
    {
        std::vector<int64_t> stack{root};
        visited.insert(root);
        while (!stack.empty())
        {
            const int64_t v = stack.back();
            stack.pop_back();
            const auto neighbours = m_adjacency.find(v);
            if (neighbours == m_adjacency.end())
                continue;
            for (const int64_t n : neighbours->second)
                if (visited.insert(n).second)
                {
                    children[v].push_back(n);
                    stack.push_back(n);
                }
        }
        CutTree(root, children);
    };
    for (const SWCP::Vertex& v : m_graph.vertices)
        if (visited.count(v.id) == 0 && m_hasParent.count(v.id) == 0)
            walk(v.id);
    // What no root reaches is a loop: it starts at its first node.
    for (const SWCP::Vertex& v : m_graph.vertices)
        if (visited.count(v.id) == 0)
            walk(v.id);
    // Where each section hangs, as NEURON's SWC import places it: a branch begins at its
    // parent's point and attaches there (1 at the parent's end, 0 at its start, 0.5 on a soma
    // point between them, else the point's share of the parent's length). A neurite of more than
    // one point that hangs from a one-point soma or from a soma point between its section's ends
    // begins at its own first point instead, joined to the soma by a wire; so does one hanging
    // from a soma point that more than one soma point hangs from. Parents come before their
    // sections.
    for (const auto& section : m_sections)
    {
        if (section->parent == nullptr)
            continue;
        const HOCSection& parent = *section->parent;
        const size_t count = parent.samples.size();
        const size_t k = section->parentPoint;
        // A section of one point as written (no point of its parent before it); a point between
        // its section's ends (its first too where the section begins at its parent's point), or
        // a soma point that more soma points hang from.
        const bool onePoint = count == 1 && !parent.fromParentPoint;
        const bool between = k + 1 < count && (k > 0 || parent.fromParentPoint);
        const bool inside = onePoint || between || m_somaForks.count(parent.samples[k].id) != 0;
        section->fromParentPoint = !(parent.type == 1 && section->type != 1 && inside && section->samples.size() > 1);
        // A branch whose first node stands at its parent's point with a width of its own (a
        // junction of two diameters, as HOC files give it) begins with that node: the parent's
        // point before it would make the branch begin as a cone from the parent's width.
        const SWCP::Vertex& at = parent.samples[k];
        const SWCP::Vertex& first = section->samples.front();
        if (first.x == at.x && first.y == at.y && first.z == at.z && first.radius != at.radius)
            section->fromParentPoint = false;
        if (section->atStart)
            section->parentX = 0.0;
        else if (onePoint)
            section->parentX = IsOnePointSoma(parent) ? 0.5 : 1.0;
        else if (k + 1 == count)
            section->parentX = 1.0;
        else if (k == 0 && !parent.fromParentPoint)
            section->parentX = 0.0;
        else if (parent.type == 1)
            section->parentX = 0.5;
        else
        {
            // The arc length along the parent's points as written, its parent's point first.
            std::vector<glm::dvec3> points;
            if (parent.fromParentPoint)
            {
                const SWCP::Vertex& p = parent.parent->samples[parent.parentPoint];
                points.emplace_back(p.x, p.y, p.z);
            }
            for (const SWCP::Vertex& p : parent.samples)
                points.emplace_back(p.x, p.y, p.z);
            const size_t at = k + (parent.fromParentPoint ? 1 : 0);
            double upTo = 0.0, total = 0.0;
            for (size_t i = 1; i < points.size(); ++i)
            {
                total += glm::distance(points[i - 1], points[i]);
                if (i == at)
                    upTo = total;
            }
            section->parentX = total > 0.0 ? upTo / total : double(at) / double(points.size() - 1);
        }
    }
}

void HOCWriter::CutTree(int64_t root, const std::map<int64_t, std::vector<int64_t>>& children)
{
    constexpr int soma = 1;
    static const std::vector<int64_t> none;
    auto typeOf = [this](int64_t id) { return m_nodesById.at(id)->type; };
    auto kidsOf = [&](int64_t id) -> const std::vector<int64_t>&
    {
        const auto found = children.find(id);
        return found != children.end() ? found->second : none;
    };
    auto somaKidsOf = [&](int64_t id)
    {
        std::vector<int64_t> kids;
        for (const int64_t k : kidsOf(id))
            if (typeOf(k) == soma)
                kids.push_back(k);
        return kids;
    };
    // The node a section goes on into after v, if any: its only child of its own type; a soma
    // point goes on into its one soma child whatever else hangs from it (the root into its first).
    auto next = [&](int64_t v, bool first) -> std::optional<int64_t>
    {
        if (typeOf(v) == soma)
        {
            const std::vector<int64_t> kids = somaKidsOf(v);
            if (kids.size() == 1 || (first && !kids.empty()))
                return kids.front();
            return std::nullopt;
        }
        const std::vector<int64_t>& kids = kidsOf(v);
        if (kids.size() == 1 && typeOf(kids.front()) == typeOf(v))
            return kids.front();
        return std::nullopt;
    };
    struct Start
    {
        int64_t node;
        std::shared_ptr<HOCSection> parent;
        size_t point;
        bool atStart = false;
    };
    std::vector<Start> starts{Start{root, nullptr, 0}};
    while (!starts.empty())
    {
        const Start start = starts.back();
        starts.pop_back();
        auto section = std::make_shared<HOCSection>();
        section->type = typeOf(start.node);
        section->parent = start.parent;
        section->parentPoint = start.point;
        section->atStart = start.atStart;
        std::vector<int64_t> ids;
        const bool isRoot = start.parent == nullptr;
        // NeuroMorpho.org's three-point soma, as NEURON's import tells it: the root and two soma
        // points hanging from it and nothing else, all as wide, the two together as long as
        // the soma is wide. It is one section through the root (NEURON's sphere).
        if (isRoot && section->type == soma)
        {
            const std::vector<int64_t> kids = somaKidsOf(start.node);
            if (kids.size() == 2 && kidsOf(kids[0]).empty() && kidsOf(kids[1]).empty() &&
                IsThreePointSoma(*m_nodesById.at(start.node), *m_nodesById.at(kids[0]), *m_nodesById.at(kids[1])))
                ids = {kids[1], start.node, kids[0]};
        }
        // NEURON's import goes on from a neurite's first node that branches at once into its
        // first branch (the row after it), sparing a section of one point, and hangs the other
        // branches from the section's start: for a node that hangs from a soma point, but for
        // the root's first child (the file's second row), and for a root that is no soma. Where
        // its last branch (in row order) is of another type, the import ends the section at the
        // node all the same: the first branch then hangs from its end, the others from its start.
        bool branchesAtStart = false;
        if (ids.empty())
        {
            ids.push_back(start.node);
            auto n = next(start.node, isRoot);
            const std::vector<int64_t>& kids = kidsOf(start.node);
            if (!n && section->type != soma && kids.size() > 1 && typeOf(kids.front()) == section->type)
            {
                const SWCP::Vertex* above = isRoot ? nullptr : &start.parent->samples[start.point];
                branchesAtStart = above == nullptr ||
                                  (above->type == soma && !(above->id == root && kidsOf(root).front() == start.node));
                if (branchesAtStart && typeOf(kids.back()) == section->type)
                    n = kids.front();
            }
            for (; n; n = next(*n, false))
                ids.push_back(*n);
        }
        for (const int64_t id : ids)
        {
            section->samples.push_back(*m_nodesById.at(id));
            if (typeOf(id) == soma && somaKidsOf(id).size() > 1)
                m_somaForks.insert(id);
        }
        m_sections.push_back(section);
        // Every child the section does not go on into begins a section hanging from its point;
        // the first of them is cut first.
        const std::set<int64_t> taken(ids.begin(), ids.end());
        std::vector<Start> below;
        for (size_t k = 0; k < ids.size(); ++k)
            for (const int64_t c : kidsOf(ids[k]))
                if (taken.count(c) == 0)
                    below.push_back(Start{c, section, k, branchesAtStart && k == 0 && c != kidsOf(ids[0]).front()});
        starts.insert(starts.end(), below.rbegin(), below.rend());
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
        if (IsOnePointSoma(section))
        {
            const SWCP::Vertex& v = section.samples.front();
            point(v.x - double(v.radius), v.y, v.z, v.radius * 2.0f, OnePointSomaEnd);
            point(v.x, v.y, v.z, v.radius * 2.0f, swcId(v));
            point(v.x + double(v.radius), v.y, v.z, v.radius * 2.0f, OnePointSomaEnd);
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
            marked = view.find(OnePointSomaEnd) != std::string_view::npos;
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
