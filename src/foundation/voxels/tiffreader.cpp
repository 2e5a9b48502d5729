#include "foundation/voxels/tiffreader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <tiffio.h>

#include "foundation/voxels/cmykpixels.h"
#include "foundation/voxels/lengthunits.h"
#include "foundation/voxels/signedsamples.h"
#include "foundation/voxels/tifflayouts.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
#include "sbframework/sbnumbertext.h"
#include "sbframework/sbtextscan.h"

// One open libtiff handle with what it needs beside it: libtiff's last error text (its
// messages are routed here per handle, so that they can travel in our exceptions instead of
// going to standard error), the file's size and the path for messages.
struct TIFFReader::Handle
{
    TIFF* tif = nullptr;
    std::string lastError;
    uint64_t fileSize = 0;
    // Why the chain of page directories ended before its last link; empty when it ended well.
    std::string directoryError;
    uint64_t pagesFound = 0;
    std::string path;
    // The directory numbers of the pages that are planes, in file order (see FindPlanePages);
    // empty when every page is one.
    std::vector<uint32_t> planePages;
    // What reading the header found worth telling (a warning a line), said once by the opener
    // rather than by every read that opens the file again.
    std::vector<std::string> warnings;
    std::string planeNote;
};

void TIFFReader::HandleDeleter::operator()(Handle* handle) const
{
    if (handle && handle->tif)
        TIFFClose(handle->tif);
    delete handle;
}

// A plane's pooled handle, its page selected, and the pool it goes back to.
struct TIFFReader::PlanePage
{
    PooledHandle pair;
    std::string file;
    bool pagesOnly = false;
    // The strides' plane number, which places the plane in a run of images.
    int64_t index = 0;
};

namespace
{

using Handle = TIFFReader::Handle;

// A compressed page may decode to at most this many times its stored bytes. Deflate stays
// below 1033:1 and LZW below 4096:1; the margin leaves room for the other codecs while a
// header that claims a huge plane from a few bytes is refused before anything is allocated.
constexpr uint64_t kMaxTiffExpansion = 65536;

// A tile that reaches past its page (see CheckTiles) may decode to at most this many bytes:
// writers of a fixed tile size give small pages tiles of 256 to 1024 pixels a side, while a
// header's claim of a tile of gigabytes for a page of a few pixels is refused unread.
constexpr uint64_t kMaxPaddedTileBytes = uint64_t(64) << 20;

// Open handles of more than this many files empty the pool.
constexpr size_t kMaxPooledFiles = 100;

// The private tag of Zeiss LSM files that points to their CZ_LSMINFO block.
constexpr uint16_t kLsmInfoTag = 34412;

template <int N> [[noreturn]] void Fail(const std::string& message, const std::string& path)
{
    TIFFReader::TIFFException<N>().Throw(message + " (" + path + ")");
}

std::string WithLibraryError(const std::string& message, const Handle& handle)
{
    return handle.lastError.empty() ? message : message + ": " + handle.lastError;
}

int OnLibraryError(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    if (userData)
        static_cast<Handle*>(userData)->lastError = text;
    return 1;
}

// Warnings (unknown private tags of ImageJ and other writers, mostly) are not the user's
// concern.
int OnLibraryWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Opens a file for reading, libtiff's messages routed to the handle, without memory mapping: a
// file that another program truncates while it is read must give an error, not a bus error.
TIFF* OpenRouted(const std::string& path, Handle& handle)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnLibraryError, &handle);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnLibraryWarning, &handle);
    TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// Fetches a tag with libtiff's plain getter; the destinations keep their values when the
// tag is absent.
template <typename... T> bool GetTag(TIFF* tif, uint32_t tag, T*... destinations)
{
    return TIFFGetField(tif, tag, destinations...) == 1;
}

// The layout facts of the current page.
struct PageFormat
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t samplesPerPixel = 1;
    uint16_t extraCount = 0;
    uint16_t firstExtraType = 0;
    // The alpha samples (associated or not) among the extra samples, when they are the last
    // samples of a pixel; other extra samples (of no stated meaning) are data.
    uint16_t trailingAlpha = 0;
    bool hasPhotometric = false;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    // SGI's ImageDepth: the page is a volume of that many images (in tiles as deep).
    uint32_t imageDepth = 1;
    // The page's own colour model, set by CheckedPage: its pixels are CMYK inks, read as RGB.
    bool cmyk = false;
};

PageFormat ReadPageFormat(TIFF* tif)
{
    PageFormat format;
    GetTag(tif, TIFFTAG_IMAGEWIDTH, &format.width);
    GetTag(tif, TIFFTAG_IMAGELENGTH, &format.height);
    GetTag(tif, TIFFTAG_COMPRESSION, &format.compression);
    format.tiled = TIFFIsTiled(tif) != 0;
    GetTag(tif, TIFFTAG_IMAGEDEPTH, &format.imageDepth);
    // Both default as TIFF prescribes: one bit, unsigned integers.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &format.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format.sampleFormat);
    GetTag(tif, TIFFTAG_SAMPLESPERPIXEL, &format.samplesPerPixel);
    uint16_t* extraTypes = nullptr;
    if (GetTag(tif, TIFFTAG_EXTRASAMPLES, &format.extraCount, &extraTypes) && format.extraCount > 0 && extraTypes)
    {
        format.firstExtraType = extraTypes[0];
        while (format.trailingAlpha < format.extraCount &&
               (extraTypes[format.extraCount - 1 - format.trailingAlpha] == EXTRASAMPLE_ASSOCALPHA ||
                extraTypes[format.extraCount - 1 - format.trailingAlpha] == EXTRASAMPLE_UNASSALPHA))
            ++format.trailingAlpha;
    }
    format.hasPhotometric = GetTag(tif, TIFFTAG_PHOTOMETRIC, &format.photometric);
    // JPEG pages of YCbCr (libtiff's own JPEG writer makes them) are decoded by libtiff into
    // the RGB they show, as PIL reads them; the sizes of the page's rows follow from here on.
    if (format.hasPhotometric && format.photometric == PHOTOMETRIC_YCBCR && format.compression == COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    GetTag(tif, TIFFTAG_PLANARCONFIG, &format.planar);
    return format;
}

// The element type of a page's samples, or throws kind 4.
ProjectIO::DataType ElementType(const PageFormat& format, const std::string& path)
{
    if (format.bits != 1 && format.bits != 8 && format.bits != 16 && format.bits != 32)
        Fail<4>("Does not support " + std::to_string(format.bits) + " bits per sample", path);
    switch (format.sampleFormat)
    {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_INT:
    case SAMPLEFORMAT_VOID:
        return format.bits == 32 ? ProjectIO::UINT32 : format.bits == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    case SAMPLEFORMAT_IEEEFP:
        if (format.bits == 32)
            return ProjectIO::FLOAT;
        if (format.bits == 16)
            return ProjectIO::HALF_FLOAT;
        break;
    default:
        break;
    }
    Fail<4>("Does not support sample format " + std::to_string(format.sampleFormat) + " with " +
                std::to_string(format.bits) + " bits per sample",
            path);
}

void Warn(int line, const std::string& text)
{
    Print(LOG_WARNING, "%s", text.c_str());
    PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, line);
}

// How the pixels of a page are read: its photometric interpretation (with TIFF's defaults
// where the tag is absent), the samples of a pixel without the alpha samples that end it, and
// the channels the reader gives (CMYK inks become the three of the RGB they show).
struct ColourModel
{
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    int samples = 0;
    bool cmyk = false;
    int channels = 0;
};

// The colour model of a page, or throws kind 4 naming the page (unless it is the first plane)
// when its pixels are not read. Facts worth telling go to `warnings` when it is given.
ColourModel ReadColourModel(TIFF* tif, const PageFormat& format, int page, bool first, const std::string& path,
                            std::vector<std::string>* warnings)
{
    const std::string its = first ? "Its pixels are" : "The pixels of page " + std::to_string(page) + " are";
    if (format.extraCount > 0 && format.firstExtraType > EXTRASAMPLE_UNASSALPHA)
        Fail<4>("Unknown alpha type", path);
    ColourModel model;
    // Alpha samples are left out (a channel selection may still ask for them); extra samples of
    // no stated meaning are channels like the others, as tifffile reads them.
    model.samples = int(format.samplesPerPixel) - int(format.trailingAlpha);
    if (model.samples < 1)
        Fail<4>("Does not support " + std::to_string(model.samples) + " color channels", path);
    model.channels = model.samples;
    model.photometric = format.photometric;
    if (!format.hasPhotometric)
    {
        if (model.samples == 1)
            model.photometric = PHOTOMETRIC_MINISBLACK;
        else if (model.samples == 3)
            model.photometric = PHOTOMETRIC_RGB;
        else
            Fail<4>("Missing PHOTOMETRIC tag and does not support " + std::to_string(model.samples) + " color channels",
                    path);
    }
    // (Of more than four samples, the reader says which it reads instead.)
    const auto tell = [&](const std::string& text)
    {
        if (warnings && model.samples <= 4)
            warnings->push_back(path + ": " + text);
    };
    switch (model.photometric)
    {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        if (model.samples != 1)
            tell("its pages are grey with " + std::to_string(model.samples) +
                 " samples a pixel; each sample is read as a channel");
        break;
    case PHOTOMETRIC_RGB:
        if (model.samples != 3)
            tell("its RGB pages have " + std::to_string(model.samples) +
                 " colour samples a pixel; each is read as a channel");
        break;
    case PHOTOMETRIC_PALETTE:
        tell("its pages are palette images: their colour indices are read (as tifffile reads them), not the "
             "colours of the colour map");
        break;
    case PHOTOMETRIC_YCBCR:
        if (format.compression != COMPRESSION_JPEG || model.samples != 3 || format.planar == PLANARCONFIG_SEPARATE)
            Fail<4>(its + " YCbCr (" + std::to_string(model.samples) +
                        " samples) other than JPEG-compressed and interleaved, which is not read",
                    path);
        break;
    case PHOTOMETRIC_SEPARATED:
    {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK || model.samples != 4 || format.bits != 8 || format.sampleFormat != SAMPLEFORMAT_UINT)
            Fail<4>(its + " inks (photometric separated) other than CMYK of 8 bits (" + std::to_string(model.samples) +
                        " inks of " + std::to_string(format.bits) + " bits), which is not read",
                    path);
        model.cmyk = true;
        model.channels = 3;
        break;
    }
    default:
        Fail<4>((first ? std::string() : "Page " + std::to_string(page) + ": ") + "Does not support " +
                    std::to_string(model.photometric) + " PHOTOMETRIC",
                path);
    }
    return model;
}

// Finds the pages of the file that are planes, every page but those of reduced resolution
// (the levels of a pyramid, a thumbnail) and transparency masks (NewSubfileType bits 0 and
// 2): they picture another page's image rather than a plane of their own, as tifffile keeps
// them out of the first level of its series. Fills handle.planePages (left empty when every
// page is a plane, or when none is: then the pages are read as they are), notes the pages left
// out, and returns the number of planes. Leaves some page selected.
uint64_t FindPlanePages(Handle& handle, uint64_t pages)
{
    std::vector<uint32_t> planes;
    for (uint64_t page = 0; page < pages && page <= UINT32_MAX; ++page)
    {
        // A directory that cannot be read is left to the read of its plane to report.
        if (page > 0 && !TIFFReadDirectory(handle.tif))
        {
            for (; page < pages && page <= UINT32_MAX; ++page)
                planes.push_back(static_cast<uint32_t>(page));
            break;
        }
        uint32_t type = 0;
        GetTag(handle.tif, TIFFTAG_SUBFILETYPE, &type);
        if ((type & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) == 0)
            planes.push_back(static_cast<uint32_t>(page));
    }
    handle.planePages.clear();
    if (planes.empty() || planes.size() == pages)
        return pages;
    handle.planeNote = handle.path + ": " + std::to_string(pages - planes.size()) + " of its " + std::to_string(pages) +
                       " pages are of reduced resolution (a pyramid's levels, a thumbnail) or masks, not planes; the " +
                       std::to_string(planes.size()) + " full-resolution page(s) are read";
    handle.planePages = std::move(planes);
    return handle.planePages.size();
}

