/*
 * Runs screen capture as a task driven by commands. The public command functions build a
 * CaptureCommand, push it into the shared queue and, for adds and frame reads, wait on a one-shot
 * reply; daemon_task takes the commands one at a time and passes them to handle. An added source
 * gets its own capture_task, which polls the source's Capturer into a bounded buffer that later
 * frame reads copy and encode. The sources map, the queue and the cancel sender live in one
 * process-wide Daemon, each behind its own async lock. The daemon has to be started before
 * commands are sent, otherwise send_command throws.
 */
#include "app/capture/capture_daemon.h"

#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/async/async_mutex.h"
#include "common/async/cancel.h"
#include "common/async/channel.h"
#include "common/async/one_shot.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "common/uuid.h"

namespace quenlor::capture {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

struct Unit {};

// One started capture and its buffer. The map in Daemon owns it, and the pump touches capturer and
// recent_frames only while holding sources_lock; after the source has left the map, whoever took
// it out stops the capturer without that lock.
struct CaptureSource {
  std::optional<Capturer> capturer;
  std::optional<async::OneShot<Unit>::Sender> stop_signal;
  std::deque<Frame> recent_frames;
  CaptureOptions options;
  std::size_t buffer_size = 0;
  std::string id;
};

struct AddResult {
  std::optional<std::string> error;
};

// A request to the daemon task. The kind decides which reply is set: add_reply for AddSource,
// frames_reply for GetBase64Frames, neither for RemoveSource. handle dereferences the matching
// reply without a check, so the code that builds a command must fill it.
struct CaptureCommand {
  enum class Kind { AddSource, RemoveSource, GetBase64Frames } kind;
  std::string id;
  CaptureOptions options;
  std::optional<async::OneShot<AddResult>::Sender> add_reply;
  std::optional<async::OneShot<std::vector<std::string>>::Sender> frames_reply;
};

using CommandSender = async::Channel<CaptureCommand>::Sender;
using CommandReceiver = async::Channel<CaptureCommand>::Receiver;

// Process-wide, as the daemon is. Lock order: the cancel cell, then the
// command queue; the sources map is never held with either.
struct Daemon {
  async::AsyncMutex sources_lock;
  std::map<std::string, std::shared_ptr<CaptureSource>> sources;
  async::AsyncMutex queue_lock;
  std::optional<CommandSender> queue;
  async::AsyncMutex cancel_lock;
  // Its presence is what marks the daemon as running, for both capture_daemon_running and the
  // early return in start_capture_daemon.
  std::optional<async::OneShot<Unit>::Sender> cancel;
};

// Allocated on first use and not deleted, so its locks and map aren't destroyed at process exit
// while detached tasks could still refer to them.
Daemon& daemon() {
  static Daemon* d = new Daemon();
  return *d;
}

[[noreturn]] void fail(const std::string& text) {
  throw std::runtime_error(text);
}

std::string command_debug(const CaptureCommand& c) {
  switch (c.kind) {
    case CaptureCommand::Kind::AddSource: return "AddSource(" + c.id + ")";
    case CaptureCommand::Kind::RemoveSource: return "RemoveSource(" + c.id + ")";
    case CaptureCommand::Kind::GetBase64Frames: return "GetBase64Frames(" + c.id + ")";
  }
  return "";
}

// The signal fired or its sender went: either ends the waiter's work.
asio::awaitable<void> signalled(async::OneShot<Unit>::Receiver& signal) {
  co_await signal.recv();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The source's frame pump: drains its engine into the buffer every 20 ms
// until the source leaves the map.
asio::awaitable<void> pump_frames(std::string id) {
  for (bool first = true;; first = false) {
    if (!first) co_await sleep_for(std::chrono::milliseconds(20));
    // The lock is released at the end of each pass, before the next sleep, so commands reach the
    // map between drains. The reference taken below stays valid because erasing the source needs
    // the same lock.
    auto held = co_await daemon().sources_lock.lock();
    const auto found = daemon().sources.find(id);
    if (found == daemon().sources.end()) {
      log::info("Capture task for source " + id + " terminated");
      co_return;
    }
    CaptureSource& source = *found->second;
    while (auto frame = source.capturer->get_next_frame()) {
      keep_recent_frame(source.recent_frames, std::move(*frame), source.buffer_size);
    }
  }
}

// Runs a source's pump until the source is stopped. Whichever side of the race finishes first
// cancels the other, so a stop also interrupts the 20 ms sleep.
asio::awaitable<void> capture_task(std::string id, async::OneShot<Unit>::Receiver stop) {
  log::info("Started capture task for source: " + id);
  // The two branches differ only in operand order. The left operand is started first, so the
  // random choice keeps one side from being favoured whenever both are ready. The signal's index
  // is 0 here and 1 in the other branch.
  if (async::detail::coin_flip()) {
    const auto r = co_await (signalled(stop) || pump_frames(id));
    if (r.index() == 0) log::info("Capture task for source " + id + " cancelled");
  } else {
    const auto r = co_await (pump_frames(id) || signalled(stop));
    if (r.index() == 1) log::info("Capture task for source " + id + " cancelled");
  }
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Builds and starts a capturer, then publishes it in the map. It throws on failure, and nothing
// enters the map before the final insertion, so a failed add leaves no source behind: the local
// one is destroyed and its engine with it.
asio::awaitable<void> add_capture_source(const std::string& id, const CaptureOptions& options) {
  log::info("Adding capture source: " + id);
  if (options.buffer_size > kMaxBufferSize) fail("buffer_size must be at most 64");
  {
    // The lock covers the count but not the slow work below. The daemon task handles one command
    // at a time, so it doesn't start a second add between this check and the insertion.
    auto held = co_await daemon().sources_lock.lock();
    if (daemon().sources.size() >= kMaxCaptureSources) fail("too many capture sources (8)");
  }
  if (!is_supported()) {
    log::error("Screen capture is not supported on this platform");
    fail("Screen capture is not supported on this platform");
  }
  Options engine = engine_options_for(options, options.window_title ? get_all_targets() : std::vector<Target>{});
  std::string target_text = "None";
  if (engine.target) {
    if (const auto* w = std::get_if<Window>(&*engine.target)) target_text = "Some(\"Window(" + w->title + ")\")";
  }
  log::info("Creating capturer with options: fps=" + std::to_string(engine.fps) +
            ", output_resolution=" + resolution_name(engine.output_resolution) + ", target=" + target_text);
  auto built = Capturer::build(engine);
  if (!built.ok()) {
    log::error("Failed to create capturer for source " + id + ": " + built.error().text());
    fail("Failed to create capturer: " + built.error().text());
  }
  auto [stop_tx, stop_rx] = async::make_one_shot<Unit>();
  auto source = std::make_shared<CaptureSource>();
  source->capturer.emplace(std::move(built).value());
  source->stop_signal.emplace(std::move(stop_tx));
  source->options = options;
  source->buffer_size = options.buffer_size;
  source->id = id;
  log::info("Starting capture for source: " + id + " with window title: " +
            (options.window_title ? "Some(\"" + *options.window_title + "\")" : std::string("None")));
  if (const auto error = source->capturer->start_capture()) {
    log::error("Failed to start capture for source " + id + ": " + *error);
    if (options.window_title) {
      log::error("External window capture failed. This may be due to:");
      log::error("1. The target application blocking screen capture");
      log::error("2. Missing screen recording permissions in macOS System Preferences");
      log::error("3. The window being minimized or hidden");
      log::error("4. ScreenCaptureKit compatibility issues with this specific app");
    }
    fail("Failed to start capture: " + *error);
  }
  log::info("Successfully started capture for source: " + id);
  // The source must be in the map before its task runs, since pump_frames ends as soon as it
  // doesn't find the id. The buffer fills from the pump's first pass on, so a frame read right
  // after the add may return an empty list.
  auto held = co_await daemon().sources_lock.lock();
  daemon().sources[id] = source;
  asio::co_spawn(co_await asio::this_coro::executor, capture_task(id, std::move(stop_rx)), asio::detached);
}

// An unknown id is ignored. The source is taken out of the map under the lock and stopped after
// it, because stop_capture joins the grab thread and would otherwise keep the other sources' pumps
// waiting.
asio::awaitable<void> remove_capture_source(const std::string& id) {
  log::info("Removing capture source: " + id);
  std::shared_ptr<CaptureSource> removed;
  {
    auto held = co_await daemon().sources_lock.lock();
    const auto found = daemon().sources.find(id);
    if (found == daemon().sources.end()) co_return;
    removed = std::move(found->second);
    daemon().sources.erase(found);
  }
  removed->capturer->stop_capture();
  if (removed->stop_signal) removed->stop_signal->send(Unit{});
}

// The frames are copied under the lock and converted and encoded after it,
// so no capture task or later command waits on the encoding.
asio::awaitable<std::vector<std::string>> get_base64_frames_from_source(const std::string& id) {
  std::vector<Frame> frames;
  {
    auto held = co_await daemon().sources_lock.lock();
    const auto found = daemon().sources.find(id);
    // An unknown source gives an empty list, the same answer as a source with no frames yet.
    if (found == daemon().sources.end()) co_return std::vector<std::string>{};
    frames.assign(found->second->recent_frames.begin(), found->second->recent_frames.end());
  }
  std::vector<std::string> out;
  for (const Frame& frame : frames) {
    // A frame that convert_frame gives no result for is left out, so the list can be shorter than
    // the buffer; the order stays.
    if (auto converted = convert_frame(frame, id)) out.push_back(png_data_url(*converted));
  }
  co_return out;
}

asio::awaitable<void> handle(CaptureCommand command) {
  log::info("Processing command: " + command_debug(command));
  switch (command.kind) {
    case CaptureCommand::Kind::AddSource: {
      AddResult result;
      try {
        co_await add_capture_source(command.id, command.options);
      } catch (const std::exception& e) {
        result.error = e.what();
      }
      command.add_reply->send(std::move(result));
      break;
    }
    case CaptureCommand::Kind::RemoveSource: co_await remove_capture_source(command.id); break;
    case CaptureCommand::Kind::GetBase64Frames: {
      std::vector<std::string> frames = co_await get_base64_frames_from_source(command.id);
      command.frames_reply->send(std::move(frames));
      break;
    }
  }
}

// Empties the map in one swap, then winds the sources down outside the lock. log_each selects more
// than logging: with it, capturers are stopped and signals sent explicitly; without it, destroying
// the taken map does the work, as the Engine destructor stops its thread and a lost sender ends
// the capture task.
asio::awaitable<void> clear_sources(bool log_each) {
  std::map<std::string, std::shared_ptr<CaptureSource>> taken;
  {
    auto held = co_await daemon().sources_lock.lock();
    taken.swap(daemon().sources);
  }
  for (auto& [id, source] : taken) {
    if (log_each) {
      source->capturer->stop_capture();
      if (source->stop_signal) source->stop_signal->send(Unit{});
      log::info("Signaled capture task for source " + id + " to stop");
    }
  }
}

// The daemon's main loop: takes a command or the stop signal, whichever comes first, and handles
// commands strictly in turn until the stop. A stop that arrives during a command is noticed once
// that command has finished.
asio::awaitable<void> daemon_task(CommandReceiver commands, async::OneShot<Unit>::Receiver shutdown) {
  log::info("Starting multi-source capture daemon");
  // No idle tick races the command queue: a receive that completes after
  // another branch of the select has won is thrown away with its command,
  // and the caller would be told its request was dropped. Only the stop
  // signal races it, and a command lost to a stop is a dropped request.
  bool closed = false;
  for (;;) {
    std::optional<CaptureCommand> command;
    bool stop = false;
    // With the queue closed, a receive would return empty at once and the loop would spin, so the
    // task waits for the stop signal alone.
    if (closed) {
      co_await signalled(shutdown);
      stop = true;
    } else if (async::detail::coin_flip()) {
      auto r = co_await (commands.recv() || signalled(shutdown));
      if (r.index() == 0) {
        command = std::move(std::get<0>(r));
        // An empty result means the queue has closed, which is not a stop by itself: the sources
        // keep running until the signal.
        if (!command) closed = true;
      }
      stop = r.index() == 1;
    } else {
      auto r = co_await (signalled(shutdown) || commands.recv());
      if (r.index() == 1) {
        command = std::move(std::get<1>(r));
        if (!command) closed = true;
      }
      stop = r.index() == 0;
    }
    if (stop) break;
    if (command) co_await handle(std::move(*command));
  }
  log::info("Capture daemon stopping");
  co_await clear_sources(false);
  log::info("Capture daemon stopped");
  commands.close();
}

template <class T>
std::optional<T> optional_field(const codec::JsonValue& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  return v.get<T>();
}

}  // namespace

namespace {

// The position in this table is the field's index in from_json and its place in the array form, so
// the order can't change without changing the numeric indexes there.
const char* const kOptionKeys[] = {"window_title", "fps",    "show_cursor", "width",       "height",
                                   "crop_x",       "crop_y", "crop_width",  "crop_height", "buffer_size"};

}  // namespace

CaptureOptions CaptureOptions::from_json_text(std::string_view text) {
  codec::Content content;
  try {
    codec::JsonTextReader reader(text);
    content = reader.read_value();
    reader.expect_end();
  } catch (const codec::CodecError& e) {
    throw std::invalid_argument(e.what());
  }
  refuse_repeated_keys(content);
  return from_json(codec::content_to_json_value(content, true));
}

void CaptureOptions::refuse_repeated_keys(const codec::Content& content) {
  // A JSON value keeps one value per key, so a repeat is seen only here.
  // Keys outside the ten are ignored, repeated or not.
  if (content.kind() != codec::Content::Kind::Object) return;
  bool seen[std::size(kOptionKeys)] = {};
  for (const codec::ContentMember& member : content.as_object()) {
    for (std::size_t i = 0; i < std::size(kOptionKeys); ++i) {
      if (member.key != kOptionKeys[i]) continue;
      if (seen[i]) throw std::invalid_argument(std::string("duplicate field `") + kOptionKeys[i] + "`");
      seen[i] = true;
    }
  }
}

// Gathers the ten values as pointers by table index, from either form, then checks and converts
// them. A null pointer means the key was absent, a JSON null that it was given as null; both count
// as unset for the optional fields.
CaptureOptions CaptureOptions::from_json(const codec::JsonValue& value) {
  const auto& kKeys = kOptionKeys;
  std::vector<const codec::JsonValue*> fields(10, nullptr);
  if (value.is_array()) {
    if (value.size() != 10) {
      throw std::invalid_argument("invalid length " + std::to_string(value.size()) + ", expected 10 elements");
    }
    for (std::size_t i = 0; i < 10; ++i) fields[i] = &value[i];
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 10; ++i) {
      const auto found = value.find(kKeys[i]);
      if (found != value.end()) fields[i] = &*found;
    }
  } else {
    throw std::invalid_argument("invalid type: expected struct CaptureOptions");
  }
  const codec::JsonValue null_value;
  const auto field = [&](std::size_t i) -> const codec::JsonValue& { return fields[i] ? *fields[i] : null_value; };
  // Rejects absent fields only. A required field given as null passes here and fails the type
  // check after it, so a null fps is reported as an invalid value and not as a missing field.
  const auto require = [&](std::size_t i) -> const codec::JsonValue& {
    if (fields[i] == nullptr) throw std::invalid_argument(std::string("missing field `") + kKeys[i] + "`");
    return *fields[i];
  };
  // Accepts non-negative integers up to max; -1 and 30.0 are refused, since neither is stored as
  // an unsigned number.
  const auto unsigned_value = [&](const codec::JsonValue& v, std::size_t i, std::uint64_t max) -> std::uint64_t {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
      throw std::invalid_argument(std::string("invalid value for `") + kKeys[i] + "`: " + v.dump());
    }
    return v.get<std::uint64_t>();
  };
  CaptureOptions out;
  try {
    if (!field(0).is_null()) {
      if (!field(0).is_string()) throw std::invalid_argument("invalid value for `window_title`: " + field(0).dump());
      out.window_title = field(0).get<std::string>();
    }
    out.fps = static_cast<std::uint32_t>(unsigned_value(require(1), 1, UINT32_MAX));
    if (!require(2).is_boolean()) throw std::invalid_argument("invalid value for `show_cursor`: " + field(2).dump());
    out.show_cursor = field(2).get<bool>();
    for (std::size_t i : {3, 4}) {
      if (field(i).is_null()) continue;
      (i == 3 ? out.width : out.height) = static_cast<std::uint32_t>(unsigned_value(field(i), i, UINT32_MAX));
    }
    std::optional<float>* crops[] = {&out.crop_x, &out.crop_y, &out.crop_width, &out.crop_height};
    for (std::size_t i = 5; i < 9; ++i) {
      if (field(i).is_null()) continue;
      if (!field(i).is_number()) throw std::invalid_argument(std::string("invalid value for `") + kKeys[i] + "`");
      // A crop is a place on an X screen, whose coordinates and sizes are
      // 16-bit: anything outside would reach the size arithmetic as a value
      // no integer holds. Sizes must be positive.
      constexpr double kMaxCoordinate = 32767;
      const double v = field(i).get<double>();
      const bool is_size = i >= 7;
      // Written as a negated range so that a value failing the comparisons, such as NaN, is
      // refused too. Indexes 7 and 8 are the sizes: a crop_x of 0 passes, a crop_width of 0
      // doesn't.
      if (!(v >= 0 && v <= kMaxCoordinate) || (is_size && v <= 0)) {
        throw std::invalid_argument(std::string("invalid value for `") + kKeys[i] + "`: " + field(i).dump());
      }
      *crops[i - 5] = static_cast<float>(v);
    }
    // The full 64-bit range passes here; the limit of 64 is applied in add_capture_source.
    out.buffer_size = unsigned_value(require(9), 9, UINT64_MAX);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(e.what());
  }
  return out;
}

