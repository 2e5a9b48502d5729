// The project list on a real library in a temporary root: folders and entries by folder, the
// order of the tiles, the alphabet keys and jumps, the grid, the exhibit filter, the compare
// slots, opening projects alone, in a room and while recording, relocation through the file
// dialog, thumbnails decoded on the task workers, and one alphabet bar however often the
// list is rebuilt.

#include "menutesting.h"

#include <filesystem>
#include <fstream>

#include "../projectfileio/blocktesting.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "misc/base64.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/screensaver.h"

namespace fs = std::filesystem;

namespace
{

using Names = std::vector<std::string>;
// The tests file entries in the library, open the main menu over a start menu and send it the
// actions its buttons would send on this channel. An action changes the menu's state at once, but
// the tiles follow in the next Menus().Update, so tests update before they read the names;
// RebuildList does it directly. Thumbnails take a longer path: workers decode them and
// TaskManager's Update applies the results. MainMenuOpenTest adds a real project and a multiplayer
// client to follow what selecting a tile does.
constexpr uint8_t MENU = MenuStateMachine::CHANNEL_MENU;
// A 1 x 1 RGBA PNG picture.
const char* const TINY_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Entries mostly share one small text file. Being listed takes only a file that exists, not one
// that holds a project, so tests that open nothing need no real data.
class MainMenuTest : public LvTest::MenuTest
{
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // A skip in the base's SetUp returns from that function alone, so it has to be asked for
        // here before the fixture's members are used.
        if (IsSkipped())
            return;
        // The row positions of 85 points that several tests expect hold for the list view, and the
        // setting is stored, so it is fixed before any menu opens.
        ConfigManager::SetBoolVariable("useProjectGridView", false);
        m_file = m_root.Path() / "present.lvg";
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // an entry refers to it.
        std::ofstream(m_file) << "a project file";
    }
    VolumeLibrary& Library() { return *m_core->GetVolumeLibrary(); }
    // Files an entry; path "" means the fixture's existing file.
    void Add(const std::string& name, const std::string& folder = "", const std::string& notes = "",
             const std::string& path = "", const std::string& thumbnail = "")
    {
        VolumeLibrary::LibraryEntry entry =
            Library().CreateEntryFromPath(path.empty() ? m_file.string() : path, name, folder);
        entry.notes = notes;
        entry.thumbnail = thumbnail;
        Library().PutEntry(entry, std::string(), false);
    }
    // Entries and folders have to be filed before this call to be in the list it returns with.
    MainMenuState* Open()
    {
        Menus().PushState<StartMenuState>();
        MainMenuState* main = Menus().PushState<MainMenuState>();
        Menus().Update(0.016f);
        return main;
    }
    // Scroll offsets count in halves of the view's height, so tests need that height in points to
    // convert: points = offset * height / 2.
    float ViewHeightPoints()
    {
        const SB::GUILayoutContext surface = m_core->GetVirtualDisplay()->GetSurface(0);
        return float(surface.heightPx) * surface.pointsPerPixel.y;
    }

    fs::path m_file;
};

TEST_F(MainMenuTest, FoldersListTheirSubFoldersAndEntries)
{
    Library().AddFolder("b", false, false);
    // Folder paths are joined with a backslash. The root will list "a", although no AddFolder call
    // names it by itself.
    Library().AddFolder("a\\c", false, false);
    Add("first");
    Add("second", "a");
    Add("third", "a\\c");
    MainMenuState* main = Open();
    auto* label = dynamic_cast<SB::Label*>(main->GetPanel()->FindChild("CurrentDirLabel"));
    ASSERT_NE(label, nullptr);
    SB::GUIElement* back = main->GetPanel()->FindChild("BackButton");
    EXPECT_EQ(main->GetTileNames(), (Names{"a", "b", "first"}));
    EXPECT_FALSE(back->m_visible);

    // The argument is the tile's name and not a path: it is joined to the current folder, so "c"
    // sent from inside "a" leads to "a\c".
    Send("folder_action", "a", MENU);
    Menus().Update(0.016f);
    EXPECT_EQ(main->GetTileNames(), (Names{"c", "second"}));
    EXPECT_TRUE(back->m_visible);
    Send("folder_action", "c", MENU);
    Menus().Update(0.016f);
    EXPECT_EQ(label->m_text, "a\\c");
    EXPECT_EQ(main->GetTileNames(), (Names{"third"}));

    // Two steps up with no update between them: the folder changes with each action, and the list
    // is rebuilt once for where they end.
    Send("previous_dir", "", MENU);
    Send("previous_dir", "", MENU);
    Menus().Update(0.016f);
    EXPECT_EQ(main->GetTileNames(), (Names{"a", "b", "first"}));
    EXPECT_EQ(label->m_text, "");
    // A marker text: if going up from the root set the folder again, the label would be
    // overwritten.
    label->m_text = "kept";
    Send("previous_dir", "", MENU); // at the root: nothing
    EXPECT_EQ(label->m_text, "kept");
    EXPECT_FALSE(main->IsListDirty());
}

