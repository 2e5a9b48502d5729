#include "foundation/meshset/meshrecords.h"

#include <cstring>

#include <lz4.h>
#include <lz4hc.h>

#include "sbframework/sbserialise.h"
#include "sbframework/sbserialisefields.h"

namespace MeshRecords
{

std::string NameAfterPrefix(const std::string& key, const std::string& prefix)
{
    return key.compare(0, prefix.size(), prefix) == 0 ? key.substr(prefix.size()) : key;
}

std::vector<uint8_t> CompressBlock(const void* bytes, size_t size)
{
    if (size == 0 || size > size_t(MAX_ARRAY_BYTES))
        return {};
    std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(int(size))));
    const int written = LZ4_compress_HC(static_cast<const char*>(bytes), reinterpret_cast<char*>(block.data()),
                                        int(size), int(block.size()), 9);
    block.resize(size_t(written > 0 ? written : 0));
    return block;
}

bool DecodeBlock(const std::vector<uint8_t>& block, int32_t size, std::vector<uint8_t>& out)
{
    if (size < 0 || size > MAX_ARRAY_BYTES)
        return false;
    out.assign(size_t(size), 0);
    if (size == 0)
        return true;
    if (block.empty())
        return false;
    return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                               int(block.size()), size) == size;
}

bool CheckGeometry(const MeshGeometryRecord& r, std::string& error)
{
    if (r.vertexStride < 4 || r.vertexStride > 7 || r.vertexBytes < 0 || r.vertexBytes > MAX_ARRAY_BYTES ||
        r.vertexBytes % (r.vertexStride * 4) != 0)
    {
        error = "bad vertex sizes";
        return false;
    }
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

} // namespace MeshRecords

namespace SB
{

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
