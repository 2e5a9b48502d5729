// Image layers, their registry and the thumbnail arc: kind switching, highlights, quad sizes,
// drawing only with a headset, the arc's slots with few and many thumbnails, scrolling by
// drags, the tap limit, and drags and removals that must not break the arc.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "presentations/preview.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "vrwidgets/imagearc.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/imagerender.h"
#include "widgetcore.h"

namespace
{

std::shared_ptr<ImageLayer> MakeLayer(int kind, const char* name, glm::vec2 size = {512.0f, 512.0f})
{
    auto layer = std::make_shared<ImageLayer>();
    layer->SetKind(kind);
    layer->SetName(name);
    layer->SetTexture(nullptr, size);
    layer->CreateInteractiveObject(true);
    return layer;
}

std::vector<bool> Visibility(const ImageRender& render)
{
    std::vector<bool> visible;
    for (const auto& entry : render.GetLayers())
        visible.push_back(entry.second->GetVisible());
    return visible;
}

} // namespace

TEST(ImageRenderTest, KindSwitchingAndCurrentKind)
{
    ImageRender render(nullptr);
    EXPECT_EQ(render.GetCurrentKind(), 2);
    render.AddLayer(MakeLayer(2, "camera"));
    render.AddLayer(MakeLayer(0, "p0"));
    render.AddLayer(MakeLayer(1, "s0"));
    render.AddLayer(MakeLayer(0, "p1"));
    EXPECT_EQ(render.GetLayerNames(), (std::vector<std::string>{"camera", "p0", "s0", "p1"}));

    const struct
    {
        int kind;
        bool active;
        std::vector<int> kinds;
        int current;
        std::vector<bool> visible;
    } steps[] = {
        {0, true, {2, 0}, 0, {true, true, false, true}},
        {1, true, {2, 0, 1}, 0, {true, false, true, false}},
        // Both kinds stay active; 3 hides every thumbnail but never the camera's preview.
        {3, true, {2, 0, 1}, 0, {true, false, false, false}},
        {0, true, {2, 0, 1}, 0, {true, true, false, true}},
        {0, false, {2, 1}, 1, {true, false, false, false}},
        {0, false, {2, 1}, 1, {true, false, false, false}},
        {1, true, {2, 1}, 1, {true, false, true, false}},
    };
    for (const auto& step : steps)
    {
        render.SetKindActive(step.kind, step.active);
        EXPECT_EQ(render.GetActiveKinds(), step.kinds) << step.kind << step.active;
        EXPECT_EQ(render.GetCurrentKind(), step.current) << step.kind << step.active;
        EXPECT_EQ(Visibility(render), step.visible) << step.kind << step.active;
    }
    render.SetKindActive(0, true);
    std::vector<std::string> active;
    for (const auto& entry : render.GetActiveLayers(false))
        active.push_back(entry.second->GetName());
    EXPECT_EQ(active, (std::vector<std::string>{"p0", "s0", "p1"}));
    EXPECT_EQ(render.GetActiveLayers(true).size(), 4u);
    EXPECT_EQ(render.GetLayersOfKind(0).size(), 2u);
    // A hidden layer's grab box is disabled with it.
    EXPECT_FALSE(render.GetLayers()[2].second->GetInteractiveObject()->m_isEnabled);
}

TEST(ImageRenderTest, HighlightsAndRemoval)
{
    ImageRender render(nullptr);
    std::vector<std::shared_ptr<ImageLayer>> layers;
    for (const char* name : {"camera", "a", "b", "c"})
    {
        layers.push_back(MakeLayer(1, name));
        render.AddLayer(layers.back());
    }
    const struct
    {
        int index;
        std::vector<bool> highlighted;
    } cases[] = {
        {0, {false, true, false, false}},
        {2, {false, false, false, true}},
        {3, {false, false, false, false}}, // n - 1 clears every highlight
        {1, {false, false, true, false}},
        {7, {false, false, true, false}}, // past the end: unchanged
    };
    for (const auto& c : cases)
    {
        render.HighlightLayerAt(c.index);
        std::vector<bool> highlighted;
        for (const auto& layer : layers)
            highlighted.push_back(layer->GetHighlighted());
        EXPECT_EQ(highlighted, c.highlighted) << c.index;
    }
    render.ClearHighlights();
    EXPECT_FALSE(layers[2]->GetHighlighted());

    render.RemoveLayer(layers[1]);
    render.RemoveLayer(std::make_shared<ImageLayer>());
    EXPECT_EQ(render.GetLayerNames(), (std::vector<std::string>{"camera", "b", "c"}));
}

