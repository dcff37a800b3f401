/*
 * Turns RGBA frames and interleaved 16-bit stereo sound into one compressed video file through the
 * FFmpeg libraries. VideoEncodeOpen builds the whole chain (temporary file, codecs, converters,
 * container header) in one VideoEncoder, which the later calls share. Pictures are converted and
 * go straight to their encoder, while sound passes through a queue that cuts it into frames of the
 * encoder's size; both end in WritePackets, which interleaves them into the container.
 * VideoEncodeFinish must follow the last frame and sample, to flush the encoders and give the file
 * its real name. VideoEncodeClose frees everything.
 */
#include "platform/video_encode.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "common/output_file.h"

namespace qz {

// Pointers stay null until their opening step has run, so VideoEncodeClose can release a
// half-built encoder. A null `audio` is also the test for a video without sound.
struct VideoEncoder {
  AVFormatContext* format = nullptr;
  OutputFile output;  // the temporary file the video goes to, renamed when finished
  // True from a successful avio_open until the close, so VideoEncodeFinish and VideoEncodeClose
  // never both close the handle.
  bool fileOpen = false;
  bool headerWritten = false;
  // Set as soon as VideoEncodeFinish starts, even if it then fails; later frames, sound and a
  // second finish are refused.
  bool finished = false;

  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* picture = nullptr;
  // May be odd, while the encoded picture is rounded down to even sizes.
  int inputWidth = 0;    // the size frames come in
  int inputHeight = 0;
  // Also the next picture's pts, since the video time base is one frame.
  int64_t framesAdded = 0;

  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  SwrContext* resampler = nullptr;
  // Holds sound already in the encoder's format and rate, because the resampler's output seldom
  // matches the encoder's frame size.
  AVAudioFifo* fifo = nullptr;
  AVFrame* sound = nullptr;
  int audioFrameSize = 0;       // samples per encoded audio frame
  int64_t audioSamplesSent = 0; // at the encoder's rate, the next frame's pts

  // One packet serves both streams; WritePackets empties it after each write.
  AVPacket* packet = nullptr;
};

namespace {

constexpr int kChannels = 2;
// Used when the opened encoder reports no frame size of its own.
constexpr int kDefaultAudioFrame = 1024;
constexpr int64_t kAudioBitRate = 160000;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Returns false every time, so callers can write `return Fail(...)` or `ok = got >= 0 ||
// Fail(...)`.
bool Fail(std::string& error, const std::string& what, int code) {
  error = what + ": " + AvError(code);
  return false;
}

// The encoders to try for the picture, best first: H.264 through x264, any other software H.264
// encoder, then MPEG-4, which every build has.
std::vector<const AVCodec*> VideoCandidates() {
  std::vector<const AVCodec*> list;
  auto add = [&](const AVCodec* codec) {
    // The loop below meets libx264 again, so duplicates are dropped; a null codec is one this
    // FFmpeg build lacks.
    if (codec && std::find(list.begin(), list.end(), codec) == list.end()) list.push_back(codec);
  };
  add(avcodec_find_encoder_by_name("libx264"));
  void* it = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&it)) {
    if (codec->id == AV_CODEC_ID_H264 && av_codec_is_encoder(codec) &&
        !(codec->capabilities & AV_CODEC_CAP_HARDWARE))
      add(codec);
  }
  add(avcodec_find_encoder(AV_CODEC_ID_MPEG4));
  return list;
}

// The order is the preference: OpenAudio keeps the first one that the container accepts and that
// opens. Names this build lacks are left out.
std::vector<const AVCodec*> AudioCandidates() {
  std::vector<const AVCodec*> list;
  for (const char* name : {"aac", "libfdk_aac", "libmp3lame", "libopus", "mp2"})
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name)) list.push_back(codec);
  return list;
}

// A null list means the encoder does not say what it takes. Without 4:2:0 its first format is
// used, and the scaler is later set up for whichever was picked.
AVPixelFormat PickPixelFormat(const AVCodec* codec) {
  if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_YUV420P) return *f;
  return codec->pix_fmts[0];
}

// Prefers planar float in the same way; the resampler is set up to deliver the format chosen here.
AVSampleFormat PickSampleFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_FLTP;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_FLTP) return *f;
  return codec->sample_fmts[0];
}

