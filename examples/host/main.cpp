// lumivox-host: drives the engine the way a front end does, through the library's exports.
// For now it installs its own log callback, logs through the engine, and exits.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sbframework/sblog.h"

extern "C" const char* Lumivox_Version();

namespace {

void HostLog(const char* format, va_list args)
{
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}

void Usage()
{
    std::printf("usage: lumivox-host [--help]\n");
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0)
        {
            Usage();
            return 0;
        }
        std::fprintf(stderr, "lumivox-host: unknown argument '%s'\n", argv[i]);
        Usage();
        return 2;
    }

    LoggingFunc.store(&HostLog);
    Print(LOG_INFO, "Lumivox engine %s loaded", Lumivox_Version());
    Print(LOG_INFO, "host done");
    return 0;
}
