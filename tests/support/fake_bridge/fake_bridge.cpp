/*
 * A background thread serves both sockets: it receives commands, matches them against the script's
 * rules, and puts every answer and publication into one queue ordered by due time, which the same
 * thread drains. The constructor turns the script into rules and a timeline, binds the sockets,
 * queues the timeline and only then starts the thread. From then on the mutex guards the queue,
 * the command history, the rule counts and the order ids, while only the serving thread touches
 * the sockets. Calls from other threads therefore queue a message or read history under that lock.
 * The free functions near the end convert between command buffers and JSON text with schema
 * parsers of their own.
 */
#include "support/fake_bridge/fake_bridge.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>

#include <date/date.h>
#include <flatbuffers/idl.h>
#include <nlohmann/json.hpp>

#include "support/fake_bridge/sim_account.h"
#include "zir/bridge/schemas/bridge_schema_texts.h"
#include "zir/bridge/schemas/futu_cmd_generated.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"
#include "zir/bridge/zmq_socket.h"

namespace quenlor::testing {
namespace fake_bridge_detail {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void script_error(const std::string& what) { throw std::runtime_error("fake bridge script: " + what); }

// Two digits make one byte, high nibble first, in either case: "4f4B" gives 4*16+15=79 and
// 4*16+11=75, the text "OK". Empty input gives an empty string.
std::string decode_hex(const std::string& hex) {
  auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    script_error("bad hex text '" + hex + "'");
  };
  if (hex.size() % 2 != 0) script_error("hex text of odd length '" + hex + "'");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return out;
}

// What the placeholders of one command stand for.
struct Placeholders {
  // Stays 0 when there is no command (the timeline) or the command stores no req_id.
  std::int64_t req_id = 0;
  std::function<std::int64_t()> order_id;  // lazily allocated once per command
  const json* command = nullptr;           // the command's text form

  // ${cmd.PATH}: the value at a dotted path of the command.
  const json* command_value(std::string_view name) const {
    if (command == nullptr || !name.starts_with("cmd.")) return nullptr;
    const json* node = command;
    std::string_view path = name.substr(4);
    // For "cmd.order.order_ref" the first pass looks up "order" and leaves "order_ref"; the second
    // finds no dot, looks that up and empties the path, which ends the loop. A missing key, or a
    // step into something that is not an object, gives null.
    while (!path.empty()) {
      const std::size_t dot = path.find('.');
      const std::string key(path.substr(0, dot));
      if (!node->is_object() || !node->contains(key)) return nullptr;
      node = &(*node)[key];
      path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return node;
  }

  // An unknown name gives nullopt, which expand() takes as "leave the placeholder as written". A
  // command value that is a string comes back without quotes; any other type comes back as its
  // JSON text.
  std::optional<std::string> value(std::string_view name) const {
    if (const json* found = command_value(name)) return found->is_string() ? found->get<std::string>() : found->dump();
    if (name == "req_id") return std::to_string(req_id);
    // Calling order_id may use up the next order id, so a number is taken only when a script
    // really mentions the placeholder. Without a command there is no callback and the result is 0.
    if (name == "order_id") return std::to_string(order_id ? order_id() : 0);
    const auto now = std::chrono::system_clock::now();
    if (name == "now_s") return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    if (name == "now_ms") {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    }
    if (name == "now_iso") return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::seconds>(now));
    return std::nullopt;
  }

  // One pass from left to right; inserted text is not scanned again. With req_id 7, "a${req_id}b"
  // has open=1 and close=9, the name is the 6 characters from 3, and the result is "a7b". An
  // unclosed "${" ends the loop and the rest is copied unchanged.
  std::string expand(const std::string& text) const {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t open = text.find("${", at);
      if (open == std::string::npos) break;
      const std::size_t close = text.find('}', open);
      if (close == std::string::npos) break;
      out.append(text, at, open - at);
      const std::optional<std::string> replaced = value(std::string_view(text).substr(open + 2, close - open - 2));
      out += replaced ? *replaced : text.substr(open, close - open + 1);
      at = close + 1;
    }
    out.append(text, at);
    return out;
  }

