// The mesh manager over a real store under EGL: stored meshes loading on its pool, colours,
// tag and global opacities, selection and highlight, keeping and discarding created meshes,
// and the import thread with its readers, progress and cancel; a project closed while its
// import runs.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "enginefixture.h"
#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/raster.h"
#include "meshrecordtesting.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

using MeshRecordTesting::BoxMesh;

class MeshManagerTest : public LvTest::EngineGLTest
{
protected:
    void TearDown() override
    {
        ConfigManager::m_variables.SetBoolVariable("useHighestMeshTagOpacity", false);
        ReleaseCaches();
        EngineGLTest::TearDown();
    }

    // A unit box mesh stored under the name at x = index.
    void StoreBox(const std::string& name, int index, const glm::vec3* colour = nullptr)
    {
        auto mesh = BoxMesh(name, glm::vec3(float(index), 0.0f, 0.0f), glm::vec3(float(index) + 1.0f));
        if (colour != nullptr)
            mesh->SaveToDB(m_db, *colour, glm::mat4(1.0f));
        else
        {
            mesh->SaveToDB(m_db, glm::vec3(0.0f), glm::mat4(1.0f));
            m_db.Delete("meshColors::" + name);
        }
    }

    // A manager and a set loaded from the store, every load finished.
    std::shared_ptr<MeshSet> Load(MeshManager& manager)
    {
        auto set = std::make_shared<MeshSet>(nullptr, false);
        manager.InjectDB(m_db);
        manager.LoadMeshIndex(set);
        manager.LoadMeshColorsAndMeta(set, "");
        manager.WaitForWorkers();
        return set;
    }

    LvTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
};

// The threads of this process.
size_t ThreadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST_F(MeshManagerTest, WorkersStartWithTheFirstTaskAndGoWithTheManager)
{
    const size_t before = ThreadCount();
    {
        MeshManager manager;
        // Every project has a manager; most never load or build a mesh.
        manager.Update();
        manager.WaitForWorkers();
        EXPECT_EQ(ThreadCount(), before) << "a manager without work starts no thread";
        std::atomic<bool> ran{false};
        manager.PostTask([&ran](std::function<void()>&) { ran = true; });
        manager.WaitForWorkers();
        EXPECT_TRUE(ran.load());
        EXPECT_GT(ThreadCount(), before);
    }
    EXPECT_EQ(ThreadCount(), before);
}

