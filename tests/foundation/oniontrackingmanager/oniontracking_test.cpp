// Onion point series without an engine: the colour tables, editing against a real LevelDB
// store, the series hash (checked with Python's hashlib) and the CSV files.

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "metastoretesting.h"
#include "projectfileio/coordinateframe.h"
#include "testsupport.h"

namespace
{

using Series = OnionTrackingManager::OnionPointSeries;

// Gives each test its own temporary directory and store. Managers made by Loaded write through
// m_db and the tests read m_db directly, so what a manager holds in memory and what it saved can
// be checked apart.
class OnionSeries : public ::testing::Test
{
protected:
    // Demo mode keeps edits out of the store, and the variable is static, so a value left by
    // another test would carry over into this one.
    void SetUp() override { ConfigManager::m_variables.SetBoolVariable("demoMode", false); }
    std::unique_ptr<OnionTrackingManager> Loaded()
    {
        auto manager = std::make_unique<OnionTrackingManager>();
        manager->InjectDB(m_db);
        return manager;
    }
    // The prefix is 24 characters long, so "default::multiTracking::12" gives "12"; a changed
    // prefix needs a changed count. The ids stay text, in the order the store visits them, and the
    // expected lists depend on that order.
    std::vector<std::string> StoredIds() const
    {
        std::vector<std::string> ids;
        m_db.VisitPrefix("default::multiTracking::",
                         [&ids](const std::string& key, SB::FileHandle) { ids.push_back(key.substr(24)); });
        return ids;
    }
    // Returns the record in stored units, without the voxel size applied. The result of GetValue
    // is not looked at, so an absent id shows up when at() throws on the missing frame.
    Series Stored(int id) const
    {
        Series series;
        m_db.GetValue("default::multiTracking::" + std::to_string(id), series);
        return series;
    }
    // Returns a shared pointer, so a test can still look at the handle after its series has left
    // the map. An unknown id throws.
    static InteractiveObjectPtr Handle(const OnionTrackingManager& m, int id) { return m.GetSeries().at(id).m_grabHandle; }

    LvTest::TempDir m_dir;
    // Opened inside m_dir, so it has to be declared after it: members are built in this order and
    // destroyed in reverse, which closes the store first.
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
    ProjectIO::CoordinateFrame m_frame;
};

TEST(OnionColours, TablesAnswerUnknownForAnythingElse)
{
    EXPECT_EQ(GetOnionColorByName("Violet"), 6);
    EXPECT_EQ(GetOnionColorByName("Eraser"), 7);
    // Names are case-sensitive: "red" is not found and gives 8, the index whose own name is
    // "Unknown".
    EXPECT_EQ(GetOnionColorByName("red"), 8);
    EXPECT_EQ(GetOnionColorByName(""), 8);
    EXPECT_EQ(GetOnionColorName(9), "");
    EXPECT_EQ(GetOnionColorName(-1), "");
    EXPECT_EQ(GetOnionColorName(8), "Unknown");
    EXPECT_EQ(GetOnionColorValue(7), glm::ivec3(0));
    EXPECT_EQ(GetOnionColorValue(1), glm::ivec3(255, 127, 0));
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(240, 0, 15)), 0);
    // Black is the value of index 7, the eraser, yet looking it up by value gives 8, so the eraser
    // does not survive a trip through its colour.
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(0, 0, 0)), 8);
    EXPECT_FLOAT_EQ(GetOnionPointRadius(), 0.003f);
}

