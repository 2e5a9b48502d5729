// The material factory over the resources' Materials.xml: the rules as a table, texture
// names, a later material of the same name, and a material the list lacks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scenegltest.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbscene/materialfactory.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/modelmaterial.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texture.h"
#include "testsupport.h"

namespace
{

using SB::ModelMaterial;

// Reading a material list builds its shader programs, so these tests need the GL context of the
// base.
class MaterialFactoryTest : public LvTest::SceneGLTest
{
};

// Lets a test write its list in place and read it through the same handle type as a file.
SB::FileHandle MemoryList(const std::string& xml)
{
    return SB::FileHandle(new MemoryFileCopy(xml.data(), xml.size()), "Materials.xml");
}

// The three leading numbers are channel kinds: in the cases below 2 makes a channel count as a
// texture and 0 as a colour. Every record carries all the texture names, so the kinds alone decide
// which are used.
ModelMaterial Record(int emission, int ambient, int diffuse, int transparencyKind, float transparency)
{
    ModelMaterial m;
    m.channels[ModelMaterial::EMISSION] = {emission, glm::vec4(0.0f), 0.0f, "a_lm.tga"};
    m.channels[ModelMaterial::AMBIENT] = {ambient, glm::vec4(0.0f), 0.0f, "amb.png"};
    m.channels[ModelMaterial::DIFFUSE] = {diffuse, glm::vec4(0.5f), 0.0f, "a.tga"};
    m.channels[ModelMaterial::TRANSPARENCY] = {transparencyKind, glm::vec4(0.0f), transparency, ""};
    return m;
}

TEST_F(MaterialFactoryTest, RulesPickTheMaterialAndTextures)
{
    MaterialFactory factory;
    factory.LoadMaterialList();
    ASSERT_EQ(factory.GetMaterialCount(), 5u);
    for (const char* name : {"GlassDisplay", "UnlitTexture", "LitTextureLightmap", "LitTexture", "LitColor"})
    {
        ASSERT_NE(factory.GetMaterial(name), nullptr) << name;
        // Being listed is not enough: the shader files of each material must also have built.
        EXPECT_NE(factory.GetMaterial(name)->GetShader()->GetProgram(), SB::Shader::NO_PROGRAM) << name;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rules are tried in order. A transparency of kind 1 above 0.8 gives glass whatever the
    // other channels say: 0.81 does, 0.8 does not, and NaN does, so the test cannot be a plain
    // "greater than". Then a colour diffuse gives LitColor, an ambient texture gives UnlitTexture,
    // an emission texture gives the lightmap material, and LitTexture is left.
    const struct
    {
        ModelMaterial record;
        const char* instance;
        std::vector<std::string> textures; // in unit order, as the texture cache is asked
    } cases[] = {
        {Record(2, 2, 2, 1, 0.81f), "MaterialFactoryGlassDisplay", {}},
        {Record(2, 2, 2, 1, nan), "MaterialFactoryGlassDisplay", {}},
        {Record(0, 0, 0, 1, 0.8f), "MaterialFactoryLitColor", {}},
        // A colour diffuse channel wins over an ambient texture.
        {Record(0, 2, 0, 0, 0.0f), "MaterialFactoryLitColor", {}},
        // Kind 2 but a value of 0.9: only kind 1 reads the value.
        {Record(0, 0, 2, 2, 0.9f), "MaterialFactoryLitTexture", {"a.pvr"}},
        {Record(2, 2, 2, 0, 0.0f), "MaterialFactoryUnlitTexture", {"amb.pvr"}},
        {Record(2, 0, 2, 1, 0.5f), "MaterialFactoryLitTextureLightmap", {"a.pvr", "a_lm.pvr"}},
    };
    for (const auto& c : cases)
    {
        // Made anew for each case, so requests from the case before are not counted.
        LvTest::ScopedDialogRecorder dialogs;
        std::shared_ptr<SB::MaterialInstance> instance = factory.CreateMaterialInstance(c.record, "symbol");
        ASSERT_NE(instance, nullptr) << c.instance;
        EXPECT_EQ(instance->m_name, c.instance);
        // A texture whose file is absent still takes its place in the list, which keeps the units
        // in order.
        ASSERT_EQ(instance->m_textures.size(), c.textures.size()) << c.instance;
        // The files do not exist: the texture cache names each in its assertion, in order.
        const std::vector<SB::Platform::DialogRequest> requests = dialogs->Requests();
        // Fatal on a mismatch, because the loop below indexes the requests by texture.
        ASSERT_EQ(requests.size(), c.textures.size()) << c.instance;
        for (size_t i = 0; i < c.textures.size(); ++i)
            EXPECT_NE(requests[i].text.find("'" + c.textures[i] + "'"), std::string::npos) << requests[i].text;
    }
}

TEST_F(MaterialFactoryTest, ExistingTextureIsLoaded)
{
    MaterialFactory factory;
    factory.LoadMaterialList();
    ModelMaterial record;
    // The other channels keep their defaults, which lead to the plain textured material. The .png
    // name is looked up as panel_checker.pvr.
    record.channels[ModelMaterial::DIFFUSE] = {2, glm::vec4(0.0f), 0.0f, "panel_checker.png"};
    LvTest::ScopedDialogRecorder dialogs;
    std::shared_ptr<SB::MaterialInstance> instance = factory.CreateMaterialInstance(record, "panel");
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->m_textures.size(), 1u);
    // The width comes from the file itself, so it shows that the image was really read.
    EXPECT_EQ(instance->m_textures[0]->GetWidth(), 64u);
    EXPECT_EQ(dialogs->AssertionCount(), 0u);
}

// The last three characters are replaced with "pvr", whatever they are: "wall.png" keeps "wall.",
// "abc" keeps nothing, and a name shorter than three characters gives just "pvr". It needs no GL
// context.
TEST(MaterialFactoryNames, TextureNames)
{
    EXPECT_EQ(MaterialFactory::TextureName("wall.png"), "wall.pvr");
    EXPECT_EQ(MaterialFactory::TextureName("a_lm.tga"), "a_lm.pvr");
    EXPECT_EQ(MaterialFactory::TextureName("ab"), "pvr");
    EXPECT_EQ(MaterialFactory::TextureName("abc"), "pvr");
    EXPECT_EQ(MaterialFactory::TextureName(""), "pvr");
}

TEST_F(MaterialFactoryTest, LaterMaterialWinsAndMissingMaterialsGiveNoInstance)
{
    MaterialFactory factory;
    // Two entries share a name and one element is no material, so a single material remains.
    factory.ReadMaterialList(MemoryList(R"(<?xml version="1.0"?>
<materials>
  <material name="LitColor"><shader vs="ModelSingle.vs" fs="LitColor.fs" /></material>
  <other name="LitTexture" />
  <material name="LitColor"><shader vs="ModelInstanced.vs" fs="LitColor.fs" /></material>
</materials>)"));
    ASSERT_EQ(factory.GetMaterialCount(), 1u);
    // The list gives the vertex shader first, GetShader takes the fragment shader first. Equal
    // pointers show that the second entry is the one in force.
    EXPECT_EQ(factory.GetMaterial("LitColor")->GetShader(),
              SB::ShaderManager::GetInstance().GetShader("LitColor.fs", "ModelInstanced.vs"));

    LvTest::ScopedLogCapture log;
    ModelMaterial textured;
    // A diffuse texture alone asks for LitTexture, which this list has only under another element
    // name.
    textured.channels[ModelMaterial::DIFFUSE].kind = 2;
    EXPECT_EQ(factory.CreateMaterialInstance(textured, "sym"), nullptr);
    EXPECT_NE(log.Text().find("'LitTexture' for 'sym' is missing"), std::string::npos) << log.Text();
    // A default record falls to LitColor, which the list does have.
    EXPECT_NE(factory.CreateMaterialInstance(ModelMaterial(), "plain"), nullptr);

    // A list that does not parse gives what was found: here one unnamed material whose
    // program (no files) is not built, still entered.
    MaterialFactory broken;
    broken.ReadMaterialList(MemoryList("<materials><material name="));
    ASSERT_EQ(broken.GetMaterialCount(), 1u);
    EXPECT_EQ(broken.GetMaterial("")->GetShader()->GetProgram(), SB::Shader::NO_PROGRAM);
}

} // namespace
