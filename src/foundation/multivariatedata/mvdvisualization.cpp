#include "foundation/multivariatedata/mvdvisualization.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/core.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"

namespace MVD
{

namespace
{

constexpr const char* OBJECT_LAYER = "MVD";

// The value as a number; false for a text that is not one.
bool ParseNumber(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

} // namespace

Visualization::Visualization(Core* core, DataSet dataSet) : m_core(core), m_object(std::make_shared<InteractiveBox>())
{
    SetDataSet(std::move(dataSet));
}

Visualization::~Visualization() = default;

void Visualization::SetDataSet(DataSet dataSet)
{
    m_dataSet = std::move(dataSet);
    const int columns = int(m_dataSet.GetColumnCount());
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = i < columns ? i : -1;
}

void Visualization::LoadAxisIndex(const ProjectIO::DBAccessor& accessor)
{
    glm::ivec4 stored(0);
    if (!accessor.GetValue(accessor.ScopedKey("mvdAxisIndex"), stored) || stored == glm::ivec4(0))
        return;
    const int columns = int(m_dataSet.GetColumnCount());
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = stored[i] >= 0 && stored[i] < columns ? stored[i] : (i < columns ? i : -1);
}

void Visualization::Rebuild()
{
    ++m_rebuilds;
    const std::vector<std::string>& keys = m_dataSet.GetRowKeys();
    m_points.assign(keys.size(), Point());
    for (size_t r = 0; r < keys.size(); ++r)
        m_points[r].key = keys[r];
    for (int axis = 0; axis < 3; ++axis)
    {
        const int column = m_axisIndex[axis];
        if (column < 0 || size_t(column) >= m_dataSet.GetColumnCount())
            continue;
        const std::vector<std::string>& values = m_dataSet.GetColumns()[size_t(column)].values;
        std::vector<float> numbers(keys.size(), 0.0f);
        std::vector<bool> valid(keys.size(), false);
        float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
        for (size_t r = 0; r < keys.size() && r < values.size(); ++r)
            if (ParseNumber(values[r], numbers[r]))
            {
                valid[r] = true;
                low = std::min(low, numbers[r]);
                high = std::max(high, numbers[r]);
            }
        for (size_t r = 0; r < keys.size(); ++r)
            m_points[r].position[axis] = valid[r] && high > low ? (numbers[r] - low) / (high - low) : 0.0f;
    }
    m_dataSet.SetChanged(false);
    const int colorColumn = m_axisIndex[3];
    if (colorColumn >= 0 && size_t(colorColumn) < m_dataSet.GetColumnCount())
        ColorByColumn(m_dataSet.GetColumns()[size_t(colorColumn)].name);
}

void Visualization::Update()
{
    if (m_dataSet.GetChanged())
        Rebuild();
}

void Visualization::RemovePlotObjects()
{
    if (ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr)
        scene->RemoveObject(m_object, OBJECT_LAYER);
    m_points.clear();
}

void Visualization::Clear()
{
    RemovePlotObjects();
    m_dataSet = DataSet();
}

glm::mat4 Visualization::GetTransform() const
{
    return m_object->GetModelMatrix();
}

void Visualization::SetTransform(const glm::mat4& transform)
{
    m_object->SetTransformation(transform);
}

void Visualization::SetPointCallbacks(PointCallback onHover, PointCallback onSelect)
{
    m_onHover = std::move(onHover);
    m_onSelect = std::move(onSelect);
}

bool Visualization::ColorByColumn(const std::string& column)
{
    return m_colorByColumn && m_colorByColumn(column, m_points);
}

void Visualization::HoverPoint(size_t index)
{
    if (m_onHover && index < m_points.size())
        m_onHover(m_points[index]);
}

void Visualization::SelectPoint(size_t index)
{
    if (m_onSelect && index < m_points.size())
        m_onSelect(m_points[index]);
}

} // namespace MVD
