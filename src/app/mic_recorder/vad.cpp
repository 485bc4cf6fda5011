/*
 * Cuts a live input signal into speech segments and passes them on as events. The audio callback
 * calls process_input, which mixes to mono, measures energy and stores samples through
 * consume_samples; each full analysis frame goes to end_frame, which opens a segment or ends it
 * through finish_chunk. Events travel over a VadChannel to a worker thread, where WAV and base64
 * encoding stay off the audio thread. VadStreaming owns stream, processor, channel and worker, and
 * its cleanup takes them down in that order, so that the last segment still reaches the views.
 */
#include "app/mic_recorder/vad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "app/mic_recorder/devices.h"
#include "app/mic_recorder/samples.h"
#include "app/mic_recorder/wav_writer.h"
#include "app/shell/app_error.h"
#include "common/base64.h"
#include "common/log/log.h"

namespace quenlor::app {

using codec::JsonValue;

namespace {

// Describes a JSON value for the error texts below. dump keeps a string's quotes, so the string
// abc reads: string "abc", while 1.5 is set between backquotes.
std::string found_text(const JsonValue& value) {
  if (value.is_number_float()) return "floating point `" + value.dump() + "`";
  if (value.is_number_unsigned()) return "integer `" + value.dump() + "`";
  if (value.is_number_integer()) return "integer `" + value.dump() + "`";
  if (value.is_string()) return "string " + value.dump();
  if (value.is_boolean()) return "boolean `" + value.dump() + "`";
  if (value.is_array()) return "a sequence";
  if (value.is_object()) return "a map";
  return "null";
}

std::optional<float> read_f32(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_number()) throw std::invalid_argument("invalid type: " + found_text(*value) + ", expected f32");
  return static_cast<float>(value->get<double>());
}

// Whole numbers out of range, such as -1 or 4294967296, are an invalid value; anything else, even
// 5.0, which JSON holds as a float, is an invalid type.
std::optional<std::uint32_t> read_u32(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_integer() && (value->is_number_unsigned() || value->get<std::int64_t>() >= 0) &&
      value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  if (value->is_number_integer()) throw std::invalid_argument("invalid value: " + found_text(*value) + ", expected u32");
  throw std::invalid_argument("invalid type: " + found_text(*value) + ", expected u32");
}

template <class T>
float level(T sample) {
  return mic::level_of(sample);
}

// The mono levels and samples of `count` stereo float frames, four at a
// time; the frames left over are for the caller. The same values as the
// plain loop: each clamp is one min and one max whose operand order keeps
// NaN (the second operand is returned when either is NaN), and a NaN sample
// is 0. The compiler does not vectorise this loop itself: it emulates the
// clamps with masks, at twice the cost.
std::size_t stereo_float_levels(const float* in, std::size_t count, float r, float* levels, std::int16_t* out) {
#if defined(__SSE2__)
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 minus_one = _mm_set1_ps(-1.0f);
  const __m128 half = _mm_set1_ps(r);
  const __m128 full_scale = _mm_set1_ps(32767.0f);
  const auto clamp = [&](__m128 x) { return _mm_max_ps(minus_one, _mm_min_ps(one, x)); };
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128 a = clamp(_mm_loadu_ps(in + 2 * k));
    const __m128 b = clamp(_mm_loadu_ps(in + 2 * k + 4));
    // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3. The even places of both give L0 L1 L2 L3 here,
    // and the odd places give the right channel next.
    const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 mono = clamp(_mm_mul_ps(_mm_add_ps(left, right), half));
    _mm_storeu_ps(levels + k, mono);
    __m128 v = _mm_mul_ps(mono, full_scale);
    // The ordered compare gives a mask of zeros where v is NaN and of ones elsewhere, so NaN
    // becomes 0. Without it the conversion would give the lowest 32-bit integer, which the pack
    // turns into -32768.
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    const __m128i whole = _mm_cvttps_epi32(v);
    // Within ±32767, so the saturating pack truncates as a cast would.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(whole, whole));
  }
  // The count of frames done, a multiple of four: 10 frames give 8, and the caller does the last
  // two.
  return k;
#else
  (void)in;
  (void)count;
  (void)r;
  (void)levels;
  (void)out;
  return 0;
#endif
}

}  // namespace

