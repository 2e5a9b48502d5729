#pragma once
// MVD::Visualization is a 3-D scatter plot of one multivariate data set: every row is a point
// whose x, y, z and colour come from the four columns of its axis mapping, inside a box the
// user can grab and move (an interactive object registered under the name "MVD").
//
// So far it is the least the volume project needs: the data set, the axis mapping (set with
// the data set, or read from the project under "mvdAxisIndex"), the points laid out by
// Rebuild (each axis normalised to 0..1 over the values present; a value that is not a
// number sits at 0), the colouring and point callbacks the project installs, and the
// interactive object. Drawing the points, axes and labels joins with the multivariate-data
// subsystem.
//
// Thread safety: none; engine thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/multivariatedata/mvddataset.h"

class Core;
class InteractiveBox;

namespace MVD
{

class Visualization
{
public:
    // One plotted row.
    struct Point
    {
        std::string key;
        glm::vec3 position{0.0f};
        glm::vec4 color{1.0f};
    };
    // Colours the points by the named column; true when it did.
    using ColorByColumnCallback = std::function<bool(const std::string& column, std::vector<Point>& points)>;
    // A point was selected (pointed at, or picked).
    using PointCallback = std::function<void(const Point& point)>;

    // core (not owned) may be null.
    Visualization(Core* core, DataSet dataSet);
    ~Visualization();
    Visualization(const Visualization&) = delete;
    Visualization& operator=(const Visualization&) = delete;

    // Takes the data set and maps the axes x, y, z and colour to columns 0..3 (-1 where the
    // set has fewer columns).
    void SetDataSet(DataSet dataSet);
    DataSet& GetDataSet() { return m_dataSet; }
    const DataSet& GetDataSet() const { return m_dataSet; }
    glm::ivec4 GetAxisIndex() const { return m_axisIndex; }
    // Reads the mapping stored under "mvdAxisIndex": with any component non-zero, axis i
    // takes the stored column, or i when that column does not exist (a negative one
    // included; -1 when column i does not exist either); a missing or all-zero value leaves
    // the mapping.
    void LoadAxisIndex(const ProjectIO::DBAccessor& accessor);
    // Lays the points out anew from the data set and the mapping.
    void Rebuild();
    // Rebuilds when the data set changed since.
    void Update();
    int GetRebuildCount() const { return m_rebuilds; }
    const std::vector<Point>& GetPoints() const { return m_points; }
    // Removes the plot's interactive object from the Core's scene ("MVD") and clears the
    // points.
    void RemovePlotObjects();
    // Removes the plot objects and every data point (the data set emptied).
    void Clear();

    std::shared_ptr<InteractiveBox> GetInteractiveObject() const { return m_object; }
    glm::mat4 GetTransform() const;
    void SetTransform(const glm::mat4& transform);

    void SetColorByColumnCallback(ColorByColumnCallback callback) { m_colorByColumn = std::move(callback); }
    void SetPointCallbacks(PointCallback onHover, PointCallback onSelect);
    // The plot's events: colouring by a column, hovering and selecting a point.
    bool ColorByColumn(const std::string& column);
    void HoverPoint(size_t index);
    void SelectPoint(size_t index);

private:
    Core* m_core;
    DataSet m_dataSet;
    glm::ivec4 m_axisIndex{-1};
    std::vector<Point> m_points;
    std::shared_ptr<InteractiveBox> m_object;
    ColorByColumnCallback m_colorByColumn;
    PointCallback m_onHover;
    PointCallback m_onSelect;
    int m_rebuilds = 0;
};

} // namespace MVD
