/*
 * Turns what happens in a conversation into structured log events and gives its requests a trace
 * context. Reporting methods ask on() whether the target is logged before they build an event; the
 * shared attributes come first, then the method's own, and write() sends them together. Text
 * attributes pass through one function that redacts and cuts them. Copies of a manager share one
 * constant root span, made in the constructor either under the process's TRACEPARENT or as a new
 * trace. ApiTelemetry forwards request attempts and stream polls to these same methods.
 */
#include "ordano/model/client/otel_manager.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <nlohmann/json.hpp>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "common/log/redact.h"

namespace ordano {

namespace {

// Serves both as the "target" attribute and as the log target. on() and Event::write must use the
// same one, or the check would not match what is written.
constexpr std::string_view kTarget = "ordano_otel::otel_manager";

// Redacted, then cut at the limit on a character boundary.
std::string attribute_text(std::string_view value) {
  // Redaction has to come first: a cut through the middle of a secret could leave a piece the
  // redactor no longer recognizes.
  std::string text = quenlor::log::redact_secrets(value);
  text.resize(quenlor::codec::utf8_prefix(text, kTelemetryAttributeLimit).size());
  return text;
}

// Whole milliseconds, cut toward zero: 1,999,999 ns gives "1".
std::string duration_ms(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a UTF-8 sequence (those not of the form 10xxxxxx), so
  // the two bytes C3 A9 count as one character.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Upper-case digits are refused, as a traceparent is defined in lower case. An empty text passes,
// so the caller has to settle the length first.
bool is_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// One event: its attributes in order, texts owned here so fields can lend them.
class Event {
 public:
  // The target goes through text() like other attributes and is therefore the first entry of an
  // event.
  explicit Event(std::string name) : name_(std::move(name)) { text("target", std::string(kTarget)); }
  Event& text(std::string key, std::string value) {
    // The one way a text gets into an event, so redaction and the length limit cannot be skipped
    // by a caller. Keys are stored as they are.
    entries_.push_back({std::move(key), attribute_text(value), 0, false});
    return *this;
  }
  Event& integer(std::string key, std::int64_t value) {
    entries_.push_back({std::move(key), {}, value, true});
    return *this;
  }
  void write() const {
    // The fields borrow the keys and values held in entries_, so they are built here and used
    // before the event can change or go away.
    std::vector<quenlor::log::Field> fields;
    fields.reserve(entries_.size());
    for (const Entry& e : entries_) {
      fields.push_back(e.is_integer ? quenlor::log::Field(e.key, e.number) : quenlor::log::Field(e.key, e.value));
    }
    // Under the telemetry's own target, which the application holds at warn.
    quenlor::log::write_to(kTarget, quenlor::log::Level::info, name_, fields, quenlor::log::SourceLocation::current());
  }

 private:
  struct Entry {
    std::string key;
    std::string value;
    std::int64_t number;
    bool is_integer;
  };
  std::string name_;
  std::vector<Entry> entries_;
};

}  // namespace

// The length is tested before any index is read. The dashes sit at 2, 35 and 52 because the fields
// are 2, 32, 16 and 2 characters long: with three dashes that makes 55, the shortest valid text.
std::optional<TraceContext> parse_traceparent(std::string_view traceparent) {
  // version "-" trace-id "-" parent-id "-" flags, and for a version after
  // 00 possibly "-" and more; only the first four fields are read.
  if (traceparent.size() < 55 || traceparent[2] != '-' || traceparent[35] != '-' || traceparent[52] != '-') return std::nullopt;
  const std::string_view version = traceparent.substr(0, 2);
  const std::string_view trace_id = traceparent.substr(3, 32);
  const std::string_view span_id = traceparent.substr(36, 16);
  const std::string_view flags = traceparent.substr(53, 2);
  // The version "ff" is reserved as invalid by the Trace Context standard.
  if (!is_hex(version) || version == "ff") return std::nullopt;
  // Version 00 must be exactly 55 characters long. A later version may be longer, but only if a
  // dash follows the flags: "01-...-01-x" passes, "01-...-01x" does not.
  if (traceparent.size() > 55 && (version == "00" || traceparent[55] != '-')) return std::nullopt;
  if (!is_hex(trace_id) || !is_hex(span_id) || !is_hex(flags)) return std::nullopt;
  // The standard gives an all-zero trace or span id the meaning of no id, so such a parent is
  // refused.
  if (trace_id == std::string(32, '0') || span_id == std::string(16, '0')) return std::nullopt;
  // The trace state comes from a separate variable, so it starts empty and traceparent_context
  // fills it in.
  return TraceContext{std::string(trace_id), std::string(span_id), std::string(flags), std::nullopt};
}

const std::optional<TraceContext>& traceparent_context() {
  // Evaluated once per process, on first use, with the outcome kept even when it is empty. The
  // warning about an invalid value therefore appears at most once.
  static const std::optional<TraceContext> context = []() -> std::optional<TraceContext> {
    const char* parent = std::getenv("TRACEPARENT");
    if (!parent || !quenlor::codec::is_valid_utf8(parent)) return std::nullopt;
    auto context = parse_traceparent(parent);
    if (!context) {
      quenlor::log::warn("TRACEPARENT is set but invalid; ignoring trace context");
      return std::nullopt;
    }
    // Looked at only after the parent was accepted, because a trace state means nothing without
    // its trace. One that is not valid UTF-8 is dropped and the parent kept.
    if (const char* state = std::getenv("TRACESTATE"); state && quenlor::codec::is_valid_utf8(state)) context->tracestate = state;
    quenlor::log::debug("TRACEPARENT detected; continuing trace from parent context");
    return context;
  }();
  return context;
}

std::string telemetry_timestamp(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(ms);
  std::tm tm{};
  // The reentrant form writes into the local tm, so threads do not share a buffer, and it gives
  // UTC, as the final Z promises.
  gmtime_r(&seconds, &tm);
  char buffer[40];
  // The added 1000 and second remainder keep the value within 0 to 999, which the three-digit
  // field needs. A count ending in 007 gives 7, printed as ".007".
  const long millis = static_cast<long>((ms.time_since_epoch().count() % 1000 + 1000) % 1000);
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buffer;
}

std::string responses_item_type(const ResponseItem& item) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Each test is settled at compile time for the alternative held, so one return applies. A
        // message carries its role in the name: role "user" gives "message_from_user". An
        // alternative without a test of its own falls through to "other".
        if constexpr (std::is_same_v<T, ResponseItem::Message>) return "message_from_" + v.role;
        if constexpr (std::is_same_v<T, ResponseItem::Reasoning>) return "reasoning";
        if constexpr (std::is_same_v<T, ResponseItem::LocalShellCall>) return "local_shell_call";
        if constexpr (std::is_same_v<T, ResponseItem::FunctionCall>) return "function_call";
        if constexpr (std::is_same_v<T, ResponseItem::FunctionCallOutput>) return "function_call_output";
        if constexpr (std::is_same_v<T, ResponseItem::CustomToolCall>) return "custom_tool_call";
        if constexpr (std::is_same_v<T, ResponseItem::CustomToolCallOutput>) return "custom_tool_call_output";
        if constexpr (std::is_same_v<T, ResponseItem::WebSearchCall>) return "web_search_call";
        if constexpr (std::is_same_v<T, ResponseItem::GhostSnapshot>) return "ghost_snapshot";
        if constexpr (std::is_same_v<T, ResponseItem::Compaction>) return "compaction";
        return "other";
      },
      item.value);
}

