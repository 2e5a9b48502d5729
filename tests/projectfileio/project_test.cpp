#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <leveldb/options.h>

#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/voxels/raster.h"
#include "metastoretesting.h"
#include "projectfileio/metadataarchive.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "scopedenv.h"
#include "testsupport.h"

using namespace ProjectIO;
namespace fs = std::filesystem;

namespace
{

class ProjectTest : public ::testing::Test
{
protected:
    fs::path Parent() const { return m_root.Path() / "projects"; }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    LvTest::ScopedLogCapture m_log;
};

std::string Bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

// A new project with a blocks file that opens as valid: one frame of one 4 x 4 x 4 root block.
Project CreateFinishedProject(const fs::path& parent, const std::string& name)
{
    Project project = CreateProject(parent, name);
    project.Init(UINT8, SingleChannel, glm::ivec3(4), 1, 0);
    EXPECT_TRUE(project.AddBlock(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4)), 0, 0, MemoryReservation(), false));
    project.FinilizeConversion();
    EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
    return project;
}

} // namespace

// Experiments, settings and typed values written into a new project survive closing it (the
// store packed into "<name>.lvm") and opening it again (the archive unpacked), byte for byte.
TEST_F(ProjectTest, MetadataSurvivesCloseAndReopen)
{
    fs::path store;
    {
        Project project = CreateFinishedProject(Parent(), "demo");
        ASSERT_TRUE(project.GetDBAccessor().IsOpen());
        store = project.GetDBAccessor().GetPath();
        EXPECT_TRUE(std::regex_match(store.filename().string(), std::regex("\\.demo_[0-9a-f]{16}_meta"))) << store;
        EXPECT_EQ(project.GetProjectName(), "demo");
        EXPECT_EQ(project.GetPathToLvgFile(), Parent() / "demo" / "demo.lvg");

        project.AddExperiment("cells");
        project.AddExperiment("nuclei");
        project.SetExperiment("nuclei");
        project.SetVoxelSize(glm::vec3(0.5f, 0.5f, 2.0f));
        project.SetVoxelUnit("\xB5m");
        project.SetCitation("Imaged at 20x");
        project.SetProjectCreationTime();
        DBAccessor db = project.GetDBAccessor();
        ASSERT_TRUE(db.SetValue(db.ScopedKey("countUniqueID"), int32_t(7)));
        ASSERT_TRUE(db.SetValue(db.ScopedKey("roiMin::1"), glm::vec3(1, 2, 3)));
        ASSERT_TRUE(db.SetValue(db.ScopedKey("meshTags"), std::vector<std::string>{"axon", "soma"}));
        ASSERT_TRUE(db.SetValue(db.ScopedKey("tagOpacities::axon"), 0.75f));
        ASSERT_TRUE(db.SetValue("estimatedGrayLevelCh1", uint64_t(123456789012)));
    }

    // Closed: the archive is there, the store folder is gone; an independent reader accepts it.
    const fs::path archive = Parent() / "demo" / "demo.lvm";
    ASSERT_TRUE(fs::is_regular_file(archive));
    EXPECT_FALSE(fs::exists(store));
    EXPECT_TRUE(fs::is_regular_file(Parent() / "demo" / "demo.lvg"));
    EXPECT_EQ(std::system(("unzip -tqq '" + archive.string() + "' > /dev/null").c_str()), 0);
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        SB::ZipReader reader(file, "");
        ASSERT_TRUE(reader.IsValid());
        EXPECT_TRUE(reader.FileExists("CURRENT"));
        EXPECT_FALSE(reader.GetDirectory("")->m_files.empty());
        EXPECT_TRUE(reader.GetDirectory("")->m_subdirectories.empty());
    }

    const std::string unpacked = LvTest::ReadWholeFile(archive);
    {
        Project project = OpenProject(Parent() / "demo");
        EXPECT_EQ(project.GetCurrentExperiment(), "nuclei");
        DBAccessor db = project.GetDBAccessor();
        EXPECT_EQ(db.GetExperiment(), "nuclei") << "the stored experiment is selected again";
        EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"cells", "default", "nuclei"}));
        EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.5f, 2.0f));
        EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
        EXPECT_EQ(project.GetCitation(), "Imaged at 20x");
        EXPECT_TRUE(std::regex_match(project.GetProjectCreationTime(),
                                     std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
        EXPECT_EQ(db.GetValue<int32_t>("nuclei::countUniqueID", 0), 7);
        EXPECT_EQ(db.GetValue("nuclei::roiMin::1", glm::vec3(0.0f)), glm::vec3(1, 2, 3));
        EXPECT_EQ(db.GetValue("nuclei::meshTags", std::vector<std::string>()),
                  (std::vector<std::string>{"axon", "soma"}));
        EXPECT_EQ(db.GetValue("nuclei::tagOpacities::axon", 0.0f), 0.75f);
        EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 123456789012u);

        // The stored bytes of known keys.
        const auto content = LvTest::StoreContent(db);
        EXPECT_EQ(content.at("::dirs::default"), Bytes("\x07\x00\x00\x00"
                                                       "default",
                                                       11));
        EXPECT_EQ(content.at("::dirs::nuclei"), Bytes("\x06\x00\x00\x00"
                                                      "nuclei",
                                                      10));
        EXPECT_EQ(content.at("currentExp"), Bytes("\x06\x00\x00\x00"
                                                  "nuclei",
                                                  10));
        EXPECT_EQ(content.at("voxelSize"),
                  LvTest::FloatBytes(0.5f) + LvTest::FloatBytes(0.5f) + LvTest::FloatBytes(2.0f));
        EXPECT_EQ(content.at("voxelUnit"), Bytes("\x02\x00\x00\x00\xB5m", 6));
        EXPECT_EQ(content.at("nuclei::countUniqueID"), LvTest::Int32Bytes(7));
        EXPECT_EQ(content.at("estimatedGrayLevelCh1"), Bytes("\x14\x1A\x99\xBE\x1C\x00\x00\x00", 8));
        EXPECT_EQ(content.count("voxelSize") + content.count("nuclei::voxelSize"), 1u);

        // Unpacking the archive refreshed its ".bak" copy: a second name of the unpacked
        // archive, none of its bytes written again.
        EXPECT_EQ(LvTest::ReadWholeFile(Parent() / "demo" / "demo.bak"), unpacked);
        EXPECT_TRUE(fs::equivalent(Parent() / "demo" / "demo.bak", archive));
    }
    // The close packed a new archive; the copy keeps the one that was unpacked.
    EXPECT_FALSE(fs::equivalent(Parent() / "demo" / "demo.bak", archive));
    EXPECT_EQ(LvTest::ReadWholeFile(Parent() / "demo" / "demo.bak"), unpacked);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(ProjectTest, VoxelUnits)
{
    Project project = CreateProject(Parent(), "units");
    EXPECT_EQ(project.GetVoxelUnit(), "??");
    const std::pair<std::string, std::string> cases[] = {
        {"\xB5m", "\xCE\xBCm"},     // Latin-1 micro sign: converted
        {"\xC2\xB5m", "\xC2\xB5m"}, // already UTF-8: unchanged
        {"\xB5m ", "\xB5m "},       // only the exact two bytes are converted
        {"nm", "nm"},
    };
    for (const auto& [stored, read] : cases)
    {
        project.SetVoxelUnit(stored);
        EXPECT_EQ(project.GetVoxelUnit(), read);
    }
}

