// Counting point files on a real project store: CSV and JSON exports with and without the
// proofreading statistics, imports of what they write and of hand-written files, the marker
// CSV, custom coordinate frames, and malformed files that must leave the store untouched.

#include <gtest/gtest.h>

#include <cstdio>

#include "countingpointtesting.h"
#include "filelayouts.h"
#include "foundation/countingpointmanager/proofsession.h"
#include "projectfileio/coordinateframe.h"

namespace
{

using ColorPoint = CountingPointManager::ColorPoint;

// Moves counting points between files and a project store without an engine and checks both ends.
// A test fills a manager or writes a file by hand, runs an export or import, and then compares the
// file's text or the stored records. An import writes to the store and refreshes the manager's
// counts, while the manager's list stays as it was until it loads again. Imported points are
// therefore read through StoredPoints or through a newly loaded manager.
class CountingFilesTest : public LvTest::CountingStoreTest
{
protected:
    // Puts the text into the test's folder. The line ends in the text matter to several tests,
    // which pass CRLF or a lone CR on purpose.
    std::filesystem::path Write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = m_dir / name;
        LvTest::WriteWholeFile(path, text);
        return path;
    }
    // Stores a session whose numbers can be recognised in an export: 3 of 8 regions are 37.5
    // percent, and 80 points less 1 deletion plus 2 additions are 81. The export prints the
    // sampling error of 0.75 as 1.5, twice the field, and a margin of 6, which equals 0.75 times
    // the 8 regions.
    void StoreSession()
    {
        ProofSession s;
        s.regionsProofed = 3;
        s.regionCount = 8;
        s.falsePositives = 1;
        s.falseNegatives = 2;
        s.sampleMean = 10.5f;
        s.sampleStdDev = 1.25f;
        s.samplingError = 0.75f;
        s.originalCount = 80;
        s.finalCount = 81;
        s.predictedTotal = 84.0f;
        s.proofreadTime = 12.5f;
        s.percentProofed = 37.5f;
        m_db.SetValue("default::proofSession", s);
    }
    // Runs the Python snippet with the file's path as its argument; returns its output.
    static std::string Python(const std::string& code, const std::filesystem::path& file)
    {
        // The shell gets the code and the path in single quotes, so a snippet must use double
        // quotes for its own strings.
        const std::string command = "/usr/bin/python3 -c '" + code + "' '" + file.string() + "'";
        std::string output;
        // If the process cannot be started, the output stays empty and the comparison in the test
        // fails.
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            // Longer lines arrive in pieces of up to 511 characters and are joined again by
            // appending.
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
                output += buffer;
            pclose(pipe);
        }
        return output;
    }

    // The default frame leaves coordinates as they are: a point at (1.5, -2, 0.25) is written with
    // the same numbers.
    ProjectIO::CoordinateFrame m_frame;
};

TEST_F(CountingFilesTest, CSVWithStatisticsReadsBack)
{
    // The inserts below do not remove this session from the store, so the export still finds its
    // statistics.
    StoreSession();
    auto manager = Loaded();
    manager->InsertPoint(glm::vec3(1.5f, -2, 0.25f), 0);
    // Colour 8 has no name and is exported as "Error", which the import further down cannot map
    // back to a colour.
    manager->InsertPoint(glm::vec3(3, 4, 5), 8);
    manager->InsertPoint(glm::vec3(-1, 0, 2), 6);
    const std::filesystem::path path = m_dir / "points.csv";
    ASSERT_TRUE(manager->DumpCSV(path, m_frame));
    // Both exports replace the file the user named as a careful saver does.
    LvTest::CheckWriterOverFileLayouts("points.csv",
                                       [&](const std::filesystem::path& to) { return manager->DumpCSV(to, m_frame); });
    LvTest::CheckWriterOverFileLayouts("points.json",
                                       [&](const std::filesystem::path& to) { return manager->DumpJSON(to, m_frame); });
    EXPECT_EQ(LvTest::ReadWholeFile(path),
              "/###\n"
              "# Proofreading Statistics\n"
              "# 3 of 8 Regions Proofed\n"
              "# Percent of Volume Proofed: 37.500000\n"
              "# False Positives (Deletions): 1\n"
              "# False Negatives (Additions): 2\n"
              "# Sample Mean: 10.500000\n"
              "# Sample Standard Deviation: 1.250000\n"
              "# Sampling Error: 1.500000\n"
              "# Original Count: 80\n"
              "# Final Count: 81\n"
              "# 84.000000 +/- 6.000000 points predicted at a 95 percent confidence level\n"
              "# Proofread Time (s): 12.500000\n"
              "###\n"
              "color,x,y,z\n"
              "Red,1.500000,-2.000000,0.250000\n"
              "Error,3.000000,4.000000,5.000000\n"
              "Violet,-1.000000,0.000000,2.000000\n");
    // Exporting again without edits gives the same file.
    const std::filesystem::path again = m_dir / "again.csv";
    ASSERT_TRUE(manager->DumpCSV(again, m_frame));
    EXPECT_EQ(LvTest::ReadWholeFile(again), LvTest::ReadWholeFile(path));

    // "Error" is no colour: that line is skipped, the others get ids 0, 1.
    ASSERT_TRUE(manager->IngestCSV(path, m_frame));
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].second, (ColorPoint{glm::vec3(1.5f, -2, 0.25f), 0, 0}));
    // Ids count the points that were accepted and not the lines, so Violet gets 1 although it
    // stands on the third line.
    EXPECT_EQ(stored[1].second, (ColorPoint{glm::vec3(-1, 0, 2), 6, 1}));
    EXPECT_EQ(m_db.GetCounter("countUniqueID", -9), 2);
    // The imported points are a new count, so the session of the old one is dropped with the old
    // points.
    EXPECT_FALSE(Has("proofSession"));
    // The manager's list stays until it loads again; the next point follows the imported ids.
    EXPECT_EQ(manager->GetCountPointList().size(), 3u);
    // Loading again brings in the imported points and the counter of 2, which becomes the id of
    // the next point.
    manager->InjectDB(m_db);
    manager->InsertPoint(glm::vec3(0), 1);
    EXPECT_EQ(manager->GetCountPointList().back().uniqueID, 2);
}

