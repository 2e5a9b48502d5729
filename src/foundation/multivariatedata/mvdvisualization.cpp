/*
 * Turns a data set's mapped columns into points of a unit cube, keeps them in step with the shared
 * session, and queues their drawing each frame. Rebuild makes the points and FillAxis fills one
 * coordinate or colour at a time; both work in plot space, and the box's model matrix takes the
 * result to the scene when drawing. Sphere handlers refer to points by index, so UntieSpheres must
 * run before the point list is emptied or rebuilt. Hover and selection live in tip records that
 * are matched to points by key, which lets them survive a rebuild.
 */
#include "foundation/multivariatedata/mvdvisualization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/multiplayerclient.h"
#include "platform/memory.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"

namespace MVD
{

namespace
{

// Marks a coordinate that has no value. It is not finite, so a single one on any axis makes
// IsPlaced false, and drawing, picking and tooltips then pass the point over.
constexpr float NoPlace = std::numeric_limits<float>::quiet_NaN();
// Labels are this many scene units tall per label pixel (times the box's scale).
constexpr float LabelUnitsPerPixel = 0.0005f;
// Fewer points than this pulse the controller on hover.
constexpr size_t HapticPointLimit = 30;

std::string FormatNumber(const char* format, float value)
{
    // The longest finite float under "%.3f" takes a sign, 39 digits, a point and 3 decimals, 44
    // characters in all, so it fits; snprintf would cut anything longer.
    char text[64];
    std::snprintf(text, sizeof(text), format, double(value));
    return text;
}

glm::ivec4 RampColour(float v, float min, float max)
{
    // A column with one distinct value would divide 0 by 0 below; it gets the red of the ramp's
    // lower end instead.
    if (min == max)
        return glm::ivec4(255, 0, 0, 255);
    // Brings the value to 0..255. The lower end (0) is pure red, the middle (127.5) pure blue and
    // the upper end (255) pure green. A quarter of the way, 63.75 gives red 127, green 0, blue
    // 127. DrawLegend's three vertices repeat these colours and must change with them.
    const float d = (v - min) / (max - min) * 255.0f;
    const auto channel = [](float x) { return int(std::max(255.0f - 2.0f * std::fabs(x), 0.0f)); };
    return glm::ivec4(channel(d), channel(d - 255.0f), channel(d - 127.5f), 255);
}

int DecimalDigits(uint32_t n)
{
    // Zero counts as one digit, as its text "0" does.
    int digits = 1;
    for (; n >= 10; n /= 10)
        ++digits;
    return digits;
}

// Row numbers in the order of their key texts ("10" before "2"), without making the texts:
// the number of fewer digits, scaled to the other's count, compares as their common leading
// digits do, and on a tie the shorter text (a leading part of the other) comes first.
bool RowKeyLess(uint32_t a, uint32_t b)
{
    // 10 against 2 compares 10 with 20, so 10 comes first; 1 against 10 compares 10 with 10, and
    // the shorter 1 comes first. Scaled values stay below ten digits' limit of 10^10, which needs
    // the 64-bit type.
    const int aDigits = DecimalDigits(a), bDigits = DecimalDigits(b);
    uint64_t x = a, y = b;
    for (int d = aDigits; d < bDigits; ++d)
        x *= 10;
    for (int d = bDigits; d < aDigits; ++d)
        y *= 10;
    return x != y ? x < y : aDigits < bDigits;
}

} // namespace

bool PlotPoint::IsPlaced() const
{
    return std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
}

Visualization::Visualization(Core* core, DataSet data) : m_core(core), m_box(std::make_shared<InteractiveBox>())
{
    m_box->SetSize(glm::vec3(1.0f));
    // The handler holds a bare pointer to this plot while others may share the box, which is why
    // the destructor takes it off again.
    m_box->SetOnHoverEnd([this](bool hand) { OnBoxHoverEnd(hand); });
    SetData(data);
}

Visualization::~Visualization()
{
    // The scene may hold the box and the spheres a little longer than the plot.
    UntieSpheres();
    m_box->SetOnHoverEnd(nullptr);
}

void Visualization::UntieSpheres()
{
    // The handlers carry this plot's address and a point index. Left on a sphere that the scene
    // still holds, they would reach a destroyed plot, or after a rebuild a different row under the
    // same index.
    for (PlotPoint& point : m_points)
    {
        // Points without a place have no sphere, and neither has any point before MakeSpheres has
        // run.
        if (point.sphere == nullptr)
            continue;
        point.sphere->SetOnHoverBegin(nullptr);
        point.sphere->SetOnHoverEnd(nullptr);
        point.sphere->SetOnRelease(nullptr);
        point.sphere->SetOnDeselect(nullptr);
    }
}

void Visualization::SetData(const DataSet& data)
{
    m_data = data;
    // The label cache recognises its column by address and number of texts, which a new data set
    // could match by chance, so it is emptied here.
    std::fill(std::begin(m_textLabels), std::end(m_textLabels), TextAxisLabels());
    ResetAxisIndex();
}

void Visualization::ResetAxisIndex()
{
    const int columns = int(m_data.GetColumnCount());
    // Two columns give the mapping 0, 1, -1, -1: x and y are mapped, z and colour are left out.
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = i < columns ? i : -1;
}

bool Visualization::IsMapped(int axis) const
{
    // The upper bound is tested as well because GetData hands out the data set for changes, so the
    // column count may shrink after the mapping was set.
    return m_axisIndex[axis] >= 0 && size_t(m_axisIndex[axis]) < m_data.GetColumnCount();
}

int Visualization::CheckedColumn(int column) const
{
    return column >= 0 && size_t(column) < m_data.GetColumnCount() ? column : -1;
}

void Visualization::SetAxisIndex(int column, int axis)
{
    // The count is cast to int so that -1 stays a legal column: compared with an unsigned count it
    // would turn into a huge number and be refused.
    if (axis < 0 || axis > 3 || column < -1 || column >= int(m_data.GetColumnCount()))
        return;
    // The points keep the places of the former mapping until Rebuild runs; the caller has to see
    // to that.
    m_axisIndex[axis] = column;
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateMVDAxisIndex(m_axisIndex);
}

void Visualization::LoadAxisIndex(const ProjectIO::DBAccessor& accessor)
{
    // A missing entry reads as all zeros through the default, so a stored mapping of column 0 on
    // all four axes cannot be told from none and is passed over too.
    const glm::ivec4 stored = accessor.GetValue(accessor.ScopedKey("mvdAxisIndex"), glm::ivec4(0));
    if (stored == glm::ivec4(0))
        return;
    const int columns = int(m_data.GetColumnCount());
    // With three columns, a stored 2, -1, 9, 0 becomes 2, -1, 2, 0: the 9 names no column, so axis
    // 2 falls back to column 2.
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = stored[i] == -1 || CheckedColumn(stored[i]) >= 0 ? stored[i] : (i < columns ? i : -1);
}

void Visualization::FillAxis(int axis, const Column& column, const std::vector<RowNumber>* numbers)
{
    // The column's own range sets the scale, so its least value lands at 0 and its greatest at 1.
    const float max = column.GetMax();
    const float min = column.GetMin();
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        PlotPoint& point = m_points[i];
        float v = 0.0f;
        bool present = false;
        if (numbers != nullptr)
        {
            v = (*numbers)[i].value;
            present = (*numbers)[i].present;
        }
        else
            present = column.GetNumber(point.key, v);
        // Infinity is a value of its row, but has no place on an axis nor a colour on the ramp.
        present = present && std::isfinite(v);
        // In a range of 10 to 30 the value 15 lands at 0.25; a column with a single value puts its
        // points at 0. A missing colour does not unplace the point, unlike a missing coordinate.
        if (axis == 3)
            point.colour = present ? RampColour(v, min, max) : glm::ivec4(0, 0, 0, 255);
        else if (!present)
            point.position[axis] = NoPlace;
        else
            point.position[axis] = max - min != 0.0f ? (v - min) / (max - min) : 0.0f;
    }
}

