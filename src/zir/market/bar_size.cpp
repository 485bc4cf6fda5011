/*
 * Folds the spellings of a bar period into one canonical form, on which equality and hashing both
 * rest. The text methods read the stored kind and count instead, so the form given is kept. A new
 * alternative needs a case in name() and to_string(), which otherwise fall through to "?".
 */
#include "zir/market/bar_size.h"

#include "zir/market/hash_mix.h"

namespace zir {

BarSize BarSize::canonical() const noexcept {
  if (kind_ == Kind::Minutes) {
    switch (count_) {
      case 1: return Kind::Minute1;
      case 5: return Kind::Minute5;
      case 15: return Kind::Minute15;
      case 30: return Kind::Minute30;
      // The count must survive here: without it Minutes(7) and Minutes(3) would compare equal.
      default: return *this;
    }
  }
  if (kind_ == Kind::Hours) {
    switch (count_) {
      case 1: return Kind::Hour1;
      case 4: return Kind::Hour4;
      default: return *this;
    }
  }
  return kind_;  // drops any stray count
}

std::string_view BarSize::name() const noexcept {
  switch (kind_) {
    case Kind::Minute1: return "Minute1";
    case Kind::Minute5: return "Minute5";
    case Kind::Minute15: return "Minute15";
    case Kind::Minute30: return "Minute30";
    case Kind::Minutes: return "Minutes";
    case Kind::Hour1: return "Hour1";
    case Kind::Hour4: return "Hour4";
    case Kind::Hours: return "Hours";
    case Kind::Daily: return "Daily";
    case Kind::Weekly: return "Weekly";
    case Kind::Monthly: return "Monthly";
  }
  return "?";
}

std::string BarSize::to_string() const {
  switch (kind_) {
    case Kind::Minute1: return "1 min";
    case Kind::Minute5: return "5 mins";
    case Kind::Minute15: return "15 mins";
    case Kind::Minute30: return "30 mins";
    // Equal sizes print alike: Minutes(1) matches Minute1, and Minutes(5) gives "5 mins" as
    // Minute5 does.
    case Kind::Minutes: return count_ == 1 ? "1 min" : std::to_string(count_) + " mins";
    case Kind::Hour1: return "1 hour";
    case Kind::Hour4: return "4 hours";
    case Kind::Hours: return count_ == 1 ? "1 hour" : std::to_string(count_) + " hours";
    case Kind::Daily: return "1 day";
    case Kind::Weekly: return "1W";
    case Kind::Monthly: return "1M";
  }
  return "?";
}

std::string BarSize::diagnostic() const {
  std::string out(name());
  if (kind_ == Kind::Minutes || kind_ == Kind::Hours) {
    out.push_back('(');
    out.append(std::to_string(count_));
    out.push_back(')');
  }
  return out;
}

bool operator==(BarSize a, BarSize b) noexcept {
  const BarSize ca = a.canonical();
  const BarSize cb = b.canonical();
  if (ca.kind_ != cb.kind_) return false;
  // Counts matter only for what canonical() left unfolded; Minutes(5) has already become Minute5
  // by now.
  if (ca.kind_ == BarSize::Kind::Minutes || ca.kind_ == BarSize::Kind::Hours) return ca.count_ == cb.count_;
  return true;
}

std::size_t BarSize::hash() const noexcept {
  market_detail::HashMix mix;
  // Hashing the raw kind_ could give the equal Minutes(5) and Minute5 different hashes, and
  // unordered lookups would miss.
  mix.add(static_cast<std::uint64_t>(canonical().kind_));
  return mix.value();
}

std::string to_string(BarSize size) { return size.to_string(); }

}  // namespace zir
