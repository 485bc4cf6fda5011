#pragma once
// The parsed options of zir tws, and its broker subcommands (orders and
// account queries, order commands, margin previews, Time & Sales, probe bars
// and auction quotes), which tws_broker_command.cpp runs.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "broker_subcommands.h"
#include "common/codec/json_value_codec.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace zir_tool {

using TwsOptions = ToolOptions;

// The options a broker subcommand takes (beyond --endpoint, --cache,
// --account), nothing when SUB is not one of them.
const std::vector<std::string>* tws_broker_options(const std::string& sub);
// The options that take no value (--rth, --native, --live, ...).
bool is_tws_flag(const std::string& option);
// Whether SUB takes an order id before its options (amend, cancel, await-ack).
bool tws_broker_takes_id(const std::string& sub);

// One broker call, made once the provider stands; it returns the JSON object
// to print. The ticker text is resolved by the call (tws_ticker).
using TwsBrokerCall = std::function<quenlor::codec::JsonValue(zir::TWSDataProvider&)>;

// The call of a broker subcommand, or the usage problem of its options: every
// check that needs no provider is made here.
std::variant<TwsBrokerCall, std::string> prepare_tws_broker_call(const TwsOptions& options);

}  // namespace zir_tool
