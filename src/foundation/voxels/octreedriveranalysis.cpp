// The driver's mask steps before the blocks are drawn (dilation blocks, the dense mask edit,
// queued mask operations) and its analysis passes after them: histogram (plain, automatic
// window, automatic threshold, values present), colocalisation, voxels per mask id and the
// mask cull. Each pass runs one compute program of the dense renderer over the draw list and
// reads its counters back; the per-voxel rules are in docs/mask-programs.md.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <glm/common.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/histogramthreshold.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

using SB::SetUniform;

namespace
{

// Serves two purposes with the same size: the number of 16-bit mask ids counted per block, and the
// number of bins per channel when the histogram lists the values present.
constexpr int IdCount = 65536;
// Voxels each invocation of the ray pass steps through along z, and its work group's size in x
// and y (the program's local size).
constexpr int RayColumn = 8;
constexpr int RayGroup = 8;
// Blocks per dispatch of the ray pass (the program's sampler array) and the first texture unit
// they are bound to.
constexpr int RayBatch = 8;
constexpr int RayUnit = 8;
// What the ray pass keeps for the next one: storage of more than four times this is released
// after its pass (a pass of 88 x 88 rays of 512 intervals uses 32 MB).
constexpr size_t RayKeptBytes = size_t(32) << 20;

// One of these runs per call of RunAnalysisPass. The order matches the order in which the requests
// are tested there, so a pending histogram goes before a colocalisation, and so on down to the
// cull.
enum class Pass
{
    Histogram,
    Colocal,
    Count,
    IntenVsDis,
    Cull,
};

// The vector gives both the size and the starting values. The programs add into the words, so
// callers pass zeros. The caller owns the returned buffer and deletes it after reading; it stays
// bound to the given binding point until then.
GLuint CreateStorage(GLuint binding, const std::vector<uint32_t>& words)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(words.size() * 4), words.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
    return buffer;
}

// Reads as many words as the vector already holds, so the caller must size it first, to no more
// than the storage has. The binding point is released, but the buffer itself is left for its owner
// to delete.
void ReadStorage(GLuint buffer, GLuint binding, std::vector<uint32_t>& words)
{
    // Without the barrier the read could return counters from before the program's writes were
    // finished.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(words.size() * 4), words.data());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// Whether what is kept for reuse (storage, a copy) is more than four times what is needed:
// it is then given back rather than held for passes of a size long gone.
bool KeptTooLarge(size_t kept, size_t needed)
{
    // Dividing what is kept, instead of multiplying what is needed, cannot overflow. The division
    // rounds down: for 100 needed, 403 kept still passes (403 / 4 = 100), while 404 is too large.
    return kept / 4 > needed;
}

// The slider encoding of a fraction f of the range: ln(e^-4 (1 - f) + f), whose effective value
// (minimum -4, maximum 0, log scale, unit) gives f back.
float SliderValue(float fraction)
{
    // The constant is e^-4, which keeps the logarithm finite at 0. Fraction 0 gives -4, 1 gives 0
    // and 0.5 gives ln(0.509) = -0.675.
    return std::log(0.018315639f * (1.0f - fraction) + fraction);
}

VoxelProject* CurrentProject(Core* core)
{
    return core ? core->GetCurrentProject() : nullptr;
}

} // namespace

// --- Requests and results ---------------------------------------------------------------------------

void OctreeDriver::SetCreateHistogram(bool request, int mode, bool option)
{
    // While a histogram is pending, a new call changes nothing, not even the mode or the option,
    // so the mode that sized the counters is still the one that reads them. A pending request
    // cannot be withdrawn through this method either.
    if (m_createHistogram)
        return;
    m_createHistogram = request;
    m_histogramMode = mode;
    m_histogramOption = option;
}

void OctreeDriver::ResetHistogram()
{
    // Channels the volume has start at 0 and the others are marked with -1: one channel gives (0,
    // -1, -1, -1). The lower bound of 0 keeps a negative channel count from indexing before the
    // vector.
    m_averageIntensities = glm::vec4(0.0f);
    for (int c = std::max(m_channels, 0); c < 4; ++c)
        m_averageIntensities[c] = -1.0f;
    m_porosity = 0.0f;
    m_histogram.assign(256, glm::vec4(0.0f));
}

std::vector<uint16_t> OctreeDriver::GetMaskedTags() const
{
    std::vector<uint16_t> tags;
    // Id 0 is skipped. The volumes come from the count pass, so the list, in ascending order, is
    // as old as the last count and is empty after ResetMaskedVolume.
    for (int id = 1; id < IdCount; ++id)
        if (m_maskedVolumes[size_t(id)] > 0.0f)
            tags.push_back(uint16_t(id));
    return tags;
}

void OctreeDriver::ResetMaskedVolume()
{
    std::fill(m_maskedVolumes.begin(), m_maskedVolumes.end(), 0.0f);
    if (m_roiManager)
        m_roiManager->SetAreMenusDirty(true, true);
}

// --- Mask steps before the blocks ----------------------------------------------------------------------

void OctreeDriver::SetNativeThresholdUniforms(SB::Shader* program, int node, bool paintVisible)
{
    if (!program)
        return;
    // The program has to be current before its uniforms are set, and it is still current on
    // return, so the caller can dispatch with it.
    program->Use();
    SetUniform(program, "u_paintVisible", paintVisible ? 1 : 0);
    // With the flag off, neither the block nor the thresholds are supplied; the program gets the
    // flag alone.
    if (!paintVisible)
        return;
    // The given node's block goes to unit 0, so that the thresholds set below can be compared with
    // its voxels.
    m_nodes[size_t(node)].grid.Bind(0);
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    const std::pair<glm::vec4, glm::vec4> thresholds = render->GetNativeThresholds(m_channels);
    SetUniform(program, "u_nativeThresholdLow", thresholds.first);
    SetUniform(program, "u_nativeThresholdHigh", thresholds.second);
}

