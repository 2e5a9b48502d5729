// The STEP importer: every shape the file's roots transfer, triangulated face by face, as one
// mesh of unshared triangle corners. The CAD kernel is reached only through the STEP reader
// module, loaded on the first import.
//
// The kernel reads through null on some damaged files (an entity reference that points
// nowhere), which no exception handler can catch. So the file is read in a forked child that
// hands the triangle corners back through a pipe; a child that dies, or an answer that is not
// whole, refuses the file and leaves the engine running. The kernel can also read for ever (a
// file it loops on, a named pipe nobody writes to), so the parent waits on the pipe in short
// slices and kills the child when the import is cancelled.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/stepanswer.h"
#include "foundation/meshset/stepreaderentry.h"
#include "foundation/meshset/surfacemesh.h"
#include "platform/knownfolders.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace MeshImporters
{

namespace
{

// The STEP reader module's entry, loaded once from the folders of the engine's binaries (the
// build's folder last, for programs that link the engine's parts themselves); null when the
// module is missing.
ReadSTEPTrianglesFunction StepReader()
{
    static const ReadSTEPTrianglesFunction reader = []() -> ReadSTEPTrianglesFunction {
        std::vector<std::filesystem::path> folders = SB::Platform::GetBinaryFolders();
#ifdef LUMIVOX_STEP_MODULE_DIR
        folders.emplace_back(LUMIVOX_STEP_MODULE_DIR);
#endif
        for (const std::filesystem::path& folder : folders)
            if (void* module = ::dlopen((folder / STEP_READER_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL))
                if (void* entry = ::dlsym(module, STEP_READER_ENTRY))
                    return reinterpret_cast<ReadSTEPTrianglesFunction>(entry);
        Print(LOG_ERROR, "The STEP reader %s was not found beside the engine", STEP_READER_MODULE);
        return nullptr;
    }();
    return reader;
}

// The child's whole life: its crash signals back at their defaults (the engine's crash handler
// must not report the reader's fault as the engine's), its standard output sent nowhere (a
// flush there would repeat what the parent had buffered), the file read, the answer written,
// and _exit, so that nothing of the parent's state (its other threads' locks, stdio buffers,
// destructors) is touched.
[[noreturn]] void RunChild(ReadSTEPTrianglesFunction reader, const std::string& nativePath, int fd)
{
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0)
        ::dup2(nowhere, STDOUT_FILENO);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE})
    {
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    std::vector<float> positions;
    std::string reason;
    const bool read = reader(nativePath.c_str(), &positions, &reason);
    ::_exit(StepAnswer::Write(fd, read, positions, std::move(reason)) ? 0 : 1);
}

// Held from a pipe's creation until its parent has closed the writing end: a child forked by
// a second import meanwhile would otherwise keep that end open, and the first import would not
// see its answer end before the second child did.
std::mutex& ForkMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

bool ReadSTEPMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
{
    static const std::atomic<bool> never{false};
    return ReadCancellableSTEPMeshes(scratch, path, db, never);
}

bool ReadCancellableSTEPMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db,
                               const std::atomic<bool>& cancel)
{
    const std::string name = path.string();
    const std::string nativePath = SB::FileSystem::GetNativePathString(path);
    const ReadSTEPTrianglesFunction reader = StepReader();
    if (reader == nullptr)
    {
        Print(LOG_WARNING, "STEP file %s is not read: the STEP reader %s is missing", name.c_str(), STEP_READER_MODULE);
        return false;
    }
    std::vector<float> positions;
    std::string reason;
    int fds[2];
    pid_t child = -1;
    {
        std::lock_guard<std::mutex> lock(ForkMutex());
        if (::pipe2(fds, O_CLOEXEC) != 0)
        {
            Print(LOG_WARNING, "STEP file %s is not read: no pipe for its reader (%s)", name.c_str(), std::strerror(errno));
            return false;
        }
        child = ::fork();
        if (child == 0)
        {
            ::close(fds[0]);
            RunChild(reader, nativePath, fds[1]);
        }
        ::close(fds[1]);
    }
    if (child < 0)
    {
        const int error = errno;
        ::close(fds[0]);
        Print(LOG_WARNING, "STEP file %s is not read: its reader did not start (%s)", name.c_str(), std::strerror(error));
        return false;
    }
    StepAnswer::Pipe pipe{fds[0], cancel};
    const bool read = StepAnswer::Read(pipe, positions, reason);
    // A cancelled child may be blocked anywhere (in the kernel, or opening a named pipe):
    // only SIGKILL surely ends it. Closing the pipe ends a child still writing a damaged
    // answer (it gets SIGPIPE).
    if (pipe.cancelled)
        ::kill(child, SIGKILL);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (pipe.cancelled)
    {
        Print(LOG_WARNING, "STEP file %s is not read: the import was cancelled", name.c_str());
        return false;
    }
    if (WIFSIGNALED(status))
    {
        const char* signal = sigabbrev_np(WTERMSIG(status));
        Print(LOG_WARNING, "STEP file %s is not read: its reader failed on it (SIG%s); the file is damaged",
              name.c_str(), signal != nullptr ? signal : "?");
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || (!read && reason.empty()))
    {
        Print(LOG_WARNING, "STEP file %s is not read: its reader's answer is damaged", name.c_str());
        return false;
    }
    if (!read)
    {
        Print(LOG_WARNING, "STEP file %s is not read: %s", name.c_str(), reason.c_str());
        return false;
    }
    MeshStreams streams;
    streams.indices.resize(positions.size() / 3);
    for (size_t i = 0; i < streams.indices.size(); ++i)
        streams.indices[i] = uint32_t(i);
    streams.positions = std::move(positions);
    return StoreStreams(scratch, db, streams);
}

} // namespace MeshImporters
