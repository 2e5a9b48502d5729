// Interactive objects and the object scene: hit tests, the closest-object rule, layers and
// the clean-up of objects their owners dropped.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "testsupport.h"

namespace
{

// Points are shared pointers because the scene's clean-up depends on whether anyone outside the
// scene still holds the object.
std::shared_ptr<InteractivePoint> PointAt(const glm::vec3& position, int32_t priority = 0, float radius = 0.1f)
{
    auto point = std::make_shared<InteractivePoint>();
    point->m_position = position;
    point->m_priority = priority;
    point->SetRadius(radius);
    return point;
}

} // namespace

TEST(InteractiveObjectTest, BoxHitsWithinItsMargin)
{
    InteractiveBox box;
    box.SetSize(glm::vec3(1.0f));
    struct Case
    {
        glm::vec3 point;
        float radius;
        bool hit;
    };
    // Signed distance to the unit box from the corner at the origin, less the 0.05 margin.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, 0.0f, true},   // inside
        {{1.04f, 0.5f, 0.5f}, 0.0f, true},  // 0.04 outside: within the margin
        {{1.1f, 0.5f, 0.5f}, 0.0f, false},  // 0.1 outside
        {{1.1f, 0.5f, 0.5f}, 0.06f, true},  // the sphere reaches it
        {{-0.2f, 0.5f, 0.5f}, 0.0f, false}, // beyond the corner at the origin
        {{1.3f, 1.4f, 0.5f}, 0.46f, true},  // diagonal: distance 0.5, margin 0.05
        {{1.3f, 1.4f, 0.5f}, 0.44f, false},
    };
    // The diagonal rows bracket the limit: the point is 0.3 and 0.4 past two faces, so 0.5 away.
    // Less the margin of 0.05 this leaves 0.45, which a radius of 0.46 reaches and 0.44 does not.
    for (const Case& c : cases)
        EXPECT_EQ(box.Intersects(c.point, c.radius), c.hit) << c.point.x << "," << c.point.y << " r " << c.radius;
    // The enabled flag is the scene's business, not the box's hit test.
    box.m_isEnabled = false;
    EXPECT_TRUE(box.Intersects(glm::vec3(0.5f), 0.0f));

    // Scaled by 2 and moved: the box spans 2 units from its new corner.
    box.SetTransformation(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    // The box now spans x from 10 to 12. The first point lies inside; the second is 0.3 past the
    // face, well beyond the margin.
    EXPECT_TRUE(box.Intersects(glm::vec3(11.9f, 1.0f, 1.0f), 0.0f));
    EXPECT_FALSE(box.Intersects(glm::vec3(12.3f, 1.0f, 1.0f), 0.0f));
}

TEST(InteractiveObjectTest, PointHitsStrictlyInsideAndOnlyWhenEnabled)
{
    const auto point = PointAt(glm::vec3(0.0f), 0, 0.1f);
    // The radii add up to 0.1 + 0.15 = 0.25, the very distance of the point, and an equal distance
    // is a miss.
    EXPECT_FALSE(point->Intersects(glm::vec3(0.25f, 0.0f, 0.0f), 0.15f)); // exactly touching
    EXPECT_TRUE(point->Intersects(glm::vec3(0.2499f, 0.0f, 0.0f), 0.15f));
    point->m_isEnabled = false;
    // The query sphere contains the whole point, so only the flag can cause this miss. The box
    // above ignores its flag.
    EXPECT_FALSE(point->Intersects(glm::vec3(0.0f), 1.0f));
}

