/*
 * Captures audio through ALSA behind the Device and InputStream interfaces. An AlsaDevice holds
 * just a name and opens the PCM anew for each question, so a listed device may still fail when it
 * is used. build_input_stream fixes the hardware parameters and moves the open handle into an
 * AlsaStream, which owns it from then on. play() starts the PCM and one reader thread, which makes
 * the callbacks until the stream is destroyed or an error ends it. Failures before that thread
 * runs are thrown as AudioError; later ones go to the error callback.
 */
#include "app/audio/alsa_host.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace quenlor::audio {

namespace {

// Closes the PCM when a configuration step throws, so a failed attempt does not keep the device
// open.
struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

[[noreturn]] void alsa_failed(const std::string& what, int rc) { throw AudioError(what + ": " + snd_strerror(rc)); }

// Non-blocking, so that a busy device fails at once and a stream's reads can
// wait with a time-out.
Pcm open_capture(const std::string& name) {
  snd_pcm_t* pcm = nullptr;
  if (const int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); rc < 0) {
    alsa_failed("cannot open capture device " + name, rc);
  }
  return Pcm(pcm);
}

// Starts from the full range of configurations the device offers. The callers narrow it with each
// set call, so earlier choices limit later ones.
HwParams any_params(snd_pcm_t* pcm, const std::string& name) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (const int rc = snd_pcm_hw_params_malloc(&raw); rc < 0) alsa_failed("cannot configure " + name, rc);
  // Owned before the next call that can throw, so a failing snd_pcm_hw_params_any still frees the
  // block.
  HwParams params(raw);
  if (const int rc = snd_pcm_hw_params_any(pcm, raw); rc < 0) alsa_failed("cannot configure " + name, rc);
  return params;
}

// Formats without a case, such as I24 or U16, become SND_PCM_FORMAT_UNKNOWN, which
// build_input_stream refuses before it opens the device.
snd_pcm_format_t alsa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

