// Video and audio files through the FFmpeg libraries: the pictures as RGBA at the time asked for,
// the sound as 16-bit stereo at the output rate. A file that cannot be decoded fails quietly.
// No FFmpeg type leaks out of here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qz {

struct MediaFile;  // opaque

struct MediaInfo {
  bool hasVideo = false;
  bool hasAudio = false;
  int32_t width = 0;  // of the picture
  int32_t height = 0;
  double seconds = 0.0;  // the container's length, 0 when unknown
};

// Null when the file cannot be opened or holds no stream that can be decoded.
MediaFile* MediaFileOpen(const std::string& path, int32_t audioRate);
void MediaFileClose(MediaFile* media);
MediaInfo MediaFileInfo(const MediaFile* media);
// Moves the picture on to the newest frame due at `seconds` from the start. True when that is a
// new picture, then in `rgba` (top-down, width x height x 4).
bool MediaFileVideoAt(MediaFile* media, double seconds, std::vector<uint8_t>& rgba, int32_t& width,
                      int32_t& height);
// Takes up to `frames` frames of the sound; returns how many were there (the rest is silence).
int32_t MediaFileAudio(MediaFile* media, int16_t* stereo, int32_t frames);
// True once everything in the file has been decoded and handed out (its sound only when some
// of it was ever taken).
bool MediaFileEnded(const MediaFile* media);
// Back to the start; false when the file cannot be read again.
bool MediaFileRewind(MediaFile* media);

}  // namespace qz
