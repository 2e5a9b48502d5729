// SWC import and export, the CSV exports, MouseLight neurons and voltage files, on a real
// project store with files in a temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "filelayouts.h"
#include "projectfileio/coordinateframe.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "skeletontesting.h"
#include "testsupport.h"

namespace
{

using LvTest::Text;

class SkeletonFiles : public LvTest::SkeletonStoreTest
{
protected:
    std::filesystem::path Write(const std::string& name, const std::string& text)
    {
        LvTest::WriteWholeFile(m_dir / name, text);
        return m_dir / name;
    }
    // "id:parent" of every stored edge's child, and the stored ids.
    std::string StoredIds()
    {
        std::vector<int64_t> ids;
        for (const auto& [key, v] : StoredNodes())
            ids.push_back(v.id);
        std::sort(ids.begin(), ids.end());
        return Text(ids);
    }
    // Every stored node (id, type, position, radius) and edge key, a line each.
    std::string StoredText()
    {
        std::ostringstream text;
        for (const auto& [key, v] : StoredNodes())
            text << v.id << ' ' << v.type << ' ' << v.x << ' ' << v.y << ' ' << v.z << ' ' << v.radius << '\n';
        for (const std::string& key : StoredKeys("edge::"))
            text << key << '\n';
        return text.str();
    }
    // The data rows of a written SWC or CSV file.
    static std::vector<std::string> Rows(const std::filesystem::path& path, bool csv = false)
    {
        std::vector<std::string> rows;
        std::istringstream lines(LvTest::ReadWholeFile(path));
        std::string line;
        bool header = csv;
        while (std::getline(lines, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            if (header)
            {
                header = false;
                continue;
            }
            rows.push_back(line);
        }
        return rows;
    }
    ProjectIO::CoordinateFrame m_frame;
};

std::string Chain(int rows, int firstId = 1)
{
    std::string text;
    for (int i = 0; i < rows; ++i)
        text += std::to_string(firstId + i) + " 3 " + std::to_string(i) + " 0 0 1 " +
                (i == 0 ? std::string("-1") : std::to_string(firstId + i - 1)) + "\n";
    return text;
}

TEST_F(SkeletonFiles, ImportShiftsFilesApartAndReadsTheirOffsets)
{
    const auto a = Write("a.swc", "# made by hand\n# OFFSET 10 0 0\n" + Chain(100));
    const auto b = Write("b.swc", "# OFFSET\n" + Chain(50)); // no numbers: a comment like any other... refused
    SWCManager importer;
    importer.InjectDB(m_db);
    LvTest::ScopedLogCapture log;
    // A short offset line refuses the import and leaves the store as it was.
    EXPECT_FALSE(importer.IngestSWCs({a, b}, "p", m_frame));
    EXPECT_NE(log.Text().find("b.swc: line 1: the offset line needs three numbers"), std::string::npos) << log.Text();
    EXPECT_TRUE(StoredNodes().empty());

    const auto c = Write("c.swc", Chain(50));
    ASSERT_TRUE(importer.IngestSWCs({a, c}, "p", m_frame));
    auto manager = Loaded();
    ASSERT_EQ(manager->GetGraph().vertices.size(), 150u);
    // The second file's 1 becomes 101 and its parent 3 becomes 103.
    EXPECT_EQ(manager->GetGraph().vertices.front().id, 1);
    EXPECT_EQ(manager->GetGraph().vertices.back().id, 150);
    EXPECT_EQ(Text(manager->GetAdjacency().at(104)), "103 105 ");
    // The offset shifts the first file's x only.
    EXPECT_EQ(manager->GetVertex(1).position.x, 10.0f);
    EXPECT_EQ(manager->GetVertex(101).position.x, 0.0f);
    EXPECT_EQ(manager->GetComponentNodes().size(), 2u);

    // A file numbered otherwise moves past the largest id instead of replacing nodes.
    const auto d = Write("d.swc", Chain(3, 7));
    ASSERT_TRUE(importer.IngestSWCs({c, d}, "p", m_frame));
    auto shifted = Loaded();
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& v : shifted->GetGraph().vertices)
        ids.push_back(v.id);
    EXPECT_EQ(ids.size(), 53u);
    EXPECT_EQ(ids[50], 51);
    EXPECT_EQ(ids[52], 53);
}

TEST_F(SkeletonFiles, ImportRefusesBadFilesAndLeavesTheStoreAlone)
{
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("ok.swc", Chain(4))}, "p", m_frame));
    const std::string before = StoredIds();
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Each bad file follows a good one of other ids: the whole import is refused, the file,
    // the line, the field and its text told.
    const Case cases[] = {
        {"1 3 0 0 0 1 -1\n2 3;0 0 0 0 1 1\n", "bad.swc: line 2: field type is not a number: \"3;0\""},
        {"1 3 0 0 0 1 -1\n2 3 zero 0 0 1 1\n", "bad.swc: line 2: field x is not a number: \"zero\""},
        {"1 3 0 0 0 1e99 -1\n", "bad.swc: line 1: field radius is out of range: \"1e99\""},
        {"1 3 0 0 0 1\n", "bad.swc: line 1: a row needs seven fields"},
        // Numbers that run on into other text are no numbers, not their leading digits.
        {"1 3 0 0 0 1 -1\n2 3 1 0 20.5x0 1 1\n", "bad.swc: line 2: field z is not a number: \"20.5x0\""},
        {"1 3 0 0 0 1 -1\n2 3 1 0 0 1 16x\n", "bad.swc: line 2: field parent is not a number: \"16x\""},
        {"1 3 0 0 0 1 -1\n2x 3 1 0 0 1 1\n", "bad.swc: line 2: field id is not a number: \"2x\""},
        {"1 3 0 0 0 1 -1\nb 3 1 0 0 1 1\n", "bad.swc: line 2: field id is not a number: \"b\""},
        {"1 3 0 0 0 1 -1\n2 3 1 0 0 1 -\n", "bad.swc: line 2: field parent is not a number: \"-\""},
        {"# OFFSET 1x 0 0\n1 3 0 0 0 1 -1\n", "bad.swc: line 1: field offset x is not a number: \"1x\""},
        // An integer field may be written as a decimal, but must hold a whole number.
        {"1 3 0 0 0 1 -1\n2.5 3 1 0 0 1 1\n", "bad.swc: line 2: field id is not a whole number: \"2.5\""},
        {"1 3.5e0 0 0 0 1 -1\n", "bad.swc: line 1: field type is not a whole number: \"3.5e0\""},
        {"1 3 0 0 0 1 -1\n2 3 1 0 0 1 1.000001\n", "bad.swc: line 2: field parent is not a whole number: \"1.000001\""},
        {"1 3 0 0 0 1 -1\n2 3 1 0 0 1 1.0x\n", "bad.swc: line 2: field parent is not a number: \"1.0x\""},
        // A file that gives no row would replace the skeleton with nothing.
        {"# exported by hand\n# no rows yet\n\n", "bad.swc: no data rows"},
        {"", "bad.swc: no data rows"},
        {"1 3 0 0 0 1 -1\n1 3 1 0 0 1 1\n", "the id 1 is given twice"},
        {"1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 1 0 0 1 2\n2 3 1 0 0 1 1\n5 3 1 0 0 1 1\n", "the id 2 is given twice"},
    };
    for (const Case& c : cases)
    {
        LvTest::ScopedLogCapture log;
        auto importer = Loaded();
        EXPECT_FALSE(importer->IngestSWCs({Write("good.swc", Chain(6, 20)), Write("bad.swc", c.text)}, "p", m_frame))
            << c.text;
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
        EXPECT_EQ(StoredIds(), before) << c.text;
    }
    // A file that cannot be opened is refused too.
    EXPECT_FALSE(Loaded()->IngestSWCs({m_dir / "missing.swc"}, "p", m_frame));
    EXPECT_EQ(StoredIds(), before);
}

