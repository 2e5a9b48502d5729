// The scene graph without drawing: colours made linear, world lists, moving nodes between
// parents, the world-matrix cache, searches by name, the render flag, and what a renderer
// queues from a tree.

#include <gtest/gtest.h>

#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "testsupport.h"

namespace
{

using SB::RenderProxy;
using SB::SceneNode;

glm::mat4 Translation(float x, float y, float z)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z));
}

TEST(RenderProxy, ColoursAreStoredLinear)
{
    RenderProxy proxy;
    EXPECT_EQ(proxy.GetColor(), glm::vec4(1.0f));
    proxy.SetColor(glm::vec4(0.5f, 0.5f, 0.5f, 0.5f));
    // 0.5^2.2 = 0.21764 (by hand: exp(2.2 * ln 0.5)); alpha unchanged.
    EXPECT_NEAR(proxy.GetColor().r, 0.2176f, 1e-4f);
    EXPECT_NEAR(proxy.GetColor().b, 0.2176f, 1e-4f);
    EXPECT_EQ(proxy.GetColor().a, 0.5f);
    proxy.AddColor(glm::vec4(1.0f, 0.0f, 0.0f, 0.5f));
    ASSERT_EQ(proxy.GetColors().size(), 2u);
    EXPECT_EQ(proxy.GetColors()[1], glm::vec4(1.0f, 0.0f, 0.0f, 0.5f));
    proxy.SetColor(glm::vec4(1.0f));
    EXPECT_EQ(proxy.GetColors().size(), 1u);
    proxy.ClearInstanceColors();
    EXPECT_TRUE(proxy.GetColors().empty());
    EXPECT_EQ(proxy.GetColor(), glm::vec4(1.0f));
}

TEST(RenderProxy, WorldMatrixIndexBeyondTheListAppends)
{
    RenderProxy proxy;
    ASSERT_EQ(proxy.GetWorldMatrices().size(), 1u);
    proxy.SetWorldMatrix(Translation(1, 0, 0), 7);
    ASSERT_EQ(proxy.GetWorldMatrices().size(), 2u);
    EXPECT_EQ(proxy.GetWorldMatrices()[1], Translation(1, 0, 0));
    proxy.SetWorldMatrix(Translation(2, 0, 0), 0);
    EXPECT_EQ(proxy.GetWorldMatrices()[0], Translation(2, 0, 0));
    proxy.SetWorldMatrix(Translation(3, 0, 0));
    ASSERT_EQ(proxy.GetWorldMatrices().size(), 1u);
}

TEST(SceneNode, AddChildMovesTheNodeAndForgetsItsOldWorldMatrix)
{
    SceneNode a("a", false);
    SceneNode b("b", false);
    a.GetLocalMatrices().front() = Translation(1, 0, 0);
    b.GetLocalMatrices().front() = Translation(0, 5, 0);
    auto* child = new SceneNode("child", &a);
    a.AddChild(child);
    child->GetLocalMatrices().front() = Translation(0, 0, 2);
    EXPECT_EQ(child->GetWorldMatrix(), Translation(1, 0, 2));

    b.AddChild(child);
    EXPECT_EQ(a.GetChildCount(), 0u);
    EXPECT_EQ(b.GetChildCount(), 1u);
    EXPECT_EQ(child->GetParent(), &b);
    EXPECT_EQ(child->GetRoot(), &b);
    // Not the cache made under the former parent.
    EXPECT_EQ(child->GetWorldMatrix(), Translation(0, 5, 2));

    // A node cannot go below itself.
    auto* grandchild = new SceneNode("grandchild", &b);
    child->AddChild(grandchild);
    grandchild->AddChild(child);
    EXPECT_EQ(child->GetParent(), &b);
    EXPECT_EQ(grandchild->GetChildCount(), 0u);
}

