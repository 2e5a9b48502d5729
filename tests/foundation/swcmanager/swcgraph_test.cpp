// The SWC text reader and writer: what a text yields (vertices, edges, roots, comments), how
// failures are told, and the parents the writer derives from the edges.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/swcmanager/swcgraph.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

std::string Ids(const std::vector<SWCP::Vertex>& vertices)
{
    std::string text;
    for (const SWCP::Vertex& v : vertices)
        text += std::to_string(v.id) + " ";
    return text;
}

std::string Edges(const std::vector<SWCP::Edge>& edges)
{
    std::string text;
    for (const SWCP::Edge& e : edges)
        text += std::to_string(e.idParent) + ">" + std::to_string(e.idChild) + " ";
    return text;
}

// The id and parent columns of the writer's rows.
std::string Parents(const std::string& swc)
{
    std::istringstream lines(swc);
    std::string line;
    std::string text;
    while (std::getline(lines, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string id, type, x, y, z, radius, parent;
        fields >> id >> type >> x >> y >> z >> radius >> parent;
        text += id + ":" + parent + " ";
    }
    return text;
}

TEST(SWCParser, ReadsWhatTheTextHolds)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::string ids;
        std::string edges;
        size_t roots;
        std::vector<std::string> meta;
    };
    const Case cases[] = {
        {"", true, "", "", 0, {}},
        {"  \n\t\r\n# only comments\n\n", true, "", "", 0, {" only comments"}},
        {"#\n  # word\n", true, "", "", 0, {"", " word"}},
        {"1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", true, "1 2 ", "1>2 ", 1, {}},
        {"1 1 0 0 0 1 -1\r\n2 3 1 0 0 1 1\r3 3 1 0 0 1 2", true, "1 2 3 ", "1>2 2>3 ", 1, {}},
        // Base 0 integers: octal and hexadecimal; a negative id; a parent of -2 is no root.
        {"010 1 0 0 0 1 -1\n0x1A 1 0 0 0 1 -2\n-5 1 0 0 0 1 -1\n", true, "8 26 -5 ", "-2>26 ", 2, {}},
        // Signs and long decimals: 18 digits, 19, and one past the range (saturated as strtoll does).
        {"+7 1 0 0 0 1 -1\n123456789012345678 1 0 0 0 1 +7\n1234567890123456789 1 0 0 0 1 -1\n"
         "99999999999999999999 1 0 0 0 1 -1\n",
         true, "7 123456789012345678 1234567890123456789 9223372036854775807 ", "7>123456789012345678 ", 3, {}},
        // Two records on one line.
        {"1 1 0 0 0 1 -1 2 1 0 0 0 1 1\n", true, "1 2 ", "1>2 ", 1, {}},
        // Integers written as decimals, as numpy.savetxt writes every field ("%.18e"), read as
        // NEURON's Import3d_SWC_read reads them; a base-0 octal integer stays octal, its decimal
        // form is decimal.
        {"1.000000000000000000e+00 1.000000000000000000e+00 0.000000000000000000e+00 "
         "0.000000000000000000e+00 0.000000000000000000e+00 1.000000000000000000e+00 -1.000000000000000000e+00\n"
         "2.000000000000000000e+00 3.000000000000000000e+00 1.500000000000000000e+00 "
         "0.000000000000000000e+00 0.000000000000000000e+00 5.000000000000000000e-01 1.000000000000000000e+00\n",
         true, "1 2 ", "1>2 ", 1, {}},
        {"1.0 1. 0 0 0 1 -1.0\n2E0 3.00 1 0 0 1 1.0\n010.0 1 0 0 0 1 2.0e+00\n", true, "1 2 10 ", "1>2 2>10 ", 1, {}},
        // A byte-order mark before the text (Windows tools write one) is no part of it.
        {"\xEF\xBB\xBF" "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", true, "1 2 ", "1>2 ", 1, {}},
        {"\xEF\xBB\xBF# made on Windows\n1 1 0 0 0 1 -1\n", true, "1 ", "", 1, {" made on Windows"}},
    };
    for (const Case& c : cases)
    {
        SWCP::Parser parser;
        SWCP::Graph graph;
        EXPECT_EQ(parser.ReadSWC(c.text, graph), c.ok) << c.text;
        EXPECT_EQ(Ids(graph.vertices), c.ids) << c.text;
        EXPECT_EQ(Edges(graph.edges), c.edges) << c.text;
        EXPECT_EQ(graph.rootIDs.size(), c.roots) << c.text;
        EXPECT_EQ(graph.meta, c.meta) << c.text;
        EXPECT_EQ(parser.GetErrorMessage(), "") << c.text;
        for (const SWCP::Vertex& v : graph.vertices)
            EXPECT_FALSE(v.visited);
    }
}

