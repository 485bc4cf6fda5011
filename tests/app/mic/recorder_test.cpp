// Whole recordings and the device choice over a folder of WAV files: the
// state rules, the sample conversions, the header forms, the file's name,
// folder and modes, the size limit, a device lost mid-way, and which
// device a start opens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/audio/alsa_host.h"
#include "app/audio/wav_file_host.h"
#include "app/mic_recorder/devices.h"
#include "app/mic_recorder/recorder.h"
#include "app/mic_recorder/samples.h"
#include "app/mic_recorder/wav_writer.h"
#include "app/shell/settings_store.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "wav_fixtures.h"

namespace recorder_test {

namespace fs = std::filesystem;
using namespace mic_testing;
using quenlor::app::MicRecorder;
using quenlor::app::SettingsStores;
using Json = nlohmann::json;

// Checks the recorder from the single sample up to the finished file, with folders of WAV files in
// place of real microphones. error_of turns an expected exception into its text, so a refusal can
// be compared like a value. MicFixture ties a settings store, a WAV folder host and a MicRecorder
// to one temporary root. Recordings run start, short wait, stop, and the bytes of the file are
// then read back. Device choice is tested apart from recording, through the stored name and the
// host's list. One test opens the machine's own device and is skipped where there is none.
std::string error_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The recorder is declared last and so destroyed first, before the host and the stores it works
// with. Its host callback reads the host member through this at the time of the call, not a copy
// taken in SetUp.
struct MicFixture : ::testing::Test {
  test_support::TempFolder root;
  fs::path devices = root / "devices";
  fs::path data = root / "data";
  std::shared_ptr<SettingsStores> stores;
  std::shared_ptr<quenlor::audio::WavFolderHost> host;
  std::unique_ptr<MicRecorder> recorder;

  void SetUp() override {
    fs::create_directories(devices);
    fs::create_directories(data);
    stores = std::make_shared<SettingsStores>(data);
    host = std::make_shared<quenlor::audio::WavFolderHost>(devices, 0.0);
    recorder = std::make_unique<MicRecorder>(stores, data, [this] { return host; });
  }
  // Starts, lets the stream deliver the whole (short) file, stops: the file.
  std::string record_all() {
    recorder->start_recording(false);
    // Samples arrive while this thread sleeps, and nothing signals the end of the file. A stop
    // without the wait could cut the recording short, so input files must stay short enough for
    // 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return read_bytes(recorder->stop_recording());
  }
  // Reads little-endian 16-bit samples after the header; files with more than two channels need 68
  // for it. Testing at + 1 keeps an odd last byte from being read past the end. The bytes FF FF
  // make 65535, which the cast turns into -1.
  std::vector<std::int16_t> samples_of(const std::string& wav, std::size_t header = 44) {
    std::vector<std::int16_t> out;
    for (std::size_t at = header; at + 1 < wav.size(); at += 2) {
      out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) | static_cast<unsigned char>(wav[at + 1]) << 8));
    }
    return out;
  }
};

TEST(MicSamples, EachInputFormatBecomesSixteenBits) {
  using quenlor::mic::record_sample;
  // Floats are scaled by 32768 and held to the 16-bit range: 0.5 gives 16384, while 1.0 would give
  // 32768 and is kept at 32767. NaN becomes 0.
  EXPECT_EQ(record_sample(1.0f), 32767);
  EXPECT_EQ(record_sample(-1.0f), -32768);
  EXPECT_EQ(record_sample(0.5f), 16384);
  EXPECT_EQ(record_sample(-0.00001f), 0);
  EXPECT_EQ(record_sample(std::nanf("")), 0);
  // A 32-bit input keeps its upper half, so the low bits ABCD are dropped without rounding up. An
  // 8-bit input goes the other way and is multiplied by 256, so -1 becomes -256.
  EXPECT_EQ(record_sample(std::int32_t{0x1234ABCD}), 0x1234);
  EXPECT_EQ(record_sample(std::int32_t{0x12340000}), 0x1234);
  EXPECT_EQ(record_sample(std::int8_t{-1}), -256);
  EXPECT_EQ(record_sample(std::int16_t{-5}), -5);
}