// The wanted rate when the encoder takes it, else the nearest one it takes.
int PickSampleRate(const AVCodec* codec, int wanted) {
  // No list means no stated limit. Otherwise, with 32000, 44100 and 48000 on offer, a wanted 22050
  // gives 32000, the closest at 9950 away; on a tie the earlier entry stays.
  if (!codec->supported_samplerates) return wanted;
  int best = codec->supported_samplerates[0];
  for (const int* r = codec->supported_samplerates; *r != 0; ++r)
    if (std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
  return best;
}

// Takes out every packet the encoder has ready, which may be none or several for one frame sent.
bool WritePackets(VideoEncoder& enc, AVCodecContext* codec, AVStream* stream, std::string& error) {
  for (;;) {
    const int got = avcodec_receive_packet(codec, enc.packet);
    // Both are normal ends: EAGAIN means the encoder wants more input, EOF that a flush is
    // complete.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return Fail(error, "encoding failed", got);
    // Every picture lasts one frame, the last one too, so the file's length is frames / rate.
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && enc.packet->duration == 0) enc.packet->duration = 1;
    // The encoder counts in its own time base, but writing the header may have changed the
    // stream's. With 1/30 and 1/15360, pts 3 becomes 1536.
    av_packet_rescale_ts(enc.packet, codec->time_base, stream->time_base);
    enc.packet->stream_index = stream->index;
    const int wrote = av_interleaved_write_frame(enc.format, enc.packet);
    av_packet_unref(enc.packet);
    if (wrote < 0) return Fail(error, "writing failed", wrote);
  }
}

// Sends one frame and collects the results at once, so the encoder has room for the next send. A
// null frame starts the flush, after which the encoder takes no more frames.
bool Encode(VideoEncoder& enc, AVCodecContext* codec, AVStream* stream, const AVFrame* frame, std::string& error) {
  const int sent = avcodec_send_frame(codec, frame);
  // Flushing an encoder that is already flushed gives EOF, which is no failure.
  if (sent < 0 && !(sent == AVERROR_EOF && !frame)) return Fail(error, "encoding failed", sent);
  return WritePackets(enc, codec, stream, error);
}

bool OpenVideo(VideoEncoder& enc, const VideoEncodeDesc& desc, std::string& error) {
  // 4:2:0 pictures need even sizes.
  const int width = std::max(2, desc.width & ~1);
  // Clearing the lowest bit rounds down: 1081 rows become 1080 and the last one is left out.
  const int height = std::max(2, desc.height & ~1);
  // Some containers, MP4 among them, keep the codec headers once in the file's header instead of
  // in the packets. The encoder has to know this before it is opened.
  const bool globalHeader = enc.format->oformat->flags & AVFMT_GLOBALHEADER;
  std::string tried;
  for (const AVCodec* codec : VideoCandidates()) {
    // Only a clear yes (1) counts; zero and the negative "not known" answers both skip the codec.
    if (avformat_query_codec(enc.format->oformat, codec->id, FF_COMPLIANCE_NORMAL) != 1) continue;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) break;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = PickPixelFormat(codec);
    // One tick is one frame: at 30000/1001 frames per second a tick lasts 1001/30000 s, and pts
    // simply counts pictures.
    ctx->time_base = AVRational{desc.rateDen, desc.rateNum};
    ctx->framerate = AVRational{desc.rateNum, desc.rateDen};
    ctx->sample_aspect_ratio = AVRational{1, 1};
    // Allows about two seconds between key frames, which bounds how far a player must decode after
    // a seek: 30/1 gives 60, 30000/1001 gives 59.
    ctx->gop_size = std::clamp(2 * desc.rateNum / std::max(1, desc.rateDen), 1, 600);
    // Zero lets the library choose the number of threads.
    ctx->thread_count = 0;
    // These four only label the stream. They must agree with the conversion set up for the scaler
    // below, or players show shifted colours.
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (codec->id == AV_CODEC_ID_H264) {
      // An encoder that does not know these options leaves them in the dictionary and still opens,
      // so other H.264 encoders can be tried with them too.
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set_int(&options, "crf", std::clamp(desc.crf, 0, 51), 0);
    } else {
      // A fixed quantiser: the default bit rate would smear every picture.
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      // The field is in lambda units, hence the factor on quantiser 3.
      ctx->global_quality = FF_QP2LAMBDA * 3;
    }
    const int opened = avcodec_open2(ctx, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
      // Every refusal is collected, so if no encoder opens the error names each one with its
      // reason.
      tried += std::string(tried.empty() ? "" : ", ") + codec->name + " (" + AvError(opened) + ")";
      avcodec_free_context(&ctx);
      continue;
    }
    enc.video = ctx;
    break;
  }
  if (!enc.video) {
    error = "no video encoder could be opened" + (tried.empty() ? std::string() : ": " + tried);
    return false;
  }
  enc.videoStream = avformat_new_stream(enc.format, nullptr);
  if (!enc.videoStream) return Fail(error, "cannot add the video stream", AVERROR(ENOMEM));
  enc.videoStream->time_base = enc.video->time_base;
  enc.videoStream->avg_frame_rate = enc.video->framerate;
  // Must come after avcodec_open2, because opening fills in the codec headers that the container
  // stores.
  const int copied = avcodec_parameters_from_context(enc.videoStream->codecpar, enc.video);
  if (copied < 0) return Fail(error, "cannot describe the video stream", copied);

  // Both sizes are equal, so only the pixel format changes and nothing is scaled.
  enc.scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, enc.video->pix_fmt,
                              SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!enc.scaler) return Fail(error, "no picture converter", AVERROR(EINVAL));
  // RGB in full range to the BT.709 limited range the stream says it holds.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The 1 marks the source as full range, the 0 the target as limited: black goes from 0 to luma
  // 16, white from 255 to 235. Brightness 0 and the two 1 << 16 (1.0 in fixed point) leave the
  // picture otherwise unchanged.
  sws_setColorspaceDetails(enc.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

  enc.picture = av_frame_alloc();
  if (!enc.picture) return Fail(error, "out of memory", AVERROR(ENOMEM));
  enc.picture->format = enc.video->pix_fmt;
  enc.picture->width = width;
  enc.picture->height = height;
  // Needs the format and size set above; 0 leaves the alignment to the library.
  const int got = av_frame_get_buffer(enc.picture, 0);
  if (got < 0) return Fail(error, "out of memory", got);
  return true;
}

