/*
 * Sends each message box and file dialog to one process-wide provider, kept under a mutex, with a
 * headless one created when none is set. The debugger functions stand apart and rely on the
 * kernel's status text for this process.
 */
#include "platform/dialogs.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace SB::Platform {

namespace {

std::mutex g_providerMutex;
std::shared_ptr<IDialogProvider> g_provider;

std::shared_ptr<IDialogProvider> CurrentProvider()
{
    std::lock_guard<std::mutex> lock(g_providerMutex);
    if (!g_provider)
        g_provider = std::make_shared<HeadlessDialogProvider>();
    // The returned copy keeps the provider alive after the mutex is released, so a blocking box
    // holds up no other caller and outlasts a concurrent SetDialogProvider.
    return g_provider;
}

} // namespace

int HeadlessDialogProvider::Show(const DialogRequest& request)
{
    // Nobody sees a box: the console shows what it would have said.
    std::printf("%s\n%s\n", request.title.c_str(), request.text.c_str());
    std::fflush(stdout);
    switch (request.buttons)
    {
    case DIALOG_YES_NO_CANCEL: return ANSWER_CANCEL;
    case DIALOG_OK: return ANSWER_OK;
    default: return ANSWER_NONE;
    }
}

std::shared_ptr<IDialogProvider> SetDialogProvider(std::shared_ptr<IDialogProvider> provider)
{
    std::lock_guard<std::mutex> lock(g_providerMutex);
    std::shared_ptr<IDialogProvider> previous = std::move(g_provider);
    g_provider = std::move(provider);
    return previous;
}

int ShowDialog(const DialogRequest& request)
{
    return CurrentProvider()->Show(request);
}

bool ShowFileDialog(const FileDialogRequest& request, std::string& path)
{
    // A provider that writes a path and then declines leaves the caller's string untouched.
    std::string chosen;
    if (!CurrentProvider()->ShowFileDialog(request, chosen))
        return false;
    path = chosen;
    return true;
}

bool IsDebuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // The prefix is 10 characters long, hence the offset below; a tracer id of 0 means none.
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

void BreakIntoDebugger()
{
    if (IsDebuggerAttached())
        std::raise(SIGTRAP);
}

} // namespace SB::Platform
