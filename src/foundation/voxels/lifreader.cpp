/*
 * Reads Leica LIF microscopy files: opening checks the fixed header, parses the XML behind it,
 * indexes the memory blocks that follow and lists an entry for each image or tile. Choosing an
 * entry reduces its XML description to a few numbers: a block, a start, and a byte step per axis,
 * frame and channel. ReadBlock then adds those steps up to find each row in the file and
 * interleaves the selected channels into a raster. The first entry is chosen on opening; choosing
 * another discards the state of the one before, its channel selection included. Opening, choosing,
 * selecting channels and reading hold one mutex, because they share the file handle and that
 * state.
 */
#include "foundation/voxels/lifreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/voxels/lengthunits.h"
#include "foundation/voxels/vendorxml.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

// Micrometres in one unit of a LIF dimension (metres where it names none); 0 for a unit of
// another kind, whose figures are handed over as the file writes them.
float MicrometresPerUnit(const std::string& unit)
{
    // Names are compared whole and case by case, so a spelling that is not listed here counts as
    // another kind of unit. The micro sign appears as the Latin-1 byte and as the UTF-8 forms of
    // U+00B5 and U+03BC.
    static const struct
    {
        const char* unit;
        float micrometres;
    } units[] = {{"", 1e6f}, {"m", 1e6f}, {"mm", 1e3f}, {"um", 1.0f}, {"\xB5m", 1.0f}, {"\xC2\xB5m", 1.0f},
                 {"\xCE\xBCm", 1.0f}, {"nm", 1e-3f}};
    for (const auto& known : units)
        if (unit == known.unit)
            return known.micrometres;
    // GetPhysicalVoxelSize tests for this exact zero to decide that the sizes go out unconverted.
    return 0.0f;
}

// The header: test value, header length, one byte and four bytes that are not read, then the
// XML, which takes the header length less those five bytes.
constexpr uint64_t kXmlStart = 13;
// A file whose first integer differs is reported, but opening goes on; the checks on length, XML
// and blocks decide whether it can be read.
constexpr int32_t kTestValue = 112;

// The dimensions the format describes, by DimID.
constexpr int kDimX = 1;
constexpr int kDimY = 2;
constexpr int kDimZ = 3;
constexpr int kDimT = 4;
// Tiles are the one dimension besides x, y, z and t whose elements can all be reached: ListEntries
// makes an entry of each, while the remaining dimensions are read at their first element.
constexpr int kDimTiles = 10;

// What the elements of a dimension are, for messages.
std::string DimensionWords(int id)
{
    // The ids without a case include 0, which is what a missing or non-numeric DimID becomes.
    switch (id)
    {
    case 1:
        return "x positions";
    case 2:
        return "y positions";
    case 3:
        return "z positions";
    case 4:
        return "time points";
    case 5:
        return "emission wavelengths (dimension 5, lambda)";
    case 6:
        return "rotations (dimension 6)";
    case 7:
        return "x-t slices (dimension 7)";
    case 8:
        return "t slices (dimension 8)";
    case 9:
        return "excitation wavelengths (dimension 9)";
    case 10:
        return "tiles (dimension 10)";
    default:
        return "elements of dimension " + std::to_string(id);
    }
}

// One axis of the sample grid. Element i lies i * bytesInc bytes after element 0, whatever the
// order in which the dimensions are listed.
struct Dimension
{
    int id = 0;
    // Held in 64 bits so that a count too large for an int is still seen as too large by
    // ReadLayout's range check; after that check it lies between 1 and INT32_MAX.
    int64_t elements = 1;
    // The distance from the first element's centre to the last one's, in `unit`; it may be
    // negative.
    double length = 0.0;
    std::string unit;
    uint64_t bytesInc = 0;
    // Tells a missing attribute from a written 0, since both parse to 0. One missing increment
    // makes Describe compute the steps of the whole image.
    bool hasBytesInc = false;
};

// One channel of the image. Its bytesInc is the offset of its first sample from the start of the
// image, not a spacing, so 0 is the usual value for the first channel.
struct Channel
{
    // Significant bits per sample, 1 to 32 once accepted; the stored size is 1, 2 or 4 bytes.
    int resolution = 0;
    // 0 for integers, 1 for floats, which are accepted at 32 bits alone.
    int dataType = 0;
    uint64_t bytesInc = 0;
    bool hasBytesInc = false;
    std::string lut;
};

// An image's description as the XML gives it, or the reason it cannot be read.
struct ImageLayout
{
    std::string name;
    // Empty for a readable image. When it is set, ReadLayout stopped at that point, so the fields
    // it had not reached hold their defaults and the dimensions may be incomplete.
    std::string refusal;
    std::vector<Dimension> dimensions; // in the description's order
    std::vector<Channel> channels;
    ProjectIO::DataType type = ProjectIO::UINT8;
    uint64_t sampleBytes = 1;
    std::string memoryBlock;
    uint64_t memorySize = 0;