// The table of numbers in SWC fields and pt3dadd arguments (skeletonnumbers.txt, whose NEURON
// column the host test checks against NEURON): each is stored as the value the table gives, or
// refuses its file with the table's words, naming the file and the line, the store unchanged.
TEST_F(SkeletonFiles, NumbersReadAsTheTableSays)
{
    std::istringstream table(LvTest::ReadWholeFile(LUMIVOX_SKELETON_NUMBERS));
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("ok.swc", Chain(4))}, "p", m_frame));
    const std::string before = StoredIds();
    std::string line;
    int rows = 0;
    while (std::getline(table, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        for (size_t at = 0;;)
        {
            const size_t bar = line.find(" | ", at);
            fields.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos)
                break;
            at = bar + 3;
        }
        ASSERT_EQ(fields.size(), 4u) << line;
        SCOPED_TRACE(line);
        ++rows;
        const bool hoc = fields[0] == "hoc";
        const std::string& text = fields[1];
        const std::filesystem::path path =
            hoc ? Write("number.hoc", "create sections[1]\nsections[0] {\n  pt3dadd(0, 0, 0, 2)\n  pt3dadd(" + text +
                                          ", 0, 0, 2)\n}\n")
                : Write("number.swc", "1 1 0 0 0 1 -1\n2 3 " + text + " 0 0 1 1\n");
        LvTest::ScopedLogCapture log;
        auto importer = Loaded();
        const bool stored = hoc ? importer->IngestHOCs({path}, "p", m_frame) : importer->IngestSWCs({path}, "p", m_frame);
        const std::string& expected = fields[3];
        if (expected.rfind("refused: ", 0) == 0)
        {
            EXPECT_FALSE(stored);
            const std::string message = path.string() + ": line " + (hoc ? "4" : "2") + ": " + expected.substr(9);
            EXPECT_NE(log.Text().find(message), std::string::npos) << log.Text();
            EXPECT_EQ(StoredIds(), before);
            continue;
        }
        ASSERT_TRUE(stored) << log.Text();
        // The second point: the HOC import numbers its nodes from 0, the SWC file from 1.
        const auto nodes = StoredNodes();
        const auto second = nodes.find(hoc ? "1" : "2");
        ASSERT_NE(second, nodes.end());
        EXPECT_EQ(float(second->second.x), std::strtof(expected.c_str(), nullptr));
        ASSERT_TRUE(Loaded()->IngestSWCs({Write("ok.swc", Chain(4))}, "p", m_frame));
    }
    EXPECT_GT(rows, 0) << "the table holds no row";
}

// An import over a stored skeleton leaves exactly its own records, each stored as its
// serialisation: records it puts again, stale ones beside them, keys in forms no import
// writes, and every section mapping of the earlier skeleton.
TEST_F(SkeletonFiles, ImportLeavesExactlyItsOwnRecordsOverAnEarlierSkeleton)
{
    for (const int64_t id : {1, 2, 3, 7, 12, 40})
        ASSERT_TRUE(m_db.SetValue("default::swcVertices::" + std::to_string(id), SWCP::Vertex(id, 1, 9, 9, 9, 9.0f)));
    for (const auto& [parent, child] : {std::pair<int64_t, int64_t>{1, 2}, {2, 3}, {3, 7}, {-5, 12}, {1, 40}})
        ASSERT_TRUE(m_db.SetValue("default::edge::" + std::to_string(parent) + "-" + std::to_string(child),
                                  SWCP::Edge(parent, child)));
    for (const char* key : {"swcVertices::02", "swcVertices::+3", "swcVertices::1x", "edge::01-2", "edge::1-02",
                            "edge::1--2", "edge::1", "sectionMapping::2-1", "sectionMapping::3-02"})
        ASSERT_TRUE(m_db.PutRaw(std::string("default::") + key, std::string(16, '\x01')));

    // Rows out of order, a parent that is no row of the file (-5), and ids past the old ones.
    const std::string text = "2 3 1.5 0 0 1 1\n1 1 0 0 0 2 -1\n3 3 0 1 0 1 1\n12 2 4 5 6 0.5 -5\n13 3 7 8 9 0.25 12\n";
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("over.swc", text)}, "p", m_frame));

    const std::vector<SWCP::Vertex> nodes{SWCP::Vertex(2, 3, 1.5, 0, 0, 1.0f), SWCP::Vertex(1, 1, 0, 0, 0, 2.0f),
                                          SWCP::Vertex(3, 3, 0, 1, 0, 1.0f), SWCP::Vertex(12, 2, 4, 5, 6, 0.5f),
                                          SWCP::Vertex(13, 3, 7, 8, 9, 0.25f)};
    const std::vector<SWCP::Edge> edges{SWCP::Edge(1, 2), SWCP::Edge(1, 3), SWCP::Edge(-5, 12), SWCP::Edge(12, 13)};
    std::map<std::string, std::string> expected;
    for (const SWCP::Vertex& v : nodes)
        expected["default::swcVertices::" + std::to_string(v.id)] = ProjectIO::DBAccessor::Encode(v);
    for (const SWCP::Edge& e : edges)
        expected["default::edge::" + std::to_string(e.idParent) + "-" + std::to_string(e.idChild)] =
            ProjectIO::DBAccessor::Encode(e);
    std::map<std::string, std::string> stored;
    for (const char* kind : {"default::swcVertices::", "default::edge::", "default::sectionMapping::"})
        m_db.VisitPrefixBytes(kind, [&](std::string_view key, std::string_view value)
                              { stored[std::string(key)] = std::string(value); });
    EXPECT_EQ(stored, expected);
}

