// The engine's diagnostics and pictures with a real window (under the private Xvfb): Alt+P
// typed into the window opens the profiler's window, which then draws with the frames; an
// off-screen render is upright as the window's own picture; the crash handler is installed
// for a run that asks for it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "core/core.h"
#include "crashdump/crashdump.h"
#include "driverfixture.h"
#include "executiondriver/executiondriver.h"
#include "foundation/voxels/raster.h"
#include "geometryrenderer/geometryrenderer.h"
#include "lvapplication/lvapplication.h"
#include "profiler/profiler.h"
#include "sbframework/camera.h"
#include "windowcapture.h"

using LvTest::DriverTest;

TEST_F(DriverTest, AltPTypedIntoTheWindowOpensTheProfiler)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    ASSERT_NE(driver.GetWindow(), nullptr);
    driver.BringForeground();
    driver.Update();
    ASSERT_FALSE(Profiler::Instance().IsWindowOpen());

    const std::string command =
        "xdotool key --window " + std::to_string(reinterpret_cast<uintptr_t>(driver.GetHWND())) + " alt+p";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (int frame = 0; frame < 20 && !Profiler::Instance().IsWindowOpen(); ++frame)
        driver.Update();
    ASSERT_TRUE(Profiler::Instance().IsWindowOpen());
    // It draws with the engine's frames, and the engine's context stays current.
    driver.Update();
    driver.Update();
    EXPECT_EQ(glfwGetCurrentContext(), driver.GetWindow());
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
    // The run's end closes it with the other windows.
    driver.Terminate();
    EXPECT_FALSE(Profiler::Instance().IsWindowOpen());
}

TEST_F(DriverTest, AnOffScreenRenderIsUprightAsTheWindowsPicture)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    ASSERT_NE(driver.GetWindow(), nullptr);
    driver.BringForeground();
    driver.Update();
    lvApplication* app = driver.GetApp();
    const Core& core = app->GetCore();
    // A red point above the view's centre, drawn in the window and then off screen.
    const auto mark = [&core]() {
        const SB::Camera* camera = core.GetCamera();
        core.GetGeometryRenderer()->AddVertex(
            camera->GetPosition() + camera->GetDirection() * 2.0f + glm::vec3(0.0f, 0.0f, 0.5f), 0.4f, 255, 0, 0, 255);
        core.GetGeometryRenderer()->EndPoints();
    };
    mark();
    driver.Update();
    WindowPicture picture;
    std::string error;
    ASSERT_TRUE(CaptureWindow(reinterpret_cast<uintptr_t>(driver.GetHWND()), picture, error)) << error;
    // The red rows of the window's picture (top row first).
    auto redRowsOfWindow = [&picture]() {
        int first = -1;
        for (int y = 0; y < picture.height && first < 0; ++y)
            for (int x = 0; x < picture.width; ++x)
            {
                const uint8_t* p = &picture.rgba[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
                if (p[0] > 200 && p[1] < 60 && p[2] < 60)
                {
                    first = y;
                    break;
                }
            }
        return first;
    };
    const int windowRow = redRowsOfWindow();
    ASSERT_GE(windowRow, 0);
    EXPECT_LT(windowRow, picture.height / 2) << "the mark is in the upper half of the window";

    mark();
    const Raster render = app->OffScreenRender(glm::ivec2(picture.width, picture.height), false, 60.0f);
    ASSERT_EQ(render.GetSize(), glm::ivec3(picture.width, picture.height, 1));
    // Bottom row first: the mark lies in the raster's upper rows.
    int highest = -1;
    for (int y = render.GetSize().y - 1; y >= 0 && highest < 0; --y)
        for (int x = 0; x < render.GetSize().x; ++x)
        {
            const uint8_t* p = render.GetScanLinePtr(y, 0) + size_t(x) * 3;
            if (p[0] > 200 && p[1] < 60 && p[2] < 60)
            {
                highest = y;
                break;
            }
        }
    ASSERT_GE(highest, 0);
    EXPECT_GT(highest, picture.height / 2);
    driver.Terminate();
}

TEST_F(DriverTest, ARunWithCrashHandlingInstallsTheHandlerUntilTheDriverGoes)
{
    {
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(true), 0);
        EXPECT_TRUE(CrashDump::IsInstalled());
        driver.Update();
        driver.Terminate();
    }
    EXPECT_FALSE(CrashDump::IsInstalled());
}
