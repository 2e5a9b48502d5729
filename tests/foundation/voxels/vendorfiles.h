#pragma once
// Writers of the vendor container files the reader tests open: LIF containers (UTF-16 XML
// header and memory blocks, versions 1 and 2, several plane layouts) and CZI files (file
// header, XML metadata, sub-block directory, sub-blocks). They write what the readers' file
// layouts describe, nothing more, from a ConversionTest::Volume whose values follow a formula,
// so a reader's blocks can be compared with the formula.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "conversiontesthelpers.h"

namespace VendorFiles
{

inline void Put32(std::string& out, uint32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), 4);
}

inline void Put64(std::string& out, uint64_t value)
{
    out.append(reinterpret_cast<const char*>(&value), 8);
}

inline std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii)
    {
        out += c;
        out += '\0';
    }
    return out;
}

// ---- LIF ------------------------------------------------------------------------------------

enum class LifLayout
{
    Planes,          // no "BytesInc": per slice, the plane of each channel in turn
    PlanesWithSteps, // the same, described by "BytesInc"
    ChannelStacks,   // each channel's whole stack in turn, by "BytesInc"
    Interleaved,     // the channels of each pixel side by side, by "BytesInc"
};

// What one image of a test LIF file holds and how its samples are laid out. The volume's x, y,
// z are the dimensions of DimIDs dimIds (an x-z image: {1, 3} with dimensions 2); its frames are
// DimID 4, written when there are several. Each further dimension (DimID, elements) follows
// them; its index k holds the values of frame f + 100 k (so index 0 holds the volume).
struct LifRecipe
{
    ConversionTest::Volume volume;
    std::string name = "series";
    int version = 2;
    int resolution = 0; // bits per sample written; 0: the element's full width
    LifLayout layout = LifLayout::Planes;
    std::string lengths[3] = {"3.688902e-004", "3.688902e-004", "2.0e-005"};
    std::string unit; // the dimensions' "Unit" attribute; empty: none written
    bool emptyBlockFirst = false; // a memory block of size 0 before the image's block
    int extraChannels = 0;        // channels beyond the volume's, holding the formula's channels 4, 5 ...
    int dimensions = 3;
    int dimIds[3] = {1, 2, 3};
    std::vector<std::pair<int, int>> extraDims;
    // The time-stamp list: one text (the current form), or one TimeStamp element per stamp (the
    // older form); -1 stamps: one per frame.
    bool stampElements = false;
    int timeStamps = -1;
    std::string block = "MemBlock_1"; // the image's memory block name
};

// One dimension as the XML describes it.
struct LifDim
{
    int id;
    int elements;
    std::string length;
    uint64_t bytesInc;
};

// The dimensions and channel offsets of the recipe's layout; the image's byte size.
inline uint64_t LifLayoutOf(const LifRecipe& spec, std::vector<LifDim>& dims, std::vector<uint64_t>& channel)
{
    const ConversionTest::Volume& v = spec.volume;
    const uint64_t b = uint64_t(v.ElementBytes());
    const uint64_t channels = uint64_t(v.Channels() + spec.extraChannels);
    const uint64_t plane = b * uint64_t(v.size.x) * uint64_t(v.size.y);
    uint64_t x = 0, y = 0, z = 0;
    channel.assign(channels, 0);
    switch (spec.layout)
    {
    case LifLayout::Planes:
    case LifLayout::PlanesWithSteps:
        x = b, y = b * uint64_t(v.size.x), z = plane * channels;
        for (uint64_t c = 0; c < channels; ++c)
            channel[c] = c * plane;
        break;
    case LifLayout::ChannelStacks:
        x = b, y = b * uint64_t(v.size.x), z = plane;
        for (uint64_t c = 0; c < channels; ++c)
            channel[c] = c * plane * uint64_t(v.size.z);
        break;
    case LifLayout::Interleaved:
        x = b * channels, y = x * uint64_t(v.size.x), z = y * uint64_t(v.size.y);
        for (uint64_t c = 0; c < channels; ++c)
            channel[c] = c * b;
        break;
    }
    const uint64_t steps[3] = {x, y, z};
    dims.clear();
    for (int d = 0; d < spec.dimensions; ++d)
        dims.push_back({spec.dimIds[d], v.size[d], spec.lengths[d], steps[d]});
    uint64_t stride = plane * channels * uint64_t(v.size.z);
    if (v.frames > 1)
    {
        dims.push_back({4, v.frames, "1.0e+001", stride});
        stride *= uint64_t(v.frames);
    }
    for (const auto& [id, elements] : spec.extraDims)
    {
        dims.push_back({id, elements, "1.9e-007", stride});
        stride *= uint64_t(elements);
    }
    return stride;
}