TEST(MicWavWriter, HeadersBySizeAndTheFourGigabyteLimit) {
  test_support::TempFolder folder;
  // Up to two channels take the plain 44-byte header, more take the 68-byte extensible form. Three
  // samples per channel of two bytes make channels * 6 data bytes, for example 36 for six channels
  // and a file of 104 bytes.
  for (const auto& [channels, header] : {std::pair<std::uint16_t, std::size_t>{1, 44}, {2, 44}, {6, 68}}) {
    const fs::path path = folder / ("c" + std::to_string(channels) + ".wav");
    auto writer = quenlor::mic::WavWriter::create(path, channels, 44100);
    for (int i = 0; i < channels * 3; ++i) writer->append(static_cast<std::int16_t>(i));
    writer->finalize();
    const std::string bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), header + channels * 6u) << channels;
    // The RIFF size leaves out the first eight bytes of the file. The data size is the last field
    // of either header, with its tag just ahead of it, so both are found by counting back from the
    // header's end.
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, header - 4), channels * 6u);
    EXPECT_EQ(bytes.substr(header - 8, 4), "data");
    // Bytes 20 and 21 hold the format tag: 1 for PCM, 0xFFFE for the extensible form.
    EXPECT_EQ(static_cast<unsigned char>(bytes[20]) | static_cast<unsigned char>(bytes[21]) << 8, channels > 2 ? 0xFFFE : 1);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The RIFF size field has 32 bits and also counts the header after its first eight bytes, 36 or
  // 60 of them. The rest is cut to whole frames: stereo frames have 4 bytes, which takes off 3
  // more, and six-channel frames have 12.
  EXPECT_EQ(quenlor::mic::wav_data_limit(2), 0xFFFFFFFFull - 36 - 3);
  EXPECT_EQ(quenlor::mic::wav_data_limit(6), (0xFFFFFFFFull - 60) / 12 * 12);

  CapturedLog log(quenlor::log::Level::warn);
  const fs::path limited = folder / "limited.wav";
  // With a limit of 10 bytes the first five samples fit and the other fifteen are dropped. The
  // file is still finalized with the right size, and the warning comes once, not per dropped
  // sample.
  auto writer = quenlor::mic::WavWriter::create(limited, 1, 8000, 10);
  for (int i = 0; i < 20; ++i) writer->append(1);
  writer->finalize();
  EXPECT_EQ(read_bytes(limited).size(), 44u + 10u);
  EXPECT_EQ(u32_at(read_bytes(limited), 40), 10u);
  EXPECT_EQ(log.containing("recording reached the WAV size limit").size(), 1u);

  // A link where the file goes is not followed.
  fs::create_symlink(folder / "elsewhere.wav", folder / "link.wav");
  EXPECT_NE(error_of([&] { quenlor::mic::WavWriter::create(folder / "link.wav", 1, 8000); }).find("cannot create"),
            std::string::npos);
  // The target did not exist before, so finding it now would mean that create had written through
  // the link.
  EXPECT_FALSE(fs::exists(folder / "elsewhere.wav"));
}

