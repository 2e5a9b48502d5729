// The volume project under EGL with the engine's resources: opening (channels, colours, the
// render options, the box), stored and received colour lists, presets and their keys, the time
// series (looping, bouncing, the rate table, stepping without frames), cut planes and the head
// slab with their stored forms, settings shared through one world state into a second
// project, teardown's cleared items (also as a second engine in the room sees them), and
// pictures: two channels in red and green, a channel switched off, a centre cut plane, slice
// patches in the project's channel colour and palette.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "octreetesthelpers.h"
#include "voxelprojecttesting.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/volumelibrary.h"
#include "dvidtestserver.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/roimanager/roimanager.h"
#include "inputmanager/inputmanager.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationplayer.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/dvidgrabber.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "netnamespace.h"
#include "multiplayer/serverinfo.h"
#include "projectfileio/dbaccessor.h"
#include "projects/cutplanemanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "statesync/sectionvalues.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{


TEST_F(VoxelProjectTest, OpeningSetsChannelsColoursRenderOptionsAndBox)
{
    struct Case
    {
        Raster::DataType type;
        int channels;
        Colors first;
        bool rgb;
    };
    for (const Case& c : {Case{Raster::R16, 1, VoxelProject::COLOR_WHITE, false},
                          Case{Raster::RG16, 2, VoxelProject::COLOR_RED, true}})
    {
        VoxelProject* project = Open(Make("open" + std::to_string(c.channels), c.type, 1));
        EXPECT_EQ(project->GetChannelCount(), c.channels);
        EXPECT_EQ(project->GetColorIdForChannel(0), c.first);
        EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::COLOR_GREEN);
        EXPECT_EQ(project->GetChannelSwitch(1), c.channels > 1);
        EXPECT_FALSE(project->GetChannelSwitch(2));
        // The renderer's matrix has the switched-off channels' columns zeroed.
        const glm::mat4 shown = project->GetDVR().lock()->GetColorMatrix();
        EXPECT_EQ(shown[0], glm::vec4(VoxelProject::GetColorOfId(c.first), 1.0f));
        EXPECT_EQ(shown[1], c.channels > 1 ? glm::vec4(0, 1, 0, 1) : glm::vec4(0.0f));
        EXPECT_EQ(shown[2], glm::vec4(0.0f));
        RenderSchemes* schemes = project->GetRenderSchemes();
        ASSERT_GE(schemes->GetRenderCount(), 4);
        EXPECT_EQ(schemes->GetRender(0)->IsOptionEnabled("COLORRGB"), c.rgb);
        EXPECT_EQ(schemes->GetRender(3)->IsOptionEnabled("COLORRGB"), c.rgb);
        const ITransformation::Box box = project->GetTransformation()->GetBoundingBox();
        EXPECT_EQ(box.max - box.min, glm::vec3(Edge));
        EXPECT_FALSE(project->IsPlaying());
        EXPECT_EQ(project->GetCurrentFrameId(), -1);
        EXPECT_TRUE(project->IsBusy());
    }
}

TEST_F(VoxelProjectTest, ColourNamesAndIds)
{
    EXPECT_EQ(VoxelProject::GetColorTypeFromStr("light blue"), VoxelProject::COLOR_LIGHT_BLUE);
    EXPECT_EQ(VoxelProject::GetColorTypeFromStr("violet"), VoxelProject::COLOR_VIOLET);
    EXPECT_EQ(VoxelProject::GetColorTypeFromStr("Red"), VoxelProject::COLOR_BLACK);
    EXPECT_EQ(VoxelProject::GetColorNameStr(Colors(10)), "");
    EXPECT_EQ(VoxelProject::GetColorNameStr(Colors(-1)), "");

    VoxelProject* project = Open(Make("ids", Raster::RG16, 1));
    project->SetColorIdForChannel(1, VoxelProject::COLOR_ORANGE);
    EXPECT_EQ(World().GetColorMatrix(false), glm::ivec4(0, 1, 5, 6));
    // Ids outside the table and channels outside 0..3 are refused, leaving everything as it was.
    project->SetColorIdForChannel(0, Colors(10));
    project->SetColorIdForChannel(4, VoxelProject::COLOR_RED);
    project->SetColorIdForChannel(-1, VoxelProject::COLOR_RED);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::COLOR_RED);
    EXPECT_EQ(World().GetColorMatrix(false), glm::ivec4(0, 1, 5, 6));
    EXPECT_EQ(project->GetColorForChannel(1), glm::vec3(1.0f, 0.4f, 0.0f));

    // The voice command of a colour toggles every channel of that colour.
    project->OnColorVoiceCommand("orange");
    EXPECT_FALSE(project->GetChannelSwitch(1));
    EXPECT_EQ(project->GetDVR().lock()->GetColorMatrix()[1], glm::vec4(0.0f));
    project->ToggleColorChannelSwitch(1);
    project->ToggleColorChannelSwitch(7); // no such channel: only refreshes
    EXPECT_TRUE(project->GetChannelSwitch(1));
}

TEST_F(VoxelProjectTest, StoredColourListsAreCheckedEntryByEntry)
{
    const std::string path = Make("stored", Raster::RG16, 1);
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        // Green, an id past the table, violet, a negative id, then entries past the fourth.
        db.SetValue(db.ScopedKey("colorSwitch::"), std::vector<int32_t>{3, 42, 6, -3, 1, 99});
        project.Close();
    }
    VoxelProject* project = Open(path);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::COLOR_GREEN);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::COLOR_GREEN); // default kept
    EXPECT_EQ(project->GetColorIdForChannel(2), VoxelProject::COLOR_VIOLET);
    EXPECT_EQ(project->GetColorIdForChannel(3), VoxelProject::COLOR_VIOLET);
}

TEST_F(VoxelProjectTest, PresetKeysAndPresets)
{
    EXPECT_EQ(VoxelProject::ColorSwitchKey(0), "colorSwitch::");
    EXPECT_EQ(VoxelProject::ColorSwitchKey(1), "olorSwitch::");
    EXPECT_EQ(VoxelProject::PlaybackHzKey(2), "aybackHz");
    EXPECT_EQ(VoxelProject::PlaybackHzKey(9), "z");
    // 10 and above would run past (or empty) the key texts.
    EXPECT_EQ(VoxelProject::PlaybackHzKey(10), "");
    EXPECT_EQ(VoxelProject::ColorSwitchKey(13), "");
    EXPECT_EQ(VoxelProject::ColorSwitchKey(-1), "");

    VoxelProject* project = Open(Make("presets", Raster::RG16, 1));
    EXPECT_FALSE(project->HasShaderPreset(1));
    project->SetShaderPreset(1);
    project->SetColorIdForChannel(0, VoxelProject::COLOR_YELLOW);
    project->SetFrameHzIndex(2);
    project->GetRenderSchemes()->ActivateRender(1);
    project->SaveShaderSettings();
    EXPECT_TRUE(project->HasShaderPreset(1));
    EXPECT_FALSE(project->HasShaderPreset(2));

    // Preset 0 looks different; going back to preset 1 restores its look.
    project->SetShaderPreset(0);
    project->SetColorIdForChannel(0, VoxelProject::COLOR_BLUE);
    project->SetFrameHzIndex(7);
    project->GetRenderSchemes()->ActivateRender(0);
    project->SetShaderPreset(1);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::COLOR_YELLOW);
    EXPECT_EQ(project->GetFrameHzIndex(), 2);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 1);

    // Presets outside 0..9 are refused and leave the current one.
    for (int preset : {10, 13, -1})
    {
        project->SetShaderPreset(preset);
        EXPECT_EQ(project->GetShaderPreset(), 1) << preset;
        EXPECT_FALSE(project->HasShaderPreset(preset));
    }

    // A reopened project reads preset 0's stored rate.
    project->SetShaderPreset(0);
    project->SetFrameHzIndex(7);
    project->SaveShaderSettings();
    VoxelProject* reopened = Open(project->GetProjectFilePath());
    EXPECT_EQ(reopened->GetFrameHzIndex(), 7);
}

