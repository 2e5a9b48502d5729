// The seven point traces of a project: key positions, store records in a real LevelDB store,
// drawing into a recording renderer, and the CSV and JSON files.

#include <gtest/gtest.h>

#include <fstream>

#include "configsettings/configmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "metastoretesting.h"
#include "projectfileio/coordinateframe.h"
#include "testsupport.h"

namespace
{

using Answer = PointTraceManager::PositionAnswer;
const glm::vec3 A(1.0f, 2.0f, 3.0f);
// B - A is (4, 4, 8), so the midpoint (3, 4, 7) is exact in floats and can be compared with ==.
const glm::vec3 B(5.0f, 6.0f, 11.0f);
const glm::vec3 ZERO(0.0f);

// Gives each test its own store. Traces are addressed by colour index in the manager and by name
// in the store: index 0 is "Red", 4 is "Cyan", 5 is "Blue" and 6 is "Violet".
class PointTraces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        // The point size of 0.002 expected in the drawing test belongs to this multiplier.
        ConfigManager::m_variables.SetFloatVariable("radiusMultiplier", 2.0f);
    }
    // Also runs when a test ends early, so demo mode cannot stay on for the tests that follow.
    void TearDown() override { ConfigManager::m_variables.SetBoolVariable("demoMode", false); }
    std::unique_ptr<PointTraceManager> Loaded()
    {
        auto manager = std::make_unique<PointTraceManager>();
        manager->InjectDB(m_db);
        return manager;
    }
    // The name is preset to "missing", which remains when no record is read. That tells an absent
    // record from a stored trace without points.
    PointTraceManager::Trace Stored(const std::string& name)
    {
        PointTraceManager::Trace trace;
        trace.name = "missing";
        m_db.GetValue("default::tracking::" + name, trace);
        return trace;
    }

    LvTest::TempDir m_dir;
    // Declared after m_dir because it is opened inside it; destruction in reverse order closes the
    // store before m_dir goes.
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
    ProjectIO::CoordinateFrame m_frame;
};

