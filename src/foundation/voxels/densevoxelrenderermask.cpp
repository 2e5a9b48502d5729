// The dense renderer's mask half: mask storage, edit requests and the compute passes that
// execute them (brush, clear, probe, relabel, dilation, count). The per-voxel rules of the
// programs are in docs/mask-programs.md.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/common.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>
#include <glm/vector_relational.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"

using SB::SetUniform;

namespace
{

// These storage buffer binding points must agree with the ones the compute programs declare. Each
// is set back to buffer 0 once the pass that uses it is done.
constexpr GLuint ProbeBinding = 5;
constexpr GLuint CountBinding = 3;
constexpr GLuint DilationCountBinding = 4;

// The layered flag (GL_TRUE) attaches the whole 3D texture rather than one slice, so a program can
// reach voxels at any depth. The R16UI format makes the program see raw 16-bit ids, or bit sets in
// overlapping mode.
void BindMaskImage(const VoxelGrid& grid, GLuint unit)
{
    glBindImageTexture(unit, grid.GetTextureId(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
}

// Counts are in work groups, not voxels. Negative counts are clamped to 0 first, because
// converting -1 to GLuint would ask for about four billion groups. A count of 0 on any axis is
// valid and runs nothing.
void DispatchGroups(glm::ivec3 groups)
{
    glDispatchCompute(GLuint(std::max(groups.x, 0)), GLuint(std::max(groups.y, 0)), GLuint(std::max(groups.z, 0)));
    // The mask is also read back (glGetTexImage) to be stored: that read needs the texture
    // update barrier to see the image stores.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT |
                    GL_BUFFER_UPDATE_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
}

// The division truncates, so the size must be a multiple of 4 on each axis or the last voxels are
// skipped: 6 voxels would give one group and leave two untouched. SetMaskSize rounds up to keep
// this true.
void DispatchOver(glm::ivec3 size)
{
    DispatchGroups(size / 4);
}

// How far the brush reaches from its centre along each axis of the model space: the radius for
// the sphere; for the cube (|rotation x d| <= radius per component, type 1 in the rotation's
// last diagonal element) the radius times the absolute row sums of the rotation's inverse,
// up to radius x sqrt 3 for a turned cube. False for a singular rotation.
bool BrushReach(float radius, const glm::mat4& brushRotation, glm::vec3& reach)
{
    reach = glm::vec3(radius);
    if (int(std::round(brushRotation[3][3])) != 1)
        return true;
    const glm::mat3 rotation(brushRotation);
    if (glm::determinant(rotation) == 0.0f)
        return false;
    // A cube point d satisfies d = inverse x y with each component of y within the radius, so the
    // largest d on an axis is the radius times that row's absolute sum. With radius 10 and a 45
    // degree turn about z, x and y reach 10 x (0.707 + 0.707) = 14.1 and z stays at 10.
    const glm::mat3 inverse = glm::inverse(rotation);
    for (int axis = 0; axis < 3; ++axis)
        reach[axis] =
            radius * (std::fabs(inverse[0][axis]) + std::fabs(inverse[1][axis]) + std::fabs(inverse[2][axis]));
    return true;
}

// Gives the next multiple of 4, the edge of one work group: 5 becomes 8, 8 stays 8, and zero or
// negative input becomes 0.
int RoundUp4(int v)
{
    return v <= 0 ? 0 : (v + 3) / 4 * 4;
}

SB::Shader* LoadMaskProgram(const char* name)
{
    return SB::ShaderManager::GetInstance().GetComputeShader(std::string(name) + ".cs");
}

} // namespace

// Needs a current GL context. Both grids start as empty 4x4x4 textures, one work group in size, so
// they can be bound before a real mask size is known; RunMaskCompute reallocates them when their
// size differs from the mask size.
void DenseVoxelRenderer::InitMaskPrograms()
{
    m_carve = LoadMaskProgram("Carve");
    m_mask = LoadMaskProgram("Mask");
    m_count = LoadMaskProgram("Count");
    m_histogram = LoadMaskProgram("Histogram");
    m_colocal = LoadMaskProgram("Colocal");
    m_intenVsDis = LoadMaskProgram("IntenVsDis");
    m_dilate = LoadMaskProgram("Dilate");
    m_maskOctreeProgram = SB::ShaderManager::GetInstance().GetComputeShader("MaskOctree.cs");

    m_maskGrid = std::make_unique<VoxelGrid>();
    m_maskGrid->Create();
    m_maskGrid->Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4)));
    m_scratchGrid = std::make_unique<VoxelGrid>();
    m_scratchGrid->Create();
    m_scratchGrid->Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4)));
    glGenBuffers(1, &m_countBuffer);
}