TEST_F(MainMenuTest, TilesSortFoldersFirstAndNamesByUpperCasedBytes)
{
    Library().AddFolder("Zeta", false, false);
    for (const char* name : {"Beta", "alpha", "9lives", "\xC3\xA9t\xC3\xA9", "Alpha2"})
        Add(name);
    Add("gone", "", "", (m_root.Path() / "missing.lvg").string()); // its file is missing: not listed
    MainMenuState* main = Open();
    // Upper-cased, "alpha" is a prefix of "ALPHA2" and comes first; the digit 9 lies before the
    // letters, and the first byte of "été", 0xC3, after them.
    EXPECT_EQ(main->GetTileNames(), (Names{"Zeta", "9lives", "alpha", "Alpha2", "Beta", "\xC3\xA9t\xC3\xA9"}));
    // The order of the names is reversed, but the folder stays in front.
    Send("sort_name", "", MENU);
    Menus().Update(0.016f);
    EXPECT_EQ(main->GetTileNames(), (Names{"Zeta", "\xC3\xA9t\xC3\xA9", "Beta", "Alpha2", "alpha", "9lives"}));
    // No tile of the list asks for a relocation.
    for (SB::GUIElement* tile : main->GetScrollList()->GetChildren())
        EXPECT_NE(dynamic_cast<SB::Button*>(tile->GetChildren().front())->GetAction(), "bad_dense_voxel_path");
}

TEST_F(MainMenuTest, LetterKeysMarkTheFirstRowOfEachLetter)
{
    for (const char* name : {"alpha", "Apple", "beta", "7up", "\xC3\xA9t\xC3\xA9"})
        Add(name);
    MainMenuState* main = Open();
    // Rows of 85 points: 7up, alpha, Apple, beta, été.
    const std::map<std::string, float> expected = {{"#", 0.0f}, {"A", 85.0f}, {"B", 255.0f}, {"^", 0.0f}};
    // "7up" is row 0 and gives "#"; the A key points to row 1, 85, and B to row 3, 3 * 85 = 255.
    // "été" gets no key, since its first byte is outside ASCII. "^" stands for the top of the
    // list.
    EXPECT_EQ(main->GetLetterOffsets(), expected);
    // Five rows of 85 points; a page is one row.
    EXPECT_FLOAT_EQ(main->GetScrollList()->GetInternalLength(), 425.0f);
    EXPECT_FLOAT_EQ(main->GetScrollList()->m_pageSize, 85.0f);
}

TEST_F(MainMenuTest, JumpsScrollToTheLetterOrTheNextOne)
{
    for (const char* name : {"Alpha", "Beta", "Gamma", "Mike", "Mu", "Nu", "Omega"})
        Add(name);
    MainMenuState* main = Open();
    // Keys A 0, B 85, G 170, M 255, N 425, O 510.
    struct Row
    {
        const char* letter;
        float offset; // points from the top
    };
    // A letter without a section goes to the next one that has one: C to G at 170, H to M at 255.
    // Nothing follows Q, so it goes to the top. There is no "#" section, and the next one, A,
    // starts at 0.
    for (const Row row : {Row{"M", 255.0f}, Row{"C", 170.0f}, Row{"H", 255.0f}, Row{"Q", 0.0f}, Row{"#", 0.0f},
                          Row{"^", 0.0f}})
    {
        SCOPED_TRACE(row.letter);
        // Moved away from the top first, so that a jump to offset 0 differs from a jump that did
        // nothing.
        main->GetScrollList()->SetScrollOffset(0.7f);
        Send("letter", row.letter, MENU);
        EXPECT_NEAR(main->GetScrollList()->GetScrollOffset() * ViewHeightPoints() / 2.0f, row.offset, 1e-2f);
    }
    // The key of the section in view.
    main->GetScrollList()->SetScrollOffset(2.0f * 300.0f / ViewHeightPoints());
    // The view starts at 300 points, past M at 255 and before N at 425, so M is the section in
    // view.
    EXPECT_EQ(main->HighlightCurrentLetter(), "M");
    main->GetScrollList()->SetScrollOffset(0.0f);
    // "^" and A both lie at 0, and the letter is the one marked.
    EXPECT_EQ(main->HighlightCurrentLetter(), "A");
}

