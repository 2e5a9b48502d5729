/*
 * Draws the counting tool's read-out and keeps one step of colour history behind it. SetColor and
 * RestoreColor change only the stored numbers; the next RenderScreen turns them into text and
 * looks the count up afresh. In RenderScreen a missing core, project or manager leaves the count
 * at 0, while the colour line is still drawn.
 */
#include "toolchain/components/countingtool/countingtoolscene.h"

#include <cstdio>
#include <map>

#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/toolchaintool.h"

CountingToolScene::CountingToolScene(ToolchainTool* tool) : ScreenToolScene(tool) {}

CountingToolScene::~CountingToolScene() = default;

void CountingToolScene::Configure(const pugi::xml_node& element)
{
    ScreenToolScene::Configure(element);
    m_color = 0;
    m_previousColor = 0;
}

int32_t CountingToolScene::SetColor(int32_t color)
{
    // Only one colour is remembered: from colour 2, SetColor(7) stores 2 as the previous one, but
    // a second SetColor(7) stores 7, and RestoreColor no longer reaches 2.
    const int32_t former = m_color;
    m_previousColor = m_color;
    m_color = color;
    return former;
}

void CountingToolScene::RenderScreen()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    CountingPointManager* manager = project != nullptr ? project->GetCountingPointManager() : nullptr;
    m_screen.BeginRedraw();
    if (m_color == ERASER)
        m_screen.DrawLine("<c#aa2222ff>ERASER MODE</c>", glm::ivec2(10, 30), "Regular", true);
    else
    {
        const int32_t color = GetColor();
        int32_t count = 0;
        if (manager != nullptr)
        {
            const std::map<int32_t, int32_t> counts = manager->GetCountMap();
            const auto found = counts.find(color);
            // A colour without an entry in the map counts as 0.
            count = found != counts.end() ? found->second : 0;
        }
        char text[96];
        std::snprintf(text, sizeof(text), "<c#a0a010ff>Color:</c> %s", CountingPointManager::GetColorNameByID(color));
        m_screen.DrawLine(text, glm::ivec2(10, 30), "Regular", true);
        std::snprintf(text, sizeof(text), "<c#a0a010ff>Count:</c> %d", count);
        m_screen.DrawLine(text, glm::ivec2(10, 60), "Regular", true);
    }
    m_screen.EndRedraw();
}