void OctreeDriver::RunMaskSteps()
{
    if (m_renderer->GetDilationState() == 2)
    {
        std::vector<DilationBlock> blocks;
        for (const DrawListEntry& entry : m_drawList)
        {
            // The comparisons are strict, so a block that merely touches the region does not
            // count. With the region starting at x = 10, a block ending at x = 10 is left out and
            // one ending at 11 is taken.
            const bool overlaps = entry.box.min.x < m_roiMax.x && entry.box.max.x > m_roiMin.x &&
                                  entry.box.min.y < m_roiMax.y && entry.box.max.y > m_roiMin.y &&
                                  entry.box.min.z < m_roiMax.z && entry.box.max.z > m_roiMin.z;
            if (!overlaps)
                continue;
            DilationBlock block;
            const glm::vec3 min = NormalisedMin(entry.box);
            const glm::vec3 max = NormalisedMax(entry.box);
            for (int axis = 0; axis < 3; ++axis)
            {
                block.min[axis] = min[axis];
                block.max[axis] = max[axis];
            }
            // Just the texture's id is handed over; the texture still belongs to the node's grid.
            block.texture = m_nodes[size_t(entry.node)].grid.GetTextureId();
            blocks.push_back(block);
        }
        m_renderer->SetDilationBlocks(blocks);
    }
    // In mask-octree mode each block has its own mask, so this edit of the single dense mask does
    // not apply.
    if (!m_renderer->IsMaskOctreeMode())
    {
        const int editMode = m_roiManager ? m_roiManager->GetMaskEditMode() : 0;
        // The uniforms must be in place before RunMaskCompute below. They are set for edit mode 0
        // alone, with node 0, the root, as the block to compare; the setting "maskBlank" turns
        // that comparison off.
        if (m_renderer->IsMaskComputePending() && editMode == 0)
            SetNativeThresholdUniforms(m_renderer->GetCarveProgram(), 0,
                                       !ConfigManager::m_variables.GetBoolVariable("maskBlank"));
        m_renderer->RunMaskCompute();
    }
    if (m_renderer->HasQueuedMaskOperations())
    {
        SetNativeThresholdUniforms(m_renderer->GetCarveProgram(), 0, true);
        m_renderer->ProcessMaskOperationQueue();
        // The mask has changed, so everything measured through it is requested again. The flags
        // are set directly, leaving the histogram's mode and option as they were. RunAnalysisPass
        // serves one request per call, so the three results arrive over three calls: histogram,
        // colocalisation, volumes.
        m_createHistogram = m_calculateColoc = m_countVolume = true;
    }
}

// --- Analysis stage ---------------------------------------------------------------------------------

void OctreeDriver::SetAnalysisChannelUniforms(SB::Shader* program, bool neutral)
{
    // These values stand when there is no current render scheme: full range for window and
    // threshold, contrast 1, and intensity in the first channel alone.
    glm::vec4 intensity(1.0f, 0.0f, 0.0f, 0.0f), contrast(1.0f), thresholdLow(0.0f), thresholdHigh(1.0f),
        windowLow(0.0f), windowHigh(1.0f);
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render)
    {
        // The three helpers look a setting up by name and fall back to a value with no effect,
        // because a scheme need not have every parameter.
        auto floatValue = [&](const char* name, float otherwise)
        {
            RenderSchemes::Render::Parameter<float>* p = render->FindFloatParameter(name);
            return p ? p->GetValue() : otherwise;
        };
        auto vec2Value = [&](const char* name, glm::vec2 otherwise)
        {
            RenderSchemes::Render::Parameter<glm::vec2>* p = render->FindVec2Parameter(name);
            return p ? p->GetValue() : otherwise;
        };
        auto vec4Value = [&](const char* name, glm::vec4 otherwise)
        {
            RenderSchemes::Render::Parameter<glm::vec4>* p = render->FindVec4Parameter(name);
            return p ? p->GetValue() : otherwise;
        };
        const float i = floatValue("Intensity", 1.0f);
        const glm::vec2 t = vec2Value("Threshold", glm::vec2(0.0f, 1.0f));
        const glm::vec2 w = vec2Value("Window", glm::vec2(0.0f, 1.0f));
        // The common settings are spread over all four channels first; the per-channel ones below
        // then refine them.
        contrast = glm::vec4(floatValue("Contrast", 1.0f));
        thresholdLow = glm::vec4(t.x);
        thresholdHigh = glm::vec4(t.y);
        windowLow = glm::vec4(w.x);
        windowHigh = glm::vec4(w.y);
        if (render->IsOptionEnabled("COLORRGB"))
        {
            RenderSchemes::Render::Parameter<glm::vec3>* rgb = render->FindVec3Parameter("Intensity");
            const glm::vec3 v = rgb ? rgb->GetValue() : glm::vec3(1.0f);
            intensity = glm::vec4(i * v.x, i * v.y, i * v.z, i * floatValue("Intensity  Ch. 4", 1.0f));
            contrast *= vec4Value("Contrast", glm::vec4(1.0f));
            // The common and the per-channel range are intersected: the higher low and the lower
            // high win. If they do not meet, low is pulled down to high. Common 0.2 to 0.6 with
            // channel 0.7 to 1 gives low 0.7 and high 0.6, which becomes 0.6 to 0.6 and not a
            // reversed range. The window is treated the same way.
            thresholdLow = glm::max(thresholdLow, vec4Value("RGBA Threshold Low", glm::vec4(0.0f)));
            thresholdHigh = glm::min(thresholdHigh, vec4Value("RGBA Threshold High", glm::vec4(1.0f)));
            thresholdLow = glm::min(thresholdLow, thresholdHigh);
            windowLow = glm::max(windowLow, vec4Value("RGBA Window Low", glm::vec4(0.0f)));
            windowHigh = glm::min(windowHigh, vec4Value("RGBA Window High", glm::vec4(1.0f)));
            windowLow = glm::min(windowLow, windowHigh);
        }
        else
        {
            intensity = glm::vec4(i, 0.0f, 0.0f, 0.0f);
        }
    }
    // The automatic modes and the list of values must see the stored values. With the current
    // window or threshold applied, a new one would be worked out from data already cut by the old
    // one.
    if (neutral)
    {
        intensity = contrast = thresholdHigh = windowHigh = glm::vec4(1.0f);
        thresholdLow = windowLow = glm::vec4(0.0f);
    }
    SetUniform(program, "u_intensity", intensity);
    SetUniform(program, "u_contrast", contrast);
    SetUniform(program, "u_threshold_low", thresholdLow);
    SetUniform(program, "u_threshold_high", thresholdHigh);
    SetUniform(program, "u_window_low", windowLow);
    SetUniform(program, "u_window_high", windowHigh);
}

