/*
 * Decodes one media file on demand, on the caller's thread, into two queues: RGBA pictures with
 * their times, and interleaved 16-bit stereo. One packet pump fills both, so asking for pictures
 * also decodes the sound lying between them, and the reverse; a capped queue drops its oldest
 * entries when the other side runs ahead. Opening and rewinding share the same opening step, and
 * the release step brings the state back to where that step can run again. The file state has no
 * lock, so calls on one file must not overlap.
 */
#include "platform/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace qz {

namespace {

constexpr int64_t kMaxPixels = 4096LL * 4096LL;   // a bigger picture is refused
constexpr size_t kMaxQueuedPictures = 8;          // decoded ahead of time; older ones are dropped
constexpr int kMaxPacketsPerCall = 4096;          // a bound on the work of one call
constexpr double kMaxQueuedAudioSeconds = 10.0;

struct Picture {
  double seconds = 0.0;
  std::vector<uint8_t> rgba;
};

}  // namespace

// Both stream indexes stay -1 unless their decoder opened, and the public functions test them to
// learn what can be played.
struct MediaFile {
  std::string path;
  int32_t audioRate = 44100;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  int videoStream = -1;
  int audioStream = -1;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  double startSeconds = 0.0;  // the container's first time stamp: times count from it
  bool audioTaken = false;    // sound nobody takes does not hold the end back
  // Set once no packet is left to read; `drained` follows when the decoders have also given up the
  // frames they held back.
  bool demuxEnded = false;
  bool drained = false;
  std::deque<Picture> pictures;
  std::deque<int16_t> sound;  // interleaved stereo
  MediaInfo info;
};

