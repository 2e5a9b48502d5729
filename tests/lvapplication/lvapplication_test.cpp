// The application object: start-up from the resource archive, initialisation with and
// without graphics, and its release.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/renderschemes/render.h"
#include "enginefixture.h"
#include "glcontext.h"
#include "lvapplication/lvapplication.h"
#include "platform/username.h"
#include "sbframework/camera.h"
#include "sbframework/camerafreeflightcontroller.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

// An archive holding one "buildInfo.txt" with the given text.
void WriteArchive(const std::filesystem::path& archive, const std::string& buildInfo)
{
    // The loose text file takes the archive's full name plus a suffix, as in "data.sb.buildInfo",
    // so archives written to different folders never share a source file.
    const std::filesystem::path source = archive.string() + ".buildInfo";
    LvTest::WriteWholeFile(source, buildInfo);
    SB::FileHandle output = SB::FileSystem::OpenFile(archive, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    // A fatal assertion leaves only the function it stands in. If this one fails, the helper
    // returns and the calling test runs on without a complete archive, so the first failure in the
    // log is the one to read.
    ASSERT_TRUE(output.Valid());
    ZipWriter writer(output);
    ASSERT_TRUE(writer.AddFile("buildInfo.txt",
                               SB::FileSystem::OpenFile(source, SB::IFile::FILE_READ, SB::Location::WorkingDir), 8));
}

} // namespace

TEST(LvApplicationTest, ColourMarkupText)
{
    // The alpha byte moves from the front of the integer to the end of the text: FF 10 20 30
    // becomes 10 20 30 ff, in lower case.
    EXPECT_EQ(argbInt2rgbaHexStr(int(0xFF102030u)), "102030ff");
    EXPECT_EQ(argbInt2rgbaHexStr(0), "00000000");
    // The top bit is set here, so the int is negative. The alpha must still come out as the two
    // digits 80, without any sign extension.
    EXPECT_EQ(argbInt2rgbaHexStr(int(0x80FF0001u)), "ff000180");
    // This is the free function, which returns a number, not the member of lvApplication that
    // returns a string.
    EXPECT_EQ(GetBuildNumber(), -1);
}

TEST(LvApplicationTest, FreeOfAFreedApplicationOnlyWarns)
{
    LvTest::ScopedLogCapture log;
    lvApplication app;
    // An application that was never initialised already counts as freed, which is why the single
    // Free below is enough to draw the warning.
    EXPECT_FALSE(app.IsInitialised());
    app.Free();
    EXPECT_NE(log.Text().find("lvApplication::Free() was called, but lvApplication has already been freed!"),
              std::string::npos);
}

// One scenario in one process, because the archive is mounted once per process: the parent
// folder's archive wins, the build strings come from it, and a second set-up neither mounts
// again nor looks for an archive again.
TEST(LvApplicationTest, SetupFileSystemMountsTheParentsArchiveOnce)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::TempDir folder;
    std::filesystem::create_directories(folder / "work");
    // The two archives carry different build numbers, so the number read back tells which one was
    // mounted: 1234 for the parent's, 99 for the one in the working directory.
    WriteArchive(folder / "data.sb", "BUILD: 1234\nGIT_DESCRIBE: v1.2-3-gabc\n");
    WriteArchive(folder / "work" / "data.sb", "BUILD: 99\nGIT_DESCRIBE: wrong\n");
    // Declared after the temporary folder, so it is destroyed before the folder is.
    LvTest::ScopedCurrentDirectory workingDir(folder / "work");

    LvTest::ScopedLogCapture log;
    lvApplication app;
    app.SetupFileSystem();
    EXPECT_EQ(app.GetBuildNumber(), "1234");
    EXPECT_EQ(app.GetGitDescribe(), "v1.2-3-gabc");
    EXPECT_NE(log.Text().find("BUILD: 1234"), std::string::npos);
    EXPECT_NE(log.Text().find("GIT_DESCRIBE: v1.2-3-gabc"), std::string::npos);
    EXPECT_EQ(dialogs->AssertionCount(), 0u);
    // GUI panels and their colour variables are read from "Menus/".
    EXPECT_EQ(GUILoader::GetInstance().GetFolder(), "Menus/");

    // Without any archive a new search would raise "Missing data.sb"; the mounted one stays.
    std::filesystem::remove(folder / "data.sb");
    // Both archives have to go. If either stayed, a repeated search could find it and raise no
    // dialog, and the check below would prove nothing.
    std::filesystem::remove(folder / "work" / "data.sb");
    lvApplication second;
    second.SetupFileSystem();
    EXPECT_EQ(dialogs->AssertionCount(), 0u);
    // Both files are gone and this is a new object, so 1234 can only come from what the first
    // set-up left in the process.
    EXPECT_EQ(second.GetBuildNumber(), "1234");
}

