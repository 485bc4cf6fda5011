/*
 * Builds the free text that the command log shows for a few command types, and an empty string for
 * the rest. command_details picks a helper by type; the helper reads its argument table and
 * appends to one string, sharing append_security for the "market.code" form. Missing tables and
 * lists are expected here and give a shorter or substitute text.
 */
#include "futulink/cmd/details.h"

namespace futulink::cmd {

namespace {

// A null security is written as the name of market 0 and a dot, with no code after it.
void append_security(std::string& out, const futu_cmd::SecurityArg* security) {
  out += market_display_name(security == nullptr ? 0 : qot_market(*security));
  out += '.';
  if (security != nullptr) out += text_of(security->code());
}

// Serves unsubscribing too: both commands carry their lists in the sub_quote argument.
std::string sub_quote_details(const futu_cmd::Command& command) {
  const futu_cmd::SubQuoteArg* arg = command.sub_quote();
  if (arg == nullptr) return "missing sub_quote arg";
  std::string out = "securities=[";
  bool first = true;
  if (arg->securities() != nullptr) {
    for (const futu_cmd::SecurityArg* security : *arg->securities()) {
      // Skipped before `first` is touched, so a first entry without a code leaves no stray comma:
      // [no code, HK.00700] gives "HK.00700".
      if (security->code() == nullptr) continue;
      if (!first) out += ',';
      first = false;
      append_security(out, security);
    }
  }
  out += "] sub_types=[";
  first = true;
  if (arg->sub_types() != nullptr) {
    for (const std::uint8_t type : *arg->sub_types()) {
      if (!first) out += ',';
      first = false;
      // to_string turns the byte into digits; appending the byte itself would add the character
      // with that code.
      out += std::to_string(type);
    }
  }
  out += ']';
  return out;
}

std::string get_kl_details(const futu_cmd::Command& command) {
  const futu_cmd::GetKLArg* arg = command.get_kl();
  if (arg == nullptr) return "missing get_kl arg";
  std::string out = "security=";
  append_security(out, arg->security());
  out += " kl_type=";
  // Named after conversion by kl_type, so the log shows the converted value and not the command's
  // raw byte.
  out += kl_type_display_name(kl_type(static_cast<std::uint8_t>(arg->kl_type())));
  out += " rehab_type=";
  out += rehab_type_display_name(rehab_type(static_cast<std::uint8_t>(arg->rehab_type())));
  out += " req_num=" + std::to_string(arg->req_num());
  out += " begin=";
  out += text_of(arg->begin_time());
  out += " end=";
  out += text_of(arg->end_time());
  out += arg->extended_time() ? " extended_time=true" : " extended_time=false";
  out += " session=" + std::to_string(arg->session());
  return out;
}

std::string get_ticker_details(const futu_cmd::Command& command) {
  const futu_cmd::GetTickerArg* arg = command.get_ticker();
  std::string out = "security=";
  if (arg != nullptr) {
    append_security(out, arg->security());
    out += " max_ret_num=" + std::to_string(arg->max_ret_num());
  } else {
    const auto* securities = command.securities();
    // The size is tested before Get(0), which must not be called on an empty list.
    append_security(out, securities != nullptr && securities->size() > 0 ? securities->Get(0) : nullptr);
    // Fixed text, not a number read from the command.
    out += " max_ret_num=1000";
  }
  return out;
}

}  // namespace

std::string command_details(const futu_cmd::Command& command) {
  switch (command_type(command)) {
    case CmdType::SubQuote:
    case CmdType::UnsubQuote: return sub_quote_details(command);
    case CmdType::GetKL: return get_kl_details(command);
    case CmdType::GetTicker: return get_ticker_details(command);
    default: return {};
  }
}

}  // namespace futulink::cmd
