// The transfer-function editor over an opened project: opacity anchors placed, grabbed and
// removed on the histogram, colour anchors added, edited and removed, the picker's hues, the
// preset pages and file (including damaged files), the lookup raster the view follows, the
// lock released when the menu leaves, and what peers receive.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "volumemenutesting.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "menustates/menuelements.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sentstate.h"

namespace
{

using LvTest::VolumeMenuTest;

class TransferFunctionMenuTest : public VolumeMenuTest
{
protected:
    // The transfer-function menu pushed from the volume action menu, as its button does.
    TransferFunctionMenuState* OpenEditor(const std::string& presets = std::string())
    {
        if (!presets.empty())
        {
            const auto path = SB::FileSystem::GetAbsolutePath(TransferFunctionMenuState::PRESETS_FILE,
                                                              SB::Location::ProgramData);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << presets;
        }
        OpenVolumeMenu(Make("tf", Raster::R8, 1));
        Send("volaction_transferFunction", "");
        auto* menu = dynamic_cast<TransferFunctionMenuState*>(Menus().GetTopState());
        EXPECT_NE(menu, nullptr);
        Frame();
        return menu;
    }
    TransferFunction& Function() { return *m_project->GetRenderSchemes()->GetTransferFunction(); }
    // A pointer action on the histogram at (x, y) in its own 0..1 terms.
    void Histogram(float x, float y, bool pressed)
    {
        SB::GUIElement* h = Element("TransferFunctionHistogram");
        const glm::vec2 p = h->m_center - h->m_halfSize + 2.0f * h->m_halfSize * glm::vec2(x, y);
        Send("dragHistogram", "", p.x, p.y, false, pressed);
    }
};

} // namespace

TEST_F(TransferFunctionMenuTest, OpacityAnchorsArePlacedGrabbedAndRemoved)
{
    TransferFunctionMenuState* menu = OpenEditor();
    ASSERT_NE(Element("TransferFunctionHistogram"), nullptr);
    ASSERT_GT(Element("TransferFunctionHistogram")->m_halfSize.x, 0.0f);
    Function().SetPoints({}, {});
    // With no anchors a press adds one; far from every anchor another.
    Histogram(0.2f, 0.3f, true);
    Histogram(0.2f, 0.3f, false);
    Histogram(0.8f, 0.6f, true);
    Histogram(0.8f, 0.6f, false);
    ASSERT_EQ(Function().GetOpacityPoints().size(), 2u);
    // A press near the first grabs it; it follows the pointer even 0.1 and more away.
    Histogram(0.22f, 0.3f, true);
    EXPECT_TRUE(Function().GetLocked());
    Histogram(0.4f, 0.3f, true);
    Histogram(0.4f, 0.3f, false);
    EXPECT_FALSE(Function().GetLocked());
    EXPECT_NEAR(Function().GetOpacityPoints()[0].first, 0.4f, 1e-4f);
    EXPECT_EQ(Function().GetOpacityPoints().size(), 2u);
    // Remove mode: a release far away keeps everything, one near the anchor deletes it.
    Send("removeOpacityAnchor", "");
    EXPECT_TRUE(menu->IsRemoveOpacityMode());
    Histogram(0.6f, 0.95f, true);
    Histogram(0.6f, 0.95f, false);
    EXPECT_EQ(Function().GetOpacityPoints().size(), 2u);
    EXPECT_TRUE(menu->IsRemoveOpacityMode());
    Histogram(0.8f, 0.6f, false);
    EXPECT_EQ(Function().GetOpacityPoints().size(), 1u);
    EXPECT_FALSE(menu->IsRemoveOpacityMode());
    // With no opacity anchors the remove button does nothing.
    Function().SetPoints(Function().GetColorPoints(), {});
    Send("removeOpacityAnchor", "");
    EXPECT_FALSE(menu->IsRemoveOpacityMode());
}