TEST(LvApplicationTest, InitWithoutGraphicsBuildsOnlyTheCore)
{
    LvTest::ScopedLumivoxRoot root;
    lvApplication app;
    // Chosen before Init, which decides by it whether the window-dependent objects are built. The
    // null pointers below are the expected result and not a failed start, since Init still returns
    // 0.
    app.SetHasGlfw(false);
    ASSERT_EQ(app.Init(), 0);
    ASSERT_TRUE(app.IsInitialised());
    EXPECT_EQ(app.GetCore().GetEventManager(), nullptr);
    EXPECT_EQ(app.GetCore().GetCamera(), nullptr);
    EXPECT_EQ(app.GetCameraController(), nullptr);
    EXPECT_EQ(app.GetOffscreenFBO(), nullptr);
    EXPECT_EQ(app.GetLocalServer(), nullptr);
    EXPECT_EQ(app.GetSwapInterval(), 1);

    // The capture begins after Init, so the log holds only what the calls to Free and later steps
    // write.
    LvTest::ScopedLogCapture log;
    app.Free();
    EXPECT_FALSE(app.IsInitialised());
    // The captured text accumulates, so the absence of the warning has to be checked before the
    // second Free adds it.
    EXPECT_EQ(log.Text().find("already been freed"), std::string::npos);
    app.Free();
    EXPECT_NE(log.Text().find("already been freed"), std::string::npos);

    // A freed application starts again; a second Init on it keeps the Core it has.
    ASSERT_EQ(app.Init(), 0);
    EXPECT_TRUE(app.IsInitialised());
    // The address is kept for comparison: a repeated Init that rebuilt the Core would normally
    // show up as a different pointer.
    const Core* core = app.GetCorePointer();
    // The recorder starts after the successful restart, so the one assertion counted below belongs
    // to the repeated Init alone.
    LvTest::ScopedDialogRecorder dialogs;
    // The repeated call still reports success with 0; the raised assertion is the only sign that
    // it was refused.
    EXPECT_EQ(app.Init(), 0);
    EXPECT_EQ(app.GetCorePointer(), core);
    EXPECT_EQ(dialogs->CountAssertions("lvApplication::Init was called on an initialised application"), 1u);
}

class LvApplicationGraphicsTest : public LvTest::EngineGLTest
{
protected:
    // As a member of the fixture it is constructed before SetUp and destroyed after TearDown, so
    // the root is in place for the whole life of the GL test.
    LvTest::ScopedLumivoxRoot m_root;
};

