#pragma once
// LIFReader reads the images of LIF container files: a small header, an XML description in
// UTF-16LE, then named memory blocks of voxel data. The XML describes the container version
// (the width of each block's size field) and a tree of elements; every element with an image
// description and a non-empty memory block is one image, in the order of the tree (as readlif
// lists them). An image's voxels are the memory block its Memory element names by
// MemoryBlockID, never a block found by its place in the file.
//
// An image's description gives its channels (each with its resolution and byte offset) and its
// dimensions, each known by its DimID as the format describes them: 1 x, 2 y, 3 z, 4 t, 5
// emission wavelength, 6 rotation, 7 x-t slices, 8 t slices, 9 excitation wavelength, 10
// tiles of a mosaic. Each gives its number of elements, its physical Length and Unit, and its
// byte increment (BytesInc). The volume is x by y by z; an x-z image (z without y) is a plane
// of x by z, its rows the z positions; time points are frames. Of every other dimension the
// volume does not hold, index 0 is read and a warning names what was left out, except tiles:
// each tile of a mosaic is an entry of its own (image N, tile K: "N.K"), so that every tile can
// be chosen and none is taken silently. Without BytesInc, the block holds, slice by slice, the
// planes of every channel in turn, then the other dimensions in the description's order.
//
// The voxel size of an axis is |Length| / (n - 1), as readlif and the acquisition software
// give it (a negative Length is a stack recorded top-down; its planes stay in the stored order,
// as readlif gives them); an axis of one element has none and takes the x size, which a
// warning says.
//
// Every channel of an image is described (GetChannelNames names them all, also beyond the four
// a project holds); reads return the selected ones (SetIncludedChannels), the first four by
// default.
//
// Nothing read from the file is trusted: a header length, a block size or a name length
// beyond the bytes present, an unsupported container version, an image without channels or x
// dimension, a memory block that is missing or smaller than its image, or byte increments
// beyond the file make the open (or the selection of that image) fail with a logged error, and
// a reader whose image is not open describes an empty volume (size 0, no channels) and reads
// invalid rasters. A box or frame outside the volume reads as an invalid raster with a logged
// error, never as other bytes of the file.
//
// Thread safety: OpenFile, SelectEntry and SetIncludedChannels must complete before the first
// read. ReadBlock may run on several threads at once; the reads share the file's position and
// are serialised by the reader's lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <pugixml.hpp>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"
#include "sbframework/sbfilesystem/filehandle.h"

class LIFReader : public IReader
{
public:
    // One volume of the file that can be converted: an image, or one tile of a mosaic image.
    struct Entry
    {
        // "N" for image N (from 1, in the file's order), "N.K" for tile K of image N.
        std::string label;
        // The image's name and path in the file's tree, its size, channels, time points, bits
        // and the dimensions that are not stored.
        std::string description;
        int image = 0;
        int tile = 0;
    };

    LIFReader();
    LIFReader(const LIFReader&) = delete;
    LIFReader& operator=(const LIFReader&) = delete;
    ~LIFReader() override;

    // Opens the file, lists its entries and selects the first. Problems are logged, nothing
    // is thrown; Opened tells the outcome.
    void OpenFile(const std::string& path);
    bool Opened() const { return m_opened; }

    // Every entry of the file, in order (empty when the container could not be read).
    const std::vector<Entry>& GetEntries() const { return m_entries; }
    // Makes entry `index` the volume read, with every channel included; false (logged, the
    // reader describes an empty volume) when that image cannot be read.
    bool SelectEntry(size_t index);

    using IReader::ReadBlock;
    // Any box inside the volume, of the selected channels.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    // |Length| / (n - 1) along each axis, in the unit of the file's "Length" (metres in the
    // files the microscopes write).
    glm::vec3 GetVoxelDimensions() override;
    // The voxel size in micrometres, unit "\xB5m" (the micro sign in Latin-1, as the readers
    // hand units over), converted from the x dimension's "Unit" attribute (m, mm, um, nm;
    // metres when the file names none). A unit of another kind is handed over as the file
    // writes it, with GetVoxelDimensions unchanged.
    glm::vec3 GetPhysicalVoxelSize(std::string& unit) const;
    ProjectIO::DataType GetDataType() const override;
    // The selected channels, at most four.
    ProjectIO::Channels GetChannelsCount() const override;
    // "Channel n" (with the channel's LUT name, "Channel 2: Green") for each selected channel,
    // every channel of the image when none is selected.
    std::vector<std::string> GetChannelNames() override;
    // Channels of the image, in that order (at most four); an empty list selects all. A channel
    // the image does not have leaves the selection as it was (logged).
    void SetIncludedChannels(const std::vector<int>& channels) override;
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;

private:
    struct Block
    {
        uint64_t position = 0;
        uint64_t size = 0;
    };
    bool ReadMemoryBlocks(uint64_t fileSize);
    void ListEntries();
    // Describes the entry's image and tile; with `report`, logs what the volume leaves out.
    bool Describe(size_t image, int tile, bool report);
    std::vector<int> Selected() const;
    void Reset();

    SB::FileHandle m_file;
    std::string m_path;
    uint64_t m_fileSize = 0;
    int m_version = 0;
    pugi::xml_document m_document;
    // The elements holding an image, in the tree's order.
    std::vector<pugi::xml_node> m_images;
    std::vector<Entry> m_entries;
    // The entry whose left-out dimensions were last logged.
    size_t m_reportedEntry = SIZE_MAX;
    // The memory blocks by their name.
    std::map<std::string, Block> m_blocks;

    // The selected entry.
    bool m_opened = false;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_frameCount = 0;
    glm::ivec3 m_size{0, 0, 0};
    glm::vec3 m_voxelSize{0.0f, 0.0f, 0.0f};
    // The "Unit" attribute of the x dimension; empty when the file names none.
    std::string m_lengthUnit;
    // Bytes per sample; the byte steps along x, y, z and between frames; where the selected
    // tile (and index 0 of every other dimension) starts in the block; each channel's offset.
    uint64_t m_sampleBytes = 0;
    uint64_t m_step[3] = {0, 0, 0};
    uint64_t m_frameStep = 0;
    uint64_t m_start = 0;
    std::vector<uint64_t> m_channelStart;
    std::vector<std::string> m_channelNames;
    Block m_block;
    std::mutex m_mutex;
};

// The openers the registry installs for READER_FORMAT_LIF.
ReaderOpeners LIFReaderOpeners();
