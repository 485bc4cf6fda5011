/*
 * Derives a ticker's text, diagnostic form, classification and hash from the one variant it holds.
 * The methods share a pattern: they ask plain_text first, which covers Symbol and Custom, then
 * if_ib_contract, and treat what remains as a Futu security. The reads through std::get<2> depend
 * on that order, since they throw for another alternative. Classification goes by the futures
 * symbol grammar for plain texts and by the security type for contracts.
 */
#include "zir/market/ticker.h"

#include "common/codec/debug_writer.h"
#include "zir/market/hash_mix.h"
#include "zir/market/futures_symbols.h"

namespace zir {
namespace {

// Keeps a missing text apart from an empty one: None against Some("").
void debug_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out.append("None");
    return;
  }
  out.append("Some(");
  quenlor::codec::append_debug_text(out, *text);
  out.push_back(')');
}

// The security type of a contract compared as a whole after upper-casing.
bool security_type_is(const IbContract& contract, std::string_view code) {
  // Nothing is trimmed, so "fut" matches "FUT" but " FUT" does not.
  return upper_for_ascii_compare(contract.security_type) == code;
}

}  // namespace

std::string upper_for_ascii_compare(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // compare(i, n, ...) shortens its range at the end of the text, so a sequence cut short compares
  // unequal and its bytes are copied one by one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (text.compare(i, 2, "\xC5\xBF") == 0) {  // U+017F LATIN SMALL LETTER LONG S
      out.push_back('S');
      // Skips the second byte of the character; the loop's own increment skips the first.
      i += 1;
    } else if (text.compare(i, 3, "\xEF\xAC\x85") == 0 ||  // U+FB05 LATIN SMALL LIGATURE LONG S T
               text.compare(i, 3, "\xEF\xAC\x86") == 0) {  // U+FB06 LATIN SMALL LIGATURE ST
      // Three bytes become two, so the ligature U+FB05 followed by "k" gives "STK". No replacement
      // is longer than its source, so the space reserved above suffices.
      out.append("ST");
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

const std::string* Ticker::plain_text() const noexcept {
  if (const std::string* text = if_symbol()) return text;
  return if_custom();
}

std::string_view Ticker::kind_name() const noexcept {
  switch (kind()) {
    case Kind::Symbol: return "Symbol";
    case Kind::IbContract: return "IbContract";
    case Kind::FutuSecurity: return "FutuSecurity";
    case Kind::Custom: return "Custom";
  }
  return "?";
}

std::string Ticker::to_string() const {
  if (const std::string* text = plain_text()) return *text;
  // The contract id plays no part here, so two contracts for "ES" with different ids share one
  // text form.
  if (const IbContract* contract = if_ib_contract()) return contract->symbol;
  const FutuSecurity& security = std::get<2>(value_);
  std::string out(futu_market_name(security.market));
  out.push_back('.');
  out.append(security.code);
  return out;
}

std::string Ticker::diagnostic() const {
  std::string out(kind_name());
  if (const std::string* text = plain_text()) {
    out.push_back('(');
    quenlor::codec::append_debug_text(out, *text);
    out.push_back(')');
    return out;
  }
  if (const IbContract* c = if_ib_contract()) {
    out.append(" { symbol: ");
    quenlor::codec::append_debug_text(out, c->symbol);
    out.append(", contract_id: ").append(std::to_string(c->contract_id));
    out.append(", security_type: ");
    quenlor::codec::append_debug_text(out, c->security_type);
    out.append(", primary_exchange: ");
    quenlor::codec::append_debug_text(out, c->primary_exchange);
    out.append(", currency: ");
    quenlor::codec::append_debug_text(out, c->currency);
    out.append(", description: ");
    debug_optional_text(out, c->description);
    out.append(" }");
    return out;
  }
  const FutuSecurity& s = std::get<2>(value_);
  out.append(" { market: ").append(futu_market_name(s.market));
  out.append(", code: ");
  quenlor::codec::append_debug_text(out, s.code);
  out.append(", name: ");
  debug_optional_text(out, s.name);
  out.append(" }");
  return out;
}

bool Ticker::is_futures() const {
  if (const std::string* text = plain_text()) return is_futures_display_symbol(*text);
  if (const IbContract* contract = if_ib_contract()) return security_type_is(*contract, "FUT");
  // A Futu security is never a future here, whatever its code; is_stock answers true for it.
  return false;
}

bool Ticker::is_options() const {
  // Plain texts are never options: only a contract carries a security type to test.
  const IbContract* contract = if_ib_contract();
  return contract != nullptr && security_type_is(*contract, "OPT");
}

bool Ticker::is_stock() const {
  // Exact opposite of is_futures, so a plain text is always one or the other. A contract can be
  // neither: with the type "OPT" both answer false.
  if (const std::string* text = plain_text()) return !is_futures_display_symbol(*text);
  if (const IbContract* contract = if_ib_contract()) return security_type_is(*contract, "STK");
  return true;  // a Futu security
}

std::size_t Ticker::hash() const noexcept {
  market_detail::HashMix mix;
  // The index separates Symbol from Custom, which are unequal even with the same text. Below,
  // every field that equality compares is mixed in; a field added to IbContract or FutuSecurity
  // belongs here as well, or tickers that differ only in it will all collide.
  mix.add(value_.index());
  if (const std::string* text = plain_text()) {
    mix.add_text(*text);
  } else if (const IbContract* c = if_ib_contract()) {
    mix.add_text(c->symbol);
    mix.add(static_cast<std::uint64_t>(c->contract_id));
    mix.add_text(c->security_type);
    mix.add_text(c->primary_exchange);
    mix.add_text(c->currency);
    // Mixing in the presence flag gives a missing description other input than an empty one, which
    // equality also tells apart.
    mix.add(c->description.has_value());
    if (c->description) mix.add_text(*c->description);
  } else {
    const FutuSecurity& s = std::get<2>(value_);
    mix.add(static_cast<std::uint64_t>(s.market));
    mix.add_text(s.code);
    mix.add(s.name.has_value());
    if (s.name) mix.add_text(*s.name);
  }
  return mix.value();
}

std::string to_string(const Ticker& ticker) { return ticker.to_string(); }

}  // namespace zir
