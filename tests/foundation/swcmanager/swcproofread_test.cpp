// Proofreading of SWCManager: contracted nodes, visits and their undo, the visited file and
// the teleport to the next branch, on skeletons loaded from a real project store.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>

#include "projectfileio/coordinateframe.h"
#include "projects/baseproject.h"
#include "sbframework/camera.h"
#include "scopedenv.h"
#include "skeletontesting.h"

namespace
{

// The mode is a static flag of SWCManager, read when a skeleton is loaded, so each test must build
// its manager while the flag has the wanted value. The helpers return managers loaded from the
// store of the base fixture.
class Proofreading : public LvTest::SkeletonStoreTest
{
protected:
    void SetUp() override
    {
        SkeletonStoreTest::SetUp();
        SWCManager::SetProofreadingMode(true);
        // File() repeats this name, since the visited file is named after the project.
        m_project.SetProjectName("proofed");
    }
    // The flag is static and would outlive the test, so it is cleared here for whichever test runs
    // next.
    void TearDown() override { SWCManager::SetProofreadingMode(false); }

    // Nodes 1..n at the positions (node 0 made and deleted so that ids start at 1), linked
    // by the edges (parent, child), then loaded.
    std::unique_ptr<SWCManager> Build(const std::vector<glm::vec3>& positions,
                                      const std::vector<std::pair<int64_t, int64_t>>& edges)
    {
        auto writer = Loaded();
        glm::vec3 zero(0.0f);
        writer->InsertPoint(zero, 1.0f, 0);
        for (glm::vec3 p : positions)
            writer->InsertPoint(p, 0.5f, 3);
        writer->DeletePoint(0);
        // A pair reads (parent, child), but InsertEdge takes the child first, hence the swap.
        for (auto [parent, child] : edges)
            writer->InsertEdge(child, parent);
        // The contracted nodes come from a load, so a second manager reads back what the writer
        // stored.
        return Loaded();
    }
    std::unique_ptr<SWCManager> Chain()
    {
        // Nodes 2 to 4 each have one parent and one child, so only the ends 1 and 5 stay as
        // contracted nodes.
        return Build({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
    }
    // Root 1 below branch point 3 at the origin; 5 leaves along -x, 7 along +x.
    std::unique_ptr<SWCManager> Y()
    {
        return Build({{0, -2, 0}, {0, -1, 0}, {0, 0, 0}, {-1, 0, 0}, {-2, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                     {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 6}, {6, 7}});
    }
    // One character per node, node 1 leftmost: "1110000" means that nodes 1 to 3 are visited and 4
    // to 7 are not.
    static std::string Marks(const SWCManager& m, int n)
    {
        std::string text;
        for (int id = 1; id <= n; ++id)
            text += m.IsVisited(id) ? '1' : '0';
        return text;
    }
    std::filesystem::path File() const
    {
        return SB::FileSystem::GetLocationPath(SB::Location::LocalAppData) / "proofed_proofread.json";
    }

    // Declared before the project, so it is constructed first and destroyed last.
    LvTest::ScopedLumivoxRoot m_root;
    BaseProject m_project;
};

TEST_F(Proofreading, AChainIsOneSegment)
{
    auto m = Chain();
    EXPECT_EQ(m->GetContractedNodeCount(), 2);
    EXPECT_EQ(m->GetRootIDs(), std::vector<int64_t>{1});
    // The root counts as visited from the load on, which is why the count starts at 1 and leaf 5
    // is ready at once.
    EXPECT_TRUE(m->GetContractedNodes().at(1).isVisited);
    EXPECT_TRUE(m->IsReady(5));
    EXPECT_FALSE(m->IsReady(3)) << "no contracted node";
    EXPECT_EQ(m->GetVisitedCount(), 1);
    // The root's own visit is not one that can be undone.
    EXPECT_FALSE(m->UndoLastVisit(&m_project)) << "nothing visited yet";

    // Visiting a contracted node marks the whole segment above it, here 2 to 5, while the count
    // rises by one only.
    EXPECT_EQ(m->SetVisited(5), 5);
    EXPECT_EQ(Marks(*m, 5), "11111");
    EXPECT_EQ(m->GetVisitedCount(), 2);
    EXPECT_EQ(m->GetProofreadStack(), std::vector<int64_t>{1});
    // Node 1 is still on the stack although its only branch is done. The call drops such finished
    // entries and gives -1 once none is left.
    EXPECT_EQ(m->NextProofreadNode(), -1);
    EXPECT_TRUE(m->GetProofreadStack().empty());

    // An id that is no contracted node changes nothing.
    EXPECT_EQ(m->SetVisited(3), 3);
    EXPECT_EQ(m->GetVisitedCount(), 2);
}

TEST_F(Proofreading, AYBranchesUndoesAndKeepsItsFile)
{
    auto m = Y();
    // The root 1, the branch point 3 and the leaves 5 and 7.
    EXPECT_EQ(m->GetContractedNodeCount(), 4);
    EXPECT_TRUE(m->IsReady(3));
    // A node is ready only when the contracted node above it is visited; for 5 that is node 3.
    EXPECT_FALSE(m->IsReady(5));

    m->SetVisited(3);
    EXPECT_TRUE(m->IsReady(5));
    EXPECT_TRUE(m->IsReady(7));
    // A visited branch point goes on top of the stack, so that its remaining branches are offered
    // next.
    EXPECT_EQ(m->GetProofreadStack().back(), 3);
    EXPECT_EQ(Marks(*m, 7), "1110000");

    m->SetVisited(5);
    EXPECT_EQ(Marks(*m, 7), "1111100");
    EXPECT_EQ(m->NextProofreadNode(), 3) << "7's branch is unchecked";
    m->WriteJSON(&m_project);
    // Only contracted nodes are written: 2 and 4 are visited too but follow from 3 and 5. The
    // comparison fixes the ids' order and the layout as well.
    EXPECT_EQ(LvTest::ReadWholeFile(File()),
              "{\n   \"visitedNodes\" : [\n      {\n         \"id\" : 1\n      },\n      {\n         \"id\" : 3\n"
              "      },\n      {\n         \"id\" : 5\n      }\n   ]\n}\n");

    // The undo takes the project because it also rewrites the file, as the last check here shows.
    EXPECT_TRUE(m->UndoLastVisit(&m_project));
    EXPECT_EQ(Marks(*m, 7), "1110000") << "3's segment stays checked";
    EXPECT_TRUE(m->IsReady(5));
    EXPECT_EQ(m->GetVisitedCount(), 2);
    EXPECT_EQ(LvTest::ReadWholeFile(File()).find("\"id\" : 5"), std::string::npos) << "rewritten";

    // Reading the file back onto a fresh load; ids that are no integers are passed over.
    LvTest::WriteWholeFile(File(), R"({"visitedNodes":[{"id":3},{"id":"5"},{"id":7.5},{"id":7}]})");
    auto again = Y();
    EXPECT_TRUE(again->ReadJSON(&m_project));
    // 3 marks nodes 1 to 3 and 7 marks 6 and 7; "5" is a string and 7.5 a fraction, so 4 and 5
    // stay unmarked. The count of 3 is the root, 3 and 7.
    EXPECT_EQ(Marks(*again, 7), "1110011");
    EXPECT_EQ(again->GetVisitedCount(), 3);

    LvTest::WriteWholeFile(File(), "{ not json");
    // Text that does not parse and, below, a file that is gone both give false.
    EXPECT_FALSE(again->ReadJSON(&m_project));
    std::filesystem::remove(File());
    EXPECT_FALSE(again->ReadJSON(&m_project));
}

TEST_F(Proofreading, NearestContractedNodeAndModeOff)
{
    auto m = Y();
    glm::vec3 query(1.9f, 0.0f, 0.0f);
    const NearestNode nearest = m->GetNearestNode(query);
    // Node 7 is 0.1 away. The radius returned is the node's own 0.5, not that distance.
    EXPECT_EQ(nearest.id, 7);
    EXPECT_EQ(nearest.radius, 0.5f);
    EXPECT_EQ(nearest.position, glm::vec3(2.0f, 0.0f, 0.0f));

    // Switching the flag off matters to the next load: the new manager has no contracted nodes,
    // and a search among none gives id -1.
    SWCManager::SetProofreadingMode(false);
    auto off = Y();
    EXPECT_EQ(off->GetContractedNodeCount(), 0);
    glm::vec3 anywhere(0.0f);
    EXPECT_EQ(off->GetNearestNode(anywhere).id, -1);
}

TEST_F(Proofreading, RotationBetweenVectorsStaysFinite)
{
    struct Case
    {
        glm::vec3 from, to;
    };
    glm::vec3 a(1, 0, 0), b(0, 1, 0);
    // From +x to +y is a quarter turn about z, so z = sin 45° and w = cos 45°, both 0.7071.
    const glm::quat q = SWCManager::RotationBetweenVectors(a, b);
    EXPECT_FLOAT_EQ(q.x, 0.0f);
    EXPECT_FLOAT_EQ(q.y, 0.0f);
    EXPECT_FLOAT_EQ(q.z, 0.70710677f);
    EXPECT_FLOAT_EQ(q.w, 0.70710677f);
    // The first four pairs are exactly opposite, where the cross product is zero and gives no
    // axis; the last is parallel. The differing lengths show that only the direction counts.
    const Case cases[] = {
        {{0, 2, 0}, {0, -1, 0}}, {{1, 0, 0}, {-3, 0, 0}}, {{0, 0, 1}, {0, 0, -1}}, {{1, 1, 0}, {-1, -1, 0}},
        {{0, 1, 0}, {0, 5, 0}},
    };
    for (Case c : cases)
    {
        // The function normalises its arguments in place, so it gets copies, and the checks below
        // compare unit vectors.
        glm::vec3 from = c.from, to = c.to;
        const glm::quat r = SWCManager::RotationBetweenVectors(from, to);
        EXPECT_NEAR(glm::length(from), 1.0f, 1e-6f) << "normalised in place";
        // Opposite vectors can be turned about many axes, so the turned vector is checked, not the
        // quaternion.
        const glm::vec3 turned = r * from;
        EXPECT_NEAR(turned.x, to.x, 1e-5f);
        EXPECT_NEAR(turned.y, to.y, 1e-5f);
        EXPECT_NEAR(turned.z, to.z, 1e-5f);
    }
    glm::vec3 zero(0.0f), up(0, 1, 0);
    // A zero vector has no direction, so the result is the identity instead of a division by zero
    // length.
    const glm::quat identity = SWCManager::RotationBetweenVectors(zero, up);
    EXPECT_EQ(identity.w, 1.0f);
}

TEST_F(Proofreading, TeleportTurnsTheNextBranchUpAndBringsItToTheHead)
{
    auto m = Y();
    m->SetVisited(3);
    m->SetVisited(5);
    // With 5 visited, the branch to 7 is the only one left at node 3, so the pose is its
    // direction, +x.
    EXPECT_EQ(m->ComputeNodePose(3, &m_project), glm::vec3(1.0f, 0.0f, 0.0f));

    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    const glm::vec3 head(0.5f, 1.6f, 0.2f);
    ITransformation* placement = m_project.GetTransformation();
    // Kept from before the teleport, because the turn is applied on top of the rotation already
    // there.
    const glm::mat4 before = placement->GetRotation();
    m->TeleportToNextNode(&m_project, camera, head);

    const glm::mat4 quarter = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    const glm::mat4 after = placement->GetRotation();
    // The quarter turn stands on the left, so it acts after the old rotation, in the space where
    // up is +y.
    const glm::mat4 expected = quarter * before;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(after[c][r], expected[c][r], 1e-5f) << c << "," << r;
    // Node 3 (the skeleton origin) now stands 0.25 in front of the head.
    const glm::vec3 node3 = glm::vec3(placement->GetTransform() * glm::vec4(0, 0, 0, 1));
    // With the direction (0, 0, -1) this is (0.5, 1.6, -0.05).
    const glm::vec3 wanted = head + 0.25f * camera.GetDirection();
    EXPECT_NEAR(node3.x, wanted.x, 1e-4f);
    EXPECT_NEAR(node3.y, wanted.y, 1e-4f);
    EXPECT_NEAR(node3.z, wanted.z, 1e-4f);
    // The branch to 7 now points up.
    EXPECT_NEAR(m->ComputeNodePose(3, &m_project).y, 1.0f, 1e-4f);

    // A branch pointing straight down turns without a NaN entering the placement.
    auto down = Build({{0, 2, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {0, -1, 0}}, {{1, 2}, {2, 3}, {3, 4}, {3, 5}});
    down->SetVisited(3);
    // This leaves only the branch to 5, which points to -y, exactly opposite to up: the case
    // without a cross product tested above.
    down->SetVisited(4);
    // A second project, so the placement left by the first teleport plays no part.
    BaseProject other;
    other.SetProjectName("down");
    down->TeleportToNextNode(&other, camera, head);
    const glm::mat4 turned = other.GetTransformation()->GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_TRUE(std::isfinite(turned[c][r]));
    EXPECT_NEAR(down->ComputeNodePose(3, &other).y, 1.0f, 1e-4f);
}

TEST_F(Proofreading, ALongChainContractsWithoutDeepRecursion)
{
    // A recursive walk would need one frame per node.
    constexpr int Count = 300000;
    {
        std::ofstream file(m_dir / "chain.swc", std::ios::binary);
        // The fields are id, type, x, y, z, radius and parent, with -1 for the root; node 3 gives
        // "3 3 3 0 0 1 2". The enclosing block closes the file before the import reads it.
        for (int i = 1; i <= Count; ++i)
            file << i << " 3 " << i << " 0 0 1 " << (i == 1 ? -1 : i - 1) << "\n";
    }
    {
        SWCManager importer;
        importer.InjectDB(m_db);
        ASSERT_TRUE(importer.IngestSWCs({m_dir / "chain.swc"}, "chain", ProjectIO::CoordinateFrame()));
    }
    auto m = Loaded();
    ASSERT_EQ(m->GetContractedNodeCount(), 2);
    const int64_t root = m->GetRootIDs().at(0);
    // The ids after an import are not assumed. Of the two contracted nodes, the leaf is whichever
    // is not the root.
    const int64_t leaf = m->GetContractedNodes().rbegin()->first == root ? m->GetContractedNodes().begin()->first
                                                                          : m->GetContractedNodes().rbegin()->first;
    EXPECT_TRUE(m->IsReady(leaf));
    m->SetVisited(leaf);
    // One visit to the leaf must mark all nodes of the chain, so the marks are counted over the
    // whole graph.
    size_t visited = 0;
    for (const SWCP::Vertex& v : m->GetGraph().vertices)
        visited += m->IsVisited(v.id) ? 1 : 0;
    EXPECT_EQ(visited, size_t(Count));
    EXPECT_EQ(m->NextProofreadNode(), -1);
}

} // namespace
