#pragma once
// ProjectExtractorReader serves the region of interest of the engine's main volume project as
// a volume source of its own: its size is the region's box in voxels (each axis rounded up),
// and a block is read from the project at full resolution, keeping the selected channels in
// selection order. The box, the project's voxel size and channel count are taken when the
// reader is built, so moving the box or closing the project later does not change what is
// read (the reader holds its own facade of the project file).
//
// Channels: before any selection, and for a selection as long as the project's channel
// count (whatever its order), blocks carry all the project's channels as stored. Any other
// selection extracts the listed channels; a selection of more than four keeps the first
// four. A selection naming a channel the project does not have is refused (logged; the
// previous selection stays).
//
// Without a main volume project the reader is empty (size (0, 0, 0), no frames).
//
// CopyColorsToROIProject copies a volume project's colour switch and the values of its
// current render, for one shader preset, into another project's store (the region project
// converted from this reader), mapped to the selected channels, under the keys the volume
// project reads for that preset.
//
// Thread safety: construct and select channels on the engine thread; ReadBlock may then run
// on several threads at once (the conversion's workers). CopyColorsToROIProject runs on the
// engine thread (it reads the source's render schemes).

#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "projectfileio/project.h"

class Core;
class DataProvider;
class VoxelProject;

class ProjectExtractorReader : public IReader
{
public:
    explicit ProjectExtractorReader(Core* core);
    ~ProjectExtractorReader() override;

    using IReader::ReadBlock;
    // Offset and size in voxels relative to the region's box.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    // The selection's length (at most 4); the project's channel count before a selection.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // Copies the colour settings of the source's preset to the region project, entry i of
    // each taken from the source's channel channels[i]. What cannot be mapped (a channel
    // beyond the colour-switch list or a value's components, a missing companion value, a
    // preset outside the presets) is skipped with a log line.
    static void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                                       std::vector<int>& channels);

    // The region's box (model units, from the volume's centre) as taken at construction.
    glm::vec3 GetRoiMin() const { return m_roiMin; }
    glm::vec3 GetRoiSize() const { return m_roiSize; }

private:
    ProjectIO::Project m_project;
    bool m_hasProject = false;
    int m_selectedChannelCount = 0;
    int m_channelCount = 0;
    glm::vec3 m_voxelSize{1.0f};
    glm::vec3 m_roiMin{0.0f};
    glm::vec3 m_roiSize{0.0f};
    glm::vec3 m_projectDimensions{0.0f};
    int m_frameCount = 0;
    int m_pyramidHeight = 0;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
};

// A provider over a new ProjectExtractorReader of the Core's main project.
DataProvider GetProjectExtractorDataProvider(Core* core);
