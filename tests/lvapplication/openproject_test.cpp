// Opening projects by path: library entries made or reused, the placeholder names that are
// always made afresh, a second project of a name listed apart, refused paths that change nothing, and the card restore that opens the
// named projects on a later frame.

#include <gtest/gtest.h>

#include "../projectfileio/blocktesting.h"

#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "scopedenv.h"
#include "datalibraries/volumelibrary.h"
#include "lvapplication/lvapplication.h"
#include "misc/base64.h"
#include "projects/itransformation.h"
#include "projectfileio/projectio.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "scopedenv.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"

namespace
{

// Notes whether the main volume drew foveated when the render was read back.
class GrabRecordingApplication : public lvApplication
{
public:
    Raster GrabScreen(glm::ivec2 size, bool withAlpha) override
    {
        const VoxelProject* volume = BaseProject::ToVoxelProject(GetCore().GetProject());
        foveatedAtGrab.push_back(volume != nullptr && volume->GetIsFoveatedEnabled());
        return lvApplication::GrabScreen(size, withAlpha);
    }
    std::vector<bool> foveatedAtGrab;
};

// The card restore goes through the menus, which exist with graphics.
class OpenProjectTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::SetIntVariable("videoCaptureResolution", 0);
        m_app.SetHasGlfw(true);
        ASSERT_EQ(m_app.Init(), 0);
        ASSERT_NE(Library(), nullptr);
        TaskManager::GetInstance().Update(); // nothing left over
    }
    void TearDown() override
    {
        // The restore runs as a main-thread task: let it finish before the Core goes.
        TaskManager::GetInstance().Update();
        m_app.Free();
        LvTest::EngineGLTest::TearDown();
    }

    VolumeLibrary* Library() { return m_app.GetCore().GetVolumeLibrary(); }

    // A small finished native project <folder>/<name>/<name>.lvg.
    std::string MakeProject(const std::string& name)
    {
        return LvTest::CreateFinishedProject(m_folder.Path(), name, Raster::R8, glm::ivec3(8), 1, 0).string();
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::TempDir m_folder;
    GrabRecordingApplication m_app;
};

} // namespace

TEST_F(OpenProjectTest, AProjectGetsALibraryEntryAndIsOpenedByTheCardRestore)
{
    const std::string path = MakeProject("alpha");
    ASSERT_TRUE(ProjectIO::IsAProjectFile(path));
    ASSERT_TRUE(m_app.OpenProjectByPath(path, "", false));
    ASSERT_TRUE(Library()->HasEntry("alpha"));
    const VolumeLibrary::LibraryEntry entry = Library()->GetEntry("alpha");
    EXPECT_EQ(std::filesystem::path(entry.path), std::filesystem::path(path));
    EXPECT_TRUE(entry.local);
    EXPECT_FALSE(entry.mandatory);
    // The entry is saved: a second library object reads it from the file.
    VolumeLibrary reread;
    reread.ReloadLibrary();
    EXPECT_TRUE(reread.HasEntry("alpha"));

    // Nothing is open until the restore has run on a later frame.
    EXPECT_EQ(m_app.GetCore().GetProject(), nullptr);
    TaskManager::GetInstance().Update();
    ASSERT_NE(m_app.GetCore().GetProject(), nullptr);
    EXPECT_EQ(m_app.GetCore().GetProject()->GetProjectName(), "alpha");
    // No attached path: the card names none ("\n"), so none is opened.
    EXPECT_EQ(m_app.GetCore().GetAttachedProject(), nullptr);
}

TEST_F(OpenProjectTest, AnAttachedProjectIsNamedOnTheCardAndOpenedBesideTheMain)
{
    const std::string main = MakeProject("main");
    const std::string second = MakeProject("second");
    ASSERT_TRUE(m_app.OpenProjectByPath(main, second, false));
    EXPECT_TRUE(Library()->HasEntry("second"));
    TaskManager::GetInstance().Update();
    ASSERT_NE(m_app.GetCore().GetAttachedProject(), nullptr);
    EXPECT_EQ(m_app.GetCore().GetAttachedProject()->GetProjectName(), "second");
}