TEST_F(MicFixture, OneRecordingAtATimeAndStopsNeedAStart) {
  EXPECT_EQ(error_of([&] { recorder->stop_recording(); }), "No recording in progress.");
  // Format 3 with 32 bits is float input, so these values go through the float scaling; the tiny
  // negative one ends as 0.
  write_wav(devices / "mic.wav", 3, 32, 1, 8000, {1.0, -1.0, 0.5, -0.00001});
  recorder->start_recording(false);
  EXPECT_EQ(error_of([&] { recorder->start_recording(false); }), "Recording is already in progress.");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const fs::path path = recorder->stop_recording();
  EXPECT_EQ(error_of([&] { recorder->stop_recording(); }), "No recording in progress.");
  EXPECT_EQ(samples_of(read_bytes(path)), (std::vector<std::int16_t>{32767, -32768, 16384, 0}));
  EXPECT_EQ(path.parent_path(), data / "mic-recorder");
  // The name is fourteen digits beginning with 20, followed by the extension.
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("20[0-9]{12}\\.wav"))) << path;
  struct stat info {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A start that fails must not leave the recorder marked as busy. The starts fail at different
// stages: no device, a format it cannot take, and a folder it cannot create.
TEST_F(MicFixture, AFailedStartLeavesTheNextOneFree) {
  EXPECT_EQ(error_of([&] { recorder->start_recording(false); }), "No default input device available");
  write_wav(devices / "deep.wav", 1, 24, 1, 8000, {1, 2, 3});
  EXPECT_EQ(error_of([&] { recorder->start_recording(false); }), "Unsupported sample format");
  // The default is the first file by name, so deep.wav would still be picked ahead of mic.wav if
  // it stayed.
  fs::remove(devices / "deep.wav");
  write_wav(devices / "mic.wav", 1, 16, 2, 8000, {1, 2, 3, 4});
  std::ofstream(root / "plain") << "a file where the data folder should be";
  // The data folder is fixed when a recorder is built, so trying another one takes a new recorder.
  // A plain file at that path makes creating mic-recorder below it fail.
  recorder = std::make_unique<MicRecorder>(stores, root / "plain", [this] { return host; });
  EXPECT_NE(error_of([&] { recorder->start_recording(false); }).find("cannot create folder"), std::string::npos);
  recorder = std::make_unique<MicRecorder>(stores, data, [this] { return host; });
  const std::string wav = record_all();
  EXPECT_EQ(wav.size(), 44u + 8u) << "two channels, 16-bit, the PCM header";
  EXPECT_EQ(samples_of(wav), (std::vector<std::int16_t>{1, 2, 3, 4}));
}

TEST_F(MicFixture, IntegerInputsAndManyChannels) {
  // Only the upper 16 bits remain: 0x1234ABCD gives 0x1234, and -65536 gives -1.
  write_wav(devices / "a.wav", 1, 32, 1, 8000, {0x1234ABCD, -65536});
  EXPECT_EQ(samples_of(record_all()), (std::vector<std::int16_t>{0x1234, -1}));
  // Without this a.wav would stay the default device and six.wav would not be opened.
  fs::remove(devices / "a.wav");
  write_wav(devices / "six.wav", 1, 16, 6, 8000, {1, 2, 3, 4, 5, 6});
  const std::string wav = record_all();
  ASSERT_EQ(wav.size(), 68u + 12u);
  EXPECT_EQ(samples_of(wav, 68), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(MicFixture, ADeviceLostMidWayIsReportedAndStopStillFinishesTheFile) {
  // 0.05 s at 8 kHz is 400 samples, so 800 data bytes must be in the file although the device is
  // gone before the stop.
  write_wav(devices / "usb.unplug.wav", 1, 16, 1, 8000, tone(0.05, 1000, 8000));
  testing::internal::CaptureStderr();
  const std::string wav = record_all();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("an error occurred on stream: The requested device is no longer available"), std::string::npos)
      << printed;
  EXPECT_EQ(wav.size(), 44u + 800u);
  EXPECT_EQ(u32_at(wav, 40), 800u);
}

TEST_F(MicFixture, TheRecordingFolderMustBeTheUsersOwn) {
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  fs::create_directories(root / "theirs");
  // The link and its target both belong to the user running the test, yet the folder is refused:
  // the check looks at the link itself and does not accept what it points to.
  fs::create_directory_symlink(root / "theirs", shared / "mic-recorder");
  EXPECT_EQ(error_of([&] { quenlor::app::recording_folder(shared); }),
            "folder " + (shared / "mic-recorder").string() + " is not owned by you");
  // Giving a folder to another user needs root, so this part runs only then.
  if (::geteuid() == 0) {
    const fs::path other = root / "other";
    fs::create_directories(other / "mic-recorder");
    ASSERT_EQ(::chown((other / "mic-recorder").c_str(), 4321, 4321), 0);
    EXPECT_EQ(error_of([&] { quenlor::app::recording_folder(other); }),
              "folder " + (other / "mic-recorder").string() + " is not owned by you");
  }
  // A folder of the user's own with modes that are too wide is not refused; its modes are narrowed
  // to the owner alone and it is used.
  fs::create_directories(root / "loose" / "mic-recorder");
  fs::permissions(root / "loose" / "mic-recorder", fs::perms::all);
  quenlor::app::recording_folder(root / "loose");
  EXPECT_EQ(fs::status(root / "loose" / "mic-recorder").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(MicFixture, TheTemporaryFolderServesWhenAsked) {
  test_support::ScopedEnv tmp("TMPDIR", (root / "tmp").string());
  fs::create_directories(root / "tmp");
  write_wav(devices / "mic.wav", 1, 16, 1, 8000, {7});
  recorder->start_recording(true);
  // There is no wait before the stop because only the folder of the file is checked, not its
  // samples.
  EXPECT_EQ(fs::path(recorder->stop_recording()).parent_path(), root / "tmp" / "mic-recorder");
}

std::string resolved_name(SettingsStores& stores, quenlor::audio::AudioHost& host) {
  try {
    return quenlor::app::resolve_input_device(stores, host).device->name();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST_F(MicFixture, TheStoredChoiceOrTheDefaultDevice) {
  EXPECT_EQ(quenlor::app::available_input_devices(*host), std::vector<std::string>{});
  EXPECT_EQ(resolved_name(*stores, *host), "error: No default input device available");
  // notes.txt has WAV content as well, but without the .wav extension it is not listed. Names are
  // ordered with the extension still on: b-usb.unplug.wav precedes b-usb.wav because u sorts
  // before w, though b-usb alone would sort first.
  for (const char* name : {"b-usb.wav", "a-builtin.wav", "b-usb.unplug.wav", "notes.txt"}) {
    write_wav(devices / name, 1, 16, 1, 8000, {1});
  }
  EXPECT_EQ(quenlor::app::available_input_devices(*host), (std::vector<std::string>{"a-builtin", "b-usb.unplug", "b-usb"}))
      << "byte order of the file names";
  EXPECT_EQ(quenlor::app::selected_input_device(*stores), std::nullopt);
  EXPECT_EQ(resolved_name(*stores, *host), "a-builtin");

  quenlor::app::set_selected_input_device(*stores, "b-usb");
  EXPECT_EQ(quenlor::app::selected_input_device(*stores), "b-usb");
  EXPECT_EQ(Json::parse(read_bytes(data / ".settings"))["mic_recorder_selected_device"], "b-usb");
  EXPECT_EQ(resolved_name(*stores, *host), "b-usb");

  {
    CapturedLog log(quenlor::log::Level::warn);
    // Storing a name does not check that such a device exists. The fallback happens on resolving
    // and leaves the stored name alone, so the device is chosen again if it comes back.
    quenlor::app::set_selected_input_device(*stores, "gone");
    EXPECT_EQ(resolved_name(*stores, *host), "a-builtin");
    EXPECT_TRUE(log.has("Selected input device 'gone' not found in plugin. Falling back to default."));
    EXPECT_EQ(quenlor::app::selected_input_device(*stores), "gone") << "the choice is kept";
  }
  // A stored value that is not a string counts as no choice, so the default device is used instead
  // of an error.
  stores->open(".settings")->set("mic_recorder_selected_device", 5);
  EXPECT_EQ(quenlor::app::selected_input_device(*stores), std::nullopt);
  EXPECT_EQ(resolved_name(*stores, *host), "a-builtin");
}

TEST_F(MicFixture, TwoDevicesOfOneNameGiveTheFirst) {
  // A host listing one name twice: the first is opened.
  struct Twins : quenlor::audio::AudioHost {
    std::vector<std::shared_ptr<quenlor::audio::Device>> devices;
    std::vector<std::shared_ptr<quenlor::audio::Device>> input_devices() override { return devices; }
    std::shared_ptr<quenlor::audio::Device> default_input_device() override { return nullptr; }
  } twins;
  write_wav(devices / "mic.wav", 1, 16, 1, 8000, {1});
  write_wav(devices / "mic2.wav", 1, 16, 2, 16000, {1, 1});
  fs::create_directories(root / "twin");
  fs::copy_file(devices / "mic2.wav", root / "twin" / "mic.wav");
  // Both devices are called mic but differ in format, mono at 8 kHz against stereo at 16 kHz, so
  // the resolved configuration tells which one was taken. The twin host has no default device, so
  // a result can come only from the match by name.
  twins.devices = {host->input_devices().front(), quenlor::audio::WavFolderHost(root / "twin", 0).input_devices().front()};
  quenlor::app::set_selected_input_device(*stores, "mic");
  const auto resolved = quenlor::app::resolve_input_device(*stores, twins);
  EXPECT_EQ(resolved.config.channels, 1u);
  EXPECT_EQ(resolved.config.sample_rate, 8000u);
}

}  // namespace recorder_test

namespace recorder_test {

// The machine's own microphone, when it has one: listed, configured in a
// format the recorder takes, and a started stream delivers samples.
TEST(MicAlsaHost, TheDefaultDeviceOpensWhenThereIsOne) {
  quenlor::audio::AlsaHost host;
  std::shared_ptr<quenlor::audio::Device> device;
  try {
    // An AudioError and a null result both mean that there is no device, and the test is skipped;
    // another kind of exception still fails it.
    device = host.default_input_device();
  } catch (const quenlor::audio::AudioError&) {
  }
  if (!device) GTEST_SKIP() << "no capture device on this machine";
  const auto config = device->default_input_config();
  EXPECT_GT(config.channels, 0u);
  EXPECT_GT(config.sample_rate, 0u);
  // The counter is atomic because the callback may run on another thread. It is declared before
  // the stream and so outlives it, which keeps the captured reference valid.
  std::atomic<std::size_t> samples{0};
  auto stream = device->build_input_stream(
      config, [&](const quenlor::audio::InputBuffer& b) { samples += b.samples; }, [](const std::string&) {});
  stream->play();
  // Waits for the first samples for up to 100 times 20 ms, about two seconds, and leaves as soon
  // as some arrive.
  for (int i = 0; i < 100 && samples == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stream.reset();
  EXPECT_GT(samples.load(), 0u);
}

}  // namespace recorder_test
