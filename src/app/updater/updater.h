#pragma once
// The updater: one process-wide record of where the application stands
// with its own updates, the status and toast events through which it tells
// the web view, the check, download and install procedures, and the timed
// job "updater-check".
//
// State: UpdaterRuntimeState (managed by the App, set up by
// install_updater's set-up hook), one mutex over UpdaterRuntimeInner held
// only for short steps, never across a wait; every emit happens after it
// is released. `phase` keeps the procedures apart: a check does nothing
// while a check, download or install is under way, a download starts only
// when an update is pending and none runs. Our mutex cannot be poisoned, so
// "updater state lock poisoned" is never produced.
//
// Events: "app-update:status" with UpdaterStatusEvent {"phase","message",
// "progress","downloadedBytes","totalBytes","version"} (every key always
// written, null when absent), "app:toast" with AppToastEvent {"title",
// "message","severity","timeout"} (timeout always null), each toast also a
// system notification (a refused one is ignored).
//
// The network side is the plugin (plugin/): the release manifest at
// SETTINGS.base_url + "/releases/latest/download/latest.json", the package
// downloaded with progress and checked against the update public key
// (unchecked bytes never reach the install), installed over the programs
// in the running program's folder, then the restart into the new
// `quenlor` with the same arguments.
//
// Settings (UpdaterSettings::from_environment): QUENLOR_UPDATE_URL
// (https://download.quenlor.com), QUENLOR_UPDATE_PUBLIC_KEY (else the
// build's key; none built in: without one every check fails with "Failed
// to initialize updater: no update public key is configured" and the timed
// job is not registered),
// QUENLOR_UPDATER_WAITS_MS "tick,check,retry,watchdog,stall" in
// milliseconds (60000,900000,300000,15000,120000).
//
// Errors: procedures throw AppError with the texts the web view gets:
// "Update check failed: E", "Failed to initialize updater: E", "Failed to
// download update: E" (E "no data received for Ns", "package larger than
// 512 MiB", "signature verification failed", ...), "No downloaded update
// is ready to install", "Failed to install update V: E".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/cron/cron_jobs.h"
#include "app/updater/plugin/manifest.h"
#include "common/codec/json_text_writer.h"

namespace quenlor::app {

class App;
struct AppServices;
class CommandRegistry;

enum class UpdatePhase : std::uint8_t { idle, checking, downloading, downloaded, installing, error };
// "idle", ... as the status writes it; "Idle", ... as log lines name it.
std::string_view phase_json(UpdatePhase phase);
std::string_view phase_debug_name(UpdatePhase phase);

struct UpdaterStatusEvent {
  UpdatePhase phase = UpdatePhase::idle;
  std::string message = "Idle";
  std::optional<double> progress;
  std::optional<std::uint64_t> downloaded_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> version;

  codec::JsonValue to_json() const;
  bool operator==(const UpdaterStatusEvent&) const = default;
};

struct AppToastEvent {
  std::string title;
  std::string message;
  std::string severity;
  std::optional<std::uint32_t> timeout;
  codec::JsonValue to_json() const;
};

struct UpdaterSettings {
  std::string base_url = "https://download.quenlor.com";
  std::string public_key;
  std::chrono::milliseconds tick{60000};
  std::chrono::milliseconds check_interval{900000};
  std::chrono::milliseconds retry_interval{300000};
  std::chrono::milliseconds watchdog{15000};
  std::chrono::milliseconds stall{120000};
  std::chrono::milliseconds request_timeout{30000};
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
  std::string running_version{updater::running_version()};
  // Where the programs are replaced; the running program's folder when empty.
  std::optional<std::filesystem::path> install_folder;
  // The wall clock of the timed job's decisions.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // The restart after an install into `folder`; request_restart when empty.
  std::function<void(App&, const std::filesystem::path& folder)> restart;

  // A QUENLOR_UPDATER_WAITS_MS that does not read is logged and the
  // default waits apply.
  static UpdaterSettings from_environment();
};

struct DownloadedUpdate {
  updater::UpdateDescriptor update;
  std::string bytes;
};

struct UpdaterRuntimeInner {
  UpdaterStatusEvent status;
  std::optional<updater::UpdateDescriptor> pending_update;
  std::optional<DownloadedUpdate> downloaded;
  std::optional<std::string> failed_install_version;
  std::optional<std::chrono::system_clock::time_point> last_check_at;
  UpdatePhase phase = UpdatePhase::idle;
};

class UpdaterRuntimeState {
 public:
  explicit UpdaterRuntimeState(UpdaterSettings settings = {}) : settings_(std::move(settings)) {}
  const UpdaterSettings& settings() const { return settings_; }

  std::mutex mutex;
  UpdaterRuntimeInner inner;

 private:
  UpdaterSettings settings_;
};

// ---- status and toasts
void emit_and_store_status(App& app, const UpdaterStatusEvent& status);
void set_error_status(App& app, const std::string& message);
UpdaterStatusEvent updater_get_status(App& app);
void notify_user(App& app, std::string title, std::string message, std::string severity);

// ---- procedures; payloads {"status":"update_available","version":V},
// {"status":"no_update"}, {"status":"skip"}
boost::asio::awaitable<codec::JsonValue> check_for_update(App& app, bool manual);
boost::asio::awaitable<void> trigger_update_check(App& app, bool manual);
boost::asio::awaitable<void> download_pending_update(App& app);
boost::asio::awaitable<void> updater_install_downloaded_update(App& app);
// The answer of a check made while `held` is downloaded: an update, none,
// or the check's error.
using CheckAnswer = std::variant<std::optional<updater::UpdateDescriptor>, std::string>;
codec::JsonValue finish_held_recheck(App& app, bool manual, const std::string& held, const CheckAnswer& answer);

// ---- the timed job
CronJob update_check_job();
void register_update_jobs(App& app);

// The restart after an install: under `quenlor ipc`, once the reply of the
// call under way is written (restart_hook.h); else at once.
void request_restart(App& app, const std::filesystem::path& folder);

// The state under management at set-up, the job's registration (on the
// CronJobManager of install_timed_jobs), the menu's check and the three
// commands.
void install_updater(AppServices& services, CommandRegistry& commands);

}  // namespace quenlor::app