// Also needs the GL context. Zeroing the buffer name makes a second call harmless.
void DenseVoxelRenderer::ReleaseMaskResources()
{
    if (m_countBuffer != 0)
        glDeleteBuffers(1, &m_countBuffer);
    m_countBuffer = 0;
    m_maskOperations.clear();
    m_maskRaster.reset();
}

// --- Storage ---------------------------------------------------------------------------------------

void DenseVoxelRenderer::SetMaskSize(glm::ivec3 size)
{
    // Only records the size. The texture keeps its old size until ResetMask is called, or until
    // RunMaskCompute notices the difference.
    m_maskSize = glm::ivec3(RoundUp4(size.x), RoundUp4(size.y), RoundUp4(size.z));
}

VoxelGrid DenseVoxelRenderer::GetMaskGrid() const
{
    return m_maskGrid ? *m_maskGrid : VoxelGrid();
}

// With keep set and a raster present, the stored voxels are uploaded again, which drops whatever
// the passes wrote to the texture since; otherwise the mask starts empty at the current size. The
// raster is prepared even when there is no grid yet.
void DenseVoxelRenderer::ResetMask(bool keep)
{
    if (!keep || !m_maskRaster)
        m_maskRaster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R16, m_maskSize));
    if (!m_maskGrid)
        return;
    m_maskGrid->Upload(*m_maskRaster);
    // Voxels hold labels, so they must not be interpolated: halfway between ids 2 and 4 lies 3, a
    // different mask.
    m_maskGrid->SetFilter(GL_NEAREST);
}

// The scratch grid is the second image of the clear, relabel, probe and dilation passes. Passing
// false shrinks it to 4x4x4 to give back its memory; the passes that need it enlarge it again on
// demand.
void DenseVoxelRenderer::ResetOverlapMask(bool full)
{
    if (!m_scratchGrid)
        return;
    m_scratchGrid->Upload(Raster::ConstructEmpty(Raster::R16, full ? m_maskSize : glm::ivec3(4)));
    m_scratchGrid->SetFilter(GL_NEAREST);
}

// In overlapping mode a voxel holds a set of masks, one bit each, so id 5 becomes 1 << 4 = 16 and
// id 16 becomes 0x8000. Ids above 16 have no bit in 16 and give 0. Without overlap the id is
// stored as it is.
uint16_t DenseVoxelRenderer::EncodeMaskID(uint16_t id) const
{
    if (!m_overlappingMasks || id == 0)
        return id;
    return id <= 16 ? uint16_t(1u << (id - 1)) : 0;
}

void DenseVoxelRenderer::SetCurrentMaskID(uint16_t id)
{
    if (m_overlappingMasks && id > 16)
    {
        // An id without a bit would paint nothing (or erase): keep the previous id.
        Print(LOG_WARNING, "Mask id %u has no bit in overlapping mode (ids 1 to 16); the current id stays",
              unsigned(id));
        return;
    }
    // The encoded form is kept, so this value depends on the overlap mode at the time of the call
    // and must not be encoded again.
    m_currentMaskId = EncodeMaskID(id);
}

void DenseVoxelRenderer::SetMaskRoiTransform(const glm::vec3& boxMin, const glm::vec3& boxMax, bool identity)
{
    if (identity)
    {
        m_roiTransform = glm::mat4(1.0f);
        m_roiInverseTransform = glm::mat4(1.0f);
        return;
    }
    // Scaling applies first, then the translation, so the unit cube maps onto the box: (0,0,0)
    // goes to boxMin and (1,1,1) to boxMax. The inverse is stored because BrushGroups needs to go
    // from the volume back into the mask.
    m_roiTransform = glm::scale(glm::translate(glm::mat4(1.0f), boxMin), boxMax - boxMin);
    m_roiInverseTransform = glm::inverse(m_roiTransform);
}