// The same skeleton written by other tools: every field as numpy.savetxt writes it ("%.18e",
// blank-separated), integers as decimals, and either after a UTF-8
// byte-order mark (as Windows tools write). Each must store what the plain file stores, through
// both the SWC import and the Vaa3D import. (NEURON's Import3d_SWC_read reads the same ids,
// types and parents from them; the host's skeleton test runs it on a file numpy writes.)
TEST_F(SkeletonFiles, ImportReadsOtherToolsLayoutsAsThePlainFile)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f));
    const std::string plain =
        "# OFFSET 4 0 0\n1 1 0 0 0 3 -1\n2 3 1.5 0 0 0.5 1\n3 3 3 0.5 0 0.5 2\n4 4 0 -2 1 0.25 1\n";
    const std::string bom = "\xEF\xBB\xBF";
    auto savetxt = [](const std::string& rows)
    {
        // numpy.savetxt(path, rows): "%.18e" for every field, one blank between fields.
        std::istringstream lines(rows);
        std::string line, text;
        while (std::getline(lines, line))
        {
            if (line.empty() || line[0] == '#')
            {
                text += line + "\n";
                continue;
            }
            std::istringstream fields(line);
            std::string field;
            const char* separator = "";
            while (fields >> field)
            {
                char formatted[64];
                std::snprintf(formatted, sizeof formatted, "%.18e", std::stod(field));
                text += separator;
                text += formatted;
                separator = " ";
            }
            text += "\n";
        }
        return text;
    };
    const std::string numpy = savetxt(plain);
    ASSERT_NE(numpy.find("1.000000000000000000e+00 1.000000000000000000e+00"), std::string::npos) << numpy;
    const std::string variants[] = {
        numpy,
        "# OFFSET 4 0 0\n1.0 1.0 0 0 0 3 -1.0\n2.0 3. 1.5 0 0 0.5 1.0\n3.000 3E0 3 0.5 0 0.5 2.0e0\n4 4 0 -2 1 0.25 1\n",
        bom + plain,
        bom + numpy,
    };
    // The Vaa3D import reads no offset line (to it a comment like any other).
    auto rows = [](const std::string& text)
    {
        const size_t offset = text.find("# OFFSET 4 0 0\n");
        return offset == std::string::npos ? text : text.substr(0, offset) + text.substr(offset + 15);
    };
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("plain.swc", plain)}, "p", m_frame));
    const std::string expected = StoredText();
    ASSERT_TRUE(Loaded()->IngestSWCFromVaa3D(Write("plain.swc", rows(plain)), glm::vec3(100.0f), "p"));
    const std::string expectedVaa3D = StoredText();
    ASSERT_NE(expected, expectedVaa3D);
    for (const std::string& text : variants)
    {
        LvTest::ScopedLogCapture log;
        EXPECT_TRUE(Loaded()->IngestSWCs({Write("other.swc", text)}, "p", m_frame)) << text << log.Text();
        EXPECT_EQ(StoredText(), expected) << text;
        EXPECT_TRUE(Loaded()->IngestSWCFromVaa3D(Write("other.swc", rows(text)), glm::vec3(100.0f), "p"))
            << rows(text) << log.Text();
        EXPECT_EQ(StoredText(), expectedVaa3D) << rows(text);
    }
}

TEST_F(SkeletonFiles, ImportReadsTabsBlanksAndSkipsEmptyLines)
{
    const auto file = Write("mixed.swc", "#c\n1\t2\t1.5\t2\t3\t0.5\t-1\n\n   \n2 2 4 5 6 0.5 1\r\n");
    ASSERT_TRUE(Loaded()->IngestSWCs({file}, "p", m_frame));
    const auto nodes = StoredNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes.at("1").x, 1.5);
    EXPECT_EQ(nodes.at("2").z, 6.0);
    EXPECT_EQ(nodes.at("2").type, 2);
    EXPECT_EQ(StoredKeys("edge::"), std::vector<std::string>{"1-2"});
}

// The layouts older tracing tools and hand-made files have, which NEURON's Import3d_SWC_read
// reads alike (the host's skeleton test runs NEURON on them): columns aligned with runs of
// blanks and a leading blank, tabs among blanks, a comment line between rows, an indented
// comment, blank lines inside the leading comment block and between rows, blanks after the
// last field. Each stores what the plain file stores, through the SWC and the Vaa3D imports.
TEST_F(SkeletonFiles, ImportReadsAlignedColumnsAndCommentsAnywhere)
{
    const std::string plain = "1 1 0 0 0 3 -1\n2 3 1.5 0 0 0.5 1\n3 3 3 0.5 0 0.5 2\n4 4 0 -2 1 0.25 1\n";
    const std::string variants[] = {
        // printf("%5d %2d %9.3f %9.3f %9.3f %7.3f %5d"), as older tracing tools write.
        "    1  1     0.000     0.000     0.000   3.000    -1\n    2  3     1.500     0.000     0.000   0.500     1\n"
        "    3  3     3.000     0.500     0.000   0.500     2\n    4  4     0.000    -2.000     1.000   0.250     1\n",
        "1\t1 \t0\t0  0 3\t-1\n2 3 1.5 0 0 0.5 1   \n3\t\t3 3 0.5 0 0.5 2\t\n4 4 0 -2 1 0.25 1\n",
        // Lines ended by a lone carriage return, as old Mac tools end them.
        "1 1 0 0 0 3 -1\r2 3 1.5 0 0 0.5 1\r3 3 3 0.5 0 0.5 2\r4 4 0 -2 1 0.25 1\r",
        // Fields after the seventh are not read, as NEURON reads none.
        "1 1 0 0 0 3 -1 17 x\n2 3 1.5 0 0 0.5 1 0\n3 3 3 0.5 0 0.5 2\n4 4 0 -2 1 0.25 1 extra\n",
        "# licence\n#\n\n# of the file\n1 1 0 0 0 3 -1\n# the dendrite\n2 3 1.5 0 0 0.5 1\n   # indented\n"
        "\t#tabbed\n\n3 3 3 0.5 0 0.5 2\n\n4 4 0 -2 1 0.25 1\n\n",
    };
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("plain.swc", plain)}, "p", m_frame));
    const std::string expected = StoredText();
    ASSERT_TRUE(Loaded()->IngestSWCFromVaa3D(Write("plain.swc", plain), glm::vec3(100.0f), "p"));
    const std::string expectedVaa3D = StoredText();
    for (const std::string& text : variants)
    {
        LvTest::ScopedLogCapture log;
        EXPECT_TRUE(Loaded()->IngestSWCs({Write("aligned.swc", text)}, "p", m_frame)) << text << log.Text();
        EXPECT_EQ(StoredText(), expected) << text;
        EXPECT_TRUE(Loaded()->IngestSWCFromVaa3D(Write("aligned.swc", text), glm::vec3(100.0f), "p"))
            << text << log.Text();
        EXPECT_EQ(StoredText(), expectedVaa3D) << text;
    }
    // The offset of a leading comment block still shifts the file, blank lines or not.
    ASSERT_TRUE(
        Loaded()->IngestSWCs({Write("offset.swc", "# made by hand\n\n  # OFFSET  10 0 0\n" + plain)}, "p", m_frame));
    EXPECT_EQ(StoredNodes().at("2").x, 11.5);
}

