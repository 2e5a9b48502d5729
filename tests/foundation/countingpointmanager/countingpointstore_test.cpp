// The counting point manager on a real project store, without the engine: loading in key
// order, the legacy migration, the id counter, edits under the store gate, temporary points,
// and stored values too short for their records.

#include <gtest/gtest.h>

#include <cstring>

#include "countingpointtesting.h"

namespace
{

using LvTest::CountingStoreTest;
using ColorPoint = CountingPointManager::ColorPoint;

std::string Int32Bytes(int32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

TEST_F(CountingStoreTest, LoadsInByteWiseKeyOrderScaledByTheVoxelSize)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f, 0.5f, 1.0f));
    PutPoint(2, {glm::vec3(1, 1, 1), 3, 2});
    PutPoint(10, {glm::vec3(2, 2, 2), 0, 10});
    PutPoint(1, {glm::vec3(3, 4, 5), 3, 1});
    const auto manager = Loaded();
    const std::vector<ColorPoint> points = manager->GetCountPointList();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].uniqueID, 1);
    EXPECT_EQ(points[1].uniqueID, 10);
    EXPECT_EQ(points[2].uniqueID, 2);
    EXPECT_EQ(points[0].position, glm::vec3(6.0f, 2.0f, 5.0f));
    EXPECT_EQ(manager->GetTotalCount(), 3);
    EXPECT_EQ(manager->GetCountMap().at(3), 2);
    EXPECT_EQ(manager->GetCountMap().at(0), 1);
    EXPECT_EQ(manager->GetCountMap().at(6), 0);
    // No stored counter: one past the largest id.
    EXPECT_EQ(manager->GetCountUniqueID(), 11);
}

TEST_F(CountingStoreTest, AnEmptyProjectStartsAtIdMinusOneAndStoresTheCounterBare)
{
    const auto manager = Loaded();
    manager->InsertPoint(glm::vec3(1, 2, 3), 2);
    manager->InsertPoint(glm::vec3(4, 5, 6), 2);
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, "-1");
    EXPECT_EQ(stored[1].first, "0");
    EXPECT_EQ(stored[1].second, (ColorPoint{glm::vec3(4, 5, 6), 2, 0}));
    EXPECT_EQ(Raw("countUniqueID"), Int32Bytes(1));
    EXPECT_EQ(m_db.GetCounter("countUniqueID", 7), 1);
    // A stored counter wins over the ids.
    EXPECT_EQ(Loaded()->GetCountUniqueID(), 1);
}

TEST_F(CountingStoreTest, LegacyPointsMoveOnceIntoVoxelCoordinates)
{
    m_db.SetValue("voxelSize", glm::vec3(2.0f, 4.0f, 1.0f));
    m_db.SetValue("default::points::a", ColorPoint{glm::vec3(4, 8, 3), 1, 7});
    m_db.SetValue("default::points::b", ColorPoint{glm::vec3(2, 2, 2), 5, 3});
    const auto manager = Loaded();
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, "3");
    EXPECT_EQ(stored[0].second.position, glm::vec3(1, 0.5f, 2));
    EXPECT_EQ(stored[1].first, "7");
    EXPECT_EQ(stored[1].second.position, glm::vec3(2, 2, 3));
    EXPECT_FALSE(Has("points::a"));
    EXPECT_FALSE(Has("points::b"));
    // Project coordinates again once loaded.
    EXPECT_EQ(manager->GetCountPointList()[1].position, glm::vec3(4, 8, 3));
    EXPECT_EQ(Loaded()->GetTotalCount(), 2);
}

TEST_F(CountingStoreTest, DemoModeKeepsEditsOutOfTheStore)
{
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    const auto manager = Loaded();
    manager->InsertPoint(glm::vec3(1), 0);
    EXPECT_EQ(manager->GetTotalCount(), 1);
    EXPECT_TRUE(StoredPoints().empty());
    EXPECT_FALSE(Has("countUniqueID"));
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    EXPECT_EQ(Loaded()->GetTotalCount(), 0);
}