namespace {

// `bytes` random bytes in lower-case hex, not all zero.
std::string random_hex_id(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each thread has its own generator, seeded from the system's random device on first use, so ids
  // can be made concurrently without a lock.
  thread_local std::mt19937_64 generator([] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }());
  // Draws again if every byte came out zero, because an all-zero id counts as invalid, as
  // parse_traceparent also holds.
  for (;;) {
    std::string out;
    out.reserve(bytes * 2);
    bool zero = true;
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto b = static_cast<unsigned>(generator() & 0xFF);
      zero = zero && b == 0;
      // The high half of the byte comes first, so 0x0A becomes "0a" and the text is twice as long
      // as the number of bytes.
      out += kDigits[b >> 4];
      out += kDigits[b & 0xF];
    }
    if (!zero) return out;
  }
}

}  // namespace

// The conversation's root span: its context and its log scope, which ends
// when the last manager sharing it goes.
struct OtelManager::Span {
  TraceContext context;
  std::optional<std::string> parent_span_id;
  quenlor::log::Span scope;

  // context and parent_span_id are declared before scope so that they are initialized first: the
  // scope's attributes read from those members, not from the moved parameters. A root without a
  // parent is logged with "none".
  Span(TraceContext c, std::optional<std::string> parent, const std::string& conversation_id, const std::string& source)
      : context(std::move(c)),
        parent_span_id(std::move(parent)),
        scope(quenlor::log::Level::trace, "new_session",
              {{"conversation_id", conversation_id},
               {"session_source", source},
               {"trace_id", context.trace_id},
               {"span_id", context.span_id},
               {"parent_span_id", parent_span_id ? std::string_view(*parent_span_id) : std::string_view("none")}}) {}
};