// Every form of number strtod reads gives the value it gives: plain decimals, and those the
// reader's quick path hands on (signs and points first, hexadecimal, out of range, subnormal).
TEST(SWCParser, ReadsCoordinatesAsTheCLibraryDoes)
{
    // Finite numbers only: infinities and NaNs are no positions (TellsEachFailureWithItsLine).
    const char* const numbers[] = {"12.25", "-3.5e2", "007.5",  "-0",        "+1.5",     "-.5",
                                   ".25",   "0x1p3",  "-0X1.8p1", "1e-310", "-4.9e-324", "1.7976931348623157e308"};
    std::string text;
    // A radius is a float: the largest double is no radius (its row takes 1 there).
    for (const char* number : numbers)
        text += std::string("1 1 ") + number + " " + number + " " + number + " " +
                (std::isfinite(float(std::strtod(number, nullptr))) ? number : "1") + " -1\n";
    SWCP::Parser parser;
    SWCP::Graph graph;
    ASSERT_TRUE(parser.ReadSWC(text.c_str(), graph)) << parser.GetErrorMessage();
    ASSERT_EQ(graph.vertices.size(), std::size(numbers));
    for (size_t i = 0; i < std::size(numbers); ++i)
    {
        const double expected = std::strtod(numbers[i], nullptr);
        const SWCP::Vertex& v = graph.vertices[i];
        for (double value : {v.x, v.y, v.z})
            EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected)) << numbers[i];
        const float radius = std::isfinite(float(expected)) ? float(expected) : 1.0f;
        EXPECT_EQ(std::bit_cast<uint32_t>(v.radius), std::bit_cast<uint32_t>(radius)) << numbers[i];
    }
}

// Under a comma-decimal locale the C library would stop at the "."; the reader must not.
TEST(SWCParser, ReadsDecimalPointsWhateverTheLocale)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    if (!locale.Active())
        GTEST_SKIP() << LvTest::kCommaDecimalLocale << " is not installed";
    SWCP::Parser parser;
    SWCP::Graph graph;
    ASSERT_TRUE(parser.ReadSWC("1 1 0.5 -2.25 3e-1 0.75 -1\n", graph)) << parser.GetErrorMessage();
    ASSERT_EQ(graph.vertices.size(), 1u);
    EXPECT_EQ(graph.vertices[0].x, 0.5);
    EXPECT_EQ(graph.vertices[0].y, -2.25);
    EXPECT_EQ(graph.vertices[0].z, 0.3);
    EXPECT_EQ(graph.vertices[0].radius, 0.75f);
}