TEST(ImageLayerTest, QuadSizesAndHeightVector)
{
    const struct
    {
        glm::vec2 size;
        float scale;
        float width, height;
    } cases[] = {
        {{512, 512}, 1.0f, 0.1f, 0.1f},
        {{1024, 512}, 1.0f, 0.1f, 0.05f},
        {{512, 1024}, 1.0f, 0.05f, 0.1f},
        {{640, 480}, 2.0f, 0.2f, 0.15f},
    };
    for (const auto& c : cases)
    {
        ImageLayer layer;
        layer.SetTexture(nullptr, c.size);
        layer.SetScale(c.scale);
        layer.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
        ASSERT_TRUE(layer.HasArea());
        const ImageLayer::Quad quad = layer.GetQuad();
        EXPECT_NEAR(glm::length(quad.c2 - quad.c1), c.width, 1e-6f) << c.size.x << "x" << c.size.y;
        EXPECT_NEAR(glm::length(quad.c3 - quad.c1), c.height, 1e-6f) << c.size.x << "x" << c.size.y;
        EXPECT_NEAR(glm::length(quad.c4 - quad.c2 - (quad.c3 - quad.c1)), 0.0f, 1e-6f);
        // The width runs along R0 (x), the height along R2 (z), 0.1 in front along R1 (y).
        EXPECT_NEAR(quad.c1.y, 2.1f, 1e-6f);
        EXPECT_NEAR(quad.c1.x + quad.c2.x, 2.0f, 1e-6f) << "centred on the anchor";
        EXPECT_NEAR(glm::length(layer.GetHeightVector() - (quad.c1 - quad.c3)), 0.0f, 1e-6f);
    }
    // A camera's layer before its first frame has no pixels: no quad and no height.
    ImageLayer empty;
    EXPECT_FALSE(empty.HasArea());
    EXPECT_EQ(empty.GetHeightVector(), glm::vec3(0.0f));
    empty.SetTexture(nullptr, glm::vec2(0.0f, 480.0f));
    EXPECT_FALSE(empty.HasArea());
}

class ImageArcTest : public LvTest::WidgetCoreTest
{
protected:
    ImageRender& Render() { return *m_core->GetImageRender(); }
    ImageArc& Arc() { return *m_core->GetImageArc(); }

