#include "foundation/voxels/czireader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>
#include <pugixml.hpp>

#include "foundation/voxels/vendorxml.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

constexpr uint64_t kSegmentHeader = 32;
constexpr uint64_t kFileHeader = 80;
constexpr uint64_t kMetadataHeader = 256;
constexpr uint64_t kDirectoryHeader = 128;
constexpr uint64_t kEntryFixed = 32;
constexpr uint64_t kDimensionEntry = 20;
// A sub-block's header keeps 256 bytes for its fixed part and dimension entries; more than
// ten entries push the pixels further.
constexpr uint64_t kSubBlockHeader = 256;
constexpr uint64_t kSubBlockFixed = 48;

void WarnCzi(const char* text)
{
    Print(LOG_WARNING, "%s", text);
    PrintFunc("File:%s\nline:%d\n", "foundation/voxels/czireader", __LINE__);
}

// Reads the 16-byte identifier of the segment header at the file's position and skips the two
// sizes.
int ReadSegmentType(const SB::FileHandle& file)
{
    char header[kSegmentHeader + 1] = {};
    if (!file.Read(header, kSegmentHeader))
        return 7;
    header[16] = '\0';
    return GetCZISegmentType(header);
}

template <typename T> T Field(const uint8_t* bytes, size_t at)
{
    T value;
    std::memcpy(&value, bytes + at, sizeof(T));
    return value;
}

} // namespace

int GetCZISegmentType(const char* identifier)
{
    if (std::strcmp(identifier, "ZISRAWSUBBLOCK") == 0)
        return 2;
    if (std::strcmp(identifier, "ZISRAWATTACH") == 0)
        return 4;
    if (std::strcmp(identifier, "ZISRAWATTDIR") == 0)
        return 5;
    if (std::strcmp(identifier, "ZISRAWDIRECTORY") == 0)
        return 1;
    // "DELETED" and its terminating zero: the eighth byte must end the text.
    if (std::strcmp(identifier, "DELETED") == 0)
        return 6;
    if (std::strcmp(identifier, "ZISRAWMETADATA") == 0)
        return 3;
    if (std::strcmp(identifier, "ZISRAWFILE") == 0)
        return 0;
    return 7;
}

std::shared_ptr<pugi::xml_document> ReadCZIMetadata(SB::FileHandle file, int64_t position)
{
    const uint64_t fileSize = file.GetSize();
    if (position < 0 || uint64_t(position) > fileSize || fileSize - uint64_t(position) < kSegmentHeader + kMetadataHeader)
        return nullptr;
    file.Seek(uint64_t(position));
    if (ReadSegmentType(file) != 3)
        std::printf("WARNING: wrong metadata position.");
    uint8_t header[kMetadataHeader];
    if (!file.Read(header, kMetadataHeader))
        return nullptr;
    const uint32_t xmlSize = Field<uint32_t>(header, 0);
    if (xmlSize > file.BytesLeft())
        return nullptr;
    std::string text(xmlSize, '\0');
    if (xmlSize > 0 && !file.Read(text.data(), xmlSize))
        return nullptr;
    auto document = std::make_shared<pugi::xml_document>();
    document->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    return document;
}

CZIReader::CZIReader() = default;

CZIReader::~CZIReader() = default;

bool CZIReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_opened = false;
    m_subBlocks.clear();
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!m_file.Valid())
        return false;
    m_file.Seek(0);
    if (m_file.GetSize() < kSegmentHeader + kFileHeader || ReadSegmentType(m_file) != 0)
    {
        WarnCzi("WARNING: Input file does not start with a ZISRAWFILE segment.");
        return false;
    }
    uint8_t header[kFileHeader];
    m_file.Read(header, kFileHeader);
    const int64_t directory = Field<int64_t>(header, 52);
    const int64_t metadataPosition = Field<int64_t>(header, 60);
    if (directory == 0)
    {
        WarnCzi("WARNING: Missing subblock position.");
        return false;
    }
    if (metadataPosition == 0)
    {
        WarnCzi("WARNING: Missing metadata position.");
        return false;
    }
    const std::shared_ptr<pugi::xml_document> metadata = ReadCZIMetadata(m_file, metadataPosition);
    if (!metadata)
    {
        Print(LOG_ERROR, "CZI file %s: the metadata segment does not fit the file.", path.c_str());
        return false;
    }
    if (!Describe(*metadata) || !ReadDirectory(directory))
    {
        Print(LOG_ERROR, "CZI file %s cannot be read.", path.c_str());
        m_size = glm::ivec3(0);
        m_channelsCount = 0;
        m_frameCount = 0;
        m_includedChannels.clear();
        m_subBlocks.clear();
        return false;
    }
    m_opened = true;
    return true;
}

