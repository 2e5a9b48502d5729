/*
 * Serves a list of JPEG files as one volume, one file per z-plane, decoding through libjpeg.
 * OpenFiles must come first: it reads the first file's header, which fixes the geometry and any
 * refusal. ReadBlock then accepts only whole planes and passes them to ReadImagePlane, which has
 * ReadJPEG decode straight into the result raster when the file matches it and otherwise copies
 * from a separate buffer. libjpeg's errors jump back into ReadJPEG, which turns them into a
 * problem text or a warning and keeps the rows already decoded.
 */
#include "foundation/voxels/jpegreader.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <jpeglib.h>

#include "foundation/voxels/cmykpixels.h"
#include "foundation/voxels/imageseriesplane.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

namespace
{

struct ErrorManager
{
    // Must stay the first member: libjpeg hands the callbacks a pointer to this struct, and they
    // cast it back to the ErrorManager around it.
    jpeg_error_mgr standard;
    std::jmp_buf recovery;
    const std::string* path = nullptr;
    // The reader's warnings, so that a file decoded again is not told again.
    ImageSeries::Warnings* warnings = nullptr;
    // The text of the error that ended the decode.
    std::string error;
};

// libjpeg's warnings (corrupt data it decodes past; it says only the first of a file) become
// one warning line naming the file.
void OutputMsg(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    const auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    errors->warnings->Warn((errors->path ? *errors->path : std::string()) + ": libjpeg: " + message);
}

// An error ends the decode with its text kept for the message naming the file.
[[noreturn]] void ErrorExit(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    errors->error = message;
    // libjpeg requires error_exit not to return. The jump runs no destructors, so objects that
    // need one should not be created in the frames it leaves.
    std::longjmp(errors->recovery, 1);
}

} // namespace

JPEGReader::JPEGReader() = default;

JPEGReader::~JPEGReader() = default;