    // Ids are unique in an accepted layout, so the first match is the sole one. The pointer goes
    // into `dimensions` and is void once that vector grows or the layout is gone.
    const Dimension* Find(int id) const
    {
        for (const Dimension& d : dimensions)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    // A dimension the description leaves out counts as one element.
    int64_t Elements(int id) const
    {
        const Dimension* d = Find(id);
        return d ? d->elements : 1;
    }
    // An x-t line scan: one line recorded again and again, no y and no z. LAS X shows it as
    // one plane of x by t (a kymograph), as readlif reads it.
    bool LineScan() const { return Find(kDimY) == nullptr && Find(kDimZ) == nullptr && Find(kDimT) != nullptr; }
    // The dimensions the volume's x, y, z axes are (null: the axis is one element thick). An
    // x-z image is a plane of x by z, an x-t line scan a plane of x by t.
    void Axes(const Dimension* axes[3]) const
    {
        // For example x 512, z 40, t 5 without y gives 512 x 40 x 1 in 5 frames, and x 512, t 1000
        // gives 512 x 1000 x 1 in a single frame. With y present, z keeps the third axis and t
        // stays the frames.
        axes[0] = Find(kDimX);
        axes[1] = Find(kDimY) ? Find(kDimY) : Find(kDimZ) ? Find(kDimZ) : Find(kDimT);
        axes[2] = Find(kDimY) ? Find(kDimZ) : nullptr;
    }
    // The time points the image's frames are: none in a line scan, whose time is its rows.
    const Dimension* Frames() const { return LineScan() ? nullptr : Find(kDimT); }
};

// Gives the stored width rather than the resolution: 12-bit channels are described as 16-bit.
std::string Bits(const ImageLayout& layout)
{
    return layout.type == ProjectIO::FLOAT ? "32-bit float" : std::to_string(8 * layout.sampleBytes) + "-bit";
}

// Works from the XML alone and logs nothing: the first fault found is put into `refusal`, which
// ListEntries shows in the entry's text and the reader's Describe logs. Missing elements and
// attributes need no tests, because pugixml answers them with null handles that read as an empty
// string or 0; the range checks below then refuse those that matter.
ImageLayout ReadLayout(const pugi::xml_node& element)
{
    ImageLayout layout;
    layout.name = element.attribute("Name").value();
    const pugi::xml_node description = element.child("Data").child("Image").child("ImageDescription");
    const pugi::xml_node memory = element.child("Memory");
    layout.memoryBlock = memory.attribute("MemoryBlockID").value();
    layout.memorySize = memory.attribute("Size").as_ullong();

    for (pugi::xml_node node = description.child("Channels").first_child(); node; node = node.next_sibling())
    {
        // Comments and text between the elements are siblings too and would otherwise count as
        // channels without a resolution.
        if (node.type() != pugi::node_element)
            continue;
        Channel channel;
        channel.resolution = node.attribute("Resolution").as_int();
        channel.dataType = node.attribute("DataType").as_int();
        channel.hasBytesInc = static_cast<bool>(node.attribute("BytesInc"));
        channel.bytesInc = node.attribute("BytesInc").as_ullong();
        channel.lut = node.attribute("LUTName").value();
        layout.channels.push_back(channel);
    }
    if (layout.channels.empty())
    {
        layout.refusal = "it describes no channel";
        return layout;
    }
    for (const Channel& channel : layout.channels)
    {
        if (channel.resolution < 1)
        {
            layout.refusal = "a channel gives no resolution (bits per sample)";
            return layout;
        }
        if (channel.resolution > 32)
        {
            layout.refusal = "its channels of " + std::to_string(channel.resolution) + " bits are not read";
            return layout;
        }
        // Integers pass at any width up to 32 bits; a float passes at 32 bits, while data type 1
        // with 16 bits, for example, is refused.
        if (channel.dataType != 0 && (channel.dataType != 1 || channel.resolution != 32))
        {
            layout.refusal = "its channels of data type " + std::to_string(channel.dataType) + " and " +
                             std::to_string(channel.resolution) + " bits are not read (integers and 32-bit floats are)";
            return layout;
        }
    }
    // Samples of 1, 2 or 4 bytes: a 12-bit channel is stored in two.
    const auto bytes = [](const Channel& c) { return c.resolution <= 8 ? 1 : c.resolution <= 16 ? 2 : 4; };
    // A raster has one sample type for its channels, so they must agree in stored size and kind.
    // Resolutions may differ within that: 12 and 16 bits both take two bytes and go together, 8
    // and 12 bits do not.
    const Channel& first = layout.channels.front();
    for (const Channel& channel : layout.channels)
        if (bytes(channel) != bytes(first) || channel.dataType != first.dataType)
        {
            layout.refusal = "its channels have samples of different kinds (" + std::to_string(first.resolution) +
                             " and " + std::to_string(channel.resolution) + " bits)";
            return layout;
        }
    layout.sampleBytes = static_cast<uint64_t>(bytes(first));
    layout.type = first.dataType == 1      ? ProjectIO::FLOAT
                  : layout.sampleBytes == 1 ? ProjectIO::UINT8
                  : layout.sampleBytes == 2 ? ProjectIO::UINT16
                                            : ProjectIO::UINT32;

    for (pugi::xml_node node = description.child("Dimensions").first_child(); node; node = node.next_sibling())
    {
        if (node.type() != pugi::node_element)
            continue;
        Dimension d;
        d.id = node.attribute("DimID").as_int();
        d.elements = node.attribute("NumberOfElements").as_llong();
        d.length = VendorXml::ToDouble(node.attribute("Length").value());
        d.unit = node.attribute("Unit").value();
        d.hasBytesInc = static_cast<bool>(node.attribute("BytesInc"));
        d.bytesInc = node.attribute("BytesInc").as_ullong();
        // The upper bound is what lets the sizes, frame count and tile count be cast to int later.
        // A missing count reads as 0 and is refused here.
        if (d.elements <= 0 || d.elements > INT32_MAX)
        {
            layout.refusal = "its dimension " + std::to_string(d.id) + " has " + std::to_string(d.elements) +
                             " elements";
            return layout;
        }
        // A single element may have an increment of 0, since it is multiplied by index 0 and
        // nothing else.
        if (d.hasBytesInc && d.bytesInc == 0 && d.elements > 1)
        {
            // Every element at one place: not a layout any writer means, and no sample of the
            // image lies where its element is.
            layout.refusal = "its dimension " + std::to_string(d.id) + " (" + DimensionWords(d.id) + ") has " +
                             std::to_string(d.elements) + " elements at a byte increment (BytesInc) of 0";
            return layout;
        }
        if (node.attribute("BitInc").as_int() != 0)
        {
            // Samples packed below a byte boundary are not what any LAS X version writes.
            layout.refusal = "its dimension " + std::to_string(d.id) + " has a bit increment (BitInc) of " +
                             node.attribute("BitInc").value() + "; samples packed within bytes are not read";
            return layout;
        }
        // Tested before the push, so the dimension is compared with the earlier ones and not with
        // itself.
        if (layout.Find(d.id) != nullptr)
        {
            layout.refusal = "it describes dimension " + std::to_string(d.id) + " twice";
            return layout;
        }
        layout.dimensions.push_back(d);
    }
    // The x dimension is a precondition of Describe, which takes the length unit from it without a
    // null test; y, z and t may be missing.
    if (layout.dimensions.empty())
        layout.refusal = "it describes no dimension";
    else if (layout.Find(kDimX) == nullptr)
        layout.refusal = "it has no x dimension (DimID 1)";
    return layout;
}

// Builds the text of one entry in the list. `tile` counts from 0 and is shown from 1. A refused
// image returns early with its reason, because its dimensions may be incomplete.
std::string Describe(const ImageLayout& layout, const std::string& path, int tile)
{
    const Dimension* axes[3];
    layout.Axes(axes);
    std::string text = "\"" + layout.name + "\" (" + path + ")";
    if (!layout.refusal.empty())
        return text + ", not read: " + layout.refusal;
    const auto n = [](const Dimension* d) { return d ? d->elements : int64_t(1); };
    text += ", " + std::to_string(n(axes[0])) + " x " + std::to_string(n(axes[1])) + " x " + std::to_string(n(axes[2]));
    if (layout.Find(kDimY) == nullptr && layout.Find(kDimZ) != nullptr)
        text += " (an x-z plane)";
    if (layout.LineScan())
        text += " (an x-t line scan)";
    const Dimension* frames = layout.Frames();
    text += ", " + std::to_string(layout.channels.size()) + " channel(s), " +
            std::to_string(frames ? frames->elements : 1) + " time point(s), " + Bits(layout);
    for (const Dimension& d : layout.dimensions)
    {
        // The axes and the frames are already in the text above, whichever of these ids they came
        // from.
        if (d.id == kDimX || d.id == kDimY || d.id == kDimZ || d.id == kDimT)
            continue;
        if (d.id == kDimTiles)
            text += ", tile " + std::to_string(tile + 1) + " of " + std::to_string(d.elements);
        else
            text += ", " + std::to_string(d.elements) + " " + DimensionWords(d.id) + " (the first is read)";
    }
    return text;
}

// The byte steps of a description without "BytesInc": x, then the listed second dimension,
// then the planes of every channel in turn, then the other dimensions in their order.
void PackedSteps(ImageLayout& layout)
{
    // `stride` is the size in bytes of everything laid out so far, and so the step of whatever
    // comes next. With two 16-bit channels and x 512, y 256, z 10: x steps 2, y 1024, the channels
    // start at 0 and 262144, and z steps 524288, which is two planes.
    uint64_t stride = layout.sampleBytes;
    const auto channels = [&]
    {
        for (size_t c = 0; c < layout.channels.size(); ++c)
            layout.channels[c].bytesInc = stride * c;
        stride *= layout.channels.size();
    };
    for (size_t i = 0; i < layout.dimensions.size(); ++i)
    {
        layout.dimensions[i].bytesInc = stride;
        stride *= static_cast<uint64_t>(layout.dimensions[i].elements);
        // The channels come in after the second dimension, or after the first when there is just
        // one; without the minimum, a lone x dimension would leave the channels without offsets.
        if (i == std::min<size_t>(1, layout.dimensions.size() - 1))
            channels();
    }
}

} // namespace

