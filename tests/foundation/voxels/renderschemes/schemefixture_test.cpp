// Reading scheme files and compiling their variants, on small fixture files: enumeration
// order, fragment file names, rules, parameters and the failures of reading.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "renderschemestesting.h"
#include "scopedenv.h"

namespace
{

using Render = RenderSchemes::Render;

const char* const ORDER_XML = R"(<schemes>
  <global_option name="G" defines="g"/>
  <render name="Plain" fshader="order" vshader="fixture">
    <parameter type="float" name="F" uniform="u_f" default="0.5"/>
    <parameter type="int" name="I" uniform="u_i" default="1"/>
    <parameter type="vec2" name="V" uniform="u_v2" min="0 0" max="1 1" default="0.2 0.8"/>
    <parameter type="float" name="Missing" uniform="u_missing" default="2"/>
    <option name="A" defines="a" text="Option A" icon="a.png" hideif="B" addDivider="1"/>
    <option name="B" defines="b"/>
  </render>
  <render name="Ruled" fshader="order" vshader="fixture">
    <defaultDefines list="_d"/>
    <defaultDefines list="_ignored"/>
    <option name="A" defines="a"/>
    <option name="B" defines="b"/>
    <option_rule condition="a"><inactive name="B"/></option_rule>
    <option_rule condition="a"><active name="B"/></option_rule>
  </render>
</schemes>)";

const std::vector<std::string> ORDER_FILES = {"",     "-a",     "-b",     "-b-a",     "-g",     "-g-a",
                                              "-g-b", "-g-b-a", "_d",     "_d-b",     "_d-b-a", "_d-g",
                                              "_d-g-b", "_d-g-b-a"};
const char* const ORDER_UNIFORMS = "uniform float u_f;\nuniform vec2 u_v2;\nuniform vec3 u_i;";
const char* const ORDER_USE = "vec4(u_f, u_v2, u_i.x)";

class SchemeFixtureTest : public LvTest::RenderSchemesGLTest
{
};

std::string FileTag(const Render::Variant& variant, const std::vector<std::string>& candidates)
{
    for (const std::string& suffix : candidates)
    {
        std::string tag = suffix;
        for (char& c : tag)
            if (c == '-')
                c = '_';
        if (variant.shader->GetParameter("u_file" + tag).location != -1)
            return suffix;
    }
    return "?";
}