// A voxel size as a file gives it (micrometres a voxel; 0 where an axis has none, or what it
// has is no size: zero, negative, NaN, infinite, beyond a float) made whole: x and y each take
// the other's size, z `zTaken` (from where `zFrom` says), each taken size said in one line (z
// only when the file has several planes: `sayZ`). Without x and y there is no size at all:
// (0, 0, 0).
glm::dvec3 CompletedVoxelSize(glm::dvec3 size, double zTaken, const std::string& zFrom, bool sayZ,
                              const std::string& path, std::vector<std::string>& warnings)
{
    for (int a = 0; a < 3; ++a)
        if (!LengthUnits::IsVoxelSize(size[a]))
            size[a] = 0.0;
    if (size.x == 0.0 && size.y == 0.0)
        return glm::dvec3(0.0);
    if (size.x == 0.0)
    {
        size.x = size.y;
        warnings.push_back(VoxelSizeTakenLine(path, "x", size.y, "the y size"));
    }
    if (size.y == 0.0)
    {
        size.y = size.x;
        warnings.push_back(VoxelSizeTakenLine(path, "y", size.x, "the x size"));
    }
    if (size.z == 0.0)
    {
        size.z = zTaken;
        if (sayZ)
            warnings.push_back(VoxelSizeTakenLine(path, "z", zTaken, zFrom));
    }
    return size;
}

// Where the value of an ImageJ description's `key` ("unit=" ...) begins: the key must open a
// line, as ImageJ writes one key a line, so that "unit=" is not found inside "yunit=".
// npos when no line holds the key.
size_t ImageJKey(const std::string& description, const char* key)
{
    const size_t length = std::strlen(key);
    for (size_t at = description.find(key); at != std::string::npos; at = description.find(key, at + 1))
        if (at == 0 || description[at - 1] == '\n')
            return at + length;
    return std::string::npos;
}

