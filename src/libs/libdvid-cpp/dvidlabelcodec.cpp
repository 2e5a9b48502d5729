/*
 * Unpacks a label block by reading its payload once from front to back through a Cursor: grid,
 * label table, sub-block counts, index lists, then packed values. Each section's size follows from
 * numbers read earlier, and is checked against the remaining bytes before memory is taken for it.
 * The voxels are written straight into the payload that the returned Voxels3D shares.
 */
#include "libs/libdvid-cpp/dvidlabelcodec.h"

#include <climits>
#include <cstring>

#include "libs/libdvid-cpp/dvidexception.h"

namespace libdvid
{

namespace
{

constexpr size_t kSubBlocks = 512; // 8 x 8 x 8 sub-blocks
constexpr size_t kSubVoxels = 512; // 8 x 8 x 8 voxels each
constexpr size_t kBlockVoxels = 64 * 64 * 64;

// Reads little-endian values of a payload, refusing every read past its end.
class Cursor
{
public:
    // Borrows the bytes, which must outlive the cursor.
    Cursor(const char* bytes, size_t length) : m_bytes(reinterpret_cast<const uint8_t*>(bytes)), m_length(length) {}

    void Need(uint64_t count) const
    {
        // m_at never passes m_length, so the subtraction cannot wrap, whereas adding a huge count
        // to m_at could.
        if (count > m_length - m_at)
            throw ErrMsg("Label block data ends early");
    }
    uint64_t Read(int width)
    {
        Need(uint64_t(width));
        uint64_t value = 0;
        // Builds the value byte by byte, independent of the machine's byte order: 0x34 0x12 read
        // with width 2 gives 0x1234. The width may be at most 8.
        for (int i = 0; i < width; ++i)
            value |= uint64_t(m_bytes[m_at + size_t(i)]) << (8 * i);
        m_at += size_t(width);
        return value;
    }
    const uint8_t* Here() const { return m_bytes + m_at; }
    size_t Position() const { return m_at; }
    size_t Length() const { return m_length; }
    void Skip(size_t count)
    {
        Need(count);
        m_at += count;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_at = 0;
};

// Finds the smallest width whose values can number count entries: 2 needs 1 bit, 3 needs 2, 5
// needs 3 and 512 needs 9. Counts above 2^31 would shift too far; the decoder passes 2 to 512.
unsigned BitsFor(uint32_t count)
{
    unsigned bits = 0;
    while ((uint32_t(1) << bits) < count)
        ++bits;
    return bits;
}

} // namespace

namespace
{

uint64_t Product(const std::vector<unsigned int>& dims)
{
    uint64_t product = dims.empty() ? 0 : 1;
    // Stops multiplying once past INT_MAX, so the 64-bit product cannot overflow: a value below
    // 2^31 times one below 2^32 still fits.
    for (const unsigned int dim : dims)
        product = product > uint64_t(INT_MAX) ? product : product * dim;
    if (product > uint64_t(INT_MAX) / sizeof(uint64_t))
        throw ErrMsg("Cannot allocate larger than INT_MAX");
    return product;
}

} // namespace

Voxels3D::Voxels3D(const uint64_t* values, size_t count, std::vector<unsigned int> dims) : m_dims(std::move(dims))
{
    // Called only for its exception, so that oversized dimensions are refused before the values
    // are copied.
    Product(m_dims);
    m_data = BinaryData::create(reinterpret_cast<const char*>(values), count * sizeof(uint64_t));
    Check();
}

// Shares the payload with the caller. It must be non-null, as Check reads its length.
Voxels3D::Voxels3D(BinaryDataPtr bytes, std::vector<unsigned int> dims) : m_data(std::move(bytes)), m_dims(std::move(dims))
{
    Product(m_dims);
    Check();
}

void Voxels3D::Check() const
{
    if (m_dims.size() != 3)
        throw ErrMsg("Incorrect dimensions provided");
    // Product has bounded the count, so the multiplication cannot overflow; 64 x 64 x 64 asks for
    // 2097152 bytes.
    if (Product(m_dims) * sizeof(uint64_t) != m_data->length())
    {
        std::string message = "Dimensions ( ";
        for (const unsigned int dim : m_dims)
            message += std::to_string(dim) + " ";
        throw ErrMsg(message + ") do not match buffer size (" + std::to_string(m_data->length()) + ").");
    }
}

Voxels3D decode_label_block(const char* bytes, size_t length)
{
    Cursor in(bytes, length);
    const uint64_t gx = in.Read(4), gy = in.Read(4), gz = in.Read(4);
    if (gx != 8 || gy != 8 || gz != 8)
        throw ErrMsg("Invalid grid dimensions: (" + std::to_string(gx) + ", " + std::to_string(gy) + ", " +
                     std::to_string(gz) + ")");
    const uint64_t labelCount = in.Read(4);
    if (labelCount == 0)
        throw ErrMsg("Label block has no labels");
    // Comes before the allocation, so a false count cannot request gigabytes for a short payload.
    in.Need(labelCount * 8);
    std::vector<uint64_t> labels(labelCount);
    for (uint64_t& label : labels)
        label = in.Read(8);

    // The result is decoded in place: one allocation, every voxel written once.
    BinaryDataPtr result = BinaryData::create(std::string(kBlockVoxels * sizeof(uint64_t), '\0'));
    uint64_t* voxels = reinterpret_cast<uint64_t*>(result->get_data().data());
    // With a single label the decoder needs nothing more from the payload and fills the block with
    // it.
    if (labelCount == 1)
    {
        std::fill(voxels, voxels + kBlockVoxels, labels[0]);
        return Voxels3D(result, {64, 64, 64});
    }

    std::vector<uint32_t> counts(kSubBlocks);
    size_t indexTotal = 0;
    for (uint32_t& count : counts)
    {
        count = uint32_t(in.Read(2));
        if (count == 0 || count > kSubVoxels)
            throw ErrMsg("Label block sub-block count out of range: " + std::to_string(count));
        indexTotal += count;
    }
    in.Need(uint64_t(indexTotal) * 4);
    std::vector<uint32_t> indices(indexTotal);
    for (uint32_t& index : indices)
    {
        index = uint32_t(in.Read(4));
        // Checking every index here lets the voxel loops look labels up without a further test.
        if (index >= labelCount)
            throw ErrMsg("Label block index out of range: " + std::to_string(index));
    }

    size_t listStart = 0;
    for (size_t sub = 0; sub < kSubBlocks; ++sub)
    {
        const uint32_t count = counts[sub];
        const uint32_t* list = indices.data() + listStart;
        // The index lists lie back to back, one for each sub-block, so the next one starts where
        // this one ends.
        listStart += count;
        // Sub-blocks are numbered with x fastest. Sub-block 73 is (1, 1, 1), so its first voxel is
        // 8 * 4096 + 8 * 64 + 8 = 33288. The voxels inside a sub-block follow the same order.
        const size_t sx = sub % 8, sy = (sub / 8) % 8, sz = sub / 64;
        const size_t base = (8 * sz) * 4096 + (8 * sy) * 64 + 8 * sx;
        // One entry needs 0 bits, so such a sub-block has no packed values and the cursor stays
        // put.
        if (count == 1)
        {
            const uint64_t label = labels[list[0]];
            for (size_t v = 0; v < kSubVoxels; ++v)
                voxels[base + (v / 64) * 4096 + ((v / 8) % 8) * 64 + v % 8] = label;
            continue;
        }
        const unsigned bits = BitsFor(count);
        // 512 values of b bits fill exactly 64 × b bytes.
        in.Need(uint64_t(64) * bits);
        const uint8_t* data = in.Here();
        const size_t end = in.Length() - in.Position();
        size_t cursor = 0;
        unsigned p = 0;
        for (size_t v = 0; v < kSubVoxels; ++v)
        {
            // Joins two bytes, highest bit first; p counts the bits of the first byte already
            // used. At most 9 bits after at most 7 used ones always fit into 16. With 3 bits, p =
            // 6 and bytes 0x02 0x80, the mask leaves 0x0280 and the shift by 7 gives 5. At the
            // payload's end a zero replaces the second byte.
            const unsigned window = (unsigned(data[cursor]) << 8) | (cursor + 1 < end ? data[cursor + 1] : 0u);
            const unsigned value = (window & (0xFFFFu >> p)) >> (16 - bits - p);
            // The width can express more than count: 3 entries take 2 bits, and the value 3 must
            // be refused.
            if (value >= count)
                throw ErrMsg("Label block value out of range: " + std::to_string(value));
            voxels[base + (v / 64) * 4096 + ((v / 8) % 8) * 64 + v % 8] = labels[list[value]];
            p += bits;
            while (p >= 8)
            {
                ++cursor;
                p -= 8;
            }
        }
        if (p != 0)
            ++cursor;
        // Moves on by 64 * bits bytes, 192 for 3 bits, to where the next sub-block's values start.
        in.Skip(cursor);
    }
    return Voxels3D(result, {64, 64, 64});
}

} // namespace libdvid
