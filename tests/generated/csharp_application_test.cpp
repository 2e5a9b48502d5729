// Starting and running the engine through the front end's exports: the execution driver's
// manual and asynchronous modes, its refusals of calls in the wrong mode, the window
// handshake; the application object driven directly (pictures, projects by path, hot keys,
// every export before Init and after Free); and the process-wide exports (time stamp,
// capability queries, error box, log hook, the embedded interpreter).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "csharpclient.h"
#include "executiondriver/executiondriver.h"
#include "foundation/voxels/raster.h"
#include "lvapplication/lvapplication.h"
#include "multiplayer/serverinfo.h"
#include "platform/dialogs.h"
#include "profiler/profiler.h"
#include "sbframework/sbscene/scenenode.h"
#include "vrwidgets/roommanager.h"
#include "sbframework/basicevents.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "environmentskip.h"

using namespace CSharpClient;

namespace {

// Every export of the driver, the application object and the process-wide values.
const std::vector<std::string> kExports = {
    "CSharp_new_ExecutionDriver", "CSharp_delete_ExecutionDriver", "CSharp_ExecutionDriver_Initialize__SWIG_0",
    "CSharp_ExecutionDriver_Initialize__SWIG_1", "CSharp_ExecutionDriver_RunAsync__SWIG_0",
    "CSharp_ExecutionDriver_RunAsync__SWIG_1", "CSharp_ExecutionDriver_Update", "CSharp_ExecutionDriver_RequestUpdate",
    "CSharp_ExecutionDriver_Wait", "CSharp_ExecutionDriver_Terminate", "CSharp_ExecutionDriver_DoUpdateFinalize",
    "CSharp_ExecutionDriver_GetApp", "CSharp_ExecutionDriver_GetHWND", "CSharp_ExecutionDriver_BringForeground",
    "CSharp_ExecutionDriver_BringBackground", "CSharp_ExecutionDriver_Close",
    "CSharp_ExecutionDriver_IsGoingToEnterForeground", "CSharp_ExecutionDriver_IsGoingToEnterBackground",
    "CSharp_ExecutionDriver_IsGoingToExit", "CSharp_ExecutionDriver_IsRunningForeground",
    "CSharp_ExecutionDriver_IsRunningBringBackground", "CSharp_ExecutionDriver_SetCloseToBackground",
    "CSharp_ExecutionDriver_SetDecorated", "CSharp_ExecutionDriver_SetIsChildWindow", "CSharp_GetCurrentTimestamp",
    "CSharp_HasGeometryShaders", "CSharp_HasShader4", "CSharp_HasSPIRV", "CSharp_ErrorMessage", "CSharp_InitSkimage",
    "CSharp_LoggingFunc_get", "CSharp_LoggingFunc_set", "CSharp_DumpLog_get", "CSharp_DumpLog_set",
    "CSharp_MAX_KEY_get", "CSharp_new_lvApplication", "CSharp_delete_lvApplication",
    "CSharp_lvApplication_CloseOpenedProject", "CSharp_lvApplication_DiscoverLocalServers",
    "CSharp_lvApplication_DrawAll", "CSharp_lvApplication_Free", "CSharp_lvApplication_GenerateCubeMap",
    "CSharp_lvApplication_GetAboutJSONParser", "CSharp_lvApplication_GetBuildNumber",
    "CSharp_lvApplication_GetCameraController", "CSharp_lvApplication_GetCore", "CSharp_lvApplication_GetGitDescribe",
    "CSharp_lvApplication_GetHasGlfw", "CSharp_lvApplication_GetLocalServer", "CSharp_lvApplication_GetSwapInterval",
    "CSharp_lvApplication_GetUsageReporter", "CSharp_lvApplication_GetVersionChecker",
    "CSharp_lvApplication_GrabScreen__SWIG_0", "CSharp_lvApplication_GrabScreen__SWIG_1", "CSharp_lvApplication_Init",
    "CSharp_lvApplication_InjectHWND", "CSharp_lvApplication_OffScreenRenderStereoVR__SWIG_0",
    "CSharp_lvApplication_OffScreenRenderStereoVR__SWIG_1", "CSharp_lvApplication_OffScreenRender__SWIG_0",
    "CSharp_lvApplication_OffScreenRender__SWIG_1", "CSharp_lvApplication_OffScreenRender__SWIG_2",
    "CSharp_lvApplication_OnCharEvent", "CSharp_lvApplication_OnHotKey", "CSharp_lvApplication_OnIconifyEvent",
    "CSharp_lvApplication_OnJoystickMove", "CSharp_lvApplication_OnKeyPressed", "CSharp_lvApplication_OnMouseMove",
    "CSharp_lvApplication_OnMousePressed", "CSharp_lvApplication_OnScrollEvent", "CSharp_lvApplication_OnShow",
    "CSharp_lvApplication_OpenHelpMenu", "CSharp_lvApplication_OpenProjectByPath__SWIG_0",
    "CSharp_lvApplication_OpenProjectByPath__SWIG_1", "CSharp_lvApplication_OpenProjectByPath__SWIG_2",
    "CSharp_lvApplication_OpenProjectList", "CSharp_lvApplication_SetDPI", "CSharp_lvApplication_SetHasGlfw",
    "CSharp_lvApplication_SetScreenViewportSize", "CSharp_lvApplication_SetVRViewportSize",
    "CSharp_lvApplication_SetupFileSystem", "CSharp_lvApplication_Update",
};

// Records every box the engine opens and answers as the headless provider does.
class RecordingDialogs : public SB::Platform::IDialogProvider
{
public:
    // Answers straight away without waiting for input: a box with only an OK button gets
    // ANSWER_OK, and other button sets get ANSWER_CANCEL. The box is stored first, so it is
    // counted whichever answer it gets.
    int Show(const SB::Platform::DialogRequest& request) override
    {
        // The async tests run the engine on a worker thread, so a box may arrive while the test
        // thread reads the list.
        std::lock_guard lock(m_mutex);
        m_boxes.push_back({request.title, request.text});
        return request.buttons == SB::Platform::DIALOG_OK ? SB::Platform::ANSWER_OK : SB::Platform::ANSWER_CANCEL;
    }
    // Returns a copy made under the lock, so a caller can walk through it while more boxes arrive
    // or after Clear has emptied the original.
    std::vector<std::pair<std::string, std::string>> Boxes()
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    // How many boxes have a text containing part.
    size_t Count(const std::string& part)
    {
        // Takes no lock here: Boxes() locks m_mutex itself, and std::mutex is not recursive, so
        // holding it across that call would deadlock. Each box adds at most 1, even if its text
        // contains the part twice.
        size_t count = 0;
        for (const auto& box : Boxes())
            count += box.second.find(part) != std::string::npos;
        return count;
    }
    // Lets a test count from zero again between phases or table rows, since the provider stays
    // installed for the whole test.
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_boxes.clear();
    }

private:
    // Guards m_boxes in Show, Boxes and Clear.
    std::mutex m_mutex;
    // Title first, text second, in the order the boxes were opened.
    std::vector<std::pair<std::string, std::string>> m_boxes;
};

