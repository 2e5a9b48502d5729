#include "foundation/voxels/lifreader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>
#include <pugixml.hpp>

#include "foundation/voxels/vendorxml.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

// The header: test value, header length, one byte and four bytes that are not read, then the
// XML, which takes the header length less those five bytes.
constexpr uint64_t kXmlStart = 13;
constexpr int32_t kTestValue = 112;

} // namespace

LIFReader::LIFReader() = default;

LIFReader::~LIFReader() = default;

void LIFReader::Reset()
{
    m_opened = false;
    m_dataType = ProjectIO::UINT8;
    m_channelCount = 0;
    m_frameCount = 0;
    m_size = glm::ivec3(0);
    m_voxelSize = glm::vec3(0.0f);
    m_lengthUnit.clear();
    m_version = 0;
    m_sampleBytes = 0;
    m_channelStart.clear();
    m_blocks.clear();
    m_includedChannels.clear();
}

void LIFReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Reset();
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!m_file.Valid())
    {
        Print(LOG_ERROR, "ERROR: Could not open specified LIF file");
        return;
    }
    const uint64_t fileSize = m_file.GetSize();
    int32_t test = 0;
    int32_t headerLength = 0;
    m_file.Seek(0);
    if (fileSize < kXmlStart || !m_file.ReadInt(test) || !m_file.ReadInt(headerLength))
    {
        Print(LOG_ERROR, "LIF file %s is too short for its header.", path.c_str());
        return;
    }
    if (test != kTestValue)
        Print(LOG_ERROR, "Incorrect test byte read before header of LIF file. Metadata is not guaranteed.");
    if (headerLength < 5 || uint64_t(headerLength) - 5 > fileSize - kXmlStart)
    {
        Print(LOG_ERROR, "LIF file %s: its header length %d does not fit the file's %llu bytes.", path.c_str(),
              headerLength, static_cast<unsigned long long>(fileSize));
        return;
    }
    std::string xml(static_cast<size_t>(headerLength - 5), '\0');
    m_file.Seek(kXmlStart);
    if (!xml.empty() && !m_file.Read(xml.data(), xml.size()))
    {
        Print(LOG_ERROR, "LIF file %s: its XML description cannot be read.", path.c_str());
        return;
    }
    if (!Describe(xml, fileSize) || !ReadMemoryBlocks(fileSize))
    {
        Print(LOG_ERROR, "LIF file %s cannot be read.", path.c_str());
        Reset();
        return;
    }
    m_includedChannels.clear();
    for (int c = 0; c < m_channelCount; ++c)
        m_includedChannels.push_back(c);
    m_opened = true;
}

