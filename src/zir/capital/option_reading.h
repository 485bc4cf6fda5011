#pragma once
// The one way every setting reads a script option (SetOption and the hidden
// run options), so that the backtester, the capital settings and the tools
// agree on what a value means.
//
// Each reader gives nothing when the option is absent or of a kind it does
// not accept; the caller then uses its default.
//
// Errors: read_integer_option and read_count_option throw InterpreterError
// (Runtime) for a Double that is not a whole number, "{name} must be a whole
// number, got {value}", and read_count_option for a negative number, "{name}
// must not be negative, got {value}". Nothing else fails.
#include <cstdint>
#include <optional>
#include <string_view>

#include "zir/context/name_hash.h"

namespace zir {

class ZirContext;

// Integer or Double, as a double (NaN and infinities included).
std::optional<double> read_real_option(const ZirContext& context, std::string_view name);

// Boolean only.
std::optional<bool> read_flag_option(const ZirContext& context, std::string_view name);

// Integer as it is; a Double holding a whole number within 2^53 (so 3.0
// reads as 3, -0.0 as 0) as that integer; any other Double fails.
std::optional<std::int64_t> read_integer_option(const ZirContext& context, std::string_view name);

// read_integer_option, refusing negative numbers.
std::optional<std::uint64_t> read_count_option(const ZirContext& context, std::string_view name);

// The same four for a name hashed once (settings read on every run).
std::optional<double> read_real_option(const ZirContext& context, const PrehashedName& name);
std::optional<bool> read_flag_option(const ZirContext& context, const PrehashedName& name);
std::optional<std::int64_t> read_integer_option(const ZirContext& context, const PrehashedName& name);
std::optional<std::uint64_t> read_count_option(const ZirContext& context, const PrehashedName& name);

}  // namespace zir
