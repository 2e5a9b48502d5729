/*
 * Draws the default scene and then, outside transform mode, one marker sphere at the pointer tip,
 * coloured by whether the tool waits for a second point.
 */
#include "toolchain/components/transformationtool/transformationtoolscene.h"

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/toolchaintool.h"

TransformationToolScene::~TransformationToolScene() = default;

void TransformationToolScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    DefaultToolScene::Draw(renderer, camera);
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const KeyFrameManager* keys = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    GeometryRenderer* geometry = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    const TransformationTool* tool = GetSibling<TransformationTool>();
    // The core is tested first on purpose: a core that is not null implies a tool that is not
    // null, which the later m_tool->m_controller depends on.
    if (core == nullptr || geometry == nullptr || m_tool->m_controller == nullptr || core->GetProject() == nullptr ||
        (keys != nullptr && keys->GetIsCapturing()) || tool == nullptr || tool->GetMode() == TransformationTool::MODE_TRANSFORM)
        return;
    const glm::vec3 tip = GetPointerPosition(m_tool->m_controller);
    if (TransformationTool::IsAwaitingSecondPoint())
        geometry->AddVertex(tip, 0.0035f, 0, 0, 255);
    else
        geometry->AddVertex(tip, 0.0035f, 255, 0, 0);
    // The shared copy is closed before the renderer's own batch, while the vertex added above is
    // still pending. Without a sync object the sphere is drawn locally only.
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->EndSpheres();
    geometry->EndSWCSpheres();
}
