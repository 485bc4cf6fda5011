#pragma once
// The typed binder: binds a command row to a body that takes its arguments
// already decoded, in the order the row lists them.
//
//   bind_async(registry, "search_financial_symbols",
//              [](CommandContext& call, SymbolSearchRequest request) -> boost::asio::awaitable<SymbolSearchResponse> {
//                ...
//              },
//              arg<SymbolSearchRequest>("request"));
//   bind_sync(registry, "tws_status_snapshot", body, managed<AppState>("state"));
//
// Parameters:
//   arg<T>(key)            read from the argument object by the record codec:
//                          std::string, std::uint16_t, std::uint64_t, double, bool,
//                          Bytes (an array of 0-255), codec::JsonValue (any value,
//                          null included), std::vector<std::string>, a JSON object
//                          (JsonObject), any codec record (object or positional
//                          array); std::optional<T> for "not given" (absent or null);
//   managed<T>(key)        the managed state T as std::shared_ptr<T>; the key is
//                          only quoted when the state is missing;
// A record given as the caller's text (`quenlor ipc`) is read from that text,
// so a key given twice in it is refused as the record's reader refuses it.
// The first parameter that fails ends the call with its text (command_args.h) and
// the body does not run; later parameters are not decoded.
//
// The body's value becomes the reply: void is null, a JsonValue goes back
// unchanged, anything else is written by its codec. A value the JSON writer
// cannot write (text that is not UTF-8) fails with "JSON error: {reason}".
// What the body throws rejects the call (app_error.h).
//
// An async row's decoding and body run as a task on the runtime; a sync row
// (bind_sync on a main row) decodes every argument before its body runs, on
// the delivering thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "common/codec/content.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {

// An argument of bytes: a JSON array of integers 0-255.
using Bytes = std::vector<std::uint8_t>;
// An argument that must be a JSON object, kept as one.
struct JsonObject {
  codec::JsonValue value = codec::JsonValue::object();
};

namespace binder_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<boost::asio::awaitable<T>> : std::true_type {
  using Value = T;
};

// A record read from the caller's own text when there is one: a JSON value
// keeps one value per key, so only the text shows a key given twice
// ("duplicate field `query`"). The last member named `key` is the one the
// argument object kept.
template <class T>
std::optional<T> read_record_from_source(const CommandContext& call, std::string_view key) {
  const codec::Content* source = call.args_source();
  if (!source || source->kind() != codec::Content::Kind::Object) return std::nullopt;
  const auto& members = source->as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key != key) continue;
    try {
      return codec::read_content<T>(codec::Content(it->value), codec::ContentSource::Json);
    } catch (const codec::CodecError& e) {
      throw AppError(invalid_args_text(call.command(), key, e.message()));
    }
  }
  return std::nullopt;
}

template <class T>
T read_value(const CommandContext& call, std::string_view key) {
  if constexpr (codec::MemberRecord<T>) {
    if (auto record = read_record_from_source<T>(call, key)) return std::move(*record);
  }
  if constexpr (std::is_same_v<T, JsonObject>) {
    auto value = call.arg<codec::JsonValue>(key);
    if (!value.is_object()) {
      throw AppError(invalid_args_text(call.command(), key,
                                       std::string("invalid type: ") + value.type_name() + ", expected a map"));
    }
    return JsonObject{std::move(value)};
  } else {
    return call.arg<T>(key);
  }
}

}  // namespace binder_detail

template <class T>
struct ArgParam {
  using Value = T;
  std::string_view key;
  Value decode(const CommandContext& call) const {
    if constexpr (binder_detail::IsOptional<T>::value) {
      using Inner = typename binder_detail::IsOptional<T>::Inner;
      if (call.bytes_payload()) return call.arg<Inner>(key);  // throws the bytes-payload text
      const codec::JsonValue& object = call.args();
      if (!object.is_object()) return std::nullopt;
      const auto found = object.find(key);
      if (found == object.end() || found->is_null()) return std::nullopt;
      return binder_detail::read_value<Inner>(call, key);
    } else {
      return binder_detail::read_value<T>(call, key);
    }
  }
};

template <class T>
struct ManagedParam {
  using Value = std::shared_ptr<T>;
  std::string_view key;
  Value decode(const CommandContext& call) const { return call.state<T>(key); }
};

template <class T>
ArgParam<T> arg(std::string_view key) {
  return ArgParam<T>{key};
}
template <class T>
ManagedParam<T> managed(std::string_view key) {
  return ManagedParam<T>{key};
}

// Throws "JSON error: {reason}" when the writer cannot write `value`.
void check_writable(const codec::JsonValue& value);

// The reply value of a body's result.
template <class R>
codec::JsonValue reply_value(R&& result) {
  using T = std::decay_t<R>;
  codec::JsonValue value;
  if constexpr (std::is_same_v<T, codec::JsonValue>) {
    value = std::forward<R>(result);
  } else if constexpr (std::is_same_v<T, JsonObject>) {
    value = std::move(result.value);
  } else {
    value = codec::to_json_value(result);
  }
  check_writable(value);
  return value;
}

// Decodes the parameters in order (a braced list evaluates left to right).
template <class... Params>
std::tuple<typename Params::Value...> decode_all(const CommandContext& call, const Params&... params) {
  return std::tuple<typename Params::Value...>{params.decode(call)...};
}

template <class Body, class... Params>
void bind_async(CommandRegistry& registry, std::string_view name, Body body, Params... params) {
  registry.bind(name, AsyncBody([body = std::move(body), params...](CommandContext call)
                                    -> boost::asio::awaitable<codec::JsonValue> {
    auto values = decode_all(call, params...);
    using Result = decltype(std::apply(
        [&](auto&&... v) { return body(call, std::move(v)...); }, std::move(values)));
    static_assert(binder_detail::IsAwaitable<Result>::value, "an async body returns an awaitable");
    using Value = typename binder_detail::IsAwaitable<Result>::Value;
    if constexpr (std::is_void_v<Value>) {
      co_await std::apply([&](auto&&... v) { return body(call, std::move(v)...); }, std::move(values));
      co_return codec::JsonValue(nullptr);
    } else {
      co_return reply_value(
          co_await std::apply([&](auto&&... v) { return body(call, std::move(v)...); }, std::move(values)));
    }
  }));
}

template <class Body, class... Params>
void bind_sync(CommandRegistry& registry, std::string_view name, Body body, Params... params) {
  registry.bind(name, SyncBody([body = std::move(body), params...](CommandContext& call) -> codec::JsonValue {
    auto values = decode_all(call, params...);
    using Value = decltype(std::apply([&](auto&&... v) { return body(call, std::move(v)...); }, std::move(values)));
    if constexpr (std::is_void_v<Value>) {
      std::apply([&](auto&&... v) { body(call, std::move(v)...); }, std::move(values));
      return codec::JsonValue(nullptr);
    } else {
      return reply_value(std::apply([&](auto&&... v) { return body(call, std::move(v)...); }, std::move(values)));
    }
  }));
}

}  // namespace quenlor::app
