/*
 * Serves the WAV files of a folder as capture devices and holds the WAV parser that playback uses
 * as well. A WavDevice reads its file at the first question about it and shares the parsed samples
 * with its streams. Each WavStream delivers them from its own thread in buffers of about 10 ms,
 * paced by the speed factor, and then falls silent or reports the device as gone. A stream's
 * stopping flag is guarded by its mutex and wakes the paced wait.
 */
#include "app/audio/wav_file_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

namespace quenlor::audio {

namespace {

namespace fs = std::filesystem;

// Builds the value byte by byte, so the position need not be aligned; four bytes must be readable
// there.
std::uint32_t u32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16_at(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

[[noreturn]] void not_wav(const fs::path& path, const std::string& reason) {
  throw AudioError("not a WAV file: " + path.filename().string() + ": " + reason);
}

// Tag 1 is integer PCM and tag 3 is IEEE float. Other pairs, such as tag 1 with 12 bits, throw.
SampleFormat format_of(const fs::path& path, std::uint16_t tag, std::uint16_t bits) {
  if (tag == 1) {
    switch (bits) {
      case 8: return SampleFormat::U8;
      case 16: return SampleFormat::I16;
      case 24: return SampleFormat::I24;
      case 32: return SampleFormat::I32;
      case 64: return SampleFormat::I64;
      default: break;
    }
  } else if (tag == 3) {
    if (bits == 32) return SampleFormat::F32;
    if (bits == 64) return SampleFormat::F64;
  }
  not_wav(path, "format tag " + std::to_string(tag) + " with " + std::to_string(bits) + " bits per sample");
}

class WavStream final : public InputStream {
 public:
  WavStream(std::shared_ptr<const WavData> data, bool unplug, double speed, DataCallback on_data, ErrorCallback on_error)
      : data_(std::move(data)), unplug_(unplug), speed_(speed), on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}
  ~WavStream() override {
    {
      // Set under the mutex, so the change cannot slip between the thread's check of the flag and
      // its going to sleep, which would lose the wake-up.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void play() override {
    // The thread stays joinable after the last buffer, so a second call does not replay the file.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    const StreamConfig& config = data_->config;
    const std::size_t width = sample_bytes(config.format);
    // 10 ms of sound: 441 frames at 44100 Hz, and at least one frame for rates below 100 Hz, since
    // a step of zero would never end the loop.
    const std::size_t frames_per_buffer = std::max<std::size_t>(1, config.sample_rate / 100);
    const std::size_t per_buffer = frames_per_buffer * std::max<std::size_t>(1, config.channels);
    // At speed 2 a buffer is due every 5 ms. Speed 0 is replaced by 1 just to keep the division
    // defined; the loop does not use the period then.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(0.01 / (speed_ > 0 ? speed_ : 1.0)));
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < data_->sample_count; at += per_buffer) {
      if (speed_ > 0) {
        // Counted from the previous due time and not from now, so time spent in callbacks does not
        // add up to a drift.
        next += period;
        std::unique_lock lock(mutex_);
        // True means the stream is being destroyed; false means the buffer is due. The lock ends
        // with this block, so the callback runs without it and the destructor can set the flag
        // meanwhile.
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
      } else {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      // The last buffer may be short: 1000 mono samples at 44100 Hz go out as 441, 441 and 118.
      const std::size_t count = std::min(per_buffer, data_->sample_count - at);
      on_data_(InputBuffer{config.format, data_->samples.data() + at * width, count});
    }
    // An ordinary file just ends here, with no error and no further buffers.
    if (!unplug_) return;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    on_error_(std::string(kDeviceGone));
  }

  std::shared_ptr<const WavData> data_;
  bool unplug_;
  double speed_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

class WavDevice final : public Device {
 public:
  WavDevice(fs::path path, double speed) : path_(std::move(path)), speed_(speed) {}
  std::string name() const override {
    std::string name = path_.filename().string();
    // Cuts off ".wav", relying on the folder listing to pass just names that end in it and are
    // longer than four characters. "mic.unplug.wav" becomes "mic.unplug".
    return name.substr(0, name.size() - 4);
  }
  StreamConfig default_input_config() const override { return data()->config; }
  std::unique_ptr<InputStream> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                  ErrorCallback on_error) const override {
    auto wav = data();
    // Samples are delivered as they stand in the file, with no conversion, so the request must
    // match it. The buffer limits are not compared.
    if (config.channels != wav->config.channels || config.sample_rate != wav->config.sample_rate ||
        config.format != wav->config.format) {
      throw AudioError("The requested stream configuration is not supported by the device");
    }
    const bool unplug = path_.filename().string().ends_with(".unplug.wav");
    return std::make_unique<WavStream>(std::move(wav), unplug, speed_, std::move(on_data), std::move(on_error));
  }

 private:
  // Reads the file once and keeps it. If reading throws, data_ stays empty and the next call tries
  // again. Streams hold their own share, so they may outlive the device.
  std::shared_ptr<const WavData> data() const {
    std::lock_guard lock(mutex_);
    if (!data_) data_ = std::make_shared<const WavData>(read_wav_file(path_));
    return data_;
  }
  fs::path path_;
  double speed_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const WavData> data_;
};

}  // namespace

WavData read_wav_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) not_wav(path, "cannot be read");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_wav(bytes, path);
}

