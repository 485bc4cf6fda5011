#pragma once
// The audio input layer: the hosts that list capture devices and open
// input streams on them.
//
//   auto host = audio::default_host();          // QUENLOR_AUDIO_INPUT=wav-dir:DIR, else ALSA
//   auto device = host->default_input_device(); // null when there is none
//   auto config = device->default_input_config();
//   auto stream = device->build_input_stream(config, on_data, on_error);
//   stream->play();                             // buffers arrive on the stream's own thread
//
// A host lists only devices that offer input, in its own order; a device's
// name is the host's text. The data callback gets one interleaved buffer of
// the configuration's sample format; it runs on the stream's thread and is
// to return quickly. The error callback gets the host's error texts, among
// them kDeviceGone when the device disappears (the stream delivers nothing
// more after it). Destroying a stream stops it and waits for its thread, so
// no callback runs after the destructor returns.
//
// Errors: AudioError (listing, configuration, building, starting).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::audio {

inline constexpr std::string_view kDeviceGone = "The requested device is no longer available";

class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, F32, F64 };

// "i8", "i16", ..., "f64".
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample as delivered (I24: 4, the value sign-extended in an int32).
std::size_t sample_bytes(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::I16;
  // The frames per buffer the host may deliver, when it knows them.
  std::uint32_t buffer_min = 0;
  std::uint32_t buffer_max = 0;
};

// "channels: 2, sample_rate: 48000, buffer_size: 480..480, sample_format: f32".
std::string describe(const StreamConfig& config);

// One delivered buffer: `samples` values of `format`, interleaved.
struct InputBuffer {
  SampleFormat format;
  const void* data;
  std::size_t samples;
  template <class T>
  const T* as() const {
    return static_cast<const T*>(data);
  }
};

using DataCallback = std::function<void(const InputBuffer&)>;
using ErrorCallback = std::function<void(const std::string&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual void play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  virtual StreamConfig default_input_config() const = 0;
  virtual std::unique_ptr<InputStream> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) const = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::vector<std::shared_ptr<Device>> input_devices() = 0;
  // Null when the system has no default input device.
  virtual std::shared_ptr<Device> default_input_device() = 0;
};

// The WAV folder of QUENLOR_AUDIO_INPUT ("wav-dir:DIR") when it is set,
// else ALSA; AudioError for any other value of the variable.
std::shared_ptr<AudioHost> default_host();

}  // namespace quenlor::audio