    // count thumbnails of kind 0 after the camera's preview, the kind active, the arc shown.
    void Populate(int count)
    {
        m_cameraLayer = MakeLayer(2, "camera");
        Render().AddLayer(m_cameraLayer);
        for (int i = 0; i < count; ++i)
        {
            m_thumbnails.push_back(MakeLayer(0, std::to_string(i).c_str()));
            Render().AddLayer(m_thumbnails.back());
        }
        Render().SetKindActive(0, true);
        Arc().SetIsVisible(true);
        Arc().SetSlotCount(std::min(count, 5));
        Arc().Update();
    }
    // The arc's centre: lower while the installed preview shows the projects (the Core installs
    // the project thumbnails).
    glm::vec3 Centre() const
    {
        const bool projects = m_core->GetPreview() != nullptr && m_core->GetPreview()->GetIsProjectPreview();
        return glm::vec3(0.0f, -0.6f, projects ? 0.1f : 0.3f);
    }
    // Grabs the thumbnail with the hand and turns the hand about the centre by each step, one
    // frame per step; the grab ends after the last.
    void Drag(ImageLayer& held, const std::vector<float>& steps, int hand = 1,
              glm::vec3 position = glm::vec3(1.0f, -0.6f, 0.3f))
    {
        held.GetInteractiveObject()->m_isGrabbed = true;
        Arc().SetGrabbingHand(hand);
        Arc().SetGrabStart(position);
        for (float step : steps)
        {
            position = Centre() + glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(step), glm::vec3(0, 0, 1)) *
                                            glm::vec4(position - Centre(), 0.0f));
            if (hand == 1)
                Arc().SetFirstHandPosition(position);
            else
                Arc().SetSecondHandPosition(position);
            Arc().Update();
        }
        held.GetInteractiveObject()->m_isGrabbed = false;
    }
    // count frames of step degrees each.
    static std::vector<float> Frames(int count, float step) { return std::vector<float>(size_t(count), step); }
    float AngleOf(const ImageLayer& layer)
    {
        const glm::vec3 offset = layer.GetPosition() - Centre();
        return glm::degrees(std::atan2(offset.y, offset.x));
    }
    std::vector<bool> ThumbnailVisibility()
    {
        std::vector<bool> visible;
        for (const auto& layer : m_thumbnails)
            visible.push_back(layer->GetVisible());
        return visible;
    }

    std::vector<std::shared_ptr<ImageLayer>> m_thumbnails;
    std::shared_ptr<ImageLayer> m_cameraLayer;
};

TEST_F(ImageArcTest, ThreeThumbnailsShowAllAndCannotScroll)
{
    Populate(3);
    EXPECT_EQ(Arc().GetSlotCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(AngleOf(*m_thumbnails[size_t(i)]), 130.0f - 20.0f * float(i), 1e-3f) << i;
        EXPECT_NEAR(glm::length(m_thumbnails[size_t(i)]->GetPosition() - Centre()), 0.6f, 1e-5f);
    }
    // Dragged past 150 degrees: clamped at 150, nothing scrolls.
    Drag(*m_thumbnails[0], Frames(13, 2.0f));
    Arc().Update();
    EXPECT_FLOAT_EQ(Arc().GetSlotAngles()[0], 150.0f);
    EXPECT_EQ(Arc().GetFirstIndex(0), 0);
    EXPECT_EQ(ThumbnailVisibility(), (std::vector<bool>{true, true, true}));
}

TEST_F(ImageArcTest, EightThumbnailsScrollToTheEndAndClamp)
{
    Populate(8);
    EXPECT_EQ(ThumbnailVisibility(), (std::vector<bool>{true, true, true, true, true, false, false, false}));
    for (int expectedFirst = 1; expectedFirst <= 3; ++expectedFirst)
    {
        // Ten frames bring the first slot to 150, the eleventh past it (turning it alone).
        Drag(*m_thumbnails[size_t(expectedFirst - 1)], Frames(11, 2.0f));
        EXPECT_EQ(Arc().GetFirstIndex(0), expectedFirst - 1);
        Arc().Update(); // the scroll happens in the next frame
        EXPECT_EQ(Arc().GetFirstIndex(0), expectedFirst);
        EXPECT_NEAR(Arc().GetSlotAngles().back(), 50.0f, 1e-4f);
        std::vector<bool> expected(8, false);
        for (int i = expectedFirst; i < expectedFirst + 5; ++i)
            expected[size_t(i)] = true;
        EXPECT_EQ(ThumbnailVisibility(), expected) << expectedFirst;
    }
    // first = 3 = n - slot count: past 150 clamps instead of scrolling.
    Drag(*m_thumbnails[3], Frames(11, 2.0f));
    Arc().Update();
    EXPECT_EQ(Arc().GetFirstIndex(0), 3);
    EXPECT_FLOAT_EQ(Arc().GetSlotAngles()[0], 150.0f);
    // Dragging back below 130 scrolls one back.
    Drag(*m_thumbnails[3], Frames(11, -2.0f));
    Arc().Update();
    EXPECT_EQ(Arc().GetFirstIndex(0), 2);
    EXPECT_FLOAT_EQ(Arc().GetSlotAngles()[0], 150.0f);

    // Removing thumbnails leaves the stored index past the end: it is brought back in range.
    for (int i = 7; i >= 3; --i)
        Render().RemoveLayer(m_thumbnails[size_t(i)]);
    m_thumbnails.resize(3);
    Arc().SetSlotCount(3);
    Arc().Update();
    EXPECT_EQ(Arc().GetFirstIndex(0), 0);
}