LIFReader::LIFReader() = default;

LIFReader::~LIFReader() = default;

// Clears what belongs to the chosen image and keeps the file, its document, blocks and entries, so
// that another entry can be chosen afterwards. Describe appends to the channel lists and relies on
// finding them empty here. Callers hold the mutex.
void LIFReader::Reset()
{
    m_opened = false;
    m_dataType = ProjectIO::UINT8;
    m_frameCount = 0;
    m_size = glm::ivec3(0);
    m_voxelSize = glm::vec3(0.0f);
    m_lengthUnit.clear();
    m_sampleBytes = 0;
    m_step[0] = m_step[1] = m_step[2] = 0;
    m_frameStep = 0;
    m_start = 0;
    m_channelStart.clear();
    m_channelNames.clear();
    m_block = Block();
    m_includedChannels.clear();
}

// Any failure returns with m_opened still false, so that ReadBlock gives an invalid raster and
// GetChannelsCount 0.
void LIFReader::OpenFile(const std::string& path)
{
    {
        // The braces end this lock before SelectEntry is called below: it locks the same mutex,
        // which cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        Reset();
        // These nodes point into m_document, so they are dropped before the document is reset
        // further down.
        m_images.clear();
        m_entries.clear();
        // No index equals this value, so the first choice in the new file is reported even if its
        // index is that of the last one.
        m_reportedEntry = SIZE_MAX;
        m_blocks.clear();
        m_path = path;
        m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        if (!m_file.Valid())
        {
            Print(LOG_ERROR, "ERROR: Could not open specified LIF file");
            return;
        }
        m_fileSize = m_file.GetSize();
        int32_t test = 0;
        int32_t headerLength = 0;
        m_file.Seek(0);
        if (m_fileSize < kXmlStart || !m_file.ReadInt(test) || !m_file.ReadInt(headerLength))
        {
            Print(LOG_ERROR, "LIF file %s is too short for its header.", path.c_str());
            return;
        }
        if (test != kTestValue)
            Print(LOG_ERROR, "Incorrect test byte read before header of LIF file. Metadata is not guaranteed.");
        // The test against 5 comes first because a smaller or negative length would wrap in the
        // unsigned subtraction. The file is known by now to have at least kXmlStart bytes, so the
        // right side cannot wrap either. A header length of 105 means 100 bytes of XML at
        // positions 13 to 112, with the memory blocks from 113 on.
        if (headerLength < 5 || uint64_t(headerLength) - 5 > m_fileSize - kXmlStart)
        {
            Print(LOG_ERROR, "LIF file %s: its header length %d does not fit the file's %llu bytes.", path.c_str(),
                  headerLength, static_cast<unsigned long long>(m_fileSize));
            return;
        }
        std::string xml(static_cast<size_t>(headerLength - 5), '\0');
        // The two integers end at byte 8; the seek passes over the five bytes that are not read.
        m_file.Seek(kXmlStart);
        if (!xml.empty() && !m_file.Read(xml.data(), xml.size()))
        {
            Print(LOG_ERROR, "LIF file %s: its XML description cannot be read.", path.c_str());
            return;
        }
        // LAS X's single-image export (a LOF file) opens as a LIF file does, but its header's
        // text is the UTF-16LE name of its kind where a LIF file's XML begins.
        static const char lof[] = "LMS_Object_File";
        // Each character is followed by a zero byte to match the file's UTF-16LE text, giving 30
        // bytes to compare. Doing this before parsing gives the user the real reason instead of a
        // parse error.
        std::string lofName;
        for (const char c : std::string_view(lof))
            lofName += {c, '\0'};
        if (xml.compare(0, lofName.size(), lofName) == 0)
        {
            Print(LOG_ERROR,
                  "LIF file %s is a LOF file (its header says LMS_Object_File), LAS X's export of one image; LOF "
                  "files are not read.",
                  path.c_str());
            return;
        }
        // The text is UTF-16LE without a mark; pugixml recognises it from its first characters.
        m_document.reset();
        // load_buffer makes its own copy of the text, so the document outlives the local string.
        if (!m_document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto))
        {
            Print(LOG_ERROR, "LIF file %s: its XML description does not parse.", path.c_str());
            return;
        }
        // The version decides how wide the size field of the memory blocks is, so it must be known
        // before they are read. A missing attribute reads as 0 and is refused.
        m_version = VendorXml::FindFirst(m_document, "LMSDataContainerHeader").attribute("Version").as_int();
        if (m_version != 1 && m_version != 2)
        {
            Print(LOG_ERROR, "LIF file %s: unsupported LIF container version %d.", path.c_str(), m_version);
            return;
        }
        // Expects the file position to be at the end of the XML, where the read above left it.
        if (!ReadMemoryBlocks(m_fileSize))
        {
            Print(LOG_ERROR, "LIF file %s cannot be read.", path.c_str());
            m_blocks.clear();
            return;
        }
        ListEntries();
        if (m_entries.empty())
        {
            Print(LOG_ERROR, "LIF file %s holds no image with voxels.", path.c_str());
            return;
        }
    }
    // The result is not needed: if the first entry is refused, the reader stays unopened but its
    // entries remain listed, and another can be chosen.
    SelectEntry(0);
}

