/*
 * Drives an update from check through download to install and restart, and reports each stage to
 * the views as status events and toasts. The shared UpdaterRuntimeState holds the phase, the
 * pending update and the downloaded package, all under one mutex. A check leaves a pending update,
 * download_pending_update turns it into a downloaded one, and the install takes that out again.
 * Network and file work run on the blocking pool while the coroutines wait. The timed job and the
 * manual command both go through check_for_update, and the phase keeps them from overlapping.
 */
#include "app/updater/updater.h"

#include <cstdlib>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/logs/sidecar_log.h"
#include "app/shell/app.h"
#include "app/shell/attention/attention.h"
#include "app/shell/commands.h"
#include "app/shell/restart_hook.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/updater/plugin/client.h"
#include "app/updater/plugin/install.h"
#include "app/updater/progress.h"
#include "common/async/notify.h"
#include "common/float_text.h"
#include "common/log/log.h"

#ifndef QUENLOR_UPDATE_PUBLIC_KEY
#define QUENLOR_UPDATE_PUBLIC_KEY ""
#endif

namespace quenlor::app {
namespace updater_detail {

using namespace boost::asio::experimental::awaitable_operators;
using codec::JsonValue;
using SystemClock = std::chrono::system_clock;

constexpr log::Target kLog{"quenlor::updater"};
constexpr std::string_view kStatusEvent = "app-update:status";
constexpr std::string_view kToastEvent = "app:toast";

// The returned shared_ptr keeps the state alive across the suspensions of the coroutine that holds
// it.
std::shared_ptr<UpdaterRuntimeState> state_of(App& app) {
  auto state = app.try_state<UpdaterRuntimeState>();
  if (!state) throw AppError("the updater is not set up");
  return state;
}

// The "status" text is what check_for_update's callers branch on: "skip", "no_update" or
// "update_available".
JsonValue payload(std::string_view status) {
  JsonValue out = JsonValue::object();
  out["status"] = std::string(status);
  return out;
}

JsonValue update_available(const std::string& version) {
  JsonValue out = payload("update_available");
  out["version"] = version;
  return out;
}

UpdaterStatusEvent status_of(UpdatePhase phase, std::string message) {
  UpdaterStatusEvent status;
  status.phase = phase;
  status.message = std::move(message);
  return status;
}

updater::UpdateClientOptions client_options(const UpdaterSettings& settings) {
  return {.base_url = settings.base_url,
          .public_key = settings.public_key,
          .request_timeout = settings.request_timeout,
          .stall_limit = settings.stall + settings.watchdog * 2,
          .max_bytes = settings.max_package_bytes};
}

// Takes the phase from before the check, because the "skip" payload does not say why it skipped.
// `downloaded` is here since rechecking a package that is still current also ends in "skip".
std::string skip_text(UpdatePhase before) {
  switch (before) {
    case UpdatePhase::checking: return "An update check is already in progress.";
    case UpdatePhase::downloading: return "An update is already downloading.";
    case UpdatePhase::downloaded: return "An update is already ready to install.";
    case UpdatePhase::installing: return "An update is currently being installed.";
    default: return "Update check skipped.";
  }
}

// The timer lives in the coroutine frame, so it goes away with the coroutine when the other side
// of a `||` finishes first.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::chrono::milliseconds wait_part(std::string_view text, std::string_view name) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number above 0: "250" gives 250 ms, while "", "0" and "250ms" throw.
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0) {
    throw AppError("QUENLOR_UPDATER_WAITS_MS: the " + std::string(name) + " wait is not a positive number of ms");
  }
  return std::chrono::milliseconds(value);
}

// "120" for 120 s, "0.25" for 250 ms.
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  return float_text(static_cast<double>(d.count()) / 1000.0);
}

// What the download task shares with the watchdog.
struct DownloadShared {
  std::mutex mutex;
  std::chrono::steady_clock::time_point last_chunk = std::chrono::steady_clock::now();
  std::atomic<bool> abandoned{false};
};

