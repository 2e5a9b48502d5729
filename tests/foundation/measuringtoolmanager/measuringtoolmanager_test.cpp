// Distance and angle measurements in a real project store (no engine): loading with the older
// layout, saving, deleting and renumbering, the angle, the CSV and JSON files in a
// corner-origin frame (the JSON read back by Python's json), and the scale bar.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "filelayouts.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "metastoretesting.h"
#include "projectfileio/coordinateframe.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

using Anchor = MeasuringToolManager::Anchor;
using AngleAnchor = MeasuringToolManager::AngleAnchor;

class MeasurementStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        m_db.SetValue("voxelSize", glm::vec3(2.0f));
    }
    int32_t Count(const std::string& entry) const { return m_db.GetValue<int32_t>("default::" + entry, -1); }
    bool Has(const std::string& entry) const
    {
        std::string bytes;
        return m_db.GetRaw("default::" + entry, bytes);
    }
    std::unique_ptr<MeasuringToolManager> Loaded() const
    {
        auto manager = std::make_unique<MeasuringToolManager>();
        manager->InjectDB(m_db);
        return manager;
    }
    void Save(MeasuringToolManager& manager, std::vector<glm::vec3> points)
    {
        std::vector<float> lengths{0.0f};
        for (size_t i = 1; i < points.size(); ++i)
            lengths.push_back(glm::distance(points[i], points[i - 1]));
        manager.SaveDistanceMeasurement(points, lengths);
    }

    LvTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
};

} // namespace

