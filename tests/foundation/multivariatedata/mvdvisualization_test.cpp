// The multivariate plot in a Core under EGL: normalised points and their labels, the colour
// ramp and legend, sphere sizes, the hover and selection states driven through the spheres'
// callbacks as the tool framework calls them, the axis mapping (set, stored, shared by peers),
// the shared placement, and pictures of the drawn plot.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <leveldb/options.h>

#include "core/core.h"
#include "enginefixture.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "projectfileio/projectimplstandard.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

using MVD::PlotPoint;
using MVD::Visualization;

namespace
{

// A table from rows of texts (keys "0", "1", ...): a column is a text column when its first
// non-empty value is no number, else a float column.
MVD::DataSet Table(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows)
{
    std::vector<MVD::ColumnPtr> columns;
    for (size_t c = 0; c < names.size(); ++c)
    {
        bool number = true;
        for (const std::vector<std::string>& row : rows)
            if (c < row.size() && !row[c].empty())
            {
                number = MVD::IsNumberText(row[c]);
                break;
            }
        columns.push_back(number ? MVD::ColumnPtr(std::make_shared<MVD::FloatColumn>())
                                 : MVD::ColumnPtr(std::make_shared<MVD::TextColumn>()));
        columns.back()->SetName(names[c]);
    }
    MVD::DataSet set("table", columns);
    for (size_t r = 0; r < rows.size(); ++r)
        set.AddRow(std::to_string(r), rows[r]);
    set.SetDirty(false);
    return set;
}

class MVDPlotTest : public LvTest::EngineGLTest
{
protected:
    static constexpr int Size = 256;

    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        if (IsSkipped())
            return;
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        m_core->LoadFontStyles();
    }
    void TearDown() override
    {
        m_plot.reset();
        m_core.reset();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }

    // The plot of the set, rebuilt; with a pointer that has looked for objects (as every hand
    // of a headset does each frame) unless told otherwise, so that its points have their pick
    // spheres.
    Visualization& Plot(const MVD::DataSet& set, bool pointer = true)
    {
        if (pointer)
            m_core->GetObjectScene()->GetClosestObject(glm::vec3(0.0f), 0.0f);
        m_plot = std::make_unique<Visualization>(m_core.get(), set);
        m_plot->Rebuild();
        return *m_plot;
    }
    GeometryRenderer& Renderer() { return *m_core->GetGeometryRenderer(); }
    StateSync::WorldState& World() { return *m_core->GetWorldState(); }
    // One frame's update of the plot into a cleared renderer.
    void Frame()
    {
        Renderer().Clear(false);
        m_plot->Update();
    }
    // The vertices of the skeleton spheres queued (the points).
    std::vector<GeometryRenderer::Vertex> Spheres()
    {
        std::vector<GeometryRenderer::Vertex> spheres;
        for (int32_t index : Renderer().GetSWCSpheres())
            spheres.push_back(Renderer().GetVertices()[size_t(index)]);
        return spheres;
    }
    // Whether a label of the text, as the plot makes it, was queued as a billboard.
    bool HasLabel(const std::string& text, const char* style = "Large", bool tooltip = false)
    {
        TextEngine& engine = TextEngine::GetInstance();
        const int32_t font = engine.GetFontStyle(style);
        const glm::ivec2 size = engine.MeasureText(text, glm::ivec4(255), font);
        const SB::TexturePtr texture = m_core->GetLabelTextureFactory()->GetLabel(
            text, glm::vec4(255.0f), tooltip ? glm::vec4(0.0f, 0.0f, 0.0f, 1.0f) : glm::vec4(0.0f), font, size, true);
        for (const GeometryRenderer::BillboardRecord& record : Renderer().GetBillboards())
            if (record.texture == texture)
                return true;
        return false;
    }
    // The cube (at the origin, scale 1) seen from the front: x runs left to right, z up.
    void AimCamera(SB::Camera& camera)
    {
        camera.SetNearFar(0.05f, 20.0f);
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetPosition(glm::vec3(0.5f, -1.5f, 0.5f));
        camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetFieldOfView(60.0f, 1.0f);
        camera.Update();
        camera.UpdateProjection();
    }
    // Draws the queued geometry on black and returns the pixels (bottom row first, RGBA).
    std::vector<uint8_t> Picture()
    {
        SB::FBO target;
        target.Init(Size, Size, true, false, true, false);
        target.Bind();
        glViewport(0, 0, Size, Size);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SB::Camera& camera = *m_core->GetCamera();
        AimCamera(camera);
        Renderer().Draw(camera);
        std::vector<uint8_t> pixels = ReadPixels(target.GetFramebuffer(), Size, Size);
        SB::FBO::Unbind();
        return pixels;
    }
    // The pixel where a scene point lands.
    glm::ivec2 PixelOf(const glm::vec3& point)
    {
        SB::Camera& camera = *m_core->GetCamera();
        AimCamera(camera);
        const glm::vec3 p =
            glm::project(point, camera.GetViewMatrix(), camera.GetProjectionMatrix(), glm::vec4(0, 0, Size, Size));
        return glm::ivec2(int(p.x), int(p.y));
    }
    static glm::ivec3 At(const std::vector<uint8_t>& pixels, glm::ivec2 p)
    {
        const size_t i = (size_t(p.y) * Size + size_t(p.x)) * 4;
        return glm::ivec3(pixels[i], pixels[i + 1], pixels[i + 2]);
    }

