/*
 * Loads the GLX client library, then the first swrast_dri.so that opens from a colon-separated
 * folder list, and keeps no handle to either.
 */
#include "platform/gldriver.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace SB::Platform
{

void KeepGLDriverResident()
{
    static const bool loaded = []()
    {
        // RTLD_NODELETE: the later dlclose calls of GLFW and the GLX client leave them mapped.
        dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
        std::string folders = "/usr/lib/x86_64-linux-gnu/dri";
        if (const char* path = std::getenv("LIBGL_DRIVERS_PATH"))
            folders = std::string(path) + ":" + folders;
        size_t start = 0;
        while (start <= folders.size())
        {
            // The last folder has no colon after it: npos is cut to the length, and start then
            // passes it and ends the loop. For "/a:/b" start goes 0, 3, 6.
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

} // namespace SB::Platform