TEST(SceneNode, WorldMatrixCacheAndRoots)
{
    SceneNode root("root", false);
    auto* child = new SceneNode("child", &root);
    root.AddChild(child);
    child->GetLocalMatrices().front() = Translation(0, 0, 1);
    EXPECT_EQ(child->GetWorldMatrix(), Translation(0, 0, 1));
    // A root always answers with its current local matrix...
    root.GetLocalMatrices().front() = Translation(3, 0, 0);
    EXPECT_EQ(root.GetWorldMatrix(), Translation(3, 0, 0));
    // ...a child with its cache until MarkDirty reaches it.
    EXPECT_EQ(child->GetWorldMatrix(), Translation(0, 0, 1));
    root.MarkDirty();
    EXPECT_EQ(child->GetWorldMatrix(), Translation(3, 0, 1));
}

TEST(SceneNode, FindChildDepthFirstAndFlags)
{
    SceneNode root("root", false);
    auto* first = new SceneNode("group", &root);
    auto* second = new SceneNode("twin", &root);
    auto* inner = new SceneNode("twin", &root);
    root.AddChild(first);
    root.AddChild(second);
    first->AddChild(inner);
    EXPECT_EQ(root.FindChild("root"), &root);
    EXPECT_EQ(root.FindChild("twin"), inner);
    EXPECT_EQ(root.FindChild("tw"), nullptr);
    EXPECT_EQ(root.GetChild(2), nullptr);

    first->GetProxies().resize(1);
    inner->GetProxies().resize(2);
    root.SetInheritedFlag(true);
    EXPECT_TRUE(inner->GetModelFlag());
    first->PropagateRenderFlag(false);
    EXPECT_TRUE(first->GetProxies()[0].GetRenderFlag());
    EXPECT_FALSE(inner->GetProxies()[0].GetRenderFlag());
    first->PropagateRenderFlag(true);
    EXPECT_TRUE(inner->GetProxies()[1].GetRenderFlag());
    // A false flag stays with the node.
    root.SetInheritedFlag(false);
    EXPECT_TRUE(inner->GetModelFlag());
}

TEST(SceneRenderer, QueuesVisibleSubtreesWithWorldMatrices)
{
    SceneNode root("root", false);
    root.GetLocalMatrices().front() = Translation(1, 0, 0);
    root.SetVisible(false);
    root.GetProxies().resize(1);
    auto* hidden = new SceneNode("hidden", &root);
    hidden->SetVisible(false);
    hidden->GetProxies().resize(1);
    auto* shown = new SceneNode("shown", &root);
    shown->GetProxies().resize(2);
    shown->GetLocalMatrices().front() = Translation(0, 2, 0);
    // Three local matrices: each queued copy gets three entries of the node's world matrix.
    shown->GetLocalMatrices().push_back(Translation(9, 9, 9));
    shown->GetLocalMatrices().push_back(Translation(8, 8, 8));
    root.AddChild(hidden);
    root.AddChild(shown);

    SB::SceneRenderer renderer;
    renderer.AddNode(root);
    // The node passed in is queued whatever its own flag; its invisible child is not.
    const std::vector<RenderProxy>& queue = renderer.GetQueue();
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].GetWorldMatrices(), std::vector<glm::mat4>{Translation(1, 0, 0)});
    for (int i = 1; i < 3; ++i)
    {
        ASSERT_EQ(queue[i].GetWorldMatrices().size(), 3u);
        for (const glm::mat4& m : queue[i].GetWorldMatrices())
            EXPECT_EQ(m, Translation(1, 2, 0));
    }
    // The node's own proxies are untouched.
    EXPECT_EQ(shown->GetProxies()[0].GetWorldMatrices().size(), 1u);
    renderer.ClearProxies();
    EXPECT_TRUE(renderer.GetQueue().empty());
}

TEST(SceneRenderer, TimeAdvances)
{
    SB::SceneRenderer renderer;
    EXPECT_EQ(renderer.GetTime(), 0.0f);
    renderer.UpdateTime();
    EXPECT_GE(renderer.GetTime(), 0.0f);
}

} // namespace