    std::unique_ptr<Core> m_core;
    std::unique_ptr<Visualization> m_plot;
};

const std::vector<std::vector<std::string>> ZeroFiveTen = {{"0", "1", "7"}, {"5", "2", "8"}, {"10", "3", "9"}};

} // namespace

TEST_F(MVDPlotTest, PointsAreNormalisedOverEachColumnsRange)
{
    Visualization& plot = Plot(Table({"a", "b", "c"}, ZeroFiveTen));
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, -1));
    ASSERT_EQ(plot.GetPoints().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(plot.GetPoints()[i].key, std::to_string(i));
        EXPECT_TRUE(plot.GetPoints()[i].valid);
        EXPECT_FLOAT_EQ(plot.GetPoints()[i].position.x, 0.5f * float(i));
        EXPECT_FLOAT_EQ(plot.GetPoints()[i].position.z, 0.5f * float(i));
    }
    Frame();
    EXPECT_TRUE(HasLabel("10.000"));
    EXPECT_TRUE(HasLabel("a"));
    EXPECT_TRUE(HasLabel("3.000"));
    EXPECT_FALSE(HasLabel("0.000"));
    // 75 grid lines and one run of three axes (six vertices), no legend.
    EXPECT_EQ(Renderer().GetCylinders().size(), 75u * 2u + 5u * 2u);
    // The spheres join the layer "MVD", above the box in priority.
    EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize(Visualization::LAYER), 3u);
    EXPECT_EQ(plot.GetPoints()[0].sphere->m_priority, 1);
    EXPECT_TRUE(plot.GetPoints()[0].sphere->m_hapticFeedback);
}