// The element of one image (with its memory element), for the XML tree.
inline std::string LifImageXml(const LifRecipe& spec)
{
    const ConversionTest::Volume& v = spec.volume;
    std::vector<LifDim> dims;
    std::vector<uint64_t> channel;
    const uint64_t bytes = LifLayoutOf(spec, dims, channel);
    const bool steps = spec.layout != LifLayout::Planes;
    const int resolution = spec.resolution > 0 ? spec.resolution : 8 * v.ElementBytes();
    std::string xml = "<Element Name=\"" + spec.name + "\"><Data><Image><ImageDescription><Channels>";
    for (size_t c = 0; c < channel.size(); ++c)
    {
        xml += "<ChannelDescription DataType=\"0\" Resolution=\"" + std::to_string(resolution) + "\" LUTName=\"L" +
               std::to_string(c) + "\"";
        if (steps)
            xml += " BytesInc=\"" + std::to_string(channel[c]) + "\"";
        xml += "/>";
    }
    xml += "</Channels><Dimensions>";
    for (const LifDim& d : dims)
    {
        xml += "<DimensionDescription DimID=\"" + std::to_string(d.id) + "\" NumberOfElements=\"" +
               std::to_string(d.elements) + "\" Length=\"" + d.length + "\"";
        if (!spec.unit.empty())
            xml += " Unit=\"" + std::string(d.id == 4 ? "s" : spec.unit) + "\"";
        if (steps)
            xml += " BytesInc=\"" + std::to_string(d.bytesInc) + "\"";
        xml += "/>";
    }
    xml += "</Dimensions></ImageDescription><TimeStampList>";
    const int stamps = spec.timeStamps >= 0 ? spec.timeStamps : v.frames;
    if (!spec.stampElements)
        for (int f = 0; f < stamps; ++f)
            xml += "1d2f3a4b5c6d7e8" + std::to_string(f % 10) + (f + 1 < stamps ? " " : "");
    else
        for (int f = 0; f < stamps; ++f)
            xml += "<TimeStamp HighInteger=\"1\" LowInteger=\"" + std::to_string(f) + "\"/>";
    xml += "</TimeStampList></Image></Data><Memory Size=\"" + std::to_string(bytes) + "\" MemoryBlockID=\"" +
           spec.block + "\"/><Children/></Element>";
    return xml;
}

// The XML of a file holding the images, children of one folder element, as LAS X writes them.
inline std::string LifXml(const std::vector<LifRecipe>& images)
{
    std::string xml = "<LMSDataContainerHeader Version=\"" + std::to_string(images.front().version) +
                      "\"><Element Name=\"project\"><Data><Experiment/></Data>"
                      "<Memory Size=\"0\" MemoryBlockID=\"MemBlock_root\"/><Children>";
    for (const LifRecipe& spec : images)
        xml += LifImageXml(spec);
    return xml + "</Children></Element></LMSDataContainerHeader>";
}

inline std::string LifXml(const LifRecipe& spec)
{
    return LifXml(std::vector<LifRecipe>{spec});
}

inline void LifMemoryBlock(std::string& out, int version, const std::string& name, const std::string& data)
{
    Put32(out, 112);
    Put32(out, 0);
    out += '\x2a';
    if (version == 1)
        Put32(out, uint32_t(data.size()));
    else
        Put64(out, data.size());
    out += '\x2a';
    Put32(out, uint32_t(name.size()));
    out += Utf16(name);
    out += data;
}

