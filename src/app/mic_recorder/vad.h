#pragma once
// Streaming voice activity: the live signal of the chosen microphone cut
// into speech chunks, each handed to the views as a base64 mono WAV file.
//
//   VadStreaming streaming(stores, emit, host);
//   streaming.start(vad_config_from(&options));   // "mic-recorder://vad-*" events follow
//   streaming.stop();                             // an open segment is delivered
//
// VadConfig (options {activationThreshold, releaseMs, preSpeechMs,
// minChunkMs, frameMs}, or those five by position; null members absent):
// threshold 0.0015 (at least 0.0001), release 800 ms (at least 100),
// pre-speech 500 ms, minimum chunk 450 ms (at least 100), frame 20 ms
// (10..30).
//
// VadProcessor, on the audio thread: each interleaved frame mixed to mono
// (the levels summed, divided by the channel count, clamped to -1..1 and
// quantised to 16 bits); per analysis frame the mean square of the levels.
// A frame at or above the threshold opens a segment (a new id, from 1 each
// run) with the pre-roll before it; silence adds up, and at the release
// point the segment ends: a chunk when it is long enough, then its speech
// end. A segment ends the same way at 30 s of audio, so steady noise cannot
// grow a chunk without end; the next loud frame opens the next id. The
// processor is tried without waiting: a buffer that finds it busy is
// dropped. Events go to one worker thread over an unbounded channel (in
// practice bounded by the 30 s segments), in the order they were sent:
// "vad-speech-start" {chunkId}, "vad-chunk" {chunkId, audioBase64, format
// "wav", durationMs}, "vad-speech-end" {chunkId}, "vad-error" {message}.
//
// Errors: AppError "Streaming transcription is already active.",
// "Unsupported sample format", the device texts of devices.h, the host's;
// std::invalid_argument from vad_config_from with the decoder's text. A
// failed start leaves streaming idle. Device loss is only logged ("an
// error occurred on streaming stream: E"): the run stays active until stop.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/mic_recorder/recorder.h"
#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

struct VadConfig {
  float activation_threshold = 0.0015f;
  std::uint32_t release_ms = 800;
  std::uint32_t pre_speech_ms = 500;
  std::uint32_t min_chunk_ms = 450;
  std::uint32_t analysis_frame_ms = 20;
};

// The settings of an `options` value; null or no value: the defaults.
VadConfig vad_config_from(const codec::JsonValue* options);

struct VadEvent {
  enum class Kind : std::uint8_t { SpeechStart, SpeechEnd, Chunk, Stop };
  Kind kind = Kind::Stop;
  std::uint64_t id = 0;
  std::vector<std::int16_t> samples;
  std::uint64_t duration_ms = 0;
  std::uint32_t sample_rate = 0;
};

// First in, first out, unbounded; never blocks a sender.
class VadChannel {
 public:
  void send(VadEvent event);
  VadEvent receive();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<VadEvent> events_;
};

class VadProcessor {
 public:
  // Segments end at this much audio whatever the signal.
  static constexpr std::uint32_t kMaxSegmentSeconds = 30;

  VadProcessor(std::uint32_t sample_rate, std::uint16_t channels, VadConfig config, std::shared_ptr<VadChannel> sender);

  // One interleaved buffer (i8, i16, i32 or f32 samples).
  template <class T>
  void process_input(std::span<const T> buffer);
  // Ends an open segment; `force` delivers it whatever its length.
  void finish(bool force);

  std::uint64_t samples_per_frame() const noexcept { return samples_per_frame_; }
  std::uint64_t pre_roll_capacity() const noexcept { return pre_roll_.size(); }
  std::uint64_t min_chunk_samples() const noexcept { return min_chunk_samples_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }

 private:
  // The mono samples of the current frame so far, appended where they go;
  // then the frame's decision when it is complete.
  void consume_samples(const std::int16_t* samples, std::size_t count);
  void end_frame();
  void finish_chunk(bool force);
  void send(VadEvent event);

  std::mutex mutex_;
  std::shared_ptr<VadChannel> sender_;
  std::vector<std::int16_t> pre_roll_;  // a ring of pre_roll_capacity samples
  std::size_t pre_roll_tail_ = 0;       // where the next sample goes
  std::size_t pre_roll_size_ = 0;
  std::vector<std::int16_t> staging_;   // one frame's mono samples
  std::vector<float> levels_;           // and their levels
  std::vector<std::int16_t> chunk_samples_;
  std::uint64_t channels_;
  std::uint64_t samples_per_frame_;
  std::uint64_t min_chunk_samples_;
  std::uint64_t max_chunk_samples_;
  std::uint64_t fill_count_ = 0;
  float energy_sum_ = 0;
  std::uint64_t last_chunk_id_ = 0;
  std::uint64_t current_chunk_id_ = 0;
  std::uint32_t sample_rate_;
  VadConfig config_;
  std::uint32_t ms_per_frame_;
  std::uint32_t silence_ms_ = 0;
  bool in_speech_ = false;
};

// Hands an event to the views; the error text when refused.
using ViewEmit = std::function<std::optional<std::string>(std::string_view event, const codec::JsonValue& payload)>;

// The worker: events of `channel` to `emit` until Stop.
std::thread spawn_vad_worker(std::shared_ptr<VadChannel> channel, ViewEmit emit);

class VadStreaming {
 public:
  VadStreaming(std::shared_ptr<SettingsStores> stores, ViewEmit emit, AudioHostFactory host);
  ~VadStreaming();

  void start(const VadConfig& config);
  // Nothing when idle.
  void stop();
  bool active();

 private:
  void cleanup();

  std::shared_ptr<SettingsStores> stores_;
  ViewEmit emit_;
  AudioHostFactory host_;

  std::mutex mutex_;  // held by start and stop for their whole run
  bool active_ = false;
  std::shared_ptr<VadChannel> sender_;
  std::shared_ptr<VadProcessor> processor_;
  std::thread worker_;
  StreamSlot stream_;
};

}  // namespace quenlor::app
