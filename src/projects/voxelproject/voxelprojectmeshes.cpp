// The volume project's meshes and citation panel: the mesh set shown with the volume, the
// marching-cubes requests handed to the mesh manager, and the project's citation drawn as a
// small two-sided panel below the volume.

#include <algorithm>
#include <cmath>

#include <glm/common.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/voxelgrid.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"
#include "vrwidgets/vrselector.h"

void VoxelProject::DrawCitationPanel()
{
    GeometryRenderer* front = GetGrFront();
    if (m_citationTexture == nullptr || front == nullptr)
        return;
    GeometryRenderer& renderer = *front;
    ITransformation* transformation = GetTransformation();
    const float s = transformation->WorldLengthToLocal(1.0f);
    const glm::vec3 corner = transformation->GetBoundingBox().min;
    const int w = m_citationPanelSize.x;
    const int h = m_citationPanelSize.y;
    // 0.00015 world units per pixel; the background reaches 0.0015 beyond the text.
    constexpr float UNITS_PER_PIXEL = 0.00015f;
    constexpr float BORDER = 0.0015f;
    const float hw = UNITS_PER_PIXEL * float(w) * s;
    const float hh = UNITS_PER_PIXEL * float(h) * s;
    const float pw = (UNITS_PER_PIXEL * float(w) + BORDER) * s;
    const float ph = (UNITS_PER_PIXEL * float(h) + BORDER) * s;
    const float cx = corner.x + hw;
    const float cz = corner.z + hh;

    // Corner, the corner along the width, the corner along the height.
    auto quad = [&](float y, float halfWidth, float halfHeight)
    {
        for (const glm::vec2 offset : {glm::vec2(-halfWidth, -halfHeight), glm::vec2(halfWidth, -halfHeight),
                                       glm::vec2(-halfWidth, halfHeight)})
        {
            renderer.AddVertex(glm::vec3(cx + offset.x, y, cz + offset.y), 0.0f, 255, 255, 255, 255);
        }
    };
    // The panel stands just outside the box's minimum-y face, the text on both sides of the
    // background so that it reads from either side.
    quad(corner.y - 0.009f * s, pw, ph);
    renderer.SetTexture(m_citationBackground, glm::ivec2(w + 10, h + 10), glm::ivec2(w / 2, h / 2));
    renderer.EndBillboardsAlpha();
    quad(corner.y - 0.010f * s, hw, hh);
    renderer.SetTexture(m_citationTexture, glm::ivec2(w, h), glm::ivec2(w / 2, h / 2));
    renderer.EndBillboardsAlpha();
    quad(corner.y - 0.008f * s, hw, hh);
    renderer.SetTexture(m_citationTexture, glm::ivec2(w, h), glm::ivec2(w / 2, h / 2));
    renderer.EndBillboardsAlpha();
}

void VoxelProject::CreateMeshSet(bool attached)
{
    m_meshSet = std::make_shared<MeshSet>(m_core, attached);
    // Meshes are stored from the volume's lower corner; the volume's frame is centred.
    const ITransformation::Box box = GetTransformation()->GetBoundingBox();
    m_meshSet->SetAlignment(glm::translate(glm::mat4(1.0f), -(box.max - box.min) / 2.0f));
    if (m_meshManager == nullptr)
        return;
    m_meshManager->InjectDB(Accessor());
    m_meshManager->LoadMeshIndex(m_meshSet);
    m_meshManager->LoadMeshColorsAndMeta(m_meshSet, ProjectIO::Project(m_project).GetCurrentExperiment());
}

