// The driver's modes, preconditions, window-state requests and worker hand-over, without a
// window (the display is hidden, so GLFW does not start and frames only count).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "driverfixture.h"
#include "executiondriver/executiondriver.h"

using LvTest::HeadlessDriverTest;

TEST(ExecutionDriverDensityTest, MonitorDensityAndWindowSize)
{
    // 510 mm at 1920 pixels: round(95.62) = 96.
    EXPECT_EQ(ExecutionDriver::ComputeMonitorDPI(1920, 1080, 510, 287), glm::ivec2(96, 96));
    EXPECT_EQ(ExecutionDriver::ComputeMonitorDPI(2560, 1440, 597, 336), glm::ivec2(109, 109));
    // A monitor without a physical size falls back to 96 on that side.
    EXPECT_EQ(ExecutionDriver::ComputeMonitorDPI(1920, 1080, 0, 0), glm::ivec2(96, 96));
    EXPECT_EQ(ExecutionDriver::ComputeMonitorDPI(1920, 1080, 510, 0), glm::ivec2(96, 96));
    EXPECT_EQ(ExecutionDriver::ComputeWindowSize(96), glm::ivec2(1200, 800));
    EXPECT_EQ(ExecutionDriver::ComputeWindowSize(72), glm::ivec2(900, 600));

    // A monitor whose sides differ in density: 1920 pixels on 400 mm give round(121.92) = 122
    // across, 1080 pixels on 300 mm give round(91.44) = 91 down. The window follows the
    // horizontal density alone: 122 x 12.5 = 1525 by 122 x 8.333333 = 1016.67, cut to 1016.
    const glm::ivec2 wide = ExecutionDriver::ComputeMonitorDPI(1920, 1080, 400, 300);
    EXPECT_EQ(wide, glm::ivec2(122, 91));
    EXPECT_EQ(ExecutionDriver::ComputeWindowSize(wide.x), glm::ivec2(1525, 1016));
    // Only the unknown side falls back: 1080 pixels on 300 mm keep their 91.
    EXPECT_EQ(ExecutionDriver::ComputeMonitorDPI(1920, 1080, 0, 300), glm::ivec2(96, 91));
}

TEST(ExecutionDriverStateTest, WindowStateRequestsFromAnyState)
{
    ExecutionDriver driver;
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_NEW);
    EXPECT_FALSE(driver.IsGoingToEnterForeground() || driver.IsGoingToEnterBackground() || driver.IsGoingToExit() ||
                 driver.IsRunningBringBackground() || driver.IsRunningForeground());
    driver.BringForeground();
    EXPECT_TRUE(driver.IsGoingToEnterForeground());
    driver.BringBackground();
    EXPECT_TRUE(driver.IsGoingToEnterBackground());
    driver.Close();
    EXPECT_TRUE(driver.IsGoingToExit());
    driver.BringForeground();
    EXPECT_EQ(driver.GetWindowState(), ExecutionDriver::WINDOW_GOING_FOREGROUND);
    EXPECT_EQ(driver.GetHWND(), nullptr);
}

TEST_F(HeadlessDriverTest, NothingRunsBeforeInitialisation)
{
    ExecutionDriver driver;
    driver.Update();
    driver.RequestUpdate();
    driver.Wait();
    driver.Terminate();
    EXPECT_EQ(m_dialogs->CountAssertions("\"Update\" should not be called if in async mode"), 1u);
    EXPECT_EQ(m_dialogs->CountAssertions("Execution Driver is not in async mode"), 3u);
    // Terminate says it in the words and with the condition of the other async operations.
    EXPECT_EQ(m_dialogs->CountAssertions("Execution Driver is not in async mode, nothing to terminate"), 1u);
    EXPECT_EQ(m_dialogs->CountAssertions("m_mode == Async || m_mode == AsyncAuto"), 3u);
    EXPECT_EQ(m_dialogs->AssertionCount(), 4u);
    EXPECT_EQ(driver.GetFrameCount(), 0u);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
}

