/*
 * Checks when a collision model accepts a build and what it reports afterwards. The tests fill a
 * TriangleSource with pointers into a mesh's arrays, hand it over through a create info and read
 * back flags, source, trees and memory. The last test reuses one model for several builds, so that
 * whatever a build fails to reset shows up in the next check.
 */
#include <gtest/gtest.h>

#include "collision/compacttree.h"
#include "meshgen.h"

using namespace Collision;
using CollisionTest::TestMesh;

// Each case spoils one requirement of a cube that would otherwise build, so a failure names the
// check that let it through.
TEST(CollisionModel, RefusesBadSources)
{
    const TestMesh mesh = CollisionTest::Cube();
    struct Case
    {
        const char* name;
        int32_t triangles;
        int32_t vertices;
        bool indices;
        bool vertexArray;
        uint32_t leafLimit;
    } cases[] = {
        {"no triangles", 0, 24, true, true, 1},  {"no vertices", 12, 0, true, true, 1},
        {"no indices", 12, 24, false, true, 1},  {"no vertex array", 12, 24, true, false, 1},
        {"leaf limit 2", 12, 24, true, true, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TriangleSource source;
        source.triangleCount = c.triangles;
        source.vertexCount = c.vertices;
        // The pointers are assigned directly because SetArrays refuses a null argument and could
        // not leave just one array missing.
        source.triangleIndices = c.indices ? mesh.indices.data() : nullptr;
        source.vertices = c.vertexArray ? mesh.vertices.data() : nullptr;
        CollisionModelCreateInfo info;
        info.source = &source;
        info.leafLimit = c.leafLimit;
        CollisionModel model;
        EXPECT_FALSE(model.Build(info));
        EXPECT_EQ(model.GetTriangleSource(), nullptr);
        EXPECT_EQ(model.MemoryBytes(), 0u);
    }
    CollisionModel model;
    EXPECT_FALSE(model.Build(CollisionModelCreateInfo{}));
}

TEST(CollisionModel, OneTriangleHasNoTree)
{
    const TestMesh mesh = CollisionTest::Duplicates(1);
    CollisionTest::MeshModel built(mesh, CollisionTest::kTreeKinds[3]);
    ASSERT_TRUE(built.built);
    // The exact comparison shows that the paired and quantised bits asked for are not reported
    // when there is no tree.
    EXPECT_EQ(built.model.GetFlags(), uint32_t(CollisionModel::MODEL_SINGLE_TRIANGLE));
    EXPECT_EQ(built.model.GetCompactTree(), nullptr);
    EXPECT_EQ(built.model.MemoryBytes(), 0u);
    EXPECT_FALSE(built.model.Refit());
}

TEST(CollisionModel, FlagsDescribeTheLatestBuild)
{
    const TestMesh mesh = CollisionTest::Icosphere(1);
    const TestMesh single = CollisionTest::Duplicates(1);
    TriangleSource source, singleSource;
    source.triangleCount = int32_t(mesh.TriangleCount());
    source.vertexCount = int32_t(mesh.vertices.size() / 3);
    source.SetArrays(mesh.indices.data(), mesh.vertices.data());
    singleSource.triangleCount = 1;
    singleSource.vertexCount = 3;
    singleSource.SetArrays(single.indices.data(), single.vertices.data());

    CollisionModel model;
    const uint64_t firstStamp = model.GetBuildStamp();
    CollisionModelCreateInfo info;
    info.source = &singleSource;
    ASSERT_TRUE(model.Build(info));
    EXPECT_EQ(model.GetFlags(), uint32_t(CollisionModel::MODEL_SINGLE_TRIANGLE));
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        info.source = &source;
        info.pairedNodes = kind.paired;
        info.quantized = kind.quantized;
        ASSERT_TRUE(model.Build(info));
        // The model held a single triangle before this loop, so comparing the whole value also
        // catches a bit left over from the earlier build.
        const uint32_t expected = (kind.paired ? CollisionModel::MODEL_PAIRED_NODES : 0u) |
                                  (kind.quantized ? CollisionModel::MODEL_QUANTIZED : 0u);
        EXPECT_EQ(model.GetFlags(), expected) << kind.name;
        EXPECT_EQ(model.GetBuildTree(), nullptr);
    }
    info.keepBuildTree = true;
    ASSERT_TRUE(model.Build(info));
    ASSERT_NE(model.GetBuildTree(), nullptr);
    // A binary tree with one triangle per leaf has one internal node fewer than leaves: 3
    // triangles give 3 + 2 = 5 nodes.
    EXPECT_EQ(model.GetBuildTree()->NodeCount(), 2 * mesh.TriangleCount() - 1);
    EXPECT_NE(model.GetBuildStamp(), firstStamp);

    // A rebuild refused for its create info or source leaves the previous build in place.
    info.leafLimit = 2;
    EXPECT_FALSE(model.Build(info));
    EXPECT_NE(model.GetTriangleSource(), nullptr); // refused before anything was released
    // The limit goes back to 1 so that the null vertex array is the one reason left for the next
    // refusal.
    info.leafLimit = 1;
    source.vertices = nullptr;
    EXPECT_FALSE(model.Build(info));
    EXPECT_NE(model.GetTriangleSource(), nullptr);
}
