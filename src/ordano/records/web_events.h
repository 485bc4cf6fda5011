#pragma once
// Web searches ("web_search_begin", "web_search_end") and an image file the
// image-viewing tool attached ("view_image_tool_call"). Every member is
// required and always written; the positional form holds them all.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

struct WebSearchBeginEvent {
  static constexpr std::string_view event_tag = "web_search_begin";

  std::string call_id;
  QUENLOR_RECORD(WebSearchBeginEvent, QUENLOR_FIELD(call_id, "call_id"))
  bool operator==(const WebSearchBeginEvent&) const = default;
};

struct WebSearchEndEvent {
  static constexpr std::string_view event_tag = "web_search_end";

  std::string call_id;
  std::string query;
  QUENLOR_RECORD(WebSearchEndEvent, QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(query, "query"))
  bool operator==(const WebSearchEndEvent&) const = default;
};

struct ViewImageToolCallEvent {
  static constexpr std::string_view event_tag = "view_image_tool_call";

  std::string call_id;
  std::filesystem::path path;  // resolved against the turn's working directory
  QUENLOR_RECORD(ViewImageToolCallEvent, QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(path, "path"))
  bool operator==(const ViewImageToolCallEvent&) const = default;
};

}  // namespace ordano
