/*
 * Keeps the four digit nodes of a watch model in step with the local clock and places the model at
 * a wrist. Init has to come before the first Update, because Update remembers the time even when
 * ShowDigit finds no model or textures to work with. Placement runs separately: UpdateTransform
 * combines a wrist pose with the WristOffset table into the model's local matrix, which
 * GetTransform returns.
 */
#include "vrwidgets/wristwatch.h"

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "platform/localclock.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbvr/device.h"
#include "vrwidgets/modelnodes.h"
#include "vrwidgets/vrselector.h"

namespace
{

const char* const DIGIT_NODES[4] = {"segDisplay_0", "segDisplay_1", "segDisplay_2", "segDisplay_3"};
// The two Windows Mixed Reality controllers whose watch sits closer to the wrist.
const char* const CLOSE_FIT_MODELS[2] = {"WindowsMR: 0x045E/0x066A/0/1", "WindowsMR: 0x045E/0x066A/0/2"};

} // namespace

Wristwatch::Wristwatch(Core* core) : m_core(core), m_sceneRenderer(std::make_unique<SB::SceneRenderer>())
{
}

Wristwatch::~Wristwatch() = default;

void Wristwatch::Init()
{
    // Emptied first so that a repeated Init keeps each texture's position equal to the digit it
    // shows.
    m_digitTextures.clear();
    for (int d = 0; d < 10; ++d)
        m_digitTextures.push_back(
            SB::TextureManager::GetInstance().GetTexture("7_segment_" + std::to_string(d) + ".pvr", true));
    m_model = ModelNodes::Load(m_core, MODEL_FILE);
    ModelNodes::SetColor(m_model->FindChild("WatchBody"), 0.3f, 0.3f, 0.3f, 1.0f);
    ModelNodes::SetColor(m_model->FindChild("WatchBody2"), 0.0f, 0.0f, 0.0f, 1.0f);
}

// The cast turns a negative digit into a huge value, so one check rejects both ends of the range;
// index is not checked and must be 0 to 3.
void Wristwatch::ShowDigit(int index, int digit)
{
    if (m_model != nullptr && size_t(digit) < m_digitTextures.size())
        ModelNodes::SetTexture(m_model->FindChild(DIGIT_NODES[index]), 0, m_digitTextures[size_t(digit)]);
}

void Wristwatch::Update()
{
    const std::tm now = SB::Platform::LocalTimeNow();
    const int hour = now.tm_hour, minute = now.tm_min;
    if (hour != m_lastHour)
    {
        // From 09 to 10 the tens go from 0 to 1 and both nodes change; from 10 to 11 only the
        // units node does.
        if (hour / 10 != m_lastHour / 10)
            ShowDigit(0, hour / 10);
        ShowDigit(1, hour % 10);
        m_lastHour = hour;
    }
    if (minute != m_lastMinute)
    {
        if (minute / 10 != m_lastMinute / 10)
            ShowDigit(2, minute / 10);
        ShowDigit(3, minute % 10);
        m_lastMinute = minute;
    }
}

void Wristwatch::NonGUIDraw()
{
    if (m_model == nullptr || m_core == nullptr || m_core->GetCamera() == nullptr)
        return;
    m_sceneRenderer->AddNode(*m_model);
    m_sceneRenderer->Draw(*m_core->GetCamera());
}

glm::vec3 Wristwatch::WristOffset(int headsetType, bool primary, const std::string& controllerModel)
{
    // Mirrors the offset across the pose's y axis: type 0 gives y = -0.02 for the primary wrist
    // and 0.02 for the other.
    const float side = primary ? -1.0f : 1.0f;
    switch (headsetType)
    {
    case 0:
        return glm::vec3(-0.03f, 0.02f * side, -0.01f);
    case 1:
        return glm::vec3(-0.02f, 0.02f * side, 0.0f);
    case 2:
        if (controllerModel == CLOSE_FIT_MODELS[0] || controllerModel == CLOSE_FIT_MODELS[1])
            return glm::vec3(-0.03f, 0.05f * side, 0.0f);
        return glm::vec3(-0.03f, 0.15f * side, primary ? 0.0f : -0.03f);
    default:
        return glm::vec3(0.0f);
    }
}

void Wristwatch::UpdateTransform(const glm::mat4& wristPose)
{
    if (m_model == nullptr)
        return;
    const bool primary = ConfigManager::GetBoolVariable("isPrimaryWristHand");
    std::string controllerModel;
    // Only type 2 looks at the model name; without a device it stays empty, matches neither
    // close-fit model and gets the wider 0.15 offset.
    if (m_headsetType == 2 && m_core != nullptr && m_core->GetVRSelector() != nullptr)
        if (const auto device = m_core->GetVRSelector()->GetVR())
            controllerModel = device->GetControllerModel(true);
    const glm::vec3 offset = WristOffset(m_headsetType, primary, controllerModel);
    glm::mat4 transform = wristPose;
    // With w = 1 the offset is rotated by the pose and added to its position, while the other
    // three columns keep the orientation. An unrotated pose at (1, 1, 1) with offset (-0.02,
    // -0.02, 0) ends at (0.98, 0.98, 1).
    transform[3] = wristPose * glm::vec4(offset, 1.0f);
    m_model->GetLocalMatrices()[0] = transform;
    m_model->MarkDirty();
}

glm::mat4 Wristwatch::GetTransform() const
{
    return m_model != nullptr ? m_model->GetLocalMatrices()[0] : glm::mat4(1.0f);
}

SB::TexturePtr Wristwatch::GetDigitTexture(int digit) const
{
    return size_t(digit) < m_digitTextures.size() ? m_digitTextures[size_t(digit)] : nullptr;
}

SB::TexturePtr Wristwatch::GetShownTexture(int index) const
{
    if (m_model == nullptr || index < 0 || index > 3)
        return nullptr;
    return ModelNodes::GetTexture(m_model->FindChild(DIGIT_NODES[index]), 0);
}
