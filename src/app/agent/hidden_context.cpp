// The hidden sections of a user message and its view annotations.
#include "app/agent/hidden_context.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "common/codec/utf8.h"
#include "vesko/prompt_template_ref.h"

namespace quenlor::app {
namespace {

using Json = nlohmann::ordered_json;

std::string trimmed(std::string_view text) { return std::string(codec::trim_unicode_white_space(text)); }

std::optional<Json> parse_json(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The member `key` of `value` when it is a text.
const std::string* text_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

const std::string* non_empty_text(const Json& value, const char* key) {
  const std::string* text = text_member(value, key);
  return text != nullptr && !text->empty() ? text : nullptr;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator, std::size_t limit = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < limit; ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string section(std::string_view name, Json variables) {
  return trimmed(vesko::prompt_template_ref(name, std::move(variables)));
}

// The tickers of one message: each symbol once, in order of first sight.
struct Tickers {
  std::map<std::string, Json> by_symbol;
  std::vector<std::string> order;

  bool add(const std::string& symbol, Json instrument) {
    if (symbol.empty() || by_symbol.contains(symbol)) return false;
    by_symbol.emplace(symbol, std::move(instrument));
    order.push_back(symbol);
    return true;
  }
};

void add_ticker_item(Tickers& tickers, const HiddenContextItemDto& item) {
  std::optional<Json> parsed = parse_json(item.content);
  // What is no object (or null, which becomes one) stands for nothing the
  // view described: the item's own name and value instead.
  if (!parsed || !(parsed->is_object() || parsed->is_null())) {
    parsed = Json::object();
    (*parsed)["symbol"] = item.uri_value;
    (*parsed)["name"] = item.name;
  }
  if (parsed->is_null()) *parsed = Json::object();
  const std::string* given = non_empty_text(*parsed, "symbol");
  const std::string symbol = given ? *given : item.uri_value;
  if (symbol.empty() || tickers.by_symbol.contains(symbol)) return;
  if (!parsed->contains("symbol")) (*parsed)["symbol"] = symbol;
  tickers.add(symbol, std::move(*parsed));
}

void add_watchlist_entries(Tickers& tickers, const HiddenContextItemDto& item) {
  const std::optional<Json> parsed = parse_json(item.content);
  if (!parsed || !parsed->is_object()) return;
  const auto items = parsed->find("items");
  if (items == parsed->end() || !items->is_array()) return;
  for (const Json& entry : *items) {
    const Json& instrument = entry.is_object() && entry.contains("data") ? entry["data"] : entry;
    const std::string* symbol_text = text_member(instrument, "symbol");
    if (symbol_text == nullptr) symbol_text = text_member(instrument, "ticker");
    if (symbol_text == nullptr) continue;
    const std::string symbol = trimmed(*symbol_text);
    if (symbol.empty() || tickers.by_symbol.contains(symbol)) continue;
    const std::string* name = text_member(instrument, "name");
    if (name == nullptr) name = text_member(instrument, "company");
    const std::string* exchange = text_member(instrument, "exchange");
    Json stored = Json::object();
    stored["symbol"] = symbol;
    stored["name"] = name ? *name : std::string();
    stored["exchange"] = exchange ? *exchange : std::string();
    stored["category"] = "unknown";
    tickers.add(symbol, std::move(stored));
  }
}

std::optional<std::string> skill_entry(const HiddenContextItemDto& item) {
  const std::string content = trimmed(item.content);
  if (content.empty()) return std::nullopt;
  std::string label = trimmed(item.name);
  if (label.empty()) label = trimmed(item.uri_value);
  if (label.empty()) label = "skill configuration";
  const std::string block =
      content.find("<skill-config>") != std::string::npos ? content : "<skill-config>\n" + content + "\n</skill-config>";
  return "Submitted configuration for " + label + ":\n" + block;
}

std::string ticker_lines(const Tickers& tickers) {
  std::string out;
  for (std::size_t i = 0; i < tickers.order.size() && i < kMaxListedTickers; ++i) {
    const Json& instrument = tickers.by_symbol.at(tickers.order[i]);
    const std::string* symbol = non_empty_text(instrument, "symbol");
    if (symbol == nullptr) continue;  // still counted among the listed
    out += "- **" + *symbol + "**";
    if (const auto* name = non_empty_text(instrument, "name")) out += " \u2014 " + *name;
    if (const auto* exchange = non_empty_text(instrument, "exchange")) out += " (" + *exchange + ")";
    if (const auto* category = non_empty_text(instrument, "category")) out += " [" + *category + "]";
    out += "\n";
    const auto ib = instrument.find("ib");
    if (ib == instrument.end()) continue;
    if (ib->is_object()) {
      const auto con_id = ib->find("conId");
      if (con_id != ib->end() && con_id->is_number_integer() &&
          (con_id->is_number_unsigned() ? con_id->get<std::uint64_t>() <= std::uint64_t{INT64_MAX} : true)) {
        out += "  - IB conId: " + std::to_string(con_id->get<std::int64_t>()) + "\n";
      }
      if (const auto* currency = non_empty_text(*ib, "currency")) out += "  - Currency: " + *currency + "\n";
      if (const auto* sec_type = non_empty_text(*ib, "secType")) out += "  - SecType: " + *sec_type + "\n";
    }
  }
  return out;
}

std::size_t omitted(std::size_t total) { return total > kMaxListedTickers ? total - kMaxListedTickers : 0; }

// "h<level or *>:<text>", the heading text trimmed with its line feeds as
// blanks, `fallback` in its place when it is empty; "" when both are.
std::string heading_label(const VeskoBookState& book, std::string_view fallback) {
  std::string text = trimmed(book.focused_section_heading_text.value_or(""));
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (text.empty()) text = std::string(fallback);
  if (text.empty()) return text;
  const std::string level =
      book.focused_section_heading_level ? std::to_string(*book.focused_section_heading_level) : std::string("*");
  return "h" + level + ":" + text;
}

std::string fixed(double value, int decimals) {
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return written.ec == std::errc() ? std::string(buffer, written.ptr) : std::string("?");
}

std::string port_text(const std::optional<std::uint16_t>& port) {
  return port ? std::to_string(*port) : std::string("unknown");
}

}  // namespace

HiddenSections hidden_sections(const std::vector<HiddenContextItemDto>& items) {
  Tickers tickers;
  std::vector<std::string> watchlist_names;
  std::vector<std::string> watchlist_ids;
  bool any_watchlist = false;
  std::vector<std::string> skills;
  for (const auto& item : items) {
    if (item.uri_type == "ticker") {
      add_ticker_item(tickers, item);
    } else if (item.uri_type == "watchlist") {
      any_watchlist = true;
      watchlist_names.push_back(item.name);
      watchlist_ids.push_back(item.uri_value);
      add_watchlist_entries(tickers, item);
    } else if (item.uri_type == "skill-config") {
      if (auto entry = skill_entry(item)) skills.push_back(std::move(*entry));
    }
  }
  HiddenSections out;
  const std::size_t total = tickers.order.size();
  if (total != 0) {
    Json variables = Json::object();
    variables["ticker_lines"] = ticker_lines(tickers);
    variables["ticker_total_count"] = total;
    variables["ticker_omitted_count"] = omitted(total);
    out.tickers = section(vesko::templates::kTickerMetadata, std::move(variables));
  }
  if (any_watchlist) {
    Json variables = Json::object();
    variables["watchlist_names"] = joined(watchlist_names, ", ");
    variables["watchlist_ids"] = joined(watchlist_ids, ", ");
    variables["watchlist_ticker_symbols"] = joined(tickers.order, ", ", kMaxListedTickers);
    variables["watchlist_ticker_total_count"] = total;
    variables["watchlist_ticker_omitted_count"] = omitted(total);
    out.watchlists = section(vesko::templates::kWatchlistMetadata, std::move(variables));
  }
  if (!skills.empty()) {
    Json variables = Json::object();
    variables["skill_config_contexts"] = joined(skills, "\n\n");
    out.skill_configs = section(vesko::templates::kSkillConfigContext, std::move(variables));
  }
  return out;
}

std::vector<ordano::UriAnnotation> view_annotations(const FrontendStateResponse& frontend) {
  std::vector<ordano::UriAnnotation> out;
  const VeskoBookState& book = frontend.vesko_book;
  if (const std::string doc = trimmed(book.active_doc_id.value_or("")); !doc.empty()) {
    std::string title = trimmed(book.active_doc_title.value_or(""));
    out.push_back({doc, title.empty() ? doc : std::move(title), "doc", 0, 0, std::nullopt});
  }
  if (const std::string id = trimmed(book.focused_section_id.value_or("")); !id.empty()) {
    out.push_back({id, heading_label(book, id), "heading", 0, 0, std::nullopt});
  }
  return out;
}

std::string app_state_lines(const AppStateSnapshot& snapshot) {
  std::vector<std::string> lines;
  const VeskoBookState& book = snapshot.frontend.vesko_book;
  if (book.active_doc_id || book.focused_section_id) {
    const std::string doc = book.active_doc_id.value_or("");
    const std::string title = trimmed(book.active_doc_title.value_or(""));
    const std::string section_id = book.focused_section_id.value_or("");
    const std::string heading = heading_label(book, "");
    std::string line = "**Vesko Book:** Document `" + (title.empty() ? doc : title) + "`";
    if (!title.empty()) line += " (`" + doc + "`)";
    line += " is open";
    if (!section_id.empty()) {
      line += heading.empty() ? ", focused on section `" + section_id + "`"
                              : ", focused on section `" + heading + "` (`" + section_id + "`)";
    }
    lines.push_back(std::move(line));
  }
  const WorkbenchState& bench = snapshot.frontend.workbench;
  if (bench.active_tab_id) {
    lines.push_back("**Workbench:** Tab `" + *bench.active_tab_id + "` (" +
                    bench.active_tab_component.value_or("unknown") + ") is active");
  }
  const TwsServiceState& tws = snapshot.services.tws;
  if (tws.status == "connected") {
    lines.push_back("**twslink:** Connected to TWS API at " + tws.host.value_or("unknown") + ":" +
                    port_text(tws.api_port) + " via local bridge " + tws.bridge_host.value_or("127.0.0.1") + " (PUB " +
                    port_text(tws.pub_port) + ", CMD " + port_text(tws.cmd_port) +
                    "). For ZIR MCP tools with provider `tws`, use the bridge PUB/CMD ports, not the TWS API port.");
  } else {
    lines.push_back("**twslink:** Not connected");
  }
  if (snapshot.services.futu_status == "connected") {
    lines.push_back("**futulink:** Connected at " + snapshot.services.futu_host.value_or("unknown") + ":" +
                    port_text(snapshot.services.futu_port));
  } else {
    lines.push_back("**futulink:** Not connected");
  }
  const LiveTradingState& live = snapshot.live_trading;
  if (!live.sessions.empty()) {
    std::string block = "**Live Trading Book (read-only \u2014 you may explain & recommend, never act):**";
    for (const auto& brief : live.sessions) {
      block += "\n- " + brief.label + " (" + brief.run_id + ") \u2014 " + brief.execution_mode + " mode, " +
               brief.status + ", $" + fixed(brief.allocated_capital, 0) + " allocated";
      if (brief.trust) block += ", trust " + fixed(*brief.trust, 2);
    }
    if (live.has_halted_session) block += "\n- \u26a0 one or more strategies are halted/halting (risk gate).";
    lines.push_back(std::move(block));
  }
  return joined(lines, "\n\n");
}

std::string app_state_section(const AppStateSnapshot& snapshot) {
  Json variables = Json::object();
  variables["app_state_lines"] = app_state_lines(snapshot);
  return section(vesko::templates::kAppStateMetadata, std::move(variables));
}

}  // namespace quenlor::app
