#pragma once
// The broker identities of an instrument as the financial data hands them
// around (symbol index entries, search results, chart payloads): an
// Interactive Brokers contract and a Futu OpenD security.
//
// Written with every key in the order below, empty texts, lists, 0 and
// false included. Read from an object (exact keys, unknown ones ignored, a
// key given twice fails) or from a positional array of the fields in order
// (too long fails; too short fails with "invalid length N, expected struct
// FutuSecurityInfo with 6 elements" when a required field is missing).
// Types are strict: no null for a text, integers only for the ids.

#include <cstdint>
#include <string>
#include <vector>

#include "common/codec/field_table.h"

namespace quenlor::app::financial {

struct IbContractInfo {
  std::int64_t con_id = 0;
  std::string currency;
  std::vector<std::string> derivative_sec_types;
  std::string description;
  std::string issuer_id;
  std::string primary_exchange;
  std::string exchange;
  std::string sec_type;  // "STK", "FUT", ...
  std::string symbol;

  bool operator==(const IbContractInfo&) const = default;

  QUENLOR_RECORD(IbContractInfo, QUENLOR_FIELD(con_id, "conId"), QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(derivative_sec_types, "derivativeSecTypes").with_default(),
                 QUENLOR_FIELD(description, "description").with_default(),
                 QUENLOR_FIELD(issuer_id, "issuerId").with_default(),
                 QUENLOR_FIELD(primary_exchange, "primaryExchange").with_default(),
                 QUENLOR_FIELD(exchange, "exchange").with_default(), QUENLOR_FIELD(sec_type, "secType"),
                 QUENLOR_FIELD(symbol, "symbol"))
};

struct FutuSecurityInfo {
  std::string market;
  std::string code;
  std::string name;
  std::int64_t id = 0;
  std::string list_time;
  bool delisting = false;

  bool operator==(const FutuSecurityInfo&) const = default;

  QUENLOR_RECORD(FutuSecurityInfo, QUENLOR_FIELD(market, "market"), QUENLOR_FIELD(code, "code"),
                 QUENLOR_FIELD(name, "name").with_default(), QUENLOR_FIELD(id, "id").with_default(),
                 QUENLOR_FIELD(list_time, "list_time").with_default(),
                 QUENLOR_FIELD(delisting, "delisting").with_default())
};

}  // namespace quenlor::app::financial
