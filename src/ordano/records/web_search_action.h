#pragma once
// What one web-search call of the model did: a search, opening a page, or
// looking for a pattern in a page. Every other action, an unknown tag and
// "other" included, reads as Other and keeps nothing of what it replaced;
// it is written {"type":"other"}. Tags are compared exactly ("Search" is an
// Other); a JSON integer names the action by position, past the last one
// an Other.

#include <optional>
#include <string>
#include <variant>

#include "ordano/records/record_rules.h"

namespace ordano {

struct WebSearchAction {
  struct Search {
    std::optional<std::string> query;

    QUENLOR_RECORD(Search, QUENLOR_FIELD(query, "query"))
    bool operator==(const Search&) const = default;
  };
  struct OpenPage {
    std::optional<std::string> url;

    QUENLOR_RECORD(OpenPage, QUENLOR_FIELD(url, "url"))
    bool operator==(const OpenPage&) const = default;
  };
  struct FindInPage {
    std::optional<std::string> url;
    std::optional<std::string> pattern;

    QUENLOR_RECORD(FindInPage, QUENLOR_FIELD(url, "url"), QUENLOR_FIELD(pattern, "pattern"))
    bool operator==(const FindInPage&) const = default;
  };
  struct Other {
    QUENLOR_RECORD(Other)
    bool operator==(const Other&) const = default;
  };

  std::variant<Search, OpenPage, FindInPage, Other> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("WebSearchAction", "type", {"search", "open_page", "find_in_page", "other"})
          .with_index_tags()
          .with_catch_all("other")
          .with_struct_variants();
  bool operator==(const WebSearchAction&) const = default;
};

}  // namespace ordano