// The log lines that reach the hook the front end installs.
std::mutex logMutex;
// Guarded by logMutex. Nothing here empties it, so Logged answers for the lines recorded in the
// whole process and not only for those of the current test.
std::vector<std::string> logLines;
// Has the shape of the engine's log hook, a printf format with its va_list, and stores the
// finished line so that Logged can search for text that came in through arguments.
void RecordLogLine(const char* format, va_list args)
{
    // Lines are kept up to 2047 characters; vsnprintf cuts longer ones and still ends them with a
    // null. The formatting is done before the lock is taken, so the lock covers only the append.
    char line[2048];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard lock(logMutex);
    logLines.emplace_back(line);
}
// A substring search over the stored lines, so callers need not know what the engine puts before
// or after the message.
bool Logged(const std::string& part)
{
    std::lock_guard lock(logMutex);
    for (const auto& line : logLines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// Swaps the process's dialog provider for a recording one for the length of one test. GoogleTest
// runs TearDown after a failed ASSERT too, so the previous provider comes back in that case as
// well.
class CSharpApplication : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        m_dialogs = std::make_shared<RecordingDialogs>();
        // SetDialogProvider hands back the provider it replaces; it is kept because TearDown has
        // to reinstall exactly that one.
        m_previous = SB::Platform::SetDialogProvider(m_dialogs);
    }
    void TearDown() override { SB::Platform::SetDialogProvider(m_previous); }

    // The exports treat the driver as an opaque pointer. This view of the same object lets a test
    // check the mode and frame count directly instead of trusting one export to confirm another.
    // It transfers no ownership.
    static ExecutionDriver& Driver(void* handle) { return *static_cast<ExecutionDriver*>(handle); }

    // The fixture holds its own reference, so the recorded boxes stay readable for as long as the
    // test runs.
    std::shared_ptr<RecordingDialogs> m_dialogs;
    std::shared_ptr<SB::Platform::IDialogProvider> m_previous;
};

// The application object driven without the driver, in a headless context of the test's own.
class CSharpApplicationObject : public CSharpApplication
{
protected:
    void SetUp() override
    {
        CSharpApplication::SetUp();
        // The context is created before Start can run, because without the driver nothing else in
        // the test provides OpenGL for Init and the drawing calls.
        m_context = std::make_unique<GLContext>();
        if (!m_context->Valid())
            LVTEST_SKIP_WITHOUT_ENVIRONMENT("no OpenGL context");
    }
    void TearDown() override
    {
        // Stays null when the test was skipped before Start or manages an application of its own,
        // and then there is nothing to release.
        if (m_app != nullptr)
        {
            // Free shuts the engine down inside the object and delete then releases the object, so
            // the order cannot be turned round.
            Call<void>("CSharp_lvApplication_Free", m_app);
            Call<void>("CSharp_delete_lvApplication", m_app);
        }
        CSharpApplication::TearDown();
    }

    // The start-up order the front end follows without the driver.
    void Start()
    {
        // The handle is stored in the fixture before Init is tried, so TearDown releases the
        // application even when Init fails. The function returns void because ASSERT_EQ needs
        // that.
        m_app = Call<void*>("CSharp_new_lvApplication");
        Call<void>("CSharp_lvApplication_SetupFileSystem", m_app);
        Call<void>("CSharp_lvApplication_SetDPI", m_app, 72, 72);
        Call<void>("CSharp_lvApplication_SetHasGlfw", m_app, 1u);
        ASSERT_EQ(Call<int>("CSharp_lvApplication_Init", m_app), 0);
        // The context is headless, so there is no window handle to pass on.
        Call<void>("CSharp_lvApplication_InjectHWND", m_app, static_cast<void*>(nullptr));
        ConfigManager::SetBoolVariable("useMSAA", false);
    }

    // A raster the export returned, owned by the test from now on.
    static std::unique_ptr<Raster> Owned(void* handle) { return std::unique_ptr<Raster>(static_cast<Raster*>(handle)); }

    // Destroyed with the fixture object, which happens after TearDown. The application is
    // therefore freed while its OpenGL context still exists.
    std::unique_ptr<GLContext> m_context;
    void* m_app = nullptr;
};

} // namespace

TEST(CSharpApplicationExports, EveryExportOfTheDriverAndTheApplicationIsPresent)
{
    // EXPECT rather than ASSERT keeps the loop going, so one run lists all the missing names
    // instead of stopping at the first.
    for (const auto& name : kExports)
        EXPECT_TRUE(Exports(name.c_str())) << name;
}

TEST_F(CSharpApplication, ManualModeStartsTheEngineAndRunsFramesOnTheCallingThread)
{
    for (const char* initialize : {"CSharp_ExecutionDriver_Initialize__SWIG_0", "CSharp_ExecutionDriver_Initialize__SWIG_1"})
    {
        SCOPED_TRACE(initialize);
        // Each round makes and deletes its own driver, so the second round also shows that the
        // engine can start again in a process where it has already run.
        void* driver = Call<void*>("CSharp_new_ExecutionDriver");
        // There is no window before initialisation; the same query must give a handle once
        // Initialize has succeeded.
        EXPECT_EQ(Call<void*>("CSharp_ExecutionDriver_GetHWND", driver), nullptr);
        // The two overloads take different arguments, so the name decides the call: the one ending
        // in "_0" gets the flag spelled out as 0, the other leaves it to its default. Both must
        // end in manual mode.
        const int result = std::string(initialize).ends_with("_0") ? Call<int>(initialize, driver, 0u)
                                                                    : Call<int>(initialize, driver);
        // Initialize reports success as 0, while RunAsync reports success as 1, so the two results
        // must not be checked alike.
        ASSERT_EQ(result, 0);
        EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::Manual);
        EXPECT_NE(Call<void*>("CSharp_ExecutionDriver_GetHWND", driver), nullptr);
        // The application belongs to the driver: the test uses the handle but never frees it, and
        // deletes only the driver.
        void* app = Call<void*>("CSharp_ExecutionDriver_GetApp", driver);
        EXPECT_EQ(app, Driver(driver).GetApp());
        EXPECT_NE(Call<void*>("CSharp_lvApplication_GetCore", app), nullptr);

        Call<void>("CSharp_ExecutionDriver_BringForeground", driver);
        for (int frame = 0; frame < 3; ++frame)
            Call<void>("CSharp_ExecutionDriver_Update", driver);
        // Manual mode runs one frame inside each Update call, so three calls give exactly 3 with
        // no waiting.
        EXPECT_EQ(Driver(driver).GetFrameCount(), 3u);
        EXPECT_TRUE(Call<bool>("CSharp_ExecutionDriver_IsRunningForeground", driver));
        // The hot keys: 100 opens the profiler's window, any other does nothing.
        Call<void>("CSharp_lvApplication_OnHotKey", app, 5);
        // The other key is tried first, while the window is still closed; after key 100 this check
        // could not tell whether key 5 had opened it.
        EXPECT_FALSE(Profiler::Instance().IsWindowOpen());
        Call<void>("CSharp_lvApplication_OnHotKey", app, 100);
        EXPECT_TRUE(Profiler::Instance().IsWindowOpen());
        // The profiler is a single instance shared by both rounds. Left open, its window would
        // make the closed check of the second round fail.
        Profiler::Instance().Close();
        // Takes no driver handle and must not count as a frame, so the counter still reads 3
        // afterwards.
        Call<void>("CSharp_ExecutionDriver_DoUpdateFinalize");
        EXPECT_EQ(Driver(driver).GetFrameCount(), 3u);
        Call<void>("CSharp_delete_ExecutionDriver", driver);
    }
    EXPECT_TRUE(m_dialogs->Boxes().empty());
}

