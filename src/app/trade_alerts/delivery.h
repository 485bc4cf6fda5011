#pragma once
// Alert delivery and spoken playback. raise() shows one alert as the
// preferences and the main window's focus allow, and never waits:
//   - a system notification when notifications are on;
//   - the event "app:toast" {"title","message","severity","timeout":8000}
//     when the main window has the focus, else (notifications on, window
//     present) an attention request, informational for a success and
//     critical otherwise;
//   - when audio is on, a speech job offered to the one speech queue
//     (16 jobs; a full queue drops it with "Trade alert audio queue is full;
//     announcement dropped").
// The window's part runs on the main thread; the queue and its worker are
// made by the first spoken alert and live as long as the process.
//
// The speech worker takes jobs in order, one at a time: a job that waited
// more than 90 s, or that it takes while audio is off, is dropped; a blank
// text plays its recording; otherwise the text is synthesised by the
// maker's workers service (as the signed-in user) and played, and when that
// fails the recording stands in, followed the first time by the notice
// that speech is unavailable.
//
// synthesize's error texts: "App state is not ready", the sign-in
// manager's text, "Speech client could not be built: E", "Speech request
// failed: E" (also when the address would carry the user's token over
// plain http to another machine: nothing is sent), "Speech request returned
// <status>: <first 200 characters of the body>", "Speech response could not
// be read: E" (also for a body over 16 MiB).
// play's: audio::play_wav's, and "Audio playback task failed: E".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/trade_alerts/fill_alerts.h"
#include "zir/live_state/fill_records.h"

namespace quenlor::app {
class App;
}

namespace quenlor::app::trade_alerts {

// The notice played after the first fall-back to a recording.
inline constexpr unsigned kSpeechUnavailableClip = 11;
inline constexpr std::size_t kSpeechQueueCapacity = 16;
inline constexpr std::chrono::seconds kSpeechJobLifetime{90};
inline constexpr std::uint32_t kToastTimeoutMs = 8000;
inline constexpr std::size_t kMaxSpeechBytes = std::size_t{16} << 20;
inline constexpr std::string_view kTestSentence =
    "This is an Quenlor audio alert. For example: v 1 strategy bought 2 M N Q at 27304.25.";

// The two preferences (not stored; the view sets them at each start).
void set_preferences(bool system_notifications, bool audio);
bool system_notifications_enabled();
bool audio_enabled();

// The embedded recording of a clip index (0-9, kSpeechUnavailableClip);
// empty for any other.
std::string_view clip_wav(unsigned clip);

struct SpeechJob {
  std::string text;
  std::chrono::steady_clock::time_point enqueued_at;
  unsigned clip = 0;
};

// Offers a job to the speech queue (made, with its worker, on first use)
// without waiting; false when it did not fit.
bool offer_speech(App& app, SpeechJob job);

void raise(App& app, TradeAlert alert);

// The WAV bytes of the spoken text; AppError with the texts above.
boost::asio::awaitable<std::string> synthesize(App& app, std::string text);
// Plays WAV bytes on the blocking pool; the error text, or nothing.
boost::asio::awaitable<std::optional<std::string>> play(App& app, std::string bytes, std::string source,
                                                        std::optional<unsigned> clip);

// The fill observer task of one recording of a run's fills.
boost::asio::awaitable<void> announce_fills(App& app, std::string run_id, std::vector<zir::LiveFillRecord> trades,
                                            std::vector<zir::LiveFillRecord> fills,
                                            std::optional<std::string> currency);
// The settle task of a broker status change: after `settle`, judges the
// broker's status if no newer change came meanwhile.
boost::asio::awaitable<void> settle_broker_status(App& app, std::string broker, std::uint64_t generation,
                                                  std::chrono::steady_clock::duration settle);

}  // namespace quenlor::app::trade_alerts
