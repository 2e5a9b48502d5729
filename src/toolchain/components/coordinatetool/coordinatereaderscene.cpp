/*
 * Turns the pointer tip into a text read-out on the controller's screen and a red marker in the
 * scene. Update does the work each frame: it converts the tip into the frame named by m_frameName,
 * formats two pieces of text, refills the screen and then queues the marker. The button handler
 * shares only m_frameName with it, so a switch of frame shows at the next Update. Draw leaves the
 * whole drawing order to the screen object.
 */
#include "toolchain/components/coordinatetool/coordinatereaderscene.h"

#include <cstdio>

#include "core/core.h"
#include "core/crosshair.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

const char* const WORLD = "World";
const char* const OBJECT = "Object";

} // namespace

CoordinateReaderScene::CoordinateReaderScene(ToolchainTool* tool) : DefaultToolScene(tool) {}

CoordinateReaderScene::~CoordinateReaderScene() = default;

void CoordinateReaderScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_screen.Configure();
    m_frameName = WORLD;
    m_unitLabel = "m";
}

void CoordinateReaderScene::Initialise(bool right)
{
    DefaultToolScene::Initialise(right);
    m_screen.FindDisplayNode(*this);
}

void CoordinateReaderScene::Draw(SB::SceneRenderer& renderer, SB::Camera* camera)
{
    m_screen.Draw(*this, renderer, camera);
}

void CoordinateReaderScene::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    // Returning here leaves the read-out and unit label at their last values. Past this point the
    // tool, the core and the transformation are known to exist.
    if (project == nullptr || project->GetTransformation() == nullptr)
        return;
    m_projectUnit = project->GetProjectUnit();
    const glm::vec3 tip = GetPointerPosition(m_tool->m_controller);
    if (m_frameName == WORLD)
    {
        m_unitLabel = "m";
        m_readOut = tip;
    }
    else
    {
        m_unitLabel = m_projectUnit;
        // The fourth component of 1 makes the translation count. With a transform that doubles and
        // then shifts x by 1, a tip at x = 3 reads (3 - 1) / 2 = 1.
        m_readOut = glm::vec3(project->GetTransformation()->GetInverseTransform() * glm::vec4(tip, 1.0f));
    }
    char frame[160];
    // Text beyond the buffer's 159 characters is cut.
    std::snprintf(frame, sizeof(frame), "CoordSys: <c#a0a010ff>%s / %s</c>", m_frameName.c_str(), m_unitLabel.c_str());
    char values[160];
    // The line breaks stack x, y and z: (0.126, -1.5, 2) shows as 0.13, -1.50 and 2.00.
    std::snprintf(values, sizeof(values),
                  "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>", double(m_readOut.x),
                  double(m_readOut.y), double(m_readOut.z));
    m_screen.BeginRedraw();
    // The unit is the project's UTF-8 text ("μm"): the line is decoded as UTF-8.
    m_screen.DrawLine(frame, glm::ivec2(10, 20), "Small", true);
    m_screen.DrawLine(values, glm::ivec2(10, 40), "Small", true);
    m_screen.EndRedraw();

    const KeyFrameManager* frames = core->GetKeyFrameManager();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    // The screen is already refilled here, so a capture drops only the marker.
    if (renderer == nullptr || (frames != nullptr && frames->GetIsCapturing()))
        return;
    renderer->AddVertex(tip, 0.0025f, 255, 0, 0, 255);
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->EndPoints();
    renderer->EndPoints();
}

bool CoordinateReaderScene::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
    {
        // Only the name changes; GetUnitLabel and GetReadOut answer for the old frame until Update
        // runs.
        m_frameName = m_frameName == WORLD ? OBJECT : WORLD;
        return true;
    }
    if (button != TRIGGER)
        return false;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // The crosshair belongs to the main project, which need not be the current one that the
    // read-out uses.
    VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    const std::shared_ptr<Crosshair> crosshair = main != nullptr ? main->GetCrosshair() : nullptr;
    if (crosshair != nullptr)
        crosshair->SetPosition(GetPointerPositionInProject(controller));
    return false;
}
