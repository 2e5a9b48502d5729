// The LabVIEW host's lifecycle: start once, frames, window requests, end and start again.

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "driverfixture.h"
#include "executiondriver/executiondriver.h"
#include "labviewfacade/labviewfacade.h"
#include "lvapplication/lvapplication.h"

using LvTest::DriverTest;

TEST_F(DriverTest, FacadeStartsOnceEndsAndStartsAgain)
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
