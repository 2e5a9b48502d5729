#pragma once
// DecoratorToolManager keeps a project's arrows (a shaft with a conical head at the tip a)
// and wire boxes: it numbers them, stores each under "arrowDecorations::<id>" or
// "boxDecorations::<id>" with the four counters, selects them by pointing (a selection
// lasts until the end of the frame), deletes and clears them, publishes the edited list whole
// after every edit (an arrow or box added to a long list at the next Update, see
// Annotations::ShareList) and takes over the lists that arrive from the room. In memory
// positions are in project units; stored records hold them divided by the project's
// "voxelSize".
// Store writes follow the annotation store gate (Annotations::StoreWritable); publishing
// happens whatever the gate. Loading migrates the legacy "arrows::" and "boxes::" records.
//
// Thread safety: Arrow and Box are plain values; the manager runs on the engine thread.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class GeometryRenderer;

namespace ProjectIO
{
class DBAccessor;
}

class DecoratorToolManager
{
public:
    // An arrow from its tip a to its tail b. 88 bytes serialised; isSelected is never stored
    // or shared.
    struct Arrow
    {
        glm::vec4 a = glm::vec4(0.0f);
        glm::vec4 b = glm::vec4(0.0f);
        glm::vec2 threshold_along = glm::vec2(0.0f, 1.0f);
        glm::ivec4 color = glm::ivec4(0);
        glm::ivec4 alternativeColor = glm::ivec4(255);
        float length = 0.0f;
        float aRadius = 0.001f;
        float bRadius = 0.0f;
        bool isSelected = false;
        int32_t id = 0;
    };

    // A box between two corners. 72 bytes serialised; isSelected is never stored or shared.
    struct Box
    {
        glm::vec4 min = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        glm::vec4 max = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        glm::ivec4 color = glm::ivec4(0);
        glm::ivec4 alternativeColor = glm::ivec4(255);
        float edgeRadius = 0.0f;
        bool isSelected = false;
        int32_t id = 0;
    };

    DecoratorToolManager();
    ~DecoratorToolManager();

    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // Keeps the store, migrates legacy records and loads both lists (key order, so id 10
    // comes before id 2) with the counters. Records too short for their type are skipped.
    void InjectDB(const ProjectIO::DBAccessor& db);
    // Whether an opened store was given.
    bool HasDB() const;
    // The frames updated so far.
    int GetUpdateCount() const { return m_updateCount; }

    // A new arrow tip a, tail b (project units), shaft radius, colour; stored and published.
    void PushArrow(const glm::vec4& a, const glm::vec4& b, float radius, const glm::ivec4& color);
    // A new box between the corners (sorted per axis), edge thickness, colour.
    void PushBox(const glm::vec4& a, const glm::vec4& b, float edgeRadius, const glm::ivec4& color);
    // Marks every arrow whose shaft passes within bRadius of the point, its projection within
    // threshold_along; every box that holds the point (faces included). Never unselects.
    void SelectArrow(const glm::vec4& point);
    void SelectBox(const glm::vec4& point);
    void UnselectAll();
    void DeleteSelectedArrows();
    void DeleteSelectedBoxes();
    // Empties the list, restarts ids at 0 and deletes every stored record of the kind.
    void ClearArrows();
    void ClearBoxes();
    std::vector<Arrow> GetArrowContainer() const { return m_arrows; }
    std::vector<Box> GetBoxContainer() const { return m_boxes; }
    bool GetIsShowingDecorations() const { return m_showDecorations; }
    void SetIsShowingDecorations(bool show) { m_showDecorations = show; }
    // Store the counters (gated) and publish the list (always).
    void SaveArrowCounters();
    void SaveBoxCounters();
    int32_t GetArrowCount() const { return m_arrowCount; }
    int32_t GetBoxCount() const { return m_boxCount; }

    // Takes over the lists the room sent (when the world state says a state arrived and
    // the count or the last record's corners or colour differ), draws arrows as cylinder
    // runs and boxes as solid wire boxes (s x the radii in the scene, s the project's scale,
    // which the project's renderer applies to the sizes it is given), then clears every
    // selection.
    void Update(GeometryRenderer* renderer, BaseProject* project, float elapsedSeconds);

private:
    bool StoreWritable() const;
    void StoreArrowCounters();
    void StoreBoxCounters();
    void AdoptSharedLists();

    Core* m_core = nullptr;
    std::unique_ptr<ProjectIO::DBAccessor> m_db;
    std::vector<Arrow> m_arrows;
    std::vector<Box> m_boxes;
    int32_t m_arrowCount = 0;
    int32_t m_boxCount = 0;
    int32_t m_nextArrowId = 0;
    int32_t m_nextBoxId = 0;
    bool m_showDecorations = true;
    int m_updateCount = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<DecoratorToolManager::Arrow> : std::integral_constant<uint64_t, 88>
{
};
template <> struct EncodedMinBytes<DecoratorToolManager::Box> : std::integral_constant<uint64_t, 72>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const DecoratorToolManager::Arrow& a)
{
    SerialiseFields(file, a.a, a.b, a.threshold_along, a.color, a.alternativeColor, a.length, a.aRadius, a.bRadius,
                    a.id);
}

inline void Deserialise(FileHandle file, DecoratorToolManager::Arrow& a)
{
    DeserialiseFields(file, a.a, a.b, a.threshold_along, a.color, a.alternativeColor, a.length, a.aRadius, a.bRadius,
                      a.id);
}

inline void Serialise(FileHandle file, const DecoratorToolManager::Box& b)
{
    SerialiseFields(file, b.min, b.max, b.color, b.alternativeColor, b.edgeRadius, b.id);
}

inline void Deserialise(FileHandle file, DecoratorToolManager::Box& b)
{
    DeserialiseFields(file, b.min, b.max, b.color, b.alternativeColor, b.edgeRadius, b.id);
}

} // namespace SB