void Visualization::Rebuild()
{
    ++m_rebuilds;
    // A column's texts may have changed: their labels are chosen again.
    std::fill(std::begin(m_textLabels), std::end(m_textLabels), TextAxisLabels());
    // Copied before RemovePlotObjects empties the records, so that hover and selection can be
    // found again by key among the new points. The previous point is not carried over.
    const PlotTip hoverA = m_hoverA, hoverB = m_hoverB, selected = m_selected;
    // Must come before the points are cleared, since the spheres are reached through them.
    UntieSpheres();
    RemovePlotObjects();
    m_points.clear();
    // Set back on each rebuild, because the colour column or the override may have changed since
    // the last one.
    m_useRamp = true;

    // A point per row key of the mapped columns, so that each point joins one row's values.
    // Columns that hold their rows by number (a table as imported or loaded) are joined by
    // those numbers, without a key text looked up per value.
    std::vector<uint32_t> rows;
    std::vector<uint32_t> own[4];
    std::vector<RowNumber> numbers[4];
    // A single mapped column without row numbers sends the whole plot down the slower path by key
    // texts; the numbers gathered so far are then not used.
    bool byRow = true;
    for (int axis = 0; axis < 4 && byRow; ++axis)
    {
        if (!IsMapped(axis))
            continue;
        byRow = m_data.GetColumns()[size_t(m_axisIndex[axis])]->GetRowNumbers(own[axis], numbers[axis]);
        // The columns of one table mostly hold the same rows: nothing to merge then.
        if (rows.empty() || rows == own[axis])
        {
            if (rows.empty())
                rows = own[axis];
            continue;
        }
        std::vector<uint32_t> merged;
        merged.reserve(std::max(rows.size(), own[axis].size()));
        // Both lists must already be in RowKeyLess order, or the union would repeat or misplace
        // rows. A row held by both comes out once.
        std::set_union(rows.begin(), rows.end(), own[axis].begin(), own[axis].end(), std::back_inserter(merged),
                       RowKeyLess);
        rows.swap(merged);
    }
    // Either branch leaves the points sorted by key text, so point order does not depend on how
    // the columns hold their rows.
    if (byRow)
    {
        // 80 bytes a point: tens of megabytes for a large table, in huge pages.
        m_points.reserve(rows.size());
        // Placed between reserve and resize on purpose: the memory exists by now, but its pages
        // have not yet been written by the points.
        SB::Platform::AdviseHugePages(m_points.data(), m_points.capacity() * sizeof(PlotPoint));
        m_points.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
        {
            m_points[i].key = std::to_string(rows[i]);
            m_points[i].valid = true;
        }
        // Each column's numbers in the points' order; a row the column lacks has none.
        for (int axis = 0; axis < 4; ++axis)
        {
            // The column's rows are a subset of the union, so equal sizes mean equal lists and its
            // numbers already line up with the points.
            if (!IsMapped(axis) || own[axis].size() == rows.size())
                continue;
            std::vector<RowNumber> aligned(rows.size());
            // Both lists share one order, so one pass suffices: with rows 1, 10, 2 and a column
            // holding 1 and 2, j waits at 2 while row 10 keeps an empty number.
            for (size_t i = 0, j = 0; i < rows.size() && j < own[axis].size(); ++i)
                if (own[axis][j] == rows[i])
                    aligned[i] = numbers[axis][j++];
            numbers[axis].swap(aligned);
        }
    }
    else
    {
        std::vector<std::string> keys;
        for (int axis = 0; axis < 4; ++axis)
        {
            if (!IsMapped(axis))
                continue;
            std::vector<std::string> own = m_data.GetColumns()[size_t(m_axisIndex[axis])]->GetKeys();
            std::vector<std::string> merged;
            // The union compares strings with the default order, so GetKeys has to deliver its
            // keys sorted that way.
            std::set_union(keys.begin(), keys.end(), own.begin(), own.end(), std::back_inserter(merged));
            keys.swap(merged);
        }
        m_points.resize(keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
        {
            m_points[i].key = std::move(keys[i]);
            m_points[i].valid = true;
        }
    }
    for (int axis = 0; axis < 4; ++axis)
    {
        // An axis left out keeps the point's defaults: coordinate 0, which flattens the plot onto
        // that plane, or the default colour.
        if (!IsMapped(axis))
            continue;
        const Column& column = *m_data.GetColumns()[size_t(m_axisIndex[axis])];
        FillAxis(axis, column, byRow ? &numbers[axis] : nullptr);
        // Colour is the last axis, so the override sees finished positions and ramp colours. When
        // it reports that it coloured the points itself, the ramp is off and DrawLegend draws
        // nothing.
        if (axis == 3 && m_colourOverride)
            m_useRamp = !m_colourOverride(column.GetName(), m_points);
    }

    for (PlotPoint& point : m_points)
    {
        for (auto [kept, record] : {std::pair{&hoverA, &m_hoverA}, {&hoverB, &m_hoverB}, {&selected, &m_selected}})
        {
            // New points are valid, so an empty record matches none of them. A record whose key is
            // gone stays empty; one that is found gets fresh position, colour and text.
            if (point.IsSamePoint(*kept))
            {
                *record = Tip(point);
                break;
            }
        }
    }
    m_spheresMade = false;
    if (PointerLooks())
        MakeSpheres();
}

bool Visualization::PointerLooks() const
{
    const ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr;
    return scene != nullptr && scene->WasQueried();
}

void Visualization::MakeSpheres()
{
    // Set even when there is no scene or no placed point, so Update does not come back here every
    // frame.
    m_spheresMade = true;
    const float highlight = HighlightRadius(m_points.size());
    std::vector<InteractiveObjectPtr> spheres;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        PlotPoint& point = m_points[i];
        // A point without a place is neither drawn nor picked: it gets no sphere.
        if (!point.IsPlaced() || point.sphere != nullptr)
            continue;
        auto sphere = std::make_shared<InteractivePoint>();
        // The index stays right until the points are next replaced, and UntieSpheres removes the
        // handler before that.
        sphere->SetOnHoverBegin([this, i](bool hand) { OnPointHoverStart(i, hand); });
        sphere->SetOnHoverEnd([this](bool hand) { OnPointHoverEnd(hand); });
        sphere->SetOnRelease([this, i]() { OnPointReleased(i); });
        sphere->SetOnDeselect([this]() { OnPointReleasedElsewhere(); });
        sphere->m_hapticFeedback = m_points.size() < HapticPointLimit;
        sphere->m_priority = 1;
        sphere->SetRadius(highlight);
        // A starting place; DrawPoints moves the sphere along with the box on later frames.
        sphere->m_position = ToWorld(point.position);
        point.sphere = sphere;
        spheres.push_back(sphere);
        // The kept hover and selection records hold the point's sphere, as a point's copy does.
        for (PlotTip* record : {&m_hoverA, &m_hoverB, &m_selected})
            if (record->valid && point.IsSamePoint(*record))
                record->sphere = sphere;
    }
    if (ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr)
        scene->AddObjects(std::move(spheres), LAYER);
}