TEST_F(ProjectTest, DimensionsAndCacheBounds)
{
    Project project = CreateProject(Parent(), "dims");
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(0));
    EXPECT_EQ(project.GetStatus(), PS_INVALID);
    project.Init(UINT16, TwoChannels, glm::ivec3(64, 64, 32), 2, 3);
    EXPECT_EQ(project.GetStatus(), PS_CONVERTING);
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::ivec3(512, 512, 256));
    EXPECT_EQ(project.GetProjectDimensions(), glm::vec3(512, 512, 256)) << "voxel size (1, 1, 1) when missing";
    project.SetVoxelSize(glm::vec3(0.5f, 0.5f, 2.0f));
    EXPECT_EQ(project.GetProjectDimensions(), glm::vec3(256, 256, 512));
    EXPECT_EQ(project.GetTreeK(), 8);
    EXPECT_EQ(project.GetSWCTransform(), glm::mat4(1.0f));

    const uint64_t huge = uint64_t(1) << 52;
    project.SetMinCacheSize(huge);
    EXPECT_EQ(project.GetCacheSize(), huge);
    project.SetMinCacheSize(0);
    project.SetMaxCacheSize(1 << 20);
    EXPECT_EQ(project.GetMaxCacheSize(), uint64_t(1) << 20);
    EXPECT_LE(project.GetCacheSize(), uint64_t(1) << 20);
    project.SetMinCacheSize(2 << 20);
    EXPECT_EQ(project.GetCacheSize(), uint64_t(2) << 20) << "the lower bound wins over the upper";

    project.FinilizeConversion();
    EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
    project.FinilizeConversion();
    EXPECT_EQ(m_recorder->CountAssertions("Project is not in conversion state"), 1u);
}