class AlsaStream final : public InputStream {
 public:
  AlsaStream(Pcm pcm, StreamConfig config, snd_pcm_uframes_t period, DataCallback on_data, ErrorCallback on_error)
      : pcm_(std::move(pcm)), config_(config), period_(period), on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}
  ~AlsaStream() override {
    // The flag comes before the join, or run() would keep looping. The thread sees it after at
    // most about one 100 ms wait plus a callback in progress, and the PCM is dropped once nobody
    // reads from it. A callback must not destroy its own stream, because the thread would then
    // join itself.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_.get());
  }
  void play() override {
    // The thread stays joinable after run() has returned, so a second call does nothing, even on a
    // stream that ended with an error.
    if (thread_.joinable()) return;
    // Waiting on a capture PCM does not start it, so it has to be running before the thread begins
    // to wait.
    if (const int rc = snd_pcm_start(pcm_.get()); rc < 0) alsa_failed("cannot start the capture stream", rc);
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    const std::size_t width = sample_bytes(config_.format);
    // Room for one period: 480 frames of stereo F32 take 480 * 2 * 4 = 3840 bytes.
    std::vector<unsigned char> buffer(period_ * config_.channels * width);
    while (!stopping_) {
      // The time-out gives the loop a chance to see stopping_ when no sound arrives. A negative
      // result is an error code and takes the same path as a failed read.
      const int ready = snd_pcm_wait(pcm_.get(), 100);
      if (stopping_) return;
      if (ready == 0) continue;
      const snd_pcm_sframes_t got = ready < 0 ? ready : snd_pcm_readi(pcm_.get(), buffer.data(), period_);
      if (got == -EAGAIN) continue;
      if (got == -ENODEV || got == -EBADFD || got == -ENOTTY) {
        on_error_(std::string(kDeviceGone));
        return;
      }
      if (got < 0) {
        // An overrun (-EPIPE) or a suspend: prepare again and go on.
        if (const int rc = snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1); rc < 0) {
          on_error_(rc == -ENODEV ? std::string(kDeviceGone) : std::string(snd_strerror(rc)));
          return;
        }
        // snd_pcm_recover leaves a capture prepared but not running; without this start the next
        // waits would just time out.
        snd_pcm_start(pcm_.get());
        continue;
      }
      // ALSA counts frames, InputBuffer counts single values: 480 stereo frames are 960 samples.
      on_data_(InputBuffer{config_.format, buffer.data(), static_cast<std::size_t>(got) * config_.channels});
    }
  }

  Pcm pcm_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class AlsaDevice final : public Device {
 public:
  explicit AlsaDevice(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

  // The PCM is opened just to ask and is closed on return; no parameters are installed on it.
  StreamConfig default_input_config() const override {
    Pcm pcm = open_capture(name_);
    HwParams params = any_params(pcm.get(), name_);
    StreamConfig config;
    unsigned channels = 2;
    if (snd_pcm_hw_params_test_channels(pcm.get(), params.get(), 2) != 0) {
      snd_pcm_hw_params_get_channels_min(params.get(), &channels);
    }
    // Fixed before the rate is chosen, so that the rate is one the device offers with this channel
    // count.
    snd_pcm_hw_params_set_channels(pcm.get(), params.get(), channels);
    config.channels = static_cast<std::uint16_t>(channels);
    unsigned rate = 48000;
    int dir = 0;
    if (const int rc = snd_pcm_hw_params_set_rate_near(pcm.get(), params.get(), &rate, &dir); rc < 0) {
      alsa_failed("cannot choose a sample rate for " + name_, rc);
    }
    config.sample_rate = rate;
    bool found = false;
    // The order is the preference, and the first format that passes wins. The format is tested but
    // not set, so the period limits below are not narrowed by it.
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::I8,
                                SampleFormat::U8, SampleFormat::F64}) {
      if (snd_pcm_hw_params_test_format(pcm.get(), params.get(), alsa_format(format)) == 0) {
        config.format = format;
        found = true;
        break;
      }
    }
    if (!found) throw AudioError("the device " + name_ + " offers no sample format this host reads");
    snd_pcm_uframes_t low = 0, high = 0;
    snd_pcm_hw_params_get_period_size_min(params.get(), &low, &dir);
    snd_pcm_hw_params_get_period_size_max(params.get(), &high, &dir);
    config.buffer_min = static_cast<std::uint32_t>(low);
    config.buffer_max = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(high, UINT32_MAX));
    return config;
  }

  std::unique_ptr<InputStream> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                  ErrorCallback on_error) const override {
    const snd_pcm_format_t format = alsa_format(config.format);
    if (format == SND_PCM_FORMAT_UNKNOWN) throw AudioError("The sample format is not supported by the device");
    Pcm pcm = open_capture(name_);
    HwParams params = any_params(pcm.get(), name_);
    // Turns a negative ALSA code into an AudioError naming the step; the handles are released as
    // the exception leaves.
    const auto check = [&](int rc, const char* what) {
      if (rc < 0) alsa_failed(std::string("cannot set the ") + what + " of " + name_, rc);
    };
    check(snd_pcm_hw_params_set_access(pcm.get(), params.get(), SND_PCM_ACCESS_RW_INTERLEAVED), "access");
    check(snd_pcm_hw_params_set_format(pcm.get(), params.get(), format), "sample format");
    check(snd_pcm_hw_params_set_channels(pcm.get(), params.get(), config.channels), "channel count");
    // The exact rate is demanded here, not the nearest, so the samples match the rate the caller
    // was told.
    check(snd_pcm_hw_params_set_rate(pcm.get(), params.get(), config.sample_rate, 0), "sample rate");
    // Asks for 10 ms periods and eight of them in the buffer: at 48000 Hz that is 480 and 3840
    // frames, or 80 ms of slack for a slow callback. The near calls may change both, so the stream
    // gets the period ALSA settled on.
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(1, config.sample_rate / 100);
    int dir = 0;
    check(snd_pcm_hw_params_set_period_size_near(pcm.get(), params.get(), &period, &dir), "period");
    snd_pcm_uframes_t buffer = period * 8;
    check(snd_pcm_hw_params_set_buffer_size_near(pcm.get(), params.get(), &buffer), "buffer size");
    check(snd_pcm_hw_params(pcm.get(), params.get()), "parameters");
    check(snd_pcm_prepare(pcm.get()), "state");
    return std::make_unique<AlsaStream>(std::move(pcm), config, period, std::move(on_data), std::move(on_error));
  }

 private:
  std::string name_;
};

}  // namespace

std::shared_ptr<Device> alsa_device(std::string name) { return std::make_shared<AlsaDevice>(std::move(name)); }

std::vector<std::shared_ptr<Device>> AlsaHost::input_devices() {
  void** hints = nullptr;
  if (const int rc = snd_device_name_hint(-1, "pcm", &hints); rc < 0) alsa_failed("cannot list the audio devices", rc);
  std::vector<std::shared_ptr<Device>> out;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* io = snd_device_name_get_hint(*hint, "IOID");
    // No IOID: the device does both directions.
    if (name != nullptr && (io == nullptr || std::string_view(io) == "Input")) {
      // The name is copied into the device, so the hint's own string can be freed below.
      out.push_back(std::make_shared<AlsaDevice>(name));
    }
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return out;
}

std::shared_ptr<Device> AlsaHost::default_input_device() {
  // "default" exists only when a card or a sound server stands behind it.
  snd_pcm_t* pcm = nullptr;
  // A trial open, closed again at once. Any failure to open counts as having no default device.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return nullptr;
  snd_pcm_close(pcm);
  return alsa_device("default");
}

}  // namespace quenlor::audio