// Picks an encoder as OpenVideo does, then sets up the converter and queue that feed it. Called
// only when the description has a non-zero audio rate.
bool OpenAudio(VideoEncoder& enc, const VideoEncodeDesc& desc, std::string& error) {
  const bool globalHeader = enc.format->oformat->flags & AVFMT_GLOBALHEADER;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  std::string tried;
  for (const AVCodec* codec : AudioCandidates()) {
    if (avformat_query_codec(enc.format->oformat, codec->id, FF_COMPLIANCE_NORMAL) != 1) continue;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) break;
    ctx->sample_fmt = PickSampleFormat(codec);
    ctx->sample_rate = PickSampleRate(codec, desc.audioRate);
    av_channel_layout_copy(&ctx->ch_layout, &stereo);
    ctx->bit_rate = kAudioBitRate;
    // One tick is one sample, so the pts of a sound frame is the number of samples sent before it.
    ctx->time_base = AVRational{1, ctx->sample_rate};
    if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(ctx, codec, nullptr);
    if (opened < 0) {
      tried += std::string(tried.empty() ? "" : ", ") + codec->name + " (" + AvError(opened) + ")";
      avcodec_free_context(&ctx);
      continue;
    }
    enc.audio = ctx;
    break;
  }
  if (!enc.audio) {
    error = "no audio encoder could be opened" + (tried.empty() ? std::string() : ": " + tried);
    return false;
  }
  enc.audioStream = avformat_new_stream(enc.format, nullptr);
  if (!enc.audioStream) return Fail(error, "cannot add the audio stream", AVERROR(ENOMEM));
  enc.audioStream->time_base = enc.audio->time_base;
  const int copied = avcodec_parameters_from_context(enc.audioStream->codecpar, enc.audio);
  if (copied < 0) return Fail(error, "cannot describe the audio stream", copied);

  // The output side comes first, then the input: 16-bit interleaved stereo at the caller's rate.
  const int made = swr_alloc_set_opts2(&enc.resampler, &enc.audio->ch_layout, enc.audio->sample_fmt,
                                       enc.audio->sample_rate, &stereo, AV_SAMPLE_FMT_S16,
                                       desc.audioRate, 0, nullptr);
  if (made < 0) return Fail(error, "no sound converter", made);
  const int inited = swr_init(enc.resampler);
  if (inited < 0) return Fail(error, "no sound converter", inited);

  enc.audioFrameSize = enc.audio->frame_size > 0 ? enc.audio->frame_size : kDefaultAudioFrame;
  // Only a starting size; the queue grows when more is written.
  enc.fifo = av_audio_fifo_alloc(enc.audio->sample_fmt, kChannels, enc.audioFrameSize * 4);
  enc.sound = av_frame_alloc();
  if (!enc.fifo || !enc.sound) return Fail(error, "out of memory", AVERROR(ENOMEM));
  return true;
}