bool VoxelProject::PrepareMeshing(SB::Shader*& program)
{
    if (!m_opened || m_meshSet == nullptr || m_meshManager == nullptr || m_denseVoxelRenderer == nullptr ||
        m_roiManager == nullptr)
    {
        Print(LOG_WARNING, "No project to mesh");
        return false;
    }
    if (m_meshManager->HasPendingTasks())
    {
        Print(LOG_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return false;
    }
    program = m_denseVoxelRenderer->GetMaskProgram();
    if (program == nullptr || program->GetProgram() == SB::Shader::NO_PROGRAM)
    {
        Print(LOG_ERROR, "The mask program is not built: no mesh can be made");
        return false;
    }
    const auto [low, high] = m_roiManager->GetNormalizedRoiForMarchingCubes();
    m_meshManager->SetMarchingCubesRoi(low.x, low.y, low.z, high.x, high.y, high.z);
    // The region tool's sliders, as it saved them.
    m_meshManager->SetMarchingCubesDepth(int(std::lround(ConfigManager::GetFloatVariable("mcDepth"))));
    m_meshManager->SetMarchingCubesSmoothness(int(std::lround(ConfigManager::GetFloatVariable("mcSmoothness"))));
    m_meshManager->SetPinnedLevel(m_octree.GetIsLevelFixed() ? m_octree.GetFixedLevel() : -1);
    program->Use();
    return true;
}

std::function<VoxelGrid(int64_t)> VoxelProject::MeshingMasks()
{
    // The painted masks a block is classified with: its own mask-octree block, or the dense
    // mask of the region. A mask-octree block that is not in memory (the driver holds only
    // those it drew) is read from the mask file, so that no stored mask is left out of the
    // mesh. Called on the engine thread. The manager belongs to this project, so the run
    // ends before it.
    std::weak_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer;
    OctreeDriver* octree = &m_octree;
    return [renderer, octree](int64_t node)
    {
        const std::shared_ptr<DenseVoxelRenderer> dvr = renderer.lock();
        if (dvr == nullptr)
            return VoxelGrid();
        if (!dvr->IsMaskOctreeMode())
            return dvr->GetMaskGrid();
        VoxelGrid grid = octree->GetMaskOctreeVoxelGrid(int(node));
        if (!grid.IsValid())
            grid = octree->GetMaskBlockFromFile(int(node));
        return grid;
    };
}

void VoxelProject::CreateMesh()
{
    if (!m_isCurrent)
        return;
    SB::Shader* program = nullptr;
    if (!PrepareMeshing(program))
        return;
    RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render == nullptr)
        return;
    const bool useColorMap = render->IsOptionEnabled("COLORMAP");
    const int channels = GetChannelCount();
    const int c = m_meshManager->GetMarchingCubesChannel();
    if (c < 0 || c >= std::max(channels, 1))
    {
        Print(LOG_WARNING, "Mesh channel %d refused: the project has %d channels", c, channels);
        return;
    }
    const glm::vec2 native = glm::clamp(render->GetNativeThreshold(c, channels > 1), 0.0f, 1.0f);
    auto location = [program](const char* name) { return program->GetParameter(name).location; };
    SB::SetUniform(location("u_overlapMask"), int(m_denseVoxelRenderer->GetOverlappingMasks()));
    SB::SetUniform(location("u_useColorMap"), int(useColorMap));
    SB::SetUniform(location("u_nativeThreshold"), native);
    SB::SetUniform(location("u_cullPaint"), 0);
    if (useColorMap)
    {
        auto floatValue = [render](const char* name, float fallback)
        {
            const RenderSchemes::Render::Parameter<float>* p = render->FindFloatParameter(name);
            return p != nullptr ? p->GetValue() : fallback;
        };
        auto vec2Value = [render](const char* name)
        {
            const RenderSchemes::Render::Parameter<glm::vec2>* p = render->FindVec2Parameter(name);
            return p != nullptr ? p->GetValue() : glm::vec2(0.0f, 1.0f);
        };
        auto vec4Component = [render, c](const char* name, float fallback)
        {
            const RenderSchemes::Render::Parameter<glm::vec4>* p = render->FindVec4Parameter(name);
            return p != nullptr ? p->GetValue()[c] : fallback;
        };
        float contrast = floatValue("Contrast", 1.0f);
        float intensity = floatValue("Intensity", 1.0f);
        glm::vec2 threshold = vec2Value("Threshold");
        glm::vec2 window = vec2Value("Window");
        if (channels > 1)
        {
            contrast *= vec4Component("Contrast", 1.0f);
            if (c == 3)
                intensity *= floatValue("Intensity  Ch. 4", 1.0f);
            else if (const RenderSchemes::Render::Parameter<glm::vec3>* p = render->FindVec3Parameter("Intensity"))
                intensity *= p->GetValue()[c];
            // The channel's own bounds narrow the render's; an empty range closes at the top.
            auto narrow = [&](glm::vec2 range, const char* low, const char* high)
            {
                range = glm::vec2(std::max(range.x, vec4Component(low, 0.0f)), std::min(range.y, vec4Component(high, 1.0f)));
                if (range.x >= range.y)
                    range.x = range.y;
                return range;
            };
            threshold = narrow(threshold, "RGBA Threshold Low", "RGBA Threshold High");
            window = narrow(window, "RGBA Window Low", "RGBA Window High");
        }
        SB::SetUniform(location("u_contrast"), contrast);
        SB::SetUniform(location("u_intensity"), intensity);
        SB::SetUniform(location("u_threshold"), threshold);
        SB::SetUniform(location("u_window"), window);
    }
    m_meshManager->CreateMeshesFromVolume(m_meshSet, m_project, program, m_octree.GetMaskedTags(), m_currentFrameId,
                                          MeshingMasks(), m_denseVoxelRenderer->IsMaskOctreeMode());
}

void VoxelProject::CreateMeshByIntensity()
{
    if (!m_isCurrent || m_meshManager == nullptr)
        return;
    if (m_meshManager->HasPendingTasks())
    {
        Print(LOG_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (!m_octree.GetIsIntensityListReady())
    {
        // The histogram pass that lists the values calls again when the list is ready.
        m_octree.SetCreateHistogram(true, 3, false);
        return;
    }
    SB::Shader* program = nullptr;
    m_meshManager->SetMeshCreationRequested(false);
    std::vector<uint16_t> values = m_octree.GetIntensityList();
    // The mask program works on the 16-bit scale.
    if (ProjectIO::Project(m_project).GetDataType() == ProjectIO::UINT8)
    {
        for (uint16_t& value : values)
            value = uint16_t(value << 8);
    }
    m_octree.SetIsIntensityListReady(false);
    if (!PrepareMeshing(program))
        return;
    auto location = [program](const char* name) { return program->GetParameter(name).location; };
    SB::SetUniform(location("u_overlapMask"), 0);
    SB::SetUniform(location("u_useColorMap"), 0);
    SB::SetUniform(location("u_nativeThreshold"), glm::vec2(0.0f, 1.0f));
    SB::SetUniform(location("u_cullPaint"), 0);
    m_meshManager->CreateMeshesFromVolume(m_meshSet, m_project, program, values, m_currentFrameId, MeshingMasks(),
                                          m_denseVoxelRenderer->IsMaskOctreeMode());
}

void VoxelProject::CreateMeshCallBack()
{
    ConfigManager::SetBoolVariable("positiveMask", false);
    VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    if (selector == nullptr || !selector->ShouldUseVirtualDisplay())
        CreateMesh();
}
