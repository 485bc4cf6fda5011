#pragma once
// Keeping a conversation history consistent before the model sees it: every
// tool call has an output and every output has its call. Calls and outputs
// pair by call id, compared byte for byte:
//
//   function_call     <-> function_call_output
//   local_shell_call  <-> function_call_output (a call without call id pairs
//                         with nothing)
//   custom_tool_call  <-> custom_tool_call_output
//
// An output anywhere in the list counts, even one before its call.
//
//   ensure_call_outputs_present: a call without output gets the output
//     "aborted" right after it (for a function or local shell call a
//     function_call_output without parts or success flag). Logs "Function
//     call output is missing for call id: ID" (info), "Local shell call
//     output is missing for call id: ID" or "Custom tool call output is
//     missing for call id: ID" (error).
//   remove_orphan_outputs: drops outputs whose call is not in the list,
//     logging "Orphan function call output for call id: ID" or "Orphan
//     custom tool call output for call id: ID" (error).
//   remove_corresponding_for: after `removed` was taken out of the list,
//     removes the first item it paired with (an output's call, a call's
//     output), at most one item.
//
// Nothing here fails; each runs in time linear in the list.

#include <vector>

#include "ordano/records/response_item.h"

namespace ordano {

inline constexpr std::string_view kAbortedOutput = "aborted";

void ensure_call_outputs_present(std::vector<ResponseItem>& items);
void remove_orphan_outputs(std::vector<ResponseItem>& items);
void remove_corresponding_for(std::vector<ResponseItem>& items, const ResponseItem& removed);

}  // namespace ordano