TEST_F(PointTraces, PositionsAroundTwoKeys)
{
    // No store is injected: inserting and querying work on the traces in memory alone.
    PointTraceManager manager;
    manager.InsertPoint(3, 2, A);
    manager.InsertPoint(3, 6, B);
    struct Case
    {
        uint32_t frame;
        Answer at, lower, upper;
    };
    // The flag of "at" is false for an interpolated position: frame 4 lies (4 - 2) / (6 - 2) = 0.5
    // of the way from A to B. The bounds exclude the frame itself, so at frame 2 the upper bound
    // is B and there is no lower one. The ends are not symmetric: before the first key the lower
    // bound still answers A, but after the last key there is no upper bound.
    const Case cases[] = {
        {0, {true, A}, {true, A}, {true, A}},
        {2, {true, A}, {false, ZERO}, {true, B}},
        {4, {false, A + (B - A) * 0.5f}, {true, A}, {true, B}},
        {6, {true, B}, {true, A}, {false, ZERO}},
        {9, {true, B}, {true, B}, {false, ZERO}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(manager.GetPositionAtFrame(3, c.frame), c.at) << c.frame;
        EXPECT_EQ(manager.GetPositionLowerBoundAtFrame(3, c.frame), c.lower) << c.frame;
        EXPECT_EQ(manager.GetPositionUpperBoundAtFrame(3, c.frame), c.upper) << c.frame;
    }
    // Indices outside 0 to 6 are answered just like the valid but empty trace 0, so callers need
    // no range check of their own.
    for (int color : {-1, 7, 100, 0})
    {
        EXPECT_EQ(manager.GetPositionAtFrame(color, 2), Answer(false, ZERO)) << color;
        EXPECT_EQ(manager.GetPositionLowerBoundAtFrame(color, 2), Answer(false, ZERO)) << color;
        EXPECT_EQ(manager.GetPositionUpperBoundAtFrame(color, 2), Answer(false, ZERO)) << color;
    }
}

TEST_F(PointTraces, NearestPointTiesGoToTheLowerColourThenFrame)
{
    PointTraceManager manager;
    // With no points at all the frame is -1 and the colour 7, one past the last trace.
    PointTraceManager::NearestPoint none = manager.GetNearestPoint(ZERO);
    EXPECT_EQ(none.frame, -1);
    EXPECT_EQ(none.color, 7);
    EXPECT_EQ(none.position, ZERO);
    // Three of the points lie at distance 1 from the origin. The expected winner, colour 2 at
    // frame 5, goes in after the other two, so the order of insertion cannot be what decides.
    manager.InsertPoint(4, 1, glm::vec3(0, 0, 1));
    manager.InsertPoint(2, 9, glm::vec3(0, 1, 0));
    manager.InsertPoint(2, 5, glm::vec3(1, 0, 0));
    manager.InsertPoint(6, 0, glm::vec3(3, 0, 0));
    const PointTraceManager::NearestPoint tie = manager.GetNearestPoint(ZERO);
    EXPECT_EQ(tie.color, 2);
    EXPECT_EQ(tie.frame, 5);
    EXPECT_EQ(tie.position, glm::vec3(1, 0, 0));
    // The query is 0.1 from the point of colour 6 and 1.9 from the nearest one of colour 2.
    EXPECT_EQ(manager.GetNearestPoint(glm::vec3(2.9f, 0, 0)).color, 6);
}

TEST_F(PointTraces, EditsAreStoredInStoreUnitsUnlessInDemoMode)
{
    // Different on each axis, so that (2, 4, 6) is stored as (1, 1, 6) and a mixed-up axis would
    // show.
    m_db.SetValue("voxelSize", glm::vec3(2.0f, 4.0f, 1.0f));
    auto manager = Loaded();
    manager->InsertPoint(0, 3, glm::vec3(2, 4, 6));
    manager->InsertPoint(-1, 3, A);
    // Colour 7 is the eraser, which has no trace; the insert is ignored and leaves no record
    // behind.
    manager->InsertPoint(7, 3, A);
    EXPECT_EQ(Stored("Red").name, "Red");
    EXPECT_EQ(Stored("Red").pointMap.at(3), glm::vec3(1, 1, 6));
    // The record: name length and bytes, count, frame and three floats.
    std::string bytes;
    ASSERT_TRUE(m_db.GetRaw("default::tracking::Red", bytes));
    // 27 bytes for "Red" with one point: the name is stored by length, without a terminator.
    EXPECT_EQ(bytes.size(), 4u + 3u + 4u + 16u);
    EXPECT_EQ(LvTest::StoreContent(m_db).count("default::tracking::Eraser"), 0u);

    manager->ErasePoint(1, 8);
    EXPECT_EQ(Stored("Orange").name, "Orange") << "erasing nothing still writes the trace";

    // The edit reaches the trace in memory, which grows to two points, while the record keeps its
    // one.
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    manager->InsertPoint(0, 4, A);
    EXPECT_EQ(manager->GetTraces()[0].pointMap.size(), 2u);
    EXPECT_EQ(Stored("Red").pointMap.size(), 1u);
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);

    // A second manager on the same store shows that loading multiplies by voxel size again,
    // turning (1, 1, 6) back into (2, 4, 6).
    auto again = Loaded();
    EXPECT_EQ(again->GetTraces()[0].pointMap.at(3), glm::vec3(2, 4, 6));
}

TEST_F(PointTraces, OldRecordsMigrateAndUnknownNamesAreIgnored)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f));
    // The trace is chosen by the name inside the record, as the key ends in "x". Old positions are
    // not divided by voxel size, so (4, 4, 4) loads as it is and is rewritten as (2, 2, 2) under
    // the new key.
    m_db.SetValue("default::traces::x", PointTraceManager::Trace{"Blue", {{1, glm::vec3(4, 4, 4)}}});
    m_db.SetValue("default::tracking::Pink", PointTraceManager::Trace{"Pink", {{1, A}}});
    auto manager = Loaded();
    EXPECT_EQ(manager->GetTraces()[5].pointMap.at(1), glm::vec3(4, 4, 4));
    EXPECT_EQ(Stored("Blue").pointMap.at(1), glm::vec3(2, 2, 2));
    EXPECT_EQ(LvTest::StoreContent(m_db).count("default::traces::x"), 0u);
    for (const auto& trace : manager->GetTraces())
        EXPECT_TRUE(trace.name != "Pink");
}

