// The FBX reader over generated binary (6100, 7400, 7500; raw and zlib arrays) and text files:
// record trees, failure reasons, typed values, triangulation and layers, scene objects, settings
// and animation, and concurrent loads.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fbxreader/fbxreader.h"
#include "meshfixturetesting.h"
#include "testsupport.h"

namespace
{

struct SceneDeleter
{
    void operator()(FBXR::Scene* scene) const { scene->Destroy(); }
};
using ScenePtr = std::unique_ptr<FBXR::Scene, SceneDeleter>;

ScenePtr LoadBytes(const std::string& bytes, uint32_t flags = uint32_t(FBXR::LoadFlags::Triangulate))
{
    FBXR::LastError = "";
    return ScenePtr(FBXR::Load(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), flags, nullptr,
                               nullptr));
}

ScenePtr LoadFixture(const std::string& name, uint32_t flags = uint32_t(FBXR::LoadFlags::Triangulate))
{
    return LoadBytes(LvTest::ReadWholeFile(MeshFixtures::Path(name)), flags);
}

std::vector<int> Chain(const FBXR::VertexLink& head)
{
    std::vector<int> out;
    for (const FBXR::VertexLink* link = &head; link != nullptr; link = link->next.get())
        out.push_back(link->index);
    return out;
}

