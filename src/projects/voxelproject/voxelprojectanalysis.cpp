// The volume project's own measurements: the total gray value estimate and mask statistics.

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <glm/common.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "foundation/voxels/autoannotation/autocounterdisfield.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sblog.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/tablet.h"

namespace
{

// a x 8^height, saturating at the largest 64-bit value instead of wrapping.
uint64_t TimesEightToThe(uint64_t a, int height)
{
    // The limit is tested before multiplying, because 2^61 x 8 would already wrap to 0. A sum of 5
    // at height 2 gives 5 x 8 x 8 = 320, and a height of 0 or less returns the sum unchanged.
    for (int i = 0; i < height; ++i)
    {
        if (a > std::numeric_limits<uint64_t>::max() / 8)
            return std::numeric_limits<uint64_t>::max();
        a *= 8;
    }
    return a;
}

// Adds one scan line of interleaved samples to the running totals: element e belongs to channel e
// % channels, so with 2 channels elements 0, 2, 4 go to sums[0]. The totals are added to and not
// cleared, so the caller zeroes them once before the first row. channels must be at least 1.
template <typename T> void SumElements(const uint8_t* row, int elements, int channels, uint64_t* sums)
{
    for (int e = 0; e < elements; ++e)
    {
        T value;
        // Copying the bytes avoids reading a T through a pointer that may not be aligned for it.
        std::memcpy(&value, row + sizeof(T) * size_t(e), sizeof(T));
        // Floats lose their fraction before they are added, so 2.9 counts as 2. Going through
        // int64_t lets a negative sample subtract by unsigned wrap-around.
        if constexpr (std::is_floating_point_v<T>)
            sums[e % channels] += static_cast<uint64_t>(static_cast<int64_t>(value));
        else
            sums[e % channels] += static_cast<uint64_t>(value);
    }
}

} // namespace

// Treats the bin index as the gray value and component c of each bin as the count for channel c.
// The mean is taken from the caller, not derived from the bins. With counts 3 in bin 2 and 1 in
// bin 4, voxel volume 0.5 and mean 2.5, the sum is 5, the variance 0.75 and the deviation about
// 0.866.
std::vector<VoxelProject::ChannelStatistics> VoxelProject::ComputeMaskStatistics(const std::vector<glm::vec4>& histogram,
                                                                                  int channels, double voxelVolume,
                                                                                  const glm::vec4& mean)
{
    // A glm::vec4 holds four components, so at most four channels can be read from a bin.
    std::vector<ChannelStatistics> result(size_t(std::clamp(channels, 0, 4)));
    for (size_t c = 0; c < result.size(); ++c)
    {
        ChannelStatistics& s = result[c];
        s.mean = mean[int(c)];
        double voxels = 0.0;
        for (size_t b = 0; b < histogram.size(); ++b)
        {
            const double count = histogram[b][int(c)];
            // Only occupied bins move the limits. A channel with no counts keeps the initial min
            // and max of ChannelStatistics.
            if (count > 0.0)
            {
                s.min = std::min(s.min, double(b));
                s.max = std::max(s.max, double(b));
            }
            s.sum += double(b) * count * voxelVolume;
            voxels += count * voxelVolume;
        }
        // The variance is the mean over the voxels, not over the summed intensity.
        double variance = 0.0;
        // Without any voxels the division below would have a zero divisor, so the variance stays
        // 0.
        if (voxels > 0.0)
            for (size_t b = 0; b < histogram.size(); ++b)
            {
                const double d = double(b) - s.mean;
                variance += double(histogram[b][int(c)]) * voxelVolume * d * d / voxels;
            }
        // A NaN, infinite or zero variance ends as a deviation of 0, so no such value reaches the
        // statistics row.
        s.standardDeviation = variance > 0.0 && std::isfinite(variance) ? std::sqrt(variance) : 0.0;
    }
    return result;
}

