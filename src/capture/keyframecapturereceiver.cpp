/*
 * Turns the pictures and sound blocks handed over by the capture manager into an MP4 file with one
 * H.264 and one AAC stream. The constructor opens the encoders, the file and the conversion
 * buffers. After that OnFrame and PushAudioBuffer convert their input and pass it through Encode,
 * which stamps the packets and writes them to the file. The video is complete only once the
 * receiver is destroyed, because the destructor drains both encoders and writes the trailer. A
 * failure to open, write or finish sets m_failed, which frees everything, deletes the file if it
 * was opened and makes the receiver report itself finished so that the manager drops it.
 */
#include "capture/keyframecapturereceiver.h"

#include "capture/libav.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "avatarmanager/avatarmanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshset.h"
#include "keyframes/keyframemanager.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "statesync/worldstate.h"
#include "vrwidgets/roommanager.h"

namespace fs = std::filesystem;
using LibAV::AV;

namespace
{

// One block of the audio scene: 1354 samples.
constexpr int BLOCK_BYTES = 2708;

// Whether a project (may be null) still loads meshes.
bool LoadsMeshes(const VoxelProject* project)
{
    if (project == nullptr)
        return false;
    // The shared pointer is held for the whole check, so the set cannot go away between the null
    // test and the query.
    const std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr();
    return meshes != nullptr && !meshes->GetPendingNames().empty();
}

} // namespace

glm::ivec2 KeyFrameCaptureReceiver::VideoSize()
{
    // The setting is the height of a mono video, but the side of a stereo one.
    const int r = ConfigManager::GetIntVariable("videoCaptureResolution");
    // The stereo panorama is rendered square, and OnFrame skips any picture whose size differs
    // from the capture size, so both sides must be equal here.
    if (CaptureManager::IsStereoMode(ConfigManager::GetStringVariable("videoCaptureMode")))
        return glm::ivec2(r, r);
    // H.264 pictures have even sides: a height such as 480 gives 853.3 at 16:9, taken down to 852.
    return glm::ivec2(r * 16 / 9 / 2 * 2, r);
}

// Prepares a capture but renders nothing: it stops a running key-frame sequence, installs a
// receiver and leaves a start request for the capture manager. True means that the receiver was
// installed; if its file could not be opened, the receiver is already finished and the manager's
// next update removes it.
bool KeyFrameCaptureReceiver::RecordPlaybackVideo(Core& core, const std::string& name, const char* caption)
{
    // The name comes from a narration or presentation file made elsewhere: it must not
    // reach outside the videos folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
    {
        Print(LOG_ERROR, "Cannot name a video \"%s\"\nFile:%s\nline:%d\n", name.c_str(), __FILE_NAME__, __LINE__);
        return false;
    }
    CaptureManager* capture = core.GetCaptureManager();
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    if (capture == nullptr || keyFrames == nullptr)
        return false;
    keyFrames->SetPlayKeyFrameSequence(false);
    const std::string base = SB::FileSystem::GetAbsolutePath(name, SB::Location::UserVideos).string();
    std::string suffix;
    // Looks for a free name so that an earlier video is not overwritten. With talk.mp4 and
    // talk2.mp4 present, the suffix goes from empty to 2 to 3 and the result is talk3.mp4.
    for (int n = 2; SB::FileSystem::IsFile(base + suffix + ".mp4", SB::Location::WorkingDir); ++n)
        suffix = std::to_string(n);
    // The path goes in without its extension, since the constructor appends ".mp4". Without a time
    // limit the receiver does not finish by its own clock; the playback has to end the capture.
    capture->SetReciever(std::make_shared<KeyFrameCaptureReceiver>(base + suffix, VideoSize(), NO_LIMIT_MS, &core));
    // The manager's next off-screen pass turns this request into the capturing state, and it does
    // so only when a receiver that renders off-screen is installed.
    keyFrames->SetShouldStartCapture(true);
    if (RoomManager* room = core.GetRoom())
        room->OpenProgressBar(caption);
    return true;
}

int64_t KeyFrameCaptureReceiver::VideoBitRate(float megabitsPerSecond)
{
    // The cast comes before the multiplication, so fractions of a megabit are dropped: 12.7 gives
    // 12000000.
    return int64_t(megabitsPerSecond) * 1000000;
}