// Walks the chain of blocks from the current file position to the end of the file, noting where
// each one's data lies without reading it. `position` stays at or below fileSize throughout, which
// keeps the subtractions from wrapping.
bool LIFReader::ReadMemoryBlocks(uint64_t fileSize)
{
    const uint64_t sizeField = m_version == 1 ? 4 : 8;
    // Nine bytes that are passed over, the data size, one more byte, then the name length: 18
    // bytes in version 1 and 22 in version 2, with the name length at offset 14 or 18.
    const uint64_t fixed = 4 + 4 + 1 + sizeField + 1 + 4;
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
        // The length counts two-byte units. It is widened before doubling, which could overflow 32
        // bits.
        if (uint64_t(nameLength) * 2 > fileSize - position)
        {
            Print(LOG_ERROR, "The LIF file ends inside a memory block's name.");
            return false;
        }
        // The name is UTF-16LE; the names the format gives are ASCII ("MemBlock_233").
        std::string utf16(size_t(nameLength) * 2, '\0');
        if (!utf16.empty() && !m_file.Read(utf16.data(), utf16.size()))
        {
            Print(LOG_ERROR, "The LIF file's memory block name cannot be read.");
            return false;
        }
        // Narrowed so that it can be matched with the MemoryBlockID from the XML; a unit outside
        // Latin-1 becomes a question mark.
        std::string name;
        for (size_t i = 0; i + 1 < utf16.size(); i += 2)
            name += utf16[i + 1] == 0 ? utf16[i] : '?';
        position += uint64_t(nameLength) * 2;
        // Compared with what is left of the file, since position + size could wrap for a damaged
        // size.
        if (size > fileSize - position)
        {
            Print(LOG_ERROR, "The LIF file's memory block %s announces %llu bytes but the file ends before.",
                  name.c_str(), static_cast<unsigned long long>(size));
            return false;
        }
        // `position` is now past the name, at the first data byte. If a name occurs twice, the
        // later block replaces the earlier.
        m_blocks[name] = Block{position, size};
        position += size;
    }
    return true;
}

