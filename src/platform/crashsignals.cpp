#include "platform/crashsignals.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace SB::Platform
{
namespace
{

constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t SIGNAL_COUNT = sizeof(SIGNALS) / sizeof(SIGNALS[0]);
// Large enough for the handler's own frames, the trace and the log dump.
constexpr size_t ALTERNATE_STACK_SIZE = 256 * 1024;

std::atomic<CrashHandler> installedHandler{nullptr};
std::atomic<bool> handling{false};
struct sigaction previousActions[SIGNAL_COUNT];
std::terminate_handler previousTerminate = nullptr;

// The alternate stack is a per-thread setting: it belongs to the thread that installed it,
// is taken off again only on that thread (a stack put back on another thread would be the
// wrong thread's, possibly freed), and goes with the thread, so that no finished thread
// leaves it claimed and nobody else (a sanitizer's runtime, say) frees memory it did not
// allocate.
struct AlternateStack
{
    std::unique_ptr<char[]> memory;
    stack_t previous{};

    void Install()
    {
        if (memory)
            return;
        auto candidate = std::make_unique<char[]>(ALTERNATE_STACK_SIZE);
        stack_t stack{};
        stack.ss_sp = candidate.get();
        stack.ss_size = ALTERNATE_STACK_SIZE;
        stack.ss_flags = 0;
        if (::sigaltstack(&stack, &previous) == 0)
            memory = std::move(candidate);
    }
    void Remove()
    {
        if (!memory)
            return;
        ::sigaltstack(&previous, nullptr);
        memory.reset();
    }
    ~AlternateStack() { Remove(); }
};
thread_local AlternateStack alternateStack;

void OnSignal(int signal, siginfo_t*, void*)
{
    CrashHandler handler = installedHandler.load();
    // A failure inside the handler, or a second thread failing meanwhile, ends the process.
    if (handler == nullptr || handling.exchange(true))
        RaiseDefault(signal);
    handler(signal, nullptr);
    RaiseDefault(signal);
}

volatile sig_atomic_t watchdogSignal = SIGABRT;

void OnWatchdog(int)
{
    RaiseDefault(watchdogSignal);
}

void OnTerminate()
{
    CrashHandler handler = installedHandler.load();
    if (handler == nullptr || handling.exchange(true))
        RaiseDefault(SIGABRT);
    std::string what;
    bool haveWhat = false;
    if (std::exception_ptr current = std::current_exception())
    {
        try
        {
            std::rethrow_exception(current);
        }
        catch (const std::exception& error)
        {
            what = error.what();
            haveWhat = true;
        }
        catch (...)
        {
        }
    }
    handler(CRASH_TERMINATE, haveWhat ? what.c_str() : nullptr);
    RaiseDefault(SIGABRT);
}

} // namespace

void InstallCrashHandler(CrashHandler handler)
{
    // The first trace loads the unwinder; doing it now keeps allocation off the crash path.
    void* frames[4];
    ::backtrace(frames, 4);

    alternateStack.Install();
    const bool first = installedHandler.exchange(handler) == nullptr;
    if (!first)
        return;
    handling = false;
    struct sigaction action{};
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < SIGNAL_COUNT; ++i)
        ::sigaction(SIGNALS[i], &action, &previousActions[i]);
    previousTerminate = std::set_terminate(OnTerminate);
}

void UninstallCrashHandler()
{
    if (installedHandler.exchange(nullptr) == nullptr)
        return;
    for (size_t i = 0; i < SIGNAL_COUNT; ++i)
        ::sigaction(SIGNALS[i], &previousActions[i], nullptr);
    std::set_terminate(previousTerminate);
    previousTerminate = nullptr;
    alternateStack.Remove();
}

bool IsCrashHandlerInstalled()
{
    return installedHandler.load() != nullptr;
}

void RaiseDefault(int signal)
{
    if (signal == CRASH_TERMINATE)
        signal = SIGABRT;
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    // A signal whose default is ignored, or that is held back: end anyway.
    ::_exit(128 + signal);
}

void ArmCrashWatchdog(int signal, unsigned seconds)
{
    watchdogSignal = signal == CRASH_TERMINATE ? SIGABRT : signal;
    struct sigaction action{};
    action.sa_handler = OnWatchdog;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::alarm(seconds);
}

void WriteStackTrace(int fd)
{
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
}

const char* CrashName(int signal)
{
    switch (signal)
    {
    case CRASH_TERMINATE:
        return "terminate";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

} // namespace SB::Platform
