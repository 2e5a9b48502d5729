#include "foundation/voxels/pngreader.h"

#include <algorithm>
#include <csetjmp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <png.h>

#include "foundation/voxels/imageseriesplane.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

void PNGReader::Description::Release()
{
    if (m_png)
    {
        png_structp png = static_cast<png_structp>(m_png);
        png_infop info = static_cast<png_infop>(m_info);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    m_png = nullptr;
    m_info = nullptr;
    m_palette = nullptr;
    m_paletteSize = 0;
    m_alpha = nullptr;
    m_alphaSize = 0;
}

PNGReader::PNGReader() = default;

PNGReader::~PNGReader()
{
    m_description.Release();
}

namespace
{

// libpng's errors end the decode with their text kept for the message naming the file.
[[noreturn]] void OnLibraryError(png_structp png, png_const_charp message)
{
    if (auto* text = static_cast<std::string*>(png_get_error_ptr(png)))
        *text = message ? message : "";
    png_longjmp(png, 1);
}

// libpng's warnings (an sRGB profile it knows to be off, a text chunk it skips) are about
// files it reads all the same: not the user's concern.
void OnLibraryWarning(png_structp, png_const_charp) {}

// The channels a file's pixels give after png_read_info: a palette gives RGB, and RGBA when the
// file carries a palette transparency (tRNS), as PIL's convert("RGBA") and libpng's
// expansion read it; other files their own samples.
uint16_t ChannelsOf(png_structp png, png_infop info)
{
    if ((png_get_color_type(png, info) & PNG_COLOR_MASK_PALETTE) == 0)
        return png_get_channels(png, info);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    const bool transparent =
        png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) == PNG_INFO_tRNS && alpha && alphaCount > 0;
    return transparent ? 4 : 3;
}

// True when the file is a PNG of 8-bit colour whose pixels have alpha (RGBA, or a palette with
// a transparency table); only its header is read.
bool HasColourAlpha(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnLibraryError, OnLibraryWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool alpha = false;
    if (png && info)
    {
        if (setjmp(png_jmpbuf(png)))
        {
            // A file whose header does not read is reported when its plane is read.
            png_destroy_read_struct(&png, &info, nullptr);
            std::fclose(file);
            return false;
        }
        png_init_io(png, file);
        png_read_info(png, info);
        const bool colour = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) != 0;
        alpha = colour && ChannelsOf(png, info) == 4 &&
                ((png_get_color_type(png, info) & PNG_COLOR_MASK_PALETTE) != 0 || png_get_bit_depth(png, info) == 8);
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return alpha;
}

// Copies an RGB plane into an RGBA plane of the same size and voxel size, every voxel opaque
// (alpha 255), as PIL's convert("RGBA") reads a file without alpha.
void CopyOpaque(Raster& target, const Raster& rgb)
{
    const glm::ivec3 size = target.GetSize();
    for (int y = 0; y < size.y; ++y)
    {
        const uint8_t* source = rgb.GetScanLinePtr(y, 0);
        uint8_t* destination = target.GetScanLinePtr(y, 0);
        for (int x = 0; x < size.x; ++x)
        {
            std::memcpy(destination + 4 * x, source + 3 * x, 3);
            destination[4 * x + 3] = 255;
        }
    }
}

} // namespace