TEST_F(CSharpApplication, CallsInTheWrongModeRunNoFrameAndGiveTheDriversTexts)
{
    // A driver that was made but never initialised has no mode yet, so the four calls that follow
    // should each open one box and return without running a frame.
    void* driver = Call<void*>("CSharp_new_ExecutionDriver");
    // Before any initialisation: every frame operation is refused.
    Call<void>("CSharp_ExecutionDriver_Update", driver);
    Call<void>("CSharp_ExecutionDriver_RequestUpdate", driver);
    Call<void>("CSharp_ExecutionDriver_Wait", driver);
    Call<void>("CSharp_ExecutionDriver_Terminate", driver);
    EXPECT_EQ(m_dialogs->Count("\"Update\" should not be called if in async mode"), 1u);
    // Count matches substrings, so this common opening finds the boxes of RequestUpdate, Wait and
    // Terminate together, which makes 3. The longer texts checked next pick out Wait and
    // Terminate, once each.
    EXPECT_EQ(m_dialogs->Count("Execution Driver is not in async mode"), 3u);
    EXPECT_EQ(m_dialogs->Count("Execution Driver is not in async mode, nothing to wait for"), 1u);
    // Manual mode ends with Terminate too: only a driver that runs nothing refuses it, in the
    // words and with the condition of the other async operations.
    EXPECT_EQ(m_dialogs->Count("Execution Driver is not in async mode, nothing to terminate"), 1u);
    EXPECT_EQ(m_dialogs->Count("m_mode == Async || m_mode == AsyncAuto"), 3u);
    EXPECT_EQ(Driver(driver).GetFrameCount(), 0u);

    // In async mode: a second start of either kind and a manual frame are refused.
    m_dialogs->Clear();
    // This start must succeed for the rest to mean anything. The boxes were cleared just before,
    // because the Update refusal is counted again below and would otherwise read 2 instead of 1.
    ASSERT_EQ(Call<int>("CSharp_ExecutionDriver_RunAsync__SWIG_0", driver, 0u, 0u, 0u), 1);
    EXPECT_EQ(Call<int>("CSharp_ExecutionDriver_Initialize__SWIG_0", driver, 0u), 1);
    // A refused RunAsync gives 1, the same value as a successful start, so only the recorded box
    // tells the two apart. A refused Initialize also gives 1, which for that call means failure.
    EXPECT_EQ(Call<int>("CSharp_ExecutionDriver_RunAsync__SWIG_1", driver, 0u, 0u), 1);
    Call<void>("CSharp_ExecutionDriver_Update", driver);
    EXPECT_EQ(m_dialogs->Count("Execution Driver was previously initialized"), 1u);
    EXPECT_EQ(m_dialogs->Count("Execution Driver was already initialized"), 1u);
    EXPECT_EQ(m_dialogs->Count("\"Update\" should not be called if in async mode"), 1u);
    // Starting the worker runs no frame by itself, and the refused Update adds none, so the
    // counter is still 0.
    EXPECT_EQ(Driver(driver).GetFrameCount(), 0u);
    // Now a worker is running, so Terminate is accepted and puts the driver back to the state it
    // had before any start.
    Call<void>("CSharp_ExecutionDriver_Terminate", driver);
    EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::NotInitialized);
    for (const auto& box : m_dialogs->Boxes())
        EXPECT_FALSE(box.first.empty());
    Call<void>("CSharp_delete_ExecutionDriver", driver);
}

TEST_F(CSharpApplication, AsyncModesRunFramesOnTheWorker)
{
    void* driver = Call<void*>("CSharp_new_ExecutionDriver");
    ASSERT_EQ(Call<int>("CSharp_ExecutionDriver_RunAsync__SWIG_0", driver, 0u, 0u, 0u), 1);
    EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::Async);
    // With no frame requested, Wait returns instead of blocking, and the counter stays at 0.
    Call<void>("CSharp_ExecutionDriver_Wait", driver);
    EXPECT_EQ(Driver(driver).GetFrameCount(), 0u);
    for (uint64_t frame = 1; frame <= 3; ++frame)
    {
        // RequestUpdate only asks the worker for a frame; Wait returns when it is finished.
        // Reading the counter after Wait is what allows an exact comparison for each of the three
        // rounds.
        Call<void>("CSharp_ExecutionDriver_RequestUpdate", driver);
        Call<void>("CSharp_ExecutionDriver_Wait", driver);
        EXPECT_EQ(Driver(driver).GetFrameCount(), frame);
    }
    Call<void>("CSharp_ExecutionDriver_Terminate", driver);
    EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::NotInitialized);

    // AsyncAuto: one request, then every frame asks for the next by itself.
    const uint64_t before = Driver(driver).GetFrameCount();
    // The last argument selects the automatic mode: 1 gives AsyncAuto, 0 gives Async. The same
    // driver is started again after Terminate, and its frames are counted from the value in
    // before, so the check does not depend on whether a restart resets the counter.
    ASSERT_EQ(Call<int>("CSharp_ExecutionDriver_RunAsync__SWIG_1", driver, 0u, 1u), 1);
    EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::AsyncAuto);
    Call<void>("CSharp_ExecutionDriver_RequestUpdate", driver);
    // The loop ends at five new frames or after sixty seconds, so a stalled worker becomes a
    // failed check below and not a hanging test. The steady clock is not moved by changes to the
    // system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Driver(driver).GetFrameCount() < before + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The worker keeps producing frames between the loop and this read, so the count may already
    // be past the target and only a lower bound can be checked.
    EXPECT_GE(Driver(driver).GetFrameCount(), before + 5);
    Call<void>("CSharp_ExecutionDriver_Terminate", driver);
    EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::NotInitialized);
    Call<void>("CSharp_delete_ExecutionDriver", driver);
    EXPECT_TRUE(m_dialogs->Boxes().empty());
}

