// Materials on a real program: parameters in name order with their slots, instances that
// start from the defaults, shared global values, XML values of the wrong size or kind, typed
// setters on the wrong type, and what Bind uploads.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <pugixml.hpp>

#include "scenegltest.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbscene/sbparameter.h"
#include "sbframework/sbshader/shader.h"
#include "testsupport.h"

namespace
{

using SB::Material;
using SB::MaterialLibrary;
using SB::Parameter;
using SB::ValueBuffer;

// Each uniform is used in the result, since a GLSL linker may drop unused ones and they would then
// be no parameters. u_b is declared before u_a, so the order expected below cannot simply be that
// of the source.
const char* const VERTEX = R"(#version 330 core
in vec3 a_pos;
uniform vec3 u_b;
uniform float u_a;
uniform mat4 u_m;
uniform vec3 u_sunDirection;
void main()
{
    gl_Position = u_m * vec4(a_pos * u_b * u_a + u_sunDirection, 1.0);
}
)";

// Both samplers are read for the same reason: an unread one could vanish from the program and
// shift the parameter indices.
const char* const FRAGMENT = R"(#version 330 core
uniform samplerCube u_cube;
uniform sampler2D u_texture;
out vec4 fragColor;
void main()
{
    fragColor = texture(u_cube, vec3(1.0)) + texture(u_texture, vec2(0.5));
}
)";

// A slot is four raw bytes, so the bits are copied, not converted. at() throws for a slot past the
// end instead of reading beyond the buffer.
float FloatAt(const ValueBuffer& values, uint32_t slot)
{
    float value = 0.0f;
    std::memcpy(&value, &values.at(slot), 4);
    return value;
}

// Builds one program per test. Load then makes materials on it, so several materials in a test
// share the shader but not their default values.
class MaterialTest : public LvTest::SceneGLTest
{
protected:
    void SetUp() override
    {
        LvTest::SceneGLTest::SetUp();
        // A skip in the base only ends the base's SetUp; without this return the shader would be
        // built regardless.
        if (IsSkipped())
            return;
        m_shader.LoadFromSources("", "material test", VERTEX, FRAGMENT);
        ASSERT_NE(m_shader.GetProgram(), SB::Shader::NO_PROGRAM);
    }

    // Wraps the given parameter elements in a material element and lets the material read them.
    // The document ends with this function, so what the material needs later has to be in its own
    // values by then.
    std::shared_ptr<Material> Load(const std::string& parameters)
    {
        const std::string xml = "<material name=\"Test\">" + parameters + "</material>";
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(xml.c_str()));
        std::shared_ptr<Material> material = MaterialLibrary::GetInstance().CreateMaterial("Test", &m_shader);
        material->ReadParameters(document.child("material"));
        return material;
    }

    // Handed to the materials by address; an instance's GetShader gives back this same pointer.
    SB::Shader m_shader;
};

TEST_F(MaterialTest, ParametersInNameOrderWithTheirSlots)
{
    std::shared_ptr<Material> material = Load("");
    // u_a, u_b, u_cube, u_m, u_sunDirection, u_texture by byte order of the names.
    ASSERT_EQ(material->GetParameterCount(), 6);
    // A slot is the sum of the sizes before it: u_a takes slot 0, u_b 1 to 3, u_cube none, u_m 4
    // to 19, u_sunDirection 20 to 22 and u_texture 23. With no slot of its own, u_cube shows the
    // same number as u_m.
    const struct
    {
        const char* name;
        int32_t index;
        uint32_t slot;
    } expected[] = {{"u_a", 0, 0},  {"u_b", 1, 1},  {"u_cube", 2, 4},
                    {"u_m", 3, 4},  {"u_sunDirection", 4, 20}, {"u_texture", 5, 23}};
    for (const auto& e : expected)
    {
        EXPECT_EQ(material->GetParameterIndex(e.name), e.index) << e.name;
        EXPECT_EQ(material->GetParameter(e.name)->GetSlot(), e.slot) << e.name;
    }
    EXPECT_EQ(material->GetParameterIndex("u_missing"), -1);
    EXPECT_EQ(material->GetParameter("u_missing"), nullptr);
    // The cube-map sampler takes no slot.
    EXPECT_EQ(Parameter::SlotCount(material->GetParameter("u_cube")->GetType()), 0u);

    // Instances: four bytes per slot, starting from the (zero) defaults.
    std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance("one");
    // 24 slots of four bytes.
    EXPECT_EQ(instance->m_values.size() * 4, 96u);
    EXPECT_EQ(instance->m_values, ValueBuffer(24, 0));
    EXPECT_EQ(instance->m_material, material);
    EXPECT_EQ(instance->GetShader(), &m_shader);
}

