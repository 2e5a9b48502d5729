// The freehand strokes without a room: undo and redo, clearing, the per-hand palette and the
// frame buffers of an in-progress stroke.

#include <gtest/gtest.h>

#include <vector>

#include "foundation/drawingmanager/drawingmanager.h"

namespace
{

// Drives a DrawingManager directly and checks its state after each step. Small two-node strokes
// carry their id through the manager, and the lists it returns are reduced back to ids, so the
// order of strokes can be compared as plain numbers. Each test builds its own manager, but steps
// within a test build on each other, so reordering them changes the expected values.
DrawingManager::Stroke Stroke(uint16_t strokeId)
{
    DrawingManager::DrawingNode node;
    node.position = glm::vec3(float(strokeId));
    node.strokeId = strokeId;
    node.action = DrawingManager::ACTION_ADD;
    return {node, node};
}

// Reads the id from the first node, so no stroke in the list may be empty.
std::vector<int> Ids(const std::vector<DrawingManager::Stroke>& strokes)
{
    std::vector<int> ids;
    for (const DrawingManager::Stroke& stroke : strokes)
        ids.push_back(stroke.front().strokeId);
    return ids;
}

} // namespace

TEST(DrawingManagerTest, UndoRedoAndClearOutsideARoom)
{
    DrawingManager drawings;
    for (uint16_t id : {1, 2, 3}) // A, B, C
        drawings.AppendStroke(Stroke(id));
    drawings.Undo();
    drawings.Undo();
    EXPECT_EQ(Ids(drawings.GetUserStrokes()), (std::vector<int>{1}));
    EXPECT_EQ(Ids(drawings.GetHistory()), (std::vector<int>{3, 2}));
    // Redo takes the newest history entry, the back of {3, 2}, so stroke 2 returns and 3 stays
    // undone.
    drawings.Redo();
    EXPECT_EQ(Ids(drawings.GetUserStrokes()), (std::vector<int>{1, 2}));
    drawings.GetSlotStrokes(31)->push_back(Stroke(9));
    drawings.ClearStrokes();
    for (int slot = 0; slot < DrawingManager::USER_SLOT_COUNT; ++slot)
        EXPECT_TRUE(drawings.GetSlotStrokes(slot)->empty()) << slot;
    // Clearing replaces the history: the undone 3 is gone, and 9 from slot 31 is not kept.
    EXPECT_EQ(Ids(drawings.GetHistory()), (std::vector<int>{1, 2}));
    // With no strokes left, undo restores the whole cleared list instead of removing one stroke.
    drawings.Undo();
    EXPECT_EQ(Ids(drawings.GetUserStrokes()), (std::vector<int>{1, 2}));
    EXPECT_TRUE(drawings.GetHistory().empty());

    // Undoing every stroke one by one, then once more, brings them back in reverse order.
    drawings.Undo();
    drawings.Undo();
    EXPECT_TRUE(drawings.GetUserStrokes().empty());
    drawings.Undo();
    EXPECT_EQ(Ids(drawings.GetUserStrokes()), (std::vector<int>{2, 1}));
    // Valid slots run from 0 to 31; an index on either side gives null.
    EXPECT_EQ(drawings.GetSlotStrokes(-1), nullptr);
    EXPECT_EQ(drawings.GetSlotStrokes(32), nullptr);
}

TEST(DrawingManagerTest, PaletteStepsWrapAndHandsAreApart)
{
    DrawingManager drawings;
    drawings.StepPaletteIndex(8, true);
    EXPECT_EQ(drawings.GetPaletteIndex(true), 0);
    // One step back from 0 wraps to 7, the last of eight entries.
    drawings.StepPaletteIndex(-1, false);
    EXPECT_EQ(drawings.GetPaletteIndex(false), 7);
    EXPECT_EQ(drawings.GetHandColor(false), glm::ivec3(255, 255, 255));
    drawings.StepPaletteIndex(4, true);
    EXPECT_EQ(drawings.GetHandColor(true), glm::ivec3(0, 255, 255));
    drawings.SetBrushType(1, true);
    EXPECT_EQ(drawings.GetBrushType(true), 1);
    EXPECT_EQ(drawings.GetBrushType(false), 0);
}

TEST(DrawingManagerTest, AnInProgressStrokeFillsTheFrameBuffers)
{
    DrawingManager drawings;
    drawings.FinishStroke(); // nothing to close
    EXPECT_EQ(drawings.GetFrameStrokeCount(), 0);
    for (int i = 0; i < 3; ++i)
        drawings.AddStrokePoint(glm::vec3(float(i), 0, 0), 0.1f, glm::ivec3(1, 2, 3), glm::vec3(0, 0, 1));
    drawings.FinishStroke();
    drawings.AddFrameStrokeMode(1);
    // Stops the test here on a wrong count, since the lines below index element 0.
    ASSERT_EQ(drawings.GetFrameStrokeCount(), 1);
    EXPECT_EQ(drawings.GetFrameIndices()[0], (std::vector<uint32_t>{0, 1, 2}));
    // The colour passed in has three channels; the fourth is filled with 255.
    EXPECT_EQ(drawings.GetFrameVertices()[0][2].color[3], 255);
    EXPECT_EQ(drawings.GetFrameBrushModes(), (std::vector<int32_t>{1}));
    drawings.ResetFrame();
    EXPECT_EQ(drawings.GetFrameStrokeCount(), 0);
    EXPECT_TRUE(drawings.GetFrameVertices().empty());
}