void OctreeDriver::RunAnalysisPass()
{
    // One request is served per call, and its flag is cleared only once its pass is done. The
    // others, and a request that has to give up early, stay set for a later call.
    if (!m_createHistogram && !m_calculateColoc && !m_countVolume && !m_getIntenVsDis && !m_cullMask)
        return;
    const size_t n = m_drawList.size();
    // One weight per draw list entry, by its position in the list. It is filled in as the blocks
    // are dispatched and used when their counters are summed.
    m_nodeWeights.assign(n, 0.0f);
    const int channels = std::clamp(m_channels, 1, 4);
    const int bins = m_histogramMode == 3 ? IdCount : 256;
    std::vector<uint32_t> coloc, counts;
    GLuint buffer = 0;
    Pass pass = Pass::Cull;
    SB::Shader* program = nullptr;
    if (m_createHistogram)
    {
        pass = Pass::Histogram;
        // Each block has channels x bins counters, and behind all of them follows one more word
        // per block for the porosity. With 3 blocks, 2 channels and 256 bins that is 3 x 513 =
        // 1539 words, the extra ones from word 1536 on. ProcessHistogram relies on this layout.
        m_readBack.assign(n * size_t(channels * bins + 1), 0u);
        // An empty list leaves the buffer at 0, and the later steps test for that before reading
        // or deleting it.
        if (n != 0)
            buffer = CreateStorage(4, m_readBack);
        program = m_renderer->GetHistogramProgram();
    }
    else if (m_calculateColoc)
    {
        pass = Pass::Colocal;
        coloc.assign(3 * n, 0u);
        if (n != 0)
            buffer = CreateStorage(2, coloc);
        program = m_renderer->GetColocalProgram();
    }
    else if (m_countVolume)
    {
        pass = Pass::Count;
        // A full table of ids per block, 65536 x 4 bytes = 256 KiB each, so a list of 40 blocks
        // needs 10 MiB here and again on the graphics side.
        counts.assign(size_t(IdCount) * n, 0u);
        if (n != 0)
            buffer = CreateStorage(3, counts);
        program = m_renderer->GetCountProgram();
    }
    else if (m_getIntenVsDis)
    {
        pass = Pass::IntenVsDis;
        if (!m_rayCaster)
            return;
        // Without the root block the request waits for a later draw.
        if (!PrepareIntensityVsDistance(n) || m_rayWords == 0 || n == 0)
        {
            m_nodeWeights.clear();
            return;
        }
        // The storage is sized by m_rayWords, which PrepareIntensityVsDistance has just set, so
        // the two calls cannot change places.
        BindRayStorage();
        program = m_renderer->GetIntenVsDisProgram();
    }
    else
    {
        pass = Pass::Cull;
        // Without a list there is no block to take the raster size from: wait for a draw
        // that lists blocks.
        if (n == 0)
            return;
        program = m_renderer->GetMaskProgram();
    }
    // Without the program the new buffer is given back and the request flag stays set, so the pass
    // is tried again at the next call.
    if (!program)
    {
        if (buffer)
            glDeleteBuffers(1, &buffer);
        return;
    }
    program->Use();
    SetAnalysisChannelUniforms(program, pass == Pass::Histogram && m_histogramMode != 0);
    const bool locked = m_roiManager && m_roiManager->GetLocked();
    // The mask limits the counting while the region is locked; an unlocked region measures without
    // it.
    SetUniform(program, "u_useMask", locked ? 1 : 0);
    SetUniform(program, "u_maskID", unsigned(m_maskID));
    SetUniform(program, "u_maskType", m_renderer->IsMaskOctreeMode() ? 1.0f : 0.0f);
    const bool overlapping = m_renderer->GetOverlappingMasks();
    if (pass == Pass::Histogram)
    {
        SetUniform(program, "u_channelCount", channels);
        // Tells the program where the extra word of each block begins. It must equal the offset
        // that ProcessHistogram computes from the same channels, blocks and bins.
        SetUniform(program, "u_offset", unsigned(size_t(channels) * n * size_t(bins)));
        SetUniform(program, "u_resolution", bins);
        // Overrides the value set above: the list of values present covers the whole volume even
        // when the region is locked.
        if (m_histogramMode == 3)
            SetUniform(program, "u_useMask", 0);
    }
    else if (pass == Pass::Colocal)
    {
        const glm::ivec2 chosen = m_roiManager ? m_roiManager->GetColocChannels() : glm::ivec2(0, 1);
        SetUniform(program, "u_chn1", chosen.x);
        SetUniform(program, "u_chn2", chosen.y);
    }
    else if (pass == Pass::IntenVsDis)
    {
        SetUniform(program, "u_disIntervalCount", m_intervalCount);
        // Takes a position into the box's own coordinates, in which the box reaches from -1 to 1
        // on each axis.
        SetUniform(program, "u_boxITransform", glm::inverse(m_rayCaster->GetTransform()));
        const NodeBox volume = GetVolumeBox();
        SetUniform(program, "u_objectDimensions", volume.max - volume.min);
        SetUniform(program, "u_planeRes", m_rayCaster->GetSampleCount());
        glm::vec4 weights(0.0f);
        // The channels count equally and the weights add up to 1: two channels give (0.5, 0.5, 0,
        // 0).
        for (int c = 0; c < channels; ++c)
            weights[c] = 1.0f / float(channels);
        SetUniform(program, "u_weights", weights);
    }
    else if (pass == Pass::Cull)
    {
        // The size is taken from the first listed block and used for the whole list, which is why
        // an empty list returned earlier.
        const glm::ivec3 size = m_nodes[size_t(m_drawList.front().node)].grid.GetSize();
        const GLint sizeLocation = program->GetParameter("u_rasterSize").location;
        if (sizeLocation >= 0)
            glUniform3i(sizeLocation, size.x, size.y, size.z);
        const VoxelGrid mask = m_renderer->GetMaskGrid();
        // The dense mask is one texture for all blocks, so it is bound for writing once here. In
        // mask-octree mode the loop over the blocks binds each block's own mask to the same image
        // unit.
        if (!m_renderer->IsMaskOctreeMode())
            glBindImageTexture(2, mask.GetTextureId(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16UI);
        for (const char* name : {"u_rangeMin", "u_rangeMax"})
        {
            const GLint location = program->GetParameter(name).location;
            if (location >= 0)
                glUniform3i(location, -1, -1, -1);
        }
        SetUniform(program, "u_colormap", 5);
        SetUniform(program, "u_positiveMask", 1.0f);
        SetUniform(program, "u_cullOnly", 1);
        // With overlapping masks an id stands for one bit of the voxel's value: id 1 gives 1 and
        // id 5 gives 1 << 4 = 16. The & 31 keeps the shift below the width of the word, as the
        // language requires. Otherwise the id itself is the value.
        SetUniform(program, "u_cullValue", overlapping ? int(1u << ((unsigned(m_maskID) - 1u) & 31u)) : int(m_maskID));
        RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
        if (render)
        {
            const std::pair<glm::vec4, glm::vec4> thresholds = render->GetNativeThresholds(channels);
            SetUniform(program, "u_nativeThresholdLow", thresholds.first);
            SetUniform(program, "u_nativeThresholdHigh", thresholds.second);
            if (channels == 1)
                SetUniform(program, "u_nativeThreshold", glm::clamp(render->GetNativeThreshold(0, false), 0.0f, 1.0f));
        }
        SetUniform(program, "u_cullPaint", 1);
    }
    const bool roi = m_renderSchemes && m_renderSchemes->GetCurrentRender() &&
                     m_renderSchemes->GetCurrentRender()->IsOptionEnabled("ROI");
    // Without the region option the identity is set, so that no transform from an earlier pass
    // stays in the program.
    SetUniform(program, "u_roiITransform", roi ? m_renderer->GetRoiInverseTransform() : glm::mat4(1.0f));
    // Units 0 and 6 have to agree with the Bind calls for the volume's block and the mask.
    SetUniform(program, "u_voxels", 0);
    SetUniform(program, "u_mask", 6);
    SetUniform(program, "u_overlapMask", overlapping ? 1 : 0);
    if (!m_renderer->IsMaskOctreeMode())
        m_renderer->GetMaskGrid().Bind(6);

    const bool maskOctree = m_renderer->IsMaskOctreeMode();
    if (pass == Pass::IntenVsDis)
    {
        // The blocks go RayBatch to a dispatch, each on its own unit, visiting only the voxels
        // the box may hold (none of a block it misses): on a CPU driver every dispatch waits
        // for all its threads, which costs as much as a block's work.
        const glm::mat4 box = m_rayCaster->GetTransform();
        const NodeBox volume = GetVolumeBox();
        // Children per node of the tree; each value other than 8 is treated as 4.
        const int k = m_treeK == 8 ? 8 : 4;
        // These arrays run in parallel, one slot per block of the batch, and count tells how many
        // are filled. The grid pointers refer into m_nodes, which must not be resized before the
        // batch is dispatched.
        std::array<const VoxelGrid*, RayBatch> grids{};
        std::array<GLint, RayBatch> units{};
        std::array<glm::vec3, RayBatch> lows{}, highs{};
        std::array<glm::ivec3, RayBatch> firsts{}, lasts{};
        std::array<GLuint, RayBatch> weights{};
        int count = 0;
        glm::ivec3 groups(0);
        auto location = [&](const char* name) { return program->GetParameter(name).location; };
        // Sends the filled slots as one dispatch, then empties the batch for reuse. With nothing
        // filled it returns at once, so the last call after the loop needs no test of its own.
        auto dispatch = [&] {
            if (count == 0)
                return;
            for (int j = 0; j < count; ++j)
            {
                units[size_t(j)] = RayUnit + j;
                grids[size_t(j)]->Bind(uint32_t(RayUnit + j));
            }
            glUniform1iv(location("u_blocks[0]"), count, units.data());
            glUniform3fv(location("u_blockMin[0]"), count, &lows[0].x);
            glUniform3fv(location("u_blockMax[0]"), count, &highs[0].x);
            glUniform3iv(location("u_firsts[0]"), count, &firsts[0].x);
            glUniform3iv(location("u_lasts[0]"), count, &lasts[0].x);
            glUniform1uiv(location("u_blockWeights[0]"), count, weights.data());
            SetUniform(program, "u_zGroups", groups.z);
            // The blocks are stacked along z, with the same number of group layers for each. With
            // 4 layers and 3 blocks there are 12 layers: 0 to 3 belong to the first block, 4 to 7
            // to the second, and u_zGroups gives the program the 4 it needs to tell them apart.
            glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z * count));
            glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
            for (int j = 0; j < count; ++j)
            {
                glActiveTexture(GLenum(GL_TEXTURE0 + RayUnit + j));
                glBindTexture(GL_TEXTURE_3D, 0);
            }
            // Unit 0 is made active again, since the loop above left the last block's unit
            // selected.
            glActiveTexture(GL_TEXTURE0);
            count = 0;
            groups = glm::ivec3(0);
        };
        SetUniform(program, "u_columnLength", RayColumn);
        for (const DrawListEntry& entry : m_drawList)
        {
            const VoxelGrid& grid = m_nodes[size_t(entry.node)].grid;
            VoxelRange range = RayPassVoxels(box, volume.max - volume.min, NormalisedMin(entry.box),
                                             NormalisedMax(entry.box), grid.GetSize());
            // Never beyond the block size the pass has always covered.
            range.last = glm::min(range.last, m_blockSize);
            // An empty range on one axis means that the box misses the block, so it takes no slot
            // in the batch.
            if (glm::any(glm::greaterThanEqual(range.first, range.last)))
                continue;
            const size_t j = size_t(count);
            grids[j] = &grid;
            lows[j] = NormalisedMin(entry.box);
            highs[j] = NormalisedMax(entry.box);
            firsts[j] = range.first;
            lasts[j] = range.last;
            // A coarse block's voxel stands for many of the finest ones. With 8 children per node,
            // height 3 and depth 1 the weight is 8^2 = 64; at the finest level it is 1.
            weights[j] = unsigned(std::pow(double(k), double(m_height - Depth(entry.node, m_treeK))));
            const glm::ivec3 extent = range.last - range.first;
            // Rounded up, so a partly filled group is still run: an extent of (20, 8, 9) voxels
            // needs (3, 1, 2) groups. The batch takes the largest count on each axis, and u_firsts
            // and u_lasts carry the bounds of the smaller blocks.
            groups = glm::max(groups, (extent + glm::ivec3(RayGroup, RayGroup, RayColumn) - 1) /
                                          glm::ivec3(RayGroup, RayGroup, RayColumn));
            if (++count == RayBatch)
                dispatch();
        }
        // Sends the last batch, which may hold fewer than RayBatch blocks.
        dispatch();
    }
    // The ray pass has already dispatched its blocks above, so the condition is false at once for
    // it. The other passes take one dispatch per block.
    for (size_t i = 0; i < n && pass != Pass::IntenVsDis; ++i)
    {
        const DrawListEntry& entry = m_drawList[i];
        const VoxelGrid& grid = m_nodes[size_t(entry.node)].grid;
        grid.Bind(0);
        // In mask-octree mode every block carries its own mask (unit 6); the cull writes it.
        if (maskOctree)
        {
            BindMaskBlock(entry.node);
            if (pass == Pass::Cull && size_t(entry.node) < m_maskGrids.size() &&
                m_maskGrids[size_t(entry.node)].IsValid())
            {
                glBindImageTexture(2, m_maskGrids[size_t(entry.node)].GetTextureId(), 0, GL_TRUE, 0, GL_WRITE_ONLY,
                                   GL_R16UI);
                // Remembers which nodes' masks were written; SaveUpdatedMaskBlocks stores them
                // after the pass.
                m_updatedMaskIDs.insert(entry.node);
            }
        }
        // Tells the program which block's share of the counters to use. The sums after the pass
        // index the counters and m_nodeWeights by the same position.
        SetUniform(program, "u_listItem", int(i));
        SetUniform(program, "u_bbMin", NormalisedMin(entry.box));
        SetUniform(program, "u_bbMax", NormalisedMax(entry.box));
        if (pass != Pass::Cull)
        {
            const glm::vec3 extent = entry.box.max - entry.box.min;
            const glm::vec3 block = glm::vec3(m_blockSize);
            // The volume of one of the block's voxels in finest voxels. A block of 64 voxels a
            // side that covers 128 a side has weight 2 x 2 x 2 = 8, so coarse and fine blocks can
            // be summed together. The cull sums nothing and needs no weight.
            m_nodeWeights[i] = (extent.x / block.x) * (extent.y / block.y) * (extent.z / block.z);
        }
        // One group for each 4 voxels along an axis, so a block of 64 a side takes 16 x 16 x 16
        // groups. The division rounds down, so the block size has to be a multiple of 4.
        glDispatchCompute(GLuint(m_blockSize.x / 4), GLuint(m_blockSize.y / 4), GLuint(m_blockSize.z / 4));
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
        if (maskOctree)
        {
            glActiveTexture(GL_TEXTURE0 + 6);
            glBindTexture(GL_TEXTURE_3D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        grid.Unbind();
    }

    switch (pass)
    {
    case Pass::Histogram:
        // This must come before the buffer is deleted below, since ProcessHistogram finds it
        // through its binding point. With an empty list nothing is read and the request stays set
        // for a later draw.
        if (buffer)
            ProcessHistogram();
        break;
    case Pass::Colocal:
    {
        if (buffer)
            ReadStorage(buffer, 2, coloc);
        glm::vec3 a(0.0f);
        for (size_t k = 0; k < n; ++k)
            for (int l = 0; l < 3; ++l)
                a[l] += float(coloc[3 * k + size_t(l)]) * m_nodeWeights[k];
        // The first counter is divided by the second and by the third. Weighted sums of 30, 60 and
        // 40 give 0.5 and 0.75. A zero divisor gives 0, and so does an empty list, which still
        // completes the request.
        m_colocCoeff = glm::vec2(a[1] > 0.0f ? a[0] / a[1] : 0.0f, a[2] > 0.0f ? a[0] / a[2] : 0.0f);
        m_calculateColoc = false;
        m_isColocReady = true;
        break;
    }
    case Pass::Count:
        if (buffer)
            ReadStorage(buffer, 3, counts);
        // Cleared first, because the loop below adds to the volumes and they would otherwise
        // include the previous count.
        std::fill(m_maskedVolumes.begin(), m_maskedVolumes.end(), 0.0f);
        if (m_roiManager)
            m_roiManager->SetAreMenusDirty(true, true);
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < size_t(IdCount); ++k)
                if (const uint32_t c = counts[i * size_t(IdCount) + k])
                    m_maskedVolumes[k] += float(c) * m_nodeWeights[i];
        if (m_roiManager)
            m_roiManager->SetAreMenusDirty(true, true);
        // Called after the sums are complete, so that the project finds the new volumes.
        if (VoxelProject* project = CurrentProject(m_core))
            project->CreateStackForMaskMVD();
        m_countVolume = false;
        break;
    case Pass::IntenVsDis:
        ProcessIntensityVsDistance();
        m_getIntenVsDis = false;
        break;
    case Pass::Cull:
        // The masks were written as images. The barrier makes those writes visible to texture
        // reads and transfers before the mask is saved.
        glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
        // The culled mask is stored: block by block (saved and folded into coarser levels)
        // in mask-octree mode, else the dense mask as the region's mask, off the drawing thread.
        if (m_renderer->IsMaskOctreeMode())
            SaveUpdatedMaskBlocks();
        else if (m_roiManager)
            m_roiManager->SaveRoiMask(false);
        m_cullMask = false;
        break;
    }
    // This covers the counters of the first three passes. The ray pass keeps its storage in
    // m_rayStorage for reuse, and the cull has none.
    if (buffer)
        glDeleteBuffers(1, &buffer);
    m_nodeWeights.clear();
}

