#pragma once
// futu-timed-orders.json: every timed order of the registry, pretty-printed
// like the bracket file:
//
//   {
//     "pending": [ <PersistedTimedOrder, timed_codecs.h> ... ]
//   }
//
// "pending" reads as empty when absent (null fails); a later record of one
// pending id replaces an earlier one. Past fire times, padded ids and
// brackets without children load as they stand.
#include <optional>
#include <string>
#include <string_view>

#include "futulink/timed/registry.h"

namespace futulink {

// The file's text; nothing when a number in it is not finite.
std::optional<std::string> encode_timed_state(const TimedOrderMap& pending);
// Throws quenlor::codec::CodecError (" at line L column C").
TimedOrderMap decode_timed_state(std::string_view text);

}  // namespace futulink
