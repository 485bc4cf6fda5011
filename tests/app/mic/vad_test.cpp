// Voice activity: the settings and their bounds, the processor's sizes,
// mixing and quantising, and the segments it cuts from known signals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/mic_recorder/vad.h"
#include "app/mic_recorder/wav_writer.h"

namespace vad_test {

using quenlor::app::VadChannel;
using quenlor::app::VadConfig;
using quenlor::app::VadEvent;
using quenlor::app::VadProcessor;
using quenlor::app::vad_config_from;
using OJson = nlohmann::ordered_json;

// Feeds known signals to the voice activity code and compares the settings it accepts, the sizes
// it derives and the segments it cuts. settings() turns parsed options, or the error they raise,
// into one string for a table of cases. VadRun joins a processor to a channel: feed() pushes
// samples in, and events() drains what was sent. kinds() then shortens those events to text with
// ids and sample counts. A segment still open is seen only after processor.finish(true), so that
// call comes before events() where a signal ends in speech.
std::string settings(const char* options) {
  try {
    const OJson parsed = OJson::parse(options);
    const VadConfig c = vad_config_from(&parsed);
    // The order is threshold, release, pre-speech, minimum chunk and frame, the same as in the
    // array form of the options. The threshold is a float printed as a double, hence the long
    // digits in the expected text.
    return OJson::array({c.activation_threshold, c.release_ms, c.pre_speech_ms, c.min_chunk_ms, c.analysis_frame_ms}).dump();
  } catch (const std::invalid_argument& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(VadSettings, DefaultsAndTheBoundsOfEachMember) {
  // Numbers out of bounds are moved to the nearest bound: a frame of 5 ms becomes 10, one of 50
  // becomes 30. Values that do not fit the type are errors instead, such as -1, 1.5 or 4294967296,
  // one above the largest u32. Null members take their defaults and unknown names are ignored, but
  // an array must have exactly five entries.
  const std::pair<const char*, std::string> cases[] = {
      {"null", "[0.001500000013038516,800,500,450,20]"},
      {"{}", "[0.001500000013038516,800,500,450,20]"},
      {R"({"frameMs":5})", "[0.001500000013038516,800,500,450,10]"},
      {R"({"frameMs":50})", "[0.001500000013038516,800,500,450,30]"},
      {R"({"releaseMs":20,"minChunkMs":0})", "[0.001500000013038516,100,500,100,20]"},
      {R"({"activationThreshold":0})", "[9.999999747378752e-05,800,500,450,20]"},
      {R"({"activationThreshold":1,"preSpeechMs":0,"other":"x"})", "[1.0,800,0,450,20]"},
      {"[null,null,null,null,null]", "[0.001500000013038516,800,500,450,20]"},
      {"[0.5,900,null,null,12]", "[0.5,900,500,450,12]"},
      {"[null,null,null,null]", "error: invalid length 4, expected struct VadOptions with 5 elements"},
      {"[null,null,null,null,null,null]", "error: invalid length 6, expected struct VadOptions with 5 elements"},
      {R"({"releaseMs":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"releaseMs":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"releaseMs":1.5})", "error: invalid type: floating point `1.5`, expected u32"},
      {R"({"activationThreshold":"high"})", "error: invalid type: string \"high\", expected f32"},
      {"7", "error: invalid type: integer `7`, expected struct VadOptions"},
  };
  for (const auto& [options, expected] : cases) EXPECT_EQ(settings(options), expected) << options;
  EXPECT_EQ(vad_config_from(nullptr).release_ms, 800u);
}

TEST(VadProcessorSizes, FollowTheRateAndTheSettings) {
  const VadProcessor p48(48000, 2, VadConfig{}, nullptr);
  // Sizes count mono samples, so the two channels do not double them: 48000 * 20 / 1000 is 960,
  // 500 ms of pre-roll is 24000, and the 450 ms minimum is 21600.
  EXPECT_EQ(p48.samples_per_frame(), 960u);
  EXPECT_EQ(p48.pre_roll_capacity(), 24000u);
  EXPECT_EQ(p48.min_chunk_samples(), 21600u);
  VadConfig no_pre;
  no_pre.pre_speech_ms = 0;
  EXPECT_EQ(VadProcessor(48000, 1, no_pre, nullptr).pre_roll_capacity(), 960u) << "one frame at least";
  // A rate of 4000 is raised to 8000, so a 20 ms frame has 160 samples. Zero channels are accepted
  // here too.
  const VadProcessor slow(4000, 0, VadConfig{}, nullptr);
  EXPECT_EQ(slow.sample_rate(), 8000u);
  EXPECT_EQ(slow.samples_per_frame(), 160u);
}

// The events a processor sent, drained after a final Stop.
struct VadRun {
  // The channel must stay ahead of the processor, whose constructor is given it.
  std::shared_ptr<VadChannel> channel = std::make_shared<VadChannel>();
  VadProcessor processor;
  explicit VadRun(VadConfig config = {}, std::uint32_t rate = 48000, std::uint16_t channels = 1)
      : processor(rate, channels, config, channel) {}
  template <class T>
  void feed(const std::vector<T>& samples) {
    processor.process_input(std::span<const T>(samples));
  }
  std::vector<VadEvent> events() {
    // A default VadEvent is a Stop, which marks the end for the loop below. The marker is taken
    // out as well, so events() can be called again and then returns only what was sent since.
    channel->send(VadEvent{});
    std::vector<VadEvent> out;
    for (VadEvent e = channel->receive(); e.kind != VadEvent::Kind::Stop; e = channel->receive()) out.push_back(std::move(e));
    return out;
  }
};

std::string kinds(const std::vector<VadEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += " ";
    switch (e.kind) {
      case VadEvent::Kind::SpeechStart: out += "start" + std::to_string(e.id); break;
      case VadEvent::Kind::SpeechEnd: out += "end" + std::to_string(e.id); break;
      case VadEvent::Kind::Chunk: out += "chunk" + std::to_string(e.id) + ":" + std::to_string(e.samples.size()); break;
      case VadEvent::Kind::Stop: out += "stop"; break;
    }
  }
  return out;
}

std::vector<float> level(double seconds, float value, std::uint32_t rate = 48000) {
  return std::vector<float>(static_cast<std::size_t>(seconds * rate), value);
}
std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(VadSegments, ABurstAfterSilenceIsOneChunkWithItsPreRollAndRelease) {
  VadRun run;
  run.feed(joined({level(2.0, 0), level(0.2, 0.5f), level(2.0, 0)}));
  const auto events = run.events();
  // The pre-roll holds 24000 samples, and its last frame of 960 is already the first loud one,
  // which leaves 23040 of silence. With 9600 for the burst and 38400 for the 800 ms release that
  // makes 71040, or 1480 ms.
  ASSERT_EQ(kinds(events), "start1 chunk1:71040 end1");
  EXPECT_EQ(events[1].duration_ms, 1480u);
  EXPECT_EQ(events[1].sample_rate, 48000u);
  EXPECT_EQ(events[1].samples[23039], 0) << "480 ms of silence first";
  // Here 0.5 is scaled by 32767 and truncated, 16383.5 to 16383; the recorder's own conversion
  // gives 16384 for the same input.
  EXPECT_EQ(events[1].samples[23040], 16383) << "then the burst, quantised";
  EXPECT_EQ(quenlor::mic::mono_wav_bytes(events[1].samples, 48000).size(), 44u + 142080u);
}

TEST(VadSegments, ShortSegmentsEndWithoutAChunkUnlessStopForcesThem) {
  VadConfig strict;
  strict.release_ms = 100;
  strict.min_chunk_ms = 2000;
  VadRun short_burst(strict);
  // Pre-roll silence, burst and release come to 480 + 200 + 100 = 780 ms, below the 2000 ms
  // minimum, so the segment ends without a chunk.
  short_burst.feed(joined({level(1.0, 0), level(0.2, 0.5f), level(1.0, 0)}));
  EXPECT_EQ(kinds(short_burst.events()), "start1 end1");

  VadRun stopped(strict);
  stopped.feed(joined({level(1.0, 0), level(0.5, 0.5f)}));
  stopped.processor.finish(true);
  const auto events = stopped.events();
  // 23040 samples of silence and 24000 of speech make 47040. That is 980 ms, still under the
  // minimum, so the chunk is there only because finish was forced.
  ASSERT_EQ(kinds(events), "start1 chunk1:47040 end1") << "0.5 s of pre-roll (the first loud frame in it), then the rest of the speech";
  stopped.processor.finish(true);
  EXPECT_EQ(kinds(stopped.events()), "") << "nothing open any more";
}

TEST(VadSegments, SteadyNoiseEndsASegmentEveryThirtySeconds) {
  VadRun run;
  run.feed(joined({level(31.0, 0.3f), level(1.0, 0)}));
  const auto events = run.events();
  ASSERT_EQ(kinds(events).substr(0, 13), "start1 chunk1") << kinds(events);
  // A segment is cut at a frame boundary, so it may pass 30 s by less than one frame of 960
  // samples.
  EXPECT_GE(events[1].samples.size(), 30u * 48000u);
  EXPECT_LT(events[1].samples.size(), 30u * 48000u + 960u);
  // The speech left after the cut opens segment 2 with its own start, chunk and end. The closing
  // second of silence is longer than the 800 ms release, so that segment ends without finish.
  ASSERT_EQ(events.size(), 6u) << kinds(events);
  EXPECT_EQ(events[3].kind, VadEvent::Kind::SpeechStart);
  EXPECT_EQ(events[3].id, 2u);
  EXPECT_EQ(events[4].kind, VadEvent::Kind::Chunk);
  EXPECT_EQ(events[4].id, 2u);
}

TEST(VadMixing, ChannelsAreAveragedClampedAndQuantised) {
  // Stereo +1/-1 cancels out: silence, no segment.
  VadRun stereo({}, 48000, 2);
  std::vector<float> opposite;
  for (int i = 0; i < 48000; ++i) opposite.insert(opposite.end(), {1.0f, -1.0f});
  stereo.feed(opposite);
  EXPECT_EQ(kinds(stereo.events()), "");

  // 2.0 is clamped to 32767; -1.0 gives -32767, never -32768.
  for (const auto& [input, expected] : {std::pair{2.0f, 32767}, std::pair{-1.0f, -32767}}) {
    VadRun mono;
    mono.feed(level(0.1, input));
    // 0.1 s is under the minimum chunk length, so the samples can be seen only by forcing the
    // segment out.
    mono.processor.finish(true);
    const auto events = mono.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].samples.back(), expected) << input;
  }
  // Integers are scaled by their own maximum.
  VadRun ints;
  // The three feeds have 4800 samples, five whole frames each, and are loud from the start. No
  // silence goes ahead of them, so index 4800 is the first sample of the 32-bit feed.
  ints.feed(std::vector<std::int16_t>(4800, 32767));
  ints.feed(std::vector<std::int32_t>(4800, -2147483647));
  ints.feed(std::vector<std::int8_t>(4800, 127));
  ints.processor.finish(true);
  const auto events = ints.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].samples.front(), 32767);
  EXPECT_EQ(events[1].samples[4800], -32767);
  EXPECT_EQ(events[1].samples.back(), 32767);
}