// Images that ReadLayout refuses are listed as well, with the reason in their description, so the
// numbering follows the file and does not shift when one cannot be read.
void LIFReader::ListEntries()
{
    // Every element with an image description and voxels, depth first (parents before their
    // children), as readlif lists them.
    struct Walker : pugi::xml_tree_walker
    {
        std::vector<pugi::xml_node>* images;
        bool for_each(pugi::xml_node& node) override
        {
            // Elements that merely group others have no image description or no memory size and
            // are passed over; returning true lets the traversal go on into their children.
            if (node.type() == pugi::node_element && std::strcmp(node.name(), "Element") == 0 &&
                node.child("Data").child("Image").child("ImageDescription") &&
                node.child("Memory").attribute("Size").as_ullong() > 0)
                images->push_back(node);
            return true;
        }
    } walker;
    walker.images = &m_images;
    m_document.traverse(walker);
    for (size_t i = 0; i < m_images.size(); ++i)
    {
        const ImageLayout layout = ReadLayout(m_images[i]);
        std::string path;
        // Climbs from the image to the root and puts each enclosing Element's name in front,
        // giving for instance "Project/Series001". Nodes of other names on the way add nothing.
        for (pugi::xml_node node = m_images[i]; node; node = node.parent())
            if (std::strcmp(node.name(), "Element") == 0)
                path = std::string(node.attribute("Name").value()) + (path.empty() ? "" : "/") + path;
        // A refused image gets one entry whatever tiles it announces, as its dimensions may not
        // have been checked to the end.
        const int tiles = layout.refusal.empty() ? static_cast<int>(layout.Elements(kDimTiles)) : 1;
        for (int tile = 0; tile < tiles; ++tile)
        {
            Entry entry;
            // The second image is labelled "2", or "2.1", "2.2" and "2.3" if it has three tiles.
            entry.label = std::to_string(i + 1) + (tiles > 1 ? "." + std::to_string(tile + 1) : "");
            // The scope operator is needed: inside the class the plain name finds the member
            // function Describe.
            entry.description = ::Describe(layout, path, tile);
            entry.image = static_cast<int>(i);
            entry.tile = tile;
            m_entries.push_back(entry);
        }
    }
}

