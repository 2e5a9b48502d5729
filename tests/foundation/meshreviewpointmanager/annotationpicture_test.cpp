// One picture of the annotations drawn over a dark volume (EGL): a red arrow, a green box, a
// text label, a cyan stroke drawn by the brush program, a distance with its dashes and label,
// and the scale bar, each found by the colour of its pixels.

#include <gtest/gtest.h>

#include "voxelprojecttesting.h"

#include "configsettings/configmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

class AnnotationPictureTest : public VoxelProjectPictureTest
{
protected:
    // The application's fonts and text program: labels show their text.
    AnnotationPictureTest() { m_withText = true; }
    struct Counts
    {
        int red = 0, green = 0, cyan = 0, white = 0, yellow = 0;
    };
    static Counts Classify(const std::vector<uint8_t>& rgba)
    {
        Counts counts;
        for (size_t i = 0; i < rgba.size(); i += 4)
        {
            const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
            counts.red += r > 60 && g < r / 3 && b < r / 3 ? 1 : 0;
            counts.green += g > 60 && r < g / 3 && b < g / 3 ? 1 : 0;
            counts.cyan += g > 60 && b > 60 && r < g / 3 ? 1 : 0;
            counts.white += r > 150 && g > 150 && b > 150 ? 1 : 0;
            counts.yellow += r > 60 && g > 60 && b < r / 3 ? 1 : 0;
        }
        return counts;
    }
    // A volume of zeros as the Core's main project, drawn once, without the scale bar.
    VoxelProject* OpenDark()
    {
        VoxelProject* project = OpenPlaced(Make("dark", Raster::R8, 1, [](int, int, int, int, int) { return 0u; }));
        m_projects.back().release();
        m_core->SetProject(project);
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        ConfigManager::m_variables.SetBoolVariable("scaleBar", false);
        Picture(*project);
        return project;
    }
    // One frame of the project and the drawings, drawn and read back.
    std::vector<uint8_t> Frame(VoxelProject& project, bool drawings)
    {
        DrawingManager& strokes = *m_core->GetDrawingManager();
        project.Update(0.0f);
        project.Update(0.0f);
        if (drawings)
            strokes.Update();
        ClearView();
        project.OnNonUIRender(m_frame->GetDepthTexture()->GetName(), false, &m_camera);
        if (drawings)
            strokes.Draw(&m_camera);
        strokes.ResetFrame();
        project.ResetDataSliceRenderer();
        return ReadPicture();
    }
};

} // namespace

