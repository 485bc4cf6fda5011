#include "app/provider_selection/provider_attempts.h"

#include <algorithm>

#include "common/ascii_case.h"
#include "common/codec/utf8.h"

namespace quenlor::app::provider_selection {

std::string_view debug_name(ProviderChoice choice) noexcept {
  switch (choice) {
    case ProviderChoice::Tws: return "Tws";
    case ProviderChoice::Futu: return "Futu";
    case ProviderChoice::Vesko: return "Vesko";
  }
  return "?";
}

std::string_view source_name(ProviderChoice choice) noexcept {
  switch (choice) {
    case ProviderChoice::Tws: return "tws";
    case ProviderChoice::Futu: return "futu";
    case ProviderChoice::Vesko: return "vesko";
  }
  return "?";
}

namespace {

void append_once(std::vector<ProviderChoice>& list, ProviderChoice choice) {
  if (std::find(list.begin(), list.end(), choice) == list.end()) list.push_back(choice);
}

}  // namespace

ProviderAttempts provider_attempts(const ProviderAttemptRequest& request) {
  std::vector<ProviderChoice> list;
  if (request.requested_provider) {
    const std::string name = ascii_lower(codec::trim_unicode_white_space(*request.requested_provider));
    if (name == "tws") return std::vector<ProviderChoice>{ProviderChoice::Tws};
    if (name == "futu") return std::vector<ProviderChoice>{ProviderChoice::Futu};
    if (name == "vesko" || name == "yahoo") {
      if (!request.intraday) list.push_back(ProviderChoice::Vesko);
    } else if (!name.empty() && name != "auto") {
      return "Unsupported provider: " + name;
    }
  }
  if (request.intraday) {
    if (request.hk_symbols) {
      if (request.futu_available) append_once(list, ProviderChoice::Futu);
      if (request.tws_available) append_once(list, ProviderChoice::Tws);
    } else {
      if (request.tws_available) append_once(list, ProviderChoice::Tws);
      if (request.futu_available) append_once(list, ProviderChoice::Futu);
    }
    if (list.empty()) return std::string(kIntradayNeedsBroker);
  } else {
    append_once(list, ProviderChoice::Vesko);
    if (request.tws_available) append_once(list, ProviderChoice::Tws);
    if (request.futu_available) append_once(list, ProviderChoice::Futu);
  }
  return list;
}

void prioritize_futu_provider(std::vector<ProviderChoice>& choices) {
  std::stable_sort(choices.begin(), choices.end(), [](ProviderChoice a, ProviderChoice b) {
    return (a == ProviderChoice::Futu) && (b != ProviderChoice::Futu);
  });
}

}  // namespace quenlor::app::provider_selection