// Encodes whole audio frames from the queue; `drain` also sends the last, shorter one (padded
// with silence for encoders that take only whole frames).
bool EncodeQueuedAudio(VideoEncoder& enc, bool drain, std::string& error) {
  const bool smallLast = enc.audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
  const bool anySize = enc.audio->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  for (;;) {
    const int queued = av_audio_fifo_size(enc.fifo);
    // Less than a full frame waits for more sound unless draining.
    if (queued <= 0 || (queued < enc.audioFrameSize && !drain)) return true;
    const int take = std::min(queued, enc.audioFrameSize);
    // With frames of 1024 and 2500 samples queued, two go out whole and 452 remain. On draining,
    // an encoder with neither capability gets those 452 followed by 572 of silence.
    const int frameSamples = (take < enc.audioFrameSize && !smallLast && !anySize) ? enc.audioFrameSize : take;
    // The encoder may still refer to the last buffer, so a fresh one is allocated each time. This
    // also clears the fields, which is why they are all set again.
    av_frame_unref(enc.sound);
    enc.sound->nb_samples = frameSamples;
    enc.sound->format = enc.audio->sample_fmt;
    enc.sound->sample_rate = enc.audio->sample_rate;
    av_channel_layout_copy(&enc.sound->ch_layout, &enc.audio->ch_layout);
    int got = av_frame_get_buffer(enc.sound, 0);
    if (got < 0) return Fail(error, "out of memory", got);
    if (frameSamples > take)
      av_samples_set_silence(enc.sound->extended_data, take, frameSamples - take, kChannels, enc.audio->sample_fmt);
    got = av_audio_fifo_read(enc.fifo, reinterpret_cast<void**>(enc.sound->extended_data), take);
    if (got < take) return Fail(error, "sound queue failed", got < 0 ? got : AVERROR(EIO));
    enc.sound->pts = enc.audioSamplesSent;
    enc.audioSamplesSent += frameSamples;
    if (!Encode(enc, enc.audio, enc.audioStream, enc.sound, error)) return false;
  }
}

// Converts `frames` input sample frames (null: what the converter still holds) into the queue.
bool QueueAudio(VideoEncoder& enc, const int16_t* samples, int frames, std::string& error) {
  // An upper bound that includes samples the converter still holds, so one call has room for all
  // its output.
  const int room = swr_get_out_samples(enc.resampler, frames);
  if (room < 0) return Fail(error, "sound conversion failed", room);
  if (room == 0) return true;
  uint8_t** planes = nullptr;
  int got = av_samples_alloc_array_and_samples(&planes, nullptr, kChannels, room, enc.audio->sample_fmt, 0);
  if (got < 0) return Fail(error, "out of memory", got);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(samples);
  // A null input makes the converter give up the tail it kept back for filtering.
  const int converted = swr_convert(enc.resampler, planes, room, samples ? &in : nullptr, samples ? frames : 0);
  bool ok = converted >= 0;
  if (!ok) Fail(error, "sound conversion failed", converted);
  if (ok && converted > 0) {
    got = av_audio_fifo_write(enc.fifo, reinterpret_cast<void**>(planes), converted);
    if (got < converted) ok = Fail(error, "sound queue failed", got < 0 ? got : AVERROR(ENOMEM));
  }
  // All planes share one block that starts at planes[0]; it goes first, then the array of
  // pointers.
  av_freep(&planes[0]);
  av_freep(&planes);
  return ok;
}

}  // namespace

