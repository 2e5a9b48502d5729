// Every store killed while it is written (the settings, the project library, narration and
// presentation files, the counting points', skeletons' and meshes' records, the project's
// metadata): a child process writes one store without end, each generation of its content
// whole and recognisable, and is killed with SIGKILL at a random point. Afterwards the store
// opens and holds one whole generation, never one older than the last the child reported
// finished.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "blocktesting.h"
#include "configsettings/configmanager.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/swcmanager/swcmanager.h"
#include "metastoretesting.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

// The counting points' writer: one manager per child process, on the store in the folder.
CountingPointManager& ChildManager(const fs::path& dir)
{
    static CountingPointManager manager;
    static const bool injected = (manager.InjectDB(LvTest::OpenStore(dir / "store")), true);
    (void)injected;
    return manager;
}

// Generation g's text: its number, then enough bytes that a write takes a while, all derived
// from g so that a mix of two generations never reads as one.
std::string GenerationText(int g, size_t size)
{
    std::string text = std::to_string(g) + ":";
    text.reserve(size);
    for (size_t i = 0; text.size() < size; ++i)
        text.push_back(char('a' + (size_t(g) * 7 + i) % 26));
    return text;
}

// The generation a text is, or nothing when it is no whole generation.
std::optional<int> GenerationOf(const std::string& text, size_t size)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    const int g = std::atoi(text.substr(0, colon).c_str());
    return text == GenerationText(g, size) ? std::optional<int>(g) : std::nullopt;
}

// The bytes of a file below the program's data folder (empty when there is none).
std::string ProgramDataFile(const std::string& relative)
{
    const fs::path path = SB::FileSystem::GetAbsolutePath(relative, SB::Location::ProgramData);
    std::error_code error;
    return fs::is_regular_file(path, error) ? LvTest::ReadWholeFile(path) : std::string();
}

// The settings need their two resource files; each process writes its own.
void UseSettingResources()
{
    static LvTest::TempDir folder;
    static const bool added = [] {
        LvTest::WriteWholeFile(folder.Path() / "DefaultVarConfig.xml", "<config></config>");
        LvTest::WriteWholeFile(folder.Path() / "ConstantsConfig.xml", "<config></config>");
        SB::FileSystem::AddResourcesSearchPath(folder.Path());
        return true;
    }();
    (void)added;
}

constexpr size_t kSettingSize = 256 * 1024;
constexpr size_t kCitationSize = 64 * 1024;
constexpr size_t kLibraryPathSize = 256 * 1024;
constexpr size_t kFileTextSize = 256 * 1024;
constexpr int kBasePoints = 2000;
constexpr int kBaseNodes = 2000;
constexpr int kBaseTriangles = 4000;

const ProjectIO::CoordinateFrame& PointFrame()
{
    static const ProjectIO::CoordinateFrame frame(glm::vec3(1.0f), glm::vec3(100.0f));
    return frame;
}

// Replaces the project <dir>/replaced with generation g's: one block of MakeBlock's bytes for
// seed g, and generation g's text as its citation.
void ReplaceProject(const fs::path& dir, int g)
{
    ProjectIO::ProjectReplacement replacement;
    std::string refusal;
    ASSERT_TRUE(replacement.Begin(dir, "replaced", &refusal)) << refusal;
    {
        ProjectIO::Project project = replacement.Create();
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 0);
        ASSERT_TRUE(project.AddBlock(LvTest::MakeBlock(Raster::R8, glm::ivec3(8), uint32_t(g), false), 0, 0,
                                     MemoryReservation(), false));
        project.FinilizeConversion();
        project.SetCitation(GenerationText(g, kCitationSize));
    }
    ASSERT_TRUE(replacement.Commit(&refusal)) << refusal;
}

// The generation of the project <dir>/replaced: that of its citation, when its block is that
// generation's too; nothing for a project that is no one generation's.
std::optional<int> ReadReplacedProject(const fs::path& dir)
{
    ProjectIO::Project project = ProjectIO::OpenProject(dir / "replaced");
    const std::optional<int> g = GenerationOf(project.GetCitation(), kCitationSize);
    if (!g || project.GetStatus() != ProjectIO::PS_VALID ||
        !LvTest::SameBytes(LvTest::PollBlock(project, 0, 0),
                           LvTest::MakeBlock(Raster::R8, glm::ivec3(8), uint32_t(*g), false)))
        return std::nullopt;
    return g;
}

