// The project metadata's skeleton files: each operation runs on a private skeleton store of
// the selected experiment, with the project's frame and name, and the file names it promises.

#include <gtest/gtest.h>

#include <leveldb/options.h>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/swcgraph.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/projectimplstandard.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

class ProjectMetaSkeletonTest : public ::testing::Test
{
protected:
    ProjectMetaSkeletonTest()
    {
        for (const char* name : {"demoMode", "loopControl", "componentColoring"})
            ConfigManager::m_variables.SetBoolVariable(name, false);
        ConfigManager::m_variables.SetStringVariable("swcTypes", "1:soma;3:dendrite");
        std::filesystem::create_directories(m_root.Path() / "project");
        m_meta->Open(m_root.Path() / "project", "meta");
        leveldb::Options options;
        options.create_if_missing = true;
        EXPECT_TRUE(m_meta->InitDB(options));
        m_folder = m_root.Path() / "files";
        std::filesystem::create_directories(m_folder);
    }

    std::string Write(const std::string& name, const std::string& text)
    {
        LvTest::WriteWholeFile(m_folder / name, text);
        return (m_folder / name).string();
    }
    std::string Out(const std::string& name) const { return (m_folder / name).string(); }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    std::shared_ptr<ProjectIO::ProjectImplStandard> m_meta = ProjectIO::ProjectImplStandard::Create();
    std::filesystem::path m_folder;
};

TEST_F(ProjectMetaSkeletonTest, ImportsAndExportsThroughAPrivateStore)
{
    // Files in physical units, the store in voxels of size 2: what goes in comes back out.
    m_meta->SetCoordinateFrame(ProjectIO::CoordinateFrame(glm::vec3(2.0f), glm::vec3(0.0f)));
    m_meta->GetDBAccessor().SetValue("voxelSize", glm::vec3(2.0f));
    const std::string a = Write("a.swc", "1 1 1 0 0 1 -1\n2 3 2 0 0 1 1\n3 3 3 0 0 1 2\n");
    const std::string b = Write("b.swc", "1 3 5 5 5 1 -1\n");
    ASSERT_TRUE(m_meta->ImportSkeletonSWC("default", {a, b}));
    EXPECT_EQ(m_meta->GetNumberOfSkeletonNodes("default"), 4);

    ASSERT_TRUE(m_meta->ExportSkeletonSWC("default", Out("tree.swc")));
    EXPECT_NE(LvTest::ReadWholeFile(m_folder / "tree00000.swc").find("#|    Project = meta\n"), std::string::npos);
    EXPECT_NE(LvTest::ReadWholeFile(m_folder / "tree00000.swc").find("\n3 3 3 0 0 1 2\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(m_folder / "tree00001.swc"));
    ASSERT_TRUE(m_meta->ExportSkeletonCSV("default", Out("tree.csv")));
    EXPECT_TRUE(std::filesystem::exists(m_folder / "tree (1).csv"));
    ASSERT_TRUE(m_meta->ExportAdjacencyListCSV("default", Out("tree.csv")));
    EXPECT_EQ(LvTest::ReadWholeFile(m_folder / "tree_adjacency.csv"), "Node ID, Adjacent Node IDs\n2, 3\n3, 2, 4\n4, 3\n");
    EXPECT_TRUE(std::filesystem::exists(m_folder / "tree_positions.csv"));
    ASSERT_TRUE(m_meta->ExportSkeletonHOC("default", Out("tree.hoc")));
    EXPECT_NE(LvTest::ReadWholeFile(m_folder / "tree.hoc").find("dendrite.append()"), std::string::npos);

    // The HOC file replaces the skeleton (its single node without an edge is a section of one
    // point).
    ASSERT_TRUE(m_meta->ImportSkeletonHOC("default", {Out("tree.hoc")}));
    EXPECT_EQ(m_meta->GetNumberOfSkeletonNodes("default"), 4);
    // A graph adds to it.
    SWCP::Graph graph;
    graph.vertices = {SWCP::Vertex(100, 2, 0, 0, 0, 1)};
    ASSERT_TRUE(m_meta->ImportSWCGraph(graph));
    EXPECT_EQ(m_meta->GetNumberOfSkeletonNodes("default"), 5);
    ASSERT_TRUE(m_meta->ImportSkeletonSWCFromVaa3D("default", Write("v.swc", "1 2 10 10 10 1 -1\n"), glm::vec3(100.0f)));
    EXPECT_EQ(m_meta->GetNumberOfSkeletonNodes("default"), 1);

    // A damaged file is refused and the stored skeleton stays.
    EXPECT_FALSE(m_meta->ImportSkeletonSWC("default", {Write("bad.swc", "1 x 0 0 0 1 -1\n")}));
    EXPECT_EQ(m_meta->GetNumberOfSkeletonNodes("default"), 1);
    // An experiment that is not registered refuses every operation.
    EXPECT_FALSE(m_meta->ExportSkeletonSWC("nowhere", Out("x.swc")));
    EXPECT_FALSE(m_meta->ImportSkeletonSWC("nowhere", {a}));
    EXPECT_EQ(m_recorder->AssertionCount(), 2u);
}

} // namespace