// The threads of this process.
size_t ThreadCount()
{
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task"))
        count += entry.is_directory() ? 1 : 0;
    return count;
}

// A project starts its reading and compressing threads with its blocks file: made empty, as
// the members of a volume project are, it starts none; closed, it leaves none behind.
TEST_F(ProjectTest, ThreadsStartWithTheBlocksFile)
{
    CreateFinishedProject(Parent(), "threads").Close();
    const size_t before = ThreadCount();
    {
        std::vector<Project> empty(3);
        EXPECT_EQ(ThreadCount(), before);
        Project project = OpenProject(Parent() / "threads");
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_GT(ThreadCount(), before);
        Raster block = project.GetBlock(0, 0, true);
        project.Wait();
        block = project.GetBlock(0, 0, false);
        EXPECT_TRUE(block.Valid());
        project.Close();
    }
    EXPECT_EQ(ThreadCount(), before);
}

TEST_F(ProjectTest, CopiesShareOneImplementation)
{
    Project first = CreateProject(Parent(), "shared");
    Project second = first;
    second.Init(UINT8, SingleChannel, glm::ivec3(8), 1, 0);
    EXPECT_EQ(first.GetStatus(), PS_CONVERTING);
    second.AddExperiment("e");
    second.SetExperiment("e");
    EXPECT_EQ(first.GetDBAccessor().GetExperiment(), "e");

    Project moved = std::move(second);
    first.Close();
    EXPECT_EQ(moved.GetProjectName(), "shared") << "closing one facade leaves the implementation to the others";
    EXPECT_TRUE(moved.GetDBAccessor().IsOpen());
}

namespace
{

// A native project whose root block arrives after a number of requests, or never.
class ServingProject : public ProjectImplStandard
{
public:
    using ProjectImplStandard::GetBlock;
    glm::ivec3 GetBlockSize() override { return glm::ivec3(4, 4, 2); }
    ProjectStatus GetStatus() override { return status; }
    Raster GetBlock(int t, int p, bool load, std::function<bool()> stillWanted) override
    {
        ++requests;
        loads += load ? 1 : 0;
        if (arriveAfter >= 0 && requests > arriveAfter && t == 0 && p == 0)
            return Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 2));
        return Raster();
    }

    ProjectStatus status = PS_VALID;
    int arriveAfter = 0;
    int requests = 0;
    int loads = 0;
};

std::shared_ptr<ServingProject> MakeServingProject(const fs::path& folder)
{
    auto implementation = std::make_shared<ServingProject>();
    implementation->SetPointer(implementation);
    implementation->InitMemoryReservation();
    fs::create_directories(folder);
    implementation->Open(folder, "served");
    leveldb::Options options;
    options.create_if_missing = true;
    EXPECT_TRUE(implementation->InitDB(options));
    return implementation;
}

} // namespace