  // Rebuilds the value recursively. Object keys are copied as they are; only string values are
  // expanded, and numbers, booleans and nulls pass through.
  json expand_json(const json& value) const {
    if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      // A string that is exactly one of these becomes a JSON number, so "${req_id}" turns into 7
      // and not "7". now_iso is absent because its value is text and does not parse as JSON.
      static constexpr std::string_view kNumeric[] = {"${req_id}", "${order_id}", "${now_s}", "${now_ms}"};
      for (const std::string_view numeric : kNumeric) {
        if (text == numeric) return json::parse(expand(text));
      }
      // The first closing brace must also be the last character. "${cmd.a}-${cmd.b}" starts and
      // ends like a single placeholder too, but its first brace comes earlier, so it is expanded
      // as text. A lone ${cmd.PATH} keeps the JSON type of what it names, objects and arrays
      // included.
      if (text.starts_with("${") && text.ends_with("}") && text.find('}') == text.size() - 1) {
        if (const json* found = command_value(std::string_view(text).substr(2, text.size() - 3))) return *found;
      }
      return expand(text);
    }
    if (value.is_array()) {
      json out = json::array();
      for (const json& element : value) out.push_back(expand_json(element));
      return out;
    }
    if (value.is_object()) {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = expand_json(it.value());
      return out;
    }
    return value;
  }
};

// One frame of an item as written in the script.
struct FrameSpec {
  enum class Kind { Json, Text, Hex } kind = Kind::Text;
  json value;

  // Placeholders are replaced in Json and Text frames; Hex frames are sent as the exact bytes
  // given.
  std::string render(const Placeholders& placeholders) const {
    switch (kind) {
      case Kind::Json: return placeholders.expand_json(value).dump();
      case Kind::Text: return placeholders.expand(value.get<std::string>());
      case Kind::Hex: return decode_hex(value.get<std::string>());
    }
    return {};
  }
};

// If an item carries several of the keys, "json" wins over "text" and "text" over "hex".
FrameSpec frame_spec(const json& item) {
  if (item.contains("json")) return {FrameSpec::Kind::Json, item["json"]};
  if (item.contains("text")) {
    if (!item["text"].is_string()) script_error("\"text\" must be a string");
    return {FrameSpec::Kind::Text, item["text"]};
  }
  if (item.contains("hex")) {
    if (!item["hex"].is_string()) script_error("\"hex\" must be a string");
    // The result is dropped: decoding here makes bad hex fail while the script is loaded. A rule's
    // frames are otherwise first rendered on the serving thread, where an uncaught exception would
    // end the process.
    decode_hex(item["hex"].get<std::string>());
    return {FrameSpec::Kind::Hex, item["hex"]};
  }
  script_error("an item needs \"json\", \"text\" or \"hex\": " + item.dump());
}

// The fallback applies only when the key is absent; a present null, fraction or negative number is
// a script error.
std::int64_t non_negative(const json& item, const char* key, std::int64_t fallback) {
  if (!item.contains(key)) return fallback;
  if (!item[key].is_number_integer() || item[key].get<std::int64_t>() < 0) {
    script_error(std::string("\"") + key + "\" must be a non-negative integer");
  }
  return item[key].get<std::int64_t>();
}

struct PublishSpec {
  std::vector<FrameSpec> frames;  // topic first, then payload (or the raw frames)
  std::int64_t delay_ms = 0;
  std::int64_t repeat = 1;
  std::int64_t every_ms = 0;
};

// Rule items and timeline items share this reader and differ only in the name of the delay key,
// "delay_ms" or "at_ms". When "frames" is present, "topic" is not looked at.
PublishSpec publish_spec(const json& item, const char* delay_key) {
  if (!item.is_object()) script_error("a publish item must be an object");
  PublishSpec spec;
  if (item.contains("frames")) {
    if (!item["frames"].is_array()) script_error("\"frames\" must be an array");
    for (const json& frame : item["frames"]) spec.frames.push_back(frame_spec(frame));
  } else {
    if (!item.contains("topic") || !item["topic"].is_string()) script_error("a publish item needs a \"topic\"");
    // The topic is a Text frame, so placeholders work in it as well.
    spec.frames.push_back({FrameSpec::Kind::Text, item["topic"]});
    spec.frames.push_back(frame_spec(item));
  }
  if (spec.frames.empty()) script_error("a publish item needs at least one frame");
  spec.delay_ms = non_negative(item, delay_key, 0);
  // A repeat of 0 is raised to 1, so each item is sent at least once.
  spec.repeat = std::max<std::int64_t>(1, non_negative(item, "repeat", 1));
  spec.every_ms = non_negative(item, "every_ms", 0);
  return spec;
}