// Decodes one file, or only its header when headerOnly is set. A file that gives nothing comes
// back with m_problem set; a decode that breaks off partway comes back as a usable plane plus a
// warning. The pixels end up in `into` when m_decodedIntoRaster is set, else in m_pData.
JPEGReader::Description JPEGReader::ReadJPEG(const std::string& path, Raster* into, bool headerOnly,
                                             ImageSeries::Warnings& warnings)
{
    // A plain handle, so each return below has to close it, after destroying the decoder that
    // reads from it.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        Description failed;
        failed.m_problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return failed;
    }
    // Filled through a pointer fixed before the recovery point, so that what the decode wrote
    // before a jump back is still there after it.
    const std::unique_ptr<Description> result = std::make_unique<Description>();
    Description& description = *result;
    // A CMYK file's decoded row, before it is converted into the plane's RGB row.
    const std::unique_ptr<std::vector<uint8_t>> cmykRow = std::make_unique<std::vector<uint8_t>>();
    jpeg_decompress_struct info;
    ErrorManager errors;
    // Fills in libjpeg's default handlers, so the two replacements have to be assigned after it.
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = ErrorExit;
    errors.standard.output_message = OutputMsg;
    errors.path = &path;
    errors.warnings = &warnings;
    // Set before the first library call that can fail, since ErrorExit jumps here from any of
    // them. It returns 0 on the direct pass and 1 after an error.
    if (setjmp(errors.recovery))
    {
        // Before the geometry is known the file gives nothing; later, the rows decoded so far.
        if (description.m_width == 0)
            description.m_problem = "cannot be decoded (libjpeg: " + errors.error + ")";
        else
            warnings.Warn(path + ": its decode stops at row " + std::to_string(info.output_scanline) + " of " +
                          std::to_string(description.m_height) + " (libjpeg: " + errors.error +
                          "); the rows after it are left black.");
        // The rows decoded so far are kept; the rows the decode did not reach are zeroed.
        if (description.m_decodedIntoRaster)
            for (uint32_t y = info.output_scanline; y < description.m_height; ++y)
                std::memset(into->GetScanLinePtr(static_cast<int>(y), 0), 0, into->GetScanLineSize());
        else if (description.m_pData && info.output_scanline < description.m_height)
        {
            const size_t rowBytes = static_cast<size_t>(description.m_width) * description.m_colorchannels;
            std::memset(description.m_pData.get() + rowBytes * info.output_scanline, 0,
                        rowBytes * (description.m_height - info.output_scanline));
        }
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        // `description` is a reference to the heap object, so a plain return would ask for a copy;
        // the move hands over the pixel buffer.
        return std::move(description);
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // With TRUE, a file that holds only tables and no image is an error and ends at the recovery
    // point.
    jpeg_read_header(&info, TRUE);
    std::error_code sizeError;
    const uint64_t fileBytes = std::filesystem::file_size(path, sizeError);
    // Widened to 64 bits before multiplying. A 4000 x 3000 file with three 8-bit components
    // announces 36000000 bytes; divided by MAX_EXPANSION that is 549, so a file of 548 bytes is
    // refused and one of 549 passes.
    const uint64_t announced = uint64_t(info.image_width) * info.image_height * uint64_t(info.num_components) *
                               (info.data_precision > 8 ? 2 : 1);
    const std::string implausible = sizeError ? "has a size that cannot be read (" + sizeError.message() + ")"
                                              : ImageSeries::ImplausibleDecodedSize(announced, fileBytes);
    // Tested before jpeg_start_decompress and the pixel buffer, so a refused file never causes the
    // large allocations.
    if (!implausible.empty())
    {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        description.m_problem = implausible;
        return std::move(description);
    }
    // Four components (CMYK, or YCCK, which the decoder turns into CMYK) are stored as the RGB
    // they show.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // The output colour space can be changed only between reading the header and starting the
    // decompression.
    if (cmyk)
        info.out_color_space = JCS_CMYK;
    // The geometry alone is what libjpeg's output dimensions give, without a decode.
    if (headerOnly)
        jpeg_calc_output_dimensions(&info);
    else
        jpeg_start_decompress(&info);
    const int components = cmyk ? 3 : info.output_components;
    description.m_colorchannels = static_cast<uint16_t>(components);
    // From here on the width is no longer 0, which makes the recovery code treat an error as a
    // partial decode instead of an unreadable file.
    description.m_width = info.output_width;
    description.m_height = info.output_height;
    const size_t rowBytes = static_cast<size_t>(info.output_width) * components;
    description.m_bitDepth = info.data_precision;
    description.m_dataType = description.m_bitDepth == 16   ? ProjectIO::UINT16
                             : description.m_bitDepth == 32 ? ProjectIO::FLOAT
                                                            : ProjectIO::UINT8;
    if (components >= 1 && components <= 4)
        description.m_channels = components;
    if (headerOnly)
    {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return std::move(description);
    }
    // Decoding in place needs the same voxel type, the same size and a scan line that holds a full
    // decoded row, because libjpeg writes rowBytes without knowing the raster's limits. If one
    // condition fails, the file gets a buffer of its own geometry.
    description.m_decodedIntoRaster =
        into != nullptr && into->Valid() &&
        into->GetDataType() ==
            ProjectIO::DataTypeAndChannelToRasterType(static_cast<ProjectIO::DataType>(description.m_dataType),
                                                      static_cast<ProjectIO::Channels>(description.m_channels)) &&
        into->GetSize() == glm::ivec3(static_cast<int>(info.output_width), static_cast<int>(info.output_height), 1) &&
        into->GetScanLineSize() >= rowBytes;
    // Not zeroed here: every row is either decoded or zeroed on a failed decode.
    if (!description.m_decodedIntoRaster)
        description.m_pData = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * info.output_height);
    if (cmyk)
        cmykRow->resize(size_t(info.output_width) * 4);
    // jpeg_read_scanlines advances output_scanline itself, so the row address has to be worked out
    // before the call.
    while (info.output_scanline < info.output_height)
    {
        uint8_t* const row = description.m_decodedIntoRaster
                                 ? into->GetScanLinePtr(static_cast<int>(info.output_scanline), 0)
                                 : description.m_pData.get() + rowBytes * info.output_scanline;
        // CMYK rows take four bytes per pixel and would overrun the three-byte RGB row, so they
        // are decoded into cmykRow and converted from there.
        JSAMPROW decoded = cmyk ? cmykRow->data() : row;
        if (jpeg_read_scanlines(&info, &decoded, 1) == 1 && cmyk)
            CmykPixels::ToRgb(cmykRow->data(), row, info.output_width, 4, true); // Adobe's polarity
    }
    // An error in this call still jumps to the recovery point, but output_scanline then equals the
    // height, so no decoded row is blanked.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return std::move(description);
}

void JPEGReader::OpenFiles(const std::vector<std::string>& paths)
{
    m_files = paths;
    // Only the geometry is read; the pixel data are decoded plane by plane.
    m_description = paths.empty() ? Description() : ReadJPEG(paths.front(), nullptr, true, m_warnings);
    // Kept apart so that an opener can ask for it through GetRefusal after OpenFiles, which does
    // not throw for an unreadable first file itself.
    m_refusal = m_description.m_problem;
}

