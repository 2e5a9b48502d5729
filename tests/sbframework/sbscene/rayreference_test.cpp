#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sbframework/sbscene/collisionmesh.h"

namespace
{

template <class T>
std::vector<T> ReadAll(const std::string& name)
{
    std::ifstream in(std::string(LUMIVOX_RAY_REFERENCE_DIR) + "/" + name, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(in.good()) << name;
    const auto bytes = size_t(in.tellg());
    std::vector<T> values(bytes / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
    return values;
}

} // namespace

// The reference (tests/sbframework/sbscene/make_ray_reference.py) computes every ray's hits
// in double precision with numpy; rays that pass no triangle near an edge, its plane or the
// origin must give the same hit and count, and a nearest distance equal to float precision.
TEST(CollisionMeshReference, AgreesWithADoublePrecisionReferenceAwayFromEdges)
{
    std::vector<float> vertices = ReadAll<float>("vertices.f32");
    std::vector<int32_t> indices = ReadAll<int32_t>("indices.i32");
    const std::vector<float> rays = ReadAll<float>("rays.f32");
    const std::vector<double> expected = ReadAll<double>("expected.f64");
    const std::vector<uint8_t> clean = ReadAll<uint8_t>("clean.u8");
    const size_t count = clean.size();
    ASSERT_GT(count, 0u);
    ASSERT_EQ(rays.size(), count * 6);
    ASSERT_EQ(expected.size(), count * 3);

    SB::CollisionMesh mesh;
    ASSERT_TRUE(mesh.Build(vertices, indices));
    size_t compared = 0, hits = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (!clean[i])
            continue;
        ++compared;
        const float* r = &rays[6 * i];
        float distance = -1.0f;
        int32_t hitCount = -1;
        const bool hit = mesh.RayCastWithHitCount({r[0], r[1], r[2]}, {r[3], r[4], r[5]}, distance, hitCount);
        ASSERT_EQ(hit, expected[3 * i] != 0.0) << "ray " << i;
        if (!hit)
            continue;
        ++hits;
        EXPECT_EQ(hitCount, int32_t(expected[3 * i + 2])) << "ray " << i;
        EXPECT_NEAR(distance, expected[3 * i + 1], 1e-5 * (1.0 + expected[3 * i + 1])) << "ray " << i;
    }
    EXPECT_GT(compared, count / 2);
    EXPECT_GT(hits, compared / 2);
}