TEST_F(TransferFunctionMenuTest, ColourAnchorsFollowThePointsAndKeepTheirIndices)
{
    TransferFunctionMenuState* menu = OpenEditor();
    Function().SetPoints({{0.0f, glm::vec3(1, 0, 0)}, {0.5f, glm::vec3(0, 1, 0)}, {0.9f, glm::vec3(0, 0, 1)}}, {});
    Send("clearPreset", ""); // empties the lists and rebuilds the anchors
    EXPECT_EQ(menu->GetColorAnchorCount(), 0);
    // A new colour is added at 1.0 with the picked colour (red after opening the picker).
    for (int i = 0; i < 3; ++i)
    {
        Send("openColorMenu", "");
        EXPECT_TRUE(Element("TransferFunctionColorMenu")->m_visible);
        EXPECT_FALSE(Element("TransferFunctionMenu")->m_visible);
        Send("addColor", "");
    }
    EXPECT_TRUE(Element("TransferFunctionMenu")->m_visible);
    ASSERT_EQ(Function().GetColorPoints().size(), 3u);
    EXPECT_EQ(Function().GetColorPoints()[2].first, 1.0f);
    EXPECT_EQ(Function().GetColorPoints()[2].second, glm::vec3(1.0f, 0.0f, 0.0f));
    // Removing anchor 1 renames anchor 2 to 1 with its button's argument.
    Send("openEditColorMenu", "1");
    EXPECT_TRUE(Element("EditSliderButtons")->m_visible);
    EXPECT_FALSE(Element("AddButton")->m_visible);
    Send("removeColor", "");
    EXPECT_EQ(menu->GetColorAnchorCount(), 2);
    SB::GUIElement* slider = Element("ColorSlider");
    EXPECT_EQ(slider->FindChild("2"), nullptr);
    SB::GUIElement* renamed = slider->FindChild("1");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(dynamic_cast<SB::Button*>(renamed->FindChild("SliderButton"))->GetArgument(), "1");
    // The anchors taken out are deleted at the next frame.
    EXPECT_GT(menu->GetPendingDeletions(), 0u);
    Frame();
    EXPECT_EQ(menu->GetPendingDeletions(), 0u);
    // The exit button backs out of the colour panel before it closes the menu.
    Send("openColorMenu", "");
    Send("transferFunction_exit", "");
    EXPECT_TRUE(Element("TransferFunctionMenu")->m_visible);
    EXPECT_TRUE(Menus().IsTopMenu(TransferFunctionMenuState::MENU_ID));
    Send("transferFunction_exit", "");
    EXPECT_TRUE(Menus().IsTopMenu(DenseVoxelActionMenuState::MENU_ID));
}

TEST_F(TransferFunctionMenuTest, HuesGiveTheirColours)
{
    struct Case
    {
        float hue;
        glm::vec3 colour;
    };
    const Case cases[] = {{0.0f, {1, 0, 0}},  {60.0f, {1, 1, 0}},   {120.0f, {0, 1, 0}}, {180.0f, {0, 1, 1}},
                          {240.0f, {0, 0, 1}}, {300.0f, {1, 0, 1}}, {360.0f, {1, 0, 0}}, {30.0f, {1, 0.5f, 0}}};
    for (const Case& c : cases)
    {
        const glm::vec3 colour = TransferFunctionMenuState::HueColor(c.hue);
        EXPECT_NEAR(glm::length(colour - c.colour), 0.0f, 1e-5f) << c.hue;
    }
}

