#pragma once
// BarSize: the period of a bar.
//
// Eleven alternatives; Minutes and Hours carry a count (0 to 255), which every
// other alternative ignores. Minutes(1|5|15|30) and Hours(1|4) are other
// spellings of Minute1, Minute5, Minute15, Minute30, Hour1 and Hour4: they
// compare equal and hash alike, but every form is kept and written as given
// (Minutes(5) is written {"Minutes":5}, Minute5 "Minute5"). There is no other
// folding: 60 minutes is not one hour.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zir {

class BarSize {
 public:
  enum class Kind : std::uint8_t {
    Minute1,
    Minute5,
    Minute15,
    Minute30,
    Minutes,
    Hour1,
    Hour4,
    Hours,
    Daily,
    Weekly,
    Monthly,
  };

  constexpr BarSize(Kind kind = Kind::Daily) noexcept  // NOLINT: implicit by design
      : kind_(kind), count_(0) {}
  static constexpr BarSize minutes(std::uint8_t count) noexcept { return BarSize(Kind::Minutes, count); }
  static constexpr BarSize hours(std::uint8_t count) noexcept { return BarSize(Kind::Hours, count); }

  constexpr Kind kind() const noexcept { return kind_; }
  // The count of Minutes and Hours; 0 for the others.
  constexpr std::uint8_t count() const noexcept { return count_; }

  // The same period in its canonical spelling: Minutes(5) gives Minute5.
  BarSize canonical() const noexcept;

  // Every size below Daily.
  bool is_intraday() const noexcept { return kind_ < Kind::Daily; }

  // "1 min", "5 mins", "n mins", "1 hour", "4 hours", "n hours", "1 day",
  // "1W", "1M"; a count of 1 gives "1 min" or "1 hour".
  std::string to_string() const;
  // The alternative's name ("Minute5"), Minutes and Hours with the count in
  // parentheses ("Minutes(3)").
  std::string diagnostic() const;
  // The alternative's name alone.
  std::string_view name() const noexcept;

  friend bool operator==(BarSize a, BarSize b) noexcept;
  // Only the index of the canonical alternative takes part: Minutes(2) and
  // Minutes(3) hash alike and are told apart by equality.
  std::size_t hash() const noexcept;

 private:
  constexpr BarSize(Kind kind, std::uint8_t count) noexcept : kind_(kind), count_(count) {}

  Kind kind_;
  std::uint8_t count_;
};

std::string to_string(BarSize size);

}  // namespace zir

template <>
struct std::hash<zir::BarSize> {
  std::size_t operator()(zir::BarSize size) const noexcept { return size.hash(); }
};
