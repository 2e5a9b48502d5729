// Arrows and boxes in a real project store: record bytes, counters, legacy migration, key
// order, selection, deletion and clearing, and records too short to read.

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "metastoretesting.h"
#include "testsupport.h"

namespace
{

using Arrow = DecoratorToolManager::Arrow;
using Box = DecoratorToolManager::Box;

// Packs the values back to back without padding, which is how the expected records are built up
// below.
std::string Floats(std::initializer_list<float> values)
{
    std::string bytes;
    for (float v : values)
        bytes += LvTest::FloatBytes(v);
    return bytes;
}

std::string Ints(std::initializer_list<int32_t> values)
{
    std::string bytes;
    for (int32_t v : values)
        bytes += LvTest::Int32Bytes(v);
    return bytes;
}

class DecoratorStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The setting outlives a test, and while it is on nothing would reach the store, so it is
        // cleared before each one.
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        // Must be in the store before Loaded is called, since positions are divided by it on
        // writing and multiplied by it on loading.
        m_db.SetValue("voxelSize", glm::vec3(2.0f));
    }
    // A missing entry gives an empty string, so the tests also use this to check that a record is
    // gone.
    std::string Stored(const std::string& entry) const
    {
        std::string bytes;
        m_db.GetRaw("default::" + entry, bytes);
        return bytes;
    }
    // Each call builds a new manager from the store alone. A second call thus shows what a restart
    // would find, independent of the lists held by the first.
    std::unique_ptr<DecoratorToolManager> Loaded() const
    {
        auto manager = std::make_unique<DecoratorToolManager>();
        manager->InjectDB(m_db);
        return manager;
    }

    // The folder is declared before the store, so the store is destroyed first, while its folder
    // still exists.
    LvTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
};

} // namespace

TEST_F(DecoratorStoreTest, RecordsAreStoredInVoxelUnitsByteForByte)
{
    auto manager = Loaded();
    // The w values 7 and 9 are there to be replaced: both the stored and the reloaded points have
    // w = 1.
    manager->PushArrow(glm::vec4(2, 4, 6, 7), glm::vec4(2, 4, 12, 9), 0.5f, glm::ivec4(255, 0, 0, 255));
    manager->PushBox(glm::vec4(2, 10, 4, 0), glm::vec4(6, 0, 8, 0), 0.25f, glm::ivec4(0, 255, 0, 255));
    // a, b divided by the voxel size with w 1, threshold (0, 1), colours, the length
    // recomputed from the divided points (3), tip radius 0.001, shaft radius, id.
    const std::string arrow = Floats({1, 2, 3, 1, 1, 2, 6, 1, 0, 1}) + Ints({255, 0, 0, 255, 255, 255, 255, 255}) +
                              Floats({3, 0.001f, 0.5f}) + Ints({0});
    // The tip and shaft radius are not divided by the voxel size, unlike the end points and the
    // length. 22 fields of four bytes make the 88.
    EXPECT_EQ(Stored("arrowDecorations::0"), arrow);
    EXPECT_EQ(arrow.size(), 88u);
    // The box corners sorted per axis: a = (1, 5, 2), b = (3, 0, 4) in voxels.
    const std::string box =
        Floats({1, 0, 2, 1, 3, 5, 4, 1}) + Ints({0, 255, 0, 255, 255, 255, 255, 255}) + Floats({0.25f}) + Ints({0});
    EXPECT_EQ(Stored("boxDecorations::0"), box);
    EXPECT_EQ(box.size(), 72u);
    // Ids start at 0, so after one push both the count and the next id are 1.
    for (const char* counter : {"m_arrow_count", "m_next_arrow_id", "m_box_count", "m_next_box_id"})
        EXPECT_EQ(Stored(counter), LvTest::Int32Bytes(1)) << counter;

    // Reloaded in project units.
    auto reloaded = Loaded();
    ASSERT_EQ(reloaded->GetArrowContainer().size(), 1u);
    EXPECT_EQ(reloaded->GetArrowContainer()[0].b, glm::vec4(2, 4, 12, 1));
    // The stored length 3 is scaled back with the points: 3 x 2 = 6.
    EXPECT_FLOAT_EQ(reloaded->GetArrowContainer()[0].length, 6.0f);
    EXPECT_EQ(reloaded->GetBoxContainer()[0].min, glm::vec4(2, 0, 4, 1));
    EXPECT_EQ(reloaded->GetBoxContainer()[0].max, glm::vec4(6, 10, 8, 1));
}