// The value of `key` up to the end of its line, or empty.
std::string ImageJText(const std::string& description, const char* key)
{
    const size_t begin = ImageJKey(description, key);
    if (begin == std::string::npos)
        return std::string();
    const size_t end = description.find('\n', begin);
    return description.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The voxel size in micrometres an ImageJ description and the page's resolution give, as
// ImageJ reads them: the pixel's width and height are one over XResolution and YResolution
// (pixels a unit), its depth "spacing=", each in its axis's unit: x in "unit=", y in "yunit="
// and z in "zunit=", each "unit=" where absent. An axis whose unit is no length or whose figure
// is no size is absent (CompletedVoxelSize fills it in); a depth the file does not give is one
// unit, as ImageJ takes it.
glm::dvec3 ImageJVoxelSize(TIFF* tif, const std::string& description, bool sayZ, const std::string& path,
                           std::vector<std::string>& warnings)
{
    const std::string unit = ImageJText(description, "unit=");
    const std::string yUnit = ImageJText(description, "yunit=");
    const std::string zUnit = ImageJText(description, "zunit=");
    const double xMicrometres = LengthUnits::Micrometres(unit);
    const double yMicrometres = LengthUnits::Micrometres(yUnit.empty() ? unit : yUnit);
    const double zMicrometres = LengthUnits::Micrometres(zUnit.empty() ? unit : zUnit);
    // A resolution of pixels a unit; 0 where the tag is absent or gives no number of pixels.
    const auto pixelsPerUnit = [tif](uint32_t tag)
    {
        float resolution = 0.0f;
        return GetTag(tif, tag, &resolution) && resolution > 0.0f && std::isfinite(resolution) ? double(resolution)
                                                                                               : 0.0;
    };
    const double x = pixelsPerUnit(TIFFTAG_XRESOLUTION);
    const double y = pixelsPerUnit(TIFFTAG_YRESOLUTION);
    const std::string spacing = ImageJText(description, "spacing=");
    char* end = nullptr;
    const double z = spacing.empty() ? 0.0 : SB::TextToDouble(spacing.c_str(), &end);
    glm::dvec3 size(x > 0.0 ? xMicrometres / x : 0.0, y > 0.0 ? yMicrometres / y : 0.0,
                    end != nullptr && end != spacing.c_str() ? z * zMicrometres : 0.0);
    // One unit of the depth's own unit, else of the lateral one's.
    const double oneUnit = zMicrometres > 0.0 ? zMicrometres : xMicrometres > 0.0 ? xMicrometres : yMicrometres;
    return CompletedVoxelSize(size, oneUnit, "one unit of its description, as ImageJ takes it", sayZ, path, warnings);
}

// The decimal number of `key` ("channels=" ...): -1 when no line holds the key or the number
// does not fit, 0 for an empty number.
int64_t ImageJValue(const std::string& description, const char* key)
{
    const size_t at = ImageJKey(description, key);
    if (at == std::string::npos)
        return -1;
    const char* begin = description.data() + at;
    const char* end = description.data() + description.size();
    const char* digits = begin;
    while (digits < end && *digits >= '0' && *digits <= '9')
        ++digits;
    if (digits == begin)
        return 0;
    int64_t value = 0;
    const std::from_chars_result result = std::from_chars(begin, digits, value);
    return result.ec == std::errc() ? value : -1;
}

// The axes of a file's pages as its writer describes them: slices, channels stored as pages,
// time points, the page strides of each and the voxel size (of an OME description its
// PhysicalSizeX, Y, Z; x is 0 when it gives none).
struct PageAxes : TiffLayouts::Placement
{
    PageAxes() = default;
    explicit PageAxes(const TiffLayouts::Placement& placement) : TiffLayouts::Placement(placement) {}
    // The images an OME description holds.
    int64_t images = 1;
    // The OME channel names, and where the planes lie when not page by page (see
    // TIFFDescriptor::omePlanes).
    std::vector<std::string> channelNames;
    std::shared_ptr<const TIFFReader::TIFFDescriptor::OmePlanes> planes;
};

// ImageJ orders a hyperstack's pages channel fastest, then slice, then frame.
PageAxes ImageJAxes(int64_t channels, int64_t slices, int64_t frames)
{
    PageAxes axes;
    axes.channels = channels;
    axes.slices = slices;
    axes.frames = frames;
    axes.cStride = 1;
    axes.zStride = channels;
    axes.tStride = channels * slices;
    return axes;
}

int64_t OmeSize(const pugi::xml_node& pixels, const char* name)
{
    const pugi::xml_attribute attribute = pixels.attribute(name);
    return attribute ? attribute.as_llong(-1) : 1;
}

// Whether a description is OME XML that holds an image's pixels, or only pixels of a set
// whose OME XML lies in another file (BinaryOnly).
bool DeclaresOmeImage(const std::string& description)
{
    if (description.find("<OME") == std::string::npos)
        return false;
    pugi::xml_document document;
    if (!document.load_buffer(description.data(), description.size()))
        return false;
    const pugi::xml_node root = document.child("OME");
    return root.child("Image").child("Pixels") || root.child("BinaryOnly");
}

// The OME XML a file is read by, and the file that holds it.
struct OmeDocument
{
    pugi::xml_document document;
    // The file the XML is in: the file opened, or the master or companion file that a file of a
    // set holding only pixels names.
    std::string path;
    // The file opened and its root's UUID, by which the XML may name it.
    std::string openedPath;
    std::string openedUuid;

    pugi::xml_node Root() const { return document.child("OME"); }
};

std::string TrimmedText(const char* text)
{
    return std::string(SB::TrimView(text));
}

// The OME XML of a master file (its first page's description) or of a companion file (its
// text); empty when there is none.
std::string MetadataText(const std::string& path)
{
    TIFFReader::HandlePtr handle(new Handle);
    handle->tif = OpenRouted(path, *handle);
    if (handle->tif)
    {
        char* text = nullptr;
        return GetTag(handle->tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text ? std::string(text) : std::string();
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::string();
    std::string text;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() < (size_t(256) << 20);)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// Loads the OME XML of a file whose first page has `description`: the description itself, or,
// for a file of a set that holds only pixels, the XML of the file it names beside it. False
// when the file is read without OME axes (no OME XML, or XML that does not parse: said in
// `warnings`); throws kind 4 when the set's XML is not there or describes no image.
bool LoadOme(const std::string& description, const std::string& path, OmeDocument& ome,
             std::vector<std::string>* warnings)
{
    if (description.find("<OME") == std::string::npos)
        return false;
    if (!ome.document.load_buffer(description.data(), description.size()))
    {
        if (warnings)
            warnings->push_back(path + ": its OME description does not parse; its pages are read as planes");
        return false;
    }
    ome.path = ome.openedPath = path;
    ome.openedUuid = TrimmedText(ome.Root().attribute("UUID").as_string());
    const pugi::xml_node binaryOnly = ome.Root().child("BinaryOnly");
    if (binaryOnly && !ome.Root().child("Image"))
    {
        const std::string name = binaryOnly.attribute("MetadataFile").as_string();
        const std::filesystem::path metadata = std::filesystem::path(path).parent_path() / name;
        std::error_code error;
        if (name.empty() || !std::filesystem::is_regular_file(metadata, error))
            Fail<4>("It holds only pixels of an OME-TIFF set whose OME XML is in " +
                        (name.empty() ? std::string("a file it does not name") : name) +
                        ", which is not in its folder: give that file",
                    path);
        const std::string text = MetadataText(metadata.string());
        ome.path = metadata.string();
        if (!ome.document.load_buffer(text.data(), text.size()) || !ome.Root().child("Image").child("Pixels"))
            Fail<4>("It holds only pixels of an OME-TIFF set whose OME XML, in " + name +
                        ", describes no image: give the file that holds it",
                    path);
    }
    return static_cast<bool>(ome.Root().child("Image").child("Pixels"));
}

// The page (of the file that holds the XML) of an image's first plane, where its TiffData put
// it in that file; 0 otherwise.
uint32_t OmeFirstPage(const pugi::xml_node& pixels)
{
    for (const pugi::xml_node& data : pixels.children("TiffData"))
        if (data.attribute("FirstZ").as_llong(0) == 0 && data.attribute("FirstC").as_llong(0) == 0 &&
            data.attribute("FirstT").as_llong(0) == 0 && !data.child("UUID"))
            return static_cast<uint32_t>(std::clamp<int64_t>(data.attribute("IFD").as_llong(0), 0, UINT32_MAX));
    return 0;
}

// The pages of a file's chain of directories; 0 when it does not open as TIFF.
uint64_t PagesOf(const std::string& path)
{
    TIFFReader::HandlePtr handle(new Handle);
    handle->tif = OpenRouted(path, *handle);
    return handle->tif ? TIFFNumberOfDirectories(handle->tif) : 0;
}

// The axes of an OME image (`image` counts the XML's images from 0) whose XML `ome` holds.
// Throws kind 4 when its planes cannot be read: sizes or an order that cannot hold, planes in
// files that are not there, planes no page is mapped to.
PageAxes OmeAxes(const OmeDocument& ome, int image, int samples, uint64_t openedPages,
                 std::vector<std::string>& warnings)
{
    const std::string& path = ome.openedPath;
    const auto images = ome.Root().children("Image");
    const int64_t imageCount = std::distance(images.begin(), images.end());
    if (image < 0 || image >= imageCount)
        Fail<4>("Its OME XML describes " + std::to_string(imageCount) + " image(s); there is no image " +
                    std::to_string(image),
                path);
    const pugi::xml_node pixels = std::next(images.begin(), image)->child("Pixels");
    if (!pixels)
        Fail<4>("Its OME image " + std::to_string(image) + " holds no pixels", path);
    const std::string order = pixels.attribute("DimensionOrder").as_string("XYZCT");
    const int64_t sizeZ = OmeSize(pixels, "SizeZ");
    const int64_t sizeC = OmeSize(pixels, "SizeC");
    const int64_t sizeT = OmeSize(pixels, "SizeT");
    const int64_t limit = INT32_MAX;
    if (sizeZ < 1 || sizeC < 1 || sizeT < 1 || sizeZ > limit || sizeC > limit || sizeT > limit)
        Fail<4>("The OME description gives the sizes Z " + std::to_string(sizeZ) + ", C " + std::to_string(sizeC) +
                    ", T " + std::to_string(sizeT),
                path);
    if (order.size() != 5 || order.compare(0, 2, "XY") != 0 || order.find('Z') == std::string::npos ||
        order.find('C') == std::string::npos || order.find('T') == std::string::npos)
        Fail<4>("The OME dimension order \"" + order + "\" is not one that is read", path);
    // A page of several samples holds that many of the channels (an RGB plane).
    int64_t channelPages = sizeC;
    if (samples > 1)
    {
        if (sizeC % samples != 0)
            Fail<4>("The OME description gives " + std::to_string(sizeC) + " channels for pages of " +
                        std::to_string(samples) + " samples",
                    path);
        channelPages = sizeC / samples;
    }
    // A plane count no file holds is refused before anything in proportion is allocated.
    const double declared = double(sizeZ) * double(channelPages) * double(sizeT);
    if (declared > double(UINT32_MAX))
    {
        char count[64];
        std::snprintf(count, sizeof(count), "%.0f", declared);
        Fail<4>("Its description declares " + std::string(count) + " planes, more than a file's pages can hold", path);
    }
    PageAxes axes;
    // Each axis in its own unit (micrometres when the unit is not given, any of OME's lengths);
    // an axis without a size (absent, 0, not a number, a unit that is no length) is filled in
    // from the others, as CompletedVoxelSize says, and a missing z is 1 micrometre.
    const auto physical = [&](const char* size, const char* unit)
    {
        const pugi::xml_attribute value = pixels.attribute(size);
        return value ? value.as_double(0.0) * LengthUnits::Micrometres(pixels.attribute(unit).as_string("\xC2\xB5m"))
                     : 0.0;
    };
    axes.voxelSize = CompletedVoxelSize(glm::dvec3(physical("PhysicalSizeX", "PhysicalSizeXUnit"),
                                                   physical("PhysicalSizeY", "PhysicalSizeYUnit"),
                                                   physical("PhysicalSizeZ", "PhysicalSizeZUnit")),
                                        1.0, "the default", sizeZ > 1, path, warnings);
    for (const pugi::xml_node& channel : pixels.children("Channel"))
        axes.channelNames.push_back(channel.attribute("Name").as_string());
    axes.images = imageCount;
    axes.slices = sizeZ;
    axes.channels = channelPages;
    axes.frames = sizeT;
    int64_t stride = 1;
    for (size_t i = 2; i < 5; ++i)
    {
        const char axis = order[i];
        int64_t& target = axis == 'Z' ? axes.zStride : axis == 'C' ? axes.cStride : axes.tStride;
        target = stride;
        stride *= axis == 'Z' ? sizeZ : axis == 'C' ? channelPages : sizeT;
    }
    const int64_t total = stride;

    // Where the planes lie, as tifffile maps them: each TiffData maps PlaneCount pages from IFD
    // on (one when only IFD is given, every page of its file from IFD when neither) to the
    // planes from its FirstZ, FirstC, FirstT on in the dimension order, in the file it names.
    // A file is named by its UUID, which the file's own root carries: a block of the XML's own
    // UUID is in the file that holds the XML whatever that file is called now (a copy renamed);
    // where either UUID is missing the name decides; other files are found by their names
    // beside the XML's file.
    const std::filesystem::path folder = std::filesystem::path(ome.path).parent_path();
    const std::string xmlName = std::filesystem::path(ome.path).filename().string();
    const std::string ownUuid = TrimmedText(ome.Root().attribute("UUID").as_string());
    auto planes = std::make_shared<TIFFReader::TIFFDescriptor::OmePlanes>();
    planes->files = {path};
    std::vector<uint64_t> pagesOf = {openedPages};
    std::vector<std::string> missing;
    const auto fileIndex = [&](const std::string& file) -> int
    {
        for (size_t i = 0; i < planes->files.size(); ++i)
            if (planes->files[i] == file)
                return static_cast<int>(i);
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            return -1;
        planes->files.push_back(file);
        pagesOf.push_back(PagesOf(file));
        return static_cast<int>(planes->files.size() - 1);
    };
    struct Block
    {
        int file;
        int64_t page;
        int64_t count;
        int64_t first;
    };
    std::vector<Block> blocks;
    uint64_t mapped = 0;
    for (const pugi::xml_node& data : pixels.children("TiffData"))
    {
        const pugi::xml_node uuid = data.child("UUID");
        const std::string planesUuid = TrimmedText(uuid.text().as_string());
        const std::string named = uuid ? uuid.attribute("FileName").as_string() : "";
        const bool inXmlFile =
            !ownUuid.empty() && !planesUuid.empty() ? planesUuid == ownUuid : named.empty() || named == xmlName;
        std::string file = ome.path;
        if (!inXmlFile)
            file = !ome.openedUuid.empty() && planesUuid == ome.openedUuid ? path
                   : named.empty()                                         ? std::string()
                                                                           : (folder / named).string();
        const int index = file.empty() ? -1 : fileIndex(file);
        if (index < 0)
        {
            const std::string name = named.empty() ? planesUuid : named;
            if (std::find(missing.begin(), missing.end(), name) == missing.end())
                missing.push_back(name);
            continue;
        }
        const bool hasIfd = static_cast<bool>(data.attribute("IFD"));
        const int64_t page = data.attribute("IFD").as_llong(0);
        int64_t count = data.attribute("PlaneCount").as_llong(hasIfd ? 1 : 0);
        if (count <= 0)
            count = int64_t(pagesOf[size_t(index)]) - page;
        const int64_t firstZ = data.attribute("FirstZ").as_llong(0);
        const int64_t firstC = data.attribute("FirstC").as_llong(0) / std::max<int64_t>(sizeC / channelPages, 1);
        const int64_t firstT = data.attribute("FirstT").as_llong(0);
        if (firstZ < 0 || firstZ >= sizeZ || firstC < 0 || firstC >= channelPages || firstT < 0 || firstT >= sizeT)
            Fail<4>("Its OME TiffData start at a plane outside its image (FirstZ " + std::to_string(firstZ) +
                        ", FirstC " + data.attribute("FirstC").as_string("0") + ", FirstT " + std::to_string(firstT) +
                        ")",
                    path);
        const int64_t first = firstZ * axes.zStride + firstC * axes.cStride + firstT * axes.tStride;
        const int64_t pagesThere = int64_t(pagesOf[size_t(index)]);
        if (page < 0 || count < 0 || page > pagesThere || count > pagesThere - page)
            Fail<4>("Its OME TiffData maps " + std::to_string(count) + " plane(s) to the pages from " +
                        std::to_string(page) + " of " + std::filesystem::path(file).filename().string() +
                        ", which has " + std::to_string(pagesOf[size_t(index)]) + " pages",
                    path);
        blocks.push_back({index, page, count, first});
        mapped += uint64_t(count);
    }
    if (!missing.empty())
    {
        std::string names;
        for (const std::string& name : missing)
            names += (names.empty() ? "" : ", ") + name;
        Fail<4>("Its OME planes lie in other files (" + names + ") that are not in its folder", path);
    }
    // Without TiffData the planes are the pages of this file in the dimension order.
    if (blocks.empty())
        return axes;
    // No more planes are mapped than the pages the TiffData name hold.
    uint64_t pagesHeld = 0;
    for (uint64_t pagesInFile : pagesOf)
        pagesHeld += pagesInFile;
    if (uint64_t(total) > mapped || uint64_t(total) > pagesHeld)
        Fail<4>("Its OME TiffData map " + std::to_string(std::min<uint64_t>(mapped, pagesHeld)) + " page(s) to the " +
                    std::to_string(total) + " planes of its image (" + std::to_string(sizeZ) + " slices, " +
                    std::to_string(channelPages) + " channels, " + std::to_string(sizeT) + " time points)",
                path);
    const TIFFReader::TIFFDescriptor::OmePlane none{UINT32_MAX, UINT32_MAX};
    planes->planes.assign(size_t(total), none);
    for (const Block& block : blocks)
        for (int64_t k = 0; k < block.count && block.first + k < total; ++k)
            planes->planes[size_t(block.first + k)] = {uint32_t(block.file), uint32_t(block.page + k)};
    bool identity = true;
    for (size_t k = 0; k < planes->planes.size(); ++k)
    {
        const auto& plane = planes->planes[k];
        if (plane == none)
            Fail<4>("Its OME TiffData map no page to plane " + std::to_string(k) + " of " + order, path);
        identity = identity && plane.file == 0 && plane.page == k;
    }
    // Planes page by page of this file in the dimension order are what the strides read.
    if (identity)
        return axes;
    // FNV-1a over the file names and the planes' files and pages.
    uint64_t digest = 14695981039346656037ull;
    const auto mix = [&digest](uint64_t value)
    {
        digest ^= value;
        digest *= 1099511628211ull;
    };
    for (const std::string& file : planes->files)
        for (const char c : file + '\0')
            mix(static_cast<unsigned char>(c));
    for (const auto& plane : planes->planes)
        mix((uint64_t(plane.file) << 32) | plane.page);
    planes->digest = digest;
    axes.planes = std::move(planes);
    return axes;
}

// The strips or tiles of the current page, as its layout stores it.
uint32_t ChunkCount(TIFF* tif)
{
    return TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
}

uint64_t FileSize(TIFF* tif)
{
    struct stat status;
    if (fstat(TIFFFileno(tif), &status) != 0 || status.st_size < 0)
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

// Reads `bytes` bytes at `offset` of the handle's file beside libtiff's own reads (pread moves
// no file position). False when the file ends before them.
bool ReadAt(const Handle& handle, uint64_t offset, void* buffer, size_t bytes)
{
    const int file = TIFFFileno(handle.tif);
    uint8_t* target = static_cast<uint8_t*>(buffer);
    while (bytes > 0)
    {
        if (offset > uint64_t(std::numeric_limits<off_t>::max()))
            return false;
        const ssize_t got = pread(file, target, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        target += got;
        offset += uint64_t(got);
        bytes -= size_t(got);
    }
    return true;
}

// One entry of the current page's directory as the file stores it: the private tags of LSM and
// STK files, whose values libtiff does not interpret (a count of planes, the offset of a block).
struct RawEntry
{
    uint16_t type = 0;
    uint64_t count = 0;
    // The value field as an offset, and its bytes (the value itself when it fits in them).
    uint64_t value = 0;
    uint8_t bytes[8] = {};
};

// An unsigned number of the file's byte order at `at`, in the host's.
template <typename T> T FileValue(const uint8_t* at, bool swapped)
{
    T value = 0;
    std::memcpy(&value, at, sizeof(T));
    if (swapped && sizeof(T) == 2)
        TIFFSwabShort(reinterpret_cast<uint16_t*>(&value));
    else if (swapped && sizeof(T) == 4)
        TIFFSwabLong(reinterpret_cast<uint32_t*>(&value));
    else if (swapped && sizeof(T) == 8)
        TIFFSwabLong8(reinterpret_cast<uint64_t*>(&value));
    return value;
}

// The bytes of one value of a TIFF field type; 0 for a type TIFF does not define.
uint64_t TypeBytes(uint16_t type)
{
    switch (type)
    {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD:
        return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
        return 8;
    default:
        return 0;
    }
}

// The entry of `tag` in the current page's directory; nothing when the directory has none or
// cannot be read.
std::optional<RawEntry> FindRawEntry(const Handle& handle, uint16_t tag)
{
    TIFF* tif = handle.tif;
    const bool big = TIFFIsBigTIFF(tif) != 0;
    const bool swapped = TIFFIsByteSwapped(tif) != 0;
    const uint64_t directory = TIFFCurrentDirOffset(tif);
    const auto u16 = [swapped](const uint8_t* at) { return FileValue<uint16_t>(at, swapped); };
    const auto u32 = [swapped](const uint8_t* at) { return FileValue<uint32_t>(at, swapped); };
    const auto u64 = [swapped](const uint8_t* at) { return FileValue<uint64_t>(at, swapped); };
    uint8_t head[8] = {};
    if (directory == 0 || directory >= handle.fileSize || !ReadAt(handle, directory, head, big ? 8 : 2))
        return std::nullopt;
    const uint64_t entrySize = big ? 20 : 12;
    const uint64_t entries = big ? u64(head) : u16(head);
    const uint64_t first = directory + (big ? 8 : 2);
    // Directories of more entries than the file holds (or than TIFF's tags can fill) are no
    // directory to search.
    if (first > handle.fileSize || entries > (handle.fileSize - first) / entrySize || entries > 65536)
        return std::nullopt;
    std::vector<uint8_t> table(size_t(entries * entrySize));
    if (!ReadAt(handle, first, table.data(), table.size()))
        return std::nullopt;
    for (uint64_t k = 0; k < entries; ++k)
    {
        const uint8_t* at = table.data() + k * entrySize;
        if (u16(at) != tag)
            continue;
        RawEntry entry;
        entry.type = u16(at + 2);
        entry.count = big ? u64(at + 4) : u32(at + 4);
        std::memcpy(entry.bytes, at + (big ? 12 : 8), big ? 8 : 4);
        entry.value = big ? u64(at + 12) : u32(at + 8);
        return entry;
    }
    return std::nullopt;
}

// Where an entry's values lie: its offset when they do not fit in the entry, else nothing (a
// single LONG or IFD value is also taken for an offset, as some writers store one to a block).
std::optional<uint64_t> EntryOffset(const Handle& handle, const RawEntry& entry)
{
    const uint64_t inside = TIFFIsBigTIFF(handle.tif) ? 8 : 4;
    const uint64_t size = TypeBytes(entry.type);
    if (size != 0 && entry.count > inside / size)
        return entry.value;
    if (entry.count == 1 && (entry.type == TIFF_LONG || entry.type == TIFF_IFD || entry.type == TIFF_LONG8))
        return entry.value;
    return std::nullopt;
}

// ScanImage's static metadata (ScanImage 2016 and later): the text of the block that follows
// the BigTIFF header (its magic number, version and sizes first), else the first page's Software
// tag, which holds the same SI. lines.
std::string ScanImageMetadata(const Handle& handle, const std::string& software)
{
    constexpr uint32_t kMagic = 117637889;
    uint32_t block[4] = {};
    if (TIFFIsBigTIFF(handle.tif) && !TIFFIsByteSwapped(handle.tif) && ReadAt(handle, 16, block, sizeof(block)) &&
        block[0] == kMagic && block[2] > 0 && block[2] <= (uint32_t(64) << 20) && block[2] < handle.fileSize)
    {
        std::string text(block[2], '\0');
        if (ReadAt(handle, 32, text.data(), text.size()))
            return text.substr(0, text.find('\0'));
    }
    return software;
}

// The bytes of a Zeiss LSM file's CZ_LSMINFO block (up to its StructureSize and as many as the
// file holds; the layouts read the first 272), empty when the entry points nowhere.
std::vector<uint8_t> LsmInfo(const Handle& handle, const RawEntry& entry)
{
    constexpr uint64_t kRead = 512;
    const std::optional<uint64_t> offset = EntryOffset(handle, entry);
    std::vector<uint8_t> info;
    if (!offset || *offset >= handle.fileSize)
        return info;
    info.resize(size_t(std::min<uint64_t>(kRead, handle.fileSize - *offset)));
    if (!ReadAt(handle, *offset, info.data(), info.size()))
        info.clear();
    return info;
}

// The facts of a MetaMorph STK file's UIC tags in the current directory.
TiffLayouts::StkFacts ReadStkFacts(const Handle& handle)
{
    TiffLayouts::StkFacts facts;
    facts.uic1 = FindRawEntry(handle, 33628).has_value();
    const std::optional<RawEntry> uic2 = FindRawEntry(handle, 33629);
    if (!uic2)
        return facts;
    facts.planes = int64_t(std::min<uint64_t>(uic2->count, INT64_MAX));
    // Six numbers a plane (its z distance as a fraction, the days and times it was made and
    // changed), read only where the file holds them all.
    constexpr uint64_t kPlaneBytes = 24;
    const std::optional<uint64_t> offset = EntryOffset(handle, *uic2);
    if (!offset || uic2->count == 0 || *offset > handle.fileSize ||
        uic2->count > (handle.fileSize - *offset) / kPlaneBytes)
        return facts;
    std::vector<uint32_t> values(size_t(uic2->count) * 6);
    if (!ReadAt(handle, *offset, values.data(), values.size() * 4))
        return facts;
    if (TIFFIsByteSwapped(handle.tif))
        TIFFSwabArrayOfLong(values.data(), tmsize_t(values.size()));
    for (size_t k = 0; k < size_t(uic2->count); ++k)
    {
        const uint32_t denominator = values[k * 6 + 1];
        facts.zDistance.push_back(denominator == 0 ? 0.0 : double(values[k * 6]) / denominator);
        facts.timeCreated.push_back(values[k * 6 + 3]);
    }
    return facts;
}

// The data of the current page as a run of images needs them (see TiffLayouts::FirstPlane).
TiffLayouts::FirstPlane FirstPlaneOf(const Handle& handle, const PageFormat& format)
{
    TiffLayouts::FirstPlane plane;
    TIFF* tif = handle.tif;
    plane.plain = format.compression == COMPRESSION_NONE && !format.tiled && format.imageDepth <= 1 &&
                  (format.planar == PLANARCONFIG_CONTIG || format.samplesPerPixel == 1);
    if (!plane.plain)
        return plane;
    const uint64_t expected = uint64_t(TIFFScanlineSize64(tif)) * format.height;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t next = 0;
    uint64_t held = 0;
    bool adjacent = strips > 0 && expected > 0;
    for (uint32_t strip = 0; adjacent && strip < strips; ++strip)
    {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strip, &error);
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, strip, &error);
        adjacent = !error && (strip == 0 || offset == next);
        if (strip == 0)
            plane.offset = offset;
        next = offset + count;
        held += count;
    }
    plane.adjacent = adjacent && held == expected;
    plane.bytes = expected;
    return plane;
}

// Refuses (kind 4) a page whose layout the reader does not decode: a page that is a volume of
// several images, and samples below 8 bits each in a plane of its own.
void CheckLayout(const PageFormat& format, int page, const std::string& path)
{
    const std::string where = "page " + std::to_string(page);
    if (format.imageDepth > 1)
        Fail<4>((format.tiled ? "The tiles of " + where + " are volumes "
                              : "Page " + std::to_string(page) + " is a volume ") +
                    std::to_string(format.imageDepth) + " images deep, which is not read",
                path);
    if (format.planar == PLANARCONFIG_SEPARATE && format.samplesPerPixel > 1 && format.bits < 8)
        Fail<4>("The " + std::to_string(format.bits) + "-bit samples of " + where +
                    " lie in separate planes, which is not read",
                path);
}

// A tile is decoded whole, its padding beyond the page's edges too, so its header may not
// make it larger than its page needs: a tile may reach past the page (rounded up to the 16
// pixels tile sizes are counted in) only while it decodes to at most kMaxPaddedTileBytes, and
// it may not promise more than its file can hold. Where the page's rows hold several tiles,
// a tile's rows must be whole bytes. Throws kind 4.
void CheckTiles(const Handle& handle, const PageFormat& format, const std::string& where)
{
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    GetTag(handle.tif, TIFFTAG_TILEWIDTH, &tileWidth);
    GetTag(handle.tif, TIFFTAG_TILELENGTH, &tileLength);
    const uint64_t tileBytes = tileWidth && tileLength ? static_cast<uint64_t>(TIFFTileSize64(handle.tif)) : 0;
    if (tileBytes == 0)
        Fail<4>("The tile size of " + where + " is invalid", handle.path);
    const auto padded = [](uint64_t pixels) { return (pixels + 15) / 16 * 16; };
    if ((tileWidth > padded(format.width) || tileLength > padded(format.height)) && tileBytes > kMaxPaddedTileBytes)
        Fail<4>("The tiles of " + where + " are " + std::to_string(tileWidth) + " x " + std::to_string(tileLength) +
                    " pixels (" + std::to_string(tileBytes) + " bytes each), far more than its " +
                    std::to_string(format.width) + " x " + std::to_string(format.height) + " pixels need",
                handle.path);
    if (format.compression == COMPRESSION_NONE ? tileBytes > handle.fileSize
                                               : tileBytes / kMaxTiffExpansion > handle.fileSize)
        Fail<4>("File is truncated: a tile of " + where + " needs more data than the file holds", handle.path);
    const uint64_t pixelBits = uint64_t(format.bits) * format.samplesPerPixel;
    if (tileWidth < format.width && uint64_t(tileWidth) * pixelBits % 8 != 0)
        Fail<4>("The tiles of " + where + " are " + std::to_string(tileWidth) +
                    " pixels wide, which is no whole number of bytes",
                handle.path);
}

// Checks the current page's strips against the bytes in the file: every strip must lie
// inside it, an uncompressed page must be complete, and a compressed one may not promise
// more than kMaxTiffExpansion times its bytes. Throws kind 4.
void CheckPageData(const Handle& handle, const PageFormat& format, int page)
{
    const std::string& path = handle.path;
    const std::string where = "page " + std::to_string(page);
    // A page of separate planes holds a scanline of each sample's plane per row.
    const uint64_t planes = format.planar == PLANARCONFIG_SEPARATE ? format.samplesPerPixel : 1;
    const uint64_t scanline = static_cast<uint64_t>(TIFFScanlineSize64(handle.tif)) * planes;
    if (scanline == 0 || format.width == 0 || format.height == 0)
        Fail<4>("The image size of " + where + " is invalid", path);
    if (format.height > std::numeric_limits<uint64_t>::max() / scanline)
        Fail<4>("The image of " + where + " is too large", path);
    const uint64_t stored = scanline * format.height;
    // Cheap bounds first, so that an absurd header costs no walk over its strips.
    if (format.compression == COMPRESSION_NONE ? stored > handle.fileSize
                                               : stored / kMaxTiffExpansion > handle.fileSize)
        Fail<4>("File is truncated: " + where + " needs more data than the file holds", path);
    if (format.tiled)
        CheckTiles(handle, format, where);
    const uint32_t strips = ChunkCount(handle.tif);
    if (strips == 0 || strips > handle.fileSize)
        Fail<4>("The strip count of " + where + " is invalid", path);

    uint64_t present = 0;
    for (uint32_t strip = 0; strip < strips; ++strip)
    {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(handle.tif, strip, &error);
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(handle.tif, strip, &error);
        if (error)
            Fail<4>(WithLibraryError("The strip table of " + where + " cannot be read", handle), path);
        if (offset > handle.fileSize || count > handle.fileSize - offset)
            Fail<4>("File is truncated: strip " + std::to_string(strip) + " of " + where +
                        " lies beyond the end of the file",
                    path);
        present += count;
    }
    if (format.compression == COMPRESSION_NONE ? present < stored : stored / kMaxTiffExpansion > present)
        Fail<4>("File is truncated: " + where + " holds " + std::to_string(present) + " bytes for " +
                    std::to_string(stored) + " bytes of image",
                path);
}

// Selects the page of a plane number (the pages that are planes, counted from 0).
void SelectPage(Handle& handle, int plane)
{
    const bool known = plane >= 0 && (handle.planePages.empty() || size_t(plane) < handle.planePages.size());
    const uint32_t page = known && !handle.planePages.empty() ? handle.planePages[size_t(plane)] : uint32_t(plane);
    if (!known || !TIFFSetDirectory(handle.tif, static_cast<tdir_t>(page)))
        Fail<1>(WithLibraryError("Cannot select page " + std::to_string(page), handle), handle.path);
}

// Selects a page by its directory number, as OME TiffData count pages.
void SelectDirectory(Handle& handle, uint32_t page)
{
    if (!TIFFSetDirectory(handle.tif, static_cast<tdir_t>(page)))
        Fail<1>(WithLibraryError("Cannot select page " + std::to_string(page), handle), handle.path);
}

// The data offsets of the plane pages after the first (`planes` in all), which a run of images
// must hold at their places; the directory `firstPage` is selected again after. A page that
// cannot be selected or has no data gives offset 0, which no run holds.
std::vector<uint64_t> LaterPlaneOffsets(Handle& handle, uint64_t planes, int firstPage)
{
    std::vector<uint64_t> offsets;
    for (uint64_t plane = 1; plane < planes && plane <= uint64_t(INT32_MAX); ++plane)
    {
        int error = 0;
        uint64_t offset = 0;
        try
        {
            SelectPage(handle, static_cast<int>(plane));
            offset = TIFFGetStrileOffsetWithErr(handle.tif, 0, &error);
        }
        catch (const std::exception&)
        {
            error = 1;
        }
        offsets.push_back(error ? 0 : offset);
        if (error)
            break;
    }
    SelectDirectory(handle, static_cast<uint32_t>(firstPage));
    return offsets;
}

// One decoded row to one raster row: sample selection[k] of pixel j goes to channel k of
// voxel j. 1-bit samples become 0 or 255; signed ones are raised by -signedMinimum.
void ConvertRow(const uint8_t* source, uint8_t* destination, uint32_t width, int storedBits, int samplesPerPixel,
                const std::vector<int>& selection, bool isSigned, int64_t signedMinimum)
{
    const size_t channels = selection.size();
    if (storedBits == 1)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            for (size_t k = 0; k < channels; ++k)
            {
                const uint64_t bit = uint64_t(x) * samplesPerPixel + selection[k];
                destination[x * channels + k] = ((source[bit >> 3] >> (7 - (bit & 7))) & 1) ? 255 : 0;
            }
        }
        return;
    }
    const size_t bytes = storedBits / 8;
    bool identity = static_cast<int>(channels) == samplesPerPixel;
    for (size_t k = 0; identity && k < channels; ++k)
        identity = selection[k] == static_cast<int>(k);
    if (identity)
    {
        std::memcpy(destination, source, width * channels * bytes);
    }
    else
    {
        for (uint32_t x = 0; x < width; ++x)
            for (size_t k = 0; k < channels; ++k)
                std::memcpy(destination + (x * channels + k) * bytes,
                            source + (size_t(x) * samplesPerPixel + selection[k]) * bytes, bytes);
    }
    if (isSigned && signedMinimum != 0)
        SignedSamples::Raise(destination, size_t(width) * channels, static_cast<int>(bytes), signedMinimum);
}

// The current page's format after checking it against the first page's geometry and sample
// layout and its strips against the file (CheckPageData). Throws kind 4.
PageFormat CheckedPage(const Handle& handle, const TIFFReader::TIFFDescriptor& tiff)
{
    const int page = static_cast<int>(TIFFCurrentDirectory(handle.tif));
    PageFormat format = ReadPageFormat(handle.tif);
    const bool sameLayout = format.width == uint32_t(tiff.width) && format.height == uint32_t(tiff.height) &&
                            format.bits == tiff.storedBits && format.sampleFormat == tiff.sampleFormat &&
                            format.samplesPerPixel == tiff.samplesPerPixel;
    const auto layout = [](uint32_t width, uint32_t height, int samples, int bits, int sampleFormat)
    {
        return std::to_string(width) + " x " + std::to_string(height) + " pixels of " + std::to_string(samples) +
               " sample(s) of " + std::to_string(bits) + " bits, sample format " + std::to_string(sampleFormat);
    };
    if (!sameLayout)
        Fail<4>("Page " + std::to_string(page) + " differs from the first page (" +
                    layout(format.width, format.height, format.samplesPerPixel, format.bits, format.sampleFormat) +
                    "; the first page's " +
                    layout(uint32_t(tiff.width), uint32_t(tiff.height), tiff.samplesPerPixel, tiff.storedBits,
                           tiff.sampleFormat) +
                    ")",
                handle.path);
    // Each page is read by its own colour model (CMYK inks beside RGB and alpha, as PIL reads
    // every page by its own), as long as it gives the first page's channels.
    const ColourModel model = ReadColourModel(handle.tif, format, page, false, handle.path, nullptr);
    const int channels = tiff.cmyk ? 3 : tiff.samples;
    if (model.channels != channels)
        Fail<4>("Page " + std::to_string(page) + " differs from the first page: its colour model gives " +
                    std::to_string(model.channels) + " channel(s), the first page's " + std::to_string(channels),
                handle.path);
    format.cmyk = model.cmyk;
    CheckLayout(format, page, handle.path);
    CheckPageData(handle, format, page);
    return format;
}

// Decodes the current page band by band into rows of whole pixels (every sample of a pixel
// together, as a contiguous page stores them), whatever the page's layout: strips or tiles,
// samples interleaved or each in a plane of its own. `use` gets each band's rows (rowBytes
// apart), the first row's number and the row count. Throws kind 1 or 4.
template <typename Use> void DecodePage(Handle& handle, const PageFormat& format, Use&& use)
{
    TIFF* tif = handle.tif;
    const std::string where = "page " + std::to_string(TIFFCurrentDirectory(tif));
    const bool separate = format.planar == PLANARCONFIG_SEPARATE && format.samplesPerPixel > 1;
    const uint32_t planes = separate ? format.samplesPerPixel : 1;
    // A chunk is a strip or a tile of one plane: chunkWidth pixels by chunkHeight rows.
    uint32_t chunkWidth = format.width;
    uint32_t chunkHeight = 0;
    if (format.tiled)
    {
        GetTag(tif, TIFFTAG_TILEWIDTH, &chunkWidth);
        GetTag(tif, TIFFTAG_TILELENGTH, &chunkHeight);
        if (chunkWidth == 0 || chunkHeight == 0)
            Fail<4>("The tile size of " + where + " is invalid", handle.path);
    }
    else
    {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunkHeight);
        if (chunkHeight == 0 || chunkHeight > format.height)
            chunkHeight = format.height;
    }
    const uint64_t pixelBits = uint64_t(format.bits) * format.samplesPerPixel;
    const uint64_t rowBytes = (uint64_t(format.width) * pixelBits + 7) / 8;
    const uint64_t chunkRowBytes =
        static_cast<uint64_t>(format.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
    const uint64_t chunkBytes = format.tiled ? static_cast<uint64_t>(TIFFTileSize64(tif)) : chunkRowBytes * chunkHeight;
    const uint32_t across = (format.width - 1) / chunkWidth + 1;
    const uint32_t bands = (format.height - 1) / chunkHeight + 1;
    if (chunkRowBytes == 0 || chunkBytes == 0 || uint64_t(ChunkCount(tif)) < uint64_t(across) * bands * planes)
        Fail<4>(std::string(format.tiled ? "The tiles of " : "The strips of ") + where + " do not cover it",
                handle.path);
    // Strips of interleaved samples are decoded in place; tiles and planes through a chunk.
    const bool direct = !format.tiled && !separate;
    std::vector<uint8_t> band(rowBytes * std::min(chunkHeight, format.height));
    std::vector<uint8_t> chunk(direct ? 0 : chunkBytes);
    const size_t sampleBytes = format.bits / 8;
    for (uint32_t b = 0; b < bands; ++b)
    {
        const uint32_t first = b * chunkHeight;
        const uint32_t rows = std::min(chunkHeight, format.height - first);
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t a = 0; a < across; ++a)
            {
                // libtiff numbers the chunks plane by plane, each plane's row by row.
                const uint32_t index = (plane * bands + b) * across + a;
                uint8_t* target = direct ? band.data() : chunk.data();
                const tmsize_t wanted = static_cast<tmsize_t>(format.tiled ? chunkBytes : chunkRowBytes * rows);
                const tmsize_t got = format.tiled ? TIFFReadEncodedTile(tif, index, target, wanted)
                                                  : TIFFReadEncodedStrip(tif, index, target, wanted);
                if (got != wanted)
                    Fail<1>(WithLibraryError("Cannot decode " + std::string(format.tiled ? "tile " : "strip ") +
                                                 std::to_string(index) + " of " + where,
                                             handle),
                            handle.path);
                if (direct)
                    continue;
                const uint32_t x0 = a * chunkWidth;
                const uint32_t columns = std::min(chunkWidth, format.width - x0);
                for (uint32_t row = 0; row < rows; ++row)
                {
                    const uint8_t* source = chunk.data() + row * chunkRowBytes;
                    uint8_t* destination = band.data() + row * rowBytes;
                    if (!separate)
                    {
                        std::memcpy(destination + x0 * pixelBits / 8, source, (columns * pixelBits + 7) / 8);
                        continue;
                    }
                    for (uint32_t x = 0; x < columns; ++x)
                        std::memcpy(destination + ((size_t(x0) + x) * format.samplesPerPixel + plane) * sampleBytes,
                                    source + size_t(x) * sampleBytes, sampleBytes);
                }
            }
        use(band.data(), rowBytes, first, rows);
    }
}

