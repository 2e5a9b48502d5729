// The render state of a volume: activation, stepping, options, values, JSON and the channel
// switches, on a fixture scheme file and on the shipped one.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <json/json.h>

#include "core/core.h"
#include "projects/voxelproject/voxelproject.h"
#include "renderschemestesting.h"
#include "statesync/worldstate.h"

namespace
{

using Render = RenderSchemes::Render;

// First and Second share u_level and u_range, which is what activation carries over. Second also
// declares u_range as a float, which cannot match the vec2 in the program. Third and Fourth have
// no parameters; Fourth, being last, serves as the slice render.
const char* const STATE_XML = R"(<schemes>
  <render name="First" fshader="state" vshader="fixture">
    <parameter type="float" name="Level" uniform="u_level" default="1"/>
    <parameter type="vec2" name="Range" uniform="u_range" default="0.2 0.8"/>
    <parameter type="float" name="Gain" uniform="u_gain" logScale="1" default="0.5"/>
    <option name="X" defines="X"/>
    <option name="Y" defines="Y"/>
    <option_rule condition="X"><inactive name="Y"/></option_rule>
  </render>
  <render name="Second" fshader="state" vshader="fixture">
    <parameter type="float" name="Range as float" uniform="u_range" default="7"/>
    <parameter type="vec2" name="Range" uniform="u_range" default="0 1"/>
    <parameter type="float" name="Level" uniform="u_level" default="3"/>
    <option name="X" defines="X"/>
    <option name="Z" defines="Z"/>
  </render>
  <render name="Third" fshader="state" vshader="fixture"/>
  <render name="Fourth" fshader="state" vshader="fixture"/>
</schemes>)";

class RenderStateTest : public LvTest::RenderSchemesGLTest
{
protected:
    void SetUp() override
    {
        LvTest::RenderSchemesGLTest::SetUp();
        if (IsSkipped())
            return;
        // The suffixes cover the option sets that First and Second can reach. There is no "-X-Y"
        // file because First's rule excludes that pair. The vec4 expression uses all three
        // uniforms (1 + 2 + 1 components), so the linker keeps them and the status flags can find
        // them.
        LvTest::WriteFixture("state.xml", STATE_XML, "fixture", "state", {"", "-X", "-Y", "-Z", "-Z-X"},
                             "uniform float u_level;\nuniform vec2 u_range;\nuniform float u_gain;",
                             "vec4(u_level, u_range, u_gain)");
        // The files must be written first, since opening the scheme file reads them.
        RenderSchemes::OpenSchemeFile("shaders/state.xml");
        ASSERT_EQ(RenderSchemes::GetSchemeRenders().size(), 4u);
    }
};

// Without indentation the writer puts everything on one line, and JsonCpp keeps object members
// sorted by key, so tests can compare whole strings.
std::string Text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

TEST_F(RenderStateTest, ConstructionAndBadIndexes)
{
    RenderSchemes schemes;
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_EQ(schemes.GetRenderCount(), 4);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "");
    // The slice render is the last one in the file.
    EXPECT_EQ(schemes.GetSliceRender()->GetName(), "Fourth");
    // Render 0 was activated: its status flags follow its program.
    EXPECT_TRUE(schemes.GetCurrentRender()->FindFloatParameter("Level")->status);
    EXPECT_TRUE(schemes.GetCurrentRender()->FindVec2Parameter("Range")->status);

    // Indexes outside the renders (a peer's, a short file): null or no change.
    EXPECT_EQ(schemes.GetRender(-1), nullptr);
    // The valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(schemes.GetRender(4), nullptr);
    schemes.ActivateRender(4, false);
    schemes.ActivateRender(-2, true);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    // Unlike ActivateRender, this stores the number without checking it. The calls that follow
    // must therefore cope with an id that matches no render.
    schemes.SetCurrentRenderID(17);
    EXPECT_EQ(schemes.GetCurrentRender(), nullptr);
    schemes.ApplyCurrentRender();
    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 2) << "(17 + 1) mod 4";

    // Without any render: nothing to step through, nothing to draw.
    RenderSchemes::Free();
    RenderSchemes empty;
    EXPECT_EQ(empty.GetRenderCount(), 0);
    // Stepping is taken modulo the render count, which is 0 here, so an empty list has to be
    // handled before the division.
    empty.IncreaseCurrentRender();
    empty.DecreaseCurrentRender();
    empty.ApplyCurrentRender();
    EXPECT_EQ(empty.GetCurrentRenderID(), 0);
    EXPECT_EQ(empty.GetCurrentRender(), nullptr);
    EXPECT_EQ(empty.GetSliceRender(), nullptr);
    // Even without renders the three members are written, with empty values.
    EXPECT_EQ(Text(empty.Serialize()), R"({"ActiveRenderer":"","Palette":"","Renders":{}})");
}