TEST_F(VoxelProjectTest, RateTableWrapsTheIndex)
{
    VoxelProject* project = Open(Make("rates", Raster::R16, 1));
    struct Case
    {
        int index;
        int stored;
        float hz;
    };
    for (const Case& c : {Case{-1, 8, 60.0f}, Case{9, 0, 0.5f}, Case{5, 5, 15.0f}, Case{20, 2, 3.0f}})
    {
        project->SetFrameHzIndex(c.index);
        EXPECT_EQ(project->GetFrameHzIndex(), c.stored) << c.index;
        EXPECT_FLOAT_EQ(project->GetFrameHzValue(), c.hz) << c.index;
        EXPECT_EQ(World().GetFrameHz(false), c.stored) << c.index;
    }
    project->ResetFrameHz();
    EXPECT_EQ(project->GetFrameHzIndex(), 5);
    EXPECT_EQ(project->GetFrameHzIndexEnd(), 9);
}

TEST_F(VoxelProjectTest, SeriesLoopsAndBouncesAtTheSetRate)
{
    const std::string path = Make("series", Raster::R16, 5, [](int x, int, int, int, int f) { return x == f ? 9000u : 0u; });
    for (bool looping : {true, false})
    {
        VoxelProject* project = Open(path);
        EXPECT_TRUE(project->IsPlaying()); // a multi-frame project starts playing
        if (!looping)
            project->ToggleLoop();
        project->SetFrameHzIndex(4); // 10 per second
        project->LoadFirstFrame();
        std::vector<int> shown{project->GetCurrentFrameId()};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shown.size() < 11 && std::chrono::steady_clock::now() < deadline)
        {
            Settle(*project);
            // Less than a period does not step.
            project->Update(0.05f);
            EXPECT_EQ(project->GetCurrentFrameId(), shown.back());
            project->Update(0.06f);
            if (project->GetCurrentFrameId() != shown.back())
                shown.push_back(project->GetCurrentFrameId());
        }
        const std::vector<int> expected = looping ? std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0}
                                                  : std::vector<int>{0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2};
        EXPECT_EQ(shown, expected) << (looping ? "looping" : "bouncing");
    }
}