PNGReader::Description PNGReader::ReadPNG(const std::string& path)
{
    Description description;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        description.m_problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return description;
    }
    // libpng's error text, kept where the jump back out of a failed decode finds it.
    const std::unique_ptr<std::string> error = std::make_unique<std::string>();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error.get(), OnLibraryError, OnLibraryWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
    {
        png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
        std::fclose(file);
        description.m_problem = "libpng cannot start reading it";
        return description;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        // Nothing of this file is kept.
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        Description failed;
        failed.m_problem = "cannot be decoded (libpng: " + *error + ")";
        return failed;
    }
    png_init_io(png, file);
    // An animated PNG's control chunk (acTL), which libpng itself does not read: its frame
    // count is told, since only the default image is read.
    static const png_byte animation[] = {'a', 'c', 'T', 'L', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, animation, 1);
    // What png_read_png does without transforms, with the announced size checked against the
    // file's before any row is allocated.
    png_read_info(png, info);
    png_unknown_chunkp chunks = nullptr;
    const int chunkCount = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < chunkCount; ++i)
        if (std::memcmp(chunks[i].name, "acTL", 4) == 0 && chunks[i].size >= 4)
            description.m_animationFrames = (uint32_t(chunks[i].data[0]) << 24) | (uint32_t(chunks[i].data[1]) << 16) |
                                            (uint32_t(chunks[i].data[2]) << 8) | uint32_t(chunks[i].data[3]);
    std::error_code sizeError;
    const uint64_t fileBytes = std::filesystem::file_size(path, sizeError);
    const uint64_t height = png_get_image_height(png, info);
    const uint64_t announcedRow = png_get_rowbytes(png, info);
    const uint64_t announced = announcedRow != 0 && height > UINT64_MAX / announcedRow ? UINT64_MAX : height * announcedRow;
    const std::string implausible = sizeError ? "has a size that cannot be read (" + sizeError.message() + ")"
                                              : ImageSeries::ImplausibleDecodedSize(announced, fileBytes);
    if (!implausible.empty())
    {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        Description failed;
        failed.m_problem = implausible;
        return failed;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The rows belong to the info structure from here on, so that both a decode error and
    // Release free them with it.
    png_bytepp rows = static_cast<png_bytepp>(png_calloc(png, height * sizeof(png_bytep)));
    png_set_rows(png, info, rows);
    png_data_freer(png, info, PNG_DESTROY_WILL_FREE_DATA, PNG_FREE_ROWS);
    const size_t rowBytes = png_get_rowbytes(png, info);
    for (uint64_t y = 0; y < height; ++y)
        rows[y] = static_cast<png_bytep>(png_malloc(png, rowBytes));
    png_read_image(png, rows);
    png_read_end(png, info);
    std::fclose(file);

    description.m_png = png;
    description.m_info = info;
    description.m_width = static_cast<int>(png_get_image_width(png, info));
    description.m_height = static_cast<int>(png_get_image_height(png, info));
    description.m_colorchannels = ChannelsOf(png, info);
    description.m_bitDepth = png_get_bit_depth(png, info);
    description.m_colorType = png_get_color_type(png, info);
    if (description.m_colorType & PNG_COLOR_MASK_PALETTE)
    {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) == PNG_INFO_PLTE)
        {
            description.m_palette = reinterpret_cast<const uint8_t*>(palette);
            description.m_paletteSize = count;
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (description.m_colorchannels == 4 && png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) == PNG_INFO_tRNS)
        {
            description.m_alpha = alpha;
            description.m_alphaSize = alphaCount;
        }
    }
    description.m_dataType = description.m_bitDepth == 16   ? ProjectIO::UINT16
                             : description.m_bitDepth == 32 ? ProjectIO::FLOAT
                                                            : ProjectIO::UINT8;
    if (description.m_colorchannels >= 1 && description.m_colorchannels <= 4)
        description.m_channels = description.m_colorchannels;
    return description;
}

void PNGReader::OpenFiles(const std::vector<std::string>& paths)
{
    m_description.Release();
    m_files = paths;
    m_description = paths.empty() ? Description() : ReadPNG(paths.front());
    m_refusal = m_description.m_problem;
    // Only the geometry is kept; the pixel data are decoded again plane by plane.
    m_description.Release();
    if (m_description.m_animationFrames > 1)
        Print(LOG_WARNING,
              "%s is an animated PNG of %u frames: its default image is read, as PIL's Image.open reads it; the other "
              "frames are left out.",
              paths.front().c_str(), m_description.m_animationFrames);
    // A series of 8-bit colour whose first file has no alpha is read as RGBA when a later file
    // has alpha (a palette transparency, mostly, which writers store only in the files that
    // need it): every file as PIL's convert("RGBA") reads it, opaque where it has none.
    if (m_description.m_channels == 3 && m_description.m_dataType == ProjectIO::UINT8 &&
        std::any_of(paths.begin() + 1, paths.end(), HasColourAlpha))
        m_description.m_channels = 4;
}