// Stereo float input goes through a four-frame fast path with a plain tail;
// both must give the samples of the plain rule (each channel clamped, the
// mean clamped, NaN as 0), whatever the buffer lengths.
TEST(VadMixing, StereoFloatSamplesAreTheSameInEveryBufferLength) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {nan, inf, -inf, 3.0f, -2.5f, 1.0f, -1.0f, 0.3f, -0.7f, 1e-8f, 0.0f, -0.0f};
  std::vector<float> audio;
  // Loud audio on both sides of the special values keeps everything in one segment that starts at
  // sample 0. The total of 10560 stereo frames is eleven whole analysis frames, so the chunk can
  // be compared with the full input.
  for (int i = 0; i < 4800; ++i) audio.insert(audio.end(), {0.8f, 0.7f});
  for (int i = 0; i < 960; ++i) {
    audio.push_back(specials[i % std::size(specials)]);
    // The right channel steps through the twelve values by five, which shares no factor with
    // twelve, so it reaches all of them and meets the left channel in twelve different pairs.
    audio.push_back(specials[(i * 5 + 1) % std::size(specials)]);
  }
  for (int i = 0; i < 4800; ++i) audio.insert(audio.end(), {-0.6f, 0.9f});
  // Both comparisons are false for NaN, so it passes through unchanged and is caught after the
  // mixing. Infinities become 1 or -1 here and cannot turn into NaN when added.
  const auto clamp = [](float x) { return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x); };
  std::vector<std::int16_t> expected;
  for (std::size_t i = 0; i < audio.size(); i += 2) {
    const float v = clamp((clamp(audio[i]) + clamp(audio[i + 1])) * 0.5f) * 32767.0f;
    // NaN is tested before the cast because converting it to an integer is undefined in C++.
    expected.push_back(std::isnan(v) ? 0 : static_cast<std::int16_t>(static_cast<std::int32_t>(v)));
  }
  for (const std::size_t frames : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{333},
                                   std::size_t{960}, std::size_t{4097}}) {
    SCOPED_TRACE(frames);
    VadRun run({}, 48000, 2);
    // Samples are interleaved, so a buffer of so many frames moves on by twice that number.
    // Lengths 1 and 3 are too short for a group of four, 4 is exactly one, and 7, 333 and 4097
    // leave a remainder.
    for (std::size_t at = 0; at < audio.size(); at += 2 * frames) {
      const std::size_t end = std::min(audio.size(), at + 2 * frames);
      run.feed(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                  audio.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    run.processor.finish(true);
    const auto events = run.events();
    ASSERT_EQ(kinds(events), "start1 chunk1:" + std::to_string(expected.size()) + " end1");
    EXPECT_EQ(events[1].samples, expected);
  }
}

}  // namespace vad_test
