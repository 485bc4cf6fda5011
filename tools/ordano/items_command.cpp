// ordano items normalize | turn-items: a conversation history (a JSON array
// of ResponseItem on standard input) as the model would be sent it, or as
// the interface would show it.
//
//   normalize   every call given its output ("aborted" when missing) and
//               orphan outputs dropped: the ResponseItem array
//   turn-items  one entry per item: its TurnItem, or null for what is
//               internal (context, tool calls, outputs, snapshots)
//
// Exit codes: 0 done, 1 the input is not a ResponseItem array, 2 usage.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/context/normalize.h"
#include "ordano/context/turn_item_mapping.h"
#include "records_input.h"

namespace ordano_tool {

int run_items_command(const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "normalize" && args[0] != "turn-items")) {
    std::fputs("usage: ordano items normalize | turn-items    (stdin: a ResponseItem array)\n", stderr);
    return 2;
  }
  const std::string command = "items " + args[0];
  std::string input;
  if (!read_records_input(command.c_str(), input)) return 1;
  std::vector<ordano::ResponseItem> items;
  try {
    items = quenlor::codec::read_json_text<std::vector<ordano::ResponseItem>>(input);
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line(command, error.message());
    return 1;
  }
  std::string text;
  if (args[0] == "normalize") {
    ordano::ensure_call_outputs_present(items);
    ordano::remove_orphan_outputs(items);
    text = quenlor::codec::to_json_text(items);
  } else {
    text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text += ',';
      const auto turn_item = ordano::parse_turn_item(items[i]);
      text += turn_item ? quenlor::codec::to_json_text(*turn_item) : "null";
    }
    text += ']';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace ordano_tool