struct StoreCase
{
    const char* name;
    // Before the first child, in the test's process (may be empty).
    std::function<void(const fs::path&)> prepare;
    // In the child: writes generation g whole.
    std::function<void(const fs::path&, int)> write;
    // In the test's process: the generation the store holds, nothing when it holds no whole one.
    std::function<std::optional<int>(const fs::path&)> read;
};

const std::vector<StoreCase>& Cases()
{
    static const std::vector<StoreCase> cases = {
        {"settings", nullptr,
         [](const fs::path&, int g)
         {
             UseSettingResources();
             // Settings are written only over the file they were loaded from, as the engine
             // loads them at start-up.
             static const bool loaded = [] {
                 ConfigManager::LoadConfig();
                 return true;
             }();
             (void)loaded;
             ConfigManager::SetStringVariable("crashProbe", GenerationText(g, kSettingSize));
         },
         [](const fs::path&)
         {
             UseSettingResources();
             ConfigManager::LoadConfig();
             return GenerationOf(ConfigManager::GetStringVariable("crashProbe"), kSettingSize);
         }},
        {"project library", nullptr,
         [](const fs::path&, int g)
         {
             static VolumeLibrary library;
             static const bool loaded = (library.ReloadLibrary(), true);
             (void)loaded;
             VolumeLibrary::LibraryEntry entry;
             entry.name = "probe";
             entry.path = "/data/probe.lvg";
             entry.displayPath = GenerationText(g, kLibraryPathSize);
             library.PutEntry(entry);
         },
         [](const fs::path&) -> std::optional<int>
         {
             VolumeLibrary library;
             library.ReloadLibrary();
             if (!library.HasEntry("probe"))
                 return std::nullopt;
             return GenerationOf(library.GetEntry("probe").displayPath, kLibraryPathSize);
         }},
        // An import replaces the points: generation g is kBasePoints + g points, all of colour g % 8.
        {"counting points",
         [](const fs::path& dir) { LvTest::OpenStore(dir / "store"); },
         [](const fs::path& dir, int g)
         {
             CountingPointManager& manager = ChildManager(dir);
             std::string csv;
             for (int i = 0; i < kBasePoints + g; ++i)
                 csv += std::to_string(g % 8) + "," + std::to_string(i % 100) + "," + std::to_string(i / 100 % 100) +
                        ",1\n";
             const fs::path file = dir / "points.csv";
             LvTest::WriteWholeFile(file, csv);
             ASSERT_TRUE(manager.IngestCSV(file, PointFrame()));
         },
         [](const fs::path& dir) -> std::optional<int>
         {
             CountingPointManager manager;
             manager.InjectDB(LvTest::OpenStore(dir / "store"));
             const std::vector<CountingPointManager::ColorPoint> points = manager.GetCountPointList();
             const int g = int(points.size()) - kBasePoints;
             if (g < 0)
                 return std::nullopt;
             for (const auto& point : points)
                 if (point.color != g % 8)
                     return std::nullopt;
             return g;
         }},
        // Points placed one at a time: generation g is g points, and the stored id counter is
        // above every stored point's id, or the next point placed would take a stored id.
        {"placed counting points",
         [](const fs::path& dir) { LvTest::OpenStore(dir / "store"); },
         [](const fs::path& dir, int g)
         {
             if (g > 0)
                 ChildManager(dir).InsertPoint(glm::vec3(float(g % 100), float(g / 100), 1.0f), g % 8);
         },
         [](const fs::path& dir) -> std::optional<int>
         {
             CountingPointManager manager;
             const ProjectIO::DBAccessor store = LvTest::OpenStore(dir / "store");
             manager.InjectDB(store);
             const int32_t next = store.GetCounter("countUniqueID", 0);
             const std::vector<CountingPointManager::ColorPoint> points = manager.GetCountPointList();
             for (const auto& point : points)
                 if (point.uniqueID >= next)
                     return std::nullopt;
             return int(points.size());
         }},
        // An import replaces the skeleton: generation g is a chain of kBaseNodes + g nodes.
        {"skeleton",
         [](const fs::path& dir) { LvTest::OpenStore(dir / "store"); },
         [](const fs::path& dir, int g)
         {
             static SWCManager manager;
             static const bool injected = (manager.InjectDB(LvTest::OpenStore(dir / "store")), true);
             (void)injected;
             std::string swc;
             for (int i = 1; i <= kBaseNodes + g; ++i)
                 swc += std::to_string(i) + " 3 " + std::to_string(i) + " 0 0 1 " + std::to_string(i == 1 ? -1 : i - 1) +
                        "\n";
             const fs::path file = dir / "chain.swc";
             LvTest::WriteWholeFile(file, swc);
             ASSERT_TRUE(manager.IngestSWCs({file}, "probe", PointFrame()));
         },
         [](const fs::path& dir) -> std::optional<int>
         {
             size_t nodes = 0, edges = 0;
             LvTest::OpenStore(dir / "store")
                 .VisitPrefix("",
                              [&](const std::string& key, SB::FileHandle)
                              {
                                  nodes += key.find("swcVertices::") != std::string::npos ? 1 : 0;
                                  edges += key.find("edge::") != std::string::npos ? 1 : 0;
                              });
             const int g = int(nodes) - kBaseNodes;
             // A chain's edges: one per node but the first, as a pair of directions or one.
             if (g < 0 || (edges != nodes - 1 && edges != 2 * (nodes - 1)))
                 return std::nullopt;
             return g;
         }},
        // A mesh imported again under its name: generation g has kBaseTriangles + g triangles.
        {"mesh",
         [](const fs::path& dir) { LvTest::OpenStore(dir / "store"); },
         [](const fs::path& dir, int g)
         {
             static ProjectIO::DBAccessor store = LvTest::OpenStore(dir / "store");
             const int triangles = kBaseTriangles + g;
             std::string obj;
             for (int v = 0; v < triangles + 2; ++v)
                 obj += "v " + std::to_string(v / 2) + " " + std::to_string(v % 2) + " " + std::to_string(g) + "\n";
             for (int t = 1; t <= triangles; ++t)
                 obj += "f " + std::to_string(t) + " " + std::to_string(t + 1) + " " + std::to_string(t + 2) + "\n";
             const fs::path file = dir / "probe.obj";
             LvTest::WriteWholeFile(file, obj);
             SurfaceMesh scratch(0, "probe", 0);
             ASSERT_TRUE(MeshImporters::ReadOBJMeshes(scratch, file, store));
         },
         [](const fs::path& dir) -> std::optional<int>
         {
             ProjectIO::DBAccessor store = LvTest::OpenStore(dir / "store");
             MeshGeometryRecord record;
             std::string error;
             MeshBoundingBox box;
             std::pair<int32_t, int32_t> meta;
             if (!store.GetValue(store.ScopedKey(std::string(MeshRecords::GEOMETRY) + "probe"), record) ||
                 !MeshRecords::CheckGeometry(record, error) ||
                 !store.GetValue(store.ScopedKey(std::string(MeshRecords::BOX) + "probe"), box) ||
                 !store.GetValue(store.ScopedKey(std::string(MeshRecords::META) + "probe"), meta))
                 return std::nullopt;
             const int triangles = record.indexBytes / record.indexWidth / 3;
             const int g = triangles - kBaseTriangles;
             // The sizes and the box must be the geometry's own (its z is its generation).
             if (g < 0 || meta.second != triangles || meta.first != record.vertexBytes / record.vertexStride / 4 ||
                 box.boundsMin.z != float(g) || record.boundsMin.z != float(g))
                 return std::nullopt;
             return g;
         }},
        // A narration's file: generation g names its project by generation g's text.
        {"narration", nullptr,
         [](const fs::path&, int g)
         {
             ASSERT_TRUE(NarrationPlayer::BuildNarrationFile(1, "probe", NewMemoryFileHandle(), 1,
                                                             {GenerationText(g, kFileTextSize)}, {},
                                                             NewMemoryFileHandle()));
         },
         [](const fs::path&) -> std::optional<int>
         {
             NarrationFile record;
             if (!ReadNarrationFileBytes(ProgramDataFile("narration/probe.lvn"), record) ||
                 record.projectNames.size() != 1)
                 return std::nullopt;
             return GenerationOf(record.projectNames[0], kFileTextSize);
         }},
        // A presentation's file: generation g is described by generation g's text.
        {"presentation", nullptr,
         [](const fs::path&, int g)
         { ASSERT_TRUE(PresentationFile::Save("probe", "crash test", GenerationText(g, kFileTextSize), 1, {}, {}, {})); },
         [](const fs::path&) -> std::optional<int>
         {
             const std::string bytes = ProgramDataFile("presentation/probe.lvp");
             SB::FileHandle memory = NewMemoryFileHandle();
             memory.Write(bytes.data(), bytes.size());
             memory.Seek(0);
             PresentationFile record;
             if (bytes.empty() || !record.Read(memory))
                 return std::nullopt;
             return GenerationOf(record.header.description, kFileTextSize);
         }},
        // The metadata store is packed into the project's archive whenever the project closes.
        {"project metadata",
         [](const fs::path& dir)
         { LvTest::CreateFinishedProject(dir, "probe", Raster::R8, glm::ivec3(8), 1, 0, GenerationText(0, kCitationSize)); },
         [](const fs::path& dir, int g)
         {
             ProjectIO::Project project = ProjectIO::OpenProject(dir / "probe");
             project.SetCitation(GenerationText(g, kCitationSize));
         },
         [](const fs::path& dir)
         {
             ProjectIO::Project project = ProjectIO::OpenProject(dir / "probe");
             return GenerationOf(project.GetCitation(), kCitationSize);
         }},
    };
    return cases;
}

