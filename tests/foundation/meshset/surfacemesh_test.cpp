// SurfaceMesh: the writers' interleaved vertex array (strides, normals, slots), the index width
// rule, records read back, storing with a baked transformation, ray, box and distance
// queries, and under EGL the upload, the read-back and the material textures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "enginefixture.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/marchingcubes/marchingcubesmesh.h"
#include "foundation/voxels/raster.h"
#include "meshrecordtesting.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"
#include "testsupport.h"

namespace
{

using MeshRecordTesting::BoxMesh;

// Builds small meshes, passes them through the key-value store or the GPU, and compares what comes
// back with values worked out by hand. The store tests share a fixture holding a temporary store
// and a cancel flag: a mesh is given flags, vertices and indices, WriteRecords or SaveToDB puts
// its records under the mesh's name, and a second mesh built from the geometry record must agree
// with the first. The plain tests check distances, rays, box queries and cancelling without a
// store. The GL tests upload, read back and make textures, which needs a live context. This
// constant is the answer expected from a ray that hits nothing.
constexpr float LARGEST = std::numeric_limits<float>::max();

// Reads one signed byte of a packed word in the float array. The copy goes through memcpy because
// the word holds four bytes, not a number. In a normal word bytes 0 to 2 are x, y and z scaled to
// 127, and byte 3 is the slot.
int8_t NormalByte(const std::vector<float>& vertices, size_t word, int byte)
{
    int8_t bytes[4];
    std::memcpy(bytes, &vertices[word], 4);
    return bytes[byte];
}

// Gives each test its own store in a fresh directory. The directory is declared before the store
// because the store is opened inside it; members are destroyed in reverse order, so the store goes
// first.
class SurfaceMeshStoreTest : public ::testing::Test
{
protected:
    MeshGeometryRecord Stored(const std::string& name) const
    {
        // An absent key yields a default record, whose indexWidth of -1 lets a test tell that
        // nothing was written.
        return m_db.GetValue<MeshGeometryRecord>(m_db.ScopedKey("meshes::" + name), MeshGeometryRecord());
    }
    MeshBoundingBox StoredBox(const std::string& name) const
    {
        return m_db.GetValue<MeshBoundingBox>(m_db.ScopedKey("meshBoundingBoxes::" + name), MeshBoundingBox());
    }
    std::pair<int32_t, int32_t> StoredMeta(const std::string& name) const
    {
        // The pair is vertex count and triangle count. The fallback of -1 and -1 cannot be
        // mistaken for real counts.
        return m_db.GetValue(m_db.ScopedKey("meshMeta::" + name), std::pair<int32_t, int32_t>(-1, -1));
    }

    LvTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db = LvTest::OpenStore(m_dir / "meta");
    // Stays false in these tests, so a mesh built with it runs to the end.
    std::atomic<bool> m_cancel{false};
};

// The stride in floats is 3 for the position and 1 for the normal word, plus 1 for colours and 2
// for texture coordinates: 4, 5, 6 or 7.
TEST_F(SurfaceMeshStoreTest, WrittenRecordsCarryStrideNormalsSlotsAndTheIndexWidthRule)
{
    struct Case
    {
        bool colours;
        bool uvs;
        int stride;
    };
    const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 9, 9, 9};
    // Vertex 3 repeats vertex 0; vertex 4 is used by no triangle.
    for (const Case c : {Case{false, false, 4}, Case{true, false, 5}, Case{false, true, 6}, Case{true, true, 7}})
    {
        // A name per stride keeps the four sets of records apart in the shared store.
        const std::string name = "s" + std::to_string(c.stride);
        SurfaceMesh mesh(0, name, 0);
        mesh.SetAttributeFlags(c.colours, c.uvs);
        mesh.AllocateVertices(5);
        mesh.SetIndices16({0, 1, 2, 3, 2, 1});
        // The streams are sized per vertex: three colour bytes (15 for 5 vertices), two texture
        // floats (10) and one slot. An unused attribute is passed as an empty stream.
        ASSERT_TRUE(mesh.WriteRecords(m_db, positions, c.colours ? std::vector<uint8_t>(15, 200) : std::vector<uint8_t>{},
                                      c.uvs ? std::vector<float>(10, 0.25f) : std::vector<float>{}, {1, 2, 3, 4, 5}));
        EXPECT_EQ(mesh.GetFloatsPerVertex(), c.stride);
        const MeshGeometryRecord record = Stored(name);
        EXPECT_EQ(record.vertexStride, c.stride);
        // Five vertices of four-byte words: 80 bytes at stride 4, 140 at stride 7.
        EXPECT_EQ(record.vertexBytes, 5 * c.stride * 4);
        EXPECT_EQ(record.indexWidth, 2);
        EXPECT_EQ(StoredMeta(name), std::make_pair(5, 2));
        // The 9 comes from vertex 4, which no triangle uses, so the box covers the positions and
        // not just the triangles.
        EXPECT_EQ(StoredBox(name).boundsMax, glm::vec3(9.0f));
        const std::vector<float>& v = mesh.GetVertices();
        // Both triangles face +z: floor(127 x 1) in byte 2, the slot in byte 3.
        EXPECT_EQ(NormalByte(v, 3, 2), 127);
        EXPECT_EQ(NormalByte(v, 3, 3), 1);
        // The unused vertex has no normal.
        const size_t unused = 4 * size_t(c.stride) + 3;
        // Nothing is added up for this vertex, and a zero vector cannot be normalised by dividing
        // by its length, so zero bytes are expected. At stride 4 its normal word is number 19.
        EXPECT_EQ(NormalByte(v, unused, 0), 0);
        EXPECT_EQ(NormalByte(v, unused, 2), 0);
        if (c.colours)
        {
            // 200 does not fit a signed byte and comes out of NormalByte as -56; the cast back to
            // unsigned restores it.
            EXPECT_EQ(uint8_t(NormalByte(v, 4, 0)), 200);
            EXPECT_EQ(NormalByte(v, 4, 3), 1) << "the slot again in the colour word";
        }
        if (c.uvs)
        {
            // The texture pair closes the vertex, so its second float is the last word: 5 at
            // stride 6, 6 at stride 7.
            EXPECT_EQ(v[size_t(c.stride) - 1], 0.25f);
        }
        // Read back as a stored mesh: flags from the stride.
        SurfaceMesh loaded(record, name, m_cancel);
        EXPECT_TRUE(loaded.IsComplete());
        EXPECT_EQ(loaded.HasColors(), c.colours);
        EXPECT_EQ(loaded.HasTexture(), c.uvs);
        // The packed words are compared as floats here. A NaN would never equal itself, but on a
        // little-endian machine that takes a slot byte of 127 or 255, and the slots used are 1 to
        // 5.
        EXPECT_EQ(loaded.GetVertices(), v);
        EXPECT_EQ(loaded.GetIndices16(), (std::vector<uint16_t>{0, 1, 2, 3, 2, 1}));
    }

    // Normals weigh triangles by area: a shared vertex of a unit triangle facing +x and a
    // triangle twice its area facing +y points along (1, 2, 0) / sqrt(5).
    SurfaceMesh weighted(0, "weighted", 0);
    weighted.AllocateVertices(5);
    weighted.SetIndices16({0, 1, 2, 0, 3, 4});
    // The edges cross to (2, 0, 0) for the first triangle and (0, 4, 0) for the second. Added
    // without normalising first they give (2, 4, 0), the direction (1, 2, 0).
    ASSERT_TRUE(weighted.WriteRecords(m_db, {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0}, {}, {}, {}));
    // floor(127 / sqrt(5)) = 56, floor(254 / sqrt(5)) = 113.
    EXPECT_EQ(NormalByte(weighted.GetVertices(), 3, 0), 56);
    EXPECT_EQ(NormalByte(weighted.GetVertices(), 3, 1), 113);
    // The normal (0, 1, -1) / sqrt(2): a negative component rounds toward minus infinity,
    // -89.8 -> -90, a positive one down, 89.8 -> 89.
    SurfaceMesh tilted(0, "tilted", 0);
    tilted.AllocateVertices(3);
    // The order 0, 2, 1 matters: (0, 1, 1) x (1, 0, 0) = (0, 1, -1). The order 0, 1, 2 would swap
    // both signs and with them the two rounding cases.
    tilted.SetIndices16({0, 2, 1});
    ASSERT_TRUE(tilted.WriteRecords(m_db, {0, 0, 0, 1, 0, 0, 0, 1, 1}, {}, {}, {}));
    EXPECT_EQ(NormalByte(tilted.GetVertices(), 3, 1), 89);
    EXPECT_EQ(NormalByte(tilted.GetVertices(), 3, 2), -90);

