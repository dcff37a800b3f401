#include "platform/midi.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace qz {

struct MidiSynth {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_player_t* player = nullptr;
  std::vector<uint8_t> song;  // kept to start the song over
  bool loop = false;
  int64_t framesThisPass = 0;  // rendered since the song last started
};

namespace {

// Frames per synthesizer call; a looping song starts over at the block after it ended.
constexpr int32_t kRenderBlock = 512;

void QuietLog(int, const char*, void*) {}

// The synthesizer's own messages (a damaged file, a missing sample) would go to stderr.
void SilenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
      fluid_set_log_function(level, QuietLog, nullptr);
    }
  });
}

void DeletePlayer(MidiSynth* s) {
  if (!s->player) return;
  fluid_player_stop(s->player);
  delete_fluid_player(s->player);
  s->player = nullptr;
}

void DropPlayer(MidiSynth* s) {
  if (!s->player) return;
  DeletePlayer(s);
  fluid_synth_all_sounds_off(s->synth, -1);
  fluid_synth_system_reset(s->synth);
}

// The song is played once per player: looping is done here, by starting it over, because the
// library's own endless loop spins without end on a song it cannot read.
bool StartPlayer(MidiSynth* s) {
  DeletePlayer(s);
  s->framesThisPass = 0;
  s->player = new_fluid_player(s->synth);
  if (!s->player) return false;
  if (fluid_player_add_mem(s->player, s->song.data(), s->song.size()) != FLUID_OK ||
      fluid_player_play(s->player) != FLUID_OK) {
    DeletePlayer(s);
    return false;
  }
  return true;
}

// The last event has passed. The library itself only calls a song done once its notes have
// died away, seconds later.
bool SongOver(const MidiSynth* s) {
  const int total = fluid_player_get_total_ticks(s->player);
  return total > 0 && fluid_player_get_current_tick(s->player) >= total;
}

}  // namespace

std::string MidiSoundfontPath() {
  const char* env = std::getenv(kSoundfontEnv);
  if (env && *env) return env;
  // Every General MIDI soundfont package of the system offers itself under one alternatives name;
  // TimGM6mb stays first so that the music sounds the same wherever it is installed.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(kDefaultSoundfont, ec) &&
      std::filesystem::is_regular_file(kSystemSoundfont, ec))
    return kSystemSoundfont;
  return kDefaultSoundfont;
}

MidiSynth* MidiSynthCreate(int32_t rate, std::string& error) {
  SilenceLibraryLog();
  const std::string font = MidiSoundfontPath();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(font, ec)) {
    error = "no soundfont at " + font + " (set " + kSoundfontEnv + "): MIDI plays silently";
    return nullptr;
  }
  auto* s = new MidiSynth;
  s->settings = new_fluid_settings();
  fluid_settings_setnum(s->settings, "synth.sample-rate", static_cast<double>(rate));
  fluid_settings_setint(s->settings, "synth.lock-memory", 0);
  fluid_settings_setint(s->settings, "synth.cpu-cores", 1);
  fluid_settings_setstr(s->settings, "player.timing-source", "sample");
  s->synth = s->settings ? new_fluid_synth(s->settings) : nullptr;
  if (!s->synth || fluid_synth_sfload(s->synth, font.c_str(), 1) == FLUID_FAILED) {
    error = "the soundfont " + font + " cannot be read: MIDI plays silently";
    MidiSynthDestroy(s);
    return nullptr;
  }
  return s;
}

void MidiSynthDestroy(MidiSynth* s) {
  if (!s) return;
  if (s->player) {
    fluid_player_stop(s->player);
    delete_fluid_player(s->player);
  }
  if (s->synth) delete_fluid_synth(s->synth);
  if (s->settings) delete_fluid_settings(s->settings);
  delete s;
}

bool MidiSynthPlay(MidiSynth* s, std::span<const uint8_t> smf, bool loop) {
  if (!s) return false;
  DropPlayer(s);
  s->song.assign(smf.begin(), smf.end());
  s->loop = loop;
  if (s->song.empty()) return false;
  return StartPlayer(s);
}

void MidiSynthStop(MidiSynth* s) {
  if (!s) return;
  s->loop = false;
  DropPlayer(s);
}

bool MidiSynthPlaying(const MidiSynth* s) {
  return s && s->player && fluid_player_get_status(s->player) == FLUID_PLAYER_PLAYING && !SongOver(s);
}

void MidiSynthRender(MidiSynth* s, int16_t* stereo, int32_t frames) {
  if (frames <= 0) return;
  if (!s) {
    std::memset(stereo, 0, static_cast<size_t>(frames) * 2 * sizeof(int16_t));
    return;
  }
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kRenderBlock, frames - done);
    int16_t* out = stereo + 2 * done;
    fluid_synth_write_s16(s->synth, n, out, 0, 2, out, 1, 2);
    done += n;
    s->framesThisPass += n;
    if (!s->player) continue;
    if (fluid_player_get_status(s->player) == FLUID_PLAYER_DONE) {
      // A song that ended within one block (empty or unreadable) is not started over.
      if (s->loop && s->framesThisPass > kRenderBlock) StartPlayer(s);
      else DeletePlayer(s);
    } else if (s->loop && SongOver(s)) {
      // Over again from the top as soon as its last event has passed, while its last notes ring.
      fluid_player_seek(s->player, 0);
    }
  }
}

}  // namespace qz
