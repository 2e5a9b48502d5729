#pragma once
// CutPlaneManager keeps what a project's cut-plane tool needs besides the planes themselves
// (which the octree driver holds): the colours of the ten planes, RGBA with components 0 to
// 255, and two refresh flags that the tool reads and writes as a pair. The colour list always
// has ten entries: a stored list is read into the defaults (entries past the tenth are
// dropped with a warning; missing ones keep their default), so GetColor and RecycleColor
// never run past its end.
//
// Thread safety: none; engine thread only.

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec4.hpp>

class Core;

namespace ProjectIO
{
class DBAccessor;
}

class CutPlaneManager
{
public:
    static constexpr int COLOR_COUNT = 10;
    // The stored key of the colour list (experiment scoped).
    static constexpr const char* COLOR_LIST_KEY = "cutPlanesColorList";

    explicit CutPlaneManager(Core* core) : m_core(core) { ResetColors(); }

    std::array<bool, 2> GetFlags() const { return m_flags; }
    // The first flag in the low byte, the second in the high byte.
    void SetFlags(uint16_t flags);

    // Entry i (0..9); a transparent black for any other index.
    glm::vec4 GetColor(int i) const;
    // Moves entry i (0..9) to the end; other indices do nothing.
    void RecycleColor(int i);
    // Reads the stored list over the defaults; an empty or missing list changes nothing.
    void LoadColorList(const ProjectIO::DBAccessor& accessor);
    // Replaces the colours from a list (the stored form's rules).
    void SetColors(const std::vector<glm::vec4>& colors);
    const std::vector<glm::vec4>& GetColors() const { return m_colors; }
    static std::vector<glm::vec4> DefaultColors();

private:
    void ResetColors() { m_colors = DefaultColors(); }

    Core* m_core;
    std::array<bool, 2> m_flags{true, true};
    std::vector<glm::vec4> m_colors;
};
