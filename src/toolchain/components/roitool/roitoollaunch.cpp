// The two long-running launches of the region-of-interest panel: meshes from the masks and the
// supervoxel segmentation of the region.

#include <cmath>
#include <algorithm>
#include <limits>
#include <memory>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "embedded_python/slic.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "menustates/menustatemachine.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/projectserial.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"
#include "toolchain/components/roitool/roitoollogic.h"
#include "toolchain/components/roitool/roitoolmenuhandler.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

// Gives the fallback when the control is missing or is not a slider, so a launch still has usable
// parameters with a changed panel layout.
float SliderValue(SB::GUIElement* root, const char* name, float fallback)
{
    auto* slider = dynamic_cast<SB::Slider*>(ToolPanel::Find(root, name));
    return slider != nullptr ? slider->GetValue() : fallback;
}

// Marks the voxels of one row with a channel strictly between low and high. The range is taken
// to whole sample values first (low < v < high is lo <= v <= hi for integers v), so that one
// unsigned comparison per sample decides and the loop stays simple enough to vectorise.
template <typename T> bool MarkRow(const uint8_t* in, uint8_t* out, int width, int channels, float low, float high)
{
    const double maxValue = double(std::numeric_limits<T>::max());
    // Floor plus one gives the first integer strictly above low: both 9.5 and 9.0 lead to 10 and
    // 10. A negative low starts at 0.
    const double lo = std::max(std::floor(double(low)) + 1.0, 0.0);
    // Ceil minus one gives the last integer strictly below high, so 20.0 leads to 19. Capping at
    // the type's maximum keeps the casts below in range.
    const double hi = std::min(std::ceil(double(high)) - 1.0, maxValue);
    // The negated comparison also catches NaN limits. The output row is not written on this path
    // and keeps what the caller put there.
    if (!(lo <= hi))
        return false;
    const T first = T(lo);
    const T span = T(hi - lo);
    const T* samples = reinterpret_cast<const T*>(in);
    uint8_t any = 0;
    if (channels == 1)
    {
        for (int x = 0; x < width; ++x)
        {
            // Subtracting and casting back to T wraps values below the range to large ones, so one
            // comparison tests both ends. For 10 to 19 in 8 bits, first is 10 and span is 9: a
            // sample of 5 becomes 251 and fails, 19 becomes 9 and passes. The cast matters because
            // small types are promoted to int.
            const uint8_t inside = T(samples[x] - first) <= span ? 1 : 0;
            out[x] = inside;
            any |= inside;
        }
        return any != 0;
    }
    for (int x = 0; x < width; ++x)
    {
        uint8_t inside = 0;
        // Samples are interleaved by voxel, and one channel inside the range is enough to mark the
        // voxel.
        for (int c = 0; c < channels; ++c)
            inside |= T(samples[size_t(x) * size_t(channels) + size_t(c)] - first) <= span ? 1 : 0;
        out[x] = inside;
        any |= inside;
    }
    return any != 0;
}

} // namespace