struct Rule {
  bool matches_invalid = false;
  std::vector<std::pair<std::string, json>> on;  // dotted path, value
  // No value means no limit; 0 means the rule is never chosen.
  std::optional<std::int64_t> times;
  std::optional<std::string> ack;  // raw bytes
  std::int64_t ack_delay_ms = 0;
  bool no_ack = false;
  std::vector<PublishSpec> publish;
};

Rule rule_from(const json& item) {
  if (!item.is_object()) script_error("a rule must be an object");
  Rule rule;
  if (item.contains("on")) {
    const json& on = item["on"];
    if (!on.is_object()) script_error("\"on\" must be an object");
    // "invalid" is special only as the sole key; next to other keys it is matched as an ordinary
    // path. {"invalid": false} leaves both conditions empty, and the rule then matches each
    // command that verifies.
    if (on.size() == 1 && on.contains("invalid")) {
      rule.matches_invalid = on["invalid"] == true;
    } else {
      for (auto it = on.begin(); it != on.end(); ++it) rule.on.emplace_back(it.key(), it.value());
    }
  }
  if (item.contains("times")) rule.times = non_negative(item, "times", 0);
  // "ack_hex" wins when both are given, and only this form can hold bytes that JSON text cannot.
  if (item.contains("ack_hex")) {
    rule.ack = decode_hex(item["ack_hex"].get<std::string>());
  } else if (item.contains("ack")) {
    if (!item["ack"].is_string()) script_error("\"ack\" must be a string");
    rule.ack = item["ack"].get<std::string>();
  }
  rule.ack_delay_ms = non_negative(item, "ack_delay_ms", 0);
  rule.no_ack = item.value("no_ack", false);
  if (item.contains("publish")) {
    if (!item["publish"].is_array()) script_error("\"publish\" must be an array");
    for (const json& entry : item["publish"]) rule.publish.push_back(publish_spec(entry, "delay_ms"));
  }
  return rule;
}

// The value at a dotted path, or null when it is not there.
const json* at_path(const json& root, const std::string& path) {
  // The result points into `root`, so it is valid only while `root` lives unchanged.
  const json* node = &root;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = path.find('.', at);
    const std::string key = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (!node->is_object() || !node->contains(key)) return nullptr;
    node = &(*node)[key];
    if (dot == std::string::npos) return node;
    at = dot + 1;
  }
}

// The schema side of one kind of bridge.
struct BridgeSchema {
  // Must return true for a buffer before its fields are read or its text is generated, since those
  // steps follow the offsets stored in the buffer.
  std::function<bool(const std::string&)> verify;
  std::string type_field;         // the root's command type field
  std::string root_type_default;  // its text when not stored
  // Holds working state as well as the schema: ParseJson builds into its builder_, so each user
  // needs its own lock around it.
  flatbuffers::Parser parser;
};

template <bool (*Verify)(flatbuffers::Verifier&)>
bool verifies(const std::string& bytes) {
  // The limits are a nesting depth of 64 and 1000000 tables, with alignment checked; a buffer
  // beyond them counts as invalid.
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 64, 1000000, true);
  return Verify(verifier);
}

std::unique_ptr<BridgeSchema> schema_for(const std::string& bridge) {
  auto schema = std::make_unique<BridgeSchema>();
  const char* text = nullptr;
  if (bridge == "tws") {
    schema->verify = verifies<ibcmd::VerifyCommandBuffer>;
    schema->type_field = "type";
    text = zir::bridge::schema_text_ib_cmd();
  } else if (bridge == "futu") {
    schema->verify = verifies<futu_cmd::VerifyCommandBuffer>;
    schema->type_field = "type_";
    text = zir::bridge::schema_text_futu_cmd();
  } else {
    script_error("unknown bridge '" + bridge + "' (known: tws, futu)");
  }
  // FlatBuffers normally leaves out a field that equals its default, so the generated text of such
  // a command has no type. This name is put in for matching.
  schema->root_type_default = "Ping";
  // strict_json quotes the field names, without which nlohmann::json could not parse the text.
  // Enum identifiers let scripts match names instead of numbers, and the negative indent keeps the
  // text on one line.
  schema->parser.opts.strict_json = true;
  schema->parser.opts.output_enum_identifiers = true;
  schema->parser.opts.indent_step = -1;
  if (!schema->parser.Parse(text)) {
    throw std::runtime_error("fake bridge: schema failed to parse: " + schema->parser.error_);
  }
  return schema;
}