void Visualization::Update()
{
    if (!m_enabled)
        return;
    // Done first, so the mapping check and the drawing below work on current points.
    if (m_data.IsDirty())
    {
        Rebuild();
        m_data.SetDirty(false);
    }
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    // While this user moves the box, its placement is sent and the shared one is ignored, so the
    // two do not pull against each other. After release the flag lasts one more pass, which sends
    // the final placement.
    if (m_box->m_wasGrabbed)
    {
        if (client != nullptr)
            client->UpdateMVDTransform(m_box->GetModelMatrix());
        if (!m_box->m_isGrabbed)
            m_box->m_wasGrabbed = false;
    }
    else if (world != nullptr && !m_box->m_isGrabbed)
    {
        const glm::mat4 shared = world->GetMVDTransform();
        // An all-zero matrix stands for a placement that nobody has shared; applying it would
        // collapse the cube to nothing.
        if (shared != m_box->GetModelMatrix() && shared != glm::mat4(0.0f))
            m_box->SetTransformation(shared);
    }
    if (world != nullptr)
    {
        const glm::ivec4 shared = world->GetMVDAxisIndex();
        glm::ivec4 checked;
        for (int i = 0; i < 4; ++i)
            checked[i] = CheckedColumn(shared[i]);
        // With three columns, a shared 0, 5, 1, -1 is checked to 0, -1, 1, -1. The comparison uses
        // the checked form; with the raw one, the bad 5 would differ from the stored mapping and
        // force a rebuild every frame.
        if (shared != glm::ivec4(0) && checked != m_axisIndex)
        {
            m_axisIndex = checked;
            Rebuild();
        }
    }
    // The pick spheres wait for the first pointer that looks for objects in the scene: a
    // large table shown on a desktop would otherwise carry a sphere and its handlers per row.
    if (!m_spheresMade && PointerLooks())
        MakeSpheres();
    if (GeometryRenderer* renderer = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr)
        Draw(*renderer);
}