// A row whose parent is no row of the file, or is the row itself, is stored as the file gives
// it, and a warning names the file, the line, the row and the fault, one line each.
TEST_F(SkeletonFiles, ImportWarnsOfParentsThatAreNoRows)
{
    for (const bool rising : {true, false})
    {
        // A negative parent other than -1 is no row either (NEURON takes it for a root).
        const std::string text =
            rising ? "# cell\n1 1 0 0 0 3 -1\n2 3 1 0 0 1 1\n\n3 3 2 0 0 1 9\n4 3 3 0 0 1 4\n5 3 4 0 0 1 -2\n"
                   : "# cell\n2 3 1 0 0 1 1\n1 1 0 0 0 3 -1\n\n3 3 2 0 0 1 9\n4 3 3 0 0 1 4\n5 3 4 0 0 1 -2\n";
        {
            // The Vaa3D import names them alike.
            LvTest::ScopedLogCapture log;
            ASSERT_TRUE(Loaded()->IngestSWCFromVaa3D(Write("broken-vaa3d.swc", text), glm::vec3(100.0f), "p"));
            EXPECT_NE(log.Text().find("broken-vaa3d.swc: line 5: the parent 9 of the row 3 is no row of the file"),
                      std::string::npos)
                << log.Text();
            EXPECT_NE(log.Text().find("broken-vaa3d.swc: line 6: the row 4 is its own parent"), std::string::npos)
                << log.Text();
        }
        LvTest::ScopedLogCapture log;
        ASSERT_TRUE(Loaded()->IngestSWCs({Write("broken.swc", text)}, "p", m_frame)) << log.Text();
        EXPECT_EQ(StoredKeys("edge::"), (std::vector<std::string>{"-2-5", "1-2", "4-4", "9-3"}));
        EXPECT_EQ(StoredNodes().size(), 5u);
        const std::string told = log.Text();
        EXPECT_NE(told.find("W: Skeleton import: " + (m_dir / "broken.swc").string() +
                            ": line 5: the parent 9 of the row 3 is no row of the file; stored as given"),
                  std::string::npos)
            << told;
        EXPECT_NE(told.find("broken.swc: line 6: the row 4 is its own parent; stored as given"), std::string::npos)
            << told;
        EXPECT_NE(told.find("broken.swc: line 7: the parent -2 of the row 5 is no row of the file"), std::string::npos)
            << told;
        EXPECT_EQ(told.find("the row 2 "), std::string::npos) << told;
    }
    // A file of many broken rows tells ten and counts the rest.
    std::string many = "1 1 0 0 0 3 -1\n";
    for (int i = 2; i <= 30; ++i)
        many += std::to_string(i) + " 3 1 0 0 1 " + std::to_string(i + 100) + "\n";
    LvTest::ScopedLogCapture log;
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("many.swc", many)}, "p", m_frame));
    EXPECT_NE(log.Text().find("many.swc: 19 more rows whose parent is no row or the row itself"), std::string::npos)
        << log.Text();
    EXPECT_EQ(log.Text().find("line 12:"), std::string::npos) << log.Text();
}

// Under a comma-decimal locale the C library would stop at every "."; the import reads the
// coordinates, radii and offset whole all the same.
TEST_F(SkeletonFiles, ImportReadsDecimalPointsWhateverTheLocale)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    if (!locale.Active())
        GTEST_SKIP() << LvTest::kCommaDecimalLocale << " is not installed";
    const auto file = Write("points.swc", "# OFFSET 0.5 0 0\n1 2 1.25 -2.5 3e-1 0.75 -1\n2 2 4.5 5 6 0.5 1\n");
    ASSERT_TRUE(Loaded()->IngestSWCs({file}, "p", m_frame));
    const auto nodes = StoredNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_FLOAT_EQ(float(nodes.at("1").x), 1.75f);
    EXPECT_FLOAT_EQ(float(nodes.at("1").y), -2.5f);
    EXPECT_FLOAT_EQ(float(nodes.at("1").z), 0.3f);
    EXPECT_FLOAT_EQ(float(nodes.at("2").x), 5.0f);
}

TEST_F(SkeletonFiles, Vaa3DRowsAreCentredAndFlipped)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f));
    const auto file = Write("v.swc", "# vaa3d\n1 2 10 10 10 1 -1\n2 2 12 10 10 1 1\n");
    ASSERT_TRUE(Loaded()->IngestSWCFromVaa3D(file, glm::vec3(100.0f), "p"));
    const auto nodes = StoredNodes();
    EXPECT_EQ(nodes.at("1").x, -45.0);
    EXPECT_EQ(nodes.at("1").y, 45.0);
    EXPECT_EQ(nodes.at("1").z, -45.0);
    EXPECT_FLOAT_EQ(nodes.at("1").radius, 0.5f);
    EXPECT_EQ(StoredKeys("edge::"), std::vector<std::string>{"1-2"});

    // A blank line or a comment among the rows is skipped, as in every SWC file; a file without
    // rows is refused and the store keeps the skeleton.
    const auto blank = Write("blank.swc", "1 2 10 10 10 1 -1\n\n  # between\n2 2 12 10 10 1 1\n");
    EXPECT_TRUE(Loaded()->IngestSWCFromVaa3D(blank, glm::vec3(100.0f), "p"));
    EXPECT_EQ(StoredKeys("edge::"), std::vector<std::string>{"1-2"});
    EXPECT_FALSE(Loaded()->IngestSWCFromVaa3D(Write("empty.swc", "# nothing\n"), glm::vec3(100.0f), "p"));
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(Loaded()->IngestSWCFromVaa3D(Write("runs-on.swc", "1 2 10 10 10 1 -1\n2 2 12 10 10 1 1x\n"),
                                              glm::vec3(100.0f), "p"));
    EXPECT_NE(log.Text().find("runs-on.swc: line 2: field parent is not a number: \"1x\""), std::string::npos)
        << log.Text();
    EXPECT_EQ(StoredNodes().size(), 2u);
}

