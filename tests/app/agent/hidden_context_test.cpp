// The hidden context of a user message: the sections made of the view's
// items, the view's annotations, the application-state lines, when a new
// snapshot counts as changed, and how the view's reply reads.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent/hidden_context.h"
#include "common/codec/codec_error.h"

namespace quenlor::app {
namespace {

// Feeds view items to hidden_sections and view states to the snapshot functions, and compares the
// text they make. A section is a template reference followed by its variables as JSON, so
// variables() takes the reference off and the checks read single values; an empty string means
// there is no section. Snapshots get their view part from view(), which uses the same reader as
// the last test. item() takes the kind first, while the struct it fills starts with name and
// content.
HiddenContextItemDto item(std::string type, std::string name, std::string content, std::string value) {
  return {std::move(name), std::move(content), std::move(type), std::move(value)};
}

// The variables of a section, as JSON.
nlohmann::ordered_json variables(const std::string& section, std::string_view name) {
  // The blank after the name belongs to the prefix, so what follows it is pure JSON.
  const std::string prefix = "@@quenlor-template:" + std::string(name) + " ";
  // EXPECT and not ASSERT, since an ASSERT cannot be used in a function that returns a value. A
  // wrong section is reported here, and the parse below may then throw as well.
  EXPECT_EQ(section.rfind(prefix, 0), 0u) << section;
  return nlohmann::ordered_json::parse(section.substr(prefix.size()));
}

TEST(HiddenContext, ATickerItemIsWrittenAsTheTemplateReference) {
  // The whole text is compared here, with the key order and the JSON escapes: the line break in
  // the lines shows up as a backslash and an n. The other tests read the variables instead.
  const auto sections = hidden_sections(
      {item("ticker", "Apple", R"({"symbol":"AAPL","name":"Apple","exchange":"NASDAQ","category":"stock"})", "AAPL")});
  EXPECT_EQ(sections.tickers,
            "@@quenlor-template:agent/ticker_metadata {\"ticker_lines\":\"- **AAPL** \u2014 Apple (NASDAQ) "
            "[stock]\\n\",\"ticker_total_count\":1,\"ticker_omitted_count\":0}");
  EXPECT_TRUE(sections.watchlists.empty());
  EXPECT_TRUE(sections.skill_configs.empty());
}

TEST(HiddenContext, TickerAndWatchlistItems) {
  struct Case {
    const char* what;
    std::vector<HiddenContextItemDto> items;
    std::string lines;             // ticker_lines
    std::string watchlist_symbols;  // "-" when no watchlist section
  };
  // Duplicates are judged by the symbol as stored: two "X" become one line, while " MSFT " and
  // "MSFT" stay two. A watchlist's ticker without a category reads "[unknown]", but a ticker item
  // without one gets no bracket. Of the identity values, 12.5 is dropped as no integer, -3 is
  // kept, and an empty currency is left out.
  const std::vector<Case> cases = {
      {"the first of two same symbols stays",
       {item("ticker", "A", R"({"symbol":"X","name":"First"})", "X"),
        item("ticker", "B", R"({"symbol":"X","name":"Second"})", "X")},
       "- **X** \u2014 First\n", "-"},
      {"content that is no JSON: the item's own name and value",
       {item("ticker", "Tesla", "not json", "TSLA")}, "- **TSLA** \u2014 Tesla\n", "-"},
      {"a ticker's symbol is used as given, a watchlist's is trimmed",
       {item("ticker", "", R"({"symbol":" MSFT "})", ""),
        item("watchlist", "Tech", R"({"items":[{"data":{"symbol":" MSFT ","company":"Microsoft"}},{"ticker":"NVDA"}]})",
             "w1")},
       "- ** MSFT **\n- **MSFT** \u2014 Microsoft [unknown]\n- **NVDA** [unknown]\n", " MSFT , MSFT, NVDA"},
      {"a watchlist that is no JSON still counts, with no tickers",
       {item("watchlist", "Broken", "{", "w2")}, "", ""},
      {"IB identity lines: an integer conId only",
       {item("ticker", "", R"({"symbol":"A","ib":{"conId":12.5,"currency":"USD"}})", ""),
        item("ticker", "", R"({"symbol":"B","ib":{"conId":-3,"secType":"STK","currency":""}})", "")},
       "- **A**\n  - Currency: USD\n- **B**\n  - IB conId: -3\n  - SecType: STK\n", "-"},
      {"other kinds are ignored", {item("doc", "D", "{}", "d")}, "", "-"},
  };
  for (const auto& c : cases) {
    const auto sections = hidden_sections(c.items);
    // With no tickers there is no section at all, rather than a section with empty lines.
    if (c.lines.empty()) {
      EXPECT_TRUE(sections.tickers.empty()) << c.what << ": " << sections.tickers;
    } else {
      EXPECT_EQ(variables(sections.tickers, "agent/ticker_metadata")["ticker_lines"], c.lines) << c.what;
    }
    // "-" and "" differ: a watchlist without tickers still makes a section, whose symbols are then
    // empty.
    if (c.watchlist_symbols == "-") {
      EXPECT_TRUE(sections.watchlists.empty()) << c.what;
    } else {
      EXPECT_EQ(variables(sections.watchlists, "agent/watchlist_metadata")["watchlist_ticker_symbols"],
                c.watchlist_symbols)
          << c.what;
    }
  }
  // "{" does not parse, and "[]" parses but holds no items object. Both watchlists are still
  // named, in the order given.
  const auto names = variables(hidden_sections({item("watchlist", "Tech", "{", "w1"), item("watchlist", "Energy", "[]", "w2")})
                                   .watchlists,
                               "agent/watchlist_metadata");
  // The dump also pins the order of the keys.
  EXPECT_EQ(names.dump(),
            R"({"watchlist_names":"Tech, Energy","watchlist_ids":"w1, w2","watchlist_ticker_symbols":"",)"
            R"("watchlist_ticker_total_count":0,"watchlist_ticker_omitted_count":0})");
}

TEST(HiddenContext, FiftyTickersAreListedAndTheRestCounted) {
  std::vector<HiddenContextItemDto> items;
  std::string first_fifty;
  for (int i = 0; i < 60; ++i) {
    const std::string symbol = "S" + std::to_string(i);
    items.push_back(item("ticker", "", "{\"symbol\":\"" + symbol + "\"}", symbol));
    // The separator goes before each symbol but the first, giving "S0, S1, ..., S49".
    if (i < 50) first_fifty += (i ? ", " : "") + symbol;
  }
  // This watchlist brings no tickers of its own. It is here so that the watchlist section gets
  // made.
  items.push_back(item("watchlist", "All", "{}", "w"));
  const auto sections = hidden_sections(items);
  const auto tickers = variables(sections.tickers, "agent/ticker_metadata");
  const std::string lines = tickers["ticker_lines"];
  // These tickers have no identity lines, so one line break stands for one ticker.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 50);
  EXPECT_EQ(tickers["ticker_total_count"], 60);
  // 60 in all less the 50 listed leaves 10.
  EXPECT_EQ(tickers["ticker_omitted_count"], 10);
  const auto watchlists = variables(sections.watchlists, "agent/watchlist_metadata");
  // The watchlist section lists the tickers of the other items too, with the same limit of fifty
  // and in the same order.
  EXPECT_EQ(watchlists["watchlist_ticker_symbols"], first_fifty);
  EXPECT_EQ(watchlists["watchlist_ticker_total_count"], 60);
  EXPECT_EQ(watchlists["watchlist_ticker_omitted_count"], 10);
}

TEST(HiddenContext, SkillConfigurations) {
  struct Case {
    HiddenContextItemDto item;
    std::string entry;  // "" when dropped
  };
  // The label is the name, else the value, else a fixed phrase, where blanks count as empty: "  "
  // with " V " gives "V". Content that already has the skill-config tags is not wrapped a second
  // time, and blank content drops the entry.
  const std::vector<Case> cases = {
      {item("skill-config", "L", "X", "v"), "Submitted configuration for L:\n<skill-config>\nX\n</skill-config>"},
      {item("skill-config", "  ", " <skill-config>\nY\n</skill-config> ", " V "),
       "Submitted configuration for V:\n<skill-config>\nY\n</skill-config>"},
      {item("skill-config", "", "Z", " "), "Submitted configuration for skill configuration:\n<skill-config>\nZ\n</skill-config>"},
      {item("skill-config", "L", " \n ", "v"), ""},
  };
  for (const auto& c : cases) {
    const auto sections = hidden_sections({c.item});
    // When the one entry is dropped, the section goes with it.
    if (c.entry.empty()) {
      EXPECT_TRUE(sections.skill_configs.empty()) << sections.skill_configs;
    } else {
      EXPECT_EQ(variables(sections.skill_configs, "agent/skill_config_context")["skill_config_contexts"], c.entry);
    }
  }
  // Two entries share one section, with a blank line between them.
  const auto both = hidden_sections({cases[0].item, cases[2].item});
  EXPECT_EQ(variables(both.skill_configs, "agent/skill_config_context")["skill_config_contexts"],
            cases[0].entry + "\n\n" + cases[2].entry);
}

// Text that does not read throws, so a mistake in a test's JSON fails that test.
FrontendStateResponse view(std::string json) { return read_frontend_state(json); }

TEST(HiddenContext, TheViewsStateAsAnnotationsAndLines) {
  AppStateSnapshot snapshot;
  snapshot.frontend = view(
      R"({"veskoBook":{"activeDocId":"doc-1","activeDocTitle":"Plan","focusedSectionId":"s2","focusedSectionHeadingLevel":2,)"
      R"("focusedSectionHeadingText":"Risk"},"workbench":{"activeTabId":"t1","activeTabComponent":"zir-analysis"}})");
  // Blank lines separate the blocks. The heading is written from level and text, 2 and "Risk"
  // giving "h2:Risk". The two links are reported even when not connected, as in this otherwise
  // default snapshot.
  EXPECT_EQ(app_state_lines(snapshot),
            "**Vesko Book:** Document `Plan` (`doc-1`) is open, focused on section `h2:Risk` (`s2`)\n\n"
            "**Workbench:** Tab `t1` (zir-analysis) is active\n\n**twslink:** Not connected\n\n**futulink:** Not connected");
  const auto marks = view_annotations(snapshot.frontend);
  // The document and the focused heading each make an annotation; the workbench tab makes none.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0], (ordano::UriAnnotation{"doc-1", "Plan", "doc", 0, 0, std::nullopt}));
  EXPECT_EQ(marks[1], (ordano::UriAnnotation{"s2", "h2:Risk", "heading", 0, 0, std::nullopt}));

  struct Case {
    const char* json;
    std::string first_line;
    std::vector<std::string> marks;  // display names
  };
  // With no level or text the heading is named by its id, "h*:s9", and with no document id there
  // is no document mark, though the line still says "Document". The id " d " keeps its blanks in
  // the line but is trimmed in the mark, where it also stands in for the missing title. A heading
  // text without a section id is ignored. An empty book writes no line, so the workbench comes
  // first.
  const std::vector<Case> cases = {
      {R"({"veskoBook":{"focusedSectionId":"s9"},"workbench":{"activeTabId":"t"}})",
       "**Vesko Book:** Document `` is open, focused on section `s9`", {"h*:s9"}},
      {R"({"veskoBook":{"activeDocId":" d ","focusedSectionHeadingText":"Two\nlines"},"workbench":{}})",
       "**Vesko Book:** Document ` d ` is open", {"d"}},
      {R"({"veskoBook":{},"workbench":{"activeTabId":"t"}})", "**Workbench:** Tab `t` (unknown) is active", {}},
  };
  for (const auto& c : cases) {
    AppStateSnapshot s;
    s.frontend = view(c.json);
    const std::string lines = app_state_lines(s);
    // The lines about the two links follow in each case, so the text is cut at the first blank
    // line.
    EXPECT_EQ(lines.substr(0, lines.find("\n\n")), c.first_line) << c.json;
    std::vector<std::string> names;
    for (const auto& mark : view_annotations(s.frontend)) names.push_back(mark.display_name);
    EXPECT_EQ(names, c.marks) << c.json;
  }
}

TEST(HiddenContext, ServiceAndLiveBookLines) {
  AppStateSnapshot s;
  // Filled by position: 7497 is printed as the API's port and 5556 as the CMD port. The host and
  // the PUB port are left out and read "unknown".
  s.services.tws = {"connected", std::nullopt, std::nullopt, 7497, std::nullopt, 5556};
  s.services.futu_status = "connected";
  s.services.futu_host = "10.0.0.2";
  LiveSessionBrief big;
  big.run_id = "r2";
  big.label = "Momentum";
  big.execution_mode = "PaperLive";
  big.status = "Running";
  // Money is rounded to whole dollars, 25000.6 to 25001, and trust to two places, 0.856 to 0.86.
  big.allocated_capital = 25000.6;
  big.trust = 0.856;
  LiveSessionBrief round = big;
  round.run_id = "r3";
  round.label = "Carry";
  round.execution_mode = "Live";
  round.status = "Halted";
  round.allocated_capital = 3e4;  // never "3e+04"
  // Without a trust value that part of the line is left out, together with its comma.
  round.trust.reset();
  // The halted flag is derived here from the sessions' statuses. "Halted" in the second session is
  // what brings the warning line at the end.
  s.live_trading = live_trading_state({big, round});
  EXPECT_EQ(app_state_lines(s),
            "**twslink:** Connected to TWS API at unknown:7497 via local bridge 127.0.0.1 (PUB unknown, CMD 5556). "
            "For ZIR MCP tools with provider `tws`, use the bridge PUB/CMD ports, not the TWS API port.\n\n"
            "**futulink:** Connected at 10.0.0.2:unknown\n\n"
            "**Live Trading Book (read-only \u2014 you may explain & recommend, never act):**\n"
            "- Momentum (r2) \u2014 PaperLive mode, Running, $25001 allocated, trust 0.86\n"
            "- Carry (r3) \u2014 Live mode, Halted, $30000 allocated\n"
            "- \u26a0 one or more strategies are halted/halting (risk gate).");
  // "Error" and "Halting" raise the flag as well as "Halted"; "Paused" below does not.
  for (const char* status : {"Error", "Halting", "Halted"}) {
    big.status = status;
    EXPECT_TRUE(live_trading_state({big}).has_halted_session) << status;
  }
  big.status = "Paused";
  EXPECT_FALSE(live_trading_state({big}).has_halted_session);
}

TEST(HiddenContext, WhatCountsAsAChange) {
  AppStateSnapshot base;
  // The base has a title, an empty tab id and a layout, so that the cases have something to alter,
  // empty or remove.
  base.frontend = view(R"({"veskoBook":{"activeDocTitle":"Plan"},"workbench":{"activeTabId":"","layout":{"a":1}}})");
  LiveSessionBrief one;
  one.run_id = "a";
  LiveSessionBrief two;
  two.run_id = "b";
  base.live_trading.sessions = {one, two};
  struct Case {
    const char* what;
    std::function<void(AppStateSnapshot&)> change;
    bool changed;
  };
  // The comparison is exact apart from the layout, which may change freely: nothing is trimmed, an
  // empty tab id differs from a missing one, and the sessions' order counts.
  const std::vector<Case> cases = {
      {"nothing", [](AppStateSnapshot&) {}, false},
      {"the layout alone", [](AppStateSnapshot& s) { s.frontend.workbench.layout = nlohmann::ordered_json::array(); },
       false},
      {"a title with a trailing blank", [](AppStateSnapshot& s) { s.frontend.vesko_book.active_doc_title = "Plan "; },
       true},
      {"an empty tab id gone", [](AppStateSnapshot& s) { s.frontend.workbench.active_tab_id.reset(); }, true},
      {"the sessions swapped",
       [](AppStateSnapshot& s) { std::swap(s.live_trading.sessions[0], s.live_trading.sessions[1]); }, true},
      {"TWS connected", [](AppStateSnapshot& s) { s.services.tws.status = "connected"; }, true},
      {"a Futu port", [](AppStateSnapshot& s) { s.services.futu_port = 11111; }, true},
      {"the halted flag", [](AppStateSnapshot& s) { s.live_trading.has_halted_session = true; }, true},
  };
  for (const auto& c : cases) {
    // Each case alters a fresh copy, so the changes do not add up.
    AppStateSnapshot next = base;
    c.change(next);
    EXPECT_EQ(has_meaningful_changes(next, base), c.changed) << c.what;
    // The answer must not depend on which snapshot is the older one.
    EXPECT_EQ(has_meaningful_changes(base, next), c.changed) << c.what << " (swapped)";
  }
  AppStateSnapshot nan = base;
  // By the floating-point rules a NaN is unequal to itself, so even a snapshot compared with
  // itself counts as changed.
  nan.live_trading.sessions[0].trust = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(has_meaningful_changes(nan, nan)) << "a NaN never equals";
}

TEST(HiddenContext, TheViewsReplyReads) {
  struct Case {
    const char* json;
    const char* reason;  // "" when it reads
  };
  // Null counts as absent, and unknown keys are skipped. A list is read by position, so two empty
  // lists give both parts. For the heading level, -1 is a number out of range, an invalid value,
  // while 2.5 is of the wrong type. JSON wrapped in a string is not unwrapped.
  const std::vector<Case> cases = {
      {R"({"veskoBook":{},"workbench":{}})", ""},
      {R"({"veskoBook":{"activeDocId":null,"extra":1},"workbench":{"layout":null}})", ""},
      {R"( [[],[]] )", ""},
      {R"({"veskoBook":{}})", "missing field `workbench`"},
      {R"({"veskoBook":{"focusedSectionHeadingLevel":-1},"workbench":{}})", "invalid value"},
      {R"({"veskoBook":{"focusedSectionHeadingLevel":2.5},"workbench":{}})", "invalid type"},
      {R"("{\"veskoBook\":{},\"workbench\":{}}")", "invalid type"},
      {R"({"veskoBook":{},"veskoBook":{},"workbench":{}})", "duplicate field"},
      {R"({"veskoBook":{},"workbench":{}} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    std::string reason;
    try {
      // The readable cases have to equal a default state, so neither a null nor an unknown key
      // leaves anything behind.
      EXPECT_EQ(read_frontend_state(c.json), FrontendStateResponse{}) << c.json;
    } catch (const codec::CodecError& e) {
      reason = e.message();
    }
    if (*c.reason == '\0') {
      EXPECT_EQ(reason, "") << c.json;
    } else {
      // The start of the message is compared, so details may follow it. If nothing was thrown,
      // `reason` is empty and the check fails.
      EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.json << " -> " << reason;
    }
  }
  // The cases above that read leave the level unset; this one shows that a valid level is kept.
  EXPECT_EQ(read_frontend_state(R"({"veskoBook":{"focusedSectionHeadingLevel":2},"workbench":{}})")
                .vesko_book.focused_section_heading_level,
            2u);
}

}  // namespace
}  // namespace quenlor::app