    // A mesh without vertices stores the empty box; short streams are refused.
    SurfaceMesh empty(0, "empty", 0);
    ASSERT_TRUE(empty.WriteRecords(m_db, {}, {}, {}, {}));
    // The minimum lies above the maximum, so the empty box can be told from the box of a single
    // point at the origin.
    EXPECT_EQ(StoredBox("empty").boundsMin, glm::vec3(1e12f));
    EXPECT_EQ(StoredBox("empty").boundsMax, glm::vec3(-1e24f));
    EXPECT_EQ(Stored("empty").indexWidth, 2);
    SurfaceMesh shortStream(0, "short", 0);
    shortStream.SetAttributeFlags(true, false);
    shortStream.AllocateVertices(3);
    shortStream.SetIndices16({0, 1, 2});
    // Three vertices need nine colour bytes and get three.
    EXPECT_FALSE(shortStream.WriteRecords(m_db, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 2, 3}, {}, {}));
    SurfaceMesh pastEnd(0, "past", 0);
    pastEnd.AllocateVertices(3);
    // Three vertices allow indices 0 to 2, so 3 is the first one past the end.
    pastEnd.SetIndices16({0, 1, 3});
    EXPECT_FALSE(pastEnd.WriteRecords(m_db, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {}));
    EXPECT_EQ(Stored("short").indexWidth, -1) << "nothing stored";
}

TEST_F(SurfaceMeshStoreTest, IndexWidthFollowsTheCountWhateverTheArray)
{
    // Both counts are whole triangles, 21844 and 21845, and lie on either side of the 65534 limit,
    // which is not itself a multiple of three.
    for (const int count : {65532, 65535})
    {
        const std::string name = "n" + std::to_string(count);
        SurfaceMesh mesh(0, name, 0);
        mesh.AllocateVertices(3);
        // Both counts are written from a 32-bit array, so the smaller one shows that the stored
        // width follows the count and not the array it came from.
        uint32_t* indices = mesh.AllocateIndices32(count);
        for (int i = 0; i < count; ++i)
            indices[i] = uint32_t(i % 3);
        ASSERT_TRUE(mesh.WriteRecords(m_db, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {}));
        const MeshGeometryRecord record = Stored(name);
        EXPECT_EQ(record.indexWidth, count <= 65534 ? 2 : 4) << count;
        // 65532 x 2 = 131064 bytes against 65535 x 4 = 262140.
        EXPECT_EQ(record.indexBytes, count * record.indexWidth);
        SurfaceMesh loaded(record, name, m_cancel);
        // Loading fills the array that matches the stored width and leaves the other empty, so
        // code reading indices has to check which one is in use.
        EXPECT_EQ(loaded.GetIndices16().size(), count <= 65534 ? size_t(count) : 0u);
        EXPECT_EQ(loaded.GetIndices32().size(), count <= 65534 ? 0u : size_t(count));
    }
    // Exactly 65534 indices stay 16-bit through a marching-cubes result; 65535 do not.
    for (const uint64_t triangles : {21844ull, 21845ull})
    {
        MarchingCubesMesh result;
        result.vertexCount = 3;
        result.vertices.resize(3);
        result.vertices[1].position = glm::vec3(1, 0, 0);
        result.vertices[2].position = glm::vec3(0, 1, 0);
        result.triangleCount = triangles;
        // Marching-cubes indices are 64-bit. The first of each triangle is 2 to the power 32,
        // whose low four bytes are zero, so it must arrive as vertex 0; the high part is dropped.
        for (uint64_t t = 0; t < triangles; ++t)
            result.indices.insert(result.indices.end(), {0x100000000ull, 1, 2});
        result.boundsMin = glm::vec3(0.0f);
        result.boundsMax = glm::vec3(1.0f, 1.0f, 0.0f);
        SurfaceMesh made("made");
        made.SetGeometry(result, m_cancel);
        // 21844 triangles make 65532 indices, which fit; 21845 make 65535, one above the limit.
        const bool narrow = triangles * 3 <= 65534;
        EXPECT_EQ(made.GetIndices16().size(), narrow ? triangles * 3 : 0u);
        EXPECT_EQ(made.GetIndex(0), 0u) << "the low-order bytes of each entry";
        EXPECT_TRUE(made.IsAppended());
        EXPECT_EQ(made.GetBoundingBox().boundsMax, glm::vec3(1.0f, 1.0f, 0.0f));
    }
    // The 65534 / 65535 rule also for what is stored as 16-bit (2 x 65534 bytes).
    SurfaceMesh edge(0, "edge", 0);
    edge.AllocateVertices(3);
    // Just the count matters here: 65534 is 21844 triangles and two indices over, and it is still
    // accepted.
    edge.AllocateIndices16(65534);
    ASSERT_TRUE(edge.WriteRecords(m_db, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {}));
    EXPECT_EQ(Stored("edge").indexBytes, 131068);
}