// --- Requests --------------------------------------------------------------------------------------

void DenseVoxelRenderer::PaintMask(const glm::vec3& position, float radius, bool erase, int32_t brushType)
{
    m_maskEnabled = true;
    m_brushPosition = position;
    m_brushRadius = radius;
    m_erase = erase;
    // The brush type travels in the last diagonal element of the rotation, which a pure rotation
    // does not use. BrushReach reads it from there, and the programs receive it inside
    // u_iCubeRotation.
    m_brushRotation[3][3] = float(brushType);
    m_computePending = true;
}

// Only records the request; the next compute pass does the clearing. An id that encodes to 0
// leaves no clear request behind.
void DenseVoxelRenderer::ClearMaskID(uint16_t id)
{
    m_maskEnabled = true;
    m_clearMaskId = EncodeMaskID(id);
    m_computePending = true;
}

// Type 0 picks the source id under the brush, type 1 picks a target id and then relabels source to
// target, and type 2 clears the id it finds. The usual order is therefore a type 0 probe followed
// by type 1.
void DenseVoxelRenderer::ProbeMask(const glm::vec3& position, float radius, int32_t type)
{
    m_probe = true;
    m_probeSelectTarget = type == 1;
    m_probeDelete = type == 2;
    // RunMaskCompute accepts a found target only while the stored one is 0, so a target left from
    // an earlier probe has to be dropped here.
    if (type == 1)
        m_probeTargetId = 0;
    m_brushPosition = position;
    m_brushRadius = radius;
    m_computePending = true;
}

// A source of 0 is ignored, since 0 stands for no mask. The target may be 0: the third component
// that RunMaskCompute sends with the pair marks the request as a relabel by itself.
void DenseVoxelRenderer::SetRelabelPair(int32_t from, int32_t to)
{
    if (from == 0)
        return;
    m_relabelPending = true;
    m_relabelPair[0] = from;
    m_relabelPair[1] = to;
    m_computePending = true;
}

void DenseVoxelRenderer::QueueMaskOperation(const MaskOperation& operation)
{
    // The queued form carries an 8-bit id: a larger id would paint another mask.
    if ((operation.flags & 0xFF) != (operation.flags & 0xFFFF))
        Print(LOG_WARNING, "Queued mask operation: id %d does not fit in 8 bits and is cut to %d",
              operation.flags & 0xFFFF, operation.flags & 0xFF);
    m_maskOperations.push_back(operation);
}

void DenseVoxelRenderer::ClearMaskOperations()
{
    m_maskOperations.clear();
}

bool DenseVoxelRenderer::HasQueuedMaskOperations() const
{
    return !m_maskOperations.empty();
}

// Starts the three-step cycle of RunDilationStep at its first step. The steps run from
// RunMaskCompute, one per call, and only when no other compute request is pending.
void DenseVoxelRenderer::StartDilation(int32_t channel, const glm::vec2& thresholds)
{
    m_dilationState = 1;
    m_dilationChannel = channel;
    m_dilationThresholds = thresholds;
}

void DenseVoxelRenderer::SetDilationCountLimit(uint16_t id)
{
    if (id == 0)
    {
        m_hasCountLimit = false;
        return;
    }
    // The limit is a snapshot of the id's voxel count from the last CountMaskVoxels. It does not
    // follow later counts, and an id with no entry gets a limit of 0.
    m_countLimit = id < m_maskIdCounts.size() ? m_maskIdCounts[id] : 0;
    m_hasCountLimit = true;
}

void DenseVoxelRenderer::SetApplyToAllBlocks(bool on)
{
    m_applyToAllBlocks = on;
    // RunMaskBlockCompute leaves the clear id set so that the same clear reaches every block;
    // switching the mode off is what ends that clear.
    if (!on)
        m_clearMaskId = 0;
}

