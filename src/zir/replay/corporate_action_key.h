#pragma once
// The identity of a corporate action, by which replay bundles order and
// de-duplicate their corporate-action list.
//
// With an id, the key is the id exactly as stored (an empty id gives the
// empty key). Without one it is four parts joined by "|": the ticker's
// compact JSON; effective_at as RFC 3339 UTC with the offset "+00:00"; the
// factor in fixed notation with 12 decimals ("NaN", "inf", "-inf" when not
// finite); the source with Unicode white space trimmed at both ends and the
// ASCII letters lowered. Example:
//   {"Symbol":"AAPL"}|2024-06-10T00:00:00+00:00|4.000000000000|yahoo

#include <string>
#include <string_view>

#include "zir/history/corporate_action.h"

namespace zir {

std::string corporate_action_identity_key(const CorporateAction& action);

// `text` without Unicode white space (the White_Space property) at either
// end. Invalid UTF-8 is kept as it is.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace zir