TEST_F(OnionSeries, IdsAreReusedAndTheLastPointTakesTheSeries)
{
    // The axes differ so that a mixed-up or skipped one shows: (2, 2, 8) divided by (2, 1, 4) is
    // stored as (1, 2, 2).
    m_db.SetValue("voxelSize", glm::vec3(2.0f, 1.0f, 4.0f));
    auto m = Loaded();
    m->CreatePointSeries(3, glm::vec3(2, 2, 8), glm::ivec3(139, 0, 139));
    m->CreatePointSeries(0, glm::vec3(1), glm::ivec3(0, 0, 255));
    EXPECT_EQ(m->GetSeries().rbegin()->first, 2);
    EXPECT_EQ(Stored(1).m_framePositions.at(3), glm::vec3(1, 2, 2)) << "stored units";
    EXPECT_EQ(m->GetObjectScene()->GetLayerSize("Default"), 2u);
    auto* point = dynamic_cast<InteractivePoint*>(Handle(*m, 1).get());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->m_radius, 0.0f);
    // The handle keeps the position as it was passed in; the division by voxel size applies to the
    // record alone.
    EXPECT_EQ(point->m_position, glm::vec3(2, 2, 8));

    m->DeleteSeries(Handle(*m, 2));
    m->CreatePointSeries(1, glm::vec3(0), glm::ivec3(0, 240, 15));
    EXPECT_EQ(m->GetSeries().rbegin()->first, 2) << "the deleted last id is given again";

    // Held here because the series is about to disappear from the map, and the handle is checked
    // after that.
    InteractiveObjectPtr first = Handle(*m, 1);
    m->RemovePointFromSeries(9, first);
    EXPECT_EQ(m->GetSeries().count(1), 1u) << "no point at that frame";
    m->ChangeSeriesColor(glm::ivec3(1, 2, 3), first);
    EXPECT_EQ(Stored(1).m_color, glm::ivec3(1, 2, 3));
    // Frame 3 holds the one point of series 1, so removing it empties the series: map entry and
    // record both go, and the handle is disabled.
    m->RemovePointFromSeries(3, first);
    EXPECT_EQ(m->GetSeries().count(1), 0u);
    EXPECT_FALSE(first->m_isEnabled);
    EXPECT_EQ(StoredIds(), std::vector<std::string>{"2"});

    // Unknown handles change nothing.
    m->ChangeSeriesColor(glm::ivec3(9), std::make_shared<InteractivePoint>());
    m->DeleteSeries(nullptr);
    EXPECT_EQ(m->GetSeries().size(), 1u);

    // In demo mode a new series appears in the map but gets no record, so the map grows to two
    // while the store stays at one.
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    m->CreatePointSeries(0, glm::vec3(0), glm::ivec3(0));
    EXPECT_EQ(m->GetSeries().size(), 2u);
    EXPECT_EQ(StoredIds().size(), 1u);
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
}

TEST_F(OnionSeries, LoadingMigratesAndSkipsKeysWithoutADecimalId)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f));
    Series series;
    series.m_color = glm::ivec3(0, 255, 255);
    series.m_framePositions = {{4, glm::vec3(4)}};
    // An old-style key: the id 7 is taken from its end. Its positions are not yet divided by voxel
    // size, so (4, 4, 4) loads unchanged and is written back under the new key as (2, 2, 2).
    m_db.SetValue("default::onion_series::a:7", series);
    m_db.SetValue("default::multiTracking::abc", series);
    // Starting with digits is not enough; the whole rest of the key must be a decimal number.
    m_db.SetValue("default::multiTracking::12x", series);
    auto m = Loaded();
    ASSERT_EQ(m->GetSeries().size(), 1u);
    EXPECT_EQ(m->GetSeries().begin()->first, 7);
    EXPECT_EQ(m->GetSeries().at(7).m_framePositions.at(4), glm::vec3(4));
    EXPECT_TRUE(m->GetSeries().at(7).m_isGrabHandleDirty);
    EXPECT_EQ(Stored(7).m_framePositions.at(4), glm::vec3(2));
    EXPECT_EQ(LvTest::StoreContent(m_db).count("default::onion_series::a:7"), 0u);
}