// Translates the caller's options for the engine. Without a title it leaves the target unset,
// which build resolves to the main display, and keeps the requested fps; with a title it picks a
// window from targets, caps the rate at 2 fps and ignores width and height. It throws when no
// window matches.
Options engine_options_for(const CaptureOptions& options, const std::vector<Target>& targets) {
  Options engine;
  engine.show_cursor = options.show_cursor;
  engine.output_type = FrameType::Bgra;
  if (!options.window_title) {
    engine.fps = options.fps;
    engine.output_resolution = Resolution::Captured;
    if (options.width && options.height) {
      if (*options.width == 854 && *options.height == 480) engine.output_resolution = Resolution::_480p;
      if (*options.width == 1280 && *options.height == 720) engine.output_resolution = Resolution::_720p;
      if (*options.width == 1920 && *options.height == 1080) engine.output_resolution = Resolution::_1080p;
    }
  } else {
    const std::string& title = *options.window_title;
    log::info("Preparing to capture external window: '" + title + "'");
    if (contains(title, "YouTube") || contains(title, "Netflix") || contains(title, "Video")) {
      log::warn("Attempting to capture media content window - this may fail due to DRM protection");
    }
    std::vector<const Window*> windows;
    for (const Target& t : targets) {
      if (const auto* w = std::get_if<Window>(&t)) windows.push_back(w);
    }
    for (const Window* w : windows) {
      if (w->title == title) {
        const auto [width, height] = get_target_dimensions(*w);
        log::info("Window '" + title + "' dimensions: " + std::to_string(width) + "x" + std::to_string(height));
        break;
      }
    }
    // Window captures run at 1 or 2 fps whatever was asked: 30 becomes 2, while 1 and 0 become 1.
    engine.fps = options.fps >= 2 ? 2 : 1;
    engine.output_resolution = Resolution::Captured;
    log::info("Looking for window with title: '" + title + "'");
    std::string listing;
    for (const Window* w : windows) {
      if (!listing.empty()) listing += ", ";
      listing += "'" + w->title + "' (id: " + std::to_string(w->id) + ")";
    }
    log::info("Available windows: " + listing);
    const Window* found = nullptr;
    for (const Window* w : windows) {
      if (w->title == title) {
        found = w;
        break;
      }
    }
    if (found == nullptr) {
      log::info("Exact match failed, trying partial match for: '" + title + "'");
      // Reached without an exact match. Containment counts in both directions, and the first hit
      // in list order wins: the request "Notes" finds "Notes - Draft", and the request "Notes -
      // Draft" finds "Notes".
      for (const Window* w : windows) {
        if (contains(w->title, title) || contains(title, w->title)) {
          log::info("Found partial match: '" + w->title + "' contains '" + title + "'");
          found = w;
          break;
        }
      }
    }
    if (found == nullptr) {
      log::warn("No matching window found for title: '" + title + "'");
      log::info("Available window titles for debugging:");
      for (const Window* w : windows) {
        if (!w->title.empty()) log::info("  - '" + w->title + "'");
      }
      fail("No matching window found for title: '" + title + "'");
    }
    log::info("Found matching window: " + window_debug_text(*found));
    if (found->title.empty()) log::warn("Found window has empty title, this may cause capture issues");
    // X11 has no bundle identifiers: the WM_CLASS instances of the browser
    // and the editor that need the gentlest rate stand for them.
    if (found->bundle_identifier == "google-chrome" || found->bundle_identifier == "code") {
      log::info("Detected browser/editor app, using extra conservative settings");
      engine.fps = 1;
    }
    engine.target = *found;
  }
  // A crop needs all four values; with three of them set, the whole target is captured.
  if (options.crop_x && options.crop_y && options.crop_width && options.crop_height) {
    engine.crop_area = Area{{*options.crop_x, *options.crop_y}, {*options.crop_width, *options.crop_height}};
  }
  return engine;
}