bool CZIReader::Describe(const pugi::xml_document& metadata)
{
    const auto integer = [&](const char* name, int fallback)
    {
        const pugi::xml_node node = VendorXml::FindFirst(metadata, name);
        return node ? node.text().as_int(fallback) : fallback;
    };
    m_size = glm::ivec3(integer("SizeX", 0), integer("SizeY", 0), integer("SizeZ", 1));
    // A plane stored without a Z index is one slice.
    m_size.z = std::max(m_size.z, 1);
    m_channelsCount = std::max(integer("SizeC", 0), 1);
    m_frameCount = std::max(integer("SizeT", 1), 1);

    m_channelNames.clear();
    for (pugi::xml_node child = VendorXml::FindFirst(metadata, "Channels").first_child(); child;
         child = child.next_sibling())
        m_channelNames.push_back(child.attribute("Name").value());
    std::vector<int> included;
    for (int c = 0; c < std::min(m_channelsCount, 4); ++c)
        included.push_back(c);
    SetIncludedChannels(included);
    m_isTiled = static_cast<bool>(VendorXml::FindFirst(metadata, "TileAcquisitionMode"));

    const char* const axes[] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; ++a)
    {
        const pugi::xml_node distance = metadata.find_node(
            [&](const pugi::xml_node& node)
            {
                return node.type() == pugi::node_element && std::strcmp(node.name(), "Distance") == 0 &&
                       std::strcmp(node.attribute("Id").value(), axes[a]) == 0;
            });
        const pugi::xml_node first = distance.first_child();
        const char* text = first.type() == pugi::node_pcdata ? first.value() : first.child_value();
        m_voxelDimensions[a] = static_cast<float>(VendorXml::ToDouble(text) * 10000000.0);
    }
    const std::string pixelType = VendorXml::FindFirst(metadata, "PixelType").text().as_string();
    m_dataType = pixelType == "Gray16" ? ProjectIO::UINT16 : pixelType == "Gray32" ? ProjectIO::UINT32 : ProjectIO::UINT8;
    if (!pixelType.empty() && pixelType != "Gray8" && pixelType != "Gray16" && pixelType != "Gray32")
        Print(LOG_WARNING, "CZI pixel type \"%s\" is read as 8-bit grey.", pixelType.c_str());

    if (m_size.x <= 0 || m_size.y <= 0)
    {
        Print(LOG_ERROR, "The CZI metadata gives planes of %d x %d pixels.", m_size.x, m_size.y);
        return false;
    }
    // The pixels are stored uncompressed, so a plane larger than the whole file cannot be in it.
    const uint64_t bytes = uint64_t(Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(m_dataType)));
    if (uint64_t(m_size.x) * uint64_t(m_size.y) * bytes > m_file.GetSize())
    {
        Print(LOG_ERROR, "The CZI metadata gives planes of %d x %d pixels, larger than the file.", m_size.x, m_size.y);
        return false;
    }
    return true;
}