TEST_F(LvApplicationGraphicsTest, InitBuildsTheDesktopObjectsFromTheSettings)
{
    // These four values are ones that Init must correct or use in a special way. They are set
    // first because Init reads them while it builds its objects and writes corrected values back,
    // which the checks further down rely on.
    ConfigManager::SetIntVariable("skyboxID", -5);
    ConfigManager::SetIntVariable("videoCaptureResolution", 1000);
    ConfigManager::SetStringVariable("avatarName", "");
    ConfigManager::SetBoolVariable("dvrStressTest", true);

    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    lvApplication app;
    app.SetHasGlfw(true);
    app.SetDPI(72, 72);
    SB::ShaderManager::GetInstance().SetShaderPath("shaders/"); // as the file-system set-up does
    ASSERT_EQ(app.Init(), 0);
    const Core& core = app.GetCore();
    // The sky renderer with the configured sky, the FXAA pass, and the lighting globals the
    // material list declares.
    ASSERT_NE(app.GetSkyRenderer(), nullptr);
    // The renderer must receive the corrected number: -5 becomes -1, the same value that the
    // setting holds afterwards.
    EXPECT_EQ(app.GetSkyRenderer()->GetSkyboxId(), -1);
    EXPECT_EQ(app.GetPostProcessing().GetPassCount(), 1u);
    SB::MaterialLibrary& materials = SB::MaterialLibrary::GetInstance();
    // Each global is a vector of three equal components, so one expected number per name is
    // enough.
    for (const auto& [name, value] : {std::pair{"u_sunDirection", 1.0f}, std::pair{"u_sunLuminance", 1.0f},
                                      std::pair{"u_skyLuminance", 0.5f}})
    {
        const SB::Parameter* global = materials.FindGlobalParameter(name);
        ASSERT_NE(global, nullptr) << name;
        for (uint32_t slot = 0; slot < 3; ++slot)
        {
            float stored = 0.0f;
            // The four bytes of a slot are copied into a float, which reads the stored bit pattern
            // without converting it. GetSlot gives the first component and the next two follow
            // directly.
            std::memcpy(&stored, &materials.GetGlobalValues().at(global->GetSlot() + slot), 4);
            EXPECT_EQ(stored, value) << name;
        }
    }
    ASSERT_NE(core.GetCamera(), nullptr);
    ASSERT_NE(app.GetCameraController(), nullptr);
    EXPECT_NE(app.GetToolchain(), nullptr);
    EXPECT_EQ(core.GetVRWorldTransform()->GetPosition(), glm::vec3(0.0f, -1.5f, 1.5f));
    EXPECT_EQ(core.GetCamera()->GetUp(), glm::vec3(0.0f, 0.0f, 1.0f));
    // The ATI query stands in where the NVX extension is missing (llvmpipe has neither).
    EXPECT_TRUE(core.GetVRamSizeGLint() == 0x9049 || core.GetVRamSizeGLint() == 0x87FC);
    // The text engine has its program and the font description.
    TextEngine& text = TextEngine::GetInstance();
    ASSERT_NE(text.GetProgram(), nullptr);
    EXPECT_NE(text.GetProgram()->GetProgram(), SB::Shader::NO_PROGRAM);
    EXPECT_TRUE(text.IsInitialised());
    EXPECT_FALSE(text.GetFontStyles().empty());

    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("dvrStressTest"));
    // An empty avatar name is filled with the platform's user name.
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), SB::Platform::GetUserName());
    int width = 0;
    int height = 0;
    ASSERT_NE(app.GetOffscreenFBO(), nullptr);
    app.GetOffscreenFBO()->GetSize(width, height);
    // The width follows from the height at 16:9 and is cut, not rounded: 1000 * 16 / 9 = 1777.8
    // gives 1777.
    EXPECT_EQ(width, 1777);
    EXPECT_EQ(height, 1000);
    ASSERT_NE(app.GetPostProcessingFBO(), nullptr);
    app.GetPostProcessingFBO()->GetSize(width, height);
    EXPECT_EQ(width, 1777);

    // The camera controller receives the desktop keys through the Core's event manager.
    SB::BasicEvents::OnKeyEvent key;
    key.key = SB::BasicEvents::KEY_W;
    key.action = SB::BasicEvents::KEY_ACTION_PRESS;
    // This has to be a copy. A reference to the live position would change with it, and the
    // comparison after the update would fail.
    const glm::vec3 before = core.GetVRWorldTransform()->GetPosition();
    app.OnKeyPressed(key);
    // Half a second of simulated time passes while the key counts as held, since no release was
    // sent.
    app.Update(0.5f);
    EXPECT_NE(core.GetVRWorldTransform()->GetPosition(), before);

    // The render schemes were read with the context current; Free releases them.
    EXPECT_GE(RenderSchemes::GetSchemeRenders().size(), 4u);
    EXPECT_EQ(RenderSchemes::GetOldPalettes().size(), 16u);

    // Freed explicitly, not left to the destructor, so that the emptied state can be inspected
    // while the object and the GL context still exist.
    app.Free();
    EXPECT_EQ(app.GetCameraController(), nullptr);
    EXPECT_EQ(app.GetSkyRenderer(), nullptr);
    EXPECT_EQ(app.GetPostProcessing().GetPassCount(), 0u);
    EXPECT_EQ(app.GetOffscreenFBO(), nullptr);
    EXPECT_TRUE(RenderSchemes::GetSchemeRenders().empty());
    EXPECT_TRUE(RenderSchemes::GetPalettes().empty());
    EXPECT_FALSE(text.IsInitialised());
    EXPECT_EQ(text.GetProgram(), nullptr);
    // Checked last, so it covers GL errors left by start-up, the update and the release together.
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(LvApplicationGraphicsTest, SettingsThatNeedNoChangeStay)
{
    ConfigManager::SetIntVariable("skyboxID", 3);
    // A small height is accepted as it is, and here the 16:9 width comes out whole: 108 * 16 / 9 =
    // 192.
    ConfigManager::SetIntVariable("videoCaptureResolution", 108);
    ConfigManager::SetStringVariable("avatarName", "Ada");
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);
    ASSERT_NE(app.GetSkyRenderer(), nullptr);
    EXPECT_EQ(app.GetSkyRenderer()->GetSkyboxId(), 3);
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), "Ada");
    int width = 0;
    int height = 0;
    app.GetOffscreenFBO()->GetSize(width, height);
    EXPECT_EQ(width, 192);
    EXPECT_EQ(height, 108);
}

