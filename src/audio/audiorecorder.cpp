/*
 * Encodes 16-bit mono samples to MP3 with the FFmpeg libraries, reached through the function table
 * AV(). StartRecording picks a file and OpenTake builds the encoder and writes the header;
 * WriteAudio then cuts the incoming blocks into encoder frames, and StopRecording drains what is
 * left. Every take ends in CloseTake, which frees the Encoder and sets the state to idle. The
 * sample counter and last time stamp are reset at each start, because packets are stamped from
 * them.
 */
#include "audio/audiorecorder.h"

#include "capture/libav.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace fs = std::filesystem;

using LibAV::AV;

// What one take owns. OpenTake fills it step by step and may stop midway, so CloseTake has to cope
// with null members. The stream belongs to format and is freed with it.
struct AudioRecorder::Encoder
{
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Samples of the last block that did not fill a frame.
    std::vector<int16_t> pending;
};

AudioRecorder::AudioRecorder() = default;

AudioRecorder::~AudioRecorder()
{
    if (m_state == STATE_RECORDING)
        StopRecording();
}

bool AudioRecorder::StartRecording()
{
    if (m_state == STATE_RECORDING)
        StopRecording();
    // Chosen at the first take and then kept, which is how later takes land in the same folder.
    if (m_recordingFolder.empty())
        m_recordingFolder =
            SB::FileSystem::GetAbsolutePath(SB::FileSystem::GenDateTimeSecStr(), SB::Location::UserMusic).string();
    std::error_code error;
    fs::create_directories(m_recordingFolder, error);

    // A second take within the same second must not replace the first.
    const std::string stamp = SB::FileSystem::GenDateTimeSecStr();
    fs::path path = fs::path(m_recordingFolder) / (stamp + ".mp3");
    for (int n = 2; fs::exists(path, error); ++n)
        path = fs::path(m_recordingFolder) / (stamp + "_" + std::to_string(n) + ".mp3");
    m_currentFile = path.string();

    m_state = STATE_RECORDING;
    m_audioSamples = 0;
    // A start value of 0 would make WritePackets take a first packet stamped 0 for a repeat and
    // drop it.
    m_lastAudioDts = -1;
    if (!OpenTake(m_currentFile))
    {
        // No trailer, since the header may not have been written. The file is closed here before
        // it is removed, because an open file can't be deleted on every platform.
        CloseTake(false);
        std::error_code ignored;
        fs::remove(path, ignored);
        return false;
    }
    return true;
}

