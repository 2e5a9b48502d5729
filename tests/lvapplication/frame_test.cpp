// The application's frame: the order of the update's steps (recorded by a project, a task's
// completion, an event receiver and the objects the Core builds), the world-state steps that
// run only on a changed state, the shared names and transforms, the drawing's batches, and two
// engines of one process meeting in the engine's own room.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <algorithm>
#include <chrono>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "../projectfileio/blocktesting.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "desktopprojectcontroller/desktopprojectcontroller.h"
#include "geometryrenderer/geometryrenderer.h"
#include "enginefixture.h"
#include "foundation/meshset/meshset.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "hud/hud.h"
#include "interactiveobject/interactiveobject.h"
#include "inputmanager/inputmanager.h"
#include "interactiveobject/objectscene.h"
#include "lvapplication/lvapplication.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "narrationtesting.h"
#include "netnamespace.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/camerafreeflightcontroller.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/eventmanager.h"
#include "sbframework/vrworldtransform.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"

namespace
{

using Block = StateSync::WorldState::StateBlock;
using Journal = std::vector<std::string>;

// A project that journals its update with what the frame had done by then.
class RecordingProject : public VoxelProject
{
public:
    RecordingProject(Journal* journal, const Core* core, bool attached)
        : VoxelProject(attached), m_journal(journal), m_core(core)
    {
    }
    using VoxelProject::CreateMeshSet;
    void Update(float) override
    {
        const RoomManager* room = m_core->GetRoom();
        m_journal->push_back(std::string(GetIsAttached() ? "attached" : "project") + " lines " +
                             std::to_string(room->GetPendingTextlines().size()) + " changed " +
                             std::to_string(m_core->GetWorldState()->GetChanged()) + " warning " +
                             std::to_string(m_core->GetHUD()->IsWarningActive()));
    }

private:
    Journal* m_journal;
    const Core* m_core;
};

// A volume whose update journals whether the shared state asks it to follow a replay.
class PlaybackFollowingProject : public VoxelProject
{
public:
    PlaybackFollowingProject(std::vector<bool>* seen, const Core* core) : VoxelProject(false), m_seen(seen), m_core(core) {}
    void Update(float) override { m_seen->push_back(m_core->GetWorldState()->m_isPlayingBack); }

private:
    std::vector<bool>* m_seen;
    const Core* m_core;
};

// An interactive object whose destruction is journalled.
class RecordingPoint : public InteractivePoint
{
public:
    explicit RecordingPoint(Journal* journal) : m_journal(journal) {}
    ~RecordingPoint() { m_journal->push_back("orphan dropped"); }

private:
    Journal* m_journal;
};

class ActionReceiver : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    explicit ActionReceiver(Journal* journal) : m_journal(journal) {}
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override
    {
        m_journal->push_back(event.action + " " + event.argument);
    }

private:
    Journal* m_journal;
};

bool Near(const glm::mat4& a, const glm::mat4& b)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(a[c][r] - b[c][r]) < 1e-5f))
                return false;
    return true;
}

bool HasNaN(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::isnan(m[c][r]))
                return true;
    return false;
}

} // namespace

class FrameTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        ConfigManager::SetBoolVariable("demoMode", false);
        m_app.SetHasGlfw(true);
        m_app.SetDPI(72, 72);
        ASSERT_EQ(m_app.Init(), 0);
        m_app.SetScreenViewportSize(SB::ScreenBufferSizes{64, 48, 64, 48});
        m_core = m_app.GetCorePointer();
        ASSERT_NE(m_core->GetRoom(), nullptr);
        ASSERT_NE(m_core->GetHUD(), nullptr);
        ASSERT_NE(m_core->GetObjectScene(), nullptr);
        ASSERT_NE(m_core->GetInputManager(), nullptr);
        ASSERT_NE(m_core->GetInstancedMeshRenderer(), nullptr);
        m_state = m_core->GetWorldState();
        m_client = m_core->GetMultiplayerClient();
    }
    void TearDown() override
    {
        m_app.Free();
        LvTest::EngineGLTest::TearDown();
    }

    LvTest::ScopedLumivoxRoot m_root;
    lvApplication m_app;
    Core* m_core = nullptr;
    StateSync::WorldState* m_state = nullptr;
    // Joins a room (no server answers within a test's frames; a silent room is lost only
    // after six seconds).
    void JoinRoom()
    {
        ServerInfo room;
        room.address = 0x7f000001;
        m_client->Connect(room, "");
    }
    // Whether the client's unsent items hold the spin item with the value.
    bool PublishedSpin(uint8_t spin)
    {
        const std::string item = std::string("\x07\x01\0\0", 4) + char(spin);
        return m_client->TakePendingUpdate().find(item) != std::string::npos;
    }
    MultiplayerClient* m_client = nullptr;
};

TEST_F(FrameTest, TheBoardListsTheRunningRoomServersClients)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    MultiplayerServer* server = m_core->GetLocalServer();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->Run("Lab"));
    m_client->Init();
    JoinRoom();
    for (int frame = 0; frame < 500 && m_client->GetUserId() != 1; ++frame)
    {
        m_app.Update(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m_client->GetUserId(), 1);
    m_app.Update(0.016f);
    const std::vector<std::string> lines = m_core->GetRoom()->GetBoardTextlines();
    const auto running = std::find(lines.begin(), lines.end(), "<b>Running server: Lab</b>");
    ASSERT_NE(running, lines.end());
    ASSERT_GE(lines.end() - running, 3);
    EXPECT_EQ(running[1], "Users:");
    const std::vector<MultiplayerServer::ClientInfo> clients = server->GetClientInfo();
    ASSERT_EQ(clients.size(), 1u);
    const std::string client = "127.0.0.1:" + std::to_string(clients[0].port) + " \t loss: ";
    EXPECT_EQ(running[2].substr(0, client.size()), client);
    EXPECT_EQ(running[2].substr(running[2].size() - 4), "% \t ");
    m_client->Disconnect();
    m_client->Deinit();
    server->Stop();
    m_app.Update(0.016f);
    const std::vector<std::string> after = m_core->GetRoom()->GetBoardTextlines();
    EXPECT_EQ(std::find(after.begin(), after.end(), "Users:"), after.end());
}