bool CZIReader::ReadDirectory(int64_t position)
{
    const uint64_t fileSize = m_file.GetSize();
    if (position < 0 || uint64_t(position) > fileSize ||
        fileSize - uint64_t(position) < kSegmentHeader + kDirectoryHeader)
    {
        Print(LOG_ERROR, "The CZI sub-block directory lies beyond the end of the file.");
        return false;
    }
    m_file.Seek(uint64_t(position));
    if (ReadSegmentType(m_file) != 1)
        std::printf("WARNING: Incorrect directory segment ID.\n");
    uint8_t header[kDirectoryHeader];
    m_file.Read(header, kDirectoryHeader);
    const uint32_t count = Field<uint32_t>(header, 0);
    uint64_t entry = m_file.Tell();
    if (uint64_t(count) * kEntryFixed > fileSize - entry)
    {
        Print(LOG_ERROR, "The CZI directory lists %u entries, more than the file holds.", count);
        return false;
    }
    const uint64_t bytesPerSample = Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(m_dataType));
    int compressed = 0;
    int pyramid = 0;
    // Slices and pieces stored, readable or not: a file cannot present more than it stores.
    uint64_t storedSlices = 0;
    uint64_t storedPieces = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t fixed[kEntryFixed];
        m_file.Seek(entry);
        if (fileSize - entry < kEntryFixed || !m_file.Read(fixed, kEntryFixed))
        {
            Print(LOG_ERROR, "The CZI directory ends inside entry %u.", i);
            return false;
        }
        const int64_t segment = Field<int64_t>(fixed, 6);
        const int32_t compression = Field<int32_t>(fixed, 18);
        const int32_t dimensions = Field<int32_t>(fixed, 28);
        entry += kEntryFixed;
        if (dimensions < 0 || uint64_t(dimensions) * kDimensionEntry > fileSize - entry)
        {
            Print(LOG_ERROR, "CZI directory entry %u has %d dimension entries, more than the file holds.", i,
                  dimensions);
            return false;
        }
        std::vector<uint8_t> entries(uint64_t(dimensions) * kDimensionEntry);
        if (!entries.empty())
            m_file.Read(entries.data(), entries.size());
        entry += entries.size();
        if (dimensions == 0)
            continue;

        SubBlock block;
        bool hasX = false;
        bool hasY = false;
        bool scaled = false;
        for (int32_t d = 0; d < dimensions; ++d)
        {
            const uint8_t* item = entries.data() + size_t(d) * kDimensionEntry;
            const char letter = static_cast<char>(item[0]);
            const int32_t start = Field<int32_t>(item, 4);
            const int32_t size = Field<int32_t>(item, 8);
            const int32_t stored = Field<int32_t>(item, 16);
            const int axis = letter == 'X' ? 0 : letter == 'Y' ? 1 : letter == 'Z' ? 2 : -1;
            if (axis >= 0)
            {
                if (size <= 0 || (axis < 2 && stored <= 0))
                {
                    Print(LOG_ERROR, "CZI directory entry %u has a %c extent of %d.", i, letter, size);
                    return false;
                }
                block.start[axis] = start;
                block.extent[axis] = axis < 2 ? stored : size;
                scaled = scaled || (axis < 2 && stored != size);
                hasX = hasX || axis == 0;
                hasY = hasY || axis == 1;
            }
            else if (letter == 'C')
                block.channel = start;
            else if (letter == 'T')
                block.timePoint = start;
        }
        if (!hasX || !hasY)
        {
            Print(LOG_ERROR, "CZI directory entry %u has no X or no Y dimension.", i);
            return false;
        }
        storedSlices += uint64_t(block.extent.z);
        ++storedPieces;
        if (compression != 0)
        {
            ++compressed;
            continue;
        }
        if (scaled)
        {
            ++pyramid;
            continue;
        }

        // The sub-block's own header: where its pixels start and how many bytes they take.
        if (segment < 0 || uint64_t(segment) > fileSize || fileSize - uint64_t(segment) < kSegmentHeader + 16)
        {
            Print(LOG_ERROR, "CZI sub-block %u lies beyond the end of the file.", i);
            return false;
        }
        m_file.Seek(uint64_t(segment));
        if (ReadSegmentType(m_file) != 2)
            std::printf("WARNING: Incorrect sub-block segment ID.\n");
        const uint64_t base = uint64_t(segment) + kSegmentHeader;
        int32_t metadataSize = 0;
        int32_t attachmentSize = 0;
        int64_t dataSize = 0;
        m_file.ReadInt(metadataSize);
        m_file.ReadInt(attachmentSize);
        m_file.ReadInt64(dataSize);
        const uint64_t headerSize = std::max(kSubBlockHeader, kSubBlockFixed + uint64_t(dimensions) * kDimensionEntry);
        // Three extents of up to 2^31 each: the product is taken wide enough never to wrap
        // into a small size that a few bytes of pixels would satisfy.
        const unsigned __int128 needed = static_cast<unsigned __int128>(uint64_t(block.extent.x) *
                                                                        uint64_t(block.extent.y)) *
                                         uint64_t(block.extent.z) * bytesPerSample;
        if (dataSize == 0)
            continue;
        if (metadataSize < 0 || dataSize < 0 || fileSize - base < headerSize ||
            uint64_t(metadataSize) > fileSize - base - headerSize ||
            uint64_t(dataSize) > fileSize - base - headerSize - uint64_t(metadataSize))
        {
            Print(LOG_ERROR, "CZI sub-block %u reaches beyond the end of the file.", i);
            return false;
        }
        if (uint64_t(dataSize) < needed)
        {
            Print(LOG_ERROR, "CZI sub-block %u holds %lld bytes, fewer than its %d x %d x %d pixels.", i,
                  static_cast<long long>(dataSize), block.extent.x, block.extent.y, block.extent.z);
            return false;
        }
        block.dataPosition = base + headerSize + uint64_t(metadataSize);
        m_subBlocks.push_back(block);
    }
    if (uint64_t(m_size.z) > storedSlices || uint64_t(m_frameCount) > storedPieces)
    {
        Print(LOG_ERROR, "The CZI metadata gives %d slices and %d time points, more than the file stores.", m_size.z,
              m_frameCount);
        return false;
    }
    if (compressed > 0)
        Print(LOG_WARNING, "CZI: %d compressed sub-block(s) are skipped; only uncompressed pixels are read.",
              compressed);
    if (pyramid > 0)
        Print(LOG_WARNING, "CZI: %d down-scaled (pyramid) sub-block(s) are skipped.", pyramid);
    return true;
}

