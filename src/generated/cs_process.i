// Process-wide exports with logic of their own: the UTC time stamp, the OpenGL capability
// queries, the engine's error box, the preparation of the embedded interpreter and the
// largest key code.

%{
#include <dlfcn.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "sbframework/sbassert.h"
#include "sbframework/sbfbo/gldiagnostics.h"
#include "sbframework/sblog.h"

namespace LumivoxCSharp
{
// The interpreter's side lives in a companion library beside this one, so that the engine
// library itself never depends on Python. The named entry of the companion, or null when no
// interpreter can be had. The library is looked for once per process, by whichever export
// needs it first.
inline void* PythonCompanionEntry(const char* name)
{
    static void* const library = []() -> void* {
        // The companion takes the interpreter's symbols from the global scope: those of the
        // process when it runs one, else those of the shared interpreter made global here.
        if (dlsym(RTLD_DEFAULT, "Py_IsInitialized") == nullptr &&
            dlopen("libpython3.11.so.1", RTLD_NOW | RTLD_GLOBAL) == nullptr)
            return nullptr;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&PythonCompanionEntry), &info) == 0 || info.dli_fname == nullptr)
            return nullptr;
        const std::filesystem::path companion =
            std::filesystem::path(info.dli_fname).parent_path() / "liblumivox_python.so";
        return dlopen(companion.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    return library != nullptr ? dlsym(library, name) : nullptr;
}
}
%}

%rename(GetCurrentTimestamp) lv_cs_GetCurrentTimestamp;
%rename(HasGeometryShaders) lv_cs_HasGeometryShaders;
%rename(HasShader4) lv_cs_HasShader4;
%rename(HasSPIRV) lv_cs_HasSPIRV;
%rename(ErrorMessage) lv_cs_ErrorMessage;
%rename(InitSkimage) lv_cs_InitSkimage;

%inline %{
// The current time in UTC, whole seconds: "2024-05-06T07:08:09Z".
std::string lv_cs_GetCurrentTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return std::string(text, length);
}

bool lv_cs_HasGeometryShaders()
{
    return CheckExtension("GL_ARB_geometry_shader4");
}

bool lv_cs_HasShader4()
{
    return CheckExtension("GL_EXT_gpu_shader4");
}

bool lv_cs_HasSPIRV()
{
    return CheckExtension("GL_ARB_gl_spirv") && CheckExtension("GL_ARB_spirv_extensions");
}

// The front end's text is shown as it is: it is the argument of "%s", never a format of its
// own, so a percent sign in it neither reads nor writes through missing arguments. A null
// text shows as empty.
void lv_cs_ErrorMessage(const char* text)
{
    ErrorMessage("%s", text != nullptr ? text : "");
}

void lv_cs_InitSkimage()
{
    using Entry = void (*)();
    static const auto entry = reinterpret_cast<Entry>(LumivoxCSharp::PythonCompanionEntry("lv_python_InitSkimage"));
    if (entry == nullptr)
    {
        Print(LOG_ERROR, "InitSkimage: the embedded interpreter is not available");
        return;
    }
    entry();
}
%}

%constant int MAX_KEY = 1024;