// Decodes the image at `offset` of a run of images (see TiffLayouts::ContiguousImages), laid out
// as the selected page's data, band by band as DecodePage hands them to `use`: the bytes as
// libtiff would give them of an uncompressed strip, bits reversed for FillOrder 2 and samples
// of 16 and 32 bits in the host's order. Throws kind 4 when the file no longer holds them.
template <typename Use> void DecodeRun(Handle& handle, const PageFormat& format, uint64_t offset, Use&& use)
{
    TIFF* tif = handle.tif;
    const uint64_t rowBytes = (uint64_t(format.width) * format.bits * format.samplesPerPixel + 7) / 8;
    // Bands of about a mebibyte: a plane is read in pieces, whatever its size.
    const uint64_t fitting = (uint64_t(1) << 20) / std::max<uint64_t>(rowBytes, 1);
    const uint32_t bandRows = static_cast<uint32_t>(std::clamp<uint64_t>(fitting, 1, format.height));
    std::vector<uint8_t> band(size_t(rowBytes * bandRows));
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    const bool swapped = TIFFIsByteSwapped(tif) != 0;
    for (uint32_t first = 0; first < format.height; first += bandRows)
    {
        const uint32_t rows = std::min(bandRows, format.height - first);
        const size_t bytes = size_t(rowBytes * rows);
        if (!ReadAt(handle, offset + first * rowBytes, band.data(), bytes))
            Fail<4>("File is truncated: the image at byte " + std::to_string(offset) +
                        " of its run of images ends beyond the end of the file",
                    handle.path);
        if (fillOrder == FILLORDER_LSB2MSB)
            TIFFReverseBits(band.data(), tmsize_t(bytes));
        if (swapped && format.bits == 16)
            TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(band.data()), tmsize_t(bytes / 2));
        else if (swapped && format.bits == 32)
            TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(band.data()), tmsize_t(bytes / 4));
        use(band.data(), rowBytes, first, rows);
    }
}

