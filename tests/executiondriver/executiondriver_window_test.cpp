// The driver with a real window (under the private Xvfb): start-up report, window states
// and drawing in manual and asynchronous mode, the menus closed on coming to the foreground,
// the window's exit, and ending and starting again in one process.

#include <gtest/gtest.h>

#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "driverfixture.h"
#include "executiondriver/executiondriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "lvapplication/lvapplication.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "sbframework/camera.h"
#include "windowcapture.h"

using LvTest::DriverTest;

namespace
{

bool IsVisible(GLFWwindow* window)
{
    return glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
}

// The colour at the centre of what the window shows on the screen.
std::vector<uint8_t> CentrePixel(ExecutionDriver& driver)
{
    WindowPicture picture;
    std::string error;
    EXPECT_TRUE(CaptureWindow(reinterpret_cast<uintptr_t>(driver.GetHWND()), picture, error)) << error;
    if (picture.rgba.empty())
        return std::vector<uint8_t>(4, 0);
    const size_t centre = (size_t(picture.height / 2) * size_t(picture.width) + size_t(picture.width / 2)) * 4;
    return std::vector<uint8_t>(picture.rgba.begin() + long(centre), picture.rgba.begin() + long(centre) + 4);
}

} // namespace

TEST_F(DriverTest, ManualStartReportsAndKeepsTheWindowHidden)
{
    LvTest::ScopedLogCapture log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    const std::string text = log.Text();
    for (const char* line : {"Working directory: ", "BUILD: ", "GIT_DESCRIBE: ", "RAM USAGE",
                             "Compiled against GLFW 3.", "OpenGL 4.5 (Compatibility Profile)", "VRAM USAGE"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("Failed"), std::string::npos);
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);

    GLFWwindow* window = driver.GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(driver.GetHWND(), nullptr);
    EXPECT_EQ(driver.GetApp()->GetHWND(), driver.GetHWND());
    EXPECT_FALSE(IsVisible(window));
    // Xvfb reports 96 DPI: the window is 12.5 by 8.333 inches.
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    EXPECT_EQ(glm::ivec2(width, height), ExecutionDriver::ComputeWindowSize(96));
    EXPECT_EQ(driver.GetApp()->GetDPI(), glm::ivec2(96 * 72 / 95, 96 * 72 / 95));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("childWindow"));

    // A new window is not drawn and stays hidden until brought to the foreground.
    driver.Update();
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_NEW);
    EXPECT_FALSE(IsVisible(window));
    driver.Terminate();
}

TEST_F(DriverTest, ManualWindowStatesAndDrawing)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    GLFWwindow* window = driver.GetWindow();
    ASSERT_NE(window, nullptr);
    const Core* core = driver.GetApp()->GetCorePointer();
    ASSERT_NE(core, nullptr);

    driver.BringForeground();
    driver.Update();
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_FOREGROUND);
    EXPECT_TRUE(driver.IsRunningForeground());
    EXPECT_TRUE(IsVisible(window));
    // Nothing in the scene yet: the view is cleared.
    EXPECT_EQ(CentrePixel(driver)[0], 0);

    // A large red point in front of the camera shows in the window's centre.
    const SB::Camera* camera = core->GetCamera();
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    ASSERT_NE(geometry, nullptr);
    geometry->AddVertex(camera->GetPosition() + camera->GetDirection() * 2.0f, 0.6f, 255, 0, 0, 255);
    geometry->EndPoints();
    driver.Update();
    const std::vector<uint8_t> pixel = CentrePixel(driver);
    EXPECT_GT(pixel[0], 200);
    EXPECT_LT(pixel[1], 60);
    EXPECT_LT(pixel[2], 60);
    // The batch was cleared after the frame.
    driver.Update();
    EXPECT_EQ(CentrePixel(driver)[0], 0);

    driver.BringBackground();
    driver.Update();
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_BACKGROUND);
    EXPECT_FALSE(IsVisible(window));

    // The close button with no close callback: a child window goes to the background, a
    // top-level one asks to exit.
    driver.SetIsChildWindow(true);
    driver.BringForeground();
    driver.Update();
    glfwSetWindowShouldClose(window, GLFW_TRUE);
    driver.Update();
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_BACKGROUND);
    EXPECT_FALSE(glfwWindowShouldClose(window));
    ConfigManager::SetBoolVariable("childWindow", false);
    glfwSetWindowShouldClose(window, GLFW_TRUE);
    driver.Update();
    EXPECT_TRUE(driver.IsGoingToExit());
    EXPECT_FALSE(IsVisible(window));
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
    driver.Terminate();
}