TEST_F(LvApplicationGraphicsTest, TheODemoKeyTogglesDemoMode)
{
    // The starting value is fixed here because the key only inverts the setting, so the expected
    // results depend on it.
    ConfigManager::SetBoolVariable("demoMode", false);
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    SB::BasicEvents::OnKeyEvent key;
    key.key = 14;
    key.action = SB::BasicEvents::KEY_ACTION_PRESS;
    app.OnKeyPressed(key);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    // Only the release toggles. The press above left the setting false, and this release turns it
    // on.
    key.action = SB::BasicEvents::KEY_ACTION_RELEASE;
    app.OnKeyPressed(key);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
    // A second release with no press between them toggles again, so the handler does not require a
    // matching press.
    app.OnKeyPressed(key);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
}

TEST_F(LvApplicationGraphicsTest, EscapeLeavesFullScreenAndVTogglesTheStartScreen)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    VRSelector& selector = *app.GetCore().GetVRSelector();
    bool fullscreen = false;
    int switches = 0;
    // These handlers stand in for the real window: the first reports the local flag, the second
    // sets it and counts how often it was asked to.
    selector.SetWindowModeHandlers([&fullscreen] { return fullscreen; },
                                   [&fullscreen, &switches](bool on) {
                                       fullscreen = on;
                                       ++switches;
                                   });
    const int ESCAPE = 38, V = 25;
    // Each row gives one key event with the state before and after it. In the last row V shows the
    // hidden start screen again while full screen stays on, so the two keys act independently.
    const struct
    {
        int key;
        int action;
        bool fullscreen, hidden;          // before
        bool fullscreenAfter, hiddenAfter; // after
        int switches;
    } cases[] = {
        {ESCAPE, SB::BasicEvents::KEY_ACTION_PRESS, true, false, true, false, 0},
        {ESCAPE, SB::BasicEvents::KEY_ACTION_RELEASE, true, false, false, false, 1},
        {ESCAPE, SB::BasicEvents::KEY_ACTION_RELEASE, false, false, false, false, 0}, // a window stays a window
        {V, SB::BasicEvents::KEY_ACTION_PRESS, false, false, false, false, 0},
        {V, SB::BasicEvents::KEY_ACTION_RELEASE, false, false, false, true, 0},
        {V, SB::BasicEvents::KEY_ACTION_RELEASE, true, true, true, false, 0},
    };
    for (const auto& c : cases)
    {
        fullscreen = c.fullscreen;
        selector.SetIsHidden(c.hidden);
        // Reset after the starting state is set, so that only switches caused by the key event are
        // counted.
        switches = 0;
        SB::BasicEvents::OnKeyEvent key;
        key.key = c.key;
        key.action = c.action;
        app.OnKeyPressed(key);
        EXPECT_EQ(fullscreen, c.fullscreenAfter) << c.key << " " << c.action;
        EXPECT_EQ(selector.GetIsHidden(), c.hiddenAfter) << c.key << " " << c.action;
        // The count catches what the flag cannot: in the third row a needless switch to windowed
        // mode would leave fullscreen at false, just as expected.
        EXPECT_EQ(switches, c.switches) << c.key << " " << c.action;
    }
    // The handlers refer to fullscreen and switches, which are declared after app and so are
    // destroyed before it. Freeing here runs the release while both still exist.
    app.Free();
}

TEST_F(LvApplicationGraphicsTest, TheNKeyShowsAndHidesTheRoomOnRelease)
{
    lvApplication app;
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    // The pointer comes from the application's Core, so it is used only before Free.
    const RoomManager* room = app.GetCore().GetRoom();
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(room->GetRoomVisibilityState());
    SB::BasicEvents::OnKeyEvent key;
    key.key = 27;
    key.action = SB::BasicEvents::KEY_ACTION_PRESS;
    app.OnKeyPressed(key);
    // The press must change nothing; the two releases that follow hide the room and then show it
    // again.
    EXPECT_TRUE(room->GetRoomVisibilityState());
    key.action = SB::BasicEvents::KEY_ACTION_RELEASE;
    app.OnKeyPressed(key);
    EXPECT_FALSE(room->GetRoomVisibilityState());
    app.OnKeyPressed(key);
    EXPECT_TRUE(room->GetRoomVisibilityState());
    app.Free();
}
