#include "foundation/voxels/czireader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>
#include <pugixml.hpp>

#include "foundation/voxels/lengthunits.h"
#include "foundation/voxels/vendorxml.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextlist.h"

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
// A scene's sub-blocks must cover at least this share of their bounding box: a mosaic has
// gaps, but a box of a few stored pixels spread over millions is a damaged file.
constexpr uint64_t kSparsest = 256;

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

// The format's pixel types by their directory code.
struct PixelType
{
    int code;
    const char* name;
    ProjectIO::DataType type; // for the types read
    int components;           // 0: not read
};

constexpr PixelType kPixelTypes[] = {
    {0, "Gray8", ProjectIO::UINT8, 1},      {1, "Gray16", ProjectIO::UINT16, 1},
    {2, "Gray32Float", ProjectIO::FLOAT, 0}, {3, "Bgr24", ProjectIO::UINT8, 3},
    {4, "Bgr48", ProjectIO::UINT16, 3},      {8, "Bgr96Float", ProjectIO::FLOAT, 0},
    {9, "Bgra32", ProjectIO::UINT8, 0},      {10, "Gray64ComplexFloat", ProjectIO::FLOAT, 0},
    {11, "Bgr192ComplexFloat", ProjectIO::FLOAT, 0}, {12, "Gray32", ProjectIO::UINT32, 1},
    {13, "Gray64Float", ProjectIO::FLOAT, 0},
};

const PixelType* PixelTypeOfCode(int code)
{
    for (const PixelType& type : kPixelTypes)
        if (type.code == code)
            return &type;
    return nullptr;
}

const PixelType* PixelTypeOfName(const std::string& name)
{
    for (const PixelType& type : kPixelTypes)
        if (name == type.name)
            return &type;
    return nullptr;
}

std::string PixelTypeName(int code)
{
    const PixelType* type = PixelTypeOfCode(code);
    return type ? type->name : "of code " + std::to_string(code);
}

std::string CompressionName(int code)
{
    switch (code)
    {
    case 1: return "JPEG";
    case 2: return "LZW";
    case 4: return "JPEG XR";
    case 5:
    case 6: return "zstd";
    default:
        return code >= 100 && code < 1000 ? "a camera's own compression " + std::to_string(code)
                                          : "compression " + std::to_string(code);
    }
}

// What a dimension letter stands for, for the messages.
std::string DimensionName(char letter)
{
    switch (letter)
    {
    case 'H': return "phases (H)";
    case 'B': return "blocks (B)";
    case 'R': return "rotations (R)";
    case 'I': return "illuminations (I)";
    case 'V': return "views (V)";
    default: return std::string("indices of dimension ") + letter;
    }
}

// One directory entry as stored.
struct Dimension
{
    char letter = 0;
    int32_t start = 0;
    int32_t size = 0;
    int32_t stored = 0;
};

struct Entry
{
    uint32_t number = 0;
    int32_t pixelType = 0;
    int32_t compression = 0;
    int32_t filePart = 0;
    int64_t segment = 0;
    uint32_t dimensionCount = 0;
    std::vector<Dimension> dimensions;

    const Dimension* Find(char letter) const
    {
        for (const Dimension& d : dimensions)
            if (d.letter == letter)
                return &d;
        return nullptr;
    }
    int32_t Start(char letter) const
    {
        const Dimension* d = Find(letter);
        return d ? d->start : 0;
    }
};