// Starts from the defaults and replaces just the fields that are present and not null. Numbers
// outside the limits are moved to them rather than refused: a releaseMs of 50 becomes 100, a
// frameMs of 45 becomes 30. Wrong types throw std::invalid_argument.
VadConfig vad_config_from(const JsonValue* options) {
  VadConfig config;
  if (options == nullptr || options->is_null()) return config;
  // The order matters twice: it is the order of the positional form, and the indexes of field used
  // below follow it. Keys of an object that are not listed here are ignored.
  static constexpr const char* kKeys[] = {"activationThreshold", "releaseMs", "preSpeechMs", "minChunkMs", "frameMs"};
  const JsonValue* field[5] = {};
  if (options->is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      if (const auto found = options->find(kKeys[i]); found != options->end()) field[i] = &*found;
    }
  } else if (options->is_array()) {
    if (options->size() != 5) {
      throw std::invalid_argument("invalid length " + std::to_string(options->size()) +
                                  ", expected struct VadOptions with 5 elements");
    }
    for (std::size_t i = 0; i < 5; ++i) field[i] = &(*options)[i];
  } else {
    throw std::invalid_argument("invalid type: " + found_text(*options) + ", expected struct VadOptions");
  }
  if (const auto v = read_f32(field[0])) config.activation_threshold = std::max(*v, 0.0001f);
  if (const auto v = read_u32(field[1])) config.release_ms = std::max<std::uint32_t>(*v, 100);
  if (const auto v = read_u32(field[2])) config.pre_speech_ms = *v;
  if (const auto v = read_u32(field[3])) config.min_chunk_ms = std::max<std::uint32_t>(*v, 100);
  if (const auto v = read_u32(field[4])) config.analysis_frame_ms = std::clamp<std::uint32_t>(*v, 10, 30);
  return config;
}

void VadChannel::send(VadEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notified after the lock is released, so that the woken receiver does not run straight into a
  // mutex still held.
  ready_.notify_one();
}

VadEvent VadChannel::receive() {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake, so an event sent earlier is not
  // missed and a spurious wake does not reach front() on an empty queue.
  ready_.wait(lock, [this] { return !events_.empty(); });
  VadEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

VadProcessor::VadProcessor(std::uint32_t sample_rate, std::uint16_t channels, VadConfig config,
                           std::shared_ptr<VadChannel> sender)
    : sender_(std::move(sender)), config_(config) {
  // The sizes are counted in 64 bits, as rate times milliseconds can pass 32 bits. At 48000 Hz
  // with the defaults a frame is 960 samples, the pre-roll 24000, the minimum chunk 21600 and the
  // longest segment 1440000.
  const std::uint64_t rate = std::max<std::uint32_t>(sample_rate, 8000);
  sample_rate_ = static_cast<std::uint32_t>(rate);
  samples_per_frame_ = std::max<std::uint64_t>(1, rate * config.analysis_frame_ms / 1000);
  // At least one frame, whatever preSpeechMs says: consume_samples relies on a ring that can take
  // a whole frame.
  const std::uint64_t pre_roll = std::max<std::uint64_t>(samples_per_frame_, rate * config.pre_speech_ms / 1000);
  min_chunk_samples_ = std::max<std::uint64_t>(samples_per_frame_, rate * config.min_chunk_ms / 1000);
  max_chunk_samples_ = rate * kMaxSegmentSeconds;
  // Rounded down: at 11025 Hz a 20 ms frame is 220 samples and counts as 19 ms, so a release of
  // 800 ms takes 43 quiet frames instead of 40.
  ms_per_frame_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, samples_per_frame_ * 1000 / rate));
  channels_ = std::max<std::uint16_t>(channels, 1);
  pre_roll_.assign(pre_roll, 0);
  staging_.assign(samples_per_frame_, 0);
  levels_.assign(samples_per_frame_, 0.0f);
  chunk_samples_.reserve(pre_roll);
}

