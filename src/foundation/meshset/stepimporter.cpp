// The STEP importer: every shape the file's roots transfer, triangulated face by face, as one
// mesh of unshared triangle corners. The CAD kernel is reached only through the STEP reader
// process (stepreader/stepreader.cpp).
//
// The kernel reads through null on some damaged files (an entity reference that points
// nowhere), which no exception handler can catch. So the file is read by a reader process that
// hands the triangle corners back through a socket; a reader that dies, or an answer that is
// not whole, refuses the file and leaves the engine running. The kernel can also read for ever
// (a file it loops on, a named pipe nobody writes to), so the engine waits on the socket in
// short slices and kills the reader when the import is cancelled.
//
// The reader is kept between imports: starting one costs the kernel's first use (its libraries
// loaded and bound, its reader and mesher set up), several times the read of a small file. An
// import takes an idle reader or starts one, and gives it back after a whole answer; a reader
// that died, sent a damaged answer or was cancelled is reaped and the next import starts
// another. Imports on several threads each hold their own reader, so none waits behind
// another's read (which may never end before its cancel).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/stepanswer.h"
#include "foundation/meshset/surfacemesh.h"
#include "platform/knownfolders.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

extern char** environ;

namespace MeshImporters
{

namespace
{

// The STEP reader program, found once in the folders of the engine's binaries (the build's
// folder last, for programs that link the engine's parts themselves); empty when missing.
const std::string& ReaderProgram()
{
    static const std::string program = []() -> std::string {
        std::vector<std::filesystem::path> folders = SB::Platform::GetBinaryFolders();
#ifdef LUMIVOX_STEP_READER_DIR
        folders.emplace_back(LUMIVOX_STEP_READER_DIR);
#endif
        for (const std::filesystem::path& folder : folders)
        {
            const std::filesystem::path program = folder / StepAnswer::READER_PROGRAM;
            if (::access(program.c_str(), X_OK) == 0)
                return program.string();
        }
        Print(LOG_ERROR, "The STEP reader %s was not found beside the engine", StepAnswer::READER_PROGRAM);
        return {};
    }();
    return program;
}

// One reader process and the engine's end of its socket.
struct Reader
{
    pid_t pid = -1;
    int fd = -1;
};

// Starts a reader: its standard input the other end of the socket, its output sent nowhere
// (the kernel prints), no signal blocked or ignored (a fault must end it, not be skipped).
// posix_spawn, not fork: the engine is large and has many threads, and nothing of it runs in
// the new process. False with the error when it did not start.
bool StartReader(Reader& reader, std::string& error)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        error = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGTERM, SIGHUP, SIGINT})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = ReaderProgram();
    std::string engine = std::to_string(::getpid());
    char* argv[] = {program.data(), engine.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0)
    {
        ::close(ends[0]);
        error = std::strerror(spawned);
        return false;
    }
    reader = Reader{pid, ends[0]};
    return true;
}

// Ends the reader (killed first when asked: it may be blocked anywhere, and only SIGKILL surely
// ends it), closes its socket and reaps it. Its wait status, 0 when it was reaped before.
int EndReader(Reader& reader, bool kill)
{
    int status = 0;
    if (reader.pid > 0)
    {
        if (kill)
            ::kill(reader.pid, SIGKILL);
        while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (reader.fd >= 0)
        ::close(reader.fd);
    reader = Reader{};
    return status;
}

// True when the idle reader still runs and has sent nothing since its last answer. A reader that
// ended meanwhile is reaped here (its id is cleared, so that it is never signalled again).
bool StillIdle(Reader& reader)
{
    int status = 0;
    if (::waitpid(reader.pid, &status, WNOHANG) != 0)
    {
        reader.pid = -1;
        return false;
    }
    char byte = 0;
    return ::recv(reader.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The idle readers. A reader is kept for the life of the engine; when the engine ends normally
// the idle ones are ended and reaped (a reader in use then, or any reader of an engine that
// died, ends by itself when the engine's end of its socket closes).
class ReaderPool
{
public:
    static ReaderPool& Get()
    {
        // Never destroyed: an import thread may still give its reader back during exit.
        static ReaderPool* const pool = []
        {
            auto* made = new ReaderPool;
            std::atexit([] { Get().EndIdle(); });
            return made;
        }();
        return *pool;
    }

    // An idle reader, or a new one; false with the error when none started.
    bool Take(Reader& reader, std::string& error)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            while (!m_idle.empty())
            {
                reader = m_idle.back();
                m_idle.pop_back();
                if (StillIdle(reader))
                    return true;
                EndReader(reader, true);
            }
        }
        return StartReader(reader, error);
    }

    // Keeps the reader for the next import, or ends it when enough are idle already (several
    // threads imported at once) or the engine is ending.
    void Give(Reader& reader)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_ending && m_idle.size() < KEPT)
            {
                m_idle.push_back(reader);
                reader = Reader{};
                return;
            }
        }
        EndReader(reader, true);
    }

