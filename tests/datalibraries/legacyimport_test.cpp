// The legacy database import: databases made through the SQLite API with NULL texts, a
// missing table and picture, small and undecodable pictures; the cards and render settings
// stored, and when the database goes or stays.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <json/json.h>
#include <sqlite3.h>

#include "capture/saveimage.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/legacyimport.h"
#include "datalibrariestesting.h"
#include "foundation/voxels/raster.h"
#include "misc/base64.h"

namespace fs = std::filesystem;

namespace
{

using LvTest::PngSize;

// Fixture that builds an old-style database and its media folder below a private root, so each
// test can run ImportLocalDatabase on them and inspect the stored cards and what is left on disk.
// MakeDatabase comes first because it opens m_db and creates the folder Picture writes to; Close
// comes before the import.
class LegacyImportTest : public ::testing::Test
{
protected:
    static fs::path Local() { return SB::FileSystem::GetAbsolutePath("", SB::Location::LocalAppData); }

    // A failed ASSERT leaves only this helper, not the calling test, so the statements after a bad
    // insert still run.
    void Exec(const std::string& sql)
    {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    // A database with the three tables (the slider table only when sliders is set).
    void MakeDatabase(bool sliders = true)
    {
        // sqlite3_open creates a missing file but not missing folders, so the path has to exist
        // first.
        fs::create_directories(Local() / "media");
        ASSERT_EQ(sqlite3_open((Local() / "localdb.sqlite").c_str(), &m_db), SQLITE_OK);
        Exec("CREATE TABLE OrilonNotebookBackend_volumeattachment (id INTEGER, project TEXT, render TEXT, "
             "pose TEXT, options TEXT, frame INTEGER);");
        if (sliders)
            Exec("CREATE TABLE OrilonNotebookBackend_slidertable (id INTEGER, name TEXT, value REAL, attachment "
                 "INTEGER);");
        // Card inserts its thirteen values by position, so a change to the column order here must
        // be made there too.
        Exec("CREATE TABLE OrilonNotebookBackend_card (c0, title TEXT, image TEXT, description TEXT, c4, c5, c6, "
             "pose TEXT, c8, c9, cardkey TEXT, c11, attachment INTEGER);");
    }
    // Title and image are pasted in as SQL expressions, so the caller brings the quotes ("'Ten'")
    // or passes NULL without them. The key is quoted here.
    void Card(const std::string& title, const std::string& image, const std::string& key, int attachment)
    {
        Exec("INSERT INTO OrilonNotebookBackend_card VALUES (1, " + title + ", " + image + ", 'desc', 0, 0, 0, "
             "'{\"position\": {\"X\": 1, \"Y\": 2, \"Z\": 3}}', 0, 0, '" + key + "', 0, " + std::to_string(attachment) + ");");
    }
    void Picture(const std::string& name, int width, int height)
    {
        Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
        ASSERT_TRUE(WritePngFile(picture, (Local() / "media" / name).string(), SB::Location::WorkingDir, false));
    }
    void Close()
    {
        // SQLite ignores a null handle. Clearing m_db therefore lets TearDown call this again
        // after a test has closed the database, or when none was opened.
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    void TearDown() override { Close(); }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
    sqlite3* m_db = nullptr;
};

TEST_F(LegacyImportTest, NoDatabaseImportsNothingAndLeavesTheMediaFolder)
{
    fs::create_directories(Local() / "media");
    CardManager cards(nullptr);
    EXPECT_FALSE(ImportLocalDatabase(cards));
    EXPECT_TRUE(fs::exists(Local() / "media"));
}

TEST_F(LegacyImportTest, CardsWithRenderSettingsThumbnailsAndDamagedRows)
{
    MakeDatabase();
    // The options split at the commas into four pieces. The first is dropped and the empty one
    // kept, which leaves the three checked below. Coordinates absent from the pose read as 0,
    // giving the scene position (0, 1, 0).
    Exec("INSERT INTO OrilonNotebookBackend_volumeattachment VALUES (1, 'Brain', 's', "
         "'{\"position\": {\"Y\": 1}, \"scale\": {\"X\": 2, \"Y\": 2, \"Z\": 2}}', 'first,opt1,,opt2', 4);");
    Exec("INSERT INTO OrilonNotebookBackend_volumeattachment VALUES (2, NULL, NULL, NULL, NULL, 0);");
    // The three intensity rows end up in a single text, u_intensity_rgb, in the order R, G, B with
    // six decimals each; gamma stays a number of its own.
    Exec("INSERT INTO OrilonNotebookBackend_slidertable VALUES (1, 'intensityR', 1.0, 1), (2, 'intensityG', 0.5, 1), "
         "(3, 'intensityB', 0.25, 1), (4, 'gamma', 2.0, 1);");
    // Sizes chosen for rounding: 10x7 gives a 2x1 thumbnail, and 3x3 gives 1x1, so no side shrinks
    // to 0.
    Picture("ten.png", 10, 7);
    Picture("three.png", 3, 3);
    LvTest::WriteWholeFile(Local() / "media/broken.png", "not a picture");
    // Six rows yield four cards: one under Brain and three under the empty name. Lost, whose file
    // is missing, and NoImage, whose image is NULL, are left out.
    Card("'Ten'", "'ten.png'", "k1", 1);
    Card("'Three'", "'three.png'", "k2", 2);
    Card("NULL", "'broken.png'", "k3", 2);
    Card("'Lost'", "'missing.png'", "k4", 1);
    Card("'NoImage'", "NULL", "k5", 1);
    Card("'Orphan'", "'three.png'", "k6", 99);
    Close();
    // Read before the import, which deletes the media folder.
    const std::string tenBytes = LvTest::ReadWholeFile(Local() / "media/ten.png");

    CardManager cards(nullptr);
    ASSERT_TRUE(cards.HasDatabase());
    EXPECT_TRUE(ImportLocalDatabase(cards));
    // Rows that were skipped or stored without a thumbnail do not count as failure, so the sources
    // are still removed.
    EXPECT_FALSE(fs::exists(Local() / "localdb.sqlite"));
    EXPECT_FALSE(fs::exists(Local() / "media"));

    const CardManager::ProjectCards brain = cards.GetProjectCards("Brain");
    ASSERT_EQ(brain.size(), 1u);
    const CardRecord& ten = brain.begin()->second;
    EXPECT_EQ(ten.m_title, "Ten");
    EXPECT_EQ(ten.m_description, "desc");
    EXPECT_EQ(ten.m_currentFrame, 4);
    EXPECT_TRUE(ten.m_hasPose);
    // The user's pose comes from the card row, the scene's pose from the attachment row.
    EXPECT_EQ(ten.m_user_position, glm::vec3(1, 2, 3));
    EXPECT_EQ(ten.m_scene_position, glm::vec3(0, 1, 0));
    EXPECT_EQ(PngSize(Base64Decode(ten.m_imageDataThumbnail)), glm::ivec2(2, 1));
    // The full picture is stored byte for byte, not encoded anew.
    EXPECT_EQ(Base64Decode(ten.m_imageDataFull), tenBytes);
    Json::Value settings;
    Json::Reader().parse(ten.m_shaderSettings, settings);
    EXPECT_EQ(ten.m_shaderSettings.find('\n'), std::string::npos);
    EXPECT_EQ(settings["ActiveRenderer"].asString(), "Surface");
    const Json::Value& surface = settings["Renders"]["Surface"];
    ASSERT_EQ(surface["EnabledOptions"].size(), 3u);
    EXPECT_EQ(surface["EnabledOptions"][0].asString(), "opt1");
    EXPECT_EQ(surface["EnabledOptions"][1].asString(), "");
    EXPECT_EQ(surface["EnabledOptions"][2].asString(), "opt2");
    EXPECT_EQ(surface["Sliders"]["u_intensity_rgb"].asString(), "1.000000 0.500000 0.250000");
    EXPECT_EQ(surface["Sliders"]["u_gamma"].asDouble(), 2.0);

    // NULL texts read as empty: the project of attachment 2 and the orphan's are both "".
    const CardManager::ProjectCards unnamed = cards.GetProjectCards("");
    ASSERT_EQ(unnamed.size(), 3u);
    for (const auto& [key, card] : unnamed)
    {
        // The cards are told apart by title; the empty one is the row with the NULL title and
        // broken.png.
        if (card.m_title == "Three")
            EXPECT_EQ(PngSize(Base64Decode(card.m_imageDataThumbnail)), glm::ivec2(1, 1));
        else if (card.m_title.empty())
            EXPECT_TRUE(card.m_imageDataThumbnail.empty()); // undecodable: stored without thumbnail
        else
        {
            EXPECT_EQ(card.m_title, "Orphan");
            Json::Value orphan;
            Json::Reader().parse(card.m_shaderSettings, orphan);
            // No attachment row: an empty attachment, whose render name is empty.
            EXPECT_EQ(orphan["ActiveRenderer"].asString(), "");
        }
    }
}

TEST_F(LegacyImportTest, AMissingTableStillImportsTheRest)
{
    MakeDatabase(false);
    // The only option, 'x', is the dropped first piece, so no options remain. Without a slider
    // table the intensity text is empty.
    Exec("INSERT INTO OrilonNotebookBackend_volumeattachment VALUES (1, 'P', 'c', '', 'x', 0);");
    Picture("p.png", 8, 8);
    Card("'T'", "'p.png'", "k", 1);
    Close();
    CardManager cards(nullptr);
    EXPECT_TRUE(ImportLocalDatabase(cards));
    const CardManager::ProjectCards imported = cards.GetProjectCards("P");
    ASSERT_EQ(imported.size(), 1u);
    Json::Value settings;
    Json::Reader().parse(imported.begin()->second.m_shaderSettings, settings);
    EXPECT_EQ(settings["ActiveRenderer"].asString(), "Cinematic");
    EXPECT_EQ(settings["Renders"]["Cinematic"]["Sliders"]["u_intensity_rgb"].asString(), "");
    EXPECT_EQ(settings["Renders"]["Cinematic"]["EnabledOptions"].size(), 0u);
}

TEST_F(LegacyImportTest, TheDatabaseStaysWhenItCannotBeReadOrTheStoreRefusesACard)
{
    fs::create_directories(Local());
    LvTest::WriteWholeFile(Local() / "localdb.sqlite", "garbage that is no database at all.........");
    {
        // The inner scope destroys this manager, and with it any hold on the store, before holder
        // is created below.
        CardManager cards(nullptr);
        EXPECT_FALSE(ImportLocalDatabase(cards));
        EXPECT_TRUE(fs::exists(Local() / "localdb.sqlite"));
    }
    // Left in place, the garbage file would be opened by MakeDatabase and its CREATE TABLE
    // statements would fail.
    fs::remove(Local() / "localdb.sqlite");
    MakeDatabase();
    Picture("p.png", 8, 8);
    Card("'T'", "'p.png'", "k", 1);
    Close();
    // Has to be constructed before refused and outlive the import, since it occupies the store.
    CardManager holder(nullptr);
    CardManager refused(nullptr); // the store admits one holder: this one has none
    ASSERT_FALSE(refused.HasDatabase());
    EXPECT_FALSE(ImportLocalDatabase(refused));
    // Cards that could not be stored exist only in these sources, so both database and pictures
    // must survive.
    EXPECT_TRUE(fs::exists(Local() / "localdb.sqlite"));
    EXPECT_TRUE(fs::exists(Local() / "media/p.png"));
}

} // namespace