bool LIFReader::Describe(const std::string& xml, uint64_t fileSize)
{
    pugi::xml_document document;
    // The text is UTF-16LE without a mark; pugixml recognises it from its first characters.
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto))
    {
        Print(LOG_ERROR, "The LIF file's XML description does not parse.");
        return false;
    }
    m_version = VendorXml::FindFirst(document, "LMSDataContainerHeader").attribute("Version").as_int();
    if (m_version != 1 && m_version != 2)
    {
        Print(LOG_ERROR, "Unsupported LIF container version %d.", m_version);
        return false;
    }

    const pugi::xml_node channels = VendorXml::FindFirst(document, "Channels");
    std::vector<pugi::xml_node> channelNodes;
    for (pugi::xml_node child = channels.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            channelNodes.push_back(child);
    if (channelNodes.empty())
    {
        Print(LOG_ERROR, "The LIF file describes no channel.");
        return false;
    }
    const int resolution = channelNodes.back().attribute("Resolution").as_int();
    if (resolution > 32)
    {
        Print(LOG_ERROR, "Unsupported LIF channel resolution of %d bits.", resolution);
        return false;
    }
    m_dataType = resolution <= 8 ? ProjectIO::UINT8 : resolution <= 16 ? ProjectIO::UINT16 : ProjectIO::UINT32;
    m_sampleBytes = m_dataType == ProjectIO::UINT8 ? 1 : m_dataType == ProjectIO::UINT16 ? 2 : 4;
    const int fileChannels = static_cast<int>(channelNodes.size());
    m_channelCount = std::min(fileChannels, 4);

    std::vector<pugi::xml_node> dimensions;
    for (pugi::xml_node child = VendorXml::FindFirst(document, "Dimensions").first_child(); child;
         child = child.next_sibling())
        if (child.type() == pugi::node_element)
            dimensions.push_back(child);
    if (dimensions.empty())
    {
        Print(LOG_ERROR, "The LIF file describes no dimension.");
        return false;
    }
    // Only x, y and z are read; an image of fewer dimensions is one slice (or one row) thick.
    m_size = glm::ivec3(1);
    m_lengthUnit = dimensions.front().attribute("Unit").value();
    for (size_t j = 0; j < std::min<size_t>(3, dimensions.size()); ++j)
    {
        const int elements = dimensions[j].attribute("NumberOfElements").as_int();
        if (elements <= 0)
        {
            Print(LOG_ERROR, "The LIF file's dimension %zu has %d elements.", j + 1, elements);
            return false;
        }
        m_size[static_cast<int>(j)] = elements;
        const double length = VendorXml::ToDouble(dimensions[j].attribute("Length").value());
        m_voxelSize[static_cast<int>(j)] = static_cast<float>(length) / static_cast<float>(elements);
    }
    // Every plane is stored uncompressed, so one plane can never be larger than the file.
    const uint64_t planeBytes = uint64_t(m_size.x) * uint64_t(m_size.y) * m_sampleBytes;
    if (planeBytes > fileSize)
    {
        Print(LOG_ERROR, "The LIF file's planes of %d x %d samples are larger than the file.", m_size.x, m_size.y);
        return false;
    }

    // The byte steps: from "BytesInc" when every dimension read and every channel gives one;
    // otherwise the planes of all channels of a slice follow one another.
    bool steps = true;
    for (size_t j = 0; j < std::min<size_t>(3, dimensions.size()); ++j)
        steps = steps && dimensions[j].attribute("BytesInc");
    for (const pugi::xml_node& channel : channelNodes)
        steps = steps && channel.attribute("BytesInc");
    m_channelStart.assign(static_cast<size_t>(m_channelCount), 0);
    if (steps)
    {
        m_step[0] = m_step[1] = m_step[2] = 0;
        for (size_t j = 0; j < std::min<size_t>(3, dimensions.size()); ++j)
            m_step[j] = dimensions[j].attribute("BytesInc").as_ullong();
        for (int c = 0; c < m_channelCount; ++c)
            m_channelStart[static_cast<size_t>(c)] = channelNodes[static_cast<size_t>(c)].attribute("BytesInc").as_ullong();
        // Steps beyond the file can never address a sample in it; refusing them here keeps
        // the position arithmetic of the reads far from overflow.
        for (uint64_t value : m_step)
            if (value > fileSize)
                steps = false;
        for (uint64_t value : m_channelStart)
            if (value > fileSize)
                steps = false;
        if (!steps)
        {
            Print(LOG_ERROR, "The LIF file's byte increments reach beyond the file.");
            return false;
        }
    }
    else
    {
        m_step[0] = m_sampleBytes;
        m_step[1] = m_sampleBytes * uint64_t(m_size.x);
        m_step[2] = planeBytes * uint64_t(fileChannels);
        for (int c = 0; c < m_channelCount; ++c)
            m_channelStart[static_cast<size_t>(c)] = planeBytes * uint64_t(c);
    }

    // Frames: the child nodes of the time-stamp list (elements, or one text holding them all).
    m_frameCount = 0;
    for (pugi::xml_node child = VendorXml::FindFirst(document, "TimeStampList").first_child(); child;
         child = child.next_sibling())
        ++m_frameCount;
    m_frameCount = std::max(m_frameCount, 1);
    return true;
}

bool LIFReader::ReadMemoryBlocks(uint64_t fileSize)
{
    const uint64_t sizeField = m_version == 1 ? 4 : 8;
    const uint64_t fixed = 4 + 4 + 1 + sizeField + 1 + 4;
    int number = 0;
    uint64_t position = m_file.Tell();
    while (position < fileSize)
    {
        if (fileSize - position < fixed)
        {
            Print(LOG_ERROR, "The LIF file ends inside a memory block description.");
            return false;
        }
        m_file.Seek(position + 9);
        uint64_t size = 0;
        if (m_version == 1)
        {
            uint32_t size32 = 0;
            m_file.ReadUInt(size32);
            size = size32;
        }
        else
            m_file.ReadUInt64(size);
        m_file.Seek(position + 9 + sizeField + 1);
        uint32_t nameLength = 0;
        m_file.ReadUInt(nameLength);
        position += fixed;
        if (uint64_t(nameLength) * 2 > fileSize - position)
        {
            Print(LOG_ERROR, "The LIF file ends inside a memory block's name.");
            return false;
        }
        position += uint64_t(nameLength) * 2;
        if (size > fileSize - position)
        {
            Print(LOG_ERROR, "The LIF file's memory block %d announces %llu bytes but the file ends before.", number,
                  static_cast<unsigned long long>(size));
            return false;
        }
        if (size != 0)
            m_blocks[number++] = Block{position, size};
        position += size;
    }
    if (m_blocks.empty())
    {
        Print(LOG_ERROR, "The LIF file holds no memory block.");
        return false;
    }
    // The first frame's block must hold the whole volume; the others are checked as they are
    // read.
    if (!BlockHolds(m_blocks.begin()->second.size, m_size - 1))
    {
        Print(LOG_ERROR, "The LIF file's first memory block does not hold its %d x %d x %d volume.", m_size.x, m_size.y,
              m_size.z);
        return false;
    }
    if (m_frameCount > static_cast<int>(m_blocks.size()))
    {
        Print(LOG_WARNING, "The LIF file lists %d time stamps but holds %zu memory blocks; %zu frames are read.",
              m_frameCount, m_blocks.size(), m_blocks.size());
        m_frameCount = static_cast<int>(m_blocks.size());
    }
    return true;
}

