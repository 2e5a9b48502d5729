#pragma once
// The engine's log. Print hands one line to the process-wide callback LoggingFunc in two
// or three pieces (level prefix, the caller's unformatted format with its arguments, "\n");
// the callback formats. At load the callback forwards to the profiler's in-memory log; the
// host replaces it, and after it is set to null nothing is logged.
//
// Thread safety: Print and PrintFunc take no lock and may be called from any thread; the
// installed callback must itself be safe to call from several threads. Pieces of lines of
// different threads may interleave.

#include <atomic>
#include <cstdarg>

using LoggingFuncPtr = void (*)(const char* format, va_list args);
using DumpLogFuncPtr = void (*)();

// The log callback; written only by the host's setter (and by tests).
extern std::atomic<LoggingFuncPtr> LoggingFunc;
// Called by a failed assertion before its dialog, so that the host can save its log.
extern std::atomic<DumpLogFuncPtr> DumpLog;

enum LogLevel
{
    LOG_INFO = 0,    // "I: "
    LOG_WARNING = 1, // "W: "
    LOG_ERROR = 2,   // "E: "
    LOG_GL = 3,      // "GL: "
};

// One log line at a level; levels outside 0 to 3 get no prefix.
void Print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintV(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Hands the format and its arguments to LoggingFunc as they are: no prefix, no line end.
void PrintFunc(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintFunc(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