TEST_F(RenderStateTest, ActivationCarriesSharedUniformsAndOptions)
{
    RenderSchemes schemes;
    Render* first = schemes.GetRender(0);
    Render* second = schemes.GetRender(1);
    first->FindVec2Parameter("Range")->value = glm::vec2(0.2f, 0.8f);
    first->FindFloatParameter("Level")->value = 0.125f;
    // The second argument is the wanted state; the third says whether the option rules are applied
    // before a variant is looked up.
    first->EnableOption("X", true, true);
    ASSERT_TRUE(first->IsOptionEnabled("X"));

    // With false as second argument, values and options of the old render are carried to the new
    // one. Parameters are matched by uniform and type: Level changes from its default 3 to 0.125.
    schemes.ActivateRender(1, false);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 1);
    EXPECT_EQ(second->FindVec2Parameter("Range")->value, glm::vec2(0.2f, 0.8f));
    EXPECT_EQ(second->FindFloatParameter("Range as float")->value, 7.0f) << "a float of the same uniform stays";
    EXPECT_EQ(second->FindFloatParameter("Level")->value, 0.125f);
    EXPECT_TRUE(second->IsOptionEnabled("X"));
    // Z was not among the old render's enabled options, so it is off after the switch.
    EXPECT_FALSE(second->IsOptionEnabled("Z"));
    // Status: the program's u_range is a vec2.
    EXPECT_TRUE(second->FindVec2Parameter("Range")->status);
    EXPECT_FALSE(second->FindFloatParameter("Range as float")->status);

    // The plain form only selects.
    second->FindFloatParameter("Level")->value = 9.0f;
    // Had this carried values over, First's Level would now be 9.
    schemes.ActivateRender(0, true);
    EXPECT_EQ(first->FindFloatParameter("Level")->value, 0.125f);

    // Stepping carries nothing: the new render keeps its own values (through six digits).
    first->FindFloatParameter("Level")->value = 1.23456789f;
    // Stepping down from render 0 wraps to the last one, 3.
    schemes.DecreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 3);
    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_FLOAT_EQ(first->FindFloatParameter("Level")->value, 1.23457f);
    schemes.IncreaseCurrentRender();
    // Level still has the 9 set above and not First's 1.23457, so this step did not copy the
    // shared uniform.
    EXPECT_EQ(second->FindFloatParameter("Level")->value, 9.0f);
}

TEST_F(RenderStateTest, OptionsSelectPrecompiledVariants)
{
    RenderSchemes schemes;
    Render* first = schemes.GetRender(0);
    // Later checks rely on this order: index 0 is no option, 1 is X, 2 is Y.
    ASSERT_EQ(first->GetVariants().size(), 3u) << "{}, {X}, {Y}; {X, Y} is ruled out";
    first->EnableOption("Y", true, true);
    EXPECT_EQ(first->GetActiveVariant(), 2);
    // No variant has {X, Y}: without rules nothing changes.
    first->EnableOption("X", true, false);
    // The request would need X and Y together. As no such variant exists, the whole change is
    // dropped and Y stays on.
    EXPECT_EQ(first->GetActiveVariant(), 2);
    EXPECT_FALSE(first->IsOptionEnabled("X"));
    // With rules, X's rule switches Y off first.
    first->EnableOption("X", true, true);
    EXPECT_TRUE(first->IsOptionEnabled("X"));
    EXPECT_FALSE(first->IsOptionEnabled("Y"));
    // Y has no rule: it stays off.
    first->EnableOption("Y", true, true);
    EXPECT_EQ(first->GetEnabledOptionNames(), std::vector<std::string>{"X"});
    // Removing the last enabled option leads back to variant 0, the one without options.
    first->EnableOption("X", false, false);
    EXPECT_EQ(first->GetActiveVariant(), 0);

    // A bad variant index warns and changes nothing.
    for (int index : {-1, 3})
    {
        // A new capture for each index, so that the warning for -1 cannot satisfy the check for 3.
        LvTest::ScopedLogCapture log;
        first->SetActiveVariant(index);
        EXPECT_EQ(first->GetActiveVariant(), 0);
        EXPECT_NE(log.Text().find("Attempt to set active variant to " + std::to_string(index) +
                                  " ignored; only 3 variants exist for current shader."),
                  std::string::npos);
    }
    // Choosing a variant by index also changes which options count as enabled, because these are
    // read from the variant.
    first->SetActiveVariant(1);
    EXPECT_TRUE(first->IsOptionEnabled("X"));
}

