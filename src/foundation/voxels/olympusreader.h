#pragma once
// OlympusReader reads Olympus image files through the image-data access library backend
// (olympuslibrary.h). Size, frame count, element type, channels and their names come from
// the properties of the file's first area (group 0, level 0, area 0); blocks of any box are
// assembled from the image bodies of that area, channel by channel. OpenOlympus
// (readerfactory.h) builds, opens and wraps one in a DataProvider while a backend is
// installed.
//
// Channels: without a selection every enabled channel is read, at most four; with one, the
// enabled channels listed take the raster's channel positions in ascending order. What the
// library hands back is checked: a body must hold exactly the rectangle's samples, a failed
// body fetch is an error (an invalid raster), counts of values are bounded before anything is
// allocated.
//
// The first area's properties are read once, when the file opens.
//
// Thread safety: every call into the library, from any reader, is made under one process-wide
// lock, and the library is initialised by the first living reader and terminated with the
// last one under that lock; so readers may be created, read and destroyed on any thread.

#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"

class OlympusLibrary;

class OlympusReader : public IReader
{
public:
    // Uses the backend installed now; the first living reader initialises it.
    OlympusReader();
    OlympusReader(const OlympusReader&) = delete;
    OlympusReader& operator=(const OlympusReader&) = delete;
    ~OlympusReader() override;

    // Opens the file, closing an earlier one first. False when the library did not open it.
    bool OpenFile(const std::string& path);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::vector<std::string> GetChannelNames() override;
    void SetIncludedChannels(const std::vector<int>& channels) override;

    // The number of living readers.
    static int s_instanceCount;

    // The first area's properties, read once at the open (defined where the reader is).
    struct Description;

private:
    void CloseAccessor();

    std::shared_ptr<OlympusLibrary> m_library;
    int m_channelCountOverride = 0;
    void* m_accessor = nullptr;
    void* m_file = nullptr;
    std::unique_ptr<Description> m_description;
};

// The openers InstallOlympusLibrary registers for READER_FORMAT_OLYMPUS.
ReaderOpeners OlympusReaderOpeners();
