// The microphone and transcription through the application's dispatch:
// the plugin's commands with their arguments and events, and transcripts
// from the model service of fake-hosted after a sign-in.
#include <gtest/gtest.h>

#include "../app_test_support.h"
#include "app/account/account_commands.h"
#include "app/mic_recorder/mic_commands.h"
#include "app/shell/settings_store.h"
#include "app/shell/state/app_state.h"
#include "app/transcription/transcription.h"
#include "common/base64.h"
#include "common/keyring/keyring.h"
#include "support/captured_log.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "wav_fixtures.h"

namespace mic_plugin_test {

namespace fs = std::filesystem;
using namespace quenlor::app;
using mic_testing::write_wav;
using quenlor::codec::JsonValue;
using quenlor::testing::FakeHosted;

// Drives the microphone and transcription commands by name with JSON arguments, and checks the
// replies and the events they cause. The fixture builds an application over a folder of WAV files,
// which stand for input devices, and a fake model service. SetUp registers the commands first,
// makes the TestApp from them, then adds the state that needs the app. ok() and error() both go
// through t->invoke and differ in the outcome they expect. Events gather in t->sink, where a test
// waits for a count before it reads them.
struct PluginFixture : ::testing::Test {
  FakeHosted hosted;
  // Members are built in declaration order: hosted must exist before its settings are exported,
  // and home before devices and the variable that names it. Destruction runs the other way, so t
  // goes first, while the environment and the folders still stand.
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder home;
  fs::path devices = home / "devices";
  test_support::ScopedEnv audio{"QUENLOR_AUDIO_INPUT", "wav-dir:" + devices.string()};
  test_support::ScopedEnv speed{"QUENLOR_AUDIO_SPEED", "0"};
  std::unique_ptr<app_testing::TestApp> t;

