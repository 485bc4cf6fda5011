/*
 * Turns a stored watchlist document into summaries, each with its items and with sections that
 * carry a count and a short preview. For each list the filters run first, then sections and items
 * are read, items are grouped by section id, and the sections are sorted and filled. Missing or
 * wrongly typed fields fall back to a default or drop that one entry, so the rest of the document
 * is still listed. Nothing is kept between calls.
 */
#include "app/watchlists/listing.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <limits>
#include <map>

#include "common/codec/utf8.h"
#include "common/unicode_case.h"

namespace quenlor::app::watchlists {

namespace {

// Returns a pointer into `object`, valid only while that stays unchanged. A key holding JSON null
// still gives a non-null pointer; only a missing key or a non-object gives nullptr.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// An absent key and a non-string value both give nullopt, whereas an empty string counts as a
// value.
std::optional<std::string> text_of(const JsonValue& object, std::string_view key) {
  const JsonValue* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string text_or_empty(const JsonValue& object, std::string_view key) {
  return text_of(object, key).value_or(std::string());
}

// An "order" written as an integer that a signed 64-bit value holds.
std::optional<std::int64_t> integer_order(const JsonValue* value) {
  if (!value) return std::nullopt;
  // is_number_integer() is also true for unsigned numbers, hence the second test. The parser
  // stores non-negative integers as unsigned, so an ordinary 3 takes the branch below and -3 takes
  // this one.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const std::uint64_t n = value->get<std::uint64_t>();
    // From 2^63 upwards the cast would turn negative and sort the section to the front, so such an
    // order counts as not given.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

// A section of the items at `positions` (in item order).
WatchlistSectionInfo section_info(std::string id, std::string title, std::int64_t order,
                                  const std::vector<WatchlistItemInfo>& items, const std::vector<std::size_t>& positions) {
  WatchlistSectionInfo out;
  out.id = std::move(id);
  out.title = std::move(title);
  out.order = order;
  // The count covers all items while the preview stops at four: six items give a count of 6 and
  // the first four symbols.
  out.item_count = positions.size();
  for (std::size_t i = 0; i < positions.size() && i < 4; ++i) out.preview_symbols.push_back(items[positions[i]].symbol);
  return out;
}

}  // namespace

// "ticker" is consulted only when "symbol" is absent or not a string; a blank "symbol" gives an
// empty result, and the caller then drops the item.
std::string watchlist_item_symbol(const JsonValue& instrument) {
  std::optional<std::string> text = text_of(instrument, "symbol");
  if (!text) text = text_of(instrument, "ticker");
  if (!text) return {};
  return std::string(codec::trim_unicode_white_space(*text));
}

std::vector<WatchlistInfo> list_watchlist_document(const Document& document, const WatchlistListRequest& request) {
  std::vector<WatchlistInfo> out;
  if (!document) return out;
  const JsonValue* lists = document->is_array() ? &*document : member(*document, "watchlists");
  if (!lists || !lists->is_array()) return out;
  // Folded once for all lists; a query of white space alone becomes empty and filters nothing.
  const std::string query = unicode_lower(codec::trim_unicode_white_space(request.query));

  for (const JsonValue& list : *lists) {
    WatchlistInfo info;
    info.id = text_or_empty(list, "id");
    // Presence decides, not type: a "title" that is not a string gives an empty title and "name"
    // is not tried.
    if (member(list, "title")) {
      info.title = text_or_empty(list, "title");
    } else {
      info.title = text_or_empty(list, "name");
    }
    info.type = text_of(list, "type").value_or("custom");
    info.workspace = text_of(list, "workspace");
    info.project = text_of(list, "project");
    // A list without a workspace compares unequal to any requested one, so it is left out; the
    // project filter works alike.
    if (request.workspace && info.workspace != request.workspace) continue;
    if (request.project && info.project != request.project) continue;
    if (!query.empty() && unicode_lower(info.title).find(query) == std::string::npos) continue;

    struct Section {
      std::string id, title;
      std::int64_t order;
    };
    std::vector<Section> sections;
    if (const JsonValue* given = member(list, "sections"); given && given->is_array()) {
      for (const JsonValue& section : *given) {
        const auto id = text_of(section, "id");
        if (!id || id->empty()) continue;
        const auto order = integer_order(member(section, "order"));
        // Without a usable order a section takes the number of sections kept before it: the third
        // one kept gets 2, and skipped entries do not count.
        sections.push_back({*id, text_of(section, "title").value_or("Group"),
                            order.value_or(static_cast<std::int64_t>(sections.size()))});
      }
    }

    std::vector<std::size_t> ungrouped;  // positions in info.items
    // The keys are views of the section_id strings inside info.items. Growing that vector could
    // relocate short strings and leave the keys dangling, so grouping waits for a second loop.
    std::map<std::string_view, std::vector<std::size_t>, std::less<>> grouped;
    if (const JsonValue* items = member(list, "items"); items && items->is_array()) {
      for (const JsonValue& item : *items) {
        // An item may wrap its instrument in "data"; symbol, name and exchange are then read from
        // there, but "sectionId" always from the outer item.
        const JsonValue* data = member(item, "data");
        const JsonValue& instrument = data ? *data : item;
        WatchlistItemInfo entry;
        entry.symbol = watchlist_item_symbol(instrument);
        // Dropped items take no slot, so the positions collected later index info.items and not
        // the JSON array.
        if (entry.symbol.empty()) continue;
        entry.name = text_or_empty(instrument, "name");
        entry.exchange = text_or_empty(instrument, "exchange");
        entry.section_id = text_of(item, "sectionId");
        info.items.push_back(std::move(entry));
      }
    }
    // (the item list no longer grows: views into it stay valid)
    for (std::size_t i = 0; i < info.items.size(); ++i) {
      const auto& section_id = info.items[i].section_id;
      if (section_id) {
        grouped[*section_id].push_back(i);
      } else {
        ungrouped.push_back(i);
      }
    }

    // Ties on order fall to the title, and sections equal in both keep their document order.
    std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
      if (a.order != b.order) return a.order < b.order;
      return a.title < b.title;
    });
    for (Section& section : sections) {
      const auto group = grouped.find(section.id);
      if (group == grouped.end()) continue;
      const std::vector<std::size_t> positions = std::move(group->second);
      // Removing the group means that, if two sections share an id, the first in sorted order gets
      // the items and the other is left out like any section without items.
      grouped.erase(group);
      if (positions.empty()) continue;
      info.sections.push_back(
          section_info(std::move(section.id), std::move(section.title), section.order, info.items, positions));
    }
    if (!ungrouped.empty()) {
      // Added after the sort with the largest possible order, so it stays behind the named
      // sections even if a reader sorts by order again.
      info.sections.push_back(section_info(std::string(kUngroupedSectionId), "Ungrouped",
                                           std::numeric_limits<std::int64_t>::max(), info.items, ungrouped));
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace quenlor::app::watchlists