TEST_F(MeshManagerTest, StoredMeshesLoadOnThePoolWithTheirRecords)
{
    const glm::vec3 red(255.0f, 0.0f, 0.0f);
    for (int i = 0; i < 48; ++i)
        StoreBox("m" + std::to_string(i), i, i == 0 ? &red : nullptr);
    // A name holding ':' and a mesh stored without its meta record.
    StoreBox("a:b", 60);
    StoreBox("nometa", 61);
    m_db.Delete("meshMeta::nometa");
    m_db.SetValue(m_db.ScopedKey("meshBoundingBoxes::nometa"), MeshBoundingBox{glm::vec3(-9.0f), glm::vec3(9.0f)});
    // A name announced by its box only, without geometry.
    m_db.SetValue(m_db.ScopedKey("meshBoundingBoxes::ghost"), MeshBoundingBox{glm::vec3(0.0f), glm::vec3(1.0f)});
    m_db.SetValue(m_db.ScopedKey("meshTags"), std::vector<std::string>{"red", "blue"});
    m_db.SetValue(m_db.ScopedKey("tagOpacities::red"), 0.25f);
    m_db.SetValue(m_db.ScopedKey("meshSpecificTags::m1"), std::vector<std::string>{"red", "undefined"});
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 3.0f, 0.0f));
    m_db.SetValue(m_db.ScopedKey("meshTransform::m2"), moved);

    MeshManager manager;
    const std::shared_ptr<MeshSet> set = Load(manager);
    EXPECT_EQ(set->GetPendingNames(), std::vector<std::string>{"ghost"}) << "no geometry: stays announced";
    ASSERT_EQ(set->GetMeshList().size(), 50u);
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
    {
        EXPECT_TRUE(mesh->IsUploaded()) << mesh->GetName();
        EXPECT_FALSE(mesh->HasCpuVertices()) << mesh->GetName();
        EXPECT_FALSE(mesh->IsAppended()) << mesh->GetName();
    }
    ASSERT_NE(set->FindMesh("a:b"), nullptr);
    EXPECT_EQ(set->FindMesh("m0")->GetColor(), red);
    EXPECT_EQ(set->FindMesh("m5")->GetColor(), glm::vec3(220.0f)) << "stored without colour";
    EXPECT_EQ(set->FindMesh("m2")->GetTransformation(), moved);
    // Tags: a record per defined tag; an undefined tag has none.
    const auto tagged = set->FindMesh("m1");
    ASSERT_EQ(tagged->GetTagRecords().size(), 1u);
    EXPECT_EQ(tagged->GetTagRecords()[0], manager.GetMeshMap().at("red"));
    EXPECT_EQ(tagged->GetTagNames(), (std::vector<std::string>{"red", "undefined"}));
    EXPECT_FLOAT_EQ(tagged->GetOpacity(), 0.25f);
    EXPECT_FLOAT_EQ(set->FindMesh("m3")->GetOpacity(), 1.0f);
    // The missing meta record is written from the geometry, and the box from the mesh.
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("meshMeta::nometa"), std::pair<int32_t, int32_t>(0, 0)),
              std::make_pair(8, 12));
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("meshBoundingBoxes::nometa"), MeshBoundingBox()).boundsMin,
              glm::vec3(61.0f, 0.0f, 0.0f));
    EXPECT_EQ(manager.GetMeshMeta("m7"), std::make_pair(8, 12));

    // A store without boxes lists its meshes by their geometry.
    m_db.DeletePrefix("meshBoundingBoxes::");
    MeshManager again;
    EXPECT_EQ(Load(again)->GetMeshList().size(), 50u);
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(MeshManagerTest, StoredMeshesKeepTheirCollisionTreesBesideThem)
{
    // A kept mesh stores its picking tree with its geometry, and a load takes that tree.
    StoreBox("kept", 0);
    std::string good;
    ASSERT_TRUE(m_db.GetRaw(m_db.ScopedKey("meshCollision::kept"), good));
    EXPECT_EQ(good, BoxMesh("kept", glm::vec3(0.0f), glm::vec3(1.0f))->GetCollisionRecord());

    // Records that must not be trusted, each beside a box of its own at x = its index (the
    // first the good one): the mesh loads, builds its tree and stores it in place of the bad
    // record.
    std::string otherVersion = good;
    otherVersion[0] = 2;
    std::string flipped = good;
    flipped[flipped.size() - 3] ^= 0x40;
    const std::string otherMesh = BoxMesh("other", glm::vec3(0.0f), glm::vec3(2.0f))->GetCollisionRecord();
    // The right fingerprints around a tree whose last side leaves the node array.
    uint64_t inputs = 0;
    std::memcpy(&inputs, good.data() + 4, 8);
    std::vector<uint8_t> tree;
    std::string error;
    ASSERT_TRUE(MeshRecords::DecodeCollision(good, inputs, 12, tree, error)) << error;
    const uint32_t outside = 40u << 1;
    std::memcpy(tree.data() + tree.size() - 4, &outside, 4);
    const std::string badSides = MeshRecords::EncodeCollision(inputs, 12, tree);
    struct Case
    {
        const char* name;
        std::optional<std::string> record; // none: a project saved before trees were kept
    };
    const std::vector<Case> cases = {
        {"kept", good},
        {"old", std::nullopt},
        {"empty", std::string()},
        {"short", good.substr(0, 20)},
        {"cut", good.substr(0, good.size() - 5)},
        {"version", otherVersion},
        {"flipped", flipped},
        {"other", otherMesh},
        {"sides", badSides},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        StoreBox(cases[i].name, int(i));
        if (cases[i].record)
            m_db.PutRaw(m_db.ScopedKey(std::string("meshCollision::") + cases[i].name), *cases[i].record);
        else
            m_db.Delete(std::string("meshCollision::") + cases[i].name);
    }
    // Geometry stored with a transformation baked in is not what its tree was built over: no
    // tree is stored with it, and a former one goes.
    m_db.PutRaw(m_db.ScopedKey("meshCollision::moved"), good);
    BoxMesh("moved", glm::vec3(0.0f), glm::vec3(1.0f))
        ->SaveToDB(m_db, glm::vec3(0.0f), glm::translate(glm::mat4(1.0f), glm::vec3(20.0f, 0.0f, 0.0f)));
    std::string stale;
    EXPECT_FALSE(m_db.GetRaw(m_db.ScopedKey("meshCollision::moved"), stale));

    // A ray down from z = 100 through the box whose corner is at x = at meets its top (z = top).
    const auto expectPicks = [](const std::shared_ptr<MeshSet>& set, const std::string& name, float at, float top) {
        const std::shared_ptr<SurfaceMesh> mesh = set->FindMesh(name);
        ASSERT_NE(mesh, nullptr) << name;
        EXPECT_FLOAT_EQ(mesh->IntersectRay(glm::vec3(at + 0.5f, 0.5f, 100.0f), glm::vec3(0.0f, 0.0f, -1.0f)),
                        100.0f - top)
            << name;
    };
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "first load" : "second load");
        MeshManager manager;
        const std::shared_ptr<MeshSet> set = Load(manager);
        ASSERT_EQ(set->GetMeshList().size(), cases.size() + 1);
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const std::string name = cases[i].name;
            expectPicks(set, name, float(i), float(i) + 1.0f);
            // Each bad record is rebuilt once; from then on the stored tree is taken.
            EXPECT_EQ(set->FindMesh(name)->IsTriangleQueryRestored(), round == 1 || name == "kept") << name;
            std::string stored;
            ASSERT_TRUE(m_db.GetRaw(m_db.ScopedKey("meshCollision::" + name), stored)) << name;
            EXPECT_EQ(stored, BoxMesh(name, glm::vec3(float(i), 0.0f, 0.0f), glm::vec3(float(i) + 1.0f))
                                  ->GetCollisionRecord())
                << name;
        }
        expectPicks(set, "moved", 20.0f, 1.0f);
        EXPECT_EQ(set->FindMesh("moved")->IsTriangleQueryRestored(), round == 1);
    }
}