// A box and a point take the same matrix apart differently: the box separates the scale from the
// rotation, while the point leaves it in the rotation's columns.
TEST(InteractiveObjectTest, SetTransformationOfAScaledMatrix)
{
    const glm::mat4 scaled = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                             glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0.0f, 0.0f, 1.0f)) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    InteractiveBox box;
    box.SetTransformation(scaled);
    EXPECT_NEAR(box.GetScale(), 2.0f, 1e-5f);
    for (int column = 0; column < 3; ++column)
        EXPECT_NEAR(glm::length(glm::vec3(box.m_rotation[column])), 1.0f, 1e-5f);
    // The translation is the leftmost factor, so the matrix's last column holds exactly these
    // numbers and no tolerance is needed.
    EXPECT_EQ(box.m_position, glm::vec3(1.0f, 2.0f, 3.0f));
    // Position, rotation and scale put together again must give the matrix that went in.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(box.GetModelMatrix()[column][row], scaled[column][row], 1e-5f);

    InteractivePoint point;
    point.SetTransformation(scaled);
    // The length of 2 is the scale, still contained in the rotation.
    EXPECT_NEAR(glm::length(glm::vec3(point.m_rotation[0])), 2.0f, 1e-5f);
    // The translation has moved to m_position, so the rotation's last column must be left without
    // it.
    EXPECT_EQ(point.m_rotation[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_FALSE(StaticInteractivePoint().IsMovable());
    EXPECT_TRUE(point.IsMovable());
    EXPECT_FALSE(point.IsScalable());
    EXPECT_TRUE(box.IsScalable());
}

TEST(InteractiveObjectTest, ARotationWithoutUnitCornerRaisesTheAssertion)
{
    // Records the assertion's dialog so that the test can count it.
    LvTest::ScopedDialogRecorder dialogs;
    InteractivePoint point;
    glm::mat4 bad(1.0f);
    // Only the corner differs from an identity matrix, so nothing else can raise the assertion.
    bad[3][3] = 2.0f;
    point.SetTransform(glm::vec3(0.0f), bad);
    EXPECT_EQ(dialogs->CountAssertions("RotationMatrix[3].w is not equal to 1.0"), 1u);
}

TEST(ObjectSceneTest, ClosestObjectRule)
{
    struct Entry
    {
        float distance;
        int32_t priority;
        bool enabled;
    };
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        int expected; // index into entries, -1 for none
    };
    // A later candidate takes over if it is strictly closer or has a higher priority than the
    // current one. The outcome therefore depends on the order of registration: the pair 0.3 with
    // priority 0 and 0.5 with priority 2 yields whichever was added second. A priority below the
    // current one does not hold back a closer object.
    const Case cases[] = {
        {"empty", {}, -1},
        {"all disabled", {{0.1f, 0, false}, {0.2f, 5, false}}, -1},
        {"all missed", {{2.0f, 0, true}}, -1},
        {"closer first, higher priority later wins", {{0.3f, 0, true}, {0.5f, 2, true}}, 1},
        {"higher priority first, closer later wins", {{0.5f, 2, true}, {0.3f, 0, true}}, 1},
        {"a tie keeps the first", {{0.4f, 1, true}, {0.4f, 1, true}}, 0},
        {"negative priority only by distance", {{0.3f, 0, true}, {0.5f, -3, true}}, 0},
        {"negative priority when closer", {{0.5f, 0, true}, {0.3f, -3, true}}, 1},
        {"disabled closer is skipped", {{0.1f, 0, false}, {0.4f, 0, true}}, 1},
    };
    for (const Case& c : cases)
    {
        ObjectScene scene;
        // Keeps the objects in the order of the entries, so that the expected index can be
        // compared by identity.
        std::vector<std::shared_ptr<InteractivePoint>> objects;
        for (const Entry& entry : c.entries)
        {
            objects.push_back(PointAt(glm::vec3(entry.distance, 0.0f, 0.0f), entry.priority, 1.0f));
            objects.back()->m_isEnabled = entry.enabled;
            scene.AddObject(objects.back(), "Default");
        }
        // A query radius 0 reaches points up to 1.0 away (their radius).
        const InteractiveObjectPtr found = scene.GetClosestObject(glm::vec3(0.0f), 0.0f);
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr) << c.name;
        else
            EXPECT_EQ(found, objects[size_t(c.expected)]) << c.name;
    }
}

TEST(ObjectSceneTest, LayersAddRemoveAndClear)
{
    ObjectScene scene;
    const auto a = PointAt(glm::vec3(0.0f));
    const auto b = PointAt(glm::vec3(1.0f));
    // The same object may be registered twice in a layer, and each registration counts as an
    // entry.
    scene.AddObjects({a, b, a}, "PDB");
    EXPECT_EQ(scene.GetLayerSize("PDB"), 3u);
    // Removes a single entry, not all entries of the object: the size goes from 3 to 2.
    EXPECT_TRUE(scene.RemoveObject(a, "PDB"));
    EXPECT_EQ(scene.GetLayerSize("PDB"), 2u);
    // Objects are told apart by identity. This one has the same position as a but was never added.
    EXPECT_FALSE(scene.RemoveObject(PointAt(glm::vec3(0.0f)), "PDB"));
    // Failing to remove from an unknown layer must not create that layer.
    EXPECT_FALSE(scene.RemoveObject(a, "MVD"));
    EXPECT_FALSE(scene.HasLayer("MVD"));

    // Clearing empties a layer but keeps it, and clearing an unknown one does not create it.
    scene.ClearLayer("PDB");
    scene.ClearLayer("MVD");
    EXPECT_TRUE(scene.HasLayer("PDB"));
    EXPECT_EQ(scene.GetLayerSize("PDB"), 0u);
    EXPECT_FALSE(scene.HasLayer("MVD"));
    scene.AddObject(b, "PDB");
    EXPECT_EQ(scene.GetClosestObject(glm::vec3(1.0f), 0.0f), b);
}