TEST_F(SchemeFixtureTest, VariantOrderFileNamesAndRules)
{
    LvTest::WriteFixture("order.xml", ORDER_XML, "fixture", "order", ORDER_FILES, ORDER_UNIFORMS, ORDER_USE);
    LvTest::ScopedLogCapture log;
    RenderSchemes::OpenSchemeFile("shaders/order.xml");
    for (Render& render : RenderSchemes::GetSchemeRenders())
        render.CompileAllVariants();
    const std::vector<Render>& renders = RenderSchemes::GetSchemeRenders();
    ASSERT_EQ(renders.size(), 2u);

    // Candidates in order of the combination number (bit k: option k; G is option 2); the
    // fragment suffix lists the enabled options from the highest number down.
    struct Row
    {
        std::vector<std::string> options;
        std::string file;
    };
    const std::vector<Row> plain = {
        {{}, ""},           {{"A"}, "-a"},           {{"B"}, "-b"},           {{"A", "B"}, "-b-a"},
        {{"G"}, "-g"},      {{"A", "G"}, "-g-a"},    {{"B", "G"}, "-g-b"},    {{"A", "B", "G"}, "-g-b-a"},
    };
    // The second rule for condition "a" replaced the first: A requires B.
    const std::vector<Row> ruled = {
        {{}, "_d"}, {{"B"}, "_d-b"}, {{"A", "B"}, "_d-b-a"}, {{"G"}, "_d-g"}, {{"B", "G"}, "_d-g-b"},
        {{"A", "B", "G"}, "_d-g-b-a"},
    };
    const std::vector<Row>* expected[] = {&plain, &ruled};
    for (size_t r = 0; r < 2; ++r)
    {
        SCOPED_TRACE(renders[r].GetName());
        const std::vector<Render::Variant>& variants = renders[r].GetVariants();
        ASSERT_EQ(variants.size(), expected[r]->size());
        for (size_t i = 0; i < variants.size(); ++i)
        {
            std::vector<std::string> names;
            for (const auto& option : variants[i].options)
                names.push_back(option.first);
            EXPECT_EQ(names, (*expected[r])[i].options) << i;
            EXPECT_EQ(FileTag(variants[i], ORDER_FILES), (*expected[r])[i].file) << i;
            EXPECT_NE(variants[i].shader->GetProgram(), SB::Shader::NO_PROGRAM);
        }
    }
    EXPECT_EQ(renders[1].GetDefaultDefines(), "_d") << "the first defaultDefines element only";
    // Compiling entered empty rules under the other defines it looked up.
    EXPECT_EQ(renders[1].GetRules().size(), 3u);
    EXPECT_TRUE(renders[1].GetRules().at("g").activated.empty());
    EXPECT_EQ(renders[1].GetRules().at("a").activated, std::vector<std::string>{"B"});
    EXPECT_TRUE(renders[1].GetRules().at("a").deactivated.empty());

    // Global options take part in compiling but are not the render's own.
    ASSERT_EQ(renders[0].GetOptions().size(), 2u);
    const Render::Option& a = renders[0].GetOptions()[0];
    EXPECT_EQ(a.text, "Option A");
    EXPECT_EQ(a.icon, "a.png");
    EXPECT_EQ(a.hideif, "B");
    EXPECT_EQ(a.addDivider, "1");

    // The "int" parameter is skipped; the others keep their order.
    Render plainRender = renders[0];
    ASSERT_EQ(plainRender.GetFloatVect().size(), 2u);
    EXPECT_EQ(plainRender.GetFloatVect()[0].name, "F");
    EXPECT_EQ(plainRender.GetFloatVect()[1].name, "Missing");
    EXPECT_EQ(plainRender.FindFloatParameter("I"), nullptr);
    EXPECT_EQ(plainRender.FindFloatParameter("f"), nullptr) << "names match exactly";
    EXPECT_EQ(plainRender.GetVect2()[0].value, glm::vec2(0.2f, 0.8f));

    const std::string text = log.Text();
    for (const char* line : {"Reading SchemeFile: shaders/order.xml", "loading: renderArray", "render: Plain",
                             "render: Ruled", "Compiling fixture order", "Variant -g-b-a", "Variant _d-b-a"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(SchemeFixtureTest, ReadingTwiceAppendsAndFreeEmptiesTheList)
{
    LvTest::WriteFixture("order.xml", ORDER_XML, "fixture", "order", ORDER_FILES, ORDER_UNIFORMS, ORDER_USE);
    RenderSchemes::OpenSchemeFile("shaders/order.xml");
    RenderSchemes::OpenSchemeFile("shaders/order.xml");
    EXPECT_EQ(RenderSchemes::GetSchemeRenders().size(), 4u);
    EXPECT_EQ(RenderSchemes::GetSchemeRenders()[2].GetName(), "Plain");
    EXPECT_EQ(RenderSchemes::GetSchemeRenders()[0].GetVariants().size(), 8u);
    // Free releases the list (and the palettes), so an engine started again reads anew.
    RenderSchemes::Free();
    EXPECT_TRUE(RenderSchemes::GetSchemeRenders().empty());
    EXPECT_TRUE(RenderSchemes::GetPalettes().empty());
    EXPECT_TRUE(RenderSchemes::GetOldPalettes().empty());
    RenderSchemes::OpenSchemeFile("shaders/order.xml");
    EXPECT_EQ(RenderSchemes::GetSchemeRenders().size(), 2u);
}

TEST_F(SchemeFixtureTest, MissingAndEmptyFilesChangeNothing)
{
    LvTest::WriteTextFile(LvTest::FixtureFolder() / "shaders" / "empty.xml", "");
    LvTest::WriteTextFile(LvTest::FixtureFolder() / "shaders" / "broken.xml", "not xml at all <<<");
    struct Case
    {
        const char* path;
        const char* error;
    };
    for (const Case& c : {Case{"shaders/none.xml", "Missing file: shaders/none.xml"},
                          Case{"shaders/empty.xml", "No root node in document!"}})
    {
        LvTest::ScopedLogCapture log;
        RenderSchemes::OpenSchemeFile(c.path);
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.error), std::string::npos) << c.path;
        EXPECT_NE(text.find("File:foundation/voxels/renderschemes/renderschemes\nline:"), std::string::npos);
        EXPECT_TRUE(RenderSchemes::GetSchemeRenders().empty());
        EXPECT_TRUE(RenderSchemes::GetPalettes().empty()) << "no palettes are loaded either";
    }
    // Whatever tree the parser produced is read: here, none with renders.
    RenderSchemes::OpenSchemeFile("shaders/broken.xml");
    EXPECT_TRUE(RenderSchemes::GetSchemeRenders().empty());

    // A missing fragment file leaves the variant in the list, without a program.
    LvTest::WriteTextFile(LvTest::FixtureFolder() / "shaders" / "lonely.xml",
                          R"(<s><render name="Lonely" fshader="nofile" vshader="fixture"/></s>)");
    LvTest::ScopedDialogRecorder dialogs;
    RenderSchemes::OpenSchemeFile("shaders/lonely.xml");
    ASSERT_EQ(RenderSchemes::GetSchemeRenders().size(), 1u);
    ASSERT_EQ(RenderSchemes::GetSchemeRenders()[0].GetVariants().size(), 1u);
    RenderSchemes::GetSchemeRenders()[0].CompileAllVariants();
    EXPECT_EQ(RenderSchemes::GetSchemeRenders()[0].GetVariants()[0].shader->GetProgram(), SB::Shader::NO_PROGRAM);
}

TEST_F(SchemeFixtureTest, AVariantIsCompiledOnceWhenFirstNeededAndCopiesShareIt)
{
    LvTest::WriteFixture("order.xml", ORDER_XML, "fixture", "order", ORDER_FILES, ORDER_UNIFORMS, ORDER_USE);
    RenderSchemes::OpenSchemeFile("shaders/order.xml");
    std::vector<Render>& renders = RenderSchemes::GetSchemeRenders();
    ASSERT_EQ(renders.size(), 2u);
    const auto compiled = [](const Render& render)
    {
        std::vector<bool> built;
        for (const Render::Variant& variant : render.GetVariants())
            built.push_back(variant.shader->GetProgram() != SB::Shader::NO_PROGRAM);
        return built;
    };
    // Reading the file compiles nothing.
    EXPECT_EQ(compiled(renders[0]), std::vector<bool>(8, false));

    // Asking for the active program compiles that variant alone, and a copy of the render
    // (as each scheme object holds) finds it compiled.
    Render copy = renders[0];
    SB::Shader* shader = renders[0].GetShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_NE(shader->GetProgram(), SB::Shader::NO_PROGRAM);
    EXPECT_EQ(compiled(copy), (std::vector<bool>{true, false, false, false, false, false, false, false}));
    const uint32_t program = shader->GetProgram();
    EXPECT_EQ(copy.GetShader()->GetProgram(), program) << "the same program, not a second compile";

    // Switching an option on compiles the variant it selects; its parameters' status is that
    // program's ("u_missing" is in none).
    copy.EnableOption("B", true, true);
    EXPECT_EQ(copy.GetActiveVariant(), 2);
    EXPECT_EQ(compiled(renders[0]), (std::vector<bool>{true, false, true, false, false, false, false, false}));
    EXPECT_TRUE(copy.FindFloatParameter("F")->status);
    EXPECT_FALSE(copy.FindFloatParameter("Missing")->status);
    EXPECT_EQ(FileTag(copy.GetVariants()[2], ORDER_FILES), "-b");
    EXPECT_EQ(renders[0].GetShader()->GetProgram(), program) << "the original keeps its own selection";
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(SchemeFixtureTest, AVariantThatFailsIsTriedOnce)
{
    // The fragment file of {A} does not compile.
    LvTest::WriteFixture("order.xml", ORDER_XML, "fixture", "order", ORDER_FILES, ORDER_UNIFORMS, ORDER_USE);
    LvTest::WriteTextFile(LvTest::FixtureFolder() / "shaders" / "DVR" / "order-a.fs", "#version 330\nnot glsl\n");
    LvTest::ScopedDialogRecorder dialogs;
    RenderSchemes::OpenSchemeFile("shaders/order.xml");
    Render render = RenderSchemes::GetSchemeRenders()[0];
    ::testing::internal::CaptureStdout();
    render.SetActiveVariant(1);
    EXPECT_NE(::testing::internal::GetCapturedStdout(), "") << "the compiler's report";
    ASSERT_NE(render.GetShader(), nullptr);
    EXPECT_EQ(render.GetShader()->GetProgram(), SB::Shader::NO_PROGRAM);
    // Tried once: the failure is not compiled (and reported) again at every frame.
    ::testing::internal::CaptureStdout();
    render.Apply();
    render.ActivateVariant();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(render.GetShader()->GetProgram(), SB::Shader::NO_PROGRAM);
    // The other variants are unharmed.
    render.SetActiveVariant(0);
    EXPECT_NE(render.GetShader()->GetProgram(), SB::Shader::NO_PROGRAM);
    DrainGLErrors();
}

// --- Parameters, without GL ----------------------------------------------------------------------

template <typename T> Render::Parameter<T> ParseParameter(const std::string& element)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(element.c_str()));
    Render::Parameter<T> parameter;
    parameter.Parse(document.document_element());
    return parameter;
}