TEST_F(MeshManagerTest, OpacitiesColoursSelectionAndHighlight)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    manager.SetTagOpacity("low", 0.3f, true);
    manager.SetTagOpacity("high", 0.8f, false);
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("tagOpacities::low"), 0.0f), 0.3f);
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("tagOpacities::high"), -1.0f), -1.0f) << "not saved";
    struct Case
    {
        float global;
        bool highest;
        std::vector<std::string> tags;
        float opacity;
    };
    const Case cases[] = {
        {0.5f, false, {"low", "high"}, 0.3f}, {0.5f, true, {"low", "high"}, 0.8f}, {0.5f, false, {}, 0.5f},
        {0.5f, true, {}, 0.5f},               {1.5f, false, {}, 1.0f},             {1.5f, true, {"low"}, 1.0f},
        {0.9f, false, {"new"}, 0.9f},
    };
    for (const Case& c : cases)
    {
        manager.SetGlobalOpacity(c.global);
        ConfigManager::m_variables.SetBoolVariable("useHighestMeshTagOpacity", c.highest);
        auto mesh = std::make_shared<SurfaceMesh>("m");
        mesh->SetTagNames(c.tags);
        EXPECT_FLOAT_EQ(manager.GetMeshOpacity(mesh), c.opacity) << c.global << " " << c.highest;
    }
    EXPECT_EQ(manager.GetTagOpacities().at("new"), 1.0f) << "an unknown tag counts as 1 and gets an entry";

    // Colours: stored, created since the last save, else light grey (remembered).
    auto named = [](const char* name) { return std::make_shared<SurfaceMesh>(name); };
    EXPECT_EQ(manager.GetMeshColor(named("unknown")), glm::vec3(204.0f));

    // Selection per hand; the highlighted mesh keeps its flag when deselected.
    const auto a = named("a"), b = named("b");
    manager.SetSelectedMesh(a, true);
    manager.SetSelectedMesh(b, false);
    EXPECT_TRUE(a->IsHighlighted());
    EXPECT_EQ(manager.GetSelectedMesh(false), b);
    manager.SetHighlightedMesh(a);
    manager.Update();
    EXPECT_EQ(manager.GetSelectedMesh(true), nullptr);
    EXPECT_EQ(manager.GetSelectedMesh(false), nullptr);
    EXPECT_TRUE(a->IsHighlighted());
    EXPECT_FALSE(b->IsHighlighted());
    manager.SetHighlightedMesh(b);
    EXPECT_FALSE(a->IsHighlighted());
    EXPECT_TRUE(b->IsHighlighted());
    manager.SetMenuRefreshFlags(0x0100);
    EXPECT_EQ(manager.GetMenuRefreshFlags(), 0x0100);
}