TEST_F(MVDPlotTest, TheFourthColumnColoursThePointsOnARamp)
{
    Visualization& plot = Plot(Table({"x", "y", "z", "c"}, {{"0", "0", "0", "1"}, {"1", "1", "1", "2"}, {"2", "2", "2", "3"}}));
    EXPECT_TRUE(plot.GetUseRamp());
    EXPECT_EQ(plot.GetPoints()[0].colour, glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(plot.GetPoints()[1].colour, glm::ivec4(0, 0, 255, 255));
    EXPECT_EQ(plot.GetPoints()[2].colour, glm::ivec4(0, 255, 0, 255));
    Frame();
    // The legend: green at the top, blue in the middle, red at the bottom of the far edge.
    const std::vector<GeometryRenderer::Vertex>& vertices = Renderer().GetVertices();
    const std::vector<int32_t>& cylinders = Renderer().GetCylinders();
    const GeometryRenderer::Vertex& top = vertices[size_t(cylinders[cylinders.size() - 4])];
    EXPECT_EQ(top.position, glm::vec3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(glm::ivec3(top.color[0], top.color[1], top.color[2]), glm::ivec3(0, 255, 0));
    EXPECT_TRUE(HasLabel("1.000"));
    EXPECT_TRUE(HasLabel("c"));

    // A picture: each point's pixel in its colour, the red one left and low.
    const std::vector<uint8_t> pixels = Picture();
    const glm::ivec3 red = At(pixels, PixelOf(plot.ToWorld(plot.GetPoints()[0].position)));
    const glm::ivec3 blue = At(pixels, PixelOf(plot.ToWorld(plot.GetPoints()[1].position)));
    const glm::ivec3 green = At(pixels, PixelOf(plot.ToWorld(plot.GetPoints()[2].position)));
    EXPECT_GT(red.r, 2 * std::max(red.g, red.b)) << red.r << " " << red.g << " " << red.b;
    EXPECT_GT(blue.b, 2 * std::max(blue.r, blue.g)) << blue.r << " " << blue.g << " " << blue.b;
    EXPECT_GT(green.g, 2 * std::max(green.r, green.b)) << green.r << " " << green.g << " " << green.b;
    EXPECT_TRUE(DrainGLErrors().empty());
}

TEST_F(MVDPlotTest, ZeroFiveTenLieAtZeroHalfAndOneOnXInThePicture)
{
    Visualization& plot = Plot(Table({"a", "b", "c"}, ZeroFiveTen));
    Frame();
    const std::vector<uint8_t> pixels = Picture();
    int previous = -1;
    for (const PlotPoint& point : plot.GetPoints())
    {
        const glm::ivec2 p = PixelOf(glm::vec3(point.position.x, point.position.y, point.position.z));
        EXPECT_GT(p.x, previous);
        previous = p.x;
        // Default colour (255, 30, 10): red, lit.
        const glm::ivec3 c = At(pixels, p);
        EXPECT_GT(c.r, 25);
        EXPECT_GT(c.r, 2 * std::max(c.g, c.b));
    }
    // The middle point sits half way between the outer two.
    const glm::ivec2 left = PixelOf(glm::vec3(0.0f, 0.0f, 0.0f));
    const glm::ivec2 right = PixelOf(glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::ivec2 middle = PixelOf(plot.GetPoints()[1].position);
    EXPECT_NEAR(middle.x, (left.x + right.x) / 2, 1);
}

TEST_F(MVDPlotTest, TwoColumnsLeaveZAndColourOut)
{
    Visualization& plot = Plot(Table({"a", "b"}, {{"0", "0"}, {"1", "3"}}));
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, -1, -1));
    for (const PlotPoint& point : plot.GetPoints())
    {
        EXPECT_EQ(point.position.z, 0.0f);
        EXPECT_EQ(point.colour, glm::ivec4(255, 30, 10, 255));
    }
    Frame();
    // Grid and the two axes; no legend.
    EXPECT_EQ(Renderer().GetCylinders().size(), 75u * 2u + 3u * 2u);
    const std::vector<uint8_t> pixels = Picture();
    const glm::ivec3 c = At(pixels, PixelOf(plot.GetPoints()[1].position));
    EXPECT_GT(c.r, 2 * std::max(c.g, c.b));
}

TEST_F(MVDPlotTest, SphereRadiiShrinkWithThePointCount)
{
    EXPECT_FLOAT_EQ(Visualization::PointRadius(3), 0.025f);
    EXPECT_FLOAT_EQ(Visualization::HighlightRadius(3), 0.0275f);
    EXPECT_FLOAT_EQ(Visualization::PointRadius(100), 0.002f);
    EXPECT_FLOAT_EQ(Visualization::HighlightRadius(100), 0.008f);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back({std::to_string(i), std::to_string(i % 7), "1"});
    Visualization& plot = Plot(Table({"a", "b", "c"}, rows));
    Frame();
    const std::vector<GeometryRenderer::Vertex> spheres = Spheres();
    ASSERT_EQ(spheres.size(), 100u);
    EXPECT_FLOAT_EQ(spheres[0].size, 0.002f);
    EXPECT_FLOAT_EQ(plot.GetPoints()[0].sphere->m_radius, 0.008f);
    // Thirty points and more do not pulse the controller.
    EXPECT_FALSE(plot.GetPoints()[0].sphere->m_hapticFeedback);
    // A column holding one value puts every point at 0.
    EXPECT_EQ(plot.GetPoints()[99].position.z, 0.0f);
}

TEST_F(MVDPlotTest, HoverShowsTooltipsAndAReleaseSelects)
{
    Visualization& plot = Plot(Table({"a", "b", "c", "name"}, {{"0", "1", "2", "p"}, {"5", "6", "7", "q"}, {"10", "11", "12", "r"}}));
    std::vector<PlotPoint> hovered, selected;
    plot.SetOnHover([&hovered](const PlotPoint& p) { hovered.push_back(p); });
    plot.SetOnSelect([&selected](const PlotPoint& p) { selected.push_back(p); });
    const auto sphere = [&plot](size_t i) { return plot.GetPoints()[i].sphere; };

    // Either hand shows a tooltip above its point; both hands show two.
    sphere(0)->m_onHoverBegin(true);
    ASSERT_TRUE(plot.GetHoverA().valid);
    EXPECT_EQ(plot.GetHoverA().text, "<c#FFFF00FF>*a: </c>0\n<c#FFFF00FF>*b: </c>1\n<c#FFFF00FF>*c: </c>2\n"
                                     "<c#FFFF00FF>*name: </c>p\n");
    sphere(1)->m_onHoverBegin(false);
    EXPECT_EQ(plot.GetHoverB().key, "1");
    ASSERT_EQ(hovered.size(), 2u);
    Frame();
    EXPECT_TRUE(HasLabel(plot.GetHoverA().text, "ScaleBar", true));
    EXPECT_TRUE(HasLabel(plot.GetHoverB().text, "ScaleBar", true));
    // The hovered points are large, the others small and grey.
    std::vector<GeometryRenderer::Vertex> spheres = Spheres();
    ASSERT_EQ(spheres.size(), 3u);
    EXPECT_FLOAT_EQ(spheres[0].size, 0.0275f);
    EXPECT_FLOAT_EQ(spheres[2].size, 0.025f * 0.25f);
    EXPECT_EQ(spheres[2].color[3], 100);
    // The tooltip stands above the point.
    const GeometryRenderer::BillboardRecord& tip = Renderer().GetBillboards().back();
    EXPECT_GT(Renderer().GetVertices()[size_t(tip.vertexIndex)].position.z, plot.ToWorld(plot.GetPoints()[1].position).z);

    // Releasing on a hovered point selects it: only it is drawn, with its tooltip.
    sphere(1)->m_onHoverEnd(false);
    sphere(0)->m_onRelease();
    ASSERT_TRUE(plot.GetSelected().valid);
    EXPECT_EQ(plot.GetSelected().key, "0");
    EXPECT_FALSE(plot.GetHoverA().valid);
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(selected.back().key, "0");
    Frame();
    spheres = Spheres();
    ASSERT_EQ(spheres.size(), 1u);
    EXPECT_FLOAT_EQ(spheres[0].size, 0.0275f);
    // While selected, hovering changes nothing.
    sphere(2)->m_onHoverBegin(true);
    EXPECT_FALSE(plot.GetHoverA().valid);
    // Releasing on it again shows all points; once more, without moving away, selects it.
    sphere(0)->m_onRelease();
    EXPECT_FALSE(plot.GetSelected().valid);
    EXPECT_FALSE(selected.back().valid);
    Frame();
    EXPECT_EQ(Spheres().size(), 3u);
    sphere(0)->m_onRelease();
    EXPECT_EQ(plot.GetSelected().key, "0");
    // A release elsewhere after grabbing a point deselects.
    sphere(0)->m_onDeselect();
    EXPECT_FALSE(plot.GetSelected().valid);

    // Leaving the box ends every hover of that hand.
    sphere(2)->m_onHoverBegin(true);
    sphere(2)->m_isHoveredFirstHand = true;
    plot.GetBox()->m_onHoverEnd(true);
    EXPECT_FALSE(sphere(2)->m_isHoveredFirstHand);
    EXPECT_FALSE(plot.GetHoverA().valid);
    EXPECT_FALSE(hovered.back().valid);
    // A rebuild keeps the hovered point (with its new sphere).
    sphere(1)->m_onHoverBegin(false);
    plot.Rebuild();
    EXPECT_EQ(plot.GetHoverB().key, "1");
    EXPECT_EQ(plot.GetHoverB().sphere, sphere(1));
}

TEST_F(MVDPlotTest, AxisMappingsAreCheckedWhereverTheyComeFrom)
{
    Visualization& plot = Plot(Table({"a", "b", "c"}, ZeroFiveTen));
    struct Case
    {
        int column;
        int axis;
        glm::ivec4 expected;
    };
    const Case cases[] = {
        {7, 0, {0, 1, 2, -1}}, {1, 4, {0, 1, 2, -1}}, {-2, 1, {0, 1, 2, -1}}, {-1, 2, {0, 1, -1, -1}}, {2, 3, {0, 1, -1, 2}},
    };
    for (const Case& c : cases)
    {
        plot.SetAxisIndex(c.column, c.axis);
        EXPECT_EQ(plot.GetAxisIndex(), c.expected) << c.column << " on " << c.axis;
    }
    // Each change is shared (with no session, written into the world state).
    EXPECT_EQ(World().GetMVDAxisIndex(), glm::ivec4(0, 1, -1, 2));

    // A stored mapping: columns that do not exist take the axis's default.
    LvTest::TempDir root;
    std::filesystem::create_directories(root.Path() / "project");
    std::shared_ptr<ProjectIO::ProjectImplStandard> meta = ProjectIO::ProjectImplStandard::Create();
    meta->Open(root.Path() / "project", "meta");
    leveldb::Options options;
    options.create_if_missing = true;
    ASSERT_TRUE(meta->InitDB(options));
    ProjectIO::DBAccessor db = meta->GetDBAccessor();
    db.SetValue("default::mvdAxisIndex", glm::ivec4(5, 1, 2, 0));
    plot.LoadAxisIndex(db);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 0));
    db.SetValue("default::mvdAxisIndex", glm::ivec4(0));
    plot.SetAxisIndex(-1, 3);
    plot.LoadAxisIndex(db);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, -1));

    // A peer's mapping: a column this table lacks counts as none.
    World().SetMVDAxisIndex(glm::ivec4(9, 1, -5, 2));
    const int rebuilds = plot.GetRebuildCount();
    Frame();
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(-1, 1, -1, 2));
    EXPECT_EQ(plot.GetRebuildCount(), rebuilds + 1);
    Frame();
    EXPECT_EQ(plot.GetRebuildCount(), rebuilds + 1);
    // An all-zero shared mapping means none was shared.
    World().SetMVDAxisIndex(glm::ivec4(0));
    Frame();
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(-1, 1, -1, 2));
}

