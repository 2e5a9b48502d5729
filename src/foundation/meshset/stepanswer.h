#pragma once
// The talk between the engine and its STEP reader process (stepimporter.cpp), one socket both
// ways, file after file: the engine sends a request, the reader answers it, and waits for the
// next. All in the machine's own byte order (both ends are built from this tree):
//   request: u32 byte count, the file's native path;
//   progress (any number, before the answer): u32 PROGRESS, u32 parts meshed, u32 parts in all;
//   answer:  u32 MAGIC, u8 outcome,
//            outcome 0 (triangles): u64 float count (nine per triangle), the floats;
//            outcome 1 (refused):   u32 byte count, the reason's text;
//            outcome 2 (triangles, some faces left out): u32 count of the faces the mesher
//                                   left without triangles, then as outcome 0;
//            u32 END.
// An answer that is anything else is damaged: the stream is out of step, so the engine ends
// that reader and starts another for the next file.
//
// Thread safety: pure functions of their descriptor and arguments.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MeshImporters::StepAnswer
{

// How the reader meshes each part (a solid, or a face in no solid) of a file, in the kernel's
// millimetres: a linear deflection of LINEAR_DEFLECTION or RELATIVE_DEFLECTION of the diagonal
// of the part's bounding box, whichever is more, and an angular deflection in radians.
inline constexpr double LINEAR_DEFLECTION = 1.0;
inline constexpr double RELATIVE_DEFLECTION = 0.001;
inline constexpr double ANGULAR_DEFLECTION = 0.5;

// The reader program, beside the engine's binaries. Started with the engine's end of the socket
// as its standard input and the engine's process id as its one argument.
inline constexpr const char* READER_PROGRAM = "lumivox-stepreader";

// The most floats a stored mesh may hold (StoreStreams' vertex bound, three floats each), and
// the longest reason and path.
constexpr uint64_t MAX_FLOATS = uint64_t(INT32_MAX / 8) * 3;
constexpr uint32_t MAX_REASON = 4096;
constexpr uint32_t MAX_PATH = 65536;

// Sends the request for the file at the native path. False when a write fails (the reader is
// gone; no SIGPIPE is raised on a socket) or the path is longer than MAX_PATH.
bool WriteRequest(int fd, const std::string& nativePath);
// The next request: false at the end of the stream, on an error or on a damaged request.
bool ReadRequest(int fd, std::string& nativePath);

// Writes the answer to fd: the corners when read (and how many faces the mesher left empty,
// when any), else the reason (cut to MAX_REASON bytes). False when a write fails.
bool Write(int fd, bool read, const std::vector<float>& positions, std::string reason, uint32_t emptyFaces = 0);
// Writes a progress record: done of total parts of the file meshed. False when a write fails.
bool WriteProgress(int fd, uint32_t done, uint32_t total);

// The reading end of the answer. Each read first waits for bytes in short slices, so that a
// cancel raised meanwhile ends the wait even when the reader never writes.
struct Pipe
{
    int fd;
    const std::atomic<bool>& cancel;
    bool cancelled = false;
    // The stream ended before the answer did: the reader died (or closed its end).
    bool ended = false;
    // The reader's end closed with bytes sent to it still unread (the stream was reset): it
    // ended before it took the request, so the file was never read there. Set with ended.
    bool requestUnread = false;
    // Told each progress record (done, total: done no more than total) as it comes; may be empty.
    std::function<void(uint32_t, uint32_t)> progress = nullptr;

    // Reads exactly size bytes; false at the end of the stream, on an error or on a cancel.
    bool ReadExactly(void* data, size_t size);
};

// The answer: true with the triangles' corners and the number of faces the mesher left empty
// (0 when none), or false with the reason (empty when the answer is damaged; so is a progress
// record that counts more parts done than there are). It ends at END and reads nothing after
// it; the progress records before it go to pipe.progress. Floats are taken in slices, so a count that lies costs no more
// memory than the bytes that really came.
bool Read(Pipe& pipe, std::vector<float>& positions, std::string& reason, uint32_t& emptyFaces);

} // namespace MeshImporters::StepAnswer