bool capture_daemon_running() {
  return daemon().cancel.has_value();
}

// Starting a running daemon is a no-op. The cancel sender and the queue are both in place before
// the task is spawned, under separate locks taken one after the other.
asio::awaitable<void> start_capture_daemon(asio::any_io_executor executor) {
  {
    auto held = co_await daemon().cancel_lock.lock();
    if (daemon().cancel) co_return;
  }
  if (!is_supported()) fail("Screen capture is not supported on this platform");
  auto [cancel_tx, cancel_rx] = async::make_one_shot<Unit>();
  {
    auto held = co_await daemon().cancel_lock.lock();
    daemon().cancel.emplace(std::move(cancel_tx));
  }
  auto [tx, rx] = async::make_channel<CaptureCommand>(kCommandQueueLimit);
  {
    auto held = co_await daemon().queue_lock.lock();
    daemon().queue.emplace(std::move(tx));
  }
  asio::co_spawn(executor, daemon_task(std::move(rx), std::move(cancel_rx)), [](std::exception_ptr failure) {
    if (failure) log::error("Capture daemon failed: " + app::failure_text(failure));
  });
}

// Stops the sources first, so they end even when the daemon turns out not to be running and this
// throws. Taking the cancel lock before the queue lock follows the order stated at Daemon.
asio::awaitable<void> stop_capture_daemon() {
  co_await clear_sources(true);
  auto cancel_held = co_await daemon().cancel_lock.lock();
  std::optional<async::OneShot<Unit>::Sender> taken = std::move(daemon().cancel);
  // Moving from an optional leaves it engaged, so without the reset capture_daemon_running would
  // still report true.
  daemon().cancel.reset();
  if (!taken) fail("Capture daemon is not running");
  if (!taken->send(Unit{})) fail("Failed to send stop signal");
  auto queue_held = co_await daemon().queue_lock.lock();
  daemon().queue.reset();
}