// The worker's initialisation held at its first line (as a slow start holds it) until the
// test lets it go.
std::atomic<bool> initialisationReached{false};
// Together with initialisationReached this forms a gate between threads: the worker sets the first
// flag and waits for this one. Neither flag is reset, so the gate works once per process.
std::atomic<bool> initialisationReleased{false};
// Serves as a log hook, but looks only at the raw format string and stores nothing. Blocking in
// the hook stops the engine at the point where it writes that line.
void HoldInitialisation(const char* format, va_list)
{
    // The 17 characters of "Working directory" are compared as a prefix, so whatever follows in
    // the format does not matter and other log lines pass straight through.
    if (std::strncmp(format, "Working directory", 17) != 0)
        return;
    // Must be set before the wait. The front-end thread calls Terminate only after seeing it, and
    // without that call RunAsync would not return and the test would never open the gate.
    initialisationReached = true;
    while (!initialisationReleased)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(CSharpApplication, RunAsyncGivesZeroWhenTheDriverIsTerminatedBeforeTheWorkerInitialised)
{
    void* previous = Call<void*>("CSharp_LoggingFunc_get");
    // Installed before the driver is made and started, so the worker cannot write the awaited line
    // before the hook is in place.
    Call<void>("CSharp_LoggingFunc_set", reinterpret_cast<void*>(&HoldInitialisation));
    void* driver = Call<void*>("CSharp_new_ExecutionDriver");
    // The front end's other thread terminates the driver while its worker has not yet run the
    // initialisation; the terminate waits for the worker, which ends once let go.
    std::thread frontEnd([&] {
        // This thread has to exist before RunAsync is called, because RunAsync blocks the test
        // thread while the worker's initialisation is held. Waiting for the flag ensures that
        // Terminate arrives after the worker has begun and before it has finished.
        while (!initialisationReached)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Call<void>("CSharp_ExecutionDriver_Terminate", driver);
    });
    // Returns while the worker is still held in the hook: the termination ends the call, and 0
    // says that the driver did not start.
    EXPECT_EQ(Call<int>("CSharp_ExecutionDriver_RunAsync__SWIG_0", driver, 0u, 0u, 0u), 0);
    // The order matters on both sides. Released before RunAsync returned, the worker could finish
    // initialising and the start would succeed; released after the join, Terminate would still be
    // waiting for the held worker and the test would hang.
    initialisationReleased = true;
    frontEnd.join();
    // Restored only after the join, when Terminate has returned and the worker has left the hook.
    Call<void>("CSharp_LoggingFunc_set", previous);
    EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(Driver(driver).GetFrameCount(), 0u);

    // The driver starts again as a new one does.
    ASSERT_EQ(Call<int>("CSharp_ExecutionDriver_RunAsync__SWIG_1", driver, 0u, 0u), 1);
    EXPECT_EQ(Driver(driver).GetMode(), ExecutionDriver::Async);
    Call<void>("CSharp_ExecutionDriver_RequestUpdate", driver);
    Call<void>("CSharp_ExecutionDriver_Wait", driver);
    // The aborted start ran no frame, so the first requested frame of the new start is number 1.
    EXPECT_EQ(Driver(driver).GetFrameCount(), 1u);
    Call<void>("CSharp_ExecutionDriver_Terminate", driver);
    Call<void>("CSharp_delete_ExecutionDriver", driver);
    EXPECT_TRUE(m_dialogs->Boxes().empty());
}

TEST_F(CSharpApplication, TheWindowHandshakeFollowsTheFramesOfAnotherThread)
{
    void* driver = Call<void*>("CSharp_new_ExecutionDriver");
    Call<void>("CSharp_ExecutionDriver_SetIsChildWindow", driver, 0u);
    ASSERT_EQ(Call<int>("CSharp_ExecutionDriver_RunAsync__SWIG_0", driver, 0u, 0u, 0u), 1);

    // One row of the handshake: the export that makes the request, the query that is true while it
    // is pending, and the query that is true once it is done. For Close the two queries are the
    // same.
    struct Step
    {
        const char* request;
        const char* pending;
        const char* reached;
    };
    // Each request reads as pending until a frame carries it out; going to exit needs no frame.
    const Step steps[] = {
        {"CSharp_ExecutionDriver_BringForeground", "CSharp_ExecutionDriver_IsGoingToEnterForeground",
         "CSharp_ExecutionDriver_IsRunningForeground"},
        {"CSharp_ExecutionDriver_BringBackground", "CSharp_ExecutionDriver_IsGoingToEnterBackground",
         "CSharp_ExecutionDriver_IsRunningBringBackground"},
        {"CSharp_ExecutionDriver_Close", "CSharp_ExecutionDriver_IsGoingToExit", "CSharp_ExecutionDriver_IsGoingToExit"},
    };
    // Written by the front-end thread and read by the frame loop, so it has to be atomic.
    std::atomic<bool> done{false};
    // Filled only by the front-end thread and read by the test thread after the join, so it needs
    // no lock.
    std::vector<std::string> failures;
    std::thread frontEnd([&] {
        for (const Step& step : steps)
        {
            // The frames on the test thread may carry out the request before it can be seen as
            // pending, so either answer counts below. Pending is asked first on purpose: asked the
            // other way round, a frame landing between the two queries would make both read false.
            Call<void>(step.request, driver);
            // Read right after the request: no frame has been asked for by this thread yet.
            if (!Call<bool>(step.pending, driver) && !Call<bool>(step.reached, driver))
                failures.push_back(std::string(step.pending) + " after " + step.request);
            // Each step gets its own sixty seconds. A state that is never reached ends up in the
            // failure list, and the thread still goes on to Close, so the frame loop can finish.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!Call<bool>(step.reached, driver) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (!Call<bool>(step.reached, driver))
                failures.push_back(std::string(step.reached) + " never after " + step.request);
        }
        done = true;
    });
    // The frames: requested and waited for on this thread while the other one asks and polls.
    while (!done && !Call<bool>("CSharp_ExecutionDriver_IsGoingToExit", driver))
    {
        // The loop stops asking for frames as soon as the exit is pending, even if the other
        // thread has not yet set done. The second condition also ends the loop when the front end
        // finishes without an exit being seen.
        Call<void>("CSharp_ExecutionDriver_RequestUpdate", driver);
        Call<void>("CSharp_ExecutionDriver_Wait", driver);
    }
    frontEnd.join();
    // GoogleTest evaluates the streamed message only when the check fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_GT(Driver(driver).GetFrameCount(), 0u);
    // After Close the driver may already have ended by itself. Terminate on a driver that runs
    // nothing opens a box, which would break the check for no boxes at the end.
    if (Driver(driver).GetMode() != ExecutionDriver::NotInitialized)
        Call<void>("CSharp_ExecutionDriver_Terminate", driver);
    Call<void>("CSharp_delete_ExecutionDriver", driver);
    EXPECT_TRUE(m_dialogs->Boxes().empty());
}

TEST_F(CSharpApplication, TheChildWindowFlagIsStoredInTheSettings)
{
    void* driver = Call<void*>("CSharp_new_ExecutionDriver");
    // The sequence 1, 0, 1 changes the flag in both directions, so the check cannot pass merely
    // because the setting already had the expected value.
    for (unsigned child : {1u, 0u, 1u})
    {
        Call<void>("CSharp_ExecutionDriver_SetIsChildWindow", driver, child);
        EXPECT_EQ(ConfigManager::GetBoolVariable("childWindow"), child != 0);
    }
    // These two calls have no result to compare; they show that both are accepted on a driver that
    // was never initialised.
    Call<void>("CSharp_ExecutionDriver_SetCloseToBackground", driver, 1u);
    Call<void>("CSharp_ExecutionDriver_SetDecorated", driver);
    Call<void>("CSharp_delete_ExecutionDriver", driver);
}

TEST_F(CSharpApplicationObject, GrabbedPicturesHaveAlignedRowsBottomRowFirstAndStayInsideTheRaster)
{
    Start();
    // A 3 by 2 texture: GL's row 0 (the bottom) red, row 1 blue.
    const uint8_t texels[2][3][3] = {{{255, 0, 0}, {255, 0, 0}, {255, 0, 0}}, {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}}};
    // GrabScreen is given only a size, so the picture it returns comes from the texture left bound
    // here.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The rows of texels are 9 bytes long with no padding. With the default alignment of 4, OpenGL
    // would step 12 bytes per row, take the second row from the wrong place and read beyond the 18
    // bytes of the array.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    glm::ivec2 size(3, 2);
    auto picture = Owned(Call<void*>("CSharp_lvApplication_GrabScreen__SWIG_1", m_app, &size));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetDataType(), Raster::RGB8);
    EXPECT_EQ(picture->GetSize(), glm::ivec3(3, 2, 1));
    // Three RGB pixels take 9 bytes, and the raster pads each row to a multiple of 4, which gives
    // 12.
    EXPECT_EQ(picture->GetScanLineSizeAligned(), 12u);
    EXPECT_EQ(picture->GetData()[0], 255);
    // Row 1 starts after the 12 padded bytes, and blue is the third channel, so byte 14 is the
    // blue of its first pixel. Together with the red at byte 0 this proves that the bottom row
    // comes first.
    EXPECT_EQ(picture->GetData()[12 + 2], 255);

    // A texture larger or smaller than the size asked: the shared part, the rest black.
    const struct
    {
        glm::ivec2 texture;
        glm::ivec2 asked;
    } cases[] = {{{64, 48}, {5, 3}}, {{2, 1}, {7, 5}}};
    for (const auto& c : cases)
    {
        // All four channels are 255, so a byte of 0 in the result can only be filling and never
        // part of the texture. Widening to size_t first keeps the multiplication out of int.
        std::vector<uint8_t> white(size_t(c.texture.x) * c.texture.y * 4, 255);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, c.texture.x, c.texture.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
        glm::ivec2 asked = c.asked;
        // The extra argument 1 asks for alpha, which makes the picture RGBA8; the overload without
        // it gave RGB8 above.
        auto grabbed = Owned(Call<void*>("CSharp_lvApplication_GrabScreen__SWIG_0", m_app, &asked, 1u));
        ASSERT_TRUE(grabbed);
        EXPECT_EQ(grabbed->GetDataType(), Raster::RGBA8);
        EXPECT_EQ(grabbed->GetSize(), glm::ivec3(c.asked.x, c.asked.y, 1));
        for (int y = 0; y < c.asked.y; ++y)
            for (int x = 0; x < c.asked.x; ++x)
            {
                // For the 64 by 48 texture all 15 pixels asked for are shared. For the 2 by 1
                // texture only pixels 0 and 1 of row 0 are, and the other 33 of the 7 by 5 picture
                // must be 0.
                const bool shared = x < c.texture.x && y < c.texture.y;
                // Looks at the first channel of each pixel and steps through rows by the raster's
                // own aligned length, not by width times 4.
                EXPECT_EQ(grabbed->GetData()[size_t(y) * grabbed->GetScanLineSizeAligned() + size_t(x) * 4],
                          shared ? 255 : 0)
                    << x << "," << y;
            }
    }
    glDeleteTextures(1, &texture);
    // A null size: the front end's argument exception and a null handle.
    Recorded().Clear();
    // The cast gives the null its pointer type, so that Call can work out the argument type of the
    // export.
    EXPECT_EQ(Call<void*>("CSharp_lvApplication_GrabScreen__SWIG_1", m_app, static_cast<glm::ivec2*>(nullptr)), nullptr);
    EXPECT_EQ(Recorded().Only().message, "Attempt to dereference null glm::ivec2");
}

