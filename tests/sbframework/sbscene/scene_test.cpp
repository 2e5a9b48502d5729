// Model files written by the build's model writer (tools/writemodel.py) load back to the
// nodes, matrices, material records, vertex and index bytes their descriptions say; damaged
// copies (every truncation, every flipped byte) load without a crash; the number parser's
// rules and limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbscene/modelmaterial.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "testsupport.h"

namespace
{

using SB::SceneNode;

const std::filesystem::path MODELS = LUMIVOX_TEST_MODELS_DIR;

class SceneModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool added = (SB::FileSystem::AddResourcesSearchPath(MODELS), true);
        (void)added;
        SB::Scene::Free();
    }
    void TearDown() override { SB::Scene::Free(); }

    std::unique_ptr<SceneNode> Load(const std::string& name, bool flag = false)
    {
        return std::unique_ptr<SceneNode>(m_scene.LoadModel("testmodels/" + name, flag));
    }

    SB::Scene m_scene;
};

void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << "column " << c << " row " << r;
}

TEST(ParseFloat, NumberTexts)
{
    const struct
    {
        const char* text;
        float value;
    } cases[] = {
        {"-1.5e2", -150.0f}, {"2e", 0.0f},          {"abc", 0.0f},       {"  +7", 7.0f},       {"0.125", 0.125f},
        {"3E-2", 0.03f},     {"-0", 0.0f},          {"12.", 12.0f},      {".5", 0.0f},         {"1e20", 1e20f},
        {"1e-20", 1e-20f},   {"\t\r\n4", 4.0f},     {"-", 0.0f},         {"1.5e+3", 1500.0f},  {"1234567", 1234567.0f},
        // Past the accumulators and the power table: clamped, finite, close to the number.
        {"12345678901234", 12345678901234.0f}, {"0.12345678901234567890123", 0.123456789f},
        {"1e25", 1e25f}, {"1e-30", 1e-30f}, {"1e99999999999", 3.4028235e38f}, {"1e-99999999999", 0.0f},
    };
    for (const auto& c : cases)
    {
        const char* cursor = c.text;
        const float value = SB::ParseFloat(cursor);
        EXPECT_TRUE(std::isfinite(value)) << c.text;
        EXPECT_NEAR(value, c.value, std::abs(c.value) * 1e-6f + 1e-30f) << c.text;
    }
}

TEST(ParseFloat, CursorRules)
{
    // No digit: the cursor stays, so every later number reads 0 too.
    const glm::vec3 letters = SB::ParseFloat3("abc 1 2");
    EXPECT_EQ(letters, glm::vec3(0.0f));
    EXPECT_EQ(SB::ParseFloat4("1 -2 3.5 4e1"), glm::vec4(1.0f, -2.0f, 3.5f, 40.0f));
    const char* cursor = "- 5";
    EXPECT_EQ(SB::ParseFloat(cursor), 0.0f);
    EXPECT_STREQ(cursor, " 5"); // after the sign
}

TEST(StripLeadingHashes, Texts)
{
    EXPECT_EQ(SB::StripLeadingHashes("##scene"), "scene");
    EXPECT_EQ(SB::StripLeadingHashes("scene#1"), "scene#1");
    EXPECT_EQ(SB::StripLeadingHashes("#"), "");
    EXPECT_EQ(SB::StripLeadingHashes(""), "");
}

