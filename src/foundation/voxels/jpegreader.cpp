#include "foundation/voxels/jpegreader.h"

#include <algorithm>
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
    jpeg_error_mgr standard;
    std::jmp_buf recovery;
};

void OutputMsg(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    std::fprintf(stderr, "%s\n", message);
}

[[noreturn]] void ErrorExit(j_common_ptr info)
{
    (*info->err->output_message)(info);
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->recovery, 1);
}

} // namespace

JPEGReader::JPEGReader() = default;

JPEGReader::~JPEGReader() = default;

void JPEGReader::Cleanup()
{
    m_description.m_pData.reset();
}

JPEGReader::Description JPEGReader::ReadJPEG(const std::string& path, Raster* into)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        Print(LOG_WARNING, "Cannot open the JPEG file %s.", path.c_str());
        return Description();
    }
    // Filled through a pointer fixed before the recovery point, so that what the decode wrote
    // before a jump back is still there after it.
    const std::unique_ptr<Description> result = std::make_unique<Description>();
    Description& description = *result;
    // A CMYK file's decoded row, before it is converted into the plane's RGB row.
    const std::unique_ptr<std::vector<uint8_t>> cmykRow = std::make_unique<std::vector<uint8_t>>();
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = ErrorExit;
    errors.standard.output_message = OutputMsg;
    if (setjmp(errors.recovery))
    {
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
        return std::move(description);
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    std::error_code sizeError;
    const uint64_t fileBytes = std::filesystem::file_size(path, sizeError);
    if (sizeError || !ImageSeries::PlausibleDecodedSize(uint64_t(info.image_width) * info.image_height *
                                                            uint64_t(info.num_components) * (info.data_precision > 8 ? 2 : 1),
                                                        fileBytes, path))
    {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return Description();
    }
    // Four components (CMYK, or YCCK, which the decoder turns into CMYK) are stored as the RGB
    // they show.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    const int components = cmyk ? 3 : info.output_components;
    description.m_colorchannels = static_cast<uint16_t>(components);
    description.m_width = info.output_width;
    description.m_height = info.output_height;
    const size_t rowBytes = static_cast<size_t>(info.output_width) * components;
    description.m_bitDepth = info.data_precision;
    description.m_dataType = description.m_bitDepth == 16   ? ProjectIO::UINT16
                             : description.m_bitDepth == 32 ? ProjectIO::FLOAT
                                                            : ProjectIO::UINT8;
    if (components >= 1 && components <= 4)
        description.m_channels = components;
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
    while (info.output_scanline < info.output_height)
    {
        uint8_t* const row = description.m_decodedIntoRaster
                                 ? into->GetScanLinePtr(static_cast<int>(info.output_scanline), 0)
                                 : description.m_pData.get() + rowBytes * info.output_scanline;
        JSAMPROW decoded = cmyk ? cmykRow->data() : row;
        if (jpeg_read_scanlines(&info, &decoded, 1) == 1 && cmyk)
            CmykPixels::ToRgb(cmykRow->data(), row, info.output_width, 4, true); // Adobe's polarity
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return std::move(description);
}

void JPEGReader::OpenFiles(const std::vector<std::string>& paths)
{
    m_files = paths;
    m_description = paths.empty() ? Description() : ReadJPEG(paths.front());
    // Only the geometry is kept; the pixel data are decoded again plane by plane.
    Cleanup();
}

void JPEGReader::Read(Raster& raster, const Description& description)
{
    if (!description.m_pData)
        return;
    const size_t sourceRow = static_cast<size_t>(description.m_width) * description.m_colorchannels;
    const size_t bytes = std::min<size_t>(raster.GetScanLineSize(), sourceRow);
    for (uint32_t y = 0; y < description.m_height; ++y)
        std::memcpy(raster.GetScanLinePtr(static_cast<int>(y), 0), description.m_pData.get() + y * sourceRow, bytes);
}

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
    const std::string& path = m_files[static_cast<size_t>(((z % count) + count) % count)];
    const Description plane = ReadJPEG(path, &raster);
    if (plane.m_decodedIntoRaster || !plane.m_pData)
        return raster;
    const Raster::DataType planeType = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(plane.m_dataType), static_cast<ProjectIO::Channels>(plane.m_channels));
    if (planeType == type && plane.m_width == m_description.m_width && plane.m_height == m_description.m_height)
        Read(raster, plane);
    else
    {
        Raster own = Raster::ConstructEmpty(
            planeType, glm::ivec3(static_cast<int>(plane.m_width), static_cast<int>(plane.m_height), 1));
        if (own.Valid())
            Read(own, plane);
        ImageSeries::PlaceMismatchedPlane(raster, own, path);
    }
    return raster;
}

Raster JPEGReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int)
{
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

ReaderOpeners JPEGReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFiles = [](const std::vector<std::string>& paths, bool) -> IReaderPtr
    {
        auto reader = std::make_shared<JPEGReader>();
        reader->OpenFiles(paths);
        return reader;
    };
    return openers;
}