KeyFrameCaptureReceiver::KeyFrameCaptureReceiver(const std::string& path, glm::ivec2 captureSize, int durationMs,
                                                 Core* core)
    : m_core(core), m_captureSize(captureSize), m_lastAudioDts(AV_NOPTS_VALUE), m_fileName(path + ".mp4")
{
    // A failed Open may leave some objects made and others null. Fail releases whatever exists,
    // and the object stays valid but finished; nothing is thrown for it.
    if (!Open(path, durationMs))
        Fail(true);
}

KeyFrameCaptureReceiver::~KeyFrameCaptureReceiver()
{
    // After a failure the file is already gone, so there is nothing to complete. Finalise can
    // itself end in Fail, which releases too; the second Release is harmless because each pointer
    // is null by then.
    if (!m_failed)
        Finalise();
    Release();
}

// The order matters: the streams must exist before the encoders are opened, the encoders'
// parameters must be in the streams before the header is written, and the audio encoder's frame
// size is known only after it is opened. Each failure returns at once and leaves the cleaning up
// to the constructor.
bool KeyFrameCaptureReceiver::Open(const std::string& path, int durationMs)
{
    // NO_LIMIT_SECONDS is stored unchanged, so IsFinished can compare with it exactly. Other
    // limits become seconds: 2500 ms gives 2.5.
    m_duration = durationMs == NO_LIMIT_MS ? NO_LIMIT_SECONDS : float(durationMs) * 0.001f;
    // At least 1, because the rate is a divisor in the clock and in the encoder's time base.
    m_frameRate = std::max(1, ConfigManager::GetIntVariable("captureFrameRate"));
    if (LibAV::Load() == nullptr)
        return false;

    std::error_code error;
    const fs::path videos = SB::FileSystem::GetAbsolutePath(fs::path(), SB::Location::UserVideos);
    // The error code overload does not throw. A folder that could not be made shows up later, when
    // the file is opened.
    if (!videos.empty() && !fs::is_directory(videos, error))
        fs::create_directories(videos, error);
    // The folder that holds the output (a sub-folder of the videos, or the caller's own).
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && folder.filename() != "Lumivox" && !fs::is_directory(folder, error))
        fs::create_directories(folder, error);

    const AVOutputFormat* outFormat = AV().av_guess_format(nullptr, m_fileName.c_str(), nullptr);
    LVASSERT(outFormat != nullptr, "Could not find suitable output format");
    if (outFormat == nullptr)
        return false;
    const AVCodec* videoCodec = AV().avcodec_find_encoder(AV_CODEC_ID_H264);
    LVASSERT(videoCodec != nullptr, "Video codec not found");
    const AVCodec* audioCodec = AV().avcodec_find_encoder(AV_CODEC_ID_AAC);
    LVASSERT(audioCodec != nullptr, "Audio codec not found");
    if (videoCodec == nullptr || audioCodec == nullptr)
        return false;
    AV().avformat_alloc_output_context2(&m_avFormatContext, outFormat, nullptr, m_fileName.substr(0, 1023).c_str());
    LVASSERT(m_avFormatContext != nullptr, "Memory error");
    if (m_avFormatContext == nullptr)
        return false;
    // The format context owns its streams, which is why Release only clears these pointers.
    m_video_avstream = AV().avformat_new_stream(m_avFormatContext, nullptr);
    LVASSERT(m_video_avstream != nullptr, "Could not alloc video stream");
    if (m_video_avstream == nullptr)
        return false;
    m_video_avstream->id = 0;
    m_audio_avstream = AV().avformat_new_stream(m_avFormatContext, nullptr);
    LVASSERT(m_audio_avstream != nullptr, "Could not alloc audio stream");
    if (m_audio_avstream == nullptr)
        return false;
    m_audio_avstream->id = 1;
    if (!OpenVideo(videoCodec) || !OpenAudio(audioCodec))
        return false;

    AV().av_dump_format(m_avFormatContext, 0, m_fileName.c_str(), 1);
    int result = AV().avio_open(&m_avFormatContext->pb, m_fileName.c_str(), AVIO_FLAG_WRITE);
    LVASSERT(result == 0, "Cannot open file");
    if (result != 0)
        return false;
    // Set before the header is written, so that a failing header also gets the file removed.
    m_fileOpened = true;
    m_avFormatContext->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // Writing the header may replace the time bases set on the streams. Encode therefore converts
    // from the encoder's base to the stream's base for each packet.
    result = AV().avformat_write_header(m_avFormatContext, nullptr);
    LVASSERT(result >= 0, "Cannot write header");
    if (result < 0)
        return false;
    // Finalise depends on this: a trailer is valid only after a header.
    m_headerWritten = true;

    m_videoFrame = AV().av_frame_alloc();
    m_audioFrame = AV().av_frame_alloc();
    m_sampleFrame = AV().av_frame_alloc();
    m_packet = AV().av_packet_alloc();
    LVASSERT(m_audioFrame, "Could not allocate audio frame");
    if (m_videoFrame == nullptr || m_audioFrame == nullptr || m_sampleFrame == nullptr || m_packet == nullptr)
        return false;
    m_videoFrame->format = AV_PIX_FMT_YUV420P;
    m_videoFrame->width = m_captureSize.x;
    m_videoFrame->height = m_captureSize.y;
    // The buffer is sized from the format, width and height, so these must be set first.
    if (AV().av_frame_get_buffer(m_videoFrame, 0) < 0)
        return false;
    // Input and output have the same size, so this context only converts RGB to YUV. Pictures with
    // alpha get a context of their own in OnFrame.
    m_scaler = AV().sws_getContext(m_captureSize.x, m_captureSize.y, AV_PIX_FMT_RGB24, m_captureSize.x, m_captureSize.y,
                              AV_PIX_FMT_YUV420P, SWS_BICUBLIN, nullptr, nullptr, nullptr);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // Rate and channel count are the same on both sides; only 16-bit integers become planar
    // floats, so as many samples come out as go in.
    result = AV().swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_FLTP, m_audioCodec->sample_rate, &mono,
                                 AV_SAMPLE_FMT_S16, SAMPLE_RATE, 0, nullptr);
    if (m_scaler == nullptr || result < 0 || AV().swr_init(m_resampler) < 0)
        return false;
    // What PushAudioBuffer leaves over is always shorter than one encoder frame of two bytes per
    // sample, so it fits in here.
    m_carry.assign(size_t(std::max(1, m_audioCodec->frame_size)) * BLOCK_BYTES, 0);
    m_audioFrame->format = AV_SAMPLE_FMT_FLTP;
    m_audioFrame->sample_rate = m_audioCodec->sample_rate;
    AV().av_channel_layout_copy(&m_audioFrame->ch_layout, &mono);
    return true;
}

