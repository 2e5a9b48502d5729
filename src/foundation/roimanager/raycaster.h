#pragma once
// RayCaster is a project's ray-cast material analysis: a box in the volume (its transform: the
// three box axes scaled to the box's half sizes, then the centre, so the box is [-1, 1]^3 under
// its inverse) with a grid of rays along its second axis, and the intensity profiles along
// those rays that the octree driver's intensity-versus-distance pass measures. For now it holds
// what that pass reads and writes; the analysis itself and its preview join it here.
//
// Thread safety: none; engine thread only.

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class Core;

class RayCaster
{
public:
    explicit RayCaster(Core* core = nullptr) : m_core(core) {}
    Core* GetCore() const { return m_core; }
    // Per-frame step of the analysis; there are no sample sites to analyse yet.
    void Update(float) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

    using Table = std::vector<std::vector<float>>;

    glm::mat4 GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    void SetPreviewTransform(int mode, const glm::mat4& transform)
    {
        m_previewMode = mode;
        m_previewTransform = transform;
    }
    int GetPreviewMode() const { return m_previewMode; }
    glm::mat4 GetPreviewTransform() const { return m_previewTransform; }
    // Rays per box axis (first and third).
    glm::vec2 GetSampleCount() const { return m_sampleCount; }
    void SetSampleCount(glm::vec2 count) { m_sampleCount = count; }
    // Both counts = 0.8 x |2 c / voxelSize| (c the box's first axis), rounded half away from
    // zero and clamped to 1 ... 256.
    void ComputeSampleCount(glm::vec3 voxelSize)
    {
        const glm::vec3 c(m_transform[0]);
        const float n = std::round(0.8f * glm::length(2.0f * c / voxelSize));
        const float count = std::clamp(std::isfinite(n) ? n : 1.0f, 1.0f, 256.0f);
        m_sampleCount = glm::vec2(count);
    }
    // The three per-ray, per-interval tables of the last measurement: intensity sums, voxel
    // counts and shown-voxel counts (docs/mask-programs.md, IntenVsDis).
    void SetIntensityProfiles(Table sums, Table counts, Table shown)
    {
        m_profiles[0] = std::move(sums);
        m_profiles[1] = std::move(counts);
        m_profiles[2] = std::move(shown);
    }
    const Table& GetIntensityProfile(int i) const { return m_profiles[std::clamp(i, 0, 2)]; }
    // No preview is computed yet.
    bool CanDrawPreview() const { return false; }

private:
    Core* m_core = nullptr;
    int m_updateCount = 0;
    glm::mat4 m_transform = glm::mat4(1.0f);
    glm::mat4 m_previewTransform = glm::mat4(1.0f);
    int m_previewMode = 0;
    glm::vec2 m_sampleCount = glm::vec2(1.0f);
    Table m_profiles[3];
};