WavData parse_wav(std::string_view text, const fs::path& path) {
  const auto* bytes_data = reinterpret_cast<const unsigned char*>(text.data());
  const std::span<const unsigned char> bytes(bytes_data, text.size());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    not_wav(path, "no RIFF/WAVE header");
  }
  WavData out;
  bool have_format = false;
  std::uint16_t block_align = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    const std::size_t size = u32_at(chunk + 4);
    const std::size_t body = at + 8;
    // A chunk may claim more than the file holds; a data chunk of 1000 bytes with 600 left yields
    // those 600.
    const std::size_t available = std::min(size, bytes.size() - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (available < 16) not_wav(path, "short fmt chunk");
      const unsigned char* f = bytes.data() + body;
      std::uint16_t tag = u16_at(f);
      const std::uint16_t bits = u16_at(f + 14);
      // The extensible form keeps the real format tag at the start of its sub-format field, at
      // offset 24.
      if (tag == 0xFFFE) {
        if (available < 40) not_wav(path, "short extensible fmt chunk");
        tag = u16_at(f + 24);
      }
      out.config.channels = u16_at(f + 2);
      out.config.sample_rate = u32_at(f + 4);
      block_align = u16_at(f + 12);
      if (out.config.channels == 0 || out.config.sample_rate == 0) not_wav(path, "no channels or no sample rate");
      out.config.format = format_of(path, tag, bits);
      // This also guarantees a nonzero sample width for the division in the data branch: 24-bit
      // stereo must have a block of 6, which gives 3 bytes per sample.
      if (block_align != out.config.channels * (bits / 8)) not_wav(path, "block size does not match the format");
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) not_wav(path, "data before fmt");
      const std::size_t in_width = block_align / out.config.channels;
      const std::size_t width = sample_bytes(out.config.format);
      // Rounds down, so the bytes of a partial last sample are ignored.
      out.sample_count = available / in_width;
      out.samples.resize(out.sample_count * width);
      const unsigned char* src = bytes.data() + body;
      for (std::size_t i = 0; i < out.sample_count; ++i) {
        const unsigned char* s = src + i * in_width;
        unsigned char* d = out.samples.data() + i * width;
        if (out.config.format == SampleFormat::I24) {
          // The three bytes go to the top of the word, and the shift down by 8 copies the sign: FF
          // FF FF becomes 0xFFFFFF00 and then -1.
          std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[0]) << 8 |
                                                     static_cast<std::uint32_t>(s[1]) << 16 |
                                                     static_cast<std::uint32_t>(s[2]) << 24) >> 8;
          std::memcpy(d, &v, 4);
        } else {
          std::memcpy(d, s, width);  // little-endian files on a little-endian machine
        }
      }
      // The same figure as the buffer length in WavStream::run; the two must change together.
      out.config.buffer_min = out.config.buffer_max = std::max<std::uint32_t>(1, out.config.sample_rate / 100);
      return out;
    }
    // Chunks are padded to even length, so one of 5 bytes takes up 6. The claimed size is used
    // here, so a chunk reaching past the end stops the loop.
    at = body + size + (size & 1);
  }
  not_wav(path, have_format ? "no data chunk" : "no fmt chunk");
}

std::vector<std::shared_ptr<Device>> WavFolderHost::input_devices() {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".wav") && !it->is_directory()) names.push_back(name);
  }
  // Covers both a folder that cannot be opened and a failure while stepping through it, so a
  // partial list is not returned.
  if (error) throw AudioError("cannot list the audio folder " + folder_.string() + ": " + error.message());
  // Directory order is unspecified; sorting keeps the list stable and makes the default device,
  // the first entry, predictable.
  std::sort(names.begin(), names.end());
  std::vector<std::shared_ptr<Device>> out;
  for (const std::string& name : names) out.push_back(std::make_shared<WavDevice>(folder_ / name, speed_));
  return out;
}

std::shared_ptr<Device> WavFolderHost::default_input_device() {
  auto devices = input_devices();
  return devices.empty() ? nullptr : devices.front();
}

}  // namespace quenlor::audio
