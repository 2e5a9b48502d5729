/*
 * Encodes the change from an old byte string to a new one and plays such an encoding back. To
 * encode, Search fills an EditPathTable row by row until a path reaches the end of both strings,
 * Encode walks that table back to recover the path and forward to write it as ops, and Patch
 * replays the ops as a check before they are handed out. When the search, the encoding or the
 * comparison does not succeed, the new bytes are stored verbatim behind a format byte instead.
 * Decoding is Patch alone, and results leave through DeltaBuffer, which owns its block until
 * Release.
 */
#include "multiplayer/bdelta.h"

#include <cstdlib>
#include <cstring>

#include "sbframework/sbassert.h"

using namespace BinaryDelta;

namespace
{

// Search outcomes of its own (never handed out).
constexpr int SEARCH_EDIT_LIMIT = -10;
constexpr int SEARCH_TOO_LARGE = -11;
// The two sizes together must stay below this, so that each x fits a 32-bit table entry and each
// op length fits the four length bytes Emit can write.
constexpr uint64_t kLargestSearchedSum = 0x7FFFFFFF;

// The op sits in the low two bits of a header byte, with the number of length bytes above it.
// Codes must therefore be 1 to 3, and Patch rejects 0.
constexpr uint8_t OP_COPY = 1;
constexpr uint8_t OP_SKIP = 2;
constexpr uint8_t OP_INSERT = 3;

// A growable byte buffer with one spare byte past its capacity for the terminating 0.
class DeltaBuffer
{
public:
    DeltaBuffer() = default;
    DeltaBuffer(const DeltaBuffer&) = delete;
    DeltaBuffer& operator=(const DeltaBuffer&) = delete;
    ~DeltaBuffer() { std::free(m_start); }

    // Must succeed before the other calls: Reserve grows by doubling, which needs a capacity above
    // 0, and Release writes through m_start even when nothing was appended.
    bool Init()
    {
        m_start = static_cast<uint8_t*>(std::malloc(kInitialCapacity + 1));
        m_capacity = m_start != nullptr ? kInitialCapacity : 0;
        m_size = 0;
        return m_start != nullptr;
    }
    // Keeps the block and forgets only its contents, so the literal form can reuse the room of an
    // op stream that was given up.
    void Restart() { m_size = 0; }
    uint64_t Size() const { return m_size; }
    const uint8_t* Data() const { return m_start; }

    bool Append(const void* bytes, uint64_t count)
    {
        if (!Reserve(count))
            return false;
        // An empty range may come with a null pointer, which memcpy must not receive even for 0
        // bytes.
        if (count != 0)
            std::memcpy(m_start + m_size, bytes, count);
        m_size += count;
        return true;
    }
    bool AppendByte(uint8_t byte) { return Append(&byte, 1); }

    // Writes the terminating 0 and hands the block over.
    void Release(uint8_t** out, uint64_t* size)
    {
        // The spare byte makes room for this even when the buffer is full, for instance with 16
        // bytes in the first block of 17.
        m_start[m_size] = 0;
        if (size != nullptr)
            *size = m_size;
        if (out != nullptr)
            *out = m_start;
        else
            std::free(m_start);
        // Keeps the destructor away from a block that the caller now owns or that was freed just
        // above. Release has to be the last use of the buffer.
        m_start = nullptr;
    }

private:
    static constexpr uint64_t kInitialCapacity = 16;

    bool Reserve(uint64_t count)
    {
        // Compares the room left instead of m_size + count, which could wrap for a huge count.
        if (m_capacity - m_size >= count)
            return true;
        uint64_t capacity = m_capacity;
        while (capacity - m_size < count)
        {
            // With 10 bytes held and 30 more wanted, 16 grows to 32 (22 free, too few) and then to
            // 64. This test stops the doubling before it can overflow.
            if (capacity > (UINT64_MAX >> 2))
                return false;
            capacity *= 2;
        }
        if (capacity + 1 > SIZE_MAX)
            return false;
        // A failed realloc leaves the old block valid, so m_start is replaced only after success
        // and the destructor still frees the right block.
        void* grown = std::realloc(m_start, size_t(capacity + 1));
        if (grown == nullptr)
            return false;
        m_start = static_cast<uint8_t*>(grown);
        m_capacity = capacity;
        return true;
    }

    uint8_t* m_start = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_size = 0;
};

// The furthest x reached per diagonal, row after row: row d holds d + 1 entries for the
// diagonals k = -d, -d + 2, ..., d and starts at entry d (d + 1) / 2.
class EditPathTable
{
public:
    EditPathTable() = default;
    EditPathTable(const EditPathTable&) = delete;
    EditPathTable& operator=(const EditPathTable&) = delete;
    ~EditPathTable() { std::free(m_entries); }