// Decodes plane `plane` (the strides' number) of a file whose page for it is selected: the page
// itself, or the plane's image in the file's run of images.
template <typename Use>
void DecodePlane(Handle& handle, const PageFormat& format, const TIFFReader::TIFFDescriptor& tiff, int64_t plane,
                 Use&& use)
{
    if (tiff.runStride == 0)
        DecodePage(handle, format, std::forward<Use>(use));
    else
        DecodeRun(handle, format, tiff.runOffset + uint64_t(plane) * tiff.runStride, std::forward<Use>(use));
}

Raster::DataType RasterTypeOf(ProjectIO::DataType type, size_t channels)
{
    return ProjectIO::DataTypeAndChannelToRasterType(type, static_cast<ProjectIO::Channels>(channels));
}

// How the header of a file of a series differs from another's (`first`, called `firstName`), in
// words: "3 pages, first.tif 1". Empty when they agree (TIFFDescriptor's operator==).
std::string DescriptorDifference(const TIFFReader::TIFFDescriptor& file, const TIFFReader::TIFFDescriptor& first,
                                 const std::string& firstName)
{
    const auto number = [](int64_t n) { return std::to_string(n); };
    const auto format = [](uint16_t code)
    {
        const char* names[] = {"unsigned integers", "signed integers", "floating point", "of no stated kind"};
        return std::to_string(code) + (code >= 1 && code <= 4 ? std::string(" (") + names[code - 1] + ")" : "");
    };
    const auto model = [](const TIFFReader::TIFFDescriptor& d)
    { return std::string(d.cmyk ? "CMYK inks" : d.minIsWhite ? "grey, white at zero" : "grey or RGB"); };
    // What the file has, then what the first file has there.
    const auto differs = [&](const std::string& its, const std::string& firsts)
    { return its + ", " + firstName + " " + firsts; };
    if (file.width != first.width || file.height != first.height)
        return differs(number(file.width) + " x " + number(file.height) + " pixels",
                       number(first.width) + " x " + number(first.height));
    if (file.storedBits != first.storedBits)
        return differs(number(file.storedBits) + " bits a sample", number(first.storedBits));
    if (file.sampleFormat != first.sampleFormat)
        return differs("samples of format " + format(file.sampleFormat), format(first.sampleFormat));
    if (file.samplesPerPixel != first.samplesPerPixel || file.samples != first.samples)
        return differs(number(file.samplesPerPixel) + " samples a pixel", number(first.samplesPerPixel));
    if (file.cmyk != first.cmyk || file.minIsWhite != first.minIsWhite)
        return differs("pixels of " + model(file), model(first));
    if (file.pageCount != first.pageCount)
        return differs(number(file.pageCount) + (file.isHyperstack || file.frames > 1 ? " slices" : " pages"),
                       number(first.pageCount));
    if (file.frames != first.frames)
        return differs(number(file.frames) + " time points", number(first.frames));
    if (file.orientation != first.orientation)
        return differs("the orientation " + number(file.orientation), number(first.orientation));
    if (file == first)
        return std::string();
    return "other axes (channels, slices or time points as its description orders its pages) than " + firstName;
}

