// zir live consolidate --bar-size SIZE: one BarConsolidator driven by JSON
// operations on standard input (live_driver.h), one answer line each:
//   {"op":"tick","t":TIME,"price":P,"size":N}      -> {"closed": BAR or null}
//   {"op":"bar","bar":BAR}                         -> {"closed": ...}
//   {"op":"sub_bar","bar":BAR,"secs":N}            -> {"closed": ...}
//   {"op":"scan","now":TIME}                       -> {"closed": ...}
//   {"op":"close_working"}                         -> {"closed": ...}
//   {"op":"is_closed","t":TIME}                    -> {"is_closed": true|false}
// BAR is {"o","h","l","c","v","t"}; TIME is RFC 3339 text.
// Exit codes: 0 end of input, 1 a bad line, 2 usage.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bar_size_text.h"
#include "live_commands.h"
#include "live_driver.h"
#include "zir/live/bar_consolidator.h"
#include "zir/market/market_codecs.h"

namespace zir_tool {
namespace {

struct ConsolidateTickArgs {
  zir::UtcDateTime t{};
  double price = 0;
  std::int64_t size = 0;
  QUENLOR_RECORD(ConsolidateTickArgs, QUENLOR_FIELD(t, "t"), QUENLOR_FIELD(price, "price"), QUENLOR_FIELD(size, "size"))
};

struct ConsolidateBarArgs {
  zir::Bar bar;
  QUENLOR_RECORD(ConsolidateBarArgs, QUENLOR_FIELD(bar, "bar"))
};

struct ConsolidateSubBarArgs {
  zir::Bar bar;
  std::int64_t secs = 0;
  QUENLOR_RECORD(ConsolidateSubBarArgs, QUENLOR_FIELD(bar, "bar"), QUENLOR_FIELD(secs, "secs"))
};

struct ConsolidateNowArgs {
  zir::UtcDateTime now{};
  QUENLOR_RECORD(ConsolidateNowArgs, QUENLOR_FIELD(now, "now"))
};

struct ConsolidateTimeArgs {
  zir::UtcDateTime t{};
  QUENLOR_RECORD(ConsolidateTimeArgs, QUENLOR_FIELD(t, "t"))
};

// The closing operations share this answer. `null_when_absent` keeps the key in the line when no
// bar closed, so a reader sees `"closed": null` rather than an empty object.
struct ConsolidateClosed {
  std::optional<zir::Bar> closed;
  QUENLOR_RECORD(ConsolidateClosed, QUENLOR_FIELD(closed, "closed").null_when_absent())
};

// Hands back the usage exit code itself, so that a caller can print the problem and leave in one
// `return`.
int consolidate_usage(const std::string& problem) {
  std::fprintf(stderr, "zir live consolidate: %s\n", problem.c_str());
  std::fputs("usage: zir live consolidate --bar-size SIZE    (JSON operations on stdin, one per line)\n", stderr);
  return 2;
}

}  // namespace

int run_live_consolidate_command(const std::vector<std::string>& args) {
  std::optional<zir::BarSize> size;
  // An option takes two words: the body moves `i` on to the value and the loop's own step then
  // passes it. Any word that is not `--bar-size` or its value ends the command.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--bar-size") {
      // Given twice, the last size would silently win over the first.
      if (size) return consolidate_usage("option --bar-size given twice");
      // Must come before the `args[++i]` below, which would otherwise read past the end: with
      // `--bar-size` as the only word, `i + 1` is 1 and so is the size.
      if (i + 1 >= args.size()) return consolidate_usage("option --bar-size needs a value");
      size = parse_bar_size_text(args[++i]);
      if (!size) {
        // `i` already stands on the value here, so `args[i]` is the refused text and not the
        // option's name.
        std::fprintf(stderr, "zir live consolidate: unknown bar size '%s' (%.*s)\n", args[i].c_str(),
                     static_cast<int>(kBarSizeForms.size()), kBarSizeForms.data());
        return 2;
      }
    } else {
      return consolidate_usage("unexpected argument '" + args[i] + "'");
    }
  }
  if (!size) return consolidate_usage("missing --bar-size SIZE");
  // One consolidator serves the whole input, so its state carries over from line to line and the
  // order of the operations matters. The handler below holds it by reference, which is sound
  // because `run_live_driver` returns before it goes out of scope.
  zir::BarConsolidator consolidator(*size);
  const auto closed = [](std::optional<zir::Bar> bar) {
    return quenlor::codec::to_json_value(ConsolidateClosed{std::move(bar)});
  };
  // The arguments are read before the consolidator is called, so a line whose arguments cannot be
  // read leaves its state as it was. The driver answers that line with an error object and goes on
  // to the next.
  return run_live_driver(
      "consolidate", std::cin, std::cout, [&](std::string_view op, quenlor::codec::JsonValue& line) -> std::optional<quenlor::codec::JsonValue> {
        if (op == "tick") {
          const auto a = read_live_args<ConsolidateTickArgs>(line);
          // The braces fill the tick by position, as price, size, time, which is not the order of
          // the fields in `ConsolidateTickArgs`.
          return closed(consolidator.update_tick({a.price, a.size, a.t}));
        }
        if (op == "bar") return closed(consolidator.update_bar(read_live_args<ConsolidateBarArgs>(line).bar));
        if (op == "sub_bar") {
          const auto a = read_live_args<ConsolidateSubBarArgs>(line);
          return closed(consolidator.update_sub_bar(a.bar, a.secs));
        }
        if (op == "scan") return closed(consolidator.scan(read_live_args<ConsolidateNowArgs>(line).now));
        if (op == "close_working") return closed(consolidator.close_working());
        if (op == "is_closed") {
          const bool is_closed = consolidator.is_closed(read_live_args<ConsolidateTimeArgs>(line).t);
          return quenlor::codec::JsonValue::object({{"is_closed", is_closed}});
        }
        // An empty answer tells the driver that the op is unknown, and it then stops with exit
        // code 1 instead of going on.
        return std::nullopt;
      });
}

}  // namespace zir_tool
