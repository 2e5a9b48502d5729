#include "toolchain/components/controllerscreen.h"

#include "sbframework/sbscene/scenenode.h"
#include "toolchain/defaulttoolscene.h"

void ControllerScreen::Configure()
{
    m_width = WIDTH;
    m_height = HEIGHT;
}

void ControllerScreen::FindDisplayNode(DefaultToolScene& scene)
{
    const std::shared_ptr<SB::SceneNode> root = scene.GetControllerModel();
    m_displayNode = root != nullptr ? root->FindChild("display") : nullptr;
}

void ControllerScreen::BeginRedraw()
{
    m_pending.clear();
    m_redrawing = true;
}

void ControllerScreen::DrawLine(const std::string& text, glm::ivec2 position, const std::string& style, bool utf8,
                                glm::ivec4 colour)
{
    // A line outside a redraw would mix with the next screen's: it is dropped.
    if (m_redrawing)
        m_pending.push_back({text, position, style, utf8, colour});
}

void ControllerScreen::EndRedraw()
{
    if (!m_redrawing)
        return;
    m_redrawing = false;
    m_lines.swap(m_pending);
    m_pending.clear();
    ++m_redraws;
}

void ControllerScreen::Draw(DefaultToolScene& scene, SB::SceneRenderer& renderer, SB::Camera* camera)
{
    scene.DefaultToolScene::Draw(renderer, camera);
}