TEST_F(SkeletonFiles, GraphImportAddsToTheStore)
{
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("ok.swc", Chain(2))}, "p", m_frame));
    SWCP::Graph graph;
    graph.vertices = {SWCP::Vertex(2, 5, 9, 9, 9, 2), SWCP::Vertex(3, 5, 1, 1, 1, 2)};
    graph.edges = {{2, 3}};
    ASSERT_TRUE(Loaded()->IngestSWCGraph(graph, m_frame));
    const auto nodes = StoredNodes();
    EXPECT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes.at("2").type, 5);
    EXPECT_EQ(StoredKeys("edge::").size(), 2u);
}

TEST_F(SkeletonFiles, ExportWritesOneTreeFilePerComponent)
{
    // Two skeletons: a branch 1-(2-(4), 3) and a pair 10-11.
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("in.swc", "1 1 0 0 0 2 -1\n2 3 1 0 0 1 1\n3 3 0 1 0 1 1\n4 3 2 0 0 1 2\n"),
                                      Write("in2.swc", "1 2 0.1 0 0 1 -1\n2 2 5 0 0 1 1\n")},
                                     "p", m_frame));
    auto manager = Loaded();
    ASSERT_TRUE(manager->DumpSWC(m_dir / "out.swc", m_frame, "MyProject"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out00002.swc"));
    const std::string text = LvTest::ReadWholeFile(m_dir / "out00000.swc");
    EXPECT_EQ(text.rfind("#|\n#|  Exported from Lumivox:\n#|\n#|    Project = MyProject\n#|    Export Timestamp = ", 0), 0u);
    EXPECT_NE(text.find("#|  Type mapping:\n#| \n#|    0 = undefined\n#|    1 = soma\n"), std::string::npos);
    EXPECT_NE(text.find("#|    7 = custom\n#|\n\n1 1 0 0 0 2 -1\n"), std::string::npos);
    // The file's rows in its order (every parent's id below its child's, as NEURON reads them):
    // depth first, 4 would follow 2, and NEURON would cut other sections from the export.
    EXPECT_EQ(Rows(m_dir / "out00000.swc"),
              (std::vector<std::string>{"1 1 0 0 0 2 -1", "2 3 1 0 0 1 1", "3 3 0 1 0 1 1", "4 3 2 0 0 1 2"}));
    EXPECT_EQ(Rows(m_dir / "out00001.swc"),
              // The float 0.1 read from the file, as the shortest text that reads back as it.
              (std::vector<std::string>{"1 2 0.1 0 0 1 -1", "2 2 5 0 0 1 1"}));

    // A file that cannot be created ends the export with false and says so.
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(manager->DumpSWC(m_dir / "none" / "out.swc", m_frame, "p"));
    EXPECT_NE(log.Text().find("Error cannot open file: "), std::string::npos);
    EXPECT_NE(log.Text().find("File:foundation/swcmanager/swcmanager\nline:"), std::string::npos);
    // An empty skeleton writes nothing, successfully.
    SWCManager empty;
    EXPECT_TRUE(empty.DumpSWC(m_dir / "empty.swc", m_frame, "p"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "empty00000.swc"));
}

// Files numbered 1, 2, ... each parent before its children (as tracing tools, NeuroMorpho.org and
// MouseLight write them) export as themselves: every row, in the file's order, every position
// and radius the float the file gives; imported again, the export is the store.
TEST_F(SkeletonFiles, AnSWCExportIsTheFileItWasImportedFrom)
{
    struct Row
    {
        int type;
        float x, y, z, radius;
        int parent;
    };
    // NeuroMorpho.org's three-point soma with a dendrite and an axon past row 10: a node's
    // children sorted as the text of their keys came "10" before "2", and NEURON read such an
    // export as three soma sections.
    std::vector<Row> soma = {{1, 0, 0, 0, 5, -1}, {1, 0, -5, 0, 5, 1}, {1, 0, 5, 0, 5, 1}};
    for (int k = 0; k < 6; ++k)
        soma.push_back({3, 6.0f + 4.0f * float(k), 1, 0, 1, k == 0 ? 1 : int(soma.size())});
    for (int k = 0; k < 6; ++k)
        soma.push_back({2, -6.0f - 4.0f * float(k), 0, 1, 0.5f, k == 0 ? 1 : int(soma.size())});
    // NeuroM's and MorphIO's test cells: positions and radii of every float32 digit, a branch
    // point with its children's ids far apart (2 and 14), a child at its parent's very place
    // with a radius of its own.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> along(-300.0f, 300.0f), width(0.05f, 3.0f);
    std::vector<Row> fine = {{1, along(random), along(random), along(random), width(random), -1}};
    for (int k = 2; k <= 30; ++k)
        fine.push_back({k < 14 ? 3 : 4, along(random), along(random), along(random), width(random),
                        k == 14 ? 1 : k - 1});
    fine.push_back({4, fine.back().x, fine.back().y, fine.back().z, fine.back().radius / 2.0f, 30});
    // MouseLight's files go back from a branch's tip to an earlier branch point's next child
    // (AA0001.swc's row 13 hangs from row 2, after the branch of row 3 that forks at row 4):
    // not depth first, yet the export is the file.
    std::vector<Row> back = {{1, 0, 0, 0, 5, -1}, {3, 6, 0, 0, 1, 1},  {3, 9, 1, 0, 1, 2},
                                   {3, 12, 3, 0, 1, 3}, {3, 15, 5, 0, 1, 4}, {3, 9, -4, 0, 1, 2},
                                   {3, 15, 0, 0, 1, 4}, {3, 18, -1, 0, 1, 7}, {3, 12, -6, 0, 1, 6}};
    for (const auto* rows : {&soma, &fine, &back})
    {
        std::string text;
        char line[256];
        for (size_t i = 0; i < rows->size(); ++i)
        {
            const Row& r = (*rows)[i];
            std::snprintf(line, sizeof line, "%zu %d %.9g %.9g %.9g %.9g %d\n", i + 1, r.type, double(r.x), double(r.y),
                          double(r.z), double(r.radius), r.parent);
            text += line;
        }
        SCOPED_TRACE(text);
        ASSERT_TRUE(Loaded()->IngestSWCs({Write("cell.swc", text)}, "p", m_frame));
        const auto stored = StoredNodes();
        ASSERT_TRUE(Loaded()->DumpSWC(m_dir / "cell-out.swc", m_frame, "p"));
        const std::vector<std::string> exported = Rows(m_dir / "cell-out00000.swc");
        ASSERT_EQ(exported.size(), rows->size());
        for (size_t i = 0; i < rows->size(); ++i)
        {
            std::istringstream fields(exported[i]);
            size_t id = 0;
            Row r{};
            std::string x, y, z, radius;
            fields >> id >> r.type >> x >> y >> z >> radius >> r.parent;
            const Row& given = (*rows)[i];
            EXPECT_EQ(id, i + 1);
            EXPECT_EQ(r.type, given.type) << exported[i];
            EXPECT_EQ(r.parent, given.parent) << exported[i];
            // The float itself, each field no longer than it takes to say it.
            EXPECT_EQ(std::strtof(x.c_str(), nullptr), given.x) << exported[i];
            EXPECT_EQ(std::strtof(y.c_str(), nullptr), given.y) << exported[i];
            EXPECT_EQ(std::strtof(z.c_str(), nullptr), given.z) << exported[i];
            EXPECT_EQ(std::strtof(radius.c_str(), nullptr), given.radius) << exported[i];
            for (const std::string* field : {&x, &y, &z, &radius})
                EXPECT_LE(field->size(), 13u) << exported[i];
        }
        ASSERT_TRUE(Loaded()->IngestSWCs({m_dir / "cell-out00000.swc"}, "p", m_frame));
        const auto again = StoredNodes();
        ASSERT_EQ(again.size(), stored.size());
        for (const auto& [key, v] : stored)
        {
            const SWCP::Vertex& w = again.at(key);
            EXPECT_EQ(std::make_tuple(w.type, w.x, w.y, w.z, w.radius), std::make_tuple(v.type, v.x, v.y, v.z, v.radius))
                << key;
        }
    }
}

// (type, position, parent's position) of every data row of an SWC or CSV text: what a skeleton
// holds whatever its numbering. A parent that is no row gives "none".
std::vector<std::string> NodeShapes(const std::vector<std::string>& rows, char separator)
{
    std::map<std::string, std::string> where;
    std::vector<std::vector<std::string>> split;
    for (const std::string& row : rows)
    {
        std::vector<std::string> fields;
        std::istringstream in(row);
        std::string field;
        while (separator == ' ' ? bool(in >> field) : bool(std::getline(in, field, separator)))
            fields.push_back(field);
        split.push_back(fields);
        where[fields.at(0)] = fields.at(2) + " " + fields.at(3) + " " + fields.at(4);
    }
    std::vector<std::string> shapes;
    for (const auto& fields : split)
        shapes.push_back(fields[1] + " at " + where[fields[0]] + " from " +
                         (where.count(fields[6]) != 0 ? where[fields[6]] : "none"));
    std::sort(shapes.begin(), shapes.end());
    return shapes;
}

// MorphIO's weird-ids layout: ids out of order, the soma (the root) not the lowest id. The SWC
// and CSV exports start their walk at the root and keep every edge's direction; the store held
// the right parents all along.
TEST_F(SkeletonFiles, ExportsStartAtTheRootWhateverTheIds)
{
    const std::vector<std::string> input{"10 1 0 0 0 1 -1",  "2 3 0 1 0 0.5 10",  "6 3 0 2 0 0.5 2", "4 3 1 3 0 0.5 6",
                                         "3 3 -1 3 0 0.5 6", "1 2 0 -1 0 0.5 10", "7 2 0 -2 0 0.5 1"};
    std::string text = "# weird ids\n";
    for (const std::string& row : input)
        text += row + "\n";
    // A second tree in the same file (a second root), of a custom type: a skeleton of its own.
    const std::vector<std::string> second{"30 12 5 5 5 1 -1", "20 12 5 6 5 0.5 30"};
    for (const std::string& row : second)
        text += row + "\n";
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("weird.swc", text)}, "p", m_frame));
    auto manager = Loaded();
    ASSERT_TRUE(manager->DumpSWC(m_dir / "weird-out.swc", m_frame, "p"));
    ASSERT_TRUE(manager->DumpCSV(m_dir / "weird-out.csv", m_frame));
    const std::vector<std::string> swc = Rows(m_dir / "weird-out00000.swc");
    ASSERT_EQ(swc.size(), input.size());
    EXPECT_EQ(swc.front(), "1 1 0 0 0 1 -1");
    EXPECT_EQ(NodeShapes(swc, ' '), NodeShapes(input, ' '));
    EXPECT_EQ(NodeShapes(Rows(m_dir / "weird-out.csv", true), ','), NodeShapes(input, ' '));
    EXPECT_EQ(NodeShapes(Rows(m_dir / "weird-out00001.swc"), ' '), NodeShapes(second, ' '));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "weird-out00002.swc"));
}

