#pragma once
// IReader is every source of voxel data, whatever its format: it tells the volume's size,
// frame count, element type, channel count and voxel dimensions, and reads any box of it (a
// block) into a Raster. The format readers, the decorators that convert or combine other
// sources, and the combined reader implement it. Callers never hold a reader directly but a
// DataProvider (dataprovider.h) that shares ownership of one.
//
// Thread safety: IReader itself has no lock. Whether one reader may be read from several
// threads at once is each reader's business; the conversion pipeline reads blocks of one
// source concurrently, so readers used there must allow it. The shared reference count of
// IReaderPtr is atomic, so providers may be copied into worker tasks freely.

#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"
#include "projectfileio/projectiotypes.h"

class HDF5Reader;

class IReader
{
public:
    IReader() = default;
    IReader(const IReader&) = default;
    IReader& operator=(const IReader&) = default;
    virtual ~IReader();

    // The operations below keep this order; an implementation adds its own after them.

    // Reads a block of a resolution level. The default reads full resolution (the plain
    // read), ignoring the level; a reader with levels overrides it and makes its plain read
    // call it with level 0. Offsets and sizes are in voxels of the level; frame from 0.
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level);
    // Reads a block of that size at that offset of that frame at full resolution.
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) = 0;
    // The volume's size in voxels.
    virtual glm::ivec3 GetSize() const = 0;
    virtual int GetFrameCount() const = 0;
    // (0, 0, 0); the unit text is the operation's own copy, nothing is handed back.
    virtual glm::vec3 GetVoxelDimensions(std::string unit);
    // (1, 1, 1) unless the reader knows better.
    virtual glm::vec3 GetVoxelDimensions();
    // The type of one channel.
    virtual ProjectIO::DataType GetDataType() const = 0;
    virtual ProjectIO::Channels GetChannelsCount() const = 0;
    // True when any box may be read efficiently; false when the source is best read one
    // whole z-plane at a time (conversion then reads plane by plane). Default false.
    virtual bool HasSupportOfArbitraryReads() const;
    // Bytes per voxel of the raster type of GetDataType and GetChannelsCount.
    virtual uint64_t GetBytesPerVoxel() const;
    // GetBytesPerVoxel * ((size.x + 3) & ~3) * size.y * size.z: never less than the byte
    // size of a block of that size.
    virtual uint64_t GetDataSizeForBlock(glm::ivec3 size) const;
    virtual int GetResolutionLayersCount() const;
    // Sampling belongs to readers that support it (the combined reader); elsewhere both
    // raise "Sampling not supported for this reader." and do nothing (the getter gives 0).
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    // "Channel 1" up to "Channel <GetChannelsCount>".
    virtual std::vector<std::string> GetChannelNames();
    virtual std::vector<int> GetIncludedChannels() const;
    // Replaces the selection of channels that reads return, in list order.
    virtual void SetIncludedChannels(const std::vector<int>& channels);
    // The HDF5 reader itself when this is one, so that a caller holding only a provider
    // reaches its own operations; null for every other reader.
    virtual HDF5Reader* GetNativeHDF5Reader();

protected:
    std::vector<int> m_includedChannels;
};

using IReaderPtr = std::shared_ptr<IReader>;

// The one line every reader says of a voxel size its file does not give (absent, or 0): "SOURCE:
// the file gives no AXIS size; AXIS takes VALUE UNIT, FROM." (FROM: "the x size", "the default";
// AXIS may name several, "x and y", which then take it).
std::string VoxelSizeTakenLine(const std::string& source, const std::string& axis, double value,
                               const std::string& from, const std::string& unit = "\xC2\xB5m");