TEST_F(MeasurementStoreTest, LoadingMigratesTheOlderLayoutAndDropsShortMeasurements)
{
    // Older keys in project units: measurement 1 = (10, 0, 0)-(10, 4, 0).
    m_db.SetValue("default::measurements::1::1", Anchor{{10, 0, 0}, 0, 0});
    m_db.SetValue("default::measurements::1::2", Anchor{{10, 4, 0}, 4, 4});
    // Measurement 2 has one anchor; measurement 3 anchors 1, 2 and 4 (voxel units).
    m_db.SetValue("default::distanceMeasurements::2::1", Anchor{{1, 1, 1}, 0, 0});
    for (int a : {1, 2, 4})
        m_db.SetValue("default::distanceMeasurements::3::" + std::to_string(a), Anchor{{float(a), 0, 0}, 0, 0});
    m_db.SetValue("default::numberOfMeasurements", int32_t(3));
    m_db.SetValue("default::angles::1", AngleAnchor{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, 90});
    m_db.SetValue("default::numberOfAngles", int32_t(1));

    auto manager = Loaded();
    const auto& distances = manager->GetDistanceMeasurements();
    ASSERT_EQ(distances.size(), 2u);
    EXPECT_EQ(distances[0][1].position, glm::vec3(10, 4, 0));
    EXPECT_FLOAT_EQ(distances[0][1].totalLength, 4.0f);
    // Numbers 1 to 3 are read; the missing number 3 lies at the origin.
    ASSERT_EQ(distances[1].size(), 3u);
    EXPECT_EQ(distances[1][2].position, glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(distances[1][2].totalLength, 2.0f + 4.0f);
    Anchor migrated;
    ASSERT_TRUE(m_db.GetValue("default::distanceMeasurements::1::2", migrated));
    EXPECT_EQ(migrated.position, glm::vec3(5, 2, 0));
    EXPECT_FALSE(Has("measurements::1::1"));
    ASSERT_EQ(manager->GetAngleMeasurements().size(), 1u);
    EXPECT_EQ(manager->GetAngleMeasurements()[0].ref1, glm::vec3(2, 0, 0));
    EXPECT_FALSE(Has("angles::1"));
    // Records too short for their type are skipped.
    m_db.PutRaw("default::angleMeasurements::1", std::string(12, '\0'));
    EXPECT_EQ(Loaded()->GetAngleMeasurements()[0].ref1, glm::vec3(0.0f));
}

TEST_F(MeasurementStoreTest, AnglesAreClampedAndZeroArmsGiveZero)
{
    struct Case
    {
        glm::vec3 a, v, c;
        float degrees;
    };
    for (const Case& c : {Case{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, 90.0f}, Case{{1, 0, 0}, {0, 0, 0}, {3, 0, 0}, 0.0f},
                          Case{{1, 1, 1}, {0, 0, 0}, {-2, -2, -2}, 180.0f}, Case{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0.0f},
                          Case{{1e-20f, 0, 0}, {0, 0, 0}, {0, 1, 0}, 90.0f}})
    {
        const float angle = MeasuringToolManager::ComputeAngle(c.a, c.v, c.c);
        EXPECT_FALSE(std::isnan(angle));
        EXPECT_NEAR(angle, c.degrees, 0.05f) << c.a.x << " " << c.c.x;
    }
}

TEST_F(MeasurementStoreTest, DeletingBySelectionRenumbersTheStore)
{
    auto manager = Loaded();
    for (float x : {0.0f, 10.0f, 20.0f})
        Save(*manager, {{x, 0, 0}, {x, 1, 0}});
    manager->AddAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    // Measurement 2's first anchor, within 0.01 of the point (no project: scene = project).
    const auto& pending = manager->GetNearestAnchor({10.0f, 0.005f, 0.0f}, nullptr, 1);
    EXPECT_EQ(pending.kind, 1);
    EXPECT_EQ(pending.measurement, 1);
    EXPECT_TRUE(manager->HasPendingAnchor());
    manager->DeleteSelectedMeasurement(1);
    EXPECT_EQ(Count("numberOfMeasurements"), 2);
    Anchor second;
    ASSERT_TRUE(m_db.GetValue("default::distanceMeasurements::2::1", second));
    EXPECT_EQ(second.position, glm::vec3(10, 0, 0)); // the old third, in voxels
    EXPECT_FALSE(Has("distanceMeasurements::3::1"));
    EXPECT_FALSE(manager->HasPendingAnchor());
    // A point exactly 0.01 away finds nothing; a tie of anchor and angle point: the anchor.
    EXPECT_EQ(manager->GetNearestAnchor({0.0f, 0.0f, 0.01f}, nullptr, 0).kind, 0);
    EXPECT_EQ(manager->GetNearestAnchor({0.0f, -0.005f, 0.0f}, nullptr, 0).kind, 1);
    EXPECT_EQ(manager->GetNearestAnchor({1.0f, 0.0f, 0.005f}, nullptr, 0).point, 2);

    // Deleting the last ones and clearing go through the same gate.
    manager->DeleteLastAngleMeasurement();
    EXPECT_EQ(Count("numberOfAngles"), 0);
    EXPECT_FALSE(Has("angleMeasurements::1"));
    manager->DeleteLastAngleMeasurement();
    EXPECT_EQ(Count("numberOfAngles"), 0);
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    manager->ClearDistanceMeasurements();
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    EXPECT_TRUE(manager->GetDistanceMeasurements().empty());
    EXPECT_EQ(Loaded()->GetDistanceMeasurements().size(), 2u);
    manager = Loaded();
    manager->DeleteLastDistanceMeasurement();
    EXPECT_EQ(Count("numberOfMeasurements"), 1);
    EXPECT_FALSE(Has("distanceMeasurements::2::1"));
}

TEST_F(MeasurementStoreTest, CSVAndJSONRoundTripInACornerOriginFrame)
{
    auto manager = Loaded();
    Save(*manager, {{1, 2, 3}, {4, 6, 3}, {4, 6, 15}});
    manager->AddAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(16.0f, 8.0f, 4.0f));
    frame.SetOrigin(1);
    const auto csv = m_dir / "m.csv";
    const auto json = m_dir / "m.json";
    ASSERT_TRUE(manager->DumpCSV(csv, frame));
    ASSERT_TRUE(manager->DumpJSON(json, frame));
    // The corner frame moves every point by half the extent (16, 8, 4 physical units).
    EXPECT_EQ(LvTest::ReadWholeFile(csv), "x1,y1,z1,...,xn,yn,zn\n"
                                          "17.000000,10.000000,7.000000,20.000000,14.000000,7.000000,"
                                          "20.000000,14.000000,19.000000,\n");
    const std::string command = "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                "m=d['measurements'][0]; a=d['angles'][0]; "
                                "print(len(m['anchors']), m['anchors'][2]['z'], m['length'], round(a['angle'], 3), "
                                "a['position']['x'])\" " +
                                json.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(line), "3 19.0 17.0 90.0 16.0\n");

    for (const auto& path : {csv, json})
    {
        auto importer = Loaded();
        ASSERT_TRUE(path == csv ? importer->IngestCSV(path, frame) : importer->IngestJSON(path, frame));
        auto reloaded = Loaded();
        ASSERT_FALSE(reloaded->GetDistanceMeasurements().empty()) << path;
        const auto& anchors = reloaded->GetDistanceMeasurements()[0];
        ASSERT_EQ(anchors.size(), 3u);
        EXPECT_EQ(anchors[0].position, glm::vec3(1, 2, 3)) << path;
        EXPECT_EQ(anchors[2].position, glm::vec3(4, 6, 15)) << path;
        EXPECT_FLOAT_EQ(anchors[2].totalLength, 17.0f);
    }
    EXPECT_EQ(Loaded()->GetAngleMeasurements().at(0).position, glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(Loaded()->GetAngleMeasurements().at(0).angle, 90.0f);
}