// Until a pointer looks for objects (a desktop without hands) the points have no pick spheres
// and the layer stays empty, the points drawn as ever; the first Update after a pointer has
// looked makes them, and the point a pointer then touches is hovered through the scene.
TEST_F(MVDPlotTest, PickSpheresWaitForAPointer)
{
    Visualization& plot = Plot(Table({"a", "b", "c"}, ZeroFiveTen), false);
    ObjectScene& scene = *m_core->GetObjectScene();
    Frame();
    EXPECT_EQ(Spheres().size(), 3u);
    EXPECT_EQ(scene.GetLayerSize(Visualization::LAYER), 0u);
    for (const PlotPoint& point : plot.GetPoints())
        EXPECT_EQ(point.sphere, nullptr);

    const glm::vec3 middle = plot.ToWorld(plot.GetPoints()[1].position);
    EXPECT_EQ(scene.GetClosestObject(middle, 0.0f), nullptr);
    Frame();
    EXPECT_EQ(scene.GetLayerSize(Visualization::LAYER), 3u);
    const InteractiveObjectPtr found = scene.GetClosestObject(middle, 0.0f);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, plot.GetPoints()[1].sphere);
    found->m_onHoverBegin(true);
    EXPECT_EQ(plot.GetHoverA().key, "1");
    // Rebuilt once a pointer looks, the points get theirs at once; the hover keeps its point.
    plot.Rebuild();
    EXPECT_EQ(scene.GetLayerSize(Visualization::LAYER), 3u);
    EXPECT_EQ(plot.GetHoverA().sphere, plot.GetPoints()[1].sphere);
    EXPECT_NE(plot.GetHoverA().sphere, nullptr);
}

