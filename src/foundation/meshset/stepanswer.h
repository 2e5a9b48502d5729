#pragma once
// The answer a STEP import's reading child hands the engine through a pipe (stepimporter.cpp):
// the triangle corners of the file, or the reason it was refused. All in the machine's own byte
// order (parent and child are the same program):
//   u32 MAGIC, u8 outcome,
//   outcome 0 (triangles): u64 float count (nine per triangle), the floats;
//   outcome 1 (refused):   u32 byte count, the reason's text;
//   u32 END.
// Anything else, any byte after the end, or a child that did not exit with 0, is a damaged
// answer.
//
// Thread safety: pure functions of their descriptor and arguments.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MeshImporters::StepAnswer
{

// The most floats a stored mesh may hold (StoreStreams' vertex bound, three floats each), and
// the longest reason.
constexpr uint64_t MAX_FLOATS = uint64_t(INT32_MAX / 8) * 3;
constexpr uint32_t MAX_REASON = 4096;

// Writes the answer to fd: the corners when read, else the reason (cut to MAX_REASON bytes).
// False when a write fails.
bool Write(int fd, bool read, const std::vector<float>& positions, std::string reason);

// The reading end of the answer. Each read first waits for bytes in short slices, so that a
// cancel raised meanwhile ends the wait even when the child never writes.
struct Pipe
{
    int fd;
    const std::atomic<bool>& cancel;
    bool cancelled = false;

    // Reads exactly size bytes; false at the end of the stream, on an error or on a cancel.
    bool ReadExactly(void* data, size_t size);
};

// The answer: true with the triangles' corners, or false with the reason (empty when the answer
// is damaged). Floats are taken in slices, so a count that lies costs no more memory than the
// bytes that really came.
bool Read(Pipe& pipe, std::vector<float>& positions, std::string& reason);

} // namespace MeshImporters::StepAnswer
