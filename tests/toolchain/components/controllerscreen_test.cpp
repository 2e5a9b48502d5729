// The controller read-out screen in a real engine: the lines of a redraw are drawn into the
// 150 x 75 image (read back: the rows of the lines are lit, the others dark), the screen pass
// shows that image on the controller model's "display" node and the model pass never draws
// the node itself; a scene without the node skips the pass.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "components/annotationtools/annotationtesting.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shadermanager.h"
#include "toolchain/components/controllerscreen.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"

namespace
{

using namespace AnnotationTesting;

class ControllerScreenTest : public AnnotationToolTest
{
protected:
    ControllerScreenTest() : AnnotationToolTest("MeasuringTool") {}
    // The text program, as the application gives it to the text engine.
    void SetUp() override
    {
        AnnotationToolTest::SetUp();
        TextEngine::GetInstance().SetProgram(
            SB::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    }
    void TearDown() override
    {
        TextEngine::GetInstance().SetProgram(nullptr);
        AnnotationToolTest::TearDown();
    }
    MeasuringToolScene& Scene() { return *Get<MeasuringToolScene>(true); }
    // Whether any pixel of the image's rows (counted from the top) from..to is lit.
    static bool RowsLit(const std::vector<uint8_t>& rgba, int from, int to)
    {
        for (int row = std::max(from, 0); row <= std::min(to, ControllerScreen::HEIGHT - 1); ++row)
        {
            const size_t glRow = size_t(ControllerScreen::HEIGHT - 1 - row);
            for (size_t x = 0; x < size_t(ControllerScreen::WIDTH); ++x)
            {
                const size_t at = (glRow * ControllerScreen::WIDTH + x) * 4;
                if (rgba[at] > 100 || rgba[at + 1] > 100 || rgba[at + 2] > 100)
                    return true;
            }
        }
        return false;
    }
    std::vector<uint8_t> Image(const ControllerScreen& screen)
    {
        return ReadPixels(screen.GetFramebuffer()->GetFramebuffer(), ControllerScreen::WIDTH, ControllerScreen::HEIGHT);
    }
};

TEST_F(ControllerScreenTest, TheRowsOfTheLinesAreLitAndTheOthersDark)
{
    ControllerScreen screen;
    screen.Configure();
    ASSERT_NE(screen.GetFramebuffer(), nullptr);
    int width = 0, height = 0;
    screen.GetFramebuffer()->GetSize(width, height);
    EXPECT_EQ(glm::ivec2(width, height), glm::ivec2(150, 75));
    GLint before = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
    struct Case
    {
        const char* name;
        std::vector<int> lines; // the lines' y positions
        int darkFrom, darkTo;   // rows that stay dark
        int litFrom, litTo;     // rows of which some are lit
    };
    const Case cases[] = {
        {"a line near the top", {15}, 40, 74, 0, 30},
        {"a line near the bottom", {60}, 0, 30, 40, 74},
        {"no line", {}, 0, 74, -1, -2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen.BeginRedraw();
        for (int y : c.lines)
            screen.DrawLine("<c#a0a010ff>WWWW</c> 8888", glm::ivec2(10, y), "Regular", true);
        screen.EndRedraw();
        const std::vector<uint8_t> image = Image(screen);
        EXPECT_FALSE(RowsLit(image, c.darkFrom, c.darkTo));
        EXPECT_EQ(RowsLit(image, c.litFrom, c.litTo), c.litFrom <= c.litTo);
    }
    // The caller's framebuffer is bound again after each redraw.
    GLint after = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(after, before);
}

TEST_F(ControllerScreenTest, TheModelPassNeverDrawsTheDisplayNodeOnlyTheScreenPassDoes)
{
    SB::SceneNode* display = Scene().GetScreen().GetDisplayNode();
    ASSERT_NE(display, nullptr);
    ASSERT_FALSE(display->GetProxies().empty());
    // The model as the model pass queues it, before and after a screen pass.
    const auto queuesDisplay = [&]
    {
        SB::SceneRenderer renderer;
        renderer.AddNode(*Scene().GetControllerModel());
        for (const SB::RenderProxy& proxy : renderer.GetQueue())
            for (const SB::RenderProxy& own : display->GetProxies())
                if (proxy.GetMesh() == own.GetMesh())
                    return true;
        return false;
    };
    EXPECT_FALSE(queuesDisplay());

    // A camera a few centimetres from the display node, looking at it along its normal, draws
    // the screen's text only when the screen has some.
    constexpr int size = 64;
    SB::FBO view;
    ASSERT_EQ(view.Init(size, size, true, false, true, false), 0);
    // The model is posed at the controller by its first draw.
    {
        SB::SceneRenderer renderer;
        SB::Camera camera;
        Scene().Draw(renderer, &camera);
    }
    const glm::mat4 world = display->GetWorldMatrix();
    const glm::vec3 centre(world[3]);
    const auto picture = [&](const glm::vec3& eye)
    {
        SB::Camera camera;
        camera.SetFieldOfView(20.0f, 1.0f);
        camera.SetNearFar(0.005f, 1.0f);
        camera.SetUp(glm::normalize(glm::vec3(world[2])));
        camera.SetPosition(eye);
        camera.LookAt(centre);
        camera.UpdateProjection();
        view.Bind();
        glViewport(0, 0, size, size);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SB::SceneRenderer renderer;
        Scene().Draw(renderer, &camera);
        return ReadPixels(view.GetFramebuffer(), size, size);
    };
    // The display is a panel in its x-z plane facing its -y: the camera looks at that face.
    const glm::vec3 eye = centre - 0.04f * glm::normalize(glm::vec3(world[1]));
    const auto anyLit = [](const std::vector<uint8_t>& rgba)
    {
        for (size_t at = 0; at < rgba.size(); at += 4)
            if (rgba[at] > 60 || rgba[at + 1] > 60 || rgba[at + 2] > 60)
                return true;
        return false;
    };
    // The read-out's lines (the mode in green, the values in white and yellow).
    Frame();
    EXPECT_TRUE(anyLit(picture(eye)));
    // An empty screen: the display shows black where the model's own material is grey.
    ControllerScreen& screen = const_cast<ControllerScreen&>(Scene().GetScreen());
    screen.BeginRedraw();
    screen.EndRedraw();
    EXPECT_FALSE(anyLit(picture(eye)));
    EXPECT_FALSE(display->IsVisible());
    EXPECT_FALSE(queuesDisplay());
}

TEST_F(ControllerScreenTest, ASceneWithoutADisplayNodeSkipsTheScreenPass)
{
    // A scene whose model is not loaded (no "display" anywhere).
    ToolchainTool tool(m_core.get(), "bare");
    MeasuringToolScene* scene = tool.AddComponent<MeasuringToolScene>();
    scene->Configure(pugi::xml_node());
    scene->Initialise(true);
    ASSERT_EQ(scene->GetScreen().GetDisplayNode(), nullptr);
    scene->Update(0.1f);
    SB::Camera camera;
    SB::SceneRenderer renderer;
    scene->Draw(renderer, &camera);
    EXPECT_FALSE(scene->GetScreen().GetLines().empty());
}

} // namespace