bool AudioRecorder::OpenTake(const std::string& path)
{
    if (LibAV::Load() == nullptr)
        return false;
    m_encoder = std::make_unique<Encoder>();
    Encoder& e = *m_encoder;
    const AVOutputFormat* outFormat = AV().av_guess_format(nullptr, path.c_str(), nullptr);
    LVASSERT(outFormat != nullptr, "Could not find suitable output format");
    if (outFormat == nullptr)
        return false;
    const AVCodec* audioCodec = AV().avcodec_find_encoder(AV_CODEC_ID_MP3);
    LVASSERT(audioCodec != nullptr, "Audio codec not found");
    if (audioCodec == nullptr)
        return false;
    AV().avformat_alloc_output_context2(&e.format, outFormat, nullptr, path.c_str());
    LVASSERT(e.format != nullptr, "Memory error");
    if (e.format == nullptr)
        return false;
    e.stream = AV().avformat_new_stream(e.format, nullptr);
    LVASSERT(e.stream != nullptr, "Could not alloc audio stream");
    if (e.stream == nullptr)
        return false;
    e.stream->id = int(e.format->nb_streams) - 1;
    e.codec = AV().avcodec_alloc_context3(audioCodec);
    if (e.codec == nullptr)
        return false;
    // Planar 16-bit: in mono the same bytes as packed, and what the MP3 encoder takes.
    e.codec->sample_fmt = AV_SAMPLE_FMT_S16P;
    e.codec->bit_rate = BIT_RATE;
    e.codec->sample_rate = SAMPLE_RATE;
    AV().av_channel_layout_default(&e.codec->ch_layout, 1);
    e.codec->time_base = AVRational{1, SAMPLE_RATE};
    e.codec->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // Some containers keep the codec headers once in the file header instead of in the packets.
    // The encoder must know this before avcodec_open2.
    if ((e.format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = AV().avcodec_open2(e.codec, audioCodec, nullptr);
    LVASSERT(result == 0, "Could not open audio codec");
    if (result != 0)
        return false;
    // Copied after the codec is opened, because opening fills in values such as the frame size
    // that the muxer needs.
    AV().avcodec_parameters_from_context(e.stream->codecpar, e.codec);
    // Only a request: avformat_write_header may choose another time base for the stream, which is
    // why WritePackets rescales every packet.
    e.stream->time_base = e.codec->time_base;
    AV().av_dump_format(e.format, 0, path.c_str(), 1);
    result = AV().avio_open(&e.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    LVASSERT(result == 0, "Cannot open file");
    if (result != 0)
        return false;
    result = AV().avformat_write_header(e.format, nullptr);
    LVASSERT(result >= 0, "Cannot write header");
    if (result < 0)
    {
        // Closing here sets pb to null, so CloseTake can't write a trailer to a file that never
        // got its header.
        AV().avio_closep(&e.format->pb);
        return false;
    }
    // Allocated last, after the header is written. StopRecording relies on this: a non-null frame
    // means the take can be drained.
    e.frame = AV().av_frame_alloc();
    e.packet = AV().av_packet_alloc();
    LVASSERT(e.frame != nullptr && e.packet != nullptr, "Could not allocate audio frame");
    return e.frame != nullptr && e.packet != nullptr;
}

// Writes every packet the encoder has ready. False on an encoder or write error.
static bool WritePackets(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet,
                         int64_t& lastDts)
{
    // One frame sent may yield no packet or several, so the loop runs until the encoder wants more
    // input (EAGAIN) or is fully drained (EOF). Both count as success.
    for (;;)
    {
        const int ret = AV().avcodec_receive_packet(codec, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        LVASSERT(ret == 0, "Error encoding audio frame");
        if (ret != 0)
            return false;
        AV().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // A packet with the same time stamp as the one before is dropped, as the muxer expects
        // stamps to increase. It must be released here; a written packet is released by
        // av_interleaved_write_frame, which takes over its reference.
        if (packet->dts == lastDts)
        {
            AV().av_packet_unref(packet);
            continue;
        }
        lastDts = packet->dts;
        const int written = AV().av_interleaved_write_frame(format, packet);
        LVASSERT(written == 0, "Error writing audio frame");
        if (written != 0)
            return false;
    }
}

bool AudioRecorder::EncodeFrame(const int16_t* samples, int count)
{
    Encoder& e = *m_encoder;
    // The encoder may still hold the previous frame's buffer, so that one is let go and a new one
    // allocated below. Unreferencing also resets the fields, so they are set again for each frame.
    AV().av_frame_unref(e.frame);
    e.frame->nb_samples = count;
    e.frame->format = e.codec->sample_fmt;
    AV().av_channel_layout_copy(&e.frame->ch_layout, &e.codec->ch_layout);
    e.frame->sample_rate = SAMPLE_RATE;
    int ret = AV().av_frame_get_buffer(e.frame, 0);
    LVASSERT(ret >= 0, "Error filling audio frame");
    if (ret < 0)
        return false;
    std::memcpy(e.frame->data[0], samples, size_t(count) * 2);
    // The stamp is the number of samples sent before this frame: with frames of 576 samples, 0,
    // 576, 1152 and so on.
    e.frame->pts = m_audioSamples;
    m_audioSamples += count;
    ret = AV().avcodec_send_frame(e.codec, e.frame);
    LVASSERT(ret == 0, "Error encoding audio frame");
    if (ret != 0)
        return false;
    return WritePackets(e.codec, e.format, e.stream, e.packet, m_lastAudioDts);
}

void AudioRecorder::WriteAudio(const int16_t* samples, int byteCount)
{
    if (m_state != STATE_RECORDING || m_encoder == nullptr || samples == nullptr || byteCount < 2)
        return;
    Encoder& e = *m_encoder;
    // An odd last byte is ignored: 2709 bytes give 1354 samples.
    e.pending.insert(e.pending.end(), samples, samples + byteCount / 2);
    // An encoder without a fixed frame size reports 0, which would keep the loop below from ever
    // advancing; hence at least 1.
    const size_t frameSize = size_t(std::max(1, e.codec->frame_size));
    size_t used = 0;
    // With a frame size of 576, a block of 1354 samples gives two frames and leaves 202 pending;
    // the next block makes 1556, again two frames, and leaves 404.
    while (e.pending.size() - used >= frameSize)
    {
        if (!EncodeFrame(e.pending.data() + used, int(frameSize)))
        {
            // A take that cannot encode ends here with what it holds.
            e.pending.clear();
            // This destroys the Encoder that e refers to, so e must not be used after it.
            CloseTake(true);
            return;
        }
        used += frameSize;
    }
    e.pending.erase(e.pending.begin(), e.pending.begin() + std::ptrdiff_t(used));
}

bool AudioRecorder::Drain()
{
    Encoder& e = *m_encoder;
    // The last frame may be short: the encoder takes that only at the end.
    if (!e.pending.empty() && !EncodeFrame(e.pending.data(), int(e.pending.size())))
        return false;
    e.pending.clear();
    // A null frame tells the encoder that no more input follows, so it hands out the packets it
    // held back. It accepts no frames after that.
    if (AV().avcodec_send_frame(e.codec, nullptr) != 0)
        return false;
    return WritePackets(e.codec, e.format, e.stream, e.packet, m_lastAudioDts);
}

void AudioRecorder::StopRecording()
{
    if (m_state != STATE_RECORDING)
        return;
    if (m_encoder != nullptr && m_encoder->frame != nullptr)
        Drain();
    // The trailer is written even if draining failed, so what was encoded so far is kept.
    CloseTake(true);
}

void AudioRecorder::CloseTake(bool writeTrailer)
{
    if (m_encoder != nullptr)
    {
        Encoder& e = *m_encoder;
        if (e.format != nullptr && e.format->pb != nullptr)
        {
            // The trailer needs the open file and the stream data, so it comes before the close
            // and the frees. Without an open file both steps are skipped.
            if (writeTrailer)
                AV().av_write_trailer(e.format);
            AV().avio_closep(&e.format->pb);
        }
        AV().avcodec_free_context(&e.codec);
        AV().av_frame_free(&e.frame);
        AV().av_packet_free(&e.packet);
        AV().avformat_free_context(e.format);
        m_encoder.reset();
    }
    m_state = STATE_IDLE;
}

std::vector<std::string> AudioRecorder::GetRecordingFileNames() const
{
    std::vector<std::string> names;
    if (!m_recordingFolder.empty())
        SB::FileSystem::GetFileList(m_recordingFolder + "/*", names);
    return names;
}

uint16_t AudioRecorder::GetAreMenusDirty() const
{
    // The first flag is the low byte, the second the high byte: only the second set gives 256,
    // both give 257.
    return uint16_t(uint16_t(m_menusDirty[0]) | uint16_t(m_menusDirty[1]) << 8);
}

void AudioRecorder::SetAreMenusDirty(uint16_t flags)
{
    // Any non-zero byte sets its flag, so 0x0200 sets just the second and reads back as 0x0100.
    m_menusDirty[0] = (flags & 0xFF) != 0;
    m_menusDirty[1] = (flags >> 8) != 0;
}