TEST(SWCParser, TellsEachFailureWithItsLine)
{
    struct Case
    {
        const char* text;
        std::string message;
        std::string ids;
    };
    const Case cases[] = {
        {"1 x", "Error at line: 1, wrong coordinates. You need to specify type as an integer value.\n"
                "Error at line: 1, unexpected symbol:x\n",
         ""},
        {"1 1 0 y", "Error at line: 1, wrong coordinates. You need to specify coordinates as three double values.\n"
                    "Error at line: 1, unexpected symbol:y\n",
         ""},
        {"1 1 0 0 0 r 1\n", "Error at line: 1, wrong radius. You need to specify a radius as a float value.\n"
                            "Error at line: 1, unexpected symbol:r\n",
         ""},
        // A record without its parent takes the next line's first number; the rest of that
        // line is then one field short.
        {"1 1 0 0 0 1\n2 1 0 0 0 1 1\n",
         "Error at line: 2, wrong parent. You need to specify an id of a perent, or -1 if there is no parent.\n"
         "Error at line: 2, unexpected symbol:\n\n",
         "1 "},
        // Text after the seventh field starts a further record.
        {"1 1 0 0 0 1 -1 z\n", "Error at line: 1, unexpected symbol:z\n", "1 "},
        // A last record cut short at the end: its field message only.
        {"1 1 0 0 0 1 -1\n2 1 0 0 0",
         "Error at line: 2, wrong radius. You need to specify a radius as a float value.\n", "1 "},
        // A number that runs on into other text is no number: the record is refused, its
        // field and text told once, not read as its leading digits.
        {"1 1 0 0 0 1 -1\n2 1 0 0 20.5x0 1 1\n", "Error at line: 2, wrong z: \"20.5x0\" is not a number.\n", "1 "},
        {"1 1 0 0 0 1 -1\n2 1 0 0 0 1 16x\n", "Error at line: 2, wrong parent: \"16x\" is not a number.\n", "1 "},
        {"5x 1 0 0 0 1 -1\n", "Error at line: 1, wrong id: \"5x\" is not a number.\n", ""},
        {"1 1 0x1Ag 0 0 1 -1\n", "Error at line: 1, wrong x: \"0x1Ag\" is not a number.\n", ""},
        {"1 1 0 0 0 1.5.2 -1\n", "Error at line: 1, wrong radius: \"1.5.2\" is not a number.\n", ""},
        // A record short of its parent takes the next line's id, which runs on.
        {"1 1 0 0 0 1\n2x 1 0 0 0 1 1\n", "Error at line: 2, wrong parent: \"2x\" is not a number.\n", ""},
        // An integer field with a fraction is no id, type or parent; trailing text after a
        // decimal form runs on as after an integer.
        {"1 1 0 0 0 1 -1\n2.5 1 0 0 0 1 1\n", "Error at line: 2, wrong id: \"2.5\" is not a whole number.\n", "1 "},
        {"1 1.5e0 0 0 0 1 -1\n", "Error at line: 1, wrong type: \"1.5e0\" is not a whole number.\n", ""},
        {"1 1 0 0 0 1 -1\n2 1 0 0 0 1 1.000001\n",
         "Error at line: 2, wrong parent: \"1.000001\" is not a whole number.\n", "1 "},
        {"1 1 0 0 0 1 -1\n2 1 0 0 0 1 1.0x\n", "Error at line: 2, wrong parent: \"1.0x\" is not a number.\n", "1 "},
        // An infinity or a NaN is no position or radius, nor a number beyond the field's type
        // (a double's range for a position, a float's for a radius): refused, not stored.
        {"1 1 0 0 0 1 -1\n2 1 nan 0 0 1 1\n", "Error at line: 2, wrong x: \"nan\" is not a finite number.\n", "1 "},
        {"1 1 0 inf 0 1 -1\n", "Error at line: 1, wrong y: \"inf\" is not a finite number.\n", ""},
        {"1 1 0 0 -infinity 1 -1\n", "Error at line: 1, wrong z: \"-infinity\" is not a finite number.\n", ""},
        {"1 1 1e400 0 0 1 -1\n", "Error at line: 1, wrong x: \"1e400\" is not a finite number.\n", ""},
        {"1 1 0 0 0 NaN -1\n", "Error at line: 1, wrong radius: \"NaN\" is not a finite number.\n", ""},
        {"1 1 0 0 0 1e39 -1\n", "Error at line: 1, wrong radius: \"1e39\" is not a finite number.\n", ""},
        // Line numbers count from the first line after a byte-order mark.
        {"\xEF\xBB\xBF" "1 1 0 0 0 1 -1\n2 1 0 0 0 1 16x\n", "Error at line: 2, wrong parent: \"16x\" is not a number.\n",
         "1 "},
    };
    for (const Case& c : cases)
    {
        SWCP::Parser parser;
        SWCP::Graph graph;
        EXPECT_FALSE(parser.ReadSWC(c.text, graph)) << c.text;
        EXPECT_EQ(parser.GetErrorMessage(), c.message) << c.text;
        EXPECT_EQ(Ids(graph.vertices), c.ids) << c.text;
    }
}

TEST(SWCParser, KeepsEarlierMessagesAndStartsFromEmptyLists)
{
    SWCP::Parser parser;
    SWCP::Graph graph;
    EXPECT_FALSE(parser.ReadSWC("1 1 0 0 0 1 -1\n2 q", graph));
    const std::string first = parser.GetErrorMessage();
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(parser.ReadSWC("7 1 0 0 0 1 -1\n", graph));
    EXPECT_EQ(Ids(graph.vertices), "7 ");
    EXPECT_EQ(parser.GetErrorMessage(), first);
}

TEST(SWCParser, ReadsStreamsAndFilesAndRefusesAMissingFile)
{
    LvTest::TempDir dir;
    std::string text;
    for (int i = 1; i <= 3000; ++i)
        text += std::to_string(i) + " 2 " + std::to_string(i) + ".5 0 0 0.25 " + std::to_string(i - 1 == 0 ? -1 : i - 1) +
                "\n";
    std::ofstream(dir / "big.swc", std::ios::binary) << text;
    SWCP::Parser parser;
    SWCP::Graph fromFile;
    ASSERT_TRUE(parser.ReadSWCFromFile((dir / "big.swc").string(), fromFile));
    std::istringstream stream(text);
    SWCP::Graph fromStream;
    ASSERT_TRUE(parser.ReadSWC(stream, fromStream));
    ASSERT_EQ(fromFile.vertices.size(), 3000u);
    EXPECT_EQ(fromStream.vertices.size(), 3000u);
    EXPECT_EQ(fromFile.edges.size(), 2999u);
    EXPECT_DOUBLE_EQ(fromFile.vertices[2999].x, 3000.5);
    EXPECT_FLOAT_EQ(fromFile.vertices[0].radius, 0.25f);

    SWCP::Graph untouched;
    untouched.vertices.emplace_back(4, 1, 0, 0, 0, 1);
    const std::string missing = (dir / "missing.swc").string();
    // The error text is the exported parser's own; the system's reason goes to the log. A
    // folder given as the file is refused in the same words.
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(parser.ReadSWCFromFile(missing, untouched));
    EXPECT_EQ(parser.GetErrorMessage(), "Error: Can not open file: " + missing + "\n");
    EXPECT_NE(log.Text().find(missing + " cannot be opened: No such file or directory"), std::string::npos)
        << log.Text();
    EXPECT_EQ(untouched.vertices.size(), 1u);
    SWCP::Parser folder;
    EXPECT_FALSE(folder.ReadSWCFromFile(dir.Path().string(), untouched));
    EXPECT_EQ(folder.GetErrorMessage(), "Error: Can not open file: " + dir.Path().string() + "\n");
    EXPECT_NE(log.Text().find(dir.Path().string() + " is a folder, not a file"), std::string::npos) << log.Text();
}

