#pragma once
// Nd2Reader reads image stacks from ND2 files through the ND2 SDK backend (nd2sdk.h): the
// SDK opens the file, describes it as JSON texts (picture size, bits and components; the
// voxel calibration) and its loops (time and z), and decodes one image per sequence index.
// Blocks are assembled plane by plane from the decoded pictures. OpenNd2 (readerfactory.h)
// builds, opens and wraps one in a DataProvider while a backend is installed.
//
// What the SDK hands back is checked: JSON members of another type read as absent, the
// picture's shape and byte size must match what was asked, a failed decode is an error (an
// invalid raster), and a box reaching beyond the picture is clipped (the rest is zero). More
// than four components give four channels, read at the picture's own pitch.
//
// Thread safety: OpenFile and the getters run before reading starts. ReadBlock may run on
// several threads at once; the reader's lock serialises them, so the SDK is never asked for
// two images of one file at the same time.

#include <mutex>
#include <string>

#include <glm/vec3.hpp>
#include <json/value.h>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"

class Nd2Sdk;

class Nd2Reader : public IReader
{
public:
    // Uses the backend installed now (GetNd2Sdk).
    Nd2Reader();
    Nd2Reader(const Nd2Reader&) = delete;
    Nd2Reader& operator=(const Nd2Reader&) = delete;
    ~Nd2Reader() override;

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::vec3 GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;

    // Opens the file (UTF-8 path), closing an earlier one first.
    virtual void OpenFile(const std::string& path);
    // A file is open and described.
    bool LastOpenFileSucceeded() const;
    // The sequence index of slice z of a frame.
    int SequenceIndex(int z, int frame) const;

private:
    void Close();
    int Attribute(const char* name) const;

    std::shared_ptr<Nd2Sdk> m_sdk;
    void* m_file = nullptr;
    Json::Value m_attributes;
    Json::Value m_metadata;
    glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
    int m_width = 0;
    int m_height = 0;
    int m_depth = 0;
    int m_frameCount = 1;
    bool m_timeLoopOutside = true;
    std::mutex m_mutex;
};

// The openers InstallNd2Sdk registers for READER_FORMAT_ND2.
ReaderOpeners Nd2ReaderOpeners();
