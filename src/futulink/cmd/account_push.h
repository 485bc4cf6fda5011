#pragma once
// One account's Trd_SubAccPush on behalf of the bridge's own order work
// (bracket placement, the rehydration, the timed-order scheduler): sent on
// every call, nothing remembers earlier subscriptions. Nothing on success;
// else the client error's display text, or for a refusal the reply's ret_msg
// (even an empty one) or, without one, "SubAccPush failed for bracket".
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"

namespace futulink::cmd {

inline constexpr std::string_view kSubAccPushFailed = "SubAccPush failed for bracket";

boost::asio::awaitable<std::optional<std::string>> ensure_account_push(const futu_opend::FutuClient& client,
                                                                      std::uint64_t acc_id);

}  // namespace futulink::cmd
