#pragma once
// BinaryData: the DVID client's byte payload, shared through BinaryDataPtr (an atomically
// counted shared pointer). It is filled once, by a transfer or a decoder, and only read
// afterwards, so any number of threads may read a shared payload.
//
// The static codecs turn DVID payloads into plain bytes: raw LZ4 blocks (the uncompressed
// size comes from the caller), gzip streams, JPEG images and compressed label blocks. They
// are pure functions: any thread may call them at once. Each raises libdvid::ErrMsg on a
// failure and never reads outside its input nor writes outside its result.

#include <cstdint>
#include <memory>
#include <string>

namespace libdvid
{

class BinaryData;
using BinaryDataPtr = std::shared_ptr<BinaryData>;

class BinaryData
{
public:
    static BinaryDataPtr create();
    static BinaryDataPtr create(const char* bytes, size_t length);
    static BinaryDataPtr create(std::string bytes);

    const uint8_t* get_raw() const { return reinterpret_cast<const uint8_t*>(m_data.data()); }
    size_t length() const { return m_data.size(); }
    // The bytes as text (error messages carry answers this way).
    const std::string& get_data() const { return m_data; }
    // For the one filling the payload (a transfer or a decoder), before it is shared.
    std::string& get_data() { return m_data; }

    // One raw LZ4 block of the input (default acceleration). REQUIRES: input non-null.
    static BinaryDataPtr compress_lz4(const BinaryDataPtr& input);
    // Decodes one raw LZ4 block. With a buffer, decodes into it (at most buffer_size bytes)
    // and returns a copy of what was produced; without, returns exactly uncompressed_size
    // bytes.
    static BinaryDataPtr decompress_lz4(const BinaryDataPtr& input, int uncompressed_size, char* buffer = nullptr,
                                        int buffer_size = 0);
    // Inflates a gzip stream (gzip framing only) of at most uncompressed_size bytes; trailing
    // bytes after the stream are an error.
    static BinaryDataPtr decompress_gzip(const BinaryDataPtr& input, int uncompressed_size);
    // Decodes a JPEG image with the library's default output settings.
    static BinaryDataPtr decompress_jpeg(const BinaryDataPtr& input, unsigned int& width, unsigned int& height);
    // The 64^3 64-bit labels of one compressed label block: as it is, inside a gzip
    // stream, inside an LZ4 block. REQUIRES: block_width == 64 (else ErrMsg).
    static BinaryDataPtr decompress_label_block(const BinaryDataPtr& input, int block_width);
    static BinaryDataPtr decompress_gzip_label_block(const BinaryDataPtr& input, int block_width);
    static BinaryDataPtr decompress_lz4_label_block(const BinaryDataPtr& input, int block_width);

private:
    explicit BinaryData(std::string bytes) : m_data(std::move(bytes)) {}

    std::string m_data;
};

} // namespace libdvid