TEST_F(SkeletonFiles, CSVFilesNameEachComponentAndListPositionsAndNeighbours)
{
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("a.swc", "1 1 0 0 0 2 -1\n2 3 1 0 0 1 1\n3 3 0 1 0 1 1\n4 3 2 0 0 1 2\n"),
                                      Write("b.swc", "1 2 0.1 0 0 1 -1\n"), Write("c.swc", "1 4 3 3 3 1 -1\n")},
                                     "p", m_frame));
    auto manager = Loaded();
    ASSERT_TRUE(manager->DumpCSV(m_dir / "skeleton.csv", m_frame));
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "skeleton.csv"),
              "id,type,x,y,z,radius,parent_id\n1,1,0,0,0,2,-1\n2,3,1,0,0,1,1\n3,3,0,1,0,1,1\n4,3,2,0,0,1,2\n");
    EXPECT_EQ(Rows(m_dir / "skeleton (1).csv", true), std::vector<std::string>{"1,2,0.1,0,0,1,-1"});
    EXPECT_TRUE(std::filesystem::exists(m_dir / "skeleton (2).csv"));
    ASSERT_TRUE(manager->DumpCSV(m_dir / "out.txt", m_frame));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "out (1).csv"));

    ASSERT_TRUE(manager->DumpPositionsCSV(m_dir / "positions.csv", m_frame));
    const std::string positions = LvTest::ReadWholeFile(m_dir / "positions.csv");
    EXPECT_EQ(positions.substr(0, positions.find('\n', 30) + 1),
              "ID, X, Y, Z, Radius, Type\n2, 0.0000, 0.0000, 0.0000, 2.0000, 1\n");
    EXPECT_NE(positions.find("6, 0.1000, 0.0000, 0.0000, 1.0000, 2\n"), std::string::npos);
    ASSERT_TRUE(manager->DumpAdjListCSV(m_dir / "adjacency.csv"));
    // Ids written one up; the single nodes 5 and 6 have no line.
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "adjacency.csv"),
              "Node ID, Adjacent Node IDs\n2, 3, 4\n3, 2, 5\n4, 2\n5, 3\n");
    EXPECT_FALSE(manager->DumpPositionsCSV(m_dir / "none" / "p.csv", m_frame));
    EXPECT_FALSE(manager->DumpAdjListCSV(m_dir / "none" / "a.csv"));

    // An empty skeleton: headers only, and no skeleton file at all.
    SWCManager empty;
    EXPECT_TRUE(empty.DumpCSV(m_dir / "e.csv", m_frame));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "e.csv"));
    EXPECT_TRUE(empty.DumpAdjListCSV(m_dir / "ea.csv"));
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "ea.csv"), "Node ID, Adjacent Node IDs\n");
}