// The new root span gets its own id in either case; only the trace it belongs to differs.
OtelManager::OtelManager(OtelEventMetadata metadata, const SessionSource& session_source) : metadata_(std::move(metadata)) {
  const std::optional<TraceContext>& parent = traceparent_context();
  TraceContext context;
  std::optional<std::string> parent_span;
  if (parent) {
    // Takes over the parent's trace id, flags and trace state. The span id copied along with them
    // is kept as the parent's and then replaced below.
    context = *parent;
    parent_span = parent->span_id;
  } else {
    context.trace_id = random_hex_id(16);
    // The flag value 01 marks the trace as sampled.
    context.flags = "01";
  }
  // Eight bytes give the 16 hex digits of a span id, as sixteen bytes give the 32 of a trace id.
  context.span_id = random_hex_id(8);
  // The id is read from metadata_, since the metadata parameter has already been moved from. The
  // span is shared and const, so copies of the manager can use it from several threads without
  // changing it.
  span_ = std::make_shared<const Span>(std::move(context), std::move(parent_span), metadata_.conversation_id,
                                       session_source_text(session_source));
}

const TraceContext& OtelManager::span_context() const noexcept { return span_->context; }
const std::optional<std::string>& OtelManager::parent_span_id() const noexcept { return span_->parent_span_id; }

api::HeaderList OtelManager::trace_headers() const {
  const TraceContext& c = span_->context;
  // Written as version 00 whatever version the parent had, because exactly the four fields of that
  // version are sent. The span id is the conversation's own, so the receiver sees this root as its
  // parent.
  api::HeaderList headers{{"traceparent", "00-" + c.trace_id + "-" + c.span_id + "-" + c.flags}};
  // A trace state that cannot be a header value is left out, as every
  // header builder leaves such values out.
  if (c.tracestate && std::none_of(c.tracestate->begin(), c.tracestate->end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        // Refuses control bytes but lets the tab, 9, through. A line feed (10) or carriage return
        // (13) would break the header apart. Bytes from 128 up are accepted, which is why the
        // character is made unsigned first.
        return b <= 8 || (b >= 10 && b <= 31) || b == 127;
      })) {
    headers.emplace_back("tracestate", *c.tracestate);
  }
  return headers;
}

OtelManager OtelManager::with_model(std::string model, std::string slug) const {
  // The copy shares the root span, so events and headers under the new model stay in the same
  // trace, and the log scope ends only with the last copy.
  OtelManager copy = *this;
  copy.metadata_.model = std::move(model);
  copy.metadata_.slug = std::move(slug);
  return copy;
}

