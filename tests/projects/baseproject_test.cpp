// The base project: the downcasts, voice commands, the double-buffered background build of
// skeletons and structures (swap, what the front renderer holds, destruction during a build),
// the bounding box's fade, the frustum marker, mirror mode and the key frames. GL through
// EGL, with the engine's resources and a Core with graphics.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "octreetesthelpers.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guiloader.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/roommanager.h"

namespace
{

class PlainProject : public BaseProject
{
public:
    using BaseProject::BaseProject;
    using BaseProject::UpdateAlpha;
};

// Two nodes joined by one edge.
void AddSkeleton(BaseProject& project)
{
    glm::vec3 first(0.0f);
    glm::vec3 second(0.5f, 0.0f, 0.0f);
    SWCManager& skeleton = *project.GetSWCManager();
    skeleton.InsertEdge(skeleton.InsertPoint(second, 0.1f, 0), skeleton.InsertPoint(first, 0.2f, 0));
}

// Keeps every worker of the global pool busy until released, so that a task posted meanwhile
// waits in the queue.
class PoolBlocker
{
public:
    PoolBlocker()
    {
        TaskManager& pool = TaskManager::GetInstance();
        pool.WaitUntilIdle();
        const size_t workers = pool.GetWorkerThreadIds().size();
        std::shared_future<void> gate = m_gate.get_future().share();
        auto started = std::make_shared<std::atomic<size_t>>(0);
        for (size_t i = 0; i < workers; ++i)
            pool.AddTask(std::make_unique<TaskManager::Task>(
                [gate, started](TaskManager::CompletionFunction&)
                {
                    ++*started;
                    gate.wait();
                }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (*started < workers && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(started->load(), workers);
    }
    ~PoolBlocker() { Release(); }
    void Release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate.set_value();
        TaskManager::GetInstance().WaitUntilIdle();
    }

private:
    std::promise<void> m_gate;
    bool m_released = false;
};

class BaseProjectGLTest : public OctreeTest::OctreeGLTest
{
protected:
    void SetUp() override
    {
        OctreeTest::OctreeGLTest::SetUp();
        if (IsSkipped())
            return;
        GUILoader::GetInstance().LoadColorVariables("Menus/");
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
    }
    void TearDown() override
    {
        TaskManager::GetInstance().WaitUntilIdle();
        m_core.reset();
        OctreeTest::OctreeGLTest::TearDown();
    }

    // An update after the previous background build has finished: it swaps the renderers.
    static void SwappingUpdate(BaseProject& project, float dt)
    {
        TaskManager::GetInstance().WaitUntilIdle();
        project.Update(dt);
    }

    std::unique_ptr<Core> m_core;
};

} // namespace

TEST(BaseProjectTest, ToVoxelProjectFindsOnlyVolumeProjects)
{
    BaseProject plain;
    VoxelProject volume(true);
    EXPECT_EQ(BaseProject::ToVoxelProject(nullptr), nullptr);
    EXPECT_EQ(BaseProject::ToVoxelProject(&plain), nullptr);
    EXPECT_EQ(BaseProject::ToVoxelProject(&volume), &volume);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(&volume), nullptr);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(nullptr), nullptr);
    EXPECT_TRUE(volume.GetIsAttached());
    EXPECT_FALSE(plain.GetIsAttached());
}

TEST(BaseProjectTest, WithoutACoreOnlyThePlacementFrustumDataAndFlagsAreKept)
{
    PlainProject project;
    EXPECT_EQ(project.GetGrFront(), nullptr);
    EXPECT_EQ(project.GetSWCManager(), nullptr);
    EXPECT_EQ(project.GetLabelManager(), nullptr);
    EXPECT_EQ(project.GetDVIDGrabber(), nullptr);
    // A volume project cannot be initialised without the engine.
    VoxelProject volume(false);
    volume.Init();
    EXPECT_FALSE(volume.GetIsInitialised());
    EXPECT_FALSE(volume.OpenProjectFile("missing.lvg", false, false));
    project.SetFrustum(glm::vec3(0.0f), glm::mat4(1.0f));
    project.FadeBoundingBox();
    project.Update(0.5f);
    EXPECT_EQ(project.GetFadeTimeMs(), 500);
    EXPECT_TRUE(project.HasFrustum());
    // The frustum marker's perspective before inversion.
    const glm::mat4 perspective = glm::inverse(project.GetProjection());
    EXPECT_NEAR(perspective[0][0], 0.974705f, 1e-5f);
    EXPECT_NEAR(perspective[1][1], 1.7320508f, 1e-5f);
    EXPECT_NEAR(perspective[2][2], -1.0030046f, 1e-5f);
    EXPECT_NEAR(perspective[2][3], -1.0f, 1e-5f);
    EXPECT_NEAR(perspective[3][2], -0.30045068f, 1e-5f);
}