TEST_F(CSharpApplicationObject, OffScreenPicturesKeepTheirDefaultsAndSizes)
{
    Start();
    glm::ivec2 small(3, 2);
    auto tiny = Owned(Call<void*>("CSharp_lvApplication_OffScreenRender__SWIG_2", m_app, &small));
    EXPECT_EQ(tiny->GetDataType(), Raster::RGB8);
    EXPECT_EQ(tiny->GetSize(), glm::ivec3(3, 2, 1));
    EXPECT_EQ(tiny->GetScanLineSizeAligned(), 12u);

    glm::ivec2 size(48, 32);
    auto shortest = Owned(Call<void*>("CSharp_lvApplication_OffScreenRender__SWIG_2", m_app, &size));
    // Spells out what the shortest overload leaves out. Equal pictures show that 0 for alpha and
    // 60 for the last argument are the defaults.
    auto full = Owned(Call<void*>("CSharp_lvApplication_OffScreenRender__SWIG_0", m_app, &size, 0u, 60.0f));
    // An ASSERT, because the comparison of bytes after it reads the same length from both pictures
    // and needs them to be equally large.
    ASSERT_EQ(shortest->GetSize(), full->GetSize());
    // Rows of 48 RGB pixels take 144 bytes, already a multiple of 4, so there is no padding and
    // the 4608 bytes compared are all picture data.
    EXPECT_EQ(std::memcmp(shortest->GetData(), full->GetData(), shortest->GetScanLineSizeAligned() * 32), 0);
    auto withAlpha = Owned(Call<void*>("CSharp_lvApplication_OffScreenRender__SWIG_1", m_app, &size, 1u));
    EXPECT_EQ(withAlpha->GetDataType(), Raster::RGBA8);

    // The panorama is square and as wide as whole eye columns allow.
    for (const auto& [width, side] : {std::pair{1024, 1024}, std::pair{1022, 1020}})
    {
        // The height of 16 has no effect on the result, which takes both sides from the width:
        // 1024 stays 1024, while 1022 comes back as 1020.
        glm::ivec2 panoramaSize(width, 16);
        auto panorama = Owned(Call<void*>("CSharp_lvApplication_OffScreenRenderStereoVR__SWIG_1", m_app, &panoramaSize));
        EXPECT_EQ(panorama->GetDataType(), Raster::RGB8);
        EXPECT_EQ(panorama->GetSize(), glm::ivec3(side, side, 1)) << width;
    }
}

