/*
 * Moves length-prefixed records between two processes over one descriptor. One end calls
 * WriteRequest and then Read; the other calls ReadRequest, WriteProgress as often as it likes, and
 * Write once. The plain helpers block until their bytes have moved, while Read goes through Pipe,
 * which polls so that a cancel can interrupt it. A false return may leave a record half moved, and
 * nothing here finds the next record's start.
 */
#include "foundation/meshset/stepanswer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace MeshImporters::StepAnswer
{

namespace
{

// Read tells a progress record from the answer by this first word alone, so the two values must
// differ.
constexpr uint32_t MAGIC = 0x5354504cu;
constexpr uint32_t PROGRESS = 0x5354505au;
constexpr uint32_t END = 0x444e4521u;
constexpr uint8_t TRIANGLES = 0;
constexpr uint8_t REFUSED = 1;
constexpr uint8_t TRIANGLES_SOME_EMPTY = 2;

// Loops because write may take only part of the bytes. A size of zero succeeds without touching
// the descriptor, which lets an empty reason through.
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

// Reads exactly size bytes, waiting as long as it takes; false at the end or on an error.
bool ReadAll(int fd, void* data, size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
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

} // namespace

bool WriteRequest(int fd, const std::string& nativePath)
{
    if (nativePath.size() > MAX_PATH)
        return false;
    // One send: the request is small, and a reader that is gone fails it with EPIPE instead of
    // raising SIGPIPE in the engine.
    std::string request(sizeof(uint32_t), '\0');
    // The cast loses nothing, since the length was checked against MAX_PATH above.
    const uint32_t length = uint32_t(nativePath.size());
    std::copy_n(reinterpret_cast<const char*>(&length), sizeof length, request.begin());
    request += nativePath;
    size_t sent = 0;
    while (sent < request.size())
    {
        const ssize_t written = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += size_t(written);
    }
    return true;
}

bool ReadRequest(int fd, std::string& nativePath)
{
    uint32_t length = 0;
    // The length is checked before the string is sized, so a damaged one cannot ask for a huge
    // allocation.
    if (!ReadAll(fd, &length, sizeof length) || length > MAX_PATH)
        return false;
    nativePath.assign(length, '\0');
    return ReadAll(fd, nativePath.data(), length);
}

// Each step runs only while written holds, so nothing more goes out after a failure. Two triangles
// with one empty face take 4 + 1 + 4 + 8 + 72 + 4 = 93 bytes.
bool Write(int fd, bool read, const std::vector<float>& positions, std::string reason, uint32_t emptyFaces)
{
    bool written = WriteAll(fd, &MAGIC, sizeof MAGIC);
    const uint8_t outcome = !read ? REFUSED : emptyFaces > 0 ? TRIANGLES_SOME_EMPTY : TRIANGLES;
    written = written && WriteAll(fd, &outcome, 1);
    if (outcome == TRIANGLES_SOME_EMPTY)
        written = written && WriteAll(fd, &emptyFaces, sizeof emptyFaces);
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
    return written && WriteAll(fd, &END, sizeof END);
}

bool WriteProgress(int fd, uint32_t done, uint32_t total)
{
    // Three u32 in one array have no padding, so the record is 12 bytes handed over in one call.
    const uint32_t record[3] = {PROGRESS, done, total};
    return WriteAll(fd, record, sizeof record);
}

bool Pipe::ReadExactly(void* data, size_t size)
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
        // Poll also wakes on a hangup or socket error; revents is not examined because the read
        // below tells which it was.
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, SLICE_MS);
        // A timeout goes back to the cancel check, so a silent peer delays a cancel by about one
        // slice.
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        if (polled < 0)
            return false;
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        // A local socket closed with bytes in its queue resets the stream instead of ending it.
        if (got < 0 && errno == ECONNRESET)
            requestUnread = true;
        // Other read errors leave ended false.
        if (got == 0 || requestUnread)
            ended = true;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

// positions must come in empty, because the loop below fills it from its current size up to count.
bool Read(Pipe& pipe, std::vector<float>& positions, std::string& reason, uint32_t& emptyFaces)
{
    emptyFaces = 0;
    uint32_t faces = 0;
    uint32_t magic = 0;
    uint8_t outcome = 0xff;
    for (;;)
    {
        if (!pipe.ReadExactly(&magic, sizeof magic))
            return false;
        if (magic != PROGRESS)
            break;
        uint32_t counts[2] = {0, 0};
        if (!pipe.ReadExactly(counts, sizeof counts) || counts[0] > counts[1])
            return false;
        if (pipe.progress)
            pipe.progress(counts[0], counts[1]);
    }
    if (magic != MAGIC || !pipe.ReadExactly(&outcome, 1))
        return false;
    // Write picks this outcome only for a count above zero, so zero here means damage.
    if (outcome == TRIANGLES_SOME_EMPTY && (!pipe.ReadExactly(&faces, sizeof faces) || faces == 0))
        return false;
    if (outcome == TRIANGLES || outcome == TRIANGLES_SOME_EMPTY)
    {
        uint64_t count = 0;
        // 18 floats are two triangles; 20 are refused, and so is 0.
        if (!pipe.ReadExactly(&count, sizeof count) || count == 0 || count % 9 != 0 || count > MAX_FLOATS)
            return false;
        // Slices are counted in floats, 4 MiB each: 2,700,000 floats arrive as 1,048,576 twice,
        // then 602,848.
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
    else if (outcome == REFUSED)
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
    // Triangles or a reason already read are dropped unless the closing word follows.
    uint32_t end = 0;
    if (!pipe.ReadExactly(&end, sizeof end) || end != END)
    {
        positions.clear();
        reason.clear();
        return false;
    }
    // Set only once the whole answer has checked out; earlier failures leave it 0.
    emptyFaces = outcome != REFUSED ? faces : 0;
    return outcome != REFUSED;
}

} // namespace MeshImporters::StepAnswer