// The first few numbers and how many more (sbtextlist.h).
std::string JoinNumbers(const std::vector<int>& numbers)
{
    return SB::FewOf(std::vector<int64_t>(numbers.begin(), numbers.end()), numbers.size());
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

void CZIReader::SetScene(int scene)
{
    m_requestedScene = scene;
}

bool CZIReader::Refuse(const std::string& reason)
{
    m_refusal = reason;
    Print(LOG_ERROR, "CZI: %s", reason.c_str());
    m_size = glm::ivec3(0);
    m_channelsCount = 0;
    m_frameCount = 0;
    m_channelNames.clear();
    m_includedChannels.clear();
    m_subBlocks.clear();
    return false;
}

bool CZIReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_opened = false;
    m_refusal.clear();
    m_scenes.clear();
    m_subBlocks.clear();
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!m_file.Valid())
        return Refuse(path + " cannot be opened");
    m_file.Seek(0);
    if (m_file.GetSize() < kSegmentHeader + kFileHeader || ReadSegmentType(m_file) != 0)
    {
        WarnCzi("WARNING: Input file does not start with a ZISRAWFILE segment.");
        return Refuse("the file does not start with a ZISRAWFILE segment");
    }
    uint8_t header[kFileHeader];
    m_file.Read(header, kFileHeader);
    const int64_t directory = Field<int64_t>(header, 52);
    const int64_t metadataPosition = Field<int64_t>(header, 60);
    if (directory == 0)
    {
        WarnCzi("WARNING: Missing subblock position.");
        return Refuse("the file header gives no sub-block directory");
    }
    if (metadataPosition == 0)
    {
        WarnCzi("WARNING: Missing metadata position.");
        return Refuse("the file header gives no metadata segment");
    }
    const std::shared_ptr<pugi::xml_document> metadata = ReadCZIMetadata(m_file, metadataPosition);
    if (!metadata)
        return Refuse("the metadata segment does not fit the file");
    if (!Describe(*metadata, directory))
        return false;
    m_opened = true;
    return true;
}