// A receiver that keeps the pictures it is handed; it draws off-screen or reads the drawn
// frame back, as asked.
class KeepingReceiver : public ICaptureReceiver
{
public:
    explicit KeepingReceiver(bool offScreen) : m_offScreen(offScreen) {}
    // Called by the capture manager for each finished picture; the test counts the entries to see
    // which calls delivered one.
    void OnFrame(Raster frame) override { frames.push_back(frame); }
    // Always ready and never finished, so whether a picture arrives depends only on the call made
    // and the application passed, not on the receiver's state.
    bool IsReady() override { return true; }
    bool IsFinished() override { return false; }
    bool UsesOffScreenRender() override { return m_offScreen; }
    glm::ivec2 GetCaptureSize() override { return glm::ivec2(40, 24); }
    // The opposite of the drawing mode, so the two rounds of the test also differ in pixel format:
    // RGB8 off-screen and RGBA8 on-screen.
    bool WantsAlpha() override { return !m_offScreen; }
    float GetCurrentTime() override { return -1.0f; }

    std::vector<Raster> frames;

private:
    bool m_offScreen;
};

TEST_F(CSharpApplicationObject, TheCaptureManagerRendersForItsReceiverThroughTheApplication)
{
    Start();
    void* capture = Call<void*>("CSharp_new_CaptureManager", (void*)nullptr);
    // Nothing captured yet: an empty picture.
    auto none = Owned(Call<void*>("CSharp_CaptureManager_GetLastRaster", capture));
    EXPECT_FALSE(none->Valid());

    for (const bool offScreen : {true, false})
    {
        SCOPED_TRACE(offScreen ? "off-screen" : "on-screen");
        auto receiver = std::make_shared<KeepingReceiver>(offScreen);
        // The front end's handle is a shared pointer on the heap, and it is deleted right after
        // being passed on. The later calls must still reach the receiver, so the manager may not
        // rely on the handle. The test's own reference keeps the frames readable.
        auto* handle = new std::shared_ptr<ICaptureReceiver>(receiver);
        Call<void>("CSharp_CaptureManager_SetReciever", capture, handle);
        Call<void>("CSharp_delete_CaptureReciever", handle);

        // Each receiver is served by its own call only, and never without the application.
        Call<void>(offScreen ? "CSharp_CaptureManager_OnScreenRenderDone" : "CSharp_CaptureManager_DoOffScreenRender",
                   capture, m_app);
        // The call that does match the receiver, but with a null application: it must return
        // without delivering anything. The call before it had the application but was the one for
        // the other kind of receiver.
        Call<void>(offScreen ? "CSharp_CaptureManager_DoOffScreenRender" : "CSharp_CaptureManager_OnScreenRenderDone",
                   capture, (void*)nullptr);
        EXPECT_TRUE(receiver->frames.empty());
        Call<void>(offScreen ? "CSharp_CaptureManager_DoOffScreenRender" : "CSharp_CaptureManager_OnScreenRenderDone",
                   capture, m_app);
        // Both refused calls delivered nothing, so exactly one picture belongs to the one matching
        // call. The ASSERT protects the access to the first element.
        ASSERT_EQ(receiver->frames.size(), 1u);
        const Raster& frame = receiver->frames[0];
        EXPECT_EQ(frame.GetSize(), glm::ivec3(40, 24, 1));
        EXPECT_EQ(frame.GetDataType(), offScreen ? Raster::RGB8 : Raster::RGBA8);

        // The last picture is the one the receiver got, pixel for pixel.
        auto last = Owned(Call<void*>("CSharp_CaptureManager_GetLastRaster", capture));
        // Sizes must agree before the bytes are compared, since the length of the comparison is
        // taken from the receiver's frame alone.
        ASSERT_EQ(last->GetSize(), frame.GetSize());
        EXPECT_EQ(last->GetDataType(), frame.GetDataType());
        EXPECT_EQ(std::memcmp(last->GetData(), frame.GetData(), frame.GetScanLineSizeAligned() * 24), 0);
    }
    Call<void>("CSharp_CaptureManager_SetIsThumbnailCapture", capture, 1u);
    EXPECT_TRUE(Call<unsigned>("CSharp_CaptureManager_GetIsThumbnailCapture", capture));
    // The receiver is detached before the manager is deleted, and a null handle must be accepted
    // for that without raising an exception.
    Call<void>("CSharp_CaptureManager_SetReciever", capture, (void*)nullptr);
    Call<void>("CSharp_delete_CaptureManager", capture);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpApplicationObject, TheRoomsFurnitureAndNodeAreTheModelsItLoaded)
{
    Start();
    void* core = Call<void*>("CSharp_lvApplication_GetCore", m_app);
    void* room = Call<void*>("CSharp_Core_GetRoom", core);
    ASSERT_NE(room, nullptr);
    // The same object seen as its C++ type, so that the pointers from the exports can be compared
    // with those from the engine's own getters.
    auto& engine = *static_cast<RoomManager*>(room);
    struct Row
    {
        const char* name;
        SB::SceneNode* node;
    };
    std::set<void*> seen;
    for (const Row& row : {Row{"CSharp_RoomManager_GetTable", engine.GetTable()},
                           Row{"CSharp_RoomManager_GetRoundTable", engine.GetRoundTable()},
                           Row{"CSharp_RoomManager_GetChair", engine.GetChair()}})
    {
        SCOPED_TRACE(row.name);
        void* node = Call<void*>(row.name, room);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node, row.node);
        // Asking twice must give the same address: the export returns the room's node itself and
        // not a new object for each call.
        EXPECT_EQ(Call<void*>(row.name, room), node);
        seen.insert(node);
    }
    // The set drops duplicates, so a size of 3 means that table, round table and chair are three
    // different nodes.
    EXPECT_EQ(seen.size(), 3u);

    // The room's own node while it is shown; none while it is hidden (floor and screen
    // not kept, a sky that shows the room).
    ConfigManager::SetIntVariable("skyboxID", 0);
    Call<void>("CSharp_RoomManager_KeepFloorAndTV", room, 0u);
    EXPECT_FALSE(Call<unsigned>("CSharp_RoomManager_GetKeepTVandFloor", room));
    Call<void>("CSharp_RoomManager_SetRoomVisibleState", room, 1u);
    EXPECT_TRUE(Call<unsigned>("CSharp_RoomManager_GetRoomVisibilityState", room));
    void* shown = Call<void*>("CSharp_RoomManager_GetNode", room);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, engine.GetNode());
    Call<void>("CSharp_RoomManager_SetRoomVisibleState", room, 0u);
    EXPECT_FALSE(Call<unsigned>("CSharp_RoomManager_GetRoomVisibilityState", room));
    EXPECT_EQ(Call<void*>("CSharp_RoomManager_GetNode", room), nullptr);
    // The pointer is only compared here, not followed, as the room is hidden by now. It must
    // differ from the three pieces of furniture.
    EXPECT_EQ(seen.count(shown), 0u);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpApplicationObject, ProjectsByPathHotKeysAndTheApplicationsObjects)
{
    Start();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lv-csapp-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The table below stores pointers into this string and into folder, so both must stay alive
    // and unchanged until the loop is over.
    const std::string notAProject = (folder / "notes.txt").string();
    std::ofstream(notAProject) << "not a project";
    // A null attached means that no attached path is passed. A non-null raised is the exception
    // message expected from the call.
    const struct
    {
        const char* name;
        const char* path;
        const char* attached;
        const char* raised;
    } cases[] = {
        {"a folder", folder.c_str(), nullptr, nullptr},
        {"a file that is not a project", notAProject.c_str(), nullptr, nullptr},
        {"a folder with a bad attached path", folder.c_str(), notAProject.c_str(), nullptr},
        {"a null path", nullptr, nullptr, "null string"},
        {"a null attached path", folder.c_str(), "", "null string"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recorded().Clear();
        // Starts as true, so the check for false passes only if the chosen call really answered
        // false.
        bool opened = true;
        // The columns choose the overload. An expected exception with a valid path means a null
        // attached path through the longest overload, and the empty string in that row is not
        // passed. The row with a null path has no attached path and so reaches the shortest
        // overload.
        if (c.raised && c.path)
            opened = Call<bool>("CSharp_lvApplication_OpenProjectByPath__SWIG_0", m_app, c.path,
                                static_cast<const char*>(nullptr), 0u);
        else if (c.attached)
            opened = Call<bool>("CSharp_lvApplication_OpenProjectByPath__SWIG_1", m_app, c.path, c.attached);
        else
            opened = Call<bool>("CSharp_lvApplication_OpenProjectByPath__SWIG_2", m_app, c.path);
        EXPECT_FALSE(opened);
        if (c.raised)
            EXPECT_EQ(Recorded().Only().message, c.raised);
        else
            EXPECT_TRUE(Recorded().raised.empty());
    }
    std::filesystem::remove_all(folder);

    EXPECT_EQ(Call<int>("CSharp_lvApplication_GetSwapInterval", m_app), 1);
    // True because Start set the flag before Init.
    EXPECT_TRUE(Call<bool>("CSharp_lvApplication_GetHasGlfw", m_app));
    EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetCore", m_app),
              static_cast<lvApplication*>(m_app)->GetCorePointer());
    EXPECT_NE(Call<void*>("CSharp_lvApplication_GetCameraController", m_app), nullptr);
    Call<void>("CSharp_lvApplication_OpenHelpMenu", m_app);
}