// An export over an existing file that fails part-way (a full disk, here a file-size limit)
// reports the failure and keeps the file as it was, leaving no temporary beside it.
TEST_F(SkeletonFiles, AnExportThatFailsKeepsTheFileItWouldReplace)
{
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("a.swc", "1 1 0 0 0 2 -1\n2 3 1 0 0 1 1\n3 3 0 1 0 1 1\n4 3 2 0 0 1 2\n")},
                                     "p", m_frame));
    auto manager = Loaded();
    // An earlier export of the engine's (its header's mark), which the numbered SWC files may
    // replace.
    const std::string earlier = "#|\n#|  Exported from Lumivox:\n" + std::string(256, 'u');
    const std::vector<std::pair<std::string, std::function<bool(const std::filesystem::path&)>>> exports = {
        {"mine00000.swc", [&](const auto& path) { return manager->DumpSWC(m_dir / "mine.swc", m_frame, "p"); }},
        {"mine.csv", [&](const auto& path) { return manager->DumpCSV(path, m_frame); }},
        {"mine.hoc", [&](const auto& path) { return manager->DumpHOC(path, m_frame, "p"); }},
        {"positions.csv", [&](const auto& path) { return manager->DumpPositionsCSV(path, m_frame); }},
        {"adjacency.csv", [&](const auto& path) { return manager->DumpAdjListCSV(path); }},
    };
    for (const auto& [name, dump] : exports)
    {
        SCOPED_TRACE(name);
        const auto path = m_dir / name;
        LvTest::WriteWholeFile(path, earlier);
        EXPECT_EQ(LvTest::RunWithFileSizeLimit(16, [&] { return dump(path) ? 1 : 0; }), 0)
            << "the export reported success";
        EXPECT_EQ(LvTest::ReadWholeFile(path), earlier);
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            EXPECT_FALSE(SB::FileSystem::IsTemporarySiblingName(entry.path().filename().string(), name))
                << "a temporary was left: " << entry.path();
        // Without the limit the same export replaces the file.
        EXPECT_TRUE(dump(path));
        EXPECT_NE(LvTest::ReadWholeFile(path), earlier);
    }
}

// An export to a path the user named replaces the file there as a careful saver does,
// whatever stands there.
TEST_F(SkeletonFiles, AnExportKeepsWhatTheUserHasWhereverTheFileStands)
{
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("a.swc", "1 1 0 0 0 2 -1\n2 3 1 0 0 1 1\n3 3 0 1 0 1 1\n4 3 2 0 0 1 2\n")},
                                     "p", m_frame));
    auto manager = Loaded();
    const std::vector<std::pair<std::string, std::function<bool(const std::filesystem::path&)>>> exports = {
        {"cell.hoc", [&](const auto& path) { return manager->DumpHOC(path, m_frame, "p"); }},
        {"cell.csv", [&](const auto& path) { return manager->DumpCSV(path, m_frame); }},
        {"positions.csv", [&](const auto& path) { return manager->DumpPositionsCSV(path, m_frame); }},
        {"adjacency.csv", [&](const auto& path) { return manager->DumpAdjListCSV(path); }},
    };
    // The HOC header stamps the second of the export: two exports a second apart differ there.
    const auto unstamped = [](std::string text)
    {
        const size_t stamp = text.find("Export Timestamp = ");
        if (stamp != std::string::npos)
            text.erase(stamp, text.find('\n', stamp) - stamp);
        return text;
    };
    for (const auto& [name, dump] : exports)
    {
        SCOPED_TRACE(name);
        LvTest::CheckWriterOverFileLayouts(name, dump, unstamped);
    }
}