TEST(FBXReader, BinaryAndTextCubesReadAlike)
{
    // The extras add what other writers put in: a byte array and a UV set without coordinates.
    for (const char* name : {"cube_7400.fbx", "cube_7500_zlib.fbx", "cube_text.fbx", "cube_writer_extras.fbx"})
    {
        SCOPED_TRACE(name);
        ScenePtr scene = LoadFixture(name);
        ASSERT_NE(scene, nullptr) << FBXR::LastError;
        ASSERT_EQ(scene->GetMeshCount(), 1);
        const FBXR::Mesh& mesh = *scene->GetMesh(0);
        EXPECT_STREQ(mesh.name, std::strcmp(name, "cube_text.fbx") == 0 ? "Model::cube" : "cube");
        const FBXR::Geometry& g = *mesh.GetGeometry();
        // Six quads: twelve triangles, one output corner each.
        ASSERT_EQ(g.GetVertexCount(), 36);
        ASSERT_EQ(g.GetIndexCount(), 36);
        for (int i = 0; i < 36; ++i)
            EXPECT_EQ(g.GetFaceIndices()[i], i % 3 == 2 ? -i - 1 : i);
        // The first quad (0, 3, 2, 1) fans into (0, 3, 2) and (0, 2, 1).
        const int expected[6] = {0, 3, 2, 0, 2, 1};
        const double cube[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                   {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        for (int c = 0; c < 6; ++c)
        {
            EXPECT_EQ(g.vertices[size_t(c)].x, cube[expected[c]][0]);
            EXPECT_EQ(g.vertices[size_t(c)].y, cube[expected[c]][1]);
            EXPECT_EQ(g.vertices[size_t(c)].z, cube[expected[c]][2]);
        }
        ASSERT_NE(g.GetUVs(0), nullptr);
        // UV index i % 4 of the polygon vertices 0, 1, 2, 3: corners 0, 1, 2, 0, 2, 3.
        EXPECT_EQ(g.GetUVs(0)[4].x, 1.0);
        EXPECT_EQ(g.GetUVs(0)[4].y, 1.0);
        EXPECT_EQ(g.GetUVs(0)[5].x, 0.0);
        EXPECT_EQ(g.GetUVs(0)[5].y, 1.0);
        EXPECT_EQ(g.GetUVs(1), nullptr);
        EXPECT_EQ(g.normals.size(), 36u);
        // Material mapped AllSame: no per-triangle numbers.
        EXPECT_EQ(g.GetMaterialIndices(), nullptr);
        ASSERT_EQ(mesh.GetMaterialCount(), 1);
        EXPECT_FLOAT_EQ(mesh.GetMaterial(0)->diffuseColor.g, 0.25f);
        EXPECT_EQ(mesh.GetMaterial(0)->GetTexture(FBXR::TextureSlot::Diffuse), nullptr);
    }
}

TEST(FBXReader, DamagedFilesFailWithTheirReasons)
{
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"cube_6100.fbx", "Unsupported FBX file format version. Minimum supported version is 6.2; the file's is 6.1 (6100)"},
        {"cube_6100_truncated.fbx",
         "Unsupported FBX file format version. Minimum supported version is 6.2; the file's is 6.1 (6100)"},
        // A text file of 6.1 by its header's version, not by the first line of its layout.
        {"cube_6100_text.fbx",
         "Unsupported FBX file format version. Minimum supported version is 6.2; the file's is 6.1 (6100)"},
        {"cube_7400_big_endian.fbx", "Unsupported FBX byte order: the file is big-endian binary FBX (its header's "
                                     "flag); only little-endian binary FBX is read"},
        // The record reader's reason reaches the caller.
        {"cube_unclosed.fbx", "Reading past the end"},
        {"bad_type.fbx", "Unknown property type"},
        {"deep.fbx", "Nesting too deep"},
        // Arrays whose count the stored bytes cannot hold are refused, not allocated.
        {"count_lie.fbx", "Failed to parse vertices"},
        {"zlib_lie.fbx", "Failed to parse vertices"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        FBXR::LastError = "not set";
        EXPECT_EQ(LoadFixture(c.file), nullptr);
        EXPECT_STREQ(FBXR::LastError, c.reason);
    }
    // Shorter than the binary header.
    EXPECT_EQ(LoadBytes(std::string("Kaydara FBX Binary  \0\x1a", 22)), nullptr);
    // The same bytes with a lower-case first letter are text, and fail as text.
    std::string lower = LvTest::ReadWholeFile(MeshFixtures::Path("cube_7400.fbx"));
    lower[0] = 'k';
    EXPECT_EQ(LoadBytes(lower), nullptr);
    EXPECT_STREQ(FBXR::LastError, "Unexpected character");
}

// The old Microsoft runtime's spellings of non-finite numbers, in arrays and in property lists:
// the values they name, with their sign, zeros of a fixed precision after the word included.
TEST(FBXReader, TextNonFiniteNumbersAreTheirValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* written;
        double value; // NaN: not a number of that sign
    } cases[] = {{"-1.#NAN", -NAN}, {"1.#INF", inf}, {"-0.#INF", -inf}, {"1.#IND", NAN},
                 {"-1.#IND", -NAN}, {"1.#QNAN", NAN}, {"1.#SNAN", NAN},  {"1.#INF00", inf}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.written);
        const std::string text = std::string("a: *3 {\n  a: 2.5,") + c.written + ",4\n}\nb: " + c.written + ", 7\n";
        ScenePtr scene = LoadBytes(text);
        ASSERT_NE(scene, nullptr) << FBXR::LastError;
        const FBXR::Record* a = scene->GetRootRecord()->firstChild;
        std::vector<double> values;
        ASSERT_TRUE(FBXR::ReadArray(*a->firstProperty, values));
        ASSERT_EQ(values.size(), 3u);
        const FBXR::Property* b = a->next->firstProperty;
        ASSERT_NE(b->next, nullptr);
        EXPECT_EQ(b->next->value.ToInt(), 7);
        for (const double read : {values[1], b->value.ToDouble()})
        {
            EXPECT_EQ(std::isnan(read), std::isnan(c.value));
            EXPECT_EQ(std::signbit(read), std::signbit(c.value));
            if (!std::isnan(c.value))
            {
                EXPECT_EQ(read, c.value);
            }
        }
        EXPECT_EQ(values[2], 4.0);
    }
}

