// The stored geometry record of a mesh: decoding a small record written byte by byte with
// LZ4 blocks, and records whose sizes, blocks or indexes do not hold together.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "meshrecordtesting.h"

namespace
{

using MeshRecordTesting::Append;
using MeshRecordTesting::Block;
using MeshRecordTesting::Tetrahedron;

TEST(MeshRecords, AGeometryRecordDecodesToItsVerticesNormalsAndTriangles)
{
    SurfaceMesh mesh("tetra");
    std::string error;
    ASSERT_TRUE(DecodeMeshGeometry(Tetrahedron(), mesh, error)) << error;
    ASSERT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.vertices[3], glm::vec3(0, 0, 4));
    EXPECT_EQ(mesh.normals[1], glm::vec3(1, 0, 0));
    EXPECT_NEAR(mesh.normals[0].x, -0.57735f, 1e-4f);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
    EXPECT_EQ(mesh.triangleCount, 4);
    EXPECT_EQ(mesh.boundsMax, glm::vec3(2, 3, 4));
}

TEST(MeshRecords, RecordsThatDoNotHoldTogetherAreRefused)
{
    struct Case
    {
        const char* name;
        void (*spoil)(MeshGeometryRecord&);
    };
    const Case cases[] = {
        {"missing geometry", [](MeshGeometryRecord& r) { r.indexWidth = -1; }},
        {"stride 3", [](MeshGeometryRecord& r) { r.vertexStride = 3; }},
        {"stride not dividing the bytes", [](MeshGeometryRecord& r) { r.vertexStride = 5; }},
        {"index width 3", [](MeshGeometryRecord& r) { r.indexWidth = 3; }},
        {"a stored size past the block", [](MeshGeometryRecord& r) { r.vertexBytes += 16; }},
        {"a huge stored size", [](MeshGeometryRecord& r) { r.vertexBytes = 0x7FFFFFF0; }},
        {"a cut block", [](MeshGeometryRecord& r) { r.indexData.resize(r.indexData.size() / 2); }},
        {"a negative size", [](MeshGeometryRecord& r) { r.indexBytes = -6; }},
    };
    for (const Case& c : cases)
    {
        MeshGeometryRecord record = Tetrahedron();
        c.spoil(record);
        SurfaceMesh mesh("tetra");
        std::string error;
        EXPECT_FALSE(DecodeMeshGeometry(record, mesh, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(mesh.vertices.empty()) << c.name << ": the mesh is unchanged";
    }
    // An index past the four vertices.
    std::vector<uint8_t> indices;
    for (uint16_t i : {0, 1, 4})
        Append(indices, i);
    MeshGeometryRecord record = Tetrahedron();
    record.indexData = Block(indices);
    record.indexBytes = int32_t(indices.size());
    SurfaceMesh mesh("tetra");
    std::string error;
    EXPECT_FALSE(DecodeMeshGeometry(record, mesh, error));
    EXPECT_EQ(error, "an index past the vertices");
}

} // namespace
