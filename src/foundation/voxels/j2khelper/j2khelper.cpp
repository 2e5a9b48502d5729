/*
 * Feeds a JPEG 2000 stream in memory to OpenJPEG through callbacks and turns the decoded component
 * planes into one interleaved buffer. Decode and DecodeSamples both start with DecodeImage, and
 * CheckComponents must pass before any sample is touched, since the copy loops use the first
 * component's size for all of them. Decode then goes through ToDescription, which scales to 8 bits
 * where needed and lifts signed data to start at 0; DecodeSamples copies the coded values. Errors
 * are collected in a Messages object during a library call and thrown by Fail after it returns.
 */
#include "foundation/voxels/j2khelper/j2khelper.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "sbframework/sblog.h"

namespace
{

constexpr const char* kSourceName = "foundation/voxels/j2khelper/j2khelper";

// The code stream and the read position, as offsets so that no pointer ever leaves the data.
struct MemoryStream
{
    const uint8_t* data = nullptr;
    OPJ_SIZE_T length = 0;
    // Stays between 0 and length: each callback below keeps it there, which is why ReadStream can
    // subtract it from length without wrapping.
    OPJ_SIZE_T position = 0;
};

OPJ_SIZE_T ReadStream(void* buffer, OPJ_SIZE_T requested, void* user)
{
    MemoryStream& stream = *static_cast<MemoryStream*>(user);
    const OPJ_SIZE_T left = stream.length - stream.position;
    // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream; a count of 0 would not say that.
    if (left == 0 || requested == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const OPJ_SIZE_T count = std::min(requested, left);
    std::memcpy(buffer, stream.data + stream.position, count);
    stream.position += count;
    return count;
}

OPJ_OFF_T SkipStream(OPJ_OFF_T count, void* user)
{
    MemoryStream& stream = *static_cast<MemoryStream*>(user);
    const OPJ_OFF_T target = static_cast<OPJ_OFF_T>(stream.position) + count;
    // A backward skip past the start is refused and leaves the position as it was.
    if (target < 0)
        return -1;
    // Skipping past the end leaves the position at the end: the next read reports it.
    stream.position = std::min(static_cast<OPJ_SIZE_T>(target), stream.length);
    return count;
}

OPJ_BOOL SeekStream(OPJ_OFF_T position, void* user)
{
    MemoryStream& stream = *static_cast<MemoryStream*>(user);
    // A position equal to length is accepted: it is the end of the data, and the next read reports
    // it.
    if (position < 0 || static_cast<uint64_t>(position) > stream.length)
        return OPJ_FALSE;
    stream.position = static_cast<OPJ_SIZE_T>(position);
    return OPJ_TRUE;
}

// The stream is created for input, so nothing is ever written; 0 says that no byte was taken.
OPJ_SIZE_T WriteStream(void*, OPJ_SIZE_T, void*)
{
    return 0;
}

// The stream's user data is a local of DecodeImage and the code stream belongs to the caller, so
// destroying the stream has nothing to free.
void ReleaseNothing(void*) {}

// The messages of one decode. The error handler only records: throwing through OpenJPEG's
// C frames would skip its own clean-up.
struct Messages
{
    std::string error;
};

void OnInfo(const char* message, void*)
{
    Print(LOG_INFO, "[INFO] %s", message);
}

void OnWarning(const char* message, void*)
{
    Print(LOG_WARNING, "[WARNING] %s", message);
    Print(LOG_WARNING, "File:%s\nline:%d\n", kSourceName, __LINE__);
}

void OnError(const char* message, void* user)
{
    Print(LOG_ERROR, "[ERROR] %s", message);
    Print(LOG_ERROR, "File:%s\nline:%d\n", kSourceName, __LINE__);
    Messages& messages = *static_cast<Messages*>(user);
    // Only the first error is kept for the exception; later ones, often consequences of it, appear
    // in the log alone.
    if (messages.error.empty())
        messages.error = message;
}

struct CodecDeleter
{
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter
{
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter
{
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// Throws OpenJPEG's own message when it reported one, else the given one.
[[noreturn]] void Fail(const Messages& messages, const char* fallback)
{
    throw std::logic_error(messages.error.empty() ? std::string(fallback) : messages.error);
}

// Runs the whole OpenJPEG sequence: stream, codec, handlers, setup, header, pixels. Each library
// object goes into a unique_ptr as soon as it exists, so a throw at any step releases those made
// before it. The returned image has its own sample arrays and does not need `data` any longer.
ImagePtr DecodeImage(const uint8_t* data, size_t length)
{
    if (data == nullptr)
        throw std::logic_error("input data is null");

    // Some writers store the JP2 file format, boxes around the code stream, where a raw code
    // stream belongs: its signature box tells it.
    static const uint8_t jp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    // The length is tested first, so a shorter input is never compared beyond its end and counts
    // as a raw code stream.
    const bool jp2 = length >= sizeof(jp2Signature) && std::memcmp(data, jp2Signature, sizeof(jp2Signature)) == 0;

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.decod_format = jp2 ? 1 : 0; // the JP2 file format, or a raw code stream

    // Declared before the stream that points to it, so it is destroyed after that stream.
    MemoryStream memory{data, length, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(0x100000, OPJ_TRUE));
    if (!stream)
        throw std::logic_error("fail to ceate stream:opj_stream_create");
    opj_stream_set_user_data(stream.get(), &memory, ReleaseNothing);
    // OpenJPEG cannot learn the length from the callbacks; it uses this figure to know how many
    // bytes are left.
    opj_stream_set_user_data_length(stream.get(), length);
    opj_stream_set_read_function(stream.get(), ReadStream);
    opj_stream_set_skip_function(stream.get(), SkipStream);
    opj_stream_set_seek_function(stream.get(), SeekStream);
    opj_stream_set_write_function(stream.get(), WriteStream);

    // The codec's handlers hold a pointer to this object, so it has to be declared before the
    // codec and outlive it.
    Messages messages;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        throw std::logic_error("[ERROR] openjpeg - failed to setup the decoder");
    opj_set_info_handler(codec.get(), OnInfo, &messages);
    opj_set_warning_handler(codec.get(), OnWarning, &messages);
    opj_set_error_handler(codec.get(), OnError, &messages);

    if (!opj_setup_decoder(codec.get(), &parameters))
        Fail(messages, "[ERROR] openjpeg - failed to setup the decoder");
    opj_image_t* raw = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
    // Takes ownership before the result is checked, so a header that fails halfway does not leak
    // the image.
    ImagePtr image(raw);
    // A reported error counts as failure even when the call itself returns success.
    if (!headerRead || !messages.error.empty())
        Fail(messages, "[ERROR] openjpeg - failed to read the header");

    if (parameters.nb_tile_to_decode != 0)
    {
        if (!opj_get_decoded_tile(codec.get(), stream.get(), image.get(), parameters.tile_index) ||
            !messages.error.empty())
            Fail(messages, "[ERROR] openjpeg - failed to decode tile");
    }
    else if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()) ||
             !messages.error.empty())
    {
        Fail(messages, "[ERROR] openjpeg - failed to decode image");
    }
    return image;
}

// Every component must match the first in size and precision, and hold its samples.
void CheckComponents(const opj_image_t& image)
{
    const opj_image_comp_t& first = image.comps[0];
    // Starts at the first component although it is compared with itself, because its data pointer
    // needs the null check too.
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c)
    {
        const opj_image_comp_t& component = image.comps[c];
        if (component.w != first.w || component.h != first.h || component.prec != first.prec)
            throw std::logic_error("Components have different sizes or precisions.");
        if (component.data == nullptr)
            throw std::logic_error("[ERROR] openjpeg - failed to decode image");
    }
    if (first.prec > 16 || first.prec < 1)
        throw std::logic_error("Unsupported precision of " + std::to_string(first.prec) +
                               " bits (1 to 16 are supported).");
    // The callers store width and height as int, so larger values have to stop here.
    if (first.w > uint32_t(std::numeric_limits<int>::max()) || first.h > uint32_t(std::numeric_limits<int>::max()))
        throw std::logic_error("Image too large.");
}

// Raises every value by the minimum when that is negative, so the minimum becomes 0.
template <typename Signed, typename Unsigned> void ShiftToZero(uint8_t* bytes, size_t count)
{
    // Starting from 0 rather than from the first sample means data without negative values leaves
    // the minimum at 0 and the buffer untouched. Samples -5, 0 and 100 become 0, 5 and 105.
    Signed minimum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        Signed value;
        // The buffer is plain bytes, so values are copied in and out instead of being read through
        // a cast pointer.
        std::memcpy(&value, bytes + i * sizeof(Signed), sizeof(Signed));
        minimum = std::min(minimum, value);
    }
    if (minimum >= 0)
        return;
    for (size_t i = 0; i < count; ++i)
    {
        Signed value;
        std::memcpy(&value, bytes + i * sizeof(Signed), sizeof(Signed));
        // The difference is taken in int because it can exceed the signed type: 127 - (-128) = 255
        // fits uint8_t but not int8_t.
        const Unsigned shifted = static_cast<Unsigned>(int(value) - int(minimum));
        std::memcpy(bytes + i * sizeof(Signed), &shifted, sizeof(Signed));
    }
}

} // namespace

