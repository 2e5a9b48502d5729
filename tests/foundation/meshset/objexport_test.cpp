// Stored meshes written as Wavefront OBJ files: the lines, the paths, both index widths,
// several files, cancel, refused and failing exports, the files read by assimp, and the
// project metadata's export calls.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/surfacemesh.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectmeta.h"
#include "filelayouts.h"
#include "testsupport.h"

namespace
{

class ObjExportTest : public ::testing::Test
{
protected:
    // The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) repeated `copies` times over its three
    // vertices, stored with the index array of the width asked for.
    void StoreTriangle(const std::string& name, int copies, bool wide,
                       const std::vector<float>& corners = {0, 0, 0, 1, 0, 0, 0, 1, 0})
    {
        SurfaceMesh mesh(0, name, 0);
        mesh.AllocateVertices(3);
        if (wide)
        {
            uint32_t* indices = mesh.AllocateIndices32(3 * copies);
            for (int i = 0; i < 3 * copies; ++i)
                indices[i] = uint32_t(i % 3);
        }
        else
        {
            uint16_t* indices = mesh.AllocateIndices16(3 * copies);
            for (int i = 0; i < 3 * copies; ++i)
                indices[i] = uint16_t(i % 3);
        }
        ASSERT_TRUE(mesh.WriteRecords(m_db, corners, {}, {}, {}));
    }
    MeshManager& Manager()
    {
        m_manager.InjectDB(m_db);
        return m_manager;
    }

    LvTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
    MeshManager m_manager;
};

TEST_F(ObjExportTest, OneFilePerMeshWithItsVerticesAndTrianglesOnly)
{
    StoreTriangle("tri", 1, false);
    StoreTriangle("wide", 70000 / 3, true);
    MeshManager& manager = Manager();
    ASSERT_TRUE(manager.ExportOBJ({"tri", "tri", "tri"},
                                  {m_dir / "mesh.stl", m_dir / "mesh", m_dir / "sub.dir" / "x.y.ply"}) == false);
    // The folder of the third path does not exist: the first two were written, the third
    // fails, and the run still ends at 100 with its failure told.
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_FALSE(manager.GetMeshIOSucceeded());
    EXPECT_EQ(manager.GetMeshIOItemizedProgress(), std::make_pair(3, 3));
    const std::string expected = std::string(MeshManager::OBJ_MARK) + "\n"
                                                                      "v 0 0 0\n"
                                                                      "v 1 0 0\n"
                                                                      "v 0 1 0\n"
                                                                      "f 1 2 3\n";
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "mesh.obj"), expected);
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "mesh"), expected) << "a path without extension is used as it is";
    EXPECT_FALSE(std::filesystem::exists(m_dir / "mesh.stl"));

    // Two files: each numbers its vertices from 1; 16- and 32-bit indices give the same lines.
    std::filesystem::create_directory(m_dir / "out");
    ASSERT_TRUE(manager.ExportOBJ({"wide", "tri"}, {m_dir / "out" / "wide.obj", m_dir / "out" / "tri.obj"}));
    EXPECT_TRUE(manager.GetMeshIOSucceeded());
    EXPECT_EQ(manager.GetMeshIOName(), "tri.obj");
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "out" / "tri.obj"), expected);
    const std::string wide = LvTest::ReadWholeFile(m_dir / "out" / "wide.obj");
    EXPECT_EQ(wide.substr(0, expected.size()), expected);
    EXPECT_EQ(wide.size(), expected.size() + size_t(70000 / 3 - 1) * 8);

    // assimp reads each file with the stored counts.
    for (const auto& [file, faces] : {std::make_pair("tri.obj", 1), std::make_pair("wide.obj", 70000 / 3)})
    {
        const std::string command =
            "assimp info " + (m_dir / "out" / file).string() + " > " + (m_dir / "info.txt").string() + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << file;
        const std::string info = LvTest::ReadWholeFile(m_dir / "info.txt");
        EXPECT_NE(info.find("Faces:              " + std::to_string(faces)), std::string::npos) << info;
    }
}