// Sums the root block per channel and scales the sums up to full resolution. Returns true only
// when it has written values; a closed project, an existing estimate, a missing root block and a
// timeout all give false.
bool VoxelProject::EstimateTotalGrayValue(int timeoutMilliseconds)
{
    if (!m_opened)
        return false;
    ProjectIO::Project project = m_project;
    const glm::ivec3 blockSize = project.GetBlockSize();
    ProjectIO::DBAccessor accessor = project.GetDBAccessor();
    std::string stored;
    // A stored value for the first channel marks the estimate as done, so the block is not read
    // again.
    if (blockSize == glm::ivec3(0) || accessor.GetRaw("estimatedGrayLevelCh1", stored))
        return false;
    if (!project.DoesBlockExist(0, 0))
    {
        Print(LOG_WARNING, "The project has no root block: no gray value estimate");
        return false;
    }
    // The root block is read by the project's I/O worker; a broken project must not hold the
    // opening thread for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    Raster root = project.GetBlock(0, 0, true, [] { return true; });
    // Polls every 50 ms until the block is valid or the deadline has passed. A timeout of 0 leaves
    // just the one request above, and the last sleep can overrun the deadline slightly.
    while (!root.Valid() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        root = project.GetBlock(0, 0, false, [] { return true; });
    }
    if (!root.Valid())
    {
        Print(LOG_WARNING, "The root block did not arrive within %d ms: no gray value estimate", timeoutMilliseconds);
        return false;
    }

    // The upper limit matches the four entries of sums; the lower one keeps the modulo in
    // SumElements from dividing by zero.
    const int channels = std::clamp(static_cast<int>(project.GetChannelCount()), 1, 4);
    uint64_t sums[4] = {0, 0, 0, 0};
    const glm::ivec3 size = root.GetSize();
    const int elements = size.x * channels;
    const ProjectIO::DataType type = project.GetDataType();
    if (type == ProjectIO::HALF_FLOAT || (type != ProjectIO::UINT8 && type != ProjectIO::UINT16 &&
                                          type != ProjectIO::UINT32 && type != ProjectIO::FLOAT))
    {
        Print(LOG_ERROR, type == ProjectIO::HALF_FLOAT ? "Cannot compute average gray values for half float data."
                                                       : "Cannot compute average gray values for unknown data type.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    }
    else
    {
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const uint8_t* row = root.GetScanLinePtr(y, z);
                switch (type)
                {
                case ProjectIO::UINT8:
                    SumElements<uint8_t>(row, elements, channels, sums);
                    break;
                case ProjectIO::UINT16:
                    SumElements<uint16_t>(row, elements, channels, sums);
                    break;
                case ProjectIO::UINT32:
                    SumElements<uint32_t>(row, elements, channels, sums);
                    break;
                // The type check above lets only four types through, so this case is FLOAT.
                default:
                    SumElements<float>(row, elements, channels, sums);
                    break;
                }
            }
    }
    // Each pyramid level stands for a factor of 8, a halving along three axes. A root sum of 1000
    // at height 3 is stored as 1000 x 512 = 512000.
    const int height = project.GetPyramidHeight();
    // All four keys are written whatever the channel count; channels the project lacks get 0.
    for (int i = 0; i < 4; ++i)
        accessor.SetValue("estimatedGrayLevelCh" + std::to_string(i + 1), TimesEightToThe(sums[i], height));
    return true;
}

// --- Analysis requests ---------------------------------------------------------------------------------

namespace
{

bool TabletShows(const Core* core, int tab)
{
    const Tablet* tablet = core != nullptr ? core->GetTablet() : nullptr;
    return tablet != nullptr && tablet->GetIsVisible() && tablet->GetCurrentTab() == tab;
}

// The integer of a whole decimal text; false for anything else.
bool ParseInt(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The end test rejects trailing text such as "12a". The range test matters where long is wider
    // than 32 bits. On failure value is left untouched.
    if (end != text.c_str() + text.size() || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = int(parsed);
    return true;
}

std::string FormatF(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

} // namespace

// Also called by SetMaskID, so changing the mask asks for a histogram only when the transfer
// function menu is on top or the histogram tab is visible.
void VoxelProject::CreateHistogram()
{
    // Histograms are computed only while something shows them.
    const MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr;
    if ((menus != nullptr && menus->IsTopMenu(TransferFunctionMenuState::MENU_ID)) ||
        TabletShows(m_core, Tablet::TAB_HISTOGRAM))
        m_octree.SetCreateHistogram(true, 0, false);
}

// Narrower than CreateHistogram: the transfer function menu alone does not trigger it.
void VoxelProject::UpdateHistogram()
{
    if (TabletShows(m_core, Tablet::TAB_HISTOGRAM))
        m_octree.SetCreateHistogram(true, 0, false);
}

// Colocalization compares channels, so a project with a single one makes no request.
void VoxelProject::CalculateColoc()
{
    if (TabletShows(m_core, Tablet::TAB_COLOCALIZATION) && GetChannelCount() > 1)
        m_octree.SetCalculateColoc(true);
}

void VoxelProject::CastRays()
{
    m_octree.SetGetIntenVsDis(true);
}

// --- Automatic counting -------------------------------------------------------------------------------

void VoxelProject::TiledConvolution(bool option)
{
    // A counter that is still set blocks a new count; ResetAutoCounter clears it.
    if (m_autoCounter != nullptr)
    {
        Print(LOG_INFO, "========== Auto counter running. ==========");
        return;
    }
    // A negative threshold is GetAutoCountThreshold's sign that there is no current render.
    const float threshold = GetAutoCountThreshold();
    if (!m_opened || threshold < 0.0f)
        return;
    // Made on the first count: a project that never counts starts no workers.
    if (m_taskPool == nullptr)
        m_taskPool = std::make_unique<TaskManager>();
    // The counter receives a raw pointer to the pool, so the pool has to outlive its work. It is
    // stored before Run, so the guard above already holds while Run executes.
    m_autoCounter = std::make_shared<AutoCounterDisField>(this, m_taskPool.get(), threshold, option);
    m_autoCounter->Run();
}

float VoxelProject::GetAutoCountThreshold() const
{
    RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render == nullptr)
        return -1.0f;
    const float low = render->GetNativeThreshold(ConfigManager::GetIntVariable("autoCountChn"), GetChannelCount() > 1).x;
    // The lower bound is positive, so a usable threshold can't be mistaken for the -1 returned
    // above: a native value of 0 becomes 0.003921569.
    return std::clamp(low, 0.003921569f, 1.0f);
}

void VoxelProject::ResetAutoCounter()
{
    m_autoCounter.reset();
}

// With no counter there is nothing to wait for, and m_countingPointManager is not touched.
// Otherwise the answer is whether the temporary points are being drawn.
bool VoxelProject::AreClimbersDone() const
{
    return m_autoCounter == nullptr || m_countingPointManager->GetDrawTempPoints();
}

// --- Multivariate data: the mask statistics ----------------------------------------------------------------

MVD::DataSource VoxelProject::GetCurrentMultivariateDataSource() const
{
    const StateSync::WorldState* world = GetWorldState();
    return world != nullptr ? MVD::DataSource(world->GetMVDSource()) : MVD::DATA_SOURCE_NONE;
}

void VoxelProject::SaveAnnotationMVDAxisIndex()
{
    // Uses find because operator[] would add an empty entry for a source that has no plot.
    const auto found = m_multivariateDataMap.find(MVD::DATA_SOURCE_ANNOTATION);
    if (found == m_multivariateDataMap.end() || !m_opened)
        return;
    ProjectIO::DBAccessor accessor = Accessor();
    accessor.SetValue(accessor.ScopedKey("mvdAxisIndex"), found->second->GetAxisIndex());
}

// Fills the queue that UpdateMaskMVD checks to decide when the plot is rebuilt. With another data
// source selected the queue is left as it is.
void VoxelProject::CreateStackForMaskMVD()
{
    if (GetCurrentMultivariateDataSource() == MVD::DATA_SOURCE_MASK_STATISTICS)
        m_maskStatisticsQueue = m_octree.GetMaskedTags();
}

// Appends one mask's row to the statistics plot. The map must already hold a plot for this source,
// since the entry is dereferenced without a check.
void VoxelProject::UpdateMaskMVD(uint16_t maskId, const std::vector<glm::vec4>& histogram)
{
    const int channels = GetChannelCount();
    const glm::vec3 roi = m_roiManager->GetROIDimensions();
    const double voxelVolume = double(roi.x) * double(roi.y) * double(roi.z);
    const std::vector<ChannelStatistics> statistics =
        ComputeMaskStatistics(histogram, channels, voxelVolume, m_octree.GetAverageIntensities());
    // The order is id, volume, then five values per channel, so two channels give 12 columns. The
    // id is also the row key, which the plot callbacks parse back into a number.
    std::vector<std::string> row{std::to_string(maskId), FormatF(m_octree.GetMaskedVolumeByID(maskId))};
    for (const ChannelStatistics& s : statistics)
        for (double value : {s.min, s.max, s.sum, s.mean, s.standardDeviation})
            row.push_back(FormatF(value));
    MVD::Visualization& plot = *m_multivariateDataMap[MVD::DATA_SOURCE_MASK_STATISTICS];
    MVD::DataSet& data = plot.GetData();
    data.AddRow(std::to_string(maskId), row);
    // Given again, the set maps the first four columns anew.
    plot.SetData(MVD::DataSet(data));
    // Rebuilding waits until no masks are queued, so a batch of rows costs one rebuild instead of
    // one per mask.
    if (m_maskStatisticsQueue.empty())
        plot.Rebuild();
}

void VoxelProject::InstallMaskStatisticsCallbacks(MVD::Visualization& plot)
{
    // Coloured by the mask id: one palette colour per mask (ids wrap after 16), opaque so that
    // the blended spheres show.
    plot.SetColourOverride(
        [](const std::string& column, std::vector<MVD::PlotPoint>& points)
        {
            if (column != "Mask ID")
                return false;
            for (MVD::PlotPoint& point : points)
            {
                int id = 0;
                // Ids 1 to 16 map to themselves and 17 returns to 1. A point whose key is not a
                // number keeps its colour.
                if (ParseInt(point.key, id))
                    point.colour = glm::ivec4(glm::ivec3(GetComponentColor(((id - 1) % 16) + 1)), 255);
            }
            return true;
        });
    // Pointing at or picking a point selects its mask in the renderer.
    std::weak_ptr<DenseVoxelRenderer> weakRenderer = m_denseVoxelRenderer;
    const auto select = [weakRenderer](const MVD::PlotPoint& point)
    {
        int id = 0;
        if (!ParseInt(point.key, id))
            id = 0;
        std::shared_ptr<DenseVoxelRenderer> renderer = weakRenderer.lock();
        if (renderer == nullptr)
            return;
        // Overlapping masks are selected by bit, not by number: id 1 gives 1, id 3 gives 4, id 16
        // gives 0x8000. Id 0, also used for an unreadable key, shifts to bit 31 and is cut to 0,
        // as is id 17.
        if (renderer->GetOverlappingMasks())
            renderer->SetSelectedMaskID(uint16_t(uint32_t(1u << (uint32_t(id - 1) & 31u)) & 0xFFFFu));
        else
            renderer->SetSelectedMaskID(uint16_t(id));
    };
    plot.SetOnSelect(select);
    plot.SetOnHover(select);
}

// Unlike CreateHistogram, this makes its request whether or not a histogram is on show, and passes
// 1 as the second argument where the plain requests pass 0.
void VoxelProject::AutoWindow()
{
    m_octree.SetCreateHistogram(true, 1, false);
    m_octree.SetAutoWindowSaturatedPercentage(glm::vec2(0.3f, 0.0f));
}

void VoxelProject::AutoThreshold()
{
    m_octree.SetCreateHistogram(true, 2, false);
}

// Passes the id to the ROI manager, the octree and the renderer first, so that the requests after
// it apply to the new mask.
void VoxelProject::SetMaskID(uint16_t id, bool recount)
{
    if (m_roiManager != nullptr)
        m_roiManager->SetMaskID(id);
    m_octree.SetMaskID(id);
    if (m_denseVoxelRenderer != nullptr)
        m_denseVoxelRenderer->SetCurrentMaskID(id);
    if (recount)
    {
        m_octree.SetCountVolume(true);
        CreateHistogram();
    }
    else if (m_octree.GetMaskedVolumeByID(id) != 0.0f)
        CreateHistogram();
    else
    {
        // An empty mask has nothing to compute, so the cleared histogram is marked ready at once.
        m_octree.ResetHistogram();
        m_octree.SetIsHistogramReady(true);
    }
    CalculateColoc();
}

void VoxelProject::AllowMaskDilation(bool allow)
{
    if (std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer)
        renderer->SetAllowDilation(allow);
}

void VoxelProject::DilateMasks(bool start)
{
    std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer;
    if (renderer == nullptr)
        return;
    // Stopping comes before the checks below, so it works even if the render is gone or the mask
    // was disabled meanwhile.
    if (!start)
    {
        renderer->StopDilation();
        return;
    }
    RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
    // A start is ignored unless the dilation state is 0, so repeated calls don't restart one in
    // progress.
    if (render == nullptr || !renderer->IsMaskEnabled() || renderer->GetDilationState() != 0)
        return;
    const int channel = m_roiManager->GetMaskDilateChannel();
    // Both ends are limited to 0..1: (-0.2, 1.4) becomes (0, 1).
    const glm::vec2 threshold =
        glm::clamp(render->GetNativeThreshold(channel, GetChannelCount() > 1), glm::vec2(0.0f), glm::vec2(1.0f));
    renderer->StartDilation(channel, threshold);
}

void VoxelProject::SetFoveated(bool on)
{
    if (m_denseVoxelRenderer != nullptr)
        m_denseVoxelRenderer->SetVoxelDistortion(on);
}

bool VoxelProject::GetIsFoveatedEnabled() const
{
    return m_denseVoxelRenderer != nullptr && m_denseVoxelRenderer->IsVoxelDistortionOn();
}

// Without a renderer the state reads as off and SetFoveated ignores the request, so toggling has
// no effect.
void VoxelProject::OnFoveatedToggle()
{
    SetFoveated(!GetIsFoveatedEnabled());
}