    // Makes room for rows 0..d.
    bool ReserveRow(uint64_t d)
    {
        // Rows 0 to d hold 1 + 2 + ... + (d + 1) entries. For d = 2000 that is 2,003,001, which
        // the doubling from 16 rounds up to 2,097,152. Growing keeps the earlier rows, which
        // Encode reads again.
        const uint64_t needed = (d + 1) * (d + 2) / 2;
        if (needed <= m_capacity)
            return true;
        uint64_t capacity = m_capacity == 0 ? 16 : m_capacity;
        while (capacity < needed)
            capacity *= 2;
        void* grown = std::realloc(m_entries, size_t(capacity * sizeof(uint32_t)));
        if (grown == nullptr)
            return false;
        m_entries = static_cast<uint32_t*>(grown);
        m_capacity = capacity;
        return true;
    }
    // Entry of diagonal k in row d.
    uint32_t& At(int64_t d, int64_t k) { return m_entries[d * (d + 1) / 2 + (k + d) / 2]; }

private:
    uint32_t* m_entries = nullptr;
    uint64_t m_capacity = 0;
};

// Where the search reached the end of both strings: after d single-byte edits, on diagonal k.
// Encode starts its walk back here.
struct Solution
{
    int64_t d = 0;
    int64_t k = 0;
};

// The step that entered row d on diagonal k came down from k + 1 (one new byte inserted) or
// right from k - 1 (one old byte skipped); the search and the trace-back decide alike.
bool CameDown(EditPathTable& table, int64_t d, int64_t k)
{
    // The outermost diagonals have just one neighbour in the previous row, so they are settled
    // before the table is read. A tie goes right, which gives the larger x.
    return k == -d || (k != d && table.At(d - 1, k - 1) < table.At(d - 1, k + 1));
}

// x counts old bytes used, y new bytes, and k is x - y. For old "abcdefgh" and new "abXdefgh", row
// 0 reaches x = 2 and row 1 holds 2 and 3. In row 2, diagonal 0 comes down from 3 and matches on
// to 8, so the solution is d = 2, k = 0.
int Search(const uint8_t* oldBytes, uint64_t oldSize, const uint8_t* newBytes, uint64_t newSize, uint64_t editLimit,
           EditPathTable& table, Solution& solution)
{
    if (oldSize + newSize >= kLargestSearchedSum)
        return SEARCH_TOO_LARGE;
    if (!table.ReserveRow(0))
        return RESULT_OUT_OF_MEMORY;
    uint64_t x = 0;
    // Row 0 is the common prefix. Identical strings are finished here and need only one copy op.
    while (x < oldSize && x < newSize && oldBytes[x] == newBytes[x])
        ++x;
    table.At(0, 0) = uint32_t(x);
    if (x == oldSize && x == newSize)
    {
        solution = Solution{0, 0};
        return RESULT_OK;
    }
    for (int64_t d = 1; uint64_t(d) <= editLimit; ++d)
    {
        if (!table.ReserveRow(uint64_t(d)))
            return RESULT_OUT_OF_MEMORY;
        for (int64_t k = -d; k <= d; k += 2)
        {
            // A step down uses a new byte and leaves x alone; a step right uses up one old byte.
            int64_t xk = CameDown(table, d, k) ? int64_t(table.At(d - 1, k + 1)) : int64_t(table.At(d - 1, k - 1)) + 1;
            int64_t yk = xk - k;
            // A step may lead past the end of either string, so the bounds are tested before the
            // bytes are read.
            while (xk >= 0 && yk >= 0 && uint64_t(xk) < oldSize && uint64_t(yk) < newSize &&
                   newBytes[yk] == oldBytes[xk])
            {
                ++xk;
                ++yk;
            }
            table.At(d, k) = uint32_t(xk);
            if (xk >= int64_t(oldSize) && yk >= int64_t(newSize))
            {
                solution = Solution{d, k};
                return RESULT_OK;
            }
        }
    }
    return SEARCH_EDIT_LIMIT;
}

// Writes the ops of the edit path. Returns false when memory runs out or the stream grows
// past `bound` bytes (the literal form is then shorter).
class OpWriter
{
public:
    OpWriter(DeltaBuffer& buffer, const uint8_t* newBytes, uint64_t bound)
        : m_buffer(buffer), m_newBytes(newBytes), m_bound(bound)
    {
    }