TEST_F(CountingFilesTest, HandWrittenCSVLines)
{
    // CRLF line ends, a first line that is a point, 3- and 5-field lines, numeric colours,
    // comments, an unknown and a lower-case colour.
    const std::filesystem::path path = Write("hand.csv", "Green,1,2,3\r\n"
                                                         "Red,1,2\r\n"
                                                         "Red,1,2,3,4\r\n"
                                                         "# Blue,9,9,9\r\n"
                                                         "3.0,4,5,6\r\n"
                                                         "5,  7.5,8e0,-9xyz\r\n"
                                                         "green,1,1,1\r\n"
                                                         ",1,1,1\r\n"
                                                         "Cyan,0,0,0");
    auto manager = Loaded();
    ASSERT_TRUE(manager->IngestCSV(path, m_frame));
    const auto stored = StoredPoints();
    // Four lines survive: Green, the numeric colours 3.0 and 5, and the final Cyan line, which has
    // no line end. Lines with 3 or 5 fields, the comment, "green" and the empty colour are skipped
    // without failing the import.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].second, (ColorPoint{glm::vec3(1, 2, 3), 3, 0}));
    EXPECT_EQ(stored[1].second, (ColorPoint{glm::vec3(4, 5, 6), 3, 1}));
    // Numbers may have leading spaces, an exponent or trailing characters: "  7.5", "8e0" and
    // "-9xyz" are read as 7.5, 8 and -9. Text with no number at its start, such as "abc", makes
    // the import fail instead.
    EXPECT_EQ(stored[2].second, (ColorPoint{glm::vec3(7.5f, 8, -9), 5, 2}));
    EXPECT_EQ(stored[3].second, (ColorPoint{glm::vec3(0), 4, 3}));
    // "Green" and "3.0" mean the same colour, so they are counted together.
    EXPECT_EQ(manager->GetCountMap().at(3), 2);
    EXPECT_EQ(manager->GetTotalCount(), 4);
}