TEST_F(MVDPlotTest, MissingValuesAndShortRowsArePairedByKeyAndLeftUnplaced)
{
    // Row "1" lacks z, row "2" holds only x, and "3" a missing x; the one-category text
    // column puts its label at 0.
    auto x = std::make_shared<MVD::FloatColumn>();
    auto y = std::make_shared<MVD::FloatColumn>();
    auto z = std::make_shared<MVD::TextColumn>();
    x->SetName("x");
    y->SetName("y");
    z->SetName("z");
    MVD::DataSet set("short", {x, y, z});
    set.AddRow("0", {"0", "0", "only"});
    set.AddRow("1", {"1", "1"});
    set.AddRow("2", {"2"});
    set.AddRow("3", {"", "3", "only"});
    Visualization& plot = Plot(set);
    ASSERT_EQ(plot.GetPoints().size(), 4u);
    EXPECT_TRUE(plot.GetPoints()[0].IsPlaced());
    for (size_t i = 1; i < 4; ++i)
    {
        EXPECT_FALSE(plot.GetPoints()[i].IsPlaced()) << i;
        EXPECT_EQ(plot.GetPoints()[i].sphere, nullptr) << i;
    }
    // Point "1" keeps its own y (not the value of another row).
    EXPECT_FLOAT_EQ(plot.GetPoints()[1].position.y, 1.0f / 3.0f);
    EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize(Visualization::LAYER), 1u);
    Frame();
    EXPECT_EQ(Spheres().size(), 1u);
    EXPECT_TRUE(HasLabel("only"));
    for (const GeometryRenderer::Vertex& vertex : Renderer().GetVertices())
        EXPECT_TRUE(std::isfinite(vertex.position.x) && std::isfinite(vertex.position.z));

    // A colour column of missing values colours black; a column of nothing but missing values
    // places nothing.
    MVD::DataSet colours = Table({"a", "b", "c", "d"}, {{"0", "0", "0", "1"}, {"1", "1", "1", "x"}});
    plot.SetData(colours);
    plot.Rebuild();
    EXPECT_EQ(plot.GetPoints()[1].colour, glm::ivec4(0, 0, 0, 255));
    MVD::DataSet empty = Table({"a", "b", "c"}, {{"0", "", "1"}, {"1", "", "2"}});
    plot.SetData(empty);
    plot.Rebuild();
    EXPECT_FALSE(plot.GetPoints()[0].IsPlaced());
    EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize(Visualization::LAYER), 0u);
}

