/*
 * Puts a question with two or three sphere buttons in front of the eyes and runs the callback of
 * the one that is released. The setters fill arrays indexed by option, Show opens the question,
 * and Update reads the arrays each frame to enable, place and draw. The open flag links these
 * parts: Show sets it, a release or Close clears it, and the next Update disables the buttons.
 * Update therefore has to keep running while the prompt is closed.
 */
#include "vrwidgets/confirmationprompt.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/widgetlabel.h"

namespace
{

const glm::vec3 IDLE_COLOUR(0.235f, 0.235f, 0.235f);
const glm::vec3 HOVER_COLOURS[3] = {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.87f, 0.70f, 0.34f}};
constexpr float ALPHA = 0.275f;

} // namespace

ConfirmationPrompt::ConfirmationPrompt(Core* core) : m_core(core)
{
    ObjectScene* scene = core != nullptr ? core->GetObjectScene() : nullptr;
    // Buttons are created even without a core, since Bind, Update and GetButton dereference them
    // unchecked. They stay disabled until an Update sees an open prompt.
    for (auto& button : m_buttons)
    {
        button = std::make_shared<StaticInteractivePoint>();
        button->SetRadius(BUTTON_RADIUS);
        button->m_isEnabled = false;
        if (scene != nullptr)
            scene->AddObject(button, "Default");
    }
    if (core != nullptr)
    {
        m_checkMark = SB::TextureManager::GetInstance().GetTexture("checkMark.pvr", true);
        m_cross = SB::TextureManager::GetInstance().GetTexture("x.pvr", true);
    }
}

ConfirmationPrompt::~ConfirmationPrompt() = default;

void ConfirmationPrompt::SetFirstText(const std::string& text)
{
    SetText(0, text);
}

void ConfirmationPrompt::SetSecondText(const std::string& text)
{
    SetText(1, text);
}

void ConfirmationPrompt::SetThirdText(const std::string& text)
{
    SetText(2, text);
}

// The label is rendered when the text is set, so Update only draws the stored texture. option
// indexes the arrays unchecked and must be 0 to 2.
void ConfirmationPrompt::SetText(int option, const std::string& text)
{
    m_texts[option] = text;
    m_labels[option] = WidgetLabel::Render(m_core, text, "Medium", m_labelSizes[option]);
}

void ConfirmationPrompt::Bind(int option, std::function<void()> callback)
{
    m_buttons[option]->SetOnRelease([this, callback = std::move(callback)] {
        // An option nobody bound still answers the question: it only closes.
        if (callback)
            callback();
        m_open = false;
        // Show counts the options by this icon, so a leftover one would give the next question a
        // third button.
        m_icons[2].reset();
    });
}

void ConfirmationPrompt::Show(bool keepIcons)
{
    m_open = true;
    // The count is fixed here: a third icon set later adds no button until the next Show.
    m_threeOptions = m_icons[2] != nullptr;
    if (!keepIcons)
    {
        m_icons[0] = m_checkMark;
        m_icons[1] = m_cross;
    }
}

void ConfirmationPrompt::DrawOption(int option, const glm::vec3& point, const glm::vec3& hoverColour)
{
    StaticInteractivePoint& button = *m_buttons[option];
    const bool hovered = button.m_isHoveredFirstHand || button.m_isHoveredSecondHand;
    if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer())
    {
        // The sphere model has radius 1: scaled to the button that is hit-tested.
        const float scale = (hovered ? 1.2f : 1.0f) * BUTTON_RADIUS;
        spheres->AddSphere(glm::scale(glm::translate(glm::mat4(1.0f), point), glm::vec3(scale)),
                           glm::vec4(hovered ? hoverColour : IDLE_COLOUR, ALPHA));
    }
    // Set even without a sphere renderer, so the pressable point follows the eyes. Its radius
    // stays 0.05 while a hovered sphere is drawn at 1.2 * 0.05 = 0.06.
    button.SetTransform(point, glm::mat4(1.0f));
}

void ConfirmationPrompt::Update()
{
    // Runs before the early return; otherwise the buttons of a closed prompt would stay enabled.
    m_buttons[0]->m_isEnabled = m_open;
    m_buttons[1]->m_isEnabled = m_open;
    m_buttons[2]->m_isEnabled = m_open && m_threeOptions;
    if (!m_open || m_core == nullptr || m_core->GetVRWorldTransform() == nullptr)
        return;
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const glm::vec3 head = world.GetWorldHeadPosition();
    const glm::mat4 eye = world.GetWorldEyeMatrix();
    const glm::vec3 x(eye[0]), y(eye[1]), t(eye[3]);
    // Only z is brought to unit length, so the 0.4 forward ignores any scale in the eye matrix,
    // while the offsets along x and y grow with it.
    const glm::vec3 z = glm::vec3(eye[2]) / glm::length(eye[2]);
    const glm::vec3 centre = head + t - 0.125f * y - 0.4f * z;
    const float spacing = m_threeOptions ? 0.12f : 0.1f;
    // The middle option stays on the row of the other two even when the eye matrix carries a
    // translation.
    const glm::vec3 points[3] = {centre + t + spacing * x, centre + t - spacing * x, centre + t};

    DrawOption(1, points[1], HOVER_COLOURS[1]);
    DrawOption(0, points[0], HOVER_COLOURS[0]);
    if (m_threeOptions)
        DrawOption(2, points[2], HOVER_COLOURS[2]);

    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    if (geometry == nullptr)
        return;
    const int options = m_threeOptions ? 3 : 2;
    for (int k = 0; k < options; ++k)
    {
        const glm::vec3& p = points[k];
        for (const glm::vec2 corner : {glm::vec2(-0.03f, 0.03f), glm::vec2(0.03f, 0.03f), glm::vec2(-0.03f, -0.03f)})
            geometry->AddVertex(p + glm::vec3(eye * glm::vec4(corner, 0.0f, 1.0f)), 0.0f, 255, 255, 255);
        geometry->SetTexture(m_icons[k], glm::ivec2(256), glm::ivec2(128));
        geometry->EndBillboardsIgnoreDepth();
    }
    for (int k = 0; k < options; ++k)
    {
        if (m_texts[k].empty())
            continue;
        geometry->AddVertex(points[k] - 0.1f * y, 0.0005f, 255, 255, 255, 255);
        // The last argument is half the label size in whole numbers: 201 x 40 gives 100 x 20.
        geometry->SetTexture(m_labels[k], m_labelSizes[k], m_labelSizes[k] / 2);
        geometry->EndBillboards();
    }
}
