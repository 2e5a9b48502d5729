/*
 * Turns mesh arrays, textures and collision trees into stored byte blocks and back, using LZ4 for
 * size and XXH3 for fingerprints. Each encoder has a decoder that checks sizes against
 * MAX_ARRAY_BYTES before it allocates and accepts a block only if it unpacks to exactly the stated
 * length. Geometry blocks carry no header, so their sizes travel in the record and CheckGeometry
 * tests them; texture and collision blobs begin with their own small header. Header integers are
 * copied in the machine's byte order. The Serialise and Deserialise pairs at the end move whole
 * records field by field.
 */
#include "foundation/meshset/meshrecords.h"

#include <cstring>
#include <memory>

#include <lz4.h>
#include <lz4hc.h>
#include <xxhash.h>

#include "sbframework/sbserialise.h"
#include "sbframework/sbserialisefields.h"

namespace MeshRecords
{

// compare looks at just the first prefix.size() characters, so a key shorter than the prefix does
// not match and comes back whole. With the prefix "meshes::", "meshes::a:b" gives "a:b".
std::string NameAfterPrefix(const std::string& key, const std::string& prefix)
{
    return key.compare(0, prefix.size(), prefix) == 0 ? key.substr(prefix.size()) : key;
}

std::vector<uint8_t> CompressBlock(const void* bytes, size_t size)
{
    // An empty result stands for both no input and input that is too large. The limit also keeps
    // the int casts below in range.
    if (size == 0 || size > size_t(MAX_ARRAY_BYTES))
        return {};
    std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(int(size))));
    // The compressor's state (a quarter of a megabyte) is kept per thread: made for every
    // block, it was fresh pages each time. The same block as LZ4_compress_HC's.
    thread_local const std::unique_ptr<LZ4_streamHC_t> state(new LZ4_streamHC_t);
    // The coder initialises the state itself, so what the thread's previous block left there does
    // not leak into this one. The output has room for LZ4's worst case, so incompressible input
    // still fits.
    const int written = LZ4_compress_HC_extStateHC(state.get(), static_cast<const char*>(bytes),
                                                   reinterpret_cast<char*>(block.data()), int(size), int(block.size()), 9);
    // A failed compression ends as an empty block, which DecodeBlockInto refuses for a size above
    // zero.
    block.resize(size_t(written > 0 ? written : 0));
    return block;
}

bool DecodeBlock(const std::vector<uint8_t>& block, int32_t size, std::vector<uint8_t>& out)
{
    // Checked here as well as in DecodeBlockInto because the assign below would otherwise allocate
    // from an unchecked size. On this path out keeps its old contents; after a failed decode it
    // holds size bytes that must not be used.
    if (size < 0 || size > MAX_ARRAY_BYTES)
        return false;
    out.assign(size_t(size), 0);
    return DecodeBlockInto(block, size, out.data());
}

bool DecodeBlockInto(const std::vector<uint8_t>& block, int32_t size, void* out)
{
    if (size < 0 || size > MAX_ARRAY_BYTES)
        return false;
    // Zero bytes succeed whatever the block holds, and out is not touched, so it may be null here.
    if (size == 0)
        return true;
    if (block.empty())
        return false;
    // LZ4 returns the decoded byte count, or a negative number for a malformed block, and does not
    // write past size. The comparison therefore rejects damaged and short blocks together.
    return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), static_cast<char*>(out), int(block.size()),
                               size) == size;
}

bool CheckGeometry(const MeshGeometryRecord& r, std::string& error)
{
    // The stride range is tested before the remainder, so the divisor cannot be zero. With stride
    // 4 a vertex takes 16 bytes: 48 bytes are three vertices, 40 are refused.
    if (r.vertexStride < 4 || r.vertexStride > 7 || r.vertexBytes < 0 || r.vertexBytes > MAX_ARRAY_BYTES ||
        r.vertexBytes % (r.vertexStride * 4) != 0)
    {
        error = "bad vertex sizes";
        return false;
    }
    // A triangle takes 6 bytes at width 2 and 12 at width 4. A default record passes the vertex
    // test but fails here, as its width is -1.
    if ((r.indexWidth != 2 && r.indexWidth != 4) || r.indexBytes < 0 || r.indexBytes > MAX_ARRAY_BYTES ||
        r.indexBytes % (r.indexWidth * 3) != 0)
    {
        error = "bad index sizes";
        return false;
    }
    return true;
}

