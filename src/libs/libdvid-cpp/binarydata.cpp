/*
 * Converts payloads between packed and plain bytes with LZ4, gzip, JPEG and the label block codec,
 * handing each result back as a new BinaryData object. The compressor and the decoders check their
 * input through RequireInput and report failure by throwing ErrMsg. The two combined label block
 * functions chain the others: the outer compression is undone first, within the size of a plain
 * block, and the bytes it yields go to the label decoder. No state is shared between calls.
 */
#include "libs/libdvid-cpp/binarydata.h"

#include <climits>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <lz4.h>
#include <zlib.h>

#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidlabelcodec.h"

namespace libdvid
{

namespace
{

// The upper limit makes the later narrowing of the length to int (LZ4) and uInt (zlib) lossless.
// An empty payload passes here and is left to the codec.
void RequireInput(const BinaryDataPtr& input)
{
    if (!input)
        throw ErrMsg("No payload to decode");
    if (input->length() > size_t(INT_MAX))
        throw ErrMsg("Payload larger than INT_MAX");
}

// libjpeg's error exit returns here instead of ending the process.
struct JpegErrorManager
{
    // Must stay the first member: libjpeg holds only a pointer to base, and JpegErrorExit casts
    // that pointer back to the whole struct.
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg requires that this handler does not return, so it jumps to the setjmp in
// decompress_jpeg, which cleans up and throws.
void JpegErrorExit(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

// Replaces libjpeg's default, which prints its messages to stderr.
void JpegQuiet(j_common_ptr)
{
}

size_t LabelBlockBytes(int block_width)
{
    if (block_width != 64)
        throw ErrMsg("Label blocks must be 64 voxels wide, not " + std::to_string(block_width));
    // 64 * 64 * 64 labels of 8 bytes are 2097152 bytes, which fits the int the decompressors take.
    return size_t(64) * 64 * 64 * sizeof(uint64_t);
}

} // namespace

BinaryDataPtr BinaryData::create()
{
    return BinaryDataPtr(new BinaryData(std::string()));
}

BinaryDataPtr BinaryData::create(const char* bytes, size_t length)
{
    return BinaryDataPtr(new BinaryData(std::string(bytes, length)));
}

BinaryDataPtr BinaryData::create(std::string bytes)
{
    return BinaryDataPtr(new BinaryData(std::move(bytes)));
}

BinaryDataPtr BinaryData::compress_lz4(const BinaryDataPtr& input)
{
    RequireInput(input);
    const int length = int(input->length());
    // The bound is the worst case for incompressible data, e.g. 1019 bytes for 1000. It is 0 for a
    // length beyond LZ4's own limit, which lies below INT_MAX; the output is then empty and the
    // call ends in the exception.
    std::string output(size_t(LZ4_compressBound(length)), '\0');
    const int written =
        output.empty() ? 0 : LZ4_compress_default(input->get_data().data(), output.data(), length, int(output.size()));
    if (written < 1)
        throw ErrMsg("Compression of LZ4 failed");
    output.resize(size_t(written));
    return create(std::move(output));
}

BinaryDataPtr BinaryData::decompress_lz4(const BinaryDataPtr& input, int uncompressed_size, char* buffer,
                                         int buffer_size)
{
    RequireInput(input);
    // With a caller's buffer, buffer_size alone is the limit and uncompressed_size is ignored. The
    // bytes land in the buffer and the returned object holds a copy of them.
    if (buffer)
    {
        const int decoded = LZ4_decompress_safe(input->get_data().data(), buffer, int(input->length()), buffer_size);
        if (decoded < 0)
            throw ErrMsg("Decompression of LZ4 failed");
        return create(buffer, size_t(decoded));
    }
    // A negative size would become a huge one in the cast to size_t below.
    if (uncompressed_size < 0)
        throw ErrMsg("Decompression of LZ4 failed");
    std::string output(size_t(uncompressed_size), '\0');
    const int decoded =
        LZ4_decompress_safe(input->get_data().data(), output.data(), int(input->length()), uncompressed_size);
    if (decoded < 0)
        throw ErrMsg("Decompression of LZ4 failed");
    // A block that decodes to fewer bytes than announced yields only what it holds, so
    // callers that check the size see the shortfall instead of silent zeros.
    output.resize(size_t(decoded));
    return create(std::move(output));
}

BinaryDataPtr BinaryData::decompress_gzip(const BinaryDataPtr& input, int uncompressed_size)
{
    RequireInput(input);
    if (uncompressed_size < 0)
        throw ErrMsg("zlib decompression failed: " + std::to_string(Z_DATA_ERROR));
    // An announced size of 0 still gets one byte, so inflate has somewhere to write; the result is
    // cut back to empty at the end.
    std::string output(uncompressed_size == 0 ? size_t(1) : size_t(uncompressed_size), '\0');

    z_stream stream{};
    // 15 selects the largest window (32 KB) and the added 16 makes zlib expect a gzip header and
    // trailer, so plain zlib or raw deflate data is refused.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        throw ErrMsg("zlib decompression failed: " + std::to_string(Z_MEM_ERROR));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input->get_data().data()));
    stream.avail_in = uInt(input->length());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = uInt(output.size());
    int result;
    // All input and all room are offered at once. Z_OK means progress was made, and a call that
    // can make none returns Z_BUF_ERROR, so the loop ends.
    do
        result = inflate(&stream, Z_NO_FLUSH);
    while (result == Z_OK);
    const uLong consumed = stream.total_in;
    const uLong produced = stream.total_out;
    const uInt roomLeft = stream.avail_out;
    inflateEnd(&stream);

    if (result == Z_STREAM_END)
    {
        // Bytes after the end of the gzip stream are an error: a 100-byte payload whose stream
        // ends at byte 90 throws.
        if (consumed != input->length())
            throw ErrMsg("decompress_gzip(): Did not consume all input data.");
        output.resize(uncompressed_size == 0 ? size_t(0) : size_t(produced));
        return create(std::move(output));
    }
    // Z_BUF_ERROR with room left means the input ran out, so a truncated payload is reported as
    // Z_DATA_ERROR (-3). With the output full it stays Z_BUF_ERROR (-5): the data did not fit the
    // announced size.
    if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && roomLeft > 0))
        result = Z_DATA_ERROR;
    throw ErrMsg("zlib decompression failed: " + std::to_string(result));
}

BinaryDataPtr BinaryData::decompress_jpeg(const BinaryDataPtr& input, unsigned int& width, unsigned int& height)
{
    RequireInput(input);
    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegErrorExit;
    errors.base.output_message = JpegQuiet;
    // Only plain data lives across the jump: the result is built after the last chance of one.
    std::string* volatile output = nullptr;
    // Zero on the first pass; a jump comes back here with 1. The jump point has to be set before
    // the first libjpeg call that can fail. Deleting a null output is harmless, so this also
    // serves errors raised before the allocation.
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&info);
        delete output;
        throw ErrMsg("Invalid JPEG");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, const_cast<unsigned char*>(input->get_raw()), static_cast<unsigned long>(input->length()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output dimensions are final only after jpeg_start_decompress. Rows are packed without
    // padding, so a 100-pixel row of 3 components takes 300 bytes.
    const size_t rowBytes = size_t(info.output_components) * info.output_width;
    // Takes the same exit as a libjpeg error, before anything is allocated: 30000 x 30000 pixels
    // of 3 components would need 2700000000 bytes, over the limit of 2147483647.
    if (rowBytes * info.output_height > size_t(INT_MAX))
        longjmp(errors.jump, 1);
    output = new std::string(rowBytes * info.output_height, '\0');
    while (info.output_scanline < info.output_height)
    {
        // jpeg_read_scanlines advances output_scanline, which both places the next row and ends
        // the loop.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(output->data() + rowBytes * info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    // Assigned only once the whole image is decoded, so the caller's values are untouched when the
    // call throws.
    width = info.output_width;
    height = info.output_height;
    jpeg_destroy_decompress(&info);
    BinaryDataPtr result = create(std::move(*output));
    delete output;
    return result;
}

BinaryDataPtr BinaryData::decompress_label_block(const BinaryDataPtr& input, int block_width)
{
    LabelBlockBytes(block_width);
    RequireInput(input);
    return decode_label_block(input->get_data().data(), input->length()).get_binary();
}

BinaryDataPtr BinaryData::decompress_gzip_label_block(const BinaryDataPtr& input, int block_width)
{
    const size_t size = LabelBlockBytes(block_width);
    // The size is an upper limit, not an exact length: decompress_gzip trims its result to what
    // was produced, and the label decoder receives that real length.
    return decompress_label_block(decompress_gzip(input, int(size)), block_width);
}

BinaryDataPtr BinaryData::decompress_lz4_label_block(const BinaryDataPtr& input, int block_width)
{
    const size_t size = LabelBlockBytes(block_width);
    return decompress_label_block(decompress_lz4(input, int(size)), block_width);
}

} // namespace libdvid
