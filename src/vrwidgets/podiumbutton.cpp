/*
 * Places, draws and labels one pressable button. Placement, orientation and colour are only stored
 * by their setters; Update reads them, moves the press sphere to the resulting point and emits the
 * drawing at that same point, so what is seen and what can be pressed stay together. The label
 * texture is made in SetLabel and merely reused by Update.
 */
#include "vrwidgets/podiumbutton.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/rotate_vector.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"

const char* const PodiumButton::MODEL_PARTS[3] = {"Sphere", "Cylinder", "Cylinder.001"};

// Angle 0 lies along side and 90 along facing, because up is side x facing. At angle 90, radius
// 0.7 and height 0 the sum is centre - 0.6 facing + 0.7 facing, so 0.1 ahead of the centre, plus
// the frame's translation.
glm::vec3 RingPoint(const glm::vec3& centre, const glm::mat4& frame, float angleDegrees, float radius, float height)
{
    const glm::vec3 side(frame[0]);
    const glm::vec3 facing(frame[1]);
    const glm::vec3 up(frame[2]);
    return centre + glm::vec3(frame[3]) - 0.6f * facing + height * up +
           radius * glm::rotate(side, glm::radians(angleDegrees), up);
}

PodiumButton::PodiumButton(Core* core, SB::SceneNode* model) : m_core(core), m_model(model)
{
    m_sphere = std::make_shared<StaticInteractivePoint>();
    m_sphere->SetRadius(SPHERE_RADIUS);
    m_sphere->m_isEnabled = false;
}

void PodiumButton::SetLabel(const std::string& text, const std::string& fontStyle)
{
    // Text and flag are kept even without a label factory; m_label then stays as it was, and
    // Update draws no label while it is null.
    m_labelText = text;
    m_hasLabel = true;
    LabelTextureFactory* labels = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    if (labels == nullptr)
        return;
    TextEngine& engine = TextEngine::GetInstance();
    const glm::ivec2 saved = engine.GetDPI();
    // The text engine is shared, so its DPI is put back once the label is measured and rendered.
    engine.SetDPI(72, 72);
    const int style = engine.GetFontStyle(fontStyle);
    m_labelSize = engine.MeasureText(text, glm::ivec4(255), style);
    m_label = labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f), style, m_labelSize, true);
    engine.SetDPI(saved.x, saved.y);
}

void PodiumButton::SetAction(std::function<void()> action)
{
    m_sphere->SetOnGrab(std::move(action));
}

void PodiumButton::SetActive(bool active)
{
    m_active = active;
    m_sphere->m_isEnabled = active;
}

glm::vec3 PodiumButton::GetSpherePosition() const
{
    return m_sphere->m_position;
}

void PodiumButton::Update(const glm::vec3& podiumPosition, int index)
{
    (void)index;
    if (!m_active)
        return;
    const glm::mat4& O = m_orientation;
    glm::vec3 p = RingPoint(podiumPosition, O, m_placement.x, m_placement.y, 0.0f);
    m_sphere->SetTransform(p, glm::mat4(1.0f));
    if (m_attached)
    {
        // An attached button overrides the ring point: the placement is taken as a position, and
        // the orientation's translation is cleared so that it passes as a pure rotation.
        glm::mat4 rotation = O;
        rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m_sphere->SetTransform(m_placement, rotation);
        p = m_placement;
    }
    GeometryRenderer* geometry = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
    if (!m_drawnAsModel)
    {
        if (geometry != nullptr)
        {
            geometry->AddVertex(p, m_size, int(m_colour.r * 255.0f), int(m_colour.g * 255.0f),
                                int(m_colour.b * 255.0f), int(m_colour.a * 255.0f));
            geometry->EndSWCSpheres();
        }
    }
    else if (m_model != nullptr)
    {
        m_model->MarkDirty();
        // Matrix and part colours are appended in the same pass, which keeps the instances of
        // matrices and colours in step.
        m_model->GetLocalMatrices().push_back(glm::mat4(O[0], O[1], O[2], glm::vec4(p, 1.0f)));
        for (const char* name : MODEL_PARTS)
        {
            SB::SceneNode* part = m_model->FindChild(name);
            if (part == nullptr || part->GetProxies().empty())
                continue;
            // Comparing pointers is enough here, since name is itself taken from MODEL_PARTS.
            part->GetProxies().front().AddColor(name == MODEL_PARTS[0] ? m_colour : glm::vec4(1.0f));
        }
    }
    if (!m_hasLabel || m_label == nullptr || geometry == nullptr)
        return;
    const glm::vec3 at = m_attached ? m_placement + glm::vec3(O[3]) + 0.025f * glm::vec3(O[1])
                                    : p + 0.05f * glm::vec3(O[2]);
    geometry->AddVertex(at, 0.0005f, 255, 255, 255, 255);
    geometry->SetTexture(m_label, m_labelSize, m_labelSize / 2);
    geometry->EndBillboards();
}
