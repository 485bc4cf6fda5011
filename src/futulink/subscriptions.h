#pragma once
// SubRegistry: the quote subscriptions OpenD has accepted, remembered for
// the life of the process so that the push supervisor can make them again
// on a new connection. In memory only; a new process starts empty.
//
// A map from (market, code), ordered by market (as signed numbers) and then
// by code byte by byte (a prefix first), to an ascending set of OpenD
// subscription types. The command loop records a subscribe or unsubscribe
// after OpenD accepted it (ret_type 0) and empties it after an accepted
// unsubscribe-all; the supervisor takes a snapshot after each reconnection.
// One registry lives behind one asynchronous mutex, held for one operation.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace futulink {

using SubKey = std::pair<std::int32_t, std::string>;

struct SubGroup {
  std::vector<SubKey> securities;
  std::vector<std::int32_t> sub_types;  // ascending

  bool operator==(const SubGroup&) const = default;
};

class SubRegistry {
 public:
  // With no securities nothing changes; else each gets an entry (an empty
  // set when it had none, also for an empty type list) and every type.
  void record_sub(const std::vector<SubKey>& securities, const std::vector<std::int32_t>& sub_types);
  // With no securities nothing changes; else each security that has an
  // entry loses the given types, and an entry left empty is removed.
  void record_unsub(const std::vector<SubKey>& securities, const std::vector<std::int32_t>& sub_types);
  void clear() { entries_.clear(); }

  // One group per distinct type set, ordered by the type lists (compared
  // element by element, a prefix first, so the empty list leads); within a
  // group the securities in key order.
  std::vector<SubGroup> snapshot() const;

  const std::map<SubKey, std::set<std::int32_t>>& entries() const noexcept { return entries_; }

 private:
  std::map<SubKey, std::set<std::int32_t>> entries_;
};

}  // namespace futulink
