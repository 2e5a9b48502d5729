#pragma once
// CrashDump catches the fatal errors of the whole process: a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), an uncaught C++ exception and a pure virtual call. On
// each it writes a dump (a text stack trace of the failing thread, in place of a minidump)
// and the in-memory log, scrambled, into the dump folder, tells the user where they are
// through the dialog provider, and runs the post-mortem callback that the application
// installs to shut down. Should no callback be installed, or should it return, the error then
// takes its default course (the signal is raised again), so the process still ends as it
// would have.
//
// A fault may come while the failing thread holds the allocator's lock (inside malloc) or
// another lock of the C library. So the dump and the message on standard error are written
// first, with system calls alone (open, write, mkdir; no allocation, no formatting by the C
// library, no lock); the log, the dialog and the post-mortem callback need the allocator and
// come after, and should they block, the process ends by its signal five seconds later.
//
// Files of one crash: "<folder>/<yyyy>-<mm>-<dd>-(<hh>-<mi>)-<build>-<revision>-<letters>"
// (local time; eight letters and digits no one can guess) plus ".dmp" and ".txt". Both are
// new files, created exclusively and never through a link (mode 600), so that a file or link
// someone laid in the folder is never written and two crashes of one minute keep both; the
// dump folder, when the handler makes it, is the user's alone (700). The name is bounded to
// BASE_NAME_SIZE bytes with room for the extension; longer folders or build texts are cut,
// never written past.
//
// The handlers are installed while any CrashDump lives: every CrashDump shares one
// installation, and the last one to go uninstalls it, restoring what was installed before.
// The folder, build texts and callback are process-wide and persist once set.
//
// Thread safety: construct, destroy and set during start-up and shutdown, on one thread. The
// handlers run on the thread that failed; a second failure meanwhile is not handled again.

#include <functional>
#include <memory>
#include <string>

class CrashDump
{
public:
    // The bytes of the base-name buffer, terminating zero included.
    static constexpr size_t BASE_NAME_SIZE = 520;

    // Installs the handlers (or shares the installation of a living CrashDump).
    CrashDump();

    // The dump folder (absolute; created at the crash when missing, one level).
    void SetPathForSavingCrashDumps(const std::string& folder);
    // The build number and source revision texts of the file names.
    void SetBuildNumber(const std::string& build, const std::string& revision);
    // Replaces the post-mortem callback.
    void AddPostMortem(std::function<void()> callback);

    // Writes the scrambled log to a new "<base name>.txt" (the time of this call; a new name
    // each call).
    static void DumpLog();
    // A base name of a crash now, as the handlers build it (its last letters differ each call).
    static std::string BuildBaseName();

    // True while some CrashDump lives.
    static bool IsInstalled();

private:
    static void OnCrash(int signal, const char* what);

    std::shared_ptr<void> m_token;
};
