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
#include "foundation/meshset/stepanswer.h"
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
