// Text labels in a real project store (no engine): definitions, instance keys and records,
// the legacy migration, orphans, the nearest instance, removal and the text engine's
// resolution.

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbtextengine/textengine.h"
#include "testsupport.h"

namespace
{

using Instance = LabelManager::LabelInstance;

// Each test gets its own store in a temporary folder, and the managers it loads share that store.
// What one manager adds, migrates or removes is what the next Loaded() reads, so a reload checks
// the stored records and not just the first manager's memory.
class LabelStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        // With a voxel size of 2 the stored positions are half of those given to the manager: (2,
        // 4, 6) is stored as (1, 2, 3). Halving and doubling are exact in float here, so the tests
        // can compare positions with ==.
        m_db.SetValue("voxelSize", glm::vec3(2.0f));
    }
    void Define(const std::string& text) { m_db.SetValue("default::labels:: " + text, text); }
    std::vector<std::string> Keys(const std::string& prefix) const
    {
        std::vector<std::string> keys;
        // The nine characters cut off are the scope "default::", so the expected keys below are
        // written without it.
        m_db.VisitPrefix("default::" + prefix,
                         [&](const std::string& key, SB::FileHandle) { keys.push_back(key.substr(9)); });
        return keys;
    }
    std::unique_ptr<LabelManager> Loaded() const
    {
        auto manager = std::make_unique<LabelManager>();
        manager->LoadLabels(m_db, nullptr);
        return manager;
    }

    LvTest::TempDir m_dir;
    // Must stay declared after m_dir: its path is built from that member, and members are
    // destroyed in reverse order, so the accessor goes before the folder object.
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
};

} // namespace

TEST_F(LabelStoreTest, WithoutDefinitionsNothingIsPlaced)
{
    auto manager = Loaded();
    EXPECT_TRUE(manager->GetLabels().empty());
    // Index 0 is already out of range here: the lookup answers with an empty label, stepping stays
    // at 0 and adding is ignored.
    EXPECT_EQ(manager->GetLabel(0).texture, nullptr);
    EXPECT_EQ(manager->GetLabel(0).size, glm::ivec2(0));
    EXPECT_EQ(manager->NextLabelIndex(0), 0);
    EXPECT_EQ(manager->PreviousLabelIndex(0), 0);
    manager->AddLabelInstance(0, glm::vec3(1.0f), 1.0f);
    EXPECT_TRUE(manager->GetInstances().empty());
}