// The layout of a file that neither OME XML nor an ImageJ description places, by its content in
// tifffile's order: ScanImage's SI. metadata, a Zeiss LSM information block, MetaMorph STK's
// UIC tags; nothing for a file of none (every page a plane). The current page is the first
// plane page, of `planes` plane pages; an STK file's planes, which follow one another from
// its only directory's data, set runImages.
std::optional<TiffLayouts::Reading> OtherLayout(const Handle& handle, const PageFormat& format, uint64_t planes,
                                                const TiffLayouts::FirstPlane& firstPlane, uint64_t& runImages)
{
    char* text = nullptr;
    const std::string software = GetTag(handle.tif, TIFFTAG_SOFTWARE, &text) && text ? std::string(text) : "";
    if (TiffLayouts::IsScanImage(software))
        return TiffLayouts::ScanImage(ScanImageMetadata(handle, software), planes);
    if (const std::optional<RawEntry> lsm = FindRawEntry(handle, kLsmInfoTag))
        return TiffLayouts::Lsm(LsmInfo(handle, *lsm), planes, format.samplesPerPixel, format.width, format.height,
                                handle.fileSize);
    const TiffLayouts::StkFacts stk = ReadStkFacts(handle);
    if (!TiffLayouts::IsStk(stk))
        return std::nullopt;
    TiffLayouts::Reading reading = TiffLayouts::Stk(stk);
    if (!reading.placement || stk.planes <= 1)
        return reading;
    const TiffLayouts::Run run = TiffLayouts::ContiguousImages("its MetaMorph STK UIC2 tag counts",
                                                               uint64_t(stk.planes), firstPlane, {}, handle.fileSize);
    if (!run.refusal.empty() || !run.contiguous)
    {
        reading.placement.reset();
        reading.refusal = run.contiguous || !run.refusal.empty()
                              ? run.refusal
                              : "It is a MetaMorph STK file whose " + std::to_string(stk.planes) +
                                    " planes do not follow its first page's data uncompressed, which is not read";
        return reading;
    }
    runImages = uint64_t(stk.planes);
    return reading;
}

} // namespace

bool TIFFReader::TIFFDescriptor::operator==(const TIFFDescriptor& other) const
{
    return dataType == other.dataType && isHyperstack == other.isHyperstack && minIsWhite == other.minIsWhite &&
           cmyk == other.cmyk && samples == other.samples && bitsPerSample == other.bitsPerSample &&
           orientation == other.orientation && width == other.width && height == other.height &&
           pageCount == other.pageCount && storedBits == other.storedBits && sampleFormat == other.sampleFormat &&
           samplesPerPixel == other.samplesPerPixel && frames == other.frames && zStride == other.zStride &&
           cStride == other.cStride && tStride == other.tStride && runOffset == other.runOffset &&
           runStride == other.runStride &&
           (omePlanes == other.omePlanes ||
            (omePlanes && other.omePlanes && omePlanes->digest == other.omePlanes->digest &&
             omePlanes->files.size() == other.omePlanes->files.size() &&
             omePlanes->planes.size() == other.omePlanes->planes.size()));
}

TIFFReader::TIFFReader() = default;

TIFFReader::~TIFFReader() = default;

// The pool keeps a file read for its pages only apart from the same file read as a volume.
static std::string PoolKey(const std::string& path, bool pagesOnly)
{
    return pagesOnly ? "\x01" + path : path;
}