namespace {

// Optional account fields are left out when absent rather than written empty.
void block(Event& e, const OtelEventMetadata& m) {
  e.text("conversation.id", m.conversation_id).text("app.version", m.app_version);
  if (m.auth_mode) e.text("auth_mode", *m.auth_mode);
  if (m.account_id) e.text("user.account_id", *m.account_id);
  if (m.account_email) e.text("user.email", *m.account_email);
  e.text("terminal.type", m.terminal_type).text("model", m.model).text("slug", m.slug);
}

// Asked before an event is built, so a silenced target costs no redaction, formatting or
// timestamp.
bool on() { return quenlor::log::Target(kTarget).enabled(quenlor::log::Level::info); }

// Begins an event with its name and time, then the kind if there is one, then the conversation's
// block. Callers append their own attributes, which therefore follow these in the log.
Event start(const std::string& name, std::optional<std::string_view> kind, const OtelEventMetadata& m) {
  Event e(name);
  e.text("event.name", name).text("event.timestamp", telemetry_timestamp());
  if (kind) e.text("event.kind", std::string(*kind));
  block(e, m);
  return e;
}

}  // namespace

void OtelManager::conversation_starts(std::string_view provider_name, std::optional<std::string_view> reasoning_effort,
                                      std::string_view reasoning_summary, std::optional<std::int64_t> context_window,
                                      std::optional<std::int64_t> auto_compact_token_limit, std::string_view approval_policy,
                                      std::string_view sandbox_policy, const std::vector<std::string>& mcp_servers,
                                      std::optional<std::string_view> active_profile) const {
  if (!on()) return;
  Event e = start("ordano.conversation_starts", std::nullopt, metadata_);
  e.text("provider_name", std::string(provider_name));
  if (reasoning_effort) e.text("reasoning_effort", std::string(*reasoning_effort));
  e.text("reasoning_summary", std::string(reasoning_summary));
  if (context_window) e.integer("context_window", *context_window);
  if (auto_compact_token_limit) e.integer("auto_compact_token_limit", *auto_compact_token_limit);
  std::string servers;
  // A separator is put before a name only once something has been gathered: "a" and "b" give "a,
  // b", and no servers give an empty text.
  for (const auto& name : mcp_servers) servers += (servers.empty() ? "" : ", ") + name;
  e.text("approval_policy", std::string(approval_policy)).text("sandbox_policy", std::string(sandbox_policy)).text("mcp_servers", servers);
  if (active_profile) e.text("active_profile", std::string(*active_profile));
  e.write();
}

void OtelManager::user_prompt(const std::vector<UserInput>& items) const {
  std::string prompt;
  for (const UserInput& item : items) {
    // Only text items count; the texts are joined without a separator, and other kinds of input
    // add nothing.
    if (const auto* t = std::get_if<UserInput::Text>(&item.value)) prompt += t->text;
  }
  if (!on()) return;
  Event e = start("ordano.user_prompt", std::nullopt, metadata_);
  // Counts characters of the full prompt, before redaction or cutting, and is reported even when
  // the text itself is withheld.
  e.text("prompt_length", std::to_string(character_count(prompt)));
  e.text("prompt", metadata_.log_user_prompt ? prompt : std::string("[REDACTED]"));
  e.write();
}

void OtelManager::record_api_request(std::uint64_t attempt, std::optional<std::uint16_t> status,
                                     std::optional<std::string_view> error, std::chrono::nanoseconds duration) const {
  if (!on()) return;
  Event e = start("ordano.api_request", std::nullopt, metadata_);
  e.text("duration_ms", duration_ms(duration));
  // Status and error are independent: an attempt that got no HTTP answer has no status, and one
  // that succeeded has no error.
  if (status) e.integer("http.response.status_code", *status);
  if (error) e.text("error.message", std::string(*error));
  e.integer("attempt", static_cast<std::int64_t>(attempt));
  e.write();
}

void OtelManager::sse_event(std::string_view kind, std::chrono::nanoseconds duration) const {
  if (!on()) return;
  Event e = start("ordano.sse_event", kind, metadata_);
  e.text("duration_ms", duration_ms(duration));
  e.write();
}