// A text column of many texts on an axis (R's row names, which a table R writes puts first)
// draws a bounded number of labels, the first and the last text among them, and a note saying
// how many of how many; a column of few texts (the legend's) draws each.
TEST_F(MVDPlotTest, ATextAxisOfManyTextsDrawsABoundedNumberOfLabels)
{
    std::string csv = "\"y\",\"z\",\"kind\"\n";
    char name[32];
    for (int r = 0; r < 2000; ++r)
    {
        std::snprintf(name, sizeof(name), "\"cell %04d\"", r);
        csv += name + ("," + std::to_string(r % 50) + "," + std::to_string(r * 2) + ",\"" + "abc"[r % 3] + "\"\n");
    }
    MVD::DataSet set;
    int32_t accepted = 0;
    size_t badLine = 0;
    ASSERT_EQ(MVD::Loader::ParseCSV(csv, "cells.csv", true, set, accepted, badLine), MVD::Loader::PARSE_OK);
    ASSERT_EQ(set.GetColumnCount(), 4u);
    LvTest::ScopedLogCapture log;
    Visualization& plot = Plot(set);
    ASSERT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    for (int frame = 0; frame < 2; ++frame)
    {
        Frame();
        EXPECT_EQ(Spheres().size(), 2000u);
        EXPECT_TRUE(HasLabel("cell 0000"));
        EXPECT_TRUE(HasLabel("cell 1999"));
        EXPECT_FALSE(HasLabel("cell 0001"));
        EXPECT_TRUE(HasLabel("16 of 2000 values labelled"));
        for (const char* kind : {"a", "b", "c"})
            EXPECT_TRUE(HasLabel(kind)) << kind;
        // The x axis' labels and note, y's and z's name and maximum, the legend's three texts.
        EXPECT_EQ(Renderer().GetBillboards().size(), Visualization::MAX_AXIS_LABELS + 1 + 2 + 2 + 3);
    }
    // Said once in the log, not every frame.
    const std::string said = "column '' holds 2000 texts; its axis labels 16 of them";
    const size_t first = log.Text().find(said);
    EXPECT_NE(first, std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(said, first + 1), std::string::npos);
}