TEST_F(SceneModelTest, HierarchyLoadsBackAsDescribed)
{
    const std::unique_ptr<SceneNode> root = Load("Hierarchy.bdae", true);
    EXPECT_EQ(root->GetName(), "root");
    EXPECT_TRUE(root->GetModelFlag());
    ASSERT_EQ(root->GetChildCount(), 2u);
    SceneNode* body = root->GetChild(0);
    EXPECT_EQ(body->GetName(), "Body");
    EXPECT_EQ(root->GetChild(1)->GetName(), "Arm");
    EXPECT_TRUE(body->GetModelFlag()); // inherited

    // "matrix" wins over "translate"; its numbers are rows.
    glm::mat4 bodyMatrix(1.0f);
    bodyMatrix[3] = glm::vec4(5.0f, 6.0f, 7.0f, 1.0f);
    ExpectMatrixNear(body->GetLocalMatrices().front(), bodyMatrix);

    ASSERT_EQ(body->GetChildCount(), 2u);
    SceneNode* arm = body->GetChild(0);
    // T x R x S: 90 degrees about +Z of the unnormalised axis (0, 0, 2).
    glm::mat4 armMatrix(0.0f);
    armMatrix[0] = glm::vec4(0.0f, 2.0f, 0.0f, 0.0f);
    armMatrix[1] = glm::vec4(-2.0f, 0.0f, 0.0f, 0.0f);
    armMatrix[2] = glm::vec4(0.0f, 0.0f, 2.0f, 0.0f);
    armMatrix[3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    ExpectMatrixNear(arm->GetLocalMatrices().front(), armMatrix);
    // The world matrix goes through the parent.
    glm::mat4 armWorld = armMatrix;
    armWorld[3] = glm::vec4(6.0f, 8.0f, 10.0f, 1.0f);
    ExpectMatrixNear(arm->GetWorldMatrix(), armWorld);

    // The unnamed child is named after its parent and its place; a zero rotation axis turns
    // nothing; a geometry that does not exist gives no proxies.
    SceneNode* unnamed = body->GetChild(1);
    EXPECT_EQ(unnamed->GetName(), "Body-1");
    ExpectMatrixNear(unnamed->GetLocalMatrices().front(), glm::mat4(1.0f));
    ASSERT_EQ(unnamed->GetChildCount(), 1u);
    EXPECT_EQ(unnamed->GetChild(0)->GetName(), "Hand");
    EXPECT_TRUE(unnamed->GetChild(0)->GetProxies().empty());

    // Depth-first, in child order: the Arm inside Body comes before the top-level Arm.
    EXPECT_EQ(root->FindChild("Arm"), arm);

    // Two sub-meshes, no factory: two proxies without material instances.
    ASSERT_EQ(arm->GetProxies().size(), 2u);
    EXPECT_EQ(arm->GetProxies()[0].GetMaterialInstance(), nullptr);
    const auto& geometries = m_scene.GetGeometries();
    ASSERT_EQ(geometries.count("Box-mesh"), 1u);
    const std::vector<SB::SubMesh>& subMeshes = geometries.at("Box-mesh");
    ASSERT_EQ(subMeshes.size(), 2u);
    EXPECT_EQ(subMeshes[0].symbol, "Red-material");
    EXPECT_EQ(subMeshes[1].symbol, "Unbound");
    EXPECT_EQ(arm->GetProxies()[0].GetMesh(), subMeshes[0].mesh);

    EXPECT_EQ(m_scene.GetTextMap().at("author"), "tests");
    EXPECT_EQ(m_scene.GetMaterialBindings().at("Red-material"), "Red");
    EXPECT_EQ(m_scene.GetMaterials().at("Red").channels[SB::ModelMaterial::DIFFUSE].color,
              glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(SceneModelTest, BoxVertexAndIndexBytes)
{
    const std::unique_ptr<SceneNode> root = Load("Hierarchy.bdae");
    const SB::Mesh& box = *m_scene.GetGeometries().at("Box-mesh")[0].mesh;
    // Position, normal (3 bytes and a pad byte), uv: 24 bytes; four vertices per face.
    EXPECT_EQ(box.m_stride, 24);
    EXPECT_EQ(box.m_positionOffset, 0);
    EXPECT_EQ(box.m_normalOffset, 12);
    EXPECT_EQ(box.m_uvOffset, 16);
    EXPECT_EQ(box.m_uv2Offset, -1);
    EXPECT_EQ(box.m_alphaOffset, -1);
    EXPECT_EQ(box.m_colorOffset, -1);
    ASSERT_EQ(box.m_verticesCount, 24);
    ASSERT_EQ(box.m_indicesCount, 36);
    ASSERT_NE(box.m_rawShortIndices, nullptr);
    EXPECT_EQ(box.m_rawIntIndices, nullptr);
    for (int face = 0; face < 6; ++face)
    {
        const uint16_t expected[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(box.m_rawShortIndices[face * 6 + i], face * 4 + expected[i]);
    }
    // Every corner of a 2-unit box lies at +-1, and its normal byte along the face's axis is
    // +-127 with the sign of that coordinate.
    for (int v = 0; v < 24; ++v)
    {
        const uint8_t* vertex = box.m_rawVertices.get() + v * 24;
        float position[3];
        std::memcpy(position, vertex, 12);
        const int8_t* normal = reinterpret_cast<const int8_t*>(vertex + 12);
        int axis = -1;
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_FLOAT_EQ(std::abs(position[c]), 1.0f);
            if (normal[c] != 0)
            {
                EXPECT_EQ(std::abs(normal[c]), 127);
                axis = c;
            }
        }
        ASSERT_GE(axis, 0) << "vertex " << v;
        EXPECT_EQ(normal[axis] > 0, position[axis] > 0.0f) << "vertex " << v;
    }
}

TEST_F(SceneModelTest, IndexWidthFollowsTheIndexCount)
{
    for (const auto& [name, count, wide] :
         {std::tuple{"Indices16.bdae", 65535, false}, std::tuple{"Indices32.bdae", 65536, true}})
    {
        SB::Scene scene;
        const std::unique_ptr<SceneNode> root(scene.LoadModel(std::string("testmodels/") + name, false));
        const SB::Mesh& mesh = *scene.GetGeometries().at("Pattern")[0].mesh;
        ASSERT_EQ(mesh.m_indicesCount, count) << name;
        ASSERT_EQ(mesh.m_verticesCount, 300);
        ASSERT_EQ(mesh.m_rawIntIndices != nullptr, wide) << name;
        ASSERT_EQ(mesh.m_rawShortIndices != nullptr, !wide) << name;
        // The writer's pattern: index i is i mod 300, vertex i is (i, 2i, 3i).
        for (int i = 0; i < count; ++i)
        {
            const int index = wide ? mesh.m_rawIntIndices[i] : mesh.m_rawShortIndices[i];
            ASSERT_EQ(index, i % 300) << name << " index " << i;
        }
        for (int v = 0; v < 300; ++v)
        {
            float position[3];
            std::memcpy(position, mesh.m_rawVertices.get() + v * 12, 12);
            ASSERT_EQ(position[0], float(v));
            ASSERT_EQ(position[1], float(2 * v));
            ASSERT_EQ(position[2], float(3 * v));
        }
        ASSERT_EQ(root->GetChildCount(), 1u);
        EXPECT_EQ(root->GetChild(0)->GetProxies().size(), 1u);
    }
}

TEST_F(SceneModelTest, MaterialRecordChannelsInTheirPlaces)
{
    const std::unique_ptr<SceneNode> root = Load("Materials.bdae");
    const SB::ModelMaterial& m = m_scene.GetMaterials().at("Everything");
    using M = SB::ModelMaterial;
    EXPECT_EQ(m.value, 42);
    EXPECT_EQ(m.channels[M::EMISSION].texture, "glow_lm.tga");
    EXPECT_EQ(m.channels[M::EMISSION].kind, 2);
    EXPECT_FLOAT_EQ(m.channels[M::EMISSION].value, 1.5f);
    EXPECT_EQ(m.channels[M::EMISSION].color, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(m.channels[M::AMBIENT].kind, 7);
    EXPECT_EQ(m.channels[M::AMBIENT].color, glm::vec4(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ(m.channels[M::DIFFUSE].texture, "wall.png");
    EXPECT_EQ(m.channels[M::DIFFUSE].kind, 2);
    EXPECT_FLOAT_EQ(m.channels[M::SPECULAR].value, 2.0f);
    EXPECT_FLOAT_EQ(m.channels[M::SHININESS].value, 20.0f);
    EXPECT_EQ(m.channels[M::REFLECTIVE].color, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(m.channels[M::REFLECTIVITY].value, 0.25f);
    EXPECT_EQ(m.channels[M::TRANSPARENT].kind, 3);
    EXPECT_EQ(m.channels[M::TRANSPARENCY].kind, 1);
    EXPECT_FLOAT_EQ(m.channels[M::TRANSPARENCY].value, 0.5f);
    EXPECT_FLOAT_EQ(m.channels[M::INDEX_OF_REFRACTION].value, 1.33f);
}

TEST_F(SceneModelTest, MissingFileGivesABareRootAndAnErrorLine)
{
    LvTest::ScopedLogCapture log;
    const std::unique_ptr<SceneNode> root = Load("NoSuchModel.bdae");
    EXPECT_EQ(root->GetName(), "root");
    EXPECT_EQ(root->GetChildCount(), 0u);
    EXPECT_NE(log.Text().find("Missing model file: testmodels/NoSuchModel.bdae"), std::string::npos) << log.Text();
}

// Every truncation and every flipped byte of a real file: no crash, no read past the bytes;
// a truncated file gives the bare root and one error line.
TEST_F(SceneModelTest, DamagedCopiesLoadWithoutACrash)
{
    const std::string original = LvTest::ReadWholeFile(MODELS / "testmodels" / "Hierarchy.bdae");
    ASSERT_GT(original.size(), 100u);
    const std::filesystem::path scratch = MODELS / "testmodels" / "Damaged.bdae";
    LvTest::ScopedDialogRecorder dialogs;
    for (size_t length = 0; length < original.size(); ++length)
    {
        LvTest::WriteWholeFile(scratch, original.substr(0, length));
        SB::Scene::Free();
        LvTest::ScopedLogCapture log;
        SB::Scene scene;
        const std::unique_ptr<SceneNode> root(scene.LoadModel("testmodels/Damaged.bdae", false));
        ASSERT_EQ(root->GetChildCount(), 0u) << "length " << length;
        ASSERT_NE(log.Text().find("Damaged model file"), std::string::npos) << "length " << length;
        ASSERT_TRUE(scene.GetGeometries().empty()) << "length " << length;
    }
    size_t bareRoots = 0;
    for (size_t position = 0; position < original.size(); ++position)
    {
        std::string copy = original;
        copy[position] = char(copy[position] ^ 0xA5);
        LvTest::WriteWholeFile(scratch, copy);
        SB::Scene::Free();
        SB::Scene scene;
        const std::unique_ptr<SceneNode> root(scene.LoadModel("testmodels/Damaged.bdae", false));
        bareRoots += root->GetChildCount() == 0 ? 1 : 0;
    }
    // Flipped counts and lengths are caught; flipped payload bytes still load.
    EXPECT_GT(bareRoots, 0u);
    EXPECT_LT(bareRoots, original.size());
    EXPECT_EQ(dialogs->AssertionCount(), 0u);
    std::filesystem::remove(scratch);
}

TEST_F(SceneModelTest, CacheKeepsTheBytesUntilFree)
{
    const std::filesystem::path scratch = MODELS / "testmodels" / "Cached.bdae";
    std::filesystem::copy_file(MODELS / "testmodels" / "Hierarchy.bdae", scratch,
                               std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<SceneNode> first = Load("Cached.bdae");
    EXPECT_EQ(first->GetChildCount(), 2u);
    std::filesystem::remove(scratch);
    // Read from the cache: the file is gone.
    std::unique_ptr<SceneNode> second = Load("Cached.bdae");
    EXPECT_EQ(second->GetChildCount(), 2u);
    SB::Scene::Free();
    std::unique_ptr<SceneNode> third = Load("Cached.bdae");
    EXPECT_EQ(third->GetChildCount(), 0u);
}

} // namespace