TEST(FBXReader, TextFormCases)
{
    const struct
    {
        const char* text;
        const char* reason; // null: loads
    } cases[] = {
        // A sign or a point without a digit is no number; neither is any other character.
        {"a: +\n", "TODO"},
        {"a: .\n", "TODO"},
        {"a: ?\n", "TODO"},
        {"a : 1\n", "Unexpected character"},
        {"a: 1\n{\n}\n", "Unexpected character"},
        {"a:", "Unexpected end of file"},
        {"abc", "Unexpected end of file"},
        {"a: {\n; comment\n\n b: 1\n}\n", "Unexpected character"},
        {"a: {\n; comment\n b: 1\n}\n", nullptr},
        {"; comment\n\n\na: 1,\n; between\n 2\n", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ScenePtr scene = LoadBytes(c.text);
        if (c.reason != nullptr)
        {
            EXPECT_EQ(scene, nullptr);
            EXPECT_STREQ(FBXR::LastError, c.reason);
        }
        else
            EXPECT_NE(scene, nullptr) << FBXR::LastError;
    }
    // Star arrays: six whole numbers give 'l' with count 6; one decimal point makes 'd'.
    for (const auto& [text, type] : {std::pair<const char*, char>{"a: *6 {\n  a: 0,0,0,1,0,0\n}\n", 'l'},
                                     std::pair<const char*, char>{"a: *6 {\n  a: 0,0,0,1.5,0,0\n}\n", 'd'}})
    {
        ScenePtr scene = LoadBytes(text);
        ASSERT_NE(scene, nullptr);
        const FBXR::Record* a = scene->GetRootRecord()->firstChild;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->firstChild, nullptr);
        ASSERT_NE(a->firstProperty, nullptr);
        EXPECT_EQ(a->firstProperty->type, type);
        EXPECT_EQ(a->firstProperty->GetCount(), 6);
        std::vector<double> values;
        EXPECT_TRUE(FBXR::ReadArray(*a->firstProperty, values));
        EXPECT_EQ(values.size(), 6u);
        EXPECT_EQ(values[3], type == 'l' ? 1.0 : 1.5);
    }
    // A comment after a comma continues the property list; the number at the very end stops.
    ScenePtr scene = LoadBytes("a: 1,\n; between\n 2");
    ASSERT_NE(scene, nullptr);
    const FBXR::Record* a = scene->GetRootRecord()->firstChild;
    ASSERT_NE(a->GetProperty(1), nullptr);
    EXPECT_EQ(a->GetProperty(1)->value.ToInt(), 2);
    EXPECT_EQ(a->GetProperty(2), nullptr);
    // What writers produce: an exponent with its sign, white space before a comma, and an
    // embedded file's content after an empty first item, on the next line.
    const struct
    {
        const char* text;
        std::vector<std::string> values;
    } lists[] = {
        {"a: 1.5e+3\n", {"1.5e+3"}},
        {"a: 1 ,2\n", {"1", "2"}},
        {"a: ,\n \"QUJD\"\n", {"QUJD"}},
        {"a: 1, , 2\n", {"1", "2"}},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE(list.text);
        ScenePtr read = LoadBytes(list.text);
        ASSERT_NE(read, nullptr) << FBXR::LastError;
        std::vector<std::string> values;
        for (const FBXR::Property* p = read->GetRootRecord()->firstChild->firstProperty; p != nullptr; p = p->next)
            values.emplace_back(reinterpret_cast<const char*>(p->value.begin), p->value.Size());
        EXPECT_EQ(values, list.values);
    }
    EXPECT_EQ(LoadBytes("a: 1.5e+3\n")->GetRootRecord()->firstChild->firstProperty->value.ToDouble(), 1500.0);

    // An empty text is an empty scene.
    ScenePtr empty = LoadBytes("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetMeshCount(), 0);
    EXPECT_EQ(empty->GetRootObject(), nullptr);
    EXPECT_EQ(empty->GetFrameRate(), -1.0f);
}

TEST(FBXReader, NumbersOtherWritersShortenAreRead)
{
    // A text file as other writers put it: numbers with a leading '+', without the digits
    // before or after the point, and with an exponent but no point, in scalar properties and in
    // arrays alike.
    const std::string text = "; FBX 7.4.0 project file\n"
                             "FBXHeaderExtension:  {\n\tFBXHeaderVersion: +1003\n\tFBXVersion: 7400\n}\n"
                             "Objects:  {\n"
                             "\tGeometry: 10, \"Geometry::tri\", \"Mesh\" {\n"
                             "\t\tVertices: *9 {\n\t\t\ta: .5,+1,1.,-.25,2e0,0,+.5e+1,0,1\n\t\t}\n"
                             "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,+1,-3\n\t\t}\n"
                             "\t}\n"
                             "\tModel: +20, \"Model::tri\", \"Mesh\" {\n"
                             "\t\tProperties70:  {\n"
                             "\t\t\tP: \"GeometricTranslation\", \"Vector3D\", \"Vector\", \"\",.5,+1,1.\n"
                             "\t\t}\n\t}\n"
                             "\tMaterial: 30, \"Material::plain\", \"\" {\n"
                             "\t\tProperties70:  {\n"
                             "\t\t\tP: \"DiffuseColor\", \"Color\", \"\", \"A\",+.25,1e-1,-.0\n"
                             "\t\t\tP: \"DiffuseFactor\", \"Number\", \"\", \"A\",2E0\n"
                             "\t\t}\n\t}\n"
                             "}\n"
                             "Connections:  {\n\tC: \"OO\",10,+20\n\tC: \"OO\",+20,0\n\tC: \"OO\",30,20\n}\n";
    ScenePtr scene = LoadBytes(text);
    ASSERT_NE(scene, nullptr) << FBXR::LastError;
    ASSERT_EQ(scene->GetMeshCount(), 1);
    const FBXR::Mesh& mesh = *scene->GetMesh(0);
    const FBXR::Geometry& g = *mesh.GetGeometry();
    ASSERT_EQ(g.GetVertexCount(), 3);
    const double corners[3][3] = {{0.5, 1, 1}, {-0.25, 2, 0}, {5, 0, 1}};
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(g.vertices[size_t(c)].x, corners[c][0]) << c;
        EXPECT_EQ(g.vertices[size_t(c)].y, corners[c][1]) << c;
        EXPECT_EQ(g.vertices[size_t(c)].z, corners[c][2]) << c;
    }
    const FBXR::Matrix4 geometric = mesh.GetGeometricMatrix();
    EXPECT_EQ(geometric.m[12], 0.5);
    EXPECT_EQ(geometric.m[13], 1.0);
    EXPECT_EQ(geometric.m[14], 1.0);
    ASSERT_EQ(mesh.GetMaterialCount(), 1);
    EXPECT_FLOAT_EQ(mesh.GetMaterial(0)->diffuseColor.r, 0.25f);
    EXPECT_FLOAT_EQ(mesh.GetMaterial(0)->diffuseColor.g, 0.1f);
    EXPECT_FLOAT_EQ(mesh.GetMaterial(0)->diffuseColor.b, 0.0f);
    EXPECT_EQ(mesh.GetMaterial(0)->diffuseFactor, 2.0);

    // The forms' types and values one by one: a point or an exponent makes a double.
    const struct
    {
        const char* text;
        char type;
        double value;
    } numbers[] = {{".5", 'D', 0.5}, {"+1", 'L', 1}, {"1.", 'D', 1}, {"-.5", 'D', -0.5}, {"+2.5e+1", 'D', 25},
                   {"1e3", 'D', 1000}, {"-7", 'L', -7}};
    for (const auto& n : numbers)
    {
        SCOPED_TRACE(n.text);
        ScenePtr read = LoadBytes(std::string("a: ") + n.text + ", 4\n");
        ASSERT_NE(read, nullptr) << FBXR::LastError;
        const FBXR::Property* p = read->GetRootRecord()->firstChild->firstProperty;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->value.begin), p->value.Size()), n.text);
        EXPECT_EQ(p->type, n.type);
        EXPECT_EQ(p->value.ToDouble(), n.value);
        ASSERT_NE(p->next, nullptr);
        EXPECT_EQ(p->next->value.ToInt(), 4);
    }
}

