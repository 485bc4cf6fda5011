#pragma once
// The ALSA host: capture devices by their hint names (PulseAudio and
// PipeWire through ALSA's "default"), streams read on a thread of their
// own. A device's default input configuration asks the device: two
// channels when it takes them (else its smallest count), the rate nearest
// 48000 Hz, and 32-bit float, else signed 16-bit, else signed 32-bit
// samples. A read that finds the device gone reports kDeviceGone.
//
// Errors: AudioError holding ALSA's text ("cannot open capture device
// NAME: No such file or directory").

#include <memory>
#include <vector>

#include "app/audio/audio_host.h"

namespace quenlor::audio {

class AlsaHost final : public AudioHost {
 public:
  std::vector<std::shared_ptr<Device>> input_devices() override;
  std::shared_ptr<Device> default_input_device() override;
};

// A device by its ALSA name ("default", "hw:0,0", ...), whether or not the
// hints list it.
std::shared_ptr<Device> alsa_device(std::string name);

}  // namespace quenlor::audio