TEST_F(VoxelProjectTest, PlaybackFollowsTheWorldStateWhileConnected)
{
    VoxelProject* project = Open(Make("follow", Raster::R16, 5));
    project->SetPlayState(false, true);
    EXPECT_FALSE(World().GetIsMoviePlaying(false));
    project->LoadFrame(2, true);
    EXPECT_EQ(World().GetTimepointID(false), 2);

    m_core->GetMultiplayerClient()->SetState(MultiplayerClient::STATE_CONNECTED);
    World().SetTimepointID(false, 4);
    World().SetFrameHz(false, 11); // taken modulo the rate count
    project->Update(0.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 4);
    EXPECT_EQ(project->GetFrameHzIndex(), 2);
    EXPECT_TRUE(project->AreMovieControlsDirty());
    World().SetIsMoviePlaying(false, true);
    project->Update(0.0f);
    EXPECT_TRUE(project->IsPlaying());
    m_core->GetMultiplayerClient()->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

TEST_F(VoxelProjectTest, SteppingWithoutFramesDoesNothing)
{
    // A project that did not open has no frame to step to.
    VoxelProject empty(m_core.get(), false);
    empty.Init();
    EXPECT_FALSE(empty.OpenProjectFile((m_root.Path() / "missing.lvg").string(), false, false));
    empty.LoadNextFrame();
    empty.LoadPreviousFrame();
    empty.LoadFirstFrame();
    empty.Update(1.0f);
    EXPECT_EQ(empty.GetCurrentFrameId(), -1);
    EXPECT_EQ(empty.GetFrameCount(), 0);

    // A single frame says so and keeps its frame.
    VoxelProject* single = Open(Make("single", Raster::R16, 1));
    single->LoadFirstFrame();
    LvTest::ScopedLogCapture log;
    single->LoadNextFrame();
    EXPECT_NE(log.Text().find("Can not load next frame! There only one frame."), std::string::npos);
    EXPECT_EQ(single->GetCurrentFrameId(), 0);
}

TEST_F(VoxelProjectTest, CutPlanesSlabAndTheirStoredForms)
{
    VoxelProject* project = Open(Make("planes", Raster::R16, 1));
    const glm::vec4 near(1, 0, 0, 1), far(-1, 0, 0, 1);
    project->SetSlab(near, far);
    EXPECT_EQ(project->GetPlaneCount(), 2);
    EXPECT_EQ(project->GetOctree()->GetCutplaneIndex(), 0);
    EXPECT_TRUE(project->IsSlabActive());
    EXPECT_EQ(World().GetCutPlanes()[1], far);
    // A single plane ends the slab first.
    project->SetCutPlaneObject(glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(project->GetPlaneCount(), 1);
    EXPECT_FALSE(project->IsSlabActive());
    project->NextCutplaneObject();
    project->SetCutPlaneObject(glm::vec4(0, 0, 1, -2));
    project->SaveCutPlanes();
    project->GetCutPlaneManager()->RecycleColor(2);
    project->SaveCutPlanesColorList();

    VoxelProject* reopened = Open(project->GetProjectFilePath());
    EXPECT_EQ(reopened->GetPlaneCount(), 2);
    EXPECT_EQ(reopened->GetPlaneList()[0], glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(reopened->GetPlaneList()[1], glm::vec4(0, 0, 1, -2));
    EXPECT_EQ(reopened->GetOctree()->GetCutplaneIndex(), 1);
    CutPlaneManager* colours = reopened->GetCutPlaneManager();
    EXPECT_EQ(colours->GetColor(2), glm::vec4(255, 0, 255, 255));
    EXPECT_EQ(colours->GetColor(9), glm::vec4(255, 153, 51, 255));
}

TEST_F(VoxelProjectTest, CutPlaneColourListsKeepTenEntries)
{
    const std::vector<glm::vec4> defaults = CutPlaneManager::DefaultColors();
    struct Case
    {
        size_t stored;
    };
    for (size_t stored : {size_t(3), size_t(10), size_t(12)})
    {
        std::vector<glm::vec4> list;
        for (size_t i = 0; i < stored; ++i)
            list.push_back(glm::vec4(float(i), 1, 2, 255));
        CutPlaneManager manager(nullptr);
        manager.SetColors(list);
        ASSERT_EQ(manager.GetColors().size(), 10u) << stored;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(manager.GetColor(i), size_t(i) < stored ? list[size_t(i)] : defaults[size_t(i)]) << stored;
        manager.RecycleColor(9);
        manager.RecycleColor(10); // past the planes: nothing
        EXPECT_EQ(manager.GetColor(10), glm::vec4(0.0f));
    }
}

TEST_F(VoxelProjectTest, SharedSettingsMakeASecondProjectLookTheSame)
{
    const std::string path = Make("shared", Raster::RG16, 1);
    VoxelProject* first = Open(path, true);
    first->SetColorIdForChannel(0, VoxelProject::COLOR_YELLOW);
    first->GetRenderSchemes()->ActivateRender(2);
    first->SetCutPlaneObject(glm::vec4(1, 0, 0, 0));
    first->ShareProjectSettings();

    VoxelProject* second = Open(path);
    second->ReceiveSharedProjectSettings();
    EXPECT_EQ(second->GetRenderSchemes()->GetCurrentRenderID(), 2);
    EXPECT_EQ(second->GetColorIdForChannel(0), VoxelProject::COLOR_YELLOW);
    EXPECT_EQ(second->GetPlaneList(), first->GetPlaneList());
    EXPECT_EQ(second->GetDVR().lock()->GetColorMatrix(), first->GetDVR().lock()->GetColorMatrix());
    EXPECT_EQ(second->GetRenderSchemes()->GetCurrentRender()->Serialize(),
              first->GetRenderSchemes()->GetCurrentRender()->Serialize());

    // Received values outside their tables are skipped; the rest applies.
    World().SetShaderRenderID(false, 99);
    World().SetColorMatrix(false, glm::ivec4(5, 77, -4, 6));
    World().SetSection(StateSync::WorldState::SECTION_PALETTE_HASH, std::string("unknown-palette"));
    const Raster wide = Raster::ConstructEmpty(Raster::R16, glm::ivec3(16, 1, 1));
    World().SetSection(StateSync::WorldState::SECTION_PALETTE_RASTER, wide);
    second->ReceiveSharedProjectSettings();
    EXPECT_EQ(second->GetRenderSchemes()->GetCurrentRenderID(), 2);
    EXPECT_EQ(second->GetColorIdForChannel(0), VoxelProject::COLOR_BLUE);
    EXPECT_EQ(second->GetColorIdForChannel(1), VoxelProject::COLOR_GREEN);
    EXPECT_EQ(second->GetColorIdForChannel(3), VoxelProject::COLOR_VIOLET);
    EXPECT_FALSE(second->GetRenderSchemes()->HasPalette("unknown-palette"));
}

TEST_F(VoxelProjectTest, AnnotationManagersGetTheStoreAndEveryFrame)
{
    VoxelProject* project = Open(Make("managers", Raster::R16, 1));
    CountingPointManager* points = project->GetCountingPointManager();
    MeasuringToolManager* measures = project->GetMeasuringToolManager();
    DecoratorToolManager* decorations = project->GetDecoratorToolManager();
    OnionTrackingManager* onions = project->GetOnionTrackingManager();
    EXPECT_EQ(points->GetCore(), m_core.get());
    EXPECT_EQ(measures->GetCore(), m_core.get());
    EXPECT_EQ(decorations->GetCore(), m_core.get());
    EXPECT_EQ(onions->GetCore(), m_core.get());
    EXPECT_EQ(project->GetRayCaster()->GetCore(), m_core.get());
    EXPECT_TRUE(points->HasDB());
    EXPECT_TRUE(project->GetCountProofreader()->HasDB());
    EXPECT_TRUE(measures->HasDB());
    EXPECT_TRUE(decorations->HasDB());
    EXPECT_TRUE(onions->HasDB());
    EXPECT_TRUE(project->GetMeshReviewPointManager()->HasDB());
    EXPECT_TRUE(project->GetLabelManager()->GetLabelsLoaded());
    EXPECT_TRUE(project->GetSWCManager()->HasDB());
    EXPECT_TRUE(project->GetPDBManager()->HasDB());
    EXPECT_TRUE(project->GetPointTraceManager()->HasDB());
    EXPECT_TRUE(m_core->GetNarrationPlayer()->HasDB());
    EXPECT_TRUE(m_core->GetKeyFrameManager()->HasDB());
    // Skeletons and structures are placed with the project's skeleton transform.
    const glm::mat4 skeletonTransform = project->GetProjectFile().GetSWCTransform();
    EXPECT_EQ(project->GetSWCManager()->GetTransform(), skeletonTransform);
    EXPECT_EQ(project->GetPDBManager()->GetTransform(), skeletonTransform);
    // The 16-voxel box's half extent is 8: the scale bar stands at -2 - 8 and is 0.4 * 8 long.
    EXPECT_EQ(measures->GetScaleBarPosition(), glm::vec3(-10.0f));
    EXPECT_EQ(measures->GetScaleBarLength(), 3.0f);

    // Opening updates none of them; each frame reaches every one.
    project->Update(0.0f);
    project->Update(0.0f);
    for (int count : {project->GetROIManager()->GetUpdateCount(), points->GetUpdateCount(),
                      project->GetMeshReviewPointManager()->GetUpdateCount(),
                      measures->GetUpdateCount(), decorations->GetUpdateCount(),
                      onions->GetUpdateCount(), project->GetLabelManager()->GetUpdateCount(),
                      project->GetPointTraceManager()->GetUpdateCount(),
                      project->GetPDBManager()->GetSynchronousUpdateCount()})
        EXPECT_EQ(count, 2);
    // The ray caster's first update settles the launch cast (the option is off by default).
    EXPECT_TRUE(project->GetRayCaster()->IsLaunchCastDone());
    // Proofreading statistics run only while the points are being proofread.
    EXPECT_EQ(project->GetCountProofreader()->GetUpdateCount(), 0);
}

TEST_F(VoxelProjectTest, KeyFramesBelongToTheMainProject)
{
    const std::string path = Make("keyowner", Raster::R16, 1);
    Open(path, false, true);
    EXPECT_FALSE(m_core->GetKeyFrameManager()->HasDB());
    Open(path, false, false);
    EXPECT_TRUE(m_core->GetKeyFrameManager()->HasDB());
}

TEST_F(VoxelProjectTest, OpeningDuringACaptureAsksForTheFullDataQuality)
{
    const std::string path = Make("quality", Raster::R16, 1);
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    keyFrames->SetIsCapturing(true);
    ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", false);
    VoxelProject* plain = Open(path);
    EXPECT_FALSE(plain->GetOctree()->GetForceHighRes());
    EXPECT_EQ(keyFrames->GetSavedStride(0), -1.0f);

    ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", true);
    VoxelProject* captured = Open(path);
    EXPECT_TRUE(captured->GetOctree()->GetForceHighRes());
    // The stride was saved and set to its finest value.
    EXPECT_NE(keyFrames->GetSavedStride(0), -1.0f);
    EXPECT_FALSE(captured->GetDVR().lock()->IsVoxelDistortionOn());
    keyFrames->SetIsCapturing(false);
    ConfigManager::m_variables.SetBoolVariable("useHighDataQuality", false);
}

TEST_F(VoxelProjectTest, KeyFrameTimeFollowsThePlayheadUnlessKeyFramesDriveTheScene)
{
    VoxelProject* project = Open(Make("keytime", Raster::R16, 3));
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    project->SetPlayState(false, false);
    project->SetFrameHzIndex(1, false);
    keyFrames->SetAreMenusDirty(false, false);
    project->LoadFirstFrame();
    // One frame per second: the timeline stands at the playhead's second.
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 1);
    EXPECT_EQ(keyFrames->GetTime(), 1000);
    EXPECT_TRUE(keyFrames->GetAreMenusDirty(0));
    EXPECT_TRUE(keyFrames->GetAreMenusDirty(1));
    project->SetFrameHzIndex(4, false);
    EXPECT_EQ(keyFrames->GetTime(), 100);

    // A playing key-frame sequence keeps its time; before the time has passed the timeline's
    // end, steps beyond the last frame load nothing and the playhead runs on.
    keyFrames->SetTime(0, false);
    keyFrames->SetPlayKeyFrameSequence(true);
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 2);
    project->LoadNextFrame();
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 2);
    EXPECT_EQ(keyFrames->GetTime(), 0);
    // The intro sequence wraps the playhead instead (5 is frame 2 again, 6 is frame 0).
    keyFrames->SetPlayIntroSequence(true);
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 2);
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 0);

    // Once the time is past the end, looping wraps at once.
    keyFrames->SetPlayIntroSequence(false);
    keyFrames->SetPlayKeyFrameSequence(false);
    project->LoadFrame(2, false);
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
    EXPECT_GT(keyFrames->GetTime(), keyFrames->GetEndTime());
}