TEST_F(HeadlessDriverTest, ManualModeRefusesAsyncOperationsAndEndsWithTerminate)
{
    LvTest::ScopedLogCapture log;
    ExecutionDriver driver;
    // GLFW cannot start without a display: the initialisation fails, the mode stays manual.
    EXPECT_EQ(driver.Initialize(false), 1);
    EXPECT_NE(log.Text().find("Failed to initialize GLFW"), std::string::npos);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Manual);

    EXPECT_EQ(driver.Initialize(false), 1);
    EXPECT_EQ(m_dialogs->CountAssertions("Execution Driver was previously initialized"), 1u);
    EXPECT_EQ(driver.RunAsync(false, false), 1);
    EXPECT_EQ(m_dialogs->CountAssertions("Execution Driver was already initialized"), 1u);
    // A request in manual mode is refused, so the Wait after it returns at once.
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(m_dialogs->CountAssertions("m_mode == Async || m_mode == AsyncAuto"), 2u);

    driver.Update();
    driver.Update();
    EXPECT_EQ(driver.GetFrameCount(), 2u);

    m_dialogs->Clear();
    driver.Terminate();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver.Initialize(false), 1);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Manual);
    driver.Terminate();
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
}

TEST_F(HeadlessDriverTest, AsyncRunsOneFramePerRequest)
{
    ExecutionDriver driver;
    EXPECT_EQ(driver.RunAsync(false, false), 1);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Async);
    // The initialisation was the worker's first task; no frame ran yet.
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 0u);
    for (uint64_t frame = 1; frame <= 200; ++frame)
    {
        driver.RequestUpdate();
        driver.Wait();
        ASSERT_EQ(driver.GetFrameCount(), frame);
    }

    driver.Update();
    EXPECT_EQ(m_dialogs->CountAssertions("\"Update\" should not be called if in async mode"), 1u);
    EXPECT_EQ(driver.GetFrameCount(), 200u);

    // A second worker is refused; the first keeps serving.
    EXPECT_EQ(driver.RunAsync(false, true), 1);
    EXPECT_EQ(m_dialogs->CountAssertions("Execution Driver was already initialized"), 1u);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Async);
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 201u);

    m_dialogs->Clear();
    driver.Terminate();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    // Started again without a report.
    EXPECT_EQ(driver.RunAsync(false, false), 1);
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 202u);
    driver.Terminate();
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
}

TEST_F(HeadlessDriverTest, AsyncAutoRunsFramesUntilTerminate)
{
    ExecutionDriver driver;
    EXPECT_EQ(driver.RunAsync(false, true), 1);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::AsyncAuto);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(driver.GetFrameCount(), 0u);
    driver.RequestUpdate();
    while (driver.GetFrameCount() < 50)
        std::this_thread::yield();
    driver.Terminate();
    const uint64_t frames = driver.GetFrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(driver.GetFrameCount(), frames);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
}

TEST_F(HeadlessDriverTest, CloseStopsTheWorkerAfterItsFrameAndWaitEndsTheRun)
{
    ExecutionDriver driver;
    driver.RunAsync(false, false);
    // The initialisation task also looks at the window state when it ends; let it end first.
    driver.Wait();
    driver.Close();
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 1u);
    // That Wait ended the run if it saw the stop while the frame was finishing; otherwise
    // the next one finds the stopped worker's pending request and ends it.
    if (driver.GetMode() != ExecutionDriver::NotInitialized)
    {
        driver.RequestUpdate();
        driver.Wait();
    }
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver.GetFrameCount(), 1u);
}

// Requests, waits and window-state changes from several threads at once, ended by a close
// from another thread while the host waits (run under ThreadSanitizer too).
TEST_F(HeadlessDriverTest, ConcurrentRequestsStateChangesAndClose)
{
    ExecutionDriver driver;
    driver.RunAsync(false, false);
    std::atomic<bool> done{false};
    std::thread states(
        [&]()
        {
            while (!done)
            {
                driver.BringForeground();
                (void)driver.IsRunningForeground();
                driver.BringBackground();
                (void)driver.IsGoingToExit();
            }
        });
    std::thread requests(
        [&]()
        {
            for (int i = 0; i < 300; ++i)
                driver.RequestUpdate();
        });
    for (int i = 0; i < 300; ++i)
    {
        driver.RequestUpdate();
        driver.Wait();
    }
    requests.join();
    driver.Wait();
    done = true;
    states.join();
    const uint64_t frames = driver.GetFrameCount();
    EXPECT_GE(frames, 300u);
    EXPECT_LE(frames, 600u);

    // A close from another thread ends the run while this thread waits in AsyncAuto.
    driver.Terminate();
    driver.RunAsync(false, true);
    driver.RequestUpdate();
    std::thread closer(
        [&]()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            driver.Close();
        });
    driver.Wait();
    closer.join();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
}
