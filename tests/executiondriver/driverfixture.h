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

#include <dlfcn.h>

#include "sbframework/sbfilesystem/filesystem.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "watchdog.h"

namespace LvTest
{

// Mesa's GLX client and its driver keep process-wide state in their own globals, and they
// are unloaded when GLFW closes its X connection at the end of a run; the leak checker then
// finds that state unreferenced. Keeping both loaded for the test process keeps it reachable,
// as it is while they are in use.
inline void KeepGLDriverLoaded()
{
    static const bool loaded = []()
    {
        dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
        std::string folders = "/usr/lib/x86_64-linux-gnu/dri";
        if (const char* path = std::getenv("LIBGL_DRIVERS_PATH"))
            folders = std::string(path) + ":" + folders;
        size_t start = 0;
        while (start <= folders.size())
        {
            const size_t end = std::min(folders.find(':', start), folders.size());
            const std::string driver = folders.substr(start, end - start) + "/swrast_dri.so";
            if (dlopen(driver.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr)
                break;
            start = end + 1;
        }
        return true;
    }();
    (void)loaded;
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