void PNGReader::Read(Raster& raster, const Description& description)
{
    png_structp png = static_cast<png_structp>(description.m_png);
    png_infop info = static_cast<png_infop>(description.m_info);
    png_bytepp rows = png_get_rows(png, info);
    if (!rows)
        return;
    const int width = description.m_width;
    const int depth = description.m_bitDepth;
    const bool palette = (description.m_colorType & PNG_COLOR_MASK_PALETTE) != 0;
    const uint64_t bytesPerVoxel = raster.GetBytesPerVoxel();
    for (int y = 0; y < description.m_height; ++y)
    {
        const uint8_t* source = rows[y];
        uint8_t* target = raster.GetScanLinePtr(y, 0);
        if (!palette && depth == 16)
        {
            // PNG stores samples big-endian; the raster holds them in host (little-endian) order.
            const size_t samples = static_cast<size_t>(width) * description.m_colorchannels;
            for (size_t s = 0; s < samples; ++s)
            {
                target[2 * s] = source[2 * s + 1];
                target[2 * s + 1] = source[2 * s];
            }
        }
        else if (!palette && depth == 8)
            std::memcpy(target, source, width * bytesPerVoxel);
        else if (!palette)
        {
            // Grey below 8 bits: the leftmost sample sits in the most significant bits.
            const int maximum = (1 << depth) - 1;
            for (int x = 0; x < width; ++x)
            {
                const int bit = x * depth;
                const int sample = (source[bit / 8] >> (8 - depth - bit % 8)) & maximum;
                target[x] = static_cast<uint8_t>(sample * 255 / maximum);
            }
        }
        else
        {
            const int maximum = (1 << depth) - 1;
            const int channels = std::min<int>(3, static_cast<int>(bytesPerVoxel));
            const bool alpha = bytesPerVoxel >= 4 && description.m_colorchannels == 4;
            for (int x = 0; x < width; ++x)
            {
                // Indices below 8 bits are packed: a row holds width x depth bits, not width bytes.
                const int bit = x * depth;
                const int index = depth < 8 ? (source[bit / 8] >> (8 - depth - bit % 8)) & maximum : source[x];
                uint8_t* voxel = target + x * bytesPerVoxel;
                // An index past the palette has no colour: it stays black.
                if (index < description.m_paletteSize && description.m_palette)
                    std::memcpy(voxel, description.m_palette + 3 * index, channels);
                if (alpha)
                    voxel[3] = index < description.m_alphaSize ? description.m_alpha[index] : 255;
            }
        }
    }
}

Raster PNGReader::ReadImagePlane(int z) const
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(m_description.m_dataType),
        static_cast<ProjectIO::Channels>(m_description.m_channels));
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_description.m_width, m_description.m_height, 1));
    if (m_files.empty() || !raster.Valid())
        return raster;
    const long count = static_cast<long>(m_files.size());
    const std::string& path = m_files[static_cast<size_t>(((z % count) + count) % count)];
    if (path.empty())
        return raster; // a plane the series' numbering leaves out: empty
    Description plane = ReadPNG(path);
    if (!plane.m_png)
    {
        ImageSeries::WarnUnreadPlane(m_warnings, path, plane.m_problem);
        return raster;
    }
    const Raster::DataType planeType = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(plane.m_dataType), static_cast<ProjectIO::Channels>(plane.m_channels));
    if (planeType == type && plane.m_width == m_description.m_width && plane.m_height == m_description.m_height &&
        plane.m_bitDepth == m_description.m_bitDepth)
        Read(raster, plane);
    else
    {
        Raster own = Raster::ConstructEmpty(planeType, glm::ivec3(plane.m_width, plane.m_height, 1));
        if (own.Valid())
            Read(own, plane);
        // A file of 8-bit colour without alpha in a series with alpha is opaque.
        const bool opaque =
            own.Valid() && planeType == Raster::RGB8 && type == Raster::RGBA8 && own.GetSize() == raster.GetSize();
        if (opaque)
            CopyOpaque(raster, own);
        else
            ImageSeries::PlaceMismatchedPlane(raster, own, path, m_warnings);
    }
    plane.Release();
    return raster;
}

Raster PNGReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int)
{
    if (!ImageSeries::IsWholePlane(offset, size, m_description.m_width, m_description.m_height))
    {
        LVASSERT(false, "Reading arbitrary block from a sequence of pngs is not supported");
        return Raster();
    }
    return ReadImagePlane(offset.z);
}

glm::ivec3 PNGReader::GetSize() const
{
    return glm::ivec3(m_description.m_width, m_description.m_height, static_cast<int>(m_files.size()));
}

int PNGReader::GetFrameCount() const
{
    return 1;
}

ProjectIO::DataType PNGReader::GetDataType() const
{
    return static_cast<ProjectIO::DataType>(m_description.m_dataType);
}

ProjectIO::Channels PNGReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_description.m_channels);
}

bool PNGReader::HasSupportOfArbitraryReads() const
{
    return false;
}

const std::string& PNGReader::GetRefusal() const
{
    return m_refusal;
}

ReaderOpeners PNGReaderOpeners()
{
    ReaderOpeners openers;
    openers.openFiles = [](const std::vector<std::string>& paths, bool) -> IReaderPtr
    {
        auto reader = std::make_shared<PNGReader>();
        reader->OpenFiles(paths);
        if (!reader->GetRefusal().empty())
            ImageSeries::RefuseSeries(paths.front(), reader->GetRefusal());
        return reader;
    };
    return openers;
}