TEST_F(VoxelProjectTest, ACapturedNarrationStepsTheSeriesByTheCaptureRate)
{
    VoxelProject* project = Open(Make("capture", Raster::R16, 3));
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    project->SetPlayState(false, false);
    project->LoadFirstFrame();
    Settle(*project);
    // 60 frames per second: one capture frame (1/30 s) is more than a period, whatever the
    // real frame time.
    project->SetFrameHzIndex(8, false);
    keyFrames->SetIsCapturing(true);
    narration->SetState(NarrationPlayer::STATE_PLAYING);
    project->SetPlayState(true, true);
    project->Update(0.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 1);
    narration->SetState(NarrationPlayer::STATE_IDLE);
    keyFrames->SetIsCapturing(false);
    Settle(*project);
    project->Update(0.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 1);
}

TEST(VoxelProjectScaleBarTest, ScaleBarUsesTheMiddleHalfExtent)
{
    MeasuringToolManager manager;
    manager.ResetScaleBar(glm::vec3(1.0f, 30.0f, 10.0f));
    EXPECT_EQ(manager.GetScaleBarPosition(), glm::vec3(-3.0f, -32.0f, -12.0f));
    EXPECT_EQ(manager.GetScaleBarLength(), 4.0f);
    manager.ResetScaleBar(glm::vec3(20.0f, 2.0f, 2.0f));
    EXPECT_EQ(manager.GetScaleBarLength(), 0.0f);
}

TEST_F(VoxelProjectTest, TeardownPublishesTheClearedItems)
{
    VoxelProject* project = Open(Make("teardown", Raster::R16, 1), true);
    project->SetCutPlaneObject(glm::vec4(1, 0, 0, 0));
    project->ShareProjectSettings();
    EXPECT_EQ(World().GetCutPlanes()[0], glm::vec4(1, 0, 0, 0));
    m_projects.clear();
    EXPECT_EQ(World().GetCutPlanes(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    EXPECT_EQ(World().GetProjectTransform(false), glm::mat4(1.0f));
}

// Two engines in one room on 127.0.0.1: what the first engine's project shared (its
// transform, annotations, tracking series, the ray caster's transform) is gone from the
// second engine's copy of the room once the first closes its project.
TEST_F(VoxelProjectTest, AProjectClosedInARoomLeavesNothingInThePeersView)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    const std::string path = Make("closed", Raster::R16, 1);
    MultiplayerServer& server = *m_core->GetLocalServer();
    ASSERT_TRUE(server.Run("Lab"));
    Core peer(glm::ivec2(72, 72));
    MultiplayerClient* clients[2] = {m_core->GetMultiplayerClient(), peer.GetMultiplayerClient()};
    for (MultiplayerClient* client : clients)
    {
        client->Init();
        ServerInfo room;
        room.address = 0x7f000001;
        room.name = "Lab";
        client->Connect(room, "");
    }
    const auto until = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (MultiplayerClient* client : clients)
                client->Update(0.01f);
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    ASSERT_TRUE(until([&] { return clients[0]->GetUserId() > 0 && clients[1]->GetUserId() > 0; }));

    // The project opens shared; its annotation tools publish what the user made.
    VoxelProject* project = new VoxelProject(m_core.get(), false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile(path, false, true));
    m_core->SetProject(project);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 0.0f));
    MultiplayerClient& own = *clients[0];
    own.UpdateProjectTransform(moved);
    own.UpdateCountingPoints({CountingPointManager::ColorPoint{glm::vec3(1.0f), 2, 7}});
    own.UpdateCountingPointColorMap({{2, 5}});
    OnionTrackingManager::OnionPointSeries series;
    series.m_framePositions[0] = glm::vec3(1.0f, 2.0f, 3.0f);
    own.UpdateMultiTrackingSeries({{4, series}});
    own.UpdateMultiTrackingHash(std::string(64, 'a'));
    DecoratorToolManager::Arrow arrow;
    arrow.b = glm::vec4(1.0f);
    own.UpdateArrowDecorations({arrow});
    DecoratorToolManager::Box box;
    box.max = glm::vec4(1.0f);
    own.UpdateBoxDecorations({box});
    own.UpdateAngleMeasurements({MeasuringToolManager::AngleAnchor{glm::vec3(1.0f), glm::vec3(0.0f), glm::vec3(2.0f), 0.5f}});
    own.UpdateLengthMeasurements({{MeasuringToolManager::Anchor{glm::vec3(1.0f), 1.0f, 1.0f}}});
    own.UpdateRayCasterTransform(moved);
    own.UpdateIsRayCasterSaved(true);

    // What the peer holds of each item: whether it still shows something.
    const StateSync::WorldState& seen = *peer.GetWorldState();
    using WS = StateSync::WorldState;
    using Block = WS::StateBlock;
    const auto shown = [&seen]() {
        std::vector<std::string> items;
        if (seen.GetProjectTransform(false) != glm::mat4(1.0f))
            items.push_back("project transform");
        std::vector<CountingPointManager::ColorPoint> points;
        if (seen.GetSection(WS::SECTION_COUNTING_POINTS, points) && !points.empty())
            items.push_back("counting points");
        std::map<int32_t, int32_t> colours;
        if (seen.GetSection(WS::SECTION_COUNTING_POINT_COLOR_MAP, colours) && !colours.empty())
            items.push_back("counting point colours");
        std::vector<DecoratorToolManager::Arrow> arrows;
        if (seen.GetSection(WS::SECTION_ARROWS, arrows) && !arrows.empty())
            items.push_back("arrows");
        std::vector<DecoratorToolManager::Box> boxes;
        if (seen.GetSection(WS::SECTION_BOXES, boxes) && !boxes.empty())
            items.push_back("boxes");
        std::vector<MeasuringToolManager::AngleAnchor> angles;
        if (seen.GetSection(WS::SECTION_ANGLE_MEASUREMENTS, angles) && !angles.empty())
            items.push_back("angles");
        std::vector<std::vector<MeasuringToolManager::Anchor>> lengths;
        if (seen.GetSection(WS::SECTION_LENGTH_MEASUREMENTS, lengths) && !lengths.empty())
            items.push_back("lengths");
        StateSync::MultiTrackingSeries tracked;
        if (seen.GetSection(WS::SECTION_MULTI_TRACKING_SERIES, tracked) && !tracked.empty())
            items.push_back("tracking series");
        if (seen.GetBlockValue<char>(Block::MULTI_TRACKING_HASH) != 0)
            items.push_back("tracking hash");
        if (seen.GetBlockValue<glm::mat4>(Block::RAY_CASTER_TRANSFORM) != glm::mat4(1.0f))
            items.push_back("ray caster transform");
        if (seen.GetBlockValue<uint8_t>(Block::IS_RAY_CASTER_SAVED) != 0)
            items.push_back("ray caster saved");
        return items;
    };
    const std::vector<std::string> all = {"project transform", "counting points", "counting point colours", "arrows",
                                          "boxes", "angles", "lengths", "tracking series", "tracking hash",
                                          "ray caster transform", "ray caster saved"};
    ASSERT_TRUE(until([&] { return shown() == all; })) << ::testing::PrintToString(shown());

    m_core->CloseProjects();
    EXPECT_TRUE(until([&] { return shown().empty(); })) << "the peer still shows " << ::testing::PrintToString(shown());

    for (MultiplayerClient* client : clients)
    {
        client->Disconnect();
        client->Deinit();
    }
    server.Stop();
}

