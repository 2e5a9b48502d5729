// Opening and closing native projects: what the open sequence accepts and refuses (and that
// refusing changes nothing), files with an embedded archive and a full hash, metadata
// folders kept apart per project file, the open-project table and lock, and the entry
// functions that recognise projects.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "blocktesting.h"
#include "imstesting.h"
#include "metastoretesting.h"
#include "platform/filelock.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"

extern char** environ;

using namespace ProjectIO;
namespace fs = std::filesystem;
using LvTest::Le32;
using LvTest::Le64;
using LvTest::MakeBlock;
using LvTest::SeedOf;

namespace
{

const glm::ivec3 BlockSize(4, 4, 4);

class ProjectOpenTest : public LvTest::ProjectFolderTest
{
protected:
    // A finished project of one frame, height 1, 4 x 4 x 4 R8 blocks, whose metadata holds
    // the citation; returns its blocks file.
    fs::path MakeProject(const std::string& name, const std::string& citation = "")
    {
        return LvTest::CreateFinishedProject(Parent(), name, Raster::R8, BlockSize, 1, 1, citation);
    }

    // Writes a blocks file of the given bytes as the project <name> and returns its folder.
    fs::path WriteProject(const std::string& name, const std::string& bytes)
    {
        const fs::path folder = Parent() / name;
        fs::create_directories(folder);
        LvTest::WriteWholeFile(folder / (name + ".lvg"), bytes);
        return folder;
    }
};

} // namespace

// What the open sequence makes of damaged and foreign files; a refused or unfinished file is
// left byte for byte as it was when the project closes.
TEST_F(ProjectOpenTest, OpeningChecksTheFile)
{
    const std::string good = LvTest::ReadWholeFile(MakeProject("base"));
    const uint64_t n = good.size();
    const BlockIndex index = LvTest::ReadStoredIndex(Parent() / "base" / "base.lvg");
    const uint64_t table = index.indexOffset;

    const auto patched = [&good](uint64_t offset, const std::string& bytes)
    {
        std::string copy = good;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    const std::string emptyTable =
        good.substr(0, table) + Le32(0) + Le32(9) + Le32(0) + Le64(table) + Le32(IO_INDEX_TABLE_DONE);

    struct Case
    {
        const char* name;
        std::string bytes;
        ProjectStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"version1", patched(4, Le32(1)), PS_VALID, nullptr},
        {"version3", patched(4, Le32(3)), PS_INVALID, "The file was created by a newer version of Lumivox."},
        {"magic", patched(0, "XXXX"), PS_INVALID, "Not a Corvantis project file."},
        {"headers", good.substr(0, 36), PS_CONVERSION_WAS_INTERRUPTED, "Lvg file is broken."},
        {"cut", good.substr(0, n - 1), PS_CONVERSION_WAS_INTERRUPTED, "Lvg file is broken."},
        {"count", patched(table + 8, Le32(15)), PS_INVALID, "The file is invalid. Conversion process was interrupted."},
        {"position", patched(n - 12, Le64(36)), PS_INVALID, "The file is invalid. Conversion process was interrupted."},
        {"beyond", patched(n - 12, Le64(n)), PS_INVALID, "Specified file is corrupted."},
        {"nodes", patched(table + 4, Le32(73)), PS_INVALID, "Specified file is corrupted."},
        {"root", patched(table + 12, Le64(0)), PS_INVALID, "Specified file is corrupted."},
        {"rootRecord", patched(index.offsets[0], "XXXX"), PS_INVALID, "Specified file is corrupted."},
        {"empty", emptyTable, PS_INVALID, "Specified file is corrupted."},
        {"header", patched(8, Le32(0xFFFFFFFF)), PS_INVALID, "Specified file is corrupted."},
    };
    for (const Case& c : cases)
    {
        m_recorder->Clear();
        const fs::path folder = WriteProject(c.name, c.bytes);
        {
            Project project = OpenProject(folder);
            EXPECT_EQ(project.GetStatus(), c.status) << c.name;
            if (c.message)
                EXPECT_EQ(m_recorder->CountAssertions(c.message), 1u) << c.name;
            else
                EXPECT_EQ(m_recorder->AssertionCount(), 0u) << c.name;
            if (c.status != PS_VALID)
            {
                EXPECT_FALSE(
                    project.AddBlock(MakeBlock(Raster::R8, BlockSize, 1, true), 0, 0, MemoryReservation(), false))
                    << c.name;
            }
        }
        if (c.status != PS_VALID)
        {
            EXPECT_EQ(LvTest::ReadWholeFile(folder / (std::string(c.name) + ".lvg")), c.bytes) << c.name;
        }
    }
}