// These helpers are static and depend on their arguments alone, so the test needs no fixture and
// no open menu.
TEST(MainMenuLayout, GridColumnsAndSteps)
{
    struct Row
    {
        float width;
        int columns;
        float step;
    };
    // A = 0.8 W; columns floor(A / 200); the gap spread over the columns; one column steps by
    // the tile.
    for (const Row row : {Row{1125.0f, 4, 233.33333f}, Row{1000.0f, 4, 200.0f}, Row{600.0f, 2, 280.0f},
                          Row{300.0f, 1, 200.0f}, Row{0.0f, 1, 200.0f}})
    {
        SCOPED_TRACE(row.width);
        // The spare width goes between the columns, so it is divided by columns - 1. For 1125 the
        // area is 900, four tiles take 800, and the step is 200 + 100 / 3 = 233.33; the last tile
        // then ends at 3 * 233.33 + 200 = 900. A single column has no gap to divide by, and a
        // width of 0 still gives one column.
        const MainMenuState::GridLayout grid = MainMenuState::ComputeGrid(row.width);
        EXPECT_EQ(grid.columns, row.columns);
        EXPECT_NEAR(grid.step, row.step, 1e-3f);
    }
    // Digits share "#", letters are upper-cased and another ASCII character is its own key. A byte
    // outside ASCII or an empty name gives an empty key, which means no entry among the offsets.
    EXPECT_EQ(MainMenuState::LetterKey("9a"), "#");
    EXPECT_EQ(MainMenuState::LetterKey("q"), "Q");
    EXPECT_EQ(MainMenuState::LetterKey("(x"), "(");
    EXPECT_EQ(MainMenuState::LetterKey("\xC3\xA9"), "");
    EXPECT_EQ(MainMenuState::LetterKey(""), "");
    EXPECT_EQ(MainMenuState::JoinFolder("", "a"), "a");
    EXPECT_EQ(MainMenuState::JoinFolder("a", "c"), "a\\c");
    // No separator is added after a drive's colon or before a name that already begins with one.
    // An empty parent is the root, and the parent of a single name is the root again.
    EXPECT_EQ(MainMenuState::JoinFolder("C:", "c"), "C:c");
    EXPECT_EQ(MainMenuState::JoinFolder("a", "\\c"), "a\\c");
    EXPECT_EQ(MainMenuState::ParentFolder("a\\c"), "a");
    EXPECT_EQ(MainMenuState::ParentFolder("a"), "");
}

TEST_F(MainMenuTest, ExhibitModeListsProjectsWithAKeyword)
{
    Library().AddFolder("shown", false, false);
    Add("one", "", "with alpha inside");
    Add("two", "", "Beta here");
    Add("three", "", "nothing");
    struct Row
    {
        bool exhibit;
        const char* keywords;
        Names tiles;
    };
    // Keywords are looked for in the notes with case respected: "beta" does not find "Beta here".
    // The empty piece in "alpha,,Beta" is ignored, otherwise it would match "three" as well. With
    // no keywords nothing is filtered, and folders are listed whatever the keywords are.
    const Row rows[] = {{false, "alpha,,Beta", {"shown", "one", "three", "two"}},
                        {true, "alpha,,Beta", {"shown", "one", "two"}},
                        {true, "", {"shown", "one", "three", "two"}},
                        {true, "beta", {"shown"}}};
    MainMenuState* main = Open();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.keywords);
        m_core->GetScreenSaver()->SetIsExhibitMode(row.exhibit);
        ConfigManager::SetStringVariable("exhibitModeKeywords", row.keywords);
        // Neither the exhibit switch nor the keywords are menu actions, so the list is rebuilt by
        // hand.
        main->RebuildList();
        EXPECT_EQ(main->GetTileNames(), row.tiles);
    }
    // In exhibit mode the configuration and help buttons do nothing.
    Send("mm_config", "", MENU);
    Send("mm_help", "", MENU);
    // Two states are the start menu and the main menu, so neither button pushed anything.
    EXPECT_EQ(Menus().GetDepth(), 2u);
    m_core->GetScreenSaver()->SetIsExhibitMode(false);
    ConfigManager::SetStringVariable("exhibitModeKeywords", "");
    Send("mm_help", "", MENU);
    EXPECT_TRUE(Menus().IsTopMenu(HelpMenuState::MENU_ID));
}