TEST_F(MVDPlotTest, ATableHeldByRowNumberPlotsAsTheSameTableKeyedByText)
{
    // Twelve rows, so that "10" and "11" sort before "2"; row 5 is short, row 7 misses its
    // colour, a text column stands on y.
    std::string csv = "x,kind,z,colour\n";
    for (int r = 0; r < 12; ++r)
        csv += r == 5 ? "5.5,b\n"
                      : std::to_string(r * 3 % 7) + ".25," + "abc"[r % 3] + "," + std::to_string(12 - r) + "," +
                            (r == 7 ? "" : std::to_string(r % 4)) + "\n";
    const auto parse = [&csv]
    {
        MVD::DataSet set;
        int32_t accepted = 0;
        size_t badLine = 0;
        EXPECT_EQ(MVD::Loader::ParseCSV(csv, "rows.csv", true, set, accepted, badLine), MVD::Loader::PARSE_OK);
        return set;
    };
    const MVD::DataSet byRow = parse();
    const MVD::DataSet byKey = parse();
    // Asking for the keys keys every value by its text.
    for (const MVD::ColumnPtr& column : byKey.GetColumns())
        column->GetKeys();
    std::vector<PlotPoint> expected = Plot(byKey).GetPoints();
    const std::vector<PlotPoint>& points = Plot(byRow).GetPoints();
    ASSERT_EQ(points.size(), 12u);
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_EQ(points[i].key, expected[i].key) << i;
        EXPECT_EQ(points[i].IsPlaced(), expected[i].IsPlaced()) << i;
        if (points[i].IsPlaced())
        {
            EXPECT_EQ(points[i].position, expected[i].position) << i;
        }
        EXPECT_EQ(points[i].colour, expected[i].colour) << i;
        EXPECT_EQ(points[i].sphere != nullptr, expected[i].sphere != nullptr) << i;
    }
    // Keys "0", "1", "10", "11", "2", ...: the short row "5" has no place, row "7" is black.
    EXPECT_EQ(points[2].key, "10");
    EXPECT_TRUE(points[4].IsPlaced());
    EXPECT_EQ(points[7].key, "5");
    EXPECT_FALSE(points[7].IsPlaced());
    EXPECT_TRUE(points[9].IsPlaced());
    EXPECT_EQ(points[9].colour, glm::ivec4(0, 0, 0, 255));
}

TEST_F(MVDPlotTest, ThePlacementIsSharedThroughTheWorldState)
{
    Visualization& plot = Plot(Table({"a", "b", "c"}, ZeroFiveTen));
    // A peer's transform moves the box (and the points with it).
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    World().SetMVDTransform(moved);
    Frame();
    EXPECT_EQ(plot.GetBox()->GetModelMatrix(), moved);
    EXPECT_EQ(plot.ToWorld(glm::vec3(1.0f, 0.0f, 0.0f)), glm::vec3(3.0f, 2.0f, 3.0f));
    EXPECT_EQ(glm::vec3(plot.GetPoints()[2].sphere->m_position), glm::vec3(3.0f, 4.0f, 5.0f));
    // The axes thicken with the scale.
    EXPECT_FLOAT_EQ(Renderer().GetVertices()[size_t(Renderer().GetCylinders()[150])].size, 0.01f);
    // An all-zero shared transform means none.
    World().SetMVDTransform(glm::mat4(0.0f));
    Frame();
    EXPECT_EQ(plot.GetBox()->GetModelMatrix(), moved);

    // A grab publishes the box's placement while held and once more at the release.
    const glm::mat4 grabbed = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 0.0f));
    plot.GetBox()->m_isGrabbed = true;
    plot.GetBox()->m_wasGrabbed = true;
    plot.GetBox()->SetTransformation(grabbed);
    Frame();
    EXPECT_EQ(World().GetMVDTransform(), grabbed);
    plot.GetBox()->m_isGrabbed = false;
    Frame();
    EXPECT_FALSE(plot.GetBox()->m_wasGrabbed);
    Frame();
    EXPECT_EQ(plot.GetBox()->GetModelMatrix(), grabbed);

    // A disabled plot draws nothing and its box cannot be grabbed.
    plot.SetEnabled(false);
    Frame();
    EXPECT_TRUE(Renderer().GetVertices().empty());
    EXPECT_FALSE(plot.GetBox()->m_isEnabled);
    // Clearing keeps the columns and empties them.
    plot.Clear();
    EXPECT_EQ(plot.GetData().GetColumnCount(), 3u);
    EXPECT_EQ(plot.GetData().GetRowCount(), 0u);
    EXPECT_TRUE(plot.GetPoints().empty());
}