// Every export of the application object, with harmless arguments, on an application that has
// no Core: before Init and after Free.
TEST_F(CSharpApplicationObject, EveryExportRunsCleanWithoutACore)
{
    // The application here is a local one and Start is not called, so m_app stays null and the
    // fixture contributes only its context and the dialog recorder.
    SB::ScreenBufferSizes sizes{64, 48, 64, 48};
    SB::BasicEvents::OnKeyEvent key;
    SB::BasicEvents::OnCharEvent character;
    SB::BasicEvents::OnMouseMoveEvent move;
    SB::BasicEvents::OnMouseButtonEvent button;
    SB::BasicEvents::OnScrollEvent scroll;
    SB::BasicEvents::OnJoystickMoveEvent joystick;
    glm::ivec2 size(8, 4);
    // One list of calls for two states, so both are held to the same answers: no project opens, no
    // servers are found, the objects asked for are null, and the swap interval is still 1.
    auto everyExport = [&](void* app) {
        Call<void>("CSharp_lvApplication_SetDPI", app, 72, 72);
        Call<bool>("CSharp_lvApplication_GetHasGlfw", app);
        Call<void>("CSharp_lvApplication_InjectHWND", app, static_cast<void*>(nullptr));
        Call<void>("CSharp_lvApplication_Update", app, 0.016f);
        Call<void>("CSharp_lvApplication_DrawAll", app);
        Call<void>("CSharp_lvApplication_SetScreenViewportSize", app, &sizes);
        Call<void>("CSharp_lvApplication_SetVRViewportSize", app, &sizes);
        Call<void>("CSharp_lvApplication_OnShow", app);
        Call<void>("CSharp_lvApplication_OnIconifyEvent", app, 1u);
        Call<void>("CSharp_lvApplication_OnIconifyEvent", app, 0u);
        Call<void>("CSharp_lvApplication_OnHotKey", app, 5);
        Call<void>("CSharp_lvApplication_OnKeyPressed", app, &key);
        Call<void>("CSharp_lvApplication_OnCharEvent", app, &character);
        Call<void>("CSharp_lvApplication_OnMouseMove", app, &move);
        Call<void>("CSharp_lvApplication_OnMousePressed", app, &button);
        Call<void>("CSharp_lvApplication_OnScrollEvent", app, &scroll);
        Call<void>("CSharp_lvApplication_OnJoystickMove", app, &joystick);
        EXPECT_FALSE(Call<bool>("CSharp_lvApplication_OpenProjectByPath__SWIG_2", app, "/nonexistent/x.lvg"));
        Call<void>("CSharp_lvApplication_CloseOpenedProject", app);
        Call<void>("CSharp_lvApplication_OpenProjectList", app);
        Call<void>("CSharp_lvApplication_OpenHelpMenu", app);
        Call<void>("CSharp_lvApplication_GenerateCubeMap", app);
        auto servers = Call<std::vector<ServerInfo>*>("CSharp_lvApplication_DiscoverLocalServers", app);
        EXPECT_TRUE(servers->empty());
        // The export returns a vector on the heap that belongs to the caller.
        delete servers;
        for (const char* render : {"CSharp_lvApplication_OffScreenRender__SWIG_2",
                                   "CSharp_lvApplication_OffScreenRenderStereoVR__SWIG_1"})
            Owned(Call<void*>(render, app, &size));
        EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetCore", app), nullptr);
        EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetLocalServer", app), nullptr);
        EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetAboutJSONParser", app), nullptr);
        EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetCameraController", app), nullptr);
        EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetUsageReporter", app), nullptr);
        EXPECT_EQ(Call<void*>("CSharp_lvApplication_GetVersionChecker", app), nullptr);
        EXPECT_EQ(Call<int>("CSharp_lvApplication_GetSwapInterval", app), 1);
        Call<char*>("CSharp_lvApplication_GetBuildNumber", app);
        Call<char*>("CSharp_lvApplication_GetGitDescribe", app);
    };
    void* app = Call<void*>("CSharp_new_lvApplication");
    // First pass: the object has only been constructed, without even its file system set up.
    everyExport(app);
    Call<void>("CSharp_lvApplication_SetupFileSystem", app);
    Call<void>("CSharp_lvApplication_SetHasGlfw", app, 1u);
    ASSERT_EQ(Call<int>("CSharp_lvApplication_Init", app), 0);
    Call<void>("CSharp_lvApplication_Free", app);
    // Second pass: the engine was started and freed, so pointers left over from the running state
    // would show up here as non-null answers or crashes.
    everyExport(app);
    // A second Free must be harmless. It is reported in the log and not in a box, so the check for
    // no boxes still holds.
    Call<void>("CSharp_lvApplication_Free", app);
    Call<void>("CSharp_delete_lvApplication", app);
    EXPECT_TRUE(m_dialogs->Boxes().empty());
}