  void SetUp() override {
    fs::create_directories(devices);
    auto services = std::make_shared<AppServices>();
    auto commands = std::make_shared<CommandRegistry>();
    AccountOptions options;
    // The init-capture makes the store once, when the lambda is created, so every call returns
    // that same store and a saved entry can be found again.
    options.keychain = [k = std::make_shared<quenlor::keyring::MemoryKeyringStore>()] { return k; };
    options.home = home.path();
    install_account(*services, *commands, options);
    add_mic_recorder_plugin(*commands);
    install_transcription_commands(*commands);
    t = std::make_unique<app_testing::TestApp>(services, commands);
    auto state = std::make_shared<AppState>();
    // make_auth takes the app, so this has to follow the creation of the TestApp.
    state->auth = services->make_auth(t->app);
    t->app.manage(state);
    t->app.manage(std::make_shared<SettingsStores>(t->app.folders().data));
  }
  JsonValue ok(const std::string& command, JsonValue args = JsonValue::object()) {
    auto [good, value] = t->invoke(command, std::move(args));
    EXPECT_TRUE(good) << command << ": " << value.dump();
    return value;
  }
  std::string error(const std::string& command, JsonValue args = JsonValue::object()) {
    auto [good, value] = t->invoke(command, std::move(args));
    EXPECT_FALSE(good) << command << " succeeded: " << value.dump();
    // A string error is returned bare, so tests can compare it without JSON quotes; other shapes
    // come back as JSON text.
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  static std::string mic(const char* command) { return std::string("plugin:mic-recorder|") + command; }
};

TEST_F(PluginFixture, RecordPickADeviceAndGetSpeechChunksAsEvents) {
  EXPECT_EQ(ok(mic("get_available_input_devices")), JsonValue::array());
  EXPECT_EQ(error(mic("start_recording"), {{"useTempDir", false}}), "No default input device available");
  std::vector<double> speech = mic_testing::tone(2.0, 0);
  const auto burst = mic_testing::tone(0.2, 16384);
  speech.insert(speech.end(), burst.begin(), burst.end());
  const auto after = mic_testing::tone(2.0, 0);
  speech.insert(speech.end(), after.begin(), after.end());
  write_wav(devices / "desk.wav", 1, 16, 1, 48000, speech);
  // A 24-bit file is listed and can be chosen like the other one; its format is refused only when
  // streaming or recording starts.
  write_wav(devices / "usb.wav", 1, 24, 1, 48000, {1, 2});

  EXPECT_EQ(ok(mic("get_available_input_devices")), JsonValue::array({"desk", "usb"}));
  EXPECT_EQ(ok(mic("get_selected_input_device")), nullptr);
  EXPECT_EQ(ok(mic("set_selected_input_device"), {{"deviceName", "usb"}}), nullptr);
  EXPECT_EQ(ok(mic("get_selected_input_device")), "usb");
  EXPECT_EQ(error(mic("start_streaming_vad")), "Unsupported sample format");
  EXPECT_EQ(error(mic("start_recording"), {{"useTempDir", false}}), "Unsupported sample format");
  ok(mic("set_selected_input_device"), {{"deviceName", "desk"}});

  // Options may also come as an array by position, but then all five members must be there: [null]
  // is an error, while null in place of the whole array gives the defaults.
  EXPECT_NE(error(mic("start_streaming_vad"), {{"options", JsonValue::array({nullptr})}})
                .find("invalid length 1, expected struct VadOptions with 5 elements"),
            std::string::npos);
  EXPECT_EQ(ok(mic("start_streaming_vad"), {{"options", nullptr}}), nullptr);
  EXPECT_EQ(error(mic("start_streaming_vad")), "Streaming transcription is already active.");
  // Waiting for all three events before the stop matters, because a stop closes an open segment
  // itself and the test would no longer show that silence ended it.
  ASSERT_TRUE(t->sink->wait_for(3));
  EXPECT_EQ(ok(mic("stop_streaming_vad")), nullptr);
  EXPECT_EQ(ok(mic("stop_streaming_vad")), nullptr) << "stop while idle";
  const auto events = t->sink->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "mic-recorder://vad-speech-start");
  EXPECT_EQ(events[0].payload, JsonValue({{"chunkId", 1}}));
  EXPECT_EQ(events[1].event, "mic-recorder://vad-chunk");
  EXPECT_EQ(events[1].payload["chunkId"], 1);
  EXPECT_EQ(events[1].payload["format"], "wav");
  // 1480 ms is 480 ms of silence from the pre-roll, the 200 ms burst and the 800 ms release. At 48
  // samples per ms that is 71040 samples, or 142080 bytes of 16-bit audio behind the 44-byte
  // header.
  EXPECT_EQ(events[1].payload["durationMs"], 1480);
  EXPECT_EQ(quenlor::from_base64(events[1].payload["audioBase64"].get<std::string>())->size(), 44u + 142080u);
  EXPECT_EQ(events[2].event, "mic-recorder://vad-speech-end");