// --- Passes ----------------------------------------------------------------------------------------

uint16_t DenseVoxelRenderer::DominantId(const std::vector<uint32_t>& counts)
{
    uint16_t best = 0;
    uint32_t bestCount = 0;
    // Counting starts at 1 so that unlabelled voxels cannot win. A tie goes to the lower id:
    // counts {9, 3, 7, 7} give 2. The result is 0 when no labelled voxel was counted.
    for (size_t id = 1; id < counts.size() && id < size_t(MaskIdCount); ++id)
    {
        if (counts[id] > bestCount)
        {
            bestCount = counts[id];
            best = uint16_t(id);
        }
    }
    return best;
}

// The buffer has one zeroed 32-bit counter per id. Each buffer made here must go through
// ReadProbeBuffer once, which also deletes it.
uint32_t DenseVoxelRenderer::CreateProbeBuffer()
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    const std::vector<uint32_t> zeros(MaskIdCount, 0u);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(zeros.size() * 4), zeros.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, ProbeBinding, buffer);
    return buffer;
}

std::vector<uint32_t> DenseVoxelRenderer::ReadProbeBuffer(uint32_t buffer)
{
    std::vector<uint32_t> counts(MaskIdCount, 0u);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    // This read waits for the GPU to finish the dispatch, so a probe costs a stall that painting
    // does not. The buffer update barrier in DispatchGroups is what makes the shader's counts
    // visible here.
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(counts.size() * 4), counts.data());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, ProbeBinding, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    GLuint name = buffer;
    glDeleteBuffers(1, &name);
    return counts;
}

void DenseVoxelRenderer::SetBrushUniforms(SB::Shader* program)
{
    SetUniform(program, "u_position", m_brushPosition);
    SetUniform(program, "u_scale", glm::vec3(1.0f) / m_volumeExtent);
    SetUniform(program, "u_radius", m_brushRadius);
    SetUniform(program, "u_erase", m_erase ? 1 : 0);
    SetUniform(program, "u_eraseCurrent", ConfigManager::m_variables.GetBoolVariable("eraseCurrentMask") ? 1 : 0);
    // Uniforms keep their values between dispatches of the same program, so the flag left by an
    // earlier clear has to be reset for a brush pass.
    SetUniform(program, "u_clear", 0);
    SetUniform(program, "u_maskID", unsigned(m_currentMaskId));
    SetUniform(program, "u_roiTransform", m_roiTransform);
    SetUniform(program, "u_iCubeRotation", m_brushRotation);
    SetUniform(program, "u_voxels", 0);
}

// Finds the block of work groups that covers the brush, or returns false when it cannot be bounded
// and the caller must run over the whole mask. For a 64-voxel mask with extent 64, an identity
// region and a radius 4 sphere at the origin, the indices span 27.5 to 35.5, widened to 26 to 37:
// first group 6, count 4 instead of 16 per axis.
bool DenseVoxelRenderer::BrushGroups(glm::ivec3& first, glm::ivec3& count) const
{
    glm::vec3 reach(0.0f);
    if (!BrushReach(m_brushRadius, m_brushRotation, reach))
        return false;
    // Model space x = (r - 0.5) x extent, r = region transform x q, voxel g at q = (g + 0.5) / size:
    // the corners of the reach box taken back into voxel indices.
    const glm::vec3 size(m_maskSize);
    glm::vec3 low(std::numeric_limits<float>::max());
    glm::vec3 high(-std::numeric_limits<float>::max());
    for (int corner = 0; corner < 8; ++corner)
    {
        glm::vec3 x = m_brushPosition;
        for (int axis = 0; axis < 3; ++axis)
            x[axis] += (corner >> axis) & 1 ? reach[axis] : -reach[axis];
        const glm::vec3 r = x / m_volumeExtent + 0.5f;
        const glm::vec3 q = glm::vec3(m_roiInverseTransform * glm::vec4(r, 1.0f));
        const glm::vec3 g = q * size - 0.5f;
        low = glm::min(low, g);
        high = glm::max(high, g);
    }
    // One voxel more on each side: the shader rounds its own way.
    constexpr float kLimit = 1.0e9f;
    // The negated comparison also rejects NaN, which a region box with no thickness can produce
    // through its inverse. It must come before the integer conversions below, which are undefined
    // for values that do not fit.
    for (int axis = 0; axis < 3; ++axis)
        if (!(std::fabs(low[axis]) < kLimit) || !(std::fabs(high[axis]) < kLimit))
            return false;
    const glm::ivec3 groups = (m_maskSize + 3) / 4;
    const glm::ivec3 firstVoxel = glm::max(glm::ivec3(glm::floor(low)) - 1, glm::ivec3(0));
    const glm::ivec3 lastVoxel = glm::min(glm::ivec3(glm::ceil(high)) + 1, m_maskSize - 1);
    first = firstVoxel / 4;
    count = glm::max(glm::min(lastVoxel / 4 + 1, groups) - first, glm::ivec3(0));
    // A brush wholly outside the mask must give no groups. The count alone does not ensure this: a
    // last voxel of -1 divides to group 0 and would still yield one group.
    if (glm::any(glm::lessThan(lastVoxel, firstVoxel)))
        count = glm::ivec3(0);
    return true;
}

