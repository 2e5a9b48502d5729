// The card manager: card keys, the cards database (listing, reading, deleting, a second
// manager without database), card files, saving a card with its picture and thumbnail (read
// back by Pillow), the destructor waiting for saves, and the guarded pending shared card.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibrariestesting.h"
#include "filelayouts.h"
#include "foundation/voxels/raster.h"
#include "generated/csharpcallback.h"
#include "misc/base64.h"
#include "taskmanager/taskmanager.h"

namespace fs = std::filesystem;

namespace
{

class CardManagerTest : public ::testing::Test
{
protected:
    LvTest::ScopedLumivoxRoot m_root;
};

class CountingCallback : public CSharpCallback
{
public:
    void PerformVoidCallback() override { ++calls; }
    std::atomic<int> calls{0};
};

CardRecord Titled(const std::string& title)
{
    CardRecord card;
    card.m_title = title;
    return card;
}

Raster Picture(int width, int height)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = picture.GetScanLinePtr(y, 0);
        for (int x = 0; x < width * 3; ++x)
            row[x] = uint8_t(x + y);
    }
    return picture;
}

// Runs the completions of finished saves, as the main loop would.
void DrainMainThread()
{
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
}

TEST(CardKeyTest, KeysAreVersionFourUuidsWithoutDashes)
{
    std::set<std::string> keys;
    for (int i = 0; i < 200; ++i)
    {
        const std::string key = CardManager::MakeCardKey();
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        EXPECT_EQ(key[12], '4') << key;
        EXPECT_NE(std::string("89ab").find(key[16]), std::string::npos) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 200u);
}

TEST(CardPictureTest, ThumbnailsAreAnEighthAndAtLeastOnePixel)
{
    struct Case
    {
        int width, height, thumbWidth, thumbHeight;
    };
    for (const Case& c : {Case{1000, 600, 125, 75}, Case{1001, 607, 125, 75}, Case{7, 3, 1, 1}, Case{16, 5, 2, 1}})
    {
        int w = 0;
        int h = 0;
        CardManager::GetThumbnailSize(c.width, c.height, w, h);
        EXPECT_EQ(w, c.thumbWidth) << c.width;
        EXPECT_EQ(h, c.thumbHeight) << c.height;
    }
    EXPECT_EQ(CardManager::GetPicturePath("Brain", "T"), "Brain/T.png");
    EXPECT_EQ(CardManager::GetPicturePath("../up", "T"), ".._up/T.png");
    EXPECT_EQ(CardManager::GetPicturePath("a\\b/c", "T"), "a_b_c/T.png");
    EXPECT_EQ(CardManager::GetPicturePath("..", "T"), "_../T.png");
    EXPECT_EQ(CardManager::GetPicturePath("", "T"), "_/T.png");
}

TEST_F(CardManagerTest, ProjectCardsAreListedApartFromProjectsThatExtendTheName)
{
    CardManager manager;
    ASSERT_TRUE(manager.HasDatabase());
    EXPECT_TRUE(manager.SaveCardToDB("Brain2", "k1", Titled("1")));
    EXPECT_TRUE(manager.SaveCardToDB("Brain", "k2", Titled("2")));
    EXPECT_TRUE(manager.SaveCardToDB("Brain", "k3", Titled("3")));
    EXPECT_TRUE(manager.SaveCardToDB("Brainstem", "k4", Titled("4")));
    EXPECT_TRUE(manager.SaveCardToDB("Brain", "with:colon", Titled("5")));
    EXPECT_TRUE(manager.SaveCardToDB("Bra", "k0", Titled("0")));

    const CardManager::ProjectCards cards = manager.GetProjectCards("Brain");
    std::vector<std::string> keys;
    for (const auto& [key, card] : cards)
        keys.push_back(key + "=" + card.m_title);
    EXPECT_EQ(keys, (std::vector<std::string>{"colon=5", "k2=2", "k3=3"}));
    EXPECT_TRUE(manager.GetProjectCards("Brai").empty());
    EXPECT_EQ(manager.GetProjectCards("Brainstem").size(), 1u);

    EXPECT_EQ(manager.GetCard("Brain", "k2").m_title, "2");
    EXPECT_EQ(manager.GetCard("Brain", "absent").m_currentFrame, -1);
    EXPECT_TRUE(manager.DeleteCard("Brain", "k2"));
    EXPECT_TRUE(manager.DeleteCard("Brain", "k2")); // absent keys delete fine
    EXPECT_EQ(manager.GetCard("Brain", "k2").m_title, "");

    // A second manager finds the database held and works without it.
    CardManager second;
    EXPECT_FALSE(second.HasDatabase());
    EXPECT_FALSE(second.SaveCardToDB("Brain", "k9", Titled("9")));
    EXPECT_FALSE(second.DeleteCard("Brain", "k3"));
    EXPECT_EQ(second.GetCard("Brain", "k3").m_title, "");
    EXPECT_TRUE(second.GetProjectCards("Brain").empty());
    EXPECT_EQ(manager.GetCard("Brain", "k3").m_title, "3");
}

