// Restoring a picture card with a real Core on the headless GL context: a converted project
// filed in the library is opened, named, placed and shown at the card's frame; the
// hand-shake with a shared room (announce, hold the card, restore) row by row, with the
// announcements decoded from the client's pending bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <json/json.h>

#include "../projectfileio/blocktesting.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "datalibrariestesting.h"
#include "generated/csharpcallback.h"
#include "glcontext.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace fs = std::filesystem;

namespace
{

using WS = StateSync::WorldState;

class CardRestoreTest : public LvTest::GLTest
{
protected:
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        AddResourceFolder(LUMIVOX_GENERATED_RESOURCES_DIR);
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        m_cells = File("Cells", 3);
        m_second = File("Second", 1);
        TaskManager::GetInstance().Update(); // nothing left over from earlier tests
    }
    void TearDown() override
    {
        m_core.reset();
        LvTest::GLTest::TearDown();
    }

    // A converted project filed in the Core's library; returns its blocks file.
    std::string File(const std::string& name, int frames)
    {
        const fs::path lvg =
            LvTest::CreateFinishedProject(m_root.Path() / "projects", name, Raster::R8, glm::ivec3(8), frames, 0);
        VolumeLibrary* library = m_core->GetVolumeLibrary();
        library->PutEntry(library->CreateEntryFromPath(lvg.string(), name));
        return lvg.string();
    }
    CardManager& Cards() { return *m_core->GetCardManager(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    VoxelProject* Main() { return BaseProject::ToVoxelProject(m_core->GetProject()); }
    void RunMainThread() { TaskManager::GetInstance().Update(); }
    void SetShared(const std::string& opened, const std::string& attached)
    {
        m_core->GetWorldState()->SetSection(WS::SECTION_OPENED_PROJECT, opened);
        m_core->GetWorldState()->SetSection(WS::SECTION_ATTACHED_PROJECT, attached);
    }
    // The project names announced in the client's pending bytes, applied to a fresh state:
    // "opened|attached", or "" when nothing was announced.
    std::string Announced()
    {
        const std::string bytes = Client().TakePendingUpdate();
        if (bytes.empty())
            return "";
        WS state;
        state.Reset();
        SB::FileHandle items = WS::ViewOf(bytes.data(), bytes.size());
        while (items.BytesLeft() > 0)
            if (!StateProcessorRegister::ProcessState(&state, items, false))
                return "undecodable";
        std::string opened;
        std::string attached;
        state.GetSection(WS::SECTION_OPENED_PROJECT, opened);
        state.GetSection(WS::SECTION_ATTACHED_PROJECT, attached);
        // An opened project publishes more than names (its placement): those are not
        // announcements.
        if (opened.empty() && attached.empty())
            return "";
        return opened + "|" + attached;
    }
    static CardRecord PosedCard(const std::string& name)
    {
        CardRecord card;
        card.m_projectName = name;
        card.m_projectName_2 = "\n";
        card.m_hasPose = true;
        card.m_currentFrame = 2;
        card.m_user_position = {1.0f, -2.0f, 1.5f};
        // Looking along +x: a quarter turn about -y takes -z to +x.
        card.m_user_rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, -1, 0));
        card.m_scene_position = {0.5f, 0.25f, -1.0f};
        card.m_scene_rotation = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
        card.m_scene_scale = glm::vec3(2.0f);
        return card;
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
    std::unique_ptr<Core> m_core;
    std::string m_cells;
    std::string m_second;
};

TEST_F(CardRestoreTest, ACardOpensItsProjectNamedPlacedAndAtItsFrame)
{
    LvTest::RecordingCallback info;
    Cards().SetRefreshProjectInfoCallback(&info);
    m_core->GetNarrationPlayer()->SetIsRestoringState(true);
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    world->SetHeadPosition({0.2f, 0.1f, 1.7f});
    // The user looks along +y in the room.
    world->SetEyeMatrix(glm::mat4_cast(glm::angleAxis(glm::half_pi<float>(), glm::vec3(1, 0, 0))));

    CardRecord card = PosedCard("Cells");
    card.m_has_2 = true;
    card.m_projectName_2 = "Second";
    card.m_position_2 = {3, 0, 0};
    card.m_scale_2 = glm::vec3(0.5f);
    Cards().RestoreState(card);
    EXPECT_EQ(m_core->GetProject(), nullptr); // the restore waits for the main thread
    RunMainThread();

    VoxelProject* main = Main();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetProjectFile().GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(main->GetProjectFilePath(), m_cells);
    EXPECT_EQ(main->GetProjectName(), "Cells");
    EXPECT_EQ(main->GetCurrentFrameId(), 2);
    EXPECT_FALSE(main->GetOpenedAsAttached());
    EXPECT_FALSE(main->GetOpenedWithShare());
    ITransformation* placement = main->GetTransformation();
    EXPECT_EQ(placement->GetPosition(), card.m_scene_position);
    EXPECT_FLOAT_EQ(placement->GetScale(), 2.0f);
    EXPECT_NEAR(glm::distance(glm::mat4_cast(card.m_scene_rotation)[0], placement->GetRotation()[0]), 0.0f, 1e-6f);
    EXPECT_TRUE(main->HasFrustum());
    EXPECT_EQ(main->GetFrustumPosition(), card.m_user_position);
    // The viewer stands where the card was taken and looks its way.
    EXPECT_NEAR(glm::distance(world->GetWorldHeadPosition(), card.m_user_position), 0.0f, 1e-5f);
    const glm::vec4 look = world->GetWorldEyeMatrix() * glm::vec4(0, 0, -1, 0);
    EXPECT_NEAR(look.x, 1.0f, 1e-5f);
    EXPECT_NEAR(world->GetRotation(), -glm::half_pi<float>(), 1e-5f);

    VoxelProject* attached = m_core->GetAttachedProject();
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(attached->GetProjectFilePath(), m_second);
    EXPECT_EQ(attached->GetProjectName(), "Second");
    EXPECT_TRUE(attached->GetIsBound());
    EXPECT_FALSE(attached->GetIsCurrent());
    EXPECT_EQ(attached->GetTransformation()->GetPosition(), glm::vec3(3, 0, 0));
    EXPECT_FLOAT_EQ(attached->GetTransformation()->GetScale(), 0.5f);

    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    EXPECT_EQ(menus->GetStateNames(),
              (std::vector<std::string>{"StartMenuState", "MainMenuState", "EmptyProjectMenuState"}));
    EXPECT_EQ(menus->GetToolMenuChannelCount(), 1);
    // Opening filled in the entry's data type, which the front end is told.
    EXPECT_EQ(m_core->GetVolumeLibrary()->GetEntry("Cells").dataType, "8-Bit");
    EXPECT_EQ(info.texts, std::vector<std::string>{"8-Bit"});
    EXPECT_TRUE(m_core->GetWorldState()->m_isPlayingBack);
    EXPECT_FALSE(m_core->GetNarrationPlayer()->GetIsRestoringState());
    EXPECT_FALSE(Cards().GetIsRestoringSharedCard().first);
    EXPECT_EQ(Announced(), "");

    // Without a pose the project opens at its first frame; a second project missing from the
    // library is skipped, and the attached project from before is gone.
    CardRecord plain;
    plain.m_projectName = "Cells";
    plain.m_has_2 = true;
    plain.m_projectName_2 = "Nowhere";
    Cards().RestoreState(plain);
    RunMainThread();
    // Reopened: at its first frame and unplaced (the new object may well take the old one's
    // address, so the pointers tell nothing).
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetCurrentFrameId(), 0);
    EXPECT_EQ(Main()->GetTransformation()->GetPosition(), glm::vec3(0));
    EXPECT_EQ(m_core->GetAttachedProject(), nullptr);
    Cards().SetRefreshProjectInfoCallback(nullptr);
}