TEST_F(MainMenuTest, CompareSlotsFillInTurnAndSwap)
{
    for (const char* name : {"X", "Y", "Z"})
        Add(name);
    MainMenuState* main = Open();
    Send("select_multiple", "", MENU);
    Menus().Update(0.016f);
    EXPECT_TRUE(main->GetPanel()->FindChild("ConfirmButton")->m_visible);
    // Gives the slot number a tile shows, or "-" while its label is hidden; the tile is looked up
    // on each call.
    const auto number = [&](const std::string& name) {
        auto* label = dynamic_cast<SB::Label*>(main->FindTile(name)->FindChild("Number"));
        return label->m_visible ? label->m_text : std::string("-");
    };
    struct Step
    {
        const char* action;
        const char* argument;
        const char* first;
        const char* second;
    };
    // Picks go to slot 1 and slot 2 in turn, which is why Z, the third name, replaces X. After
    // that slot 2 would be next, but "first_project" makes slot 1 the target; Y already sits in
    // slot 2, so the two change places and no project is held twice.
    const Step steps[] = {
        {"dense_voxel_action", "X", "X", ""},     {"dense_voxel_action", "X", "X", ""}, // slot 2 empty: stays
        {"dense_voxel_action", "Y", "X", "Y"},    {"dense_voxel_action", "Z", "Z", "Y"}, // Z replaces X
        {"first_project", "", "Z", "Y"},          {"dense_voxel_action", "Y", "Y", "Z"}, // exchanged
        {"confirm_selection", "", "Y", "Z"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string(step.action) + " " + step.argument);
        Send(step.action, step.argument, MENU);
        EXPECT_EQ(main->GetFirstProject(), step.first);
        EXPECT_EQ(main->GetSecondProject(), step.second);
    }
    EXPECT_EQ(number("Y"), "1");
    EXPECT_EQ(number("Z"), "2");
    EXPECT_EQ(number("X"), "-");
}

// With one slot filled, confirming neither pushes a state nor clears the choice already made.
TEST_F(MainMenuTest, ConfirmWithAnEmptySlotOpensNothing)
{
    Add("X");
    MainMenuState* main = Open();
    Send("select_multiple", "", MENU);
    Send("dense_voxel_action", "X", MENU);
    Send("confirm_selection", "", MENU);
    EXPECT_EQ(Menus().GetDepth(), 2u);
    EXPECT_EQ(main->GetFirstProject(), "X");
}

