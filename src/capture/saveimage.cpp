/*
 * Encodes rasters as JPEG, PNG or TIFF, scales them, and recognises PNG pictures the engine wrote
 * itself. Rasters keep their bottom row first, so the JPEG and PNG encoders fetch rows through
 * ImageRow, which turns the picture over. Both encode into memory, and WriteBytes then replaces
 * the target file in one step; TIFF goes straight to WriteTiffImage. The public writers check the
 * depth and either do the work at once or hand it to a task, in which case true means queued, not
 * written.
 */
#include "capture/saveimage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <utility>

#include <jpeglib.h>
#include <png.h>
#include <stb_image_resize.h>

#include "foundation/voxels/tiffwriter.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"

namespace
{

// Voxels to read: a valid raster with a buffer (only its first slice is used).
bool HasImage(const Raster& r, const char* what)
{
    if (r.Valid() && r.GetData())
        return true;
    Print(LOG_ERROR, "%s: the raster holds no image", what);
    return false;
}

// The cast relies on the values of ProjectIO::Channels being the channel counts themselves. The
// sample type comes back through element.
int ChannelCount(Raster::DataType type, ProjectIO::DataType& element)
{
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(type, element, channels);
    return static_cast<int>(channels);
}

// Row i of the image, from the top: raster row height - 1 - i of the first slice.
const uint8_t* ImageRow(const Raster& r, int i)
{
    return r.GetScanLinePtr(r.GetSize().y - 1 - i, 0);
}

// The task drops what the writer returned, so a failed write in the background reaches no caller.
void Queue(std::function<void()> write)
{
    TaskManager::GetInstance().AddTask(
        std::make_unique<TaskManager::Task>([write = std::move(write)](TaskManager::CompletionFunction&) { write(); }));
}

bool WriteBytes(const std::vector<uint8_t>& bytes, const std::string& path, SB::Location::Type location)
{
    // An empty vector is how the encoders report failure; returning here leaves the existing file
    // untouched.
    if (bytes.empty())
        return false;
    // Written whole beside the target, then renamed over it: a failed write leaves the
    // picture that was there (a thumbnail, an earlier snapshot) as it was.
    std::string failure;
    if (SB::FileSystem::ReplaceWhole(path, location, bytes.data(), bytes.size(), &failure))
        return true;
    Print(LOG_ERROR, "%s", failure.c_str());
    return false;
}

std::vector<uint8_t> EncodeJpeg(Raster r, uint8_t quality);
std::vector<uint8_t> EncodePng(const Raster& r);

// IsOwnPng compares both texts byte for byte, so changing either one makes it disown the pictures
// saved before the change.
constexpr const char* PNG_MARK_KEY = "Software";
constexpr const char* PNG_MARK_TEXT = "Lumivox";

bool WritePngNow(const Raster& r, const std::string& path, SB::Location::Type location)
{
    return WriteBytes(EncodePng(r), path, location);
}

bool WriteJpegNow(const Raster& r, uint8_t quality, const std::string& path, SB::Location::Type location)
{
    return WriteBytes(EncodeJpeg(r, quality), path, location);
}

// Slice z of the raster, rows in the order given.
bool WriteTiffNow(const std::string& path, const Raster& r, int samplesPerPixel, int z = 0,
                  TiffRowOrder rowOrder = TIFF_ROWS_BOTTOM_UP)
{
    if (!HasImage(r, "WriteTiffFile"))
        return false;
    ProjectIO::DataType element;
    const int channels = ChannelCount(r.GetDataType(), element);
    const bool real = element == ProjectIO::FLOAT || element == ProjectIO::HALF_FLOAT;
    // Samples are labelled float only when the caller asks for as many as the raster has channels.
    // A one-channel float raster written with samplesPerPixel 4 passes its 4 bytes per voxel on as
    // four unsigned samples.
    const TiffSampleFormat format = real && samplesPerPixel == channels ? TIFF_SAMPLES_FLOAT : TIFF_SAMPLES_UNSIGNED;
    // WriteTiffImage reports success as 0. The pointer is to the first row of slice z in memory;
    // rowOrder tells the writer which way up the rows are.
    return WriteTiffImage(r.GetScanLinePtr(0, z), r.GetSize().x, r.GetSize().y, static_cast<int>(r.GetBytesPerVoxel()),
                          samplesPerPixel, std::filesystem::path(path), format, rowOrder) == 0;
}

// --- PNG --------------------------------------------------------------------------------

struct PngTarget
{
    std::vector<uint8_t> bytes;
};

// Called by libpng for each run of finished bytes. A C++ exception must not travel through the C
// library, so running out of memory is turned into a libpng error.
void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    bool stored = true;
    try
    {
        target->bytes.insert(target->bytes.end(), data, data + length);
    }
    catch (const std::bad_alloc&)
    {
        stored = false;
    }
    // png_error leaves by a long jump, so it is called only after the catch block has ended and
    // the exception has been destroyed.
    if (!stored)
        png_error(png, "out of memory");
}