TEST_F(FrameTest, OneUpdateAndOneDrawFollowTheFrameOrder)
{
    Journal journal;
    ConfigManager::SetBoolVariable("demoMode", true);
    // The world state names the open project, so that its changed state keeps it open.
    auto* project = new RecordingProject(&journal, m_core, false);
    project->SetProjectName("Recorded");
    m_state->SetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, std::string("Recorded"));
    m_core->SetProject(project);
    m_core->SetAttachedProject(new RecordingProject(&journal, m_core, true));
    {
        // Its owner drops it at once: the scene's clean-up destroys it.
        auto orphan = std::make_shared<RecordingPoint>(&journal);
        m_core->GetObjectScene()->AddObject(orphan, "Default");
    }
    TaskManager::GetInstance().AddMainThreadTask([&journal] { journal.push_back("task completed"); });
    m_client->SetShowTCPWarning(true);
    m_state->SetChanged(true);

    m_app.Update(0.016f);
    // The scene's clean-up, then the task pool, then the projects (after the demo lines and the
    // warning, before the world state's changed flag is cleared at the end).
    EXPECT_EQ(journal, (Journal{"orphan dropped", "task completed", "project lines 3 changed 1 warning 1",
                                "attached lines 3 changed 1 warning 1"}));
    EXPECT_FALSE(m_client->GetShowTCPWarning());
    EXPECT_FALSE(m_state->GetChanged());
    // The room hands the frame's lines to its board.
    EXPECT_EQ(m_core->GetRoom()->GetBoardTextlines(),
              (std::vector<std::string>{"<b><c#FF3333FF>Demo Mode Is On</c></b>", "<c#FF4444FF>No annotations will save</c>",
                                        "<n>"}));
    EXPECT_TRUE(m_core->GetRoom()->GetPendingTextlines().empty());
    // While a key-frame capture runs the changed flag lives on into the next frame.
    ASSERT_NE(m_core->GetKeyFrameManager(), nullptr);
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    m_state->SetChanged(true);
    m_app.Update(0.016f);
    EXPECT_TRUE(m_state->GetChanged());
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    m_app.Update(0.016f);
    EXPECT_FALSE(m_state->GetChanged());
    journal.clear();

    // Drawing: a changed sky sends the octree tab's refresh once; the batches are emptied.
    ActionReceiver receiver(&journal);
    m_core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&receiver, 0xFF);
    journal.clear();
    m_core->GetInstancedMeshRenderer()->AddSphere(glm::mat4(1.0f), glm::vec4(1.0f));
    m_app.DrawAll();
    m_app.DrawAll();
    EXPECT_EQ(journal, (Journal{"button_octreeTab refresh"}));
    EXPECT_TRUE(m_core->GetGeometryRenderer()->GetDepthFlagTriangles().empty());
    EXPECT_TRUE(m_core->GetInstancedMeshRenderer()->GetTransforms().empty());
    // The head transform went to the world state (outside a session, locally).
    const glm::mat4 head = m_state->GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS);
    EXPECT_EQ(glm::vec3(head[3]), m_core->GetVRWorldTransform()->GetWorldHeadPosition());
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FrameTest, WelcomeLinesWithoutAProject)
{
    for (bool demo : {false, true})
    {
        ConfigManager::SetBoolVariable("demoMode", demo);
        m_app.Update(0.016f);
        const std::vector<std::string>& lines = m_core->GetRoom()->GetBoardTextlines();
        ASSERT_EQ(lines.size(), demo ? 7u : 4u);
        EXPECT_EQ(lines.front(), "<b>Welcome to Lumivox!</b>");
        EXPECT_EQ(lines.back(), "Launch VR mode at the bottom-right corner of this screen,<n>or move around with the "
                                "<b>WASD</b> or <b>Arrow</b> keys and mouse. ");
        if (demo)
        {
            EXPECT_EQ(lines[2], "<b><c#FF3333FF>Demo Mode Is On</c></b>");
        }
    }
    // Connected: no welcome, the connection line.
    JoinRoom();
    m_app.Update(0.016f);
    EXPECT_EQ(m_core->GetRoom()->GetBoardTextlines(), (std::vector<std::string>{"<b>Connected to Lumivox Server:</b>"}));
    // Leaving the room resets the mirrored menu once and marks the menus dirty.
    m_core->GetMenuStateMachine()->SetMirroredMenu(5);
    m_core->GetMenuStateMachine()->SetMenusDirty(false);
    // An empty menu stack: the frame's menu update leaves the flag to the next one.
    m_core->GetMenuStateMachine()->PopAll();
    m_client->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    m_app.Update(0.016f);
    EXPECT_EQ(m_core->GetMenuStateMachine()->GetMirroredMenu(), 0);
    EXPECT_TRUE(m_core->GetMenuStateMachine()->GetMenusDirty());
}