// A file carrying its metadata archive and a full hash after the index: the hash is exposed
// as it is, the metadata comes from the embedded archive (a stale metadata folder is not
// used), appends that would overwrite the trailing sections are refused, and closing leaves
// the file unchanged. Without the flag the hash is 256 zero bytes.
TEST_F(ProjectOpenTest, EmbeddedArchiveAndFullHash)
{
    const std::string blocks = LvTest::ReadWholeFile(MakeProject("source", "from the embedded archive"));
    const std::string archive = LvTest::ReadWholeFile(Parent() / "source" / "source.lvm");
    std::string hash;
    for (int i = 0; i < 256; ++i)
        hash += static_cast<char>(255 - i);

    std::string packed = blocks + archive + Le64(archive.size()) + hash;
    packed.replace(4, 4, Le32(IO_VERSION | HAS_EMBEDDED_LVM | HAS_FULL_HASH));
    const fs::path folder = WriteProject("packed", packed);
    const fs::path lvg = folder / "packed.lvg";
    {
        DBAccessor stale = LvTest::OpenStore(ProjectImplInterface::GetMetadataFolder(lvg, "packed"));
        ASSERT_TRUE(stale.SetValue("citation", std::string("stale")));
    }
    {
        Project project = OpenProject(folder);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(project.GetProjectHash(), hash);
        EXPECT_EQ(project.GetCitation(), "from the embedded archive");
        EXPECT_TRUE(
            LvTest::SameBytes(LvTest::PollBlock(project, 0, 3), MakeBlock(Raster::R8, BlockSize, SeedOf(0, 3), true)));
        EXPECT_FALSE(project.AddBlock(MakeBlock(Raster::R8, BlockSize, 1, true), 0, 1, MemoryReservation(), false));
        EXPECT_EQ(m_recorder->CountAssertions("embedded archive or hash"), 1u);
    }
    EXPECT_EQ(LvTest::ReadWholeFile(lvg), packed);

    std::string hashed = blocks + hash;
    hashed.replace(4, 4, Le32(IO_VERSION | HAS_FULL_HASH));
    const fs::path hashedFolder = WriteProject("hashed", hashed);
    {
        Project project = OpenProject(hashedFolder);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(project.GetProjectHash(), hash);
    }
    EXPECT_EQ(LvTest::ReadWholeFile(hashedFolder / "hashed.lvg"), hashed);
    EXPECT_EQ(OpenProject(Parent() / "source").GetProjectHash(), std::string(256, '\0'));
}