TEST_F(MeshManagerTest, CreatedMeshesAreKeptWithTheirPaletteColoursOrDiscarded)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    auto set = std::make_shared<MeshSet>(nullptr, false);
    manager.LoadMeshIndex(set);
    // Three new meshes, counted before they are queued (as a creation does).
    manager.AddPendingTasks(3);
    const int colours[] = {3, 7, 11};
    for (int i = 0; i < 3; ++i)
    {
        auto mesh = BoxMesh("new" + std::to_string(i), glm::vec3(float(i)), glm::vec3(float(i) + 1.0f));
        mesh->SetAppended(true);
        manager.QueueNewMesh(set, mesh->GetName(), mesh, colours[i]);
    }
    manager.WaitForWorkers();
    EXPECT_FALSE(manager.HasPendingTasks());
    ASSERT_EQ(set->GetAppendedCount(), 3u);
    EXPECT_EQ(set->FindMesh("new1")->GetColor(), GetComponentColor(7));
    EXPECT_TRUE(set->FindMesh("new1")->HasCpuVertices()) << "kept for saving";

    // One mesh already kept by a tool is skipped; a count above the list saves the list.
    set->FindMesh("new0")->SetAppended(false);
    set->SetAppendedCount(5);
    {
        LvTest::ScopedLogCapture log;
        manager.QueueSaveNewMeshes(set);
        manager.WaitForWorkers();
        size_t saved = 0;
        for (const LvTest::ScopedLogCapture::Call& call : log.Calls())
            saved += call.text.find("New meshes have been saved.") != std::string::npos;
        EXPECT_EQ(saved, 1u);
    }
    EXPECT_FALSE(manager.HasPendingTasks());
    EXPECT_EQ(set->GetAppendedCount(), 0u);
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("meshColors::new2"), glm::vec3(0.0f)), GetComponentColor(11));
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("meshMeta::new1"), std::pair<int32_t, int32_t>(0, 0)), std::make_pair(8, 12));
    EXPECT_EQ(m_db.GetValue<MeshGeometryRecord>(m_db.ScopedKey("meshes::new0"), MeshGeometryRecord()).indexWidth, -1);
    EXPECT_FALSE(set->FindMesh("new1")->HasCpuVertices());
    EXPECT_FALSE(set->FindMesh("new1")->IsAppended());

    // Reopened: the kept meshes load in their colours.
    MeshManager reopened;
    const std::shared_ptr<MeshSet> loaded = Load(reopened);
    ASSERT_EQ(loaded->GetMeshList().size(), 2u);
    EXPECT_EQ(loaded->FindMesh("new1")->GetColor(), GetComponentColor(7));

    // Discarding: the new tail leaves the set and its colours are forgotten.
    manager.AddPendingTasks(1);
    manager.QueueNewMesh(set, "gone", BoxMesh("gone", glm::vec3(0.0f), glm::vec3(1.0f)), 5);
    manager.WaitForWorkers();
    EXPECT_EQ(set->GetAppendedCount(), 1u);
    set->PopAppendedMeshes();
    EXPECT_EQ(set->FindMesh("gone"), nullptr);
    EXPECT_EQ(set->GetMeshList().size(), 3u);
    EXPECT_EQ(manager.GetMeshColor(std::make_shared<SurfaceMesh>("gone")), glm::vec3(204.0f));
    EXPECT_FALSE(manager.HasPendingTasks());
}

