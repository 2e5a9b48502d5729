#pragma once
// Crosshair is the three-axis marker that every volume project owns: a position in project
// coordinates (the volume's local frame, centred, in its length unit) and a visible flag. A
// host that drives an instrument places it at the voxel its instrument points to, and the
// coordinate read-out tool moves it. Draw, called by the project's update once per frame,
// draws three short axis lines through the position into the Core's geometry renderer, for
// the local view only.
//
// Thread safety: none; engine thread only.

#include <glm/vec3.hpp>

class Core;

class Crosshair
{
public:
    // Half the length of each axis line, in world units.
    static constexpr float HALF_LENGTH = 0.025f;
    static constexpr float LINE_WIDTH = 0.003f;

    // core (may be null: nothing is drawn).
    explicit Crosshair(Core* core) : m_core(core) {}

    void SetPosition(const glm::vec3& position) { m_position = position; }
    const glm::vec3& GetPosition() const { return m_position; }
    void SetVisible(bool visible) { m_visible = visible ? 1 : 0; }
    bool GetVisible() const { return m_visible != 0; }

    // Nothing while hidden or without a main project; otherwise the three lines through the
    // position mapped into the scene by the main project's placement.
    void Draw();

private:
    Core* m_core;
    glm::vec3 m_position{0.0f};
    int m_visible = 0;
};