TEST(BaseProjectTest, RotationsOfOneFrameApplyXFirstAboutTheProjectsPosition)
{
    PlainProject project;
    ITransformation* placement = project.GetTransformation();
    placement->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 before = placement->GetTransform();
    project.SetTransformationChanged(false);
    project.SetRotateX(true);
    project.SetRotateZ(true);
    project.Update(1.0f);
    glm::mat4 unplaced = before;
    unplaced[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(before[3])) *
                               glm::rotate(glm::mat4(1.0f), -0.5f, glm::vec3(0.0f, 0.0f, 1.0f)) *
                               glm::rotate(glm::mat4(1.0f), -0.5f, glm::vec3(1.0f, 0.0f, 0.0f)) * unplaced;
    const glm::mat4 after = placement->GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(after[c][r], expected[c][r], 1e-4f) << c << "," << r;
    EXPECT_TRUE(project.GetTransformationChanged());
}

TEST(BaseProjectTest, AnAttachedProjectWithoutDefaultsIsResetBesideTheMainOne)
{
    PlainProject main;
    PlainProject attached(true);
    main.ResetPositionInRoom();
    attached.ResetPositionInRoom();
    const glm::vec3 offset = attached.GetTransformation()->GetPosition() - main.GetTransformation()->GetPosition();
    EXPECT_NEAR(offset.x, 1.42f, 1e-5f);
    EXPECT_NEAR(offset.y, 0.0f, 1e-5f);
    EXPECT_NEAR(offset.z, 0.0f, 1e-5f);
    EXPECT_TRUE(attached.GetTransformationChanged());
}

TEST_F(BaseProjectGLTest, VoiceCommandsFlipTheAnnotationsAndToggleTheRoom)
{
    auto project = std::make_unique<PlainProject>(m_core.get(), false);
    VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager();
    SB::EventManager* events = m_core->GetEventManager();
    RoomManager* room = m_core->GetRoom();
    const std::shared_ptr<VoiceCmd::GrammarRule> grammar = voice->GetAppliedGrammarRule(2);
    ASSERT_NE(grammar, nullptr);
    EXPECT_EQ(grammar->m_name, "DenseVoxelViewer");
    EXPECT_EQ(grammar->m_group->ToRegex(), "(?:(annotation|room))");

    // Each visibility goes to the opposite of its own state.
    project->GetSWCManager()->SetShowSWC(false);
    EXPECT_EQ(voice->MatchPhrase("annotation", events), 1);
    EXPECT_TRUE(project->GetSWCManager()->GetShowSWC());
    EXPECT_FALSE(project->GetCountingPointManager()->GetShowCount());
    EXPECT_FALSE(project->GetPointTraceManager()->GetShowPoints());

    ASSERT_TRUE(room->GetRoomVisibilityState());
    voice->MatchPhrase("room", events);
    EXPECT_FALSE(room->GetRoomVisibilityState());
    voice->MatchPhrase("room", events);
    EXPECT_TRUE(room->GetRoomVisibilityState());

    // Other command ids and events without a matched word change nothing.
    events->Send(VoiceCmd::VoiceCommandEvent{2, {"room", "room"}}, 0xFF);
    events->Send(VoiceCmd::VoiceCommandEvent{5, {"room"}}, 0xFF);
    events->Send(VoiceCmd::VoiceCommandEvent{5, {"roomy", "roomy"}}, 0xFF);
    EXPECT_TRUE(room->GetRoomVisibilityState());
    EXPECT_TRUE(project->GetSWCManager()->GetShowSWC());

    // A closed project no longer listens.
    project.reset();
    voice->MatchPhrase("room", events);
    EXPECT_TRUE(room->GetRoomVisibilityState());
}