bool CZIReader::Describe(const pugi::xml_document& metadata, int64_t position)
{
    // ---- The directory, every entry checked against the bytes present.
    const uint64_t fileSize = m_file.GetSize();
    if (position < 0 || uint64_t(position) > fileSize ||
        fileSize - uint64_t(position) < kSegmentHeader + kDirectoryHeader)
        return Refuse("the sub-block directory lies beyond the end of the file");
    m_file.Seek(uint64_t(position));
    if (ReadSegmentType(m_file) != 1)
        std::printf("WARNING: Incorrect directory segment ID.\n");
    uint8_t directoryHeader[kDirectoryHeader];
    m_file.Read(directoryHeader, kDirectoryHeader);
    const uint32_t count = Field<uint32_t>(directoryHeader, 0);
    uint64_t at = m_file.Tell();
    if (uint64_t(count) * kEntryFixed > fileSize - at)
        return Refuse("the directory lists " + std::to_string(count) + " entries, more than the file holds");
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t fixed[kEntryFixed];
        m_file.Seek(at);
        if (fileSize - at < kEntryFixed || !m_file.Read(fixed, kEntryFixed))
            return Refuse("the directory ends inside entry " + std::to_string(i));
        Entry entry;
        entry.number = i;
        entry.pixelType = Field<int32_t>(fixed, 2);
        entry.segment = Field<int64_t>(fixed, 6);
        entry.filePart = Field<int32_t>(fixed, 14);
        entry.compression = Field<int32_t>(fixed, 18);
        const int32_t dimensions = Field<int32_t>(fixed, 28);
        at += kEntryFixed;
        if (dimensions < 0 || uint64_t(dimensions) * kDimensionEntry > fileSize - at)
            return Refuse("directory entry " + std::to_string(i) + " has " + std::to_string(dimensions) +
                          " dimension entries, more than the file holds");
        std::vector<uint8_t> items(uint64_t(dimensions) * kDimensionEntry);
        if (!items.empty())
            m_file.Read(items.data(), items.size());
        at += items.size();
        if (dimensions == 0)
            continue;
        entry.dimensionCount = uint32_t(dimensions);
        for (int32_t d = 0; d < dimensions; ++d)
        {
            const uint8_t* item = items.data() + size_t(d) * kDimensionEntry;
            Dimension dimension;
            dimension.letter = static_cast<char>(item[0]);
            dimension.start = Field<int32_t>(item, 4);
            dimension.size = Field<int32_t>(item, 8);
            dimension.stored = Field<int32_t>(item, 16);
            const bool spatial = dimension.letter == 'X' || dimension.letter == 'Y';
            if ((spatial || dimension.letter == 'Z') && (dimension.size <= 0 || (spatial && dimension.stored <= 0)))
                return Refuse("directory entry " + std::to_string(i) + " has a " + dimension.letter + " extent of " +
                              std::to_string(dimension.size));
            entry.dimensions.push_back(dimension);
        }
        if (!entry.Find('X') || !entry.Find('Y'))
            return Refuse("directory entry " + std::to_string(i) + " has no X or no Y dimension");
        entries.push_back(std::move(entry));
    }

    // ---- Level 0: a sub-block stored at another size than its logical one is a pyramid level.
    std::vector<const Entry*> level0;
    int pyramid = 0;
    for (const Entry& entry : entries)
    {
        const Dimension* x = entry.Find('X');
        const Dimension* y = entry.Find('Y');
        if (x->stored != x->size || y->stored != y->size)
            ++pyramid;
        else
            level0.push_back(&entry);
    }
    if (level0.empty())
        return Refuse(entries.empty() ? "the directory lists no sub-block"
                                      : "the directory lists no full-resolution (level 0) sub-block");
    if (pyramid > 0)
        Print(LOG_WARNING, "CZI: %d down-scaled (pyramid) sub-block(s) are left out; level 0 is read.", pyramid);

    // ---- Scenes: one is read.
    const pugi::xml_node image = metadata.first_element_by_path("ImageDocument/Metadata/Information/Image");
    std::map<int, std::vector<const Entry*>> scenes;
    for (const Entry* entry : level0)
        scenes[entry->Start('S')].push_back(entry);
    const pugi::xml_node sceneList = image.first_element_by_path("Dimensions/S/Scenes");
    for (const auto& [index, members] : scenes)
    {
        Scene scene;
        scene.index = index;
        for (pugi::xml_node node = sceneList.child("Scene"); node; node = node.next_sibling("Scene"))
            if (node.attribute("Index").as_int(-1) == index)
                scene.name = node.attribute("Name").value();
        glm::i64vec3 lo(INT64_MAX), hi(INT64_MIN);
        for (const Entry* entry : members)
        {
            const glm::i64vec3 start(entry->Start('X'), entry->Start('Y'), entry->Start('Z'));
            const Dimension* z = entry->Find('Z');
            const glm::i64vec3 extent(entry->Find('X')->size, entry->Find('Y')->size, z ? z->size : 1);
            lo = glm::min(lo, start);
            hi = glm::max(hi, start + extent);
        }
        const glm::i64vec3 size = hi - lo;
        scene.size = glm::ivec3(glm::min(size, glm::i64vec3(INT_MAX)));
        m_scenes.push_back(scene);
    }
    m_scene = m_requestedScene >= 0 ? m_requestedScene : scenes.begin()->first;
    const auto chosen = scenes.find(m_scene);
    std::vector<int> sceneIndices;
    for (const auto& [index, members] : scenes)
        sceneIndices.push_back(index);
    if (chosen == scenes.end())
        return Refuse("the file holds no scene " + std::to_string(m_scene) + " (its scenes: " +
                      JoinNumbers(sceneIndices) + ")");
    if (scenes.size() > 1)
    {
        std::vector<int> others;
        for (int index : sceneIndices)
            if (index != m_scene)
                others.push_back(index);
        Print(LOG_WARNING, "CZI: the file holds %zu scenes; scene %d is read, scene(s) %s are left out.", scenes.size(),
              m_scene, JoinNumbers(others).c_str());
    }
    std::vector<const Entry*> selected = chosen->second;

    // ---- Dimensions the volume does not hold: their lowest index is read, letter by letter,
    // each among the sub-blocks the letters before it kept (so some sub-block always stays).
    std::set<char> letters;
    for (const Entry* entry : selected)
        for (const Dimension& d : entry->dimensions)
            if (!std::strchr("XYZCTSM", d.letter) && d.letter != 0)
                letters.insert(d.letter);
    for (const char letter : letters)
    {
        std::set<int32_t> indices;
        for (const Entry* entry : selected)
            indices.insert(entry->Start(letter));
        if (indices.size() < 2)
            continue;
        const int32_t lowest = *indices.begin();
        Print(LOG_WARNING, "CZI: the file holds %zu %s (%c %d to %d); %c %d is read, the others are left out.",
              indices.size(), DimensionName(letter).c_str(), letter, lowest, *indices.rbegin(), letter, lowest);
        selected.erase(std::remove_if(selected.begin(), selected.end(),
                                      [&](const Entry* entry) { return entry->Start(letter) != lowest; }),
                       selected.end());
    }

    // ---- The pixel type of Information/Image, repeated by every entry read.
    const std::string typeName = image.child("PixelType").text().as_string();
    const PixelType* type = typeName.empty() ? PixelTypeOfCode(selected.front()->pixelType) : PixelTypeOfName(typeName);
    if (type == nullptr)
        return Refuse(typeName.empty() ? "pixel type " + PixelTypeName(selected.front()->pixelType) + " is not known"
                                       : "the metadata's pixel type \"" + typeName + "\" is not known");
    for (const Entry* entry : selected)
        if (entry->pixelType != type->code)
            return Refuse((typeName.empty() ? "directory entry " + std::to_string(selected.front()->number)
                                            : std::string("Information/Image")) +
                          " gives the pixel type " + type->name + ", directory entry " +
                          std::to_string(entry->number) + " gives " + PixelTypeName(entry->pixelType));
    if (type->components == 0)
        return Refuse(std::string("pixel type ") + type->name + " is not read (read: Gray8, Gray16, Gray32, Bgr24, Bgr48)");
    m_dataType = type->type;
    m_components = type->components;

    // ---- Compression, indices held one by one, and the box of the read sub-blocks.
    int compressed = 0;
    int compression = 0;
    glm::i64vec3 lo(INT64_MAX), hi(INT64_MIN);
    int32_t loT = INT32_MAX, hiT = INT32_MIN, loC = INT32_MAX, hiC = INT32_MIN;
    unsigned __int128 storedVoxels = 0;
    for (const Entry* entry : selected)
    {
        if (entry->compression != 0)
        {
            compression = compression != 0 ? compression : entry->compression;
            ++compressed;
        }
        // A file written in parts keeps sub-blocks in the other part files, at positions of theirs.
        if (entry->filePart != 0)
            return Refuse("directory entry " + std::to_string(entry->number) + " lies in file part " +
                          std::to_string(entry->filePart) + "; files written in several parts are not read");
        for (const Dimension& d : entry->dimensions)
            if (!std::strchr("XYZ", d.letter) && d.size > 1)
                return Refuse("directory entry " + std::to_string(entry->number) + " spans " + std::to_string(d.size) +
                              " indices of dimension " + d.letter + "; a sub-block of one index each is read");
        const Dimension* z = entry->Find('Z');
        const glm::i64vec3 start(entry->Start('X'), entry->Start('Y'), entry->Start('Z'));
        const glm::i64vec3 extent(entry->Find('X')->size, entry->Find('Y')->size, z ? z->size : 1);
        lo = glm::min(lo, start);
        hi = glm::max(hi, start + extent);
        loT = std::min(loT, entry->Start('T'));
        hiT = std::max(hiT, entry->Start('T'));
        loC = std::min(loC, entry->Start('C'));
        hiC = std::max(hiC, entry->Start('C'));
        storedVoxels += static_cast<unsigned __int128>(uint64_t(extent.x) * uint64_t(extent.y)) * uint64_t(extent.z);
    }
    if (compressed > 0)
        return Refuse(std::to_string(compressed) + " of the " + std::to_string(selected.size()) +
                      " sub-blocks read are compressed (" + CompressionName(compression) +
                      "); only uncompressed sub-blocks are read");
    const glm::i64vec3 box = hi - lo;
    if (glm::any(glm::greaterThan(box, glm::i64vec3(INT_MAX / 2))) || int64_t(hiT) - loT >= INT_MAX / 2)
        return Refuse("the sub-blocks span more than 2^30 pixels on an axis");
    // Three extents below 2^30 each: the product is taken wide enough never to wrap.
    const unsigned __int128 boxVoxels =
        static_cast<unsigned __int128>(uint64_t(box.x) * uint64_t(box.y)) * uint64_t(box.z);
    if (boxVoxels / kSparsest > storedVoxels)
        return Refuse("the sub-blocks of scene " + std::to_string(m_scene) + " cover less than 1/" +
                      std::to_string(kSparsest) + " of their bounding box of " + std::to_string(box.x) + " x " +
                      std::to_string(box.y) + " x " + std::to_string(box.z) + " pixels");
    if (loC < 0)
        return Refuse("a sub-block has the channel index " + std::to_string(loC));
    m_size = glm::ivec3(box);
    m_frameCount = hiT - loT + 1;
    const auto given = [&](const char* name) { return image.child(name) ? image.child(name).text().as_int(0) : 0; };
    const int sizeZ = given("SizeZ");
    const int sizeT = given("SizeT");
    const int sizeC = given("SizeC");
    // Time points and channels without a sub-block read zero, but a file holds few of them: the
    // sub-blocks must cover as much of the whole volume, every time point and channel counted,
    // as of their box, before anything loops over or lists them.
    const double channelsCounted = double(std::max<int64_t>({sizeC, int64_t(hiC) + 1, 1}));
    const double volumeVoxels = double(boxVoxels) * double(m_frameCount) * channelsCounted;
    if (volumeVoxels / double(kSparsest) > double(storedVoxels))
        return Refuse("the sub-blocks of scene " + std::to_string(m_scene) + " cover less than 1/" +
                      std::to_string(kSparsest) + " of its " + std::to_string(m_frameCount) + " time point(s) of " +
                      std::to_string(int64_t(channelsCounted)) + " channel(s) of " + std::to_string(box.x) + " x " +
                      std::to_string(box.y) + " x " + std::to_string(box.z) + " pixels (time points " +
                      std::to_string(loT) + " to " + std::to_string(hiT) + ", " + std::to_string(selected.size()) +
                      " sub-block(s))");
    if (sizeZ > 0 && sizeZ != m_size.z)
        return Refuse("Information/Image gives SizeZ " + std::to_string(sizeZ) + ", the sub-blocks hold " +
                      std::to_string(m_size.z) + " slice(s)");
    if (sizeT > 0 && sizeT != m_frameCount)
        return Refuse("Information/Image gives SizeT " + std::to_string(sizeT) + ", the sub-blocks hold " +
                      std::to_string(m_frameCount) + " time point(s)");
    if (sizeC > 0 && hiC >= sizeC)
        return Refuse("Information/Image gives SizeC " + std::to_string(sizeC) + ", a sub-block has the channel index " +
                      std::to_string(hiC));
    const int channelIndices = std::max(sizeC, hiC + 1);
    if (m_components == 3 && channelIndices > 1)
        return Refuse(std::string("pixel type ") + type->name + " with " + std::to_string(channelIndices) +
                      " channels is not read (one channel of red, green and blue is)");
    m_channelsCount = m_components == 3 ? 3 : channelIndices;

    // ---- Channel names, one per channel.
    m_channelNames.clear();
    if (m_components == 3)
        m_channelNames = {"Red", "Green", "Blue"};
    else
    {
        // A channel without a name is called by its Id ("Channel:4"), as the file calls it.
        for (pugi::xml_node channel = image.first_element_by_path("Dimensions/Channels").child("Channel"); channel;
             channel = channel.next_sibling("Channel"))
            m_channelNames.push_back(channel.attribute("Name") ? channel.attribute("Name").value()
                                                               : channel.attribute("Id").value());
        m_channelNames.resize(size_t(m_channelsCount));
        for (int c = 0; c < m_channelsCount; ++c)
            if (m_channelNames[size_t(c)].empty())
                m_channelNames[size_t(c)] = "Channel " + std::to_string(c + 1);
    }
    // A channel or time point the sizes count without a sub-block reads zero: said, not hidden.
    std::set<int32_t> channelsStored, timesStored;
    for (const Entry* entry : selected)
    {
        channelsStored.insert(entry->Start('C'));
        timesStored.insert(entry->Start('T') - loT);
    }
    // Named by their first few and counted: a line, however many there are.
    const auto sayEmpty = [](const char* what, const std::set<int32_t>& stored, int count)
    {
        std::vector<int64_t> first;
        size_t empty = 0;
        for (int i = 0; i < count; ++i)
            if (!stored.count(i) && ++empty <= SB::kListedItems)
                first.push_back(i);
        if (empty > 0)
            Print(LOG_WARNING, "CZI: %s %s of the %d have no sub-block; they read zero.", what,
                  SB::FewOf(first, empty).c_str(), count);
    };
    if (m_components == 1)
        sayEmpty("channel(s)", channelsStored, channelIndices);
    sayEmpty("time point(s)", timesStored, m_frameCount);
    std::vector<int> included;
    for (int c = 0; c < std::min(m_channelsCount, 4); ++c)
        included.push_back(c);
    SetIncludedChannels(included);
    std::set<int32_t> tiles;
    for (const Entry* entry : selected)
        tiles.insert(entry->Start('M'));
    m_isTiled = static_cast<bool>(VendorXml::FindFirst(metadata, "TileAcquisitionMode")) || tiles.size() > 1;

    // ---- The voxel size: each axis's distance, the missing ones from another axis.
    const pugi::xml_node items = metadata.first_element_by_path("ImageDocument/Metadata/Scaling/Items");
    const char axes[] = {'X', 'Y', 'Z'};
    double metres[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 3; ++a)
        for (pugi::xml_node distance = items.child("Distance"); distance; distance = distance.next_sibling("Distance"))
            if (distance.attribute("Id").value() == std::string(1, axes[a]))
            {
                const pugi::xml_node first = distance.first_child();
                const double value =
                    VendorXml::ToDouble(first.type() == pugi::node_pcdata ? first.value() : distance.child_value("Value"));
                // A distance that is no size (0, negative, NaN, infinite, more micrometres or
                // tenths of one than a float holds) is as good as none.
                metres[a] = LengthUnits::IsVoxelSize(value * 1e7) ? value : 0.0;
            }
    const int source = metres[0] > 0.0 ? 0 : metres[1] > 0.0 ? 1 : metres[2] > 0.0 ? 2 : -1;
    m_voxelDimensions = glm::vec3(0.0f);
    if (source >= 0)
    {
        for (int a = 0; a < 3; ++a)
            if (metres[a] <= 0.0)
            {
                metres[a] = metres[source];
                Print(LOG_WARNING, "%s",
                      VoxelSizeTakenLine("CZI", std::string(1, axes[a]), metres[source] * 1e6,
                                         std::string("the ") + axes[source] + " size")
                          .c_str());
            }
        for (int a = 0; a < 3; ++a)
            m_voxelDimensions[a] = static_cast<float>(metres[a] * 10000000.0);
    }

    // ---- Each read sub-block's own header: where its pixels start, and that they are all there.
    const uint64_t bytesPerPixel = uint64_t(Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(m_dataType))) *
                                   uint64_t(m_components);
    for (const Entry* entry : selected)
    {
        SubBlock block;
        const Dimension* z = entry->Find('Z');
        block.start = glm::ivec3(glm::i64vec3(entry->Start('X'), entry->Start('Y'), entry->Start('Z')) - lo);
        block.extent = glm::ivec3(entry->Find('X')->size, entry->Find('Y')->size, z ? z->size : 1);
        block.channel = entry->Start('C');
        block.timePoint = entry->Start('T') - loT;
        block.tile = entry->Start('M');
        const uint32_t i = entry->number;
        const int64_t segment = entry->segment;
        if (segment < 0 || uint64_t(segment) > fileSize || fileSize - uint64_t(segment) < kSegmentHeader + 16)
            return Refuse("sub-block " + std::to_string(i) + " lies beyond the end of the file");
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
        const uint64_t headerSize =
            std::max(kSubBlockHeader, kSubBlockFixed + uint64_t(entry->dimensionCount) * kDimensionEntry);
        // Three extents of up to 2^31 each: the product is taken wide enough never to wrap
        // into a small size that a few bytes of pixels would satisfy.
        const unsigned __int128 needed = static_cast<unsigned __int128>(uint64_t(block.extent.x) *
                                                                        uint64_t(block.extent.y)) *
                                         uint64_t(block.extent.z) * bytesPerPixel;
        if (metadataSize < 0 || dataSize < 0 || fileSize - base < headerSize ||
            uint64_t(metadataSize) > fileSize - base - headerSize ||
            uint64_t(dataSize) > fileSize - base - headerSize - uint64_t(metadataSize))
            return Refuse("sub-block " + std::to_string(i) + " reaches beyond the end of the file");
        if (uint64_t(dataSize) < needed)
            return Refuse("sub-block " + std::to_string(i) + " holds " + std::to_string(dataSize) +
                          " bytes, fewer than its " + std::to_string(block.extent.x) + " x " +
                          std::to_string(block.extent.y) + " x " + std::to_string(block.extent.z) + " pixels of " +
                          type->name);
        block.dataPosition = base + headerSize + uint64_t(metadataSize);
        m_subBlocks.push_back(block);
    }
    // Tiles are drawn in their M order, so a later tile covers an earlier one where they meet.
    std::stable_sort(m_subBlocks.begin(), m_subBlocks.end(),
                     [](const SubBlock& a, const SubBlock& b) { return a.tile < b.tile; });
    return true;
}

