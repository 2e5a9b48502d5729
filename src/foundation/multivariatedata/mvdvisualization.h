#pragma once
// MVD::Visualization draws one multivariate data set (MVD::DataSet) as a 3-D scatter plot in
// a unit cube that users grab and move: up to four columns are mapped to x, y, z and the
// point colour (the axis index; -1 leaves an axis out). Every row becomes a small sphere
// (an InteractivePoint in the object-scene layer "MVD", made once some pointer has looked for
// objects in the Core's scene: until then no hand can reach one); pointing at it shows a
// tooltip with the row's values, and releasing a grab on it selects it (every other point
// hides until it is released again). The cube is an InteractiveBox that the owner adds to the layer
// "Default"; plot space maps to the scene through the box's model matrix.
//
// A volume project owns one plot per data source (None, Annotation, Mask Statistics) and
// calls Update on the plot of the room's current source every frame: it rebuilds a dirty
// data set, shares the cube's placement and the axis mapping through the multiplayer client
// and takes them over from the world state, and queues the grid, axes, labels, colour
// legend, points and tooltips into the Core's geometry renderer.
//
// Rows are paired by key: a point is a row key held by some mapped column, and its
// coordinate on each mapped axis is that column's value for the key normalised to 0..1 over
// the column's range. A point missing the value on a mapped axis (no value for its key, or
// the column's missing-value sentinel, or infinity) has no place in the cube: it is neither
// drawn nor picked. A missing or infinite colour value colours the point black. An axis index
// taken from a peer or a store never indexes the columns unchecked: a component outside
// -1 .. columns - 1 counts as -1 (peers) or as the default column (the stored mapping).
//
// Interaction comes from the tool framework through the spheres' and the box's callbacks
// (hover begin and end with the hand flag, release on the point, release elsewhere); tests
// call the same callbacks. The hand whose flag is true hovers "A", the other "B".
//
// Neighbours (all through the Core, each may be absent): the object scene, the geometry
// renderer, the label textures and text engine (labels are left out without them), the
// multiplayer client and the world state.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/multivariatedata/mvddataset.h"

class Core;
class GeometryRenderer;
class InteractiveBox;
class InteractivePoint;

namespace ProjectIO
{
class DBAccessor;
}

namespace MVD
{

// One plotted row. A plot holds one per row, so it carries no more than drawing and picking
// the row need (the flag sits in the colour's padding).
struct PlotPoint
{
    glm::vec3 position{0.0f};
    glm::ivec4 colour{255, 30, 10, 255};
    bool valid = false;
    std::shared_ptr<InteractivePoint> sphere;
    std::string key;

    // The same row: equal valid flags and equal keys.
    bool IsSamePoint(const PlotPoint& other) const { return valid == other.valid && key == other.key; }
    // Every coordinate is finite: the point has a place in the cube.
    bool IsPlaced() const;
};

// A hovered or selected point with its tooltip's text (Visualization::BuildPointText).
struct PlotTip : PlotPoint
{
    std::string text;
};

class Visualization
{
public:
    using PointCallback = std::function<void(const PlotPoint& point)>;
    // May colour the points itself (by the named colour column); true when it did.
    using ColourOverride = std::function<bool(const std::string& column, std::vector<PlotPoint>& points)>;

    // The plot's layer of spheres in the object scene (one for the whole scene).
    static constexpr const char* LAYER = "MVD";

    // core (not owned) may be null: nothing is drawn, shared or registered then.
    Visualization(Core* core, DataSet data);
    ~Visualization();
    Visualization(const Visualization&) = delete;
    Visualization& operator=(const Visualization&) = delete;

    // Copies the data set (columns shared, dirty flag copied) and maps axis i to column i
    // (-1 where the set has no column i). Does not rebuild.
    void SetData(const DataSet& data);
    DataSet& GetData() { return m_data; }
    const DataSet& GetData() const { return m_data; }
    std::shared_ptr<InteractiveBox> GetBox() const { return m_box; }

    glm::ivec4 GetAxisIndex() const { return m_axisIndex; }
    // Maps the column (-1: none) to the axis (0 x, 1 y, 2 z, 3 colour) and shares the whole
    // mapping; nothing when the axis or the column does not exist. Does not rebuild.
    void SetAxisIndex(int column, int axis);
    // Takes the mapping stored under "<experiment>::mvdAxisIndex" unless it is missing or all
    // zero; a stored column that does not exist (other than -1) becomes axis i's default.
    void LoadAxisIndex(const ProjectIO::DBAccessor& accessor);

    // Rebuilds points and spheres from the data and the mapping (the spheres once a pointer
    // looks; else the first Update after one does makes them).
    void Rebuild();
    // The per-frame step (see the file comment); nothing while disabled.
    void Update();
    // Removes the plot objects, empties the points and clears every column's values.
    void Clear();
    // Clears the layer "MVD" and forgets the hovered, selected and previous points.
    void RemovePlotObjects();