// An entry of the name whose file is gone (moved, or on a disk not mounted now) stays as the
// user keeps it, and the project asked for opens under an entry of its own.
TEST_F(OpenProjectTest, AnEntryOfAMissingFileIsKeptAndNeverOpenedInsteadButThePlaceholdersAreMadeAfresh)
{
    const std::string beta = MakeProject("beta");
    const std::string empty = MakeProject("empty");
    const std::string empty2 = MakeProject("empty2");
    for (const char* name : {"beta", "empty", "empty2"})
    {
        VolumeLibrary::LibraryEntry stale;
        stale.name = name;
        stale.path = std::string("/elsewhere/") + name + ".lvg";
        Library()->PutEntry(stale, std::string(), true);
    }
    ASSERT_TRUE(m_app.OpenProjectByPath(beta, "", false));
    TaskManager::GetInstance().Update();
    EXPECT_EQ(Library()->GetEntry("beta").path, "/elsewhere/beta.lvg");
    EXPECT_EQ(std::filesystem::path(Library()->GetEntry("beta (2)").path), std::filesystem::path(beta));
    const VoxelProject* opened = BaseProject::ToVoxelProject(m_app.GetCore().GetProject());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(opened->GetProjectFilePath(), beta)) << opened->GetProjectFilePath();
    ASSERT_TRUE(m_app.OpenProjectByPath(empty, empty2, true));
    EXPECT_EQ(std::filesystem::path(Library()->GetEntry("empty").path), std::filesystem::path(empty));
    EXPECT_EQ(std::filesystem::path(Library()->GetEntry("empty2").path), std::filesystem::path(empty2));
}

// Two projects of one name in two folders: the library's entry of the name is never taken for
// the other file, which would open the first project in place of the one asked for. The second
// gets an entry of its own (reused when it is opened again) and is the project that opens.
TEST_F(OpenProjectTest, AProjectNamedLikeAnotherLibraryEntryOpensItself)
{
    const std::string first = MakeProject("gamma");
    LvTest::TempDir other;
    const std::string second = LvTest::CreateFinishedProject(other.Path(), "gamma", Raster::R8, glm::ivec3(8), 1, 0).string();
    ASSERT_TRUE(m_app.OpenProjectByPath(first, "", false));
    TaskManager::GetInstance().Update();
    ASSERT_TRUE(m_app.OpenProjectByPath(second, "", false));
    TaskManager::GetInstance().Update();
    const VoxelProject* opened = BaseProject::ToVoxelProject(m_app.GetCore().GetProject());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(opened->GetProjectFilePath(), second)) << opened->GetProjectFilePath();
    EXPECT_EQ(std::filesystem::path(Library()->GetEntry("gamma").path), std::filesystem::path(first));
    EXPECT_EQ(std::filesystem::path(Library()->GetEntry("gamma (2)").path), std::filesystem::path(second));

    ASSERT_TRUE(m_app.OpenProjectByPath(second, "", false));
    EXPECT_FALSE(Library()->HasEntry("gamma (3)"));
    TaskManager::GetInstance().Update();
}

TEST_F(OpenProjectTest, PathsThatAreNoProjectFilesChangeNothing)
{
    const std::string good = MakeProject("good");
    LvTest::WriteWholeFile(m_folder / "notes.lvg", "not a project");
    const size_t before = Library()->GetLibraryEntries().size();
    const struct
    {
        std::string path;
        std::string attached;
    } cases[] = {
        {(m_folder / "missing.lvg").string(), ""},
        {(m_folder / "notes.lvg").string(), ""},
        {good, (m_folder / "notes.lvg").string()},
    };
    for (const auto& c : cases)
    {
        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(m_app.OpenProjectByPath(c.path, c.attached, false)) << c.path << " + " << c.attached;
        EXPECT_NE(log.Text().find("Not a project: \"" + c.path + "\""), std::string::npos) << log.Text();
        EXPECT_EQ(Library()->GetLibraryEntries().size(), before);
        EXPECT_FALSE(Library()->HasEntry("good"));
    }
    TaskManager::GetInstance().Update();
    EXPECT_EQ(m_app.GetCore().GetProject(), nullptr);
}