TEST_F(ProjectTest, BlockHash)
{
    // No blocks: nothing stored, nothing reported.
    Project empty = CreateProject(Parent(), "empty");
    EXPECT_FALSE(empty.CreateBlockHash());
    EXPECT_EQ(empty.GetBlockHash(), "");

    auto served = MakeServingProject(Parent() / "served");
    Project project(served);
    served->arriveAfter = 3;
    EXPECT_TRUE(project.CreateBlockHash());
    // SHA-256 of the 32 zero bytes of a 4 x 4 x 2 R8 block.
    EXPECT_EQ(project.GetBlockHash(), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
    EXPECT_EQ(served->requests, 4);
    EXPECT_EQ(served->loads, 1) << "loading is asked for once, then the block is polled";

    // A block that never arrives ends the wait after the timeout, storing nothing.
    served->SetBlockHash("");
    served->arriveAfter = -1;
    EXPECT_FALSE(project.CreateBlockHash(20));
    EXPECT_EQ(project.GetBlockHash(), "");
    EXPECT_EQ(m_recorder->CountAssertions("did not arrive"), 1u);

    // A project that serves no blocks in its status is not waited for at all.
    served->status = PS_CONVERSION_DONE;
    served->requests = 0;
    EXPECT_FALSE(project.CreateBlockHash());
    EXPECT_EQ(served->requests, 0);
    EXPECT_EQ(m_recorder->CountAssertions("serves no blocks"), 1u);
}

TEST_F(ProjectTest, RoiIdsAndShaderSettings)
{
    Project mine = CreateProject(Parent(), "mine");
    Project theirs = CreateProject(Parent(), "theirs");
    DBAccessor db = mine.GetDBAccessor();
    const auto record = [](int id)
    {
        std::string bytes = LvTest::Int32Bytes(id);
        for (int i = 0; i < 6; ++i)
            bytes += LvTest::FloatBytes(float(i));
        return bytes;
    };
    for (int id : {10, 2, 7})
        ASSERT_TRUE(db.PutRaw("default::roiMeta::" + std::to_string(id), record(id)));
    ASSERT_TRUE(db.PutRaw("other::roiMeta::1", record(1)));
    ASSERT_TRUE(db.PutRaw("default::roiMeta::3", ""));
    EXPECT_EQ(mine.GetRoiIDList(), (std::vector<int>{2, 7, 10}));

    DBAccessor source = theirs.GetDBAccessor();
    ASSERT_TRUE(source.SetValue("default::activeRenderer", std::string("MIP")));
    ASSERT_TRUE(source.PutRaw("default::palette", LvTest::Int32Bytes(5) + "more"));
    ASSERT_TRUE(source.PutRaw("default::renders::MIP::gamma", "g"));
    ASSERT_TRUE(db.PutRaw("default::renders::Old::gamma", "old"));
    mine.CopyShaderSettingsFromProject(theirs);
    EXPECT_EQ(db.GetValue<std::string>("default::activeRenderer", ""), "MIP");
    std::string raw;
    ASSERT_TRUE(db.GetRaw("default::palette", raw));
    EXPECT_EQ(raw, LvTest::Int32Bytes(5));
    ASSERT_TRUE(db.GetRaw("default::renders::MIP::gamma", raw));
    EXPECT_EQ(raw, "g");
    EXPECT_FALSE(db.GetRaw("default::renders::Old::gamma", raw));

    // Without settings in the other project: an empty renderer and palette 0.
    Project bare = CreateProject(Parent(), "bare");
    mine.CopyShaderSettingsFromProject(bare);
    EXPECT_EQ(db.GetValue<std::string>("default::activeRenderer", "x"), "");
    ASSERT_TRUE(db.GetRaw("default::palette", raw));
    EXPECT_EQ(raw, LvTest::Int32Bytes(0));
}

TEST_F(ProjectTest, OpeningTheSamePathSharesTheImplementation)
{
    CreateFinishedProject(Parent(), "twice");
    const fs::path path = Parent() / "twice";
    Project first = OpenProject(path);
    Project second = OpenProject(path);
    first.AddExperiment("x");
    first.SetExperiment("x");
    EXPECT_EQ(second.GetDBAccessor().GetExperiment(), "x");

    Project none = OpenProject(Parent() / "does-not-exist");
    EXPECT_EQ(none.GetStatus(), PS_INVALID);
    EXPECT_NE(m_log.Text().find("Missing file: "), std::string::npos);
}

// Where the store comes from when a project opens: the folder a crash left behind, else the
// archive, else its ".bak" copy, else a new empty store.
TEST_F(ProjectTest, StoreRestoreFallbacks)
{
    const fs::path folder = Parent() / "restore";
    const fs::path archive = folder / "restore.lvm";
    const fs::path backup = folder / "restore.bak";
    const auto citation = [&folder] { return OpenProject(folder).GetCitation(); };
    fs::path store;
    {
        Project project = CreateFinishedProject(Parent(), "restore");
        store = project.GetDBAccessor().GetPath();
        project.SetCitation("one");
    }
    {
        // Unpacking the archive refreshes the backup: it holds "one" from now on.
        Project project = OpenProject(folder);
        EXPECT_EQ(project.GetCitation(), "one");
        project.SetCitation("two");
    }
    ASSERT_TRUE(fs::is_regular_file(backup));

    // A damaged archive: the backup's content.
    LvTest::WriteWholeFile(archive, "PK\x03\x04 not really a zip archive");
    EXPECT_EQ(citation(), "one");

    // A store folder left behind by a run that did not close the project is used as it is;
    // archive and backup stay untouched.
    ASSERT_TRUE(MetadataArchive::Unpack(archive, store));
    {
        DBAccessor leftover = LvTest::OpenStore(store);
        ASSERT_TRUE(leftover.SetValue("citation", std::string("left behind")));
    }
    const std::string archiveBytes = LvTest::ReadWholeFile(archive);
    const std::string backupBytes = LvTest::ReadWholeFile(backup);
    {
        Project project = OpenProject(folder);
        EXPECT_EQ(project.GetCitation(), "left behind");
        EXPECT_EQ(LvTest::ReadWholeFile(backup), backupBytes);
        EXPECT_EQ(LvTest::ReadWholeFile(archive), archiveBytes);
    }

    // Neither archive nor backup is valid: reported, and a new empty store.
    LvTest::WriteWholeFile(archive, "broken");
    LvTest::WriteWholeFile(backup, "broken too");
    EXPECT_EQ(citation(), "");
    EXPECT_EQ(m_recorder->CountAssertions("No valid .lvm or .bak files found"), 1u);

    // Nothing at all: a new empty store, silently.
    fs::remove(archive);
    fs::remove(backup);
    m_recorder->Clear();
    EXPECT_EQ(citation(), "");
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(ProjectTest, PackingFailureKeepsTheStore)
{
    fs::path store;
    {
        Project project = CreateProject(Parent(), "lost");
        store = project.GetDBAccessor().GetPath();
        project.SetCitation("kept");
        fs::remove_all(Parent() / "lost"); // the archive cannot be written any more
    }
    EXPECT_EQ(m_recorder->CountAssertions("Can not create zip file!."), 1u);
    ASSERT_TRUE(fs::is_directory(store));
    EXPECT_EQ(LvTest::OpenStore(store).GetValue<std::string>("citation", ""), "kept");
}

// Packing writes beside the archive and moves over it only when complete: a pack that fails
// midway (the disk fills) leaves the previous archive and the store as they were, and no
// partial archive behind. The child may write files of at most 16 KiB.
TEST_F(ProjectTest, AFailedPackKeepsThePreviousArchive)
{
    const fs::path folder = m_root.Path() / "store";
    const fs::path archive = m_root.Path() / "kept.lvm";
    fs::create_directories(folder);
    LvTest::WriteWholeFile(folder / "CURRENT", "MANIFEST-000001\n");
    ASSERT_TRUE(MetadataArchive::Pack(folder, archive));
    const std::string previous = LvTest::ReadWholeFile(archive);
    ASSERT_FALSE(previous.empty());

    fs::create_directories(folder);
    std::string table;
    for (int i = 0; table.size() < 64 * 1024; ++i)
        table += "key " + std::to_string(i * 7919 % 10007) + " value " + std::to_string(i) + "\n";
    LvTest::WriteWholeFile(folder / "000005.ldb", table);
    LvTest::WriteWholeFile(folder / "CURRENT", "MANIFEST-000004\n");
    const int status =
        LvTest::RunWithFileSizeLimit(16 * 1024, [&] { return MetadataArchive::Pack(folder, archive) ? 1 : 0; });
    EXPECT_EQ(status, 0) << "the pack reported success";
    EXPECT_TRUE(LvTest::ReadWholeFile(archive) == previous);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_root.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kept.lvm", "store"})); // no partial archive
    EXPECT_TRUE(LvTest::ReadWholeFile(folder / "000005.ldb") == table);
    EXPECT_EQ(LvTest::ReadWholeFile(folder / "CURRENT"), "MANIFEST-000004\n");

    // Without the limit the same pack succeeds and replaces the archive.
    ASSERT_TRUE(MetadataArchive::Pack(folder, archive));
    EXPECT_FALSE(fs::exists(folder));
    SB::ZipReader reader(SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir), "");
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetEntryCount(), 2);
}

