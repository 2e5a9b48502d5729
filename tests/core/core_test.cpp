// Core: which objects each constructor builds, the teardown (projects first), and the
// project slots' rules.

#include <gtest/gtest.h>

#include <functional>

#include "core/core.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerserver.h"
#include "presentations/preview.h"
#include "virtualdisplay/virtualdisplay.h"
#include "geometryrenderer/geometryrenderer.h"
#include "inputmanager/inputmanager.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "glcontext.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/imaterialfactory.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/modelmaterial.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbvr/device.h"
#include "vrwidgets/vrselector.h"

namespace
{

// A volume project that reports its destruction.
class TrackedProject : public VoxelProject
{
public:
    // The counter is borrowed and must outlive the project. The attached flag goes straight to
    // VoxelProject, and onDelete may be left empty when only the count matters.
    TrackedProject(int* deletions, bool attached = false, std::function<void()> onDelete = {})
        : VoxelProject(attached), m_deletions(deletions), m_onDelete(std::move(onDelete))
    {
    }
    // Runs before the base class destructors, so the callback sees the moment the core lets go of
    // the project, with the volume part of it still whole.
    ~TrackedProject() override
    {
        ++*m_deletions;
        // Calling an empty std::function throws, and an exception leaving a destructor ends the
        // process; most tests pass no callback.
        if (m_onDelete)
            m_onDelete();
    }

private:
    // Not owned. The tests declare the int before their Core: locals die in reverse order, so
    // projects deleted by the Core's destructor still find it alive.
    int* m_deletions;
    std::function<void()> m_onDelete;
};

// A project without a volume.
class PlainProject : public BaseProject
{
};

} // namespace

TEST(CoreTest, WithoutGraphicsEveryGetterOfAnAbsentOrGraphicsObjectIsNull)
{
    // Both cores are built before the first pass of the loop, so they exist side by side until
    // each pass deletes its own. The checks are EXPECTs, which let a failing pass still reach the
    // delete.
    for (Core* core : {new Core(), new Core(glm::ivec2(72, 72), false)})
    {
        EXPECT_EQ(core->GetEventManager(), nullptr);
        EXPECT_EQ(core->GetGeometryRenderer(), nullptr);
        EXPECT_EQ(core->GetUserGeometrySync(), nullptr);
        EXPECT_EQ(core->GetCamera(), nullptr);
        EXPECT_EQ(core->GetVRSelector(), nullptr);
        EXPECT_EQ(core->GetVRWorldTransform(), nullptr);
        EXPECT_EQ(core->GetMultiplayerClient(), nullptr);
        EXPECT_EQ(core->GetWorldState(), nullptr);
        EXPECT_EQ(core->GetNarrationPlayer(), nullptr);
        EXPECT_EQ(core->GetMenuStateMachine(), nullptr);
        EXPECT_EQ(core->GetKeyFrameManager(), nullptr);
        EXPECT_EQ(core->GetVoiceCommandManager(), nullptr);
        EXPECT_EQ(core->GetAudioScene(), nullptr);
        EXPECT_EQ(core->GetAudioRecorder(), nullptr);
        // The content libraries and the card manager are built without graphics too.
        EXPECT_NE(core->GetVolumeLibrary(), nullptr);
        EXPECT_NE(core->GetCardManager(), nullptr);
        EXPECT_EQ(core->GetLocalServer(), nullptr);
        EXPECT_EQ(core->GetProject(), nullptr);
        EXPECT_EQ(core->GetCurrentProject(), nullptr);
        // With both slots empty the question must be answered with false, without touching an
        // attached project.
        EXPECT_FALSE(core->HasBoundProject());
        delete core;
    }
}

TEST(CoreTest, PlainValuesAreStored)
{
    Core core;
    // Only the address of this local matters: it serves as a window handle that is stored and
    // handed back, never used as a window.
    int window = 0;
    core.InjectHWND(&window);
    core.SetVRamSizeGLint(0x9049);
    core.SetBuildNumber(1234);
    EXPECT_EQ(core.GetHWND(), &window);
    EXPECT_EQ(core.GetVRamSizeGLint(), 0x9049);
    EXPECT_EQ(core.GetBuildNumber(), 1234);
}

// Handing a slot the project it already holds must be a no-op. Deleting the old occupant first
// would leave the slot pointing at the freed object that was just passed in.
TEST(CoreProjectSlotsTest, SetProjectWithTheCurrentProjectKeepsIt)
{
    int deletions = 0;
    Core core;
    auto* project = new TrackedProject(&deletions);
    core.SetProject(project);
    core.SetProject(project);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(core.GetProject(), project);
    EXPECT_EQ(core.GetCurrentProject(), project);

    auto* attached = new TrackedProject(&deletions, true);
    core.SetAttachedProject(attached);
    core.SetAttachedProject(attached);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(core.GetAttachedProject(), attached);
}

