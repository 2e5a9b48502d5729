// The volume project's octree driver inside a real Core: the tablet's histogram follows the
// first data to arrive, and the debug boxes of the streamed nodes go to the project's own
// geometry renderer.

#include <gtest/gtest.h>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/voxelproject/voxelproject.h"
#include "voxelprojecttesting.h"
#include "vrwidgets/tablet.h"

namespace
{

class VoxelProjectOctreeTest : public VoxelProjectTest
{
protected:
    // A project the Core shows as its main project (the Core owns it).
    VoxelProject* OpenMain(const std::string& path)
    {
        auto* project = new VoxelProject(m_core.get(), false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path, false, false));
        m_core->SetProject(project);
        return project;
    }
    void TearDown() override
    {
        if (m_core)
            m_core->CloseProjects();
        ConfigManager::m_variables.SetBoolVariable("showSubBoundBoxs", false);
        VoxelProjectTest::TearDown();
    }
};

TEST_F(VoxelProjectOctreeTest, AVisibleTabletAsksForAHistogramOnceTheRootArrives)
{
    for (const bool visible : {false, true})
    {
        SCOPED_TRACE(visible);
        m_core->GetTablet()->SetIsVisible(visible);
        VoxelProject* project = OpenMain(Make(visible ? "shown" : "hidden", Raster::R8, 1));
        OctreeDriver* driver = project->GetOctree();
        for (int i = 0; i < 200 && !driver->IsLoaded(0); ++i)
            project->Update(0.0f);
        ASSERT_TRUE(driver->IsLoaded(0));
        EXPECT_EQ(driver->GetCreateHistogram(), visible);
        m_core->CloseProjects();
    }
    m_core->GetTablet()->SetIsVisible(false);
}

TEST_F(VoxelProjectOctreeTest, SubBoundingBoxesGoToTheProjectsFrontRenderer)
{
    VoxelProject* project = OpenMain(Make("boxes", Raster::R8, 1));
    // Nothing draws here, so the frame never completes: the root's arrival is enough.
    OctreeDriver* driver = project->GetOctree();
    for (int i = 0; i < 200 && !driver->IsLoaded(0); ++i)
        project->Update(0.0f);
    ASSERT_TRUE(driver->IsLoaded(0));
    project->Update(0.0f);
    const size_t plain = project->GetGrFront()->GetLines().size();
    ConfigManager::m_variables.SetBoolVariable("showSubBoundBoxs", true);
    project->Update(0.0f);
    // Every visited node adds the edges of its box.
    EXPECT_GT(project->GetGrFront()->GetLines().size(), plain);
}

} // namespace