struct Scheduled {
  Clock::time_point due;
  std::uint64_t sequence = 0;
  bool is_ack = false;           // an acknowledgement on the command socket
  std::vector<std::string> frames;  // the message (ack: identity, "", text)

  // With std::greater this turns the priority queue into earliest-first. Equal due times fall back
  // to the sequence number, so messages leave in the order they were scheduled.
  bool operator>(const Scheduled& other) const {
    return due != other.due ? due > other.due : sequence > other.sequence;
  }
};

}  // namespace fake_bridge_detail

using namespace fake_bridge_detail;

struct FakeBridge::Impl {
  std::unique_ptr<BridgeSchema> schema;
  std::vector<Rule> rules;
  // Same index as `rules`; sized once the rules are loaded and counted up by pick().
  std::vector<std::int64_t> served;  // per rule
  std::int64_t next_order_id = 1;
  std::vector<PublishSpec> timeline;
  std::unique_ptr<SimAccount> account;  // none: commands no rule serves get "OK"
  std::optional<std::ofstream> log;
  std::string launch_token;  // empty: none

  // After the constructor, only the serving thread uses the two sockets; other threads reach them
  // through the queue.
  zir::bridge::Socket router;
  zir::bridge::Socket publisher;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
  Clock::time_point started = Clock::now();

  std::mutex mutex;
  // Mutable so that the const wait_for_commands() can wait on it.
  mutable std::condition_variable arrived;
  std::vector<FakeBridgeCommand> commands;
  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> queue;
  std::uint64_t sequence = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // Called with `mutex` held.
  void schedule(Clock::time_point due, bool is_ack, std::vector<std::string> frames) {
    queue.push(Scheduled{due, sequence++, is_ack, std::move(frames)});
  }