void Visualization::Clear()
{
    UntieSpheres();
    RemovePlotObjects();
    m_points.clear();
    m_spheresMade = false;
    for (const ColumnPtr& column : m_data.GetColumns())
        column->Clear();
}

void Visualization::RemovePlotObjects()
{
    if (ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr)
        scene->ClearLayer(LAYER);
    // The previous point goes too, so a release after this cannot select a row by an outdated
    // record.
    m_hoverA = m_hoverB = m_selected = m_previous = PlotTip();
}

void Visualization::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    m_box->m_isEnabled = enabled;
}

glm::vec3 Visualization::ToWorld(const glm::vec3& point) const
{
    return glm::vec3(m_box->GetModelMatrix() * glm::vec4(point, 1.0f));
}

// --- Interaction --------------------------------------------------------------------------------

void Visualization::OnPointHoverStart(size_t index, bool hand)
{
    // A selection freezes hovering: its own tooltip is the one shown until it is released.
    if (m_selected.valid || index >= m_points.size())
        return;
    PlotTip& hover = hand ? m_hoverA : m_hoverB;
    hover = Tip(m_points[index]);
    if (m_onHover)
        m_onHover(hover);
}

void Visualization::OnPointHoverEnd(bool hand)
{
    if (m_selected.valid)
        return;
    // Once the hand has left, a released point is no longer remembered, and selecting it again
    // takes a new hover.
    m_previous = PlotTip();
    (hand ? m_hoverA : m_hoverB) = PlotTip();
    // A default point has valid false, which tells the listener that nothing is hovered.
    if (m_onHover)
        m_onHover(PlotPoint());
}

