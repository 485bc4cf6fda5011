/*
 * Answers the three MCP resource tools and holds the helpers that turn resource contents into
 * image inputs. McpResourceHandler::handle parses the argument text and picks handle_list or
 * handle_read by tool name. Both read their arguments, open an EventPair, query the connection
 * manager under the read lock and pass their answer through EventPair::end, which emits the end
 * event for the begin already sent. A read goes one step further: images found in the contents are
 * injected into the session and then replaced by a short note before the contents are serialized.
 */
#include "ordano/tools/handlers/mcp_resource_handler.h"

#include <algorithm>
#include <chrono>

#include "common/codec/json_data.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "ordano/common/unicode_text.h"
#include "ordano/mcp/connection_manager.h"
#include "ordano/records/event_msg.h"
#include "ordano/records/mcp_events.h"
#include "ordano/records/record_rules.h"
#include "ordano/tools/handlers/mcp_call_events.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::codec::JsonData;

namespace {

// Shared by both listing tools. Both fields are optional, so a call without arguments is a valid
// request for all servers.
struct ListResourcesArgs {
  std::optional<std::string> server;
  std::optional<std::string> cursor;
  QUENLOR_RECORD(ListResourcesArgs, QUENLOR_FIELD(server, "server"), QUENLOR_FIELD(cursor, "cursor"))
};

struct ReadResourceArgs {
  std::string server;
  std::string uri;
  QUENLOR_RECORD(ReadResourceArgs, QUENLOR_FIELD(server, "server"), QUENLOR_FIELD(uri, "uri"))
};

// One type serves both listing forms: a single server's page fills `server` and perhaps
// `next_cursor`, while the all-server listing leaves both unset.
struct ListResourcesPayload {
  std::optional<std::string> server;
  std::vector<mcp::ResourceWithServer> resources;
  std::optional<std::string> next_cursor;
  QUENLOR_RECORD(ListResourcesPayload,
                 QUENLOR_FIELD(server, "server"),
                 QUENLOR_FIELD(resources, "resources"),
                 QUENLOR_FIELD(next_cursor, "nextCursor"))
};

struct ListResourceTemplatesPayload {
  std::optional<std::string> server;
  std::vector<mcp::ResourceTemplateWithServer> resource_templates;
  std::optional<std::string> next_cursor;
  QUENLOR_RECORD(ListResourceTemplatesPayload,
                 QUENLOR_FIELD(server, "server"),
                 QUENLOR_FIELD(resource_templates, "resourceTemplates"),
                 QUENLOR_FIELD(next_cursor, "nextCursor"))
};

// Shown as the invocation's server in the events when the model names none; it is never passed to
// the connection manager.
constexpr const char* kAllServers = "ordano";

// The comparison is case-sensitive, and an absent type counts as no image.
bool is_image_type(const std::optional<std::string>& mime) { return mime && mime->starts_with("image/"); }

// `Item` has to be named by the caller, as it cannot be deduced; `Map` is taken by value so that
// the item lists can be moved out. Names compare byte by byte, so "Zeta" comes before "alpha", and
// the answer does not depend on the map's own order.
template <class Item, class Map>
std::vector<std::pair<std::string, std::vector<Item>>> sorted_by_server(Map lists) {
  std::vector<std::pair<std::string, std::vector<Item>>> entries;
  entries.reserve(lists.size());
  for (auto& [server, items] : lists) entries.emplace_back(server, std::move(items));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

// The begin event, the listing or read, the end event: one of each.
struct EventPair {
  std::shared_ptr<ToolSession> session;
  std::shared_ptr<const ToolTurn> turn;
  std::string call_id;
  McpInvocation invocation;
  // Set by begin() and read by end(), so end() must not run first.
  std::chrono::steady_clock::time_point start;

  void begin() {
    emit_tool_call_begin(*session, *turn, call_id, invocation);
    start = std::chrono::steady_clock::now();
  }
  // Reports the result and hands it back unchanged, which lets callers write `co_return
  // events.end(...)`. A ToolOutput must hold the Function form, or std::get throws; its content
  // becomes a text block with isError false. A FunctionCallError is reported as its bare text.
  ToolHandlerResult end(ToolHandlerResult result) {
    mcp::CallToolOutcome outcome;
    if (const auto* output = std::get_if<ToolOutput>(&result)) {
      outcome.value = call_tool_result_from_content(std::get<ToolOutput::Function>(output->value).content, true);
    } else {
      outcome.value = std::get<FunctionCallError>(result).text();
    }
    emit_tool_call_end(*session, *turn, call_id, invocation, std::chrono::steady_clock::now() - start,
                       std::move(outcome));
    return result;
  }
};

// Absent arguments give a default-built T. `failure` is written only when nothing is returned, so
// callers look at it only then.
template <class T>
std::optional<T> read_args(const std::optional<JsonData>& arguments, std::string& failure) {
  try {
    if (!arguments) return T{};
    return quenlor::codec::read_json_value<T>(quenlor::codec::JsonValue(arguments->value()));
  } catch (const std::exception& error) {
    failure = std::string("failed to parse function arguments: ") + error.what();
    return std::nullopt;
  }
}

// A payload that cannot be written as JSON becomes an error answer instead of an exception, so the
// caller can still pass it to EventPair::end.
template <class Payload>
ToolHandlerResult serialized(const Payload& payload) {
  try {
    return ToolOutput::text(quenlor::codec::to_json_text(payload), true);
  } catch (const std::exception& error) {
    return FunctionCallError::message(std::string("failed to serialize MCP resource response: ") + error.what());
  }
}

// `invocation` is a reference into the frame of McpResourceHandler::handle, which awaits this
// coroutine and so outlives it. Arguments that do not fit the record are answered before any
// event; every later answer goes through events.end.
asio::awaitable<ToolHandlerResult> handle_list(ToolInvocation& invocation, std::optional<JsonData> arguments,
                                               bool templates) {
  std::string failure;
  auto args = read_args<ListResourcesArgs>(arguments, failure);
  if (!args) co_return FunctionCallError::message(failure);
  // A blank name counts as none: {"server": "  "} lists all servers.
  const auto server = normalize_optional_string(args->server);
  const auto cursor = normalize_optional_string(args->cursor);
  EventPair events{invocation.session, invocation.turn, invocation.call_id,
                   McpInvocation{server.value_or(kAllServers),
                                 templates ? "list_mcp_resource_templates" : "list_mcp_resources", arguments}};
  events.begin();
  auto connections = invocation.session->mcp_connections();
  const std::string lead = templates ? "resources/templates/list failed: " : "resources/list failed: ";
  // A cursor marks a place in one server's listing, so it has no meaning across all of them. The
  // check follows begin(), so the refusal is shown as a failed call.
  if (!server && cursor) {
    co_return events.end(FunctionCallError::message("cursor can only be used when a server is specified"));
  }
  if (server) {
    if (!connections) co_return events.end(FunctionCallError::message(lead + "unknown MCP server '" + *server + "'"));
    std::optional<McpError> error;
    // Only a starting value, as the type needs one: a listing that succeeds overwrites it, and
    // after an McpError it is not used.
    ToolHandlerResult result = FunctionCallError::message("");
    {
      auto locking = connections->lock.read();
      auto held = co_await std::move(locking);
      try {
        if (templates) {
          std::optional<mcp::ListResourceTemplatesRequestParams> params;
          // Without a cursor the parameters stay absent altogether, which asks for the first page.
          if (cursor) params = mcp::ListResourceTemplatesRequestParams{cursor};
          auto listing = connections->manager.list_resource_templates(*server, std::move(params));
          mcp::ListResourceTemplatesResult page = co_await std::move(listing);
          ListResourceTemplatesPayload payload{server, {}, std::move(page.next_cursor)};
          // The server's items do not carry its name, so each is paired with it here.
          for (auto& item : page.resource_templates) payload.resource_templates.push_back({*server, std::move(item)});
          result = serialized(payload);
        } else {
          std::optional<mcp::ListResourcesRequestParams> params;
          if (cursor) params = mcp::ListResourcesRequestParams{cursor};
          auto listing = connections->manager.list_resources(*server, std::move(params));
          mcp::ListResourcesResult page = co_await std::move(listing);
          ListResourcesPayload payload{server, {}, std::move(page.next_cursor)};
          for (auto& item : page.resources) payload.resources.push_back({*server, std::move(item)});
          result = serialized(payload);
        }
      } catch (const McpError& e) {
        error = e;
      }
    }
    // Reached after the lock's scope has closed, so the end event is emitted without holding the
    // lock.
    if (error) co_return events.end(FunctionCallError::message(lead + error->chain()));
    co_return events.end(std::move(result));
  }
  std::string text;
  if (templates) {
    mcp::ResourceTemplateMap lists;
    // Without connections the map stays empty and the answer is a successful empty listing,
    // whereas a named server fails above as unknown.
    if (connections) {
      auto locking = connections->lock.read();
      auto held = co_await std::move(locking);
      auto listing = connections->manager.list_all_resource_templates();
      lists = co_await std::move(listing);
    }
    co_return events.end(ToolOutput::text(resource_templates_payload_of_all_servers(std::move(lists)), true));
  }
  mcp::ResourceMap lists;
  if (connections) {
    auto locking = connections->lock.read();
    auto held = co_await std::move(locking);
    auto listing = connections->manager.list_all_resources();
    lists = co_await std::move(listing);
  }
  co_return events.end(ToolOutput::text(resources_payload_of_all_servers(std::move(lists)), true));
}

asio::awaitable<ToolHandlerResult> handle_read(ToolInvocation& invocation, std::optional<JsonData> arguments) {
  // Checked apart from read_args, which would turn absent arguments into an empty record and lead
  // to the "server must be provided" answer instead.
  if (!arguments) co_return FunctionCallError::message("failed to parse function arguments: expected value");
  std::string failure;
  auto args = read_args<ReadResourceArgs>(arguments, failure);
  if (!args) co_return FunctionCallError::message(failure);
  const auto server = normalize_optional_string(args->server);
  // The record's reader accepts an empty or blank string, so both fields are checked again after
  // trimming. These refusals come before begin() and emit no events.
  if (!server) co_return FunctionCallError::message("server must be provided");
  const auto uri = normalize_optional_string(args->uri);
  if (!uri) co_return FunctionCallError::message("uri must be provided");
  EventPair events{invocation.session, invocation.turn, invocation.call_id,
                   McpInvocation{*server, "read_mcp_resource", arguments}};
  events.begin();
  auto connections = invocation.session->mcp_connections();
  if (!connections) {
    co_return events.end(FunctionCallError::message("resources/read failed: unknown MCP server '" + *server + "'"));
  }
  std::optional<McpError> error;
  std::optional<mcp::ReadResourceResult> read;
  {
    auto locking = connections->lock.read();
    auto held = co_await std::move(locking);
    try {
      auto reading = connections->manager.read_resource(*server, mcp::ReadResourceRequestParams{*uri});
      read = co_await std::move(reading);
    } catch (const McpError& e) {
      error = e;
    }
  }
  if (error) co_return events.end(FunctionCallError::message("resources/read failed: " + error->chain()));
  // Must run before redact_image_contents, which overwrites the data the images are built from.
  auto images = extract_image_inputs(read->contents);
  if (!images.empty()) {
    auto injecting = invocation.session->inject_input(std::move(images));
    const auto handed_back = co_await std::move(injecting);
    // A value here means the session gave the input back because no task is there to take it. The
    // read then fails as a whole, so the model is not told of an injected image that never
    // arrived.
    if (handed_back) co_return events.end(FunctionCallError::message("unable to attach image (no active task)"));
    redact_image_contents(read->contents);
  }
  co_return events.end(serialized(mcp::ReadResourcePayload{*server, *uri, std::move(*read)}));
}

}  // namespace

std::optional<std::string> normalize_optional_string(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // `trimmed` is a view into the parameter, so the result has to be a copy.
  return std::string(trimmed);
}

mcp::CallToolResult call_tool_result_from_content(std::string text, std::optional<bool> success) {
  mcp::CallToolResult result;
  result.content.push_back(mcp::ContentBlock{mcp::TextContent{std::nullopt, std::move(text), "text"}});
  if (success) result.is_error = !*success;
  return result;
}

// `text` without its leading Unicode white space.
static std::string_view without_leading_white_space(std::string_view text) {
  // The trimmed view points into `text`, so the distance between the two starts is the length of
  // the leading white space. For "  ab " that is 2 and the result is "ab ", with the trailing
  // space kept. Blank text returns early, so the pointer of an empty view is not used.
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Collects up to 16 characters, skipping white space before each, so that base64 broken across
// lines is still recognised: "/9\nj/4A" gives the head "/9j/4A" and matches "/9j/". The longest
// prefix has 11 characters, so 16 are enough; a longer new prefix would need a larger limit.
std::optional<std::string> sniff_base64_image_mime(std::string_view text) {
  std::string head;
  std::string_view rest = text;
  while (head.size() < 16) {
    rest = without_leading_white_space(rest);
    if (rest.empty()) break;
    head.push_back(rest.front());
    rest.remove_prefix(1);
  }
  struct Prefix {
    const char* prefix;
    const char* mime;
  };
  static constexpr Prefix kPrefixes[] = {{"iVBORw0KGgo", "image/png"}, {"/9j/", "image/jpeg"},
                                         {"R0lGODdh", "image/gif"},    {"R0lGODlh", "image/gif"},
                                         {"UklGR", "image/webp"},      {"Qk", "image/bmp"}};
  for (const auto& p : kPrefixes) {
    if (head.starts_with(p.prefix)) return std::string(p.mime);
  }
  return std::nullopt;
}

// Builds the image URL of one item, or nothing if it is no image. A blob's declared image type
// wins; with another type or none, the data's first characters decide, so an untyped blob starting
// "R0lGODlh" becomes "data:image/gif;base64,R0lGODlh...". Text is not sniffed: it needs an image
// type or has to be a "data:image/" URL already.
std::optional<std::string> image_data_from_content(const mcp::ReadResourceResultContents& item) {
  std::string data;
  std::optional<std::string> mime;
  if (const auto* blob = std::get_if<mcp::BlobResourceContents>(&item.value)) {
    data = std::string(trim_unicode_white_space(blob->blob));
    if (data.empty()) return std::nullopt;
    mime = is_image_type(blob->mime_type) ? blob->mime_type : sniff_base64_image_mime(data);
    if (!mime) return std::nullopt;
  } else {
    const auto& text = std::get<mcp::TextResourceContents>(item.value);
    data = std::string(trim_unicode_white_space(text.text));
    if (data.empty()) return std::nullopt;
    if (!is_image_type(text.mime_type)) {
      if (data.starts_with("data:image/")) return data;
      return std::nullopt;
    }
    mime = text.mime_type;
  }
  // Data that is already a data URL is passed on whole, keeping the type it states; a second
  // prefix would break it. Past this line `mime` is set, as each path without one has returned.
  if (data.starts_with("data:")) return data;
  return "data:" + *mime + ";base64," + data;
}

std::vector<UserInput> extract_image_inputs(const std::vector<mcp::ReadResourceResultContents>& contents) {
  std::vector<UserInput> images;
  for (const auto& item : contents) {
    if (auto url = image_data_from_content(item)) images.push_back(UserInput{UserInput::Image{std::move(*url)}});
  }
  return images;
}

// Only the data is replaced, in place; the item, its URI and its type stay, so the model still
// sees which resource the image came from.
void redact_image_contents(std::vector<mcp::ReadResourceResultContents>& contents) {
  for (auto& item : contents) {
    if (auto* blob = std::get_if<mcp::BlobResourceContents>(&item.value)) {
      if (is_image_type(blob->mime_type) || sniff_base64_image_mime(trim_unicode_white_space(blob->blob))) {
        blob->blob = "Image content injected for " + blob->uri;
      }
    } else {
      auto& text = std::get<mcp::TextResourceContents>(item.value);
      const std::string_view rest = without_leading_white_space(text.text);
      if (is_image_type(text.mime_type) || (rest.size() > 10 && rest.starts_with("data:image/"))) {
        text.text = "Image content injected for " + text.uri;
      }
    }
  }
}

// `server` and `next_cursor` stay unset here. Servers are sorted, but the items of one server keep
// the order in which it listed them.
std::string resources_payload_of_all_servers(mcp::ResourceMap lists) {
  ListResourcesPayload payload;
  for (auto& [server, items] : sorted_by_server<mcp::Resource>(std::move(lists))) {
    for (auto& item : items) payload.resources.push_back({server, std::move(item)});
  }
  return quenlor::codec::to_json_text(payload);
}

std::string resource_templates_payload_of_all_servers(mcp::ResourceTemplateMap lists) {
  ListResourceTemplatesPayload payload;
  for (auto& [server, items] : sorted_by_server<mcp::ResourceTemplate>(std::move(lists))) {
    for (auto& item : items) payload.resource_templates.push_back({server, std::move(item)});
  }
  return quenlor::codec::to_json_text(payload);
}

asio::awaitable<ToolHandlerResult> McpResourceHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("mcp_resource handler received unsupported payload");
  std::optional<JsonData> arguments;
  // Blank text leaves `arguments` unset, which handle_list accepts and handle_read refuses.
  if (!trim_unicode_white_space(function->arguments).empty()) {
    std::optional<std::string> unreadable;
    try {
      arguments = JsonData::parse(function->arguments);
    } catch (const std::exception& error) {
      unreadable = error.what();
    }
    if (unreadable) co_return FunctionCallError::message("failed to parse function arguments: " + *unreadable);
  }
  if (invocation.tool_name == "list_mcp_resources" || invocation.tool_name == "list_mcp_resource_templates") {
    auto listing = handle_list(invocation, std::move(arguments), invocation.tool_name == "list_mcp_resource_templates");
    co_return co_await std::move(listing);
  }
  if (invocation.tool_name == "read_mcp_resource") {
    auto reading = handle_read(invocation, std::move(arguments));
    co_return co_await std::move(reading);
  }
  // A tool name outside the three is refused without events.
  co_return FunctionCallError::message("unsupported MCP resource tool: " + invocation.tool_name);
}

}  // namespace ordano