std::vector<uint8_t> EncodeTexture(const void* bytes, size_t size, bool& compressed)
{
    const int raw = int(size);
    std::vector<uint8_t> blob(8 + size_t(LZ4_compressBound(raw)));
    const int written = size == 0 ? 0
                                  : LZ4_compress_default(static_cast<const char*>(bytes),
                                                         reinterpret_cast<char*>(blob.data() + 8), raw,
                                                         int(blob.size() - 8));
    // Equal size counts as not smaller and is stored raw. 1000 bytes that pack to 300 give a
    // 308-byte blob with the header 300, 1000; if they do not shrink, the blob is 1008 bytes with
    // the header -1, 1000.
    compressed = written > 0 && written < raw;
    const int32_t stored = compressed ? written : -1;
    std::memcpy(blob.data(), &stored, 4);
    std::memcpy(blob.data() + 4, &raw, 4);
    if (compressed)
        blob.resize(8 + size_t(written));
    else
    {
        blob.resize(8 + size);
        if (size != 0)
            std::memcpy(blob.data() + 8, bytes, size);
    }
    return blob;
}

bool DecodeTexture(const std::vector<uint8_t>& blob, size_t expectedSize, std::vector<uint8_t>& out,
                   std::string& error)
{
    if (blob.size() < 8)
    {
        error = "the texture blob has no header";
        return false;
    }
    int32_t stored = 0, raw = 0;
    std::memcpy(&stored, blob.data(), 4);
    std::memcpy(&raw, blob.data() + 4, 4);
    // The raw size must pass before out is sized from it; the sign test comes first because the
    // cast would turn a negative value into a huge one.
    if (raw < 0 || size_t(raw) != expectedSize || raw > MAX_ARRAY_BYTES)
    {
        error = "the texture's raw size does not match its raster";
        return false;
    }
    const size_t payload = blob.size() - 8;
    out.assign(size_t(raw), 0);
    if (stored == -1)
    {
        if (payload != size_t(raw))
        {
            error = "the raw texture payload is not its stated size";
            return false;
        }
        if (raw != 0)
            std::memcpy(out.data(), blob.data() + 8, size_t(raw));
        return true;
    }
    // Requiring the stored size to equal the payload means the decoder below cannot read past the
    // blob, and bytes trailing the block are refused.
    if (stored <= 0 || size_t(stored) != payload)
    {
        error = "the texture block is not its stored size";
        return false;
    }
    // The whole stored block must decode to exactly the raw size: a block that ends early or
    // late is damaged.
    if (LZ4_decompress_safe(reinterpret_cast<const char*>(blob.data() + 8), reinterpret_cast<char*>(out.data()),
                            stored, raw) != raw)
    {
        error = "Error while decompressing";
        return false;
    }
    return true;
}

namespace
{

// version, input fingerprint, triangle count, tree bytes, tree fingerprint; then the block.
constexpr size_t COLLISION_HEADER = 4 + 8 + 4 + 4 + 8;

} // namespace

// The two updates hash as one run of bytes, so the boundary between the arrays is not part of the
// fingerprint; DecodeCollision compares the triangle count separately. Returns 0 if the hash state
// cannot be allocated.
uint64_t TreeInputHash(const std::vector<float>& positions, const std::vector<int32_t>& indices)
{
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr)
        return 0;
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, positions.data(), positions.size() * sizeof(float));
    XXH3_64bits_update(state, indices.data(), indices.size() * sizeof(int32_t));
    const uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