// Runs at most one step per call: a pending request first, otherwise one dilation step. Callers
// must keep calling it, since a target probe and a dilation need several calls to finish.
void DenseVoxelRenderer::RunMaskCompute()
{
    if (m_maskOctreeMode || !m_maskGrid)
        return;
    if (!m_maskEnabled)
    {
        m_maskGrid->Bind(6);
        return;
    }
    // A new mask size takes effect here and starts with an empty mask. The pending flag is left
    // set, so the request runs on the next call.
    if (m_maskGrid->GetSize() != m_maskSize)
    {
        ResetMask(false);
        return;
    }
    if (m_computePending)
    {
        // Must be worked out before the clear id is reset below, or a clear would run without its
        // scratch image.
        const bool needsScratch = m_relabelPending || m_probe || m_clearMaskId != 0;
        m_computePending = false;
        BindMaskImage(*m_maskGrid, 0);
        GLuint probeBuffer = 0;
        if (m_probe)
            probeBuffer = CreateProbeBuffer();
        SB::Shader* program = m_carve;
        program->Use();
        SetUniform(program, "u_overlap", m_overlappingMasks ? 1 : 0);
        const bool clearing = m_clearMaskId != 0;
        if (clearing)
        {
            SetUniform(program, "u_clear", 1);
            SetUniform(program, "u_maskID", unsigned(m_clearMaskId));
            m_clearMaskId = 0;
        }
        else
        {
            SetBrushUniforms(program);
        }
        SetUniform(program, "u_probe", m_probe ? 1 : 0);
        glm::uvec3 pair(0u);
        // Only a target probe relabels: a plain or delete probe that left both ids set must
        // not relabel again.
        if (m_probe)
            pair = glm::uvec3(m_probeSourceId, m_probeSelectTarget ? m_probeTargetId : 0u, 0u);
        else if (m_relabelPending)
            pair = glm::uvec3(unsigned(m_relabelPair[0]), unsigned(m_relabelPair[1]), 1u);
        const GLint pairLocation = program->GetParameter("u_idPair").location;
        if (pairLocation >= 0)
            glUniform3ui(pairLocation, pair.x, pair.y, pair.z);
        if (needsScratch)
        {
            if (m_scratchGrid->GetSize() != m_maskSize)
                ResetOverlapMask(true);
            BindMaskImage(*m_scratchGrid, 1);
            m_relabelPending = false;
        }
        // A paint, an erase or a plain probe changes or counts only voxels inside the brush: the
        // pass runs over the groups covering its reach. A clear or a relabel covers the mask.
        const bool brushOnly = !clearing && pair.z == 0u && (pair.x == 0u || pair.y == 0u);
        glm::ivec3 first(0);
        glm::ivec3 groups = m_maskSize / 4;
        if (brushOnly && !BrushGroups(first, groups))
        {
            first = glm::ivec3(0);
            groups = m_maskSize / 4;
        }
        // The offset is in voxels, four per group. It is set for full passes too, because the
        // program would otherwise keep the offset of the previous brush stroke.
        const GLint offsetLocation = program->GetParameter("u_offset").location;
        if (offsetLocation >= 0)
            glUniform3i(offsetLocation, first.x * 4, first.y * 4, first.z * 4);
        DispatchGroups(groups);
        if (!m_probe)
            return;
        const uint16_t found = DominantId(ReadProbeBuffer(probeBuffer));
        if (m_probeSelectTarget)
        {
            if (m_probeSourceId != 0 && m_probeTargetId == 0)
            {
                m_probeTargetId = found;
                if (found == 0)
                    m_probe = m_probeSelectTarget = false;
                else
                    m_computePending = true;
            }
            else
            {
                m_probe = m_probeSelectTarget = false;
            }
        }
        else if (m_probeDelete)
        {
            // The probe ends before the clear is requested, so the next call runs a plain clear of
            // the found id.
            m_probe = m_probeDelete = false;
            m_probeTargetId = found;
            if (found != 0)
                ClearMaskID(found);
        }
        else
        {
            m_probe = false;
            m_probeSourceId = found;
        }
        return;
    }
    if (m_dilationState != 0)
        RunDilationStep();
}

