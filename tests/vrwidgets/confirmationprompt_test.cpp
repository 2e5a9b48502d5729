// The confirmation prompt: layouts of two and three options before the eyes, default and kept
// icons, hover sizes and colours, answers on release that close it, a replaced question, and
// an option nobody bound.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "interactiveobject/interactiveobject.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/confirmationprompt.h"
#include "widgetcore.h"

namespace
{

class ConfirmationPromptTest : public LvTest::WidgetCoreTest
{
protected:
    ConfirmationPrompt& Prompt() { return *m_core->GetConfirmationPrompt(); }
    SB::TexturePtr Texture(const char* name) { return SB::TextureManager::GetInstance().GetTexture(name, true); }
    glm::vec3 Position(int option) { return Prompt().GetButton(option).m_position; }
    // The user releases the controller button on the option.
    void Answer(int option) { Prompt().GetButton(option).m_onRelease(); }
    // The head at (0, 0, 1.6) of an unturned room, the eye's axes along the room's.
    void SetUp() override
    {
        LvTest::WidgetCoreTest::SetUp();
        m_core->GetVRWorldTransform()->SetRotation(0.0f);
        m_core->GetVRWorldTransform()->SetPosition(glm::vec3(0.0f));
        m_core->GetVRWorldTransform()->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.6f));
        m_core->GetVRWorldTransform()->SetEyeMatrix(glm::mat4(1.0f));
    }
};

} // namespace

TEST_F(ConfirmationPromptTest, ThreeThenTwoOptions)
{
    int answered[3] = {0, 0, 0};
    Prompt().BindFirstButton([&] { ++answered[0]; });
    Prompt().BindSecondButton([&] { ++answered[1]; });
    Prompt().BindThirdButton([&] { ++answered[2]; });
    Prompt().SetThirdIcon(Texture("7_segment_3.pvr"));
    Prompt().SetFirstText("Save");
    Prompt().SetSecondText("Discard");
    Prompt().SetThirdText("Later");
    Prompt().Show(false);
    Prompt().Update();

    const glm::vec3 middle(0.0f, -0.125f, 1.6f - 0.4f);
    const struct
    {
        bool three;
        float spacing;
    } layouts[] = {{true, 0.12f}, {false, 0.1f}};
    for (const auto& layout : layouts)
    {
        EXPECT_EQ(Prompt().GetHasThreeOptions(), layout.three);
        EXPECT_NEAR(glm::length(Position(0) - (middle + glm::vec3(layout.spacing, 0, 0))), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::length(Position(1) - (middle - glm::vec3(layout.spacing, 0, 0))), 0.0f, 1e-6f);
        if (layout.three)
        {
            EXPECT_NEAR(glm::length(Position(2) - middle), 0.0f, 1e-6f);
        }
        EXPECT_EQ(Prompt().GetButton(2).m_isEnabled, layout.three);
        EXPECT_EQ(Prompt().GetIcon(0), Texture("checkMark.pvr"));
        EXPECT_EQ(Prompt().GetIcon(1), Texture("x.pvr"));
        EXPECT_GT(Prompt().GetLabelSize(0).x, 0);

        // Answering the middle option (the first time) or the first one closes the prompt.
        Answer(layout.three ? 2 : 0);
        EXPECT_FALSE(Prompt().GetIsOpen());
        Prompt().Update();
        for (int k = 0; k < 3; ++k)
            EXPECT_FALSE(Prompt().GetButton(k).m_isEnabled);
        // The next question without SetThirdIcon has two options.
        Prompt().Show(false);
        Prompt().Update();
    }
    EXPECT_EQ(answered[0], 1);
    EXPECT_EQ(answered[1], 0);
    EXPECT_EQ(answered[2], 1);
}

TEST_F(ConfirmationPromptTest, KeptIconsHoverAndReplacedQuestions)
{
    const SB::TexturePtr magenta = Texture("7_segment_1.pvr"), cyan = Texture("7_segment_2.pvr");
    Prompt().SetFirstIcon(magenta);
    Prompt().SetSecondIcon(cyan);
    Prompt().Show(true);
    EXPECT_EQ(Prompt().GetIcon(0), magenta);
    EXPECT_EQ(Prompt().GetIcon(1), cyan);

    // Hovered buttons: 1.2 times larger, in their hover colours (queued linear: 0 and 1 stay).
    PrimativeMeshRenderer& spheres = *m_core->GetInstancedMeshRenderer();
    spheres.Clear();
    Prompt().GetButton(0).m_isHoveredFirstHand = true;
    Prompt().GetButton(1).m_isHoveredSecondHand = true;
    Prompt().Update();
    ASSERT_EQ(spheres.GetTransforms().size(), 2u);
    // Drawn in the order button 2, button 1.
    EXPECT_EQ(spheres.GetColours()[0], glm::vec4(1.0f, 0.0f, 0.0f, 0.275f));
    EXPECT_EQ(spheres.GetColours()[1], glm::vec4(0.0f, 1.0f, 0.0f, 0.275f));
    EXPECT_NEAR(glm::length(glm::vec3(spheres.GetTransforms()[1][0])), 1.2f * ConfirmationPrompt::BUTTON_RADIUS, 1e-6f);
    Prompt().GetButton(0).m_isHoveredFirstHand = false;
    spheres.Clear();
    Prompt().Update();
    EXPECT_NEAR(glm::length(glm::vec3(spheres.GetTransforms()[1][0])), ConfirmationPrompt::BUTTON_RADIUS, 1e-6f);
    EXPECT_NEAR(spheres.GetColours()[1].r, std::pow(0.235f, 2.2f), 1e-6f);

    // A new question replaces the open one; the callbacks bound last run; defaults return.
    std::string ran;
    Prompt().BindFirstButton([&] { ran += "old"; });
    Prompt().BindFirstButton([&] { ran += "new"; });
    Prompt().Show(false);
    EXPECT_EQ(Prompt().GetIcon(0), Texture("checkMark.pvr"));
    Answer(0);
    EXPECT_EQ(ran, "new");
    EXPECT_FALSE(Prompt().GetIsOpen());
}

TEST_F(ConfirmationPromptTest, AnOptionNobodyBoundOnlyCloses)
{
    Prompt().BindFirstButton([] {});
    Prompt().BindSecondButton(nullptr);
    Prompt().Show(false);
    Answer(1);
    EXPECT_FALSE(Prompt().GetIsOpen());
}
