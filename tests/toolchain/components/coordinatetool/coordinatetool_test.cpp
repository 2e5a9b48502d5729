// The coordinate read-out tool in a real engine: the screen shows the pointer tip in the
// world (metres) or in the project's frame with the project's UTF-8 unit, the touchpad
// switches the frame, the trigger moves the main project's crosshair, and the red tip mark is
// left out while a key-frame video is captured.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "components/annotationtools/annotationtesting.h"
#include "core/core.h"
#include "core/crosshair.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "projectfileio/projectio.h"
#include "toolchain/components/coordinatetool/coordinatereaderscene.h"

namespace
{

using namespace AnnotationTesting;

class CoordinateToolTest : public AnnotationToolTest
{
protected:
    CoordinateToolTest() : AnnotationToolTest("CoordinateTool") {}
    CoordinateReaderScene& Scene() { return *Get<CoordinateReaderScene>(true); }
    std::vector<std::string> ScreenTexts()
    {
        std::vector<std::string> texts;
        for (const ControllerScreen::Line& line : Scene().GetScreen().GetLines())
            texts.push_back(line.text);
        return texts;
    }
    static std::string Values(const glm::vec3& v)
    {
        char text[160];
        std::snprintf(text, sizeof(text), "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>",
                      double(v.x), double(v.y), double(v.z));
        return text;
    }
    // Whether a red tip mark of the tool's size sits at the scene point in the renderer.
    bool RedMarkAt(const glm::vec3& scene)
    {
        for (const GeometryRenderer::Vertex& v : m_core->GetGeometryRenderer()->GetVertices())
            if (glm::distance(v.position, scene) < 1e-4f && v.size == 0.0025f && v.color[0] == 255 &&
                v.color[1] == 0 && v.color[2] == 0)
                return true;
        return false;
    }
};

TEST_F(CoordinateToolTest, WorldAndObjectFramesShowTheTipWithTheirUnits)
{
    // The project's unit is micrometres, stored as UTF-8 ("\xCE\xBC" is the micro sign).
    const std::string micrometres = "\xCE\xBCm";
    m_core->SetProject(nullptr);
    {
        ProjectIO::Project project = ProjectIO::OpenProject(m_path);
        project.SetVoxelUnit(micrometres);
        project.Close();
    }
    Reopen();
    const glm::vec3 local(-10.004f, 3.5f, -0.004f);
    PlaceTipInProject(true, local);
    Frame();
    const glm::vec3 tip = ToScene(local);
    EXPECT_EQ(Scene().GetFrameName(), "World");
    EXPECT_EQ(ScreenTexts(), (std::vector<std::string>{"CoordSys: <c#a0a010ff>World / m</c>", Values(tip)}));
    EXPECT_TRUE(RedMarkAt(tip));

    Click(true, TOUCHPAD);
    Frame();
    EXPECT_EQ(Scene().GetFrameName(), "Object");
    ASSERT_EQ(ScreenTexts().size(), 2u);
    EXPECT_EQ(ScreenTexts()[0], "CoordSys: <c#a0a010ff>Object / " + micrometres + "</c>");
    EXPECT_TRUE(Scene().GetScreen().GetLines()[0].utf8);
    EXPECT_LT(glm::distance(Scene().GetReadOut(), local), 1e-3f / Project()->GetTransformation()->GetScale());
    // Two decimals, the sign kept: -0.004 shows as -0.00.
    EXPECT_NE(ScreenTexts()[1].find("-0.00"), std::string::npos);

    Click(true, TOUCHPAD);
    Frame();
    EXPECT_EQ(Scene().GetUnitLabel(), "m");
}

TEST_F(CoordinateToolTest, TriggerMovesTheCrosshairAndCaptureHidesTheMark)
{
    const glm::vec3 local(6.0f, -4.0f, 2.0f);
    PlaceTipInProject(true, local);
    Click(true, TRIGGER);
    EXPECT_LT(glm::distance(Project()->GetCrosshair()->GetPosition(), local),
              1e-3f / Project()->GetTransformation()->GetScale());

    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    m_core->GetGeometryRenderer()->Clear(false);
    Frame();
    EXPECT_FALSE(RedMarkAt(ToScene(local)));
    EXPECT_EQ(ScreenTexts().size(), 2u);
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(CoordinateToolTest, WithoutAProjectTheScreenKeepsItsLastImage)
{
    Frame();
    const int redraws = Scene().GetScreen().GetRedrawCount();
    const std::vector<std::string> last = ScreenTexts();
    m_core->SetProject(nullptr);
    Frame();
    EXPECT_EQ(Scene().GetScreen().GetRedrawCount(), redraws);
    EXPECT_EQ(ScreenTexts(), last);
    // Nothing happens on the trigger without a main project.
    EXPECT_FALSE(Scene().OnButtonUnpress(Tool(true)->m_controller, nullptr, TRIGGER));
}

} // namespace
