#pragma once
// CountingToolScene is the scene of the counting tool: the controller model of the default
// scene with a read-out screen (ControllerScreen) that shows the hand's current counting
// colour and the count of that colour in the current project, or "ERASER MODE" while the
// grip holds the eraser. It keeps the hand's colour: 0 to 6 are the counting colours, 7 the
// eraser (entered only while the grip is held); SetColor remembers the colour it replaces so
// that RestoreColor can go back to it when the grip is released.
//
// Neighbours: the current project's CountingPointManager (the count map), read in Update
// (nothing without a current project: the screen keeps its last lines).
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include "toolchain/components/screentoolscene.h"

class CountingToolScene : public ScreenToolScene
{
public:
    static constexpr int32_t ERASER = 7;

    explicit CountingToolScene(ToolchainTool* tool);
    ~CountingToolScene() override;

    // The screen, then colour and previous colour 0.
    void Configure(const pugi::xml_node& element) override;

    // The colour modulo 8 (the remainder takes the colour's sign).
    int32_t GetColor() const { return m_color % 8; }
    // The colour as set, unreduced.
    int32_t GetRawColor() const { return m_color; }
    int32_t GetPreviousColor() const { return m_previousColor; }
    // Remembers the colour it replaces; returns it.
    int32_t SetColor(int32_t color);
    void RestoreColor() { m_color = m_previousColor; }
    // The read-out lines of the current colour and count (the screen's redraw).
    void RenderScreen() override;

private:
    int32_t m_color = 0;
    int32_t m_previousColor = 0;
};