// A name ending in ':' joined to its key reads like a shorter name with a key starting with
// ':'; card keys never start with ':', so such a card is the longer name's alone.
TEST_F(CardManagerTest, ProjectCardsOfANameEndingInAColonStayApart)
{
    CardManager manager;
    ASSERT_TRUE(manager.HasDatabase());
    EXPECT_TRUE(manager.SaveCardToDB("A", "k1", Titled("1")));
    EXPECT_TRUE(manager.SaveCardToDB("A:", "B", Titled("2")));
    EXPECT_TRUE(manager.SaveCardToDB("A:x", "k3", Titled("3")));
    EXPECT_TRUE(manager.SaveCardToDB("", "k4", Titled("4")));
    const struct
    {
        const char* project;
        std::vector<std::string> cards;
    } cases[] = {{"A", {"k1=1"}}, {"A:", {"B=2"}}, {"A:x", {"k3=3"}}, {"", {"k4=4"}}, {"A::", {}}};
    for (const auto& c : cases)
    {
        std::vector<std::string> listed;
        for (const auto& [key, card] : manager.GetProjectCards(c.project))
            listed.push_back(key + "=" + card.m_title);
        EXPECT_EQ(listed, c.cards) << c.project;
    }
    // The stored card is reached by its own two parts as before.
    EXPECT_EQ(manager.GetCard("A:", "B").m_title, "2");
}

TEST_F(CardManagerTest, CardFilesHoldOneCard)
{
    LvTest::TempDir dir;
    CardRecord card = Titled("file");
    card.m_hasPose = true;
    ASSERT_TRUE(CardManager::SaveCardToFile(card, (dir / "one.card").string()));
    EXPECT_EQ(fs::file_size(dir / "one.card"), 150u + 4u);
    EXPECT_EQ(CardManager::GetSupplementalCard((dir / "one.card").string()).m_title, "file");
    EXPECT_FALSE(CardManager::SaveCardToFile(card, (dir / "missing" / "x.card").string()));
    // A card saved to a path the user named replaces the file there as a careful saver does.
    LvTest::CheckWriterOverFileLayouts("one.card", [&](const fs::path& path)
                                       { return CardManager::SaveCardToFile(card, path.string()); });
    EXPECT_EQ(CardManager::GetSupplementalCard((dir / "nothing.card").string()).m_title, "");
}