namespace {

void QuietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The caller owns the context returned. Null means there is no decoder or it would not open; Open
// then carries on without that stream.
AVCodecContext* OpenDecoder(AVFormatContext* format, int stream) {
  const AVCodecParameters* par = format->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  ctx->thread_count = 1;
  if (avcodec_parameters_to_context(ctx, par) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

// Frees whatever Open got as far as making, so it also serves a half-opened file. `path` and
// `audioRate` stay, because a rewind opens the file again from them.
void Release(MediaFile& m) {
  if (m.scaler) sws_freeContext(m.scaler);
  if (m.resampler) swr_free(&m.resampler);
  if (m.video) avcodec_free_context(&m.video);
  if (m.audio) avcodec_free_context(&m.audio);
  if (m.format) avformat_close_input(&m.format);
  if (m.packet) av_packet_free(&m.packet);
  if (m.frame) av_frame_free(&m.frame);
  // sws_freeContext takes the pointer by value, unlike the frees that take an address, so it is
  // cleared by hand; otherwise sws_getCachedContext would be given a freed context after a rewind.
  m.scaler = nullptr;
  m.videoStream = m.audioStream = -1;
  m.demuxEnded = m.drained = m.audioTaken = false;
  m.pictures.clear();
  m.sound.clear();
}

// On failure the pieces already made stay in `m` for Release, and both stream indexes are still
// -1.
bool Open(MediaFile& m) {
  QuietLibrary();
  if (avformat_open_input(&m.format, m.path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(m.format, nullptr) < 0) return false;
  m.packet = av_packet_alloc();
  m.frame = av_frame_alloc();
  if (!m.packet || !m.frame) return false;
  const int v = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v >= 0) {
    const AVCodecParameters* par = m.format->streams[v]->codecpar;
    // The product is taken in 64 bits so that it cannot overflow. 8192 x 2048 is exactly the limit
    // and passes; 5000 x 4000 is refused, and the file then plays as sound only.
    if (par->width > 0 && par->height > 0 &&
        static_cast<int64_t>(par->width) * par->height <= kMaxPixels) {
      m.video = OpenDecoder(m.format, v);
      if (m.video) m.videoStream = v;
    }
  }
  const int a = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (a >= 0) {
    m.audio = OpenDecoder(m.format, a);
    if (m.audio) m.audioStream = a;
  }
  if (m.videoStream < 0 && m.audioStream < 0) return false;
  m.info.hasVideo = m.videoStream >= 0;
  m.info.hasAudio = m.audioStream >= 0;
  m.info.width = m.video ? m.video->width : 0;
  m.info.height = m.video ? m.video->height : 0;
  m.startSeconds = m.format->start_time != AV_NOPTS_VALUE ? m.format->start_time / static_cast<double>(AV_TIME_BASE) : 0.0;
  m.info.seconds = m.format->duration > 0 ? m.format->duration / static_cast<double>(AV_TIME_BASE) : 0.0;
  return true;
}

void TakePicture(MediaFile& m, AVFrame* f) {
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxPixels) return;
  // Reuses the scaler while size and pixel format stay the same and replaces it when a frame
  // arrives with others.
  m.scaler = sws_getCachedContext(m.scaler, w, h, static_cast<AVPixelFormat>(f->format), w, h,
                                  AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m.scaler) return;
  Picture p;
  const AVRational base = m.format->streams[m.videoStream]->time_base;
  const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  // With a time base of 1/90000, a stamp of 216000 and a start of 1.4 s this gives 2.4 - 1.4 = 1.0
  // s. A frame without a stamp counts as time 0.
  p.seconds = pts != AV_NOPTS_VALUE ? pts * av_q2d(base) - m.startSeconds : 0.0;
  p.rgba.resize(static_cast<size_t>(w) * h * 4);
  uint8_t* dst[4] = {p.rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {w * 4, 0, 0, 0};
  sws_scale(m.scaler, f->data, f->linesize, 0, h, dst, dstStride);
  m.info.width = w;
  m.info.height = h;
  if (m.pictures.size() >= kMaxQueuedPictures) m.pictures.pop_front();
  m.pictures.push_back(std::move(p));
}

void TakeSound(MediaFile& m, AVFrame* f) {
  // The resampler is made from the first decoded frame, which carries the real sample format and
  // rate, and is kept until Release.
  if (!m.resampler) {
    AVChannelLayout in{};
    if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_copy(&in, &f->ch_layout);
    } else {
      av_channel_layout_default(&in, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 2);
    }
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    const int ok = swr_alloc_set_opts2(&m.resampler, &out, AV_SAMPLE_FMT_S16, m.audioRate, &in,
                                       static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (ok < 0 || swr_init(m.resampler) < 0) {
      // This also nulls the pointer, so the next frame tries again.
      swr_free(&m.resampler);
      return;
    }
  }
  // An upper bound that includes samples the resampler still holds; `got` may be smaller, and only
  // that many are queued.
  const int capacity = swr_get_out_samples(m.resampler, f->nb_samples);
  if (capacity <= 0) return;
  std::vector<int16_t> buffer(static_cast<size_t>(capacity) * 2);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buffer.data())};
  const int got = swr_convert(m.resampler, out, capacity, const_cast<const uint8_t**>(f->extended_data),
                              f->nb_samples);
  if (got <= 0) return;
  m.sound.insert(m.sound.end(), buffer.begin(), buffer.begin() + 2 * got);
  // At 44100 Hz this is 882000 values. Additions, removals and the limit are all even, so left and
  // right never swap places.
  const size_t limit = static_cast<size_t>(kMaxQueuedAudioSeconds * m.audioRate) * 2;
  if (m.sound.size() > limit) m.sound.erase(m.sound.begin(), m.sound.begin() + (m.sound.size() - limit));
}

// One packet may yield no frame or several. Taking them until the decoder has none left makes room
// for the next packet.
void Drain(MediaFile& m, AVCodecContext* ctx) {
  while (avcodec_receive_frame(ctx, m.frame) == 0) {
    if (ctx == m.video) TakePicture(m, m.frame);
    else TakeSound(m, m.frame);
    av_frame_unref(m.frame);
  }
}

// Reads and decodes one packet; at the end of the file, flushes the decoders once.
void Pump(MediaFile& m) {
  if (m.drained) return;
  if (!m.demuxEnded) {
    // A read error is treated like the end of the file: what was decoded so far still plays out.
    if (av_read_frame(m.format, m.packet) < 0) {
      m.demuxEnded = true;
    } else {
      AVCodecContext* ctx = m.packet->stream_index == m.videoStream   ? m.video
                            : m.packet->stream_index == m.audioStream ? m.audio
                                                                      : nullptr;
      if (ctx && avcodec_send_packet(ctx, m.packet) >= 0) Drain(m, ctx);
      av_packet_unref(m.packet);
      return;
    }
  }
  for (AVCodecContext* ctx : {m.video, m.audio}) {
    if (!ctx) continue;
    // A null packet tells the decoder to hand out the frames it has kept back for reordering.
    avcodec_send_packet(ctx, nullptr);
    Drain(m, ctx);
  }
  m.drained = true;
}

}  // namespace