// Splits the buffer at the borders of analysis frames, which need not match those of the buffers:
// fill_count_ and energy_sum_ carry an unfinished frame over to the next call.
template <class T>
void VadProcessor::process_input(std::span<const T> buffer) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const std::size_t channels = channels_;
  // The divisor stays the full channel count even for a partial frame: a lone stereo sample of
  // level 0.5 gives a mono level of 0.25.
  const float r = 1.0f / static_cast<float>(channels_);
  const std::size_t n = buffer.size();
  const T* in = buffer.data();
  // Levels are summed in order, a trailing partial frame as it is; the mono
  // level clamped (NaN kept: it counts as silence), then quantised.
  const auto mono_of = [&](std::size_t at) {
    const std::size_t end = std::min(n, at + channels);
    float sum = 0;
    for (std::size_t i = at; i < end; ++i) sum += level(in[i]);
    float mono = sum * r;
    mono = mono > 1.0f ? 1.0f : mono;
    return mono < -1.0f ? -1.0f : mono;
  };
  // Three passes per stretch of whole frames: the mono levels, their
  // samples (neither carries a dependency, so both vectorise; fused into one
  // loop they would not), then the sum of squares, in order as the frame's
  // mean needs it, a chain of dependent additions as long as in any plain
  // loop. Each clamp is one min and one max, which keep NaN as the
  // comparisons do.
  const auto clamped = [](float mono) {
    mono = mono > 1.0f ? 1.0f : mono;
    return mono < -1.0f ? -1.0f : mono;
  };
  float* levels = levels_.data();
  std::size_t at = 0;
  while (at < n) {
    // At least 1, because end_frame sets fill_count_ back to 0 as soon as a frame is full. Each
    // pass therefore consumes input, and the loop ends.
    const std::size_t want = samples_per_frame_ - fill_count_;
    std::int16_t* out = staging_.data();
    const std::size_t whole = std::min(want, (n - at) / channels);
    const T* from = in + at;
    std::size_t quantised = 0;  // samples already written with their levels
    if (channels == 1) {
      for (std::size_t k = 0; k < whole; ++k) levels[k] = level(from[k]);
    } else if (channels == 2) {
      std::size_t k = 0;
      // Float stereo gets its levels and its samples in one go; quantised remembers how many, so
      // that the scalar loops take over from there.
      if constexpr (std::is_same_v<T, float>) k = quantised = stereo_float_levels(from, whole, r, levels, out);
      for (; k < whole; ++k) levels[k] = clamped((level(from[2 * k]) + level(from[2 * k + 1])) * r);
    } else {
      for (std::size_t k = 0; k < whole; ++k) levels[k] = mono_of(at + k * channels);
    }
    at += whole * channels;
    std::size_t got = whole;
    // With room left in the frame, whole was limited by the input, so fewer than channels samples
    // remain and one mono value takes them all.
    if (got < want && at < n) {
      // The buffer's trailing partial frame.
      levels[got++] = mono_of(at);
      at = n;
    }
    for (std::size_t k = quantised; k < got; ++k) {
      // Levels lie within -1..1, so the product fits 16 bits; the casts truncate toward zero, and
      // 0.5 gives 16383.
      const float v = levels[k] * 32767.0f;
      out[k] = static_cast<std::int16_t>(static_cast<std::int32_t>(v == v ? v : 0.0f));  // NaN gives 0
    }
    float energy = energy_sum_;
    for (std::size_t k = 0; k < got; ++k) energy += levels[k] * levels[k];
    energy_sum_ = energy;
    consume_samples(out, got);
  }
}

// The template is defined in this source file, so the sample types that other sources may use have
// to be instantiated here.
template void VadProcessor::process_input<std::int8_t>(std::span<const std::int8_t>);
template void VadProcessor::process_input<std::int16_t>(std::span<const std::int16_t>);
template void VadProcessor::process_input<std::int32_t>(std::span<const std::int32_t>);
template void VadProcessor::process_input<float>(std::span<const float>);

// Samples go to the open segment or, when there is none, into the pre-roll ring. With a capacity
// of 24000, a tail of 23500 and 960 new samples, 500 fill the end of the ring, 460 go to its
// start, and the tail becomes 460. The caller holds mutex_.
void VadProcessor::consume_samples(const std::int16_t* samples, std::size_t count) {
  if (in_speech_) {
    chunk_samples_.insert(chunk_samples_.end(), samples, samples + count);
  } else {
    // count is at most one frame, and the ring holds one frame at least.
    const std::size_t capacity = pre_roll_.size();
    const std::size_t first = std::min(count, capacity - pre_roll_tail_);
    std::copy(samples, samples + first, pre_roll_.begin() + static_cast<std::ptrdiff_t>(pre_roll_tail_));
    std::copy(samples + first, samples + count, pre_roll_.begin());
    pre_roll_tail_ = (pre_roll_tail_ + count) % capacity;
    pre_roll_size_ = std::min(capacity, pre_roll_size_ + count);
  }
  fill_count_ += count;
  if (fill_count_ >= samples_per_frame_) end_frame();
}