TEST_F(BaseProjectGLTest, BackgroundBuildSwapsTheRenderersAndTheFrontKeepsItsSkeleton)
{
    PlainProject project(m_core.get(), false);
    AddSkeleton(project);
    project.FadeBoundingBox();
    GeometryRenderer* const firstFront = project.GetGrFront();
    ASSERT_NE(firstFront, nullptr);
    EXPECT_TRUE(project.GetIsGeometryReady());
    size_t boxLines = 0;
    {
        // The first update swaps at once and posts the first build; until it has run, the
        // front holds only what the engine thread drew (the bounding box).
        PoolBlocker blocker;
        project.Update(0.0f);
        EXPECT_FALSE(project.GetIsGeometryReady());
        GeometryRenderer* front = project.GetGrFront();
        EXPECT_NE(front, firstFront);
        EXPECT_TRUE(front->GetSWCSpheres().empty());
        boxLines = front->GetLines().size();
        EXPECT_GT(boxLines, 0u);
        // Waiting frames redraw the annotations instead of piling them up.
        project.Update(0.0f);
        EXPECT_EQ(project.GetGrFront(), front);
        EXPECT_EQ(front->GetLines().size(), boxLines);
    }
    EXPECT_TRUE(project.GetIsGeometryReady());
    EXPECT_EQ(project.GetSWCManager()->GetUpdateCount(), 1);
    EXPECT_EQ(project.GetPDBManager()->GetUpdateCount(), 1);
    {
        // The finished build's renderer comes to the front with the skeleton: a sphere per
        // node, a cylinder for the edge.
        PoolBlocker blocker;
        project.UpdateAlpha(0.5f);
        EXPECT_FLOAT_EQ(firstFront->GetSWCAlpha(), 0.25f);
        project.Update(0.0f);
        GeometryRenderer* front = project.GetGrFront();
        EXPECT_EQ(front, firstFront);
        EXPECT_EQ(front->GetSWCSpheres().size(), 2u);
        EXPECT_EQ(front->GetSWCCylinders().size(), 2u);
        EXPECT_EQ(front->GetLines().size(), boxLines);
        // The swap put the skeleton opacity back.
        EXPECT_FLOAT_EQ(front->GetSWCAlpha(), 1.0f);
        // While the next build runs, the skeleton stays and the annotations are redrawn.
        project.Update(0.0f);
        EXPECT_EQ(front->GetSWCSpheres().size(), 2u);
        EXPECT_EQ(front->GetLines().size(), boxLines);
    }
    // A hidden skeleton leaves the front with the next finished build.
    project.GetSWCManager()->SetShowSWC(false);
    SwappingUpdate(project, 0.0f);
    SwappingUpdate(project, 0.0f);
    EXPECT_TRUE(project.GetGrFront()->GetSWCSpheres().empty());
}

TEST_F(BaseProjectGLTest, DestroyingAProjectWithABuildQueuedOrRunningIsSafe)
{
    // Lets the test watch the skeleton manager the build shares.
    struct WatchedProject : VoxelProject
    {
        using VoxelProject::VoxelProject;
        std::weak_ptr<SWCManager> Skeletons() const { return m_swcManager; }
    };
    {
        PoolBlocker blocker;
        auto project = std::make_unique<WatchedProject>(m_core.get(), false);
        AddSkeleton(*project);
        project->Update(0.0f);
        const std::weak_ptr<SWCManager> skeletons = project->Skeletons();
        project.reset();
        // The build runs after the project has gone; it holds what it uses until then, and
        // lets go of it once it has run.
        EXPECT_FALSE(skeletons.expired()) << "the queued build does not hold the skeletons it draws";
        blocker.Release();
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().Update();
        EXPECT_TRUE(skeletons.expired());
    }
    for (int i = 0; i < 20; ++i)
    {
        auto project = std::make_unique<VoxelProject>(m_core.get(), false);
        AddSkeleton(*project);
        project->Update(0.0f);
        project.reset();
    }
    TaskManager::GetInstance().WaitUntilIdle();
}

TEST_F(BaseProjectGLTest, BoundingBoxFadesOverFiveSecondsAndIsThenDisabled)
{
    PlainProject project(m_core.get(), false);
    project.FadeBoundingBox();
    struct Step
    {
        float seconds;
        int alpha;
        bool enabled;
    };
    // 255 - 0.051 x ms, truncated; the frame whose alpha would be negative draws it at 0.
    for (const Step& step : {Step{1.0f, 204, true}, Step{4.0f, 0, true}, Step{0.02f, 0, false}})
    {
        SwappingUpdate(project, step.seconds);
        EXPECT_EQ(project.GetBoundingBoxColor().w, step.alpha) << project.GetFadeTimeMs();
        EXPECT_EQ(project.GetBoundingBoxEnabled(), step.enabled) << project.GetFadeTimeMs();
        EXPECT_FALSE(project.GetGrFront()->GetLines().empty()) << project.GetFadeTimeMs();
    }
    SwappingUpdate(project, 0.0f);
    EXPECT_TRUE(project.GetGrFront()->GetLines().empty());
}

