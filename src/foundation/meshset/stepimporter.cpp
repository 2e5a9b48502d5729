// The STEP importer: every shape the file's roots transfer, triangulated face by face, as one
// mesh of unshared triangle corners. Only this file includes the CAD kernel's headers.
//
// The kernel reads through null on some damaged files (an entity reference that points
// nowhere), which no exception handler can catch. So the file is read in a forked child that
// hands the triangle corners back through a pipe; a child that dies, or an answer that is not
// whole, refuses the file and leaves the engine running. The kernel can also read for ever (a
// file it loops on, a named pipe nobody writes to), so the parent waits on the pipe in short
// slices and kills the child when the import is cancelled.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/surfacemesh.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace MeshImporters
{

namespace
{

// Appends the triangles of every triangulated face of the shape; a reversed face has the
// second and third corners of its triangles swapped. False when a triangle names a node the
// face does not have.
bool AppendFaces(const TopoDS_Shape& shape, std::vector<float>& positions)
{
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
    {
        const TopoDS_Face& face = TopoDS::Face(faces.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull())
            continue;
        const gp_Trsf transformation = location.Transformation();
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        const int nodes = triangulation->NbNodes();
        for (int t = 1; t <= triangulation->NbTriangles(); ++t)
        {
            int corners[3];
            triangulation->Triangle(t).Get(corners[0], corners[1], corners[2]);
            if (reversed)
                std::swap(corners[1], corners[2]);
            for (const int corner : corners)
            {
                if (corner < 1 || corner > nodes)
                    return false;
                const gp_Pnt point = triangulation->Node(corner).Transformed(transformation);
                positions.push_back(float(point.X()));
                positions.push_back(float(point.Y()));
                positions.push_back(float(point.Z()));
            }
        }
    }
    return true;
}

// The answer the reading child writes to the pipe, all in the machine's own byte order (parent
// and child are the same program):
//   u32 ANSWER_MAGIC, u8 outcome,
//   outcome 0 (triangles): u64 float count (nine per triangle), the floats;
//   outcome 1 (refused):   u32 byte count, the reason's text;
//   u32 ANSWER_END.
// Anything else, any byte after the end, or a child that did not exit with 0, is a damaged
// answer.
constexpr uint32_t ANSWER_MAGIC = 0x5354504cu;
constexpr uint32_t ANSWER_END = 0x444e4521u;
constexpr uint8_t ANSWER_TRIANGLES = 0;
constexpr uint8_t ANSWER_REFUSED = 1;
// The most floats a stored mesh may hold (StoreStreams' vertex bound, three floats each), and
// the longest reason.
constexpr uint64_t MAX_FLOATS = uint64_t(INT32_MAX / 8) * 3;
constexpr uint32_t MAX_REASON = 4096;

// The triangle corners of the file, or false with the reason. Runs in the child only.
bool ReadTriangles(const std::string& nativePath, std::vector<float>& positions, std::string& reason)
{
    try
    {
        STEPControl_Reader reader;
        if (reader.ReadFile(nativePath.c_str()) != IFSelect_RetDone)
        {
            reason = "it is not a readable STEP file";
            return false;
        }
        // Each transfer adds its shapes after the earlier ones: only the new ones are meshed,
        // so that a file of several roots holds every shape once.
        int meshed = 0;
        const int roots = reader.NbRootsForTransfer();
        for (int r = 1; r <= roots; ++r)
        {
            reader.TransferRoot(r);
            for (int j = meshed + 1; j <= reader.NbShapes(); ++j)
            {
                const TopoDS_Shape shape = reader.Shape(j);
                BRepMesh_IncrementalMesh mesher(shape, 1.0, false, 0.5, false);
                if (!AppendFaces(shape, positions))
                {
                    reason = "a face names a missing node";
                    return false;
                }
            }
            meshed = reader.NbShapes();
        }
    }
    catch (const Standard_Failure& failure)
    {
        reason = failure.GetMessageString();
        return false;
    }
    catch (const std::exception& error)
    {
        reason = error.what();
        return false;
    }
    if (positions.empty())
    {
        reason = "no triangulation on its shapes";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// The child's whole life: its crash signals back at their defaults (the engine's crash handler
// must not report the reader's fault as the engine's), the kernel's messages silenced and its
// standard output sent nowhere (a flush there would repeat what the parent had buffered), the
// file read, the answer written, and _exit, so that nothing of the parent's state (its other
// threads' locks, stdio buffers, destructors) is touched.
[[noreturn]] void RunChild(const std::string& nativePath, int fd)
{
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0)
        ::dup2(nowhere, STDOUT_FILENO);
    Message::DefaultMessenger()->ChangePrinters().Clear();
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE})
    {
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    std::vector<float> positions;
    std::string reason;
    const bool read = ReadTriangles(nativePath, positions, reason);
    bool written = WriteAll(fd, &ANSWER_MAGIC, sizeof ANSWER_MAGIC);
    const uint8_t outcome = read ? ANSWER_TRIANGLES : ANSWER_REFUSED;
    written = written && WriteAll(fd, &outcome, 1);
    if (read)
    {
        const uint64_t count = positions.size();
        written = written && WriteAll(fd, &count, sizeof count) &&
                  WriteAll(fd, positions.data(), positions.size() * sizeof(float));
    }
    else
    {
        reason.resize(std::min<size_t>(reason.size(), MAX_REASON));
        const uint32_t length = uint32_t(reason.size());
        written = written && WriteAll(fd, &length, sizeof length) && WriteAll(fd, reason.data(), reason.size());
    }
    written = written && WriteAll(fd, &ANSWER_END, sizeof ANSWER_END);
    ::_exit(written ? 0 : 1);
}

// The reading end of the child's pipe. Each read first waits for bytes in short slices, so
// that a cancel raised meanwhile ends the wait even when the child never writes.
struct AnswerPipe
{
    int fd;
    const std::atomic<bool>& cancel;
    bool cancelled = false;

    // Reads exactly size bytes; false at the end of the stream, on an error or on a cancel.
    bool ReadExactly(void* data, size_t size)
    {
        constexpr int SLICE_MS = 50;
        char* bytes = static_cast<char*>(data);
        while (size > 0)
        {
            if (cancel)
            {
                cancelled = true;
                return false;
            }
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, SLICE_MS);
            if (polled == 0 || (polled < 0 && errno == EINTR))
                continue;
            if (polled < 0)
                return false;
            const ssize_t got = ::read(fd, bytes, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            bytes += got;
            size -= size_t(got);
        }
        return true;
    }
};

// The child's answer: true with the triangles, or false with the reason (empty when the
// answer is damaged). Floats are taken in slices, so a count that lies costs no more memory
// than the bytes that really came.
bool ReadAnswer(AnswerPipe& pipe, std::vector<float>& positions, std::string& reason)
{
    uint32_t magic = 0;
    uint8_t outcome = 0xff;
    if (!pipe.ReadExactly(&magic, sizeof magic) || magic != ANSWER_MAGIC || !pipe.ReadExactly(&outcome, 1))
        return false;
    if (outcome == ANSWER_TRIANGLES)
    {
        uint64_t count = 0;
        if (!pipe.ReadExactly(&count, sizeof count) || count == 0 || count % 9 != 0 || count > MAX_FLOATS)
            return false;
        constexpr uint64_t SLICE = uint64_t(1) << 20;
        while (positions.size() < count)
        {
            const size_t at = positions.size();
            positions.resize(at + size_t(std::min<uint64_t>(SLICE, count - at)));
            if (!pipe.ReadExactly(positions.data() + at, (positions.size() - at) * sizeof(float)))
            {
                positions.clear();
                return false;
            }
        }
    }
    else if (outcome == ANSWER_REFUSED)
    {
        uint32_t length = 0;
        if (!pipe.ReadExactly(&length, sizeof length) || length > MAX_REASON)
            return false;
        std::string text(length, '\0');
        if (!pipe.ReadExactly(text.data(), length))
            return false;
        reason = text.empty() ? "the reader gave no reason" : text;
    }
    else
        return false;
    uint32_t end = 0;
    char extra = 0;
    if (!pipe.ReadExactly(&end, sizeof end) || end != ANSWER_END || pipe.ReadExactly(&extra, 1))
    {
        positions.clear();
        reason.clear();
        return false;
    }
    return outcome == ANSWER_TRIANGLES;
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
            RunChild(nativePath, fds[1]);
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
    AnswerPipe pipe{fds[0], cancel};
    const bool read = ReadAnswer(pipe, positions, reason);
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