TEST_F(CardRestoreTest, ACardWhoseProjectIsNotInTheLibraryOpensNothing)
{
    Cards().SetIsRestoringSharedCard(true);
    Cards().RestoreState(PosedCard("Missing"));
    RunMainThread();
    EXPECT_EQ(m_core->GetProject(), nullptr);
    EXPECT_EQ(m_core->GetMenuStateMachine()->GetStateNames(),
              (std::vector<std::string>{"StartMenuState", "MainMenuState"}));
    const CardManager::SharedCard shared = Cards().GetIsRestoringSharedCard();
    EXPECT_FALSE(shared.first);
    EXPECT_EQ(shared.second.m_projectName, "");
}

// Whether the restore announces the card's projects, holds the card and restores at once.
TEST_F(CardRestoreTest, TheHandshakeTable)
{
    struct Row
    {
        const char* what;
        int session;
        bool narrationPlaying;
        bool sameNames;
        bool isSharedCard;
        bool followSharedState;
        const char* announced; // decoded "opened|attached", "" for none
        bool held;             // the pending shared card holds the card afterwards
        bool restored;
    };
    const Row rows[] = {
        {"not connected", MultiplayerClient::STATE_NOT_CONNECTED, false, false, false, false, "", false, true},
        {"connected, other names", MultiplayerClient::STATE_CONNECTED, false, false, false, false, "Cells|\n", true,
         false},
        {"connected, isSharedCard", MultiplayerClient::STATE_CONNECTED, false, false, true, false, "Cells|\n", false,
         true},
        {"connected, same names", MultiplayerClient::STATE_CONNECTED, false, true, false, false, "", false, true},
        {"connected, narration playing", MultiplayerClient::STATE_CONNECTED, true, false, false, false, "", false,
         true},
        {"connected, following the shared state", MultiplayerClient::STATE_CONNECTED, false, false, false, true, "",
         false, true},
        {"initialised, other names", MultiplayerClient::STATE_INITIALISED, false, false, false, false, "Cells|\n",
         false, true},
        {"recording, other names", MultiplayerClient::STATE_RECORDING, false, false, false, false, "Cells|\n", false,
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        m_core->CloseProjects();
        Cards().SetIsRestoringSharedCard(false);
        Client().SetState(row.session);
        m_core->GetNarrationPlayer()->SetState(row.narrationPlaying ? NarrationPlayer::STATE_PLAYING
                                                                    : NarrationPlayer::STATE_IDLE);
        SetShared(row.sameNames || row.followSharedState ? "Cells" : "Other", row.sameNames ? "\n" : "");
        CardRecord card = PosedCard("Cells");
        card.m_projectName_2 = row.sameNames ? "\n" : "";
        Cards().RestoreState(card, row.isSharedCard, row.followSharedState);

        EXPECT_EQ(Announced(), row.announced);
        const CardManager::SharedCard held = Cards().GetIsRestoringSharedCard();
        EXPECT_EQ(held.first, row.held || (row.restored && *row.announced != '\0'));
        if (held.first)
        {
            EXPECT_EQ(held.second.m_projectName, "Cells");
        }
        RunMainThread();
        EXPECT_EQ(Main() != nullptr, row.restored);
        if (row.restored)
        {
            EXPECT_EQ(Main()->GetProjectName(), "Cells");
            EXPECT_EQ(Main()->GetOpenedWithShare(), row.isSharedCard);
            // Connected without isSharedCard the project keeps its place until the room moves it.
            const bool moved = row.session != MultiplayerClient::STATE_CONNECTED || row.isSharedCard;
            EXPECT_EQ(Main()->GetTransformation()->GetPosition() == PosedCard("").m_scene_position, moved);
            EXPECT_FALSE(Cards().GetIsRestoringSharedCard().first);
        }
        EXPECT_EQ(Cards().GetIsRestoringSharedCard().first, row.held);
    }
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_IDLE);
}

