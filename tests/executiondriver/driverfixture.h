#pragma once
// The execution driver's test fixture: a private root for every known folder with the
// build's resource archive installed where the engine looks for it (beside the program),
// the assertion dialogs recorded, and a watchdog that ends a test that hangs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/gldriver.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "watchdog.h"

namespace LvTest
{

// Mesa's GLX client and its driver keep process-wide state in their own globals; the
// engine keeps both loaded once it starts GLFW, and the fixture does so from the start, so
// that state stays reachable for the leak checker whichever test runs first.
inline void KeepGLDriverLoaded()
{
    SB::Platform::KeepGLDriverResident();
}

class DriverTest : public ::testing::Test
{
protected:
    DriverTest()
    {
        KeepGLDriverLoaded();
        const std::filesystem::path programs = SB::FileSystem::GetInstallationPath();
        std::filesystem::create_directories(programs);
        std::filesystem::copy_file(LUMIVOX_DATA_ARCHIVE, programs / "data.sb",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    ScopedLumivoxRoot m_root;
    ScopedDialogRecorder m_dialogs;
    Watchdog m_watchdog{std::chrono::seconds(120)};
};

// The same without a display: GLFW cannot start, so the engine runs without a window and a
// frame is only the driver's hand-over.
class HeadlessDriverTest : public DriverTest
{
protected:
    ScopedEnvironmentVariable m_display{"DISPLAY", std::nullopt};
    ScopedEnvironmentVariable m_wayland{"WAYLAND_DISPLAY", std::nullopt};
};

} // namespace LvTest