bool LIFReader::BlockHolds(uint64_t blockSize, glm::ivec3 last) const
{
    const unsigned __int128 end = static_cast<unsigned __int128>(
                                      *std::max_element(m_channelStart.begin(), m_channelStart.end())) +
                                  static_cast<unsigned __int128>(last.x) * m_step[0] +
                                  static_cast<unsigned __int128>(last.y) * m_step[1] +
                                  static_cast<unsigned __int128>(last.z) * m_step[2] + m_sampleBytes;
    return end <= blockSize;
}

Raster LIFReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened)
        return Raster();
    if (glm::any(glm::lessThan(offset, glm::ivec3(0))) || glm::any(glm::lessThan(size, glm::ivec3(1))) ||
        glm::any(glm::greaterThan(glm::i64vec3(offset) + glm::i64vec3(size), glm::i64vec3(m_size))))
    {
        Print(LOG_ERROR, "LIF read of a box outside the volume.");
        return Raster();
    }
    const auto found = m_blocks.find(frame);
    if (frame < 0 || frame >= m_frameCount || found == m_blocks.end())
    {
        Print(LOG_ERROR, "LIF frame %d has no memory block.", frame);
        return Raster();
    }
    const Block block = found->second;
    // The farthest byte the box needs must lie inside the frame's block.
    if (!BlockHolds(block.size, offset + size - 1))
    {
        Print(LOG_ERROR, "LIF frame %d: its memory block of %llu bytes does not hold the planes read.", frame,
              static_cast<unsigned long long>(block.size));
        return Raster();
    }

    const auto channels = static_cast<ProjectIO::Channels>(m_channelCount);
    Raster raster = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, channels), size);
    const uint64_t b = m_sampleBytes;
    const uint64_t span = uint64_t(size.x - 1) * m_step[0] + b;
    std::vector<uint8_t> row(static_cast<size_t>(span));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* target = raster.GetScanLinePtr(y, z);
            for (int c = 0; c < m_channelCount; ++c)
            {
                const uint64_t start = block.position + m_channelStart[static_cast<size_t>(c)] +
                                       uint64_t(offset.x) * m_step[0] + uint64_t(offset.y + y) * m_step[1] +
                                       uint64_t(offset.z + z) * m_step[2];
                m_file.Seek(start);
                // One channel stored sample after sample: the row goes straight into place.
                if (m_channelCount == 1 && m_step[0] == b)
                {
                    if (!m_file.Read(target, span))
                    {
                        Print(LOG_ERROR, "LIF frame %d: a plane cannot be read.", frame);
                        return Raster();
                    }
                    continue;
                }
                if (!m_file.Read(row.data(), span))
                {
                    Print(LOG_ERROR, "LIF frame %d: a plane cannot be read.", frame);
                    return Raster();
                }
                for (int x = 0; x < size.x; ++x)
                    std::memcpy(target + (uint64_t(x) * uint64_t(m_channelCount) + uint64_t(c)) * b,
                                row.data() + uint64_t(x) * m_step[0], b);
            }
        }
    return raster;
}

glm::ivec3 LIFReader::GetSize() const
{
    return m_size;
}

int LIFReader::GetFrameCount() const
{
    return m_frameCount;
}

glm::vec3 LIFReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

glm::vec3 LIFReader::GetPhysicalVoxelSize(std::string& unit) const
{
    static const struct
    {
        const char* unit;
        float micrometres;
    } units[] = {{"", 1e6f}, {"m", 1e6f}, {"mm", 1e3f}, {"um", 1.0f}, {"\xB5m", 1.0f}, {"\xC2\xB5m", 1.0f},
                 {"\xCE\xBCm", 1.0f}, {"nm", 1e-3f}};
    for (const auto& known : units)
        if (m_lengthUnit == known.unit)
        {
            unit = "\xB5m";
            return m_voxelSize * known.micrometres;
        }
    unit = m_lengthUnit;
    return m_voxelSize;
}

ProjectIO::DataType LIFReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels LIFReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_channelCount);
}

bool LIFReader::HasSupportOfArbitraryReads() const
{
    return false;
}

int LIFReader::GetResolutionLayersCount() const
{
    return 1;
}

ReaderOpeners LIFReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFile = [](const std::string& path)
    {
        auto reader = std::make_shared<LIFReader>();
        reader->OpenFile(path);
        return IReaderPtr(reader);
    };
    return openers;
}