// The header fields sit unpadded at offsets 0, 4, 12, 16 and 20, with the block from 28;
// DecodeCollision reads the same offsets. An empty tree gives a 28-byte record. Failure gives an
// empty string, which the decoder rejects as shorter than its header.
std::string EncodeCollision(uint64_t inputHash, uint32_t triangleCount, const std::vector<uint8_t>& tree)
{
    if (tree.size() > size_t(MAX_ARRAY_BYTES))
        return {};
    const auto treeBytes = uint32_t(tree.size());
    const uint64_t treeHash = XXH3_64bits(tree.data(), tree.size());
    std::string record(COLLISION_HEADER + size_t(LZ4_compressBound(int(treeBytes))), '\0');
    char* out = record.data();
    std::memcpy(out, &COLLISION_VERSION, 4);
    std::memcpy(out + 4, &inputHash, 8);
    std::memcpy(out + 12, &triangleCount, 4);
    std::memcpy(out + 16, &treeBytes, 4);
    std::memcpy(out + 20, &treeHash, 8);
    const int written =
        tree.empty() ? 0
                     : LZ4_compress_default(reinterpret_cast<const char*>(tree.data()), out + COLLISION_HEADER,
                                            int(treeBytes), int(record.size() - COLLISION_HEADER));
    if (!tree.empty() && written <= 0)
        return {};
    record.resize(COLLISION_HEADER + size_t(written));
    return record;
}

bool DecodeCollision(std::string_view record, uint64_t inputHash, uint32_t triangleCount, std::vector<uint8_t>& tree,
                     std::string& error)
{
    tree.clear();
    if (record.size() < COLLISION_HEADER)
    {
        error = "the record is shorter than its header";
        return false;
    }
    uint32_t version = 0, triangles = 0, treeBytes = 0;
    uint64_t storedInputs = 0, treeHash = 0;
    std::memcpy(&version, record.data(), 4);
    std::memcpy(&storedInputs, record.data() + 4, 8);
    std::memcpy(&triangles, record.data() + 12, 4);
    std::memcpy(&treeBytes, record.data() + 16, 4);
    std::memcpy(&treeHash, record.data() + 20, 8);
    // The version is judged before the other fields, because their meaning depends on the layout
    // it names.
    if (version != COLLISION_VERSION)
    {
        error = "the record has version " + std::to_string(version);
        return false;
    }
    if (storedInputs != inputHash || triangles != triangleCount)
    {
        error = "the record was built over other geometry";
        return false;
    }
    // This must precede the resize, which allocates whatever the header claims.
    if (treeBytes > uint32_t(MAX_ARRAY_BYTES))
    {
        error = "the record's tree is too large";
        return false;
    }
    const size_t block = record.size() - COLLISION_HEADER;
    tree.resize(treeBytes);
    // The whole block must decode to exactly the stated size.
    if ((treeBytes == 0) != (block == 0) ||
        (treeBytes != 0 && LZ4_decompress_safe(record.data() + COLLISION_HEADER, reinterpret_cast<char*>(tree.data()),
                                               int(block), int(treeBytes)) != int(treeBytes)))
    {
        tree.clear();
        error = "the record's tree block does not decode to its size";
        return false;
    }
    // A damaged block can still unpack to the right length, so the content is compared too. The
    // tree is cleared on failure to leave the caller no half-valid bytes.
    if (XXH3_64bits(tree.data(), tree.size()) != treeHash)
    {
        tree.clear();
        error = "the record's tree does not match its fingerprint";
        return false;
    }
    return true;
}

} // namespace MeshRecords

namespace SB
{

// The order of the arguments is the stored layout. Deserialise below must list the same fields in
// the same order, and a change to one needs the same change in the other.
void Serialise(FileHandle file, const MeshGeometryRecord& r)
{
    SerialiseFields(file, r.vertexData, r.vertexBytes, r.vertexStride, r.indexData, r.indexBytes, r.indexWidth,
                    r.boundsMin, r.boundsMax);
}

void Deserialise(FileHandle file, MeshGeometryRecord& r)
{
    DeserialiseFields(file, r.vertexData, r.vertexBytes, r.vertexStride, r.indexData, r.indexBytes, r.indexWidth,
                      r.boundsMin, r.boundsMax);
}

void Serialise(FileHandle file, const MeshBoundingBox& box)
{
    SerialiseFields(file, box.boundsMin, box.boundsMax);
}

void Deserialise(FileHandle file, MeshBoundingBox& box)
{
    DeserialiseFields(file, box.boundsMin, box.boundsMax);
}

void Serialise(FileHandle file, const MeshMaterialRecord& r)
{
    SerialiseFields(file, r.dataType, r.width, r.height, r.layerCount, r.textureData, r.colors);
}

void Deserialise(FileHandle file, MeshMaterialRecord& r)
{
    DeserialiseFields(file, r.dataType, r.width, r.height, r.layerCount, r.textureData, r.colors);
}

} // namespace SB
