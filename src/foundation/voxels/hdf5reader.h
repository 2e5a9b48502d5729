#pragma once
// HDF5Reader reads Imaris ".ims" files: an HDF5 file holding a pyramid of up to eight
// resolution levels ("DataSet/ResolutionLevel L/TimePoint t/Channel c/Data", each a z, y, x
// data set of 8-, 16- or 32-bit integers or 32-bit floats), descriptive text attributes under
// "DataSetInfo", per-channel histograms and a scene of spot sets and filament skeletons. Any
// box of any level, time point and channel selection can be read. OpenHDF5 (readerfactory.h)
// builds, opens and wraps one in a DataProvider; GetNativeHDF5Reader reaches its own
// operations (spots, skeleton, unit, data-range usage).
//
// Reading is defensive: a box is clipped to the data set's extent and the part inside is read
// into place; whatever lies outside, or belongs to a missing level, time point or channel, is
// zero. A read that fails (a damaged chunk, a filter that fails) and a full-resolution data set
// that no longer opens give an invalid raster, so that a conversion fails rather than store
// zeros as the file's voxels. Attribute texts may be stored in any string shape (an array
// of characters, a fixed or variable-length string); anything else counts as missing. Scene
// tables of an unexpected shape are skipped.
//
// OpenFile refuses a file it would read wrong by throwing std::invalid_argument (or
// std::out_of_range for a size beyond an int) whose text is the reason: not HDF5 at all (also
// reported through the assertion facility, "Can not open file!"), no Imaris size attribute
// (DataSetInfo/Image's X, Y, Z, else the first channel group's ImageSizeX, Y, Z) or
// full-resolution level (naming the one missing), a full-resolution data set that does not
// open (damaged or missing) or is compressed by an HDF5 filter the library cannot load (naming
// it: LZ4 needs Debian's hdf5-filter-plugin), or voxels of a type it does not read (signed
// integers among them) or that differs between channels. HDF5's own printing of error stacks is off on every thread that calls the library;
// a data set of a coarser level that fails to open during block reads reads as zero and is
// logged once.
//
// Thread safety: block reads (ReadBlock, ReadBlockOfChannel) may run on several threads at
// once. This HDF5 build is not thread-safe, so every HDF5 call of every reader in the process
// is made under one process-wide lock (H5is_library_threadsafe decides); the copy into the
// raster runs outside it. OpenFile, SetIncludedChannels and the scene and histogram scans
// must not overlap block reads of the same reader.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/swcmanager/swcgraph.h"
#include "foundation/voxels/ireader.h"

class HDF5Reader : public IReader
{
public:
    // An empty reader: zero sizes, no file.
    HDF5Reader();
    // Closes the groups and the file.
    ~HDF5Reader() override;
    HDF5Reader(const HDF5Reader&) = delete;
    HDF5Reader& operator=(const HDF5Reader&) = delete;

    // Opens the file read-only and reads its levels, data type, frame count, size, channels,
    // extents and unit. Called once, before anything else. Throws as described above.
    void OpenFile(std::string path);

    // The box (offset, size in voxels of that level) of the selected channels (all when the
    // selection is empty; at most four are combined) at a frame and level. A level outside
    // 0 to GetResolutionLayersCount() - 1 raises "Wrong resolution layer" and reads zeros.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level) override;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    // One channel of the box, as R8, R16, R32 or RF; zero outside the data set; invalid when the
    // read fails.
    Raster ReadBlockOfChannel(glm::ivec3 offset, glm::ivec3 size, int frame, int channel, int level);

    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return m_frameCount; }
    using IReader::GetVoxelDimensions;
    // (ExtMax - ExtMin) / size per axis.
    glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    // The channels blocks combine, at most four.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    int GetResolutionLayersCount() const override { return m_resolutionLayers; }
    // "Channel n: <name>" for each channel c of the selection (every channel of the file, also
    // beyond four, when none is made), n = c + 1, the name taken from "DataSetInfo/Channel c"
    // (empty when missing).
    std::vector<std::string> GetChannelNames() override;
    // Stores the selection; an empty one means every channel of the file.
    void SetIncludedChannels(const std::vector<int>& channels) override;
    HDF5Reader* GetNativeHDF5Reader() override { return this; }

    // The highest histogram bin with a positive count, over every time point and channel read
    // by blocks, divided by 255: 1 when the top bin is used, 0 when nothing is.
    float GetDataRangeUsage();
    // One list per spot set "Points0", "Points1" ... (the scan ends at the first missing):
    // each spot relative to the volume's minimum corner, in the file's unit.
    std::vector<std::vector<glm::vec3>> GetCounts();
    // The filaments of every set "Filaments0", "Filaments1" ... as one graph. Vertex ids are
    // unique across sets (each set's ids follow the vertices of the sets before it); segments
    // naming a vertex outside their own set are dropped.
    SWCP::Graph GetSWCGraph();
    // The first word of the "Unit" attribute; "um" comes back as the Latin-1 micro sign and
    // "m" (bytes B5 6D).
    std::string GetUnits() const { return m_unit; }
    // (-ExtMin0, -ExtMin1, -ExtMin2).
    glm::vec3 GetOriginOffset() const { return m_originOffset; }
    // The channel groups of the file under level 0, time point 0.
    int GetFileChannelCount() const { return m_fileChannelCount; }

private:
    // The channels a block read returns, in order.
    std::vector<int> SelectedChannels() const;

    int64_t m_dataSetGroup = -1;
    int64_t m_infoGroup = -1;
    int64_t m_fileId = -1;
    glm::vec3 m_sizeAsFloats = glm::vec3(0.0f);
    glm::vec3 m_voxelSize = glm::vec3(0.0f);
    glm::vec3 m_originOffset = glm::vec3(0.0f);
    glm::ivec3 m_size = glm::ivec3(0);
    int m_frameCount = 0;
    int m_resolutionLayers = 0;
    std::string m_unit;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_fileChannelCount = 0;
    int m_channelCount = 0;
    // Whether a data set that failed to open during a block read has been reported.
    std::atomic<bool> m_warnedUnreadable{false};
};

// The openers of the HDF5 format for the reader registry.
struct ReaderOpeners;
ReaderOpeners HDF5ReaderOpeners();