// An object is an orphan when only the scene still refers to it. References from several entries
// must not be mistaken for an owner, or an object registered twice would never be dropped.
TEST(ObjectSceneTest, OrphansAreDroppedHoweverOftenTheSceneHoldsThem)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> layers; // one entry per registration of the object
        bool ownerKeepsIt;
    };
    const Case cases[] = {
        {"once, dropped", {"Default"}, false},
        {"once, kept", {"Default"}, true},
        {"two layers, dropped", {"Default", "PDB"}, false},
        {"twice in one layer, dropped", {"Default", "Default"}, false},
        {"twice in one layer, kept", {"Default", "Default"}, true},
    };
    for (const Case& c : cases)
    {
        ObjectScene scene;
        // A weak pointer sees the destruction without keeping the object alive itself.
        std::weak_ptr<InteractiveObject> watch;
        std::shared_ptr<InteractivePoint> owner = PointAt(glm::vec3(0.0f));
        const auto other = PointAt(glm::vec3(5.0f));
        // This local pointer owns the object throughout, so it must survive every clean-up; it is
        // the extra 1 in the count below.
        scene.AddObject(other, "Default");
        watch = owner;
        int calls = 0;
        owner->SetOnGrab([&calls] { ++calls; });
        for (const char* layer : c.layers)
            scene.AddObject(owner, layer);
        // Gives up the test's only owning pointer; what remains are the scene's entries.
        if (!c.ownerKeepsIt)
            owner.reset();
        scene.RemoveOrphanedObjects();
        // Dropped objects are destroyed, with their callbacks; kept ones stay in every entry.
        EXPECT_EQ(watch.expired(), !c.ownerKeepsIt) << c.name;
        // A kept object stays once per registration, a dropped one in no layer. Two kept
        // registrations give 2 + 1 = 3 entries in total.
        const size_t entries = c.ownerKeepsIt ? c.layers.size() : 0;
        size_t counted = scene.GetLayerSize("Default") + scene.GetLayerSize("PDB");
        EXPECT_EQ(counted, entries + 1) << c.name;
        EXPECT_EQ(scene.GetClosestObject(glm::vec3(5.0f), 0.0f), other) << c.name;
    }
}

// Owners on other threads add, query and remove while the engine thread cleans up.
TEST(ObjectSceneTest, ConcurrentUse)
{
    ObjectScene scene;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
    {
        // The thread number is captured by value because the loop changes it. The scene and the
        // stop flag are captured by reference, which holds because the threads are joined before
        // either is destroyed.
        workers.emplace_back([&scene, &stop, t] {
            int round = 0;
            while (!stop.load())
            {
                auto kept = PointAt(glm::vec3(float(t), 0.0f, 0.0f));
                // Threads 0 and 2 share a layer while thread 1 uses another, so there is
                // contention both within a layer and across layers.
                scene.AddObject(kept, t % 2 == 0 ? "Default" : "PDB");
                // Nobody removes this object explicitly: its only owner is gone after the call, so
                // it is left for the clean-up on the main thread.
                scene.AddObject(PointAt(glm::vec3(float(t))), "MVD"); // dropped at once
                (void)scene.GetClosestObject(glm::vec3(float(t), 0.0f, 0.0f), 0.05f);
                scene.RemoveObject(kept, t % 2 == 0 ? "Default" : "PDB");
                // Limits the work of a thread in case the main thread is slow to set the flag.
                if (++round > 2000)
                    break;
            }
        });
    }
    for (int i = 0; i < 500; ++i)
        scene.RemoveOrphanedObjects();
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    // Workers may have added temporary objects after the loop's last clean-up. With all of them
    // joined, one more pass has to leave every layer empty, since each thread removed its kept
    // objects itself.
    scene.RemoveOrphanedObjects();
    EXPECT_EQ(scene.GetLayerSize("Default") + scene.GetLayerSize("PDB") + scene.GetLayerSize("MVD"), 0u);
}