// Members come in alphabetical order, not by colour index, and a trace without points is written
// as an empty list.
TEST_F(PointTraces, JsonListsAllSevenTracesInMemberOrder)
{
    PointTraceManager manager;
    ASSERT_TRUE(manager.DumpJSON(m_dir / "empty.json", m_frame));
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "empty.json"),
              "{\n   \"traceList\" : {\n      \"Blue\" : [],\n      \"Cyan\" : [],\n      \"Green\" : [],\n"
              "      \"Orange\" : [],\n      \"Red\" : [],\n      \"Violet\" : [],\n      \"Yellow\" : []\n   }\n}\n");
}

TEST_F(PointTraces, FilesRoundTripThroughTheStore)
{
    auto manager = Loaded();
    // These values are exact both in binary and with six decimals, so the text files lose nothing
    // and the maps can be compared with ==.
    manager->InsertPoint(0, 1, glm::vec3(1.5f, -2.0f, 3.25f));
    // The largest 32-bit frame number, which would turn negative if a frame passed through a
    // signed int on its way to the file or back.
    manager->InsertPoint(0, 4294967295u, glm::vec3(0.0f));
    manager->InsertPoint(6, 7, glm::vec3(9.0f, 8.0f, 7.0f));
    ASSERT_TRUE(manager->DumpCSV(m_dir / "t.csv", m_frame));
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "t.csv"),
              "series,frame,x,y,z\nRed,1,1.500000,-2.000000,3.250000\nRed,4294967295,0.000000,0.000000,0.000000\n"
              "Violet,7,9.000000,8.000000,7.000000\n");
    ASSERT_TRUE(manager->DumpJSON(m_dir / "t.json", m_frame));

    // Imports replace the store; the project sees them after the next injection.
    ProjectIO::DBAccessor csvStore = LvTest::OpenStore(m_dir / "csv.meta");
    ProjectIO::DBAccessor jsonStore = LvTest::OpenStore(m_dir / "json.meta");
    {
        PointTraceManager importer;
        importer.InjectDB(csvStore);
        ASSERT_TRUE(importer.IngestCSV(m_dir / "t.csv", m_frame));
        // The same importer is pointed at another store; an import writes to the store injected
        // last.
        importer.InjectDB(jsonStore);
        ASSERT_TRUE(importer.IngestJSON(m_dir / "t.json", m_frame));
    }
    PointTraceManager fromCsv;
    fromCsv.InjectDB(csvStore);
    EXPECT_EQ(fromCsv.GetTraces()[0].pointMap, manager->GetTraces()[0].pointMap);
    EXPECT_EQ(fromCsv.GetTraces()[6].pointMap, manager->GetTraces()[6].pointMap);
    PointTraceManager fromJson;
    fromJson.InjectDB(jsonStore);
    EXPECT_EQ(fromJson.GetTraces()[0].pointMap, manager->GetTraces()[0].pointMap);
}

TEST_F(PointTraces, CsvImportsSkipOtherNamesAndRefuseBadNumbers)
{
    auto manager = Loaded();
    // Stored before the imports and named in none of the files, so the accepted import has to
    // remove it.
    manager->InsertPoint(2, 1, A);
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // The first line is skipped whatever it says. Unknown names are passed over before their
    // numbers are read, so the eraser row does no harm. The frame -1 wraps round to 4294967295, a
    // space before a number is allowed and fields after the fifth are ignored. For a known name, a
    // bad or absent number refuses the whole file.
    const Case cases[] = {
        {"whatever\nRed,-1,1,2,3\r\n\nEraser,x,y,z,w\nPink,1,2,3,4\nRed, 5,1,2,3,extra\n", true},
        {"series,frame,x,y,z\nRed,a,1,2,3\n", false},
        {"series,frame,x,y,z\nRed,1,2\n", false},
        {"series,frame,x,y,z\nBlue,1,2,3,zz\n", false},
    };
    for (const Case& c : cases)
    {
        LvTest::WriteWholeFile(m_dir / "in.csv", c.text);
        EXPECT_EQ(manager->IngestCSV(m_dir / "in.csv", m_frame), c.accepted) << c.text;
    }
    // The three refused files came after the accepted one, so a fresh manager must still find the
    // result of the first.
    auto reloaded = Loaded();
    const auto& red = reloaded->GetTraces()[0].pointMap;
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(red.at(4294967295u), glm::vec3(1, 2, 3));
    EXPECT_EQ(red.at(5), glm::vec3(1, 2, 3));
    EXPECT_TRUE(reloaded->GetTraces()[2].pointMap.empty()) << "the dropped trace does not linger";
    EXPECT_FALSE(manager->IngestCSV(m_dir / "missing.csv", m_frame));

    // A refused import keeps every stored trace.
    manager->InsertPoint(4, 2, B);
    // The Red row is valid and stands before the bad Cyan row. Red keeping its two points shows
    // that nothing is written until the whole file has been read.
    LvTest::WriteWholeFile(m_dir / "bad.csv", "h\nRed,1,2,3,4\nCyan,q,1,1,1\n");
    EXPECT_FALSE(manager->IngestCSV(m_dir / "bad.csv", m_frame));
    EXPECT_EQ(Stored("Cyan").pointMap.at(2), B);
    EXPECT_EQ(Stored("Red").pointMap.size(), 2u);
}