TEST_F(LabelStoreTest, InstancesAreKeyedByTextPositionAndScale)
{
    Define("Cell");
    Define("Two\r\nlines");
    // Set before the load and different from its 72 dpi, so a resolution that was not restored
    // would show.
    TextEngine::GetInstance().SetDPI(96, 96);
    auto manager = Loaded();
    // The resolution the load set (72 dpi) is given back.
    EXPECT_EQ(TextEngine::GetInstance().GetDPI(), glm::ivec2(96, 96));
    EXPECT_EQ(manager->GetLabels(), (std::vector<std::string>{"Cell", "Two<n>lines"}));
    // Stepping wraps at both ends: with two labels, the one after 1 is 0 and the one before 0 is
    // 1.
    EXPECT_EQ(manager->NextLabelIndex(1), 0);
    EXPECT_EQ(manager->PreviousLabelIndex(0), 1);

    manager->AddLabelInstance(0, glm::vec3(2, 4, 6), 0.5f);
    EXPECT_EQ(Keys("labelInstancesScaled::"),
              (std::vector<std::string>{"labelInstancesScaled::Cell1.000000_2.000000_3.000000_scale:0.500000"}));
    Instance stored;
    ASSERT_TRUE(m_db.GetValue("default::labelInstancesScaled::Cell1.000000_2.000000_3.000000_scale:0.500000", stored));
    EXPECT_EQ(stored.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(stored.text, "Cell");
    EXPECT_EQ(stored.scale, 0.5f);
    // The same position as the Cell instance but another text, hence a key of its own and two
    // candidates for the removal by position below.
    manager->AddLabelInstance(1, glm::vec3(2, 4, 6), 1.0f);
    manager->AddLabelInstance(1, glm::vec3(8, 8, 8), 1.0f);

    auto reloaded = Loaded();
    ASSERT_EQ(reloaded->GetInstances().size(), 3u);
    EXPECT_EQ(reloaded->GetInstances()[0].position, glm::vec3(2, 4, 6));
    // Removing by position takes only the first match, and a position that matches nothing
    // changes nothing.
    reloaded->RemoveLabelInstance({glm::vec3(7.0f), "Cell", 0.5f});
    EXPECT_EQ(reloaded->GetInstances().size(), 3u);
    // The blank text and zero scale match no instance, so the position alone decides. Of the two
    // instances here the Cell one is first and goes.
    reloaded->RemoveLabelInstance({glm::vec3(2, 4, 6), "", 0.0f});
    ASSERT_EQ(reloaded->GetInstances().size(), 2u);
    EXPECT_EQ(reloaded->GetInstances()[0].text, "Two<n>lines");
    EXPECT_EQ(Keys("labelInstancesScaled::").size(), 2u);
}

TEST_F(LabelStoreTest, LegacyInstancesMigrateAndOrphansGo)
{
    Define("Cell");
    LabelManager::LegacyLabelInstance legacy{glm::vec3(1, 2, 3), "Cell"};
    auto legacyBytes = [](const LabelManager::LegacyLabelInstance& l)
    {
        // A legacy record is three floats, a 32-bit text length and the text; it holds no scale.
        std::string bytes = LvTest::FloatBytes(l.position.x) + LvTest::FloatBytes(l.position.y) +
                            LvTest::FloatBytes(l.position.z) + LvTest::Int32Bytes(int32_t(l.text.size())) + l.text;
        return bytes;
    };
    m_db.PutRaw("default::labelInstances::Cell1.000000_2.000000_3.000000", legacyBytes(legacy));
    m_db.PutRaw("default::labelInstances::Gone1.000000_2.000000_3.000000", legacyBytes({glm::vec3(1, 2, 3), "Gone"}));
    // An orphan already in the current format, so the clean-up is checked apart from the
    // migration.
    m_db.SetValue("default::labelInstancesScaled::Old0.000000_0.000000_0.000000_scale:1.000000",
                  Instance{glm::vec3(0.0f), "Old", 1.0f});
    auto manager = Loaded();
    EXPECT_TRUE(Keys("labelInstances::").empty());
    // The migrated position stays as it was stored, and the missing scale becomes 0.0005, which
    // the key prints with six decimals.
    EXPECT_EQ(Keys("labelInstancesScaled::"),
              (std::vector<std::string>{"labelInstancesScaled::Cell1.000000_2.000000_3.000000_scale:0.000500"}));
    ASSERT_EQ(manager->GetInstances().size(), 1u);
    EXPECT_EQ(manager->GetInstances()[0].position, glm::vec3(2, 4, 6));
    EXPECT_EQ(manager->GetInstances()[0].scale, 0.0005f);

    // Deleting the definition deletes its instances at the next load.
    m_db.Delete("labels:: Cell");
    // The load itself does the deleting, so it has to run before the keys are listed.
    EXPECT_TRUE(Loaded()->GetInstances().empty());
    EXPECT_TRUE(Keys("labelInstancesScaled::").empty());
}

TEST_F(LabelStoreTest, TheNearestInstanceIsCloserThanATenth)
{
    Define("Cell");
    auto manager = Loaded();
    // The farther instance is added first, so a search that took the first one within reach would
    // return 0.08 instead of 0.05.
    manager->AddLabelInstance(0, glm::vec3(0.08f, 0, 0), 1.0f);
    manager->AddLabelInstance(0, glm::vec3(0, 0.05f, 0), 1.0f);
    EXPECT_EQ(manager->FindNearestLabelInstance(glm::vec3(0.0f), nullptr).position, glm::vec3(0, 0.05f, 0));
    // This manager reads both instances back from the store, so they have to go before the limit
    // is tried. At 0.1f nothing is found, and the answer is an instance with an empty text.
    auto far = Loaded();
    far->RemoveLabelInstance({glm::vec3(0.08f, 0, 0), "", 0});
    far->RemoveLabelInstance({glm::vec3(0, 0.05f, 0), "", 0});
    far->AddLabelInstance(0, glm::vec3(0.1f, 0, 0), 1.0f);
    EXPECT_TRUE(far->FindNearestLabelInstance(glm::vec3(0.0f), nullptr).text.empty());
}