TEST_F(CardRestoreTest, OutsideASessionTheAnnouncedNamesGoIntoTheWorldState)
{
    Client().SetState(MultiplayerClient::STATE_PAUSED);
    SetShared("Other", "");
    CardRecord card = PosedCard("Cells");
    card.m_projectName_2 = "";
    Cards().RestoreState(card);
    EXPECT_EQ(Client().GetPendingUpdate(), "");
    std::string opened;
    std::string attached;
    m_core->GetWorldState()->GetSection(WS::SECTION_OPENED_PROJECT, opened);
    m_core->GetWorldState()->GetSection(WS::SECTION_ATTACHED_PROJECT, attached);
    EXPECT_EQ(opened, "Cells");
    EXPECT_EQ(attached, "\n");
    RunMainThread();
    ASSERT_NE(Main(), nullptr);
    EXPECT_FALSE(Cards().GetIsRestoringSharedCard().first);
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

// A placeholder for a project the room names under another name takes that name, and its
// own library entry goes.
TEST_F(CardRestoreTest, FollowingTheSharedStateRenamesThePlaceholder)
{
    SetShared("RoomName", "");
    Cards().RestoreState(PosedCard("Cells"), false, true);
    RunMainThread();
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetProjectName(), "RoomName");
    EXPECT_FALSE(m_core->GetVolumeLibrary()->HasEntry("Cells"));
}