// Copies the description's tightly packed rows into the raster, whose scan lines may have another
// length; the shorter of the two limits each copy. The raster must have at least m_height rows,
// which both calls in ReadImagePlane ensure by their choice of raster.
void JPEGReader::Read(Raster& raster, const Description& description)
{
    if (!description.m_pData)
        return;
    const size_t sourceRow = static_cast<size_t>(description.m_width) * description.m_colorchannels;
    const size_t bytes = std::min<size_t>(raster.GetScanLineSize(), sourceRow);
    for (uint32_t y = 0; y < description.m_height; ++y)
        std::memcpy(raster.GetScanLinePtr(static_cast<int>(y), 0), description.m_pData.get() + y * sourceRow, bytes);
}

// Builds one plane in the series' geometry, whatever the file holds. The raster starts out empty,
// so each early return gives a black plane of the right size rather than an invalid one.
Raster JPEGReader::ReadImagePlane(int z) const
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(m_description.m_dataType),
        static_cast<ProjectIO::Channels>(m_description.m_channels));
    const glm::ivec3 size(static_cast<int>(m_description.m_width), static_cast<int>(m_description.m_height), 1);
    Raster raster = Raster::ConstructEmpty(type, size);
    if (m_files.empty() || !raster.Valid())
        return raster;
    const long count = static_cast<long>(m_files.size());
    // Wraps z into the list, also for negative values, where % alone would give a negative index:
    // with 5 files, 7 selects file 2 and -1 selects file 4.
    const std::string& path = m_files[static_cast<size_t>(((z % count) + count) % count)];
    if (path.empty())
        return raster; // a plane the series' numbering leaves out: empty
    const Description plane = ReadJPEG(path, &raster, false, m_warnings);
    if (!plane.m_problem.empty())
        ImageSeries::WarnUnreadPlane(m_warnings, path, plane.m_problem);
    // Covers both a finished decode in place and an unreadable file, which has no buffer and
    // leaves the raster black.
    if (plane.m_decodedIntoRaster || !plane.m_pData)
        return raster;
    const Raster::DataType planeType = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(plane.m_dataType), static_cast<ProjectIO::Channels>(plane.m_channels));
    // A file with the series' type and size still arrives here if the raster's scan line is
    // shorter than a decoded row; Read then cuts each row to fit.
    if (planeType == type && plane.m_width == m_description.m_width && plane.m_height == m_description.m_height)
        Read(raster, plane);
    else
    {
        // Gives the decoded file a raster of its own size, so that PlaceMismatchedPlane can
        // compare the two and copy only their overlap. If that raster is invalid, nothing is
        // copied and the warning says so.
        Raster own = Raster::ConstructEmpty(
            planeType, glm::ivec3(static_cast<int>(plane.m_width), static_cast<int>(plane.m_height), 1));
        if (own.Valid())
            Read(own, plane);
        ImageSeries::PlaceMismatchedPlane(raster, own, path, m_warnings);
    }
    return raster;
}

Raster JPEGReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int)
{
    // Only the extent within the plane is checked; z goes on to ReadImagePlane, which wraps it.
    // The frame number is ignored, as there is one frame.
    if (!ImageSeries::IsWholePlane(offset, size, static_cast<int>(m_description.m_width),
                                   static_cast<int>(m_description.m_height)))
    {
        LVASSERT(false, "Reading arbitrary block from a sequence of jpegs is not supported");
        return Raster();
    }
    return ReadImagePlane(offset.z);
}

glm::ivec3 JPEGReader::GetSize() const
{
    // The depth counts list entries, so an empty path for a missing file still takes up its z
    // position.
    return glm::ivec3(static_cast<int>(m_description.m_width), static_cast<int>(m_description.m_height),
                      static_cast<int>(m_files.size()));
}

int JPEGReader::GetFrameCount() const
{
    return 1;
}

ProjectIO::DataType JPEGReader::GetDataType() const
{
    return static_cast<ProjectIO::DataType>(m_description.m_dataType);
}

ProjectIO::Channels JPEGReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_description.m_channels);
}

bool JPEGReader::HasSupportOfArbitraryReads() const
{
    return false;
}

const std::string& JPEGReader::GetRefusal() const
{
    return m_refusal;
}

ReaderOpeners JPEGReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFiles = [](const std::vector<std::string>& paths, bool) -> IReaderPtr
    {
        auto reader = std::make_shared<JPEGReader>();
        reader->OpenFiles(paths);
        // RefuseSeries throws, so a reader whose first file was refused is never handed out.
        if (!reader->GetRefusal().empty())
            ImageSeries::RefuseSeries(paths.front(), reader->GetRefusal());
        return reader;
    };
    return openers;
}