// The voxels of the image, every frame, channel and further dimension, laid out as the recipe
// says.
inline std::string LifData(const LifRecipe& spec)
{
    const ConversionTest::Volume& v = spec.volume;
    std::vector<LifDim> dims;
    std::vector<uint64_t> channel;
    std::string data(LifLayoutOf(spec, dims, channel), '\0');
    const int b = v.ElementBytes();
    const size_t axes = size_t(spec.dimensions);
    const uint64_t frameStep = v.frames > 1 ? dims[axes].bytesInc : 0;
    const size_t firstExtra = axes + (v.frames > 1 ? 1 : 0);
    int extras = 1;
    for (const auto& extra : spec.extraDims)
        extras *= extra.second;
    const uint64_t step[3] = {dims[0].bytesInc, axes > 1 ? dims[1].bytesInc : 0, axes > 2 ? dims[2].bytesInc : 0};
    for (int e = 0; e < extras; ++e)
    {
        // The further dimensions' indices of linear index e, the first fastest.
        uint64_t base = 0;
        for (size_t k = 0, rest = size_t(e); k < spec.extraDims.size(); ++k)
        {
            base += uint64_t(rest % size_t(spec.extraDims[k].second)) * dims[firstExtra + k].bytesInc;
            rest /= size_t(spec.extraDims[k].second);
        }
        for (int f = 0; f < v.frames; ++f)
            for (int k = 0; k < v.size.z; ++k)
                for (int j = 0; j < v.size.y; ++j)
                    for (int i = 0; i < v.size.x; ++i)
                        for (size_t c = 0; c < channel.size(); ++c)
                        {
                            const uint32_t value = v.value(i, j, k, int(c), f + 100 * e) & v.Mask();
                            std::memcpy(&data[base + uint64_t(f) * frameStep + channel[c] + i * step[0] +
                                              j * step[1] + k * step[2]],
                                        &value, size_t(b));
                        }
    }
    return data;
}

// The file holding the images, with that XML text in place of their own; the memory blocks in
// the order given (blockOrder: indices into images; empty: the images' order).
inline std::string WriteLifWithXml(const std::vector<LifRecipe>& images, const std::string& text,
                                   const std::vector<size_t>& blockOrder = {})
{
    const std::string xml = Utf16(text);
    const int version = images.front().version;
    std::string out;
    Put32(out, 112);
    Put32(out, uint32_t(xml.size() + 5));
    out += '\x2a';
    Put32(out, uint32_t(xml.size() / 2));
    out += xml;
    LifMemoryBlock(out, version, "MemBlock_root", "");
    std::vector<size_t> order = blockOrder;
    for (size_t i = 0; order.size() < images.size() && i < images.size(); ++i)
        order.push_back(i);
    for (size_t i : order)
    {
        if (images[i].emptyBlockFirst)
            LifMemoryBlock(out, version, "MemBlock_empty", "");
        LifMemoryBlock(out, version, images[i].block, LifData(images[i]));
    }
    return out;
}

inline std::string WriteLifWithXml(const LifRecipe& spec, const std::string& text)
{
    return WriteLifWithXml(std::vector<LifRecipe>{spec}, text);
}

inline std::string WriteLif(const std::vector<LifRecipe>& images, const std::vector<size_t>& blockOrder = {})
{
    return WriteLifWithXml(images, LifXml(images), blockOrder);
}

inline std::string WriteLif(const LifRecipe& spec)
{
    return WriteLif(std::vector<LifRecipe>{spec});
}

// ---- CZI ------------------------------------------------------------------------------------

// One stored piece: a box of the presented volume (offset, size), a channel and a time point.
struct CziPiece
{
    glm::ivec3 offset{0, 0, 0};
    glm::ivec3 size{1, 1, 1};
    int channel = 0;
    int timePoint = 0;
    // The directory's compression code (0 uncompressed, 4 JPEG XR, 5 zstd, ...); the pixels
    // are written raw all the same.
    int compression = 0;
    // Written values come from this frame's formula (lets overlaps carry other values).
    int valueFrame = -1;
    // Dimension letters written, in order (all of X, Y, Z, C, T by default; others add
    // entries whose index `indices` gives, 0 where it gives none).
    std::string letters = "XYZCT";
    std::map<char, int> indices;
    // Added to the stored X and Y start: stage coordinates, negative tile corners, scenes
    // far apart. The presented volume starts at the corner of the pieces' bounding box.
    glm::ivec2 shift{0, 0};
    // The stored X and Y size where it differs from `size` (a pyramid piece); the pixels
    // written are that many.
    glm::ivec2 stored{0, 0};
    // The directory's pixel type code where it differs from the recipe's.
    int pixelTypeCode = -1;
    // The sub-block's own metadata, written between its header and its pixels.
    std::string metadata;
};

// What a test CZI file holds: its pieces, tiles and sub-block layout.
struct CziRecipe
{
    ConversionTest::Volume volume; // one channel per piece; the volume's channel count is SizeC
    int sizeC = 1;
    std::vector<CziPiece> pieces;
    // Information/Image's PixelType (empty: none written); Bgr24 and Bgr48 store the
    // volume's three channels in each pixel, blue first.
    std::string pixelType = "Gray16";
    bool writeSizeT = true;
    bool writeSizeZ = true;
    // Information/Image's SizeX and SizeY texts; empty: the volume's.
    std::string sizeX, sizeY;
    // Scaling/Items/Distance values of X, Y and Z in metres; empty: that distance not written.
    std::string distances[3] = {"1.5E-07", "2.5E-07", "1E-06"};
    std::string extraMetadata;   // after Scaling, inside Metadata
    std::string leadingMetadata; // first inside Metadata, before Information
    std::string extraImage;      // inside Information/Image
    int namedChannels = 1 << 30; // channels given a Name attribute; the others only an Id
};