    // A disabled plot does nothing in Update and its box cannot be grabbed.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    void SetOnSelect(PointCallback callback) { m_onSelect = std::move(callback); }
    void SetOnHover(PointCallback callback) { m_onHover = std::move(callback); }
    void SetColourOverride(ColourOverride callback) { m_colourOverride = std::move(callback); }
    // Two flags of the multivariate data tool's menus; the plot only keeps them.
    std::pair<bool, bool> GetMenuRefreshFlags() const { return m_menuRefresh; }
    void SetMenuRefreshFlags(bool first, bool second) { m_menuRefresh = {first, second}; }

    // The plot-space point in the scene (the box's model matrix applied).
    glm::vec3 ToWorld(const glm::vec3& point) const;

    // The interaction events the spheres' and the box's callbacks deliver.
    void OnPointHoverStart(size_t index, bool hand);
    void OnPointHoverEnd(bool hand);
    void OnPointReleased(size_t index);
    void OnPointReleasedElsewhere();
    void OnBoxHoverEnd(bool hand);

    // One line per column: "name: value", the mapped columns' names marked in yellow.
    std::string BuildPointText(const PlotPoint& point) const;
    // Queues the plot into the renderer (Update does this with the Core's renderer).
    void Draw(GeometryRenderer& renderer);

    // The most labels a text column's axis (or legend) draws: a column of more texts (an ID
    // column, R's row names) gets this many spread evenly over its texts, the first and the last
    // among them, and a note beside the axis says how many of how many are labelled. Labels are
    // textures drawn every frame: one per distinct text made a plot of a large table cost
    // minutes and gigabytes.
    static constexpr size_t MAX_AXIS_LABELS = 16;

    // The sphere radius of N points, and of a highlighted one.
    static float PointRadius(size_t count);
    static float HighlightRadius(size_t count);

    const std::vector<PlotPoint>& GetPoints() const { return m_points; }
    const PlotTip& GetHoverA() const { return m_hoverA; }
    const PlotTip& GetHoverB() const { return m_hoverB; }
    const PlotTip& GetSelected() const { return m_selected; }
    bool GetUseRamp() const { return m_useRamp; }
    int GetRebuildCount() const { return m_rebuilds; }

private:
    void ResetAxisIndex();
    bool IsMapped(int axis) const;
    // Column index of a peer's or a store's component, or -1 when it names none.
    int CheckedColumn(int column) const;
    // Places every point on the axis (or colours it, axis 3) by the column: by the points' row
    // numbers when given (one per point, in the points' order), else looked up by key.
    void FillAxis(int axis, const Column& column, const std::vector<RowNumber>* numbers);
    void DrawGrid(GeometryRenderer& renderer);
    void DrawAxes(GeometryRenderer& renderer);
    void DrawLegend(GeometryRenderer& renderer);
    void DrawPoints(GeometryRenderer& renderer);
    void DrawTooltip(GeometryRenderer& renderer, const PlotTip& tip);
    // The point with its tooltip's text.
    PlotTip Tip(const PlotPoint& point) const;
    // One label billboard, scale scene units per 2000 label pixels tall; a tooltip on an opaque
    // background raised by its own height.
    void DrawLabel(GeometryRenderer& renderer, const std::string& text, const glm::vec3& at, float scale,
                  const char* style, bool tooltip, const glm::vec3& raise = glm::vec3(0.0f));
    void DrawColumnLabels(GeometryRenderer& renderer, const Column& column, int axis, bool legend);
    // The labels of a text column on an axis (0 .. 2, 3 the legend): chosen once for the column
    // and its number of texts, not every frame.
    struct TextAxisLabels
    {
        const Column* column = nullptr;
        size_t categories = 0;
        // Each label's text and place along the axis (0 .. 1).
        std::vector<std::pair<std::string, float>> labels;
        // "<name>: N of M values labelled" when the labels are fewer than the texts; else empty.
        std::string note;
    };
    const TextAxisLabels& TextLabels(int axis, const Column& column);
    void UntieSpheres();
    // Whether a pointer looks for objects in the Core's object scene (one has asked it once).
    bool PointerLooks() const;
    // Gives each placed point that has none its pick sphere with the handlers and adds the
    // new spheres to the layer.
    void MakeSpheres();

    Core* m_core;
    DataSet m_data;
    std::vector<PlotPoint> m_points;
    std::shared_ptr<InteractiveBox> m_box;
    PlotTip m_hoverA;
    PlotTip m_hoverB;
    PlotTip m_selected;
    PlotTip m_previous;
    PointCallback m_onSelect;
    PointCallback m_onHover;
    ColourOverride m_colourOverride;
    bool m_enabled = true;
    bool m_useRamp = true;
    std::pair<bool, bool> m_menuRefresh{false, false};
    glm::ivec4 m_axisIndex{-1};
    int m_rebuilds = 0;
    // The points have their pick spheres (those with a place).
    bool m_spheresMade = false;
    TextAxisLabels m_textLabels[4];
};

} // namespace MVD