TEST_F(CountingStoreTest, ErasingCountsTheRemovedPointsOwnColour)
{
    const auto manager = Loaded();
    manager->InsertPoint(glm::vec3(1), 2);
    manager->InsertPoint(glm::vec3(2), 4);
    const ColorPoint first = manager->GetCountPointList()[0];
    // The caller names the point by id with another colour: the list's colour is uncounted.
    manager->ErasePoint({first.position, 4, first.uniqueID});
    EXPECT_EQ(manager->GetCountMap().at(2), 0);
    EXPECT_EQ(manager->GetCountMap().at(4), 1);
    EXPECT_EQ(manager->GetTotalCount(), 1);
    EXPECT_EQ(StoredPoints().size(), 1u);
    // The "no point" answer of GetNearestPoint (colour 9) and negative colours do nothing.
    manager->SetAreMenusDirty({false, false});
    const ColorPoint none = CountingPointManager().GetNearestPoint(glm::vec3(0));
    EXPECT_EQ(none.color, 9);
    EXPECT_EQ(none.uniqueID, -1);
    manager->ErasePoint(none);
    manager->ErasePoint({glm::vec3(2), -1, manager->GetCountPointList()[0].uniqueID});
    EXPECT_EQ(manager->GetTotalCount(), 1);
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(false, false));
    // An unknown id removes nothing but still marks the menus.
    manager->ErasePoint({glm::vec3(0), 1, 999});
    EXPECT_EQ(manager->GetTotalCount(), 1);
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));

    manager->EraseAllPoints();
    EXPECT_TRUE(StoredPoints().empty());
    EXPECT_EQ(manager->GetCountUniqueID(), 0);
    EXPECT_EQ(m_db.GetCounter("countUniqueID", -5), 1); // the stored counter stays
}

TEST_F(CountingStoreTest, ColourTableAndNames)
{
    struct Case
    {
        int id;
        const char* name;
        glm::ivec3 rgb;
    };
    for (const Case& c : {Case{0, "Red", {240, 0, 15}}, Case{1, "Orange", {255, 127, 0}},
                          Case{2, "Yellow", {255, 240, 15}}, Case{3, "Green", {0, 240, 15}},
                          Case{4, "Cyan", {0, 255, 255}}, Case{5, "Blue", {0, 0, 255}},
                          Case{6, "Violet", {139, 0, 139}}, Case{7, "Eraser", {0, 0, 0}}, Case{8, "Error", {0, 0, 0}},
                          Case{-3, "Error", {0, 0, 0}}})
    {
        EXPECT_STREQ(CountingPointManager::GetColorNameByID(c.id), c.name);
        EXPECT_EQ(CountingPointManager::GetColorByID(c.id), c.rgb) << c.id;
    }
    EXPECT_EQ(CountingPointManager::ColorIdByName("Green"), 3);
    EXPECT_EQ(CountingPointManager::ColorIdByName("green"), -1);
    EXPECT_EQ(CountingPointManager::VoiceColorIdByName("violet"), 6);
}