TEST_F(BaseProjectGLTest, BoundingBoxRequestsDuringAFadeAndWhenItIsNotDrawn)
{
    PlainProject project(m_core.get(), false);
    project.FadeBoundingBox();
    project.SetBoundingBoxEnabled(false, glm::ivec4(1, 2, 3, 4));
    EXPECT_TRUE(project.GetBoundingBoxEnabled());
    EXPECT_TRUE(project.GetBoundingBoxFading());
    // Enabling during a fade shows the box steadily in the new colour.
    project.SetBoundingBoxEnabled(true, glm::ivec4(10, 20, 30, 40));
    EXPECT_FALSE(project.GetBoundingBoxFading());
    SwappingUpdate(project, 10.0f);
    EXPECT_EQ(project.GetBoundingBoxColor(), glm::ivec4(10, 20, 30, 40));
    EXPECT_FALSE(project.GetGrFront()->GetLines().empty());

    // Not drawn while the setting is off or a video is captured; the clock runs on.
    ConfigManager::m_variables.SetBoolVariable("showBoundingBox", false);
    SwappingUpdate(project, 1.0f);
    EXPECT_TRUE(project.GetGrFront()->GetLines().empty());
    ConfigManager::m_variables.SetBoolVariable("showBoundingBox", true);
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    SwappingUpdate(project, 1.0f);
    EXPECT_TRUE(project.GetGrFront()->GetLines().empty());
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    EXPECT_EQ(project.GetFadeTimeMs(), 12000);
}

TEST_F(BaseProjectGLTest, FrustumMarkerIsDrawnInTheAccentColourAndFadesWithTheBoxClock)
{
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    renderer->Clear(false);
    PlainProject project(m_core.get(), false);
    project.SetFrustum(glm::vec3(1.0f, 2.0f, 3.0f), glm::mat4(1.0f));
    project.Update(0.0f);
    // The near rectangle (four segments) and four edges towards the far plane.
    EXPECT_EQ(renderer->GetLines().size(), 16u);
    ASSERT_EQ(renderer->GetVertices().size(), 13u);
    const GeometryRenderer::Vertex& nearCorner = renderer->GetVertices()[0];
    const float halfHeight = 0.15f * std::tan(glm::radians(30.0f));
    EXPECT_NEAR(nearCorner.position.x, 1.0f - halfHeight * 1.777f, 1e-4f);
    EXPECT_NEAR(nearCorner.position.y, 2.0f - halfHeight, 1e-4f);
    EXPECT_NEAR(nearCorner.position.z, 3.0f - 0.15f, 1e-4f);
    EXPECT_NEAR(renderer->GetVertices()[6].position.z, 3.0f - 100.0f, 0.01f);
    EXPECT_FLOAT_EQ(nearCorner.size, 0.001f);
    EXPECT_EQ(glm::ivec4(nearCorner.color[0], nearCorner.color[1], nearCorner.color[2], nearCorner.color[3]),
              glm::ivec4(76, 157, 189, 255));

    // Set more than 5 s after the last fade: drawn once, transparent, then gone.
    renderer->Clear(false);
    project.Update(6.0f);
    EXPECT_FALSE(project.HasFrustum());
    ASSERT_EQ(renderer->GetLines().size(), 16u);
    EXPECT_EQ(renderer->GetVertices()[0].color[3], 0);
    renderer->Clear(false);
    project.Update(0.0f);
    EXPECT_TRUE(renderer->GetLines().empty());
}

TEST_F(BaseProjectGLTest, MirrorModeFollowsTheWorldStateAndPlacesTheProjectBeforeTheChair)
{
    PlainProject project(m_core.get(), false);
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    RoomManager* room = m_core->GetRoom();
    project.SetTransformationChanged(false);
    client->UpdateIsMirrorModeEnabled(true);
    project.Update(0.0f);
    EXPECT_TRUE(project.GetTransformationChanged());
    project.SetTransformationChanged(false);
    project.Update(0.0f);
    EXPECT_FALSE(project.GetTransformationChanged());

    room->SetSelectedChairTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 5.0f)));
    project.ResetPositionInRoom();
    EXPECT_EQ(room->GetFrontOfChairMoveCount(), 1);
    EXPECT_TRUE(project.GetTransformationChanged());
    client->UpdateIsMirrorModeEnabled(false);
    project.ResetPositionInRoom();
    EXPECT_EQ(room->GetFrontOfChairMoveCount(), 1);
}

TEST_F(BaseProjectGLTest, KeyFramesStepWithTheApplicationAndOutliveTheAttachedOne)
{
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    auto main = std::make_unique<PlainProject>(m_core.get(), false);
    auto attached = std::make_unique<PlainProject>(m_core.get(), true);
    // The application steps the time line once per frame; the projects do not.
    main->Update(0.1f);
    attached->Update(0.1f);
    EXPECT_EQ(keyFrames->GetUpdateCount(), 0);

    keyFrames->SetTime(500, false);
    keyFrames->SetPlayKeyFrameSequence(true);
    attached.reset();
    EXPECT_EQ(keyFrames->GetTime(), 500);
    EXPECT_TRUE(keyFrames->GetPlayKeyFrameSequence());
    main.reset();
    EXPECT_EQ(keyFrames->GetTime(), 0);
    EXPECT_FALSE(keyFrames->GetPlayKeyFrameSequence());
}
