// The per-frame update of the measurements: takeover, scale bar and drawing.

#include "foundation/measuringtoolmanager/measuringtoolmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactivepointdual.h"
#include "projects/baseproject.h"
#include "projects/roomsizes.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

const glm::vec4 White(255.0f);
const glm::vec4 Black(0.0f, 0.0f, 0.0f, 255.0f);

} // namespace

void MeasuringToolManager::DrawDashes(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to,
                                      float dash, float width, const glm::ivec4& colour)
{
    renderer.DrawDashedLine(nullptr, from, to, dash, width, colour);
}

// TakeOverWorldState runs before the null checks, so the world's state is still taken over on a
// frame that has no renderer or project to draw with. The scale bar depends on its own setting and
// not on m_visible, so hiding the measurements leaves it on screen.
void MeasuringToolManager::Update(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels)
{
    ++m_updateCount;
    TakeOverWorldState();
    if (renderer == nullptr || project == nullptr)
        return;
    if (ConfigManager::GetBoolVariable("scaleBar"))
        DrawScaleBar(renderer, project, labels);
    if (m_visible)
        DrawMeasurements(renderer, project, labels);
}

void MeasuringToolManager::DrawMeasurements(GeometryRenderer* renderer, BaseProject* project,
                                            LabelTextureFactory* labels)
{
    const ITransformation* placement = project->GetTransformation();
    const float k = RoomSizeFactor(placement);
    if (m_hasPendingAnchor)
    {
        // Pending anchors are named by list indices, so each entry is compared with the present
        // list sizes and passed over when it points past the end. Kind 1 picks an anchor of a
        // distance measurement. Kind 2 picks a point of an angle: 1 is the vertex, 2 is ref1 and 3
        // is ref2.
        for (const PendingAnchor& pending : m_pendingAnchors)
        {
            glm::vec3 point(0.0f);
            if (pending.kind == 1 && pending.measurement < int(m_distanceMeasurements.size()) &&
                pending.anchor < int(m_distanceMeasurements[size_t(pending.measurement)].size()))
                point = m_distanceMeasurements[size_t(pending.measurement)][size_t(pending.anchor)].position;
            else if (pending.kind == 2 && pending.measurement < int(m_angleMeasurements.size()) &&
                     pending.point >= 1 && pending.point <= 3)
            {
                const AngleAnchor& angle = m_angleMeasurements[size_t(pending.measurement)];
                point = pending.point == 1 ? angle.position : pending.point == 2 ? angle.ref1 : angle.ref2;
            }
            else
                continue;
            // The exact origin doubles as "no position", so it gets no marker.
            if (point == glm::vec3(0.0f))
                continue;
            // Half as large again as the 0.004 used for ordinary anchors below, so the marker
            // stands out at the same position.
            renderer->AddVertex(point, 0.006f * k, 255, 60, 0, 255);
            renderer->EndPoints();
        }
    }
    const glm::mat4 model = project->GetTransformation()->GetCorrectedTransform();
    const glm::mat4 inverse = glm::inverse(model);
    // The w of 0 keeps the model's translation out, so only its rotation and scale are undone. The
    // label offset thus measures 0.012 once the model matrix is applied: with a plain scale of 2
    // it is (0, 0, -0.006) here, and the dash length below becomes 0.012. The matrix has to be
    // invertible.
    const glm::vec3 offset = glm::vec3(inverse * glm::vec4(0.0f, 0.0f, -0.012f, 0.0f));
    const float dash = 2.0f * glm::length(offset);
    const int32_t style = TextEngine::GetInstance().GetFontStyle("ScaleBar");
    // Returns a null texture when there is no label factory; the billboards are still submitted
    // then. The text is passed as a std::string, so the shared buffer can be refilled for the next
    // label.
    auto label = [&](const std::string& text, glm::ivec2 size) -> SB::TexturePtr
    { return labels != nullptr ? labels->GetLabel(text, White, Black, style, size, false) : nullptr; };

    char text[128];
    for (size_t i = 0; i < m_angleMeasurements.size(); ++i)
    {
        const AngleAnchor& angle = m_angleMeasurements[i];
        // Colours go by list index, and the distance measurements below also count from 0, so the
        // first angle and the first distance share a colour.
        const glm::ivec4 colour = GetComponentColorRGBA8(int(i));
        for (const glm::vec3& p : {angle.position, angle.ref1, angle.ref2})
            renderer->AddVertex(p, 0.004f * k, colour.r, colour.g, colour.b, colour.a);
        renderer->EndPoints();
        DrawDashes(*renderer, angle.ref1, angle.position, dash, 0.001f * k, colour);
        DrawDashes(*renderer, angle.ref2, angle.position, dash, 0.001f * k, colour);
        // The two escaped bytes are the degree sign in UTF-8.
        std::snprintf(text, sizeof(text), "%.2f\xC2\xB0", double(angle.angle));
        renderer->AddVertex(angle.position + offset, LabelBillboardSize(placement, 0.0012f, {49, 15}), 0, 0, 0, 255);
        renderer->SetTexture(label(text, {49, 15}), glm::ivec2(49, 15), glm::ivec2(24, 7));
        renderer->EndBillboards();
    }

    // An ordered comparison: a NaN element never counts as a move.
    bool moved = false;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (model[c][r] < m_lastModelMatrix[c][r] || model[c][r] > m_lastModelMatrix[c][r])
                moved = true;
    // Replaced only after the comparison, and only when measurements are drawn. A move made while
    // they are hidden therefore still shows up as a difference on the next visible frame, and the
    // label handles catch up then.
    m_lastModelMatrix = model;

    const std::string unit = project->GetProjectUnit();
    for (size_t i = 0; i < m_distanceMeasurements.size(); ++i)
    {
        const Measurement& measurement = m_distanceMeasurements[i];
        // An empty measurement has no last anchor, and the calls to back() below need one.
        if (measurement.empty())
            continue;
        const glm::ivec4 colour = GetComponentColorRGBA8(int(i));
        for (const Anchor& anchor : measurement)
            renderer->AddVertex(anchor.position, 0.004f * k, colour.r, colour.g, colour.b, colour.a);
        renderer->EndPoints();
        // Starts at the second anchor, so a measurement with a single anchor draws its point and
        // label but no line.
        for (size_t a = 1; a < measurement.size(); ++a)
            DrawDashes(*renderer, measurement[a - 1].position, measurement[a].position, dash, 0.001f * k, colour);
        // totalLength is a running sum along the anchors, so the last one holds the length of the
        // whole measurement. A long unit name is cut at the buffer's end.
        std::snprintf(text, sizeof(text), "%.2f %s", double(measurement.back().totalLength), unit.c_str());
        // Labels are matched to measurements by index. A measurement without a handle gets its
        // label at the fixed offset from its last anchor instead.
        if (i < m_labels.size())
        {
            InteractivePointDualTransformation& handle = *m_labels[i];
            // The second position is in the project's space while the handle's transform takes the
            // point after the model matrix, so it must be set again whenever that matrix changes.
            // For example, (1, 0, 0) under a shift of 5 along x gives (6, 0, 0).
            if (moved)
                handle.SetTransform(glm::vec3(model * glm::vec4(handle.GetSecondPosition(), 1.0f)), glm::mat4(1.0f));
            DrawDashes(*renderer, measurement.back().position, handle.GetSecondPosition(), dash, 0.001f * k,
                       glm::ivec4(25, 25, 25, 255));
            renderer->AddVertex(handle.GetSecondPosition(), LabelBillboardSize(placement, 0.0012f, {75, 15}), 0, 0, 0, 255);
        }
        else
            renderer->AddVertex(measurement.back().position + offset, LabelBillboardSize(placement, 0.0012f, {75, 15}), 0, 0, 0, 255);
        renderer->SetTexture(label(text, {75, 15}), glm::ivec2(75, 15), glm::ivec2(37, 7));
        renderer->EndBillboards();
    }
}