  // Frames are rendered now, not when due: ${now_ms} shows the time of scheduling, and the order
  // id callback is still alive. Each repeat is rendered separately.
  void schedule_publish(const PublishSpec& spec, Clock::time_point base, const Placeholders& placeholders) {
    for (std::int64_t i = 0; i < spec.repeat; ++i) {
      std::vector<std::string> frames;
      for (const FrameSpec& frame : spec.frames) frames.push_back(frame.render(placeholders));
      // With delay_ms 100, repeat 3 and every_ms 50 the copies are due 100, 150 and 200 ms after
      // `base`.
      schedule(base + std::chrono::milliseconds(spec.delay_ms + i * spec.every_ms), false, std::move(frames));
    }
  }

  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }

  // Whether a verified command may move money (it then needs the token).
  bool moves_money(const std::string& payload) const {
    // The type field's name tells the two schemas apart. The buffer is read in place, so it must
    // have passed verify() first. The numbers are raw enum values and have to stay in step with
    // the schemas.
    if (schema->type_field == "type") {
      const auto type = static_cast<int>(ibcmd::GetCommand(payload.data())->type());
      return type == 14 || type == 15 || type == 21;
    }
    const auto type = static_cast<int>(futu_cmd::GetCommand(payload.data())->type_());
    return type == 17 || type == 21 || type == 22 || type == 23 || type == 29 || type == 30 || type == 31;
  }

  static bool same_token(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char differ = 0;
    // Differences are gathered over the full length with no early exit, so the time taken does not
    // show where the first mismatch is.
    for (std::size_t i = 0; i < given.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return differ == 0;
  }

  // Runs on the serving thread and sends nothing itself: it decides the acknowledgement, schedules
  // it with any publications, and records the command. Refusals are settled first, before rules,
  // order ids or the account are touched.
  void handle(std::vector<std::string> message) {
    // [identity, "", command] or [identity, "", token, command] from a
    // request socket.
    if (message.size() < 3) return;
    const std::string& payload = message.back();
    std::optional<std::string> refusal;
    if (message.size() > 4) {
      refusal = "ERR:INVALID_CMD";
    } else if (!launch_token.empty() && message.size() == 4 && !same_token(message[2], launch_token)) {
      refusal = "ERR:UNAUTHORIZED";
    } else if (!launch_token.empty() && message.size() == 3 && !payload.empty() && schema->verify(payload) &&
               moves_money(payload)) {
      // A command without a token is refused only if it verifies and may move money. Empty or
      // invalid buffers go on to their own error answers below.
      refusal = "ERR:UNAUTHORIZED";
    }
    if (refusal) {
      std::string text;
      json text_form;
      if (!payload.empty() && schema->verify(payload) && flatbuffers::GenerateText(schema->parser, payload.data(), &text)) {
        text_form = json::parse(text, nullptr, false);
      }
      std::lock_guard guard(mutex);
      schedule(Clock::now(), true, {message.front(), std::string(), *refusal});
      record(FakeBridgeCommand{elapsed_ms(), refusal, text_form.dump()}, text_form);
      return;
    }
    std::optional<std::string> ack;
    json text_form;  // null: the buffer has no text form
    const Rule* rule = nullptr;
    Placeholders placeholders;
    // Shared by the placeholders and the account, so one command uses at most one new order id
    // however often it is asked for.
    std::optional<std::int64_t> allocated;
    std::optional<SimAnswer> answered;
    // Held to the end of the method, because rule counts, order ids, the account, the queue and
    // the history all change below.
    std::lock_guard guard(mutex);
    auto allocate = [&]() -> std::int64_t {
      if (!allocated) allocated = next_order_id++;
      return *allocated;
    };
    if (payload.empty()) {
      ack = "ERR:EMPTY_CMD";
    } else if (!schema->verify(payload)) {
      ack = "ERR:INVALID_CMD";
      // This acknowledgement stands unless the chosen rule brings its own, which replaces it
      // further down.
      rule = pick([](const Rule& r) { return r.matches_invalid; });
    } else {
      std::string text;
      if (flatbuffers::GenerateText(schema->parser, payload.data(), &text)) {
        try {
          text_form = json::parse(text);
        } catch (const json::exception&) {
          text_form = nullptr;
        }
      }
      // A copy, so the default type added for matching does not appear in the log, the history or
      // ${cmd...}, which use the stored fields only.
      json matched = text_form.is_object() ? text_form : json::object();
      if (!matched.contains(schema->type_field)) matched[schema->type_field] = schema->root_type_default;
      placeholders.req_id = matched.value("req_id", static_cast<std::int64_t>(0));
      placeholders.command = &text_form;
      const std::int64_t command_order = matched.value("order_id", static_cast<std::int64_t>(0));
      // With "first_order_id" 17, a command with order id 0 renders 17 wherever ${order_id}
      // appears, and the next such command gets 18. A command with its own id keeps it and uses up
      // no number.
      placeholders.order_id = [command_order, &allocate] { return command_order != 0 ? command_order : allocate(); };
      // All listed paths must match; an empty list matches at once.
      rule = pick([&](const Rule& r) {
        if (r.matches_invalid) return false;
        for (const auto& [path, value] : r.on) {
          const json* found = at_path(matched, path);
          if (found == nullptr || *found != value) return false;
        }
        return true;
      });
      ack = "OK";
      // The account sees only commands that no rule took. If it gives no answer, "OK" stands.
      if (rule == nullptr && account) {
        answered = account->handle(matched, [&] { return allocate(); });
        if (answered) ack = answered->ack;
      }
    }
    if (rule != nullptr && rule->ack) ack = rule->ack;
    // Comes after the rule's text is applied, so "no_ack" wins over "ack".
    if (rule != nullptr && rule->no_ack) ack.reset();
    const Clock::time_point now = Clock::now();
    // Publications count from this moment even when the acknowledgement is withheld, so
    // ack_delay_ms moves them too.
    const Clock::time_point acked_at = now + std::chrono::milliseconds(rule != nullptr ? rule->ack_delay_ms : 0);
    // The ROUTER socket uses the first frame to find the client, and a request socket expects the
    // empty frame before the text. Scheduled before the publications, so it goes first when the
    // due times are equal.
    if (ack) schedule(acked_at, true, {message.front(), std::string(), *ack});
    if (answered) {
      for (auto& [topic, payload] : answered->publish) schedule(acked_at, false, {std::move(topic), std::move(payload)});
    }
    if (rule != nullptr) {
      for (const PublishSpec& spec : rule->publish) schedule_publish(spec, acked_at, placeholders);
    }
    placeholders.order_id = nullptr;  // `allocate` goes out of scope
    // Recorded now even if the acknowledgement is delayed; `ack` is empty only when it is
    // withheld.
    record(FakeBridgeCommand{elapsed_ms(), ack, text_form.dump()}, text_form);
  }

  // Called with `mutex` held.
  void record(FakeBridgeCommand command, const json& text_form) {
    if (log) {
      json line = {{"at_ms", command.at_ms},
                   {"ack", command.ack ? json(*command.ack) : json(nullptr)},
                   {"command", text_form}};
      *log << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
      // Flushed per line so that another process can follow the log while the bridge runs.
      log->flush();
    }
    commands.push_back(std::move(command));
    arrived.notify_all();
  }

  // The first matching rule with times left (counted as served).
  template <class Match>
  const Rule* pick(Match&& match) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const Rule& rule = rules[i];
      if (!match(rule)) continue;
      // A rule that is used up is passed over and the search goes on, so a later rule can take
      // over. Two rules with the same "on", the first with "times" 1, serve the first command and
      // then the rest.
      if (rule.times && served[i] >= *rule.times) continue;
      ++served[i];
      return &rule;
    }
    return nullptr;
  }

  void run() {
    std::vector<std::string> message;
    while (!stopping.load()) {
      std::chrono::milliseconds wait = 20ms;
      {
        std::lock_guard guard(mutex);
        if (!queue.empty()) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue.top().due - Clock::now());
          // A message due in 5 ms gives a wait of 5, one due in 300 gives 20, and an overdue one
          // gives 0. The upper bound matters because neither stop() nor publish() wakes the socket
          // wait; both are noticed when it ends.
          wait = std::clamp(left, 0ms, 20ms);
        }
      }
      if (router.wait_readable(wait) && router.receive_message(message).ok()) handle(std::move(message));
      send_due();
    }
  }

  // Sends all that is due, taking the lock once per message and releasing it before the send, so
  // that other threads are not held up by the socket. The result of the send is ignored.
  void send_due() {
    for (;;) {
      Scheduled item;
      {
        std::lock_guard guard(mutex);
        if (queue.empty() || queue.top().due > Clock::now()) return;
        item = queue.top();
        queue.pop();
      }
      (void)(item.is_ack ? router : publisher).send_message(item.frames);
    }
  }
};