// libpng requires its error handler not to return; the jump lands at the setjmp in EncodePng,
// which frees the structures.
[[noreturn]] void PngError(png_structp png, png_const_charp message)
{
    Print(LOG_ERROR, "PNG encoder: %s", message);
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

// --- JPEG -------------------------------------------------------------------------------

// Everything libjpeg touches lives here, on the heap, so that it is well defined after the
// error handler's long jump.
struct JpegState
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself with malloc. It
    // belongs to the encoder, which must release it with free on both the normal and the error
    // path.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// libjpeg's own handler ends the process; this one returns to the encoder.
[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    Print(LOG_ERROR, "JPEG encoder: %s", text);
    std::longjmp(static_cast<JpegState*>(info->client_data)->jump, 1);
}

// Keeps libjpeg from printing its messages to stderr; fatal errors are logged by JpegErrorExit.
void JpegMessage(j_common_ptr) {}

// The encoders proper; the public functions add the depth check.

std::vector<uint8_t> EncodeJpeg(Raster r, uint8_t quality)
{
    if (!HasImage(r, "Raster2JPEG"))
        return {};
    ProjectIO::DataType element;
    const int channels = ChannelCount(r.GetDataType(), element);
    if (element == ProjectIO::UINT16)
    {
        // The channel count was read before this conversion and is used after it, so ConvertTo8Bit
        // must keep the number of channels.
        r = r.ConvertTo8Bit();
    }
    else if (element != ProjectIO::UINT8)
    {
        Print(LOG_ERROR, "Raster2JPEG: cannot encode raster type %d", int(r.GetDataType()));
        return {};
    }

    // Grey or RGB; a second (grey) or fourth (RGB) channel is alpha and left out.
    const int components = channels >= 3 ? 3 : 1;
    const int width = r.GetSize().x;
    const int height = r.GetSize().y;
    // These vectors are made before setjmp, so a long jump skips no destructor and the error
    // return still releases them.
    std::vector<uint8_t> row(size_t(width) * components);
    std::vector<uint8_t> result;
    auto state = std::make_unique<JpegState>();
    jpeg_compress_struct& info = state->info;
    info.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = JpegErrorExit;
    state->errors.output_message = JpegMessage;
    // Zero on the first pass; JpegErrorExit comes back here with 1. The buffer may still be null
    // then, which free accepts.
    if (setjmp(state->jump))
    {
        jpeg_destroy_compress(&state->info);
        std::free(state->buffer);
        return {};
    }
    jpeg_create_compress(&info);
    // JpegErrorExit finds the jump buffer through this pointer, so it has to be in place for the
    // calls that follow.
    info.client_data = state.get();
    jpeg_mem_dest(&info, &state->buffer, &state->size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first; they also choose a quality, so
    // jpeg_set_quality comes after. libjpeg takes quality 0 as 1 and values above 100 as 100.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        // jpeg_write_scanlines advances next_scanline, which drives the loop. In a picture 100
        // rows high, scanline 0 reads raster row 99.
        const uint8_t* source = ImageRow(r, static_cast<int>(info.next_scanline));
        if (channels == components)
        {
            std::copy(source, source + row.size(), row.begin());
        }
        else
        {
            // Packs the pixels without their alpha: in an RGBA row, pixel 2 is read from bytes 8
            // to 10 and stored in bytes 6 to 8.
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < components; ++c)
                    row[size_t(x) * components + c] = source[size_t(x) * channels + c];
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the last bytes and sets the final buffer and size, so the result can be
    // copied only afterwards.
    jpeg_finish_compress(&info);
    result.assign(state->buffer, state->buffer + state->size);
    jpeg_destroy_compress(&info);
    std::free(state->buffer);
    return result;
}

std::vector<uint8_t> EncodePng(const Raster& r)
{
    if (!HasImage(r, "Raster2PNG"))
        return {};
    int colourType = 0;
    int bitDepth = 8;
    // Picks the channel layout alone; the 8-bit and 16-bit forms share a case, and the depth
    // follows from the element type below. Types such as float are refused.
    switch (r.GetDataType())
    {
    case Raster::R8:
    case Raster::R16:
        colourType = PNG_COLOR_TYPE_GRAY;
        break;
    case Raster::RG8:
    case Raster::RG16:
        colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
        break;
    case Raster::RGB8:
    case Raster::RGB16:
        colourType = PNG_COLOR_TYPE_RGB;
        break;
    case Raster::RGBA8:
    case Raster::RGBA16:
        colourType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    default:
        Print(LOG_ERROR, "Raster2PNG: cannot encode raster type %d", int(r.GetDataType()));
        return {};
    }
    ProjectIO::DataType element;
    ChannelCount(r.GetDataType(), element);
    if (element == ProjectIO::UINT16)
        bitDepth = 16;

    const int height = r.GetSize().y;
    std::vector<png_bytep> rows(height);
    // Listing the rows from the top turns the picture over without copying it. The cast only
    // satisfies libpng's signature: it swaps bytes in its own row buffer, not in the raster.
    for (int i = 0; i < height; ++i)
        rows[i] = const_cast<png_bytep>(ImageRow(r, i));
    PngTarget target;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // An error in any later libpng call returns here. Bytes already gathered in target are
    // dropped, and the empty result tells the caller of the failure.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &target, PngWrite, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(r.GetSize().x), static_cast<png_uint_32>(height), bitDepth,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The mark by which the engine knows a picture as its own (IsOwnPng).
    png_text mark{};
    // Uncompressed text is stored as a tEXt chunk, the one kind IsOwnPng looks for.
    mark.compression = PNG_TEXT_COMPRESSION_NONE;
    mark.key = const_cast<char*>(PNG_MARK_KEY);
    mark.text = const_cast<char*>(PNG_MARK_TEXT);
    png_set_text(png, info, &mark, 1);
    // Writes the mark ahead of the image data, so the text must be set before this call. libpng
    // wants transformations such as the byte swap requested after it.
    png_write_info(png, info);
    // Raster samples are little-endian; PNG's are big-endian.
    if (bitDepth == 16)
        png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(target.bytes);
}

} // namespace

std::vector<uint8_t> Raster2JPEG(Raster r, uint8_t quality)
{
    LVASSERT(r.GetSize().z == 1, "This function is only for images");
    return EncodeJpeg(r, quality);
}

std::vector<uint8_t> Raster2PNG(Raster r)
{
    LVASSERT(r.GetSize().z == 1, "This function is only for images");
    return EncodePng(r);
}

// A size that is not positive gives a default-constructed raster. Without a source image, or for
// half floats, the result has the requested size and holds what ConstructEmpty put there.
Raster Resize(Raster r, glm::ivec2 size)
{
    LVASSERT(r.GetSize().z == 1, "This function is only for images");
    if (size.x <= 0 || size.y <= 0)
    {
        Print(LOG_ERROR, "Resize: cannot scale to %d x %d", size.x, size.y);
        return Raster();
    }
    Raster result = Raster::ConstructEmpty(r.GetDataType(), glm::ivec3(size, 1));
    if (!r.Valid() || !r.GetData() || !result.Valid())
        return result;
    ProjectIO::DataType element;
    const int channels = ChannelCount(r.GetDataType(), element);
    stbir_datatype type = STBIR_TYPE_UINT8;
    switch (element)
    {
    case ProjectIO::UINT8:
        type = STBIR_TYPE_UINT8;
        break;
    case ProjectIO::UINT16:
        type = STBIR_TYPE_UINT16;
        break;
    case ProjectIO::UINT32:
        type = STBIR_TYPE_UINT32;
        break;
    case ProjectIO::FLOAT:
        type = STBIR_TYPE_FLOAT;
        break;
    case ProjectIO::HALF_FLOAT:
        Print(LOG_ERROR, "Resize: half-float rasters cannot be scaled");
        return result;
    }
    // Both strides are the aligned row sizes, since rows may end in padding. Samples are averaged
    // as they stand, without gamma conversion, and alpha is filtered like any other channel. Row
    // order is the same on both sides, so nothing is turned over.
    stbir_resize(r.GetData(), r.GetSize().x, r.GetSize().y, static_cast<int>(r.GetScanLineSizeAligned()),
                 result.GetData(), size.x, size.y, static_cast<int>(result.GetScanLineSizeAligned()), type, channels,
                 STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                 STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    return result;
}

bool WritePngFile(Raster r, std::string path, SB::Location::Type location, bool async)
{
    LVASSERT(r.GetSize().z == 1, "This function is only for images");
    if (!async)
        return WritePngNow(r, path, location);
    Queue([path = std::move(path), location, r] { WritePngNow(r, path, location); });
    return true;
}

// Unlike the PNG and TIFF writers this one has no direct form: encoding always happens in a task,
// and failures appear only in the log.
bool WriteJpegFile(Raster r, std::string path, SB::Location::Type location, uint8_t quality)
{
    LVASSERT(r.GetSize().z == 1, "This function is only for images");
    Queue([r, quality, path = std::move(path), location] { WriteJpegNow(r, quality, path, location); });
    return true;
}

bool WriteTiffFile(Raster r, int samplesPerPixel, std::string path, bool async)
{
    LVASSERT(r.GetSize().z == 1, "This function is only for images");
    if (!async)
        return WriteTiffNow(path, r, samplesPerPixel);
    Queue([path = std::move(path), r, samplesPerPixel] { WriteTiffNow(path, r, samplesPerPixel); });
    return true;
}

// Accepts rasters with depth, so it checks z instead of asserting a single slice: with 3 slices, 0
// to 2 are valid. It writes before returning, and passes the rows as top-down where WriteTiffFile
// uses bottom-up.
bool WriteTiffSliceFile(const Raster& r, int z, int samplesPerPixel, const std::string& path)
{
    if (z < 0 || z >= r.GetSize().z)
    {
        Print(LOG_ERROR, "WriteTiffSliceFile: the raster has no slice %d", z);
        return false;
    }
    return WriteTiffNow(path, r, samplesPerPixel, z, TIFF_ROWS_TOP_DOWN);
}

bool IsOwnPng(const std::filesystem::path& path)
{
    // The chunks before the image data, where EncodePng writes its mark.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // The layout of a tEXt chunk's data: keyword, a zero byte, then the text, here 8 + 1 + 7 = 16
    // bytes.
    const std::string wanted = std::string(PNG_MARK_KEY) + '\0' + PNG_MARK_TEXT;
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8];
    bool own = std::fread(head, 1, 8, file) == 8 && std::memcmp(head, SIGNATURE, 8) == 0;
    bool found = false;
    // The limit of 64 chunks bounds the work on a damaged or unusual file. EncodePng's mark comes
    // second, right after IHDR.
    for (int chunk = 0; own && !found && chunk < 64; ++chunk)
    {
        unsigned char header[8];
        if (std::fread(header, 1, 8, file) != 8)
            break;
        // PNG lengths are big-endian: the bytes 0, 0, 0, 16 give 16. The length covers the data
        // only, not the type or checksum.
        const uint32_t length =
            uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | uint32_t(header[3]);
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        // Image data means the mark can no longer follow where EncodePng puts it. The 1 MiB limit
        // keeps a corrupt length from causing a huge allocation.
        if (type == "IDAT" || length > (1u << 20))
            break;
        std::string data(length, '\0');
        // The seek steps over the chunk's 4-byte checksum, which is not verified, to reach the
        // next header. A chunk of length 0 passes, as fread then returns 0.
        if (std::fread(data.data(), 1, length, file) != length || std::fseek(file, 4, SEEK_CUR) != 0)
            break;
        // The whole chunk must match, so a Software entry naming another program does not count
        // and the search continues.
        found = type == "tEXt" && data == wanted;
    }
    std::fclose(file);
    return own && found;
}
