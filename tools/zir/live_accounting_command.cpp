// zir live accounting: one run's accounting book driven with JSON
// operations, one per line on standard input, one JSON line each
// (live_driver.h). Instrument facts come from the symbol index
// (QUENLOR_SYMBOL_INDEX_FILE).
//
//   ingest {execution}                    -> {"outcome":"recorded"|"stale"}
//                                            or {"outcome":"superseded","replaced":ID}
//   pnl {capital, marks, snapshot, now}   -> {"pnl"}      (marks: {ticker text: price})
//   realized                              -> {"realized":[{"key","ticker","net_qty","realized_pnl"}, ...]}
//   commissions                           -> {execution id: commission}
//   book                                  -> the book's JSON form
//   load {book}                           -> {}           (replaces the book)
// Executions and snapshots take their broker JSON forms.
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_commands.h"
#include "live_driver.h"
#include "zir/accounting/accounting.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

struct AccountingIngestArgs {
  zir::BrokerExecution execution;
  QUENLOR_RECORD(AccountingIngestArgs, QUENLOR_FIELD(execution, "execution"))
};
struct AccountingPnlArgs {
  std::string capital;
  std::map<std::string, double> marks;
  zir::BrokerAccountSnapshot snapshot;
  zir::UtcDateTime now{};
  QUENLOR_RECORD(AccountingPnlArgs,
                 QUENLOR_FIELD(capital, "capital"),
                 QUENLOR_FIELD(marks, "marks").with_default(),
                 QUENLOR_FIELD(snapshot, "snapshot"),
                 QUENLOR_FIELD(now, "now"))
};
struct AccountingLoadArgs {
  zir::RunAccounting book;
  QUENLOR_RECORD(AccountingLoadArgs, QUENLOR_FIELD(book, "book"))
};

JsonValue outcome_json(const zir::RunAccounting::IngestOutcome& outcome) {
  using Kind = zir::RunAccounting::IngestOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Stale: return JsonValue::object({{"outcome", "stale"}});
    case Kind::Superseded: return JsonValue::object({{"outcome", "superseded"}, {"replaced", outcome.superseded_id}});
    case Kind::Recorded: break;
  }
  return JsonValue::object({{"outcome", "recorded"}});
}

class AccountingDriver {
 public:
  std::optional<JsonValue> handle(std::string_view op, const JsonValue& line) {
    if (op == "ingest") return outcome_json(book_.ingest(read_live_args<AccountingIngestArgs>(line).execution));
    if (op == "pnl") {
      const auto args = read_live_args<AccountingPnlArgs>(line);
      return JsonValue::object({{"pnl", book_.pnl(args.capital, args.marks, args.snapshot, args.now)}});
    }
    if (op == "realized") return JsonValue::object({{"realized", to_json_value(book_.realized_by_contract())}});
    if (op == "commissions") return to_json_value(book_.commissions());
    if (op == "book") return to_json_value(book_);
    if (op == "load") {
      book_ = read_live_args<AccountingLoadArgs>(line).book;
      return JsonValue::object();
    }
    return std::nullopt;
  }

 private:
  zir::RunAccounting book_;
};

}  // namespace

int run_live_accounting_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live accounting < OPERATIONS    (one JSON operation per line)\n", stderr);
    return 2;
  }
  AccountingDriver driver;
  return run_live_driver("accounting", std::cin, std::cout,
                         [&](std::string_view op, JsonValue& line) { return driver.handle(op, line); });
}

}  // namespace zir_tool