void Visualization::OnPointReleased(size_t index)
{
    if (index >= m_points.size())
        return;
    const PlotPoint& point = m_points[index];
    // Releases on one point toggle it: the first finds it hovered and selects it; the second finds
    // the records empty and moves it to previous; the third matches previous and selects it again,
    // without the hand having to leave and return.
    if (point.IsSamePoint(m_hoverA) || point.IsSamePoint(m_hoverB) || point.IsSamePoint(m_previous))
    {
        m_selected = Tip(point);
        m_hoverA = m_hoverB = m_previous = PlotTip();
        if (m_onSelect)
            m_onSelect(m_selected);
        return;
    }
    if (m_selected.valid)
    {
        m_previous = m_selected;
        m_selected = PlotTip();
    }
    if (m_onSelect)
        m_onSelect(PlotPoint());
}

void Visualization::OnPointReleasedElsewhere()
{
    // Unlike a release on a point, this leaves nothing in previous.
    m_selected = PlotTip();
    if (m_onSelect)
        m_onSelect(PlotPoint());
}

void Visualization::OnBoxHoverEnd(bool hand)
{
    for (PlotPoint& point : m_points)
    {
        if (point.sphere == nullptr)
            continue;
        // The flag lives in the sphere, so a sphere left marked as hovered when the hand leaves
        // the whole box is ended here by hand.
        bool& hovered = hand ? point.sphere->m_isHoveredFirstHand : point.sphere->m_isHoveredSecondHand;
        if (!hovered)
            continue;
        // Calling an empty std::function would throw.
        if (point.sphere->m_onHoverEnd)
            point.sphere->m_onHoverEnd(hand);
        hovered = false;
    }
    m_hoverA = m_hoverB = PlotTip();
}

PlotTip Visualization::Tip(const PlotPoint& point) const
{
    PlotTip tip;
    // Copies the point part, its shared sphere included. The text is fixed at this moment and is
    // not built again while the tip is shown.
    static_cast<PlotPoint&>(tip) = point;
    tip.text = BuildPointText(point);
    return tip;
}