// The hash is the SHA-256 of the shared map's bytes, as Python's hashlib computes it.
TEST_F(OnionSeries, HashEqualsHashlibOfTheSharedMap)
{
    auto m = Loaded();
    m->CreatePointSeries(3, glm::vec3(0.5f, -1.0f, 2.0f), glm::ivec3(240, 0, 15));
    m->CreatePointSeries(7, glm::vec3(9.0f), glm::ivec3(0, 0, 255));
    // Two series with one point each make 4 + 2 * 36 = 76 bytes. Handles and dirty flags take no
    // part, so they cannot change the hash.
    const std::string bytes = ProjectIO::DBAccessor::Encode(m->GetSeries());
    // int32 count, per series int32 id, three int32 colours, int32 count, 16 bytes a point.
    EXPECT_EQ(bytes.size(), 4u + 2u * (4u + 12u + 4u + 16u));
    LvTest::WriteWholeFile(m_dir / "map.bin", bytes);
    std::string output;
    // The script prints without a newline because the output is compared whole. hexdigest writes
    // lower-case digits, so HashSeries must do so too.
    ASSERT_EQ(LvTest::RunPythonScript(m_dir.Path(),
                                      "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read())."
                                      "hexdigest(), end='')\n",
                                      (m_dir / "map.bin").string(), output),
              0)
        << output;
    EXPECT_EQ(OnionTrackingManager::HashSeries(m->GetSeries()), output);
}

TEST_F(OnionSeries, CsvExportNamesColoursAndImportReplacesTheStore)
{
    auto m = Loaded();
    m->CreatePointSeries(2, glm::vec3(1.5f, 2, 3), glm::ivec3(139, 0, 139));
    // This colour is not in the table, so the export can only name it "Unknown" and its value is
    // lost on the way back.
    m->CreatePointSeries(0, glm::vec3(0), glm::ivec3(7, 7, 7));
    ASSERT_TRUE(m->DumpCSV(m_dir / "out.csv", m_frame));
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "out.csv"),
              "SERIES,COLOR,FRAME,X,Y,Z\n1,Violet,2,1.500000,2.000000,3.000000\n"
              "2,Unknown,0,0.000000,0.000000,0.000000\n");
    ASSERT_TRUE(m->IngestCSV(m_dir / "out.csv", m_frame));
    EXPECT_EQ(Stored(2).m_color, glm::ivec3(0)) << "Unknown imports as black";
    EXPECT_EQ(Stored(1).m_color, glm::ivec3(139, 0, 139));

    struct Case
    {
        const char* text;
        bool accepted;
        std::vector<std::string> ids;
        const char* message = "";
    };
    const Case cases[] = {
        {"1,Red,,3,0.5,0.5,0.5\r\n\r\n   \nSERIES,COLOR\n5,Blue,1,1,1,1\n5,Red,2,2,2,2\n", true, {"1", "5"}},
        {"", true, {}},
        {"SERIES,COLOR,FRAME,X,Y,Z\n", true, {}},
        {"SERIES\n1,Red,3,0.5,0.5\n", false, {}, "Invalid number of fields in line 2 of imported onion tracking CSV."},
        {"1,Red,x,0.5,0.5,0.5\n", false, {}},
    };
    // The rows share one store and run in order, since a refused row is compared with what the row
    // above it left.
    for (const Case& c : cases)
    {
        // Each refused file leaves the store of the case before.
        const std::vector<std::string> before = StoredIds();
        LvTest::WriteWholeFile(m_dir / "in.csv", c.text);
        // Made anew for each row before the import, so that it holds the messages of this import
        // and none from earlier rows.
        LvTest::ScopedLogCapture log;
        EXPECT_EQ(m->IngestCSV(m_dir / "in.csv", m_frame), c.accepted) << c.text;
        EXPECT_EQ(StoredIds(), c.accepted ? c.ids : before) << c.text;
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    }
    // The first line of an id gives its colour; a later line of the same frame replaces it.
    LvTest::WriteWholeFile(m_dir / "in.csv", "5,Blue,1,1,1,1\n5,Red,1,2,2,2\n");
    ASSERT_TRUE(m->IngestCSV(m_dir / "in.csv", m_frame));
    EXPECT_EQ(Stored(5).m_color, glm::ivec3(0, 0, 255));
    EXPECT_EQ(Stored(5).m_framePositions.at(1), glm::vec3(2));
    EXPECT_FALSE(m->IngestCSV(m_dir / "missing.csv", m_frame));
    // A directory at the target path makes opening it for writing fail without any change of
    // permissions.
    std::filesystem::create_directories(m_dir / "folder.csv");
    EXPECT_FALSE(m->DumpCSV(m_dir / "folder.csv", m_frame));
}

} // namespace