TEST_F(VoxelProjectTest, TotalGrayValueIsEstimatedFromTheRootBlockOnce)
{
    struct Case
    {
        Raster::DataType type;
        int edge;
        uint64_t ch1, ch2;
    };
    // A constant volume: every root voxel is the mean of the 8^h voxels it stands for.
    // 16^3 in one block (height 0); 32^3 in blocks of 16^3 (height 1: 4096 root voxels x 8).
    for (const Case& c : {Case{Raster::R8, 16, 4096u * 10u, 0u}, Case{Raster::R8, 32, 4096u * 10u * 8u, 0u},
                          Case{Raster::RG16, 16, 4096u * 10u, 4096u * 300u}})
    {
        ConversionTest::Volume volume;
        volume.type = c.type;
        volume.size = glm::ivec3(c.edge);
        volume.value = [](int, int, int, int channel, int) { return channel == 0 ? 10u : 300u; };
        const std::string name = "gray" + std::to_string(c.edge) + "_" + std::to_string(int(c.type));
        ProjectIO::Project converted = OctreeTest::ConvertAndOpen(Parent(), name, volume, 4096);
        const std::string path = converted.GetPathToLvgFile().string();
        converted.Close();
        VoxelProject* project = Open(path);
        ProjectIO::Project file = project->GetProjectFile();
        EXPECT_EQ(file.GetTotalGrayLevelEstimate(0), c.ch1) << name;
        EXPECT_EQ(file.GetTotalGrayLevelEstimate(1), c.ch2) << name;
        EXPECT_EQ(file.GetTotalGrayLevelEstimate(3), 0u) << name;
        // Stored once: a second estimate does not recompute.
        EXPECT_FALSE(project->EstimateTotalGrayValue());
    }
}

TEST_F(VoxelProjectTest, AnalysisRequestsRaiseTheDriversFlags)
{
    VoxelProject* project = Open(Make("analysis", Raster::RG16, 1));
    OctreeDriver* octree = project->GetOctree();
    project->AutoWindow();
    EXPECT_TRUE(octree->GetCreateHistogram());
    EXPECT_EQ(octree->GetAutoWindowSaturatedPercentage(), glm::vec2(0.3f, 0.0f));

    // A mask with no counted voxels shows an empty histogram at once; a recount asks for a
    // count pass.
    octree->SetIsHistogramReady(false);
    project->SetMaskID(5, false);
    EXPECT_EQ(project->GetROIManager()->GetMaskID(), 5);
    EXPECT_TRUE(octree->GetIsHistogramReady());
    EXPECT_FALSE(octree->GetCountVolume());
    project->SetMaskID(6, true);
    EXPECT_TRUE(octree->GetCountVolume());

    const bool foveated = project->GetIsFoveatedEnabled();
    project->OnFoveatedToggle();
    EXPECT_NE(project->GetIsFoveatedEnabled(), foveated);
    project->SetFoveated(false);
    EXPECT_FALSE(project->GetIsFoveatedEnabled());
}

TEST_F(VoxelProjectTest, ThumbnailIsEncodedOnAWorkerAndFiledOnTheEngineThread)
{
    const std::string path = Make("thumb", Raster::R16, 1);
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    library->PutEntry(library->CreateEntryFromPath(path, "thumb"));
    VoxelProject* project = Open(path);
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(270, 200, 1));
    std::fill(picture.GetData(), picture.GetData() + picture.GetDataSize(), uint8_t(200));
    project->StoreThumbnail(picture);
    TaskManager::GetInstance().WaitUntilIdle();
    // The worker only encoded: the library is written by the engine thread's update.
    EXPECT_EQ(library->GetEntry("thumb").thumbnail, "");
    TaskManager::GetInstance().Update();
    const std::string thumbnail = library->GetEntry("thumb").thumbnail;
    EXPECT_EQ(thumbnail.rfind("iVBORw0KGgo", 0), 0u) << "a PNG in Base64";

    // A project without a library entry, or gone before the engine thread runs, writes nothing.
    project->StoreThumbnail(picture);
    TaskManager::GetInstance().WaitUntilIdle();
    library->DeleteEntry("thumb");
    TaskManager::GetInstance().Update();
    EXPECT_FALSE(library->HasEntry("thumb"));
}

TEST_F(VoxelProjectTest, CitationPanelOnlyForProjectsWithACitation)
{
    VoxelProject* plain = Open(Make("uncited", Raster::R16, 1));
    EXPECT_EQ(plain->GetCitation(), "");
    EXPECT_EQ(plain->GetCitationTexture(), nullptr);

    const std::string path = Make("cited", Raster::R16, 1);
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        project.SetCitation("A. Author, B. Author\r\nJournal of Volumes 1 (2026)");
        project.Close();
    }
    VoxelProject* cited = Open(path);
    EXPECT_EQ(cited->GetCitation(), "A. Author, B. Author\r\nJournal of Volumes 1 (2026)");
    ASSERT_NE(cited->GetCitationTexture(), nullptr);
    ASSERT_NE(cited->GetCitationBackground(), nullptr);
    // The measured text with a 25-pixel border all round (the font files themselves are
    // packed into the resource archive, which this test does not read).
    EXPECT_GE(cited->GetCitationPanelSize().x, 50);
    EXPECT_GE(cited->GetCitationPanelSize().y, 50);
}

