/*
 * Turns a run's drawn frames and mixed sound into a video file. VideoRenderFrame creates the state
 * in engine.video on first use, opens the encoder, then passes on the recorded sound, the picture
 * and any silence needed, in that order. Two running totals, sound given and sound due, keep the
 * track as long as the pictures. A failure or a stop signal sets engine.quit, and the file is
 * completed only by VideoRenderFinish, which also frees the state.
 */
#include "app/render_video.h"

#include <signal.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/engine.h"
#include "platform/platform.h"
#include "platform/video_encode.h"

namespace qz {

// Builds the fraction term by term as a continued fraction. Each return of {} gives the default
// VideoRate, 60/1.
VideoRate VideoRateFromFrameTime(double seconds) {
  constexpr int64_t kLimit = 65535;
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // lengths.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return {};
  const double rate = 1.0 / seconds;
  if (rate > kLimit || rate < 1.0 / kLimit) return {};
  // Convergents of the continued fraction of the rate, kept while both terms fit.
  int64_t num0 = 0, num1 = 1, den0 = 1, den1 = 0;
  // For 0.4 s the rate is 2.5: the first pass gives 2/1 and leaves 0.5, so rest becomes 2 and the
  // second gives (2*2+1)/(2*1+0) = 5/2, an exact match.
  double rest = rate;
  for (int i = 0; i < 64; ++i) {
    const double whole = std::floor(rest);
    // Tested before the cast, since converting a double too large for int64_t is undefined; it
    // also keeps the products below small.
    if (whole > kLimit) break;
    const int64_t a = static_cast<int64_t>(whole);
    const int64_t num2 = a * num1 + num0;
    const int64_t den2 = a * den1 + den0;
    if (num2 > kLimit || den2 > kLimit) break;
    num0 = num1, num1 = num2, den0 = den1, den1 = den2;
    const double fraction = rest - whole;
    // Stops once the fraction matches to about 12 digits, or when the remainder is so small that
    // its reciprocal would be mostly rounding error.
    if (std::fabs(static_cast<double>(num1) / static_cast<double>(den1) - rate) <= rate * 1e-12 || fraction < 1e-12)
      break;
    rest = 1.0 / fraction;
  }
  // A rate below 1 has 0/1 as its first convergent, and num is a divisor later on, so a zero must
  // not get out.
  if (num1 <= 0 || den1 <= 0) return {};
  return {static_cast<int32_t>(num1), static_cast<int32_t>(den1)};
}

std::string VideoProgressLine(int64_t done, int64_t total, double elapsedSeconds) {
  constexpr int kBarWidth = 24;
  const double fps = elapsedSeconds > 0.0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  char text[160];
  if (total <= 0) {
    std::snprintf(text, sizeof text, "%lld frames  %.1f fps", static_cast<long long>(done), fps);
    return text;
  }
  // Only the bar and the percentage use the clamped count; the text still prints done as it is.
  // With 200 of 600, filled is 200*24/600 = 8 and the percentage is 33.
  const int64_t shown = done < 0 ? 0 : (done > total ? total : done);
  const int filled = static_cast<int>(shown * kBarWidth / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  std::snprintf(text, sizeof text, "[%s] %3d%%  %lld/%lld frames  %.1f fps", bar.c_str(),
                static_cast<int>(shown * 100 / total), static_cast<long long>(done),
                static_cast<long long>(total), fps);
  return text;
}

int64_t VideoFrameSamples(int64_t frame, VideoRate rate, int32_t audioRate) {
  if (frame < 0 || rate.num <= 0 || rate.den <= 0 || audioRate <= 0) return 0;
  // Rounding the start times rather than each length keeps errors from adding up. At 200/9 and
  // 44100 Hz a frame spans 1984.5 samples: frame 0 gets 1984, frame 1 gets 3969-1984 = 1985.
  auto start = [&](int64_t n) { return n * rate.den * audioRate / rate.num; };
  return start(frame + 1) - start(frame);
}

// Lives from the first VideoRenderFrame to VideoRenderFinish. encoder stays null until a frame has
// been read, because the file needs its size.
struct VideoRender {
  VideoEncoder* encoder = nullptr;
  VideoRate rate;
  bool failed = false;
  std::vector<uint8_t> pixels;
  std::vector<int16_t> silence;
  int64_t samplesGiven = 0;   // sound handed in so far, in sample frames
  int64_t samplesDue = 0;     // what the frames added so far span
  size_t recordedTaken = 0;   // samples of the sound's recording already in the file
  int64_t startCounter = 0;
  int64_t lastShown = 0;      // counter value of the last progress line
};

namespace {

// The signal that asked the render to stop (0: none). Only set by the handler, read after frames.
volatile std::sig_atomic_t gStopSignal = 0;

// A handler can interrupt the program anywhere, so it only stores the number; printing and
// quitting are left to VideoRenderFrame.
extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

double SecondsSince(int64_t counter) {
  return static_cast<double>(PlatformCounter() - counter) / static_cast<double>(PlatformCounterFrequency());
}

// Needs an open encoder, whose frame count it prints. The carriage return rewrites the same
// terminal line, and last skips the time limit and ends the line.
void ShowProgress(Engine& engine, bool last) {
  VideoRender& v = *engine.video;
  const int64_t now = PlatformCounter();
  // A few lines a second are enough to watch.
  if (!last && now - v.lastShown < PlatformCounterFrequency() / 5) return;
  v.lastShown = now;
  const std::string line = VideoProgressLine(VideoEncodeFrameCount(v.encoder), engine.options.maxFrames, SecondsSince(v.startCounter));
  std::fprintf(stderr, "\r%s%s", line.c_str(), last ? "\n" : "");
  std::fflush(stderr);
}

// Needs engine.video to exist. Once failed is set, later frames and sound are ignored, so the
// error is printed once.
void VideoRenderFail(Engine& engine, const std::string& error) {
  std::fprintf(stderr, "\nqzplay: %s: %s\n", engine.options.renderVideo.c_str(), error.c_str());
  engine.video->failed = true;
  engine.quit = true;
}

}  // namespace

void VideoRenderFrame(Engine& engine) {
  if (engine.options.renderVideo.empty() || !engine.platform) return;
  if (!engine.video) {
    engine.video = new VideoRender();
    engine.video->rate = VideoRateFromFrameTime(engine.options.frameTime);
    engine.video->startCounter = PlatformCounter();
  }
  VideoRender& v = *engine.video;
  if (v.failed) return;
  int width = 0, height = 0;
  if (!PlatformReadPixels(engine.platform, v.pixels, width, height)) return VideoRenderFail(engine, "cannot read the frame");
  std::string error;
  if (!v.encoder) {
    VideoEncodeDesc desc;
    desc.path = engine.options.renderVideo;
    desc.width = width;
    desc.height = height;
    desc.rateNum = v.rate.num;
    desc.rateDen = v.rate.den;
    desc.audioRate = kVideoAudioRate;
    v.encoder = VideoEncodeOpen(desc, error);
    if (!v.encoder) return VideoRenderFail(engine, error);
  }
  // The sound mixed by the steps before this frame goes in first.
  SoundState& sound = engine.sound;
  if (sound.recording && sound.outputRate == kVideoAudioRate && sound.recorded.size() > v.recordedTaken) {
    // recorded counts single 16-bit values, while the encoder takes left/right pairs, hence the
    // division here and the doubling below.
    const size_t frames = (sound.recorded.size() - v.recordedTaken) / 2;
    VideoRenderAudio(engine, sound.recorded.data() + v.recordedTaken, frames);
    if (v.failed) return;
    v.recordedTaken += frames * 2;
    // Without --audio-out nobody else wants the recording: it does not grow with the run.
    if (engine.options.audioOut.empty()) {
      sound.recorded.erase(sound.recorded.begin(), sound.recorded.begin() + static_cast<std::ptrdiff_t>(v.recordedTaken));
      v.recordedTaken = 0;
    }
  }
  if (!VideoEncodeFrame(v.encoder, v.pixels.data(), width, height, error)) return VideoRenderFail(engine, error);
  // The frame's sound: what was given, else silence, so the track keeps time with the pictures.
  v.samplesDue += VideoFrameSamples(VideoEncodeFrameCount(v.encoder) - 1, v.rate, kVideoAudioRate);
  // At 60/1 a frame is due 735 samples; if 500 were given, 235 of silence follow. Sound beyond
  // what is due is not cut but counts towards later frames.
  if (v.samplesGiven < v.samplesDue) {
    const int64_t missing = v.samplesDue - v.samplesGiven;
    v.silence.assign(static_cast<size_t>(missing) * 2, 0);
    if (!VideoEncodeAudio(v.encoder, v.silence.data(), static_cast<size_t>(missing), error))
      return VideoRenderFail(engine, error);
    v.samplesGiven = v.samplesDue;
  }
  ShowProgress(engine, false);
  // Ctrl-C or a kill: the frames so far become a complete file rather than an unplayable one.
  if (gStopSignal && !engine.quit) {
    // The signal number stays set, so the test of engine.quit keeps this message from being
    // repeated.
    std::fprintf(stderr, "\nqzplay: %s: finishing the video after frame %lld\n",
                 gStopSignal == SIGINT ? "interrupted" : "terminated",
                 static_cast<long long>(VideoEncodeFrameCount(v.encoder)));
    engine.quit = true;
  }
}

void VideoRenderStopOnSignals() {
  struct sigaction action {};
  // The braces zero sa_flags, so the handler stays installed: a second Ctrl-C stores its number
  // again and does not kill the process while the file is being completed.
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int VideoRenderStopSignal() { return gStopSignal; }

void VideoRenderAudio(Engine& engine, const int16_t* samples, size_t frames) {
  // Sound that comes before the encoder is open is dropped and not counted, so VideoRenderFrame
  // later fills its place with silence.
  if (!engine.video || !engine.video->encoder || engine.video->failed) return;
  std::string error;
  if (!VideoEncodeAudio(engine.video->encoder, samples, frames, error)) return VideoRenderFail(engine, error);
  engine.video->samplesGiven += static_cast<int64_t>(frames);
}

bool VideoRenderFinish(Engine& engine) {
  // With no state no frame was ever added, which is a success only if no video was asked for.
  if (!engine.video) return engine.options.renderVideo.empty();
  VideoRender& v = *engine.video;
  bool ok = !v.failed && v.encoder;
  if (ok) {
    ShowProgress(engine, true);
    std::string error;
    const int64_t frames = VideoEncodeFrameCount(v.encoder);
    const std::string codecs = VideoEncodeVideoCodec(v.encoder) + ", " + VideoEncodeAudioCodec(v.encoder);
    if (VideoEncodeFinish(v.encoder, error)) {
      std::fprintf(stderr, "qzplay: wrote %s (%lld frames, %.3f s, %s)\n", engine.options.renderVideo.c_str(),
                   static_cast<long long>(frames), static_cast<double>(frames) * v.rate.den / v.rate.num,
                   codecs.c_str());
    } else {
      std::fprintf(stderr, "qzplay: %s: %s\n", engine.options.renderVideo.c_str(), error.c_str());
      ok = false;
    }
  }
  // Reached after success and failure alike. Clearing the pointer matters because the other
  // functions test it to tell whether a render is under way.
  VideoEncodeClose(v.encoder);
  delete engine.video;
  engine.video = nullptr;
  return ok;
}

}  // namespace qz
