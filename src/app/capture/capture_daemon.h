#pragma once
// The capture daemon: one task on the application's runtime that owns every
// capture source (a started Capturer aimed at one window, chosen by its
// title, or at the display, with a bounded buffer of its newest frames),
// fed through a command channel and answering on one-shot replies; one
// more task per source moves frames from its engine into the buffer.
//
// Every operation fails by throwing std::runtime_error with the text the
// IPC caller sees. Bounds: at most kMaxCaptureSources sources (one grab
// thread each) and buffer_size at most kMaxBufferSize, both refused before
// anything is built; the command channel holds kCommandQueueLimit commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/capture/engine/capturer.h"
#include "app/capture/frames.h"
#include "common/codec/json_text_writer.h"  // JsonValue

namespace quenlor::codec {
class Content;
}  // namespace quenlor::codec

namespace quenlor::capture {

inline constexpr std::size_t kMaxCaptureSources = 8;
inline constexpr std::size_t kMaxBufferSize = 64;
inline constexpr std::size_t kCommandQueueLimit = 256;

struct CaptureOptions {
  std::optional<std::string> window_title;
  std::uint32_t fps = 0;
  bool show_cursor = false;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> crop_x;
  std::optional<float> crop_y;
  std::optional<float> crop_width;
  std::optional<float> crop_height;
  std::uint64_t buffer_size = 0;

  // From an object with these snake_case keys, or an array of the ten
  // values in this order; throws std::invalid_argument naming the field.
  static CaptureOptions from_json(const codec::JsonValue& value);
  // The same from JSON text, where a key of the ten given twice is refused
  // with "duplicate field `<key>`" rather than one of its values winning.
  static CaptureOptions from_json_text(std::string_view text);
  // Throws "duplicate field `<key>`" when an object as read from text gives
  // one of the ten keys twice.
  static void refuse_repeated_keys(const codec::Content& content);
};

// The engine options of a source, the window chosen by its title (exact,
// then partial match) in window mode. Throws the add's error texts.
Options engine_options_for(const CaptureOptions& options, const std::vector<Target>& targets);

boost::asio::awaitable<void> start_capture_daemon(boost::asio::any_io_executor executor);
boost::asio::awaitable<void> stop_capture_daemon();
bool capture_daemon_running();
// The new source's id (lower-case hyphenated UUID).
boost::asio::awaitable<std::string> add_capture_source_command(CaptureOptions options);
boost::asio::awaitable<void> remove_capture_source_command(std::string source_id);
// PNG data URLs of the source's buffered frames, oldest first.
boost::asio::awaitable<std::vector<std::string>> get_frames_command(std::string source_id);

// An external application window, as get_external_windows lists it.
struct ExternalAppWindow {
  std::string id;
  std::string title;
  std::string process_name;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_identifier;
  std::optional<std::uint32_t> process_id;

  codec::JsonValue to_json() const;
};

std::vector<ExternalAppWindow> list_external_windows();

// The canonical form of a UUID text in any standard form (hyphenated, 32
// hex digits, braced, urn:uuid:); none when it is not one.
std::optional<std::string> parse_source_id(std::string_view text);

}  // namespace quenlor::capture