TEST_F(VoxelProjectTest, F5SwitchesTheCurrentVolumeAndTheBindingsGoWithTheProjects)
{
    InputManager* input = m_core->GetInputManager();
    ASSERT_NE(input, nullptr);
    auto* main = new VoxelProject(m_core.get(), false);
    main->Init();
    m_core->SetProject(main);
    // Without an attached volume the main one stays current.
    main->SetIsCurrent(false);
    main->ToggleIsCurrent();
    EXPECT_TRUE(main->GetIsCurrent());
    EXPECT_TRUE(main->GetBoundingBoxFading());

    auto* attached = new VoxelProject(m_core.get(), true);
    attached->Init();
    m_core->SetAttachedProject(attached);
    attached->SetIsCurrent(false);
    input->Dispatch(48, 2); // F5 released: both volumes flip
    EXPECT_FALSE(main->GetIsCurrent());
    EXPECT_TRUE(attached->GetIsCurrent());
    EXPECT_EQ(m_core->GetCurrentProject(), attached);
    EXPECT_EQ(input->GetBindingCount(48), 2u);
    EXPECT_EQ(input->GetBindingCount(28), 2u);
    m_core->CloseProjects();
    EXPECT_EQ(input->GetBindingCount(48), 0u);
    EXPECT_EQ(input->GetBindingCount(28), 0u);
}

TEST(VoxelProjectStatisticsTest, MaskStatisticsDivideTheVarianceByTheVoxelCount)
{
    std::vector<glm::vec4> histogram(32, glm::vec4(0.0f));
    // Channel 0: two voxels at 10 and two at 20 (mean 15, deviation 5); channel 1: one voxel
    // at 4; channel 2 empty.
    histogram[10] = glm::vec4(2, 0, 0, 0);
    histogram[20] = glm::vec4(2, 0, 0, 0);
    histogram[4] = glm::vec4(0, 1, 0, 0);
    const auto s = VoxelProject::ComputeMaskStatistics(histogram, 3, 2.0, glm::vec4(15, 4, 0, 0));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].min, 10.0);
    EXPECT_EQ(s[0].max, 20.0);
    EXPECT_EQ(s[0].sum, (2 * 10 + 2 * 20) * 2.0);
    EXPECT_DOUBLE_EQ(s[0].standardDeviation, 5.0);
    EXPECT_EQ(s[1].min, 4.0);
    EXPECT_EQ(s[1].standardDeviation, 0.0);
    EXPECT_EQ(s[2].min, 255.0);
    EXPECT_EQ(s[2].max, 0.0);
    EXPECT_EQ(s[2].sum, 0.0);
    EXPECT_EQ(s[2].standardDeviation, 0.0);
    EXPECT_TRUE(VoxelProject::ComputeMaskStatistics(histogram, 0, 1.0, glm::vec4(0.0f)).empty());
}


TEST_F(VoxelProjectPictureTest, TwoChannelsDrawRedAndGreenAndASwitchedOffChannelGoesBlack)
{
    VoxelProject* project = OpenPlaced(Make("pictured", Raster::RG16, 1));
    const std::vector<uint8_t> both = Picture(*project);
    const glm::vec3 left = Mean(both, 0.25f, 0.45f), right = Mean(both, 0.55f, 0.75f);
    // Channel 0 fills the lower x half in red, channel 1 the upper half in green.
    EXPECT_GT(left.r, 20.0f);
    EXPECT_LT(left.g, left.r * 0.2f);
    EXPECT_GT(right.g, 20.0f);
    EXPECT_LT(right.r, right.g * 0.2f);

    project->ToggleColorChannelSwitch(1);
    const std::vector<uint8_t> one = Picture(*project);
    EXPECT_GT(Mean(one, 0.25f, 0.45f).r, 20.0f);
    EXPECT_LT(glm::length(Mean(one, 0.55f, 0.75f)), 2.0f);

    // The colour-blind set: violet and yellow.
    ConfigManager::m_variables.SetBoolVariable("useColorBlindMode", true);
    project->ToggleColorChannelSwitch(1);
    project->SetColorBlindMode();
    ConfigManager::m_variables.SetBoolVariable("useColorBlindMode", false);
    const std::vector<uint8_t> blind = Picture(*project);
    const glm::vec3 violet = Mean(blind, 0.25f, 0.45f), yellow = Mean(blind, 0.55f, 0.75f);
    EXPECT_GT(violet.b, violet.g * 2.0f);
    EXPECT_GT(yellow.g, yellow.b * 4.0f);
    EXPECT_GT(yellow.r, yellow.b * 4.0f);
}

TEST_F(VoxelProjectPictureTest, TheSkeletonOfTheBackgroundBuildIsDrawnWithTheVolume)
{
    VoxelProject* project = OpenPlaced(Make("skeleton", Raster::R16, 1, [](int, int, int, int, int) { return 0u; }));
    EXPECT_EQ(Lit(Picture(*project)), 0);
    // A node of radius 3 voxels in the middle of the 16-voxel volume.
    glm::vec3 centre(0.0f);
    project->GetSWCManager()->InsertPoint(centre, 3.0f, 0);
    // Frames after a finished build: it comes to the front and is drawn.
    auto frames = [&]
    {
        for (int i = 0; i < 2; ++i)
        {
            TaskManager::GetInstance().WaitUntilIdle();
            project->Update(0.0f);
        }
        Draw(*project);
        return ReadPicture();
    };
    const std::vector<uint8_t> shown = frames();
    EXPECT_GT(Lit(shown), 50);
    EXPECT_GT(shown[size_t((Size / 2) * Size + Size / 2) * 4], 30);
    // "annotation" hides it with the next finished build.
    m_core->GetVoiceCommandManager()->MatchPhrase("annotation", m_core->GetEventManager());
    EXPECT_EQ(Lit(frames()), 0);
}

TEST_F(VoxelProjectPictureTest, ACentreCutPlaneBlanksHalfAndReturnsOnReopen)
{
    const std::string path = Make("cut", Raster::R16, 1, [](int, int, int, int, int) { return 50000u; });
    VoxelProject* project = OpenPlaced(path);
    const std::vector<uint8_t> whole = Picture(*project);
    EXPECT_GT(Mean(whole, 0.3f, 0.45f).r, 20.0f);
    EXPECT_GT(Mean(whole, 0.55f, 0.7f).r, 20.0f);

    // Points with x < 0 (the left half) are cut away.
    project->SetCutPlaneObject(glm::vec4(1, 0, 0, 0));
    const std::vector<uint8_t> cut = Picture(*project);
    EXPECT_LT(Mean(cut, 0.3f, 0.45f).r, 2.0f);
    EXPECT_GT(Mean(cut, 0.55f, 0.7f).r, 20.0f);
    project->SaveCutPlanes();

    VoxelProject* reopened = OpenPlaced(path);
    const std::vector<uint8_t> again = Picture(*reopened);
    EXPECT_LT(Mean(again, 0.3f, 0.45f).r, 2.0f);
    EXPECT_GT(Mean(again, 0.55f, 0.7f).r, 20.0f);

    // A slab of a tenth of the volume's width around its centre leaves a narrow band.
    reopened->SetSlab(glm::vec4(1, 0, 0, Edge * 0.05f), glm::vec4(-1, 0, 0, Edge * 0.05f));
    const std::vector<uint8_t> slab = Picture(*reopened);
    EXPECT_GT(Lit(slab), 0);
    EXPECT_LT(Lit(slab), Lit(whole) / 4);
    EXPECT_GT(Mean(slab, 0.47f, 0.53f).r, 20.0f);
}

