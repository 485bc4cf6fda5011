// What a script may ask about its run: the current ticker's names, the run's
// status values, and fundamental data from the run's data provider.
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/misc/full_name_index.h"
#include "zir/functions/misc/misc_handlers.h"
#include "zir/market/data_provider.h"

namespace zir::misc_fns {
namespace {

// Answers questions about the run through the call context: handlers check their arguments first,
// then read the ticker, the status or the data provider. Both names start from current_ticker,
// which throws a runtime error when no ticker is selected. The two fundamental-data handlers
// differ only in where the ticker comes from and share fundamental_field for the query and the
// conversion to a Value.
const Ticker& current_ticker(CallContext& call) {
  const std::optional<Ticker>& ticker = call.data().current_ticker();
  if (!ticker) throw InterpreterError::runtime("No current ticker selected");
  return *ticker;
}

// The text a symbol is known by: the plain symbol, an Interactive Brokers
// contract's symbol, a Futu security's code without its market, a custom
// ticker's text.
std::string symbol_text(const Ticker& ticker) {
  if (const IbContract* contract = ticker.if_ib_contract()) return contract->symbol;
  if (const FutuSecurity* security = ticker.if_futu_security()) return security->code;
  // Reached when the ticker is neither of the two kinds above; the dereference relies on
  // plain_text() holding a value for the rest.
  return *ticker.plain_text();
}

// Keeps two cases apart: a run without a provider is a runtime error, while a provider without an
// answer for the field gives Null, which a script can test or pass to Nz.
Value fundamental_field(CallContext& call, const Ticker& ticker, const std::string& field) {
  const std::shared_ptr<DataProvider>& provider = call.data().data_provider();
  if (!provider) throw InterpreterError::runtime("No data provider");
  const std::optional<FundamentalValue> answer = provider->get_fundamental_field(ticker, field);
  if (!answer) return Value::null();
  if (const double* number = std::get_if<double>(&answer->value)) return Value(*number);
  if (const std::string* text = std::get_if<std::string>(&answer->value)) return Value(*text);
  // std::get throws when the variant holds something other than bool, so a new alternative in
  // FundamentalValue needs its own branch above.
  return Value(std::get<bool>(answer->value));
}

}  // namespace

Value handle_status(CallContext& call, std::span<const Value> arguments) {
  // Only the first argument is used, although the table lets STATUS take more.
  const std::string* name = arguments.empty() ? nullptr : arguments[0].get_if<std::string>();
  if (name == nullptr) throw InterpreterError::invalid_args("STATUS", "Expected (String)");
  std::optional<Value> status = call.status(*name);
  // An unknown status name counts as an argument fault, not as Null.
  if (!status) throw InterpreterError::invalid_args("STATUS", "Status not found");
  return std::move(*status);
}

Value handle_name(CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args("NAME", "Expected ()");
  return Value(current_ticker(call).to_string());
}

Value handle_full_name(CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args("FULLNAME", "Expected ()");
  // The index is searched by the bare symbol text, not by the to_string() form that Name returns.
  return Value(lookup_full_name(symbol_text(current_ticker(call))));
}

Value handle_get_fn_data(CallContext& call, std::span<const Value> arguments) {
  if (arguments.size() != 1) throw InterpreterError::invalid_args("GETFNDATA", "Expected (field)");
  const std::string* field = arguments[0].get_if<std::string>();
  if (field == nullptr) throw InterpreterError::invalid_args("GETFNDATA", "Expected (String field)");
  return fundamental_field(call, current_ticker(call), *field);
}

Value handle_get_fn_data_foreign(CallContext& call, std::span<const Value> arguments) {
  if (arguments.size() != 2) throw InterpreterError::invalid_args("GETFNDATAFOREIGN", "Expected (symbol, field)");
  const std::string* symbol = arguments[0].get_if<std::string>();
  const std::string* field = arguments[1].get_if<std::string>();
  if (symbol == nullptr || field == nullptr)
    throw InterpreterError::invalid_args("GETFNDATAFOREIGN", "Expected (String symbol, String field)");
  // The ticker is built from the given text, so this works even when no current ticker is
  // selected.
  return fundamental_field(call, Ticker::symbol(*symbol), *field);
}

}  // namespace zir::misc_fns