// First the values that fit, then a table of ones that must leave the defaults untouched.
TEST_F(MaterialTest, XmlValuesOfTheRightTypeOnly)
{
    LvTest::ScopedLogCapture log;
    std::shared_ptr<Material> material = Load(R"(
        <parameter name="u_a" type="float" value="2.5" />
        <parameter name="u_b" type="vec3" value="1 2 3" />
        <parameter name="u_m" type="mat4" value="1 0 0 0 0 1 0 0 0 0 1 0 7 8 9 1" />
        <parameter name="u_texture" type="sampler2D" value="3" />
        <parameter name="u_nothing" type="float" value="9" />)");
    // u_nothing is not in the program, so it has no slot; its element must pass without disturbing
    // the others.
    const ValueBuffer& defaults = material->GetDefaultValues();
    EXPECT_EQ(FloatAt(defaults, 0), 2.5f);
    EXPECT_EQ(FloatAt(defaults, 3), 3.0f);
    // The matrix starts at slot 4 and is stored by columns, so the last group of the text, "7 8 9
    // 1", begins 12 slots further on.
    EXPECT_EQ(FloatAt(defaults, 4 + 12), 7.0f); // column 3, row 0
    // A sampler's value is kept as an integer, not as the bits of a float.
    EXPECT_EQ(int32_t(defaults.at(23)), 3);
    // A new instance starts from these values.
    EXPECT_EQ(material->CreateInstance("copy")->m_values, defaults);
    EXPECT_EQ(log.Text().find("does not fit"), std::string::npos);

    // Texts naming another size or kind write nothing (the following slots and the end of
    // the buffer stay as they were).
    const struct
    {
        const char* name;
        const char* type;
        const char* value;
    } refused[] = {
        {"u_a", "vec3", "5 5 5"},          {"u_texture", "mat4", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
        {"u_a", "int", "4"},               {"u_texture", "samplerCube", "1"},
        {"u_b", "vec4", "5 5 5 5"},        {"u_cube", "samplerCube", "2"},
        {"u_a", "double", "1"},            {"u_texture", "float", "1"},
    };
    for (const auto& r : refused)
    {
        std::shared_ptr<Material> other = Load(std::string("<parameter name=\"") + r.name + "\" type=\"" + r.type +
                                               "\" value=\"" + r.value + "\" />");
        // Comparing the whole buffer also catches a write that lands in a neighbour's slots.
        EXPECT_EQ(other->GetDefaultValues(), ValueBuffer(24, 0)) << r.name << " " << r.type;
    }
}

TEST_F(MaterialTest, SettersOnAnotherTypeWriteNothing)
{
    // Collects the assertions that the setters raise, so that they can be counted below.
    LvTest::ScopedDialogRecorder dialogs;
    std::shared_ptr<Material> material = Load("");
    const Parameter& a = *material->GetParameter("u_a");
    const Parameter& m = *material->GetParameter("u_m");
    const Parameter& texture = *material->GetParameter("u_texture");
    ValueBuffer values(24, 0);
    m.SetMat4(values, glm::mat4(2.0f));
    // Slot 4 is the first element of u_m, on the diagonal that glm::mat4(2.0f) fills with 2.
    EXPECT_EQ(FloatAt(values, 4), 2.0f);
    values.assign(24, 0);
    texture.SetInt(values, 5);
    EXPECT_EQ(values.at(23), 5u);
    // Taken before the wrong calls, to show that setters of the right type raise nothing.
    EXPECT_EQ(dialogs->AssertionCount(), 0u);

    values.assign(24, 0);
    // Four wrong calls: written blindly, the first would cover slots 0 to 15, and the third would
    // run from slot 23 past the end.
    a.SetMat4(values, glm::mat4(1.0f));
    a.SetVec3(values, glm::vec3(1.0f));
    texture.SetMat4(values, glm::mat4(1.0f));
    texture.SetFloat(values, 1.0f);
    EXPECT_EQ(values, ValueBuffer(24, 0));
    EXPECT_EQ(dialogs->CountAssertions("GetType() == Shader::SB_FLOAT_MAT4"), 2u);
    EXPECT_EQ(dialogs->CountAssertions("GetType() == Shader::SB_FLOAT_VEC3"), 1u);
    // This text is also the beginning of the mat4 and vec3 ones, so it counts two, one and the
    // single SetFloat: four.
    EXPECT_EQ(dialogs->CountAssertions("GetType() == Shader::SB_FLOAT"), 4u); // the mat4 and vec3 texts too

    // A buffer too short for the slot (another material's values) is not written past.
    ValueBuffer shortValues(19, 0); // u_m needs slots 4 to 19
    // One slot short, and nothing at all is written, not even the 15 elements that would fit.
    m.SetMat4(shortValues, glm::mat4(3.0f));
    EXPECT_EQ(shortValues, ValueBuffer(19, 0));
}

TEST_F(MaterialTest, GlobalsAreSharedAndBindUploadsEverything)
{
    std::shared_ptr<Material> first = Load(R"(<parameter name="u_sunDirection" type="vec3" value="1 1 1" global="true" />)");
    // "yes" counts as true as well as "true". Its value of 0 0 0 does not matter for what follows,
    // because the shared value is set after both loads.
    std::shared_ptr<Material> second = Load(R"(<parameter name="u_sunDirection" type="vec3" value="0 0 0" global="yes" />)");
    MaterialLibrary& library = MaterialLibrary::GetInstance();
    Parameter* global = library.FindGlobalParameter("u_sunDirection");
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->IsGlobal());
    EXPECT_TRUE(first->GetParameter("u_sunDirection")->IsGlobal());
    EXPECT_EQ(first->GetParameter("u_sunDirection")->GetSlot(), second->GetParameter("u_sunDirection")->GetSlot());
    // Global values live in the library's buffer and not in an instance's, so this one write must
    // reach both materials.
    global->SetVec3(library.GetGlobalValues(), glm::vec3(0.25f, 0.5f, 0.75f));

    for (const std::shared_ptr<Material>& material : {first, second})
    {
        std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance("drawn");
        // Two ways to the same buffer: through the parameter with the values passed in, and
        // through the instance by name.
        material->GetParameter("u_a")->SetFloat(instance->m_values, 4.0f);
        instance->SetVec3("u_b", glm::vec3(1.0f, 2.0f, 3.0f));
        // A name the program lacks must be ignored, without a GL error at the end.
        instance->SetVec3("u_unknown", glm::vec3(1.0f));
        instance->Bind();
        EXPECT_EQ(SB::Shader::GetCurrentProgram(), m_shader.GetProgram());
        float sun[3] = {};
        // Read back from the program, since the values in memory would not show whether Bind
        // uploaded them.
        glGetUniformfv(m_shader.GetProgram(), m_shader.GetParameter("u_sunDirection").location, sun);
        // 0.25, 0.5 and 0.75 are exact in binary, so they come back unchanged.
        EXPECT_EQ(glm::vec3(sun[0], sun[1], sun[2]), glm::vec3(0.25f, 0.5f, 0.75f));
        float a = 0.0f;
        glGetUniformfv(m_shader.GetProgram(), m_shader.GetParameter("u_a").location, &a);
        EXPECT_EQ(a, 4.0f);
        float b[3] = {};
        glGetUniformfv(m_shader.GetProgram(), m_shader.GetParameter("u_b").location, b);
        EXPECT_EQ(b[2], 3.0f);
        instance->Unbind();
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

// Without a shader there are no parameters and no values, and Bind and Unbind must still be
// callable and leave no GL error.
TEST_F(MaterialTest, MaterialWithoutAProgram)
{
    std::shared_ptr<Material> material = MaterialLibrary::GetInstance().CreateMaterial("none", nullptr);
    EXPECT_EQ(material->GetParameterCount(), 0);
    std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance("empty");
    EXPECT_TRUE(instance->m_values.empty());
    instance->Bind();
    instance->Unbind();
    EXPECT_TRUE(DrainGLErrors().empty());
}

} // namespace
