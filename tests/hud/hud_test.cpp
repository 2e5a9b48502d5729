// The head-up display: how long messages, warnings and frame prompts show, what each frame
// queues, the progress bar, and a template that lacks its named elements.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "enginefixture.h"
#include "hud/hud.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "testsupport.h"

namespace
{

// The width anchor of an element (the progress bar's filled part), or -1.
float WidthPercent(SB::GUIElement* element)
{
    for (const SB::GUIAnchor& anchor : element->GetAnchors())
        if (anchor.kind == SB::AK_WIDTH)
            return anchor.value;
    return -1.0f;
}

} // namespace

// Time stands still in these tests: the display reads m_now, in milliseconds, and only a test
// moves it, so the exact millisecond at which something disappears can be checked.
class HUDTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        // The base fixture is set up before the core is built, and TearDown undoes the two in the
        // opposite order.
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        m_hud = m_core->GetHUD();
        ASSERT_NE(m_hud, nullptr);
        m_hud->SetClock([this] { return m_now; });
    }
    void TearDown() override
    {
        // Without this reset the core would live until the fixture's destructor, after the base
        // class has already torn down. From here on m_hud dangles.
        m_core.reset();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
    // Depth-ignoring quads the display queued (three records each).
    size_t Quads() const { return m_core->GetGeometryRenderer()->GetDepthFlagTriangles().size() / 3; }
    size_t DrawFrame()
    {
        // The queue is emptied first, so Quads() counts this frame alone and not what earlier
        // frames left behind.
        m_core->GetGeometryRenderer()->Clear(false);
        m_hud->PreDraw();
        m_hud->Draw();
        return Quads();
    }

    int64_t m_now = 100000;
    std::unique_ptr<Core> m_core;
    // Borrowed from m_core, which has to outlive every use of it.
    HUD* m_hud = nullptr;
};