TEST_F(MainMenuTest, GridViewPlacesTilesByTheStep)
{
    for (int i = 0; i < 6; ++i)
        Add("p" + std::to_string(i));
    MainMenuState* main = Open();
    Send("icon_view", "", MENU);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useProjectGridView"));
    Menus().Update(0.016f);
    const SB::GUILayoutContext surface = m_core->GetVirtualDisplay()->GetSurface(0);
    // The expected grid is computed from the display's own width in points, so the test does not
    // depend on a particular surface size.
    const MainMenuState::GridLayout grid = MainMenuState::ComputeGrid(float(surface.widthPx) * surface.pointsPerPixel.x);
    const std::vector<SB::GUIElement*>& tiles = main->GetScrollList()->GetChildren();
    ASSERT_EQ(tiles.size(), 6u);
    for (size_t k = 0; k < tiles.size(); ++k)
    {
        SCOPED_TRACE(k);
        const float top = tiles[k]->GetAnchors()[1].value;
        const SB::GUIElement* button = tiles[k]->GetChildren().front();
        const float left = button->GetAnchors()[3].value;
        // The tile carries the top in anchor 1 and its button the left in anchor 3. Rows start 50
        // points down; with four columns, tile 5 is in row 5 / 4 = 1 and column 5 % 4 = 1, so it
        // lies at 50 + step and step.
        EXPECT_NEAR(top, 50.0f + float(k / size_t(grid.columns)) * grid.step, 1e-3f);
        EXPECT_NEAR(left, float(k % size_t(grid.columns)) * grid.step, 1e-3f);
    }
    // The label and its backing show while a pointer is over the tile.
    SB::GUIElement* label = main->FindTile("p2")->FindChild("ButtonLabel");
    EXPECT_FALSE(label->m_visible);
    // The hover event names its tile by argument, and the same event is sent again with entered
    // cleared for the pointer leaving.
    SB::BasicEvents::GUIHover hover;
    hover.argument = "p2";
    hover.entered = true;
    m_core->GetEventManager()->Send(hover, MENU);
    EXPECT_TRUE(label->m_visible);
    hover.entered = false;
    m_core->GetEventManager()->Send(hover, MENU);
    EXPECT_FALSE(label->m_visible);
    Send("icon_view", "", MENU);
}

TEST_F(MainMenuTest, OneAlphabetBarHoweverOftenTheListIsRebuilt)
{
    Add("only");
    MainMenuState* main = Open();
    SB::GUIElement* content = main->GetPanel()->FindChild("Content");
    for (int i = 0; i < 3; ++i)
        main->RebuildList();
    // The opening has already built the bar once, so a rebuild that added it again would raise
    // this count.
    EXPECT_EQ(content->GetChildren().size(), 28u);
    EXPECT_NE(content->FindChild("^"), nullptr);
    EXPECT_NE(content->FindChild("Z"), nullptr);
    // An empty folder: no tiles, "^" alone.
    Library().AddFolder("empty", false, false);
    Send("folder_action", "empty", MENU);
    Menus().Update(0.016f);
    EXPECT_TRUE(main->GetTileNames().empty());
    EXPECT_EQ(main->GetLetterOffsets(), (std::map<std::string, float>{{"^", 0.0f}}));
}

TEST_F(MainMenuTest, RelocationStoresTheChosenFile)
{
    Add("moved", "", "", (m_root.Path() / "old.lvg").string());
    MainMenuState* main = Open();
    EXPECT_TRUE(main->GetTileNames().empty()); // its file is missing
    // The answer must be queued before the action, because the menu asks for the file while it
    // handles the action.
    m_dialogs->QueueFileAnswer(""); // cancelled: nothing changes
    Send("bad_dense_voxel_path", "moved", MENU);
    EXPECT_EQ(Library().GetEntry("moved").path, (m_root.Path() / "old.lvg").string());
    m_dialogs->QueueFileAnswer(m_file.string());
    Send("bad_dense_voxel_path", "moved", MENU);
    EXPECT_EQ(Library().GetEntry("moved").path, m_file.string());
    Send("bad_dense_voxel_path", "unknown", MENU); // no entry: no dialog
    // Two dialogs for three actions: the cancelled one and the answered one count, the unknown
    // name does not.
    EXPECT_EQ(m_dialogs->FileDialogCount(), 2u);
    // The entry was left out while its file was missing; with the new path it appears at the next
    // update.
    Menus().Update(0.016f);
    EXPECT_EQ(main->GetTileNames(), (Names{"moved"}));
}