// Writes each component's plane into every components-th sample of the buffer, then shifts the
// whole buffer if the image is signed. The first component's sign flag decides for all of them,
// and they share one minimum, so differences between channels are kept.
DICOMReader::Description J2KHelper::ToDescription(const opj_image* image)
{
    DICOMReader::Description description;
    if (image == nullptr || image->numcomps == 0 || image->comps == nullptr)
        return description;
    CheckComponents(*image);
    const opj_image_comp_t& first = image->comps[0];
    const int precision = static_cast<int>(first.prec);
    const bool wide = precision == 16;
    // 9 to 15 bits map their full range onto 0..255 (12 bits with the figure 255/4095).
    float scale = 1.0f;
    if (precision == 12)
        scale = 0.062271062f;
    else if (precision > 8 && precision < 16)
        scale = 255.0f / float((1 << precision) - 1);

    const size_t components = image->numcomps;
    const size_t filled = std::min<size_t>(components, 4);
    const size_t pixels = size_t(first.w) * first.h;
    const size_t sampleBytes = wide ? 2 : 1;
    description.m_dataType = wide ? ProjectIO::UINT16 : ProjectIO::UINT8;
    description.m_bitDepth = wide ? 16 : 8;
    description.m_channels = static_cast<int>(filled);
    description.m_colorchannels = static_cast<uint16_t>(filled);
    description.m_width = static_cast<int>(first.w);
    description.m_height = static_cast<int>(first.h);
    const size_t byteCount = pixels * components * sampleBytes;
    // Zeroed on allocation because components after the fourth are never written, while
    // ShiftToZero still reads the whole buffer.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[byteCount]());
    const bool isSigned = first.sgnd != 0;
    for (size_t c = 0; c < filled; ++c)
    {
        const OPJ_INT32* samples = image->comps[c].data;
        for (size_t i = 0; i < pixels; ++i)
        {
            uint8_t* out = buffer.get() + (i * components + c) * sampleBytes;
            const OPJ_INT32 sample = samples[i];
            if (wide)
            {
                // Keeps the low 16 bits, so -1 is stored as 0xFFFF and ShiftToZero reads it back
                // as -1.
                const uint16_t low = static_cast<uint16_t>(sample);
                std::memcpy(out, &low, 2);
                continue;
            }
            // The cast drops the fraction. A signed 12-bit image running from -2048 to 2047 scales
            // to -127 ... 127, which the shift below then turns into 0 ... 254.
            int value = precision > 8 ? static_cast<int>(float(sample) * scale) : sample;
            // Values beyond the precision's range saturate instead of wrapping.
            if (precision > 8)
                value = isSigned ? std::clamp(value, -128, 127) : std::clamp(value, 0, 255);
            *out = static_cast<uint8_t>(value);
        }
    }
    if (isSigned)
    {
        if (wide)
            ShiftToZero<int16_t, uint16_t>(buffer.get(), byteCount / 2);
        else
            ShiftToZero<int8_t, uint8_t>(buffer.get(), byteCount);
    }
    // The array passes to the description here; until now the unique_ptr would have freed it on an
    // exception.
    description.m_pData = buffer.release();
    return description;
}