TIFFReader::PooledHandle TIFFReader::ReadTIFF(const std::string& path, bool pagesOnly)
{
    int omeImage = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        omeImage = m_omeImage;
        auto found = m_handles.find(PoolKey(path, pagesOnly));
        if (found != m_handles.end() && !found->second.empty())
        {
            PooledHandle pair = std::move(found->second.back());
            found->second.pop_back();
            return pair;
        }
    }

    HandlePtr handle(new Handle);
    handle->path = path;
    handle->tif = OpenRouted(path, *handle);
    if (!handle->tif)
        Fail<0>(WithLibraryError("TIFFReader error: cannot open the file", *handle), path);
    handle->fileSize = FileSize(handle->tif);

    TIFF* tif = handle->tif;
    TIFFDescriptor descriptor;
    // A file cut off inside a page's directory ends the chain early with an error, and the
    // pages before it are all that is counted.
    handle->lastError.clear();
    const uint64_t pages = TIFFNumberOfDirectories(tif);
    handle->directoryError = handle->lastError;
    handle->pagesFound = pages;
    const uint64_t planeCount = FindPlanePages(*handle, pages);
    SelectPage(*handle, 0);
    // The description of the first page says how the pages are read; an OME image's first plane
    // may lie on another page, which then gives the geometry.
    std::string description;
    char* text = nullptr;
    if (!pagesOnly && GetTag(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
        description = text;
    OmeDocument ome;
    const bool isOme = LoadOme(description, path, ome, &handle->warnings);
    int firstPage = handle->planePages.empty() ? 0 : static_cast<int>(handle->planePages.front());
    if (isOme && ome.path == path)
    {
        const auto images = ome.Root().children("Image");
        if (omeImage >= 0 && omeImage < std::distance(images.begin(), images.end()))
        {
            const uint32_t page = OmeFirstPage(std::next(images.begin(), omeImage)->child("Pixels"));
            if (page != 0 && page < pages && TIFFSetDirectory(tif, static_cast<tdir_t>(page)))
                firstPage = static_cast<int>(page);
        }
    }
    const PageFormat format = ReadPageFormat(tif);

    descriptor.dataType = ElementType(format, path);
    CheckLayout(format, firstPage, path);
    descriptor.storedBits = format.bits;
    descriptor.bitsPerSample = format.bits == 1 ? 8 : format.bits;
    descriptor.sampleFormat = format.sampleFormat;
    descriptor.samplesPerPixel = format.samplesPerPixel;
    const ColourModel model = ReadColourModel(tif, format, firstPage, true, path, &handle->warnings);
    const int samples = model.samples;
    descriptor.samples = static_cast<uint16_t>(samples);
    descriptor.minIsWhite = model.photometric == PHOTOMETRIC_MINISWHITE;
    descriptor.cmyk = model.cmyk;

    int64_t imageJChannels = -1;
    int64_t slices = -1;
    int64_t frames = -1;
    int64_t images = -1;
    std::optional<PageAxes> axes;
    glm::dvec3 voxelSize(0.0);
    if (isOme)
    {
        axes = OmeAxes(ome, omeImage, samples, pages, handle->warnings);
        voxelSize = axes->voxelSize;
    }
    else if (!description.empty())
    {
        imageJChannels = ImageJValue(description, "channels=");
        slices = ImageJValue(description, "slices=");
        frames = ImageJValue(description, "frames=");
        images = ImageJValue(description, "images=");
        // The depth the description gives (its slices; its images where it names no other axis,
        // also those after the only directory of a stack saved in one run), else the pages'.
        const bool hyperstack = imageJChannels >= 0 || slices >= 0 || frames >= 0;
        const int64_t depth = slices >= 0 ? slices : hyperstack ? 1 : std::max<int64_t>(images, planeCount);
        if (description.rfind("ImageJ=", 0) == 0)
            voxelSize = ImageJVoxelSize(tif, description, depth > 1, path, handle->warnings);
    }
    // ImageJ leaves out the axes of size 1; the description describes the pages when the
    // sizes it gives multiply to its image count.
    if (images >= 0 && (imageJChannels >= 0 || slices >= 0 || frames >= 0))
    {
        const int64_t c = imageJChannels >= 0 ? imageJChannels : 1;
        const int64_t z = slices >= 0 ? slices : 1;
        const int64_t t = frames >= 0 ? frames : 1;
        if (c <= INT32_MAX && z <= INT32_MAX && t <= INT32_MAX && c * z <= INT32_MAX &&
            c * z * t == images)
        {
            if (c < 1)
                Fail<4>("ImageJ description declares 0 channels", path);
            if (z < 1 || t < 1)
                Fail<4>("ImageJ description declares 0 slices or frames", path);
            axes = ImageJAxes(c, z, t);
        }
    }

    // A stack ImageJ wrote as fewer directories than images (one, past 4 GiB): its images
    // follow one another from the first page's data on, as tifffile reads them.
    uint64_t runImages = 0;
    const TiffLayouts::FirstPlane firstPlane = FirstPlaneOf(*handle, format);
    if (!isOme && description.rfind("ImageJ=", 0) == 0 && images > int64_t(planeCount))
    {
        // Only a first page that can open a run makes the later pages' places worth reading.
        const std::vector<uint64_t> later = firstPlane.plain && firstPlane.adjacent
                                                ? LaterPlaneOffsets(*handle, planeCount, firstPage)
                                                : std::vector<uint64_t>();
        const TiffLayouts::Run run = TiffLayouts::ContiguousImages("its ImageJ description declares", uint64_t(images),
                                                                   firstPlane, later, handle->fileSize);
        if (!run.refusal.empty())
            Fail<4>(run.refusal, path);
        if (run.contiguous)
        {
            runImages = uint64_t(images);
            if (!axes)
                axes = ImageJAxes(1, images, 1);
        }
    }
    // The layouts tifffile recognises after OME and ImageJ, asked in its order.
    if (!isOme && !axes)
    {
        const std::optional<TiffLayouts::Reading> layout =
            OtherLayout(*handle, format, planeCount, firstPlane, runImages);
        if (layout && !layout->refusal.empty())
            Fail<4>(layout->refusal, path);
        if (layout)
        {
            axes = PageAxes(*layout->placement);
            voxelSize = axes->voxelSize;
            for (const std::string& warning : axes->warnings)
                handle->warnings.push_back(path + ": " + warning);
        }
    }
    if (runImages > uint64_t(INT32_MAX))
        Fail<4>("Its " + std::to_string(runImages) + " images are more than a stack that is read holds", path);
    if (runImages > 0)
    {
        descriptor.runOffset = firstPlane.offset;
        descriptor.runStride = firstPlane.bytes;
    }

    if (voxelSize.x > 0.0 && voxelSize.y > 0.0 && voxelSize.z > 0.0)
        descriptor.voxelSize = glm::vec3(voxelSize);
    descriptor.orientation = ORIENTATION_BOTLEFT;
    GetTag(tif, TIFFTAG_ORIENTATION, &descriptor.orientation);
    descriptor.width = static_cast<int32_t>(std::min<uint32_t>(format.width, INT32_MAX));
    descriptor.height = static_cast<int32_t>(std::min<uint32_t>(format.height, INT32_MAX));
    const int32_t pageCount =
        static_cast<int32_t>(std::min<uint64_t>(runImages > 0 ? runImages : planeCount, INT32_MAX));
    // A chain of pages that broke off is only a warning (see OpenFile), unless ImageJ's
    // description says how many images the file holds: then pages are known to be missing.
    // (An intact chain shorter than the description is left alone: ImageJ writes very large
    // stacks as one directory followed by every image.)
    if (!handle->directoryError.empty() && images > pageCount)
        Fail<4>("File is truncated: its ImageJ description declares " + std::to_string(images) +
                    " images, but only " + std::to_string(pageCount) + " pages were found (" +
                    handle->directoryError + ")",
                path);
    descriptor.pageCount = pageCount;
    descriptor.channels = descriptor.pageChannels = model.channels;
    if (axes)
    {
        const int64_t planes = axes->slices * axes->channels * axes->frames;
        // Planes the TiffData map have their pages (OmeAxes checked them).
        if (!axes->planes && planes > pageCount)
        {
            // An ImageJ stack written as one directory followed by its images: the whole
            // time points (else slices) the pages hold.
            if (images < 0 || axes->channels > pageCount)
                Fail<4>("Its description declares " + std::to_string(planes) + " planes (" +
                            std::to_string(axes->slices) + " slices, " + std::to_string(axes->channels) +
                            " channels, " + std::to_string(axes->frames) + " time points) but the file has " +
                            std::to_string(pageCount) + " pages",
                        path);
            if (pageCount >= axes->slices * axes->channels)
                axes->frames = pageCount / (axes->slices * axes->channels);
            else
            {
                axes->frames = 1;
                axes->slices = pageCount / axes->channels;
            }
            handle->warnings.push_back(path + ": its ImageJ description declares " + std::to_string(planes) +
                                       " images but the file has " + std::to_string(pageCount) + " pages; " +
                                       std::to_string(axes->slices) + " slices of " + std::to_string(axes->frames) +
                                       " time point(s) are read");
        }
        // The pages of an OME file's other images are theirs (the caller lists the images).
        else if (!axes->planes && planes < pageCount && axes->images == 1)
        {
            handle->warnings.push_back(path + ": " + std::to_string(pageCount - planes) + " of its " +
                                       std::to_string(pageCount) + " pages lie beyond the " + std::to_string(planes) +
                                       " planes its description declares and are left out");
        }
        // Channels stored as pages make a hyperstack; a single channel keeps its samples.
        descriptor.isHyperstack = axes->channels > 1;
        if (descriptor.isHyperstack)
            descriptor.channels = descriptor.pageChannels = static_cast<int32_t>(axes->channels);
        descriptor.pageCount = static_cast<int32_t>(axes->slices);
        descriptor.frames = static_cast<int32_t>(axes->frames);
        descriptor.zStride = static_cast<int32_t>(axes->zStride);
        descriptor.cStride = static_cast<int32_t>(axes->cStride);
        descriptor.tStride = static_cast<int32_t>(axes->tStride);
        descriptor.omePlanes = axes->planes;
        // Names of each channel page, or of each sample of a single channel page.
        if (axes->channelNames.size() == size_t(descriptor.pageChannels) &&
            std::any_of(axes->channelNames.begin(), axes->channelNames.end(),
                        [](const std::string& name) { return !name.empty(); }))
            descriptor.channelNames = axes->channelNames;
    }
    // A volume holds at most four channels (GetChannelsCount): the others are read only when a
    // channel selection asks for them.
    if (descriptor.channels > 4)
        handle->warnings.push_back(path + ": it holds " + std::to_string(descriptor.channels) +
                                   " channels; the first four are read and the other " +
                                   std::to_string(descriptor.channels - 4) + " left out");
    CheckPageData(*handle, format, firstPage);
    return PooledHandle(descriptor, std::move(handle));
}

std::string TIFFReader::HeaderDifference(const std::string& path, const TIFFDescriptor& other,
                                         const std::string& otherName)
{
    try
    {
        TIFFReader reader;
        const PooledHandle header = reader.ReadTIFF(path);
        const std::string difference = DescriptorDifference(header.first, other, otherName);
        return difference.empty() ? difference : "it has " + difference;
    }
    catch (const std::exception& refusal)
    {
        return refusal.what();
    }
}

bool TIFFReader::DescribesOwnImage(const std::string& path)
{
    HandlePtr handle(new Handle);
    handle->tif = OpenRouted(path, *handle);
    if (!handle->tif)
        return false;
    char* text = nullptr;
    if (GetTag(handle->tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text && DeclaresOmeImage(text))
        return true;
    // A ScanImage, LSM or STK file is a whole acquisition, placed by its own metadata.
    text = nullptr;
    handle->fileSize = FileSize(handle->tif);
    return (GetTag(handle->tif, TIFFTAG_SOFTWARE, &text) && text && TiffLayouts::IsScanImage(text)) ||
           FindRawEntry(*handle, kLsmInfoTag).has_value() || TiffLayouts::IsStk(ReadStkFacts(*handle));
}

std::vector<TIFFReader::OmeImage> TIFFReader::ListOmeImages(const std::string& path)
{
    HandlePtr handle(new Handle);
    handle->tif = OpenRouted(path, *handle);
    if (!handle->tif)
        Fail<0>(WithLibraryError("TIFFReader error: cannot open the file", *handle), path);
    char* text = nullptr;
    OmeDocument ome;
    std::vector<OmeImage> images;
    if (!GetTag(handle->tif, TIFFTAG_IMAGEDESCRIPTION, &text) || !text || !LoadOme(text, path, ome, nullptr))
        return images;
    for (const pugi::xml_node& image : ome.Root().children("Image"))
    {
        const pugi::xml_node pixels = image.child("Pixels");
        OmeImage entry;
        entry.name = image.attribute("Name").as_string();
        entry.sizeX = pixels.attribute("SizeX").as_llong(0);
        entry.sizeY = pixels.attribute("SizeY").as_llong(0);
        entry.sizeZ = OmeSize(pixels, "SizeZ");
        entry.sizeC = OmeSize(pixels, "SizeC");
        entry.sizeT = OmeSize(pixels, "SizeT");
        images.push_back(entry);
    }
    return images;
}

std::string TIFFReader::OmeCompanionMember(const std::string& path)
{
    const std::string text = MetadataText(path);
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size()) || !document.child("OME").child("Image"))
        Fail<0>("It is no OME XML of an image", path);
    std::error_code error;
    std::string named;
    for (const pugi::xml_node& image : document.child("OME").children("Image"))
        for (const pugi::xml_node& data : image.child("Pixels").children("TiffData"))
        {
            const std::string name = data.child("UUID").attribute("FileName").as_string();
            const std::filesystem::path file = std::filesystem::path(path).parent_path() / name;
            if (!name.empty() && std::filesystem::is_regular_file(file, error))
                return file.string();
            if (named.empty())
                named = name;
        }
    Fail<0>(named.empty() ? std::string("Its OME XML names no TIFF file of its set")
                          : "The TIFF files of its set, such as " + named + ", are not in its folder",
            path);
}

void TIFFReader::SelectOmeImage(int image)
{
    std::map<std::string, std::vector<PooledHandle>> flushed;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_omeImage = image;
    // Handles read for another image carry that image's descriptor.
    flushed.swap(m_handles);
}

void TIFFReader::ReturnHandle(PooledHandle pair, const std::string& path, bool pagesOnly)
{
    // Closing happens after the lock is released.
    std::map<std::string, std::vector<PooledHandle>> flushed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handles[PoolKey(path, pagesOnly)].push_back(std::move(pair));
        if (m_handles.size() > kMaxPooledFiles)
            flushed.swap(m_handles);
    }
}

// Says once what reading the first file's header found: the warnings gathered for it, the
// pages that are not planes, and, where the chain of page directories broke, how many pages
// the stack converts with and why the chain ended. Files opened again later by reads stay
// silent: a fact is told once, not by every handle that reads it.
static void TellHeader(const TIFFReader::PooledHandle& header, const std::string& path)
{
    const TIFFReader::Handle& handle = *header.second;
    for (const std::string& warning : handle.warnings)
        Warn(__LINE__, warning);
    if (!handle.planeNote.empty())
        Print(LOG_INFO, "%s", handle.planeNote.c_str());
    if (!handle.directoryError.empty())
        Warn(__LINE__, path + ": only " + std::to_string(handle.pagesFound) +
                           " pages could be read; the chain of page directories ends with an error (" +
                           handle.directoryError + ")");
}

void TIFFReader::OpenFile(const std::string& path)
{
    PooledHandle header = ReadTIFF(path);
    TellHeader(header, path);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_readFailure.clear();
    m_files = {path};
    m_tiff = header.first;
    m_filesAreTimePoints = true;
    m_includedChannels.clear();
}

void TIFFReader::OpenFiles(const std::vector<std::string>& paths, bool filesAreTimePoints)
{
    if (paths.empty())
        TIFFException<TIFF_ERROR_OPEN>().Throw("TIFFReader error: no files given");
    if (paths.front().empty())
        TIFFException<TIFF_ERROR_OPEN>().Throw("TIFFReader error: the first plane of a series must be a file");
    PooledHandle header = ReadTIFF(paths.front());
    TellHeader(header, paths.front());
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_readFailure.clear();
    m_filesAreTimePoints = filesAreTimePoints;
    m_files = paths;
    m_tiff = header.first;
    if (m_tiff.pageCount > 1 || m_tiff.frames > 1 || m_files.size() == 1)
        m_filesAreTimePoints = true;
    m_includedChannels.clear();
}

glm::ivec3 TIFFReader::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int depth = m_filesAreTimePoints ? m_tiff.pageCount : static_cast<int>(m_files.size());
    return glm::ivec3(m_tiff.width, m_tiff.height, depth);
}

int TIFFReader::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_filesAreTimePoints)
        return 1;
    const int64_t frames = std::max<int64_t>(1, static_cast<int64_t>(m_files.size())) * std::max(m_tiff.frames, 1);
    return static_cast<int>(std::min<int64_t>(frames, INT32_MAX));
}

glm::vec3 TIFFReader::GetVoxelDimensions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.voxelSize.x > 0.0f ? m_tiff.voxelSize : glm::vec3(1.0f);
}

glm::vec3 TIFFReader::GetPhysicalVoxelSize(std::string& unit) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    unit = m_tiff.voxelSize.x > 0.0f ? "\xB5m" : "";
    return m_tiff.voxelSize;
}

ProjectIO::DataType TIFFReader::GetDataType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.dataType;
}

ProjectIO::Channels TIFFReader::GetChannelsCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<ProjectIO::Channels>(std::min(m_tiff.channels, 4));
}

std::vector<std::string> TIFFReader::GetChannelNames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (int k = 0; k < m_tiff.channels; ++k)
    {
        // Current channel k is the file's channel the selection names there.
        const size_t c = size_t(k) < m_includedChannels.size() ? size_t(m_includedChannels[size_t(k)]) : size_t(k);
        const bool named = c < m_tiff.channelNames.size() && !m_tiff.channelNames[c].empty();
        names.push_back(named ? m_tiff.channelNames[c] : "Channel " + std::to_string(k + 1));
    }
    return names;
}

void TIFFReader::SetIncludedChannels(const std::vector<int>& channels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Hyperstack channels are pages; otherwise any sample of a pixel may be chosen.
    const int limit = m_tiff.isHyperstack || m_tiff.cmyk ? m_tiff.pageChannels : m_tiff.samplesPerPixel;
    const bool fits = channels.size() <= 4 &&
                      std::all_of(channels.begin(), channels.end(), [limit](int c) { return c >= 0 && c < limit; });
    LVASSERT(fits, "Cannot include channels beyond the %d of the file (at most four)", limit);
    if (!fits)
        return;
    m_includedChannels = channels;
    m_tiff.channels = channels.empty() ? m_tiff.pageChannels : static_cast<int32_t>(channels.size());
}