TEST_F(TransferFunctionMenuTest, PresetsPageSixAtATimeAndSaveOverTheirName)
{
    Json::Value presets(Json::objectValue);
    for (const char* name : {"g", "b", "a", "f", "e", "d", "c"})
    {
        presets[name]["colors"][0]["step"] = 0.0;
        presets[name]["colors"][0]["color"][0] = 0.1;
        presets[name]["colors"][0]["color"][1] = 0.2;
        presets[name]["colors"][0]["color"][2] = 0.3;
        presets[name]["opacity"][0]["step"] = "0.5"; // a number written as text reads the same
        presets[name]["opacity"][0]["value"] = 0.25;
    }
    TransferFunctionMenuState* menu = OpenEditor(presets.toStyledString());
    EXPECT_EQ(menu->GetPresetButtons(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    Send("previousPresetPage", "");
    EXPECT_EQ(menu->GetPresetPage(), 0);
    Send("nextPresetPage", "");
    EXPECT_EQ(menu->GetPresetButtons(), (std::vector<std::string>{"g"}));
    Send("nextPresetPage", "");
    EXPECT_EQ(menu->GetPresetPage(), 1);

    Send("applyPreset", "c");
    EXPECT_EQ(menu->GetCurrentPresetName(), "c");
    ASSERT_EQ(Function().GetOpacityPoints().size(), 1u);
    EXPECT_EQ(Function().GetOpacityPoints()[0], std::make_pair(0.5f, 0.25f));
    EXPECT_TRUE(Element("PresetOptions")->m_visible);
    // Saving replaces "c" in the file and keeps the others.
    Function().SetPoints({{0.25f, glm::vec3(0.5f)}}, {{0.75f, 1.0f}});
    Send("savePreset", "");
    Json::Value saved;
    std::ifstream(SB::FileSystem::GetAbsolutePath(TransferFunctionMenuState::PRESETS_FILE, SB::Location::ProgramData)) >>
        saved;
    EXPECT_EQ(saved.getMemberNames().size(), 7u);
    EXPECT_DOUBLE_EQ(saved["c"]["opacity"][0]["step"].asDouble(), 0.75);
    EXPECT_EQ(saved["a"], presets["a"]);
    // The shipped version of a preset the defaults lack is empty.
    Send("applyDefaultPreset", "");
    EXPECT_TRUE(Function().GetColorPoints().empty());
    EXPECT_TRUE(Function().GetOpacityPoints().empty());
}

TEST_F(TransferFunctionMenuTest, DamagedPresetsAreSkippedAndABadRootListsNothing)
{
    // A colour of two numbers, a value that is no number, a preset that is no object.
    const std::string text = R"({
        "bad": {"colors": [{"step": 0, "color": [1, 0]}, {"step": 0.5, "color": [0, 1, 0]}],
                "opacity": [{"step": "x", "value": 1}, {"step": 0.2, "value": "0.4"}]},
        "notAnObject": 5})";
    Json::Value presets;
    ASSERT_TRUE(Json::Reader().parse(text, presets));
    TransferFunctionMenuState::ColorPoints colors;
    TransferFunctionMenuState::OpacityPoints opacity;
    EXPECT_TRUE(TransferFunctionMenuState::ReadPreset(presets, "bad", colors, opacity));
    ASSERT_EQ(colors.size(), 1u);
    EXPECT_EQ(colors[0].first, 0.5f);
    ASSERT_EQ(opacity.size(), 1u);
    EXPECT_EQ(opacity[0], std::make_pair(0.2f, 0.4f));
    EXPECT_FALSE(TransferFunctionMenuState::ReadPreset(presets, "notAnObject", colors, opacity));
    EXPECT_TRUE(colors.empty());
    EXPECT_EQ(TransferFunctionMenuState::PresetNames(presets), (std::vector<std::string>{"bad", "notAnObject"}));
    // A file whose root is an array lists nothing, and the menu still works.
    TransferFunctionMenuState* menu = OpenEditor("[1, 2, 3]");
    EXPECT_TRUE(menu->GetPresetButtons().empty());
    Send("nextPresetPage", "");
    EXPECT_EQ(menu->GetPresetPage(), 0);
}