Raster CZIReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    const std::vector<int> included = GetIncludedChannels();
    if (!m_opened || included.empty() || included.size() > 4 || glm::any(glm::lessThan(size, glm::ivec3(1))))
        return Raster();
    for (int c : included)
        if (c < 0 || c >= m_channelsCount)
            return Raster();
    const auto type = static_cast<Raster::DataType>(m_dataType);
    const uint64_t b = Raster::GetBytesPerVoxel(type);
    const uint64_t k = uint64_t(m_components);
    std::map<int, Raster> outputs;
    for (int c : included)
        if (outputs.find(c) == outputs.end())
            outputs[c] = Raster::ConstructEmpty(type, size);
    std::vector<uint8_t> row;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const SubBlock& block : m_subBlocks)
        {
            if (block.timePoint != frame)
                continue;
            // The outputs this sub-block fills and the sample of its pixels each takes: a grey
            // sub-block fills its channel's, a Bgr one red, green and blue (stored blue first).
            std::vector<std::pair<Raster*, uint64_t>> targets;
            for (auto& [c, raster] : outputs)
                if (k == 3 || c == block.channel)
                    targets.emplace_back(&raster, k == 3 ? uint64_t(2 - c) : 0);
            if (targets.empty())
                continue;
            const glm::i64vec3 lo(block.start);
            const glm::i64vec3 hi = lo + glm::i64vec3(block.extent);
            const glm::i64vec3 from = glm::max(lo, glm::i64vec3(offset));
            const glm::i64vec3 to = glm::min(hi, glm::i64vec3(offset) + glm::i64vec3(size));
            if (glm::any(glm::lessThanEqual(to, from)))
                continue;
            const uint64_t rowBytes = uint64_t(block.extent.x) * b * k;
            const uint64_t width = uint64_t(to.x - from.x);
            for (int64_t z = from.z; z < to.z; ++z)
                for (int64_t y = from.y; y < to.y; ++y)
                {
                    const uint64_t position = block.dataPosition +
                                              (uint64_t(z - lo.z) * uint64_t(block.extent.y) + uint64_t(y - lo.y)) *
                                                  rowBytes +
                                              uint64_t(from.x - lo.x) * b * k;
                    m_file.Seek(position);
                    const auto targetRow = [&](Raster* raster)
                    {
                        return raster->GetScanLinePtr(int(y - offset.y), int(z - offset.z)) +
                               uint64_t(from.x - offset.x) * b;
                    };
                    bool read = false;
                    if (k == 1)
                        read = m_file.Read(targetRow(targets.front().first), width * b);
                    else
                    {
                        row.resize(width * b * k);
                        read = m_file.Read(row.data(), row.size());
                        for (const auto& [raster, sample] : targets)
                        {
                            uint8_t* target = targetRow(raster);
                            for (uint64_t x = 0; x < width; ++x)
                                std::memcpy(target + x * b, row.data() + (x * k + sample) * b, b);
                        }
                    }
                    if (!read)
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
    const bool known = glm::any(glm::greaterThan(m_voxelDimensions, glm::vec3(0.0f)));
    unit = known ? "\xB5m" : "";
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