TIFFReader::TIFFDescriptor TIFFReader::GetDescriptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff;
}

size_t TIFFReader::GetPooledFileCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.size();
}

TIFFReader::Configuration TIFFReader::GetConfiguration() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Configuration{m_files, m_filesAreTimePoints, m_tiff, m_includedChannels, m_generation};
}

int64_t TIFFReader::SignedMinimum(const Configuration& configuration)
{
    const TIFFDescriptor& tiff = configuration.tiff;
    if (tiff.sampleFormat != SAMPLEFORMAT_INT || tiff.storedBits < 8 || configuration.files.empty())
        return 0;
    std::lock_guard<std::mutex> lock(m_minimumMutex);
    if (m_minimumGeneration == configuration.generation)
        return m_signedMinimum;
    const int bytes = tiff.storedBits / 8;
    const int64_t lowest = SignedSamples::Lowest(bytes);
    // The pages that plane reads select: every plane of every time point of a time-point file
    // (each channel page of a hyperstack), the first page of a z-series file.
    const bool timePoints = configuration.filesAreTimePoints;
    const int depth = timePoints ? tiff.pageCount : 1;
    const int frames = timePoints ? std::max(tiff.frames, 1) : 1;
    const int channelPages = tiff.isHyperstack ? tiff.pageChannels : 1;
    int64_t minimum = 0;
    for (const std::string& path : configuration.files)
    {
        // A plane the series' numbering leaves out holds zeros, which never lower the minimum.
        if (path.empty())
            continue;
        try
        {
            // A file unlike the first is refused, with its reason, when its planes are read.
            for (int t = 0; t < frames && minimum > lowest; ++t)
                for (int z = 0; z < depth && minimum > lowest; ++z)
                    for (int c = 0; c < channelPages && minimum > lowest; ++c)
                    {
                        PlanePage plane = OpenPlanePage(configuration, path,
                                                        int64_t(z) * tiff.zStride + int64_t(c) * tiff.cStride +
                                                            int64_t(t) * tiff.tStride);
                        Handle& handle = *plane.pair.second;
                        DecodePlane(handle, CheckedPage(handle, tiff), tiff, plane.index,
                                    [&](const uint8_t* rows, uint64_t rowBytes, uint32_t, uint32_t count) {
                                        minimum =
                                            SignedSamples::Minimum(rows, rowBytes * count / bytes, bytes, minimum);
                                    });
                        ReturnHandle(std::move(plane.pair), plane.file, plane.pagesOnly);
                    }
        }
        catch (const std::exception&)
        {
            // A page that cannot be read is reported when its plane is read.
        }
        if (minimum == lowest)
            break;
    }
    const size_t files = configuration.files.size();
    SignedSamples::LogRaise(files == 1 ? configuration.files.front()
                                       : "The " + std::to_string(files) + " files from " + configuration.files.front(),
                            minimum);
    if (configuration.generation > m_minimumGeneration)
    {
        m_minimumGeneration = configuration.generation;
        m_signedMinimum = minimum;
    }
    return minimum;
}

Raster TIFFReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    Configuration configuration = GetConfiguration();
    const bool wholePlane = offset.x == 0 && offset.y == 0 && size.z == 1 && size.x == configuration.tiff.width &&
                            size.y == configuration.tiff.height;
    if (!wholePlane)
    {
        LVASSERT(false, "Reading arbitrary block from tiff not supported");
        return Raster();
    }
    std::string failure;
    const char* kind = "";
    try
    {
        configuration.signedMinimum = SignedMinimum(configuration);
        return ReadImagePlane(offset.z, frame, configuration);
    }
    catch (const TIFFException<TIFF_ERROR_OPEN>& e)
    {
        failure = e.GetMessage();
        kind = "cannot open file";
    }
    catch (const TIFFException<TIFF_ERROR_INTERNAL>& e)
    {
        failure = e.GetMessage();
        kind = "internal error";
    }
    catch (const TIFFException<TIFF_ERROR_MISSING_TAG>& e)
    {
        failure = e.GetMessage();
        kind = "missing tag";
    }
    catch (const TIFFException<TIFF_ERROR_COMPRESSION>& e)
    {
        failure = e.GetMessage();
        kind = "wrong compression";
    }
    catch (const TIFFException<TIFF_ERROR_FORMAT>& e)
    {
        failure = e.GetMessage();
        kind = "wrong format";
    }
    LVASSERT(false, "Error while reading tiff, %s: %s", kind, failure.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_readFailure.empty())
        m_readFailure = failure;
    return Raster();
}

std::string TIFFReader::GetReadFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readFailure;
}

TIFFReader::PlanePage TIFFReader::OpenPlanePage(const Configuration& configuration, const std::string& path,
                                                int64_t index)
{
    const TIFFDescriptor& tiff = configuration.tiff;
    PlanePage plane;
    plane.file = path;
    plane.index = index;
    const TIFFDescriptor::OmePlanes* ome = tiff.omePlanes.get();
    const bool mapped = ome != nullptr && index >= 0 && size_t(index) < ome->planes.size();
    if (mapped && ome->planes[size_t(index)].file != 0)
    {
        // Another file of the image's set: read for its pages, which CheckedPage compares.
        plane.file = ome->files[ome->planes[size_t(index)].file];
        plane.pagesOnly = true;
    }
    plane.pair = ReadTIFF(plane.file, plane.pagesOnly);
    if (!plane.pagesOnly && !(plane.pair.first == tiff))
    {
        const auto name = [](const std::string& file) { return std::filesystem::path(file).filename().string(); };
        const std::string first = name(configuration.files.front());
        const std::string difference = DescriptorDifference(plane.pair.first, tiff, first);
        plane.pair = PooledHandle(); // the handle closes here
        Fail<4>("TIFF file " + name(path) + " is inconsistent with the series' first file " + first + ": it has " +
                    difference,
                path);
    }
    if (mapped)
        SelectDirectory(*plane.pair.second, ome->planes[size_t(index)].page);
    else if (tiff.runStride != 0)
    {
        // The images of a run are laid out as the first page's data, which they follow.
        if (index < 0 || index >= tiff.pageCount * int64_t(std::max(tiff.pageChannels, 1)) * std::max(tiff.frames, 1))
            Fail<1>("Cannot select image " + std::to_string(index) + " of its run of images", plane.file);
        SelectPage(*plane.pair.second, 0);
    }
    else
        SelectPage(*plane.pair.second, static_cast<int>(index));
    return plane;
}

Raster TIFFReader::ReadImagePlane(int z, int frame, const Configuration& configuration)
{
    const TIFFDescriptor& tiff = configuration.tiff;
    const int fileCount = static_cast<int>(configuration.files.size());
    if (fileCount == 0)
    {
        LVASSERT(false, "No TIFF file is open");
        return Raster();
    }
    const bool timePoints = configuration.filesAreTimePoints;
    const int depth = timePoints ? tiff.pageCount : fileCount;
    const int fileFrames = timePoints ? std::max(tiff.frames, 1) : 1;
    const int64_t frames = timePoints ? int64_t(fileCount) * fileFrames : 1;
    if (z < 0 || z >= depth || frame < 0 || frame >= frames)
    {
        LVASSERT(false, "Plane %d of frame %d is outside the volume (%d planes, %lld frames)", z, frame, depth,
                 static_cast<long long>(frames));
        return Raster();
    }

    std::vector<int> selection = configuration.included;
    if (selection.empty())
        for (int c = 0; c < std::min(tiff.pageChannels, 4); ++c)
            selection.push_back(c);

    const std::string& path = configuration.files[timePoints ? frame / fileFrames : z];
    // The page of channel 0 of the plane: files of a z-series hold one plane each.
    const int64_t firstPage =
        timePoints ? int64_t(z) * tiff.zStride + int64_t(frame % fileFrames) * tiff.tStride : 0;
    if (path.empty())
        return MissingPlane(configuration, selection.size());
    const auto read = [&](int64_t index, const std::vector<int>& samples, Raster::DataType type)
    {
        PlanePage plane = OpenPlanePage(configuration, path, index);
        Raster raster = Read(*plane.pair.second, configuration, index, samples, type);
        ReturnHandle(std::move(plane.pair), plane.file, plane.pagesOnly);
        return raster;
    };
    if (!tiff.isHyperstack)
        return read(firstPage, selection, RasterTypeOf(tiff.dataType, selection.size()));
    // One single-channel plane per selected channel page, then interleaved.
    const Raster::DataType planeType = RasterTypeOf(tiff.dataType, 1);
    std::vector<Raster> planes;
    for (int channel : selection)
    {
        planes.push_back(read(firstPage + int64_t(channel) * tiff.cStride, {0}, planeType));
        if (!planes.back().Valid())
            return Raster();
    }
    switch (planes.size())
    {
    case 1:
        return planes[0];
    case 2:
        return Raster::Combine(planes[0], planes[1]);
    case 3:
        return Raster::Combine(planes[0], planes[1], planes[2]);
    default:
        return Raster::Combine(planes[0], planes[1], planes[2], planes[3]);
    }
}

Raster TIFFReader::MissingPlane(const Configuration& configuration, size_t channels)
{
    const TIFFDescriptor& tiff = configuration.tiff;
    Raster raster = Raster::ConstructEmpty(RasterTypeOf(tiff.dataType, channels), glm::ivec3(tiff.width, tiff.height, 1));
    // Signed samples are stored raised by the volume's minimum: an empty plane is its zeros so
    // raised, as tifffile reads a missing file of a sequence as zeros.
    if (tiff.sampleFormat == SAMPLEFORMAT_INT && configuration.signedMinimum != 0 && raster.Valid())
        for (int y = 0; y < tiff.height; ++y)
            SignedSamples::Raise(raster.GetScanLinePtr(y, 0), size_t(tiff.width) * channels, tiff.storedBits / 8,
                                 configuration.signedMinimum);
    return raster;
}

Raster TIFFReader::Read(Handle& handle, const Configuration& configuration, int64_t plane,
                        const std::vector<int>& selection, Raster::DataType type)
{
    const TIFFDescriptor& tiff = configuration.tiff;
    const PageFormat format = CheckedPage(handle, tiff);
    // A CMYK page's samples are the channels of the RGB it shows.
    const int pageSamples = format.cmyk ? 3 : format.samplesPerPixel;
    for (int sample : selection)
        if (sample < 0 || sample >= pageSamples)
            Fail<4>("Page " + std::to_string(TIFFCurrentDirectory(handle.tif)) + " has no sample " +
                        std::to_string(sample),
                    handle.path);

    // Only now, with the page's data known to be there, is the plane allocated.
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(tiff.width, tiff.height, 1));
    const bool isSigned = tiff.sampleFormat == SAMPLEFORMAT_INT;
    // A CMYK row becomes the RGB it shows before its channels are picked.
    std::vector<uint8_t> rgb(format.cmyk ? size_t(format.width) * 3 : 0);
    DecodePlane(handle, format, tiff, plane,
               [&](const uint8_t* rows, uint64_t rowBytes, uint32_t first, uint32_t count)
               {
                   for (uint32_t row = 0; row < count; ++row)
                   {
                       const uint8_t* source = rows + row * rowBytes;
                       if (format.cmyk)
                           CmykPixels::ToRgb(source, rgb.data(), format.width, format.samplesPerPixel, false);
                       ConvertRow(format.cmyk ? rgb.data() : source,
                                  raster.GetScanLinePtr(static_cast<int>(first + row), 0), format.width, format.bits,
                                  pageSamples, selection, isSigned, configuration.signedMinimum);
                   }
               });
    return raster;
}

ReaderOpeners TIFFReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFile = [](const std::string& path) -> IReaderPtr
    {
        auto reader = std::make_shared<TIFFReader>();
        reader->OpenFile(path);
        return reader;
    };
    openers.openFiles = [](const std::vector<std::string>& paths, bool filesAreTimePoints) -> IReaderPtr
    {
        auto reader = std::make_shared<TIFFReader>();
        reader->OpenFiles(paths, filesAreTimePoints);
        return reader;
    };
    return openers;
}