TEST_F(RenderStateTest, RenderJsonAndValueMap)
{
    RenderSchemes schemes;
    Render* first = schemes.GetRender(0);
    first->FindFloatParameter("Level")->value = 1e-05f;
    // Members are named by uniform, not by parameter name. A logScale parameter is written as
    // stored: the default 0.5 of Gain becomes ln 0.5 = -0.693147.
    EXPECT_EQ(Text(first->Serialize()), R"({"u_gain":"-0.693147","u_level":"1e-05","u_range":"0.2 0.8"})");
    const std::map<std::string, std::string> map = first->ToMap();
    // The map uses five fixed decimals where the JSON uses six significant digits, so a value much
    // smaller than 0.00001 would show as zero here.
    EXPECT_EQ(map.at("u_range"), "0.20000 0.80000");
    EXPECT_EQ(map.at("u_gain"), "-0.69315");
    EXPECT_EQ(map.at("u_level"), "0.00001");

    // Members: 1 to 4 numbers set the parameters of that count; anything else is skipped, a
    // non-number with a warning, and the rest still loads.
    Json::Value values(Json::objectValue);
    values["u_range"] = "0.1 0.9";
    values["u_level"] = "Palette";
    // Three numbers would need a vec3 parameter on u_gain. There is none, so Gain keeps ln 0.5.
    values["u_gain"] = "1 2 3";
    values["u_unknown"] = "4";
    values["u_nested"] = Json::Value(Json::arrayValue);
    LvTest::ScopedLogCapture log;
    first->Deserialize(values);
    EXPECT_EQ(first->FindVec2Parameter("Range")->value, glm::vec2(0.1f, 0.9f));
    // The text that is not a number leaves the value set at the start of the test.
    EXPECT_EQ(first->FindFloatParameter("Level")->value, 1e-05f);
    EXPECT_FLOAT_EQ(first->FindFloatParameter("Gain")->value, std::log(0.5f));
    EXPECT_NE(log.Text().find("Ignoring the value of 'u_level' for render 'First'"), std::string::npos);
    // A value that is no object must be ignored without an exception.
    first->Deserialize(Json::Value("not an object"));
}