TEST_F(SurfaceMeshStoreTest, SavingBakesATransformationOrReleasesTheArrays)
{
    std::shared_ptr<SurfaceMesh> kept = BoxMesh("kept", glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    // With the identity matrix the arrays are released after saving; with a real transformation,
    // further down, they stay in memory holding the moved vertices.
    kept->SaveToDB(m_db, glm::vec3(10.0f, 20.0f, 30.0f), glm::mat4(1.0f));
    EXPECT_FALSE(kept->HasCpuVertices());
    EXPECT_EQ(m_db.GetValue(m_db.ScopedKey("meshColors::kept"), glm::vec3(0.0f)), glm::vec3(10.0f, 20.0f, 30.0f));
    EXPECT_EQ(StoredBox("kept").boundsMax, glm::vec3(1.0f, 2.0f, 3.0f));
    // Eight shared corners and two triangles on each of the six faces.
    EXPECT_EQ(StoredMeta("kept"), std::make_pair(8, 12));

    // A translation and a quarter turn about z: positions and the box move, normals turn.
    std::shared_ptr<SurfaceMesh> moved = BoxMesh("moved", glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    // glm multiplies on the right, so the turn acts on a point first and the translation second:
    // (1, 2, 3) turns to (-2, 1, 3) and moves to (8, 1, 3).
    const glm::mat4 matrix = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)),
                                         glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    moved->SaveToDB(m_db, glm::vec3(1.0f), matrix);
    ASSERT_TRUE(moved->HasCpuVertices());
    const MeshBoundingBox box = StoredBox("moved");
    // The new x is 10 minus the old y, which runs from 0 to 2, so the box spans 8 to 10. The
    // tolerance is for the cosine of 90 degrees, which is not exactly zero in floats.
    EXPECT_NEAR(box.boundsMin.x, 8.0f, 1e-5f);
    EXPECT_NEAR(box.boundsMax.x, 10.0f, 1e-5f);
    EXPECT_NEAR(box.boundsMax.y, 1.0f, 1e-5f);
    EXPECT_NEAR(box.boundsMax.z, 3.0f, 1e-5f);
    // Corner 7 (all upper) had normal (73, 73, 73): turned to (-73, 73, 73), normalised, x 127,
    // truncated: (-73, 73, 73).
    const std::vector<float>& v = moved->GetVertices();
    EXPECT_NEAR(v[7 * 4 + 0], 8.0f, 1e-5f);
    // 127 / sqrt(3) is 73.3. Truncation toward zero gives -73 here, where the floor used by
    // WriteRecords would give -74, so the two paths round negative components differently.
    EXPECT_EQ(NormalByte(v, 7 * 4 + 3, 0), -73);
    EXPECT_EQ(NormalByte(v, 7 * 4 + 3, 1), 73);
    SurfaceMesh reloaded(Stored("moved"), "moved", m_cancel);
    EXPECT_EQ(reloaded.GetVertices(), v);
}

