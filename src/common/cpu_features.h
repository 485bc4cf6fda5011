#pragma once
// Whether the processor running the program offers the wider instruction
// sets that kernels built for generic x86-64 may pick at run time (in
// functions compiled with __attribute__((target("avx"))), ("avx2") or
// ("avx2,fma")).
// Each is asked once.

#if defined(__x86_64__) && defined(__GNUC__)
namespace quenlor::cpu {

inline bool has_avx() noexcept {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
  return offered;
}

inline bool has_avx2() noexcept {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return offered;
}

inline bool has_fma() noexcept {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("fma"));
  return offered;
}

}  // namespace quenlor::cpu
#endif
