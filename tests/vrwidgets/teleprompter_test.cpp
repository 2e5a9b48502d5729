// The teleprompter board in an engine core: font sizes (clamped), the single-script board that
// grows with its text and returns to the first script, auto scroll that stops at the end, the
// pause during narration playback, and a board that keeps facing the head.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/teleprompter.h"

namespace
{

class TeleprompterTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        MountDataArchiveOnce(LUMIVOX_DATA_ARCHIVE);
    }
    void TearDown() override
    {
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
};

std::string LongText(int words)
{
    std::string text;
    for (int i = 0; i < words; ++i)
        text += "word" + std::to_string(i) + " ";
    return text;
}

} // namespace

TEST(TeleprompterFontTest, SizesOutsideTheTableAreClamped)
{
    const std::pair<int, const char*> cases[] = {{-3, "Large"}, {0, "Large"},     {1, "Medium"},
                                                 {4, "Smaller"}, {5, "Smallest"}, {42, "Smallest"}};
    for (const auto& [size, name] : cases)
        EXPECT_STREQ(Teleprompter::FontStyleName(size), name) << size;
}

TEST_F(TeleprompterTest, SingleScriptBoardScrollAndPlayback)
{
    ConfigManager::SetBoolVariable("SingleScript", false);
    ConfigManager::SetIntVariable("teleprompterFontSize", 9);
    Core core(glm::ivec2(72, 72));
    Teleprompter& board = *core.GetTeleprompter();
    board.SetIsVisible(true);
    // The first update takes up a changed library; the text is set after it.
    board.Update(0.1f);
    board.SetText(LongText(400));
    EXPECT_EQ(board.GetFontStyle(), TextEngine::GetInstance().GetFontStyle("Smallest")) << "size 9 is clamped";

    int width = 0;
    int height = 0;
    board.GetFrameBuffer()->GetSize(width, height);
    EXPECT_EQ(glm::ivec2(width, height), glm::ivec2(600, 400));

    // Auto scroll runs once the board has been rendered, and stops short of the end.
    board.PreDrawGUI();
    board.ToggleAutoScroll();
    board.SetScrollSpeed(1.0f);
    board.Update(0.1f);

    EXPECT_NEAR(board.GetScrollPosition(), 0.1f, 1e-6f);
    EXPECT_GT(board.GetMaximumScroll(), 1.0f);
    for (int i = 0; i < 2000 && board.GetAutoScroll(); ++i)
        board.Update(0.1f);
    EXPECT_FALSE(board.GetAutoScroll());
    EXPECT_LT(board.GetScrollPosition(), board.GetMaximumScroll());
    EXPECT_GT(board.GetScrollPosition(), board.GetMaximumScroll() - 0.1f - 1e-3f);
    EXPECT_TRUE(board.IsScrolledToEnd());

    // During playback nothing moves.
    core.GetNarrationPlayer()->SetState(NarrationPlayer::STATE_PLAYING);
    board.ResetScroll();
    board.ToggleAutoScroll();
    board.Update(0.1f);
    EXPECT_EQ(board.GetScrollPosition(), 0.0f);
    core.GetNarrationPlayer()->SetState(NarrationPlayer::STATE_IDLE);

    // A short text never scrolls: the first update that finds auto scroll on turns it off.
    board.SetText("short");
    board.Update(0.1f);
    EXPECT_FALSE(board.GetAutoScroll());
    EXPECT_EQ(board.GetScrollPosition(), 0.0f);
    EXPECT_FALSE(board.IsScrolledToEnd());

    // Single-script mode: the next update shows the library's first script (or the hint),
    // on a board as high as its text plus half the overhang.
    board.SetText(LongText(400));
    board.SetSingleScript(true);
    board.Update(0.1f);
    const std::vector<std::string> names = board.GetScriptNames();
    EXPECT_EQ(board.GetCurrentScriptName(), names.empty() ? "" : names.front());
    board.SetText(LongText(400));
    board.GetFrameBuffer()->GetSize(width, height);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, int(board.GetBoardHeight()));
    EXPECT_GT(height, 400);
    glm::vec3 lowerLeft, lowerRight, upperLeft;
    board.GetCorners(lowerLeft, lowerRight, upperLeft);
    EXPECT_NEAR(glm::distance(lowerLeft, upperLeft), board.GetBoardHeight() * 0.0025f, 1e-4f);
    EXPECT_NEAR(glm::distance(lowerLeft, lowerRight), 4.0f / 3.0f, 1e-4f);
    ConfigManager::SetIntVariable("teleprompterFontSize", 1);
}

TEST_F(TeleprompterTest, TheBoardFacesTheHeadWhereverItIs)
{
    Core core(glm::ivec2(72, 72));
    Teleprompter& board = *core.GetTeleprompter();
    const glm::vec3 head = core.GetVRWorldTransform()->GetWorldHeadPosition();
    const glm::vec3 places[] = {head + glm::vec3(0, 2, 0), head + glm::vec3(-3, 0, 1), head + glm::vec3(0, 0, 2),
                                head};
    for (const glm::vec3& place : places)
    {
        board.SetPosition(place);
        glm::vec3 lowerLeft, lowerRight, upperLeft;
        board.GetCorners(lowerLeft, lowerRight, upperLeft);
        const glm::vec3 normal = glm::cross(lowerRight - lowerLeft, upperLeft - lowerLeft);
        ASSERT_FALSE(std::isnan(normal.x)) << "no NaN, even right at the head";
        EXPECT_NEAR(glm::length(lowerRight - lowerLeft), 4.0f / 3.0f, 1e-4f);
        const glm::vec3 toHead = head - place;
        if (glm::length(glm::vec2(toHead)) > 0.0f)
        {
            EXPECT_GT(glm::dot(glm::normalize(normal), glm::normalize(toHead)), 0.0f) << "the front faces the head";
        }
    }
}