TEST_F(ObjExportTest, CancelUnequalListsMissingMetaAndEmptyRuns)
{
    StoreTriangle("a", 1, false);
    StoreTriangle("b", 1, false);
    MeshManager& manager = Manager();
    // A cancel raised before the run is seen after the first line, and leaves what was at the
    // path as it was.
    LvTest::WriteWholeFile(m_dir / "a.obj", "a user's mesh");
    manager.CancelMeshIO();
    EXPECT_FALSE(manager.ExportOBJ({"a", "b"}, {m_dir / "a.obj", m_dir / "b.obj"}));
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "a.obj"), "a user's mesh");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "b.obj"));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    // The flag was cleared: the next run goes through. Without its meta record a mesh is
    // counted from its geometry, so the progress still reaches 100.
    m_db.Delete("meshMeta::b");
    manager.StartNamedMeshImport({"b"}, {m_dir / "b.obj"});
    manager.JoinMeshIO();
    EXPECT_TRUE(manager.GetMeshIOSucceeded());
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "b.obj"), std::string(MeshManager::OBJ_MARK) + "\n"
                                                                                           "v 0 0 0\n"
                                                                                           "v 1 0 0\n"
                                                                                           "v 0 1 0\n"
                                                                                           "f 1 2 3\n");

    // Two meshes whose paths differ only by their extension would share a file: refused.
    EXPECT_FALSE(manager.ExportOBJ({"a", "b"}, {m_dir / "mesh.glb", m_dir / "mesh.obj"}));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "mesh.obj"));
    // Unequal lists are refused before anything is written; a name without geometry fails.
    EXPECT_FALSE(manager.ExportOBJ({"a", "b"}, {m_dir / "c.obj"}));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "c.obj"));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_FALSE(manager.ExportOBJ({"missing"}, {m_dir / "d.obj"}));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "d.obj"));
    // Nothing to export: done.
    EXPECT_TRUE(manager.ExportOBJ({}, {}));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
}

// Each vertex reads back as the float it was: a sphere of 5 micrometres in metres is not
// moved onto a grid of 1e-6.
TEST_F(ObjExportTest, VerticesReadBackAsTheFloatsTheyWere)
{
    const std::vector<float> corners = {5.0e-6f,  1.234567e-6f, -3.3e-7f, 1.0f / 3.0f, 123456.789f,
                                        7.0e-12f, -2.5e-6f,     4.4e-6f,  9.99e-6f};
    StoreTriangle("small", 1, false, corners);
    ASSERT_TRUE(Manager().ExportOBJ({"small"}, {m_dir / "small.obj"}));
    std::vector<float> read;
    std::istringstream lines(LvTest::ReadWholeFile(m_dir / "small.obj"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("v ", 0) == 0)
        {
            std::istringstream values(line.substr(2));
            for (float value; values >> value;)
                read.push_back(value);
        }
    EXPECT_EQ(read, corners);
}

// The export a user names replaces the file at that path as a careful saver does.
TEST_F(ObjExportTest, AnExportKeepsWhatTheUserHasWhereverTheFileStands)
{
    StoreTriangle("tri", 1, false);
    MeshManager& manager = Manager();
    LvTest::CheckWriterOverFileLayouts("mesh.obj", [&](const std::filesystem::path& path)
                                       { return manager.ExportOBJ({"tri"}, {path}); });
}

} // namespace

namespace
{

// The project metadata's mesh calls over the same store: the held manager runs the export on
// its thread and is let go once the progress reaches 100.
class MetaMeshIO : public ProjectMeta
{
public:
    explicit MetaMeshIO(const ProjectIO::DBAccessor& store) { m_dbAccessor = store; }
    bool Holds() const { return m_meshIO != nullptr; }
    std::string GetProjectName() override { return "meshes"; }
};

TEST_F(ObjExportTest, TheProjectMetadataExportsThroughAHeldManagerAndLetsItGo)
{
    StoreTriangle("a:b", 1, false);
    StoreTriangle("c", 1, true);
    m_db.AddDirectory(m_db.GetExperiment());
    MetaMeshIO meta(m_db);
    EXPECT_EQ(meta.GetMeshIOPercentage(), 0.0f);
    EXPECT_EQ(meta.GetMeshIOItemizedProgress(), std::make_pair(0, 0));
    const std::string paths = (m_dir / "ab.obj").string() + "\r\n" + (m_dir / "c.obj").string();
    // "\r\n" makes an empty path between: three names for three paths.
    ASSERT_TRUE(meta.ExportMeshOBJs(m_db.GetExperiment(), "a:b\nunused\nc", paths));
    float percentage = 0.0f;
    for (int i = 0; i < 2000 && meta.Holds(); ++i)
    {
        percentage = meta.GetMeshIOPercentage();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(meta.Holds()) << "let go at 100";
    EXPECT_EQ(percentage, 100.0f);
    // The empty path between fails its mesh ("unused" has no geometry): the run says so.
    EXPECT_FALSE(meta.GetMeshIOSucceeded());
    EXPECT_TRUE(std::filesystem::exists(m_dir / "ab.obj"));

    ASSERT_TRUE(meta.ExportMeshOBJs(m_db.GetExperiment(), "a:b\nc", paths.substr(0, paths.find('\r')) + "\n" +
                                                                         (m_dir / "c.obj").string()));
    for (int i = 0; i < 2000 && meta.Holds(); ++i)
    {
        meta.GetMeshIOPercentage();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(meta.GetMeshIOSucceeded());
    EXPECT_EQ(LvTest::ReadWholeFile(m_dir / "c.obj"), LvTest::ReadWholeFile(m_dir / "ab.obj"));
}

} // namespace