// Stores the two slider values, then starts meshing only if the region is valid, the mesh manager
// exists and is idle, and the region is locked. The values are saved before those checks, so a
// refused launch still keeps the user's settings and marks the other panel.
void RoiToolMenuHandler::LaunchMeshCreation()
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr)
        return;
    // Rounding comes before the cast because a cast alone truncates: 2.9999 would become 2 instead
    // of 3.
    const int smoothness = int(std::round(SliderValue(m_menu, "mc_smoothness_slider", 0.0f)));
    const int depth = int(std::round(SliderValue(m_menu, "mc_depth_slider", 0.0f)));
    ConfigManager::SetFloatVariable("mcSmoothness", float(smoothness));
    ConfigManager::SaveConfig();
    ConfigManager::SetFloatVariable("mcDepth", float(depth));
    ConfigManager::SaveConfig();
    MarkOtherHandDirty();
    ROIManager& roi = *project->GetROIManager();
    MeshManager* meshes = project->GetMeshManager();
    if (!roi.IsRoiValid())
    {
        Print(LOG_INFO, "[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]");
        return;
    }
    if (meshes == nullptr)
        return;
    if (meshes->HasPendingTasks())
    {
        Print(LOG_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (!roi.GetLocked())
        return;
    // Both parameters must reach the mesh manager before the creation calls below, and they are
    // set only once no earlier task is pending.
    meshes->SetMarchingCubesSmoothness(smoothness);
    meshes->SetMarchingCubesDepth(depth);
    if (meshes->GetUseSegmentation())
    {
        project->CreateMeshByIntensity();
        meshes->SetMeshCreationRequested(true);
    }
    else
        project->CreateMesh();
    if (MenuStateMachine* menus = m_tool->GetCore()->GetMenuStateMachine())
        menus->SetMenusDirty(true);
    roi.SetLocked(true);
    if (!roi.GetShowRoi())
    {
        // A region that is not being shown is set to the project's whole bounding box and then
        // switched on.
        const ITransformation::Box box = project->GetTransformation()->GetBoundingBox();
        roi.SetRoiBB(box.min, box.max, true);
        roi.SetIsRoiDrawn(true);
        roi.SetPerformRoi(true);
    }
    if (RoiToolLogic* logic = GetSibling<RoiToolLogic>())
        logic->SetMeshesPending();
}

// Builds a one-byte mask of the data's size, with 1 where a voxel has a channel inside the limits,
// and reports through marked whether there is any such voxel. Unsupported input returns the mask
// as constructed with marked false, so callers test marked and not only the mask's validity.
Raster RoiToolMenuHandler::ThresholdMask(const Raster& data, int channels, float low, float high, bool& marked)
{
    marked = false;
    const glm::ivec3 size = data.GetSize();
    Raster mask = Raster::ConstructEmpty(Raster::R8, size);
    if (!data.Valid() || channels < 1 || !mask.Valid())
        return mask;
    // The width of one sample picks the unsigned type used for reading: 6 bytes per voxel over 3
    // channels gives 2, hence uint16_t.
    const uint64_t bytes = data.GetBytesPerVoxel() / uint64_t(channels);
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return mask;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Row pointers are asked for anew on each row, so no particular spacing between rows
            // or slices is assumed.
            const uint8_t* in = data.GetScanLinePtr(y, z);
            uint8_t* out = mask.GetScanLinePtr(y, z);
            const bool row = bytes == 1   ? MarkRow<uint8_t>(in, out, size.x, channels, low, high)
                             : bytes == 2 ? MarkRow<uint16_t>(in, out, size.x, channels, low, high)
                                          : MarkRow<uint32_t>(in, out, size.x, channels, low, high);
            // The row has already been processed at this point. Calling MarkRow inside this
            // expression would skip the remaining rows once one voxel was marked.
            marked = marked || row;
        }
    return mask;
}

// Turns the current render scheme's "Threshold" slider into limits in raw sample units, first as
// fractions of full scale and then multiplied by the largest sample value. When it returns false,
// low and high are left untouched.
bool RoiToolMenuHandler::ThresholdRange(VoxelProject& project, int bytesPerChannel, float& low, float& high)
{
    RenderSchemes* schemes = project.GetRenderSchemes();
    RenderSchemes::Render* render = schemes != nullptr ? schemes->GetCurrentRender() : nullptr;
    const RenderSchemes::Render::Parameter<glm::vec2>* slider =
        render != nullptr ? render->FindVec2Parameter("Threshold") : nullptr;
    if (slider == nullptr || bytesPerChannel < 1 || bytesPerChannel > 4)
        return false;
    const glm::vec2 value = slider->value;
    if (!slider->logScale)
    {
        low = value.x;
        high = value.y;
    }
    else if (slider->unit)
    {
        const auto normalised = [](float v, float lo, float hi)
        {
            // Slider positions are logarithms, so the fraction is taken between the exponentials.
            // With a range of 0 to 2, position 1 gives (2.718 - 1) / (7.389 - 1), about 0.27 and
            // not 0.5. An empty range gives 0 instead of dividing by zero.
            const float span = std::exp(hi) - std::exp(lo);
            return std::min(span != 0.0f ? (std::exp(v) - std::exp(lo)) / span : 0.0f, std::exp(hi));
        };
        low = normalised(value.x, slider->min.x, slider->max.x);
        high = normalised(value.y, slider->min.y, slider->max.y);
    }
    else
    {
        low = std::exp(value.x);
        high = std::exp(value.y);
    }
    // The largest unsigned value of the sample width: 255 for one byte, 65535 for two. A fraction
    // of 0.5 on 8-bit data becomes 127.5.
    const float full = float(std::ldexp(1.0, 8 * bytesPerChannel) - 1.0);
    low *= full;
    high *= full;
    return true;
}

