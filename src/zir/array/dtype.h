#pragma once

// Element types of arrays, in their fixed order.
//
// The order is part of the contract: type unification (zir/value/array_utils.h) and
// the one-byte tags stored in editable arrays depend on it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace zir {

enum class DType : std::uint8_t {
  U8,    // 8-bit unsigned; comparison and logical results (0 or 1)
  U32,   // 32-bit unsigned
  I64,   // 64-bit signed; bar dates as Unix seconds
  BF16,  // brain float 16: a name only, no array can hold it
  F16,   // IEEE half: a name only, no array can hold it
  F32,
  F64,   // price series
};

inline constexpr DType kAllDTypes[] = {DType::U8,   DType::U32, DType::I64, DType::BF16,
                                       DType::F16,  DType::F32, DType::F64};

// Where an array's elements live. Only the CPU exists; the tag is kept because
// editable arrays record the device their array came from.
enum class Device : std::uint8_t { Cpu };

constexpr std::string_view dtype_name(DType dtype) noexcept {
  switch (dtype) {
    case DType::U8: return "u8";
    case DType::U32: return "u32";
    case DType::I64: return "i64";
    case DType::BF16: return "bf16";
    case DType::F16: return "f16";
    case DType::F32: return "f32";
    case DType::F64: return "f64";
  }
  return "?";
}

constexpr std::string_view device_name(Device) noexcept { return "cpu"; }

constexpr bool is_integer(DType dtype) noexcept {
  return dtype == DType::U8 || dtype == DType::U32 || dtype == DType::I64;
}

// bf16 and f16 count as float types even though they have no storage.
constexpr bool is_float(DType dtype) noexcept { return !is_integer(dtype); }

// Whether arrays of this element type can be built at all.
constexpr bool has_storage(DType dtype) noexcept {
  return dtype != DType::BF16 && dtype != DType::F16;
}

constexpr std::size_t element_size(DType dtype) noexcept {
  switch (dtype) {
    case DType::U8: return 1;
    case DType::U32: return 4;
    case DType::I64: return 8;
    case DType::BF16: return 2;
    case DType::F16: return 2;
    case DType::F32: return 4;
    case DType::F64: return 8;
  }
  return 0;
}

// The C++ types that back the stored element types.
template <class T>
concept StoredElement = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint32_t> ||
                        std::same_as<T, std::int64_t> || std::same_as<T, float> ||
                        std::same_as<T, double>;

template <StoredElement T>
inline constexpr DType dtype_of = std::is_same_v<T, std::uint8_t>    ? DType::U8
                                  : std::is_same_v<T, std::uint32_t> ? DType::U32
                                  : std::is_same_v<T, std::int64_t>  ? DType::I64
                                  : std::is_same_v<T, float>         ? DType::F32
                                                                     : DType::F64;

}  // namespace zir