// The core owns what is put in its slots. The count is followed through the whole test: 2 after
// the main project is replaced, 3 after the attached slot is emptied, 4 after closing, and still 4
// after closing again.
TEST(CoreProjectSlotsTest, ReplacingTheMainProjectDeletesBothOldProjects)
{
    int deletions = 0;
    Core core;
    core.SetProject(new TrackedProject(&deletions));
    core.SetAttachedProject(new TrackedProject(&deletions, true));
    auto* replacement = new TrackedProject(&deletions);
    core.SetProject(replacement);
    // One for the old main project and one for the attached one, which does not survive a change
    // of the main project. The replacement must not be counted.
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(core.GetProject(), replacement);
    EXPECT_EQ(core.GetAttachedProject(), nullptr);

    core.SetAttachedProject(new TrackedProject(&deletions, true));
    // Null empties the attached slot and deletes its project, while the main project stays.
    core.SetAttachedProject(nullptr);
    EXPECT_EQ(deletions, 3);
    EXPECT_EQ(core.GetProject(), replacement);

    core.CloseProjects();
    EXPECT_EQ(deletions, 4);
    EXPECT_EQ(core.GetProject(), nullptr);
    // Closing twice must be harmless: the first call has to clear the slots as well as delete, or
    // this one would delete the same project again.
    core.CloseProjects();
    EXPECT_EQ(deletions, 4);
}

// Walks one pair of projects through the flag combinations. The getters are expected to follow the
// attached project's flags at each call, since nothing tells the core that a flag has changed.
TEST(CoreProjectSlotsTest, CurrentPreviousAndBoundFollowTheFlags)
{
    int deletions = 0;
    Core core;
    auto* main = new TrackedProject(&deletions);
    core.SetProject(main);
    // Main project only.
    EXPECT_EQ(core.GetCurrentProject(), main);
    // Without an attached project there is nothing to switch back to, so the previous project is
    // the main one as well.
    EXPECT_EQ(core.GetPreviousProject(), main);
    EXPECT_FALSE(core.HasBoundProject());
    EXPECT_FALSE(core.HasAttachedProject());

    auto* attached = new TrackedProject(&deletions, true);
    core.SetAttachedProject(attached);
    EXPECT_TRUE(core.HasAttachedProject());

    // Attached current.
    attached->SetIsCurrent(true);
    EXPECT_EQ(core.GetCurrentProject(), attached);
    EXPECT_EQ(core.GetPreviousProject(), main);
    // The attached project is still bound from its construction, but being current outweighs that:
    // only a project that is bound and not current counts here.
    EXPECT_FALSE(core.HasBoundProject());

    // Attached neither current nor bound (a new volume project starts bound), then bound.
    attached->SetIsCurrent(false);
    attached->SetIsBound(false);
    EXPECT_EQ(core.GetCurrentProject(), main);
    // Current and previous swap roles: the attached project is the previous one as soon as it is
    // no longer current.
    EXPECT_EQ(core.GetPreviousProject(), attached);
    EXPECT_FALSE(core.HasBoundProject());
    attached->SetIsBound(true);
    EXPECT_TRUE(core.HasBoundProject());
    attached->SetIsBound(false);
    EXPECT_FALSE(core.HasBoundProject());
}

// Starts from the opposite of the expected selection: the attached project is current and both
// projects move their mesh only. The reset has to undo all three.
TEST(CoreProjectSlotsTest, ResetProjectSelectionMakesTheMainVolumeCurrent)
{
    int deletions = 0;
    Core core;
    auto* main = new TrackedProject(&deletions);
    auto* attached = new TrackedProject(&deletions, true);
    core.SetProject(main);
    core.SetAttachedProject(attached);
    attached->SetIsCurrent(true);
    attached->SetMoveMeshOnly(true);
    main->SetMoveMeshOnly(true);

    // Calling through a const reference compiles only while the reset is a const method: it
    // changes the projects the core points to, not the core's own slots.
    const Core& constCore = core;
    constCore.ResetProjectSelection();
    EXPECT_TRUE(main->GetIsCurrent());
    EXPECT_FALSE(attached->GetIsCurrent());
    EXPECT_TRUE(attached->GetIsBound());
    EXPECT_FALSE(main->GetMoveMeshOnly());
    EXPECT_FALSE(attached->GetMoveMeshOnly());
    // Follows from the two flags checked above: the attached project is bound and no longer
    // current.
    EXPECT_TRUE(core.HasBoundProject());
}