TEST_F(ImageArcTest, TapLimitAndDegenerateDrags)
{
    Populate(5);
    const struct
    {
        std::vector<float> steps;
        bool tap;
    } cases[] = {{{0.45f, 0.45f}, true}, {{0.55f, 0.55f}, false}, {{-0.5f, -0.4f}, true}, {{0.3f, -1.4f}, false}};
    for (const auto& c : cases)
    {
        Arc().ResetSlots();
        Drag(*m_thumbnails[2], c.steps, 2);
        const float sum = c.steps[0] + c.steps[1];
        // Each step counts once per slot: 5 x (sum of the steps).
        EXPECT_NEAR(Arc().GetAccumulatedRotation(), 5.0f * sum, 1e-2f);
        EXPECT_EQ(m_thumbnails[2]->GetIsTap(), c.tap) << sum;
        EXPECT_NEAR(Arc().GetSlotAngles()[2], 90.0f + sum, 1e-3f);
    }

    // The hand straight over the arc's centre, or the grab starting there: no step, no NaN.
    Arc().ResetSlots();
    Drag(*m_thumbnails[0], Frames(3, 5.0f), 1, Centre() + glm::vec3(0.0f, 0.0f, 0.4f));
    m_thumbnails[0]->GetInteractiveObject()->m_isGrabbed = true;
    Arc().SetGrabStart(glm::vec3(1.0f, -0.6f, 0.3f));
    Arc().SetFirstHandPosition(Centre());
    Arc().Update();
    for (float angle : Arc().GetSlotAngles())
        EXPECT_TRUE(std::isfinite(angle));
    EXPECT_FLOAT_EQ(Arc().GetSlotAngles()[0], 130.0f);
    EXPECT_TRUE(std::isfinite(m_thumbnails[0]->GetPosition().x));
}

TEST_F(ImageArcTest, HiddenArcHidesThumbnailsAndResetsSlots)
{
    Populate(5);
    Drag(*m_thumbnails[0], Frames(3, 2.0f));
    Arc().SetIsVisible(false);
    Arc().Update();
    EXPECT_EQ(Arc().GetSlotAngles(), (std::vector<float>{130, 110, 90, 70, 50}));
    EXPECT_EQ(ThumbnailVisibility(), std::vector<bool>(5, false));
    EXPECT_TRUE(m_cameraLayer->GetVisible()) << "the camera's preview stays";
}

TEST_F(ImageArcTest, LayersAreDrawnOnlyWithAHeadset)
{
    auto shown = MakeLayer(2, "camera", {1024, 512});
    auto empty = MakeLayer(2, "no frame yet", {0, 0});
    Render().AddLayer(shown);
    Render().AddLayer(empty);
    shown->SetHighlighted(true);
    GeometryRenderer& geometry = *m_core->GetGeometryRenderer();

    Render().Update();
    EXPECT_TRUE(geometry.GetDepthFlagTriangles().empty()) << "desktop: nothing drawn";

    EnterHeadset();
    Render().Update();
    ASSERT_EQ(geometry.GetDepthFlagTriangles().size(), 3u) << "one quad of three corners; the empty layer draws nothing";
    EXPECT_EQ(geometry.GetLines().size(), 8u) << "four outline segments";
    const glm::vec3 boxSize = shown->GetInteractiveObject()->m_size;
    EXPECT_NEAR(boxSize.x, 0.1f, 1e-6f);
    EXPECT_NEAR(boxSize.y, -0.05f + 0.02f, 1e-6f);
    EXPECT_NEAR(boxSize.z, 0.1f, 1e-6f);
    EXPECT_EQ(shown->GetInteractiveObject()->m_position, shown->GetQuad().c1);
}
