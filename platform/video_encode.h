// Writes a video file: top-down RGBA frames at a fixed frame rate and interleaved 16-bit stereo
// sound, through the media libraries. H.264 when this system's libraries have an encoder for it,
// else MPEG-4; the sound in AAC, else whatever the container takes that exists here. No media
// library type leaks out of here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qz {

struct VideoEncoder;  // opaque

struct VideoEncodeDesc {
  std::string path;        // the file to write (.mp4); its name's ending picks the container
  int width = 1280;        // size of the frames handed in; an odd width or height loses its
  int height = 720;        // last column or row, as the picture formats want even sizes
  // Frame n starts exactly at n * rateDen / rateNum seconds.
  int rateNum = 60;
  int rateDen = 1;
  int audioRate = 44100;   // samples per second; 0: no sound track
  int crf = 20;            // H.264 constant quality (0 lossless .. 51); lower is better
};

// Whether the name's ending names a video container this system writes (.mp4, .mkv, .mov ...);
// `error` says why not.
bool VideoEncodeNameUsable(const std::string& path, std::string& error);
// Null when the file or an encoder could not be opened; `error` says why. The video is written
// to a temporary file beside `desc.path` that takes its name when finished.
VideoEncoder* VideoEncodeOpen(const VideoEncodeDesc& desc, std::string& error);
// Adds the next frame: `rgba` holds `width` x `height` pixels, rows top down, `width * 4` bytes
// each; the size must be the one the encoder was opened with.
bool VideoEncodeFrame(VideoEncoder* encoder, const uint8_t* rgba, int width, int height, std::string& error);
// Adds `frames` sample frames of interleaved left/right 16-bit sound, following what came
// before; ignored when the file has no sound track.
bool VideoEncodeAudio(VideoEncoder* encoder, const int16_t* samples, size_t frames, std::string& error);
// Drains the encoders, completes the file and gives it its name; on failure nothing is left.
bool VideoEncodeFinish(VideoEncoder* encoder, std::string& error);
// Releases everything; an unfinished file is removed.
void VideoEncodeClose(VideoEncoder* encoder);

// The encoders in use, such as "libx264" and "aac" ("" when there is no sound track).
std::string VideoEncodeVideoCodec(const VideoEncoder* encoder);
std::string VideoEncodeAudioCodec(const VideoEncoder* encoder);
// Frames added so far.
int64_t VideoEncodeFrameCount(const VideoEncoder* encoder);

}  // namespace qz