// Resets before anything else, so an index out of range or a refused image leaves the reader
// unopened rather than on the previous image. The entries survive and a further choice may follow.
bool LIFReader::SelectEntry(size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Reset();
    if (index >= m_entries.size())
        return false;
    // What the image leaves out is said once, not again when the same entry is chosen anew.
    const bool report = index != m_reportedEntry;
    m_reportedEntry = index;
    // Describe may fail after it has set the block, hence the second Reset.
    if (!Describe(static_cast<size_t>(m_entries[index].image), m_entries[index].tile, report))
    {
        Reset();
        return false;
    }
    m_opened = true;
    return true;
}

// Turns the XML description into the members ReadBlock computes with. The checks that can refuse
// the image come before the size, steps and channels are set. The caller holds the mutex and has
// called Reset.
bool LIFReader::Describe(size_t image, int tile, bool report)
{
    // Read anew from the XML into a local copy, because PackedSteps may overwrite its increments.
    ImageLayout layout = ReadLayout(m_images[image]);
    // A refusal, too, is said once: the same entry chosen anew fails again in silence.
    const std::string label = "LIF image " + std::to_string(image + 1) + " (\"" + layout.name + "\")";
    if (!layout.refusal.empty())
    {
        if (report)
            Print(LOG_ERROR, "%s cannot be read: %s.", label.c_str(), layout.refusal.c_str());
        return false;
    }
    const auto found = m_blocks.find(layout.memoryBlock);
    if (found == m_blocks.end())
    {
        if (report)
            Print(LOG_ERROR, "%s cannot be read: its memory block %s is not in the file.", label.c_str(),
                  layout.memoryBlock.c_str());
        return false;
    }
    m_block = found->second;

    // The increments are used as written if they are complete; if a single one is missing, the
    // packed layout replaces the others too, so that written and computed steps are not mixed.
    bool steps = true;
    for (const Dimension& d : layout.dimensions)
        steps = steps && d.hasBytesInc;
    for (const Channel& c : layout.channels)
        steps = steps && c.hasBytesInc;
    if (!steps)
        PackedSteps(layout);
    // Steps beyond the file can never address a sample in it; refusing them keeps the position
    // arithmetic of the reads far from overflow.
    unsigned __int128 end = layout.sampleBytes;
    // The last byte any read can need: the highest channel offset, plus the last element of each
    // dimension, plus one sample. The packed example of 512 x 256 x 10 with two 16-bit channels
    // gives 2 + 262144 + 1022 + 261120 + 4718592 = 5242880, exactly its size in bytes. The sum has
    // 128 bits because an element count times a step may exceed 64.
    uint64_t channelEnd = 0;
    for (const Channel& c : layout.channels)
    {
        if (c.bytesInc > m_fileSize)
        {
            if (report)
                Print(LOG_ERROR, "%s cannot be read: its byte increments reach beyond the file.", label.c_str());
            return false;
        }
        channelEnd = std::max(channelEnd, c.bytesInc);
    }
    end += channelEnd;
    for (const Dimension& d : layout.dimensions)
    {
        if (d.bytesInc > m_fileSize)
        {
            if (report)
                Print(LOG_ERROR, "%s cannot be read: its byte increments reach beyond the file.", label.c_str());
            return false;
        }
        end += static_cast<unsigned __int128>(d.elements - 1) * d.bytesInc;
    }
    if (end > m_block.size)
    {
        if (report)
            Print(LOG_ERROR, "%s cannot be read: its memory block %s of %llu bytes does not hold its samples.",
                  label.c_str(), layout.memoryBlock.c_str(), static_cast<unsigned long long>(m_block.size));
        return false;
    }

    const Dimension* axes[3];
    layout.Axes(axes);
    m_dataType = layout.type;
    m_sampleBytes = layout.sampleBytes;
    // Not null, as ReadLayout refuses an image without x.
    m_lengthUnit = axes[0]->unit;
    for (int a = 0; a < 3; ++a)
    {
        m_size[a] = axes[a] ? static_cast<int>(axes[a]->elements) : 1;
        // An axis without a dimension is one element thick, so its index is 0 and the step of 0
        // goes unused.
        m_step[a] = axes[a] ? axes[a]->bytesInc : 0;
        // The distance between the first and the last element's centres over the steps between
        // them; a negative Length is a stack recorded top-down. A line scan's rows are apart in
        // time, not in space: they take the x size below.
        const bool length = axes[a] && axes[a]->id != kDimT && axes[a]->elements > 1;
        // 101 elements over a Length of 1e-4 metres lie 1e-6 metres apart, as there are 100 steps
        // between them. A single element has no spacing and gets 0, to be filled in below.
        const double size = length ? std::fabs(axes[a]->length) / double(axes[a]->elements - 1) : 0.0;
        // A size that is none (NaN, infinite, or no float once in micrometres: a Length of
        // 1E308 metres) is as good as absent: the axis takes another's below, said.
        const double perUnit = MicrometresPerUnit(m_lengthUnit);
        m_voxelSize[a] = LengthUnits::IsVoxelSize(size * (perUnit > 0.0 ? perUnit : 1.0)) ? static_cast<float>(size) : 0.0f;
    }
    if (report && layout.Find(kDimY) == nullptr && layout.Find(kDimZ) != nullptr)
        Print(LOG_INFO, "%s is an x-z image: it is stored as a plane of x by z, its rows the z positions.",
              label.c_str());
    // Setting y and z here keeps the loop below from finding them at 0 and reporting them a second
    // time. If x has no size either, the three stay 0.
    if (layout.LineScan())
    {
        const Dimension* t = layout.Find(kDimT);
        if (m_voxelSize.x > 0.0f)
            m_voxelSize.y = m_voxelSize.z = m_voxelSize.x;
        if (report)
            Print(LOG_WARNING,
                  "%s is an x-t line scan: it is stored as one plane of x by t, its %lld rows the time points "
                  "(%g %s in all), one frame; its rows take the x size.",
                  label.c_str(), static_cast<long long>(t->elements), t->length, t->unit.c_str());
    }
    static const char* const axisNames[3] = {"x", "y", "z"};
    // The first axis with a size lends it to those without. A single plane with x and y at 0.5
    // gets 0.5 for z, and z is reported. At -1 there is no size to lend, and the zeros remain.
    const int sized = m_voxelSize.x > 0.0f ? 0 : m_voxelSize.y > 0.0f ? 1 : m_voxelSize.z > 0.0f ? 2 : -1;
    std::vector<int> taken;
    for (int a = 0; a < 3 && sized >= 0; ++a)
        if (m_voxelSize[a] == 0.0f)
        {
            m_voxelSize[a] = m_voxelSize[sized];
            taken.push_back(a);
        }
    // Runs after the gaps are filled, so the warning shows the size that is really used, converted
    // to micrometres where the unit allows. GetPhysicalVoxelSize takes no lock and can be called
    // with the mutex held.
    if (report && !taken.empty())
    {
        std::string unit;
        const glm::vec3 micrometres = GetPhysicalVoxelSize(unit);
        for (int a : taken)
            Print(LOG_WARNING, "%s",
                  VoxelSizeTakenLine(label, axisNames[a], micrometres[a],
                                     std::string("the ") + axisNames[sized] + " size")
                      .c_str());
    }
    const Dimension* time = layout.Frames();
    m_frameCount = time ? static_cast<int>(time->elements) : 1;
    m_frameStep = time ? time->bytesInc : 0;
    m_start = 0;
    for (const Dimension& d : layout.dimensions)
    {
        if (d.id == kDimX || d.id == kDimY || d.id == kDimZ || d.id == kDimT || d.elements == 1)
            continue;
        if (d.id == kDimTiles)
        {
            // Tile index 2 at a step of 5242880 bytes starts 10485760 bytes into the block. The
            // other extra dimensions add nothing to the start, which is what selects their first
            // element.
            m_start = uint64_t(tile) * d.bytesInc;
            continue;
        }
        if (report)
            Print(LOG_WARNING, "%s holds %lld %s; the volume holds one: the first is read.", label.c_str(),
                  static_cast<long long>(d.elements), DimensionWords(d.id).c_str());
    }
    // Fills the two lists in step, so one index serves both. The number in the name is taken after
    // the push and so counts from 1; the LUT name follows where there is one, as in "Channel 1:
    // Green".
    for (const Channel& c : layout.channels)
    {
        m_channelStart.push_back(c.bytesInc);
        const std::string name = "Channel " + std::to_string(m_channelStart.size());
        m_channelNames.push_back(c.lut.empty() ? name : name + ": " + c.lut);
    }
    return true;
}