// The embedded archive is copied for the open into a private folder of its own: a link
// planted in the temporary folder under the name the copy once had leads nowhere the open
// writes, and nothing of the copy is left there once the project closes.
TEST_F(ProjectOpenTest, AnEmbeddedArchiveIsCopiedWhereNobodyElseWrites)
{
    const std::string blocks = LvTest::ReadWholeFile(MakeProject("source", "from the embedded archive"));
    const std::string archive = LvTest::ReadWholeFile(Parent() / "source" / "source.lvm");
    std::string packed = blocks + archive + Le64(archive.size());
    packed.replace(4, 4, Le32(IO_VERSION | HAS_EMBEDDED_LVM));
    const fs::path folder = WriteProject("packed", packed);
    const fs::path lvg = folder / "packed.lvg";
    const fs::path foreseen = SB::FileSystem::GetAbsolutePath(
        ProjectImplInterface::GetMetadataFolder(lvg, "packed").filename().string() + ".lvm", SB::Location::Temp);
    const fs::path thesis = m_root.Path() / "thesis.tex";
    LvTest::WriteWholeFile(thesis, "the user's thesis");
    fs::create_directories(foreseen.parent_path());
    fs::create_symlink(thesis, foreseen);
    const auto temporaries = [&foreseen]
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(foreseen.parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = temporaries();
    {
        Project project = OpenProject(folder);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(project.GetCitation(), "from the embedded archive");
    }
    EXPECT_EQ(LvTest::ReadWholeFile(thesis), "the user's thesis");
    EXPECT_TRUE(fs::is_symlink(foreseen));
    EXPECT_EQ(temporaries(), before);
    EXPECT_EQ(LvTest::ReadWholeFile(lvg), packed);
}

// Two projects of one name in different folders, open at once, keep their metadata apart.
TEST_F(ProjectOpenTest, ProjectsOfOneNameKeepTheirMetadataApart)
{
    fs::path stores[2];
    {
        Project first = CreateProject(Parent() / "a", "same");
        Project second = CreateProject(Parent() / "b", "same");
        first.SetCitation("first");
        second.SetCitation("second");
        stores[0] = first.GetDBAccessor().GetPath();
        stores[1] = second.GetDBAccessor().GetPath();
        EXPECT_NE(stores[0], stores[1]);
        EXPECT_TRUE(first.GetDBAccessor().IsOpen());
        EXPECT_TRUE(second.GetDBAccessor().IsOpen());
    }
    EXPECT_EQ(OpenProject(Parent() / "a" / "same").GetCitation(), "first");
    EXPECT_EQ(OpenProject(Parent() / "b" / "same").GetCitation(), "second");
    EXPECT_FALSE(fs::exists(stores[0]));
    EXPECT_FALSE(fs::exists(stores[1]));
}

// A project folder and the blocks file inside it are one project: opening either while the
// other is open gives the same implementation. While open the project is locked (also
// against CreateProject, which would remove its files); the lock goes with the last holder.
TEST_F(ProjectOpenTest, AnOpenProjectIsSharedAndLocked)
{
    const fs::path lvg = MakeProject("locked", "kept");
    const fs::path folder = lvg.parent_path();
    EXPECT_FALSE(WasProjectFileOpened(folder));
    {
        Project byFolder = OpenProject(folder);
        Project byFile = OpenProject(lvg);
        byFolder.AddExperiment("x");
        byFolder.SetExperiment("x");
        EXPECT_EQ(byFile.GetDBAccessor().GetExperiment(), "x");
        EXPECT_TRUE(WasProjectFileOpened(folder));
        EXPECT_TRUE(WasProjectFileOpened(lvg));

        std::string refusal;
        Project overwritten = CreateProject(Parent(), "locked", false, &refusal);
        EXPECT_EQ(overwritten.GetStatus(), PS_INVALID);
        EXPECT_EQ(refusal, "the project is open in process " + std::to_string(getpid()));
        EXPECT_EQ(m_recorder->AssertionCount(), 0u);
        EXPECT_TRUE(fs::is_regular_file(lvg));
        EXPECT_EQ(byFile.GetCitation(), "kept");
        EXPECT_EQ(byFolder.GetStatus(), PS_VALID);
    }
    EXPECT_FALSE(WasProjectFileOpened(folder));
    EXPECT_FALSE(WasProjectFileOpened(Parent() / "nothing-here"));

    // A project being converted is the one an open finds.
    Project converting = CreateProject(Parent(), "converting");
    converting.Init(UINT8, SingleChannel, BlockSize, 1, 0);
    Project opened = OpenProject(Parent() / "converting");
    EXPECT_EQ(opened.GetStatus(), PS_CONVERTING);
    converting.SetCitation("same store");
    EXPECT_EQ(opened.GetCitation(), "same store");
}

// While another process works in the project's metadata folder (holding its lock file and
// its store), an open unpacks the archive into a folder of its own and packs it back when it
// closes: the other store is neither overwritten nor removed.
TEST_F(ProjectOpenTest, AStoreInUseElsewhereIsLeftAlone)
{
    const fs::path lvg = MakeProject("shared", "packed");
    const fs::path shared = ProjectImplInterface::GetMetadataFolder(lvg, "shared");
    fs::path lockFile = shared;
    lockFile += ".lock";
    SB::Platform::FileLock elsewhere;
    ASSERT_TRUE(elsewhere.Lock(lockFile, 0));
    DBAccessor other = LvTest::OpenStore(shared);
    ASSERT_TRUE(other.SetValue("mine", std::string("elsewhere")));

    fs::path own;
    {
        Project project = OpenProject(lvg);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(project.GetCitation(), "packed");
        own = project.GetDBAccessor().GetPath();
        EXPECT_NE(own, shared);
        project.SetCitation("changed");
    }
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(other.GetValue<std::string>("mine", ""), "elsewhere");
    EXPECT_EQ(LvTest::StoreContent(other).size(), 1u);

    other.Close();
    elsewhere.Unlock();
    fs::remove_all(shared);
    Project reopened = OpenProject(lvg);
    EXPECT_EQ(reopened.GetDBAccessor().GetPath(), shared);
    EXPECT_EQ(reopened.GetCitation(), "changed");
}

// Run by ProjectOpenTest.ASecondProcessCannotLoseTheFirstOnesChanges: holds the project
// open with a change of its own until the parent asks it to close.
TEST(ProjectOpenChild, HoldsTheProjectOpen)
{
    const char* lvg = std::getenv("LV_HOLD_PROJECT");
    if (!lvg)
        GTEST_SKIP() << "run by ProjectOpenTest.ASecondProcessCannotLoseTheFirstOnesChanges";
    const fs::path folder = fs::path(lvg).parent_path();
    {
        Project project = OpenProject(lvg);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        project.SetCitation("the first one's change");
        LvTest::WriteWholeFile(folder / "holding", "");
        ASSERT_TRUE(LvTest::WaitFor([&] { return fs::exists(folder / "release"); }, std::chrono::seconds(60)));
    }
    LvTest::WriteWholeFile(folder / "closed", "");
}

// A project that another process holds open is opened read-only, with a warning naming that
// process: its changes are not saved, so its later close cannot replace the other's store.
// Native projects and Imaris files opened in place alike.
TEST_F(ProjectOpenTest, ASecondProcessCannotLoseTheFirstOnesChanges)
{
    const fs::path ims = Parent() / "imaris" / "imaris.ims";
    fs::create_directories(ims.parent_path());
    ASSERT_TRUE(LvTest::MakeIms(ims, "main", "u1"));
    const fs::path projects[] = {MakeProject("shared", "packed"), ims};
    for (const fs::path& file : projects)
    {
        SCOPED_TRACE(file.string());
        const fs::path folder = file.parent_path();
        {
            // The archive the second opener unpacks holds the citation before either change.
            Project first = OpenProject(file);
            first.SetCitation("packed");
        }
        pid_t child = 0;
        {
            LvTest::ScopedEnvironmentVariable hold("LV_HOLD_PROJECT", file.string());
            std::string self = "/proc/self/exe";
            std::string filter = "--gtest_filter=ProjectOpenChild.HoldsTheProjectOpen";
            char* argv[] = {self.data(), filter.data(), nullptr};
            ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
        }
        const bool holding = LvTest::WaitFor([&] { return fs::exists(folder / "holding"); }, std::chrono::seconds(60));
        if (!holding)
            kill(child, SIGKILL);
        ASSERT_TRUE(holding) << "the first process did not open the project";

        m_log.Clear();
        {
            Project second = OpenProject(file);
            EXPECT_EQ(second.GetStatus(), PS_VALID);
            EXPECT_EQ(second.GetCitation(), "packed");
            EXPECT_NE(m_log.Text().find(file.string() + " is open in process " + std::to_string(child) +
                                        "; it is opened read-only here"),
                      std::string::npos)
                << m_log.Text();
            EXPECT_TRUE(WasProjectFileOpened(file));
            int holder = 0;
            EXPECT_TRUE(second.IsReadOnly(&holder));
            EXPECT_EQ(holder, child);
            EXPECT_EQ(ReadOnlyReason(second),
                      file.string() + " is open in process " + std::to_string(child) + "; it is opened read-only here");
            if (file.extension() == ".lvg")
            {
                // A block appended here would take the place of the holder's index.
                const std::string blocks = LvTest::ReadWholeFile(file);
                m_recorder->Clear();
                EXPECT_FALSE(second.AddBlock(MakeBlock(Raster::R8, BlockSize, 7, false), 1, 0, MemoryReservation(), false));
                second.Init(UINT8, SingleChannel, BlockSize, 1, 0);
                second.Wait();
                EXPECT_EQ(m_recorder->CountAssertions("it is read-only here"), 2u);
                EXPECT_EQ(second.GetFrameCount(), 1);
                EXPECT_EQ(LvTest::ReadWholeFile(file), blocks);
            }
            // This change, closed after the first one's, would replace it were it saved.
            second.SetCitation("the second one's change");
            LvTest::WriteWholeFile(folder / "release", "");
            ASSERT_TRUE(LvTest::WaitFor([&] { return fs::exists(folder / "closed"); }, std::chrono::seconds(60)));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        Project reopened = OpenProject(file);
        ASSERT_EQ(reopened.GetStatus(), PS_VALID);
        EXPECT_EQ(reopened.GetCitation(), "the first one's change");
    }
}

// The last facade of a project may go on another thread, whose close then still packs the
// store while the project is opened again: the open waits for that close and reads what it
// packed, instead of the archive from before.
TEST_F(ProjectOpenTest, AnOpenWaitsForTheCloseStillPacking)
{
    const fs::path lvg = MakeProject("closing", "packed");
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> reading{false};
    std::thread closer;
    std::weak_ptr<ProjectImplInterface> closing;
    {
        Project project = OpenProject(lvg);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        project.SetCitation("changed before the close");
        // A read that the close must wait for, held on the project's I/O thread.
        project.GetBlock(0, 0, true,
                         [&]
                         {
                             reading = true;
                             released.wait();
                             return false;
                         });
        ASSERT_TRUE(LvTest::WaitFor([&] { return reading.load(); }, std::chrono::seconds(60)));
        closing = project.GetImplementation();
        closer = std::thread([last = std::move(project)]() mutable { last = Project(); });
    }
    // The last facade is gone: the close has begun, and waits for the read.
    ASSERT_TRUE(LvTest::WaitFor([&] { return closing.expired(); }, std::chrono::seconds(60)));
    // The close is held until after the open below has begun.
    std::thread releaser(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            release.set_value();
        });
    Project reopened = OpenProject(lvg);
    releaser.join();
    closer.join();
    ASSERT_EQ(reopened.GetStatus(), PS_VALID);
    EXPECT_EQ(reopened.GetCitation(), "changed before the close");
    EXPECT_EQ(reopened.GetDBAccessor().GetPath(), ProjectImplInterface::GetMetadataFolder(lvg, "closing"));
}

TEST_F(ProjectOpenTest, RecognisingProjects)
{
    const fs::path lvg = MakeProject("native");
    {
        Project mask = CreateProject(lvg.parent_path(), "native.lvk", true);
        mask.Init(UINT16, SingleChannel, glm::ivec3(8), 1, 1);
        ASSERT_TRUE(mask.AddBlock(MakeBlock(Raster::R16, glm::ivec3(8), 3, false), 0, 0, MemoryReservation(), false));
        mask.FinilizeConversion();
    }
    const std::string maskBytes = LvTest::ReadWholeFile(lvg.parent_path() / "native.lvk");
    EXPECT_EQ(maskBytes.substr(0, 4), Le32(IO_MAGIC_INT_MASK));
    // One raw mask record: size 1024, encoding 2.
    EXPECT_EQ(maskBytes.substr(36, 20), Le32(BLOCK_START_MARKER) + Le32(1024) + Le32(0) + Le32(0) + Le32(2));
    EXPECT_NE(LvTest::ReadWholeFile(lvg.parent_path() / "log.txt").find("Starting log."), std::string::npos)
        << "the mask octree leaves the project's log alone";

    WriteProject("maskmagic", maskBytes);
    fs::create_directories(Parent() / "imaris");
    LvTest::WriteWholeFile(Parent() / "imaris" / "scan.ims", "not read");
    LvTest::WriteWholeFile(Parent() / "tiles.json", "{}");

    struct Case
    {
        fs::path path;
        bool project;
        bool isImaris;
    };
    const Case cases[] = {
        {lvg.parent_path(), true, false},
        {lvg, true, false},
        {lvg.parent_path() / "native.lvk", false, false},
        {Parent() / "maskmagic", false, false},
        {Parent() / "imaris", true, true},
        {Parent() / "missing" / "missing.lvg", false, false},
    };
    for (const Case& c : cases)
    {
        bool isImaris = !c.isImaris;
        EXPECT_EQ(IsAProjectFile(c.path, &isImaris), c.project) << c.path;
        EXPECT_EQ(isImaris, c.isImaris) << c.path;
        EXPECT_EQ(IsAProjectFile(c.path), c.project) << c.path;
    }

    // An Imaris file that is not HDF5 gives an invalid project, with the reason logged.
    EXPECT_EQ(OpenProject(Parent() / "imaris").GetStatus(), PS_INVALID);
    EXPECT_NE(m_log.Text().find("cannot be opened as an Imaris file"), std::string::npos);
    EXPECT_EQ(OpenProject(Parent() / "tiles.json").GetStatus(), PS_INVALID);
    // A MouseLight description without a root tile gives an invalid project.
    EXPECT_NE(m_log.Text().find("Missing file:"), std::string::npos);
}

TEST(ProjectTypes, NamesAndLayouts)
{
    const std::pair<int, const char*> names[] = {{0, "8-Bit"},      {1, "16-Bit"}, {2, "32-Bit"},
                                                 {3, "Half-Float"}, {4, "Float"},  {5, ""}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(GetDataTypeAsString(static_cast<DataType>(value)), name);

    EXPECT_EQ(DataTypeAndChannelToRasterType(UINT8, static_cast<Channels>(5)), static_cast<Raster::DataType>(-1));
    EXPECT_EQ(DataTypeAndChannelToRasterType(static_cast<DataType>(5), SingleChannel),
              static_cast<Raster::DataType>(-1));
    EXPECT_EQ(DataTypeAndChannelToRasterType(HALF_FLOAT, FourChannels), Raster::RGBAHF);
    EXPECT_EQ(DataTypeAndChannelToRasterType(FLOAT, SingleChannel), Raster::RF);

    const std::tuple<int, int, int> inverse[] = {
        {Raster::RGB16, UINT16, ThreeChannels}, {16, HALF_FLOAT, SingleChannel}, {20, -1, -1}, {-1, -1, -1}};
    for (const auto& [type, dataType, channels] : inverse)
    {
        DataType d = UINT8;
        Channels c = SingleChannel;
        RasterTypeToDataTypeAndChannel(static_cast<Raster::DataType>(type), d, c);
        EXPECT_EQ(static_cast<int>(d), dataType) << type;
        EXPECT_EQ(static_cast<int>(c), channels) << type;
    }
}