TEST_F(FrameTest, SharedProjectTransformsApplyOnlyOnAChangedState)
{
    Journal journal;
    auto* project = new RecordingProject(&journal, m_core, false);
    auto* attached = new RecordingProject(&journal, m_core, true);
    project->SetProjectName("Shared");
    m_state->SetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, std::string("Shared"));
    m_core->SetProject(project);
    m_core->SetAttachedProject(attached);
    const glm::mat4 shared = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 local = project->GetTransformation()->GetTransform();

    struct Case
    {
        const char* name;
        glm::mat4 value;
        bool changed;
        bool applied;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"unchanged state", shared, false, false},
        {"never written (all zero)", glm::mat4(0.0f), true, false},
        {"changed state", shared, true, true},
        {"a NaN is published over, not applied", glm::mat4(nan), true, false},
    };
    for (uint32_t offset : {Block::PROJECT_TRANSFORMATION, Block::ATTACHED_PROJECT_TRANSFORMATION})
    {
        BaseProject* target = offset == Block::PROJECT_TRANSFORMATION ? static_cast<BaseProject*>(project) : attached;
        for (const Case& c : cases)
        {
            target->GetTransformation()->SetTransform(local);
            target->SetTransformationChanged(false);
            m_state->SetBlockValue(offset, c.value);
            m_state->SetChanged(c.changed);
            m_app.Update(0.016f);
            const glm::mat4 now = target->GetTransformation()->GetTransform();
            EXPECT_EQ(Near(now, shared), c.applied) << c.name << " at " << offset;
            EXPECT_FALSE(HasNaN(now)) << c.name;
            // The NaN was replaced by the local placement.
            EXPECT_FALSE(HasNaN(m_state->GetBlockValue<glm::mat4>(offset))) << c.name;
        }
        // A dirty placement is published instead of being overwritten.
        target->SetTransformationChanged(true);
        m_state->SetBlockValue(offset, shared);
        m_state->SetChanged(true);
        m_app.Update(0.016f);
        EXPECT_FALSE(target->GetTransformationChanged());
        EXPECT_TRUE(Near(m_state->GetBlockValue<glm::mat4>(offset), target->GetTransformation()->GetTransform()));
    }

    // Each volume's mesh set follows the same rule with its own shared matrix.
    project->CreateMeshSet(false);
    attached->CreateMeshSet(true);
    for (uint32_t offset : {Block::MESH_TRANSFORMATION, Block::ATTACHED_MESH_TRANSFORMATION})
    {
        MeshSet& meshes = *(offset == Block::MESH_TRANSFORMATION ? project : attached)->GetMeshSetPtr();
        for (const Case& c : cases)
        {
            meshes.SetTransformation(local);
            meshes.SetTransformDirty(false);
            m_state->SetBlockValue(offset, c.value);
            m_state->SetChanged(c.changed);
            m_app.Update(0.016f);
            EXPECT_EQ(Near(meshes.GetTransformation(), shared), c.applied) << c.name << " at " << offset;
            EXPECT_FALSE(HasNaN(meshes.GetTransformation())) << c.name;
            EXPECT_FALSE(HasNaN(m_state->GetBlockValue<glm::mat4>(offset))) << c.name;
        }
        meshes.SetTransformation(local);
        meshes.SetTransformDirty(true);
        m_state->SetBlockValue(offset, shared);
        m_state->SetChanged(true);
        m_app.Update(0.016f);
        EXPECT_FALSE(meshes.GetTransformDirty());
        EXPECT_TRUE(Near(meshes.GetTransformation(), local));
        EXPECT_TRUE(Near(m_state->GetBlockValue<glm::mat4>(offset), local));
    }
}

TEST_F(FrameTest, ProjectsNamedByTheWorldState)
{
    // The placeholder project "empty.lvg" in ProgramData, as an installation provides it.
    const std::filesystem::path programData = SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData);
    {
        LvTest::TempDir made;
        const std::filesystem::path lvg =
            LvTest::CreateFinishedProject(made.Path(), "empty", Raster::R8, glm::ivec3(8), 1, 0);
        std::filesystem::create_directories(programData);
        std::filesystem::copy(lvg.parent_path(), programData, std::filesystem::copy_options::recursive);
    }
    ASSERT_TRUE(ProjectIO::IsAProjectFile(programData / "empty.lvg"));

    struct Case
    {
        const char* name;
        std::string opened;
        std::string attached;
        bool projectOpen;
        bool placeholder; // the placeholder opens in the room's name
        bool stillOpen;
    };
    const Case cases[] = {
        {"unknown project: placeholders", "NotInTheLibrary", "", true, true, false},
        {"\\n closes and opens nothing", "\n", "", true, false, false},
        {"empty while open closes", "", "", true, false, false},
        {"the open project's own name", "Mine", "", true, false, true},
    };
    for (const Case& c : cases)
    {
        Journal journal;
        if (c.projectOpen)
        {
            auto* project = new RecordingProject(&journal, m_core, false);
            project->SetProjectName("Mine");
            m_core->SetProject(project);
        }
        m_state->SetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, c.opened);
        m_state->SetSection(StateSync::WorldState::SECTION_ATTACHED_PROJECT, c.attached);
        m_state->SetChanged(true);
        m_app.Update(0.016f);
        EXPECT_EQ(m_core->GetProject() != nullptr, c.stillOpen) << c.name;
        // The card restore opens on the next frame.
        m_app.Update(0.016f);
        if (c.placeholder)
        {
            ASSERT_NE(m_core->GetProject(), nullptr) << c.name;
            EXPECT_EQ(m_core->GetProject()->GetProjectName(), c.opened) << c.name;
            const VoxelProject* opened = BaseProject::ToVoxelProject(m_core->GetProject());
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(std::filesystem::path(opened->GetProjectFilePath()), programData / "empty.lvg");
        }
        else
            EXPECT_EQ(m_core->GetProject() != nullptr, c.stillOpen) << c.name;
        m_core->CloseProjects();
    }
}