// The kind is empty when the poll failed before an event arrived, as with a timeout or a transport
// error; the attribute is then left out.
void OtelManager::sse_event_failed(std::optional<std::string_view> kind, std::chrono::nanoseconds duration,
                                   std::string_view error) const {
  if (!on()) return;
  Event e = start("ordano.sse_event", kind, metadata_);
  e.text("duration_ms", duration_ms(duration)).text("error.message", std::string(error));
  e.write();
}

void OtelManager::sse_event_completed(std::int64_t input, std::int64_t output, std::optional<std::int64_t> cached,
                                      std::optional<std::int64_t> reasoning, std::int64_t tool) const {
  if (!on()) return;
  Event e = start("ordano.sse_event", "response.completed", metadata_);
  // These counts are written as text while the two optional ones are integers, a difference that
  // consumers of the log may depend on.
  e.text("input_token_count", std::to_string(input)).text("output_token_count", std::to_string(output));
  if (cached) e.integer("cached_token_count", *cached);
  if (reasoning) e.integer("reasoning_token_count", *reasoning);
  e.text("tool_token_count", std::to_string(tool));
  e.write();
}

void OtelManager::see_event_completed_failed(const OrdanoErr& error) const {
  if (!on()) return;
  // Built without start() because the order differs: here the kind stands before the timestamp.
  // The shared block still follows.
  Event e("ordano.sse_event");
  e.text("event.name", "ordano.sse_event").text("event.kind", "response.completed").text("event.timestamp", telemetry_timestamp());
  block(e, metadata_);
  e.text("error.message", error.display());
  e.write();
}

