/*
 * Reads ND2 image files through an exchangeable SDK backend and delivers boxes of voxels as
 * rasters. OpenFile takes the picture format from the attribute JSON, the voxel size from the
 * metadata JSON, and depth and frame count from the file's loops; a file it cannot handle is
 * closed again. ReadBlock then maps each slice and frame to one image number, decodes that image
 * whole and copies the wanted part. ReadBlock calls exclude each other by a mutex, but OpenFile
 * and Close do not take it and must not run beside a read.
 */
#include "foundation/voxels/nd2reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <glm/vector_relational.hpp>
#include <json/reader.h>

#include "foundation/voxels/nd2sdk.h"
#include "foundation/voxels/vendorbackend.h"
#include "misc/jsontext.h"
#include "sbframework/sblog.h"

namespace
{

// The backend of a build without the SDK: no file opens.
class MissingNd2Sdk : public Nd2Sdk
{
public:
    // The null handle makes OpenFile stop early, so LastOpenFileSucceeded reports false.
    FileHandle Lim_FileOpenForReadUtf8(const char* path) override
    {
        Print(LOG_ERROR, "Cannot open %s: the ND2 SDK is not available in this build.", path);
        return nullptr;
    }
    // The remaining calls answer with "nothing": no text, no loops, a picture of zero bytes, a
    // failed decode. ReadBlock and OpenFile treat each of these as absent data or an error.
    void Lim_FileClose(FileHandle) override {}
    char* Lim_FileGetAttributes(FileHandle) override { return nullptr; }
    char* Lim_FileGetMetadata(FileHandle) override { return nullptr; }
    void Lim_FileFreeString(char*) override {}
    uint32_t Lim_FileGetCoordSize(FileHandle) override { return 0; }
    uint32_t Lim_FileGetCoordInfo(FileHandle, uint32_t, char*, uint32_t) override { return 0; }
    uint64_t Lim_InitPicture(Nd2Picture*, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int Lim_FileGetImageData(FileHandle, uint32_t, Nd2Picture*) override { return -1; }
    void Lim_DestroyPicture(Nd2Picture*) override {}
};

VendorBackend<Nd2Sdk, MissingNd2Sdk>& Nd2Backend()
{
    // Created on first use, and shared by GetNd2Sdk and InstallNd2Sdk.
    static VendorBackend<Nd2Sdk, MissingNd2Sdk> backend;
    return backend;
}

// A text of the SDK parsed as JSON (null when absent or not JSON), then freed.
Json::Value TakeJson(Nd2Sdk& sdk, char* text)
{
    Json::Value value;
    if (!text)
        return value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const size_t length = std::strlen(text);
    // A failed parse may leave a partly filled value, so it is reset to null and callers see a
    // whole document or none.
    if (!ParseJsonText(builder, text, text + length, value, &errors))
        value = Json::Value();
    // The value owns copies of its strings, so the SDK's text can go once parsing is over. It is
    // freed after a failed parse too.
    sdk.Lim_FileFreeString(text);
    return value;
}

// Has to agree with GetDataType: 8 bits give 1 byte, 32 bits give 4, and the other accepted depths
// give 2.
int BytesPerComponent(ProjectIO::DataType type)
{
    return type == ProjectIO::UINT8 ? 1 : type == ProjectIO::UINT16 ? 2 : 4;
}

} // namespace

Nd2Sdk::~Nd2Sdk() = default;

std::shared_ptr<Nd2Sdk> GetNd2Sdk()
{
    return Nd2Backend().Get();
}

void InstallNd2Sdk(std::shared_ptr<Nd2Sdk> sdk)
{
    Nd2Backend().Install(std::move(sdk), READER_FORMAT_ND2, Nd2ReaderOpeners());
}

// The backend is fetched once per reader, so a file is closed by the same backend that opened it,
// even if another was installed in between.
Nd2Reader::Nd2Reader() : m_sdk(GetNd2Sdk()) {}

Nd2Reader::~Nd2Reader()
{
    Close();
}

void Nd2Reader::Close()
{
    // The null test and the reset make repeated calls harmless; OpenFile, its refusal path and the
    // destructor all rely on that.
    if (m_file)
        m_sdk->Lim_FileClose(m_file);
    m_file = nullptr;
}

// Returns 0 for a missing or non-integer entry, which OpenFile's range checks then refuse like any
// other unusable value.
int Nd2Reader::Attribute(const char* name) const
{
    if (!m_attributes.isObject() || !m_attributes.isMember(name) || !m_attributes[name].isInt())
        return 0;
    return m_attributes[name].asInt();
}

void Nd2Reader::OpenFile(const std::string& path)
{
    // Everything from a previous file is reset before the open, so after a failure the getters
    // report size 0 and one frame instead of old values.
    Close();
    m_attributes = Json::Value();
    m_metadata = Json::Value();
    m_voxelSize = glm::vec3(1.0f);
    m_width = m_height = m_depth = 0;
    m_frameCount = 1;
    m_timeLoopOutside = true;
    m_file = m_sdk->Lim_FileOpenForReadUtf8(path.c_str());
    if (!m_file)
        return;
    m_attributes = TakeJson(*m_sdk, m_sdk->Lim_FileGetAttributes(m_file));
    m_width = Attribute("widthPx");
    m_height = Attribute("heightPx");
    m_depth = 1;
    m_metadata = TakeJson(*m_sdk, m_sdk->Lim_FileGetMetadata(m_file));
    // Both branches yield objects that outlive this statement, so the reference stays valid.
    const Json::Value& channels = m_metadata.isObject() && m_metadata.isMember("channels") ? m_metadata["channels"]
                                                                                             : Json::Value::nullSingleton();
    // Only the first channel's calibration is used. Unless it holds three numbers, the voxel size
    // stays 1, 1, 1.
    if (channels.isArray() && !channels.empty() && channels[0].isObject() && channels[0].isMember("volume") &&
        channels[0]["volume"].isObject())
    {
        const Json::Value& calibration = channels[0]["volume"]["axesCalibration"];
        if (calibration.isArray() && calibration.size() >= 3 && calibration[0].isNumeric() &&
            calibration[1].isNumeric() && calibration[2].isNumeric())
            m_voxelSize = glm::vec3(calibration[0].asFloat(), calibration[1].asFloat(), calibration[2].asFloat());
    }

    // The loops are taken as listed from the outermost inwards, so a time loop met before the z
    // loop is the outer one. Without a time loop there is one frame, and without a z loop one
    // slice.
    bool zSeen = false;
    const uint32_t loops = m_sdk->Lim_FileGetCoordSize(m_file);
    for (uint32_t i = 0; i < loops && i < 64; ++i)
    {
        char type[128] = {};
        const uint32_t steps = m_sdk->Lim_FileGetCoordInfo(m_file, i, type, sizeof(type));
        // The name may fill the buffer, and strcmp needs a terminator.
        type[sizeof(type) - 1] = '\0';
        // A loop of 0 steps counts as 1, and larger counts are cut to what an int holds.
        const int count = static_cast<int>(std::clamp<uint32_t>(steps, 1, INT_MAX));
        if (std::strcmp(type, "TimeLoop") == 0)
        {
            m_frameCount = count;
            m_timeLoopOutside = !zSeen;
        }
        else if (std::strcmp(type, "ZStackLoop") == 0)
        {
            m_depth = count;
            zSeen = true;
        }
    }

    const int bits = Attribute("bitsPerComponentInMemory");
    const int components = Attribute("componentCount");
    // Depths of 1 to 16 bits and 32 bits pass; 24, for example, does not. Limiting slices x frames
    // to INT_MAX keeps SequenceIndex from overflowing: 50000 x 50000 = 2.5e9 images are refused.
    if (m_width <= 0 || m_height <= 0 || bits <= 0 || (bits > 16 && bits != 32) || components <= 0 ||
        int64_t(m_depth) * int64_t(m_frameCount) > INT_MAX)
    {
        Print(LOG_ERROR, "ND2 file %s: pictures of %d x %d, %d bits, %d components in %d x %d images are not readable.",
              path.c_str(), m_width, m_height, bits, components, m_depth, m_frameCount);
        // Closing makes LastOpenFileSucceeded false. The sizes are cleared only after the message
        // above has printed them.
        Close();
        m_width = m_height = m_depth = 0;
        m_frameCount = 1;
    }
}

bool Nd2Reader::LastOpenFileSucceeded() const
{
    return m_file != nullptr;
}

int Nd2Reader::SequenceIndex(int z, int frame) const
{
    // With 10 slices and 3 frames, slice 4 of frame 2 is image 2 x 10 + 4 = 24 when time is the
    // outer loop, and 4 x 3 + 2 = 14 when z is.
    return m_timeLoopOutside ? frame * m_depth + z : z * m_frameCount + frame;
}

Raster Nd2Reader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        return Raster();
    // A box may reach past the right and lower edges of the picture, but its slices must all
    // exist.
    if (glm::any(glm::lessThan(offset, glm::ivec3(0))) || glm::any(glm::lessThan(size, glm::ivec3(1))) ||
        int64_t(offset.z) + size.z > m_depth || frame < 0 || frame >= m_frameCount)
    {
        Print(LOG_ERROR, "ND2 read outside the volume (slices %d to %d of frame %d).", offset.z, offset.z + size.z - 1,
              frame);
        return Raster();
    }
    const ProjectIO::DataType type = GetDataType();
    const int b = BytesPerComponent(type);
    const int components = Attribute("componentCount");
    const int channels = static_cast<int>(GetChannelsCount());
    const uint32_t bits = static_cast<uint32_t>(Attribute("bitsPerComponentInMemory"));
    Raster raster = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(type, static_cast<ProjectIO::Channels>(channels)), size);

    Nd2Picture picture;
    const uint64_t pictureBytes =
        m_sdk->Lim_InitPicture(&picture, uint32_t(m_width), uint32_t(m_height), bits, uint32_t(components));
    // Size of a pixel in the decoded picture, counting all components; the raster's pixel holds at
    // most four of them.
    const uint64_t pixelBytes = uint64_t(components) * uint64_t(b);
    // The record must describe the picture asked for, before and after every decode.
    const auto usable = [&]
    {
        return picture.imageData && picture.width == uint32_t(m_width) && picture.height == uint32_t(m_height) &&
               picture.components == uint32_t(components) && picture.widthBytes >= uint64_t(m_width) * pixelBytes &&
               picture.imageSize >= picture.widthBytes * uint64_t(m_height);
    };
    if (pictureBytes == 0 || !usable())
    {
        Print(LOG_ERROR, "The ND2 SDK prepared no picture of %d x %d pixels of %d components.", m_width, m_height,
              components);
        // Each way out after Lim_InitPicture destroys the picture, including this one.
        m_sdk->Lim_DestroyPicture(&picture);
        return Raster();
    }
    // Only the part of the box inside the picture is copied; the rest stays zero.
    const int width = std::clamp(m_width - offset.x, 0, size.x);
    // With 100 rows, offset 90 and size 20, 10 rows are copied; an offset beyond the picture gives
    // 0 rows.
    const int height = std::clamp(m_height - offset.y, 0, size.y);
    for (int s = 0; s < size.z; ++s)
    {
        const int index = SequenceIndex(offset.z + s, frame);
        const int result = m_sdk->Lim_FileGetImageData(m_file, uint32_t(index), &picture);
        // One bad image discards the whole block, so a caller gets an empty raster and not a
        // half-filled one.
        if (result != 0 || !usable())
        {
            Print(LOG_ERROR, "The ND2 SDK could not decode image %d (result %d).", index, result);
            m_sdk->Lim_DestroyPicture(&picture);
            return Raster();
        }
        for (int r = 0; r < height; ++r)
        {
            // Rows are stepped by widthBytes, which may be larger than the pixels of a row need.
            const uint8_t* source = static_cast<const uint8_t*>(picture.imageData) + uint64_t(offset.y + r) * picture.widthBytes + uint64_t(offset.x) * pixelBytes;
            uint8_t* target = raster.GetScanLinePtr(r, s);
            // Up to four components the raster has the same pixel layout, so a row is copied in
            // one go. With 6 components of 2 bytes, the first 8 of every 12 bytes are kept and the
            // last two components are dropped.
            if (components <= 4)
                std::memcpy(target, source, size_t(width) * size_t(pixelBytes));
            else
                for (int x = 0; x < width; ++x)
                    std::memcpy(target + size_t(x) * 4 * b, source + uint64_t(x) * pixelBytes, size_t(4 * b));
        }
    }
    m_sdk->Lim_DestroyPicture(&picture);
    return raster;
}