// Under a comma-decimal locale the C library would stop at every "."; the CSV's points are
// read whole all the same.
TEST_F(MeasurementStoreTest, CSVNumbersReadWhateverTheLocale)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    if (!locale.Active())
        GTEST_SKIP() << LvTest::kCommaDecimalLocale << " is not installed";
    const auto csv = m_dir / "points.csv";
    // Exponent forms (as pandas writes small values) read as the numbers they are.
    LvTest::WriteWholeFile(csv, "x1,y1,z1,x2,y2,z2\n 1.5, 2.25 ,-3.75,4.5e0,6.5E+00,3125e-3,");
    ASSERT_TRUE(Loaded()->IngestCSV(csv, ProjectIO::CoordinateFrame()));
    Anchor first;
    Anchor second;
    ASSERT_TRUE(m_db.GetValue("default::distanceMeasurements::1::1", first));
    ASSERT_TRUE(m_db.GetValue("default::distanceMeasurements::1::2", second));
    // The identity frame's unit is half a voxel, as the edge cases above show.
    EXPECT_EQ(first.position, glm::vec3(0.75f, 1.125f, -1.875f));
    EXPECT_EQ(second.position, glm::vec3(2.25f, 3.25f, 1.5625f));
}

TEST_F(MeasurementStoreTest, FileEdgeCases)
{
    auto manager = Loaded();
    const ProjectIO::CoordinateFrame identity;
    // The trailing line feed yields a second, empty measurement, which loading drops; a
    // fourth value on a row is ignored.
    const auto csv = m_dir / "rows.csv";
    LvTest::WriteWholeFile(csv, "header\n1,2,3,4\n");
    ASSERT_TRUE(manager->IngestCSV(csv, identity));
    EXPECT_EQ(Count("numberOfMeasurements"), 2);
    Anchor only;
    ASSERT_TRUE(m_db.GetValue("default::distanceMeasurements::1::1", only));
    EXPECT_EQ(only.position, glm::vec3(0.5f, 1.0f, 1.5f));
    {
        // The warning in its own words, the system's reason in a line of its own.
        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(manager->IngestCSV(m_dir / "missing.csv", identity));
        EXPECT_EQ(log.Text().rfind(
                      "W: Path provided to MeasuringToolManager::IngestCSV could not be used to open file.\n", 0),
                  0u)
            << log.Text();
        EXPECT_NE(log.Text().find("W: Measurements CSV " + (m_dir / "missing.csv").string() +
                                  " cannot be opened: No such file or directory\n"),
                  std::string::npos)
            << log.Text();
    }
    // A folder is no file: refused, and the measurements stay.
    EXPECT_FALSE(manager->IngestCSV(m_dir.Path(), identity));
    EXPECT_EQ(Count("numberOfMeasurements"), 2);

    const auto json = m_dir / "few.json";
    LvTest::WriteWholeFile(json, "{\"measurements\": [{}], \"angles\": null}");
    ASSERT_TRUE(manager->IngestJSON(json, identity));
    EXPECT_EQ(Count("numberOfMeasurements"), 1);
    EXPECT_EQ(Count("numberOfAngles"), 0);
    EXPECT_FALSE(Has("distanceMeasurements::1::1"));
    // A parse error changes nothing.
    LvTest::WriteWholeFile(json, "{\"measurements\": [");
    m_db.SetValue("default::numberOfMeasurements", int32_t(5));
    EXPECT_FALSE(manager->IngestJSON(json, identity));
    EXPECT_EQ(Count("numberOfMeasurements"), 5);
    LvTest::WriteWholeFile(json, "[1, 2]");
    EXPECT_FALSE(manager->IngestJSON(json, identity));

    // No angles are written as null; a file that cannot be written is a failure.
    MeasuringToolManager empty;
    ASSERT_TRUE(empty.DumpJSON(json, identity));
    EXPECT_NE(LvTest::ReadWholeFile(json).find("\"angles\" : null"), std::string::npos);
    EXPECT_FALSE(empty.DumpCSV(m_dir / "no" / "such" / "folder.csv", identity));
    EXPECT_FALSE(empty.DumpJSON(m_dir / "no" / "such" / "folder.json", identity));

    // An export that fails part-way (as on a full disk) keeps the file it would replace.
    const std::string earlier(64, 'e');
    for (const char* name : {"full.csv", "full.json"})
    {
        SCOPED_TRACE(name);
        const auto path = m_dir / name;
        LvTest::WriteWholeFile(path, earlier);
        const int status = LvTest::RunWithFileSizeLimit(16, [&] {
            const bool csvFile = path.extension() == ".csv";
            return (csvFile ? manager->DumpCSV(path, identity) : manager->DumpJSON(path, identity)) ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << "the export reported success";
        EXPECT_EQ(LvTest::ReadWholeFile(path), earlier);
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            EXPECT_FALSE(SB::FileSystem::IsTemporarySiblingName(entry.path().filename().string(), name))
                << "a temporary was left: " << entry.path();
    }
}

// An export replaces the file the user named as a careful saver does, whatever stands there.
TEST_F(MeasurementStoreTest, AnExportKeepsWhatTheUserHasWhereverTheFileStands)
{
    auto manager = Loaded();
    const ProjectIO::CoordinateFrame identity;
    LvTest::WriteWholeFile(m_dir / "rows.csv", "header\n1,2,3,4,5,6\n");
    ASSERT_TRUE(manager->IngestCSV(m_dir / "rows.csv", identity));
    {
        SCOPED_TRACE("CSV");
        LvTest::CheckWriterOverFileLayouts("measurements.csv", [&](const std::filesystem::path& path)
                                           { return manager->DumpCSV(path, identity); });
    }
    {
        SCOPED_TRACE("JSON");
        LvTest::CheckWriterOverFileLayouts("measurements.json", [&](const std::filesystem::path& path)
                                           { return manager->DumpJSON(path, identity); });
    }
}

// A refused measurement file says which file and why, with the line and column of a syntax
// error, and changes nothing.
TEST_F(MeasurementStoreTest, RefusedJSONNamesTheFileAndThePlace)
{
    auto manager = Loaded();
    const ProjectIO::CoordinateFrame identity;
    const auto json = m_dir / "bad.json";
    struct Case
    {
        const char* what;
        const char* text; // nullptr: no file
        const char* reason;
    };
    const Case cases[] = {
        {"syntax", "{\n  \"measurements\": [\n    {\"anchors\": [1 2]}\n  ]\n}\n", "* Line 3, Column "},
        {"not an object", "[1, 2]", "the top level is not a JSON object"},
        {"missing", nullptr, "the file cannot be opened: No such file or directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(json);
        if (c.text != nullptr)
            LvTest::WriteWholeFile(json, c.text);
        m_db.SetValue("default::numberOfMeasurements", int32_t(5));
        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(manager->IngestJSON(json, identity));
        EXPECT_EQ(Count("numberOfMeasurements"), 5);
        const std::string refusal = "Error parsing json file '" + json.string() + "': ";
        const size_t at = log.Text().find(refusal);
        ASSERT_NE(at, std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find(c.reason, at), std::string::npos) << log.Text();
    }
}

TEST(MeasuringToolManagerTest, TheScaleBarStandsBesideTheVolume)
{
    MeasuringToolManager manager;
    manager.ResetScaleBar(glm::vec3(50.0f, 100.0f, 20.0f));
    EXPECT_EQ(manager.GetScaleBarPosition(), glm::vec3(-52.0f, -102.0f, -22.0f));
    EXPECT_EQ(manager.GetScaleBarLength(), 20.0f);
    manager.ResetScaleBar(glm::vec3(10.0f, 10.0f, 7.0f));
    EXPECT_EQ(manager.GetScaleBarLength(), 4.0f);
}
