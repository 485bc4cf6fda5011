#pragma once
// Where futulink keeps its state: ~/.quenlor/runtime, the value of HOME
// taken as it is (an empty value gives a relative path), or "." when HOME
// is not set.
//
//   futu-brackets.json       the bracket registry (bracket/state_file.h)
//   futu-timed-orders.json   the timed orders (timed/timed_state_file.h)
//   futu-state.lock          held (flock, exclusive) by the one process
//                            that owns the two files
#include <filesystem>
#include <string_view>

namespace futulink {

inline constexpr std::string_view kBracketStateFile = "futu-brackets.json";
inline constexpr std::string_view kTimedOrderStateFile = "futu-timed-orders.json";
inline constexpr std::string_view kFutuStateLockFile = "futu-state.lock";

std::filesystem::path futu_runtime_dir();
std::filesystem::path bracket_state_path();
std::filesystem::path timed_order_state_path();
std::filesystem::path futu_state_lock_path();

}  // namespace futulink