glm::ivec3 Nd2Reader::GetSize() const
{
    return glm::ivec3(m_width, m_height, m_depth);
}

int Nd2Reader::GetFrameCount() const
{
    return m_frameCount;
}

glm::vec3 Nd2Reader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType Nd2Reader::GetDataType() const
{
    const int bits = Attribute("bitsPerComponentInMemory");
    // A 12-bit picture is handled as UINT16, and 32 bits are taken as float.
    return bits == 8 ? ProjectIO::UINT8 : bits == 32 ? ProjectIO::FLOAT : ProjectIO::UINT16;
}

ProjectIO::Channels Nd2Reader::GetChannelsCount() const
{
    const int components = Attribute("componentCount");
    // More than four components are reported as four, matching the per-pixel copy in ReadBlock.
    // With no attributes the count is 0 and gives a single channel.
    if (components > 4)
        return ProjectIO::FourChannels;
    return components >= 2 ? static_cast<ProjectIO::Channels>(components) : ProjectIO::SingleChannel;
}

bool Nd2Reader::HasSupportOfArbitraryReads() const
{
    return false;
}

int Nd2Reader::GetResolutionLayersCount() const
{
    return 1;
}

ReaderOpeners Nd2ReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFile = [](const std::string& path)
    {
        auto reader = std::make_shared<Nd2Reader>();
        reader->OpenFile(path);
        // The reader is returned even when the open failed; the caller learns of it from
        // LastOpenFileSucceeded.
        return IReaderPtr(reader);
    };
    return openers;
}