bool OctreeDriver::PrepareIntensityVsDistance(size_t entries)
{
    int id0 = 2147483647;
    // A parent's id is (id - 1) / k, so ids grow with depth and the smallest one in the list
    // belongs to its coarsest level.
    for (const DrawListEntry& entry : m_drawList)
        id0 = std::min(id0, entry.node);
    const int k = m_treeK == 8 ? 8 : 4;
    int depth0 = 0;
    // Climbs to the root and counts the steps: with k = 8, id 10 goes to 1 and then to 0, so its
    // depth is 2.
    for (int id = id0; id > 0; id = (id - 1) / k)
        ++depth0;
    // A voxel of that level is this many finest voxels long: height 4 and depth 2 give 4. The
    // samples are spaced by the coarsest data listed, not by detail that is not loaded.
    const float f = std::pow(2.0f, float(m_height - depth0));
    const glm::vec3 voxelSize = m_project.GetVoxelSize();
    m_rayCaster->ComputeSampleCount(voxelSize * f);
    // Set to 0 before the early return, so that no size from an earlier pass remains when the root
    // is not resident.
    m_rayWords = 0;
    if (!IsResident(0))
        return false;
    glm::vec2 samples = m_rayCaster->GetSampleCount();
    // With the 24 added samples the first count stays at 256 or less: 232 + 24 = 256. Larger
    // counts leave the box as it is.
    if (samples.x <= 232.0f)
    {
        // The box grows by 24 samples along its first and third axes, about its centre.
        const glm::mat4 m = m_rayCaster->GetTransform();
        const glm::vec3 c3(m[3]);
        glm::mat4 r(1.0f);
        // The box's axes without their lengths: a plain rotation, so that the scaling below acts
        // along the box and not along the world's axes.
        for (int axis = 0; axis < 3; ++axis)
            r[axis] = glm::vec4(glm::normalize(glm::vec3(m[axis])), 0.0f);
        // Box and sample count grow in the same ratio, which keeps the spacing of the samples: 96
        // samples become 120 and the box grows by 1.25.
        const float s = (samples.x + 24.0f) / samples.x;
        // Read from the right: the centre moves to the origin, the box turns onto the world's
        // axes, the first and third axes are scaled, and then the turn and the move are undone.
        const glm::mat4 grown = glm::translate(glm::mat4(1.0f), c3) * r *
                                glm::scale(glm::mat4(1.0f), glm::vec3(s, 1.0f, s)) * glm::inverse(r) *
                                glm::translate(glm::mat4(1.0f), -c3) * m;
        // The box as it was before growing is kept as an inner transform, before SetTransform
        // replaces it.
        m_rayCaster->SetInnerTransform(1, m);
        m_rayCaster->SetTransform(grown);
        m_rayCaster->SetSampleCount(samples + glm::vec2(24.0f));
    }
    const float scale = m_treeK == 8 ? std::pow(2.0f, -float(m_height - depth0)) : 1.0f;
    const glm::vec3 c1 = glm::vec3(m_rayCaster->GetTransform()[1]) / voxelSize;
    // The second column is half the box's length, so 8 intervals per voxel of it are 4 per voxel
    // of the full length. A half length of 60 voxels gives 480, or 240 in a tree of 8 one level
    // above the finest. A half length of 200 at full scale would give 1600 and is held at 512.
    m_intervalCount = std::min(512, int(std::round(scale * 8.0f * glm::length(c1))));
    // Read again, as the growth above may have raised the counts.
    samples = m_rayCaster->GetSampleCount();
    // Only rays x intervals x 2 words are used, whatever the number of blocks.
    (void)entries;
    // Two words per interval of each ray: 100 x 100 rays with 240 intervals need 4,800,000 words.
    // Without intervals this is 0, and the caller then leaves the request for later.
    m_rayWords = size_t(std::max(m_intervalCount, 0)) * size_t(samples.y) * size_t(samples.x) * 2;
    return true;
}