TEST_F(CardRestoreTest, TheNameFormOpensTheNamedAttachedProjectAndAnnouncesWhileActive)
{
    Client().SetState(MultiplayerClient::STATE_CONNECTED);
    CardRecord card = PosedCard("Cells");
    card.m_has_2 = true;
    card.m_projectName_2 = "Ignored";
    Cards().RestoreState(card, "Second");
    EXPECT_EQ(Announced(), ""); // decided in the task
    RunMainThread();
    EXPECT_EQ(Announced(), "Cells|Second");
    ASSERT_NE(Main(), nullptr);
    EXPECT_TRUE(Main()->GetOpenedWithShare());
    EXPECT_EQ(Main()->GetCurrentFrameId(), 2);
    EXPECT_EQ(Main()->GetTransformation()->GetPosition(), card.m_scene_position);
    ASSERT_NE(m_core->GetAttachedProject(), nullptr);
    EXPECT_EQ(m_core->GetAttachedProject()->GetProjectFilePath(), m_second);
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

TEST_F(CardRestoreTest, ACardOfTheSceneRecordsTheViewAndBothProjects)
{
    // The engine's renders, as the application opens them at start-up.
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    struct FreeSchemes
    {
        ~FreeSchemes() { RenderSchemes::Free(); }
    } freeSchemes;
    Cards().RestoreState(PosedCard("Cells"));
    RunMainThread();
    ASSERT_NE(Main(), nullptr);
    RenderSchemes* schemes = Main()->GetRenderSchemes();
    ASSERT_NE(schemes, nullptr);
    ASSERT_GT(schemes->GetRenderCount(), 2);
    schemes->SetCurrentRenderID(2);
    auto* attached = new VoxelProject(m_core.get(), true);
    attached->SetProjectName("Second");
    attached->SetProjectDefaultPosition({0, 1, 0});
    attached->ResetPositionInRoom();
    m_core->SetAttachedProject(attached);

    const CardRecord card = Cards().CreateCard();
    EXPECT_TRUE(card.m_hasPose);
    EXPECT_EQ(card.m_projectName, "Cells");
    EXPECT_EQ(card.m_currentFrame, 2);
    EXPECT_EQ(card.m_scene_position, PosedCard("").m_scene_position);
    EXPECT_EQ(card.m_scene_scale, glm::vec3(2));
    EXPECT_NEAR(glm::dot(card.m_scene_rotation, PosedCard("").m_scene_rotation), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(card.m_user_position, PosedCard("").m_user_position), 0.0f, 1e-5f);
    EXPECT_TRUE(card.m_has_2);
    EXPECT_EQ(card.m_projectName_2, "Second");
    EXPECT_EQ(card.m_position_2, glm::vec3(0, 1, 0));
    // The look: the render settings as styled JSON text (a project without render schemes
    // records none).
    Json::Value recorded;
    ASSERT_TRUE(Json::Reader().parse(card.m_shaderSettings, recorded)) << card.m_shaderSettings;
    EXPECT_EQ(recorded, schemes->Serialize());
    EXPECT_EQ(card.m_shaderSettings, schemes->Serialize().toStyledString());
    EXPECT_EQ(card.m_shaderSettings_2, attached->GetRenderSchemes() != nullptr
                                           ? attached->GetRenderSchemes()->Serialize().toStyledString()
                                           : std::string());

    // Restored into a scene that looks otherwise, both projects take the card's look, and no
    // intro sequence moves the view away from the card.
    schemes->SetCurrentRenderID(0);
    CardRecord both = card;
    both.m_shaderSettings_2 = card.m_shaderSettings;
    m_core->GetKeyFrameManager()->SetPlayIntroSequence(true);
    Cards().RestoreState(both);
    RunMainThread();
    ASSERT_NE(Main(), nullptr);
    ASSERT_NE(Main()->GetRenderSchemes(), nullptr);
    EXPECT_EQ(Main()->GetRenderSchemes()->GetCurrentRenderID(), 2);
    ASSERT_NE(m_core->GetAttachedProject(), nullptr);
    ASSERT_NE(m_core->GetAttachedProject()->GetRenderSchemes(), nullptr);
    EXPECT_EQ(m_core->GetAttachedProject()->GetRenderSchemes()->GetCurrentRenderID(), 2);
    EXPECT_FALSE(m_core->GetKeyFrameManager()->GetPlayIntroSequence());
}

} // namespace

namespace
{

// A project built while a shared card is pending is placed afresh so that its placement is
// shared; opening a project whose entry is not local tells the front end.
TEST_F(CardRestoreTest, ProjectsFollowThePendingSharedCardAndReportRemoteEntries)
{
    VoxelProject before(m_core.get(), false);
    before.Init();
    EXPECT_FALSE(before.GetTransformationChanged());

    Cards().SetIsRestoringSharedCard(true);
    VoxelProject during(m_core.get(), false);
    during.SetProjectDefaultPosition({1, 2, 3});
    during.Init();
    EXPECT_TRUE(during.GetTransformationChanged());
    EXPECT_EQ(during.GetTransformation()->GetPosition(), glm::vec3(1, 2, 3));
    Cards().SetIsRestoringSharedCard(false);

    VolumeLibrary* library = m_core->GetVolumeLibrary();
    VolumeLibrary::LibraryEntry entry = library->GetEntry("Second");
    entry.local = false;
    library->PutEntry(entry);
    LvTest::RecordingCallback remote;
    library->SetRemoteProjectOpenedCallback(&remote);
    VoxelProject opened(m_core.get(), false);
    EXPECT_TRUE(opened.OpenProjectFile(m_second, false, false));
    EXPECT_EQ(remote.texts, std::vector<std::string>{"Second"});
    EXPECT_EQ(opened.GetFrameCount(), 1);
    library->SetRemoteProjectOpenedCallback(nullptr);
}

} // namespace
