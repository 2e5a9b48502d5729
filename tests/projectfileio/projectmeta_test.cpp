/*
 * Checks that the project metadata object and the key-value store beneath it agree: values written
 * through one side are read back or counted through the other. Each test gets a fresh store in a
 * temporary root, fills it with raw or typed records under keys of the form experiment::kind::id,
 * calls the metadata method and then compares the result or a snapshot of the whole store. Calls
 * that name an experiment may also move the selection shared by the holders of the accessor, so
 * the order of calls within a test matters. Recorded assertions and captured log text show whether
 * bad input was reported or passed over silently.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <leveldb/options.h>

#include "metastoretesting.h"
#include "projectfileio/projectimplstandard.h"
#include "scopedenv.h"
#include "testsupport.h"

using ProjectIO::DBAccessor;
using ProjectIO::ProjectImplStandard;

namespace
{

// Text that CountAssertions looks for among the recorded assertions. It has to match the reported
// message exactly enough to be found, or the expected counts of 8 fail.
const char* const Unregistered = "Specified dbAccessor directory does not exist";

// A native implementation with a new metadata store, the way a created project has one.
class ProjectMetaTest : public ::testing::Test
{
protected:
    ProjectMetaTest()
    {
        std::filesystem::create_directories(m_root.Path() / "project");
        m_meta->Open(m_root.Path() / "project", "meta");
        leveldb::Options options;
        // LevelDB refuses to open a database that does not exist unless this is set, and the
        // temporary root starts without one.
        options.create_if_missing = true;
        // EXPECT is used because GoogleTest's fatal assertions cannot be used in a constructor. A
        // failure here is recorded, but the test body still runs.
        EXPECT_TRUE(m_meta->InitDB(options));
    }

    // Writes a one-byte value under each full key. That suits tests which count or delete records
    // by key; a typed value has to go through SetValue. A failed ASSERT leaves only this helper,
    // not the calling test.
    void Put(const std::vector<std::string>& keys)
    {
        for (const std::string& key : keys)
            ASSERT_TRUE(m_db.PutRaw(key, "x"));
    }

    // Members are destroyed in reverse order, so the accessor and the metadata object go before
    // the root folder that holds their store.
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    std::shared_ptr<ProjectImplStandard> m_meta = ProjectImplStandard::Create();
    // Taken before the constructor body opens the store, so the tests rely on an accessor that
    // sees a store opened after it was handed out. It must stay declared after m_meta, which
    // initialises it.
    DBAccessor m_db = m_meta->GetDBAccessor();
};

// One trace record: colour name, then (frame, position) per point.
void PutTrace(DBAccessor& db, const std::string& key, int points)
{
    // Frame i holds the point (i, i, i), so points = 3 gives frames 0, 1 and 2. The map keeps them
    // in frame order.
    std::map<uint32_t, glm::vec3> frames;
    for (int i = 0; i < points; ++i)
        frames[uint32_t(i)] = glm::vec3(float(i));
    // The stored colour name is Red whatever the key says, so the Blue record in the Counting test
    // differs from the Red one only in its number of points.
    ASSERT_TRUE(db.SetValue(key, std::make_pair(std::string("Red"), frames)));
}

} // namespace

// A store with no metadata written yet answers each of these getters with an empty or zero value,
// and the missing keys raise no assertion. The experiment "default" is already registered and
// selected.
TEST_F(ProjectMetaTest, NewProjectDefaults)
{
    EXPECT_EQ(m_meta->GetCurrentExperiment(), "default");
    EXPECT_EQ(m_db.GetDirectories(), std::vector<std::string>{"default"});
    EXPECT_EQ(m_meta->GetNumberOfCounts("default"), 0);
    EXPECT_EQ(m_meta->GetNumberOfTraces("default"), 0);
    EXPECT_EQ(m_meta->GetNumberOfMeasurements("default"), 0);
    EXPECT_EQ(m_meta->GetNumberOfReviewedMeshes("default"), 0);
    EXPECT_TRUE(m_meta->GetCutplanes("default").empty());
    EXPECT_EQ(m_meta->GetCitation(), "");
    EXPECT_EQ(m_meta->GetBlockHash(), "");
    EXPECT_EQ(m_meta->GetLiveAcquisitionDirectory(), "");
    EXPECT_EQ(m_meta->GetLiveFilesPerImage(), 0);
    EXPECT_EQ(m_meta->GetAcquisitionCoordinate(), glm::vec3(0.0f));
    EXPECT_EQ(m_meta->GetSampleWeight(), 0.0f);
    EXPECT_EQ(m_meta->GetTotalGrayLevelEstimate(0), 0u);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(ProjectMetaTest, UnregisteredExperimentsAreReportedAndTouchNothing)
{
    m_meta->AddExperiment("b");
    ASSERT_TRUE(m_db.SetDirectory("b"));
    // These records exist although "nope" was never registered. A getter that skipped the
    // registration check would find a count of 1 instead of 0.
    Put({"nope::countingPoints::1", "nope::dvid_server"});
    // Snapshot of the whole store, taken after the setup so that the refused calls below are the
    // only thing that could change it.
    const auto before = LvTest::StoreContent(m_db);

    EXPECT_EQ(m_meta->GetNumberOfCounts("nope"), 0);
    EXPECT_EQ(m_meta->GetDVIDServer("nope"), "");
    EXPECT_EQ(m_meta->GetDVIDUUID("nope"), "");
    EXPECT_EQ(m_meta->GetDVIDDataTypeName("nope"), "");
    EXPECT_FALSE(m_meta->SetDVIDFields("nope", "s", "u", "d"));
    EXPECT_TRUE(m_meta->GetCutplanes("nope").empty());
    m_meta->DeleteCounts("nope");
    m_meta->DeleteMeasurements("nope");
    // One report for each of the eight calls above: four getters, SetDVIDFields, GetCutplanes and
    // two deletions.
    EXPECT_EQ(m_recorder->CountAssertions(Unregistered), 8u);
    // The refused calls must leave the earlier selection in place instead of moving it to "nope"
    // or back to "default".
    EXPECT_EQ(m_db.GetExperiment(), "b");
    EXPECT_EQ(LvTest::StoreContent(m_db), before);

    // Setting an unregistered experiment changes nothing and reports nothing.
    m_meta->SetExperiment("nope");
    EXPECT_EQ(m_db.GetExperiment(), "b");
    EXPECT_EQ(m_recorder->CountAssertions(Unregistered), 8u);
}

TEST_F(ProjectMetaTest, SelectionMovesEveryHolder)
{
    m_meta->AddExperiment("b");
    Put({"b::countingPoints::1", "b::countingPoints::2", "default::countingPoints::1"});
    // The key matches the counted prefix but its value is empty, so it is not counted: three keys
    // under b give 2.
    ASSERT_TRUE(m_db.PutRaw("b::countingPoints::3", "")); // no record
    EXPECT_EQ(m_meta->GetNumberOfCounts("b"), 2);
    // No explicit selection was made here; asking for the counts of b is among the calls that come
    // before this check, and naming an experiment in such a call selects it.
    EXPECT_EQ(m_meta->GetCurrentExperiment(), "b");
    // Another holder of the accessor now writes into b.
    DBAccessor manager = m_meta->GetDBAccessor();
    // The key gets the prefix of the selected experiment, which shows that the selection is shared
    // and not kept separately by each accessor.
    EXPECT_EQ(manager.ScopedKey("countUniqueID"), "b::countUniqueID");
}

TEST_F(ProjectMetaTest, Counting)
{
    Put({"default::multiTracking::0", "default::multiTracking::1", "default::swcVertices::1", "default::swcVertices::2",
         "default::swcVertices::3", "default::edge::1-2"});
    PutTrace(m_db, "default::tracking::Red", 3);
    PutTrace(m_db, "default::tracking::Blue", 5);
    // Measurements are counted from two stored counters, not from records: 4 distances and 2
    // angles give the 6 expected below.
    ASSERT_TRUE(m_db.SetValue("default::numberOfMeasurements", int32_t(4)));
    ASSERT_TRUE(m_db.SetValue("default::numberOfAngles", int32_t(2)));
    ASSERT_TRUE(m_db.SetValue("default::mvdCount", int32_t(12)));
    ASSERT_TRUE(m_db.SetValue("default::cutPlaneList", std::vector<glm::vec4>{{1, 0, 0, 5}, {0, 1, 0, -2}}));

    EXPECT_EQ(m_meta->GetNumberOfOnionSeries("default"), 2);
    EXPECT_EQ(m_meta->GetNumberOfSkeletonNodes("default"), 3);
    // The total is the number of points over all traces, 3 + 5 = 8, not the number of trace
    // records, which is 2.
    EXPECT_EQ(m_meta->GetNumberOfTraces("default"), 8);
    EXPECT_EQ(m_meta->GetNumberOfMeasurements("default"), 6);
    EXPECT_EQ(m_meta->GetNumberOfMVDPoints("default"), 12);
    EXPECT_EQ(m_meta->GetCutplanes("default"), (std::vector<glm::vec4>{{1, 0, 0, 5}, {0, 1, 0, -2}}));

    // A trace whose point count exceeds its bytes counts as no points.
    LvTest::ScopedLogCapture log;
    // The record is a 4-byte length of 5, the name Green, and a count of 1000000 with no point
    // bytes after it. The explicit length 9 is needed because the literal contains zero bytes, at
    // which a plain string construction would stop.
    ASSERT_TRUE(
        m_db.PutRaw("default::tracking::Green", std::string("\x05\0\0\0Green", 9) + LvTest::Int32Bytes(1000000)));
    // The damaged record adds nothing, so the total stays at 3 + 5, and the log names its key.
    EXPECT_EQ(m_meta->GetNumberOfTraces("default"), 8);
    EXPECT_NE(log.Text().find("tracking::Green"), std::string::npos);
}

TEST_F(ProjectMetaTest, ReviewedMeshesCountGoodAndBadOnly)
{
    // Only m1 and m2 count. Unreviewed is not a verdict, "good" fails because the comparison is
    // case-sensitive, and m5 is a number with no grade to read, which must not disturb the count.
    const std::string review = "{\"meshReview\":{\"m1\":{\"grade\":\"Good\"},\"m2\":{\"grade\":\"Bad\"},"
                               "\"m3\":{\"grade\":\"Unreviewed\"},\"m4\":{\"grade\":\"good\"},\"m5\":7}}\n";
    ASSERT_TRUE(m_db.SetValue("default::meshReview", review));
    EXPECT_EQ(m_meta->GetNumberOfReviewedMeshes("default"), 2);
    // The table as the review markers store it: an array of meshes.
    ASSERT_TRUE(m_db.SetValue("default::meshReview",
                              std::string("{\"meshReview\":[{\"grade\":\"Bad\",\"label\":\"a\"},"
                                          "{\"grade\":\"Unreviewed\",\"label\":\"b\"}]}\n")));
    EXPECT_EQ(m_meta->GetNumberOfReviewedMeshes("default"), 1);

    // Text that does not parse, a root that is not an object, an empty table and an absent table
    // all count as 0.
    for (const char* text : {"not json", "[1,2]", "{\"meshReview\":[]}", "{\"other\":{}}"})
    {
        ASSERT_TRUE(m_db.SetValue("default::meshReview", std::string(text)));
        EXPECT_EQ(m_meta->GetNumberOfReviewedMeshes("default"), 0) << text;
    }
    m_meta->DeleteMeshReview("default");
    std::string raw;
    // The key itself must be gone; a record with an empty table would also give a count of 0 and
    // hide the difference.
    EXPECT_FALSE(m_db.GetRaw("default::meshReview", raw));
}

TEST_F(ProjectMetaTest, MeshReviewFileRoundTrip)
{
    const std::filesystem::path file = m_root.Path() / "review.json";
    // With no review stored, the export fails before it creates a file, so no empty file is left
    // behind.
    EXPECT_FALSE(m_meta->ExportMeshReviewJSON("default", file.string()));
    EXPECT_FALSE(std::filesystem::exists(file));

    const std::string review = "{\"meshReview\":[{\"grade\":\"Good\",\"label\":\"cell 1\",\"pointMarkers\":"
                               "[{\"color\":2,\"x\":1.5}]},{\"grade\":\"Bad\",\"label\":\"cell 2\"}],"
                               "\"reviewer\":\"ann\"}\n";
    ASSERT_TRUE(m_db.SetValue("default::meshReview", review));
    ASSERT_TRUE(m_meta->ExportMeshReviewJSON("default", file.string()));
    // The whole stored object, indented, member beside the table included.
    const std::string written = LvTest::ReadWholeFile(file);
    EXPECT_NE(written.find("\n\t\"meshReview\" : \n\t[\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\"reviewer\" : \"ann\""), std::string::npos) << written;
    // The export does not create missing parent folders; it returns false.
    EXPECT_FALSE(m_meta->ExportMeshReviewJSON("default", (m_root.Path() / "no such folder" / "r.json").string()));

    m_meta->DeleteMeshReview("default");
    // The import has to accept JSON with comments. The stored review was deleted first, so the
    // count of 2 can only come from the file.
    LvTest::WriteWholeFile(file, "// graded by hand\n" + written);
    ASSERT_TRUE(m_meta->ImportMeshReviewJSON("default", file.string()));
    EXPECT_EQ(m_meta->GetNumberOfReviewedMeshes("default"), 2);
    const std::filesystem::path again = m_root.Path() / "again.json";
    ASSERT_TRUE(m_meta->ExportMeshReviewJSON("default", again.string()));
    // A second export must give the same bytes as the first, so the import loses no member and the
    // leading comment is not carried into the store.
    EXPECT_EQ(LvTest::ReadWholeFile(again), written);

    // Files that leave the stored review as it is.
    struct Case
    {
        const char* text; // nullptr: no file at all
        bool result;
        bool logged;
    };
    // The result tells whether the file could be read and parsed, not whether a review was taken
    // from it. Valid JSON without a usable table returns true yet leaves the store alone; a
    // missing file fails without a parse error in the log.
    const Case cases[] = {
        {nullptr, false, false},
        {"{\"meshReview\": [", false, true},
        {"{\"other\": 1} // a comment", true, false},
        {"[1, 2]", true, false},
    };
    for (const Case& c : cases)
    {
        const std::filesystem::path input = m_root.Path() / "input.json";
        // Clears the file of the previous pass, so that a case with nullptr really finds no file.
        std::filesystem::remove(input);
        if (c.text != nullptr)
            LvTest::WriteWholeFile(input, c.text);
        // A new capture for each case keeps the parse error of one case from being found in the
        // next.
        LvTest::ScopedLogCapture log;
        EXPECT_EQ(m_meta->ImportMeshReviewJSON("default", input.string()), c.result) << (c.text ? c.text : "none");
        EXPECT_EQ(log.Text().find("Error parsing json file") != std::string::npos, c.logged) << log.Text();
        // The two verdicts imported earlier must survive each case, including those that return
        // true.
        EXPECT_EQ(m_meta->GetNumberOfReviewedMeshes("default"), 2);
    }
}

TEST_F(ProjectMetaTest, DeletionsRemoveTheirKindOnly)
{
    struct Case
    {
        // A pointer to a member of the base interface, so one loop can drive all the deletions. It
        // is applied to the raw pointer because shared_ptr has no ->* operator.
        void (ProjectMeta::*remove)(const std::string&);
        std::vector<std::string> removed;
    };
    // Near misses that a loose match would remove: countingPointsX shares its letters with
    // countingPoints but lacks the separator, and the b record is of a deleted kind in another
    // experiment.
    const std::vector<std::string> kept{"default::other", "default::countingPointsX", "b::countingPoints::1",
                                        "default::proofSession", "default::m_count"};
    const Case cases[] = {
        {&ProjectMeta::DeleteCounts, {"default::countingPoints::1", "default::countingPoints::2"}},
        {&ProjectMeta::DeleteOnionSeries, {"default::multiTracking::0"}},
        {&ProjectMeta::DeleteTraces, {"default::tracking::Red"}},
        {&ProjectMeta::DeleteSkeletons,
         {"default::swcVertices::1", "default::edge::1-2", "default::sectionMapping::s"}},
        {&ProjectMeta::DeleteMultivariateData,
         {"default::multivariateData::table", "default::mvdName", "default::mvdCount"}},
        {&ProjectMeta::DeleteMeasurements,
         {"default::distanceMeasurements::1", "default::measurementsLabelPos::1", "default::angleMeasurements::1"}},
    };
    m_meta->AddExperiment("b");
    for (const Case& c : cases)
    {
        // Each case starts from an empty "default". Its registration is kept under ::dirs::,
        // outside this prefix, so the experiment remains known.
        ASSERT_TRUE(m_db.DeleteRawPrefix("default::"));
        Put(kept);
        Put(c.removed);
        (m_meta.get()->*c.remove)("default");
        const auto content = LvTest::StoreContent(m_db);
        for (const std::string& key : c.removed)
            EXPECT_EQ(content.count(key), 0u) << key;
        for (const std::string& key : kept)
            EXPECT_EQ(content.count(key), 1u) << key;
    }
    // The counters the deletions reset stay present, at 0.
    EXPECT_EQ(m_db.GetValue<int32_t>("default::numberOfMeasurements", -1), 0);
    EXPECT_EQ(m_db.GetValue<int32_t>("default::numberOfAngles", -1), 0);
    EXPECT_EQ(m_meta->GetNumberOfMeasurements("default"), 0);
    // Run again because the loop's later passes wiped the countUniqueID left by the first case.
    m_meta->DeleteCounts("default");
    EXPECT_EQ(m_db.GetValue<int32_t>("default::countUniqueID", -1), 0);
}

TEST_F(ProjectMetaTest, ExperimentsWithSharedLetters)
{
    for (const char* name : {"a", "ab", "c", "cd"})
        m_meta->AddExperiment(name);
    // The names a and ab, and c and cd, share their first letter, so matching by name without the
    // separator would reach the wrong experiment. The b records are written before b is
    // registered.
    Put({"a::countingPoints::1", "a::k", "ab::k", "c::old", "cd::k", "b::countingPoints::9", "b::swc"});

    EXPECT_TRUE(m_meta->CopyExperiment("a", "c"));
    auto content = LvTest::StoreContent(m_db);
    // Each count is 0 or 1, so a sum of 2 requires both keys to be present. The sums below work
    // the same way.
    EXPECT_EQ(content.count("c::countingPoints::1") + content.count("c::k"), 2u);
    // Copying replaces the target: what c held before is removed, not merged.
    EXPECT_EQ(content.count("c::old"), 0u);
    EXPECT_EQ(content.count("c::k") + content.count("cd::k"), 2u) << "cd is not deleted, ab is not copied";
    // A doubled separator would appear if only "a" were cut from a::k and the rest, ::k, were put
    // after "c::".
    EXPECT_EQ(content.count("c::::k"), 0u);

    m_meta->AddExperiment("b");
    EXPECT_TRUE(m_meta->CopyAnnotations("countingPoints::", "a", "b"));
    content = LvTest::StoreContent(m_db);
    // Only the given kind is replaced in b, so b::swc stays while the old b::countingPoints::9
    // goes.
    EXPECT_EQ(content.count("b::countingPoints::1") + content.count("b::swc"), 2u);
    EXPECT_EQ(content.count("b::countingPoints::9"), 0u);

    m_meta->DeleteExperiment("a");
    content = LvTest::StoreContent(m_db);
    // Deletion takes both the records and the registration entry, and leaves those of ab.
    EXPECT_EQ(content.count("a::k") + content.count("::dirs::a"), 0u);
    EXPECT_EQ(content.count("ab::k") + content.count("::dirs::ab"), 2u);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u) << "copies and deletions select nothing";
}

TEST_F(ProjectMetaTest, SingleValues)
{
    m_meta->AddExperiment("dv");
    EXPECT_TRUE(m_meta->SetDVIDFields("dv", "http://127.0.0.1:8000", "a1b2", "grayscale"));
    EXPECT_EQ(m_meta->GetDVIDServer("dv"), "http://127.0.0.1:8000");
    EXPECT_EQ(m_meta->GetDVIDUUID("dv"), "a1b2");
    EXPECT_EQ(m_meta->GetDVIDDataTypeName("dv"), "grayscale");
    // The fields of one experiment are stored under its own prefix, unlike the project-wide values
    // set next.
    EXPECT_EQ(m_db.GetValue<std::string>("dv::dvid_uuid", ""), "a1b2");

    m_meta->SetCitation("Cite me");
    m_meta->SetBlockHash("00ff");
    m_meta->SetLiveAcquisitionDirectory("/data/live");
    m_meta->SetLiveFilesPerImage(3);
    m_meta->SetAcquisitionCoordinate(glm::vec3(1, 2, 3));
    m_meta->SetSampleWeight(0.25f);
    // Channels are numbered from 1 in the key and from 0 in the getter, so Ch3 is read with index
    // 2. The value needs more than 32 bits; cut to 32 it would read as 0.
    ASSERT_TRUE(m_db.SetValue("estimatedGrayLevelCh3", uint64_t(1) << 40));

    // The global values ignore the current experiment.
    EXPECT_EQ(m_db.GetExperiment(), "dv");
    // Looking the keys up without a prefix proves where they were stored: at() throws if citation
    // had been written as dv::citation.
    const auto content = LvTest::StoreContent(m_db);
    // A string is stored as a 4-byte length, low byte first, and then its characters: 4 + 7 = 11
    // bytes.
    EXPECT_EQ(content.at("citation"), std::string("\x07\0\0\0Cite me", 11));
    EXPECT_EQ(content.at("liveFilesPerImage"), LvTest::Int32Bytes(3));
    EXPECT_EQ(content.at("sampleWeight"), LvTest::FloatBytes(0.25f));
    EXPECT_EQ(m_meta->GetCitation(), "Cite me");
    EXPECT_EQ(m_meta->GetBlockHash(), "00ff");
    EXPECT_EQ(m_meta->GetLiveAcquisitionDirectory(), "/data/live");
    EXPECT_EQ(m_meta->GetLiveFilesPerImage(), 3);
    EXPECT_EQ(m_meta->GetAcquisitionCoordinate(), glm::vec3(1, 2, 3));
    EXPECT_EQ(m_meta->GetSampleWeight(), 0.25f);
    EXPECT_EQ(m_meta->GetTotalGrayLevelEstimate(2), uint64_t(1) << 40);
    EXPECT_EQ(m_meta->GetTotalGrayLevelEstimate(0), 0u);

    // Only the first four bytes of "liveFilesPerImage" are read; a shorter value reads as 0.
    ASSERT_TRUE(m_db.PutRaw("liveFilesPerImage", LvTest::Int32Bytes(9) + "tail"));
    EXPECT_EQ(m_meta->GetLiveFilesPerImage(), 9);
    ASSERT_TRUE(m_db.PutRaw("liveFilesPerImage", "\x02"));
    EXPECT_EQ(m_meta->GetLiveFilesPerImage(), 0);
}