TEST_F(MeshManagerTest, ImportsReadEachFileByItsExtensionWithProgressAndCancel)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    std::vector<std::pair<std::string, float>> seen;
    bool cancelInReader = false;
    const MeshManager::MeshFileReader reader =
        [&](SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
    {
        seen.emplace_back(path.filename().string(), manager.GetMeshIOPercentage());
        EXPECT_EQ(scratch.GetIdentifierText(), "0000000000000000-0");
        EXPECT_EQ(scratch.GetName(), path.filename().string());
        if (cancelInReader)
            manager.CancelMeshIO();
        // One triangle stored under the file's name.
        SurfaceMesh mesh(0, path.stem().string(), 0);
        mesh.AllocateVertices(3);
        mesh.SetIndices16({0, 1, 2});
        return mesh.WriteRecords(db, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {});
    };
    MeshManager::RegisterMeshReader(".fbx", reader);
    MeshManager::RegisterMeshReader(".step", reader);

    EXPECT_TRUE(manager.ImportMeshes({"/data/a.FBX", "/data/b.txt", "/data/c.step"}));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, float>>{{"a.FBX", 0.0f}, {"c.step", 200.0f / 3.0f}}));
    EXPECT_EQ(manager.GetMeshIOItemizedProgress(), std::make_pair(3, 3));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_EQ(manager.GetMeshIOName(), "c.step");
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("meshMeta::a"), std::pair<int32_t, int32_t>(0, 0)), std::make_pair(3, 1));

    // Cancelled before the second of three files: false at 100, one file begun, flag cleared.
    seen.clear();
    cancelInReader = true;
    EXPECT_FALSE(manager.ImportMeshes({"/data/d.fbx", "/data/e.fbx", "/data/f.fbx"}));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_EQ(manager.GetMeshIOItemizedProgress(), std::make_pair(1, 3));
    EXPECT_FALSE(manager.GetMeshIOSucceeded());
    cancelInReader = false;

    // An empty list ends at 100 too (a facade waits for 100 to let the manager go); on the
    // manager's own thread.
    manager.StartMeshImport({});
    manager.JoinMeshIO();
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_TRUE(manager.GetMeshIOSucceeded());
    manager.StartMeshImport({"/data/g.step"});
    manager.JoinMeshIO();
    EXPECT_EQ(seen.back().first, "g.step");
    EXPECT_TRUE(manager.GetMeshIOSucceeded());
    // The process's own importers again, for the tests that follow.
    MeshManager::RegisterMeshReader(".fbx", MeshImporters::ReadFBXMeshes);
    MeshManager::RegisterMeshReader(".step", MeshImporters::ReadCancellableSTEPMeshes);
}

// A reader that tells its progress through a file (a STEP file's parts meshed) moves the
// import's percentage within the file's share, never back and never to 100 before the end.
TEST_F(MeshManagerTest, ImportsTellProgressWithinAFile)
{
    MeshManager manager;
    manager.InjectDB(m_db);
    std::vector<float> seen;
    const MeshManager::ProgressMeshFileReader reader =
        [&](SurfaceMesh&, const std::filesystem::path&, ProjectIO::DBAccessor&, const std::atomic<bool>&,
            const std::function<void(float)>& progress)
    {
        for (const float done : {0.5f, 0.25f, 1.5f})
        {
            progress(done);
            seen.push_back(manager.GetMeshIOPercentage());
        }
        return false;
    };
    MeshManager::RegisterMeshReader(".step", reader);
    manager.ImportMeshes({"/data/a.step", "/data/b.step"});
    EXPECT_EQ(seen, (std::vector<float>{25.0f, 25.0f, 50.0f, 75.0f, 75.0f, 75.0f}));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    MeshManager::RegisterMeshReader(".step", MeshImporters::ReadCancellableSTEPMeshes);
}

// Closing a project while its import is storing a mesh: the run is cancelled while the store is
// still open, so the mesh being written lands, whole, before the store is closed and packed.
// The reader holds its write until the close raises the cancel.
TEST(ProjectMeshImportTest, ClosingTheProjectEndsItsImportBeforeTheStoreCloses)
{
    LvTest::ScopedLumivoxRoot root;
    std::atomic<bool> begun = false;
    const MeshManager::CancellableMeshFileReader reader =
        [&](SurfaceMesh&, const std::filesystem::path& path, ProjectIO::DBAccessor& db, const std::atomic<bool>& cancel)
    {
        begun = true;
        while (!cancel)
            std::this_thread::yield();
        SurfaceMesh mesh(0, path.stem().string(), 0);
        mesh.AllocateVertices(3);
        mesh.SetIndices16({0, 1, 2});
        return mesh.WriteRecords(db, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {});
    };
    MeshManager::RegisterMeshReader(".fbx", reader);

    ProjectIO::Project project = ProjectIO::CreateProject(root.Path() / "projects", "closing");
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 0);
    ASSERT_TRUE(project.AddBlock(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4)), 0, 0, MemoryReservation(), false));
    project.FinilizeConversion();
    const std::filesystem::path stored = project.GetPathToLvgFile();
    ASSERT_TRUE(project.ImportMeshOBJs("default", "/data/held.fbx"));
    while (!begun)
        std::this_thread::yield();
    project.Close();

    ProjectIO::Project again = ProjectIO::OpenProject(stored);
    EXPECT_EQ(again.GetMeshNamesAndSizes("default"),
              (std::map<std::string, std::pair<int, int>>{{"held", {3, 1}}}));
    again.Close();
    MeshManager::RegisterMeshReader(".fbx", MeshImporters::ReadFBXMeshes);
}

} // namespace
