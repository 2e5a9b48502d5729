#pragma once
// MeshReviewToolScene is the mesh review tool's scene: the controller model of the default
// scene with a read-out screen (ControllerScreen) that shows the current action ("Count", the
// only one this tool uses) and the marker colour chosen in the panel, or "ERASER MODE" for
// the eraser (colour 7). It keeps the hand's marker colour, which the tool's logic reads.
//
// Neighbours: none but the Core's current project (the screen is redrawn only while there is
// one). The read-out shows the stored colour itself: only the eraser's own id shows the eraser.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <string>

#include "toolchain/components/screentoolscene.h"

class MeshReviewToolScene : public ScreenToolScene
{
public:
    static constexpr int32_t ERASER = 7;

    explicit MeshReviewToolScene(ToolchainTool* tool);
    ~MeshReviewToolScene() override;

    // The screen; colour 0.
    void Configure(const pugi::xml_node& element) override;

    // The colour modulo 8 (the remainder takes the colour's sign); 7 is the eraser.
    int32_t GetColor() const { return m_colorIndex % 8; }
    void SetColor(int32_t color) { m_colorIndex = color; }
    // The action: 0 "Count" (markers are placed only then).
    int32_t GetAction() const { return m_action; }
    // "Count", "Delete", "Move", "Change"; "" for any other index.
    static std::string GetActionName(int32_t action);
    // The read-out lines of the action and the colour (the screen's redraw).
    void RenderScreen() override;

private:
    int32_t m_action = 0;
    int32_t m_colorIndex = 0;
};