// Finds the voxels of a block whose centres may lie in the box, with first included and last
// excluded. It uses the box's bounds along the volume's axes, so a turned box gives more voxels
// than it holds but does not lose any. Where the bounds cannot be worked out, the whole axis is
// returned.
OctreeDriver::VoxelRange OctreeDriver::RayPassVoxels(const glm::mat4& box, glm::vec3 dimensions, glm::vec3 bbMin,
                                                     glm::vec3 bbMax, glm::ivec3 size)
{
    const VoxelRange whole{glm::ivec3(0), glm::max(size, glm::ivec3(0))};
    const glm::mat4 inverse = glm::inverse(box);
    // A box flattened to zero thickness has no inverse and leaves infinities or NaN here. The
    // whole block is then visited.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            if (!std::isfinite(inverse[column][row]))
                return whole;
    // Starting at the opposite extremes makes the first corner replace both.
    glm::dvec3 low(std::numeric_limits<double>::max()), high(-std::numeric_limits<double>::max());
    for (float z : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f})
            for (float x : {-1.0f, 1.0f})
            {
                const glm::dvec3 corner(box * glm::vec4(x, y, z, 1.0f));
                low = glm::min(low, corner);
                high = glm::max(high, corner);
            }
    VoxelRange range = whole;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Voxel g's centre lies at ((g + 0.5) / size x (bbMax - bbMin) + bbMin - 0.5) x dimension.
        const double extent = double(bbMax[axis]) - double(bbMin[axis]);
        const double dimension = double(dimensions[axis]);
        // Written as "not greater than" so that NaN is caught too, which a test for <= 0 would let
        // through. The axis then keeps its whole range.
        if (!(extent > 0.0) || !(dimension > 0.0) || size[axis] <= 0)
            continue;
        // The formula above solved for g. With a dimension of 100 and a block of 64 voxels over
        // the whole volume, position 0 gives 0.5 x 64 - 0.5 = 31.5.
        auto voxel = [&](double local) {
            return ((local / dimension + 0.5) - double(bbMin[axis])) / extent * double(size[axis]) - 0.5;
        };
        // One voxel of margin on each side against rounding; the upper end takes 2 because it is
        // excluded. In that example a box from -10 to 10 gives 25.1 and 37.9, so the range is 24
        // to 40, where the centres inside are 26 to 37.
        const double from = std::floor(voxel(low[axis])) - 1.0, to = std::ceil(voxel(high[axis])) + 2.0;
        if (!std::isfinite(from) || !std::isfinite(to))
            continue;
        // Clamped as doubles, since converting a value beyond int's range is undefined. A box past
        // the block's end has both ends clamped to the size, which makes the range empty and lets
        // the caller skip the block.
        range.first[axis] = int(std::clamp(from, 0.0, double(size[axis])));
        range.last[axis] = int(std::clamp(to, 0.0, double(size[axis])));
    }
    return range;
}

