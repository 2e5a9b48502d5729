/*
 * Opens the FFmpeg shared libraries at run time and fills one table with the addresses of the
 * functions listed in LV_LIBAV_FUNCTIONS. Load runs Open once and keeps its answer, null included,
 * so a library installed after a failed attempt is noticed only by the next process.
 */
#include "capture/libav.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "sbframework/sblog.h"

namespace LibAV
{

namespace
{

#define LV_LIBAV_TEXT(x) #x
// The detour through LV_LIBAV_TEXT lets the version macro expand before # quotes it: a major
// version of 60 gives "libavcodec.so.60".
#define LV_LIBAV_SONAME(base, major) "lib" base ".so." LV_LIBAV_TEXT(major)

// The libraries of the headers the engine was built with, by their major versions.
const char* const LIBRARIES[] = {
    LV_LIBAV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), LV_LIBAV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    LV_LIBAV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),     LV_LIBAV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    LV_LIBAV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR)};

Functions* Open()
{
    std::vector<void*> handles;
    for (const char* name : LIBRARIES)
    {
        // Never closed: the functions stay valid for the rest of the process.
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            const char* reason = ::dlerror();
            Print(LOG_ERROR, "Audio and video cannot be written: %s", reason != nullptr ? reason : name);
            return nullptr;
        }
        handles.push_back(handle);
    }
    const auto find = [&handles](const char* name) -> void*
    {
        for (void* handle : handles)
            if (void* symbol = ::dlsym(handle, name))
                return symbol;
        Print(LOG_ERROR, "Audio and video cannot be written: the encoding libraries have no %s", name);
        return nullptr;
    };
    static Functions functions;
    bool complete = true;
// The lookup comes before the test of complete, so the search goes on after a miss and the log
// names each absent function.
#define LV_LIBAV_FIND(name)                                                                                            \
    functions.name = reinterpret_cast<decltype(functions.name)>(find(#name));                                         \
    complete = complete && functions.name != nullptr;
    LV_LIBAV_FUNCTIONS(LV_LIBAV_FIND)
#undef LV_LIBAV_FIND
    return complete ? &functions : nullptr;
}

} // namespace

const Functions* Load()
{
    // Concurrent first callers wait here until Open has finished.
    static const Functions* const functions = Open();
    return functions;
}

} // namespace LibAV