bool KeyFrameCaptureReceiver::OpenVideo(const AVCodec* codec)
{
    m_videoCodec = AV().avcodec_alloc_context3(codec);
    if (m_videoCodec == nullptr)
        return false;
    m_videoCodec->bit_rate = VideoBitRate(ConfigManager::GetFloatVariable("captureBitRateMbps"));
    m_videoCodec->width = m_captureSize.x;
    m_videoCodec->height = m_captureSize.y;
    // One tick is one picture, which lets OnFrame use its picture count as the time stamp.
    m_videoCodec->time_base = AVRational{1, m_frameRate};
    m_videoCodec->framerate = AVRational{m_frameRate, 1};
    m_video_avstream->time_base = m_videoCodec->time_base;
    m_videoCodec->gop_size = 10;
    m_videoCodec->pix_fmt = AV_PIX_FMT_YUV420P;
    m_videoCodec->max_b_frames = 1;
    // Containers with this flag, MP4 among them, keep the codec's parameter sets in the file
    // header. The encoder must know this before it is opened.
    if ((m_avFormatContext->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        m_videoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These are private options of the encoder and must be set before it opens. The results are
    // ignored, so an encoder without one of them keeps its own default.
    AV().av_opt_set(m_videoCodec->priv_data, "preset", "fast", 0);
    AV().av_opt_set(m_videoCodec->priv_data, "tune", "zerolatency", 0);
    AV().av_opt_set(m_videoCodec->priv_data, "qp", "18", 0);
    int result = AV().avcodec_open2(m_videoCodec, codec, nullptr);
    LVASSERT(result == 0, "Could not open video codec");
    if (result != 0)
        return false;
    // Copied after opening, since only then has the encoder filled in its final parameters and
    // header data.
    return AV().avcodec_parameters_from_context(m_video_avstream->codecpar, m_videoCodec) >= 0;
}

bool KeyFrameCaptureReceiver::OpenAudio(const AVCodec* codec)
{
    m_audioCodec = AV().avcodec_alloc_context3(codec);
    if (m_audioCodec == nullptr)
        return false;
    m_audioCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_audioCodec->bit_rate = AUDIO_BIT_RATE;
    m_audioCodec->sample_rate = SAMPLE_RATE;
    AV().av_channel_layout_default(&m_audioCodec->ch_layout, 1);
    // Stamped in samples: a frame's place in time is exact (a frame-rate base would round
    // every encoder frame to whole video frames and make stamps collide).
    m_audioCodec->time_base = AVRational{1, SAMPLE_RATE};
    m_audio_avstream->time_base = m_audioCodec->time_base;
    m_audioCodec->profile = FF_PROFILE_AAC_LOW;
    m_audioCodec->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if ((m_avFormatContext->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        m_audioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = AV().avcodec_open2(m_audioCodec, codec, nullptr);
    LVASSERT(result == 0, "Could not open audio codec");
    if (result != 0)
        return false;
    return AV().avcodec_parameters_from_context(m_audio_avstream->codecpar, m_audioCodec) >= 0;
}

// Samples per channel in one encoder frame; 0 when the encoder was not opened or the receiver has
// failed.
int KeyFrameCaptureReceiver::GetAudioFrameSize() const
{
    return m_audioCodec != nullptr && !m_failed ? m_audioCodec->frame_size : 0;
}

// Sends one frame to the encoder and writes every packet that is ready; a null frame drains the
// encoder. False means only that writing to the file failed, which callers answer by giving up the
// whole video.
bool KeyFrameCaptureReceiver::Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, bool audio)
{
    int ret = AV().avcodec_send_frame(codec, frame);
    if (ret == AVERROR_EOF)
        return true;
    if (ret < 0)
    {
        if (audio)
            Print(LOG_ERROR, "Failed to encode audio\nFile:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        // An encoder error loses this picture (or block) only.
        return true;
    }
    // Encoders delay and reorder, so one frame can yield no packet, one or several.
    for (;;)
    {
        ret = AV().avcodec_receive_packet(codec, m_packet);
        // No packet yet (the encoder fills its look-ahead) or drained: nothing to write.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
        {
            if (audio)
                Print(LOG_ERROR, "Failed to encode audio\nFile:%s\nline:%d\n", __FILE_NAME__, __LINE__);
            return true;
        }
        // A picture lasts one frame: without its duration the file's edit list would cut the
        // last picture short.
        if (!audio && m_packet->duration == 0)
            m_packet->duration = 1;
        // The duration is converted along with the stamps, so it had to be set in encoder ticks
        // before this. At 30 frames per second and a stream base of 1/15360, stamp 2 becomes 1024.
        AV().av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
        // The muxer picks the track by this index.
        m_packet->stream_index = stream->index;
        if (audio)
        {
            // A guard: stamps in samples never collide, but a duplicate would break the file.
            if (m_packet->dts == m_lastAudioDts)
            {
                AV().av_packet_unref(m_packet);
                continue;
            }
            m_lastAudioDts = m_packet->dts;
        }
        // The muxer takes over the packet's data and may hold it back to interleave both streams
        // by time. The packet is blank afterwards and can be used again.
        ret = AV().av_interleaved_write_frame(m_avFormatContext, m_packet);
        AV().av_packet_unref(m_packet);
        if (audio)
            LVASSERT(ret == 0, "Error writing audio frame");
        else
            LVASSERT(ret == 0, "Error writing video frame");
        if (ret != 0)
            return false;
    }
}

void KeyFrameCaptureReceiver::OnFrame(Raster frame)
{
    if (m_failed)
        return;
    const bool alpha = frame.GetDataType() == Raster::RGBA8;
    // The size must match exactly because the scaler reads m_captureSize.y rows from the raster. A
    // refused or empty picture still advances the clock, but takes no stamp in the file.
    if (!frame.Valid() || (frame.GetDataType() != Raster::RGB8 && !alpha) || frame.GetSize().x != m_captureSize.x ||
        frame.GetSize().y != m_captureSize.y || frame.GetSize().z != 1)
    {
        ++m_skippedFrames;
        return;
    }
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    if (AV().av_frame_make_writable(m_videoFrame) < 0)
    {
        ++m_encodedFrames;
        return;
    }
    // Bottom row first, as GL reads back: start at the last row and step backwards.
    const int stride = int(frame.GetScanLineSizeAligned());
    // With four rows the scaler starts at row 3 and the negative stride leads it to rows 2, 1 and
    // 0, so the picture is stored top row first.
    const uint8_t* source[1] = {frame.GetScanLinePtr(m_captureSize.y - 1, 0)};
    const int strides[1] = {-stride};
    SwsContext* scaler = m_scaler;
    if (alpha)
        scaler = AV().sws_getCachedContext(nullptr, m_captureSize.x, m_captureSize.y, AV_PIX_FMT_RGBA, m_captureSize.x,
                                      m_captureSize.y, AV_PIX_FMT_YUV420P, SWS_BICUBLIN, nullptr, nullptr, nullptr);
    if (scaler != nullptr)
        AV().sws_scale(scaler, source, strides, 0, m_captureSize.y, m_videoFrame->data, m_videoFrame->linesize);
    if (alpha)
        AV().sws_freeContext(scaler);
    m_videoFrame->pts = m_encodedFrames;
    const bool written = Encode(m_videoCodec, m_video_avstream, m_videoFrame, false);
    ++m_encodedFrames;
    if (!written)
        Fail(true);
}

// Encodes up to one encoder frame of 16-bit mono samples. PushAudioBuffer passes full frames; only
// Finalise may pass a shorter one, which the encoder accepts just at the end of the stream.
bool KeyFrameCaptureReceiver::EncodeAudio(const uint8_t* bytes, int sampleCount)
{
    // Dropping the reference also resets the frame's fields, so format, rate, count and layout are
    // set anew before a fresh buffer is requested. Samples that the encoder still holds are not
    // overwritten.
    AV().av_frame_unref(m_sampleFrame);
    m_sampleFrame->format = AV_SAMPLE_FMT_S16;
    m_sampleFrame->sample_rate = SAMPLE_RATE;
    m_sampleFrame->nb_samples = sampleCount;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    AV().av_channel_layout_copy(&m_sampleFrame->ch_layout, &mono);
    int ret = AV().av_frame_get_buffer(m_sampleFrame, 0);
    LVASSERT(ret >= 0, "Error filling audio frame");
    if (ret < 0)
        return false;
    std::memcpy(m_sampleFrame->data[0], bytes, size_t(sampleCount) * 2);
    m_sampleFrame->pts = m_audioSamples;

    AV().av_frame_unref(m_audioFrame);
    m_audioFrame->format = AV_SAMPLE_FMT_FLTP;
    m_audioFrame->sample_rate = m_audioCodec->sample_rate;
    AV().av_channel_layout_copy(&m_audioFrame->ch_layout, &mono);
    m_audioFrame->nb_samples = sampleCount;
    ret = AV().av_frame_get_buffer(m_audioFrame, 0);
    LVASSERT(ret >= 0, "Error filling audio frame");
    if (ret < 0)
        return false;
    const int convertResult = AV().swr_convert(m_resampler, m_audioFrame->data, sampleCount,
                                          const_cast<const uint8_t**>(m_sampleFrame->data), sampleCount);
    LVASSERT(convertResult >= 0, "Audio format conversion failed");
    if (convertResult < 0)
        return false;
    m_audioFrame->nb_samples = convertResult;
    // Stamps count samples: frames of 1024 get 0, 1024, 2048. The count moves on before encoding,
    // so a block lost to an encoder error does not shift the sound after it.
    m_audioFrame->pts = m_audioSamples;
    m_audioSamples += convertResult;
    return Encode(m_audioCodec, m_audio_avstream, m_audioFrame, true);
}

// Cuts blocks of any length into encoder frames and carries the rest to the next call. With frames
// of 1024 samples (2048 bytes), blocks of 2708 bytes leave 660, 1320 and 1980 bytes; the fourth
// makes 4688, which gives two frames and leaves 592.
void KeyFrameCaptureReceiver::PushAudioBuffer(const uint8_t* bytes, int count)
{
    if (m_failed || bytes == nullptr || count <= 0)
        return;
    const size_t frameBytes = size_t(m_audioCodec->frame_size) * 2;
    // The carry buffer holds a frame's worth of leftovers; a block larger than it is taken
    // straight from the caller's bytes after the carry is completed.
    const uint8_t* data = bytes;
    size_t length = size_t(count);
    std::vector<uint8_t> joined;
    if (m_carryBytes != 0)
    {
        joined.reserve(m_carryBytes + length);
        joined.assign(m_carry.begin(), m_carry.begin() + m_carryBytes);
        joined.insert(joined.end(), bytes, bytes + length);
        data = joined.data();
        length = joined.size();
    }
    size_t at = 0;
    while (length - at >= frameBytes)
    {
        if (!EncodeAudio(data + at, int(frameBytes / 2)))
        {
            // Fail frees the encoder and the carry buffer, so nothing below may run after it.
            Fail(true);
            return;
        }
        at += frameBytes;
    }
    const size_t rest = length - at;
    if (rest > 0)
        std::memmove(m_carry.data(), data + at, rest);
    m_carryBytes = uint16_t(rest);
}

float KeyFrameCaptureReceiver::GetCurrentTime()
{
    // Skipped pictures count as well: 45 encoded and 15 skipped at 30 per second give 2.0 seconds.
    // The manager drives the key frames or the narration from this value.
    return float(double(m_encodedFrames + m_skippedFrames) / double(m_frameRate));
}

bool KeyFrameCaptureReceiver::IsFinished()
{
    if (m_failed)
        return true;
    if (m_duration == NO_LIMIT_SECONDS)
        return false;
    // The comparison is strict, so the picture at the end time is included: 2 seconds at 30 per
    // second finish after 61 pictures, not 60.
    return float(m_encodedFrames + m_skippedFrames) > float(m_frameRate) * m_duration;
}

// Holds the capture back while meshes load, or while user slot 0 has an avatar address but no
// avatar yet. No picture is taken meanwhile, so the clock stands still.
bool KeyFrameCaptureReceiver::IsReady()
{
    if (m_core == nullptr)
        return true;
    // The cast gives null for a project of another kind, which counts as not loading.
    if (LoadsMeshes(dynamic_cast<VoxelProject*>(m_core->GetProject())) || LoadsMeshes(m_core->GetAttachedProject()))
        return false;
    const AvatarManager* avatars = m_core->GetAvatarManager();
    if (avatars != nullptr && avatars->HasUserAvatar(0))
        return true;
    const StateSync::WorldState* world = m_core->GetWorldState();
    if (world == nullptr)
        return true;
    std::vector<std::string> addresses;
    world->GetSection(StateSync::WorldState::SECTION_USER_AVATAR_URLS, addresses);
    return addresses.empty() || addresses.front().empty();
}

void KeyFrameCaptureReceiver::Finalise()
{
    if (!m_headerWritten)
        return;
    // The last partial audio frame goes out short; then both encoders give up what they
    // still hold, and only then the trailer.
    bool ok = true;
    // The carry is in bytes and the encoder counts samples: 1980 bytes are 990 samples.
    if (m_carryBytes != 0)
        ok = EncodeAudio(m_carry.data(), m_carryBytes / 2);
    m_carryBytes = 0;
    // A null frame tells the encoder that no more input follows. Once a step has failed, the later
    // ones are skipped and the result is treated like a failed trailer.
    ok = ok && Encode(m_videoCodec, m_video_avstream, nullptr, false);
    ok = ok && Encode(m_audioCodec, m_audio_avstream, nullptr, true);
    const int trailer = ok ? AV().av_write_trailer(m_avFormatContext) : -1;
    LVASSERT(trailer == 0, "Cannot write trailer");
    if (trailer != 0)
        Fail(true);
}

void KeyFrameCaptureReceiver::Fail(bool removeFile)
{
    if (!m_failed)
        Print(LOG_ERROR, "The video %s cannot be written\nFile:%s\nline:%d\n", m_fileName.c_str(), __FILE_NAME__,
              __LINE__);
    // Set before anything is freed; from here on OnFrame and PushAudioBuffer return before they
    // touch the released objects.
    m_failed = true;
    // Closes the file before it is removed, since some systems refuse to delete an open one.
    Release();
    // Only a file this writer made is removed (a path it could not open is someone else's).
    if (removeFile && m_fileOpened)
    {
        std::error_code error;
        fs::remove(m_fileName, error);
        m_fileOpened = false;
    }
}

// Can run on a half-opened receiver and more than once, because the library's free functions
// accept null and each pointer is cleared.
void KeyFrameCaptureReceiver::Release()
{
    // Without the libraries nothing of theirs was made.
    if (LibAV::Load() == nullptr)
        return;
    AV().avcodec_free_context(&m_videoCodec);
    AV().avcodec_free_context(&m_audioCodec);
    if (m_avFormatContext != nullptr)
    {
        // Freeing the format context does not close its file, so that must happen first.
        if (m_avFormatContext->pb != nullptr)
            AV().avio_closep(&m_avFormatContext->pb);
        AV().avformat_free_context(m_avFormatContext);
        m_avFormatContext = nullptr;
    }
    m_video_avstream = nullptr;
    m_audio_avstream = nullptr;
    AV().av_frame_free(&m_videoFrame);
    AV().av_frame_free(&m_audioFrame);
    AV().av_frame_free(&m_sampleFrame);
    AV().av_packet_free(&m_packet);
    AV().sws_freeContext(m_scaler);
    m_scaler = nullptr;
    AV().swr_free(&m_resampler);
    m_carry.clear();
    m_carry.shrink_to_fit();
}