TEST_F(AnnotationPictureTest, EveryAnnotationShowsInItsColour)
{
    VoxelProject* project = OpenDark();
    ConfigManager::m_variables.SetBoolVariable("showLabels", true);
    const Counts empty = Classify(Frame(*project, false));
    const float s = project->GetTransformation()->GetScale();
    const glm::vec3 corner = project->GetTransformation()->GetBoundingBox().max;

    // Each kind alone, so that its colour is its own.
    DecoratorToolManager& decorations = *project->GetDecoratorToolManager();
    decorations.PushArrow(glm::vec4(-corner.x, 0, 0, 1), glm::vec4(0, 0, 0, 1), 0.05f / s, glm::ivec4(255, 0, 0, 255));
    const Counts arrow = Classify(Frame(*project, false));
    EXPECT_GT(arrow.red, empty.red + 20);
    decorations.ClearArrows();

    decorations.PushBox(glm::vec4(-0.5f * corner, 1), glm::vec4(0.5f * corner, 1), 0.04f / s, glm::ivec4(0, 255, 0, 255));
    const Counts box = Classify(Frame(*project, false));
    EXPECT_GT(box.green, empty.green + 20);
    decorations.ClearBoxes();

    DrawingManager::Stroke stroke;
    for (int i = 0; i <= 12; ++i)
    {
        DrawingManager::DrawingNode node;
        node.position = glm::vec3((float(i) / 6.0f - 1.0f) * corner.x, 0.0f, 0.0f);
        node.normal = glm::vec3(0.0f, 1.0f, 0.0f);
        node.color = glm::vec3(0.0f, 255.0f, 255.0f);
        node.width = 0.05f / s;
        node.strokeId = 1;
        node.action = DrawingManager::ACTION_ADD;
        stroke.push_back(node);
    }
    m_core->GetDrawingManager()->AppendStroke(stroke);
    const Counts strokes = Classify(Frame(*project, true));
    EXPECT_GT(strokes.cyan, empty.cyan + 20);
    m_core->GetDrawingManager()->ClearStrokes();

    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    ASSERT_TRUE(project->GetProjectFile().CreateLabel(db.GetExperiment(), "Cell"));
    LabelManager& labels = *project->GetLabelManager();
    labels.LoadLabels(db, m_core->GetLabelTextureFactory());
    const float ratio = s / project->GetTransformation()->GetUnitScale();
    labels.AddLabelInstance(0, glm::vec3(0.0f), 0.01f / ratio);
    const Counts label = Classify(Frame(*project, false));
    // The label is one textured billboard showing its text in white.
    EXPECT_EQ(project->GetGrFront()->GetBillboards().size(), 1u);
    ASSERT_TRUE(TextEngine::GetInstance().HasFaces()) << "the fonts of the built archive";
    EXPECT_GT(label.white, empty.white + 5);
    labels.RemoveLabelInstance(labels.GetInstances()[0]);

    // Measurements and the scale bar are drawn millimetres thin: their runs are counted in
    // the project's renderer instead of their pixels.
    MeasuringToolManager& measures = *project->GetMeasuringToolManager();
    measures.SaveDistanceMeasurement({glm::vec3(-corner.x, 0, 0), glm::vec3(corner.x, 0, 0)}, {0.0f, 2.0f * corner.x});
    measures.AddMeasurementLabel(glm::vec3(0.0f));
    Frame(*project, false);
    const GeometryRenderer& front = *project->GetGrFront();
    EXPECT_GE(front.GetLines().size(), 2u * 4u) << "the dashes of the distance and its leader line";
    EXPECT_EQ(front.GetBillboards().size(), 1u) << "the distance's label";
    EXPECT_EQ(front.GetPoints().size(), 2u);
    measures.ClearDistanceMeasurements();

    ConfigManager::m_variables.SetBoolVariable("scaleBar", true);
    Frame(*project, false);
    ConfigManager::m_variables.SetBoolVariable("scaleBar", false);
    EXPECT_EQ(project->GetGrFront()->GetCylinders().size(), 3u * 2u) << "the scale bar's three axes";
    EXPECT_EQ(project->GetGrFront()->GetPoints().size(), 4u);
    EXPECT_EQ(project->GetGrFront()->GetBillboards().size(), 1u);
}

// The same pictures, the measurements' labels seen close.
using MeasurementLabelPicture = AnnotationPictureTest;

// Seen from 15 cm, a distance's label and an angle's label read as text: white glyphs several
// rows tall with their black fill between them.
TEST_F(MeasurementLabelPicture, DistanceAndAngleLabelsReadAsText)
{
    ASSERT_TRUE(TextEngine::GetInstance().HasFaces()) << "the fonts of the built archive";
    VoxelProject* project = OpenDark();
    const glm::mat4 model = project->GetTransformation()->GetTransform();
    const glm::vec3 corner = project->GetTransformation()->GetBoundingBox().max;
    const auto roomOf = [&](const glm::vec3& p) { return glm::vec3(model * glm::vec4(p, 1.0f)); };
    MeasuringToolManager& measures = *project->GetMeasuringToolManager();

    LookAt(roomOf(glm::vec3(0.0f)), 0.15f);
    const std::vector<uint8_t> empty = Frame(*project, false);
    measures.SaveDistanceMeasurement({glm::vec3(-corner.x, 0, 0), glm::vec3(0.0f)}, {0.0f, corner.x});
    measures.AddMeasurementLabel(glm::vec3(0.0f));
    const LabelPixels distance = CountLabel(Frame(*project, false), empty);
    measures.ClearDistanceMeasurements();

    measures.AddAngleMeasurement(glm::vec3(-corner.x, 0, 0), glm::vec3(0.0f), glm::vec3(0, 0, corner.z));
    const LabelPixels angle = CountLabel(Frame(*project, false), empty);
    measures.ClearAngleMeasurements();

    for (const LabelPixels& label : {distance, angle})
        ExpectReadable(label, 30);
}