TEST_F(FrameTest, APlayingPresentationsProjectOpensUnderThisLibrarysNameForItsHash)
{
    // The presentation was made where the project was called "Remote"; here the same data is
    // in the library as "Local". A second reference's hash is unknown here.
    LvTest::TempDir made;
    const std::filesystem::path lvg = LvTest::CreateFinishedProject(made.Path(), "Local", Raster::R8, glm::ivec3(8), 1, 0);
    VolumeLibrary::LibraryEntry entry;
    entry.name = "Local";
    entry.path = lvg.string();
    m_core->GetVolumeLibrary()->PutEntry(entry, "hash-of-local");
    PresentationFile::Narration slide;
    slide.narrationName = "only";
    slide.narrationDurationSeconds = 60;
    const std::string record = LvTest::Bytes(0.0) + LvTest::Bytes(uint32_t(8)) + LvTest::Bytes(uint32_t(244)) +
                               LvTest::Bytes(int32_t(1));
    slide.narrationRecording.Write(record.data(), record.size());
    ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile(
        "Talk", "Ann", "", 0, {{"Remote", "hash-of-local", ""}, {"Elsewhere", "unknown-hash", ""}}, {}, {slide}));
    ASSERT_TRUE(m_core->GetPresentationManager()->PlayPresentation("Talk"));

    m_state->SetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, std::string("Remote"));
    m_state->SetChanged(true);
    m_app.Update(0.016f);
    m_app.Update(0.016f);
    ASSERT_NE(m_core->GetProject(), nullptr);
    const VoxelProject* opened = BaseProject::ToVoxelProject(m_core->GetProject());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(std::filesystem::path(opened->GetProjectFilePath()), lvg);

    // Without a presentation the name is taken as it stands: no library entry has it.
    m_core->GetPresentationManager()->StopPlaying();
    m_core->CloseProjects();
    m_state->SetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, std::string("Remote"));
    m_state->SetChanged(true);
    m_app.Update(0.016f);
    m_app.Update(0.016f);
    const VoxelProject* placeholder = BaseProject::ToVoxelProject(m_core->GetProject());
    EXPECT_TRUE(placeholder == nullptr || std::filesystem::path(placeholder->GetProjectFilePath()) != lvg);
    m_core->CloseProjects();
}

TEST_F(FrameTest, AChairStaysHighlightedOnlyWhileAPointerAsksForIt)
{
    RoomManager* room = m_core->GetRoom();
    room->SetHighlightedChair(true, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
    m_app.DrawAll();
    EXPECT_TRUE(room->GetHighlightedChairs().empty());
}

TEST_F(FrameTest, RemoteUsersGetLabelsAndTheUserListCutsNamesByCharacters)
{
    JoinRoom();
    m_client->SetUserId(0);
    m_client->SetClientSlots(0b111);
    ConfigManager::SetStringVariable("avatarName", "Me");
    ConfigManager::SetIntVariable("avatarColorARGB", int(0xFF102030u));
    std::vector<std::string> names(32);
    // 30 characters, each two bytes in UTF-8: the list keeps 24 characters (48 bytes).
    std::string umlauts;
    for (int i = 0; i < 30; ++i)
        umlauts += "\xC3\xBC";
    names[1] = umlauts;
    names[2] = "Near";
    m_state->SetSection(StateSync::WorldState::SECTION_USER_NAMES, names);
    m_state->SetBlockValue(Block::USER_COLORS + 4, int32_t(0x80FF0001u));
    // User 1 far away, user 2 at the viewer's head (no label closer than 0.5).
    const glm::vec3 viewer = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    m_state->SetBlockValue(Block::HEAD_TRANSFORMS + 64, glm::translate(glm::mat4(1.0f), viewer + glm::vec3(3.0f)));
    m_state->SetBlockValue(Block::HEAD_TRANSFORMS + 128, glm::translate(glm::mat4(1.0f), viewer));

    m_app.Update(0.016f);
    EXPECT_EQ(m_core->GetGeometryRenderer()->GetBillboards().size(), 1u);
    const std::vector<std::string>& lines = m_core->GetRoom()->GetBoardTextlines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "<b>Connected to Lumivox Server:</b>");
    EXPECT_EQ(lines[1], "<b><c#102030ff>Me </c></b>");
    EXPECT_EQ(lines[2], "<b><c#ff000180>" + umlauts.substr(0, 48) + " </c></b>");
    EXPECT_EQ(lines[3], "<b><c#00000000>Near </c></b>");
}

TEST_F(FrameTest, InMirrorModeTheLabelAndTheMarkerSitOnTheUsersSeat)
{
    JoinRoom();
    m_client->SetUserId(0);
    m_client->SetClientSlots(0b11);
    std::vector<std::string> names(32);
    names[1] = "Far";
    m_state->SetSection(StateSync::WorldState::SECTION_USER_NAMES, names);
    m_state->SetBlockValue(Block::MUTED_USERS, 0b10u);
    const glm::vec3 viewer = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    const glm::vec3 head = viewer + glm::vec3(3.0f);
    m_state->SetBlockValue(Block::HEAD_TRANSFORMS + 64, glm::translate(glm::mat4(1.0f), head));
    m_app.SetVRViewportSize(SB::ScreenBufferSizes{32, 32, 32, 32});
    GeometryRenderer& geometry = *m_core->GetGeometryRenderer();
    for (const bool mirror : {false, true})
    {
        m_state->SetBlockValue(Block::IS_MIRROR_MODE_ENABLED, uint8_t(mirror ? 1 : 0));
        geometry.Clear(false);
        m_app.Update(0.016f);
        // The seat as the room lays its chairs out by now.
        glm::mat4 seatTransform(1.0f);
        GetUserSeatTransform(seatTransform, 1, 0, *m_core->GetRoom());
        const glm::vec3 seat(seatTransform[3]);
        ASSERT_GT(glm::distance(seat, head), 1.0f);
        const glm::vec3 anchor = mirror ? seat : head;
        ASSERT_EQ(geometry.GetBillboards().size(), 1u) << mirror;
        const glm::vec3 label = geometry.GetVertices()[size_t(geometry.GetBillboards()[0].vertexIndex)].position;
        EXPECT_LT(glm::distance(label, anchor + glm::vec3(0.1f, 0.0f, -0.3f)), 1e-5f) << mirror;
        // The muted sign floats just above the user's marker.
        geometry.Clear(false);
        m_app.NonGUIDraw(0, false, true, false, false, 60.0f);
        ASSERT_EQ(geometry.GetDepthFlagTriangles().size(), 3u) << mirror;
        const glm::vec3 sign = geometry.GetVertices()[size_t(geometry.GetDepthFlagTriangles()[0].vertexIndex)].position;
        EXPECT_LT(glm::distance(sign, anchor), 0.3f) << mirror;
    }
}