TEST(FBXReader, ByteViewsAndRawContent)
{
    const uint8_t bytes[] = {'x'};
    EXPECT_TRUE(FBXR::ByteView().Equals(""));
    EXPECT_FALSE((FBXR::ByteView{bytes, bytes + 1, true}).Equals(""));
    const std::string longName(200, 'n');
    const auto* p = reinterpret_cast<const uint8_t*>(longName.data());
    char buffer[128];
    FBXR::ByteView{p, p + longName.size(), true}.CopyText(buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), std::string(127, 'n'));
    // Text numbers: a sign, a fraction and an exponent; a view without a number gives 0.
    const std::string text = "-12.5e1 rest";
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ((FBXR::ByteView{t, t + text.size(), false}).ToDouble(), -125.0);
    EXPECT_EQ((FBXR::ByteView{t, t + text.size(), false}).ToInt(), -12);
    EXPECT_EQ((FBXR::ByteView{t + 8, t + text.size(), false}).ToI64(), 0);
    // Binary values of the wrong width read as 0.
    EXPECT_EQ((FBXR::ByteView{p, p + 3, true}).ToInt(), 0);

    ScenePtr scene = LoadFixture("textured.fbx");
    ASSERT_NE(scene, nullptr) << FBXR::LastError;
    ASSERT_EQ(scene->GetEmbeddedMediaCount(), 1);
    const FBXR::ByteView content = scene->GetEmbeddedContent(0);
    ASSERT_GE(content.Size(), 4u);
    uint32_t length = 0;
    std::memcpy(&length, content.begin, 4);
    EXPECT_EQ(content.Size(), length + 4u);
    EXPECT_EQ(std::memcmp(content.begin + 4, "\x89PNG", 4), 0);
    EXPECT_TRUE(scene->GetEmbeddedFileName(0).Equals("C:\\textures\\red.png"));
    const FBXR::Texture* texture = scene->GetMesh(0)->GetMaterial(0)->GetTexture(FBXR::TextureSlot::Diffuse);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetEmbeddedContent().begin, content.begin);
    EXPECT_TRUE(texture->GetRelativeFileName().Equals("..\\textures\\red.png"));
    // Without its Video record the texture has no content.
    ScenePtr missing = LoadFixture("textured_missing.fbx");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetMesh(0)->GetMaterial(0)->GetTexture(FBXR::TextureSlot::Diffuse)->GetEmbeddedContent().Size(),
              0u);
}

