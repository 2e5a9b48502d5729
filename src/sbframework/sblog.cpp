/*
 * Passes log text to whatever callback is installed, and does no formatting of its own. Each
 * variadic function wraps its arguments in a va_list and calls the version that takes one, so all
 * output goes through a single PrintFunc.
 */
#include "sbframework/sblog.h"

#include "profiler/profilerlog.h"

namespace {

void ForwardToProfilerLog(const char* format, va_list args)
{
    ProfilerLog::Instance().AddLog(format, args);
}

const char* PrefixOf(int level)
{
    switch (level)
    {
    case LOG_INFO: return "I: ";
    case LOG_WARNING: return "W: ";
    case LOG_ERROR: return "E: ";
    case LOG_GL: return "GL: ";
    default: return nullptr;
    }
}

} // namespace

// Initialised with a constant, so the callback is in place before dynamic initialisers run.
std::atomic<LoggingFuncPtr> LoggingFunc{&ForwardToProfilerLog};
std::atomic<DumpLogFuncPtr> DumpLog{nullptr};

void PrintFunc(const char* format, va_list args)
{
    // The pointer is loaded once, so setting it to null between the test and the call has no
    // effect on this call.
    if (LoggingFuncPtr func = LoggingFunc.load(std::memory_order_acquire))
        func(format, args);
}

void PrintFunc(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintFunc(format, args);
    va_end(args);
}

void PrintV(int level, const char* format, va_list args)
{
    if (const char* prefix = PrefixOf(level))
        PrintFunc(prefix);
    PrintFunc(format, args);
    PrintFunc("\n");
}

void Print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintV(level, format, args);
    va_end(args);
}
