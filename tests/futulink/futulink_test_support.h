#pragma once
// Shared pieces of the futulink engine tests: order specs, action
// matchers, and a registry home in a fresh folder whose state file can be
// made unwritable (a folder put in its place: as root no mode bit stops a
// write, but no file can be renamed over a folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "futulink/bracket/live_bracket.h"
#include "futulink/bracket/order_spec.h"
#include "support/temp_folder.h"

namespace futulink_test {

using futulink::FutuOrderId;
using futulink::FutuOrderSpec;
using futulink::LiveBracketAction;

inline constexpr std::uint64_t kAccount = 281756475296104ULL;
// The run key of the remarks below.
inline constexpr const char* kRun = "r7:AAPL";

// An order of `code` in the US account, remark as given.
inline FutuOrderSpec spec(const std::string& remark, double qty = 100.0, std::optional<double> price = std::nullopt,
                          const std::string& code = "AAPL") {
  FutuOrderSpec out;
  out.header = {1, kAccount, 2};
  out.trd_side = 2;
  out.order_type = price ? 1 : 2;
  out.code = code;
  out.qty = qty;
  out.price = price;
  out.remark = remark;
  out.time_in_force = 0;
  return out;
}

inline FutuOrderSpec take_profit(double price = 190.0) { return spec("quenlor:r7:AAPL:tp:1", 100.0, price); }
inline FutuOrderSpec stop_loss(double price = 170.0) {
  FutuOrderSpec out = spec("quenlor:r7:AAPL:sl:2", 100.0, std::nullopt);
  out.order_type = 3;
  out.aux_price = price;
  return out;
}

inline FutuOrderId order_id(std::uint64_t id) { return FutuOrderId{id, std::nullopt}; }

// A short text of an action: "place TakeProfit 40", "modify 11 100", "cancel 12".
inline std::string describe(const LiveBracketAction& action) {
  std::ostringstream out;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, LiveBracketAction::Place>) {
          out << "place " << futulink::leg_name(a.leg) << ' ' << a.qty;
        } else if constexpr (std::is_same_v<A, LiveBracketAction::Modify>) {
          out << "modify " << a.order_id.order_id << ' ' << a.qty;
        } else {
          out << "cancel " << a.order_id.order_id;
        }
      },
      action.value);
  return out.str();
}

inline std::vector<std::string> describe(const futulink::LiveBracketActions& actions) {
  std::vector<std::string> out;
  for (const LiveBracketAction& action : actions) out.push_back(describe(action));
  return out;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A runtime folder of its own in a fresh temporary folder.
class StateHome {
 public:
  std::filesystem::path runtime() const { return folder_.path() / ".quenlor" / "runtime"; }
  std::filesystem::path brackets() const { return runtime() / "futu-brackets.json"; }
  std::filesystem::path timed() const { return runtime() / "futu-timed-orders.json"; }
  const std::filesystem::path& home() const { return folder_.path(); }

  void write(const std::filesystem::path& path, const std::string& text) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // From now on nothing can be written at `path`.
  void block(const std::filesystem::path& path) const {
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
  }
  void unblock(const std::filesystem::path& path) const { std::filesystem::remove(path); }

 private:
  test_support::TempFolder folder_;
};

// A state file's text and what its refusal says.
struct RefusedFile {
  std::string text;
  std::string error;
};

// Loads `text` from `path` with Registry::load_from_path, which must refuse
// it, naming the file after "cannot load persisted futu <what> ", and leave
// the file as it was; the reason after the path.
template <class Registry>
std::string refused_load(const StateHome& home, const std::filesystem::path& path, const std::string& what,
                         const std::string& text) {
  home.write(path, text);
  auto result = Registry::load_from_path(path);
  EXPECT_FALSE(result.ok()) << text;
  EXPECT_EQ(slurp(path), text);
  if (result.ok()) return "loaded";
  const std::string prefix = "cannot load persisted futu " + what + " " + path.string() + ": ";
  EXPECT_THAT(result.error(), testing::StartsWith(prefix));
  return result.error().substr(prefix.size());
}

}  // namespace futulink_test
