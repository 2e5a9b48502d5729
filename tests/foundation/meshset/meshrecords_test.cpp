// The stored mesh records: names under their key prefixes, geometry records whose sizes do
// not hold together, material texture blobs (compressed, raw and damaged), and records
// written by the mesh writers read back by an independent LZ4 decoder (python3-lz4).

#include <gtest/gtest.h>

#include <lz4.h>
#include <lz4hc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "meshrecordtesting.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "testsupport.h"

namespace
{

using MeshRecordTesting::Tetrahedron;

// Feeds the record helpers hand-made and damaged input, then stores real meshes and checks the
// stored bytes with LZ4 called directly or from a script. The first three tests work purely in
// memory: key to name, record to mesh, bytes to blob and back. The last two each open a store in
// their own temporary directory, write through SurfaceMesh or MeshImporters, and read the record
// back by its scoped key. No state is shared between the tests, so they can run in any order.
TEST(MeshRecords, NamesAreWhatFollowsTheKeyPrefix)
{
    struct Case
    {
        const char* key;
        const char* name;
    };
    // A key equal to the prefix gives an empty name, and a key with another prefix comes back
    // whole instead of being cut.
    const Case cases[] = {
        {"default::meshColors::cell", "cell"},
        // A name holding ':' keeps it, so the mesh is found under its own name.
        {"default::meshColors::a:b", "a:b"},
        {"default::meshColors::a::b:", "a::b:"},
        {"default::meshColors::", ""},
        {"other::meshColors::x", "other::meshColors::x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshRecords::NameAfterPrefix(c.key, "default::meshColors::"), c.name) << c.key;
}

TEST(MeshRecords, GeometryRecordsThatDoNotHoldTogetherAreRefused)
{
    struct Case
    {
        const char* name;
        void (*spoil)(MeshGeometryRecord&);
        // The verdict of CheckGeometry alone, which is not the same as the record being usable:
        // the last two cases pass it and fail only when their blocks are decoded.
        bool sizesOk;
    };
    // Each entry spoils one thing in a fresh record. Stride 5 fails because it does not divide the
    // vertex bytes, while adding 16 to them leaves numbers that still agree, so only decoding
    // shows that the block holds less than it claims.
    const Case cases[] = {
        {"sound", [](MeshGeometryRecord&) {}, true},
        {"missing geometry", [](MeshGeometryRecord& r) { r.indexWidth = -1; }, false},
        {"stride 3", [](MeshGeometryRecord& r) { r.vertexStride = 3; }, false},
        {"stride 8", [](MeshGeometryRecord& r) { r.vertexStride = 8; }, false},
        {"stride not dividing the bytes", [](MeshGeometryRecord& r) { r.vertexStride = 5; }, false},
        {"index width 3", [](MeshGeometryRecord& r) { r.indexWidth = 3; }, false},
        {"a huge stored size", [](MeshGeometryRecord& r) { r.vertexBytes = 0x7FFFFFF0; }, false},
        {"a negative size", [](MeshGeometryRecord& r) { r.indexBytes = -6; }, false},
        {"a stored size past the block", [](MeshGeometryRecord& r) { r.vertexBytes += 16; }, true},
        {"a cut block", [](MeshGeometryRecord& r) { r.indexData.resize(r.indexData.size() / 2); }, true},
    };
    // Stays false throughout, so an incomplete mesh below is due to its record and not to a
    // cancelled build.
    std::atomic<bool> cancel{false};
    for (const Case& c : cases)
    {
        MeshGeometryRecord record = Tetrahedron();
        c.spoil(record);
        std::string error;
        EXPECT_EQ(MeshRecords::CheckGeometry(record, error), c.sizesOk) << c.name;
        // A mesh built from it has geometry only when everything holds.
        SurfaceMesh mesh(record, "tetra", cancel);
        // Taken from the name and not from sizesOk, because a record with plausible sizes but a
        // damaged block must also give no geometry.
        const bool sound = std::string(c.name) == "sound";
        EXPECT_EQ(mesh.IsComplete(), sound) << c.name;
        // Both counts drop to 0 together: the cut index block leaves no vertices behind either,
        // although its vertex block is intact.
        EXPECT_EQ(mesh.GetVertexCount(), sound ? 4 : 0) << c.name;
        EXPECT_EQ(mesh.GetIndexCount(), sound ? 12 : 0) << c.name;
    }
}

TEST(MeshRecords, TextureBlobsAreCompressedWhenThatShrinksThemAndDecodedOnlyWhole)
{
    // 4096 equal bytes are sure to shrink, while the generated noise is not compressible and
    // forces the raw form.
    std::vector<uint8_t> flat(4096, 7);
    std::vector<uint8_t> noise(4096);
    uint32_t state = 12345;
    for (uint8_t& b : noise)
    {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator modulo 2^32 repeat after
        // short periods, which could let the noise compress. The fixed seed gives the same bytes
        // on each run.
        b = uint8_t(state >> 24);
    }
    for (const std::vector<uint8_t>* bytes : {&flat, &noise})
    {
        bool compressed = false;
        const std::vector<uint8_t> blob = MeshRecords::EncodeTexture(bytes->data(), bytes->size(), compressed);
        // A blob starts with two 32-bit integers, the stored size and the raw size, and the
        // payload follows at byte 8. A stored size of -1 marks an uncompressed payload.
        int32_t stored = 0, raw = 0;
        std::memcpy(&stored, blob.data(), 4);
        std::memcpy(&raw, blob.data() + 4, 4);
        EXPECT_EQ(raw, 4096);
        EXPECT_EQ(compressed, bytes == &flat);
        EXPECT_EQ(stored, compressed ? int32_t(blob.size() - 8) : -1);
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(MeshRecords::DecodeTexture(blob, bytes->size(), out, error)) << error;
        EXPECT_EQ(out, *bytes);
    }

    bool compressed = false;
    const std::vector<uint8_t> good = MeshRecords::EncodeTexture(flat.data(), flat.size(), compressed);
    const std::vector<uint8_t> rawBlob = MeshRecords::EncodeTexture(noise.data(), noise.size(), compressed);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> blob;
        size_t expected;
    };
    // Overwrites just the first header field in a copy of the compressed blob, so the payload and
    // the raw size stay valid.
    auto withStored = [&](int32_t stored)
    {
        std::vector<uint8_t> blob = good;
        std::memcpy(blob.data(), &stored, 4);
        return blob;
    };
    // The payload is 8 bytes shorter than the blob, so a stored size of good.size() claims 8 bytes
    // too many and good.size() - 10 claims 2 too few. In the second case the blob is undamaged and
    // only the caller's expected size differs.
    const Case cases[] = {
        {"no header", {1, 2, 3}, 4096},
        {"raw size other than the raster", good, 4095},
        {"stored size above the block", withStored(int32_t(good.size())), 4096},
        {"stored size below the block", withStored(int32_t(good.size() - 10)), 4096},
        {"a cut block", std::vector<uint8_t>(good.begin(), good.end() - 3), 4096},
        {"a raw payload cut short", std::vector<uint8_t>(rawBlob.begin(), rawBlob.end() - 1), 4096},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(MeshRecords::DecodeTexture(c.blob, c.expected, out, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(MeshRecords, StoredRecordsReadByAnIndependentDecoder)
{
    LvTest::TempDir dir;
    ProjectIO::DBAccessor db = LvTest::OpenStore(dir / "meta");
    // A quad of two triangles with colours and texture coordinates: stride 7.
    SurfaceMesh quad(0, "quad", 0);
    quad.SetAttributeFlags(true, true);
    quad.AllocateVertices(4);
    quad.SetIndices16({0, 1, 2, 0, 2, 3});
    const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0};
    // After the positions come three colour bytes, two texture coordinates and one slot per
    // vertex. Vertex 0 has colour 10, 20, 30 and slot 5, which pack into the word 051e140a with
    // the first channel in the lowest byte.
    ASSERT_TRUE(quad.WriteRecords(db, positions, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
                                  {0, 0, 1, 0, 1, 1, 0, 1}, {5, 6, 7, 8}));
    std::string bytes;
    // The raw bytes are taken so that the project's own record reading has no part in the check.
    // They hold the length-prefixed vertex block, its decoded size and stride, the same three for
    // the indices, then six floats for the box.
    ASSERT_TRUE(db.GetRaw(db.ScopedKey("meshes::quad"), bytes));
    LvTest::WriteWholeFile(dir / "record.bin", bytes);
    // The script prints what it decoded; the expectations are written out by hand.
    const std::string script = R"(
import lz4.block, struct, sys
b = open(sys.argv[1], 'rb').read()
o = 0
def i32():
    global o
    v = struct.unpack_from('<i', b, o)[0]; o += 4; return v
def blob():
    global o
    n = i32(); v = b[o:o + n]; o += n; return v
vd = blob(); vb = i32(); vs = i32(); idd = blob(); ib = i32(); iw = i32()
box = struct.unpack_from('<6f', b, o)
v = lz4.block.decompress(vd, uncompressed_size=vb)
idx = lz4.block.decompress(idd, uncompressed_size=ib)
print(vs, iw, vb, ib, ' '.join('%g' % x for x in box))
w = [struct.unpack_from('<7I', v, k * 28) for k in range(4)]
f = [struct.unpack_from('<7f', v, k * 28) for k in range(4)]
print(' '.join('%g,%g,%g %08x %08x %g,%g' % (f[k][0], f[k][1], f[k][2], w[k][3], w[k][4], f[k][5], f[k][6]) for k in range(4)))
print(' '.join(str(x) for x in struct.unpack('<6H', idx)))
)";
    LvTest::WriteWholeFile(dir / "decode.py", script);
    const std::string command = "/usr/bin/python3 " + (dir / "decode.py").string() + " " + (dir / "record.bin").string() +
                                " > " + (dir / "out.txt").string();
    // A missing interpreter or lz4 module fails the test here, before any output is compared. The
    // first expected line follows from the quad: 4 vertices of 7 four-byte words are 112 bytes,
    // and 6 two-byte indices are 12.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Normals: both triangles face +z, (0, 0, 127) with the slot in byte 3 of words 3 and 4.
    EXPECT_EQ(LvTest::ReadWholeFile(dir / "out.txt"),
              "7 2 112 12 0 0 0 2 3 0\n"
              "0,0,0 057f0000 051e140a 0,0 2,0,0 067f0000 063c3228 1,0 2,3,0 077f0000 075a5046 1,1 "
              "0,3,0 087f0000 08786e64 0,1\n"
              "0 1 2 0 2 3\n");
}

// The stored blocks are the high-compression coder's own at level 9, whatever the size and
// however often a thread compresses: a large mesh of unshared corners (as the STEP and other
// importers store them, its index block large enough to be compressed beside the vertices)
// stored twice, then a small one.
TEST(MeshRecords, StoredBlocksAreTheLevel9CodersOwn)
{
    LvTest::TempDir dir;
    ProjectIO::DBAccessor db = LvTest::OpenStore(dir / "meta");
    const auto levelNine = [](const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> block(size_t(LZ4_compressBound(int(bytes.size()))));
        // The compressor runs while the block still has its worst-case size, since the argument is
        // evaluated before resize; the block is then cut to the length returned.
        block.resize(size_t(LZ4_compress_HC(reinterpret_cast<const char*>(bytes.data()),
                                            reinterpret_cast<char*>(block.data()), int(bytes.size()),
                                            int(block.size()), 9)));
        return block;
    };
    // 30000 triangles have 90000 unshared corners, more than 16-bit indices can address, while 2
    // triangles have 6. Each round writes the same key, so the record read back is the one just
    // stored.
    for (const int triangles : {30000, 30000, 2})
    {
        SCOPED_TRACE(triangles);
        MeshImporters::MeshStreams streams;
        for (int t = 0; t < triangles; ++t)
            for (int corner = 0; corner < 3; ++corner)
            {
                // Triangles lie on a grid 200 wide, with corners 1 and 2 shifted by one in x and
                // y. Triangle 201 starts at (1, 1) with height 1407 % 5 = 2.
                const float x = float(t % 200) + (corner == 1 ? 1.0f : 0.0f);
                const float y = float(t / 200) + (corner == 2 ? 1.0f : 0.0f);
                streams.positions.insert(streams.positions.end(), {x, y, float((t * 7) % 5)});
                // The size before the push is the new index, so the indices run 0, 1, 2 and so on
                // without a shared corner.
                streams.indices.push_back(uint32_t(streams.indices.size()));
            }
        SurfaceMesh scratch(0, "corners", 0);
        ASSERT_TRUE(MeshImporters::StoreStreams(scratch, db, streams));
        MeshGeometryRecord record;
        ASSERT_TRUE(db.GetValue(db.ScopedKey(MeshRecords::GEOMETRY + std::string("corners")), record));
        std::vector<uint8_t> vertices, indices;
        ASSERT_TRUE(MeshRecords::DecodeBlock(record.vertexData, record.vertexBytes, vertices));
        ASSERT_TRUE(MeshRecords::DecodeBlock(record.indexData, record.indexBytes, indices));
        // Compressing the decoded bytes again must give the stored block byte for byte; a block
        // that merely decodes correctly would not be enough.
        EXPECT_EQ(record.vertexData, levelNine(vertices));
        EXPECT_EQ(record.indexData, levelNine(indices));
        // Uses the width the record states, so the check holds for narrow and wide indices alike.
        EXPECT_EQ(indices.size(), size_t(triangles) * 3 * size_t(record.indexWidth));
    }
}

} // namespace
