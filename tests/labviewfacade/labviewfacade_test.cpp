// The LabVIEW host's lifecycle: start once, frames, window requests, end and start again.

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <filesystem>
#include <fstream>

#include "../projectfileio/blocktesting.h"
#include "core/core.h"
#include "core/crosshair.h"
#include "datalibraries/volumelibrary.h"
#include "driverfixture.h"
#include "facadefixtures.h"
#include "foundation/roimanager/roimanager.h"
#include "executiondriver/executiondriver.h"
#include "labviewfacade/labviewfacade.h"
#include "lvapplication/lvapplication.h"
#include "projects/voxelproject/voxelproject.h"

TEST_F(FacadeDriverTest, FacadeStartsOnceEndsAndStartsAgain)
{
    ExecutionDriver& driver = GetLabViewExecutionDriver();
    LabViewFacade_Init();
    ASSERT_EQ(driver.GetMode(), ExecutionDriver::Manual);
    GLFWwindow* window = driver.GetWindow();
    ASSERT_NE(window, nullptr);
    // A decorated window was asked for.
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_TRUE);

    // A second Init starts nothing new.
    LabViewFacade_Init();
    EXPECT_EQ(driver.GetWindow(), window);
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);

    LabViewFacade_ToForeground();
    LabViewFacade_Update();
    EXPECT_TRUE(driver.IsRunningForeground());
    EXPECT_FALSE(LabViewFacade_IsGoingToClose());
    LabViewFacade_ToBackground();
    LabViewFacade_Update();
    EXPECT_TRUE(driver.IsRunningBringBackground());

    // The close button of a top-level window asks the host to close.
    glfwSetWindowShouldClose(window, GLFW_TRUE);
    LabViewFacade_Update();
    EXPECT_TRUE(LabViewFacade_IsGoingToClose());

    // Terminate frees the engine and its window; Init starts a new run.
    LabViewFacade_Terminate();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver.GetWindow(), nullptr);
    EXPECT_FALSE(driver.GetApp()->IsInitialised());
    EXPECT_FALSE(LabViewFacade_IsGoingToClose());

    LabViewFacade_Init();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Manual);
    EXPECT_NE(driver.GetWindow(), nullptr);
    EXPECT_TRUE(driver.GetApp()->IsInitialised());
    LabViewFacade_ToForeground();
    LabViewFacade_Update();
    EXPECT_TRUE(driver.IsRunningForeground());
    LabViewFacade_Terminate();
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
}

// Opening through the facade: a path that is not a project opens nothing and adds no library
// entry; a project is filed in the library and opened by the card restore on the next frame,
// and its crosshair is placed in voxels: the stack's centre is the project's origin.
TEST_F(FacadeDriverTest, FacadeOpensProjectsAndPlacesTheCrosshair)
{
    LabViewFacade_Init();
    Core* core = GetLabViewExecutionDriver().GetApp()->GetCorePointer();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 0); // nothing open
    LabViewFacade_SetCrosshair(1, 2, 3, true);           // nothing to place

    const std::filesystem::path folder = m_root.Path() / "projects";
    const std::filesystem::path lvg =
        LvTest::CreateFinishedProject(folder, "Facade", Raster::R8, glm::ivec3(8, 6, 4), 1, 0);
    const std::filesystem::path notProject = folder / "notes.txt";
    std::ofstream(notProject) << "not a project";

    LabViewFacade_OpenProject(notProject.string().c_str());
    LabViewFacade_Update();
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_FALSE(core->GetVolumeLibrary()->HasEntry("notes"));

    LabViewFacade_OpenProject(lvg.string().c_str());
    EXPECT_TRUE(core->GetVolumeLibrary()->HasEntry("Facade"));
    LabViewFacade_Update();
    VoxelProject* volume = BaseProject::ToVoxelProject(core->GetProject());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetProjectFilePath(), std::filesystem::absolute(lvg).string());
    EXPECT_EQ(volume->GetCurrentFrameId(), 0);

    LabViewFacade_SetCrosshair(4, 3, 2, true);
    EXPECT_EQ(volume->GetCrosshair()->GetPosition(), glm::vec3(0.0f));
    EXPECT_TRUE(volume->GetCrosshair()->GetVisible());
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 4);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 3);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 2);
    LabViewFacade_SetCrosshair(7, 0, 1, false);
    EXPECT_EQ(volume->GetCrosshair()->GetPosition(), glm::vec3(3.0f, -3.0f, -1.0f));
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 7);
    EXPECT_FALSE(volume->GetCrosshair()->GetVisible());
    // The region box between two voxels, in project coordinates, corners in any order.
    LabViewFacade_SetROI(8, 6, 4, 0, 3, 2);
    EXPECT_EQ(volume->GetROIManager()->GetMin(), glm::vec3(-4.0f, 0.0f, 0.0f));
    EXPECT_EQ(volume->GetROIManager()->GetMax(), glm::vec3(4.0f, 3.0f, 2.0f));
    LabViewFacade_Update();
    LabViewFacade_Terminate();
}