TEST_F(PointTraces, JsonImportsRefuseValuesOfTheWrongKind)
{
    auto manager = Loaded();
    manager->InsertPoint(1, 1, A);
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // A missing coordinate counts as 0, so the first row stores (1, 2, 0), and a member that is
    // not a list does not refuse the file. Unlike in CSV, a negative frame is refused, as are a
    // number given as text, a list entry that is not an object, a top level that is not an object
    // and text that breaks off.
    const Case cases[] = {
        {R"({"traceList":{"Red":[{"frame":3,"x":1,"y":2}],"Odd":[{"frame":1}],"Green":5}})", true},
        {R"({"traceList":{"Red":[{"frame":-3,"x":1}]}})", false},
        {R"({"traceList":{"Red":[{"frame":3,"x":"1"}]}})", false},
        {R"({"traceList":{"Red":[7]}})", false},
        {R"([1,2])", false},
        {R"({"traceList":)", false},
    };
    for (const Case& c : cases)
    {
        LvTest::WriteWholeFile(m_dir / "in.json", c.text);
        EXPECT_EQ(manager->IngestJSON(m_dir / "in.json", m_frame), c.accepted) << c.text;
        // The accepted row must stay first: the refused ones are checked against the point it
        // stored at frame 3.
        if (!c.accepted)
            EXPECT_EQ(Stored("Red").pointMap.at(3), glm::vec3(1, 2, 0)) << c.text;
        else
            EXPECT_EQ(Stored("Orange").name, "missing");
    }
    EXPECT_EQ(Stored("Odd").pointMap.size(), 1u) << "stored as named, ignored at loading";
}

TEST_F(PointTraces, AnUnwritableFileIsReported)
{
    PointTraceManager manager;
    // A directory under the file's name makes opening it for writing fail.
    std::filesystem::create_directories(m_dir / "folder.csv");
    EXPECT_FALSE(manager.DumpCSV(m_dir / "folder.csv", m_frame));
    EXPECT_FALSE(manager.DumpJSON(m_dir / "folder.csv", m_frame));
}

TEST_F(PointTraces, DrawsKeyPointsWithoutAVolume)
{
    PointTraceManager manager;
    manager.InsertPoint(0, 1, A);
    manager.InsertPoint(0, 3, B);
    manager.InsertPoint(5, 0, ZERO);
    GeometryRenderer renderer(4);
    // The null argument stands for the absent volume; the key points are still drawn, by colour
    // and then by frame, so the last vertex is the blue one.
    manager.Update(&renderer, nullptr);
    const auto& v = renderer.GetVertices();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].position, A);
    EXPECT_FLOAT_EQ(v[0].size, 0.002f);
    EXPECT_EQ(glm::ivec4(v[0].color[0], v[0].color[1], v[0].color[2], v[0].color[3]), glm::ivec4(240, 0, 15, 255));
    EXPECT_EQ(glm::ivec3(v[2].color[0], v[2].color[1], v[2].color[2]), glm::ivec3(0, 0, 255));
    EXPECT_EQ(renderer.GetPoints().size(), 3u);
    EXPECT_TRUE(renderer.GetLines().empty());

    manager.SetShowPoints(false);
    // A new renderer, because the first still holds the three vertices drawn before.
    GeometryRenderer hidden(4);
    manager.Update(&hidden, nullptr);
    EXPECT_TRUE(hidden.GetVertices().empty());
}

} // namespace