void VadProcessor::end_frame() {
  // A mean square, not an amplitude: the default threshold of 0.0015 matches a root mean square of
  // about 0.039. A NaN mean fails the comparison below and counts as silence.
  const float mean = energy_sum_ / static_cast<float>(fill_count_);
  fill_count_ = 0;
  energy_sum_ = 0;
  if (mean >= config_.activation_threshold) {
    silence_ms_ = 0;
    if (in_speech_) {
      // Checked on loud frames too, since without a pause the release time is never reached.
      if (chunk_samples_.size() >= max_chunk_samples_) finish_chunk(false);
      return;
    }
    in_speech_ = true;
    std::uint64_t id = last_chunk_id_ + 1;
    // Skips 0 should the counter wrap around.
    if (id == 0) id = 1;
    last_chunk_id_ = current_chunk_id_ = id;
    // The pre-roll, oldest first, before the samples to come.
    const std::size_t capacity = pre_roll_.size();
    // The oldest sample lies pre_roll_size_ places behind the tail. With a full ring of 24000 and
    // a tail of 460, start is 460: the 23540 samples up to the end are copied first, then the 460
    // at the beginning. The loud frame itself is already in the ring, as consume_samples stores it
    // before calling end_frame, so it must not be added again.
    const std::size_t start = (pre_roll_tail_ + capacity - pre_roll_size_) % capacity;
    const std::size_t first = std::min(pre_roll_size_, capacity - start);
    const auto begin = pre_roll_.begin();
    chunk_samples_.insert(chunk_samples_.end(), begin + static_cast<std::ptrdiff_t>(start),
                          begin + static_cast<std::ptrdiff_t>(start + first));
    chunk_samples_.insert(chunk_samples_.end(), begin, begin + static_cast<std::ptrdiff_t>(pre_roll_size_ - first));
    pre_roll_tail_ = pre_roll_size_ = 0;
    send(VadEvent{VadEvent::Kind::SpeechStart, id, {}, 0, 0});
    return;
  }
  if (!in_speech_) return;
  // Quiet frames are still appended to the chunk, so a segment carries its trailing silence. Any
  // loud frame sets the sum back to 0: at 20 ms a frame, a release of 800 ms needs 40 quiet frames
  // in a row.
  silence_ms_ += ms_per_frame_;
  if (silence_ms_ >= config_.release_ms || chunk_samples_.size() >= max_chunk_samples_) finish_chunk(false);
}

// The caller holds mutex_. Without an open segment it does nothing, so that no speech end is sent
// without its start.
void VadProcessor::finish_chunk(bool force) {
  if (!in_speech_) return;
  in_speech_ = false;
  const std::uint64_t id = current_chunk_id_;
  std::vector<std::int16_t> samples = std::move(chunk_samples_);
  chunk_samples_ = {};
  const std::uint64_t duration_ms = samples.size() * 1000 / sample_rate_;
  // The two length tests can differ through rounding: at 11025 Hz, 450 ms gives a minimum of 4961
  // samples, but these last 449 ms when rounded down, so it takes 4962. force skips both tests,
  // though an empty chunk is still not sent.
  const bool deliver = !samples.empty() && (force || (samples.size() >= min_chunk_samples_ &&
                                                      duration_ms >= config_.min_chunk_ms));
  if (deliver) send(VadEvent{VadEvent::Kind::Chunk, id, std::move(samples), duration_ms, sample_rate_});
  // Sent even when the chunk was too short to deliver, so that each speech start gets its end.
  send(VadEvent{VadEvent::Kind::SpeechEnd, id, {}, 0, 0});
  pre_roll_tail_ = pre_roll_size_ = 0;
  silence_ms_ = 0;
  chunk_samples_.reserve(pre_roll_.size());
}

// Waits for the lock, unlike process_input: a buffer being processed is completed before the
// segment is closed.
void VadProcessor::finish(bool force) {
  std::lock_guard lock(mutex_);
  finish_chunk(force);
}

void VadProcessor::send(VadEvent event) {
  if (sender_) sender_->send(std::move(event));
}