TEST_F(ProjectTest, CreatingReplacesAnOldProjectAndItsLeftoverStore)
{
    fs::path store;
    {
        Project project = CreateProject(Parent(), "again");
        store = project.GetDBAccessor().GetPath();
        project.SetCitation("old");
    }
    // A temporary file of an interrupted pack is the project's own; a user's file is not.
    LvTest::WriteWholeFile(Parent() / "again" / ".again.lvm.4242-7.tmp", "partial");
    LvTest::WriteWholeFile(Parent() / "again" / "stray.txt", "x");
    ASSERT_TRUE(MetadataArchive::Unpack(Parent() / "again" / "again.lvm", store)); // a leftover store

    const std::string archive = LvTest::ReadWholeFile(Parent() / "again" / "again.lvm");
    std::string refusal;
    Project refused = CreateProject(Parent(), "again", false, &refusal);
    EXPECT_TRUE(refused.GetPathToLvgFile().empty());
    EXPECT_NE(refusal.find("holds files that are no part of the project \"again\": stray.txt; nothing was removed"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(LvTest::ReadWholeFile(Parent() / "again" / "stray.txt"), "x");
    EXPECT_EQ(LvTest::ReadWholeFile(Parent() / "again" / "again.lvm"), archive);
    EXPECT_TRUE(fs::exists(Parent() / "again" / ".again.lvm.4242-7.tmp"));
    // A refusal is told, with its reason; it is no assertion.
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);

    fs::remove(Parent() / "again" / "stray.txt");
    m_recorder->Clear();
    Project project = CreateProject(Parent(), "again");
    EXPECT_TRUE(project.GetDBAccessor().IsOpen());
    EXPECT_EQ(project.GetCitation(), "");
    EXPECT_FALSE(fs::exists(Parent() / "again" / "again.lvm"));
    EXPECT_FALSE(fs::exists(Parent() / "again" / ".again.lvm.4242-7.tmp"));
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// What stands in a project's place and is no project of the engine's is refused with the
// reason, and every byte of it is kept: a symbolic link to a user's folder, a project folder
// with a folder of the user's in it, a file in the folder's place, a user's file where a mask
// octree would go.
TEST_F(ProjectTest, CreatingKeepsWhatIsNoProject)
{
    const fs::path mine = m_root.Path() / "mine";
    fs::create_directories(mine / "sub");
    LvTest::WriteWholeFile(mine / "scan.tif", "user scan");
    LvTest::WriteWholeFile(mine / "sub" / "a.txt", "user note");
    fs::create_directories(Parent());
    fs::create_directory_symlink(mine, Parent() / "linked");
    const fs::path nested = CreateFinishedProject(Parent(), "nested").GetPathToLvgFile().parent_path();
    fs::create_directories(nested / "nested.lvm.d");
    LvTest::WriteWholeFile(nested / "nested.lvm.d" / "keep", "k");
    LvTest::WriteWholeFile(Parent() / "plain", "a file");
    LvTest::WriteWholeFile(Parent() / "mask.lvk", "not a mask");

    const struct
    {
        const char* name;
        bool mask;
        const char* refusal;
    } rows[] = {
        {"linked", false, "linked is a symbolic link, not a project folder; nothing was removed"},
        {"nested", false, "holds files that are no part of the project \"nested\": nested.lvm.d/; nothing was removed"},
        {"plain", false, "plain is a file, not a project folder; nothing was removed"},
        {"mask.lvk", true, "mask.lvk is no mask octree; nothing was removed"},
    };
    const auto everything = [this]
    {
        std::map<std::string, std::string> files;
        for (const fs::path& root : {m_root.Path() / "mine", Parent()})
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
                if (entry.is_regular_file() && !entry.is_symlink())
                    files[entry.path().string()] = LvTest::ReadWholeFile(entry.path());
        return files;
    };
    const std::map<std::string, std::string> before = everything();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::string refusal;
        Project project = CreateProject(Parent(), row.name, row.mask, &refusal);
        EXPECT_TRUE(project.GetPathToLvgFile().empty());
        EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
        EXPECT_EQ(everything(), before);
    }
    EXPECT_TRUE(fs::is_symlink(Parent() / "linked"));
}

// A project's name is a file name in the folder given: a name that leads out of it (its
// parent, an absolute name, a sub-folder) would put the blocks file and archive elsewhere,
// over what a user keeps there. Each is refused naming it, and nothing is written anywhere.
TEST_F(ProjectTest, CreatingTakesOnlyPlainNames)
{
    fs::create_directories(Parent());
    LvTest::WriteWholeFile(m_root.Path() / "user.lvg", "the user's own file");
    LvTest::WriteWholeFile(m_root.Path() / "user.lvm", "the user's own archive");
    const auto everything = [this]
    {
        std::map<std::string, std::string> entries;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_root.Path()))
            entries[entry.path().string()] = entry.is_regular_file() ? LvTest::ReadWholeFile(entry.path()) : "/";
        return entries;
    };
    const std::map<std::string, std::string> before = everything();
    const std::string absolute = (m_root.Path() / "user").string();
    for (const std::string& name : {std::string("../user"), absolute, std::string("sub/user"), std::string("."),
                                    std::string(".."), std::string()})
    {
        for (const bool mask : {false, true})
        {
            SCOPED_TRACE(name + (mask ? " (mask)" : ""));
            std::string refusal;
            Project project = CreateProject(Parent(), name, mask, &refusal);
            EXPECT_TRUE(project.GetPathToLvgFile().empty());
            EXPECT_NE(refusal.find("\"" + name + "\" is no plain project name"), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("nothing was written"), std::string::npos) << refusal;
            EXPECT_EQ(everything(), before);
        }
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// The project's log is appended to and never written through a link: a log of the name is kept
// with the new lines after it, and a link of that name leads nowhere the project writes (nor
// makes the file a dangling one names); a warning says the log is not written.
TEST_F(ProjectTest, TheLogIsAppendedToAndNeverFollowsALink)
{
    const fs::path mine = m_root.Path() / "notes.txt";
    LvTest::WriteWholeFile(mine, "the user's notes");
    const struct
    {
        const char* name;
        std::function<void(const fs::path&)> lay;
        bool written;
    } rows[] = {
        {"kept", [](const fs::path& log) { LvTest::WriteWholeFile(log, "earlier lines\n"); }, true},
        {"linked", [&mine](const fs::path& log) { fs::create_symlink(mine, log); }, false},
        {"dangling", [this](const fs::path& log) { fs::create_symlink(m_root.Path() / "made.txt", log); }, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const fs::path folder = Parent() / row.name;
        fs::create_directories(folder);
        row.lay(folder / "log.txt");
        m_log.Clear();
        {
            const std::shared_ptr<ProjectImplStandard> implementation = ProjectImplStandard::Create();
            implementation->Open(folder, row.name);
            implementation->SetBlocksFile(SB::FileSystem::OpenFile(
                folder / (std::string(row.name) + ".lvg"), SB::IFile::FILE_WRITE_UPDATE, SB::Location::WorkingDir));
            implementation->Init(UINT8, SingleChannel, glm::ivec3(4), 1, 0);
        }
        EXPECT_EQ(LvTest::ReadWholeFile(mine), "the user's notes");
        EXPECT_FALSE(fs::exists(m_root.Path() / "made.txt"));
        if (row.written)
            EXPECT_EQ(LvTest::ReadWholeFile(folder / "log.txt").rfind("earlier lines\nStarting log.\n", 0), 0u);
        else
        {
            EXPECT_TRUE(fs::is_symlink(folder / "log.txt"));
            EXPECT_NE(m_log.Text().find("log.txt is no plain file"), std::string::npos) << m_log.Text();
        }
    }
}

TEST_F(ProjectTest, LocatingProjects)
{
    const fs::path base = m_root.Path() / "locate";
    const auto touch = [](const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        LvTest::WriteWholeFile(file, "");
    };
    touch(base / "named" / "named.lvg");
    touch(base / "named" / "other.lvg");
    touch(base / "single" / "only.lvg");
    touch(base / "two" / "a.lvg");
    touch(base / "two" / "b.lvg");
    touch(base / "imaris" / "scan.ims");
    touch(base / "upper" / "CAPS.LVG");

    struct Case
    {
        fs::path path;
        bool found;
        std::string name;
        bool isImaris;
        fs::path folder;
    };
    const Case cases[] = {
        {base / "named", true, "named", false, base / "named"},
        {base / "single", true, "only", false, base / "single"},
        {base / "two", false, "", false, {}},
        {base / "imaris", true, "scan", true, base / "imaris"},
        {base / "imaris" / "scan.ims", true, "scan", true, base / "imaris"},
        {base / "upper", false, "", false, {}},
        {base / "upper" / "CAPS.LVG", false, "", false, {}},
        {base / "missing" / "gone.lvg", true, "gone", false, base / "missing"},
        {"relative/missing", false, "", false, {}},
    };
    for (const Case& c : cases)
    {
        fs::path folder;
        std::string name;
        bool isImaris = true;
        EXPECT_EQ(LocateProjectFile(c.path, folder, name, isImaris), c.found) << c.path;
        if (!c.found)
            continue;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(isImaris, c.isImaris) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
    }
}