TEST_F(FrameTest, ShowingTheWindowPlaysTheIntroWithAProjectOnTheDesktop)
{
    auto device = std::make_shared<ScriptedDevice>();
    VRSelector& selector = *m_core->GetVRSelector();
    selector.SetDeviceMaker(3, [device] { return device; });
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    Journal journal;
    const struct
    {
        bool project;
        int display; // the start screen's state
        bool intro;
    } cases[] = {{false, 0, false}, {true, 0, true}, {true, 1, true}, {true, 3, false}};
    for (const auto& c : cases)
    {
        if (c.project && m_core->GetProject() == nullptr)
            m_core->SetProject(new RecordingProject(&journal, m_core, false));
        ASSERT_TRUE(selector.TrySetState(c.display)) << c.display;
        keyFrames.SetPlayIntroSequence(false);
        m_app.OnShow();
        EXPECT_EQ(keyFrames.GetPlayIntroSequence(), c.intro) << c.project << " " << c.display;
    }
    selector.TrySetState(0);
}

TEST_F(FrameTest, StudioCameraFollowNeverTurnsTheWorldToNaN)
{
    ConfigManager::SetBoolVariable("demoMode", true);
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    struct Case
    {
        const char* name;
        glm::mat4 studio;
        bool turns;
    };
    const Case cases[] = {
        // Looking straight down: no heading, the turn is skipped.
        {"vertical", glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 2.0f)), false},
        {"level", glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 1.0f)) *
                      glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f)),
         true},
    };
    // The eye looks level along +y.
    world->SetEyeMatrix(glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f)));
    for (const Case& c : cases)
    {
        world->SetRotation(0.25f);
        m_state->SetBlockValue(Block::DRONE_CAMERA_TRANSFORM, c.studio);
        m_app.Update(0.016f);
        EXPECT_FALSE(std::isnan(world->GetRotation())) << c.name;
        EXPECT_EQ(world->GetRotation() != 0.25f, c.turns) << c.name;
        EXPECT_FALSE(std::isnan(world->GetPosition().x)) << c.name;
        // The same transform again changes nothing.
        const float rotation = world->GetRotation();
        m_app.Update(0.016f);
        EXPECT_EQ(world->GetRotation(), rotation) << c.name;
    }
}