std::string Visualization::BuildPointText(const PlotPoint& point) const
{
    std::string text;
    const std::vector<ColumnPtr>& columns = m_data.GetColumns();
    for (size_t c = 0; c < columns.size(); ++c)
    {
        // Searches the four mapping components as a plain range of ints; a column mapped to
        // several axes is still listed once.
        const bool mapped = std::find(&m_axisIndex[0], &m_axisIndex[0] + 4, int(c)) != &m_axisIndex[0] + 4;
        std::string value;
        // The string is new for each column, so a value from the column before cannot show up on
        // this line.
        columns[c]->GetValueText(point.key, value);
        if (mapped)
            text += "<c#FFFF00FF>*" + columns[c]->GetName() + ": </c>" + value + "\n";
        else
            text += columns[c]->GetName() + ": " + value + "\n";
    }
    return text;
}

// --- Drawing ------------------------------------------------------------------------------------

float Visualization::PointRadius(size_t count)
{
    // Shrinks with the count inside fixed limits: up to 4 points give 0.025, 10 give 0.01, and 50
    // or more give 0.002. Zero is handled apart to avoid the division.
    const float r = count == 0 ? 0.025f : 0.1f / float(count);
    return std::clamp(r, 0.002f, 0.025f);
}

float Visualization::HighlightRadius(size_t count)
{
    // A tenth larger than a normal point but at least 0.008, so 10 points give 0.011 and a large
    // plot's highlight is four times its 0.002 points. The pick spheres use this radius as well.
    return std::max(1.1f * PointRadius(count), 0.008f);
}

void Visualization::Draw(GeometryRenderer& renderer)
{
    DrawGrid(renderer);
    DrawAxes(renderer);
    DrawLegend(renderer);
    DrawPoints(renderer);
    for (const PlotTip* tooltip : {&m_hoverA, &m_hoverB, &m_selected})
        if (tooltip->valid)
            DrawTooltip(renderer, *tooltip);
}

void Visualization::DrawGrid(GeometryRenderer& renderer)
{
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j)
            {
                // Each k draws 25 lines along axis (k + 2) % 3, at quarter steps of the other two:
                // k = 0 fixes x and y and runs along z. Their thickness is constant, while axes
                // and legend scale with the box.
                glm::vec3 from(0.0f);
                from[k] = float(i) * 0.25f;
                from[(k + 1) % 3] = float(j) * 0.25f;
                glm::vec3 to = from;
                to[(k + 2) % 3] = 1.0f;
                renderer.AddVertex(ToWorld(from), 0.001f, 35, 35, 35, 35);
                renderer.AddVertex(ToWorld(to), 0.001f, 35, 35, 35, 35);
                renderer.EndCylinders();
            }
}

void Visualization::DrawAxes(GeometryRenderer& renderer)
{
    const float s = m_box->GetScale();
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!IsMapped(axis))
            continue;
        glm::vec3 end(0.0f);
        end[axis] = 1.0f;
        renderer.AddVertex(ToWorld(glm::vec3(0.0f)), s * 0.005f, 10, 10, 10, 255);
        renderer.AddVertex(ToWorld(end), s * 0.005f, 10, 10, 10, 255);
    }
    renderer.EndCylinders();
    // The text engine is one shared instance, so the setting stays in force for the legend and
    // tooltips that Draw queues after the axes.
    TextEngine::GetInstance().SetDPI(72, 72);
    for (int axis = 0; axis < 3; ++axis)
        if (IsMapped(axis))
            DrawColumnLabels(renderer, *m_data.GetColumns()[size_t(m_axisIndex[axis])], axis, false);
}

void Visualization::DrawLegend(GeometryRenderer& renderer)
{
    // The bar explains the ramp's colours, so it would mislead where an override has coloured the
    // points.
    if (!m_useRamp || !IsMapped(3))
        return;
    const float s = m_box->GetScale();
    renderer.AddVertex(ToWorld(glm::vec3(1.0f, 1.0f, 1.0f)), s * 0.005f, 0, 255, 0, 255);
    renderer.AddVertex(ToWorld(glm::vec3(1.0f, 1.0f, 0.5f)), s * 0.005f, 0, 0, 255, 255);
    renderer.AddVertex(ToWorld(glm::vec3(1.0f, 1.0f, 0.0f)), s * 0.005f, 255, 0, 0, 255);
    renderer.EndCylinders();
    DrawColumnLabels(renderer, *m_data.GetColumns()[size_t(m_axisIndex[3])], 2, true);
}

