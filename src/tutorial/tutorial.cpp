/*
 * Plays a scripted sequence of steps, keeping a step list, an index, an elapsed-time counter and a
 * running flag. LoadSteps fills the list through ReadSteps, and Start rewinds and sets the flag.
 * From then on two paths move the index: Update when a step's duration is exceeded, and
 * ReportEvent when the step's end event arrives. Both zero the elapsed time as they advance, and
 * passing the last step leads to End.
 */
#include "tutorial/tutorial.h"

#include <pugixml.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolcomponent.h"
#include "toolchain/toolfactory/xmltext.h"

namespace
{

const glm::ivec2 LABEL_SIZE(900, 300);

} // namespace

Tutorial& Tutorial::GetInstance()
{
    static Tutorial tutorial;
    return tutorial;
}

void Tutorial::Init(Core* core)
{
    m_core = core;
    LoadSteps();
}

void Tutorial::LoadSteps()
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(STEPS_FILE, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        Print(LOG_ERROR, "Missing file: %s", STEPS_FILE);
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    ReadSteps(file.ReadWholeFile());
}

void Tutorial::ReadSteps(const std::string& text)
{
    pugi::xml_document document;
    ParseXmlText(document, text, STEPS_FILE);
    // The new steps replace the old ones, even when the text yields none.
    m_steps.clear();
    for (const pugi::xml_node& element : document.child("tutorial").children("step"))
    {
        TutorialStep step;
        step.m_name = element.attribute("name").as_string();
        step.m_text = element.attribute("text").as_string();
        step.m_endEvent = element.attribute("endevent").as_string();
        // pugixml reads a missing attribute as 0 or empty text, so a step without a duration waits
        // for its end event.
        step.m_duration = element.attribute("duration").as_int();
        for (const pugi::xml_node& var : element.children("var"))
            step.m_flags[var.attribute("name").as_string()] = var.attribute("value").as_bool();
        m_steps.push_back(std::move(step));
    }
    m_currentStep = 0;
}

void Tutorial::Start()
{
    m_running = true;
    m_currentStep = 0;
    m_elapsedMs = 0;
}

void Tutorial::End()
{
    m_running = false;
    m_currentStep = 0;
    m_elapsedMs = 0;
}

void Tutorial::Update(float dt)
{
    if (!m_running)
        return;
    m_elapsedMs = ToolComponent::AddFrameMilliseconds(m_elapsedMs, dt);
    // Also reached in the frame after the last step timed out, because the duration check below
    // only advances the index.
    if (m_currentStep < 0 || size_t(m_currentStep) >= m_steps.size())
    {
        End();
        return;
    }
    const TutorialStep& step = m_steps[size_t(m_currentStep)];
    if (!step.m_text.empty())
        DrawText(step);
    // The comparison is strict: with a duration of 5000 the step is still current at 5000 ms and
    // ends in the first frame beyond it. The excess is dropped, so the next step starts from 0.
    if (step.m_duration != 0 && m_elapsedMs > step.m_duration)
    {
        ++m_currentStep;
        m_elapsedMs = 0;
    }
}

void Tutorial::DrawText(const TutorialStep& step)
{
    GeometryRenderer* renderer = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* labels = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    if (renderer == nullptr || labels == nullptr || world == nullptr)
        return;
    const SB::TexturePtr label = labels->GetLabel(step.m_text, glm::vec4(255.0f), glm::vec4(0.4f, 0.4f, 0.4f, 0.1f), 3,
                                                  LABEL_SIZE, true);
    // Column 2 of the eye matrix is its z axis; subtracting it moves the text along negative z,
    // the viewing direction. At 300 pixels the label becomes 0.36 units high.
    const glm::vec3 position = world->GetWorldHeadPosition() - glm::vec3(world->GetWorldEyeMatrix()[2]);
    // The billboard's size is its height: 0.0012 scene units per label pixel.
    renderer->AddVertex(position, 0.0012f * float(LABEL_SIZE.y), 255, 255, 255);
    renderer->SetTexture(label, LABEL_SIZE, LABEL_SIZE / 2);
    renderer->EndBillboards();
}

bool Tutorial::GetStepFlag(const std::string& name) const
{
    if (!m_running || m_currentStep < 0 || size_t(m_currentStep) >= m_steps.size())
        return false;
    const std::map<std::string, bool>& flags = m_steps[size_t(m_currentStep)].m_flags;
    const auto found = flags.find(name);
    return found != flags.end() && found->second;
}

void Tutorial::ReportEvent(const std::string& event)
{
    if (!m_running || m_currentStep < 0 || size_t(m_currentStep) >= m_steps.size())
        return;
    if (event == m_steps[size_t(m_currentStep)].m_endEvent)
    {
        m_elapsedMs = 0;
        ++m_currentStep;
    }
    // Ending here instead of in the next Update makes IsRunning false as soon as the last step's
    // event has been reported.
    if (size_t(m_currentStep) == m_steps.size())
        End();
}
