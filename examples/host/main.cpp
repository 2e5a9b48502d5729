// lumivox-host: drives the engine the way a front end does, through the library's exports.
// For now it installs its own log callback, logs through the engine, and exits; --gl-info
// makes an OpenGL context (headless until the engine has its window), loads the engine's
// entry points into it and prints what the driver offers.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sblog.h"

extern "C" const char* Lumivox_Version();

namespace
{

void HostLog(const char* format, va_list args)
{
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}

void Usage()
{
    std::printf("usage: lumivox-host [--help] [--gl-info]\n");
}

const char* GLString(GLenum name)
{
    const GLubyte* text = glGetString != nullptr ? glGetString(name) : nullptr;
    return text != nullptr ? reinterpret_cast<const char*>(text) : "(none)";
}

// Makes a context, loads the entry points through the engine's loader and prints the result
// code, the version and the renderer. Returns the process's exit code.
int PrintGLInfo()
{
    SB::HeadlessGLContext context;
    if (!context.Create(3, 3))
    {
        std::fprintf(stderr, "lumivox-host: no OpenGL context: %s\n", context.GetError().c_str());
        return 1;
    }
    const int result = LoadGLFunctions();
    if (result != SB::GL::LOAD_OK)
        Print(LOG_ERROR, "failed to initialize OpenGL");
    int major = 0;
    int minor = 0;
    SB::GL::GetVersion(major, minor);
    std::printf("LoadGLFunctions: %d\n", result);
    std::printf("Context version: %d.%d\n", major, minor);
    std::printf("OpenGL %s GLSL: %s\n", GLString(GL_VERSION), GLString(GL_SHADING_LANGUAGE_VERSION));
    std::printf("Renderer: %s\n", GLString(GL_RENDERER));
    std::printf("Entry points resolved: %d of %d\n", SB::GL::GetResolvedEntryPointCount(), SB::GL::ENTRY_POINT_COUNT);
    return result == SB::GL::LOAD_OK ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool glInfo = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0)
        {
            Usage();
            return 0;
        }
        if (std::strcmp(argv[i], "--gl-info") == 0)
        {
            glInfo = true;
            continue;
        }
        std::fprintf(stderr, "lumivox-host: unknown argument '%s'\n", argv[i]);
        Usage();
        return 2;
    }

    LoggingFunc.store(&HostLog);
    Print(LOG_INFO, "Lumivox engine %s loaded", Lumivox_Version());
    if (glInfo)
    {
        const int code = PrintGLInfo();
        if (code != 0)
            return code;
    }
    Print(LOG_INFO, "host done");
    return 0;
}