void Visualization::DrawColumnLabels(GeometryRenderer& renderer, const Column& column, int axis, bool legend)
{
    const float s = m_box->GetScale();
    // The legend stands at the cube's far corner; axis labels just outside the other axes.
    glm::vec3 base(legend ? 1.01f : -0.01f);
    // Takes base by reference, so moving base further down also moves what this returns. For x and
    // t = 0.5 the place is (0.5, -0.01, -0.01); for the legend it is (1.01, 1.01, 0.5).
    const auto at = [&](float t)
    {
        glm::vec3 p = base;
        p[axis] = t;
        return ToWorld(p);
    };
    if (column.GetType() == COLUMN_TEXT)
    {
        // The legend is drawn along z with axis 2, so it needs its own cache slot, 3, to avoid
        // displacing the z axis's labels in every frame.
        const TextAxisLabels& labels = TextLabels(legend ? 3 : axis, column);
        for (const auto& [text, place] : labels.labels)
            DrawLabel(renderer, text, at(place), s, "Large", false);
        // The note stands beside the labels, further out from the cube.
        base = glm::vec3(legend ? 1.08f : -0.08f);
        DrawLabel(renderer, labels.note, at(0.5f), s, "Large", false);
        return;
    }
    const bool isFloat = column.GetType() == COLUMN_FLOAT;
    DrawLabel(renderer, column.GetName(), at(0.5f), s, "Large", false);
    DrawLabel(renderer, FormatNumber(isFloat ? "%.3f" : "%.0f", column.GetMax()), at(1.0f), s,
              "Large", false);
    // The three axes begin at the same corner, where their lower labels would crowd together; the
    // legend's lower end stands alone.
    if (legend)
        DrawLabel(renderer, FormatNumber(isFloat ? "%.3f" : "%.0f", column.GetMin()), at(0.0f), s, "Large", false);
}

const Visualization::TextAxisLabels& Visualization::TextLabels(int axis, const Column& column)
{
    TextAxisLabels& labels = m_textLabels[axis];
    const std::map<std::string, int32_t>& categories = column.GetCategories();
    const size_t count = categories.size();
    // A change of texts that keeps their number would go unnoticed here; Rebuild empties the cache
    // for that case.
    if (labels.column == &column && labels.categories == count)
        return labels;
    labels.column = &column;
    labels.categories = count;
    labels.labels.clear();
    labels.note.clear();
    const size_t shown = std::min(count, MAX_AXIS_LABELS);
    labels.labels.reserve(shown);
    // The k-th label is the text nearest k / (shown - 1) of the way through the texts; a single
    // text sits at 0 (not at 0 / 0).
    size_t index = 0;
    for (auto category = categories.begin(); category != categories.end() && labels.labels.size() < shown;
         ++category, ++index)
    {
        const size_t k = labels.labels.size();
        // Adding half the divisor rounds to the nearest text. For 20 texts and 16 labels, k = 2
        // gives (38 + 7) / 15 = 3, and k = 15 gives 19, the last. As count is at least shown,
        // wanted grows with every k, so one walk through the map finds them all.
        const size_t wanted = shown > 1 ? (k * (count - 1) + (shown - 1) / 2) / (shown - 1) : 0;
        if (index == wanted)
            labels.labels.emplace_back(category->first, count > 1 ? float(index) / float(count - 1) : 0.0f);
    }
    if (shown < count)
    {
        const std::string name = column.GetName();
        labels.note = (name.empty() ? std::string() : name + ": ") + std::to_string(shown) + " of " +
                      std::to_string(count) + " values labelled";
        // Logged when the labels are chosen, thus once per rebuild or change in the number of
        // texts and not per frame.
        Print(LOG_INFO, "Plot of %s: column '%s' holds %zu texts; its axis labels %zu of them",
              m_data.GetName().c_str(), name.c_str(), count, shown);
    }
    return labels;
}