// The script is checked and the ports are bound before the thread starts, so those failures reach
// the caller as exceptions.
FakeBridge::FakeBridge(std::string_view script_json, std::uint16_t pub_port, std::uint16_t cmd_port,
                       std::optional<std::filesystem::path> log, std::string launch_token)
    : impl_(std::make_unique<Impl>()) {
  impl_->launch_token = std::move(launch_token);
  json script;
  try {
    script = json::parse(script_json);
  } catch (const json::exception& error) {
    script_error(std::string("not JSON: ") + error.what());
  }
  if (!script.is_object()) script_error("the script must be an object");
  impl_->schema = schema_for(script.value("bridge", std::string("tws")));
  impl_->next_order_id = script.value("first_order_id", static_cast<std::int64_t>(1));
  if (script.contains("rules")) {
    for (const json& rule : script["rules"]) impl_->rules.push_back(rule_from(rule));
  }
  impl_->served.assign(impl_->rules.size(), 0);
  if (script.contains("account")) {
    impl_->account = sim_account_from_script(script["account"], script.value("bridge", std::string("tws")));
  }
  if (script.contains("timeline")) {
    for (const json& item : script["timeline"]) impl_->timeline.push_back(publish_spec(item, "at_ms"));
  }
  if (log) {
    // Appends, so a bridge started again on the same path keeps the earlier lines.
    impl_->log.emplace(*log, std::ios::app);
    if (!*impl_->log) throw std::runtime_error("fake bridge: cannot open log " + log->string());
  }
  zir::bridge::ZmqStatus status;
  impl_->router = zir::bridge::Socket::open(zir::bridge::SocketKind::Router, status);
  // Skipped if the first socket failed, which keeps that error in `status` for the check below.
  if (status.ok()) impl_->publisher = zir::bridge::Socket::open(zir::bridge::SocketKind::Publisher, status);
  auto bind = [&](zir::bridge::Socket& socket, std::uint16_t port, std::uint16_t& bound) {
    // Port 0 becomes "*", which lets ZeroMQ choose a free port.
    const std::string endpoint = "tcp://127.0.0.1:" + (port == 0 ? std::string("*") : std::to_string(port));
    if (status = socket.bind(endpoint); !status.ok()) {
      throw std::runtime_error("fake bridge: cannot bind " + endpoint + ": " + status.text());
    }
    // Asks for the endpoint really bound, since "*" does not tell the port. The digits after the
    // last colon are the number.
    const std::string last = socket.last_endpoint();
    unsigned value = 0;
    std::from_chars(last.data() + last.rfind(':') + 1, last.data() + last.size(), value);
    bound = static_cast<std::uint16_t>(value);
  };
  if (!status.ok()) throw std::runtime_error("fake bridge: socket: " + status.text());
  bind(impl_->publisher, pub_port, impl_->pub_port);
  bind(impl_->router, cmd_port, impl_->cmd_port);
  // Reset after binding, so timeline delays and at_ms do not include the setup time.
  impl_->started = Clock::now();
  {
    std::lock_guard guard(impl_->mutex);
    // Timeline items have no command: ${req_id} and ${order_id} give 0, ${cmd.PATH} stays as
    // written, and the time placeholders show the start of the bridge.
    const Placeholders none;
    for (const PublishSpec& spec : impl_->timeline) impl_->schedule_publish(spec, impl_->started, none);
  }
  // The thread holds a plain pointer to Impl, so it must be joined before impl_ is destroyed; the
  // destructor does so through stop().
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

namespace {

// The text form of a buffer under one bridge's schema, "null" when it does
// not verify. The schema's parser is not safe to share: one caller at a time.
std::string command_text(BridgeSchema& schema, std::mutex& mutex, std::string_view bytes) {
  // Covers the parser for the whole conversion; callers must pass the mutex that belongs to this
  // schema.
  std::lock_guard guard(mutex);
  const std::string buffer(bytes);
  if (!schema.verify(buffer)) return "null";
  std::string text;
  if (!flatbuffers::GenerateText(schema.parser, buffer.data(), &text)) return "null";
  return json::parse(text).dump();
}

}  // namespace

std::string tws_command_text(std::string_view bytes) {
  // Built on the first call and kept, so the schema text is parsed once. Its mutex is separate
  // from the Futu one, and the two conversions do not block each other.
  static const std::unique_ptr<BridgeSchema> schema = schema_for("tws");
  static std::mutex mutex;
  return command_text(*schema, mutex, bytes);
}

std::string futu_command_text(std::string_view bytes) {
  static const std::unique_ptr<BridgeSchema> schema = schema_for("futu");
  static std::mutex mutex;
  return command_text(*schema, mutex, bytes);
}

std::string command_from_text(std::string_view bridge, std::string_view text) {
  // One mutex for both schemas, whose parsers are separate from those of the text functions above.
  static std::mutex mutex;
  static const std::unique_ptr<BridgeSchema> tws = schema_for("tws");
  static const std::unique_ptr<BridgeSchema> futu = schema_for("futu");
  BridgeSchema* schema = bridge == "tws" ? tws.get() : bridge == "futu" ? futu.get() : nullptr;
  if (schema == nullptr) throw std::invalid_argument("unknown bridge '" + std::string(bridge) + "' (known: tws, futu)");
  std::lock_guard guard(mutex);
  const std::string source(text);
  if (!schema->parser.ParseJson(source.c_str())) throw std::invalid_argument(schema->parser.error_);
  const flatbuffers::FlatBufferBuilder& built = schema->parser.builder_;
  // Copied while the lock is held, because the next parse reuses the builder's memory.
  return std::string(reinterpret_cast<const char*>(built.GetBufferPointer()), built.GetSize());
}

FakeBridge::~FakeBridge() { stop(); }

void FakeBridge::stop() {
  // The exchange lets only the first call go on to join; later calls return at once. Messages
  // still queued when the loop ends are not sent, but the history stays readable.
  if (!impl_ || impl_->stopping.exchange(true)) return;
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Both ports are set before the thread starts and do not change afterwards, so they are read
// without the lock.
std::uint16_t FakeBridge::pub_port() const noexcept { return impl_->pub_port; }
std::uint16_t FakeBridge::cmd_port() const noexcept { return impl_->cmd_port; }

std::vector<FakeBridgeCommand> FakeBridge::commands() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->commands;
}

bool FakeBridge::wait_for_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // `count` is the total since the start, not since this call; if that many are already recorded
  // it returns true without waiting.
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->commands.size() >= count; });
}

void FakeBridge::publish(std::string topic, std::string payload) {
  std::lock_guard guard(impl_->mutex);
  // Goes through the queue because only the serving thread may use the publisher. It leaves after
  // messages that were due earlier, once the thread's current wait ends.
  impl_->schedule(Clock::now(), false, {std::move(topic), std::move(payload)});
}

}  // namespace quenlor::testing