TEST_F(TransferFunctionMenuTest, TheViewFollowsTheLookupRasterAndPeersGetThePoints)
{
    TransferFunctionMenuState* menu = OpenEditor();
    Client().SetState(MultiplayerClient::STATE_CONNECTED);
    Client().TakePendingUpdate();
    Function().SetPoints({{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0, 0)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    menu->RefreshView(true);
    const auto& table = menu->GetColorTable();
    EXPECT_GT(table[0].b, 0.9f);
    EXPECT_LT(table[0].r, 0.1f);
    EXPECT_GT(table[254].r, 0.9f);
    EXPECT_LT(table[0].a, 0.05f);
    EXPECT_GT(table[254].a, 0.95f);
    EXPECT_EQ(table[255], table[254]);
    // The points went to the room.
    const std::string bytes = Client().TakePendingUpdate();
    EXPECT_FALSE(bytes.empty());
    StateSync::WorldState state;
    ASSERT_TRUE(LvTest::ApplySentItems(bytes, state));
    std::vector<std::pair<float, float>> opacity;
    EXPECT_TRUE(state.GetSection(StateSync::WorldState::SECTION_TRANSFER_FUNCTION_OPACITY, opacity));
    EXPECT_EQ(opacity, Function().GetOpacityPoints());
    // Without colour points the table is white with the opacity ramp.
    Function().SetPoints({}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    menu->RefreshView(false);
    EXPECT_EQ(glm::vec3(menu->GetColorTable()[128]), glm::vec3(1.0f));
}

// What the histogram and gradient programs hold after each refresh, read back from the driver:
// a change reaches both, a refresh with nothing changed keeps them, and a menu opened again
// (whose programs another menu wrote last) uploads its table even when it is the same one.
TEST_F(TransferFunctionMenuTest, BothProgramsHoldTheTableAndAnchorsAfterEveryRefresh)
{
    const auto program = [this](const char* elementName) {
        const SB::Shader* shader = MenuElements::ProgramOf(MenuElements::Find(Panel(), elementName));
        return shader != nullptr ? shader->GetProgram() : SB::Shader::NO_PROGRAM;
    };
    const auto held = [&](const char* elementName, const std::string& uniform) {
        glm::vec4 value(-1.0f);
        glGetUniformfv(program(elementName), glGetUniformLocation(program(elementName), uniform.c_str()), &value.x);
        return value;
    };
    const auto anchorCount = [&] {
        const uint32_t histogram = program("TransferFunctionHistogram");
        int count = -1;
        glGetUniformiv(histogram, glGetUniformLocation(histogram, "u_numOpacityAnchors"), &count);
        return count;
    };
    const TransferFunctionMenuState::ColorPoints blueToRed = {{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0, 0)}};
    const TransferFunctionMenuState::ColorPoints greenOnly = {{0.5f, glm::vec3(0, 1, 0)}};
    struct Step
    {
        bool reopen;
        TransferFunctionMenuState::ColorPoints colors;
        TransferFunctionMenuState::OpacityPoints opacity;
    };
    const Step steps[] = {
        {true, blueToRed, {{0.0f, 0.0f}, {1.0f, 1.0f}}},
        {false, blueToRed, {{0.0f, 0.0f}, {1.0f, 1.0f}}},             // nothing changed
        {false, greenOnly, {{0.0f, 0.0f}, {1.0f, 1.0f}}},             // colours only
        {false, greenOnly, {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}}}, // anchors too
        {false, {}, {{0.0f, 1.0f}}},                                  // white gradient
        {true, greenOnly, {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}}},  // a new menu, same function
    };
    TransferFunctionMenuState* menu = nullptr;
    for (const Step& step : steps)
    {
        if (step.reopen && menu == nullptr)
            menu = OpenEditor();
        else if (step.reopen)
        {
            // Another function shown meanwhile leaves its table in the shared programs.
            Function().SetPoints(blueToRed, {{0.0f, 1.0f}});
            menu->RefreshView(false);
            Menus().PopState();
            Frame();
            Function().SetPoints(step.colors, step.opacity);
            Send("volaction_transferFunction", "");
            menu = dynamic_cast<TransferFunctionMenuState*>(Menus().GetTopState());
            Frame();
        }
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(program("TransferFunctionHistogram"), SB::Shader::NO_PROGRAM);
        ASSERT_NE(program("ColorSlider"), SB::Shader::NO_PROGRAM);
        Function().SetPoints(step.colors, step.opacity);
        menu->RefreshView(false);
        const auto& table = menu->GetColorTable();
        for (const int k : {0, 100, 255})
        {
            const std::string name = "u_colors[" + std::to_string(k) + "]";
            EXPECT_EQ(held("TransferFunctionHistogram", name), table[size_t(k)]) << k;
            EXPECT_EQ(held("ColorSlider", name), table[size_t(k)]) << k;
        }
        const auto opacity = Function().GetOpacityPoints();
        EXPECT_EQ(anchorCount(), int(opacity.size()));
        const glm::vec4 last =
            held("TransferFunctionHistogram", "u_opacityAnchors[" + std::to_string(opacity.size() - 1) + "]");
        EXPECT_EQ(glm::vec2(last), glm::vec2(opacity.back().first, opacity.back().second));
    }
}

TEST_F(TransferFunctionMenuTest, TheLockIsReleasedWhenTheMenuLeavesEvenWithTheProject)
{
    OpenEditor();
    Histogram(0.5f, 0.5f, true);
    EXPECT_TRUE(Function().GetLocked());
    // Popped: unlocked at once.
    Menus().PopState();
    EXPECT_FALSE(Function().GetLocked());
    Frame();
    // Narration playback pops the menus and closes the projects in one update: the menu,
    // deleted at the next update, no longer touches the project.
    Send("volaction_transferFunction", "");
    ASSERT_TRUE(Menus().IsTopMenu(TransferFunctionMenuState::MENU_ID));
    Histogram(0.5f, 0.5f, true);
    Menus().PopState();
    Menus().PopState();
    m_core->CloseProjects();
    Frame(2);
    EXPECT_EQ(Menus().GetPendingDeletions(), 0u);
    m_project = nullptr;
}