// Keeps one buffer between passes and sizes it for m_rayWords, which must be set and not 0. It is
// allocated anew when too small or more than four times too large: 32 MB kept serves a pass of 10
// MB but is replaced for one of 7 MB.
void OctreeDriver::BindRayStorage()
{
    const size_t bytes = m_rayWords * 4;
    if (m_rayStorage == 0)
        glGenBuffers(1, &m_rayStorage);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_rayStorage);
    if (KeptTooLarge(m_rayStorageBytes, bytes) || m_rayStorageBytes < bytes)
    {
        // New storage has undefined contents and reused storage holds the last pass's sums, so the
        // clear below is needed in both cases.
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(bytes), nullptr, GL_DYNAMIC_READ);
        m_rayStorageBytes = bytes;
    }
    // Zero bytes (the program adds into the words), as many as this pass reads.
    glClearBufferSubData(GL_SHADER_STORAGE_BUFFER, GL_R8UI, 0, GLsizeiptr(bytes), GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                         nullptr);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, m_rayStorage);
}

void OctreeDriver::ReleaseRayStorage()
{
    // The entry point is tested because GL functions are pointers that may not be loaded. The
    // fields are reset in any case, so a second call does nothing and the next pass allocates
    // anew.
    if (m_rayStorage != 0 && glDeleteBuffers != nullptr)
        glDeleteBuffers(1, &m_rayStorage);
    m_rayStorage = 0;
    m_rayStorageBytes = 0;
}