// Steps go 1, 2, 3 and back to 1, one per call, until dilation is no longer allowed. The mask is
// image 0 in step 1; in steps 2 and 3 the scratch grid is image 0 and the mask image 1. Only step
// 2 sets u_dilate.
void DenseVoxelRenderer::RunDilationStep()
{
    if (!m_allowDilation)
    {
        m_dilationState = 0;
        return;
    }
    if (m_scratchGrid->GetSize() != m_maskSize)
        ResetOverlapMask(true);
    SB::Shader* program = m_dilate;
    program->Use();
    SetUniform(program, "u_dilate", m_dilationState == 2 ? 1 : 0);
    const glm::ivec3 maxCoords = (m_maskRaster ? m_maskRaster->GetSize() : m_maskSize) - glm::ivec3(1);
    const GLint maxLocation = program->GetParameter("u_maxCoords").location;
    if (maxLocation >= 0)
        glUniform3i(maxLocation, maxCoords.x, maxCoords.y, maxCoords.z);
    if (m_dilationState == 2)
    {
        if (m_maskIdCounts.size() != size_t(MaskIdCount))
            m_maskIdCounts.assign(MaskIdCount, 0u);
        // The counters start from the last CPU counts, or from zero if nothing was counted, so the
        // program can compare them with the limit. They are not read back here; CountMaskVoxels
        // refreshes them after step 3.
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_countBuffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(m_maskIdCounts.size() * 4), m_maskIdCounts.data(),
                     GL_DYNAMIC_READ);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, DilationCountBinding, m_countBuffer);
        SetUniform(program, "u_countLimit", unsigned(m_countLimit));
        SetUniform(program, "u_hasCountLimit", m_hasCountLimit ? 1 : 0);
        BindMaskImage(*m_maskGrid, 1);
        BindMaskImage(*m_scratchGrid, 0);
        const bool currentOnly = ConfigManager::m_variables.GetBoolVariable("dilateCurrentMask");
        // Each loaded block gets its own dispatch over the whole mask, with its bounds in u_bbMin
        // and u_bbMax. Its texture sits on unit 2, the value given to u_voxels.
        for (const DilationBlock& block : m_dilationBlocks)
        {
            glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_3D, block.texture);
            SetUniform(program, "u_roiTransform", m_roiTransform);
            SetUniform(program, "u_bbMin", glm::vec3(block.min[0], block.min[1], block.min[2]));
            SetUniform(program, "u_bbMax", glm::vec3(block.max[0], block.max[1], block.max[2]));
            SetUniform(program, "u_thresholds", m_dilationThresholds);
            SetUniform(program, "u_channel", m_dilationChannel);
            SetUniform(program, "u_maskID", currentOnly ? unsigned(m_currentMaskId) : 0u);
            SetUniform(program, "u_dirLock", ConfigManager::m_variables.GetIntVariable("dilateDirLock"));
            SetUniform(program, "u_voxels", 2);
            DispatchOver(m_maskSize);
            glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_3D, 0);
        }
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, DilationCountBinding, 0);
        m_dilationState = 3;
        return;
    }
    BindMaskImage(*m_maskGrid, m_dilationState == 1 ? 0 : 1);
    BindMaskImage(*m_scratchGrid, m_dilationState == 1 ? 1 : 0);
    DispatchOver(m_maskSize);
    if (m_dilationState == 1)
    {
        m_dilationState = 2;
        return;
    }
    m_dilationState = 1;
    CountMaskVoxels();
}

