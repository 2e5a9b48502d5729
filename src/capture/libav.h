#pragma once
// The audio and video encoding libraries, loaded when a take or a video is first written.
// Linked as usual they bring well over a hundred shared libraries (every codec's own) into
// every program that starts the engine, and binding them cost each start about as much
// processor time as everything else it loads; most runs never encode.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace LibAV
{

// Every function of the libraries the engine calls.
#define LV_LIBAV_FUNCTIONS(X)                                                                                          \
    X(av_channel_layout_copy)                                                                                          \
    X(av_channel_layout_default)                                                                                       \
    X(av_dump_format)                                                                                                  \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_get_buffer)                                                                                             \
    X(av_frame_make_writable)                                                                                          \
    X(av_frame_unref)                                                                                                  \
    X(av_guess_format)                                                                                                 \
    X(av_interleaved_write_frame)                                                                                      \
    X(av_opt_set)                                                                                                      \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_free)                                                                                                  \
    X(av_packet_rescale_ts)                                                                                            \
    X(av_packet_unref)                                                                                                 \
    X(av_write_trailer)                                                                                                \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_find_encoder)                                                                                            \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_parameters_from_context)                                                                                 \
    X(avcodec_receive_packet)                                                                                          \
    X(avcodec_send_frame)                                                                                              \
    X(avformat_alloc_output_context2)                                                                                  \
    X(avformat_free_context)                                                                                           \
    X(avformat_new_stream)                                                                                             \
    X(avformat_write_header)                                                                                           \
    X(avio_closep)                                                                                                     \
    X(avio_open)                                                                                                       \
    X(swr_alloc_set_opts2)                                                                                             \
    X(swr_convert)                                                                                                     \
    X(swr_free)                                                                                                        \
    X(swr_init)                                                                                                        \
    X(sws_freeContext)                                                                                                 \
    X(sws_getCachedContext)                                                                                            \
    X(sws_getContext)                                                                                                  \
    X(sws_scale)

struct Functions
{
#define LV_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
    LV_LIBAV_FUNCTIONS(LV_LIBAV_MEMBER)
#undef LV_LIBAV_MEMBER
};

// The libraries' functions, loaded on the first call; null when a library or one of the
// functions is missing (said once in the log). Safe to call from any thread.
const Functions* Load();
// The loaded functions. REQUIRES: Load() returned them (the caller checked it before its
// first call into the libraries).
inline const Functions& AV()
{
    return *Load();
}

} // namespace LibAV