TEST(SurfaceMesh, IdentifiersDistancesAndQueries)
{
    // The last argument becomes sixteen padded hex digits (16 is ...0010) and the first follows
    // the dash unpadded (255 is ff). A mesh made from a name alone uses that name and counts as
    // appended.
    SurfaceMesh scratch(255, "scratch", 16);
    EXPECT_EQ(scratch.GetIdentifierText(), "0000000000000010-ff");
    EXPECT_FALSE(scratch.IsAppended());
    EXPECT_EQ(SurfaceMesh(0, "zero", 0).GetIdentifierText(), "0000000000000000-0");
    SurfaceMesh made("made");
    EXPECT_EQ(made.GetIdentifierText(), "made");
    EXPECT_TRUE(made.IsAppended());
    EXPECT_TRUE(made.IsVisible());
    EXPECT_EQ(made.GetOpacity(), 0.0f);

    const auto box = BoxMesh("box", glm::vec3(-1.0f), glm::vec3(1.0f));
    box->UpdateViewerDistances(glm::vec3(0.5f, 0.0f, 0.0f));
    EXPECT_EQ(box->GetSquaredBoxDistance(), 0.0f) << "inside";
    EXPECT_EQ(box->GetSquaredCenterDistance(), 0.25f);
    box->UpdateViewerDistances(glm::vec3(4.0f, 5.0f, 0.0f));
    // The nearest box point is (1, 1, 0), so the offsets are 3 and 4. The centre is the origin,
    // giving 16 + 25 = 41. Both distances stay squared.
    EXPECT_EQ(box->GetSquaredBoxDistance(), 9.0f + 16.0f);
    EXPECT_EQ(box->GetSquaredCenterDistance(), 41.0f);

    // The result counts multiples of the direction vector, not units: the face at x = -1 is 4 away
    // and the direction is 2 long, so 4 / 2 = 2.
    EXPECT_FLOAT_EQ(box->IntersectRay(glm::vec3(-5.0f, 0.0f, 0.0f), glm::vec3(2.0f, 0.0f, 0.0f)), 2.0f);
    EXPECT_EQ(box->IntersectRay(glm::vec3(-5.0f, 3.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f)), LARGEST);
    // The query is about the surface: this box crosses the faces at +1, while the next one lies
    // wholly within the mesh and still counts as outside.
    EXPECT_FALSE(box->IsOutsideBox(glm::vec3(0.5f), glm::vec3(3.0f)));
    EXPECT_TRUE(box->IsOutsideBox(glm::vec3(-0.5f), glm::vec3(0.5f))) << "inside the box, touching no face";
    EXPECT_TRUE(box->IsOutsideBox(glm::vec3(2.0f), glm::vec3(3.0f)));
    // A mesh without a query hits nothing and touches nothing.
    EXPECT_EQ(made.IntersectRay(glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f)), LARGEST);
    EXPECT_TRUE(made.IsOutsideBox(glm::vec3(-1.0f), glm::vec3(1.0f)));
}

TEST(SurfaceMesh, ACancelFlagStopsTheBuild)
{
    std::atomic<bool> cancel{true};
    // The flag is already set when the constructor starts, so the mesh comes out incomplete and
    // without vertices. Callers have to check IsComplete after a cancellable build.
    SurfaceMesh stopped(MeshRecordTesting::Tetrahedron(), "tetra", cancel);
    EXPECT_FALSE(stopped.IsComplete());
    EXPECT_FALSE(stopped.HasCpuVertices());
}

class SurfaceMeshGLTest : public LvTest::EngineGLTest
{
protected:
    void TearDown() override
    {
        // GL objects can be deleted only while their context is current, so the caches go before
        // the base fixture is torn down.
        ReleaseCaches();
        EngineGLTest::TearDown();
    }
};

