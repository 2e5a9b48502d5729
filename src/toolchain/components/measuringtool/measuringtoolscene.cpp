/*
 * Keeps the figures last handed to it and writes them on the controller's screen once per update.
 * The setters only store values; RenderScreen turns them into text, looking first at whether a
 * project is open and then at the mode, and Draw shows the result with the model.
 */
#include "toolchain/components/measuringtool/measuringtoolscene.h"

#include <cstdio>

#include "core/core.h"
#include "toolchain/toolchaintool.h"

namespace
{

const glm::ivec4 TITLE_RED(255, 0, 0, 255);
const glm::ivec4 TITLE_GREEN(0, 255, 0, 255);

// An angle of 90 under the label "Angle" reads "Angle: 90.00", with colour codes around the
// number. Even the largest finite float, 39 digits before the point, fits the 96 characters with
// the labels used here.
std::string Value(const char* label, float value)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%s: <c#a0a010ff>%1.2f</c>", label, double(value));
    return text;
}

} // namespace

MeasuringToolScene::MeasuringToolScene(ToolchainTool* tool) : DefaultToolScene(tool) {}

MeasuringToolScene::~MeasuringToolScene() = default;

void MeasuringToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_screen.Configure();
    m_angleMode = false;
}

void MeasuringToolScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    m_screen.FindDisplayNode(*this);
}

void MeasuringToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    m_screen.Draw(*this, renderer, camera);
}

void MeasuringToolScene::Update(float)
{
    RenderScreen();
}

void MeasuringToolScene::RenderScreen()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // Begun before the branches and ended after them, so each of the three texts is drawn within
    // one complete redraw.
    m_screen.BeginRedraw();
    if (core == nullptr || core->GetCurrentProject() == nullptr)
        m_screen.DrawLine("Load Project", glm::ivec2(10, 30), "Regular", true, TITLE_RED);
    else if (m_angleMode)
    {
        m_screen.DrawLine("Angle Mode", glm::ivec2(10, 20), "Regular", true, TITLE_GREEN);
        m_screen.DrawLine(Value("Angle", m_angle), glm::ivec2(10, 45), "Regular", true);
    }
    else
    {
        m_screen.DrawLine("Distance Mode", glm::ivec2(10, 20), "Regular", true, TITLE_GREEN);
        m_screen.DrawLine(Value("Local", m_localLength), glm::ivec2(10, 45), "Regular", true);
        m_screen.DrawLine(Value("Total", m_totalLength), glm::ivec2(10, 65), "Regular", true);
    }
    m_screen.EndRedraw();
}