TEST_F(OpenProjectTest, CloseOpenedProjectReturnsToTheStart)
{
    const std::string path = MakeProject("gamma");
    ASSERT_TRUE(m_app.OpenProjectByPath(path, "", false));
    TaskManager::GetInstance().Update();
    ASSERT_NE(m_app.GetCore().GetProject(), nullptr);
    m_app.CloseOpenedProject();
    EXPECT_EQ(m_app.GetCore().GetProject(), nullptr);
    // Nothing open: closing again does nothing.
    m_app.CloseOpenedProject();
}

TEST_F(OpenProjectTest, OffScreenRendersDrawTheVolumeUnfoveatedAndRestoreIt)
{
    ASSERT_TRUE(m_app.OpenProjectByPath(MakeProject("delta"), "", false));
    TaskManager::GetInstance().Update();
    VoxelProject* volume = BaseProject::ToVoxelProject(m_app.GetCore().GetProject());
    ASSERT_NE(volume, nullptr);
    for (bool foveated : {true, false})
    {
        volume->SetFoveated(foveated);
        ASSERT_EQ(volume->GetIsFoveatedEnabled(), foveated);
        const Raster picture = m_app.OffScreenRender(glm::ivec2(32, 18), false, 60.0f);
        EXPECT_EQ(picture.GetSize(), glm::ivec3(32, 18, 1));
        ASSERT_FALSE(m_app.foveatedAtGrab.empty());
        EXPECT_FALSE(m_app.foveatedAtGrab.back()) << foveated;
        EXPECT_EQ(volume->GetIsFoveatedEnabled(), foveated);
    }
}

TEST_F(OpenProjectTest, SavingAPresetWithoutAThumbnailCapturesOneIntoTheLibraryEntry)
{
    ASSERT_TRUE(m_app.OpenProjectByPath(MakeProject("thumb"), "", false));
    TaskManager::GetInstance().Update();
    VoxelProject* volume = BaseProject::ToVoxelProject(m_app.GetCore().GetProject());
    ASSERT_NE(volume, nullptr);
    CaptureManager* capture = m_app.GetCore().GetCaptureManager();
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(Library()->GetEntry("thumb").thumbnail.empty());
    // The volume (random voxels) streams in first.
    volume->LoadFirstFrame();
    for (int frame = 0; frame < 200 && volume->IsBusy(); ++frame)
    {
        m_app.Update(0.016f);
        m_app.DrawAll();
    }
    ASSERT_FALSE(volume->IsBusy());
    volume->GetTransformation()->SetPosition(glm::vec3(0.25f, 0.5f, 1.0f));
    const glm::mat4 placement = volume->GetTransformation()->GetTransform();

    volume->SaveShaderSettings();
    ASSERT_NE(capture->GetCaptureReceiver(), nullptr);
    EXPECT_TRUE(capture->GetIsThumbnailCapture());
    // The next frame's drawing renders the picture off-screen and hands it over.
    m_app.DrawAll();
    EXPECT_FALSE(capture->GetIsThumbnailCapture());
    const Raster picture = capture->GetLastRaster();
    ASSERT_EQ(picture.GetSize(), glm::ivec3(VoxelProject::THUMBNAIL_SIZE, VoxelProject::THUMBNAIL_SIZE, 1));
    // The thumbnail camera looks at the (cubic) volume from one unit away: its voxels fill
    // the picture.
    int lit = 0;
    for (int y = 0; y < picture.GetSize().y; ++y)
        for (int x = 0; x < picture.GetSize().x; ++x)
        {
            const uint8_t* p = picture.GetScanLinePtr(y, 0) + size_t(x) * picture.GetBytesPerVoxel();
            lit += p[0] + p[1] + p[2] > 30 ? 1 : 0;
        }
    EXPECT_GT(lit, 135 * 135 / 2);
    // The thumbnail camera put the volume at its default place only for the picture.
    const glm::mat4 after = volume->GetTransformation()->GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(after[c][r], placement[c][r], 1e-5f);

    // Encoded on a worker, filed on the engine thread.
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Update();
    const std::string png = Base64Decode(Library()->GetEntry("thumb").thumbnail);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto bigEndian = [&png](size_t at)
    { return (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]); };
    EXPECT_EQ(bigEndian(16), 135u);
    EXPECT_EQ(bigEndian(20), 135u);

    // The one-shot receiver is gone after the next update; a project with a thumbnail asks
    // for none.
    m_app.Update(0.016f);
    EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
    volume->SaveShaderSettings();
    EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
}