TEST_F(MainMenuTest, ThumbnailsDecodeOnWorkersAndStaleOnesAreDropped)
{
    Add("picture", "", "", "", TINY_PNG);
    // Valid base64 of 12 bytes that are no picture, so the failure comes from decoding the image
    // and not from the text.
    Add("broken", "", "", "", Base64Encode(reinterpret_cast<const unsigned char*>("not an image"), 12));
    MainMenuState* main = Open();
    // Two steps are needed: the workers finish decoding, then Update runs the completions that put
    // textures on the tiles. Without the second the count would stay 0.
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
    // One of the two entries counts, as the broken one applies nothing.
    EXPECT_EQ(main->GetThumbnailsApplied(), 1);
    const auto firstTexture = [&](const std::string& name) {
        return main->FindTile(name)->FindChild("thumbnail")->GetProxy().GetMaterialInstance()->m_textures.front();
    };
    // The width of 1 is the decoded picture's own.
    EXPECT_EQ(firstTexture("picture")->GetWidth(), 1u);
    // Bytes that are no image keep the placeholder.
    EXPECT_EQ(firstTexture("broken"), SB::TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", true));

    // A rebuild while the decodings are queued: their completions find a newer list.
    main->RebuildList();
    // This makes the first rebuild's decodings stale. If they were applied too, the count below
    // would be 3, not 2.
    main->RebuildList();
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
    EXPECT_EQ(main->GetThumbnailsApplied(), 2); // only the last rebuild's picture
    // The state deleted before its completions run: they do nothing.
    main->RebuildList();
    Menus().PopState();
    // The popped state is deleted here, so main must not be used from this point on, while the
    // decodings it queued may still be running.
    Menus().Update(0.016f);
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
}

// Opening from the list, alone, in a room and while recording.
class MainMenuOpenTest : public MainMenuTest
{
protected:
    void SetUp() override
    {
        MainMenuTest::SetUp();
        // The return inside MainMenuTest::SetUp leaves only that function, so the skip is checked
        // once more.
        if (IsSkipped())
            return;
        // This fixture's entry gets opened, so it needs a finished project in place of the text
        // file.
        const fs::path lvg =
            LvTest::CreateFinishedProject(m_root.Path() / "projects", "Cells", Raster::R8, glm::ivec3(8), 3, 0);
        Add("Cells", "", "", lvg.string());
    }
    // Reads the opened-project section the client has sent. One that cannot be decoded comes back
    // under another text, so it cannot pass for "Cells".
    std::string AnnouncedProject()
    {
        const std::string opened = LvTest::SentSection(Client(), StateSync::WorldState::SECTION_OPENED_PROJECT);
        return opened == "<bad>" ? "undecodable" : opened;
    }
};

TEST_F(MainMenuOpenTest, SelectingAProjectOpensItOrTellsTheRoom)
{
    struct Row
    {
        int session;
        bool opens;
        bool announces;
    };
    // Alone, the project opens here and nothing is sent. In a connected session the choice is only
    // announced and nothing opens at that moment. While recording both happen.
    for (const Row row : {Row{MultiplayerClient::STATE_NOT_CONNECTED, true, false},
                          Row{MultiplayerClient::STATE_CONNECTED, false, true},
                          Row{MultiplayerClient::STATE_RECORDING, true, true}})
    {
        SCOPED_TRACE(row.session);
        // Each row starts again from the bare list, as the row before may have left a project's
        // menu open.
        Menus().PopAll();
        Open();
        m_core->GetCardManager()->SetIsRestoringSharedCard(false);
        Client().SetUserId(0);
        Client().SetState(row.session);
        // Discards what is already waiting to be sent, so the announcement read below can only
        // come from this row's action.
        Client().TakePendingUpdate();
        Send("dense_voxel_action", "Cells", MENU);
        // The session ends before the checks, so the frame steps and the next row's menus run
        // outside it; the announcement can still be read.
        Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
        EXPECT_EQ(m_core->GetCardManager()->GetIsRestoringSharedCard().first, row.announces);
        EXPECT_EQ(AnnouncedProject() == "Cells", row.announces);
        EXPECT_EQ(Menus().IsDepthThree(), row.opens);
        VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
        // The connected row follows one that opened a project, so a null here also shows that the
        // earlier project is gone. The assertion guards the pointer used below.
        ASSERT_EQ(project != nullptr, row.opens);
        if (!row.opens)
            continue;
        EXPECT_EQ(project->GetProjectName(), "Cells");
        EXPECT_EQ(project->GetCurrentFrameId(), 0);
        // Period and comma step the frames of the opened project.
        Tap(SB::BasicEvents::KEY_PERIOD);
        EXPECT_EQ(project->GetCurrentFrameId(), 1);
        Tap(SB::BasicEvents::KEY_COMMA);
        EXPECT_EQ(project->GetCurrentFrameId(), 0);
    }
    // The last row left its project open at depth three, and an unknown name must not change that.
    Send("dense_voxel_action", "Unknown", MENU); // the library does not know it: nothing
    EXPECT_TRUE(Menus().IsDepthThree());
}

} // namespace