// The current and previous getters deal in volume projects only, so a main project of another kind
// reads as null from them although the slot is filled.
TEST(CoreProjectSlotsTest, AMainProjectWithoutVolumeIsNoCurrentVolume)
{
    Core core;
    core.SetProject(new PlainProject());
    EXPECT_EQ(core.GetCurrentProject(), nullptr);
    EXPECT_EQ(core.GetPreviousProject(), nullptr);
    // Nothing is checked afterwards: the test passes if the reset copes with a main project that
    // has no volume flags to set.
    core.ResetProjectSelection();
}

class CoreGraphicsTest : public LvTest::GLTest
{
protected:
    // The base class goes first because it provides the context. The folders and the texture path
    // must be in place before a test builds its Core, whose constructor already reads resources.
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        AddResourceFolder(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
    }
    // By now the test's local Core is gone, so nothing uses the text engine any more. The base
    // class comes last, since the atlas has to be released while the context still exists.
    void TearDown() override
    {
        // The text engine outlives each test's context: release its atlas in this one.
        TextEngine::GetInstance().Shutdown();
        LvTest::GLTest::TearDown();
    }
};

TEST_F(CoreGraphicsTest, BuildsTheObjectsThatExistAndLeavesTheOthersNull)
{
    Core core(glm::ivec2(72, 72));
    EXPECT_NE(core.GetEventManager(), nullptr);
    EXPECT_NE(core.GetGeometryRenderer(), nullptr);
    EXPECT_NE(core.GetUserGeometrySync(), nullptr);
    EXPECT_NE(core.GetVRWorldTransform(), nullptr);
    EXPECT_NE(core.GetCamera(), nullptr);
    EXPECT_NE(core.GetNarrationPlayer(), nullptr);
    EXPECT_NE(core.GetWorldState(), nullptr);
    EXPECT_NE(core.GetMultiplayerClient(), nullptr);
    ASSERT_NE(core.GetVRSelector(), nullptr);
    EXPECT_EQ(core.GetVRSelector()->GetVR(), nullptr) << "the start screen's Init installs the device";
    EXPECT_NE(core.GetMonitorLaser(), nullptr);
    EXPECT_NE(core.GetDroneCamera(), nullptr);
    EXPECT_NE(core.GetWristwatch(), nullptr);
    // The material factory has read the resources' material list.
    ASSERT_NE(core.GetMaterialFactory(), nullptr);
    EXPECT_NE(core.GetMaterialFactory()->CreateMaterialInstance(SB::ModelMaterial(), "plain"), nullptr);
    EXPECT_NE(core.GetLabelTextureFactory(), nullptr);

    EXPECT_NE(core.GetObjectScene(), nullptr);
    // The main virtual display on the desktop; the mirror of the others' menus goes to the menus,
    // each with a grab handle in the scene.
    ASSERT_NE(core.GetVirtualDisplay(), nullptr);
    EXPECT_EQ(core.GetVirtualDisplay()->GetMode(), 1);
    ASSERT_NE(core.GetMenuStateMachine()->GetRemoteDisplay(), nullptr);
    EXPECT_EQ(core.GetMenuStateMachine()->GetRemoteDisplay()->GetMode(), 0);
    EXPECT_NE(core.GetVirtualDisplay()->GetHandleObject(), nullptr);
    EXPECT_NE(core.GetMenuStateMachine(), nullptr);
    EXPECT_NE(core.GetRoom(), nullptr);
    EXPECT_NE(core.GetHUD(), nullptr);
    EXPECT_NE(core.GetKeyFrameManager(), nullptr);
    EXPECT_NE(core.GetVoiceCommandManager(), nullptr);
    EXPECT_NE(core.GetAudioScene(), nullptr);
    EXPECT_NE(core.GetAudioRecorder(), nullptr);
    EXPECT_NE(core.GetInstancedMeshRenderer(), nullptr);
    // The input manager receives mouse buttons, keys and the wheel from the event manager.
    ASSERT_NE(core.GetInputManager(), nullptr);
    // Records which bindings ran and in what order; each binding pushes the number it was
    // registered under.
    std::vector<int> calls;
    // The first two arguments are what an event has to match: button 0 with action 1 here, key 27
    // with action 2 next. A wheel event carries neither, only an offset, and an offset of 1 is
    // expected to arrive as 79 with action 8.
    core.GetInputManager()->AddBinding(0, 1, new MemberKeyBinding<Core>(1, &core, [&calls] { calls.push_back(0); }));
    core.GetInputManager()->AddBinding(27, 2, new MemberKeyBinding<Core>(2, &core, [&calls] { calls.push_back(27); }));
    core.GetInputManager()->AddBinding(79, 8, new MemberKeyBinding<Core>(8, &core, [&calls] { calls.push_back(79); }));
    SB::BasicEvents::OnMouseButtonEvent button;
    button.button = 0;
    button.action = 1;
    core.GetEventManager()->Send(button, 0xFF);
    SB::BasicEvents::OnKeyEvent key;
    key.key = 27;
    key.action = 2;
    core.GetEventManager()->Send(key, 0xFF);
    SB::BasicEvents::OnScrollEvent scroll;
    scroll.offset = 1.0f;
    core.GetEventManager()->Send(scroll, 0xFF);
    // Compares the whole list, so a binding that runs twice, out of order or for another's event
    // fails too. No event loop runs in between: the events must be delivered by the time Send
    // returns.
    EXPECT_EQ(calls, (std::vector<int>{0, 27, 79}));
    EXPECT_NE(core.GetVolumeLibrary(), nullptr);
    EXPECT_NE(core.GetCardManager(), nullptr);
    EXPECT_NE(core.GetLocalServer(), nullptr);
    // The server object is built with the core, but building it must not start it.
    EXPECT_FALSE(core.GetLocalServer()->IsRunning());
    EXPECT_NE(core.GetServerSecretaryRelay(), nullptr);
    EXPECT_NE(core.GetAvatarManager(), nullptr);
    // The project thumbnails are the installed preview; the podium keeps the slides' source.
    ASSERT_NE(core.GetPreview(), nullptr);
    EXPECT_TRUE(core.GetPreview()->GetIsProjectPreview());
    EXPECT_NE(core.GetPodium(), nullptr);
    EXPECT_NE(core.GetTeleprompter(), nullptr);
    EXPECT_NE(core.GetImageRender(), nullptr);
    EXPECT_NE(core.GetImageArc(), nullptr);
    EXPECT_NE(core.GetFlipMenu(), nullptr);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(CoreGraphicsTest, FontStylesReachTheTextEngineAndReloadsReplaceThem)
{
    Core core(glm::ivec2(72, 72));
    TextEngine& engine = TextEngine::GetInstance();
    EXPECT_EQ(engine.GetTypefaceCount(), 2);
    ASSERT_EQ(engine.GetFontStyles().size(), 10u);
    EXPECT_EQ(engine.GetFontStyle("Regular"), 0);
    // Timeline ticks name style 4 by number: a small one.
    EXPECT_EQ(engine.GetFontStyle("Small"), 4);
    EXPECT_EQ(engine.GetFontStyle("VRPromt"), 9);
    // The style number found by name is also the index into the list of styles.
    EXPECT_GT(engine.GetFontStyles()[size_t(engine.GetFontStyle("ScaleBar"))].stroke, 0);
    // Every project open loads the description again: nothing accumulates.
    core.LoadFontStyles();
    // Loaded twice by hand on top of the load the counts above already show. If loading appended,
    // the ten styles would have grown to thirty by now.
    core.LoadFontStyles();
    EXPECT_EQ(engine.GetTypefaceCount(), 2);
    EXPECT_EQ(engine.GetFontStyles().size(), 10u);
}

TEST_F(CoreGraphicsTest, TeardownDeletesTheProjectsWhileTheOtherObjectsStillExist)
{
    int deletions = 0;
    // On the heap, so that the test chooses the moment of the teardown and can look at the results
    // afterwards.
    auto* core = new Core(glm::ivec2(72, 72));
    // Both flags start false, so a callback that never runs fails the test just like one that
    // finds the objects gone.
    bool rendererAliveAtMain = false;
    bool eventsAliveAtAttached = false;
    // The callbacks capture the pointer variable by reference and call getters on the core while
    // its destructor is running. That works only as long as the projects are deleted before the
    // members the getters read.
    core->SetProject(
        new TrackedProject(&deletions, false, [&]() { rendererAliveAtMain = core->GetGeometryRenderer() != nullptr; }));
    core->SetAttachedProject(new TrackedProject(
        &deletions, true,
        [&]() { eventsAliveAtAttached = core->GetEventManager() != nullptr && core->GetCamera() != nullptr; }));
    delete core;
    EXPECT_EQ(deletions, 2);
    EXPECT_TRUE(rendererAliveAtMain);
    EXPECT_TRUE(eventsAliveAtAttached);
}