TEST_F(VoxelProjectPictureTest, PresetsAndSharedSettingsDrawTheSamePicture)
{
    const std::string path = Make("look", Raster::RG16, 1);
    VoxelProject* first = OpenPlaced(path);
    first->SetColorIdForChannel(0, VoxelProject::COLOR_ORANGE);
    first->SetColorIdForChannel(1, VoxelProject::COLOR_LIGHT_BLUE);
    first->GetRenderSchemes()->GetCurrentRender()->FindFloatParameter("Opacity")->value = -1.0f; // log scale
    first->SaveShaderSettings();
    const std::vector<uint8_t> look = Picture(*first);
    first->ShareProjectSettings();

    // Reloaded from its preset.
    VoxelProject* reloaded = OpenPlaced(path);
    EXPECT_EQ(reloaded->GetColorIdForChannel(0), VoxelProject::COLOR_ORANGE);
    const auto [wrong, largest] = OctreeTest::ComparePictures(Picture(*reloaded), look, 3);
    EXPECT_LE(wrong, Size * Size / 100) << largest;

    // A project that keeps nothing takes the look from the world state.
    const std::string other = Make("plain", Raster::RG16, 1);
    VoxelProject* second = OpenPlaced(other, false);
    second->ReceiveSharedProjectSettings();
    const std::vector<uint8_t> shared = Picture(*second);
    const auto [wrongShared, largestShared] = OctreeTest::ComparePictures(shared, look, 3);
    EXPECT_LE(wrongShared, Size * Size / 100) << largestShared;
}

} // namespace

// Opening a project whose database names a DVID source gives its slice view a fetcher; the
// project's Update shows the fetched slice and its drawing hook draws it in its space.
TEST_F(VoxelProjectPictureTest, AProjectWithADVIDSourceShowsItsSlice)
{
    LvTest::DvidTestServer server;
    const std::string path = Make("dvid", Raster::R16, 1);
    {
        ProjectIO::Project file = ProjectIO::OpenProject(path);
        ASSERT_TRUE(file.SetDVIDFields("default", server.Address(), "abc123", "gray"));
        file.Close();
    }
    VoxelProject* plain = Open(Make("plain", Raster::R16, 1));
    EXPECT_FALSE(plain->GetDVIDGrabber()->HasDVIDSource());

    VoxelProject* project = OpenPlaced(path);
    DVIDGrabber* grabber = project->GetDVIDGrabber();
    ASSERT_TRUE(grabber->HasDVIDSource());
    ASSERT_TRUE(grabber->HasFetcher());
    DVIDSliceParams params;
    params.centre = glm::vec3(40, 40, 4);
    params.normal = glm::vec3(0, 0, 1);
    params.width = params.height = 16;
    params.axisU = glm::vec3(1, 0, 0);
    params.axisV = glm::vec3(0, 1, 0);
    grabber->RequestSlice(params);
    grabber->WaitForFetches();
    project->Update(0.0f);
    EXPECT_EQ(grabber->GetCurrentSlice().width, 16);

    // The slice (away from the volume's box) fills the frame: 6 pixels per image pixel.
    grabber->SetSliceVisible(true);
    m_camera.SetViewMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / 8.0f, 1.0f / 8.0f, 0.01f)) *
                           glm::translate(glm::mat4(1.0f), -params.centre) *
                           glm::inverse(project->GetTransformation()->GetTransform()));
    m_camera.SetProjectionMatrix(glm::mat4(1.0f));
    Draw(*project);
    // Frame pixel 48 shows a point 1/12 pixel past the centre, which was sampled at the voxel
    // (40, 40, 4): its value lies between that voxel's and the next one's along x, as linear
    // colour (the frame stores no sRGB).
    const auto linear = [](int byte) {
        const double c = byte / 255.0;
        return 255.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    };
    const double a = linear(LvTest::Gray(0, 40, 40, 4)), b = linear(LvTest::Gray(0, 41, 40, 4));
    const std::array<uint8_t, 4> pixel = ReadPixel(m_frame->GetFramebuffer(), 48, 48);
    EXPECT_GE(pixel[0], std::min(a, b) - 3.0);
    EXPECT_LE(pixel[0], std::max(a, b) + 3.0);
    EXPECT_EQ(pixel[0], pixel[1]);
    EXPECT_EQ(pixel[0], pixel[2]);
}

TEST_F(VoxelProjectPictureTest, TheCitationPanelStandsBelowTheVolumeFacingMinusY)
{
    const std::string path = Make("citedpicture", Raster::R16, 1);
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        project.SetCitation("A. Author\nJournal of Volumes 1 (2026)");
        project.Close();
    }
    VoxelProject* project = OpenPlaced(path);
    ASSERT_NE(project->GetCitationTexture(), nullptr);
    const bool wasShown = ConfigManager::GetBoolVariable("showCitation");
    // Only the panel: the box's edges would run through its corner.
    project->StopFadingBoundingBox();
    project->SetBoundingBoxEnabled(false, glm::ivec4(255));

    // The panel's corners, from the box's lower corner and the panel size (0.00015 world units
    // per pixel, a 0.0015 border), carried into the world.
    ITransformation* t = project->GetTransformation();
    const glm::mat4 k = t->GetCorrectedTransform();
    const float s = t->WorldLengthToLocal(1.0f);
    const glm::vec3 low = t->GetBoundingBox().min;
    const glm::vec2 size(project->GetCitationPanelSize());
    const glm::vec2 half = (0.00015f * size + 0.0015f) * s;
    const glm::vec2 centre = glm::vec2(low.x, low.z) + 0.00015f * size * s;
    auto world = [&](float dx, float dz)
    { return glm::vec3(k * glm::vec4(centre.x + dx, low.y - 0.009f * s, centre.y + dz, 1.0f)); };
    const glm::vec3 middle = world(0.0f, 0.0f);
    const glm::vec3 outward = glm::normalize(glm::vec3(k * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f)));
    // Close enough that the panel fills about half the view.
    const float width = glm::length(world(half.x, 0.0f) - world(-half.x, 0.0f));
    OctreeTest::AimCamera(m_camera, middle + 2.0f * width * outward, middle, 45.0f, Size);
    m_camera.SetNearFar(0.1f * width, 10.0f);
    m_camera.UpdateProjection();

    auto picture = [&](bool show)
    {
        ConfigManager::m_variables.SetBoolVariable("showCitation", show);
        project->Update(0.0f);
        ClearView(glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
        // The project's annotations are drawn in its corrected frame.
        project->GetGrFront()->Draw(m_camera, k);
        std::vector<uint8_t> pixels = ReadPicture();
        glDisable(GL_FRAMEBUFFER_SRGB);
        return pixels;
    };
    auto changed = [](const std::vector<uint8_t>& rgba, int x, int y)
    {
        const uint8_t* p = &rgba[size_t(y * Size + x) * 4];
        return std::abs(p[0] - 128) > 8 || std::abs(p[1] - 128) > 8 || std::abs(p[2] - 128) > 8;
    };
    // The panel's rectangle in pixels (rows from the bottom, as read).
    glm::vec2 lo(1e9f), hi(-1e9f);
    for (const glm::vec2 sign : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(-1, 1), glm::vec2(1, 1)})
    {
        const glm::vec4 clip =
            m_camera.GetProjectionMatrix() * m_camera.GetViewMatrix() * glm::vec4(world(sign.x * half.x, sign.y * half.y), 1.0f);
        const glm::vec2 pixel = (glm::vec2(clip) / clip.w * 0.5f + 0.5f) * float(Size);
        lo = glm::min(lo, pixel);
        hi = glm::max(hi, pixel);
    }
    ASSERT_GT(hi.x - lo.x, 20.0f) << "the panel is seen large enough to measure";

    const std::vector<uint8_t> shown = picture(true);
    const std::vector<uint8_t> hidden = picture(false);
    EXPECT_TRUE(DrainGLErrors().empty());
    int inner = 0, innerChanged = 0, outerChanged = 0, hiddenChanged = 0;
    for (int y = 0; y < Size; ++y)
    {
        for (int x = 0; x < Size; ++x)
        {
            const glm::vec2 p(float(x) + 0.5f, float(y) + 0.5f);
            const glm::vec2 margin = 0.15f * (hi - lo);
            if (glm::all(glm::greaterThan(p, lo + margin)) && glm::all(glm::lessThan(p, hi - margin)))
            {
                ++inner;
                innerChanged += changed(shown, x, y);
            }
            if (glm::any(glm::lessThan(p, lo - 2.0f)) || glm::any(glm::greaterThan(p, hi + 2.0f)))
                outerChanged += changed(shown, x, y);
            hiddenChanged += changed(hidden, x, y);
        }
    }
    EXPECT_GE(innerChanged, inner * 95 / 100) << "the dark background covers the panel";
    EXPECT_EQ(outerChanged, 0) << "nothing outside the panel";
    EXPECT_EQ(hiddenChanged, 0) << "without \"showCitation\" nothing is drawn";
    ConfigManager::m_variables.SetBoolVariable("showCitation", wasShown);
}