TEST(FBXReader, TriangleFansLinksAndLayers)
{
    // Polygons: a triangle, two corners (left out), a quad and a pentagon, over six file
    // vertices of which the last is unused; materials 3, 5, 7, 9 by polygon.
    for (const char* name : {"polygons.fbx", "polygons_text.fbx"})
    {
        SCOPED_TRACE(name);
        ScenePtr scene = LoadFixture(name);
        ASSERT_NE(scene, nullptr) << FBXR::LastError;
        const FBXR::Geometry& g = *scene->GetMesh(0)->GetGeometry();
        EXPECT_EQ(g.toOldVertices, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 4, 0, 4, 3}));
        EXPECT_EQ(g.materialIndices, (std::vector<int>{3, 7, 7, 9, 9, 9}));
        ASSERT_EQ(g.toNewVertices.size(), 6u);
        EXPECT_EQ(Chain(g.toNewVertices[3]), (std::vector<int>{8, 17}));
        EXPECT_EQ(Chain(g.toNewVertices[4]), (std::vector<int>{14, 16}));
        EXPECT_EQ(Chain(g.toNewVertices[5]), (std::vector<int>{-1}));
        // The second set-0 layer replaced the first: UV index (position % 2) of each corner's
        // polygon vertex. Corner 6 (quad, position 5) takes 0.75, 1.0.
        ASSERT_EQ(g.uvs[0].size(), 18u);
        EXPECT_EQ(g.uvs[0][6].x, 0.75);
        EXPECT_EQ(g.uvs[0][3].x, 0.75);
        EXPECT_EQ(g.uvs[0][0].x, 0.25);
        // Normals through an index list whose last entry is past the data: the pentagon's last
        // corner (output 17) is zero.
        ASSERT_EQ(g.normals.size(), 18u);
        EXPECT_EQ(g.normals[16].z, 1.0);
        EXPECT_EQ(g.normals[17].z, 0.0);
        // Colours by file vertex: vertex 4 is (1.6, 1.7, 1.8, 1.9).
        ASSERT_EQ(g.colors.size(), 18u);
        EXPECT_DOUBLE_EQ(g.colors[14].x, 1.6);
        EXPECT_DOUBLE_EQ(g.colors[14].w, 1.9);
    }
    // Without triangulation: the file vertices, the indices as read, one value per polygon vertex.
    ScenePtr raw = LoadFixture("polygons.fbx", 0);
    ASSERT_NE(raw, nullptr) << FBXR::LastError;
    const FBXR::Geometry& g = *raw->GetMesh(0)->GetGeometry();
    EXPECT_EQ(g.GetVertexCount(), 6);
    EXPECT_EQ(g.indices, (std::vector<int>{0, 1, -3, 0, -2, 0, 1, 2, -4, 0, 1, 2, 4, -4}));
    EXPECT_EQ(g.normals.size(), 14u);
    EXPECT_EQ(g.normals[13].z, 0.0);

    std::vector<int> toOld, positions;
    FBXR::Triangulate({0, 1, 2, -4}, toOld, positions);
    EXPECT_EQ(toOld, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    // A lone two-corner polygon before a triangle leaves the triangle whole.
    FBXR::Triangulate({5, -7, 0, 1, -3}, toOld, positions);
    EXPECT_EQ(toOld, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(positions, (std::vector<int>{2, 3, 4}));
}

TEST(FBXReader, SceneSettingsTakesSkinsAndAnimation)
{
    for (const char* name : {"settings.fbx", "settings_text.fbx"})
    {
        SCOPED_TRACE(name);
        ScenePtr scene = LoadFixture(name);
        ASSERT_NE(scene, nullptr) << FBXR::LastError;
        EXPECT_EQ(scene->GetFrameRate(), 12.5f);
        EXPECT_EQ(scene->GetSettings().UpAxis, 2);
        EXPECT_FLOAT_EQ(scene->GetSettings().UnitScaleFactor, 2.54f);
        EXPECT_NEAR(scene->GetSettings().TimeSpanStop, 1.0, 1e-12);
        const FBXR::Take* take = scene->GetTake("Walk");
        ASSERT_NE(take, nullptr);
        EXPECT_TRUE(take->fileName.Equals("Walk.tak"));
        EXPECT_NEAR(take->localTimeTo, 1.0, 1e-12);
        EXPECT_NEAR(take->referenceTimeFrom, 0.5, 1e-12);
        EXPECT_EQ(scene->GetTake("Run"), nullptr);

        ASSERT_EQ(scene->GetMeshCount(), 1);
        const FBXR::Mesh& mesh = *scene->GetMesh(0);
        // Scaling 2 applied after the translation 1: the translation is 2.
        const FBXR::Matrix4 m = mesh.GetGeometricMatrix();
        EXPECT_DOUBLE_EQ(m.m[12], 2.0);
        EXPECT_DOUBLE_EQ(m.m[0], 2.0);

        // The cluster's weights: file vertex 0 (corners 0 and 3) twice, vertex 4 (unused)
        // dropped, vertex 2 (corners 2 and 4) twice.
        const FBXR::Skin* skin = mesh.GetGeometry()->GetSkin();
        ASSERT_NE(skin, nullptr);
        ASSERT_EQ(skin->GetClusterCount(), 1);
        const FBXR::Cluster& cluster = *skin->GetCluster(0);
        EXPECT_EQ(cluster.indices, (std::vector<int>{0, 3, 2, 4}));
        EXPECT_EQ(cluster.weights, (std::vector<double>{0.5, 0.5, 1.0, 1.0}));
        EXPECT_EQ(cluster.transform.m[0], 2.0);
        ASSERT_NE(cluster.link, nullptr);
        EXPECT_EQ(cluster.link->GetKind(), FBXR::ObjectKind::LimbNode);
        ASSERT_NE(cluster.link->nodeAttribute, nullptr);
        EXPECT_TRUE(cluster.link->nodeAttribute->GetAttributeType().Equals("Skeleton"));

        // Curve sampling: X between keys (0, 0), (1 s, 10), (2 s, 30); Y and Z their defaults.
        ASSERT_EQ(scene->GetAnimationStackCount(), 1);
        const FBXR::AnimationLayer* layer = scene->GetAnimationStack(0)->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        const FBXR::AnimationCurveNode* node = layer->GetCurveNode(*cluster.link, "Lcl Translation");
        ASSERT_NE(node, nullptr);
        const struct
        {
            double seconds, x;
        } samples[] = {{-1.0, 0.0}, {0.5, 5.0}, {1.5, 20.0}, {9.0, 30.0}};
        for (const auto& s : samples)
        {
            const FBXR::Vec3 v = node->GetLocalTransform(s.seconds);
            EXPECT_NEAR(v.x, s.x, 1e-4) << s.seconds;
            EXPECT_EQ(v.y, 6.0);
            EXPECT_EQ(v.z, 7.0);
        }
    }
}

TEST(FBXReader, ConcurrentLoadsKeepTheirOwnFailures)
{
    const std::string good = LvTest::ReadWholeFile(MeshFixtures::Path("textured.fbx"));
    const std::string old = LvTest::ReadWholeFile(MeshFixtures::Path("cube_6100.fbx"));
    const std::string text = LvTest::ReadWholeFile(MeshFixtures::Path("polygons_text.fbx"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 20; ++i)
                {
                    const std::string& bytes = (t + i) % 3 == 0 ? old : (t + i) % 3 == 1 ? good : text;
                    FBXR::LastError = "";
                    FBXR::Scene* scene =
                        FBXR::Load(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()),
                                   uint32_t(FBXR::LoadFlags::Triangulate), nullptr, nullptr);
                    const bool failed = &bytes == &old;
                    if ((scene == nullptr) != failed ||
                        (failed && std::strcmp(FBXR::LastError, "Unsupported FBX file format version. Minimum "
                                                                "supported version is 6.2; the file's is 6.1 "
                                                                "(6100)") != 0) ||
                        (!failed && FBXR::LastError[0] != '\0'))
                        ++wrong;
                    if (scene != nullptr)
                        scene->Destroy();
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);

    // A job runner that spreads the geometry jobs over threads gives the same geometry.
    const FBXR::JobRunner runner = [](FBXR::JobFunction function, void*, void* jobs, size_t size, size_t count)
    {
        std::vector<std::thread> workers;
        for (size_t j = 0; j < count; ++j)
            workers.emplace_back(function, static_cast<uint8_t*>(jobs) + j * size);
        for (std::thread& worker : workers)
            worker.join();
    };
    FBXR::Scene* scene = FBXR::Load(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()),
                                    uint32_t(FBXR::LoadFlags::Triangulate), runner, nullptr);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetMesh(0)->GetGeometry()->GetVertexCount(), 18);
    scene->Destroy();
}

} // namespace