template <class F>
boost::asio::awaitable<void> run_on_pool(async::BlockingPool& pool, F call) {
  // `call` is taken by value so that it lives in this coroutine's frame for as long as the pool
  // works on it.
  co_await pool.run(std::move(call));
}

}  // namespace updater_detail

std::string_view phase_json(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle: return "idle";
    case UpdatePhase::checking: return "checking";
    case UpdatePhase::downloading: return "downloading";
    case UpdatePhase::downloaded: return "downloaded";
    case UpdatePhase::installing: return "installing";
    case UpdatePhase::error: return "error";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so a compiler can
  // warn about a phase added without a name.
  return "idle";
}

std::string_view phase_debug_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle: return "Idle";
    case UpdatePhase::checking: return "Checking";
    case UpdatePhase::downloading: return "Downloading";
    case UpdatePhase::downloaded: return "Downloaded";
    case UpdatePhase::installing: return "Installing";
    case UpdatePhase::error: return "Error";
  }
  return "Idle";
}

// Every key is always present, and an absent value is written as null. A view can thus tell a
// progress of 0.0 from no progress at all.
codec::JsonValue UpdaterStatusEvent::to_json() const {
  codec::JsonValue out = codec::JsonValue::object();
  out["phase"] = std::string(phase_json(phase));
  out["message"] = message;
  out["progress"] = progress ? codec::JsonValue(*progress) : codec::JsonValue(nullptr);
  out["downloadedBytes"] = downloaded_bytes ? codec::JsonValue(*downloaded_bytes) : codec::JsonValue(nullptr);
  out["totalBytes"] = total_bytes ? codec::JsonValue(*total_bytes) : codec::JsonValue(nullptr);
  out["version"] = version ? codec::JsonValue(*version) : codec::JsonValue(nullptr);
  return out;
}

codec::JsonValue AppToastEvent::to_json() const {
  codec::JsonValue out = codec::JsonValue::object();
  out["title"] = title;
  out["message"] = message;
  out["severity"] = severity;
  out["timeout"] = timeout ? codec::JsonValue(*timeout) : codec::JsonValue(nullptr);
  return out;
}

