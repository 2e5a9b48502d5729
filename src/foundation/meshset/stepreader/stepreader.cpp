// The STEP reader process: the CAD kernel reads the files the engine asks for, file after file,
// and meshes their shapes. The kernel faults (reads through null) on some damaged files and can
// read for ever (a named pipe nobody writes to), so it runs in a process of its own that the
// engine starts on its first STEP import and keeps between imports: a fault ends only this
// process, and the engine kills it on a cancel. It is a program of its own, not a fork of the
// engine, so that it starts small (no copy of the engine's page tables, no page shared
// copy-on-write with the engine for as long as it lives) and no engine process loads the
// kernel's libraries (they were more than half of every engine start's symbol binding).

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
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

#include "foundation/meshset/stepanswer.h"
#include "foundation/meshset/stepreader/stepparts.h"

namespace
{

// Appends the triangles of every triangulated face of the shape; a reversed face has the
// second and third corners of its triangles swapped, and a face the mesher left without
// triangles is counted in emptyFaces. False when a triangle names a node the face does not
// have.
bool AppendFaces(const TopoDS_Shape& shape, std::vector<float>& positions, uint32_t& emptyFaces)
{
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
    {
        const TopoDS_Face& face = TopoDS::Face(faces.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull() || triangulation->NbTriangles() == 0)
        {
            ++emptyFaces;
            continue;
        }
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

// The triangle corners of the file and the number of its faces the mesher left empty, or
// false with the reason. Every thousandth of the parts meshed is told to the engine on fd.
bool ReadTriangles(int fd, const std::string& nativePath, std::vector<float>& positions, uint32_t& emptyFaces,
                   std::string& reason)
{
    try
    {
        STEPControl_Reader reader;
        if (reader.ReadFile(nativePath.c_str()) != IFSelect_RetDone)
        {
            reason = "it is not a readable STEP file";
            return false;
        }
        // Every root in one transfer, one shape each, each meshed once in the roots' order (a face
        // two roots share is meshed with the first). Root by root, each transfer also recorded
        // its own results: a tenth of the read's time for the same shapes.
        reader.TransferRoots();
        std::vector<std::vector<TopoDS_Shape>> parts;
        uint32_t total = 0;
        for (int j = 1; j <= reader.NbShapes(); ++j)
        {
            parts.push_back(MeshImporters::StepParts::Parts(reader.Shape(j)));
            total += uint32_t(parts.back().size());
        }
        uint32_t done = 0, told = 0;
        for (int j = 1; j <= reader.NbShapes(); ++j)
        {
            const TopoDS_Shape shape = reader.Shape(j);
            for (const TopoDS_Shape& part : parts[size_t(j - 1)])
            {
                MeshImporters::StepParts::MeshPart(part);
                ++done;
                // At most a thousand records a file, however many parts it has.
                if (uint64_t(done) * 1000 / total > told)
                {
                    told = uint32_t(uint64_t(done) * 1000 / total);
                    MeshImporters::StepAnswer::WriteProgress(fd, done, total);
                }
            }
            if (!AppendFaces(shape, positions, emptyFaces))
            {
                reason = "a face names a missing node";
                return false;
            }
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
        reason = emptyFaces > 0 ? "the mesher left all its " + std::to_string(emptyFaces) + " faces without triangles"
                                : "no triangulation on its shapes";
        return false;
    }
    return true;
}

// Ends this process as soon as the engine is gone, even while the kernel is busy or blocked:
// the engine's end of the socket closes with it (however it ended), and a reader whose parent
// is no longer the engine has been left behind. The parent's death signal would not do: it
// follows the engine thread that started the reader, and an import's thread ends with it.
[[noreturn]] void WatchEngine(pid_t engine)
{
    for (;;)
    {
        pollfd hangup{STDIN_FILENO, POLLRDHUP, 0};
        const int polled = ::poll(&hangup, 1, 1000);
        if ((polled > 0 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) || ::getppid() != engine)
            ::_exit(0);
    }
}

} // namespace

// Standard input is the engine's end of the socket, the one argument the engine's process id.
// Each request is answered in full before the next is read; the process ends (with _exit: the
// kernel's static state is not worth tearing down) when the engine closes its end.
int main(int argc, char** argv)
{
    using namespace MeshImporters;
    const pid_t engine = argc == 2 ? pid_t(std::atol(argv[1])) : 0;
    if (engine <= 1 || ::getppid() != engine)
        return 2;
    // A fault of the kernel on a damaged file ends the reader by its signal, which the engine
    // reports as the reader failing on that file: handlers a runtime installed at start (a
    // sanitizer's) would turn it into an ordinary exit, read as a damaged answer.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    {
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    // The kernel's messages would go to the engine's console.
    Message::DefaultMessenger()->ChangePrinters().Clear();
    std::thread(WatchEngine, engine).detach();
    // The mesher frees its work memory face by face; in this small heap that memory is at the
    // top, and the allocator gave it back to the system each time, to be cleared page by page
    // again for the next face (a tenth of a read's time). It is kept while files come, and
    // given back once the engine has asked for nothing for a while.
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    constexpr int IDLE_MS = 10000;
    std::string path;
    for (;;)
    {
        pollfd request{STDIN_FILENO, POLLIN, 0};
        if (::poll(&request, 1, IDLE_MS) == 0)
            ::malloc_trim(0);
        if (!StepAnswer::ReadRequest(STDIN_FILENO, path))
            break;
        std::vector<float> positions;
        uint32_t emptyFaces = 0;
        std::string reason;
        const bool read = ReadTriangles(STDIN_FILENO, path, positions, emptyFaces, reason);
        if (!StepAnswer::Write(STDIN_FILENO, read, positions, std::move(reason), emptyFaces))
            ::_exit(1);
    }
    ::_exit(0);
}
