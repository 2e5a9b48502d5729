// The element tree without GL: the anchor grammar, the layout passes (expected rectangles
// worked out by hand), clipping of drawing, the tree operations and the actors.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sbframework/sbgui/guiactor.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"

namespace
{

using namespace SB;

// A view 2 units high and 2 wide (100 x 100 pixels, 72 DPI): the root spans -1 to 1.
const GUILayoutContext SQUARE{1.0f, 1.0f, 100, 100, {1.0f, 1.0f}};

// Edges in view units with y pointing up, so top is the larger of the two vertical values.
struct Rect
{
    float left, top, right, bottom;
};

// Turns the centre and half size that the layout stores into edges: centre x -0.4 with half width
// 0.5 gives left -0.9 and right 0.1.
Rect Laid(const GUIElement& e)
{
    return {e.m_center.x - e.m_halfSize.x, e.m_center.y + e.m_halfSize.y, e.m_center.x + e.m_halfSize.x,
            e.m_center.y - e.m_halfSize.y};
}

// Compares with a small tolerance, since the percentages go through float arithmetic. The text
// names the table row that failed.
void ExpectRect(const GUIElement& e, Rect expected, const std::string& what)
{
    const Rect r = Laid(e);
    EXPECT_NEAR(r.left, expected.left, 1e-5f) << what;
    EXPECT_NEAR(r.top, expected.top, 1e-5f) << what;
    EXPECT_NEAR(r.right, expected.right, 1e-5f) << what;
    EXPECT_NEAR(r.bottom, expected.bottom, 1e-5f) << what;
}

// The anchors are kept in the order they are added, which matters when two of them set the same
// edge.
struct AnchorCase
{
    const char* what;
    std::vector<GUIAnchor> anchors;
    Rect expected; // parent is the square view -1..1
};

// Each row lays out a single root in the 2 x 2 view. An axis with no anchors ends up with no
// extent at the view's centre, hence the zeros in many rows.
TEST(GUIElementLayout, AnchorPassesAsTable)
{
    // Percentages are taken of the parent's size, and edge anchors measure inwards. In the first
    // row left is -1 + 0.1 = -0.9 and the width is 50 % of 2, so right is 0.1. constAspect is
    // width divided by height: a height of 0.2 with aspect 2 gives width 0.4, and in the last row
    // width 1 with aspect 4 gives height 0.25. A width alone starts from the parent's left edge,
    // but in the unknown unit row it starts from 0.
    const AnchorCase cases[] = {
        {"left.abs 0.1, width.rel 50", {{AK_LEFT, AU_ABS, 0.1f}, {AK_WIDTH, AU_REL, 50.0f}}, {-0.9f, 0.0f, 0.1f, 0.0f}},
        {"width only", {{AK_WIDTH, AU_ABS, 0.4f}}, {-1.0f, 0.0f, -0.6f, 0.0f}},
        {"top, height, constAspect, cleft",
         {{AK_TOP, AU_ABS, 0.0f}, {AK_HEIGHT, AU_ABS, 0.2f}, {AK_CONST_ASPECT, AU_ABS, 2.0f}, {AK_CLEFT, AU_REL, 50.0f}},
         {-0.2f, 1.0f, 0.2f, 0.8f}},
        {"constAspect with both vertical edges",
         {{AK_TOP, AU_ABS, 0.5f}, {AK_BOTTOM, AU_ABS, 0.5f}, {AK_CONST_ASPECT, AU_ABS, 0.5f}},
         {0.0f, 0.5f, 0.5f, -0.5f}},
        {"two left anchors: the later wins",
         {{AK_LEFT, AU_ABS, 0.1f}, {AK_LEFT, AU_ABS, 0.3f}, {AK_RIGHT, AU_ABS, 0.0f}},
         {-0.7f, 0.0f, 1.0f, 0.0f}},
        {"right and width", {{AK_RIGHT, AU_REL, 25.0f}, {AK_WIDTH, AU_ABS, 0.5f}}, {0.0f, 0.0f, 0.5f, 0.0f}},
        {"bottom and height", {{AK_BOTTOM, AU_ABS, 0.2f}, {AK_HEIGHT, AU_REL, 10.0f}}, {0.0f, -0.6f, 0.0f, -0.8f}},
        {"ctop and cright keep the extent",
         {{AK_WIDTH, AU_ABS, 0.4f}, {AK_HEIGHT, AU_ABS, 0.2f}, {AK_CTOP, AU_ABS, 0.5f}, {AK_CRIGHT, AU_ABS, 0.5f}},
         {0.3f, 0.6f, 0.7f, 0.4f}},
        {"cbottom", {{AK_HEIGHT, AU_ABS, 0.2f}, {AK_CBOTTOM, AU_REL, 50.0f}}, {0.0f, 0.1f, 0.0f, -0.1f}},
        {"an unknown unit sets the flag but not the edge",
         {{AK_LEFT, 7, 0.5f}, {AK_WIDTH, AU_ABS, 0.4f}}, {0.0f, 0.0f, 0.4f, 0.0f}},
        {"none anchors are ignored", {{AK_NONE, AU_ABS, 3.0f}}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"constAspect below a top edge", {{AK_LEFT, AU_ABS, 0.0f}, {AK_WIDTH, AU_ABS, 1.0f}, {AK_TOP, AU_ABS, 0.0f},
                                          {AK_CONST_ASPECT, AU_ABS, 4.0f}},
         {-1.0f, 1.0f, 0.0f, 0.75f}},
    };
    for (const AnchorCase& c : cases)
    {
        // A new root for each row, so no anchors or layout carry over from the one before.
        GUIElement root;
        root.Init("root", nullptr);
        for (const GUIAnchor& a : c.anchors)
            root.AddAnchor(a.kind, a.unit, a.value);
        root.Update(SQUARE, 0.0f, true);
        ExpectRect(root, c.expected, c.what);
    }
}

TEST(GUIElementLayout, PointsConvertThroughDpiAndUnitsPerPixel)
{
    // 200 pixels across 2 units: 0.01 units per pixel; 96 DPI: 0.75 points per pixel.
    const GUILayoutContext context{1.0f, 1.0f, 200, 200, {0.75f, 0.75f}};
    GUIElement root;
    root.Init("root", nullptr);
    // 72 points / 0.75 = 96 pixels, and 96 x 0.01 = 0.96 units.
    root.AddAnchor(AK_WIDTH, AU_PT, 72.0f);
    root.Update(context, 0.0f, true);
    EXPECT_NEAR(root.m_halfSize.x * 2.0f, 0.96f, 1e-5f);
}

TEST(GUIElementLayout, ChildrenUseTheParentsRectangleAndClip)
{
    GUIElement root;
    root.Init("root", nullptr);
    root.AddAnchor(AK_LEFT, AU_REL, 50.0f);
    root.AddAnchor(AK_TOP, AU_REL, 50.0f);
    root.AddAnchor(AK_RIGHT, AU_ABS, 0.0f);
    root.AddAnchor(AK_BOTTOM, AU_ABS, 0.0f);
    auto* child = new GUIElement();
    child->Init("child", nullptr);
    child->AddAnchor(AK_LEFT, AU_REL, 50.0f);
    child->AddAnchor(AK_TOP, AU_REL, 50.0f);
    child->AddAnchor(AK_RIGHT, AU_ABS, 0.0f);
    child->AddAnchor(AK_BOTTOM, AU_ABS, 0.0f);
    // The root takes over the child and destroys it with itself, so the child is made with new and
    // not deleted here.
    root.AddChild(child);
    EXPECT_FALSE(child->m_isRoot);
    root.Update(SQUARE, 0.25f, true);
    // 50 % of the view's 2 units, measured from -1 and from 1, puts left and top at 0. The child
    // repeats this in the root's 1 x 1 rectangle and starts at 0.5 and -0.5.
    ExpectRect(root, {0.0f, 0.0f, 1.0f, -1.0f}, "root: lower right quarter");
    ExpectRect(*child, {0.5f, -0.5f, 1.0f, -1.0f}, "child: lower right of that");
    // The clip rectangle is the whole view handed down, not the parent's rectangle, which begins
    // at 0.
    EXPECT_FLOAT_EQ(child->m_clipRect.left, -1.0f);
    EXPECT_FLOAT_EQ(child->m_clipRect.top, 1.0f);
    // The elapsed time given to the root also reaches the child and its proxy.
    EXPECT_FLOAT_EQ(child->m_elapsed, 0.25f);
    EXPECT_FLOAT_EQ(child->m_proxy.GetTime(), 0.25f);
    // View offset: from the view's left edge and its top edge to the element's bottom-left.
    EXPECT_NEAR(child->m_viewOffset.x, 1.5f, 1e-6f);
    // The element's bottom left is (0.5, -1): 0.5 - (-1) = 1.5 across, and 1 - (-1) = 2 down.
    EXPECT_NEAR(child->m_viewOffset.y, 2.0f, 1e-6f);
}

TEST(GUIElementDraw, ElementsOutsideTheClipRectangleAreSkippedWithTheirChildren)
{
    // Drawing sets the element's transform only for an element that overlaps its clip
    // rectangle; without a mesh nothing reaches GL.
    GUIElement root;
    root.Init("root", nullptr);
    root.AddAnchor(AK_LEFT, AU_ABS, 0.0f);
    root.AddAnchor(AK_RIGHT, AU_ABS, 0.0f);
    root.AddAnchor(AK_TOP, AU_ABS, 0.0f);
    root.AddAnchor(AK_BOTTOM, AU_ABS, 0.0f);
    auto* outside = new GUIElement();
    outside->Init("outside", nullptr);
    // Left is -1 + 2.5 = 1.5, beyond the clip rectangle's right edge at 1.
    for (auto [kind, value] : {std::pair{AK_LEFT, 2.5f}, {AK_WIDTH, 0.5f}, {AK_TOP, 0.0f}, {AK_HEIGHT, 0.5f}})
        outside->AddAnchor(kind, AU_ABS, value);
    auto* grandchild = new GUIElement();
    grandchild->Init("grandchild", nullptr);
    // Laid out back inside the view, but its parent is not drawn.
    for (auto [kind, value] : {std::pair{AK_LEFT, -2.5f}, {AK_WIDTH, 0.5f}, {AK_TOP, 0.0f}, {AK_HEIGHT, 0.5f}})
        grandchild->AddAnchor(kind, AU_ABS, value);
    outside->AddChild(grandchild);
    auto* touching = new GUIElement();
    touching->Init("touching", nullptr);
    // Its left edge lies on the clip rectangle's right edge: touching counts as overlapping.
    for (auto [kind, value] : {std::pair{AK_LEFT, 2.0f}, {AK_WIDTH, 0.5f}, {AK_TOP, 0.0f}, {AK_HEIGHT, 0.5f}})
        touching->AddAnchor(kind, AU_ABS, value);
    // The touching element starts at -1 + 2 = 1 and ends at 1.5.
    root.AddChild(outside);
    root.AddChild(touching);
    // Drawing uses the rectangles and clip rectangles computed here, so the layout must run first.
    root.Update(SQUARE, 0.0f, true);
    // Its parent starts at 1.5, so it spans -1 to -0.5. This makes sure that it would be drawn if
    // only its own place counted.
    ASSERT_NEAR(grandchild->m_center.x, -0.75f, 1e-6f);
    root.Draw(glm::mat4(1.0f), true);
    // The transform is still the identity it started with, which shows that drawing never got to
    // this element.
    EXPECT_EQ(outside->m_transform, glm::mat3(1.0f));
    EXPECT_EQ(grandchild->m_transform, glm::mat3(1.0f));
    EXPECT_NE(touching->m_transform, glm::mat3(1.0f));
    // glm matrices are indexed by column: column 2 holds the centre (1 + 1.5) / 2 = 1.25, and the
    // diagonal holds the half size 0.25.
    EXPECT_FLOAT_EQ(touching->m_transform[2][0], 1.25f);
    EXPECT_FLOAT_EQ(touching->m_transform[0][0], 0.25f);

    // A hidden element draws neither itself nor its children.
    touching->m_transform = glm::mat3(1.0f);
    // The transform was put back to the identity above, so a draw that still reached the child
    // would show.
    root.m_visible = false;
    root.Draw(glm::mat4(1.0f), true);
    EXPECT_EQ(touching->m_transform, glm::mat3(1.0f));
}

// Returns an element that nobody owns yet: the caller must add it to a parent or delete it.
GUIElement* Named(const std::string& name)
{
    auto* e = new GUIElement();
    e->Init(name, nullptr);
    return e;
}

TEST(GUIElementTree, FindRemoveAndDelete)
{
    GUIElement root;
    root.Init("a", nullptr);
    GUIElement* b = Named("b");
    GUIElement* c = Named("c");
    GUIElement* deepTwin = Named("twin");
    GUIElement* laterTwin = Named("twin");
    // Two elements share one name at the same depth, one under b and one under c, to show which of
    // them a search finds.
    b->AddChild(deepTwin);
    root.AddChild(b);
    root.AddChild(c);
    c->AddChild(laterTwin);

    EXPECT_EQ(root.FindChild("a"), &root);
    // The search goes through b and everything below it before it turns to c.
    EXPECT_EQ(root.FindChild("twin"), deepTwin);
    // Names must match in full: neither a beginning of the name nor a longer one is found.
    EXPECT_EQ(root.FindChild("tw"), nullptr);
    EXPECT_EQ(root.FindChild("twin2"), nullptr);

    // The element itself is never removed; descendants are detached, not destroyed.
    EXPECT_EQ(root.RemoveChild("a"), nullptr);
    // Removing by name takes out the first match alone; the next search then finds the other twin.
    GUIElement* removed = root.RemoveChild("twin");
    ASSERT_EQ(removed, deepTwin);
    EXPECT_TRUE(b->GetChildren().empty());
    EXPECT_EQ(root.FindChild("twin"), laterTwin);
    EXPECT_EQ(root.RemoveChild(laterTwin), laterTwin);
    // The second call finds nothing, since the element has already left the tree, and returns
    // null.
    EXPECT_EQ(root.RemoveChild(laterTwin), nullptr);
    // A removed element belongs to the caller, so the root will not destroy it.
    delete removed;
    delete laterTwin;

    int visited = 0;
    // Both children are visited even though the callback removes and deletes the one it is given.
    root.ForEachChild([&](GUIElement* child) {
        ++visited;
        delete root.RemoveChild(child); // editing the tree from the callback is allowed
    });
    EXPECT_EQ(visited, 2);
    EXPECT_TRUE(root.GetChildren().empty());
}

TEST(GUIElementTree, AnchorsSetOnlyExistingKinds)
{
    GUIElement e;
    e.AddAnchor(AK_WIDTH, AU_ABS, 1.0f);
    e.AddAnchor(AK_WIDTH, AU_ABS, 2.0f);
    // Changes both width anchors, not just the first. The height call that follows has no anchor
    // to change, and adds none.
    e.SetAnchor(AK_WIDTH, AU_REL, 5.0f);
    e.SetAnchor(AK_HEIGHT, AU_REL, 5.0f);
    ASSERT_EQ(e.GetAnchors().size(), 2u);
    for (const GUIAnchor& a : e.GetAnchors())
    {
        EXPECT_EQ(a.kind, AK_WIDTH);
        EXPECT_EQ(a.unit, AU_REL);
        EXPECT_EQ(a.value, 5.0f);
    }
}

TEST(GUIElementTree, CloneIsDeepWithFreshActors)
{
    GUIElement root;
    auto* sliding = new SlidingButton();
    // Switched off so that the clone can be told apart: its actor is a new one of the same type
    // and starts active, without copying this state.
    sliding->SetActive(false);
    root.Init("root", sliding);
    root.AddAnchor(AK_WIDTH, AU_ABS, 0.5f);
    GUIElement* child = Named("child");
    child->AddChild(Named("grandchild"));
    root.AddChild(child);

    std::unique_ptr<GUIElement> clone(root.Clone());
    ASSERT_NE(clone->GetActor(), nullptr);
    EXPECT_NE(clone->GetActor(), root.GetActor());
    EXPECT_NE(dynamic_cast<SlidingButton*>(clone->GetActor()), nullptr);
    EXPECT_TRUE(clone->GetActor()->IsActive());
    ASSERT_EQ(clone->GetChildren().size(), 1u);
    // Different pointers at both levels, so the clone and the root can each destroy their own
    // tree.
    EXPECT_NE(clone->GetChildren()[0], child);
    EXPECT_NE(clone->FindChild("grandchild"), nullptr);
    EXPECT_NE(clone->FindChild("grandchild"), root.FindChild("grandchild"));
    EXPECT_EQ(clone->GetAnchors().size(), 1u);

    // A copy never owns its source's children, so both can be destroyed.
    std::unique_ptr<GUIElement> copy(root.Copy());
    EXPECT_TRUE(copy->GetChildren().empty());
}

TEST(GUIElementTree, CollapsedHidesAllButTheKeptChild)
{
    GUIElement root;
    GUIElement* kept = Named("title");
    GUIElement* other = Named("body");
    root.AddChild(kept);
    root.AddChild(other);
    // While collapsed the element's own colour goes to zero as well. The colour passed in takes
    // effect when it is expanded again.
    root.SetCollapsed("title", true, glm::vec4(1.0f));
    EXPECT_TRUE(kept->m_visible);
    EXPECT_FALSE(other->m_visible);
    EXPECT_EQ(root.m_proxy.GetColor(), glm::vec4(0.0f));
    root.SetCollapsed("title", false, glm::vec4(0.5f, 1.0f, 0.0f, 1.0f));
    EXPECT_TRUE(other->m_visible);
    // The proxy holds the colour in linear form: 0.5 to the power 2.2 is about 0.218.
    EXPECT_NEAR(root.m_proxy.GetColor().r, std::pow(0.5f, 2.2f), 1e-6f);
}

TEST(GUIActors, SlideAndGrowWhileHighlightedWithoutAccumulating)
{
    GUIElement e;
    e.Init("button", new SlidingButton());
    e.AddAnchor(AK_WIDTH, AU_ABS, 1.0f);
    e.AddAnchor(AK_HEIGHT, AU_ABS, 0.5f);
    // One hovering pointer is enough: the second is used here and the first for the growing
    // element below.
    e.m_hovered[1] = true;
    // Each update starts again from the anchors, so after three frames the shift is still 0.15 and
    // not 0.45.
    for (int frame = 0; frame < 3; ++frame)
        e.Update(SQUARE, 0.1f, true);
    // Laid out at x -1..0: the centre -0.5 moves right by 0.3 x half width 0.5.
    EXPECT_NEAR(e.m_center.x, -0.35f, 1e-6f);
    e.GetActor()->SetActive(false);
    // With the actor off, the next layout puts the element back at its anchored place without
    // further help.
    e.Update(SQUARE, 0.1f, true);
    EXPECT_NEAR(e.m_center.x, -0.5f, 1e-6f);

    GUIElement g;
    // The string must be spelled exactly as the loader knows it; an unknown name gives null, as
    // the last check shows.
    g.Init("grow", GUILoader::GetInstance().CreateActor("VRSelectorButtom"));
    g.AddAnchor(AK_WIDTH, AU_ABS, 1.0f);
    g.AddAnchor(AK_HEIGHT, AU_ABS, 0.5f);
    g.m_hovered[0] = true;
    g.Update(SQUARE, 0.1f, true);
    g.Update(SQUARE, 0.1f, true);
    // Grown by 3 % from 0.5 and 0.25. Had the second update built on the first, the half width
    // would be about 0.530.
    EXPECT_NEAR(g.m_halfSize.x, 0.515f, 1e-6f);
    EXPECT_NEAR(g.m_halfSize.y, 0.2575f, 1e-6f);
    EXPECT_EQ(GUILoader::GetInstance().CreateActor("NoSuchActor"), nullptr);
}

struct ParseCase
{
    const char* text;
    int32_t kind;
    int32_t unit;
};

// Kind and unit are found separately, so a bad name can still yield one of the two.
TEST(GUIElementParse, AnchorNamesAsTable)
{
    // The kind needs its dot: "left." is a left anchor but "left" is none. The unit must match to
    // the end, so "left.relx" falls back to absolute, while "rel" alone gives the unit without a
    // kind. constAspect is a plain ratio and ignores its suffix. Case counts: "Left.rel" gives
    // neither.
    const ParseCase cases[] = {
        {"left.rel", AK_LEFT, AU_REL},         {"cleft.abs", AK_CLEFT, AU_ABS},
        {"right.pt", AK_RIGHT, AU_PT},         {"cright.rel", AK_CRIGHT, AU_REL},
        {"top.abs", AK_TOP, AU_ABS},           {"ctop.pt", AK_CTOP, AU_PT},
        {"bottom.rel", AK_BOTTOM, AU_REL},     {"cbottom.rel", AK_CBOTTOM, AU_REL},
        {"height.pt", AK_HEIGHT, AU_PT},       {"width.pt", AK_WIDTH, AU_PT},
        {"constAspect.rel", AK_CONST_ASPECT, AU_ABS}, {"constAspect.pt", AK_CONST_ASPECT, AU_ABS},
        {"left.relx", AK_LEFT, AU_ABS},        {"left.", AK_LEFT, AU_ABS},
        {"left", AK_NONE, AU_ABS},             {"rel", AK_NONE, AU_REL},
        {"foo", AK_NONE, AU_ABS},              {"Left.rel", AK_NONE, AU_ABS},
    };
    for (const ParseCase& c : cases)
    {
        const GUIAnchor a = GUIElement::ParseAnchor(c.text, 3.5f);
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ(a.unit, c.unit) << c.text;
        // The value passes through unchanged, even when the name is not recognised.
        EXPECT_EQ(a.value, 3.5f) << c.text;
    }
}

} // namespace
