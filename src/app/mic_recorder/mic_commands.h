#pragma once
// The "mic-recorder" plugin of the view (recorder.h, devices.h, vad.h):
//
//   plugin:mic-recorder|start_recording {useTempDir: bool}   null
//   plugin:mic-recorder|stop_recording {}                    the file's path
//   plugin:mic-recorder|get_available_input_devices {}       [name, ...]
//   plugin:mic-recorder|get_selected_input_device {}         name or null
//   plugin:mic-recorder|set_selected_input_device {deviceName}  null
//   plugin:mic-recorder|start_streaming_vad {options?}       null
//   plugin:mic-recorder|stop_streaming_vad {}                null
//
// The three device commands answer inside the dispatch, on the main
// thread; the others run on the runtime, their device and file work on the
// blocking pool. The web view holds a grant for each. The audio host is
// QUENLOR_AUDIO_INPUT's WAV folder when set (QUENLOR_AUDIO_SPEED times real
// time), else ALSA.

namespace quenlor::app {

class CommandRegistry;

void add_mic_recorder_plugin(CommandRegistry& commands);

}  // namespace quenlor::app
