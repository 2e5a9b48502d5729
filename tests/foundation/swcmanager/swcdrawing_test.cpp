// The skeleton's drawing, read back from the renderer it fills: which primitives, where, how
// large and in which colours, and what a frame does while an edit holds the skeleton.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/swcmanager/componentcolors.h"
#include "geometryrenderer/geometryrenderer.h"
#include "skeletontesting.h"

namespace
{

class SkeletonDrawing : public LvTest::SkeletonStoreTest
{
protected:
    // A chain of three nodes of types 2, 3, 3 and a single node of type 2.
    std::unique_ptr<SWCManager> Chain()
    {
        auto manager = Loaded();
        for (int i = 0; i < 4; ++i)
        {
            glm::vec3 p(float(i), 0.0f, 0.0f);
            manager->InsertPoint(p, 0.5f, i == 1 || i == 2 ? 3 : 2);
        }
        manager->InsertEdge(1, 0);
        manager->InsertEdge(2, 1);
        return manager;
    }
    static glm::ivec3 Colour(const GeometryRenderer::Vertex& v) { return glm::ivec3(v.color[0], v.color[1], v.color[2]); }

    GeometryRenderer m_renderer{GeometryRenderer::PROJECT_CLIP_PLANES};
};

TEST_F(SkeletonDrawing, EdgesBecomeCylindersAndNodesSpheresColouredByType)
{
    auto manager = Chain();
    // Scaled by 2 and moved by (1, 0, 0): positions follow, sizes double.
    manager->SetTransform(glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 2, 0, 0), glm::vec4(0, 0, 2, 0),
                                    glm::vec4(1, 0, 0, 1)));
    manager->Update(&m_renderer, nullptr, 0.0f);
    const auto& vertices = m_renderer.GetVertices();
    ASSERT_EQ(m_renderer.GetSWCCylinders().size(), 4u);
    ASSERT_EQ(m_renderer.GetSWCSpheres().size(), 4u);
    ASSERT_EQ(vertices.size(), 8u);
    // The edges first, each end in its node's colour; then the nodes in list order.
    EXPECT_EQ(vertices[0].position, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(vertices[1].position, glm::vec3(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(Colour(vertices[0]), glm::ivec3(0, 159, 255));
    EXPECT_EQ(Colour(vertices[1]), glm::ivec3(154, 77, 66));
    EXPECT_FLOAT_EQ(vertices[0].size, 1.0f);
    EXPECT_EQ(vertices[7].position, glm::vec3(7.0f, 0.0f, 0.0f));
    EXPECT_EQ(Colour(vertices[7]), glm::ivec3(0, 159, 255));
    EXPECT_EQ(vertices[7].color[3], 255);
    // What was drawn survives a keeping clear.
    m_renderer.Clear(true);
    EXPECT_EQ(m_renderer.GetSWCSpheres().size(), 4u);
    EXPECT_EQ(m_renderer.GetSWCCylinders().size(), 4u);
}

TEST_F(SkeletonDrawing, ComponentColouringGivesAComponentOneColour)
{
    ConfigManager::m_variables.SetBoolVariable("componentColoring", true);
    auto manager = Loaded();
    for (int i = 0; i < 3; ++i)
    {
        glm::vec3 p(float(i), 0.0f, 0.0f);
        manager->InsertPoint(p, 0.5f, i + 2);
    }
    manager->InsertEdge(1, 0);
    manager->Update(&m_renderer, nullptr, 0.0f);
    ConfigManager::m_variables.SetBoolVariable("componentColoring", false);
    const auto& vertices = m_renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 5u);
    // Nodes 0 and 1 form component 1; node 2 has none and takes entry 0.
    for (size_t i : {0, 1, 2, 3})
        EXPECT_EQ(Colour(vertices[i]), GetComponentColorRGB8(1)) << i;
    EXPECT_EQ(Colour(vertices[4]), glm::ivec3(255, 255, 255));
}

TEST_F(SkeletonDrawing, DrawsNothingWhenHiddenAndOnlyWhatThereIs)
{
    auto manager = Chain();
    m_renderer.SetClipPlanes({glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0)}, 2);
    manager->SetShowSWC(false);
    manager->Update(&m_renderer, nullptr, 0.0f);
    EXPECT_TRUE(m_renderer.GetVertices().empty());
    EXPECT_EQ(m_renderer.GetClipPlaneCount(), 2);
    manager->SetShowSWC(true);
    manager->Update(&m_renderer, nullptr, 0.0f);
    // Without "cutSWC" the planes are cleared.
    EXPECT_EQ(m_renderer.GetClipPlaneCount(), 0);

    // Nodes without edges: spheres only.
    GeometryRenderer single(GeometryRenderer::PROJECT_CLIP_PLANES);
    glm::vec3 p(0.0f);
    SWCManager fresh;
    fresh.InsertPoint(p, 1.0f, 1);
    fresh.Update(&single, nullptr, 0.0f);
    EXPECT_TRUE(single.GetSWCCylinders().empty());
    EXPECT_EQ(single.GetSWCSpheres().size(), 1u);

    // No nodes but helper nodes: the helpers, grey, of the size factor.
    GeometryRenderer helpers(GeometryRenderer::PROJECT_CLIP_PLANES);
    SWCManager tracing;
    tracing.SetHelperNodes({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
    tracing.Update(&helpers, nullptr, 0.0f);
    ASSERT_EQ(helpers.GetSWCSpheres().size(), 2u);
    EXPECT_EQ(helpers.GetVertices()[1].position, glm::vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(Colour(helpers.GetVertices()[1]), glm::ivec3(200, 200, 200));
    EXPECT_FLOAT_EQ(helpers.GetVertices()[1].size, 1.0f);
    // Helper edges only show when asked for.
    tracing.SetVisualizeHelperGraph(true);
    tracing.SetVisualizeAllHelperGraphEdges(false);
    GeometryRenderer again(GeometryRenderer::PROJECT_CLIP_PLANES);
    tracing.Update(&again, nullptr, 0.0f);
    EXPECT_TRUE(again.GetSWCCylinders().empty());
}

TEST_F(SkeletonDrawing, AFrameDuringAnEditSkipsTheSkeletonAndTheNextDrawsIt)
{
    auto manager = Chain();
    {
        std::lock_guard<std::mutex> edit(manager->GetGraphMutex());
        // The drawing runs on another thread, as the project's drawing task does.
        std::thread([&] { manager->Update(&m_renderer, nullptr, 0.0f); }).join();
    }
    EXPECT_TRUE(m_renderer.GetVertices().empty());
    manager->Update(&m_renderer, nullptr, 0.0f);
    EXPECT_EQ(m_renderer.GetSWCSpheres().size(), 4u);
    EXPECT_EQ(manager->GetUpdateCount(), 2);
}

TEST_F(SkeletonDrawing, EditsRaceTheDrawingSafely)
{
    auto manager = Chain();
    std::atomic<bool> stop{false};
    std::thread drawer(
        [&]
        {
            GeometryRenderer renderer(GeometryRenderer::PROJECT_CLIP_PLANES);
            while (!stop)
            {
                renderer.Clear(false);
                manager->Update(&renderer, nullptr, 0.0f);
            }
        });
    // The edits start once the drawer is drawing, however quickly they then run.
    while (manager->GetUpdateCount() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 300; ++i)
    {
        glm::vec3 p(float(i), 1.0f, 0.0f);
        const int64_t id = manager->InsertPoint(p, 0.5f, 3);
        manager->InsertEdge(id, id - 1);
        if (i % 3 == 0)
            manager->DeletePoint(id - 1);
    }
    stop = true;
    drawer.join();
    EXPECT_GT(manager->GetUpdateCount(), 0);
}

} // namespace
