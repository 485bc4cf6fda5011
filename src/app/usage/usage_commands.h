#pragma once
// The usage figures and the privacy preference of the settings screen, one
// request to the maker's API each, nothing kept:
//
//   usage_get_usage_stats                      -> {"current_period_start","current_period_end",
//                                                  "requests_made","credits_used_percent","credits_available"}
//   usage_get_preferences                      -> {"share_data_for_improvement"}
//   usage_set_preferences {"shareDataForImprovement": bool} -> the value the server now holds
//
// Each takes the access context first (its error, unchanged, when nobody
// is signed in: no request goes out), then GET <root>/usage-stats, GET or
// POST <root>/preferences with the bearer token and "X-Quenlor-Email". The
// root is QUENLOR_BASE_URL, read on every call (trailing "/" and a final
// "/v1" removed), else https://api.quenlor.com. The cause of a failure is
// logged at warning level with the status and body; the web view gets one
// sentence: "Failed to load usage.", "Failed to load privacy settings.",
// "Failed to update privacy preference.".

#include <string>

namespace quenlor::app {

class CommandRegistry;

inline constexpr const char* kDefaultMakerApiUrl = "https://api.quenlor.com";

// The maker API's service root (see above).
std::string vesko_workers_base_url();
// The same for a setting given (null or blank: the default).
std::string workers_base_from(const char* setting);

void install_usage(CommandRegistry& commands);

}  // namespace quenlor::app
