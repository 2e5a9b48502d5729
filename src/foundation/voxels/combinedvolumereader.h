#pragma once
// CombinedVolumeReader presents the main project and the project attached beside it, each in
// its placement in the scene, as one multichannel volume resampled on a regular grid that
// covers both: its channels are the main project's followed by the attached project's, its
// frames run to the longer of the two, and every grid point of a block is sampled (nearest
// voxel) from each project at the point's scene position. A project shorter than the combined
// volume repeats its last frame. The volume converts like any other source
// (GetCombinedDataProvider).
//
// The grid: the scene box that encloses both projects' boxes; the sample magnitude is the
// number of grid points along its diagonal (initially the longer of the two projects'
// diagonals measured in their own voxels), so the grid is isotropic. Each project's box is
// taken as [min, max) per axis in its model coordinates: a point outside reads 0 in its
// channels.
//
// The reader opens its own facades of both project files and binds a block driver (without
// renderer) to each; placements, boxes and voxel sizes are taken once at construction, so
// later moves of either project do not change it. A reader built without both projects, with
// more than four channels in all (no voxel type holds them; logged) or with a box of no
// extent is empty: size (0, 0, 0).
//
// Thread safety: construct on the engine thread (it reads the projects' placements). After
// that ReadBlock keeps no state of its own and may run on several threads at once (the
// conversion's workers); SetSampleMagnitude must not run concurrently with reads.

#include <memory>

#include <glm/mat4x4.hpp>

#include "foundation/voxels/ireader.h"

class Core;
class DataProvider;

class CombinedVolumeReader : public IReader
{
public:
    explicit CombinedVolumeReader(Core* core);
    ~CombinedVolumeReader() override;

    using IReader::ReadBlock;
    // The grid's box of that frame; voxels in the combined element type, channels in
    // combined order. Samples keep their value: integers land unscaled in a wider type, and
    // float projects are sampled and stored as floats.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    // The wider of the two projects' element types (UINT8 < UINT16 < UINT32 < HALF_FLOAT <
    // FLOAT).
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    float GetSampleMagnitude() const override;
    // Changes the grid: a magnitude that is not finite or not above 0 is refused (logged,
    // nothing changes).
    void SetSampleMagnitude(float magnitude) override;

    // Scene-space corners of the grid's box and the distance between grid points.
    glm::vec3 GetSceneMin() const { return m_sceneMin; }
    glm::vec3 GetSceneMax() const { return m_sceneMax; }
    glm::vec3 GetStep() const { return m_step; }

private:
    struct Source;

    std::unique_ptr<Source> m_main;
    std::unique_ptr<Source> m_attached;
    glm::vec3 m_sceneMin;
    glm::vec3 m_sceneMax;
    glm::vec3 m_direction{0.0f};
    glm::vec3 m_step{0.0f};
    float m_sampleMagnitude = 0.0f;
    // Both projects present and the channels fit one raster type.
    bool m_usable = false;
};

// A provider over a new CombinedVolumeReader of the Core's projects.
DataProvider GetCombinedDataProvider(Core* core);