// An import replaces every stored point, those whose ids it reuses, those beyond it and keys
// of other forms, and stores each point as its serialisation: 20 bytes under
// "countingPoints::<id>".
TEST_F(CountingFilesTest, ImportReplacesTheStoredPointsRecordByRecord)
{
    // Ids 0, 3 and 11 are used again by the twelve imported points, while 12, 14 and 123 lie
    // beyond them and have to disappear.
    for (int32_t id : {0, 3, 11, 12, 14, 123})
        PutPoint(id, {glm::vec3(float(id)), 2, id});
    // Keys no import writes, though they end in digits.
    for (const char* id : {"03", "-0", "1x", "99999999999"})
        ASSERT_TRUE(m_db.PutRaw(std::string("default::countingPoints::") + id, std::string(20, '\x01')));
    // A counter above the old ids; the import sets it back to 12, the number of points it stored.
    m_db.SetCounter("countUniqueID", 124);
    std::string text = "color,x,y,z\n";
    std::vector<ColorPoint> expected;
    for (int32_t i = 0; i < 12; ++i)
    {
        // The coordinates are multiples of a quarter, which six decimals and a float hold exactly.
        // The records can therefore be compared byte for byte after the trip through text. The
        // remainder by 7 keeps to colours that have a name.
        const ColorPoint p{glm::vec3(0.5f * float(i), -float(i), 1024.25f + float(i)), i % 7, i};
        text += std::string(CountingPointManager::GetColorNameByID(p.color)) + "," + std::to_string(p.position.x) + "," +
                std::to_string(p.position.y) + "," + std::to_string(p.position.z) + "\n";
        expected.push_back(p);
    }
    auto manager = Loaded();
    ASSERT_TRUE(manager->IngestCSV(Write("twelve.csv", text), m_frame));

    // Byte-wise key order: 0, 1, 10, 11, 2, ... 9.
    const std::vector<std::string> order = {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"};
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), order.size());
    for (size_t k = 0; k < order.size(); ++k)
    {
        // The store returns its keys as text, so the key and not the position in the list picks
        // the expected point: entry 2 is id 10.
        const ColorPoint& p = expected[size_t(std::stoi(order[k]))];
        EXPECT_EQ(stored[k].first, order[k]);
        EXPECT_EQ(Raw("countingPoints::" + order[k]), ProjectIO::DBAccessor::Encode(p)) << order[k];
    }
    EXPECT_EQ(m_db.GetCounter("countUniqueID", 0), 12);
    EXPECT_EQ(manager->GetTotalCount(), 12);
}

// Every count of points, around each power of ten too, lands as one record per point under
// its own id, whatever order the import hands its records to the store in.
TEST_F(CountingFilesTest, AnImportStoresEveryPointOnceWhateverItsCount)
{
    // At a power of ten the ids gain a digit, and the byte-wise order of the keys departs from the
    // numeric one: "10" sorts before "2".
    for (const int32_t count : {1, 2, 9, 10, 11, 99, 100, 101, 999, 1000, 1001, 2345})
    {
        std::string text = "color,x,y,z\n";
        std::vector<ColorPoint> expected;
        for (int32_t i = 0; i < count; ++i)
        {
            const ColorPoint p{glm::vec3(0.5f * float(i), -float(i % 13), 2.0f), i % 7, i};
            text += std::string(CountingPointManager::GetColorNameByID(p.color)) + "," +
                    std::to_string(p.position.x) + "," + std::to_string(p.position.y) + "," +
                    std::to_string(p.position.z) + "\n";
            expected.push_back(p);
        }
        // Each round imports over the points of the round before, through a manager newly loaded
        // from the store.
        ASSERT_TRUE(Loaded()->IngestCSV(Write("points.csv", text), m_frame)) << count;
        ASSERT_EQ(StoredPoints().size(), size_t(count));
        // The record is looked up by its id, so a point stored under another point's key is
        // noticed even when the number of records is right.
        for (const ColorPoint& p : expected)
            ASSERT_EQ(Raw("countingPoints::" + std::to_string(p.uniqueID)), ProjectIO::DBAccessor::Encode(p))
                << count << " points, id " << p.uniqueID;
    }
}

TEST_F(CountingFilesTest, MalformedFilesLeaveTheStoreUntouched)
{
    // The point, the counter and the session are the three things an import replaces. Each refused
    // file below has to leave them as they are here.
    PutPoint(4, {glm::vec3(1), 1, 4});
    m_db.SetCounter("countUniqueID", 5);
    StoreSession();
    const std::string before = Raw("countingPoints::4");
    struct Case
    {
        const char* name;
        const char* text;
        bool json;
    };
    // The CSV cases begin with a valid line, so an import that stored points while still reading
    // would already have changed the store. The others are a colour number beyond 32 bits, JSON
    // that breaks off, JSON whose top level is a list, and a coordinate given as text.
    for (const Case& c : {Case{"bad.csv", "color,x,y,z\nRed,1,2,3\nBlue,1,abc,3\n", false},
                          Case{"range.csv", "Red,1,2,3\n99999999999,1,2,3\n", false},
                          Case{"bad.json", "{\"countingPoints\": [{\"color\": \"Red\", \"x\": 1", true},
                          Case{"list.json", "[1, 2, 3]", true},
                          Case{"text.json", "{\"countingPoints\": [{\"color\": \"Red\", \"x\": \"1\", \"y\": 2, \"z\": 3}]}",
                               true}})
    {
        const std::filesystem::path path = Write(c.name, c.text);
        auto manager = Loaded();
        EXPECT_FALSE(c.json ? manager->IngestJSON(path, m_frame) : manager->IngestCSV(path, m_frame)) << c.name;
        const auto stored = StoredPoints();
        ASSERT_EQ(stored.size(), 1u) << c.name;
        EXPECT_EQ(Raw("countingPoints::4"), before);
        EXPECT_EQ(m_db.GetCounter("countUniqueID", 0), 5);
        EXPECT_TRUE(Has("proofSession"));
    }
    // A file that is missing and a folder that does not exist are reported through the return
    // value as well.
    auto manager = Loaded();
    EXPECT_FALSE(manager->IngestCSV(m_dir / "missing.csv", m_frame));
    EXPECT_FALSE(manager->DumpJSON(m_dir / "no-folder" / "out.json", m_frame));
    EXPECT_FALSE(manager->DumpCSV(m_dir / "no-folder" / "out.csv", m_frame));
}