TEST(SWCGenerator, DerivesParentsFromTheEdges)
{
    struct Case
    {
        std::vector<SWCP::Edge> edges;
        std::string parents;
        std::string error;
    };
    const Case cases[] = {
        // Node 2 with two parents keeps the first; node 3 is re-rooted below it.
        {{{1, 2}, {3, 2}}, "1:-1 2:1 3:2 ", ""},
        {{{1, 2}, {2, 3}, {3, 1}}, "1:3 2:1 3:2 ", ""},
        {{{9, 3}, {3, 1}, {1, 3}}, "1:3 2:-1 3:9 9:-1 ", "Loop detected!\n"},
        // A vertex without an edge is a root whatever rootIDs says.
        {{}, "1:-1 2:-1 3:-1 ", ""},
    };
    for (const Case& c : cases)
    {
        SWCP::Graph graph;
        for (int64_t id : {1, 2, 3})
            graph.vertices.emplace_back(id, 3, 0.1, 2.0, 1e-5, 0.5f);
        if (c.parents.find("9:") != std::string::npos)
            graph.vertices.emplace_back(9, 3, 0.0, 0.0, 0.0, 1.0f);
        graph.rootIDs = {2};
        graph.edges = c.edges;
        SWCP::Generator generator;
        std::string text;
        EXPECT_TRUE(generator.Write(text, graph));
        EXPECT_EQ(Parents(text), c.parents);
        EXPECT_EQ(generator.GetErrorMessage(), c.error);
    }
}

TEST(SWCGenerator, WritesRowsThatReadBack)
{
    SWCP::Graph graph;
    graph.meta = {" made by hand", ""};
    graph.vertices = {SWCP::Vertex(5, 1, 0.1, -2.0, 3.25, 0.3f), SWCP::Vertex(6, 7, 1e-5, 2.5e6, 0.0, 1.0f)};
    graph.edges = {{5, 6}};
    SWCP::Generator generator;
    std::string text;
    ASSERT_TRUE(generator.Write(text, graph));
    EXPECT_EQ(text, "# made by hand\n#\n 5 1 0.1 -2 3.25 0.3 -1\n 6 7 1e-05 2500000 0 1 5\n");
    SWCP::Parser parser;
    SWCP::Graph back;
    ASSERT_TRUE(parser.ReadSWC(text.c_str(), back));
    ASSERT_EQ(back.vertices.size(), 2u);
    EXPECT_EQ(back.vertices[1].x, 1e-5);
    EXPECT_EQ(back.vertices[1].type, 7);
    EXPECT_EQ(Edges(back.edges), "5>6 ");
    EXPECT_EQ(back.meta, graph.meta);

    // Every digit a position (a double) and a radius (a float) hold comes back.
    SWCP::Graph fine;
    fine.vertices = {SWCP::Vertex(7, 3, 1.0 / 3.0, -2.0 / 3.0, 12345.678901234567, 0.123456789f)};
    ASSERT_TRUE(generator.Write(text, fine));
    ASSERT_TRUE(parser.ReadSWC(text.c_str(), back)) << text;
    ASSERT_EQ(back.vertices.size(), 1u);
    EXPECT_EQ(back.vertices[0].x, 1.0 / 3.0) << text;
    EXPECT_EQ(back.vertices[0].y, -2.0 / 3.0) << text;
    EXPECT_EQ(back.vertices[0].z, 12345.678901234567) << text;
    EXPECT_EQ(back.vertices[0].radius, 0.123456789f) << text;

    LvTest::TempDir dir;
    EXPECT_TRUE(generator.WriteToFile((dir / "out.swc").string(), graph));
    const std::string nowhere = (dir / "no" / "out.swc").string();
    EXPECT_FALSE(generator.WriteToFile(nowhere, graph));
    EXPECT_EQ(generator.GetErrorMessage(), "Error: Can not open file: " + nowhere + "\n");
}

} // namespace