TEST(RenderParameterTest, StoredAndEffectiveValues)
{
    // Log scale with unit, min 0, max 2, default 1: stores ln(1 + e^0) = ln 2; effective
    // (2 - 1) / (e^2 - 1).
    auto unit = ParseParameter<float>(R"(<parameter type="float" name="U" uniform="u" logScale="yes" unit="T"
                                          min="0" max="2" default="1"/>)");
    EXPECT_TRUE(unit.logScale && unit.unit);
    EXPECT_FLOAT_EQ(unit.value, std::log(2.0f));
    EXPECT_FLOAT_EQ(unit.GetValue(), 1.0f / (std::exp(2.0f) - 1.0f));
    EXPECT_EQ(unit.min, 0.0f);
    EXPECT_EQ(unit.max, 2.0f);

    // Log scale without unit, default 0.5: stores ln 0.5, yields 0.5.
    auto log = ParseParameter<float>(R"(<parameter type="float" logScale="1" default="0.5"/>)");
    EXPECT_FLOAT_EQ(log.value, std::log(0.5f));
    EXPECT_FLOAT_EQ(log.GetValue(), 0.5f);

    // Unit range -4 .. 0: stored 0 gives 1, stored -4 gives 0.
    auto slider = ParseParameter<glm::vec2>(R"(<parameter type="vec2" logScale="1" unit="1" min="-4 -4"
                                               max="0 0" default="0 1"/>)");
    slider.value = glm::vec2(0.0f, -4.0f);
    EXPECT_FLOAT_EQ(slider.GetValue().x, 1.0f);
    EXPECT_FLOAT_EQ(slider.GetValue().y, 0.0f);

    // Flags: only texts beginning with 1, t, T, y or Y are true; missing attributes are false.
    auto flags = ParseParameter<glm::vec4>(R"(<parameter type="vec4" name="N" uniform="u_n" double="true"
                                              multiChannel="no" unit="0" default="1 2 3 4"/>)");
    EXPECT_TRUE(flags.isDouble);
    EXPECT_FALSE(flags.multiChannel);
    EXPECT_FALSE(flags.unit);
    EXPECT_FALSE(flags.logScale);
    EXPECT_FALSE(flags.status);
    EXPECT_EQ(flags.value, glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(flags.GetValue(), glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(flags.name, "N");
    EXPECT_EQ(flags.uniform, "u_n");

    // An empty float attribute reads as 0.
    EXPECT_EQ(ParseParameter<float>(R"(<parameter type="float"/>)").value, 0.0f);
}

TEST(RenderParameterTest, ParseRenderValuesAcceptsOnlyNumbers)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<float> numbers;
    };
    const Case cases[] = {
        {"0.5", true, {0.5f}},          {"1e-05 -19", true, {1e-05f, -19.0f}},
        {"  1  2 3 ", true, {1, 2, 3}}, {"", true, {}},
        {"Palette", false, {}},         {"1 x", false, {1}},
        {"1e39", false, {}},            {"nan", false, {}},
        {"0.25abc", false, {}},
    };
    // Render values read the same under a comma-decimal locale, as a host process may set.
    for (const char* localeName : {"C", LvTest::kCommaDecimalLocale})
    {
        LvTest::ScopedLocale locale(localeName);
        if (!locale.Active())
            continue;
        for (const Case& c : cases)
        {
            std::vector<float> numbers;
            EXPECT_EQ(ParseRenderValues(c.text, numbers), c.ok) << c.text << " in " << localeName;
            EXPECT_EQ(numbers, c.numbers) << c.text << " in " << localeName;
        }
    }
}

} // namespace