private:
    // Two: a second import thread at once keeps its reader too, more is rare.
    static constexpr size_t KEPT = 2;

    // At exit. Only in the process that started the readers: a forked child that calls exit()
    // must not end its parent's readers.
    void EndIdle()
    {
        if (::getpid() != m_owner)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        for (Reader& reader : m_idle)
            EndReader(reader, true);
        m_idle.clear();
    }

    const pid_t m_owner = ::getpid();
    std::mutex m_mutex;
    std::vector<Reader> m_idle;
    bool m_ending = false;
};

} // namespace

bool ReadSTEPMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
{
    static const std::atomic<bool> never{false};
    return ReadCancellableSTEPMeshes(scratch, path, db, never);
}

bool ReadCancellableSTEPMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db,
                               const std::atomic<bool>& cancel, const std::function<void(float)>& progress)
{
    const std::string name = path.string();
    const std::string nativePath = SB::FileSystem::GetNativePathString(path);
    if (ReaderProgram().empty())
    {
        Print(LOG_WARNING, "STEP file %s is not read: the STEP reader %s is missing", name.c_str(),
              StepAnswer::READER_PROGRAM);
        return false;
    }
    if (cancel)
    {
        Print(LOG_WARNING, "STEP file %s is not read: the import was cancelled", name.c_str());
        return false;
    }
    ReaderPool& pool = ReaderPool::Get();
    Reader reader;
    std::string error;
    std::vector<float> positions;
    std::string reason;
    uint32_t emptyFaces = 0;
    bool read = false, whole = false, ended = false;
    int status = 0;
    // A kept reader may end between the look and the request (killed from outside, or by the
    // system's memory killer): the request then fails, or its stream is reset with the request
    // still unread. The file was never read there, so a new reader is started for it (not
    // another kept one: whatever ended the first may have ended them all).
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (!(attempt == 0 ? pool.Take(reader, error) : StartReader(reader, error)))
        {
            Print(LOG_WARNING, "STEP file %s is not read: its reader did not start (%s)", name.c_str(), error.c_str());
            return false;
        }
        if (!StepAnswer::WriteRequest(reader.fd, nativePath))
        {
            EndReader(reader, true);
            if (attempt == 0)
                continue;
            Print(LOG_WARNING, "STEP file %s is not read: its reader did not take the request", name.c_str());
            return false;
        }
        positions.clear();
        reason.clear();
        StepAnswer::Pipe pipe{reader.fd, cancel};
        if (progress)
            pipe.progress = [&progress](uint32_t done, uint32_t total)
            { progress(total > 0 ? float(done) / float(total) : 1.0f); };
        read = StepAnswer::Read(pipe, positions, reason, emptyFaces);
        whole = read || !reason.empty();
        ended = pipe.ended;
        if (whole)
        {
            pool.Give(reader);
            break;
        }
        // A reader whose stream ended is dying of its fault: its own status tells which. One
        // that was cancelled or sent a damaged answer is killed (its stream is out of step).
        status = EndReader(reader, !pipe.ended);
        if (pipe.cancelled)
        {
            Print(LOG_WARNING, "STEP file %s is not read: the import was cancelled", name.c_str());
            return false;
        }
        if (!pipe.requestUnread)
            break;
    }
    if (!whole && ended && WIFSIGNALED(status))
    {
        // The kernel's faults on a damaged file end the reader by these; any other signal came
        // from outside (a user, the memory killer) and says nothing of the file.
        const int signal = WTERMSIG(status);
        const char* abbreviation = sigabbrev_np(signal);
        const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGABRT;
        if (fault)
            Print(LOG_WARNING, "STEP file %s is not read: its reader failed on it (SIG%s); the file is damaged",
                  name.c_str(), abbreviation != nullptr ? abbreviation : "?");
        else
            Print(LOG_WARNING, "STEP file %s is not read: its reader was ended (SIG%s) before it answered", name.c_str(),
                  abbreviation != nullptr ? abbreviation : "?");
        return false;
    }
    if (!whole)
    {
        Print(LOG_WARNING, "STEP file %s is not read: its reader's answer is damaged", name.c_str());
        return false;
    }
    if (!read)
    {
        Print(LOG_WARNING, "STEP file %s is not read: %s", name.c_str(), reason.c_str());
        return false;
    }
    if (emptyFaces > 0)
        Print(LOG_WARNING, "STEP file %s: %u face(s) that the mesher left without triangles are left out", name.c_str(),
              emptyFaces);
    MeshStreams streams;
    streams.indices.resize(positions.size() / 3);
    for (size_t i = 0; i < streams.indices.size(); ++i)
        streams.indices[i] = uint32_t(i);
    streams.positions = std::move(positions);
    return StoreStreams(scratch, db, streams);
}

} // namespace MeshImporters