TEST_F(DecoratorStoreTest, LegacyRecordsMigrateAndRecordsLoadInKeyOrder)
{
    Arrow legacy;
    legacy.a = glm::vec4(4, 4, 4, 1);
    legacy.b = glm::vec4(8, 4, 4, 1);
    legacy.id = 7;
    // Legacy positions are in project units: (4, 4, 4) is stored as (2, 2, 2) after the migration
    // and reads as (4, 4, 4) again once loaded.
    m_db.SetValue("default::arrows::7", legacy);
    Box legacyBox;
    legacyBox.max = glm::vec4(2, 2, 2, 1);
    legacyBox.id = 3;
    m_db.SetValue("default::boxes::3", legacyBox);
    for (int id : {2, 10})
    {
        Arrow arrow;
        arrow.id = id;
        m_db.SetValue("default::arrowDecorations::" + std::to_string(id), arrow);
    }
    // A record shorter than 88 bytes is skipped, not read half.
    m_db.PutRaw("default::arrowDecorations::5", std::string(40, '\0'));
    // Has to start before Loaded, because the skipped record is reported during loading.
    LvTest::ScopedLogCapture log;
    auto manager = Loaded();
    EXPECT_NE(log.Text().find("arrowDecorations::5"), std::string::npos);
    std::vector<int> ids;
    for (const Arrow& arrow : manager->GetArrowContainer())
        ids.push_back(arrow.id);
    // Keys are compared as text, so 10 comes before 2. The migrated 7 takes its place in the same
    // order, and the short record 5 is absent.
    EXPECT_EQ(ids, (std::vector<int>{10, 2, 7}));
    EXPECT_EQ(manager->GetArrowContainer()[2].a, glm::vec4(4, 4, 4, 1));
    Arrow migrated;
    ASSERT_TRUE(m_db.GetValue("default::arrowDecorations::7", migrated));
    EXPECT_EQ(migrated.a, glm::vec4(2, 2, 2, 1));
    EXPECT_TRUE(Stored("arrows::7").empty());
    EXPECT_TRUE(Stored("boxes::3").empty());
    EXPECT_EQ(manager->GetBoxContainer().at(0).max, glm::vec4(2, 2, 2, 1));
    EXPECT_EQ(manager->GetArrowCount(), 0); // the migration does not count
}

TEST_F(DecoratorStoreTest, SelectionFollowsTheShaftAndTheBoxFaces)
{
    auto manager = Loaded();
    manager->PushArrow(glm::vec4(0, 0, 0, 1), glm::vec4(10, 0, 0, 1), 1.0f, glm::ivec4(255));
    struct Case
    {
        glm::vec4 point;
        bool selected;
    };
    // The limits are inclusive: a point exactly at either end or exactly one shaft radius from the
    // axis is a hit, and 0.01 beyond is a miss.
    for (const Case& c : {Case{{0, 0, 0, 1}, true}, Case{{10, 0, 0, 1}, true}, Case{{10.01f, 0, 0, 1}, false},
                          Case{{5, 1, 0, 1}, true}, Case{{5, 1.01f, 0, 1}, false}, Case{{-0.01f, 0, 0, 1}, false}})
    {
        manager->SelectArrow(c.point);
        EXPECT_EQ(manager->GetArrowContainer()[0].isSelected, c.selected) << c.point.x << " " << c.point.y;
        // Without this a hit would stay selected and hide a miss in the next case.
        manager->UnselectAll();
    }
    manager->PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(1, 1, 1, 1), 0.1f, glm::ivec4(255));
    // The centre of the face at x = 1.
    manager->SelectBox(glm::vec4(1, 0.5f, 0.5f, 1));
    EXPECT_TRUE(manager->GetBoxContainer()[0].isSelected);
    // The frame clears every selection.
    manager->Update(nullptr, nullptr, 0.0f);
    EXPECT_FALSE(manager->GetBoxContainer()[0].isSelected);
}

TEST_F(DecoratorStoreTest, DeletingAndClearingKeepTheStoreInStep)
{
    auto manager = Loaded();
    for (int i = 0; i < 3; ++i)
        manager->PushArrow(glm::vec4(0, float(i), 0, 1), glm::vec4(1, float(i), 0, 1), 0.1f, glm::ivec4(255));
    // The shafts lie at y = 0, 1 and 2 with radius 0.1, so this point touches only the arrow with
    // id 1.
    manager->SelectArrow(glm::vec4(0.5f, 1.0f, 0.0f, 1.0f));
    manager->DeleteSelectedArrows();
    EXPECT_EQ(manager->GetArrowContainer().size(), 2u);
    EXPECT_TRUE(Stored("arrowDecorations::1").empty());
    EXPECT_EQ(Stored("m_arrow_count"), LvTest::Int32Bytes(2));
    // Deleting lowers the count but not the next id, so the id of a deleted arrow isn't given out
    // again while others remain.
    EXPECT_EQ(Stored("m_next_arrow_id"), LvTest::Int32Bytes(3));

    manager->ClearArrows();
    EXPECT_TRUE(Stored("arrowDecorations::0").empty());
    EXPECT_TRUE(Stored("arrowDecorations::2").empty());
    manager->PushArrow(glm::vec4(0), glm::vec4(1), 0.1f, glm::ivec4(255));
    // Clearing, unlike deleting, starts the ids at 0 again. That can't collide with an old record,
    // because the clear has also removed the stored arrows.
    EXPECT_EQ(manager->GetArrowContainer()[0].id, 0);
    EXPECT_EQ(Loaded()->GetArrowContainer().size(), 1u);

    // With "demoMode" the lists change but the store keeps what it had.
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    manager->PushBox(glm::vec4(0), glm::vec4(1), 0.1f, glm::ivec4(255));
    manager->ClearArrows();
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    EXPECT_TRUE(manager->GetArrowContainer().empty());
    EXPECT_EQ(manager->GetBoxContainer().size(), 1u);
    // The arrow pushed before the setting was switched on is still stored although the first
    // manager's list is empty, and the box pushed meanwhile was never written.
    EXPECT_EQ(Loaded()->GetArrowContainer().size(), 1u);
    EXPECT_TRUE(Loaded()->GetBoxContainer().empty());
}