TEST_F(SurfaceMeshGLTest, UploadReadBackAndEmptyMeshes)
{
    // Stride 7 through the GPU: read back whole, and positions with normals only.
    LvTest::TempDir dir;
    ProjectIO::DBAccessor db = LvTest::OpenStore(dir / "meta");
    SurfaceMesh quad(0, "quad", 0);
    quad.SetAttributeFlags(true, true);
    quad.AllocateVertices(4);
    quad.SetIndices16({0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(quad.WriteRecords(db, {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0}, std::vector<uint8_t>(12, 9),
                                  {0, 0, 1, 0, 1, 1, 0, 1}, {}));
    // A copy is taken because Upload(true) releases the arrays that GetVertices refers to.
    const std::vector<float> written = quad.GetVertices();
    quad.Upload(true);
    EXPECT_TRUE(quad.IsUploaded());
    EXPECT_FALSE(quad.HasCpuVertices());
    quad.ReadBackGeometry(false);
    EXPECT_EQ(quad.GetVertices(), written);
    EXPECT_EQ(quad.GetIndices16(), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    quad.ReadBackGeometry(true);
    // With true, four words per vertex come back, 4 x 4 = 16, although GetFloatsPerVertex still
    // reports 7. Code walking this array has to step by 4.
    ASSERT_EQ(quad.GetVertices().size(), 16u);
    EXPECT_EQ(quad.GetFloatsPerVertex(), 7);
    EXPECT_EQ(quad.GetVertices()[4], 2.0f) << "vertex 1's x";
    // Vertex 1's normal word is at 4 + 3 = 7 in the short layout and at 7 + 3 = 10 in the full
    // one. memcmp compares the bits, not float values.
    EXPECT_EQ(std::memcmp(&quad.GetVertices()[7], &written[10], 4), 0) << "vertex 1's normal word";

    // 65535 indices come back as 32-bit.
    SurfaceMesh many("many");
    std::vector<float> vertices(12, 0.0f);
    many.SetVertices(std::move(vertices), 4);
    std::vector<uint32_t> indices(65535);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint32_t(i % 3);
    many.SetIndices32(std::move(indices));
    many.Upload(true);
    many.ReadBackGeometry(true);
    EXPECT_EQ(many.GetIndices32().size(), 65535u);
    // 65534 = 3 x 21844 + 2, so the last index is 2.
    EXPECT_EQ(many.GetIndices32()[65534], 2u);

    // Nothing to upload: no buffer made, the arrays still released when asked.
    SurfaceMesh empty("empty");
    // Two vertices are set but no indices, so there is nothing to draw.
    empty.SetVertices(std::vector<float>(8, 1.0f), 4);
    empty.Upload(true);
    EXPECT_FALSE(empty.IsUploaded());
    EXPECT_FALSE(empty.HasCpuVertices());
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(SurfaceMeshGLTest, MaterialTexturesAreMadeFromSoundBlobsOnly)
{
    // Two 2 x 2 RGBA8 layers.
    Raster layers = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(2, 2, 2));
    // The 2 x 2 x 2 texels of four bytes make 32 bytes. The largest value is 31 x 7 = 217, so none
    // wraps and a misplaced byte would show.
    for (size_t i = 0; i < size_t(layers.GetDataSize()); ++i)
        layers.GetData()[i] = uint8_t(i * 7);
    LvTest::TempDir dir;
    ProjectIO::DBAccessor db = LvTest::OpenStore(dir / "meta");
    SurfaceMesh owner(0, "textured", 0);
    owner.SaveMaterials(layers, db);
    const MeshMaterialRecord stored =
        db.GetValue<MeshMaterialRecord>(db.ScopedKey("meshMaterials::textured"), MeshMaterialRecord());
    EXPECT_EQ(stored.dataType, int32_t(Raster::RGBA8));
    EXPECT_EQ(stored.layerCount, 2);
    EXPECT_TRUE(stored.colors.empty());

    auto textured = [](const MeshMaterialRecord& record)
    {
        auto mesh = std::make_shared<SurfaceMesh>("m");
        // The texture flag is set first, so that the record without a blob can be seen to clear
        // it.
        mesh->SetAttributeFlags(false, true);
        mesh->CreateMaterialTexture(record);
        return mesh;
    };
    const auto sound = textured(stored);
    ASSERT_NE(sound->GetMaterialTexture(), nullptr);
    EXPECT_EQ(sound->GetMaterialLayerCount(), 2.0f);
    std::vector<uint8_t> pixels(32, 0);
    sound->GetMaterialTexture()->Bind3D(0);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    sound->GetMaterialTexture()->Unbind3D();
    // Byte 5 is the green of the second texel, 5 x 7 = 35.
    EXPECT_EQ(pixels[5], 35) << "the texels as stored (sRGB is a sampling matter)";

    // A type the program does not draw, and a damaged blob: the one-layer fallback.
    MeshMaterialRecord grey = stored;
    // The three copies each break one thing: the type, the length of the blob, and a width that
    // disagrees with the stored layers.
    grey.dataType = Raster::R8;
    MeshMaterialRecord damaged = stored;
    damaged.textureData.resize(damaged.textureData.size() - 2);
    MeshMaterialRecord wrongSize = stored;
    wrongSize.width = 3;
    for (const MeshMaterialRecord* record : {&grey, &damaged, &wrongSize})
    {
        const auto fallback = textured(*record);
        ASSERT_NE(fallback->GetMaterialTexture(), nullptr);
        EXPECT_EQ(fallback->GetMaterialLayerCount(), 1.0f);
        EXPECT_NE(fallback->GetMaterialTexture(), sound->GetMaterialTexture());
    }
    // No blob: drawn without texture.
    const auto bare = textured(MeshMaterialRecord());
    EXPECT_FALSE(bare->HasTexture());
    EXPECT_EQ(bare->GetMaterialTexture(), nullptr);
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