// The numbered files an export names itself replace only earlier exports of the engine's: a
// user's file or a link of such a name refuses the export before anything is written.
TEST_F(SkeletonFiles, TheNamesAnExportChoosesNeverTakeAUsersFile)
{
    ASSERT_TRUE(Loaded()->IngestSWCs({Write("a.swc", "1 1 0 0 0 2 -1\n2 3 1 0 0 1 1\n"), Write("b.swc", "1 2 5 5 5 1 -1\n")},
                                     "p", m_frame));
    auto manager = Loaded();
    const std::string user = "1 1 0 0 0 1 -1\n# the user's own reconstruction\n";
    struct Case
    {
        const char* layout;
        std::function<bool()> dump;
        std::string own;   // the export's first file
        std::string taken; // the sibling a user's file stands at
    };
    const std::vector<Case> cases = {
        {"SWC", [&] { return manager->DumpSWC(m_dir / "mine.swc", m_frame, "p"); }, "mine00000.swc", "mine00001.swc"},
        {"CSV", [&] { return manager->DumpCSV(m_dir / "cell.csv", m_frame); }, "cell.csv", "cell (1).csv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout);
        // The engine's own files of an earlier export are replaced.
        ASSERT_TRUE(c.dump());
        ASSERT_TRUE(c.dump());
        const std::string earlier = LvTest::ReadWholeFile(m_dir / c.own);
        for (const bool link : {false, true})
        {
            std::filesystem::remove(m_dir / c.taken);
            if (link)
            {
                LvTest::WriteWholeFile(m_dir / "elsewhere.txt", user);
                std::filesystem::create_symlink("elsewhere.txt", m_dir / c.taken);
            }
            else
                LvTest::WriteWholeFile(m_dir / c.taken, user);
            EXPECT_FALSE(c.dump()) << "a user's file was taken";
            EXPECT_EQ(LvTest::ReadWholeFile(m_dir / c.taken), user);
            EXPECT_EQ(std::filesystem::is_symlink(m_dir / c.taken), link);
            EXPECT_EQ(LvTest::ReadWholeFile(m_dir / c.own), earlier) << "something was written";
        }
    }
}

TEST_F(SkeletonFiles, MouseLightNeuronsBecomeTheSkeleton)
{
    const std::string neuron = R"({"axon": [{"sampleNumber": 1, "structureIdentifier": 2, "x": 6000, "y": 4000, "z": 6800, "parentNumber": -1, "radius": 99},
                  {"sampleNumber": 2, "structureIdentifier": 2, "x": 6001, "y": 4000, "z": 6800, "parentNumber": 1},
                  {"sampleNumber": 3, "structureIdentifier": 2, "x": 6002, "y": 4000, "z": 6800, "parentNumber": 2}],
         "dendrite": [{"sampleNumber": 1, "structureIdentifier": 3, "x": 5900, "y": 4000, "z": 6800, "parentNumber": -1},
                      {"sampleNumber": 2, "structureIdentifier": 3, "x": 5901, "y": 4000, "z": 6800, "parentNumber": 1}],
         "soma": {"x": 5900, "y": 4001, "z": 6800}})";
    const auto file = Write("n.json", "// two neurons\n{\"neurons\": [" + neuron + ", " + neuron + "]}");
    auto manager = Loaded();
    ASSERT_TRUE(manager->ImportDragAndDroppedMouseLightJSON(file.string()));
    std::vector<int64_t> ids;
    std::vector<float> radii;
    for (const SWCP::Vertex& v : manager->GetGraph().vertices)
    {
        ids.push_back(v.id);
        radii.push_back(v.radius);
    }
    EXPECT_EQ(Text(ids), "1 2 3 4 5 8 10 11 12 19 20 29 ");
    EXPECT_EQ(radii[0], 10.0f);
    EXPECT_EQ(radii[3], 14.0f);
    EXPECT_EQ(radii[5], 22.0f);
    EXPECT_EQ(manager->GetGraph().vertices[0].x, 100.0);
    EXPECT_EQ(manager->GetGraph().vertices[5].type, 1);
    // The dendrite's sample 2 hangs below its sample 1, numbered after the axon's.
    EXPECT_EQ(Text(manager->GetAdjacency().at(5)), "4 ");
    EXPECT_EQ(manager->GetComponentNodes().size(), 6u);
    // Nothing reaches the store.
    EXPECT_TRUE(StoredNodes().empty());

    // A file without "neurons" empties the skeleton; damaged files leave it as it is.
    const size_t count = manager->GetGraph().vertices.size();
    for (const std::string& text : {std::string("{\"neurons\": [{\"axon\": [{\"sampleNumber\": {}}]}]}"),
                                    std::string("{\"neurons\": [{\"axon\": [{\"x\": \"far\"}]}]}"),
                                    std::string("{\"neurons\": 3}"), std::string("{not json")})
    {
        EXPECT_FALSE(manager->ImportDragAndDroppedMouseLightJSON(Write("bad.json", text).string())) << text;
        EXPECT_EQ(manager->GetGraph().vertices.size(), count) << text;
    }
    EXPECT_FALSE(manager->ImportDragAndDroppedMouseLightJSON((m_dir / "missing.json").string()));
    EXPECT_EQ(manager->GetGraph().vertices.size(), count);
    ASSERT_TRUE(manager->ImportDragAndDroppedMouseLightJSON(Write("none.json", "{\"other\": 1}").string()));
    EXPECT_TRUE(manager->GetGraph().vertices.empty());

    // A soma whose number a sample has (its neuron's first list empty) takes the next free id.
    const auto clash = Write("clash.json", R"({"neurons": [{"axon": [],
        "dendrite": [{"sampleNumber": 1, "parentNumber": -1}, {"sampleNumber": 2, "parentNumber": 1}], "soma": {}}]})");
    ASSERT_TRUE(manager->ImportDragAndDroppedMouseLightJSON(clash.string()));
    ids.clear();
    for (const SWCP::Vertex& v : manager->GetGraph().vertices)
        ids.push_back(v.id);
    EXPECT_EQ(Text(ids), "1 2 3 ");
}

TEST_F(SkeletonFiles, VoltageFilesFillTheTableAndItsExtremes)
{
    const std::filesystem::path folder = m_dir / "voltages";
    std::filesystem::create_directories(folder);
    LvTest::WriteWholeFile(folder / "3.txt", "-65\n-70\n");
    LvTest::WriteWholeFile(folder / "10.txt", "-66\n-68\n");
    ConfigManager::m_variables.SetStringVariable("voltageFolder", folder.string());
    SWCManager manager;
    manager.ImportVoltageData();
    ASSERT_TRUE(manager.GetVoltagesLoaded());
    ASSERT_EQ(manager.GetVoltages().size(), 2u);
    EXPECT_EQ(manager.GetVoltages()[0], (std::map<int32_t, float>{{3, -65.0f}, {10, -66.0f}}));
    EXPECT_EQ(manager.GetVoltages()[1], (std::map<int32_t, float>{{3, -70.0f}, {10, -68.0f}}));
    EXPECT_EQ(manager.GetMinVoltage(), -70.0f);
    EXPECT_EQ(manager.GetMaxVoltage(), -65.0f);

    // A line that is not a number ends the import unfinished.
    LvTest::WriteWholeFile(folder / "4.txt", "1\n\n");
    SWCManager broken;
    LvTest::ScopedLogCapture log;
    broken.ImportVoltageData();
    EXPECT_FALSE(broken.GetVoltagesLoaded());
    EXPECT_NE(log.Text().find("invalid stof argument"), std::string::npos);
    ConfigManager::m_variables.SetStringVariable("voltageFolder", "");
}

} // namespace