// Sorts one poll of the stream into success or failure. Cheap outcomes are settled first; JSON is
// parsed only for a real event and only when the target is logged.
void OtelManager::log_sse_event(const api::SsePoll& poll, std::chrono::nanoseconds duration) const {
  using O = api::SsePoll::Outcome;
  switch (poll.outcome) {
    // A normal end of the stream produces no event.
    case O::End: return;
    case O::Timeout: sse_event_failed(std::nullopt, duration, "idle timeout waiting for SSE"); return;
    case O::Error: sse_event_failed(std::nullopt, duration, poll.text); return;
    case O::Event: break;
  }
  // Trimmed only for the comparison below; parsing and the depth check use the full text.
  std::string_view trimmed = poll.text;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t' || trimmed.front() == '\n' || trimmed.front() == '\r')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
  // The closing marker of a stream is not JSON and must be caught before the parser, which would
  // report it as a failure.
  if (trimmed == "[DONE]") {
    sse_event(poll.kind, duration);
    return;
  }
  // The sse_event helpers check this themselves; asking here as well avoids parsing a frame whose
  // result would be thrown away.
  if (!on()) return;
  // Reading and writing a value recurse once per level: a frame nesting
  // deeper than the parser takes would overflow this thread's stack.
  if (!api::nests_within(poll.text, api::kMaxSseEventDepth)) {
    sse_event_failed(poll.kind, duration, api::too_deep_event_text());
    return;
  }
  nlohmann::ordered_json data;
  try {
    data = nlohmann::ordered_json::parse(poll.text);
  } catch (const std::exception& error) {
    sse_event_failed(poll.kind, duration, error.what());
    return;
  }
  if (poll.kind == "response.failed") {
    // Invalid UTF-8 is replaced, since dump throws on it by default. The whole event becomes the
    // error message, compact and in its original key order, and is then redacted and cut like
    // other texts.
    sse_event_failed(poll.kind, duration, data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else if (poll.kind == "response.output_item.done") {
    try {
      (void)quenlor::codec::read_json_value<ResponseItem>(std::move(data));
      sse_event(poll.kind, duration);
    } catch (const std::exception&) {
      sse_event_failed(poll.kind, duration, "failed to parse response.output_item.done");
    }
  } else {
    sse_event(poll.kind, duration);
  }
}

void OtelManager::tool_decision(std::string_view tool_name, std::string_view call_id, std::string_view decision,
                                DecisionSource source) const {
  if (!on()) return;
  std::string lowered(decision);
  // The cast to unsigned char is required: tolower is undefined for negative values, which a plain
  // char may hold. A decision "Approved" is written as "approved".
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Event e = start("ordano.tool_decision", std::nullopt, metadata_);
  e.text("tool_name", std::string(tool_name)).text("call_id", std::string(call_id)).text("decision", lowered);
  e.text("source", source == DecisionSource::Config ? "Config" : "User");
  e.write();
}

void OtelManager::tool_result(std::string_view tool_name, std::string_view call_id, std::string_view arguments,
                              std::chrono::nanoseconds duration, bool success, std::string_view output) const {
  if (!on()) return;
  Event e = start("ordano.tool_result", std::nullopt, metadata_);
  // Arguments and output can be long or hold secrets; like other texts they are stored redacted
  // and limited in length.
  e.text("tool_name", std::string(tool_name)).text("call_id", std::string(call_id)).text("arguments", std::string(arguments));
  e.text("duration_ms", duration_ms(duration)).text("success", success ? "true" : "false").text("output", std::string(output));
  e.write();
}

void OtelManager::log_tool_failed(std::string_view tool_name, std::string_view error) const {
  if (!on()) return;
  Event e = start("ordano.tool_result", std::nullopt, metadata_);
  // Uses the same event name as tool_result, so failed calls are found alongside the rest. No call
  // id or arguments are known here, and the duration is a fixed "0".
  e.text("tool_name", std::string(tool_name)).text("duration_ms", "0").text("success", "false").text("output", std::string(error));
  e.write();
}

// Labels the caller's span instead of writing an event, so on() is not asked. Plain events get a
// name from the table; item events describe the item they carry and return from inside the switch.
void OtelManager::record_responses(quenlor::log::Span& span, const api::ResponseEvent& event) const {
  using Kind = api::ResponseEvent::Kind;
  std::string_view kind;
  switch (event.kind) {
    case Kind::Created: kind = "created"; break;
    case Kind::Completed: kind = "completed"; break;
    case Kind::OutputTextDelta: kind = "text_delta"; break;
    case Kind::ReasoningSummaryDelta: kind = "reasoning_summary_delta"; break;
    case Kind::ReasoningContentDelta: kind = "reasoning_content_delta"; break;
    case Kind::ReasoningSummaryPartAdded: kind = "reasoning_summary_part_added"; break;
    case Kind::RateLimits: kind = "rate_limits"; break;
    case Kind::OutputItemAdded:
    case Kind::OutputItemDone: {
      // Recorded before the item is checked, so an event without an item still shows where it came
      // from.
      span.add({"from", event.kind == Kind::OutputItemAdded ? "output_item_added" : "output_item_done"});
      if (!event.item) return;
      const ResponseItem& item = *event.item;
      span.add({"otel.name", responses_item_type(item)});
      if (const auto* call = std::get_if<ResponseItem::FunctionCall>(&item.value)) {
        span.add({"tool_name", call->name});
      } else if (const auto* custom = std::get_if<ResponseItem::CustomToolCall>(&item.value)) {
        span.add({"tool_name", custom->name});
      } else if (std::holds_alternative<ResponseItem::LocalShellCall>(item.value)) {
        // Shell and web search calls get fixed tool names here, while function and custom calls
        // supply their own. Items that are not tool calls get no tool name.
        span.add({"tool_name", "local_shell"});
      } else if (std::holds_alternative<ResponseItem::WebSearchCall>(item.value)) {
        span.add({"tool_name", "web_search"});
      }
      return;
    }
  }
  span.add({"otel.name", kind});
}

void ApiTelemetry::on_request(std::uint64_t attempt, std::optional<std::uint16_t> status, const api::TransportError* error,
                              std::chrono::nanoseconds duration) {
  // A null error means the attempt raised none. The message is only borrowed from the error, which
  // outlives this call, and is copied when the event is built.
  manager_.record_api_request(attempt, status, error ? std::optional<std::string_view>(error->what()) : std::nullopt, duration);
}

void ApiTelemetry::on_sse_poll(const api::SsePoll& poll, std::chrono::nanoseconds waited) { manager_.log_sse_event(poll, waited); }

}  // namespace ordano