// The thread owns its channel reference and emit, and runs until it receives Stop. A refused event
// is logged and the loop goes on with the next one.
std::thread spawn_vad_worker(std::shared_ptr<VadChannel> channel, ViewEmit emit) {
  return std::thread([channel = std::move(channel), emit = std::move(emit)] {
    for (;;) {
      VadEvent event = channel->receive();
      std::optional<std::string> refused;
      const char* failure = nullptr;
      switch (event.kind) {
        case VadEvent::Kind::Stop: return;
        case VadEvent::Kind::SpeechStart:
          refused = emit("mic-recorder://vad-speech-start", JsonValue{{"chunkId", event.id}});
          failure = "Failed to emit VAD speech start: ";
          break;
        case VadEvent::Kind::SpeechEnd:
          refused = emit("mic-recorder://vad-speech-end", JsonValue{{"chunkId", event.id}});
          failure = "Failed to emit VAD speech end: ";
          break;
        case VadEvent::Kind::Chunk: {
          const std::string wav = mic::mono_wav_bytes(event.samples, event.sample_rate);
          JsonValue payload = JsonValue::object();
          payload["chunkId"] = event.id;
          payload["audioBase64"] = to_base64(wav);
          payload["format"] = "wav";
          payload["durationMs"] = event.duration_ms;
          refused = emit("mic-recorder://vad-chunk", payload);
          failure = "Failed to emit VAD chunk: ";
          break;
        }
      }
      if (refused) log::error(failure + *refused);
    }
  });
}

VadStreaming::VadStreaming(std::shared_ptr<SettingsStores> stores, ViewEmit emit, AudioHostFactory host)
    : stores_(std::move(stores)), emit_(std::move(emit)), host_(std::move(host)) {}

VadStreaming::~VadStreaming() { stop(); }

// Waits while a start or stop is running, as both hold mutex_ throughout.
bool VadStreaming::active() {
  std::lock_guard lock(mutex_);
  return active_;
}

void VadStreaming::start(const VadConfig& config) {
  std::lock_guard lock(mutex_);
  if (active_) throw AppError("Streaming transcription is already active.");
  active_ = true;
  try {
    auto host = host_();
    const ResolvedDevice resolved = resolve_input_device(*stores_, *host);
    sender_ = std::make_shared<VadChannel>();
    // The worker runs before the stream is started, so the first events already have a receiver.
    // If a later step throws, cleanup must stop and join it, because destroying a joinable
    // std::thread ends the program.
    worker_ = spawn_vad_worker(sender_, emit_);
    processor_ = std::make_shared<VadProcessor>(resolved.config.sample_rate, resolved.config.channels, config, sender_);
    // The callbacks capture this copy rather than the member, so the processor lives as long as
    // the stream's callback, even after cleanup has emptied processor_.
    std::shared_ptr<VadProcessor> processor = processor_;
    audio::DataCallback on_data;
    switch (resolved.config.format) {
      case audio::SampleFormat::I8:
        on_data = [processor](const audio::InputBuffer& b) { processor->process_input(std::span(b.as<std::int8_t>(), b.samples)); };
        break;
      case audio::SampleFormat::I16:
        on_data = [processor](const audio::InputBuffer& b) { processor->process_input(std::span(b.as<std::int16_t>(), b.samples)); };
        break;
      case audio::SampleFormat::I32:
        on_data = [processor](const audio::InputBuffer& b) { processor->process_input(std::span(b.as<std::int32_t>(), b.samples)); };
        break;
      case audio::SampleFormat::F32:
        on_data = [processor](const audio::InputBuffer& b) { processor->process_input(std::span(b.as<float>(), b.samples)); };
        break;
      default: throw AppError("Unsupported sample format");
    }
    audio::ErrorCallback on_error = [](const std::string& error) {
      log::error("an error occurred on streaming stream: " + error);
    };
    stream_.put(start_input_stream(resolved, std::move(on_data), std::move(on_error)));
  } catch (...) {
    cleanup();
    throw;
  }
}

void VadStreaming::stop() {
  std::lock_guard lock(mutex_);
  if (active_) cleanup();
}

// Called with mutex_ held, from stop and from a failed start, so processor, sender and worker may
// be missing and are tested. The order is needed: close the stream, let finish queue the open
// segment, queue Stop behind it, then join. With Stop sent first, the worker would return before
// the last chunk.
void VadStreaming::cleanup() {
  stream_.close();
  if (auto processor = std::move(processor_)) processor->finish(true);
  if (auto sender = std::move(sender_)) sender->send(VadEvent{VadEvent::Kind::Stop, 0, {}, 0, 0});
  // emit must not call stop or active on this object from the worker: it would wait for mutex_
  // while this thread waits for the worker.
  if (worker_.joinable()) worker_.join();
  active_ = false;
}

}  // namespace quenlor::app