MediaFile* MediaFileOpen(const std::string& path, int32_t audioRate) {
  auto* m = new MediaFile;
  m->path = path;
  m->audioRate = audioRate > 0 ? audioRate : 44100;
  if (!Open(*m)) {
    MediaFileClose(m);
    return nullptr;
  }
  return m;
}

void MediaFileClose(MediaFile* m) {
  if (!m) return;
  Release(*m);
  delete m;
}

MediaInfo MediaFileInfo(const MediaFile* m) { return m ? m->info : MediaInfo{}; }

bool MediaFileVideoAt(MediaFile* m, double seconds, std::vector<uint8_t>& rgba, int32_t& width,
                      int32_t& height) {
  if (!m || m->videoStream < 0) return false;
  // Only a queued picture later than `seconds` proves that the newest due one is known. With
  // pictures at 0.96, 1.00 and 1.04 and 1.00 asked for, decoding stops at 1.04, the one at 1.00 is
  // returned and 1.04 stays queued.
  for (int i = 0; i < kMaxPacketsPerCall && !m->drained; ++i) {
    if (!m->pictures.empty() && m->pictures.back().seconds > seconds) break;
    Pump(*m);
  }
  bool fresh = false;
  // Older due pictures are passed over. With none due, `rgba` and the size keep their earlier
  // values.
  while (!m->pictures.empty() && m->pictures.front().seconds <= seconds) {
    rgba = std::move(m->pictures.front().rgba);
    m->pictures.pop_front();
    fresh = true;
  }
  if (fresh) {
    width = m->info.width;
    height = m->info.height;
  }
  return fresh;
}

int32_t MediaFileAudio(MediaFile* m, int16_t* stereo, int32_t frames) {
  if (frames <= 0) return 0;
  int32_t got = 0;
  if (m && m->audioStream >= 0) {
    m->audioTaken = true;
    const size_t want = static_cast<size_t>(frames) * 2;
    for (int i = 0; i < kMaxPacketsPerCall && !m->drained && m->sound.size() < want; ++i) Pump(*m);
    const size_t take = std::min(want, m->sound.size());
    std::copy(m->sound.begin(), m->sound.begin() + take, stereo);
    m->sound.erase(m->sound.begin(), m->sound.begin() + take);
    got = static_cast<int32_t>(take / 2);
  }
  // Also reached with no file or no sound. When 1024 frames are asked for and 600 are left, the
  // last 424 are zeros and 600 is returned.
  std::fill(stereo + 2 * got, stereo + 2 * frames, int16_t{0});
  return got;
}

bool MediaFileEnded(const MediaFile* m) {
  if (!m || (m->videoStream < 0 && m->audioStream < 0)) return true;  // closed, or a rewind failed
  return m->drained && m->pictures.empty() && (m->sound.empty() || !m->audioTaken);
}

// Opens the file anew instead of seeking, which also empties the queues and forgets that sound was
// taken. After a failure `m` is still the caller's to close, and MediaFileEnded reports true.
bool MediaFileRewind(MediaFile* m) {
  if (!m) return false;
  Release(*m);
  return Open(*m);
}

}  // namespace qz
