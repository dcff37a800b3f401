// Rendering a run to a video file: the frame rate a headless frame length makes, and the progress
// line shown on stderr while frames are encoded.
#pragma once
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

// One line of progress: "[########----------------]  33%  200/600 frames  41.5 fps". `total` <= 0:
// no bar, only the frames done.
std::string VideoProgressLine(int64_t done, int64_t total, double elapsedSeconds);

}  // namespace qz