// Each step runs only while the earlier ones succeeded. The caller owns the result and releases it
// with VideoEncodeClose, after VideoEncodeFinish as well.
VideoEncoder* VideoEncodeOpen(const VideoEncodeDesc& desc, std::string& error) {
  if (desc.width < 2 || desc.height < 2 || desc.width > 16384 || desc.height > 16384) {
    error = "the picture size is out of range";
    return nullptr;
  }
  if (desc.rateNum <= 0 || desc.rateDen <= 0) {
    error = "the frame rate must be positive";
    return nullptr;
  }
  if (desc.audioRate < 0 || desc.audioRate > 384000) {
    error = "the sample rate is out of range";
    return nullptr;
  }
  if (!VideoEncodeNameUsable(desc.path, error)) return nullptr;
  // The libraries chat about every encoder they open; keep to what went wrong.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);

  auto* enc = new VideoEncoder();
  enc->inputWidth = desc.width;
  enc->inputHeight = desc.height;
  // Chosen from the final name and passed on explicitly, so the temporary file's ending does not
  // matter.
  const AVOutputFormat* container = av_guess_format(nullptr, desc.path.c_str(), nullptr);
  // The frames go to a temporary file beside the target; the name only appears once the file is
  // complete, so a failed or cut-short run never leaves a video no player can open.
  std::string reason;
  bool ok = OutputOpen(enc->output, desc.path, reason);
  if (!ok) error = "cannot write " + desc.path + ": " + reason;
  if (ok) {
    close(enc->output.fd);  // the media library opens the file by its name
    // Forgets the closed descriptor, whose number the system may hand out again.
    enc->output.fd = -1;
    const int got = avformat_alloc_output_context2(&enc->format, container, nullptr, enc->output.written.c_str());
    ok = got >= 0 && enc->format;
    if (!ok) Fail(error, "cannot make a file of " + desc.path, got);
  }
  enc->packet = ok ? av_packet_alloc() : nullptr;
  ok = ok && enc->packet && OpenVideo(*enc, desc, error);
  ok = ok && (desc.audioRate == 0 || OpenAudio(*enc, desc, error));
  if (ok && !(enc->format->oformat->flags & AVFMT_NOFILE)) {
    const int got = avio_open(&enc->format->pb, enc->output.written.c_str(), AVIO_FLAG_WRITE);
    ok = got >= 0 || Fail(error, "cannot write " + desc.path, got);
    enc->fileOpen = ok;
  }
  int got = 0;
  if (ok) {
    // Both streams must exist by now, as the header describes them; their time bases may change
    // here.
    got = avformat_write_header(enc->format, nullptr);
    ok = got >= 0 || Fail(error, "cannot start " + desc.path, got);
    enc->headerWritten = ok;
  }
  // VideoEncodeClose copes with whatever was built so far and discards the temporary file.
  if (!ok) {
    VideoEncodeClose(enc);
    return nullptr;
  }
  return enc;
}

// Expects tightly packed rows of exactly the size given to VideoEncodeOpen; another size is an
// error, not a reason to scale.
bool VideoEncodeFrame(VideoEncoder* enc, const uint8_t* rgba, int width, int height, std::string& error) {
  if (!enc || enc->finished || !rgba) {
    error = "the video file is not open";
    return false;
  }
  if (width != enc->inputWidth || height != enc->inputHeight) {
    error = "the frame is " + std::to_string(width) + "x" + std::to_string(height) + ", the video " +
            std::to_string(enc->inputWidth) + "x" + std::to_string(enc->inputHeight);
    return false;
  }
  // The encoder may still hold the last picture's buffer.
  const int writable = av_frame_make_writable(enc->picture);
  if (writable < 0) return Fail(error, "out of memory", writable);
  const uint8_t* planes[1] = {rgba};
  const int strides[1] = {width * 4};
  // The stride is that of the full input row: a frame 641 wide has rows of 2564 bytes, of which
  // 640 pixels are read. The height is the rounded one.
  sws_scale(enc->scaler, planes, strides, 0, enc->picture->height, enc->picture->data, enc->picture->linesize);
  enc->picture->pts = enc->framesAdded;
  if (!Encode(*enc, enc->video, enc->videoStream, enc->picture, error)) return false;
  ++enc->framesAdded;
  return true;
}