void Visualization::DrawPoints(GeometryRenderer& renderer)
{
    const size_t n = m_points.size();
    const float r = PointRadius(n);
    const float highlight = HighlightRadius(n);
    const bool hovering = m_hoverA.valid || m_hoverB.valid;
    // The box's placement, taken once for the frame's points (ToWorld would build it per point).
    const glm::mat4 model = m_box->GetModelMatrix();
    // Keeps the box's rotation and scale for every sphere; just the translation column is
    // replaced, point by point.
    glm::mat4 frame = model;
    for (PlotPoint& point : m_points)
    {
        if (!point.IsPlaced())
            continue;
        float radius = r;
        glm::ivec4 colour = point.colour;
        if (m_selected.valid)
        {
            // With a selection the other points are left out of the drawing altogether, while
            // hovering merely shrinks and greys them.
            if (!point.IsSamePoint(m_selected))
                continue;
            radius = highlight;
        }
        else if (hovering)
        {
            if (point.IsSamePoint(m_hoverA) || point.IsSamePoint(m_hoverB))
                radius = highlight;
            else
            {
                radius = r * 0.25f;
                colour = glm::ivec4(100, 100, 100, 100);
            }
        }
        const glm::vec3 world(model * glm::vec4(point.position, 1.0f));
        renderer.AddVertex(world, radius, colour.r, colour.g, colour.b, colour.a);
        if (point.sphere != nullptr)
        {
            point.sphere->SetRadius(highlight);
            frame[3] = glm::vec4(world, 1.0f);
            point.sphere->SetTransformation(frame);
        }
    }
    renderer.EndSWCSpheres();
}

void Visualization::DrawTooltip(GeometryRenderer& renderer, const PlotTip& tip)
{
    // A kept selection or hover can lose its place when a rebuild maps a column that has no value
    // for its row.
    if (!tip.IsPlaced())
        return;
    // At least 1, so that an emptied plot does not divide by zero.
    const float n = float(std::max<size_t>(m_points.size(), 1));
    // The raise is added after ToWorld, so it points along the scene's z however the box is
    // turned, and the tooltip keeps its size when the box is scaled. With 10 points it is 0.01.
    DrawLabel(renderer, tip.text, ToWorld(tip.position), 1.0f, "ScaleBar", true, glm::vec3(0.0f, 0.0f, 0.1f / n));
}

void Visualization::DrawLabel(GeometryRenderer& renderer, const std::string& text, const glm::vec3& at, float scale,
                             const char* style, bool tooltip, const glm::vec3& raise)
{
    LabelTextureFactory* labels = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    // Callers may pass an empty text freely, as DrawColumnLabels does with the note of a column
    // whose texts are all labelled.
    if (labels == nullptr || text.empty())
        return;
    TextEngine& engine = TextEngine::GetInstance();
    const int32_t font = engine.GetFontStyle(style);
    const glm::ivec2 size = engine.MeasureText(text, glm::ivec4(255), font);
    const SB::TexturePtr texture =
        labels->GetLabel(text, glm::vec4(255.0f), tooltip ? glm::vec4(0.0f, 0.0f, 0.0f, 1.0f) : glm::vec4(0.0f), font,
                         size, true);
    // Skips the label for this frame; the next frame asks for it again.
    if (texture == nullptr)
        return;
    // A tooltip stands above its point by its own height.
    const glm::vec3 position = at + raise + (tooltip ? glm::vec3(0.0f, 0.0f, float(size.y) / 3000.0f) : glm::vec3(0.0f));
    const glm::ivec4 colour = tooltip ? glm::ivec4(200, 200, 0, 255) : glm::ivec4(255);
    renderer.SetTexture(texture, 0, 0, 0, 0);
    // A text 40 pixels high at scale 1 gets 40 * 0.0005 = 0.02 scene units.
    renderer.AddVertex(position, scale * LabelUnitsPerPixel * float(size.y), colour.r, colour.g, colour.b, colour.a);
    renderer.EndBillboards();
}

} // namespace MVD
