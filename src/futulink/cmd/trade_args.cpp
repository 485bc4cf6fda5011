/*
 * Converts the FlatBuffers arguments of trade commands into protobuf messages and plain lists. The
 * header conversion can refuse, while the filter conversion leaves out what it cannot use; both
 * test the market with accepted_trd_market. Absent vectors become empty lists, and the results own
 * their data, so they do not depend on the command's buffer.
 */
#include "futulink/cmd/trade_args.h"

#include <bit>
#include <cstring>

#include "common/codec/utf8.h"

namespace futulink::cmd {

namespace {

using StringVector = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;

// Trimming serves only the blank test: " A1 " is added with its spaces, while "  " is skipped.
// Order and repeats are kept.
void copy_non_blank(const StringVector* from, google::protobuf::RepeatedPtrField<std::string>* to) {
  if (from == nullptr) return;
  for (const flatbuffers::String* element : *from) {
    const std::string_view text = text_of(element);
    if (quenlor::codec::trim_unicode_white_space(text).empty()) continue;
    to->Add(std::string(text));
  }
}

}  // namespace

bool accepted_trd_market(std::int32_t market) noexcept {
  switch (market) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 15: return true;
    default: return false;
  }
}

// The market is normalised by trd_market before the test, so the value checked is the value sent.
// It is tested before the account, so a header lacking both reports the market.
FutuResult<trd_common::TrdHeader> pb_trd_header_from_fb(const futu_cmd::TrdHeaderArg& header) {
  const std::int32_t market = trd_market(header.trd_market());
  if (!accepted_trd_market(market)) return FutuError{std::string(kTrdMarketRequired)};
  if (header.acc_id() == 0) return FutuError{std::string(kAccIdRequired)};
  trd_common::TrdHeader out;
  out.set_trd_env(trd_env(header.trd_env()));
  out.set_acc_id(header.acc_id());
  out.set_trd_market(market);
  return out;
}

TrdHeader spec_header(const trd_common::TrdHeader& header) {
  return TrdHeader{header.trd_env(), header.acc_id(), header.trd_market()};
}

// The inverse of spec_header: the same three fields are copied with no checks, so a header that
// was accepted once survives the round trip unchanged.
trd_common::TrdHeader pb_header(const TrdHeader& header) {
  trd_common::TrdHeader out;
  out.set_trd_env(header.trd_env);
  out.set_acc_id(header.acc_id);
  out.set_trd_market(header.trd_market);
  return out;
}

// A table that is present but holds nothing usable still gives a filter, with no conditions set;
// only an absent table gives none.
std::optional<trd_common::TrdFilterConditions> pb_trd_filter_from_fb(const futu_cmd::TrdFilterConditionsArg* filter) {
  if (filter == nullptr) return std::nullopt;
  trd_common::TrdFilterConditions out;
  copy_non_blank(filter->code_list(), out.mutable_code_list());
  // Goes through u64_list_from_fb instead of reading the vector directly, for the sake of its
  // byte-wise copy.
  for (const std::uint64_t id : u64_list_from_fb(filter->id_list())) out.add_id_list(id);
  if (std::optional<std::string> begin = optional_text(filter->begin_time())) out.set_begin_time(std::move(*begin));
  if (std::optional<std::string> end = optional_text(filter->end_time())) out.set_end_time(std::move(*end));
  copy_non_blank(filter->order_id_ex_list(), out.mutable_order_id_ex_list());
  // The raw byte: 7 or 111 name no market a filter accepts.
  if (const std::int32_t market = filter->filter_market(); accepted_trd_market(market)) out.set_filter_market(market);
  return out;
}

std::vector<std::int32_t> status_list_from_fb(const flatbuffers::Vector<std::int32_t>* statuses) {
  std::vector<std::int32_t> out;
  if (statuses == nullptr) return out;
  out.assign(statuses->begin(), statuses->end());
  return out;
}

std::vector<std::uint64_t> u64_list_from_fb(const flatbuffers::Vector<std::uint64_t>* ids) {
  std::vector<std::uint64_t> out;
  if (ids == nullptr) return out;
  // Sized first because memcpy writes into existing elements; three ids make 24 bytes to copy.
  out.resize(ids->size());
  // Little-endian on the wire, as on every machine futulink builds for.
  static_assert(std::endian::native == std::endian::little);
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), ids->Data(), out.size() * sizeof(std::uint64_t));
  return out;
}

// Absent and blank look the same to the caller: "  " gives none, and " 09:30 " gives "09:30".
std::optional<std::string> optional_text(const flatbuffers::String* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = quenlor::codec::trim_unicode_white_space(text_of(text));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace futulink::cmd
