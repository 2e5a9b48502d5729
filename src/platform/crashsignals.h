#pragma once
// The platform's fatal-error hooks, in place of an unhandled-exception filter and the C
// runtime's invalid-parameter and pure-call hooks: the signals SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT, caught on an alternate stack (so that a stack overflow can still be
// reported), and the C++ terminate handler (an uncaught exception, a pure virtual call).
// A text stack trace stands in for a minidump.
//
// One handler for the whole process. Install saves what was installed before and
// Uninstall puts it back. While the handler runs, a second fatal error (in the handler
// itself, or on another thread) is not handled again: it takes the default action.
//
// Thread safety: Install and Uninstall are for start-up and shutdown, one thread at a time.
// The handler runs on the thread that failed. The alternate stack is the installing
// thread's; other threads' errors run on their own stacks. It is taken off when Uninstall
// runs on that thread or when that thread ends, whichever comes first.

#include <cstddef>

namespace SB::Platform
{

// What failed: a signal number, or CRASH_TERMINATE for the terminate handler.
inline constexpr int CRASH_TERMINATE = 0;

// The handler. For a terminate, what is the uncaught exception's text (or null: none, or
// not a std::exception, or a pure virtual call).
using CrashHandler = void (*)(int signal, const char* what);

void InstallCrashHandler(CrashHandler handler);
void UninstallCrashHandler();
bool IsCrashHandlerInstalled();

// Ends the process the way the error would have without a handler: the signal's default
// action (SIGABRT for a terminate). Does not return.
[[noreturn]] void RaiseDefault(int signal);

// For a handler that has written what it can without the allocator and goes on with steps
// that need it (or other locks the failing thread may hold, as when it failed inside malloc):
// should the process not have ended after that many seconds, it ends the way the signal
// would have (RaiseDefault). Async-signal-safe.
void ArmCrashWatchdog(int signal, unsigned seconds);

// Writes the calling thread's stack trace, one frame a line with its symbol where one is
// known, to the file descriptor. Takes no lock and allocates nothing once installed.
void WriteStackTrace(int fd);

// A short name of the failure ("SIGSEGV", ..., "terminate").
const char* CrashName(int signal);

} // namespace SB::Platform
