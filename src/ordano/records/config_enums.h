#pragma once
// Small settings a turn, a request and the configuration share, each written
// as its lower-case text and read from it (exact: "Detailed" fails listing
// the texts in order) or from a one-member object {"low": null}:
// ReasoningSummary (how much of the model's reasoning is summarised),
// Verbosity (of the model's answers), ForcedLoginMethod (the only sign-in
// allowed) and TrustLevel (of a project folder).
//
// Verbosity is read with the model catalogue, straight from JSON text: a
// value that is neither a string nor a one-member object fails there with
// "expected value".

#include <string_view>

#include "ordano/records/record_rules.h"

namespace ordano {

enum class ReasoningSummary { Auto, Concise, Detailed, None };

constexpr auto enum_table(ReasoningSummary) {
  return quenlor::codec::enumeration<ReasoningSummary>("ReasoningSummary",
                                                       {{ReasoningSummary::Auto, "Auto", "auto"},
                                                        {ReasoningSummary::Concise, "Concise", "concise"},
                                                        {ReasoningSummary::Detailed, "Detailed", "detailed"},
                                                        {ReasoningSummary::None, "None", "none"}})
      .with_empty_map_as_unit();
}

// The display text, equal to the wire text: "auto" ... "none".
std::string_view reasoning_summary_text(ReasoningSummary summary) noexcept;

enum class Verbosity { Low, Medium, High };

constexpr auto enum_table(Verbosity) {
  return quenlor::codec::enumeration<Verbosity>(
             "Verbosity",
             {{Verbosity::Low, "Low", "low"}, {Verbosity::Medium, "Medium", "medium"}, {Verbosity::High, "High", "high"}})
      .with_stream_style();
}

enum class ForcedLoginMethod { Zizezad, Api };

constexpr auto enum_table(ForcedLoginMethod) {
  return quenlor::codec::enumeration<ForcedLoginMethod>(
             "ForcedLoginMethod",
             {{ForcedLoginMethod::Zizezad, "Zizezad", "zizezad"}, {ForcedLoginMethod::Api, "Api", "api"}})
      .with_empty_map_as_unit();
}

enum class TrustLevel { Trusted, Untrusted };

constexpr auto enum_table(TrustLevel) {
  return quenlor::codec::enumeration<TrustLevel>(
             "TrustLevel", {{TrustLevel::Trusted, "Trusted", "trusted"}, {TrustLevel::Untrusted, "Untrusted", "untrusted"}})
      .with_empty_map_as_unit();
}

}  // namespace ordano
