#include "crashdump/crashdump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/crashsignals.h"
#include "platform/dialogs.h"
#include "profiler/profiler.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

// Process-wide state of the handlers, written during start-up before any crash can read it.
struct CrashState
{
    std::string folder;
    std::string build;
    std::string revision;
    std::function<void()> postMortem;
    char baseName[CrashDump::BASE_NAME_SIZE] = {};
    std::weak_ptr<void> installation;
};

CrashState& State()
{
    static CrashState state;
    return state;
}

// The longest extension added to a base name, with its dot.
constexpr size_t EXTENSION_SIZE = 4;

void FormatBaseName(char* buffer, size_t size)
{
    const CrashState& state = State();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Bounded, leaving room for the extension: a long folder or build text cuts the name
    // instead of running past the buffer.
    std::snprintf(buffer, size - EXTENSION_SIZE, "%s/%04d-%02d-%02d-(%02d-%02d)-%s-%s", state.folder.c_str(),
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  state.build.c_str(), state.revision.c_str());
}

void WriteText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0)
    {
        const ssize_t written = ::write(fd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}

void WriteDump(int signal, const char* what)
{
    CrashState& state = State();
    FormatBaseName(state.baseName, sizeof(state.baseName));
    char path[CrashDump::BASE_NAME_SIZE];
    std::snprintf(path, sizeof(path), "%s.dmp", state.baseName);
    // The folder and any missing folder above it (Documents may hold no application folder
    // yet).
    std::error_code error;
    std::filesystem::create_directories(state.folder, error);
    if (!std::filesystem::is_directory(state.folder, error))
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteText(fd, "Lumivox crash\nFailure: ");
    WriteText(fd, SB::Platform::CrashName(signal));
    if (signal == SB::Platform::CRASH_TERMINATE)
    {
        WriteText(fd, what != nullptr ? " (uncaught exception: " : " (uncaught exception or pure virtual call)");
        if (what != nullptr)
        {
            WriteText(fd, what);
            WriteText(fd, ")");
        }
    }
    WriteText(fd, "\nBuild: ");
    WriteText(fd, state.build.c_str());
    WriteText(fd, " ");
    WriteText(fd, state.revision.c_str());
    WriteText(fd, "\nStack trace of the failing thread:\n");
    SB::Platform::WriteStackTrace(fd);
    ::close(fd);
}

} // namespace

CrashDump::CrashDump()
{
    CrashState& state = State();
    m_token = state.installation.lock();
    if (m_token != nullptr)
        return;
    SB::Platform::InstallCrashHandler(&CrashDump::OnCrash);
    m_token = std::shared_ptr<void>(static_cast<void*>(&state), [](void*) { SB::Platform::UninstallCrashHandler(); });
    state.installation = m_token;
}

void CrashDump::SetPathForSavingCrashDumps(const std::string& folder)
{
    State().folder = folder;
}

void CrashDump::SetBuildNumber(const std::string& build, const std::string& revision)
{
    State().build = build;
    State().revision = revision;
}

void CrashDump::AddPostMortem(std::function<void()> callback)
{
    State().postMortem = std::move(callback);
}

bool CrashDump::IsInstalled()
{
    return !State().installation.expired();
}

std::string CrashDump::BuildBaseName()
{
    char buffer[BASE_NAME_SIZE];
    FormatBaseName(buffer, sizeof(buffer));
    return buffer;
}

std::string CrashDump::CrashMessage(const std::string& baseName)
{
    char message[1024];
    std::snprintf(message, sizeof(message),
                  "Lumivox encountered an error and is about to close.\n\nWe have saved debugging information for this "
                  "crash into a file:\n\n%s\n\nPlease send us that file, along with a detailed description of what you "
                  "did before the crash occurred.\n\nHaving this information will help us make Lumivox better. Thanks!",
                  baseName.c_str());
    return message;
}

void CrashDump::DumpLog()
{
    char buffer[BASE_NAME_SIZE];
    FormatBaseName(buffer, sizeof(buffer));
    const std::string path = std::string(buffer) + ".txt";
    SB::FileHandle file = SB::FileSystem::OpenFile(std::filesystem::path(path), SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    Profiler::Instance().DumpLog(file);
}

void CrashDump::OnCrash(int signal, const char* what)
{
    WriteDump(signal, what);
    DumpLog();
    SB::Platform::DialogRequest request;
    request.title = "Something went wrong...";
    request.text = CrashMessage(State().baseName);
    // The console says it too: a process without a desktop has no box to show.
    std::fprintf(stderr, "%s\n", request.text.c_str());
    std::fflush(stderr);
    request.buttons = SB::Platform::DIALOG_OK;
    request.icon = SB::Platform::DIALOG_ICON_ERROR;
    request.systemModal = true;
    SB::Platform::ShowDialog(request);
    if (State().postMortem)
        State().postMortem();
}