void DenseVoxelRenderer::ProcessMaskOperationQueue()
{
    const bool erase = m_erase;
    const uint16_t clearId = m_clearMaskId;
    const uint16_t currentId = m_currentMaskId;
    std::vector<MaskOperation> operations;
    // The queue is emptied before any operation runs, so each operation is executed from this
    // local list and the member is free for new requests.
    operations.swap(m_maskOperations);
    for (const MaskOperation& operation : operations)
    {
        m_brushPosition = glm::vec3(operation.position[0], operation.position[1], operation.position[2]);
        m_brushRadius = operation.radius;
        std::memcpy(&m_brushRotation[0][0], operation.rotation, sizeof(operation.rotation));
        m_computePending = m_maskEnabled = true;
        // The low 8 bits of the flags are the id, bit 9 erases, bit 10 clears and bit 12 turns
        // u_paintVisible off. For example 0x203 erases with id 3, and 0x405 clears id 5.
        const uint16_t id = uint16_t(operation.flags & 0xFF);
        if (operation.flags & (1 << 10))
        {
            m_clearMaskId = EncodeMaskID(id);
        }
        else
        {
            m_clearMaskId = 0;
            m_currentMaskId = EncodeMaskID(id);
        }
        m_erase = (operation.flags & (1 << 9)) != 0;
        if (m_carve)
        {
            m_carve->Use();
            SetUniform(m_carve, "u_paintVisible", (operation.flags & (1 << 12)) ? 0 : 1);
        }
        RunMaskCompute();
    }
    // The loop borrows the members that interactive painting uses; the erase flag, clear id and
    // current id go back to what they were before the queue ran.
    m_erase = erase;
    m_clearMaskId = clearId;
    m_currentMaskId = currentId;
}

// Runs the mask pass for one block of a volume split into blocks. It returns true only when a
// probe was read back, and false for a paint or a clear.
bool DenseVoxelRenderer::RunMaskBlockCompute(const glm::vec3 block[2], const glm::vec3 volume[2],
                                             const glm::vec3 roi[2])
{
    SB::Shader* program = m_maskOctreeProgram;
    if (!program)
        return false;
    GLuint probeBuffer = 0;
    if (m_probe)
        probeBuffer = CreateProbeBuffer();
    program->Use();
    SetUniform(program, "u_overlap", m_overlappingMasks ? 1 : 0);
    SetUniform(program, "u_sampleMode", 0u);
    if (m_clearMaskId != 0)
    {
        SetUniform(program, "u_clear", 1);
        SetUniform(program, "u_maskID", unsigned(m_clearMaskId));
    }
    else
    {
        const glm::vec3 size = volume[1] - volume[0];
        // Bounds are passed as fractions of the volume: in a volume from 0 to 100, a block from 25
        // to 50 becomes 0.25 to 0.5.
        SetUniform(program, "u_bbMin", (block[0] - volume[0]) / size);
        SetUniform(program, "u_bbMax", (block[1] - volume[0]) / size);
        SetUniform(program, "u_roibbMin", (glm::floor(roi[0]) - volume[0]) / size);
        SetUniform(program, "u_roibbMax", (roi[1] - volume[0]) / size);
        SetBrushUniforms(program);
    }
    SetUniform(program, "u_probe", m_probe ? 1 : 0);
    const GLint pairLocation = program->GetParameter("u_idPair").location;
    if (pairLocation >= 0)
    {
        if (m_applyToAllBlocks)
            glUniform2ui(pairLocation, m_probeSourceId, m_probeTargetId);
        else
            glUniform2ui(pairLocation, 0u, 0u);
    }
    DispatchOver(m_maskSize);
    if (!m_probe)
        return false;
    const uint16_t found = DominantId(ReadProbeBuffer(probeBuffer));
    if (m_probeSelectTarget)
    {
        if (m_probeSourceId != 0 && m_probeTargetId == 0)
        {
            m_probeTargetId = found;
            // A target equal to the source leaves nothing to relabel. Otherwise the completed flag
            // makes IsBlockOutsideBrush skip the remaining blocks.
            if (found != 0 && found != m_probeSourceId)
                m_probeComplete = true;
            else
                m_probeSelectTarget = false;
        }
        else
        {
            m_probeSelectTarget = false;
        }
    }
    else if (m_probeDelete)
    {
        m_probeDelete = false;
        if (found != 0)
        {
            m_computePending = m_maskEnabled = true;
            m_clearMaskId = EncodeMaskID(found);
            m_probeComplete = true;
        }
    }
    else
    {
        m_probeSourceId = found;
    }
    m_probe = false;
    return true;
}