namespace
{

// The orthogonal patches drawn by the project's own hook show its data as its volume would:
// through the colour of its channel, and through its palette, the high values taking the
// palette's first rows and the low values its last, as the volume's drawing reads it.
TEST_F(VoxelProjectPictureTest, SlicePatchesTakeTheProjectsChannelColourAndPalette)
{
    // One channel: 60000 in the lower x half, 10000 in the upper (0.92 and 0.15 of the range).
    VoxelProject* project =
        OpenPlaced(Make("patches", Raster::R16, 1, [](int x, int, int, int, int) { return x < Edge / 2 ? 60000u : 10000u; }));
    Picture(*project);
    OctreeDriver& octree = *project->GetOctree();
    // Three patches through the volume's centre, twice as wide as the volume (so that their
    // slab holds a sample everywhere): the first lies in the x-z plane and faces the viewer;
    // the other two are seen edge-on along the volume's middle column and row.
    const auto patches = [&]() {
        octree.EnableOrthogonalPatches(true);
        octree.SetOrthogonalPatches(glm::vec3(0.0f), glm::mat4(1.0f), float(2 * Edge));
        octree.RenderOrthogonalPatches();
        ClearView();
        project->OnNonUIRender(m_frame->GetDepthTexture()->GetName(), false, &m_camera);
        project->ResetDataSliceRenderer();
        return ReadPicture();
    };
    // The share of the lit pixels of a square in the upper quarter of the volume's picture,
    // over its lower x half (the high values, on the left) or its upper x half, whose
    // brightest component is c (0 red, 1 green, 2 blue).
    const auto share = [](const std::vector<uint8_t>& rgba, bool high, int c) {
        int lit = 0, hue = 0;
        const int x0 = high ? Size * 31 / 100 : Size * 53 / 100;
        for (int y = Size * 3 / 10; y < Size * 4 / 10; ++y)
            for (int x = x0; x < x0 + Size * 8 / 100; ++x)
            {
                const uint8_t* p = &rgba[size_t(y * Size + x) * 4];
                if (p[0] + p[1] + p[2] <= 12)
                    continue;
                ++lit;
                hue += p[c] > p[(c + 1) % 3] && p[c] > p[(c + 2) % 3] ? 1 : 0;
            }
        EXPECT_GT(lit, 5) << "the patch is not in the picture";
        return float(hue) / float(std::max(lit, 1));
    };
    // A palette of three bands, one row per grey level as the engine keeps palettes: its
    // first rows (the high values) red, its middle green, its last rows (the low values) blue.
    RenderSchemes& schemes = *project->GetRenderSchemes();
    Raster palette = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(1, 255, 1));
    for (int r = 0; r < 255; ++r)
        palette.GetScanLinePtr(r, 0)[r < 85 ? 0 : r < 170 ? 1 : 2] = 255;
    schemes.AddPalette("bands", palette);
    schemes.SetCurrentRenderID(1);
    RenderSchemes::Render& mip = *schemes.GetCurrentRender();
    // The volume and its patches alike: the channels in their colour (blue here), or through
    // the palette, each or as one value: the high half red and the low half blue, also where
    // the patch's slab covers a pixel only in part.
    const struct
    {
        const char* name;
        bool channels, palettePerChannel;
        VoxelProject::Colors colour;
        int highHue, lowHue;
    } renders[] = {
        {"the channel in its colour", true, false, VoxelProject::COLOR_BLUE, 2, 2},
        {"each channel through the palette", true, true, VoxelProject::COLOR_WHITE, 0, 2},
        {"the one value through the palette", false, false, VoxelProject::COLOR_WHITE, 0, 2},
    };
    for (const auto& render : renders)
    {
        SCOPED_TRACE(render.name);
        project->SetColorIdForChannel(0, render.colour);
        // The palette per channel needs the channels: on after them, off before them.
        mip.EnableOption("COLORMAP", false, false);
        mip.EnableOption("COLORRGB", render.channels, false);
        mip.EnableOption("COLORMAP", render.palettePerChannel, false);
        ASSERT_EQ(mip.IsOptionEnabled("COLORRGB"), render.channels);
        ASSERT_EQ(mip.IsOptionEnabled("COLORMAP"), render.palettePerChannel);
        octree.EnableOrthogonalPatches(false);
        const std::vector<uint8_t> volume = Picture(*project);
        const std::vector<uint8_t> picture = patches();
        const struct
        {
            const char* what;
            const std::vector<uint8_t>& rgba;
            bool high;
            int hue;
        } looks[] = {
            {"the volume's high values", volume, true, render.highHue},
            {"the volume's low values", volume, false, render.lowHue},
            {"the patches' high values", picture, true, render.highHue},
            {"the patches' low values", picture, false, render.lowHue},
        };
        for (const auto& look : looks)
            EXPECT_GT(share(look.rgba, look.high, look.hue), 0.95f) << look.what;
    }
    octree.EnableOrthogonalPatches(false);
}

} // namespace