TEST_F(HUDTest, TheTemplateHoldsTheNamedElements)
{
    ASSERT_NE(m_hud->GetPanel(), nullptr);
    for (const char* name : {"MicOffIcon", "GrabToMove", "ProgressBar", "ProgressBarOverlay", "ProgressValue"})
        EXPECT_NE(m_hud->GetPanel()->FindChild(name), nullptr) << name;
    EXPECT_FALSE(m_hud->GetPanel()->FindChild("ProgressBar")->m_visible);
    EXPECT_FALSE(m_hud->GetPanel()->FindChild("MicOffIcon")->m_visible);
    int width = 0;
    int height = 0;
    m_hud->GetPanelFramebuffer()->GetSize(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
}

TEST_F(HUDTest, MessageThenShorterWarning)
{
    // Each row: milliseconds since the message, quads queued (label, icon, panel).
    m_hud->ShowMessage("Exported CSV", 2000);
    const SB::TexturePtr messageLabel = m_hud->GetMessageTexture();
    ASSERT_NE(messageLabel, nullptr);
    EXPECT_EQ(DrawFrame(), 2u); // label and panel
    m_now += 1000;
    m_hud->ShowWarning("Check Firewall (TCP)", 500);
    // The warning's label replaces the message's at once.
    EXPECT_NE(m_hud->GetMessageTexture(), messageLabel);
    struct Row
    {
        int64_t at;
        size_t quads;
    };
    // The message runs from 0 to 2000 and the warning from 1000 to 1500. An end time is exclusive:
    // at 1499 the icon still shows, at 1500 it is gone while label and panel stay, and at 2000
    // nothing is queued.
    for (const Row& row : {Row{1000, 3}, Row{1499, 3}, Row{1500, 2}, Row{1999, 2}, Row{2000, 0}})
    {
        m_now = 100000 + row.at;
        EXPECT_EQ(DrawFrame(), row.quads) << row.at;
    }
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(HUDTest, FrameMessagesShowOnceAndZeroDurationsNever)
{
    m_hud->ShowFrameMessage("Which color looks better?");
    // The clock does not move between these two frames, so it is the drawing that uses the prompt
    // up, not elapsed time.
    EXPECT_EQ(DrawFrame(), 2u);
    EXPECT_EQ(DrawFrame(), 0u);
    m_hud->ShowMessage("never", 0);
    m_hud->ShowWarning("never", 0);
    EXPECT_FALSE(m_hud->HasContent());

    // With nothing to show the passes touch no GL state.
    GLint framebuffer = -1;
    // Both states are set to values that a pass would disturb by binding its own framebuffer or by
    // switching culling off.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_CULL_FACE);
    EXPECT_EQ(DrawFrame(), 0u);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(HUDTest, ProgressBar)
{
    SB::GUIElement* value = m_hud->GetPanel()->FindChild("ProgressValue");
    ASSERT_NE(value, nullptr);
    // Progress set while the bar is hidden is ignored, so the width stays 0. Once the bar shows,
    // the fraction becomes a percentage: 0.5 gives 50.
    m_hud->SetProgress(0.5f);
    EXPECT_EQ(WidthPercent(value), 0.0f);
    m_hud->ShowProgressBar();
    m_hud->SetProgress(0.5f);
    EXPECT_EQ(WidthPercent(value), 50.0f);
    EXPECT_TRUE(m_hud->GetPanel()->FindChild("ProgressBar")->m_visible);
    EXPECT_EQ(DrawFrame(), 1u); // the panel only
    m_hud->HideProgressBar();
    // Hiding also resets the width, so the next showing does not start from the old value.
    EXPECT_EQ(WidthPercent(value), 0.0f);
    EXPECT_FALSE(m_hud->GetPanel()->FindChild("ProgressBarOverlay")->m_visible);
    EXPECT_EQ(DrawFrame(), 0u);
}

TEST_F(HUDTest, ATemplateWithoutTheNamedElementsIsLoggedAndSkipped)
{
    LvTest::TempDir folder;
    std::filesystem::create_directories(folder / "BrokenMenus");
    // ProgressBar is present but its value, its overlay and the microphone icon are not, so the
    // display has to cope with a partly filled template.
    LvTest::WriteWholeFile(folder / "BrokenMenus" / "HUDTemplate.xml",
                           "<body name=\"Empty\"><element name=\"ProgressBar\"/></body>");
    AddResourceFolder(folder.Path());
    GUILoader::GetInstance().LoadColorVariables("BrokenMenus/");
    // The capture starts before the template loads, because the missing elements are reported
    // during LoadTemplate.
    LvTest::ScopedLogCapture log;
    HUD hud(m_core.get());
    hud.LoadTemplate(glm::ivec2(64, 32), glm::ivec2(50, 50));
    // The loader is a singleton, so the usual folder's colors are put back for the tests that run
    // later.
    GUILoader::GetInstance().LoadColorVariables("Menus/");
    EXPECT_NE(log.Text().find("no element \"ProgressValue\""), std::string::npos);
    EXPECT_NE(log.Text().find("no element \"MicOffIcon\""), std::string::npos);
    hud.SetClock([this] { return m_now; });
    // Each of these calls meets missing elements and must still work. The last call leaves the bar
    // showing, which accounts for the one panel quad below.
    hud.ShowProgressBar();
    hud.SetProgress(0.3f);
    hud.HideProgressBar();
    hud.ShowProgressBar();
    m_core->GetGeometryRenderer()->Clear(false);
    hud.PreDraw();
    hud.Draw();
    EXPECT_EQ(Quads(), 1u);
}

TEST_F(HUDTest, AViewFrameIsOneQuadOverTheView)
{
    // Narration fades: a black square in front of the eye, whatever else shows.
    m_core->GetGeometryRenderer()->Clear(false);
    // Neither a fully transparent frame (0.0) nor an alpha above 1 (2.0) is skipped: four calls
    // queue four quads.
    for (float alpha : {1.0f, 0.5f, 0.0f, 2.0f})
        m_hud->DrawViewFrame(alpha);
    EXPECT_EQ(Quads(), 4u);
    EXPECT_TRUE(DrainGLErrors().empty());
}