TEST_F(RenderStateTest, StateJsonRoundTripAndPalettes)
{
    RenderSchemes schemes;
    // Changed while render 0 is still active. The plain activation below keeps these settings; the
    // carrying form would replace Range with First's 0.2 0.8.
    schemes.GetRender(1)->FindVec2Parameter("Range")->value = glm::vec2(0.25f, 0.5f);
    schemes.GetRender(1)->EnableOption("Z", true, true);
    schemes.ActivateRender(1, true);
    // The explicit std::string picks the overload that takes an id and not the one that takes a
    // number.
    schemes.SetCurrentPalette(std::string(RenderSchemes::k_transferFunctionPaletteID));
    const Json::Value state = schemes.Serialize();
    EXPECT_EQ(state["ActiveRenderer"].asString(), "Second");
    EXPECT_EQ(state["Palette"].asString(), "transfer");
    EXPECT_EQ(state["Renders"]["Second"]["EnabledOptions"][0].asString(), "Z");

    // The state is accepted both as a JSON object and as a string holding the same JSON.
    for (bool asText : {false, true})
    {
        // A new object for each form, so the second pass cannot succeed on what the first one
        // restored.
        RenderSchemes restored;
        restored.Deserialize(asText ? Json::Value(Text(state)) : state);
        EXPECT_EQ(Text(restored.Serialize()), Text(state)) << asText;
        EXPECT_TRUE(restored.GetTransferFunction()->GetTexture()) << "restoring \"transfer\" uploads it";
    }

    // Built-in palettes by legacy number; numbers past them and non-numbers.
    ASSERT_EQ(RenderSchemes::GetOldPalettes().size(), 16u);
    RenderSchemes restored;
    // This state holds nothing but a palette; the missing ActiveRenderer and Renders members must
    // not stop it from loading.
    Json::Value legacy(Json::objectValue);
    legacy["Palette"] = 3;
    restored.Deserialize(legacy);
    EXPECT_EQ(restored.GetCurrentPaletteID(), RenderSchemes::GetOldPalettes().at(3));
    EXPECT_EQ(restored.GetCurrentPaletteIDint(), 3);
    EXPECT_EQ(restored.GetRaster().GetSize(), glm::ivec3(1, 255, 1));
    // A number written as text is treated like the number itself.
    legacy["Palette"] = "5";
    restored.Deserialize(legacy);
    EXPECT_EQ(restored.GetCurrentPaletteID(), RenderSchemes::GetOldPalettes().at(5));

    // A number past the table clears the selection, here from palette 5 to the empty id.
    // SetCurrentPalette with a number out of range keeps the old selection instead.
    legacy["Palette"] = 40;
    restored.Deserialize(legacy);
    EXPECT_EQ(restored.GetCurrentPaletteID(), "");
    EXPECT_FALSE(restored.GetRaster().Valid()) << "no texture, no pixels";

    // Selects a known palette first, so the check below can tell an ignored value from a cleared
    // selection.
    restored.SetCurrentPalette(2);
    {
        LvTest::ScopedLogCapture log;
        legacy["Palette"] = "abc";
        restored.Deserialize(legacy);
        EXPECT_EQ(restored.GetCurrentPaletteID(), RenderSchemes::GetOldPalettes().at(2));
        EXPECT_NE(log.Text().find("Ignoring palette 'abc'"), std::string::npos);
        // A string is parsed as JSON text. Malformed text is logged and leaves the object usable.
        restored.Deserialize(Json::Value("{ not json"));
        EXPECT_NE(log.Text().find("Render state is not valid JSON"), std::string::npos);
    }

    // A user palette id that this machine lacks: selected, but nothing to read or bind.
    legacy["Palette"] = std::string(64, 'f');
    // This id has the length of a SHA-256 digest in hex. It is kept although no such palette is
    // loaded, while the short text "abc" above was refused.
    restored.Deserialize(legacy);
    EXPECT_EQ(restored.GetCurrentPaletteID(), std::string(64, 'f'));
    EXPECT_FALSE(restored.GetRaster().Valid());
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(RenderStateTest, ChannelSwitchesOnTheShippedRenders)
{
    // SetUp has read the fixture scheme file; its renders must go before the shipped file is
    // opened.
    RenderSchemes::Free();
    OpenShippedSchemes();
    RenderSchemes schemes;
    Render* render = schemes.GetCurrentRender();
    ASSERT_NE(render, nullptr);
    // Slider values are logarithms, so off is a very small factor and not zero: exp(-19) is about
    // 5.6e-9.
    EXPECT_EQ(render->GetSliderValues(), glm::vec4(-19.0f)) << "renders read from the file start switched off";

    // Channel 0 without COLORRGB is the float "Intensity" (stored ln 1 = 0).
    render->SaveSliderValue(0);
    EXPECT_EQ(render->GetSliderValues().x, 0.0f);
    render->ToggleIntensityByChannel(0, false, nullptr);
    EXPECT_EQ(render->FindFloatParameter("Intensity")->value, -19.0f);
    // GetValue undoes the logarithm, whereas the value member holds the stored form.
    EXPECT_NEAR(render->FindFloatParameter("Intensity")->GetValue(), 5.6e-9f, 1e-10f);
    render->ToggleIntensityByChannel(0, true, nullptr);
    EXPECT_EQ(render->FindFloatParameter("Intensity")->value, 0.0f);

    // With COLORRGB channels 0 to 2 are the vec3, channel 3 "Intensity  Ch. 4".
    render->EnableOption("COLORRGB", true, true);
    render->ToggleIntensityByChannel(1, true, nullptr);
    // Switching on copies the saved slot, and slot 1 still has its initial -19, so the channel
    // stays dark.
    EXPECT_EQ(render->FindVec3Parameter("Intensity")->value.y, -19.0f) << "nothing was saved";
    // Fills the slot directly, without taking it from the parameter as SaveSliderValue does.
    render->SetSliderValue(3, 0.5f);
    render->ToggleIntensityByChannel(3, true, nullptr);
    EXPECT_EQ(render->FindFloatParameter("Intensity  Ch. 4")->value, 0.5f);

    // A core without the session objects: nothing to send to, nothing happens.
    Core bare;
    bare.SetProject(new VoxelProject());
    render->ToggleIntensityByChannel(2, true, &bare);

    // With a core the render's values go to the peers of the current project.
    Core core(glm::ivec2(96, 96), true);
    ASSERT_NE(core.GetWorldState(), nullptr);
    auto* project = new VoxelProject();
    core.SetProject(project);
    render->ToggleIntensityByChannel(2, false, &core);
    Json::Value sent;
    ASSERT_TRUE(Json::Reader().parse(core.GetWorldState()->GetShaderUniforms(), sent));
    // One entry per channel: 0 for red, which was not switched in this mode; -19 for green,
    // restored from its unsaved slot; -19 for blue, just switched off.
    EXPECT_EQ(sent["u_intensity_rgb"].asString(), "0 -19 -19");
    // With the main project current, the values went to its member of the world state and the
    // attached one stayed empty.
    EXPECT_TRUE(core.GetWorldState()->GetAttachedShaderUniforms().empty());
    auto* attached = new VoxelProject(true);
    core.SetAttachedProject(attached);
    // From here the attached project is the current one, so the next switch is sent to the
    // attached uniforms.
    attached->SetIsCurrent(true);
    render->ToggleIntensityByChannel(2, true, &core);
    EXPECT_FALSE(core.GetWorldState()->GetAttachedShaderUniforms().empty());
}

TEST_F(RenderStateTest, NativeThresholds)
{
    RenderSchemes::Free();
    OpenShippedSchemes();
    RenderSchemes schemes;
    Render* render = schemes.GetCurrentRender();
    // Defaults: threshold and window 0 to 1, contrast and intensity 1: the lowest visible
    // value is one 16-bit step.
    const float step = 1.0f / 65535.0f;
    // The argument is the number of channels. With 1 the result is repeated in all four
    // components; with 2, below, the unused components are 0.
    auto [low, high] = render->GetNativeThresholds(1);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(low[i], step, 1e-9f);
        EXPECT_NEAR(high[i], 1.0f, 1e-6f);
    }
    std::tie(low, high) = render->GetNativeThresholds(2);
    EXPECT_NEAR(low.y, step, 1e-9f);
    EXPECT_EQ(low.z, 0.0f);
    EXPECT_EQ(high.w, 0.0f);

    // Contrast 2, intensity 4, window 0.2 .. 0.6: 0.2 + 0.4 * sqrt(1 / (4 * 65535)).
    render->FindFloatParameter("Contrast")->value = 2.0f;
    // Intensity is stored as a plain logarithm, while the window bounds on the next line have
    // exp(-4) added first, which keeps a bound of 0 finite.
    render->FindFloatParameter("Intensity")->value = std::log(4.0f);
    render->FindVec2Parameter("Window")->value = glm::vec2(std::log(0.2f + std::exp(-4.0f)), std::log(0.6f + std::exp(-4.0f)));
    const glm::vec2 plain = render->GetNativeThreshold(0, false);
    // A contrast of 2 squares the value, so the limit solves 4 * x * x = 1 / 65535, giving x of
    // about 0.00195. Reading a stored bound back divides it by 1 - exp(-4), about 0.9817, so 0.2
    // becomes 0.2037 and the result is about 0.2045.
    EXPECT_NEAR(plain.x, 0.2f / (1.0f - std::exp(-4.0f)) + 0.4f / (1.0f - std::exp(-4.0f)) * 0.0019531213f, 1e-5f);
    // RGBA mode: channel 3 uses "Intensity  Ch. 4"; its own threshold high caps the result.
    render->FindVec4Parameter("RGBA Threshold High")->value.w = std::log(0.5f + std::exp(-4.0f));
    const glm::vec2 fourth = render->GetNativeThreshold(3, true);
    // The stored 0.5 reads back as 0.5 / 0.9817, about 0.5093. That lies below the window's upper
    // bound of about 0.611, so the threshold decides the result.
    EXPECT_NEAR(fourth.y, 0.5f / (1.0f - std::exp(-4.0f)), 1e-5f);
}

} // namespace