// Saving writes the picture file, fills both images and files the card under a fresh key;
// the manager's destruction waits for saves still running, and the card-saved callback runs
// with the main thread's update.
TEST_F(CardManagerTest, SavedCardsCarryPictureAndThumbnailAndSurviveTheirManager)
{
    CountingCallback saved;
    {
        CardManager manager;
        manager.SetCardSavedCallback(&saved);
        CardRecord card = Titled("first");
        card.m_projectName = "Brain";
        manager.SaveCard(card, Picture(1001, 607));
        CardRecord tiny = Titled("tiny");
        tiny.m_projectName = "Brain";
        manager.SaveCard(tiny, Picture(5, 3));
        CardRecord escaping = Titled("escaping");
        escaping.m_projectName = "../Escape";
        manager.SaveCard(escaping, Picture(16, 16));
    } // no wait before the destruction: the destructor waits
    DrainMainThread();
    EXPECT_EQ(saved.calls.load(), 3);

    CardManager reopened;
    ASSERT_TRUE(reopened.HasDatabase());
    const CardManager::ProjectCards cards = reopened.GetProjectCards("Brain");
    ASSERT_EQ(cards.size(), 2u);
    LvTest::TempDir dir;
    std::string arguments;
    for (const auto& [key, card] : cards)
    {
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(card.m_imageFilename, "");
        const fs::path full = dir / (card.m_title + "-full.png");
        const fs::path thumb = dir / (card.m_title + "-thumb.png");
        LvTest::WriteWholeFile(full, Base64Decode(card.m_imageDataFull));
        LvTest::WriteWholeFile(thumb, Base64Decode(card.m_imageDataThumbnail));
        arguments += " '" + full.string() + "' '" + thumb.string() + "'";
    }
    EXPECT_EQ(reopened.GetProjectCards("../Escape").size(), 1u);

    const fs::path pictures = SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures);
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(pictures))
        if (item.is_regular_file())
            files.push_back(fs::relative(item.path(), pictures));
    // Two saves in one second share their file name; the escaping name stays below the folder.
    ASSERT_GE(files.size(), 2u);
    for (const fs::path& file : files)
    {
        EXPECT_EQ(file.extension(), ".png");
        const std::string folder = file.begin()->string();
        EXPECT_TRUE(folder == "Brain" || folder == ".._Escape") << file;
        arguments += " '" + (pictures / file).string() + "'";
    }

    std::string output;
    ASSERT_EQ(LvTest::RunPythonScript(dir.Path(),
                                      "import sys\n"
                                      "from PIL import Image\n"
                                      "for p in sys.argv[1:]:\n"
                                      "    im = Image.open(p); im.load()\n"
                                      "    print(p.rsplit('/', 1)[-1], im.size[0], im.size[1], im.mode)\n",
                                      arguments, output),
              0)
        << output;
    EXPECT_NE(output.find("first-full.png 1001 607 RGB"), std::string::npos) << output;
    EXPECT_NE(output.find("first-thumb.png 125 75 RGB"), std::string::npos) << output;
    EXPECT_NE(output.find("tiny-full.png 5 3 RGB"), std::string::npos) << output;
    EXPECT_NE(output.find("tiny-thumb.png 1 1 RGB"), std::string::npos) << output;
}

// The front end's thread and the engine's thread both reach the pending shared card.
TEST_F(CardManagerTest, ThePendingSharedCardIsGuarded)
{
    CardManager manager;
    std::atomic<bool> stop{false};
    std::thread frontEnd(
        [&]
        {
            while (!stop.load())
                manager.SetIsRestoringSharedCard(true);
        });
    for (int i = 0; i < 2000; ++i)
    {
        manager.SetIsRestoringSharedCard(false);
        const CardManager::SharedCard shared = manager.GetIsRestoringSharedCard();
        EXPECT_EQ(shared.second.m_currentFrame, -1);
    }
    stop = true;
    frontEnd.join();
    manager.SetIsRestoringSharedCard(false);
    EXPECT_FALSE(manager.GetIsRestoringSharedCard().first);
}

TEST_F(CardManagerTest, ACardWithoutACoreOrMainProjectKeepsTheDefaults)
{
    CardManager alone;
    const CardRecord card = alone.CreateCard();
    EXPECT_FALSE(card.m_hasPose);
    EXPECT_EQ(card.m_title, "");

    Core core; // content libraries only: no world transform, no projects
    const CardRecord fromCore = core.GetCardManager()->CreateCard();
    EXPECT_EQ(fromCore.m_title.size(), 14u);
    EXPECT_EQ(fromCore.m_description, "No Description");
    EXPECT_EQ(fromCore.m_scene_scale, glm::vec3(1));
    EXPECT_EQ(fromCore.m_projectName, "");
    EXPECT_FALSE(fromCore.m_has_2);
}

} // namespace