// A refusal names the line as an editor numbers it, whatever the line ends.
TEST_F(CountingFilesTest, ARefusalNamesItsLineWhateverTheLineEnds)
{
    for (const char* text : {"Red,1,2,3\nRed,1,2,3\nBlue,1,abc,3\n", "Red,1,2,3\r\nRed,1,2,3\r\nBlue,1,abc,3\r\n",
                             "Red,1,2,3\rRed,1,2,3\rBlue,1,abc,3\r"})
    {
        // A new capture for each round keeps the message of one kind of line end from passing for
        // another's.
        LvTest::ScopedLogCapture log;
        auto manager = Loaded();
        EXPECT_FALSE(manager->IngestCSV(Write("lines.csv", text), m_frame));
        // CRLF counts as one line end, and so does a lone CR, so the faulty line is number 3 each
        // time. The closing quote follows the last field directly, which shows that no CR is left
        // in the quoted line.
        EXPECT_NE(log.Text().find("line 3: not a counting point (\"Blue,1,abc,3\")"), std::string::npos) << log.Text();
    }
}

TEST_F(CountingFilesTest, JSONRoundTripReadByPython)
{
    auto manager = Loaded();
    manager->InsertPoint(glm::vec3(0.5f, 1, -2), 4);
    manager->InsertPoint(glm::vec3(3, 3, 3), 4);
    manager->InsertPoint(glm::vec3(-1, -1, 7), 1);
    const std::filesystem::path path = m_dir / "points.json";
    ASSERT_TRUE(manager->DumpJSON(path, m_frame));
    // An independent JSON reader looks at the file, so a mistake shared by the export and the
    // import would still show.
    const std::string summary = Python(
        "import json,sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(\";\".join(\"%s=%d\" % (e[\"color\"], e[\"count\"]) for e in d[\"countingList\"]))\n"
        "print(\";\".join(\"%s %g %g %g\" % (p[\"color\"], p[\"x\"], p[\"y\"], p[\"z\"]) for p in d[\"countingPoints\"]))\n",
        path);
    // The list of counts names the seven colours even where a count is 0, while the points keep
    // their order of insertion.
    EXPECT_EQ(summary, "Red=0;Orange=1;Yellow=0;Green=0;Cyan=2;Blue=0;Violet=0\n"
                       "Cyan 0.5 1 -2;Cyan 3 3 3;Orange -1 -1 7\n");
    // Three-space indentation, members in key order.
    EXPECT_NE(LvTest::ReadWholeFile(path).find("{\n   \"countingList\" : [\n      {\n         \"color\" : \"Red\",\n"),
              std::string::npos);

    ASSERT_TRUE(manager->IngestJSON(path, m_frame));
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].second, (ColorPoint{glm::vec3(-1, -1, 7), 1, 2}));

    // With statistics the comment block comes first; the JSON reader skips it.
    StoreSession();
    ASSERT_TRUE(manager->DumpJSON(path, m_frame));
    const std::string text = LvTest::ReadWholeFile(path);
    // Searching backwards from position 0 can match nowhere but at the start, so this checks how
    // the text begins.
    EXPECT_EQ(text.rfind("/**\n* Proofreading Statistics\n* 3 of 8 Regions Proofed\n", 0), 0u);
    EXPECT_NE(text.find("* 84.000000 +/- 6.000000 points predicted at a 95 percent confidence level\n"
                        "* Proofread Time (s): 12.500000\n**/\n{"),
              std::string::npos);
    EXPECT_EQ(Python("import json,sys\nt = open(sys.argv[1]).read()\n"
                     "print(len(json.loads(t[t.index(\"**/\") + 3:])[\"countingPoints\"]))\n",
                     path),
              "3\n");
    ASSERT_TRUE(manager->IngestJSON(path, m_frame));
    EXPECT_EQ(StoredPoints().size(), 3u);
}