TEST_F(CSharpApplicationObject, ProcessWideValues)
{
    // The time stamp: UTC, whole seconds, within a second of the clock.
    const std::time_t before = std::time(nullptr);
    const std::string stamp = *Text(Call<char*>("CSharp_GetCurrentTimestamp"));
    const std::time_t after = std::time(nullptr);
    // The form is date, T, time and Z: 10 + 1 + 8 + 1 = 20 characters.
    ASSERT_EQ(stamp.size(), 20u);
    EXPECT_EQ(stamp.back(), 'Z');
    std::tm parsed{};
    ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed), nullptr);
    // timegm reads the fields as UTC. mktime would read them as local time and shift the result by
    // the zone's offset.
    const std::time_t when = timegm(&parsed);
    // All three times are cut to whole seconds, so the stamp must lie between the two clock
    // readings with both ends included.
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);

    // The capability queries answer from the context's own extension list.
    std::set<std::string> extensions;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // Reads the names one by one by index, which also works in core profiles, where the single
    // extension string is gone.
    for (GLint i = 0; i < count; ++i)
        extensions.insert(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))));
    EXPECT_EQ(Call<bool>("CSharp_HasGeometryShaders"), extensions.count("GL_ARB_geometry_shader4") == 1);
    EXPECT_EQ(Call<bool>("CSharp_HasShader4"), extensions.count("GL_EXT_gpu_shader4") == 1);
    // SPIR-V counts as available only when both extensions are present, unlike the two queries
    // above, which depend on one each.
    EXPECT_EQ(Call<bool>("CSharp_HasSPIRV"),
              extensions.count("GL_ARB_gl_spirv") == 1 && extensions.count("GL_ARB_spirv_extensions") == 1);

    EXPECT_EQ(Call<int>("CSharp_MAX_KEY_get"), 1024);
}

TEST_F(CSharpApplication, TheErrorBoxShowsTheFrontEndsTextAsItIs)
{
    const struct
    {
        const char* text;
        // The rows with percent signs must come out unchanged: used as a format, "%s%n%x" would
        // make the engine read arguments that were never passed. A null text is shown as an empty
        // one.
        const char* shown;
    } cases[] = {{"Disk full", "Disk full"}, {"%s%n%x", "%s%n%x"}, {"100%", "100%"}, {nullptr, ""}};
    for (const auto& c : cases)
    {
        m_dialogs->Clear();
        Call<void>("CSharp_ErrorMessage", c.text);
        const auto boxes = m_dialogs->Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Error");
        // The box ends its text with a line break of its own.
        EXPECT_EQ(boxes[0].second, std::string(c.shown) + "\n");
    }
}

TEST_F(CSharpApplication, TheLogHookReceivesTheEnginesLines)
{
    void* previous = Call<void*>("CSharp_LoggingFunc_get");
    Call<void>("CSharp_LoggingFunc_set", reinterpret_cast<void*>(&RecordLogLine));
    // The getter must return the very pointer that was set, since the tests save and restore the
    // hook through this pair.
    EXPECT_EQ(Call<void*>("CSharp_LoggingFunc_get"), reinterpret_cast<void*>(&RecordLogLine));
    // The driver's own start-up lines, and the warning of a second Free.
    void* app = Call<void*>("CSharp_new_lvApplication");
    // Init was never called, yet the first Free already marks the application as freed, so the
    // second one produces the warning.
    Call<void>("CSharp_lvApplication_Free", app);
    Call<void>("CSharp_lvApplication_Free", app);
    Call<void>("CSharp_delete_lvApplication", app);
    // The hook is put back before the check, because Logged reads the stored lines and no longer
    // needs it.
    Call<void>("CSharp_LoggingFunc_set", previous);
    EXPECT_TRUE(Logged("lvApplication::Free() was called, but lvApplication has already been freed!"));
}

TEST_F(CSharpApplication, TheEmbeddedInterpreterIsPreparedThroughTheCompanion)
{
    Call<void>("CSharp_LoggingFunc_set", reinterpret_cast<void*>(&RecordLogLine));
    // No interpreter runs in this process yet: the companion loads and does nothing.
    Call<void>("CSharp_InitSkimage");
    EXPECT_FALSE(Logged("the embedded interpreter is not available"));
    // RTLD_DEFAULT finds only symbols in the global scope, so these lookups succeed only if the
    // interpreter's library is visible to the whole process.
    auto initialize = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "Py_InitializeEx"));
    auto run = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_DEFAULT, "PyRun_SimpleString"));
    auto save = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "PyEval_SaveThread"));
    ASSERT_TRUE(initialize && run && save) << "the shared interpreter was not made global";
    // The 0 keeps the interpreter from installing its own signal handlers in the test process.
    initialize(0);
    // The front end calls from a thread that does not hold the interpreter's lock.
    save();
    Call<void>("CSharp_InitSkimage");
    // The lock was given up by save(), so this thread has to take it again before it may run a
    // script.
    auto ensure = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "PyGILState_Ensure"));
    ensure();
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("lv-skimage-" + std::to_string(getpid()));
    // PyRun_SimpleString reports only success or failure, so the script passes the last entry of
    // sys.path out through a file. The raw string literal keeps backslashes in the path from being
    // read as escapes.
    const std::string script = "import sys\nopen(r'" + out.string() + "', 'w').write(sys.path[-1])\n";
    ASSERT_EQ(run(script.c_str()), 0);
    std::string last;
    std::getline(std::ifstream(out), last);
    std::filesystem::remove(out);
    // The last search path entry is the folder that CSharp_InitSkimage appended; only its final
    // component is checked, because the part before it depends on where the program is located.
    EXPECT_EQ(std::filesystem::path(last).filename(), "python");
    EXPECT_FALSE(Logged("the embedded interpreter is not available"));
    Call<void>("CSharp_LoggingFunc_set", static_cast<void*>(nullptr));
}