TEST_F(CountingStoreTest, TemporaryPointsClampMoveCommitAndDrop)
{
    const auto manager = Loaded();
    // Clamped into the box; an inverted axis gives its second value.
    manager->InsertTempPoints({glm::vec3(5, -5, 0.5f), glm::vec3(0.2f, 0.3f, 9)},
                              {glm::vec3(0, 0, 1), glm::vec3(1, 1, 0)});
    ASSERT_EQ(manager->GetTempPointCount(), 2u);
    EXPECT_EQ(manager->GetTempPoints()[0], glm::vec3(1, 0, 0));
    EXPECT_EQ(manager->GetTempPoints()[1], glm::vec3(0.2f, 0.3f, 0));
    glm::vec3 from(1, 0, 0), to(0.5f, 0.5f, 0), missing(7, 7, 7);
    manager->MoveProofPoint(from, to);
    manager->MoveProofPoint(missing, from);
    EXPECT_EQ(manager->GetTempPoints(), (std::vector<glm::vec3>{glm::vec3(0.2f, 0.3f, 0), to, from}));

    // Dropped: kept as the previous list, stored and loaded again.
    manager->ClearTempPoints(false);
    EXPECT_EQ(manager->GetTempPointCount(), 0u);
    EXPECT_EQ(Loaded()->GetLastTempPoints().size(), 3u);
    manager->SetDrawLastTempPoints(true);
    EXPECT_TRUE(manager->GetDrawLastTempPoints());
    // Taking the previous list back forgets it in the store.
    manager->ChooseTempPointsList(false);
    EXPECT_EQ(manager->GetTempPointCount(), 3u);
    EXPECT_FALSE(Has("lastTempPoints"));
    EXPECT_FALSE(manager->GetDrawLastTempPoints());

    // Committed with the automatic count's colour, each under its own id.
    manager->SetAutoCountColor(5);
    manager->SetDrawTempPoints(true);
    manager->ClearTempPoints(true);
    EXPECT_FALSE(manager->GetDrawTempPoints());
    EXPECT_EQ(manager->GetCountMap().at(5), 3);
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].first, "-1");
    EXPECT_EQ(m_db.GetCounter("countUniqueID", 0), 2);
}

TEST_F(CountingStoreTest, NearestQueriesPreferTheFirstAndTemporaryPoints)
{
    const auto manager = Loaded();
    manager->InsertPoint(glm::vec3(1, 0, 0), 0);
    manager->InsertPoint(glm::vec3(-1, 0, 0), 1);
    EXPECT_EQ(manager->GetNearestPoint(glm::vec3(0)).color, 0);
    glm::vec3 temp(0, 1, 0), query(0, 0, 0);
    manager->AddTempPoint(temp);
    const auto nearest = manager->GetNearestProofPoint(query);
    EXPECT_EQ(nearest.first, -2);
    EXPECT_EQ(nearest.second, temp);
    glm::vec3 near(0.9f, 0, 0);
    EXPECT_EQ(manager->GetNearestProofPoint(near).first, manager->GetCountPointList()[0].uniqueID);
    // Erasing a proof point: a temporary one at the position first, else the counting point.
    manager->EraseProofPoint(temp, 12345);
    EXPECT_EQ(manager->GetTempPointCount(), 0u);
    EXPECT_EQ(manager->GetTotalCount(), 2);
    manager->EraseProofPoint(query, manager->GetCountPointList()[1].uniqueID);
    EXPECT_EQ(manager->GetTotalCount(), 1);
    EXPECT_EQ(manager->GetCountMap().at(1), 0);
    EXPECT_EQ(StoredPoints().size(), 1u);
}

TEST_F(CountingStoreTest, ValuesShorterThanTheirRecordsAreSkipped)
{
    LvTest::ScopedDialogRecorder dialogs;
    PutPoint(1, {glm::vec3(1), 2, 1});
    m_db.PutRaw("default::countingPoints::2", std::string(12, '\0'));
    // A list whose count exceeds its bytes.
    m_db.PutRaw("default::lastTempPoints", Int32Bytes(5) + std::string(12, '\0'));
    m_db.PutRaw("default::countUniqueID", std::string(2, '\x09'));
    const auto manager = Loaded();
    ASSERT_EQ(manager->GetTotalCount(), 1);
    EXPECT_EQ(manager->GetCountPointList()[0].uniqueID, 1);
    EXPECT_TRUE(manager->GetLastTempPoints().empty());
    // The two-byte counter reads as missing: one past the largest id.
    EXPECT_EQ(manager->GetCountUniqueID(), 2);
    EXPECT_EQ(dialogs->AssertionCount(), 0u);
}

TEST_F(CountingStoreTest, ConstructionLeavesTheSettingsAlone)
{
    ConfigManager::m_variables.SetIntVariable("autoCountChn", 3);
    { CountingPointManager headless; }
    const auto manager = Loaded();
    EXPECT_EQ(ConfigManager::m_variables.GetIntVariable("autoCountChn"), 3);
}

} // namespace
