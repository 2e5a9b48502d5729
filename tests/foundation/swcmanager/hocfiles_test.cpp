// HOC files: how the writer cuts a skeleton into sections and writes them, what the reader
// takes from our files and hand-written ones, and the store import that replaces the skeleton.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "foundation/swcmanager/hocfiles.h"
#include "projectfileio/coordinateframe.h"
#include "skeletontesting.h"

namespace
{

using LvTest::Text;

// The graph of typed nodes (id, type) with edges (parent, child).
SWCP::Graph Make(const std::vector<std::pair<int64_t, int>>& nodes, const std::vector<SWCP::Edge>& edges)
{
    SWCP::Graph graph;
    for (const auto& [id, type] : nodes)
        graph.vertices.emplace_back(id, type, double(id), 0.0, 0.0, 0.5f);
    graph.edges = edges;
    return graph;
}

// NeuroMorpho.org's three-point soma: two soma points hanging from the root, a radius away on
// either side, all three as wide; a dendrite from the root.
SWCP::Graph ThreePointSoma()
{
    SWCP::Graph graph = Make({{1, 1}, {2, 1}, {3, 1}, {4, 3}, {5, 3}}, {{1, 2}, {1, 3}, {1, 4}, {4, 5}});
    graph.vertices[0].x = 0.0;
    graph.vertices[1].x = 0.0;
    graph.vertices[1].y = -0.5;
    graph.vertices[2].x = 0.0;
    graph.vertices[2].y = 0.5;
    return graph;
}

// Each section as "type:points>parent", parent as its position or "-"; with a parent, "@" and
// where on it the section attaches, and "^" before the points when they begin at the parent's
// point (a wire to a soma otherwise).
std::string Sections(const HOCWriter& writer)
{
    std::string text;
    const auto& sections = writer.GetSections();
    for (const auto& section : sections)
    {
        text += std::to_string(section->type) + ":" + (section->fromParentPoint ? "^" : "");
        for (const SWCP::Vertex& v : section->samples)
            text += std::to_string(v.id) + ",";
        auto parent = std::find(sections.begin(), sections.end(), section->parent);
        text += ">" + (parent == sections.end() ? std::string("-") : std::to_string(parent - sections.begin()));
        if (parent != sections.end())
        {
            char x[16];
            std::snprintf(x, sizeof x, "@%g", section->parentX);
            text += x;
        }
        text += " ";
    }
    return text;
}

// A radius as the diameter HOC files give it.
std::string FormatDiameter(float radius)
{
    char text[16];
    std::snprintf(text, sizeof text, "%g", double(radius) * 2.0);
    return text;
}

// The words in order, each followed by a blank.
std::string Joined(const std::multiset<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += word + " ";
    return text;
}

class HOCFiles : public LvTest::SkeletonStoreTest
{
protected:
    std::filesystem::path Write(const std::string& name, const std::string& text)
    {
        LvTest::WriteWholeFile(m_dir / name, text);
        return m_dir / name;
    }
    ProjectIO::CoordinateFrame m_frame;
};

TEST_F(HOCFiles, TheWriterCutsSectionsAtEndsBranchesAndTypeChanges)
{
    struct Case
    {
        SWCP::Graph graph;
        std::string sections;
    };
    const Case cases[] = {
        // A chain from its root to its tip, whatever the ids.
        {Make({{1, 3}, {2, 3}, {3, 3}}, {{1, 2}, {2, 3}}), "3:1,2,3,>- "},
        {Make({{3, 3}, {2, 3}, {1, 3}}, {{3, 2}, {2, 1}}), "3:3,2,1,>- "},
        // A one-point soma: neurites of more than one point are wired to its middle, a one-point
        // neurite begins at the soma's point.
        {Make({{1, 1}, {2, 3}, {3, 3}, {4, 2}, {5, 3}}, {{1, 2}, {2, 3}, {1, 4}, {1, 5}}),
         "1:1,>- 3:2,3,>0@0.5 2:^4,>0@0.5 3:^5,>0@0.5 "},
        // A branch point ends its section; branches begin at it. A change of type ends one too.
        {Make({{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 4}, {6, 4}}, {{1, 2}, {2, 3}, {2, 4}, {4, 5}, {5, 6}}),
         "3:1,2,>- 3:^3,>0@1 3:^4,>0@1 4:^5,6,>2@1 "},
        {Make({{1, 0}, {2, 0}, {3, 5}}, {{1, 2}, {2, 3}}), "0:1,2,>- 5:^3,>0@1 "},
        // A soma of three points in a row is one section, its neurites hang from their points:
        // at its start and end from there, between them by a wire.
        {Make({{1, 1}, {2, 1}, {3, 1}, {4, 3}, {5, 3}, {6, 2}, {7, 2}, {8, 3}, {9, 3}},
              {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {1, 6}, {6, 7}, {2, 8}, {8, 9}}),
         "1:1,2,3,>- 3:^4,5,>0@1 2:^6,7,>0@0 3:8,9,>0@0.5 "},
        // A neurite on a soma point between its ends hangs from the soma's middle by a wire,
        // wherever the point is, as NEURON's import hangs it; so does one on the first point of
        // a soma in the middle of the tree, which the soma's section begins before.
        {Make({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 3}, {6, 3}}, {{1, 2}, {2, 3}, {3, 4}, {2, 5}, {5, 6}}),
         "1:1,2,3,4,>- 3:5,6,>0@0.5 "},
        {Make({{1, 2}, {2, 2}, {3, 1}, {4, 1}, {5, 3}, {6, 3}, {7, 3}},
              {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 6}, {6, 7}}),
         "2:1,2,>- 1:^3,4,>0@1 3:^5,>1@1 3:6,7,>1@0.5 "},
        // Two soma points hanging from the root soma point: the root goes on into the first; a
        // neurite hanging from the fork is wired to it, as NEURON's import joins it.
        {Make({{1, 1}, {2, 1}, {3, 1}, {4, 3}, {5, 3}}, {{1, 2}, {1, 3}, {1, 4}, {4, 5}}),
         "1:1,2,>- 1:^3,>0@0 3:4,5,>0@0 "},
        // A root soma whose first child (the file's second row) is a neurite is a section of one
        // point, as NEURON's import cuts it: its soma children begin sections at its start, the
        // neurite is wired to its middle. A soma child that follows a neurite in row order
        // ends the soma's section too.
        {Make({{1, 1}, {2, 3}, {3, 3}, {4, 1}, {5, 1}, {6, 1}}, {{1, 2}, {2, 3}, {1, 4}, {4, 5}, {1, 6}}),
         "1:1,>- 3:2,3,>0@0.5 1:^4,5,>0@0 1:^6,>0@0 "},
        {Make({{1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 1}, {6, 1}}, {{1, 2}, {2, 3}, {3, 4}, {2, 5}, {5, 6}}),
         "1:1,2,>- 3:^3,4,>0@1 1:^5,6,>0@1 "},
        // NeuroMorpho.org's three-point soma (see below) is one section through the root.
        {ThreePointSoma(), "1:3,1,2,>- 3:4,5,>0@0.5 "},
        // A neurite whose first node branches at once (MouseLight's trees) goes on into its first
        // branch and hangs the others from its start, as NEURON's import cuts it, but for the
        // root's first child; so does a root that is no soma.
        {Make({{1, 1}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}},
              {{1, 2}, {2, 3}, {3, 4}, {2, 5}, {5, 6}, {1, 7}, {7, 8}, {7, 9}}),
         "1:1,>- 3:^2,>0@0.5 3:^3,4,>1@1 3:^5,6,>1@1 3:7,8,>0@0.5 3:^9,>4@0 "},
        // Where such a node's last branch is of another type, NEURON's import ends the section at
        // the node: the first branch hangs from its end, the other from its start.
        {Make({{1, 1}, {2, 3}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 3}, {8, 3}},
              {{1, 2}, {2, 3}, {1, 4}, {4, 5}, {5, 6}, {4, 7}, {7, 8}}),
         "1:1,>- 3:2,3,>0@0.5 4:^4,>0@0.5 4:^5,6,>2@1 3:^7,8,>2@0 "},
        // A node of no edge is a section of one point; a loop is written once from its first
        // node, cut where the walk (the SWC export's, depth first) meets it again; an edge whose
        // end is missing, or from a node to itself, is left out.
        {Make({{1, 0}, {2, 0}, {3, 0}, {9, 0}}, {{1, 2}, {2, 3}, {3, 1}, {9, 42}, {9, 9}}), "0:9,>- 0:1,2,3,>- "},
    };
    for (const Case& c : cases)
    {
        HOCWriter writer(c.graph);
        EXPECT_EQ(Sections(writer), c.sections);
    }
}