// `frames` counts left-right pairs, not single values. Without an audio stream the call succeeds
// and does nothing, so callers may send sound regardless.
bool VideoEncodeAudio(VideoEncoder* enc, const int16_t* samples, size_t frames, std::string& error) {
  if (!enc || enc->finished) {
    error = "the video file is not open";
    return false;
  }
  if (!enc->audio || frames == 0) return true;
  if (!samples) {
    error = "no samples";
    return false;
  }
  // The converter takes an int count: feed long runs in pieces.
  constexpr size_t kPiece = 1 << 16;
  while (frames > 0) {
    const size_t n = std::min(frames, kPiece);
    if (!QueueAudio(*enc, samples, static_cast<int>(n), error)) return false;
    // Encoding after every piece keeps less than one audio frame waiting in the queue.
    if (!EncodeQueuedAudio(*enc, false, error)) return false;
    samples += n * kChannels;
    frames -= n;
  }
  return true;
}

bool VideoEncodeFinish(VideoEncoder* enc, std::string& error) {
  if (!enc || enc->finished || !enc->headerWritten) {
    error = "the video file is not open";
    return false;
  }
  // Set before any work, so a failed finish cannot be repeated on encoders that are already
  // flushed.
  enc->finished = true;
  bool ok = Encode(*enc, enc->video, enc->videoStream, nullptr, error);
  if (ok && enc->audio) {
    // The order follows the sound's path: the converter's tail enters the queue, the queue's short
    // rest goes to the encoder, then the encoder itself is flushed.
    ok = QueueAudio(*enc, nullptr, 0, error) && EncodeQueuedAudio(*enc, true, error) &&
         Encode(*enc, enc->audio, enc->audioStream, nullptr, error);
  }
  // Called even after a failed flush, because it also releases what writing the header set up. The
  // `ok` tests keep the first error message.
  const int trailer = av_write_trailer(enc->format);
  if (ok && trailer < 0) ok = Fail(error, "cannot complete the file", trailer);
  if (enc->fileOpen) {
    // Closing writes out buffered data and can still fail, so it comes before the file gets its
    // final name.
    const int closed = avio_closep(&enc->format->pb);
    enc->fileOpen = false;
    if (ok && closed < 0) ok = Fail(error, "cannot complete the file", closed);
  }
  std::string reason;
  if (ok && !OutputCommit(enc->output, reason)) {
    error = "cannot complete the file: " + reason;
    ok = false;
  }
  if (!ok) OutputDiscard(enc->output);
  return ok;
}

// Looks at the name alone and creates nothing.
bool VideoEncodeNameUsable(const std::string& path, std::string& error) {
  // The container follows the name's ending; a name that names none (or a container without
  // pictures, such as .txt or .wav) is refused rather than written as something else.
  const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
  // AVFMT_NOFILE formats do not write through the handle opened here; the image format that a .png
  // name selects is one.
  if (!container || container->video_codec == AV_CODEC_ID_NONE || (container->flags & AVFMT_NOFILE)) {
    error = "the name's ending names no video file format this system writes (such as .mp4, .mkv, .mov)";
    return false;
  }
  return true;
}

// Accepts null and any half-built state. It also runs after a successful finish, so OutputDiscard
// must leave a committed file alone.
void VideoEncodeClose(VideoEncoder* enc) {
  if (!enc) return;
  avcodec_free_context(&enc->video);
  avcodec_free_context(&enc->audio);
  sws_freeContext(enc->scaler);
  swr_free(&enc->resampler);
  if (enc->fifo) av_audio_fifo_free(enc->fifo);
  av_frame_free(&enc->picture);
  av_frame_free(&enc->sound);
  av_packet_free(&enc->packet);
  if (enc->format) {
    // Still open only when VideoEncodeFinish did not get as far as closing it; the handle has to
    // go before the context that holds it.
    if (enc->fileOpen) avio_closep(&enc->format->pb);
    avformat_free_context(enc->format);
  }
  // A file not finished is removed, never left half written.
  OutputDiscard(enc->output);
  delete enc;
}

// Gives the encoder's own name, such as libx264, not the format's; empty when there is none.
std::string VideoEncodeVideoCodec(const VideoEncoder* enc) {
  return enc && enc->video ? enc->video->codec->name : "";
}

// Empty for a video opened without sound too.
std::string VideoEncodeAudioCodec(const VideoEncoder* enc) {
  return enc && enc->audio ? enc->audio->codec->name : "";
}

// Counts pictures passed on without error; some may still be inside the encoder until
// VideoEncodeFinish.
int64_t VideoEncodeFrameCount(const VideoEncoder* enc) { return enc ? enc->framesAdded : 0; }

}  // namespace qz