TEST_F(DriverTest, ComingToTheForegroundClosesTheOpenMenus)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    MenuStateMachine& menus = *driver.GetApp()->GetCorePointer()->GetMenuStateMachine();
    const auto openTwo = [&menus] {
        menus.PushState<HelpMenuState>();
        menus.PushState<HelpMenuState>();
        ASSERT_TRUE(menus.IsMenuOpen());
    };
    openTwo();
    driver.BringForeground();
    driver.Update();
    EXPECT_FALSE(menus.IsMenuOpen());
    // A menu opened in the foreground stays over the frames that follow.
    openTwo();
    driver.Update();
    EXPECT_TRUE(menus.IsMenuOpen());
    driver.BringBackground();
    driver.Update();
    EXPECT_TRUE(menus.IsMenuOpen()) << "going to the background closes nothing";
    driver.BringForeground();
    driver.Update();
    EXPECT_FALSE(menus.IsMenuOpen());
    driver.Terminate();
}

TEST_F(DriverTest, ManualTerminateFreesTheEngineAndStartsAgain)
{
    ExecutionDriver driver;
    for (int run = 0; run < 3; ++run)
    {
        ASSERT_EQ(driver.Initialize(false), 0) << run;
        ASSERT_NE(driver.GetWindow(), nullptr);
        EXPECT_TRUE(driver.GetApp()->IsInitialised());
        EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_NEW);
        driver.BringForeground();
        driver.Update();
        driver.Update();
        EXPECT_TRUE(driver.IsRunningForeground());

        driver.Terminate();
        EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
        EXPECT_EQ(driver.GetWindow(), nullptr);
        EXPECT_FALSE(driver.GetApp()->IsInitialised());
        EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_NEW);
    }
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
}

TEST_F(DriverTest, AsyncDrawsOnTheWorkerAndStartsAgainInEitherMode)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, false), 1);
    ASSERT_EQ(driver.GetInitializeResult(), 0);
    driver.BringForeground();
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_TRUE(driver.IsRunningForeground());
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 2u);
    driver.Terminate();
    // The worker freed the engine before it was joined.
    EXPECT_FALSE(driver.GetApp()->IsInitialised());
    EXPECT_EQ(driver.GetWindow(), nullptr);

    ASSERT_EQ(driver.RunAsync(false, true), 1);
    ASSERT_EQ(driver.GetInitializeResult(), 0);
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_NEW);
    driver.BringForeground();
    driver.RequestUpdate();
    while (driver.GetFrameCount() < 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(driver.IsRunningForeground());
    driver.Terminate();
    EXPECT_FALSE(driver.GetApp()->IsInitialised());

    ASSERT_EQ(driver.Initialize(false), 0);
    EXPECT_TRUE(driver.GetApp()->IsInitialised());
    driver.Terminate();
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
}

TEST_F(DriverTest, TheWindowsExitFreesTheEngineOnTheWorker)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, false), 1);
    ASSERT_EQ(driver.GetInitializeResult(), 0);
    driver.BringForeground();
    driver.RequestUpdate();
    driver.Wait();
    driver.Close();
    driver.RequestUpdate();
    driver.Wait();
    if (driver.GetMode() != ExecutionDriver::NotInitialized)
    {
        driver.RequestUpdate();
        driver.Wait();
    }
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_FALSE(driver.GetApp()->IsInitialised());
    EXPECT_EQ(driver.GetWindow(), nullptr);

    // The next run starts from a new window state.
    ASSERT_EQ(driver.RunAsync(false, false), 1);
    ASSERT_EQ(driver.GetInitializeResult(), 0);
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_NEW);
    driver.Terminate();
}
