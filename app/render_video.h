// Rendering a run to a video file: the frame rate a headless frame length makes, and the progress
// line shown on stderr while frames are encoded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qz {

// Frames per second as a fraction num / den: frame n starts at n * den / num seconds.
struct VideoRate {
  int32_t num = 60;
  int32_t den = 1;
};

// The rate whose frame lasts `seconds`, the closest fraction with both terms below 65536 (what every
// encoder's clock takes): 1/60 s gives 60/1, 0.045 s gives 200/9. A length of 0 or less, or one
// no such fraction comes near, gives one frame a step, 60/1.
VideoRate VideoRateFromFrameTime(double seconds);

// Sample frames of sound that video frame `frame` spans at `audioRate`, so that the sound of
// frames 0..n-1 adds up to exactly n * den / num seconds.
int64_t VideoFrameSamples(int64_t frame, VideoRate rate, int32_t audioRate);

// One line of progress: "[########----------------]  33%  200/600 frames  41.5 fps". `total` <= 0:
// no bar, only the frames done.
std::string VideoProgressLine(int64_t done, int64_t total, double elapsedSeconds);

struct Engine;

// The sound rate of a rendered video.
constexpr int32_t kVideoAudioRate = 44100;

// After a frame is drawn: adds it to the video file (opened at the first frame with the drawn
// size and the headless frame length), pads the frame's sound with silence where none was
// given, and updates the progress line on stderr. A failure is reported once and ends the run.
void VideoRenderFrame(Engine& engine);
// The run's sound, interleaved left/right 16-bit at kVideoAudioRate, as the mixer makes it;
// what a frame's steps sound is given before the frame is added.
void VideoRenderAudio(Engine& engine, const int16_t* samples, size_t frames);
// Completes the file and says where it is; false when it could not be written.
bool VideoRenderFinish(Engine& engine);
// From now on SIGINT and SIGTERM end the render after the frame being made, so that the file is
// completed (and playable) before the program exits.
void VideoRenderStopOnSignals();
// The signal that stopped the render, 0 when none came.
int VideoRenderStopSignal();

}  // namespace qz