namespace {

// Queues a command without waiting for room: a try_send result other than Sent, such as a full
// queue, is thrown with the caller's text.
asio::awaitable<void> send_command(CaptureCommand command, const char* send_failure) {
  auto held = co_await daemon().queue_lock.lock();
  if (!daemon().queue) fail("Capture daemon is not running");
  if (daemon().queue->try_send(command) != CommandSender::TrySend::Sent) fail(send_failure);
}

}  // namespace

asio::awaitable<std::string> add_capture_source_command(CaptureOptions options) {
  const std::string id = new_uuid_v4();
  auto [reply_tx, reply_rx] = async::make_one_shot<AddResult>();
  CaptureCommand command{CaptureCommand::Kind::AddSource, id, std::move(options), std::move(reply_tx), std::nullopt};
  co_await send_command(std::move(command), "Failed to send add source command");
  auto reply = co_await reply_rx.recv();
  if (reply.index() == 1) fail("Capture daemon dropped the request");
  if (const auto& error = std::get<0>(reply).error) fail(*error);
  co_return id;
}

// Returns once the command is queued. No reply is awaited, so an unknown but well-formed id isn't
// reported to the caller.
asio::awaitable<void> remove_capture_source_command(std::string source_id) {
  const auto id = parse_source_id(source_id);
  if (!id) fail("Invalid source ID");
  // Named first: a temporary with a destructor in a co_await expression is
  // destroyed twice by g++ 12.
  CaptureCommand command{CaptureCommand::Kind::RemoveSource, *id, {}, std::nullopt, std::nullopt};
  co_await send_command(std::move(command), "Failed to send remove source command");
}