inline const char* CziPixelType(int bytes)
{
    return bytes == 1 ? "Gray8" : bytes == 2 ? "Gray16" : "Gray32";
}

// The directory's code of a pixel type name.
inline int CziPixelCode(const std::string& name)
{
    const std::pair<const char*, int> codes[] = {{"Gray8", 0},  {"Gray16", 1}, {"Gray32Float", 2}, {"Bgr24", 3},
                                                 {"Bgr48", 4},  {"Bgr96Float", 8}, {"Bgra32", 9}, {"Gray32", 12},
                                                 {"Gray64Float", 13}};
    for (const auto& [text, code] : codes)
        if (name == text)
            return code;
    return -1;
}

inline bool CziIsBgr(const CziRecipe& spec)
{
    return spec.pixelType == "Bgr24" || spec.pixelType == "Bgr48";
}

inline void Segment(std::string& out, const char* id, uint64_t size)
{
    char header[16] = {};
    std::strncpy(header, id, 16);
    out.append(header, 16);
    Put64(out, size);
    Put64(out, size);
}

// The stored pixels of a piece, rows in the presented order; a Bgr pixel holds the volume's
// channels 2, 1 and 0.
inline std::string CziPixels(const CziRecipe& spec, const CziPiece& piece)
{
    const ConversionTest::Volume& v = spec.volume;
    const int b = v.ElementBytes();
    std::string data;
    const int frame = piece.valueFrame >= 0 ? piece.valueFrame : piece.timePoint;
    const int width = piece.stored.x > 0 ? piece.stored.x : piece.size.x;
    const int height = piece.stored.y > 0 ? piece.stored.y : piece.size.y;
    const bool bgr = CziIsBgr(spec);
    for (int z = 0; z < piece.size.z; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < (bgr ? 3 : 1); ++k)
                {
                    const int channel = bgr ? 2 - k : piece.channel;
                    const uint32_t value =
                        v.value(piece.offset.x + x, piece.offset.y + y, piece.offset.z + z, channel, frame) & v.Mask();
                    data.append(reinterpret_cast<const char*>(&value), size_t(b));
                }
    return data;
}

inline std::string CziDimensions(const CziPiece& piece)
{
    std::string out;
    for (char letter : piece.letters)
    {
        int start = 0, size = 1, stored = 1;
        switch (letter)
        {
        case 'X': start = piece.offset.x + piece.shift.x, size = piece.size.x; break;
        case 'Y': start = piece.offset.y + piece.shift.y, size = piece.size.y; break;
        case 'Z': start = piece.offset.z, size = piece.size.z; break;
        case 'C': start = piece.channel; break;
        case 'T': start = piece.timePoint; break;
        default:
            if (piece.indices.count(letter))
                start = piece.indices.at(letter);
            break;
        }
        stored = size;
        if (letter == 'X' && piece.stored.x > 0)
            stored = piece.stored.x;
        if (letter == 'Y' && piece.stored.y > 0)
            stored = piece.stored.y;
        char name[4] = {letter, 0, 0, 0};
        out.append(name, 4);
        Put32(out, uint32_t(start));
        Put32(out, uint32_t(size));
        float coordinate = float(start);
        out.append(reinterpret_cast<const char*>(&coordinate), 4);
        Put32(out, uint32_t(stored));
    }
    return out;
}