// Cuts the region out of the project file, thresholds it into a mask and hands both to a worker
// that runs SLIC; the completion installs the result as the renderer's mask. s_supervoxelRunning
// admits one launch at a time.
void RoiToolMenuHandler::LaunchSupervoxels()
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr || s_supervoxelRunning)
    {
        CancelSupervoxelLaunch();
        return;
    }
    ROIManager& roi = *project->GetROIManager();
    ProjectIO::Project file = project->GetProjectFile();
    const glm::vec3 voxelSize = file.GetVoxelSize();
    const glm::vec3 stack = project->GetStackSize();
    // Region coordinates have their zero at the volume's centre, so half the stack is added before
    // dividing by the voxel size. For a stack of 10 and a voxel size of 0.1, a minimum of -5 maps
    // to voxel 0 and a minimum of 0 to voxel 50.
    const glm::vec3 origin = (0.5f * stack + roi.GetMin()) / voxelSize;
    const glm::vec3 far = (0.5f * stack + roi.GetMax()) / voxelSize;
    const glm::vec3 size = glm::abs(origin - far);
    const int channels = int(file.GetChannelCount());
    Raster box = GetCustomBlock(file, 0, file.GetPyramidHeight(), origin, size, false);
    const float compactness = SliderValue(m_menu, "segmentCompactnessSlider", 0.1f);
    const int32_t segments = int32_t(SliderValue(m_menu, "segmentCountSlider", 100.0f));
    // Once this is set, every way out has to clear it again, either in the branch for an empty
    // mask or in the completion; otherwise later launches would be refused.
    s_supervoxelRunning = true;
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "supervoxelLoadingIcon"), true);
    MarkOtherHandDirty();

    Raster data = box.Valid() ? box.Resize(file.GetBlockSize(), true) : Raster();
    float low = 0.0f;
    float high = 0.0f;
    bool marked = false;
    Raster mask;
    // The channel test comes before the division in the call, which would otherwise divide by
    // zero.
    if (data.Valid() && channels > 0 &&
        ThresholdRange(*project, int(data.GetBytesPerVoxel() / uint64_t(channels)), low, high))
        mask = ThresholdMask(data, channels, low, high, marked);
    // Reached when the block could not be read, no threshold applies or no voxel lies inside it.
    // There is nothing to segment, so the running state is undone and both panels are brought up
    // to date.
    if (!marked)
    {
        CancelSupervoxelLaunch();
        s_supervoxelRunning = false;
        RefreshContents();
        MarkOtherHandDirty();
        return;
    }
    // The worker sees only its copies; what it needs of the project is checked on the main
    // thread, where the completion also finds the project again by serial (an address can be
    // reused by the next project) and always lets the next launch run.
    Core* core = m_tool->GetCore();
    const uint64_t serial = GetProjectSerial(project);
    // A weak pointer lets the renderer be destroyed while the worker is busy; the completion finds
    // out by locking it.
    const std::weak_ptr<DenseVoxelRenderer> renderer = project->GetDVR();
    auto task = std::make_unique<TaskManager::Task>(
        [core, serial, renderer, data, mask, voxelSize, compactness, segments](TaskManager::CompletionFunction& done)
        {
            Raster result = SLIC(data, mask, voxelSize, compactness, segments);
            done = [core, serial, renderer, result]() mutable
            {
                s_supervoxelRunning = false;
                VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
                const std::shared_ptr<DenseVoxelRenderer> dvr = renderer.lock();
                if (current == nullptr || GetProjectSerial(current) != serial || dvr == nullptr ||
                    current->GetDVR().lock() != dvr || current->GetROIManager() == nullptr)
                {
                    Print(LOG_INFO, "The supervoxel result is dropped: its project has closed");
                    return;
                }
                ROIManager& roi = *current->GetROIManager();
                const std::shared_ptr<Raster> installed = dvr->GetMaskRaster();
                // The result replaces the contents of the renderer's existing raster in place, so
                // its size and data type must match before anything is overwritten.
                if (!result.Valid() || installed == nullptr || result.GetSize() != installed->GetSize() ||
                    result.GetDataType() != installed->GetDataType())
                {
                    Print(LOG_WARNING, "The supervoxel segmentation gave no mask of the mask's size; the mask is kept");
                    roi.SetAreMenusDirty(true, true);
                    return;
                }
                *installed = result;
                // The steps from here on come after the copy, so the reset, the histogram, the
                // colocalisation and the saved region mask are all requested with the new contents
                // in place.
                dvr->ResetMask(true);
                dvr->SetMaskEnabled(true);
                current->CreateHistogram();
                current->CalculateColoc();
                current->GetOctree()->SetCountVolume(true);
                roi.SaveRoiMask(true);
                roi.SetAreMenusDirty(true, true);
            };
        });
    TaskManager::GetInstance().AddTask(std::move(task));
    // Called after a successful launch as well as on refused ones, so anything added to that
    // function must leave the queued task and the running flag alone.
    CancelSupervoxelLaunch();
}