DICOMReader::Description J2KHelper::Decode(const uint8_t* data, size_t length)
{
    const ImagePtr image = DecodeImage(data, length);
    return ToDescription(image.get());
}

// Unlike ToDescription, an image without components is an error here, not an empty result.
J2KHelper::Samples J2KHelper::DecodeSamples(const uint8_t* data, size_t length)
{
    const ImagePtr image = DecodeImage(data, length);
    if (image->numcomps == 0 || image->comps == nullptr)
        throw std::logic_error("[ERROR] openjpeg - the image has no component");
    CheckComponents(*image);
    const opj_image_comp_t& first = image->comps[0];
    Samples samples;
    samples.width = static_cast<int>(first.w);
    samples.height = static_cast<int>(first.h);
    samples.components = static_cast<int>(image->numcomps);
    samples.precision = static_cast<int>(first.prec);
    samples.isSigned = first.sgnd != 0;
    samples.bytesPerSample = samples.precision > 8 ? 2 : 1;
    const size_t pixels = size_t(first.w) * first.h;
    const size_t components = image->numcomps;
    samples.bytes.resize(pixels * components * samples.bytesPerSample);
    for (size_t c = 0; c < components; ++c)
    {
        const OPJ_INT32* data = image->comps[c].data;
        for (size_t i = 0; i < pixels; ++i)
        {
            // The offset of a sample is (pixel * components + component) * bytes: with three
            // 2-byte components, component 1 of pixel 2 starts at byte (2 * 3 + 1) * 2 = 14.
            uint8_t* out = samples.bytes.data() + (i * components + c) * samples.bytesPerSample;
            if (samples.bytesPerSample == 2)
            {
                const uint16_t value = static_cast<uint16_t>(data[i]);
                std::memcpy(out, &value, 2);
            }
            else
            {
                *out = static_cast<uint8_t>(data[i]);
            }
        }
    }
    return samples;
}
