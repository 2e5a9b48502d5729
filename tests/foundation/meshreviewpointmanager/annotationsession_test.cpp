// The annotation managers inside an opened volume project with an engine (EGL): lists taken
// over from a scripted world state, the reload when a session ends, label handles, the
// peers' drawing nodes, the mesh review table and label textures.

#include <gtest/gtest.h>

#include <functional>

#include <json/json.h>

#include "voxelprojecttesting.h"

#include "configsettings/configmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactivepointdual.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/dbaccessor.h"
#include "projects/annotationstore.h"
#include "testsupport.h"

namespace
{

using Anchor = MeasuringToolManager::Anchor;
using Node = DrawingManager::DrawingNode;

class AnnotationSessionTest : public VoxelProjectTest
{
protected:
    void SetUp() override
    {
        VoxelProjectTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        m_volume = OpenAsMain(Make("notes", Raster::R16, 1));
        ASSERT_NE(m_volume, nullptr);
    }
    ProjectIO::DBAccessor Store() { return m_volume->GetProjectFile().GetDBAccessor(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }

    VoxelProject* m_volume = nullptr;
};

Node Added(glm::vec3 position, uint16_t strokeId)
{
    Node node;
    node.position = position;
    node.strokeId = strokeId;
    node.action = DrawingManager::ACTION_ADD;
    node.width = 1.0f;
    return node;
}

} // namespace

TEST_F(AnnotationSessionTest, DecorationsArePublishedAndTakenOverFromTheRoom)
{
    DecoratorToolManager& decorations = *m_volume->GetDecoratorToolManager();
    decorations.PushArrow(glm::vec4(0, 0, 0, 1), glm::vec4(1, 0, 0, 1), 0.1f, glm::ivec4(255, 0, 0, 255));
    std::vector<DecoratorToolManager::Arrow> shared;
    World().GetSection(StateSync::WorldState::SECTION_ARROWS, shared);
    ASSERT_EQ(shared.size(), 1u);

    // A received list of equal length whose last arrow differs only in its radius stays out.
    shared[0].bRadius = 5.0f;
    World().SetSection(StateSync::WorldState::SECTION_ARROWS, shared);
    World().SetIsUpdated(true);
    decorations.Update(nullptr, m_volume, 0.0f);
    EXPECT_EQ(decorations.GetArrowContainer()[0].bRadius, 0.1f);
    // A second arrow from a peer is taken over, and not stored.
    shared.push_back(shared[0]);
    shared[1].a = glm::vec4(5, 5, 5, 1);
    World().SetSection(StateSync::WorldState::SECTION_ARROWS, shared);
    std::vector<DecoratorToolManager::Box> boxes(1);
    boxes[0].max = glm::vec4(1, 1, 1, 1);
    World().SetSection(StateSync::WorldState::SECTION_BOXES, boxes);
    decorations.Update(nullptr, m_volume, 0.0f);
    World().SetIsUpdated(false);
    EXPECT_EQ(decorations.GetArrowContainer().size(), 2u);
    EXPECT_EQ(decorations.GetBoxContainer().size(), 1u);
    std::string bytes;
    EXPECT_FALSE(Store().GetRaw(Store().ScopedKey("boxDecorations::0"), bytes));

    // While the client is connected edits are published but not stored.
    Client().SetState(MultiplayerClient::STATE_CONNECTED);
    decorations.PushBox(glm::vec4(0), glm::vec4(2), 0.1f, glm::ivec4(0, 255, 0, 255));
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    EXPECT_FALSE(Store().GetRaw(Store().ScopedKey("boxDecorations::0"), bytes));
}

TEST_F(AnnotationSessionTest, MeasurementsHaveHandlesAndReloadWhenTheSessionEnds)
{
    ProjectIO::DBAccessor db = Store();
    for (int m : {1, 2, 3})
        for (int a = 1; a <= (m == 2 ? 1 : 2); ++a)
            db.SetValue(db.ScopedKey("distanceMeasurements::" + std::to_string(m) + "::" + std::to_string(a)),
                        Anchor{glm::vec3(float(m), float(a), 0.0f), 0.0f, 0.0f});
    db.SetValue(db.ScopedKey("numberOfMeasurements"), int32_t(3));
    db.SetValue(db.ScopedKey("measurementsLabelPos::3"), glm::vec3(7.0f));
    MeasuringToolManager& measures = *m_volume->GetMeasuringToolManager();
    const size_t objectsBefore = m_core->GetObjectScene()->GetLayerSize("Default");
    measures.InjectDB(db);
    ASSERT_EQ(measures.GetDistanceMeasurements().size(), 2u);
    ASSERT_EQ(measures.GetLabels().size(), 2u);
    EXPECT_EQ(measures.GetLabels()[0]->GetIndex(), 1);
    EXPECT_EQ(measures.GetLabels()[1]->GetIndex(), 3);
    EXPECT_EQ(m_core->GetObjectScene()->GetLayerSize("Default"), objectsBefore + 2u);
    const glm::vec3 voxel = db.GetValue("voxelSize", glm::vec3(1.0f));
    EXPECT_EQ(measures.GetLabels()[1]->GetSecondPosition(), glm::vec3(7.0f) * voxel);

    // Moving the project carries every handle to M x its second position in the same frame.
    m_volume->GetTransformation()->SetPosition(glm::vec3(3.0f, 0.0f, 0.0f));
    measures.Update(m_volume->GetGrFront(), m_volume, nullptr);
    const glm::mat4 model = m_volume->GetTransformation()->GetCorrectedTransform();
    const glm::vec3 expected = glm::vec3(model * glm::vec4(measures.GetLabels()[1]->GetSecondPosition(), 1.0f));
    EXPECT_NEAR(glm::distance(measures.GetLabels()[1]->m_position, expected), 0.0f, 1e-5f);
    // Letting go of a grabbed handle stores its place.
    measures.GetLabels()[0]->SetTransformation(glm::translate(glm::mat4(1.0f), expected));
    measures.GetLabels()[0]->m_onRelease();
    glm::vec3 stored(0.0f);
    ASSERT_TRUE(db.GetValue(db.ScopedKey("measurementsLabelPos::1"), stored));
    EXPECT_NEAR(glm::distance(stored * voxel, measures.GetLabels()[1]->GetSecondPosition()), 0.0f, 1e-4f);

    // In a session: a peer's list is taken over, the local edits are not stored.
    Client().SetState(MultiplayerClient::STATE_CONNECTED);
    measures.Update(nullptr, m_volume, nullptr);
    std::vector<std::vector<Anchor>> peers(4, std::vector<Anchor>(2));
    World().SetSection(StateSync::WorldState::SECTION_LENGTH_MEASUREMENTS, peers);
    World().SetIsUpdated(true);
    measures.Update(nullptr, m_volume, nullptr);
    World().SetIsUpdated(false);
    EXPECT_EQ(measures.GetDistanceMeasurements().size(), 4u);
    EXPECT_TRUE(measures.GetLabels().empty());
    // In a session the deletion goes out to the room (the local list changes when the room
    // hands it back).
    const size_t pendingBefore = Client().GetPendingUpdate().size();
    measures.DeleteLastDistanceMeasurement();
    EXPECT_GT(Client().GetPendingUpdate().size(), pendingBefore);
    measures.ClearAngleMeasurements();
    EXPECT_EQ(db.GetValue<int32_t>(db.ScopedKey("numberOfMeasurements"), 0), 3);
    // The session ends: the store's state comes back.
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    measures.Update(nullptr, m_volume, nullptr);
    EXPECT_EQ(measures.GetDistanceMeasurements().size(), 2u);
    EXPECT_EQ(measures.GetLabels().size(), 2u);
}

// The bytes a list takes in its world-state section.
template <typename T> std::string SectionBytes(int section, const T& list)
{
    StateSync::WorldState::SectionTable table;
    table.SetSection(section, list);
    return table.GetSectionBytes(section);
}

TEST_F(AnnotationSessionTest, LongListsArePublishedOncePerFrameAndBeforeAnyoneReadsThem)
{
    using WS = StateSync::WorldState;
    DecoratorToolManager& decorations = *m_volume->GetDecoratorToolManager();
    MeasuringToolManager& measures = *m_volume->GetMeasuringToolManager();
    const auto point = [](int i) { return glm::vec3(float(i % 7), float(i % 5), float(i % 3)); };
    struct Case
    {
        const char* name;
        int section;
        std::function<void(int)> add;
        std::function<void()> remove;
        std::function<std::string()> list; // the manager's list in its section's bytes
        std::function<void()> update;      // the manager's frame
    };
    const Case cases[] = {
        {"arrows", WS::SECTION_ARROWS,
         [&](int i) { decorations.PushArrow(glm::vec4(point(i), 1), glm::vec4(point(i + 1), 1), 0.1f, glm::ivec4(9)); },
         [&] { decorations.ClearArrows(); },
         [&] { return SectionBytes(WS::SECTION_ARROWS, decorations.GetArrowContainer()); },
         [&] { decorations.Update(nullptr, m_volume, 0.0f); }},
        {"boxes", WS::SECTION_BOXES,
         [&](int i) { decorations.PushBox(glm::vec4(point(i), 1), glm::vec4(point(i + 2), 1), 0.1f, glm::ivec4(9)); },
         [&] { decorations.ClearBoxes(); },
         [&] { return SectionBytes(WS::SECTION_BOXES, decorations.GetBoxContainer()); },
         [&] { decorations.Update(nullptr, m_volume, 0.0f); }},
        {"distances", WS::SECTION_LENGTH_MEASUREMENTS,
         [&](int i) {
             measures.SaveDistanceMeasurement({point(i), point(i + 1)}, {0.0f, 1.0f});
         },
         [&] { measures.DeleteLastDistanceMeasurement(); },
         [&] { return SectionBytes(WS::SECTION_LENGTH_MEASUREMENTS, measures.GetDistanceMeasurements()); },
         [&] { measures.Update(nullptr, m_volume, nullptr); }},
        {"angles", WS::SECTION_ANGLE_MEASUREMENTS,
         [&](int i) { measures.AddAngleMeasurement(point(i), point(i + 1), point(i + 2)); },
         [&] { measures.DeleteLastAngleMeasurement(); },
         [&] { return SectionBytes(WS::SECTION_ANGLE_MEASUREMENTS, measures.GetAngleMeasurements()); },
         [&] { measures.Update(nullptr, m_volume, nullptr); }},
    };
    const auto shared = [&](const Case& c) { return World().GetSections().GetSectionBytes(c.section); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int limit = int(Annotations::EDIT_PUBLISH_LIMIT);
        // A short list goes out with every edit.
        for (int i = 0; i < limit - 1; ++i)
            c.add(i);
        EXPECT_EQ(shared(c), c.list());
        // The long list's additions go out once, at the manager's next frame, whole.
        const std::string before = shared(c);
        for (int i = limit - 1; i < limit + 40; ++i)
            c.add(i);
        EXPECT_EQ(shared(c), before);
        c.update();
        EXPECT_EQ(shared(c), c.list());
        // A reader of the shared state between frames publishes what waits first.
        c.add(limit + 40);
        Annotations::PublishPending();
        EXPECT_EQ(shared(c), c.list());
        // A removal goes out at once, with the additions before it.
        c.add(limit + 41);
        c.remove();
        EXPECT_EQ(shared(c), c.list());
        c.update();
        EXPECT_EQ(shared(c), c.list());
    }

    // A manager that goes with additions waiting leaves nothing behind to publish.
    std::string waiting;
    {
        DecoratorToolManager local;
        local.InjectCore(m_core.get());
        for (int i = 0; i < int(Annotations::EDIT_PUBLISH_LIMIT) + 5; ++i)
            local.PushArrow(glm::vec4(point(i), 1), glm::vec4(point(i + 3), 1), 0.2f, glm::ivec4(7));
        waiting = World().GetSections().GetSectionBytes(WS::SECTION_ARROWS);
    }
    Annotations::PublishPending();
    EXPECT_EQ(World().GetSections().GetSectionBytes(WS::SECTION_ARROWS), waiting);
}

TEST_F(AnnotationSessionTest, PeersDrawingNodesBuildTheirStrokes)
{
    DrawingManager& drawings = *m_core->GetDrawingManager();
    Client().SetState(MultiplayerClient::STATE_CONNECTED);
    Client().SetUserId(0);
    Client().SetClientSlots((1u << 0) | (1u << 3) | (1u << 4));
    std::vector<Node> nodes(32);
    auto send = [&](int slot, const Node& node)
    {
        nodes[size_t(slot)] = node;
        World().SetSection(StateSync::WorldState::SECTION_DRAWING_POINTS, nodes);
        drawings.Update();
        drawings.ResetFrame();
    };
    int step = 0;
    for (uint16_t id : {5, 5, 5, 6})
    {
        send(3, Added(glm::vec3(float(step++), 10.0f, 10.0f), id));
        send(4, Added(glm::vec3(float(step), 0.0f, 0.0f), id));
    }
    send(3, nodes[3]); // the same node seen again is applied once
    send(5, Added(glm::vec3(1.0f), 1)); // slot 5 is not occupied
    send(0, Added(glm::vec3(2.0f), 1)); // the local user's own slot
    ASSERT_EQ(drawings.GetSlotStrokes(3)->size(), 2u);
    EXPECT_EQ((*drawings.GetSlotStrokes(3))[0].size(), 3u);
    EXPECT_EQ((*drawings.GetSlotStrokes(3))[1].size(), 1u);
    EXPECT_TRUE(drawings.GetSlotStrokes(5)->empty());
    EXPECT_TRUE(drawings.GetSlotStrokes(0)->empty());

    // Rebuilt every frame: 2 strokes per peer, the one-node strokes rebuilt but not drawable.
    drawings.Update();
    EXPECT_EQ(drawings.GetFrameStrokeCount(), 4);
    EXPECT_EQ(drawings.GetFrameIndices()[1].size(), 1u);
    ASSERT_NE(drawings.GetBrushProgram(), nullptr);
    EXPECT_NE(drawings.GetBrushProgram()->GetProgram(), SB::Shader::NO_PROGRAM);
    drawings.ResetFrame();

    // An erase near slot 3's first stroke takes it only; a clear empties slot 4 only.
    Node erase;
    erase.action = DrawingManager::ACTION_ERASE;
    erase.position = glm::vec3(0.0f, 10.0f, 10.0f);
    erase.width = 0.5f;
    send(3, erase);
    ASSERT_EQ(drawings.GetSlotStrokes(3)->size(), 1u);
    EXPECT_EQ(drawings.GetSlotStrokes(4)->size(), 2u);
    Node clear;
    clear.action = DrawingManager::ACTION_CLEAR;
    send(4, clear);
    EXPECT_TRUE(drawings.GetSlotStrokes(4)->empty());
    EXPECT_EQ(drawings.GetSlotStrokes(3)->size(), 1u);

    // In a room undo works on the user's own slot, where AppendStroke put the stroke.
    Client().SetUserId(6);
    drawings.AppendStroke({Added(glm::vec3(0.0f), 1), Added(glm::vec3(1.0f), 1)});
    EXPECT_EQ(drawings.GetSlotStrokes(6)->size(), 1u);
    drawings.Undo();
    EXPECT_TRUE(drawings.GetSlotStrokes(6)->empty());
    drawings.Redo();
    EXPECT_EQ(drawings.GetSlotStrokes(6)->size(), 1u);
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);