    bool Emit(uint8_t op, uint64_t length)
    {
        uint8_t header[5];
        // A length of 1 takes no length bytes. A copy of 300 (0x012C) becomes 9, 1, 44: op 1 plus
        // 2 << 2, then the length with its high byte first.
        int lengthBytes = length == 1 ? 0 : length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFF ? 3 : 4;
        header[0] = uint8_t(op | (lengthBytes << 2));
        for (int i = 0; i < lengthBytes; ++i)
            header[1 + i] = uint8_t(length >> (8 * (lengthBytes - 1 - i)));
        if (!m_buffer.Append(header, 1 + lengthBytes))
            return false;
        // Inserted bytes are taken from m_consumed, which copies advance too, so ops must be
        // emitted in the order of the new string.
        if (op == OP_INSERT && !m_buffer.Append(m_newBytes + m_consumed, length))
            return false;
        if (op != OP_SKIP)
            m_consumed += length;
        return m_buffer.Size() <= m_bound;
    }
    uint64_t Consumed() const { return m_consumed; }

private:
    DeltaBuffer& m_buffer;
    const uint8_t* m_newBytes;
    uint64_t m_bound;
    uint64_t m_consumed = 0;
};

// Traces the path back from the solution and writes it as ops after the format byte.
// Returns RESULT_OK, RESULT_OUT_OF_MEMORY, or SEARCH_EDIT_LIMIT when the op stream would be
// longer than the new string (or inconsistent, which the assertion reports).
int Encode(EditPathTable& table, const Solution& solution, const uint8_t* newBytes, uint64_t newSize,
           DeltaBuffer& buffer)
{
    const int64_t steps = solution.d;
    // diagonals[j]: the diagonal of the path in row j; down[j]: row j was entered downwards.
    int64_t* diagonals = static_cast<int64_t*>(std::malloc(size_t(steps + 1) * sizeof(int64_t)));
    uint8_t* down = static_cast<uint8_t*>(std::malloc(size_t(steps + 1)));
    if (diagonals == nullptr || down == nullptr)
    {
        std::free(diagonals);
        std::free(down);
        return RESULT_OUT_OF_MEMORY;
    }
    int64_t k = solution.k;
    for (int64_t j = steps; j >= 1; --j)
    {
        // Undoes one step per row. In the "abXdefgh" example, row 2 on diagonal 0 was entered
        // downwards from 1, and row 1 on diagonal 1 from the left, which ends at 0.
        diagonals[j] = k;
        down[j] = CameDown(table, j, k) ? 1 : 0;
        k += down[j] ? 1 : -1;
    }
    diagonals[0] = k;
    LVASSERT(k == 0, "The edit path does not lead back to its start");

    int result = RESULT_OK;
    OpWriter writer(buffer, newBytes, newSize);
    // The format byte counts towards the bound, so a new string of one byte ends up in the literal
    // form.
    bool ok = buffer.AppendByte(FORMAT_OPS) && buffer.Size() <= newSize;
    if (ok && table.At(0, 0) != 0)
        ok = writer.Emit(OP_COPY, table.At(0, 0));
    // Like steps with no matching bytes between them are gathered here and written as one op; 0
    // means that nothing is waiting.
    uint8_t pending = 0;
    uint64_t run = 0;
    for (int64_t j = 1; ok && j <= steps; ++j)
    {
        const uint8_t op = down[j] ? OP_INSERT : OP_SKIP;
        // Table entries hold x after the matching bytes. start is x straight after the step, so
        // snake is the number of bytes to copy. The example gives copy 2, skip 1, insert 1, copy
        // 5: the bytes 11, 5, 2, 2, 3, 'X', 5, 5, just within the bound of 8.
        const int64_t start = int64_t(table.At(j - 1, diagonals[j - 1])) + (down[j] ? 0 : 1);
        const int64_t snake = int64_t(table.At(j, diagonals[j])) - start;
        if (op == pending)
            ++run;
        else
        {
            if (pending != 0)
                ok = writer.Emit(pending, run);
            pending = op;
            run = 1;
        }
        if (ok && snake > 0)
        {
            ok = writer.Emit(pending, run) && writer.Emit(OP_COPY, uint64_t(snake));
            pending = 0;
            run = 0;
        }
    }
    // A trailing skip needs no op: old bytes after the last one used are dropped.
    if (ok && pending == OP_INSERT)
        ok = writer.Emit(pending, run);
    if (ok)
    {
        LVASSERT(writer.Consumed() == newSize, "The edit path does not consume the new string");
        if (writer.Consumed() != newSize)
            result = SEARCH_EDIT_LIMIT;
    }
    else
        result = buffer.Size() <= newSize ? RESULT_OUT_OF_MEMORY : SEARCH_EDIT_LIMIT;
    std::free(diagonals);
    std::free(down);
    return result;
}

uint64_t ReadBigEndian(const uint8_t* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Runs the delta into output. Returns a Result.
int Patch(const uint8_t* oldBytes, uint64_t oldSize, const uint8_t* delta, uint64_t deltaSize, DeltaBuffer& output)
{
    if (deltaSize == 0)
        return RESULT_CORRUPT;
    if (delta[0] == FORMAT_LITERAL)
        return output.Append(delta + 1, deltaSize - 1) ? RESULT_OK : RESULT_OUT_OF_MEMORY;
    if (delta[0] != FORMAT_OPS)
        return RESULT_CORRUPT;
    uint64_t at = 1;
    uint64_t position = 0;
    // at stays within deltaSize and position within oldSize, so the subtractions below cannot
    // wrap. Each check has to come before its advance.
    while (at < deltaSize)
    {
        const uint8_t header = delta[at++];
        const uint8_t op = header & 3;
        const int lengthBytes = header >> 2;
        // 20 is 5 << 2: from there on a header would announce more than four length bytes.
        if (op == 0 || header >= 20)
            return RESULT_CORRUPT;
        if (deltaSize - at < uint64_t(lengthBytes))
            return RESULT_CORRUPT;
        const uint64_t length = lengthBytes == 0 ? 1 : ReadBigEndian(delta + at, lengthBytes);
        at += lengthBytes;
        if (op == OP_INSERT)
        {
            if (deltaSize - at < length)
                return RESULT_CORRUPT;
            if (!output.Append(delta + at, length))
                return RESULT_OUT_OF_MEMORY;
            at += length;
            // An insert uses no old bytes, so position stays where it is.
            continue;
        }
        if (length > oldSize - position)
            return RESULT_BEYOND_OLD;
        if (op == OP_COPY && !output.Append(oldBytes + position, length))
            return RESULT_OUT_OF_MEMORY;
        position += length;
    }
    return RESULT_OK;
}

void HandOutNothing(uint8_t** out, uint64_t* size)
{
    if (out != nullptr)
        *out = nullptr;
    if (size != nullptr)
        *size = 0;
}

} // namespace

int ComputeBinaryDelta(const uint8_t* oldBytes, uint64_t oldSize, const uint8_t* newBytes, uint64_t newSize,
                       uint8_t** delta, uint64_t* deltaSize, uint32_t editLimit)
{
    DeltaBuffer buffer;
    if (!buffer.Init())
    {
        HandOutNothing(delta, deltaSize);
        return RESULT_OUT_OF_MEMORY;
    }
    bool useOps = false;
    // An empty new string skips the search and becomes the format byte alone.
    if (newSize != 0)
    {
        EditPathTable table;
        Solution solution;
        // The search never needs more edits than both strings hold.
        const uint64_t limit = oldSize + newSize < editLimit ? oldSize + newSize : editLimit;
        // Lack of memory for the table or the path is no failure here: it leads to the literal
        // form, which needs neither.
        if (Search(oldBytes, oldSize, newBytes, newSize, limit, table, solution) == RESULT_OK)
            useOps = Encode(table, solution, newBytes, newSize, buffer) == RESULT_OK;
    }
    if (useOps)
    {
        // Check the delta against the string it must give back.
        DeltaBuffer check;
        if (!check.Init())
        {
            HandOutNothing(delta, deltaSize);
            return RESULT_OUT_OF_MEMORY;
        }
        const int patched = Patch(oldBytes, oldSize, buffer.Data(), buffer.Size(), check);
        if (patched == RESULT_OUT_OF_MEMORY)
        {
            HandOutNothing(delta, deltaSize);
            return RESULT_OUT_OF_MEMORY;
        }
        const bool same = patched == RESULT_OK && check.Size() == newSize &&
                          (newSize == 0 || std::memcmp(check.Data(), newBytes, newSize) == 0);
        LVASSERT(same, "The binary delta does not reproduce the new string");
        useOps = same;
    }
    if (!useOps)
    {
        // The buffer may hold a partly written op stream, which must go before the literal form is
        // written.
        buffer.Restart();
        if (!buffer.AppendByte(FORMAT_LITERAL) || !buffer.Append(newBytes, newSize))
        {
            HandOutNothing(delta, deltaSize);
            return RESULT_OUT_OF_MEMORY;
        }
    }
    buffer.Release(delta, deltaSize);
    return RESULT_OK;
}

int ApplyBinaryDelta(const uint8_t* oldBytes, uint64_t oldSize, const uint8_t* delta, uint64_t deltaSize,
                     uint8_t** newBytes, uint64_t* newSize)
{
    DeltaBuffer output;
    if (!output.Init())
    {
        HandOutNothing(newBytes, newSize);
        return RESULT_OUT_OF_MEMORY;
    }
    // Output written before a failure is freed with the buffer and does not reach the caller.
    const int result = Patch(oldBytes, oldSize, delta, deltaSize, output);
    if (result != RESULT_OK)
    {
        HandOutNothing(newBytes, newSize);
        return result;
    }
    output.Release(newBytes, newSize);
    return RESULT_OK;
}
