#pragma once
// CZIReader reads CZI files: a sequence of segments (file header, XML metadata, sub-block
// directory, sub-blocks), each opened by a 32-byte header naming its kind. OpenFile reads the
// file header, the XML metadata and the sub-block directory once, checking every position,
// count and size against the bytes present; ReadBlock places the overlapping part of every
// sub-block of the requested frame and channels into one zero-filled raster per channel.
// OpenCZI (readerfactory.h) builds, opens and wraps one in a DataProvider.
//
// What the volume is, as the format's peers read it:
// - Only level-0 sub-blocks are read: one whose stored X or Y size differs from its logical
//   size is a pyramid (down-scaled) sub-block and is left out, with one warning.
// - Scenes (dimension S) are separate images: one scene is read, the first unless SetScene
//   chose another before OpenFile; where the file holds several, a warning names the others.
// - The X and Y extent is the bounding box of the scene's level-0 sub-blocks, each placed
//   relative to the box's corner (sub-blocks start at stage coordinates, tiles at negative
//   ones), rows in the file's order. Tiles (dimension M) are placed by their X and Y; where
//   they overlap, the later one in M order (then directory order) wins.
// - Z slices, time points (T) and channels (C) come from the sub-blocks' indices, counted
//   from the lowest; Information/Image's SizeZ, SizeT and SizeC must agree with them (a
//   channel or time point counted without a sub-block reads zero, said in a warning). Any
//   other dimension (H, B, R, I, V, ...) that holds more than one index is read at its
//   lowest index, said in one warning line per dimension; sub-blocks of other indices never
//   overwrite it.
// - The pixel type is Information/Image's PixelType (else the directory's), which every
//   directory entry must repeat: Gray8, Gray16 and Gray32 are one channel; Bgr24 and Bgr48
//   are read as three channels red, green, blue (as the TIFF path stores RGB). Other pixel
//   types (floating point, complex, Bgra32) are refused naming them.
// - Each read sub-block must be uncompressed, in this file (not another part of a file
//   written in parts) and hold at least its pixels' bytes; a compressed one (JPEG, LZW,
//   JPEG XR, zstd, ...) refuses the file naming the compression.
// - The voxel size is Metadata/Scaling/Items/Distance of X, Y and Z (metres); an axis without
//   a distance that is a size (absent, 0, negative, NaN, infinite, beyond a float) takes another
//   axis's (said in one warning); without any, the reader states no size and no unit.
//
// A file that cannot be opened or read as above makes OpenFile return false with the reason
// in GetRefusal; such a reader describes an empty volume and reads invalid rasters.
//
// Thread safety: SetScene and OpenFile must complete before the first read. ReadBlock may run
// on several threads at once; the file reads share one position and are serialised by the
// reader's lock, while the output rasters are made before it and combined after it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"
#include "sbframework/sbfilesystem/filehandle.h"

namespace pugi
{
class xml_document;
}

// The kind of a segment from its identifier (a zero-terminated text of at most 16 bytes):
// "ZISRAWFILE" 0, "ZISRAWDIRECTORY" 1, "ZISRAWSUBBLOCK" 2, "ZISRAWMETADATA" 3,
// "ZISRAWATTACH" 4, "ZISRAWATTDIR" 5, "DELETED" 6 (the eighth byte must end the text),
// anything else 7.
int GetCZISegmentType(const char* identifier);

// The XML of the metadata segment at that file position. A segment of another kind prints
// "WARNING: wrong metadata position." and is read all the same. Null when the segment's
// header or its XML does not fit the bytes present; a text that does not parse gives an empty
// or partial document.
std::shared_ptr<pugi::xml_document> ReadCZIMetadata(SB::FileHandle file, int64_t position);

class CZIReader : public IReader
{
public:
    // One scene of the file: its S index, the name the metadata gives it (may be empty) and
    // the size of its bounding box.
    struct Scene
    {
        int index = 0;
        std::string name;
        glm::ivec3 size{0, 0, 0};
    };

    CZIReader();
    CZIReader(const CZIReader&) = delete;
    CZIReader& operator=(const CZIReader&) = delete;
    ~CZIReader() override;

    // The scene (S index) the next OpenFile reads; -1 (the default) reads the first.
    void SetScene(int scene);
    // True when the file was opened and described.
    bool OpenFile(const std::string& path);
    // Why the last OpenFile returned false; empty after a successful one.
    const std::string& GetRefusal() const { return m_refusal; }
    // The file's scenes in S order (one of index 0 for a file without S); the read one is
    // GetSceneRead.
    const std::vector<Scene>& GetScenes() const { return m_scenes; }
    int GetSceneRead() const { return m_scene; }
    bool IsTiled() const { return m_isTiled; }

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    // The voxel size in metres times 10^7 (see GetPhysicalVoxelSize); 0 where the file gives
    // no distance at all.
    glm::vec3 GetVoxelDimensions() override;
    // The voxel size in micrometres, unit "\xB5m" (the micro sign in Latin-1, as the readers
    // hand units over); (0, 0, 0) and no unit when the file gives no distance.
    glm::vec3 GetPhysicalVoxelSize(std::string& unit) const;
    ProjectIO::DataType GetDataType() const override;
    // The number of included channels, at most 4; 0 before a successful open.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    // One name for every channel of the file (a Bgr file's three are "Red", "Green",
    // "Blue"), included or not; empty before a successful open.
    std::vector<std::string> GetChannelNames() override;

private:
    // One read sub-block: its box relative to the volume's corner, channel, time point, where
    // its pixels start and its tile index (the drawing order).
    struct SubBlock
    {
        glm::ivec3 start{0, 0, 0};
        glm::ivec3 extent{1, 1, 1};
        int channel = 0;
        int timePoint = 0;
        int tile = 0;
        uint64_t dataPosition = 0;
    };

    bool Describe(const pugi::xml_document& metadata, int64_t directoryPosition);
    bool Refuse(const std::string& reason);

    std::vector<std::string> m_channelNames;
    std::vector<Scene> m_scenes;
    std::string m_refusal;
    int m_requestedScene = -1;
    int m_scene = 0;
    int m_channelsCount = 0;
    // Samples of one pixel in a sub-block: 3 for Bgr pixel types (blue first), else 1.
    int m_components = 1;
    int m_frameCount = 0;
    glm::ivec3 m_size{0, 0, 0};
    glm::vec3 m_voxelDimensions{0.0f, 0.0f, 0.0f};
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    bool m_isTiled = false;
    bool m_opened = false;
    SB::FileHandle m_file;
    std::vector<SubBlock> m_subBlocks;
    std::mutex m_mutex;
};

// The openers the registry installs for READER_FORMAT_CZI.
ReaderOpeners CZIReaderOpeners();