asio::awaitable<std::vector<std::string>> get_frames_command(std::string source_id) {
  const auto id = parse_source_id(source_id);
  if (!id) fail("Invalid source ID");
  auto [reply_tx, reply_rx] = async::make_one_shot<std::vector<std::string>>();
  CaptureCommand command{CaptureCommand::Kind::GetBase64Frames, *id, {}, std::nullopt, std::move(reply_tx)};
  co_await send_command(std::move(command), "Failed to send get frames command");
  auto reply = co_await reply_rx.recv();
  if (reply.index() == 1) fail("Failed to receive frames response");
  co_return std::move(std::get<0>(reply));
}

// Strips an optional prefix and braces, collects 32 hex digits and formats them anew. Source ids
// are compared as text in the map, so upper-case or unhyphenated input must be brought to the one
// form new ids have.
std::optional<std::string> parse_source_id(std::string_view text) {
  if (text.rfind("urn:uuid:", 0) == 0) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      // A hyphen must stand at these four positions and nowhere else, which leaves exactly 32
      // digits from 36 characters.
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) hex.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    hex = std::string(text);
  } else {
    return std::nullopt;
  }
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

codec::JsonValue ExternalAppWindow::to_json() const {
  codec::JsonValue out = codec::JsonValue::object();
  out["id"] = id;
  out["title"] = title;
  out["process_name"] = process_name;
  out["app_name"] = app_name ? codec::JsonValue(*app_name) : codec::JsonValue(nullptr);
  out["bundle_identifier"] = bundle_identifier ? codec::JsonValue(*bundle_identifier) : codec::JsonValue(nullptr);
  out["process_id"] = process_id ? codec::JsonValue(*process_id) : codec::JsonValue(nullptr);
  return out;
}