void OctreeDriver::ProcessIntensityVsDistance()
{
    const glm::vec2 samples = m_rayCaster->GetSampleCount();
    const size_t rays = size_t(samples.x) * size_t(samples.y);
    const size_t intervals = size_t(std::max(m_intervalCount, 0));
    // Limited to the words that were allocated, so the read stays inside the storage even if the
    // counts have changed since it was bound.
    const size_t words = std::min(rays * intervals * 2, m_rayWords);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_rayStorage);
    // The words are read where they lie; storage that cannot be mapped is copied out.
    const void* mapped = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(words * 4), GL_MAP_READ_BIT);
    const uint32_t* read = static_cast<const uint32_t*>(mapped);
    if (read == nullptr)
    {
        m_readBack.resize(words);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(words * 4), m_readBack.data());
        read = m_readBack.data();
    }
    // Word 0 of an interval is its sum, word 1 the count of the voxels summed.
    m_rayCaster->SetRayWords(read, words, rays, intervals);
    if (mapped != nullptr)
        glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // Clearing keeps the capacity, which is why the next test looks at the capacity and not at the
    // size.
    m_readBack.clear();
    // A large pass gives its memory back rather than holding it until the next one.
    if (KeptTooLarge(m_readBack.capacity() * 4, RayKeptBytes))
        std::vector<uint32_t>().swap(m_readBack);
    if (KeptTooLarge(m_rayStorageBytes, RayKeptBytes))
        ReleaseRayStorage();
}

// Turns the counters into the result of the current mode. Blocks, channels and bins are worked out
// again as in RunAnalysisPass, so the draw list, the channel count and the mode must not change
// between the dispatch and this call.
void OctreeDriver::ProcessHistogram()
{
    const size_t n = m_drawList.size();
    const int channels = std::clamp(m_channels, 1, 4);
    const int bins = m_histogramMode == 3 ? IdCount : 256;
    const size_t o = n * size_t(channels) * size_t(bins);
    if (o == 0)
        return;
    GLint bound = 0;
    // The buffer is a local of RunAnalysisPass, so its id is fetched from binding point 4, where
    // it is still bound.
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 4, &bound);
    m_readBack.resize(n + o);
    ReadStorage(GLuint(bound), 4, m_readBack);

    m_histogram.assign(size_t(bins), glm::vec4(0.0f));
    m_porosity = 0.0f;
    // The word behind the bins is summed by block weight. Below, the sum is divided by the
    // weighted total of the first channel, unless that total is 0.
    for (size_t k = 0; k < n; ++k)
        m_porosity += float(m_readBack[o + k]) * m_nodeWeights[k];
    glm::vec4 total(0.0f);
    const size_t perEntry = size_t(channels) * size_t(bins);
    for (size_t j = 0; j < o; ++j)
    {
        if (m_readBack[j] == 0)
            continue;
        // The index is taken apart into block, channel and bin. With 2 channels of 256 bins, j =
        // 1300 is block 1300 / 512 = 2 with 276 left over, which is channel 1, bin 20.
        const float value = float(m_readBack[j]) * m_nodeWeights[j / perEntry];
        const size_t v = j % perEntry;
        const size_t c = v / size_t(bins);
        m_histogram[v % size_t(bins)][int(c)] += value;
        total[int(c)] += value;
    }
    if (total[0] != 0.0f)
        m_porosity /= total[0];
    m_readBack.clear();
    m_nodeWeights.clear();

    if (m_histogramMode == 3)
    {
        // The program bins on the 16-bit scale; 8-bit values k land in bin 257 k and are
        // listed as k.
        const bool eightBit = Raster::GetBytesPerVoxel(m_rasterType) == uint64_t(channels);
        m_intensityList.clear();
        // Value 0 is left out, and the first channel alone decides which values are present.
        for (int b = 1; b < IdCount; ++b)
            if (m_histogram[size_t(b)].x > 0.0f)
                m_intensityList.push_back(uint16_t(eightBit ? b / 257 : b));
        m_histogramMode = 0;
        // The histogram now holds 65536 bins and not the 256 used for display, so it is not marked
        // ready.
        m_isHistogramReady = false;
        m_createHistogram = false;
        m_isIntensityListReady = true;
        if (VoxelProject* project = CurrentProject(m_core))
            project->CreateMeshByIntensity();
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        // A channel without counted voxels stays at zero instead of being divided by 0.
        if (total[c] == 0.0f)
            continue;
        for (glm::vec4& bin : m_histogram)
            bin[c] /= total[c];
    }
    // The mask statistics take the fractions, before the display scaling below.
    const std::vector<glm::vec4> fractions = m_histogram;
    if (m_histogramMode == 1 || m_histogramMode == 2)
    {
        // Both functions set the mode back to 0 but leave m_createHistogram set. The next call
        // therefore runs a plain pass, which shows the histogram under the new window or threshold
        // and clears the request.
        if (m_histogramMode == 1)
            ApplyAutoWindow(channels);
        else
            ApplyAutoThreshold(channels);
        // The volume action menu shows the new values; the peers get them.
        if (VoxelProject* project = CurrentProject(m_core))
            project->ShareAutomaticRenderChange();
    }
    else
    {
        m_averageIntensities = glm::vec4(0.0f);
        // The mean bin number, taken before the scaling below changes the fractions. Bin 0 adds
        // nothing but was part of the total, so half the voxels at 0 and half at 100 give 50.
        for (int b = 1; b < 256; ++b)
            m_averageIntensities += float(b) * m_histogram[size_t(b)];
        for (int c = channels; c < 4; ++c)
            m_averageIntensities[c] = -1.0f;
        for (glm::vec4& bin : m_histogram)
            for (int c = 0; c < 4; ++c)
                bin[c] = std::log2(100.0f * bin[c] + 1.0f) / std::log2(101.0f);
        m_isHistogramReady = true;
        m_createHistogram = false;
    }
    if (m_histogramOption)
    {
        if (VoxelProject* project = CurrentProject(m_core))
            project->UpdateMaskMVD(m_maskID, fractions);
        // The option holds for one histogram and is dropped once the statistics have been passed
        // on.
        m_histogramOption = false;
    }
}

