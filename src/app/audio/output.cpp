/*
 * Plays a WAV file held in memory and returns once it has ended. play_wav runs three steps in a
 * fixed order, opening the output, decoding the bytes and playing them, and turns an exception
 * from each into that step's own error text. The environment decides whether the output is ALSA or
 * a folder that records playbacks. Each call opens its own output and releases it on return, so
 * the folder's numbering rests on its record file and a mutex shared by the whole process.
 */
#include "app/audio/output.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace quenlor::audio {
namespace {

namespace fs = std::filesystem;

double playback_speed() {
  const char* text = std::getenv("QUENLOR_AUDIO_SPEED");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double speed = std::strtod(text, &end);
  // Refuses text with anything after the number, negative values and NaN, for which speed >= 0 is
  // false.
  if (end == text || *end != '\0' || !(speed >= 0) || speed > 1e6) {
    throw AudioError("QUENLOR_AUDIO_SPEED must be a number from 0 up, not " + std::string(text));
  }
  return speed;
}

// Playbacks into a folder, numbered across the process (and on from the
// record a folder already holds).
class FolderOutput final : public OutputStream {
 public:
  FolderOutput(fs::path folder, double speed) : folder_(std::move(folder)), speed_(speed) {}

  void play(std::string_view bytes, const WavData& audio, const PlaybackInfo& info) override {
    const std::size_t frames = audio.sample_count / audio.config.channels;
    {
      // Held from counting the record's lines until the new line is written; otherwise two
      // playbacks could take the same number and overwrite each other's WAV file.
      std::lock_guard held(mutex());
      const std::uint64_t seq = next_seq();
      char name[32];
      std::snprintf(name, sizeof name, "%04llu.wav", static_cast<unsigned long long>(seq));
      std::ofstream wav(folder_ / name, std::ios::binary | std::ios::trunc);
      wav.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Streams buffer their output, so a failed open or write shows here at the latest. The WAV
      // file goes first: if it fails, no line is recorded and the next playback takes the same
      // number again.
      if (!wav.flush()) throw AudioError("cannot write " + (folder_ / name).string());
      std::ofstream record(folder_ / "played.jsonl", std::ios::app);
      record << "{\"seq\":" << seq << ",\"source\":\"" << info.source << "\",\"clip\":"
             << (info.clip ? std::to_string(*info.clip) : std::string("null")) << ",\"rate\":"
             << audio.config.sample_rate << ",\"channels\":" << audio.config.channels << ",\"frames\":" << frames
             << "}\n";
      if (!record.flush()) throw AudioError("cannot write " + (folder_ / "played.jsonl").string());
    }
    // Done after the lock is released, so other playbacks can be recorded meanwhile. 72000 frames
    // at 48000 Hz last 1.5 s; a speed of 0.1 makes that a wait of 0.15 s.
    if (speed_ > 0) {
      const double seconds = static_cast<double>(frames) / audio.config.sample_rate * speed_;
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  }

 private:
  // Static because each playback makes a new FolderOutput; a mutex per object would keep nobody
  // out.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Two recorded lines give number 3, hence 0003.wav. A record that does not exist yet reads as no
  // lines and gives 1.
  std::uint64_t next_seq() const {
    std::ifstream in(folder_ / "played.jsonl");
    std::uint64_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += !line.empty();
    return lines + 1;
  }

  fs::path folder_;
  double speed_;
};

std::string alsa_text(int code) { return snd_strerror(code); }

class AlsaOutput final : public OutputStream {
 public:
  AlsaOutput() {
    // Mode 0 opens the device blocking, so the writes in play() wait for room instead of returning
    // -EAGAIN.
    const int opened = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (opened < 0) throw AudioError(alsa_text(opened));
  }
  ~AlsaOutput() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
  }
  // A copy would close the same handle a second time.
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  void play(std::string_view, const WavData& audio, const PlaybackInfo&) override {
    snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
    switch (audio.config.format) {
      case SampleFormat::U8: format = SND_PCM_FORMAT_U8; break;
      case SampleFormat::I16: format = SND_PCM_FORMAT_S16_LE; break;
      case SampleFormat::I24: format = SND_PCM_FORMAT_S24_LE; break;  // sign-extended in four bytes
      case SampleFormat::I32: format = SND_PCM_FORMAT_S32_LE; break;
      case SampleFormat::F32: format = SND_PCM_FORMAT_FLOAT_LE; break;
      default: throw AudioError("unsupported sample format " + std::string(sample_format_name(audio.config.format)));
    }
    // The 1 lets ALSA resample when the device lacks this rate, and 200'000 microseconds is the
    // latency asked for, 0.2 s.
    const int set = snd_pcm_set_params(pcm_, format, SND_PCM_ACCESS_RW_INTERLEAVED, audio.config.channels,
                                       audio.config.sample_rate, 1, 200'000);
    if (set < 0) throw AudioError(alsa_text(set));
    const std::size_t frame_bytes = sample_bytes(audio.config.format) * audio.config.channels;
    const std::size_t frames = audio.sample_count / audio.config.channels;
    std::size_t done = 0;
    // A write may take fewer frames than offered, so the loop goes on from done. After a recovered
    // error such as an underrun, done has not moved and the same frames are offered again.
    while (done < frames) {
      const snd_pcm_sframes_t wrote =
          snd_pcm_writei(pcm_, audio.samples.data() + done * frame_bytes, frames - done);
      if (wrote < 0) {
        const int recovered = snd_pcm_recover(pcm_, static_cast<int>(wrote), 1);
        if (recovered < 0) throw AudioError(alsa_text(recovered));
        continue;
      }
      done += static_cast<std::size_t>(wrote);
    }
    // Writing just queues the frames. Draining waits until the queued ones have been played, so
    // the end is not cut off when the output is closed.
    const int drained = snd_pcm_drain(pcm_);
    if (drained < 0) throw AudioError(alsa_text(drained));
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
};

}  // namespace

std::unique_ptr<OutputStream> open_default_output() {
  const char* chosen = std::getenv("QUENLOR_AUDIO_OUTPUT");
  if (chosen == nullptr || *chosen == '\0') return std::make_unique<AlsaOutput>();
  const std::string_view value(chosen);
  constexpr std::string_view kFile = "file:";
  if (!value.starts_with(kFile) || value.size() == kFile.size()) {
    throw AudioError("QUENLOR_AUDIO_OUTPUT must be file:FOLDER, not " + std::string(value));
  }
  const fs::path folder(std::string(value.substr(kFile.size())));
  std::error_code error;
  // Checked here and not at the first write, so that an unusable folder is reported as a missing
  // output. The error_code form makes a failed lookup count as no directory instead of throwing.
  if (!fs::is_directory(folder, error) || ::access(folder.c_str(), W_OK) != 0) {
    throw AudioError("the audio output folder " + folder.string() + " cannot be written");
  }
  return std::make_unique<FolderOutput>(folder, playback_speed());
}

WavData decode_wav(std::string_view bytes) {
  WavData audio = parse_wav(bytes, "audio");
  // The parser also accepts 64-bit integer and float samples, for which AlsaOutput has no case;
  // they are refused here for both outputs.
  switch (audio.config.format) {
    case SampleFormat::U8:
    case SampleFormat::I16:
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::F32: break;
    default:
      throw AudioError("not a WAV file: audio: " + std::string(sample_format_name(audio.config.format)) +
                       " samples cannot be played");
  }
  // Drops an incomplete last frame: 7 stereo samples become 6. parse_wav refuses zero channels, so
  // the division is defined.
  if (audio.sample_count % audio.config.channels != 0) audio.sample_count -= audio.sample_count % audio.config.channels;
  return audio;
}

std::optional<std::string> play_wav(std::string_view bytes, const PlaybackInfo& info) {
  // Opened before decoding, so with no device and bad bytes the caller hears about the device.
  std::unique_ptr<OutputStream> output;
  try {
    output = open_default_output();
  } catch (const std::exception& e) {
    return "No audio output device: " + std::string(e.what());
  }
  WavData audio;
  try {
    audio = decode_wav(bytes);
  } catch (const std::exception& e) {
    return "Speech audio could not be decoded: " + std::string(e.what());
  }
  try {
    output->play(bytes, audio, info);
  } catch (const std::exception& e) {
    return "Audio output failed: " + std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace quenlor::audio