// Lists the windows a user could pick: viewable, managed top-level windows with a WM_CLASS that
// isn't in the excluded table, leaving out this process's own.
std::vector<ExternalAppWindow> list_external_windows() {
  static const char* const kSystemOwners[] = {"Dock",           "Quenlor",        "Window Server",      "WindowManager",
                                              "SystemUIServer", "Control Center", "Notification Center"};
  const std::int32_t self = static_cast<std::int32_t>(::getpid());
  std::vector<ExternalAppWindow> out;
  for (const X11WindowInfo& w : list_top_level_windows()) {
    if (w.override_redirect || w.dock_or_desktop || !w.viewable) continue;
    // A window that states no pid gets 0, which can't equal this process's pid, so it is kept and
    // listed with process_id 0.
    const std::int32_t pid = w.pid.value_or(0);
    if (pid == self) continue;
    if (!w.wm_class || w.wm_class->empty()) continue;
    bool system = false;
    for (const char* owner : kSystemOwners) system = system || *w.wm_class == owner;
    if (system) continue;
    ExternalAppWindow e;
    e.id = std::to_string(w.id);
    e.title = w.name.empty() ? *w.wm_class : w.name;
    e.process_name = *w.wm_class;
    e.app_name = *w.wm_class;
    e.process_id = static_cast<std::uint32_t>(pid);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quenlor::capture