// An empty selection stands for every channel of the image, so the result can be longer than the
// four a raster takes; ReadBlock and GetChannelsCount limit it themselves.
std::vector<int> LIFReader::Selected() const
{
    if (!m_includedChannels.empty())
        return m_includedChannels;
    std::vector<int> all;
    for (size_t c = 0; c < m_channelStart.size(); ++c)
        all.push_back(static_cast<int>(c));
    return all;
}

// Indices count from 0 and their order is the order in the raster: {2, 0} puts the third channel
// first. An empty list goes back to the default. A refused list leaves the earlier selection in
// force. Choosing an entry clears the selection, so this belongs after SelectEntry.
void LIFReader::SetIncludedChannels(const std::vector<int>& channels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int count = static_cast<int>(m_channelStart.size());
    if (channels.size() > 4 ||
        std::any_of(channels.begin(), channels.end(), [count](int c) { return c < 0 || c >= count; }))
    {
        Print(LOG_ERROR, "LIF channels: the image has %d channel(s); at most four of them are selected.", count);
        return;
    }
    m_includedChannels = channels;
}

// Reads row by row and channel by channel, each with its own seek. The lock is held for the whole
// read, since another thread's seek between a seek and its read would fetch the wrong bytes. A
// failed read gives up the whole raster.
Raster LIFReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened)
        return Raster();
    // The sum is formed in 64 bits, as offset plus size could overflow an int and pass the test.
    if (glm::any(glm::lessThan(offset, glm::ivec3(0))) || glm::any(glm::lessThan(size, glm::ivec3(1))) ||
        glm::any(glm::greaterThan(glm::i64vec3(offset) + glm::i64vec3(size), glm::i64vec3(m_size))))
    {
        Print(LOG_ERROR, "LIF read of a box outside the volume.");
        return Raster();
    }
    if (frame < 0 || frame >= m_frameCount)
    {
        Print(LOG_ERROR, "LIF frame %d is not in the image (it has %d).", frame, m_frameCount);
        return Raster();
    }

    // More than four channels are cut to the first four, the most a raster is built with here.
    std::vector<int> channels = Selected();
    if (channels.size() > 4)
        channels.resize(4);
    const int count = static_cast<int>(channels.size());
    Raster raster = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(m_dataType, static_cast<ProjectIO::Channels>(count)), size);
    const uint64_t b = m_sampleBytes;
    // From the first sample of a row to the end of its last one. Four 2-byte samples 6 bytes apart
    // take 3 * 6 + 2 = 20 bytes, not 24: reading the gap after the last sample could run past the
    // end of the file.
    const uint64_t span = uint64_t(size.x - 1) * m_step[0] + b;
    // The part of the address that stays the same for the whole read: the block's data, the tile
    // within it, the frame within that.
    const uint64_t base = m_block.position + m_start + uint64_t(frame) * m_frameStep;
    std::vector<uint8_t> row(static_cast<size_t>(span));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* target = raster.GetScanLinePtr(y, z);
            for (int k = 0; k < count; ++k)
            {
                const uint64_t start = base + m_channelStart[static_cast<size_t>(channels[static_cast<size_t>(k)])] +
                                       uint64_t(offset.x) * m_step[0] + uint64_t(offset.y + y) * m_step[1] +
                                       uint64_t(offset.z + z) * m_step[2];
                m_file.Seek(start);
                // One channel stored sample after sample: the row goes straight into place.
                if (count == 1 && m_step[0] == b)
                {
                    // With the samples adjacent, span is size.x * b, exactly one row of the
                    // raster.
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
                // Picks the samples out of the row and leaves k's place free between the other
                // channels. With three channels of 2 bytes, sample 5 of channel 1 goes to byte (5
                // * 3 + 1) * 2 = 32 of the target row.
                for (int x = 0; x < size.x; ++x)
                    std::memcpy(target + (uint64_t(x) * uint64_t(count) + uint64_t(k)) * b,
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

// In the unit the file names for x, without conversion; GetPhysicalVoxelSize gives micrometres.
glm::vec3 LIFReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

// 5e-7 in a file that uses metres comes out as 0.5 with the micrometre sign in Latin-1. A unit
// that MicrometresPerUnit does not know is passed on by name with the figures unchanged.
glm::vec3 LIFReader::GetPhysicalVoxelSize(std::string& unit) const
{
    const float micrometres = MicrometresPerUnit(m_lengthUnit);
    if (micrometres == 0.0f)
    {
        unit = m_lengthUnit;
        return m_voxelSize;
    }
    unit = "\xB5m";
    return m_voxelSize * micrometres;
}

ProjectIO::DataType LIFReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels LIFReader::GetChannelsCount() const
{
    // Needed because an unopened reader has no image whose channels could be counted; 0 tells the
    // caller so.
    if (!m_opened)
        return static_cast<ProjectIO::Channels>(0);
    return static_cast<ProjectIO::Channels>(std::min<size_t>(Selected().size(), 4));
}

std::vector<std::string> LIFReader::GetChannelNames()
{
    // Held while the selection and the names are read together, so that a change of entry cannot
    // leave an index pointing past the names.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (int c : Selected())
        names.push_back(m_channelNames[static_cast<size_t>(c)]);
    return names;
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
    // Each call makes a reader of its own. It is returned even when opening failed, so the caller
    // recognises a failure by the reader's state, such as a channel count of 0, and not by a null
    // pointer.
    openers.openFile = [](const std::string& path)
    {
        auto reader = std::make_shared<LIFReader>();
        reader->OpenFile(path);
        return IReaderPtr(reader);
    };
    return openers;
}