TEST_F(FrameTest, AnIconifiedWindowDrawsNoViewButRunsTheHeadUpDisplay)
{
    Journal journal;
    ActionReceiver receiver(&journal);
    m_core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&receiver, 0xFF);
    HUD* hud = m_core->GetHUD();
    hud->ShowMessage("Exported CSV", 100000);
    m_app.OnIconifyEvent(true);
    for (int frame = 0; frame < 3; ++frame)
    {
        hud->ShowFrameMessage("Which color looks better?");
        m_app.Update(0.016f);
        m_app.DrawAll();
        // The display ran (its frame message is spent) and its billboards were emptied.
        EXPECT_FALSE(hud->IsFramePending());
        EXPECT_TRUE(m_core->GetGeometryRenderer()->GetDepthFlagTriangles().empty());
    }
    // No view was drawn: the sky's first use (which refreshes the octree tab) never came.
    EXPECT_TRUE(journal.empty());
    m_app.OnIconifyEvent(false);
    m_app.DrawAll();
    EXPECT_EQ(journal, (Journal{"button_octreeTab refresh"}));
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(FrameTest, OtherUsersGetMarkersAndTheirSigns)
{
    struct Case
    {
        const char* name;
        bool mirror;
        uint32_t slots;
        uint16_t menuState; // high byte: the user who drives the shared menu
        size_t icons;       // muted and driver signs drawn
        size_t menuSpheres;
    };
    const Case cases[] = {
        // User 1 far away: marker, three menu spheres, muted sign; user 2 at the viewer: none.
        {"near user skipped", false, 0b111, 0, 1, 3},
        {"menu driver star", false, 0b111, 0x0100, 2, 3},
        // Mirror mode: slots 1 to 10 only (slot 0 is the local user), whatever the distance.
        {"mirror mode", true, 0xFFFFFFFFu, 0, 10, 3},
    };
    m_app.SetVRViewportSize(SB::ScreenBufferSizes{32, 32, 32, 32});
    const glm::vec3 viewer = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    for (const Case& c : cases)
    {
        JoinRoom();
        m_client->SetUserId(0);
        m_client->SetClientSlots(c.slots);
        for (uint32_t slot = 0; slot < 32; ++slot)
        {
            const glm::vec3 at = slot == 1 ? viewer + glm::vec3(0.0f, 3.0f, 0.0f) : viewer;
            m_state->SetBlockValue(Block::HEAD_TRANSFORMS + 64 * slot, glm::translate(glm::mat4(1.0f), at));
        }
        m_state->SetBlockValue(Block::IS_MIRROR_MODE_ENABLED, uint8_t(c.mirror ? 1 : 0));
        m_state->SetBlockValue(Block::MUTED_USERS, 0xFFFFFFFFu);
        m_state->SetBlockValue(Block::NARRATION_MENU_STATE, c.menuState);
        // The menu spheres are what user 1's open menu adds to the markers' own spheres.
        size_t spheres[2] = {0, 0};
        for (uint32_t menus : {0u, 0b10u})
        {
            m_state->SetBlockValue(Block::ARE_MENUS_OPEN, menus);
            m_core->GetGeometryRenderer()->Clear(false);
            m_app.NonGUIDraw(0, false, true, false, false, 60.0f);
            spheres[menus != 0] = m_core->GetGeometryRenderer()->GetSWCSpheres().size();
        }
        EXPECT_EQ(m_core->GetGeometryRenderer()->GetDepthFlagTriangles().size(), 3 * c.icons) << c.name;
        EXPECT_EQ(spheres[1] - spheres[0], c.menuSpheres) << c.name;
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

class KeyReceiver : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>
{
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event) override { keys.push_back(event.key); }
    std::vector<int> keys;
};

TEST_F(FrameTest, FunctionKeysSpinTheProjectAndStayWithIt)
{
    KeyReceiver receiver;
    m_core->GetEventManager()->AddReceiver<SB::BasicEvents::OnKeyEvent>(&receiver, 0xFF);
    const auto press = [this](int key, int action) {
        SB::BasicEvents::OnKeyEvent event;
        event.key = key;
        event.action = action;
        m_app.OnKeyPressed(event);
    };
    constexpr int F6 = 49, F7 = 50, F8 = 51, F9 = 52;
    const int released = SB::BasicEvents::KEY_ACTION_RELEASE;

    // Without a project the keys only go to the receivers.
    press(F6, released);
    EXPECT_EQ(receiver.keys, (std::vector<int>{F6}));

    Journal journal;
    auto* project = new RecordingProject(&journal, m_core, false);
    m_core->SetProject(project);
    struct Case
    {
        const char* name;
        int32_t clientState;
        bool localZ; // the project's own z spin follows F8/F9
        bool publishedSpin;
    };
    const Case cases[] = {
        {"alone", MultiplayerClient::STATE_INITIALISED, true, false},
        {"in a session", MultiplayerClient::STATE_CONNECTED, false, true},
        {"recording", MultiplayerClient::STATE_RECORDING, true, true},
    };
    for (const Case& c : cases)
    {
        if (c.clientState == MultiplayerClient::STATE_CONNECTED)
            JoinRoom();
        else
            m_client->SetState(c.clientState);
        m_client->TakePendingUpdate();
        m_state->SetBlockValue(StateSync::WorldState::StateBlock::SPIN_DATA, uint8_t(0));
        receiver.keys.clear();
        press(F6, SB::BasicEvents::KEY_ACTION_PRESS); // not released: delivered, no effect
        EXPECT_FALSE(project->GetRotateX()) << c.name;
        press(F6, released);
        press(F7, released);
        press(F8, released);
        EXPECT_TRUE(project->GetRotateX()) << c.name;
        EXPECT_TRUE(project->GetRotateY()) << c.name;
        EXPECT_EQ(project->GetRotateZ(), c.localZ) << c.name;
        EXPECT_EQ(PublishedSpin(1), c.publishedSpin) << c.name;
        // In a session without recording, z stays as it was.
        project->SetRotateZ(true);
        press(F9, released);
        EXPECT_FALSE(project->GetRotateX()) << c.name;
        EXPECT_FALSE(project->GetRotateY()) << c.name;
        EXPECT_EQ(project->GetRotateZ(), !c.localZ) << c.name;
        EXPECT_EQ(m_state->GetBlockValue<uint8_t>(StateSync::WorldState::StateBlock::SPIN_DATA), 0) << c.name;
        EXPECT_EQ(PublishedSpin(0), c.publishedSpin) << c.name;
        // The released keys were not delivered; the pressed one was.
        EXPECT_EQ(receiver.keys, (std::vector<int>{F6})) << c.name;
    }
    m_core->CloseProjects();
}

TEST_F(FrameTest, TheOnScreenCutPlaneReachesTheRoomsPlaneList)
{
    Journal journal;
    auto* project = new RecordingProject(&journal, m_core, false);
    m_core->SetProject(project);
    DesktopProjectController* controller = m_app.GetDesktopProjectController();
    ASSERT_NE(controller, nullptr);
    controller->SetIsDisabled(false);
    controller->OnKey(SB::BasicEvents::OnKeyEvent{30, 0, SB::BasicEvents::KEY_ACTION_PRESS}); // left Shift
    ASSERT_TRUE(controller->GetIsPlaneMode());
    controller->Update();
    const std::vector<glm::vec4> planes = m_state->GetCutPlanes();
    ASSERT_FALSE(planes.empty());
    EXPECT_EQ(planes.front(), controller->GetLastPlane());
    EXPECT_EQ(planes, project->GetOctree()->GetCutPlaneList());
    EXPECT_TRUE(project->HasOnScreenCutPlaneConfig());
    m_core->CloseProjects();
}

// Backspace, joining a slot and a change of tracking space put the viewer back at the room's
// start; a slot change while a narration is recorded, or leaving a slot, keeps the view.
TEST_F(FrameTest, TheViewerReturnsToTheStartOnBackspaceAndANewSlot)
{
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    NarrationPlayer& narration = *m_core->GetNarrationPlayer();
    const glm::vec3 start(0.0f, -1.5f, 1.5f);
    const glm::vec3 away(5.0f, 4.0f, 3.0f);
    struct Case
    {
        const char* name;
        std::function<void()> act;
        bool reset;
    };
    const auto backspace = [this](int action) {
        return [this, action] {
            SB::BasicEvents::OnKeyEvent event;
            event.key = SB::BasicEvents::KEY_BACKSPACE;
            event.action = action;
            m_app.OnKeyPressed(event);
        };
    };
    const Case cases[] = {
        {"Backspace released", backspace(SB::BasicEvents::KEY_ACTION_RELEASE), true},
        {"Backspace pressed only", backspace(SB::BasicEvents::KEY_ACTION_PRESS), false},
        {"slot 3 joined", [this] { m_client->SetUserId(3); }, true},
        {"slot 3 left", [this] { m_client->SetUserId(-1); }, false},
        {"slot 4 joined while recording",
         [this, &narration] {
             narration.SetState(NarrationPlayer::STATE_RECORDING);
             m_client->SetUserId(4);
         },
         false},
    };
    for (const Case& c : cases)
    {
        m_app.Update(0.016f);
        world.SetPosition(away);
        world.SetRotation(1.0f);
        c.act();
        m_app.Update(0.016f);
        narration.SetState(NarrationPlayer::STATE_IDLE);
        EXPECT_EQ(world.GetPosition(), c.reset ? start : away) << c.name;
        EXPECT_EQ(world.GetRotation(), c.reset ? 0.0f : 1.0f) << c.name;
    }

    // Putting the headset on is no change of its tracking space: the scripted headset reports
    // the floor where the desktop reported eye level, and the viewer stays where it was (a
    // scripted run measures the view across that switch).
    VRSelector& selector = *m_core->GetVRSelector();
    auto device = std::make_shared<ScriptedDevice>();
    selector.SetDeviceMaker(VRSelector::STATE_OCULUS, [device] { return device; });
    ASSERT_TRUE(selector.TrySetState(VRSelector::STATE_OCULUS));
    world.SetPosition(away);
    m_app.Update(0.016f);
    EXPECT_EQ(world.GetPosition(), away);
    // The same space in the next frame changes nothing either.
    m_app.Update(0.016f);
    EXPECT_EQ(world.GetPosition(), away);
}

// A real change of tracking space, the headset's runtime switching between standing and
// seated, puts the viewer back at the room's start once, turned so that the view heads along
// +y towards the volume, and the desktop camera controller knows whether the user stands.
TEST_F(FrameTest, AChangedTrackingSpaceResetsTheViewAndSetsTheStandingFlag)
{
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    SB::CameraFreeFlightController& controller = *m_app.GetCameraController();
    VRSelector& selector = *m_core->GetVRSelector();
    auto device = std::make_shared<ScriptedDevice>();
    selector.SetDeviceMaker(VRSelector::STATE_OCULUS, [device] { return device; });
    ASSERT_TRUE(selector.TrySetState(VRSelector::STATE_OCULUS));
    // The headset put on tracks a standing user (floor level): no change of space yet.
    const glm::vec3 away(5.0f, 4.0f, 3.0f);
    world.SetPosition(away);
    m_app.Update(0.016f);
    EXPECT_EQ(world.GetPosition(), away);
    EXPECT_TRUE(controller.m_standing);
    // Where a reset puts the viewer with this headset. A drawn frame gives the eyes the matrices
    // from which a reset takes the view's heading.
    m_app.Update(0.016f);
    m_app.DrawAll();
    // The view's heading in the room: the horizontal part of the eye's forward axis.
    const auto heading = [&world] {
        const glm::vec3 forward = -glm::vec3(world.GetWorldEyeMatrix()[2]);
        return glm::normalize(glm::vec2(forward));
    };
    SB::BasicEvents::OnKeyEvent backspace;
    backspace.key = SB::BasicEvents::KEY_BACKSPACE;
    backspace.action = SB::BasicEvents::KEY_ACTION_RELEASE;
    m_app.OnKeyPressed(backspace);
    m_app.Update(0.016f);
    const glm::vec3 start = world.GetPosition();
    ASSERT_NE(start, away);

    struct Case
    {
        int origin;
        bool standing;
    };
    for (const Case c : {Case{ScriptedDevice::TRACKING_EYE_LEVEL, false}, Case{ScriptedDevice::TRACKING_FLOOR_LEVEL, true},
                         Case{ScriptedDevice::TRACKING_RAW, false}})
    {
        SCOPED_TRACE(c.origin);
        world.SetPosition(away);
        world.SetRotation(1.0f);
        ASSERT_GT(glm::distance(heading(), glm::vec2(0.0f, 1.0f)), 0.5f);
        device->SetTrackingOrigin(c.origin);
        m_app.Update(0.016f);
        EXPECT_EQ(world.GetPosition(), start);
        EXPECT_LT(glm::distance(heading(), glm::vec2(0.0f, 1.0f)), 1e-4f);
        EXPECT_EQ(controller.m_standing, c.standing);
        // The same space in the next frame is no change.
        world.SetPosition(away);
        world.SetRotation(1.0f);
        m_app.Update(0.016f);
        EXPECT_EQ(world.GetPosition(), away);
        EXPECT_EQ(world.GetRotation(), 1.0f);
    }
}

// N hides or shows the room for everyone in the session, and a shown Rendering tab of the
// configuration menu is asked to rebuild (the menus dispatch by the element's name).
TEST_F(FrameTest, TheNKeyTogglesTheRoomForTheSessionAndRefreshesTheRenderingTab)
{
    Journal journal;
    ActionReceiver receiver(&journal);
    SB::EventManager& events = *m_core->GetMenuStateMachine()->GetEventManager();
    events.AddReceiver<SB::BasicEvents::GUIAction>(&receiver, 0xFF);
    JoinRoom();
    m_client->TakePendingUpdate();
    RoomManager& room = *m_core->GetRoom();
    const bool before = room.GetRoomVisibilityState();
    for (const bool shown : {!before, before})
    {
        journal.clear();
        m_core->GetInputManager()->Dispatch(SB::BasicEvents::KEY_N, 2);
        EXPECT_EQ(room.GetRoomVisibilityState(), shown);
        const std::string item = std::string("\xe0\0\0\0", 4) + char(shown);
        EXPECT_NE(m_client->TakePendingUpdate().find(item), std::string::npos) << shown;
        EXPECT_EQ(journal, (Journal{"button_octreeTab refresh"}));
    }
    events.RemoveReceiver<SB::BasicEvents::GUIAction>(&receiver);
}

// Outside a narration, the volumes follow the key frames while the time line plays, so cut
// planes and renders move with their track; when it stops they are the user's own again.
TEST_F(FrameTest, TheVolumesFollowTheKeyFramesWhileTheyPlay)
{
    std::vector<bool> seen;
    m_core->SetProject(new PlaybackFollowingProject(&seen, m_core));
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    WorldStateTrack& track = *keyFrames.GetWorldStateTrack();
    m_state->SetCutPlanes({glm::vec4(1, 0, 0, 0)});
    track.AddKeyFrame(0, 0, true);
    m_state->SetCutPlanes({glm::vec4(0, 1, 0, 0)});
    track.AddKeyFrame(5000, 0, true);
    const auto frames = [&](int n) {
        seen.clear();
        for (int i = 0; i < n; ++i)
            m_app.Update(0.016f);
        return seen;
    };
    EXPECT_EQ(frames(2), (std::vector<bool>{false, false}));
    keyFrames.SetPlayKeyFrameSequence(true);
    // The time line steps after the volumes: they follow from the second frame on.
    EXPECT_EQ(frames(4), (std::vector<bool>{false, true, true, true}));
    keyFrames.SetPlayKeyFrameSequence(false);
    EXPECT_EQ(frames(3), (std::vector<bool>{true, false, false}));
    m_core->CloseProjects();
}

// Two engines in one room, each with its viewer somewhere else: each draws the other's
// figure where the other stands, and none at its own head.
TEST_F(FrameTest, TwoEnginesInOneRoomEachDrawTheOthersFigureWhereItStands)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    MultiplayerServer* server = m_core->GetLocalServer();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->Run("Lab"));

    // A second engine in the same process, as a second host would run it.
    lvApplication second;
    second.SetHasGlfw(true);
    second.SetDPI(72, 72);
    ASSERT_EQ(second.Init(), 0);
    second.SetScreenViewportSize(SB::ScreenBufferSizes{64, 48, 64, 48});
    struct Engine
    {
        lvApplication* app;
        Core* core;
        glm::vec3 offset;
    };
    // Two metres apart along x, well beyond the half metre inside which a figure is left out.
    Engine engines[2] = {{&m_app, m_core, glm::vec3(-1.0f, 0.0f, 0.0f)},
                         {&second, second.GetCorePointer(), glm::vec3(1.0f, 0.0f, 0.0f)}};
    for (Engine& engine : engines)
    {
        MultiplayerClient* client = engine.core->GetMultiplayerClient();
        client->Init();
        ServerInfo room;
        room.address = 0x7f000001;
        client->Connect(room, "");
    }
    const auto heads = [&](const Engine& engine) {
        return engine.core->GetVRWorldTransform()->GetWorldHeadPosition();
    };
    // Each engine's view of the other's head, from its own copy of the room's state.
    const auto seen = [](const Engine& viewer, const Engine& other) {
        const int32_t slot = other.core->GetMultiplayerClient()->GetUserId();
        return glm::vec3(viewer.core->GetWorldState()->GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS +
                                                                                 64u * uint32_t(slot))[3]);
    };
    // Frames until both have a slot and each holds the other's head where it stands.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline)
    {
        for (Engine& engine : engines)
        {
            engine.app->Update(0.016f);
            // Each viewer stands at its own place of the room (as after a teleport); the
            // frame's drawing publishes the head from there.
            engine.core->GetVRWorldTransform()->SetPosition(engine.offset);
            engine.app->DrawAll();
        }
        settled = true;
        for (int i = 0; i < 2; ++i)
        {
            const Engine& viewer = engines[i];
            const Engine& other = engines[1 - i];
            settled = settled && viewer.core->GetMultiplayerClient()->GetState() == MultiplayerClient::STATE_CONNECTED &&
                      other.core->GetMultiplayerClient()->GetUserId() > 0 &&
                      (viewer.core->GetMultiplayerClient()->GetClientSlots() &
                       (1u << other.core->GetMultiplayerClient()->GetUserId())) != 0 &&
                      glm::distance(seen(viewer, other), heads(other)) < 1e-3f;
        }
        if (!settled)
            std::this_thread::yield();
    }
    ASSERT_TRUE(settled) << "slots " << engines[0].core->GetMultiplayerClient()->GetUserId() << " and "
                         << engines[1].core->GetMultiplayerClient()->GetUserId();
    ASSERT_GE(glm::distance(heads(engines[0]), heads(engines[1])), 1.0f);

    // What each engine draws of the room's users: the figure's vertices lie about the other's
    // head, none about its own.
    for (int i = 0; i < 2; ++i)
    {
        Engine& viewer = engines[i];
        GeometryRenderer& geometry = *viewer.core->GetGeometryRenderer();
        geometry.Clear(false);
        viewer.app->NonGUIDraw(0, false, true, false, false, 60.0f);
        size_t atOther = 0;
        size_t atSelf = 0;
        for (const auto& vertex : geometry.GetVertices())
        {
            atOther += glm::distance(vertex.position, heads(engines[1 - i])) < 0.25f ? 1u : 0u;
            atSelf += glm::distance(vertex.position, heads(viewer)) < 0.25f ? 1u : 0u;
        }
        EXPECT_GE(atOther, 8u) << "engine " << i << " does not draw the other's figure";
        EXPECT_EQ(atSelf, 0u) << "engine " << i << " draws a figure at its own head";
        geometry.Clear(false);
    }

    for (Engine& engine : engines)
    {
        engine.core->GetMultiplayerClient()->Disconnect();
        engine.core->GetMultiplayerClient()->Deinit();
    }
    server->Stop();
    second.Free();
    EXPECT_TRUE(DrainGLErrors().empty());
}