  ok(mic("start_recording"), {{"useTempDir", false}});
  EXPECT_EQ(error(mic("start_recording"), {{"useTempDir", false}}), "Recording is already in progress.");
  const std::string path = ok(mic("stop_recording")).get<std::string>();
  EXPECT_EQ(fs::path(path).parent_path(), t->app.folders().data / "mic-recorder");
  EXPECT_EQ(error(mic("stop_recording")), "No recording in progress.");
  // useTempDir has no default: a start without it fails with an error that names it.
  EXPECT_NE(error(mic("start_recording")).find("useTempDir"), std::string::npos);
}

TEST_F(PluginFixture, ALostDeviceLeavesStreamingActiveUntilStop) {
  // 0.3 s at 16 kHz is 4800 samples, after which the device is reported lost. The tone is loud
  // from its beginning, so no silence is put ahead of it and the chunk lasts 300 ms.
  write_wav(devices / "usb.unplug.wav", 1, 16, 1, 16000, mic_testing::tone(0.3, 20000, 16000));
  CapturedLog log(quenlor::log::Level::error);
  // The 2000 ms minimum is far above the 300 ms on offer, so a chunk can come out only because the
  // stop forces it.
  ok(mic("start_streaming_vad"), {{"options", {{"minChunkMs", 2000}}}});
  ASSERT_TRUE(t->sink->wait_for(1));
  // The loss is logged but sends no event, so there is nothing to wait for in the sink; this polls
  // the log for up to 100 times 20 ms, about two seconds.
  for (int i = 0; i < 100 && !log.has("an error occurred on streaming stream: The requested device is no longer available"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(log.has("an error occurred on streaming stream: The requested device is no longer available"));
  EXPECT_EQ(error(mic("start_streaming_vad")), "Streaming transcription is already active.");
  EXPECT_EQ(t->sink->events().size(), 1u) << "the loss reaches no view";
  ok(mic("stop_streaming_vad"));
  const auto chunks = t->sink->named("mic-recorder://vad-chunk");
  ASSERT_EQ(chunks.size(), 1u) << "stop delivers the open segment, short as it is";
  EXPECT_EQ(chunks[0].payload["durationMs"], 300);
  ASSERT_EQ(t->sink->named("mic-recorder://vad-speech-end").size(), 1u);
}

TEST(TranscriptionFormats, NamesMapToMediaTypes) {
  using llm::AudioMediaType;
  // Letter case is ignored, mp4 and m4a share one type, and names without a type of their own,
  // such as webm, give WAV instead of an error.
  const std::pair<const char*, AudioMediaType> cases[] = {
      {"MP3", AudioMediaType::MP3}, {"Mp3", AudioMediaType::MP3},   {"mp4", AudioMediaType::M4A},
      {"m4a", AudioMediaType::M4A}, {"aac", AudioMediaType::AAC},   {"ogg", AudioMediaType::OGG},
      {"FLAC", AudioMediaType::FLAC}, {"aiff", AudioMediaType::AIFF}, {"pcm16", AudioMediaType::PCM16},
      {"pcm24", AudioMediaType::PCM24}, {"webm", AudioMediaType::WAV}, {"wave", AudioMediaType::WAV},
      {"WAV", AudioMediaType::WAV}, {"", AudioMediaType::WAV},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(audio_media_type_from_format(name), type) << name;
}

TEST_F(PluginFixture, TranscriptsComeFromTheModelServiceAsTheSignedInUser) {
  // The mixed-case Mp4 reaches the service as m4a in the request checked below.
  const JsonValue args = {{"audioBase64", "UklGRg=="}, {"format", "Mp4"}};
  EXPECT_EQ(error("transcribe_audio_full", args), "AUTH_SESSION_EXPIRED");
  EXPECT_TRUE(hosted.log_of("POST /api/v1/chat/completions").empty()) << "nothing sent while signed out";

  ok("auth_send_otp_email", {{"email", "ann@example.com"}});
  ok("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
  const std::string full = ok("transcribe_audio_full", args).get<std::string>();
  const std::string chunk = ok("transcribe_audio_chunk", args).get<std::string>();
  // The reply contains the prompt of the request, which ties the returned transcript to what was
  // sent.
  EXPECT_NE(full.find("Please transcribe the attached audio clip."), std::string::npos) << full;
  const auto sent = hosted.log_of("POST /api/v1/chat/completions");
  ASSERT_EQ(sent.size(), 2u);
  // The comparison is on the dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(sent[0]["body"].dump(),
            R"({"email":"ann@example.com","model":"@@quenlor-model:transcription","prompt":"",)"
            R"("system_prompt":"@@quenlor-template:agent/audio_transcription {}","messages":[{"role":"user","content":)"
            R"([{"type":"text","text":"Please transcribe the attached audio clip."},)"
            R"({"type":"input_audio","input_audio":{"data":"UklGRg==","format":"m4a"}}]}]})");
  EXPECT_EQ(sent[0]["body"], sent[1]["body"]) << "both commands send the same request";
  EXPECT_EQ(full, chunk);

  // From here the route answers with status 500, and the body of that answer has to show up in the
  // command's error.
  hosted.script({{"routes", {{"POST /api/v1/chat/completions", {{{"status", 500}, {"body", "model down"}}}}}}});
  const std::string failed = error("transcribe_audio_chunk", args);
  // rfind from position 0 can match only at the very start, so this checks the prefix.
  EXPECT_EQ(failed.rfind("Transcription failed: ", 0), 0u) << failed;
  EXPECT_NE(failed.find("model down"), std::string::npos) << failed;
  EXPECT_NE(error("transcribe_audio_full", {{"format", "wav"}}).find("audioBase64"), std::string::npos);
}

}  // namespace mic_plugin_test