const StoreCase* FindCase(const std::string& name)
{
    for (const StoreCase& c : Cases())
        if (name == c.name)
            return &c;
    return nullptr;
}

// The child: writes generations from LV_STORE_CRASH_FIRST on, printing each one's number on
// its own line once it is written, until it is killed.
TEST(StoreCrashChild, WriteUntilKilled)
{
    const char* name = std::getenv("LV_STORE_CRASH_CASE");
    const char* folder = std::getenv("LV_STORE_CRASH_DIR");
    const char* first = std::getenv("LV_STORE_CRASH_FIRST");
    if (!name || !folder || !first)
        GTEST_SKIP() << "run by the StoreCrash tests";
    const StoreCase* store = FindCase(name);
    ASSERT_NE(store, nullptr) << name;
    // Far more than any kill waits for; a child left alone ends by itself.
    for (int g = std::atoi(first); g < std::atoi(first) + 100000; ++g)
    {
        store->write(folder, g);
        std::printf("%d\n", g);
        std::fflush(stdout);
    }
}

// Starts the child on the case and kills it once it has reported `reports` generations
// finished; returns the last generation it reported finished before the kill (first - 1 when
// none was).
int KillWhileWriting(const std::string& name, const fs::path& folder, int first, int reports)
{
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    pid_t child = 0;
    {
        LvTest::ScopedEnvironmentVariable caseName("LV_STORE_CRASH_CASE", name);
        LvTest::ScopedEnvironmentVariable dir("LV_STORE_CRASH_DIR", folder.string());
        LvTest::ScopedEnvironmentVariable start("LV_STORE_CRASH_FIRST", std::to_string(first));
        // The child keeps this process's root folder rather than making one of its own.
        LvTest::ScopedEnvironmentVariable owner("LUMIVOX_TEST_ROOT_OWNER", "parent");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=StoreCrashChild.WriteUntilKilled";
        char* argv[] = {self.data(), filter.data(), nullptr};
        EXPECT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(pipeEnds[1]);
    int last = first - 1;
    int seen = 0;
    std::string line;
    char byte = 0;
    // GoogleTest's own lines come first; a generation's line is its number alone.
    auto readLine = [&]
    {
        while (::read(pipeEnds[0], &byte, 1) == 1)
        {
            if (byte != '\n')
            {
                line.push_back(byte);
                continue;
            }
            const bool generation = !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
            if (generation)
                last = std::atoi(line.c_str());
            line.clear();
            if (generation)
                return true;
        }
        return false;
    };
    while (seen < reports && readLine())
        ++seen;
    ::kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // The child runs on while this process reads, by as many generations as the machine's load
    // lets it: what it printed before the kill is still in the pipe, and each is written whole.
    while (readLine())
    {
    }
    ::close(pipeEnds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << name << ": the child ended by itself";
    EXPECT_EQ(seen, reports) << name << ": the child stopped reporting";
    return last;
}

class StoreCrash : public ::testing::TestWithParam<size_t>
{
};

TEST_P(StoreCrash, KilledWhileWrittenItHoldsAWholeGeneration)
{
    const StoreCase& store = Cases()[GetParam()];
    LvTest::ScopedLumivoxRoot root;
    LvTest::TempDir folder;
    if (store.prepare)
        store.prepare(folder.Path());
    std::mt19937 random(20261214u + unsigned(GetParam()));
    int next = 1;
    for (int round = 0; round < 3; ++round)
    {
        const int reports = 1 + int(random() % 4);
        const int confirmed = KillWhileWriting(store.name, folder.Path(), next, reports);
        const std::optional<int> held = store.read(folder.Path());
        ASSERT_TRUE(held.has_value()) << "round " << round << ": no whole generation after the kill";
        EXPECT_GE(*held, confirmed) << "round " << round << ": a finished write was lost";
        // At most the generation the kill cut short.
        EXPECT_LE(*held, confirmed + 1) << "round " << round;
        next = std::max(*held, confirmed) + 1;
    }
}

// The child of the test below: replaces the project in LV_REPLACE_DIR with generation
// LV_REPLACE_GENERATION, in a process the file-operation library may kill.
TEST(StoreCrashChild, ReplaceOnce)
{
    const char* folder = std::getenv("LV_REPLACE_DIR");
    const char* generation = std::getenv("LV_REPLACE_GENERATION");
    if (!folder || !generation)
        GTEST_SKIP() << "run by StoreCrashReplacement";
    ReplaceProject(folder, std::atoi(generation));
}

// A project replaced whole, as a conversion with --force replaces it, by a child killed at each
// change of a name in the project folder in turn (the preloaded file-operation library counts
// them: the conversion's own, the commit's, its clean-up): the project then found is one
// generation's, the old or the new, its block and its metadata alike, whether an open finds it
// or a replacement that takes the place first.
TEST(StoreCrashReplacement, KilledAtEachChangeTheProjectIsOneGeneration)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::TempDir folder;
    ReplaceProject(folder.Path(), 0);
    const fs::path project = folder.Path() / "replaced";
    int generation = 0;
    for (int change = 1; change < 200; ++change)
    {
        SCOPED_TRACE("killed at change " + std::to_string(change));
        pid_t child = 0;
        {
            LvTest::ScopedEnvironmentVariable dir("LV_REPLACE_DIR", folder.Path().string());
            LvTest::ScopedEnvironmentVariable next("LV_REPLACE_GENERATION", std::to_string(generation + 1));
            LvTest::ScopedEnvironmentVariable owner("LUMIVOX_TEST_ROOT_OWNER", "parent");
            const char* preloaded = std::getenv("LD_PRELOAD");
            LvTest::ScopedEnvironmentVariable preload(
                "LD_PRELOAD",
                (preloaded && *preloaded ? std::string(preloaded) + ":" : std::string()) + LV_FILEOP_SHIM);
            // A sanitized child has its runtime linked in, not first in the list of libraries.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            LvTest::ScopedEnvironmentVariable options(
                "ASAN_OPTIONS",
                (sanitizer && *sanitizer ? std::string(sanitizer) + ":" : std::string()) + "verify_asan_link_order=0");
            LvTest::ScopedEnvironmentVariable below("LUMIVOX_SHIM_BELOW", project.string());
            LvTest::ScopedEnvironmentVariable killAt("LUMIVOX_SHIM_KILL_AT", std::to_string(change));
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            std::string self = "/proc/self/exe";
            std::string filter = "--gtest_filter=StoreCrashChild.ReplaceOnce";
            char* argv[] = {self.data(), filter.data(), nullptr};
            ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
            posix_spawn_file_actions_destroy(&actions);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "the child failed: " << status;
        if (change % 2 == 0)
        {
            // The next replacement takes the place first, as the next conversion would.
            ProjectIO::ProjectReplacement replacement;
            std::string refusal;
            EXPECT_TRUE(replacement.Begin(folder.Path(), "replaced", &refusal)) << refusal;
        }
        const std::optional<int> held = ReadReplacedProject(folder.Path());
        ASSERT_TRUE(held.has_value()) << "no whole generation";
        ASSERT_TRUE(*held == generation || *held == generation + 1) << *held << ", was " << generation;
        if (!killed)
        {
            EXPECT_EQ(*held, generation + 1) << "the replacement let go did not land";
            EXPECT_GT(change, 4) << "the replacement changed too few names to be seen at work";
            return;
        }
        generation = *held;
    }
    FAIL() << "the child was still killed after 200 changes";
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreCrash, ::testing::Range(size_t(0), Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info)
                         {
                             std::string name = Cases()[info.param].name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

} // namespace