TEST_F(CountingFilesTest, EmptyJSONClearsAndNumbersConvert)
{
    // A point already in the store, so that the import of the empty file has something to clear.
    PutPoint(1, {glm::vec3(1), 1, 1});
    // A manager that was given no store can still export, and its empty list is written as null
    // and not as an empty array.
    auto empty = std::make_unique<CountingPointManager>();
    const std::filesystem::path path = m_dir / "empty.json";
    ASSERT_TRUE(empty->DumpJSON(path, m_frame));
    EXPECT_NE(LvTest::ReadWholeFile(path).find("\"countingPoints\" : null"), std::string::npos);
    auto manager = Loaded();
    // A null list is a valid file without points, so it empties the store, unlike the malformed
    // files, which change nothing.
    ASSERT_TRUE(manager->IngestJSON(path, m_frame));
    EXPECT_TRUE(StoredPoints().empty());

    const std::filesystem::path typed =
        Write("typed.json", "// comment\n{\"countingPoints\": [{\"color\": 3, \"x\": true, \"y\": null, \"z\": 2.5},"
                            " {\"color\": \"Nope\", \"x\": 1, \"y\": 1, \"z\": 1}]}");
    ASSERT_TRUE(manager->IngestJSON(typed, m_frame));
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 1u);
    // The number 3 is taken as a colour id, true becomes 1 and null becomes 0. The point with the
    // unknown colour "Nope" is skipped while the rest of the file is imported.
    EXPECT_EQ(stored[0].second, (ColorPoint{glm::vec3(1, 0, 2.5f), 3, 0}));
}

TEST_F(CountingFilesTest, CustomFrameConvertsBothWays)
{
    // Voxel units counted from the volume's corner: voxel size 2, extent 10 voxels.
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(10.0f));
    frame.SetOrigin(1);
    frame.SetUnits(0);
    // Loading multiplies the stored voxel positions by this size, so it has to be in the store
    // before a manager is loaded.
    m_db.SetValue("voxelSize", glm::vec3(2.0f));
    auto manager = Loaded();
    manager->InsertPoint(glm::vec3(4, -2, 0), 2);
    const std::filesystem::path path = m_dir / "frame.csv";
    ASSERT_TRUE(manager->DumpCSV(path, frame));
    // (4, -2, 0) divided by the voxel size of 2 is (2, -1, 0) in voxels from the centre. Adding
    // half the extent, 5, counts from the corner and gives (7, 4, 5).
    EXPECT_EQ(LvTest::ReadWholeFile(path), "color,x,y,z\nYellow,7.000000,4.000000,5.000000\n");
    // Runs the same steps backwards but stops at centred voxels: (7, 4, 5) less 5 is (2, -1, 0).
    ASSERT_TRUE(manager->IngestCSV(path, frame));
    // Stored in centred voxels, loaded in physical units again.
    EXPECT_EQ(StoredPoints()[0].second.position, glm::vec3(2, -1, 0));
    EXPECT_EQ(Loaded()->GetCountPointList()[0].position, glm::vec3(4, -2, 0));
}

TEST_F(CountingFilesTest, MarkerFileOfAVolume)
{
    const std::filesystem::path path =
        Write("markers.csv", "##x,y,z,radius,shape,name,comment\n10,20,30\n10,20,30,1\r\n0,0,0,1,1,a,b,255,0,0\n");
    auto manager = Loaded();
    ASSERT_TRUE(manager->IngestCSVFromVaa3D(path, glm::vec3(100.0f)));
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 2u);
    // Markers are counted from a corner of the volume, with y running the other way. For a size of
    // 100, x is 10 - 50 = -40, y is 50 - 20 = 30 and z is 30 - 50 = -20.
    EXPECT_EQ(stored[0].second, (ColorPoint{glm::vec3(-40, 30, -20), 0, 0}));
    // The corner marker lands at (-50, 50, -50). The colour fields of its line, 255,0,0, are not
    // needed for the result: both markers get colour 0, including the one that has no such fields.
    EXPECT_EQ(stored[1].second, (ColorPoint{glm::vec3(-50, 50, -50), 0, 1}));
    EXPECT_EQ(manager->GetCountMap().at(0), 2);
}

} // namespace