// A variable that is set but empty counts as not set. The five waits apply together or not at all.
UpdaterSettings UpdaterSettings::from_environment() {
  using updater_detail::wait_part;
  UpdaterSettings settings;
  if (const char* url = std::getenv("QUENLOR_UPDATE_URL"); url && *url) settings.base_url = url;
  settings.public_key = QUENLOR_UPDATE_PUBLIC_KEY;
  if (const char* key = std::getenv("QUENLOR_UPDATE_PUBLIC_KEY"); key && *key) settings.public_key = key;
  if (const char* waits = std::getenv("QUENLOR_UPDATER_WAITS_MS"); waits && *waits) {
    std::string_view text = waits;
    std::vector<std::string_view> parts;
    while (true) {
      const std::size_t comma = text.find(',');
      // Empty parts are kept, so "1,2,,4,5" passes the count of five and is then refused by
      // wait_part.
      parts.push_back(text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
    try {
      if (parts.size() != 5) throw AppError("QUENLOR_UPDATER_WAITS_MS must be tick,check,retry,watchdog,stall in ms");
      // The waits go into a copy first. If the fourth one is bad, the three already read are
      // dropped with the copy and `settings` keeps its defaults.
      const UpdaterSettings read = [&] {
        UpdaterSettings out = settings;
        out.tick = wait_part(parts[0], "tick");
        out.check_interval = wait_part(parts[1], "check");
        out.retry_interval = wait_part(parts[2], "retry");
        out.watchdog = wait_part(parts[3], "watchdog");
        out.stall = wait_part(parts[4], "stall");
        return out;
      }();
      settings = read;
    } catch (const AppError& e) {
      updater_detail::kLog.error(std::string("[updater] ") + e.what() + "; the default waits apply");
    }
  }
  return settings;
}

std::optional<UpdaterStatusEvent> DownloadProgress::on_chunk(std::uint64_t length,
                                                             std::optional<std::uint64_t> total) {
  // Tests the room left before adding, because the sum itself would wrap round to a small number.
  received_ = length > UINT64_MAX - received_ ? UINT64_MAX : received_ + length;
  double percent = 0.0;
  std::int64_t step = 0;
  if (total && *total > 0) {
    // Scaled before the division, so a third is 33.333333333333336, the
    // nearest double to the exact value.
    percent = std::min(static_cast<double>(received_) * 100.0 / static_cast<double>(*total), 100.0);
    step = static_cast<std::int64_t>(percent);
    // With a total of 1000 and chunks of 5 bytes, 5 gives 0.5 (step 0, reported), 10 gives step 1
    // (reported) and 15 gives 1.5 (step 1 again, silent). last_step_ starts at -1 so that step 0
    // is reported once.
    if (step == last_step_) return std::nullopt;
  } else if (total) {
    // The first chunk set last_step_ to 0, so the later ones stay silent.
    if (last_step_ == 0) return std::nullopt;
  } else if (received_ - at_last_report_ < kUnsizedStep) {
    // Counted from the last report and not from fixed marks: chunks of 600 KiB report at 1200 KiB
    // and next at 2400 KiB.
    return std::nullopt;
  }
  last_step_ = step;
  at_last_report_ = received_;
  UpdaterStatusEvent status = updater_detail::status_of(UpdatePhase::downloading, "Downloading update");
  status.progress = percent;
  status.downloaded_bytes = received_;
  status.total_bytes = total;
  status.version = version_;
  return status;
}

// ---- status and toasts

void emit_and_store_status(App& app, const UpdaterStatusEvent& status) {
  // Stores only the status shown to the views. inner.phase, which decides whether a check or
  // download may start, is separate and must be set by the caller.
  if (auto state = app.try_state<UpdaterRuntimeState>()) {
    std::lock_guard held(state->mutex);
    state->inner.status = status;
  }
  // Sent after the lock is released, so a listener that asks for the status does not wait on this
  // call.
  app.emit(updater_detail::kStatusEvent, status.to_json());
}

void set_error_status(App& app, const std::string& message) {
  updater_detail::kLog.error("[updater] status error: " + message);
  if (auto state = app.try_state<UpdaterRuntimeState>()) {
    std::lock_guard held(state->mutex);
    state->inner.phase = UpdatePhase::error;
    state->inner.pending_update.reset();
    // The timed job counts its retry interval from here, so the next try comes that long after the
    // failure and not after the start of the check.
    state->inner.last_check_at = state->settings().now();
  }
  emit_and_store_status(app, updater_detail::status_of(UpdatePhase::error, message));
}

UpdaterStatusEvent updater_get_status(App& app) {
  auto state = updater_detail::state_of(app);
  std::lock_guard held(state->mutex);
  return state->inner.status;
}

void notify_user(App& app, std::string title, std::string message, std::string severity) {
  try {
    (void)show_system_notification(app, title, message);
  } catch (const std::exception&) {
    // No window layer: the toast still goes to the views.
  }
  // The strings are moved only here, after the system notification has used them.
  app.emit(updater_detail::kToastEvent, AppToastEvent{std::move(title), std::move(message), std::move(severity), {}}.to_json());
}

// ---- the check

boost::asio::awaitable<codec::JsonValue> check_for_update(App& app, bool manual) {
  using namespace updater_detail;
  kLog.info("[updater] starting update check");
  auto state = state_of(app);
  // Set when a package is already downloaded. The phase then stays `downloaded` so that the
  // install remains possible during the recheck, and a failed recheck ends in "skip" and not in an
  // error.
  std::optional<std::string> held;
  {
    std::lock_guard lock(state->mutex);
    auto& inner = state->inner;
    // Tested and changed to `checking` under one lock, so of two checks started together one gets
    // "skip".
    if (inner.phase == UpdatePhase::checking || inner.phase == UpdatePhase::downloading ||
        inner.phase == UpdatePhase::installing) {
      kLog.info("[updater] skipping update check due to current phase: " +
                std::string(phase_debug_name(inner.phase)));
      co_return payload("skip");
    }
    if (inner.phase == UpdatePhase::downloaded && inner.downloaded) {
      held = inner.downloaded->update.version;
    } else {
      inner.phase = UpdatePhase::checking;
    }
    inner.last_check_at = state->settings().now();
  }
  // A recheck stays silent here: the views go on showing that the downloaded update is ready.
  if (!held) emit_and_store_status(app, status_of(UpdatePhase::checking, "Checking for updates..."));

  std::unique_ptr<updater::UpdateClient> client;
  try {
    client = std::make_unique<updater::UpdateClient>(client_options(state->settings()));
  } catch (const std::exception& e) {
    if (held) {
      kLog.warn(std::string("[updater] recheck failed, keeping the downloaded update: ") + e.what());
      co_return payload("skip");
    }
    const std::string message = std::string("Failed to initialize updater: ") + e.what();
    set_error_status(app, message);
    throw AppError(message);
  }

  CheckAnswer answer;
  {
    const std::string running = state->settings().running_version;
    updater::UpdateClient* raw = client.get();
    // The error travels back as the text alternative of CheckAnswer. The raw pointer holds because
    // `client` lives in this frame, which waits until the call has returned.
    auto call = [raw, running]() -> CheckAnswer {
      try {
        return raw->check(running);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    answer = co_await app.runtime().blocking().run(std::move(call));
  }
  if (held) co_return finish_held_recheck(app, manual, *held, answer);

  if (const auto* error = std::get_if<std::string>(&answer)) {
    kLog.error("[updater] update check failed: " + *error);
    const std::string message = "Update check failed: " + *error;
    set_error_status(app, message);
    throw AppError(message);
  }
  const auto& found = std::get<0>(answer);
  // An empty optional means that the request succeeded but offered nothing above the running
  // version.
  if (!found) {
    kLog.info("[updater] no update available");
    {
      std::lock_guard lock(state->mutex);
      state->inner.phase = UpdatePhase::idle;
    }
    emit_and_store_status(app, status_of(UpdatePhase::idle, "No updates found"));
    co_return payload("no_update");
  }
  const std::string version = found->version;
  kLog.info("[updater] update available: version=" + version);
  {
    std::unique_lock lock(state->mutex);
    auto& inner = state->inner;
    // Keeps the timer from fetching a package again and again that cannot be installed. If 1.4.0
    // failed, a timed check that finds 1.4.0 reports "no_update", one that finds 1.4.1 goes on,
    // and a manual check goes on in both cases.
    if (inner.failed_install_version == version && !manual) {
      kLog.warn("[updater] version=" + version + " failed to install earlier; not downloading it again in the background");
      inner.phase = UpdatePhase::idle;
      // emit_and_store_status takes the same mutex, so it has to be released first.
      lock.unlock();
      emit_and_store_status(app, UpdaterStatusEvent{});
      co_return payload("no_update");
    }
    // The phase stays `checking` until download_pending_update takes the update. Whoever receives
    // "update_available" must therefore call it, or later checks would all be skipped.
    inner.pending_update = *found;
    inner.downloaded.reset();
  }
  co_return update_available(version);
}

// Settles a recheck made while version `held` was downloaded. The package is kept on an error or
// when the same version is found, replaced when another one is offered, and dropped when none is.
codec::JsonValue finish_held_recheck(App& app, bool manual, const std::string& held, const CheckAnswer& answer) {
  using namespace updater_detail;
  if (const auto* error = std::get_if<std::string>(&answer)) {
    kLog.warn("[updater] recheck failed, keeping the downloaded update: " + *error);
    return payload("skip");
  }
  auto state = state_of(app);
  const auto& found = std::get<0>(answer);
  {
    std::lock_guard lock(state->mutex);
    auto& inner = state->inner;
    // The lock was not held during the request. An install may have taken the package meanwhile,
    // and its phase must not be overwritten.
    if (inner.phase != UpdatePhase::downloaded || !inner.downloaded || inner.downloaded->update.version != held) {
      return payload("skip");
    }
    if (found) {
      // Any other version replaces the held one, higher or lower, as long as it is above the
      // running program's: the manifest decides.
      if (found->version == held) {
        kLog.debug("[updater] downloaded version=" + held + " is still current");
        return payload("skip");
      }
      // The package already held stays ready, as the newer one is known to fail.
      if (inner.failed_install_version == found->version && !manual) return payload("skip");
      kLog.info("[updater] downloaded version=" + held + " was superseded by version=" + found->version +
                ", replacing it");
      inner.pending_update = *found;
      inner.downloaded.reset();
      // Leaves the same state as a first check that found an update, so the caller goes on to the
      // download in the same way.
      inner.phase = UpdatePhase::checking;
      return update_available(found->version);
    }
    kLog.warn("[updater] downloaded version=" + held + " is no longer offered, discarding it");
    inner.downloaded.reset();
    inner.phase = UpdatePhase::idle;
  }
  emit_and_store_status(app, UpdaterStatusEvent{});
  return payload("no_update");
}

// Checks and, when an update is found, also downloads it before returning. Failures leave as
// AppError in both modes; the toasts sent here are for manual calls.
boost::asio::awaitable<void> trigger_update_check(App& app, bool manual) {
  using namespace updater_detail;
  UpdatePhase before = UpdatePhase::idle;
  try {
    // Read before the check, which changes it. If the updater is not set up, this failure is
    // dropped and check_for_update raises it again, where it is reported.
    before = updater_get_status(app).phase;
  } catch (const std::exception&) {
  }
  JsonValue result;
  std::optional<std::string> failure;
  try {
    result = co_await check_for_update(app, manual);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    if (manual) notify_user(app, "Update Check Failed", *failure, "danger");
    throw AppError(*failure);
  }
  const std::string status = result.value("status", std::string());
  if (status == "no_update") {
    if (manual) notify_user(app, "Check for Update", "No updates found.", "default");
  } else if (status == "update_available") {
    // Sent before the download, because the await below returns only once the transfer has ended.
    if (manual) notify_user(app, "Update Available", "A new version was found. Downloading it now.", "primary");
    try {
      co_await download_pending_update(app);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      if (manual) notify_user(app, "Update Check Failed", *failure, "danger");
      throw AppError(*failure);
    }
  } else if (status == "skip") {
    if (manual) notify_user(app, "Check for Update", skip_text(before), "warning");
  }
}

// ---- the download

boost::asio::awaitable<void> download_pending_update(App& app) {
  using namespace updater_detail;
  auto state = state_of(app);
  updater::UpdateDescriptor update;
  {
    std::lock_guard lock(state->mutex);
    auto& inner = state->inner;
    // Without a pending update this returns quietly, so a second caller that comes late does
    // nothing.
    if (inner.phase == UpdatePhase::downloading || inner.phase == UpdatePhase::installing || !inner.pending_update) {
      kLog.debug("[updater] no pending update to download");
      co_return;
    }
    update = std::move(*inner.pending_update);
    // An optional that was moved from still counts as filled, so it needs the reset to read as
    // empty.
    inner.pending_update.reset();
    inner.phase = UpdatePhase::downloading;
  }
  const std::string version = update.version;
  const UpdaterSettings& settings = state->settings();
  kLog.info("[updater] downloading update version=" + version);
  {
    UpdaterStatusEvent start = status_of(UpdatePhase::downloading, "Downloading update");
    start.progress = 0.0;
    start.downloaded_bytes = 0;
    start.version = version;
    emit_and_store_status(app, start);
  }

  auto shared = std::make_shared<DownloadShared>();
  // The transfer runs on the blocking pool and hands its end over through
  // `finished`; the watchdog below may give up on it first, and then only
  // asks it to stop (it ends within a second).
  struct Finished {
    async::Latch done;
    std::mutex mutex;
    // Stays empty when the transfer failed, and `error` then says why.
    std::optional<std::string> bytes;
    std::string error;
  };
  auto finished = std::make_shared<Finished>();
  {
    std::unique_ptr<updater::UpdateClient> client;
    try {
      client = std::make_unique<updater::UpdateClient>(client_options(settings));
    } catch (const std::exception& e) {
      const std::string message = std::string("Failed to download update: ") + e.what();
      set_error_status(app, message);
      throw AppError(message);
    }
    // The client is turned into a shared_ptr so that the closure can be copied. `app` is captured
    // by reference and must outlive the transfer, even one that was given up.
    auto transfer = [&app, shared, finished, update, client = std::shared_ptr<updater::UpdateClient>(std::move(client))] {
      // Shared so that copies of the callback add to one count, and so that the callback's const
      // call can change it.
      auto progress = std::make_shared<DownloadProgress>(update.version);
      const updater::ProgressCallback on_progress = [&app, shared, progress](std::size_t chunk,
                                                                            std::optional<std::uint64_t> total) {
        {
          std::lock_guard held(shared->mutex);
          shared->last_chunk = std::chrono::steady_clock::now();
        }
        // A chunk that arrives after the watchdog gave up must not replace the error status with
        // "Downloading update".
        if (shared->abandoned) return;
        if (auto report = progress->on_chunk(chunk, total)) emit_and_store_status(app, *report);
      };
      const std::function<bool()> cancelled = [shared] { return shared->abandoned.load(); };
      std::optional<std::string> bytes;
      std::string error;
      try {
        bytes = client->download(update, on_progress, cancelled);
      } catch (const std::exception& e) {
        error = e.what();
      }
      {
        std::lock_guard held(finished->mutex);
        finished->bytes = std::move(bytes);
        finished->error = std::move(error);
      }
      // Set last, after the result is stored, so whoever wakes on it finds `bytes` or `error` in
      // place.
      finished->done.set();
    };
    {
      std::lock_guard held(shared->mutex);
      // Silence is counted from here, so the time until a pool thread is free and the server
      // answers is part of the stall limit.
      shared->last_chunk = std::chrono::steady_clock::now();
    }
    app.runtime().spawn("update download", run_on_pool(app.runtime().blocking(), std::move(transfer)));
  }

  std::optional<std::string> failure;
  for (;;) {
    // Whichever ends first cancels the other. Index 0 is the end of the transfer, index 1 one
    // watchdog period gone by.
    const auto woke = co_await (finished->done.wait() || sleep_for(settings.watchdog));
    if (woke.index() == 0) {
      std::lock_guard held(finished->mutex);
      if (!finished->bytes) failure = finished->error;
      break;
    }
    std::chrono::steady_clock::duration silent;
    {
      std::lock_guard held(shared->mutex);
      silent = std::chrono::steady_clock::now() - shared->last_chunk;
    }
    // Looked at once per period: with a stall of 120 s and a watchdog of 10 s, 115 s of silence
    // goes on waiting and the next look at 125 s gives up.
    if (silent >= settings.stall) {
      // Set before the error status goes out below, so that progress reports stop first; it also
      // makes the client's `cancelled` answer true.
      shared->abandoned = true;
      failure = "no data received for " + seconds_text(settings.stall) + "s";
      break;
    }
  }
  if (failure) {
    const std::string message = "Failed to download update: " + *failure;
    set_error_status(app, message);
    throw AppError(message);
  }
  {
    std::lock_guard lock(state->mutex);
    std::lock_guard held(finished->mutex);
    // Phase and package change under one lock, since a check treats the update as held only when
    // both agree. `bytes` is filled here: the loop sets `failure` whenever it ends without them.
    state->inner.phase = UpdatePhase::downloaded;
    state->inner.downloaded = DownloadedUpdate{update, std::move(*finished->bytes)};
  }
  kLog.info("[updater] download complete, waiting for install action");
  {
    UpdaterStatusEvent done = status_of(UpdatePhase::downloaded, "Restart to Update");
    done.progress = 100.0;
    done.version = version;
    emit_and_store_status(app, done);
  }
  notify_user(app, "Update Ready", "Quenlor " + version + " has been downloaded. Restart to update.", "success");
}

// ---- the install

boost::asio::awaitable<void> updater_install_downloaded_update(App& app) {
  using namespace updater_detail;
  auto state = state_of(app);
  DownloadedUpdate downloaded;
  {
    std::lock_guard lock(state->mutex);
    if (!state->inner.downloaded) throw AppError("No downloaded update is ready to install");
    // Taking the package out under the lock lets one install run at a time; a second call finds
    // none and throws. After a failure the package is gone and has to be downloaded again.
    downloaded = std::move(*state->inner.downloaded);
    state->inner.downloaded.reset();
    state->inner.phase = UpdatePhase::installing;
  }
  const std::string version = downloaded.update.version;
  {
    UpdaterStatusEvent installing = status_of(UpdatePhase::installing, "Installing update...");
    installing.version = version;
    emit_and_store_status(app, installing);
  }
  kLog.info("[updater] installing update version=" + version);
  const UpdaterSettings& settings = state->settings();
  std::filesystem::path folder;
  std::string error;
  {
    // An empty text stands for success. `settings` and `folder` are captured by reference, which
    // holds because this coroutine waits for the call to end.
    auto install = [&settings, bytes = std::move(downloaded.bytes), &folder]() -> std::string {
      try {
        folder = settings.install_folder ? *settings.install_folder : updater::program_folder();
        updater::install_package(bytes, folder);
        return {};
      } catch (const std::exception& e) {
        return e.what();
      }
    };
    error = co_await app.runtime().blocking().run(std::move(install));
  }
  if (error.empty()) {
    kLog.info("[updater] update version=" + version + " installed, restarting");
    // The phase stays `installing`, so no check starts between here and the restart.
    if (settings.restart) {
      settings.restart(app, folder);
    } else {
      request_restart(app, folder);
    }
    co_return;
  }
  const std::string message = "Failed to install update " + version + ": " + error;
  {
    std::lock_guard lock(state->mutex);
    // Recorded before the error status, so that the timed retry already finds this version marked
    // and leaves it alone.
    state->inner.failed_install_version = version;
  }
  set_error_status(app, message);
  notify_user(app, "Update Failed",
              "Quenlor " + version + " could not be installed. You can keep working; use Check for Updates to try again.",
              "danger");
  throw AppError(message);
}

void request_restart(App& app, const std::filesystem::path& folder) {
  // `folder` is copied, as the hook may run the closure after this function has returned.
  auto restart = [folder] {
    // Comes first because a successful restart_into replaces the process and nothing after it
    // runs. The log line below is reached only when the restart failed.
    flush_logs(std::chrono::milliseconds(2000));
    const std::string why = updater::restart_into(folder);
    updater_detail::kLog.error("[updater] restart failed: " + why);
  };
  if (auto hook = app.try_state<RestartHook>()) {
    hook->request(std::move(restart));
  } else {
    // Without a hook the restart happens right here, inside the call.
    restart();
  }
}

// ---- the timed job

CronJob update_check_job() {
  using namespace updater_detail;
  CronJob job;
  job.name = "updater-check";
  job.run_on_start = true;
  // Runs on every tick, far more often than it checks if the tick is short: the decision whether a
  // check is due is made here from last_check_at.
  job.handler = [](App& app) -> boost::asio::awaitable<CronJobExecution> {
    auto state = app.try_state<UpdaterRuntimeState>();
    if (!state) co_return CronFailed{"the updater is not set up"};
    bool due = false;
    {
      std::lock_guard lock(state->mutex);
      const auto& inner = state->inner;
      const auto& settings = state->settings();
      if (inner.phase == UpdatePhase::checking || inner.phase == UpdatePhase::downloading ||
          inner.phase == UpdatePhase::installing) {
        due = false;
      } else if (!inner.last_check_at) {
        // Nothing was checked since the program started, so the first run checks at once.
        due = true;
      } else {
        const auto now = settings.now();
        const auto since = now - *inner.last_check_at;
        const auto wait = inner.phase == UpdatePhase::error ? settings.retry_interval : settings.check_interval;
        // With a check interval of 60 minutes and a retry of 10, a check begun at 12:00 is
        // followed at 13:00, and an error set at 12:00 at 12:10. A last check in the future means
        // that the clock was set back; without the first test the job would wait until it caught
        // up.
        due = *inner.last_check_at > now || since >= wait;
      }
    }
    if (!due) co_return CronSkipped{};
    std::optional<std::string> failure;
    JsonValue result;
    try {
      result = co_await check_for_update(app, false);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) co_return CronFailed{*failure};
    co_return CronCompleted{std::move(result)};
  };
  // Receives the handler's outcome. The handler only checks, and the download starts from here; a
  // skipped run falls through without effect.
  job.listeners.push_back([](App& app, CronJobExecution outcome) -> boost::asio::awaitable<void> {
    if (const auto* failed = std::get_if<CronFailed>(&outcome)) {
      kLog.error("updater cron job failed: " + failed->error);
      set_error_status(app, failed->error);
      co_return;
    }
    const auto* completed = std::get_if<CronCompleted>(&outcome);
    if (!completed) co_return;
    kLog.debug("[updater] check callback payload: " + completed->payload.dump());
    if (completed->payload.value("status", std::string()) != "update_available") co_return;
    kLog.info("[updater] update available callback received, starting download");
    try {
      co_await download_pending_update(app);
    } catch (const std::exception& e) {
      // Only logged, because download_pending_update has already set the error status by the time
      // it throws.
      kLog.error(e.what());
    }
  });
  return job;
}

void register_update_jobs(App& app) {
  auto state = updater_detail::state_of(app);
  const auto& settings = state->settings();
  if (settings.public_key.empty()) {
    // Nothing could be verified: background checks would only fail.
    updater_detail::kLog.warn("[updater] no update public key is configured; background update checks are off");
    return;
  }
  updater_detail::kLog.info("[updater] registering update check job: run_on_start=true interval=" +
                            std::to_string(settings.check_interval.count() / 1000) +
                            "s retry=" + std::to_string(settings.retry_interval.count() / 1000) + "s");
  auto jobs = app.try_state<CronJobManager>();
  if (!jobs) throw AppError("the timed jobs are not set up");
  CronJob job = update_check_job();
  // The tick only sets how often the handler asks whether a check is due; the check and retry
  // intervals decide the answer.
  job.interval = settings.tick;
  jobs->register_job(app, std::move(job));
}

// ---- installation into the application

void install_updater(AppServices& services, CommandRegistry& commands) {
  // The state is created at setup, and the environment is read once at that point. It must exist
  // before register_update_jobs runs, which throws without it.
  services.manage_at_setup.push_back(
      [](App& app) { app.manage(std::make_shared<UpdaterRuntimeState>(UpdaterSettings::from_environment())); });
  services.register_update_jobs = [](App& app) { register_update_jobs(app); };
  services.manual_update_check = [](App& app) { return trigger_update_check(app, true); };
  // The context is taken by value because the coroutine goes on using it after the first
  // suspension. The status command below answers at once and takes a reference.
  commands.bind("updater_check_for_updates", [](CommandContext call) -> boost::asio::awaitable<codec::JsonValue> {
    co_await trigger_update_check(call.app(), true);
    co_return nullptr;
  });
  commands.bind("updater_get_status", [](CommandContext& call) -> codec::JsonValue {
    return updater_get_status(call.app()).to_json();
  });
  commands.bind("updater_install_downloaded_update",
                [](CommandContext call) -> boost::asio::awaitable<codec::JsonValue> {
                  co_await updater_install_downloaded_update(call.app());
                  co_return nullptr;
                });
}

}  // namespace quenlor::app
