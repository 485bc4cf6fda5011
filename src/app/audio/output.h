#pragma once
// The audio output layer: plays WAV audio on the default output and
// blocks until it has ended.
//
//   auto error = audio::play_wav(bytes, {"speech", std::nullopt});   // nothing: played
//
// Outputs: ALSA's "default" device, or, with QUENLOR_AUDIO_OUTPUT=file:DIR
// (tests and checks without a sound card), a folder that receives each
// playback as DIR/NNNN.wav (the bytes as given) and a line of
// DIR/played.jsonl {"seq","source","clip","rate","channels","frames"};
// the playback then takes the audio's duration times QUENLOR_AUDIO_SPEED
// (0: no time at all). A folder that cannot be used is a missing device.
//
// WAV files: RIFF PCM of 8 (unsigned), 16, 24 or 32 bits, or 32-bit float.
//
// Errors (play_wav's texts): "No audio output device: E" (the output cannot
// be opened), "Speech audio could not be decoded: E" (after the output was
// opened), "Audio output failed: E" (while playing).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio/wav_file_host.h"

namespace quenlor::audio {

// What a playback is, for the file output's record.
struct PlaybackInfo {
  std::string source;             // "speech" or "clip"
  std::optional<unsigned> clip;   // the recording's index, for a clip
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Plays the decoded audio to its end; `bytes` is the file it came from.
  // Throws AudioError.
  virtual void play(std::string_view bytes, const WavData& audio, const PlaybackInfo& info) = 0;
};

// The default output; AudioError when there is none.
std::unique_ptr<OutputStream> open_default_output();

// The audio of a WAV file as playback takes it; AudioError naming the reason.
WavData decode_wav(std::string_view bytes);

// Opens the output, decodes, plays; the error text, or nothing when played.
std::optional<std::string> play_wav(std::string_view bytes, const PlaybackInfo& info);

}  // namespace quenlor::audio
