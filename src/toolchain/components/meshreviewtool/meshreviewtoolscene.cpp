/*
 * Draws the tool's two-line read-out and holds the chosen marker colour, which Configure sets to 0
 * and SetColor changes afterwards. RenderScreen reads the stored values at each redraw, so it
 * keeps no copy of them.
 */
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"

#include <array>
#include <cstdio>

#include "foundation/countingpointmanager/countingpointmanager.h"

MeshReviewToolScene::MeshReviewToolScene(ToolchainTool* tool) : ScreenToolScene(tool) {}

MeshReviewToolScene::~MeshReviewToolScene() = default;

void MeshReviewToolScene::Configure(const pugi::xml_node& element)
{
    ScreenToolScene::Configure(element);
    m_colorIndex = 0;
}

std::string MeshReviewToolScene::GetActionName(int32_t action)
{
    static const std::array<const char*, 4> names = {"Count", "Delete", "Move", "Change"};
    // The range test comes before the cast to size_t, since a negative index would turn into a
    // huge one; -1 and 4 both give an empty string.
    return action >= 0 && action < int32_t(names.size()) ? names[size_t(action)] : "";
}

void MeshReviewToolScene::RenderScreen()
{
    char text[96];
    m_screen.BeginRedraw();
    std::snprintf(text, sizeof(text), "Action: <c#a0a010ff>%s</c>", GetActionName(m_action).c_str());
    m_screen.DrawLine(text, glm::ivec2(10, 20), "Small", true);
    // The stored value itself: only the eraser's own id shows the eraser line.
    if (m_colorIndex == ERASER)
        m_screen.DrawLine("<c#aa2222ff>ERASER MODE</c>", glm::ivec2(10, 60), "Small", true);
    else
    {
        std::snprintf(text, sizeof(text), "Color: <c#a0a010ff>%s</c>", CountingPointManager::GetColorNameByID(GetColor()));
        m_screen.DrawLine(text, glm::ivec2(10, 60), "Small", true);
    }
    m_screen.EndRedraw();
}