    // With no project open every slot stays empty.
    m_core->SetProject(nullptr);
    m_volume = nullptr;
    drawings.Update();
    EXPECT_TRUE(drawings.GetSlotStrokes(3)->empty());
}

TEST_F(AnnotationSessionTest, TheMeshReviewTableRoundTripsAndUndoesByStroke)
{
    MeshReviewPointManager& review = *m_volume->GetMeshReviewPointManager();
    MeshManager& meshes = *m_volume->GetMeshManager();
    const auto a = meshes.AddMeshRecord("a.obj");
    const auto b = meshes.AddMeshRecord("b.obj");
    MeshSet& set = *m_volume->GetMeshSetPtr();
    set.SetReviewMode(true);
    set.SetCurrentReviewMesh(a);

    // Two strokes on mesh a; undo removes the second, a second undo the first.
    review.AddPointMarker({1, 2, 3}, {0, 0.5f, 0}, 0, a);
    review.AddPointMarker({1, 2, 4}, {0, 0, 0}, 0, a);
    review.CloseMarkerGroup(a);
    review.AddPointMarker({5, 5, 5}, {0, 0, 0}, 3, a);
    review.CloseMarkerGroup(a);
    review.UndoMarkerGroup(a, m_volume);
    EXPECT_EQ(review.GetMarkers(a).size(), 2u);
    EXPECT_EQ(review.GetColorCounts().at(0), 2); // counted once each
    // Mesh b is graded without markers and must stay in the table.
    set.SetCurrentReviewMesh(b);
    b->grade = 2;
    review.SetTableChanged(true, m_volume);
    a->grade = 1;
    a->reviewTime = 12.5f;
    review.Update(m_volume->GetGrFront(), nullptr, m_volume);

    ProjectIO::DBAccessor db = Store();
    const std::string text = db.GetValue<std::string>(db.ScopedKey("meshReview"), std::string());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_NE(text.find("\"direction_x\":0.0,\"direction_y\":0.5,\"direction_z\":0.0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"label\":\"b.obj\",\"pointMarkers\":null"), std::string::npos) << text;

    // Reading it back (twice) gives each marker once, ids from 0, grades and times.
    a->grade = 0;
    b->grade = 0;
    a->reviewTime = 0.0f;
    ASSERT_TRUE(review.Load(m_volume));
    ASSERT_TRUE(review.Load(m_volume));
    ASSERT_EQ(review.GetMarkers(a).size(), 2u);
    EXPECT_EQ(review.GetMarkers(a)[0].direction, glm::vec3(0, 0.5f, 0));
    EXPECT_EQ(review.GetMarkers(a)[1].direction, glm::vec3(0.0f));
    EXPECT_EQ(review.GetMarkers(a)[1].markerId, 1);
    EXPECT_EQ(review.GetColorCounts().at(0), 2);
    EXPECT_EQ(a->grade, 1);
    EXPECT_EQ(b->grade, 2);
    EXPECT_EQ(a->reviewTime, 12.5f);
    // Removal by id finds the right marker; a marker read from the table has no group.
    set.SetCurrentReviewMesh(a);
    review.RemoveMarkerById(review.GetMarkers(a)[1], m_volume);
    EXPECT_EQ(review.GetMarkers(a).size(), 1u);
    review.UndoMarkerGroup(a, m_volume);
    EXPECT_EQ(review.GetMarkers(a).size(), 1u);
    EXPECT_TRUE(review.GetTableChanged());
    // Nearest marker of an empty mesh; "good" is no grade; eraser markers hide until asked.
    set.SetCurrentReviewMesh(b);
    EXPECT_EQ(review.GetNearestMarker(glm::vec3(0.0f), m_volume).colorId, 9);
    Json::Value root;
    root["meshReview"][0]["label"] = "a.obj";
    root["meshReview"][0]["grade"] = "good";
    EXPECT_TRUE(review.ParseReviewJSON(root, m_volume));
    EXPECT_EQ(a->grade, 0);
    EXPECT_FALSE(review.IsColorVisible(7));
    review.OnVoiceCommand({MeshReviewPointManager::VOICE_COLOR_KIND, {"show", "eraser"}});
    EXPECT_TRUE(review.IsColorVisible(7));
    db.SetValue(db.ScopedKey("meshReview"), std::string("{\"meshReview\":null}\n"));
    EXPECT_TRUE(review.Load(m_volume));
    db.Delete("meshReview");
    EXPECT_FALSE(review.Load(m_volume));
}

TEST_F(AnnotationSessionTest, LabelsGetTexturesAndDrawWhileShown)
{
    ProjectIO::DBAccessor db = Store();
    ASSERT_TRUE(m_volume->GetProjectFile().CreateLabel(db.GetExperiment(), "Cell"));
    LabelManager& labels = *m_volume->GetLabelManager();
    labels.LoadLabels(db, m_core->GetLabelTextureFactory());
    ASSERT_EQ(labels.GetLabels().size(), 1u);
    EXPECT_NE(labels.GetLabel(0).texture, nullptr);
    EXPECT_GT(labels.GetLabel(0).size.x, 0);
    labels.AddLabelInstance(0, glm::vec3(1.0f), 0.5f);
    GeometryRenderer& renderer = *m_volume->GetGrFront();
    renderer.Clear(false);
    ConfigManager::m_variables.SetBoolVariable("showLabels", false);
    labels.Update(m_volume, &renderer, nullptr);
    EXPECT_TRUE(renderer.GetBillboards().empty());
    ConfigManager::m_variables.SetBoolVariable("showLabels", true);
    labels.Update(m_volume, &renderer, nullptr);
    EXPECT_EQ(renderer.GetBillboards().size(), 1u);
}