inline std::string CziMetadata(const CziRecipe& spec)
{
    const ConversionTest::Volume& v = spec.volume;
    std::string xml = "<?xml version=\"1.0\"?><ImageDocument><Metadata>" + spec.leadingMetadata + "<Information><Image>";
    xml += "<SizeX>" + (spec.sizeX.empty() ? std::to_string(v.size.x) : spec.sizeX) + "</SizeX><SizeY>" +
           (spec.sizeY.empty() ? std::to_string(v.size.y) : spec.sizeY) + "</SizeY>";
    if (spec.writeSizeZ)
        xml += "<SizeZ>" + std::to_string(v.size.z) + "</SizeZ>";
    xml += "<SizeC>" + std::to_string(spec.sizeC) + "</SizeC>";
    if (spec.writeSizeT)
        xml += "<SizeT>" + std::to_string(v.frames) + "</SizeT>";
    if (!spec.pixelType.empty())
        xml += "<PixelType>" + spec.pixelType + "</PixelType>";
    xml += spec.extraImage + "<Dimensions><Channels>";
    for (int c = 0; c < spec.sizeC; ++c)
        xml += "<Channel Id=\"Channel:" + std::to_string(c) + "\"" +
               (c < spec.namedChannels ? " Name=\"Dye" + std::to_string(c) + "\"" : std::string()) + "/>";
    xml += "</Channels></Dimensions></Image></Information><Scaling><Items>";
    for (int a = 0; a < 3; ++a)
        if (!spec.distances[a].empty())
            xml += std::string("<Distance Id=\"") + "XYZ"[a] + "\"><Value>" + spec.distances[a] +
                   "</Value><DefaultUnitFormat>\xC2\xB5m</DefaultUnitFormat></Distance>";
    xml += "</Items></Scaling>" + spec.extraMetadata + "</Metadata></ImageDocument>";
    return xml;
}

// One piece per channel, time point and slice group covering the whole volume.
inline std::vector<CziPiece> Whole(const ConversionTest::Volume& volume, int depthPerPiece)
{
    std::vector<CziPiece> pieces;
    for (int t = 0; t < volume.frames; ++t)
        for (int c = 0; c < volume.Channels(); ++c)
            for (int z = 0; z < volume.size.z; z += depthPerPiece)
            {
                CziPiece piece;
                piece.offset = {0, 0, z};
                piece.size = {volume.size.x, volume.size.y, std::min(depthPerPiece, volume.size.z - z)};
                piece.channel = c;
                piece.timePoint = t;
                pieces.push_back(piece);
            }
    return pieces;
}

inline std::string WriteCzi(const CziRecipe& spec)
{
    std::string out;
    const std::string xml = CziMetadata(spec);
    // File header segment.
    Segment(out, "ZISRAWFILE", 512);
    std::string fileHeader(512, '\0');
    const size_t fileStart = out.size();
    out += fileHeader;
    // Metadata segment.
    const uint64_t metadataPosition = out.size();
    Segment(out, "ZISRAWMETADATA", 256 + xml.size());
    std::string metadataHeader(256, '\0');
    const uint32_t xmlSize = uint32_t(xml.size());
    std::memcpy(&metadataHeader[0], &xmlSize, 4);
    out += metadataHeader + xml;
    // Sub-blocks.
    std::vector<uint64_t> positions;
    const int named = CziPixelCode(spec.pixelType);
    const int32_t pixelType = named >= 0 ? named : CziPixelCode(CziPixelType(spec.volume.ElementBytes()));
    std::vector<std::string> fixedParts;
    for (const CziPiece& piece : spec.pieces)
    {
        positions.push_back(out.size());
        const std::string pixels = CziPixels(spec, piece);
        const std::string dims = CziDimensions(piece);
        std::string fixed;
        fixed += "DV";
        Put32(fixed, uint32_t(piece.pixelTypeCode >= 0 ? piece.pixelTypeCode : pixelType));
        Put64(fixed, positions.back());
        Put32(fixed, 0);                             // file part
        Put32(fixed, uint32_t(piece.compression)); // compression
        fixed += '\0';                               // pyramid type
        fixed.append(5, '\0');                       // spare
        Put32(fixed, uint32_t(piece.letters.size()));
        fixedParts.push_back(fixed + dims);
        std::string header;
        Put32(header, uint32_t(piece.metadata.size()));
        Put32(header, 0); // attachment size
        Put64(header, pixels.size());
        header += fixed + dims;
        header.resize(std::max<size_t>(256, 48 + dims.size()), '\0');
        Segment(out, "ZISRAWSUBBLOCK", header.size() + piece.metadata.size() + pixels.size());
        out += header + piece.metadata + pixels;
    }
    // Directory.
    const uint64_t directoryPosition = out.size();
    std::string entries;
    for (const std::string& fixed : fixedParts)
        entries += fixed;
    Segment(out, "ZISRAWDIRECTORY", 128 + entries.size());
    std::string directoryHeader(128, '\0');
    const uint32_t count = uint32_t(fixedParts.size());
    std::memcpy(&directoryHeader[0], &count, 4);
    out += directoryHeader + entries;
    // Positions into the file header's data.
    std::memcpy(&out[fileStart + 52], &directoryPosition, 8);
    std::memcpy(&out[fileStart + 60], &metadataPosition, 8);
    return out;
}

} // namespace VendorFiles
