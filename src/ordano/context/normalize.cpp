/*
 * Repairs a list of history items so that tool calls and their outputs stay paired. Filling gaps
 * and dropping orphans both work in stages: the call ids of one side are gathered into sets, the
 * list is walked again to note the places where the other side has no match, and only then is the
 * vector changed. The sets hold views of strings that the items own, so changing the list any
 * earlier would leave them dangling. Taking out the partner of an item already removed needs no
 * sets, just a search for the first match.
 */
#include "ordano/context/normalize.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/log/log.h"

namespace ordano {

namespace {

using Item = ResponseItem;
using IdSet = std::unordered_set<std::string_view>;

// Gives null when the item holds another kind, so a caller tests and reads in one step. The
// pointer aims into the item and is good only as long as the item stays in place.
template <class Kind>
const Kind* as(const Item& item) {
  return std::get_if<Kind>(&item.value);
}

Item aborted_function_output(const std::string& call_id) {
  Item::FunctionCallOutput out;
  out.call_id = call_id;
  out.output.content = std::string(kAbortedOutput);
  return Item{std::move(out)};
}

Item aborted_custom_output(const std::string& call_id) {
  return Item{Item::CustomToolCallOutput{call_id, std::string(kAbortedOutput)}};
}

// Removes the first item of kind `Kind` whose call id is `id`; true when one was.
template <class Kind>
bool erase_first_with_id(std::vector<Item>& items, std::string_view id) {
  const auto at = std::find_if(items.begin(), items.end(), [&](const Item& item) {
    const Kind* kind = as<Kind>(item);
    // A local shell call's id is optional and must be present before it is compared. The branch is
    // taken at compile time because the other kinds hold a plain string, which cannot be
    // dereferenced.
    if constexpr (std::is_same_v<Kind, Item::LocalShellCall>)
      return kind != nullptr && kind->call_id && *kind->call_id == id;
    else
      return kind != nullptr && kind->call_id == id;
  });
  if (at == items.end()) return false;
  items.erase(at);
  return true;
}

}  // namespace

void ensure_call_outputs_present(std::vector<ResponseItem>& items) {
  // Gathering from the whole list before looking at a single call is what makes the position of an
  // output irrelevant.
  IdSet function_outputs;
  IdSet custom_outputs;
  for (const auto& item : items) {
    if (const auto* out = as<Item::FunctionCallOutput>(item)) function_outputs.insert(out->call_id);
    if (const auto* out = as<Item::CustomToolCallOutput>(item)) custom_outputs.insert(out->call_id);
  }
  std::vector<std::pair<std::size_t, Item>> planned;  // (index of the call, its placeholder)
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (const auto* call = as<Item::FunctionCall>(item)) {
      // Calls that share an id are all satisfied by one output. When there is none, each of them
      // gets its own placeholder, since the set is not updated as placeholders are planned.
      if (function_outputs.contains(call->call_id)) continue;
      quenlor::log::info("Function call output is missing for call id: " + call->call_id);
      planned.emplace_back(i, aborted_function_output(call->call_id));
    } else if (const auto* shell = as<Item::LocalShellCall>(item)) {
      if (!shell->call_id || function_outputs.contains(*shell->call_id)) continue;
      quenlor::log::error("Local shell call output is missing for call id: " + *shell->call_id);
      planned.emplace_back(i, aborted_function_output(*shell->call_id));
    } else if (const auto* custom = as<Item::CustomToolCall>(item)) {
      if (custom_outputs.contains(custom->call_id)) continue;
      quenlor::log::error("Custom tool call output is missing for call id: " + custom->call_id);
      planned.emplace_back(i, aborted_custom_output(custom->call_id));
    }
  }
  if (planned.empty()) return;
  // One pass that places each placeholder right after its call, the same
  // result as inserting them from the last position to the first.
  std::vector<Item> out;
  out.reserve(items.size() + planned.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back(std::move(items[i]));
    // The planned indices ascend, so one cursor is enough. With items A, B, C and placeholders
    // planned for 0 and 2, the result is A, a, B, C, c: `next` becomes 1 after A, waits through B
    // and matches again at C.
    if (next < planned.size() && planned[next].first == i) out.push_back(std::move(planned[next++].second));
  }
  items = std::move(out);
}

void remove_orphan_outputs(std::vector<ResponseItem>& items) {
  IdSet function_calls;  // function calls and local shell calls with an id
  IdSet custom_calls;
  for (const auto& item : items) {
    if (const auto* call = as<Item::FunctionCall>(item)) function_calls.insert(call->call_id);
    if (const auto* shell = as<Item::LocalShellCall>(item); shell && shell->call_id)
      function_calls.insert(*shell->call_id);
    if (const auto* custom = as<Item::CustomToolCall>(item)) custom_calls.insert(custom->call_id);
  }
  std::vector<std::size_t> dropped;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An id that has a call keeps all the outputs that carry it, duplicates included.
    if (const auto* out = as<Item::FunctionCallOutput>(items[i]); out && !function_calls.contains(out->call_id)) {
      quenlor::log::error("Orphan function call output for call id: " + out->call_id);
      dropped.push_back(i);
    } else if (const auto* custom = as<Item::CustomToolCallOutput>(items[i]);
               custom && !custom_calls.contains(custom->call_id)) {
      quenlor::log::error("Orphan custom tool call output for call id: " + custom->call_id);
      dropped.push_back(i);
    }
  }
  if (dropped.empty()) return;
  // The sets view the calls' ids, which are kept; erase the outputs last.
  function_calls.clear();
  custom_calls.clear();
  std::size_t next = 0;
  std::size_t write = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Compacts in place, `write` trailing `i` by the number of items dropped so far. With five
    // items and drops at 1 and 3, items 2 and 4 move to slots 1 and 2 and the list is cut to
    // three.
    if (next < dropped.size() && dropped[next] == i) {
      ++next;
      continue;
    }
    // Until the first drop both indices are equal, and an item must not be moved onto itself.
    if (write != i) items[write] = std::move(items[i]);
    ++write;
  }
  items.resize(write);
}

void remove_corresponding_for(std::vector<ResponseItem>& items, const ResponseItem& removed) {
  if (const auto* call = as<Item::FunctionCall>(removed)) {
    erase_first_with_id<Item::FunctionCallOutput>(items, call->call_id);
  } else if (const auto* shell = as<Item::LocalShellCall>(removed)) {
    if (shell->call_id) erase_first_with_id<Item::FunctionCallOutput>(items, *shell->call_id);
  } else if (const auto* out = as<Item::FunctionCallOutput>(removed)) {
    // The output does not tell which kind of call it answers, so function calls are searched first
    // and a local shell call is tried only when none matched. That order also keeps the removal to
    // one item when both kinds share the id.
    if (!erase_first_with_id<Item::FunctionCall>(items, out->call_id))
      erase_first_with_id<Item::LocalShellCall>(items, out->call_id);
  } else if (const auto* custom = as<Item::CustomToolCall>(removed)) {
    erase_first_with_id<Item::CustomToolCallOutput>(items, custom->call_id);
  } else if (const auto* custom_out = as<Item::CustomToolCallOutput>(removed)) {
    erase_first_with_id<Item::CustomToolCall>(items, custom_out->call_id);
  }
}

}  // namespace ordano