bool DenseVoxelRenderer::IsBlockOutsideBrush(const glm::vec3 block[2]) const
{
    if (m_probeComplete)
        return true;
    if (m_applyToAllBlocks)
        return false;
    // The cube's corners reach beyond the margin of radius x sqrt 2 kept around the brush: a
    // block they touch must be painted.
    glm::vec3 reach(0.0f);
    // Without a usable rotation the reach is unknown, so the block counts as touched and is
    // processed rather than missed.
    if (!BrushReach(m_brushRadius, m_brushRotation, reach))
        return false;
    const glm::vec3 r =
        glm::max(reach, glm::vec3(m_roiTransform[3][3] > 0.0f ? m_brushRadius * 1.4142135f : m_brushRadius));
    const glm::vec3 low = m_brushPosition - r;
    const glm::vec3 high = m_brushPosition + r;
    for (int axis = 0; axis < 3; ++axis)
    {
        // The boxes are apart as soon as one axis separates them, and merely touching counts as
        // apart. With a sphere of radius 2 at 10 the margin is 2.83, so a block ending at 7 is
        // skipped and one ending at 8 is not.
        if (low[axis] >= block[1][axis] || block[0][axis] >= high[axis])
            return true;
    }
    return false;
}

void DenseVoxelRenderer::CountMaskVoxels()
{
    if (!m_count || !m_maskGrid)
        return;
    // Zeros are uploaded first, so each count starts afresh instead of adding to the last one. The
    // same vector then receives the result and feeds the dilation limit.
    m_maskIdCounts.assign(MaskIdCount, 0u);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_countBuffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(m_maskIdCounts.size() * 4), m_maskIdCounts.data(),
                 GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, CountBinding, m_countBuffer);
    m_maskGrid->Bind(6);
    SB::Shader* program = m_count;
    program->Use();
    // Both samplers read the mask texture on unit 6, so no image volume is needed. The box is the
    // full unit cube and the region transform the identity.
    SetUniform(program, "u_voxels", 6);
    SetUniform(program, "u_mask", 6);
    SetUniform(program, "u_bbMin", glm::vec3(0.0f));
    SetUniform(program, "u_bbMax", glm::vec3(1.0f));
    SetUniform(program, "u_roiITransform", glm::mat4(1.0f));
    SetUniform(program, "u_listItem", 0);
    SetUniform(program, "u_overlapMask", 0);
    for (const char* name : {"u_intensity", "u_contrast", "u_threshold_high", "u_window_high"})
        SetUniform(program, name, glm::vec4(1.0f));
    for (const char* name : {"u_threshold_low", "u_window_low"})
        SetUniform(program, name, glm::vec4(0.0f));
    DispatchOver(m_maskGrid->GetSize());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_countBuffer);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(m_maskIdCounts.size() * 4), m_maskIdCounts.data());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, CountBinding, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}