void OctreeDriver::ApplyAutoWindow(int channels)
{
    // -4 and 0 encode fractions 0 and 1, so channels beyond the count keep the full range.
    glm::vec4 lows(-4.0f), highs(0.0f);
    const glm::vec2 p = m_saturatedPercentages;
    for (int c = 0; c < channels; ++c)
    {
        const float z = m_histogram[0][c];
        int low = 0, high = 255;
        // If each voxel of the channel is 0, nothing is left to measure and 1 - z below would
        // divide by zero. The window then stays at 0 to 255.
        if (z != 1.0f)
        {
            float sum = 0.0f;
            for (int b = 1; b <= 255; ++b)
            {
                const float fraction = m_histogram[size_t(b)][c];
                sum += fraction / (1.0f - z);
                // Shares are of the non-zero voxels, and low ends one bin below the occupied bin
                // that passes the limit. With a limit of 0.01, shares of 0.004 in bin 10 and 0.008
                // in bin 12 pass it at 12, so low is 11. If the limit is not passed, low stays 0.
                if (fraction > 0.0f && sum > p.x)
                {
                    low = b - 1;
                    break;
                }
            }
            if (low < 255)
            {
                float sum2 = 0.0f;
                bool found = false;
                // The same search from the top, stopping above low so that high stays greater than
                // low. Here the bin itself is taken: with a limit of 0.01, shares of 0.002 in bin
                // 250 and 0.02 in bin 240 give 240.
                for (int b = 255; b > low; --b)
                {
                    const float fraction = m_histogram[size_t(b)][c];
                    sum2 += fraction / (1.0f - z);
                    if (fraction > 0.0f && sum2 > p.y)
                    {
                        high = b;
                        found = true;
                        break;
                    }
                }
                if (!found)
                    high = 255;
            }
        }
        lows[c] = SliderValue(float(low) / 255.0f);
        highs[c] = SliderValue(float(high) / 255.0f);
    }
    // Set before the test for a render scheme, so that the following pass is a plain one even if
    // there is no scheme to write to.
    m_histogramMode = 0;
    m_isHistogramReady = false;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    if (RenderSchemes::Render::Parameter<glm::vec2>* window = render->FindVec2Parameter("Window"))
        window->value = channels < 2 ? glm::vec2(lows[0], highs[0]) : glm::vec2(-4.0f, 0.0f);
    if (render->IsOptionEnabled("COLORRGB"))
    {
        if (RenderSchemes::Render::Parameter<glm::vec4>* low = render->FindVec4Parameter("RGBA Window Low"))
            low->value = lows;
        if (RenderSchemes::Render::Parameter<glm::vec4>* high = render->FindVec4Parameter("RGBA Window High"))
            high->value = highs;
    }
}

void OctreeDriver::ApplyAutoThreshold(int channels)
{
    glm::vec4 lows(-4.0f);
    for (int c = 0; c < channels; ++c)
    {
        int t = 0;
        // A channel holding nothing but zeros has no histogram to split and keeps threshold 0.
        if (m_histogram[0][c] != 1.0f)
        {
            std::vector<double> fractions;
            // The search gets bins 1 to 255, so the number of zero voxels has no influence on the
            // threshold.
            for (int b = 1; b < 256; ++b)
                fractions.push_back(double(m_histogram[size_t(b)][c]));
            t = FindHistogramThreshold(fractions);
        }
        lows[c] = SliderValue(float(t) / 255.0f);
    }
    m_histogramMode = 0;
    m_isHistogramReady = false;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    if (RenderSchemes::Render::Parameter<glm::vec2>* threshold = render->FindVec2Parameter("Threshold"))
        threshold->value = glm::vec2(channels < 2 ? lows[0] : -4.0f, 0.0f);
    if (render->IsOptionEnabled("COLORRGB"))
    {
        if (RenderSchemes::Render::Parameter<glm::vec4>* low = render->FindVec4Parameter("RGBA Threshold Low"))
            low->value = lows;
        if (RenderSchemes::Render::Parameter<glm::vec4>* high = render->FindVec4Parameter("RGBA Threshold High"))
            high->value = glm::vec4(0.0f);
    }
}