Raster CZIReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    const std::vector<int> included = GetIncludedChannels();
    if (!m_opened || included.empty() || included.size() > 4 || glm::any(glm::lessThan(size, glm::ivec3(1))))
        return Raster();
    const auto type = static_cast<Raster::DataType>(m_dataType);
    const uint64_t b = Raster::GetBytesPerVoxel(type);
    std::map<int, Raster> outputs;
    for (int c : included)
        if (outputs.find(c) == outputs.end())
            outputs[c] = Raster::ConstructEmpty(type, size);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const SubBlock& block : m_subBlocks)
        {
            const auto output = outputs.find(block.channel);
            if (block.timePoint != frame || output == outputs.end())
                continue;
            // The sub-block's box in presented coordinates: the plane is mirrored as a whole.
            glm::i64vec3 lo(block.start);
            glm::i64vec3 hi = lo + glm::i64vec3(block.extent);
            lo.y = int64_t(m_size.y) - int64_t(block.start.y) - block.extent.y;
            hi.y = lo.y + block.extent.y;
            const glm::i64vec3 from = glm::max(lo, glm::i64vec3(offset));
            const glm::i64vec3 to = glm::min(hi, glm::i64vec3(offset) + glm::i64vec3(size));
            if (glm::any(glm::lessThanEqual(to, from)))
                continue;
            const uint64_t rowBytes = uint64_t(block.extent.x) * b;
            for (int64_t z = from.z; z < to.z; ++z)
                for (int64_t y = from.y; y < to.y; ++y)
                {
                    // Presented row y is stored row (hi.y - 1 - y) of the sub-block's slice.
                    const uint64_t stored = uint64_t(hi.y - 1 - y);
                    const uint64_t position = block.dataPosition +
                                              (uint64_t(z - lo.z) * uint64_t(block.extent.y) + stored) * rowBytes +
                                              uint64_t(from.x - lo.x) * b;
                    m_file.Seek(position);
                    uint8_t* target = output->second.GetScanLinePtr(int(y - offset.y), int(z - offset.z)) +
                                      uint64_t(from.x - offset.x) * b;
                    if (!m_file.Read(target, uint64_t(to.x - from.x) * b))
                    {
                        Print(LOG_ERROR, "CZI: a sub-block's row cannot be read.");
                        return Raster();
                    }
                }
        }
    }
    std::vector<Raster> rasters;
    for (int c : included)
        rasters.push_back(outputs[c]);
    return Raster::Combine(rasters);
}

glm::ivec3 CZIReader::GetSize() const
{
    return m_size;
}

int CZIReader::GetFrameCount() const
{
    return m_frameCount;
}

glm::vec3 CZIReader::GetVoxelDimensions()
{
    return m_voxelDimensions;
}

glm::vec3 CZIReader::GetPhysicalVoxelSize(std::string& unit) const
{
    unit = "\xB5m";
    return m_voxelDimensions / 10.0f; // metres x 10^7 are tenths of a micrometre
}

ProjectIO::DataType CZIReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels CZIReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(std::min<size_t>(m_includedChannels.size(), 4));
}

bool CZIReader::HasSupportOfArbitraryReads() const
{
    return false;
}

std::vector<std::string> CZIReader::GetChannelNames()
{
    return m_channelNames;
}

ReaderOpeners CZIReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFile = [](const std::string& path)
    {
        auto reader = std::make_shared<CZIReader>();
        reader->OpenFile(path);
        return IReaderPtr(reader);
    };
    return openers;
}