TEST_F(HOCFiles, TheWriterWritesTheScript)
{
    {
        HOCWriter empty(SWCP::Graph{});
        ASSERT_TRUE(empty.Write(m_dir / "empty.hoc", "P", {}));
        const std::string text = LvTest::ReadWholeFile(m_dir / "empty.hoc");
        EXPECT_EQ(text.rfind("//  \r\n//  Exported from Lumivox:\r\n//  \r\n//    Project = P\r\n//    Export Timestamp = ", 0),
                  0u);
        const std::string end = "Z\r\n//  \r\n\r\ncreate sections[0]\r\n\r\n";
        ASSERT_GT(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
    }
    // A star of dendrites around a one-point soma, and two pairs of types "swcTypes" does not
    // name.
    SWCP::Graph graph = Make({{1, 1}, {2, 3}, {3, 3}, {4, 3}, {5, 42}, {6, 42}, {10, 43}, {11, 43}},
                             {{1, 2}, {1, 3}, {1, 4}, {5, 6}, {10, 11}});
    graph.vertices[1].x = 0.00001;
    graph.vertices[1].y = 2500000.0;
    // Finer than six digits: written as it is held, not rounded to 12345.7.
    graph.vertices[1].z = 12345.678;
    graph.vertices[1].radius = 0.25f;
    graph.vertices[0].radius = 2.0f;
    HOCWriter writer(graph);
    EXPECT_EQ(Sections(writer), "1:1,>- 3:^2,>0@0.5 3:^3,>0@0.5 3:^4,>0@0.5 42:5,6,>- 43:10,11,>- ");
    EXPECT_EQ(writer.GetTypeName(3), "dendrite");
    EXPECT_EQ(writer.GetTypeName(42), "Unknown");
    {
        // The types without a name share the list "Unknown", and the export says so.
        LvTest::ScopedLogCapture log;
        ASSERT_TRUE(writer.Write(m_dir / "tree.hoc", "P", {{1, 1}, {2, 2}}));
        EXPECT_NE(log.Text().find("W: HOC export: " + (m_dir / "tree.hoc").string() +
                                  ": the types 42, 43 have no name in swcTypes: their sections are all in the "
                                  "section list Unknown"),
                  std::string::npos)
            << log.Text();
    }
    const std::string text = LvTest::ReadWholeFile(m_dir / "tree.hoc");
    const std::string body = text.substr(text.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.substr(0, body.find("access")),
              "objref soma\r\nsoma = new SectionList()\r\nobjref dendrite\r\ndendrite = new SectionList()\r\n"
              "objref Unknown\r\nUnknown = new SectionList()\r\nobjref Unknown\r\nUnknown = new SectionList()\r\n"
              // Every tree a cell of its own, and the file says so.
              "// 3 trees, each a cell of its own: sections[4] and sections[5] begin trees of their own, without a "
              "parent; NEURON's import of one SWC file of these trees would hang each further tree from the first "
              "tree's root section instead\r\n\r\n"
              "create sections[6]\r\n\r\n");
    // The one-point soma is a cylinder as long as it is wide, as NEURON builds it; a one-point
    // dendrite begins at the soma's point, as wide as the dendrite.
    EXPECT_NE(text.find("access sections[0]\r\nsoma.append()\r\nsections[0] {\r\n"
                        "\tpt3dadd(-1, 0, 0, 4) // one-point soma\r\n\tpt3dadd(1, 0, 0, 4) // SWC ID = 1\r\n"
                        "\tpt3dadd(3, 0, 0, 4) // one-point soma\r\n}\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("access sections[1]\r\ndendrite.append()\r\nconnect sections[1](0), sections[0](0.5)\r\n"
                        "sections[1] {\r\n\tpt3dadd(1, 0, 0, 0.5) // SWC ID = 1\r\n"
                        "\tpt3dadd(1e-05, 2500000, 12345.678, 0.5) // SWC ID = 2\r\n}\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("access sections[4]\r\nUnknown.append()\r\nsections[4] {\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tpt3dadd(4, 0, 0, 1) // SWC ID = 0\r\n"), std::string::npos);
    EXPECT_FALSE(writer.Write(m_dir / "none" / "x.hoc", "P", {}));

    // Read back, the cylinder's ends and the branches' first points are no nodes of their own.
    SWCP::Graph back;
    HOCReader reader(back);
    ASSERT_TRUE(reader.Read({m_dir / "tree.hoc"}));
    EXPECT_EQ(back.vertices.size(), graph.vertices.size());
    EXPECT_EQ(back.edges.size(), graph.edges.size());
    // NEURON holds 3-D points as floats; the reader the same: the point reads back as that float.
    EXPECT_EQ(std::count_if(back.vertices.begin(), back.vertices.end(),
                            [](const SWCP::Vertex& v) { return float(v.z) == 12345.678f; }),
              1);
}

TEST_F(HOCFiles, TheReaderTakesSectionsConnectionsAndTypes)
{
    // A hand-written file: a new type name, a point line with a comment, one without blanks
    // after its commas (NEURON reads it alike), a connect to a later section, exponents.
    const auto a = Write("a.hoc", "objref basket\r\n"
                                  "create sections[3]\r\n"
                                  "access sections[0]\r\n"
                                  "basket.append()\r\n"
                                  "sections[0] {\r\n"
                                  "\tpt3dadd(1, 2, 3, 4) // SWC ID = 17\r\n"
                                  "\tpt3dadd(1,2,3,4)\r\n"
                                  "\tpt3dadd(1e-05, 2.5e+06, -3.5E2, 0.5)\r\n"
                                  "}\r\n"
                                  "soma.append()\r\n"
                                  "connect sections[1](0), sections[0](1)\r\n"
                                  "  sections[1] {\r\n"
                                  "\tpt3dadd(5, 5, 5, 2)\r\n"
                                  "}\r\n"
                                  "connect sections[2](0), sections[7](1)\r\n"
                                  "sections[2] {\r\n"
                                  "\tpt3dadd(6, 6, 6, 2)\r\n"
                                  "}\r\n");
    const auto b = Write("b.hoc", "basket.append()\nsections[4] {\npt3dadd(9, 9, 9, 9)\n}\n");
    SWCP::Graph graph;
    HOCReader reader(graph);
    ASSERT_TRUE(reader.Read({a, m_dir / "missing.hoc", b}));
    EXPECT_EQ(reader.GetOpenedCount(), 2);
    // The last section read comes first; ids run over the files in file order.
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& v : graph.vertices)
        ids.push_back(v.id);
    EXPECT_EQ(Text(ids), "5 4 3 0 1 2 ");
    EXPECT_FLOAT_EQ(float(graph.vertices[5].x), 1e-05f);
    EXPECT_FLOAT_EQ(float(graph.vertices[5].y), 2.5e6f);
    EXPECT_FLOAT_EQ(float(graph.vertices[5].z), -350.0f);
    EXPECT_FLOAT_EQ(graph.vertices[5].radius, 0.25f);
    // "basket" is new: after the eight named types it gets 8, in the second file too; the
    // section without an append line has type 0.
    EXPECT_EQ(graph.vertices[0].type, 8);
    EXPECT_EQ(graph.vertices[1].type, 0);
    EXPECT_EQ(graph.vertices[2].type, 1);
    EXPECT_EQ(graph.vertices[3].type, 8);
    std::string edges;
    for (const SWCP::Edge& e : graph.edges)
        edges += std::to_string(e.idParent) + ">" + std::to_string(e.idChild) + " ";
    EXPECT_EQ(edges, "2>3 0>1 1>2 ");
    EXPECT_EQ(reader.GetSectionMapping(), (std::map<int64_t, int32_t>{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 4}}));
}

// What NEURON's parser makes of the block's text: comments ("//", "/* */" over lines) hold no
// point, pt3dclear() drops the points before it, a block may stand on one line with several
// points, blanks may stand before and after a comma; a branch that begins at its parent's
// point hangs from that point.
TEST_F(HOCFiles, TheReaderReadsBlocksAsNEURONDoes)
{
    const auto file = Write("neuron.hoc", "create sections[3]\n"
                                          "soma.append()\n"
                                          "sections[0] { pt3dclear() pt3dadd(0, 0, 0, 10) pt3dadd(10 , 0 , 0 , 10) }\n"
                                          "dendrite.append()\n"
                                          "connect sections[1](0), sections[0](1)\n"
                                          "sections[1] {\n"
                                          "\tpt3dadd(7, 7, 7, 7)\n"
                                          "\tpt3dclear()\n"
                                          "\tpt3dadd(10, 0, 0, 2) // the soma's end\n"
                                          "\t// pt3dadd(50, 50, 50, 5)\n"
                                          "\t/* pt3dadd(60, 60, 60, 6)\n"
                                          "\tpt3dadd(61, 61, 61, 6) */ pt3dadd(20, 0, 0, 2)\n"
                                          "}\n"
                                          "axon.append()\n"
                                          "connect sections[2](0), sections[0](0)\n"
                                          "sections[2] {\n"
                                          "\tpt3dadd(-5, 0, 0, 1)\n"
                                          "}\n"
                                          "forall nseg = 1\n"
                                          "create soma\n"
                                          "soma { pt3dadd(1, 1, 1, 1) }\n"
                                          "connect soma(0), sections[0](1)\n"
                                          "soma connect sections[2](0), 1\n");
    SWCP::Graph graph;
    HOCReader reader(graph);
    LvTest::ScopedLogCapture log;
    ASSERT_TRUE(reader.Read({file}));
    // What NEURON would read and this reader does not is named, a line for each kind.
    const std::string prefix = "W: HOC import: " + file.string() + ": line ";
    EXPECT_NE(log.Text().find(prefix + "19: forall statements are not read (1 line(s))"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find(prefix + "21: 3-D points outside \"sections[N] {\" blocks are not read (1 line(s))"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find(prefix + "22: a connect that names no two sections[N] is not read: the section has no "
                                       "parent (2 line(s))"),
              std::string::npos)
        << log.Text();
    std::map<int64_t, std::string> points;
    for (const SWCP::Vertex& v : graph.vertices)
        points[v.id] = std::to_string(v.type) + "@" + std::to_string(int(v.x)) + "," + std::to_string(int(v.y));
    // The dendrite begins 2 wide at the soma's end: a point of its own there.
    EXPECT_EQ(points, (std::map<int64_t, std::string>{
                          {0, "1@0,0"}, {1, "1@10,0"}, {2, "3@10,0"}, {3, "3@20,0"}, {4, "2@-5,0"}}));
    std::set<std::string> edges;
    for (const SWCP::Edge& e : graph.edges)
        edges.insert(std::to_string(e.idParent) + ">" + std::to_string(e.idChild));
    // The dendrite hangs from the soma's end, the axon (connected at 0) from its start.
    EXPECT_EQ(edges, (std::set<std::string>{"0>1", "1>2", "2>3", "0>4"}));
}

// Where NEURON hangs a section does not depend on where its lines stand: a connect may come
// before the blocks (NEURON's own topology-first order), after them or after its child's block;
// an index may have blanks around it; a section statement may be a block or one statement, and a
// section's points may be given in several; a child connected by its 1 end hangs by its last
// point; a position on the parent is measured along its length; pt3dstyle() places no point.
// Each point is named by its type and x; a branch's first point at its parent's point is as wide
// as the parent there (else it would be a node of its own, AJunctionOfTwoDiametersKeepsBoth).
TEST_F(HOCFiles, TheReaderHangsSectionsWhereNEURONDoes)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string points;
        std::string edges;
    };
    const std::string soma = "sections[0] {\n  pt3dadd(0, 0, 0, 2)\n  pt3dadd(10, 0, 0, 2)\n}\n";
    const Case cases[] = {
        {"a blank before the index",
         "create sections[3]\naccess sections[0]\nsoma.append()\n" + soma +
             "access sections[1]\ndendrite.append()\nconnect sections[1](0), sections[0](1)\nsections [1] {\n"
             "  pt3dadd(10, 0, 0, 2)\n  pt3dadd(20, 0, 0, 2)\n}\naxon.append()\n"
             "connect sections [2] (0) , sections [ 0 ] (0)\n  sections [ 2 ]{ pt3dadd(-10, 0, 0, 1) }\n",
         "1@0 1@10 2@-10 3@20 ", "0>-10 0>10 10>20 "},
        {"connects after all blocks",
         soma + "sections[1] {\n  pt3dadd(10, 0, 0, 2)\n  pt3dadd(20, 0, 0, 2)\n}\n"
                "sections[2] {\n  pt3dadd(0, 0, 0, 2)\n  pt3dadd(-10, 0, 0, 2)\n}\n"
                "connect sections[1](0), sections[0](1)\nconnect sections[2](0), sections[0](0)\n",
         "0@-10 0@0 0@10 0@20 ", "0>-10 0>10 10>20 "},
        {"connects before all blocks",
         "create sections[3]\nconnect sections[1](0), sections[0](1)\nconnect sections[2](0), sections[1](1)\n" + soma +
             "sections[1] {\n  pt3dadd(10, 0, 0, 2)\n  pt3dadd(20, 0, 0, 2)\n}\n"
             "sections[2] {\n  pt3dadd(20, 0, 0, 2)\n  pt3dadd(30, 0, 0, 2)\n}\n",
         "0@0 0@10 0@20 0@30 ", "0>10 10>20 20>30 "},
        {"a connect after its child's block",
         soma + "sections[1] {\n  pt3dadd(10, 0, 0, 2)\n  pt3dadd(20, 0, 0, 2)\n}\n"
                "connect sections[1](0), sections[0](1)\n"
                "sections[2] {\n  pt3dadd(30, 0, 0, 2)\n  pt3dadd(40, 0, 0, 2)\n}\n",
         "0@0 0@10 0@20 0@30 0@40 ", "0>10 10>20 30>40 "},
        {"section statements without braces",
         "sections[0] pt3dadd(0, 0, 0, 2)\nsections[0] pt3dadd(10, 0, 0, 2)\nsections[1] pt3dadd(10, 0, 0, 2)\n"
         "sections[1] pt3dadd(20, 0, 0, 2)\nconnect sections[1](0), sections[0](1)\n",
         "0@0 0@10 0@20 ", "0>10 10>20 "},
        {"a section's points in two blocks", soma + "sections[0] { pt3dadd(20, 0, 0, 10) }\n", "0@0 0@10 0@20 ",
         "0>10 10>20 "},
        {"a child connected by its 1 end",
         soma + "sections[1] {\n  pt3dadd(30, 0, 0, 2)\n  pt3dadd(20, 0, 0, 2)\n  pt3dadd(10, 0, 0, 2)\n}\n"
                "connect sections[1](1), sections[0](1)\n",
         "0@0 0@10 0@20 0@30 ", "0>10 10>20 20>30 "},
        {"a connect between the parent's ends, at its point nearest along its length",
         "sections[0] { pt3dadd(0, 0, 0, 1) pt3dadd(1, 0, 0, 1) pt3dadd(2, 0, 0, 1) pt3dadd(3, 0, 0, 1) "
         "pt3dadd(20, 0, 0, 1) }\nsections[1] { pt3dadd(7, 5, 0, 1) pt3dadd(8, 9, 0, 1) }\n"
         "connect sections[1](0), sections[0](0.5)\n",
         "0@0 0@1 0@2 0@20 0@3 0@7 0@8 ", "0>1 1>2 2>3 3>20 3>7 7>8 "},
        {"pt3dstyle",
         "sections[0] {\n  pt3dstyle(1, 5, 5, 5)\n  pt3dadd(0, 0, 0, 10)\n  pt3dadd(10, 0, 0, 10) pt3dstyle(0)\n}\n",
         "0@0 0@10 ", "0>10 "},
    };
    for (const Case& c : cases)
    {
        SWCP::Graph graph;
        HOCReader reader(graph);
        LvTest::ScopedLogCapture log;
        ASSERT_TRUE(reader.Read({Write("case.hoc", c.text)})) << c.what << ": " << reader.GetError();
        std::map<int64_t, std::string> names;
        std::multiset<std::string> points;
        for (const SWCP::Vertex& v : graph.vertices)
        {
            names[v.id] = std::to_string(int(v.x));
            points.insert(std::to_string(v.type) + "@" + names[v.id]);
        }
        std::multiset<std::string> edges;
        for (const SWCP::Edge& e : graph.edges)
            edges.insert(names[e.idParent] + ">" + names[e.idChild]);
        EXPECT_EQ(Joined(points), c.points) << c.what;
        EXPECT_EQ(Joined(edges), c.edges) << c.what;
        EXPECT_EQ(log.Text().find("HOC import"), std::string::npos) << c.what << ": " << log.Text();
    }
    // Connects that NEURON refuses, a loop and one naming a section without points, hang nothing
    // and are named.
    const auto loop = Write("loop.hoc", soma + "sections[1] { pt3dadd(20, 0, 0, 2) }\n"
                                               "connect sections[1](0), sections[0](1)\n"
                                               "connect sections[0](0), sections[1](1)\n"
                                               "connect sections[1](0), sections[9](1)\n");
    SWCP::Graph graph;
    HOCReader reader(graph);
    LvTest::ScopedLogCapture log;
    ASSERT_TRUE(reader.Read({loop}));
    EXPECT_EQ(graph.vertices.size(), 3u);
    EXPECT_EQ(graph.edges.size(), 2u);
    const std::string prefix = "W: HOC import: " + loop.string() + ": line ";
    EXPECT_NE(
        log.Text().find(prefix + "7: a connect that closes a loop is not read: the section has no parent (1 line(s))"),
        std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find(prefix + "8: a connect naming a section without 3-D points is not read: the section "
                                       "has no parent (1 line(s))"),
              std::string::npos)
        << log.Text();
}

// The 3-D points of each section of a HOC text, as "x y z diameter" joined by ";".
std::multiset<std::string> SectionPoints(const std::string& text)
{
    std::multiset<std::string> sections;
    for (size_t at = text.find("sections[", text.find("create")); at != std::string::npos;
         at = text.find("sections[", at + 1))
    {
        const size_t open = text.find('{', at);
        if (open == std::string::npos || text.find_first_not_of("0123456789] ", at + 9) != open)
            continue;
        std::string points;
        const size_t close = text.find('}', open);
        for (size_t p = text.find("pt3dadd(", open); p < close; p = text.find("pt3dadd(", p + 1))
            points += text.substr(p + 8, text.find(')', p) - p - 8) + ";";
        sections.insert(points);
    }
    return sections;
}

// A junction of two diameters, as NEURON keeps it: a branch's first point at its parent's
// point with a width of its own (a 12 um dendrite leaving a 10 um soma too) is a node of its
// own there, and the export begins the branch with it, so that the file's sections come back
// point for point. A first point as wide as the parent's point there is the parent's node.
TEST_F(HOCFiles, AJunctionOfTwoDiametersKeepsBoth)
{
    const std::string file = "create sections[6]\n"
                             "soma.append()\nsections[0] { pt3dadd(-10, 0, 0, 10) pt3dadd(0, 0, 0, 10) }\n"
                             "dendrite.append()\nconnect sections[1](0), sections[0](1)\n"
                             "sections[1] { pt3dadd(0, 0, 0, 12) pt3dadd(20, 0, 0, 12) pt3dadd(40, 0, 0, 12) }\n"
                             "dendrite.append()\nconnect sections[2](0), sections[1](1)\n"
                             "sections[2] { pt3dadd(40, 0, 0, 2) pt3dadd(80, 20, 0, 2) }\n"
                             "dendrite.append()\nconnect sections[3](0), sections[1](1)\n"
                             "sections[3] { pt3dadd(40, 0, 0, 6) pt3dadd(80, -20, 0, 6) }\n"
                             "dendrite.append()\nconnect sections[4](0), sections[1](1)\n"
                             "sections[4] { pt3dadd(40, 0, 0, 12) pt3dadd(40, 40, 0, 12) }\n"
                             "axon.append()\nconnect sections[5](0), sections[0](0)\n"
                             "sections[5] { pt3dadd(-10, 0, 0, 4) pt3dadd(-20, 0, 0, 2) }\n";
    SWCP::Graph graph;
    HOCReader reader(graph);
    ASSERT_TRUE(reader.Read({Write("junction.hoc", file)}));
    std::map<int64_t, std::string> nodes;
    for (const SWCP::Vertex& v : graph.vertices)
        nodes[v.id] = std::to_string(int(v.x)) + "," + std::to_string(int(v.y)) + "/" + FormatDiameter(v.radius);
    std::multiset<std::string> edges;
    for (const SWCP::Edge& e : graph.edges)
        edges.insert(nodes[e.idParent] + ">" + nodes[e.idChild]);
    EXPECT_EQ(Joined(edges), "-10,0/10>-10,0/4 -10,0/10>0,0/10 -10,0/4>-20,0/2 0,0/10>0,0/12 0,0/12>20,0/12 "
                             "20,0/12>40,0/12 40,0/12>40,0/2 40,0/12>40,0/6 40,0/12>40,40/12 40,0/2>80,20/2 "
                             "40,0/6>80,-20/6 ");
    // Written again, every section holds the file's points and diameters.
    HOCWriter writer(graph);
    ASSERT_TRUE(writer.Write(m_dir / "again.hoc", "P", {}));
    EXPECT_EQ(Joined(SectionPoints(LvTest::ReadWholeFile(m_dir / "again.hoc"))), Joined(SectionPoints(file)));
}

// A dendrite 3 um wide leaving the end of a soma 20 um wide, as a HOC file writes it (its first
// point at the soma's end, 3 wide): the SWC export holds that point as a row of its own, the
// soma's end its parent, as the HOC export keeps it; our own HOC export, whose neurites begin at
// their soma point as wide as the neurite (labelled with the soma point's row), reads back
// without a node more.
TEST_F(HOCFiles, ADendritesFirstPointOnASomaIsARowOfTheSWCExport)
{
    const auto file = Write("cell.hoc", "create sections[2]\nsoma.append()\n"
                                        "sections[0] { pt3dadd(0, 0, 0, 20) pt3dadd(20, 0, 0, 20) }\n"
                                        "dendrite.append()\nconnect sections[1](0), sections[0](1)\n"
                                        "sections[1] { pt3dadd(20, 0, 0, 3) pt3dadd(50, 0, 0, 3) pt3dadd(80, 0, 0, 3) }\n");
    ASSERT_TRUE(Loaded()->IngestHOCs({file}, "P", m_frame));
    auto manager = Loaded();
    ASSERT_TRUE(manager->DumpSWC(m_dir / "cell.swc", m_frame, "P"));
    std::vector<std::string> rows;
    std::istringstream lines(LvTest::ReadWholeFile(m_dir / "cell00000.swc"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            rows.push_back(line);
    EXPECT_EQ(rows, (std::vector<std::string>{"1 1 0 0 0 10 -1", "2 1 20 0 0 10 1", "3 3 20 0 0 1.5 2",
                                              "4 3 50 0 0 1.5 3", "5 3 80 0 0 1.5 4"}));
    // Our HOC export of it, read again: the same five nodes.
    ASSERT_TRUE(manager->DumpHOC(m_dir / "out.hoc", m_frame, "P"));
    ASSERT_TRUE(manager->IngestHOCs({m_dir / "out.hoc"}, "P", m_frame));
    EXPECT_EQ(Loaded()->GetGraph().vertices.size(), 5u);
    // An SWC-made dendrite on the soma's end (no point of its own there) is written beginning at
    // the soma's end as wide as the dendrite, and reads back as it was: four nodes.
    SWCP::Graph graph;
    graph.vertices = {SWCP::Vertex(1, 1, 0, 0, 0, 10.0f), SWCP::Vertex(2, 1, 20, 0, 0, 10.0f),
                      SWCP::Vertex(3, 3, 50, 0, 0, 1.5f), SWCP::Vertex(4, 3, 80, 0, 0, 1.5f)};
    graph.edges = {{1, 2}, {2, 3}, {3, 4}};
    HOCWriter writer(graph);
    ASSERT_TRUE(writer.Write(m_dir / "swc.hoc", "P", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    EXPECT_NE(LvTest::ReadWholeFile(m_dir / "swc.hoc").find("\tpt3dadd(20, 0, 0, 3) // SWC ID = 2\r\n"),
              std::string::npos);
    SWCP::Graph back;
    HOCReader reader(back);
    ASSERT_TRUE(reader.Read({m_dir / "swc.hoc"}));
    EXPECT_EQ(back.vertices.size(), 4u);
}

TEST_F(HOCFiles, TheReaderSurvivesAMegabyteLine)
{
    std::string line(1 << 20, 'a');
    line += "1, 2, 3, 4";
    std::string digits(1 << 20, '1');
    const auto file = Write("long.hoc", line + "\n" + std::string(1 << 20, 'b') + ".append()\nsections[0] {\n" + digits +
                                            ", 2, 3, 4\n" + std::string(1 << 20, '-') + "\n}\n");
    SWCP::Graph graph;
    HOCReader reader(graph);
    // The run of ones is too large for a float: refused, not crashed.
    EXPECT_FALSE(reader.Read({file}));
    EXPECT_NE(reader.GetError().find("stof argument out of range"), std::string::npos);
    EXPECT_TRUE(graph.vertices.empty());
    const auto fine = Write("fine.hoc", std::string(1 << 20, 'b') + ".append()\nsections[0] {\n" +
                                            std::string(1 << 20, ' ') + "7, 2, 3, 4\n}\n");
    ASSERT_TRUE(reader.Read({fine}));
    ASSERT_EQ(graph.vertices.size(), 1u);
    EXPECT_EQ(graph.vertices[0].x, 7.0);
}

TEST_F(HOCFiles, ExportAndImportRoundTripThroughTheStore)
{
    // A tree 1-2-3 with a branch 2-4 and a second skeleton 7-8; an edge to a missing node.
    for (auto [id, type] : std::vector<std::pair<int64_t, int>>{{1, 1}, {2, 3}, {3, 3}, {4, 3}, {7, 2}, {8, 2}})
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::VertexKey(id)), SWCP::Vertex(id, type, double(id), 1.0, 0.0, 0.5f));
    for (SWCP::Edge e : std::vector<SWCP::Edge>{{1, 2}, {2, 3}, {2, 4}, {7, 8}, {8, 99}})
        m_db.SetValue(m_db.ScopedKey(SkeletonRecords::EdgeKey(e)), e);
    m_db.SetValue(m_db.ScopedKey(SkeletonRecords::SectionMappingKey(1, 9)), SkeletonRecords::SectionMapping{1, 9});
    auto manager = Loaded();
    ASSERT_TRUE(manager->DumpHOC(m_dir / "out.hoc", m_frame, "P"));
    const std::string text = LvTest::ReadWholeFile(m_dir / "out.hoc");
    // The SWC numbers are the rows of each skeleton's SWC export.
    EXPECT_NE(text.find("pt3dadd(8, 1, 0, 1) // SWC ID = 2"), std::string::npos) << text;
    EXPECT_NE(text.find("pt3dadd(4, 1, 0, 1) // SWC ID = 4"), std::string::npos) << text;

    ASSERT_TRUE(manager->IngestHOCs({m_dir / "out.hoc"}, "P", m_frame));
    auto back = Loaded();
    ASSERT_EQ(back->GetGraph().vertices.size(), 6u);
    // Same links (by position), same types.
    std::multiset<std::string> links;
    for (const auto& [a, b] : back->GetEdgeVertexPairs())
    {
        const SWCP::Vertex& p = back->GetGraph().vertices[size_t(a)];
        const SWCP::Vertex& c = back->GetGraph().vertices[size_t(b)];
        links.insert(std::to_string(std::min(p.x, c.x)) + "-" + std::to_string(std::max(p.x, c.x)));
    }
    EXPECT_EQ(links, (std::multiset<std::string>{"1.000000-2.000000", "2.000000-3.000000", "2.000000-4.000000",
                                                 "7.000000-8.000000"}));
    std::multiset<int> types;
    for (const SWCP::Vertex& v : back->GetGraph().vertices)
        types.insert(v.type);
    EXPECT_EQ(types, (std::multiset<int>{1, 2, 2, 3, 3, 3}));
    // Every node carries its section; the earlier mapping of node 1 is gone.
    EXPECT_EQ(back->GetSectionMapping().size(), 6u);
    EXPECT_EQ(StoredKeys("sectionMapping::").size(), 6u);

    // Refused imports leave the store as it was: no file opens, or a number does not convert.
    const auto before = StoredNodes().size();
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(back->IngestHOCs({m_dir / "missing.hoc"}, "P", m_frame));
    EXPECT_FALSE(back->IngestHOCs({Write("bad.hoc", "sections[0] {\n-, 1, 2, 3\n}\n")}, "P", m_frame));
    EXPECT_NE(log.Text().find("invalid stof argument"), std::string::npos);
    EXPECT_EQ(StoredNodes().size(), before);
}

} // namespace
