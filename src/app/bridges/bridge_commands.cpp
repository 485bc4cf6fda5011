/*
 * Checks command buffers for two FlatBuffers schemas, builds a few commands, and converts buffers
 * to and from JSON. A check runs in a fixed order: the bytes are brought to an 8-byte boundary,
 * `Walk` follows them along the parsed schema definitions, the generated verifier gives its own
 * verdict, and only then is the command type read through the generated accessors. What the calls
 * share is one parsed `Schema` per bridge. The walk and the type lookup only read its definitions
 * and take no lock, while the two JSON conversions use the parser's changing state and hold the
 * mutex. The command builders need no schema object and return their bytes as an independent copy.
 */
#include "app/bridges/bridge_commands.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/idl.h>
#include <nlohmann/json.hpp>

#include "zir/bridge/schemas/bridge_schema_texts.h"
#include "zir/bridge/schemas/futu_cmd_generated.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"
#include "zir/bridge/text_frames.h"

namespace quenlor::app {
namespace bridge_commands_detail {

// The library's limits, which the walk counts against as well.
constexpr std::uint32_t kMaxDepth = 64;
constexpr std::uint32_t kMaxTables = 1000000;
constexpr std::uint64_t kMaxBufferSize = FLATBUFFERS_MAX_BUFFER_SIZE;
// The library's FLATBUFFERS_MIN_BUFFER_SIZE: a root offset and the smallest table.
constexpr std::size_t kMinBufferSize =
    sizeof(flatbuffers::uoffset_t) + sizeof(flatbuffers::soffset_t) + 2 * sizeof(std::uint16_t);

// One schema, parsed once from the text its generated code was made from.
struct Schema {
  std::mutex mutex;  // the parser keeps state between calls (text, JSON)
  flatbuffers::Parser parser;
  // Both pointers lead into definitions that `parser` owns, so they last as long as the Schema
  // does.
  const flatbuffers::StructDef* root = nullptr;
  const flatbuffers::EnumDef* command_type = nullptr;
};

// The first call parses both schemas, whichever one is asked for; initialization of the function's
// statics is thread-safe. If a schema text does not parse, the throw leaves that static unset and
// the next call tries again.
Schema& schema_of(BridgeSchema which) {
  auto make = [](const char* text) {
    auto* schema = new Schema();
    schema->parser.opts.strict_json = true;
    schema->parser.opts.output_enum_identifiers = true;
    // A negative step makes the text generator write neither indentation nor line breaks.
    schema->parser.opts.indent_step = -1;
    if (!schema->parser.Parse(text)) {
      throw std::logic_error("bridge command schema does not parse: " + schema->parser.error_);
    }
    schema->root = schema->parser.root_struct_def_;
    for (const flatbuffers::FieldDef* field : schema->root->fields.vec) {
      // A vtable starts with two 16-bit words, its own size and the table's size, so slot 4
      // belongs to the first field. If that field is not an enum, `command_type` stays null and
      // `command_type_text` falls back to the number.
      if (field->value.offset == 4) schema->command_type = field->value.type.enum_def;
    }
    return schema;
  };
  // Made once, never freed: threads may check commands until the very end.
  static Schema* tws = make(zir::bridge::schema_text_ib_cmd());
  static Schema* futu = make(zir::bridge::schema_text_futu_cmd());
  return which == BridgeSchema::Tws ? *tws : *futu;
}

// Supplies the kind shown in a "misaligned ..." message. An enum field is named by its underlying
// integer type, and a scalar type without a case here reads "value".
std::string base_type_name(flatbuffers::BaseType type) {
  switch (type) {
    case flatbuffers::BASE_TYPE_BOOL: return "bool";
    case flatbuffers::BASE_TYPE_CHAR: return "byte";
    case flatbuffers::BASE_TYPE_UCHAR: return "ubyte";
    case flatbuffers::BASE_TYPE_SHORT: return "short";
    case flatbuffers::BASE_TYPE_USHORT: return "ushort";
    case flatbuffers::BASE_TYPE_INT: return "int";
    case flatbuffers::BASE_TYPE_UINT: return "uint";
    case flatbuffers::BASE_TYPE_LONG: return "long";
    case flatbuffers::BASE_TYPE_ULONG: return "ulong";
    case flatbuffers::BASE_TYPE_FLOAT: return "float";
    case flatbuffers::BASE_TYPE_DOUBLE: return "double";
    default: return "value";
  }
}

// The library's verification, step for step (flatbuffers/verifier.h and
// the generated Verify functions: fields in declaration order), with the
// UTF-8 check of every string and the alignment of the elements of a
// vector of 8-byte values added, naming the first step that fails.
class Walk {
 public:
  Walk(const std::uint8_t* buffer, std::size_t size) : buf_(buffer), size_(size) {}

  // Good for one call per object, since the counters, the trace and the first failure are not
  // reset. Both size tests come before the first read, so `offset(0)` has bytes to load.
  std::optional<std::string> run(const flatbuffers::StructDef& root) {
    if (size_ < sizeof(flatbuffers::uoffset_t)) return describe(range_text(0, 4));
    if (size_ < kMinBufferSize) {
      return describe("buffer of " + std::to_string(size_) + " bytes is shorter than the smallest table (" +
                      std::to_string(kMinBufferSize) + " bytes)");
    }
    const std::uint32_t root_offset = offset(0);
    // A zero from `offset` means that it has already recorded its failure, so `failure_` is set on
    // either side of the `||`.
    if (root_offset == 0 || !table(root, root_offset)) return describe(failure_);
    return std::nullopt;
  }

 private:
  static std::string range_text(std::uint64_t begin, std::uint64_t length) {
    return "range [" + std::to_string(begin) + ", " + std::to_string(begin + length) + ") is out of bounds";
  }

  // Only the first failure is kept, along with a copy of the trace at that moment. It returns
  // false so that a caller can report and refuse in one statement; each caller then passes the
  // false up without popping its trace entry.
  bool fail(std::string text) {
    if (failure_.empty()) {
      failure_ = std::move(text);
      failed_trace_ = trace_;
    }
    return false;
  }

  std::string describe(const std::string& text) const {
    if (failed_trace_.empty()) return text;
    std::string out = text + "; trace: ";
    // The trace is stored outermost first and written backwards. Entries "field `contract` at 24"
    // and "field `symbol` at 40" come out as "field `symbol` at 40, field `contract` at 24".
    for (std::size_t i = failed_trace_.size(); i-- > 0;) {
      out += failed_trace_[i];
      if (i > 0) out += ", ";
    }
    return out;
  }

  // Verify(elem, len): the library's bound, strict at the top.
  bool within(std::uint64_t elem, std::uint64_t length) {
    // The length is compared first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. With 20 bytes, a 4-byte range at 16 passes and one at 17 fails; a 20-byte
    // range fails even at 0, because the first comparison is strict.
    if (length < size_ && elem <= size_ - length) return true;
    return fail(range_text(elem, length));
  }
  // `align` must be a power of two for the mask to work. Positions are measured from the start of
  // the buffer, so the result does not depend on where the buffer lies in memory.
  bool aligned(std::uint64_t elem, std::uint64_t align, std::string_view kind) {
    if ((elem & (align - 1)) == 0) return true;
    return fail("misaligned " + std::string(kind) + " at " + std::to_string(elem));
  }
  // Alignment is tested before bounds, so a word that fails both is reported as misaligned.
  bool word(std::uint64_t elem, std::uint64_t width, std::string_view kind) {
    return aligned(elem, width, kind) && within(elem, width);
  }

  // Does no bounds check: the caller must already have shown that the bytes at `at` are inside the
  // buffer. The memcpy allows any memory address, and EndianScalar turns the stored little-endian
  // value into the host's order.
  template <class T>
  T read(std::uint64_t at) const {
    T value;
    std::memcpy(&value, buf_ + at, sizeof(T));
    return flatbuffers::EndianScalar(value);
  }

  // VerifyOffset: the offset at `start`, 0 when it fails.
  std::uint32_t offset(std::uint64_t start) {
    if (!word(start, 4, "offset")) return 0;
    const auto value = read<std::uint32_t>(start);
    if (value == 0) {
      fail("zero offset at " + std::to_string(start));
      return 0;
    }
    // Offsets are limited to 31 bits; a value with the top bit set is refused before it is added
    // to `start`.
    if (static_cast<std::int32_t>(value) < 0) {
      fail("apparent size too large");
      return 0;
    }
    // Only the first byte of the target is tested here. Whoever follows the offset checks the full
    // extent of what lies there.
    return within(start + value, 1) ? value : 0;
  }

  // Checks a 32-bit count and the elements behind it. On success `bytes` covers both: three 8-byte
  // elements give 4 + 24 = 28. When it returns false, `bytes` may or may not have been set.
  bool length_prefixed(std::uint64_t at, std::uint64_t element_size, std::string_view kind, std::uint64_t& bytes) {
    if (!word(at, 4, kind)) return false;
    const auto count = read<std::uint32_t>(at);
    // Limiting the count by division keeps the product on the next line within the library's
    // maximum buffer size.
    if (!(count < kMaxBufferSize / element_size)) return fail("apparent size too large");
    bytes = 4 + element_size * count;
    return within(at, bytes);
  }

  bool string(std::uint64_t at) {
    std::uint64_t bytes = 0;
    if (!length_prefixed(at, 1, "string length", bytes)) return false;
    // `end` is the index of the terminator, which the length word does not count. For "abc" at 20,
    // `bytes` is 7, the characters fill 24 to 26, and the zero byte must be at 27.
    const std::uint64_t end = at + bytes;
    // The bounds part must stay to the left of the `||`, as it guards the read of `buf_[end]`. A
    // terminator that would lie past the end gives the same message as one that is not zero.
    if (!(1 < size_ && end <= size_ - 1) || buf_[end] != 0) {
      return fail("string at " + std::to_string(at) + " lacks its terminating zero byte");
    }
    const std::string_view text(reinterpret_cast<const char*>(buf_ + at + 4), bytes - 4);
    if (!zir::bridge::utf8_error(text).empty()) return fail("invalid UTF-8 in string at " + std::to_string(at));
    return true;
  }

  // Checks one table and, through `field_value`, what hangs below it, so nested tables recurse
  // back into this method. `depth_` and `trace_` are restored only on success; a failure ends the
  // whole walk, so their leftover values are not used again.
  bool table(const flatbuffers::StructDef& def, std::uint64_t at) {
    if (!word(at, 4, "table offset")) return false;
    // The soffset is subtracted as an unsigned number, as the library does;
    // one that leads out of the buffer is named as such.
    const std::int32_t soffset = read<std::int32_t>(at);
    // The vtable lies at the table's position minus the signed offset: for a table at 16, a stored
    // 8 leads to 8 and a stored -8 to 24. The signed twin below shows a result under zero as
    // negative, where this one would wrap to a huge number.
    const std::uint64_t vtable = at - static_cast<std::uint64_t>(static_cast<std::int64_t>(soffset));
    const std::int64_t signed_vtable = static_cast<std::int64_t>(at) - soffset;
    ++depth_;
    // Counts visits and is not lowered again, so a table reached through two offsets counts twice.
    // This bounds the total work even when many offsets share a target.
    ++tables_;
    // The root has depth 1, so 64 nested levels pass and the 65th is refused.
    if (depth_ > kMaxDepth) return fail("nesting too deep");
    if (tables_ > kMaxTables) return fail("too many tables");
    if (signed_vtable < 0 || static_cast<std::uint64_t>(signed_vtable) >= size_) {
      return fail("table offset at " + std::to_string(at) + " has value " + std::to_string(soffset) +
                  ", which points out of bounds");
    }
    if (!word(vtable, 2, "vtable size")) return false;
    const auto vtable_size = read<std::uint16_t>(vtable);
    // The even size matters for the slot reads below: slots are even too, so `slot < vtable_size`
    // means that both bytes of the slot lie inside the vtable.
    if ((vtable_size & 1) != 0) {
      return fail("odd vtable size " + std::to_string(vtable_size) + " at " + std::to_string(vtable));
    }
    if (!within(vtable, vtable_size)) return false;
    for (const flatbuffers::FieldDef* field : def.fields.vec) {
      if (field->deprecated) continue;
      const flatbuffers::voffset_t slot = field->value.offset;
      // A slot beyond the vtable means the field is absent, just as a stored zero does. With a
      // vtable size of 8, slots 4 and 6 are read and slot 8 counts as absent. Absent fields are
      // skipped without a trace entry.
      const std::uint16_t field_offset = slot < vtable_size ? read<std::uint16_t>(vtable + slot) : 0;
      if (field_offset == 0) continue;
      const std::uint64_t position = at + field_offset;
      // The root's command type is known as `type_` wherever it is shown.
      const std::string name = depth_ == 1 && field->name == "type" ? "type_" : field->name;
      trace_.push_back("field `" + name + "` at " + std::to_string(position));
      if (!field_value(*field, position)) return false;
      trace_.pop_back();
    }
    --depth_;
    return true;
  }

  // Scalars and fixed structs lie inline at `position`. The other supported types store an offset
  // there, counted from `position` itself, and the check goes on at the target.
  bool field_value(const flatbuffers::FieldDef& field, std::uint64_t position) {
    const flatbuffers::Type& type = field.value.type;
    if (flatbuffers::IsScalar(type.base_type)) {
      const std::size_t width = flatbuffers::SizeOf(type.base_type);
      return word(position, width, base_type_name(type.base_type));
    }
    if (flatbuffers::IsStruct(type)) {
      return aligned(position, type.struct_def->minalign, type.struct_def->name) &&
             within(position, type.struct_def->bytesize);
    }
    switch (type.base_type) {
      case flatbuffers::BASE_TYPE_STRING: {
        const std::uint32_t to = offset(position);
        return to != 0 && string(position + to);
      }
      // Fixed structs were handled above, so what arrives here with this base type is a table.
      case flatbuffers::BASE_TYPE_STRUCT: {
        const std::uint32_t to = offset(position);
        return to != 0 && table(*type.struct_def, position + to);
      }
      case flatbuffers::BASE_TYPE_VECTOR: {
        const std::uint32_t to = offset(position);
        return to != 0 && vector(type, position + to);
      }
      // Anything else, such as a union, is refused rather than passed unchecked.
      default:
        return fail("unsupported field type at " + std::to_string(position));
    }
  }

  bool vector(const flatbuffers::Type& type, std::uint64_t at) {
    const flatbuffers::Type element = type.VectorType();
    // Strings and tables are stored as 4-byte offsets to the element; scalars and fixed structs
    // lie in the vector itself.
    const bool by_offset = element.base_type == flatbuffers::BASE_TYPE_STRING ||
                           (element.base_type == flatbuffers::BASE_TYPE_STRUCT && !element.struct_def->fixed);
    const std::uint64_t element_size = by_offset ? 4 : flatbuffers::InlineSize(element);
    std::uint64_t bytes = 0;
    if (!length_prefixed(at, element_size, "vector length", bytes)) return false;
    if (!by_offset) {
      // Elements wider than the length word must lie on their own width,
      // which the library does not ask (a reader loads them as words).
      const bool scalar = flatbuffers::IsScalar(element.base_type);
      const std::uint64_t align = scalar ? flatbuffers::SizeOf(element.base_type) : element.struct_def->minalign;
      // The vector's start is already a multiple of 4, so narrower alignments hold by themselves.
      // `bytes == 4` is an empty vector with no element to align. For 8-byte values, a vector at
      // 12 has its elements at 16 and passes, while one at 16 has them at 20 and fails.
      if (align <= 4 || bytes == 4) return true;
      return aligned(at + 4, align, scalar ? base_type_name(element.base_type) : element.struct_def->name);
    }
    // Each element's offset is followed as the library does (no check of
    // its own: a zero offset names the element slot itself).
    const std::uint64_t count = (bytes - 4) / 4;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t slot = at + 4 + 4 * i;
      // The read needs no check because `length_prefixed` has covered all the slots. The target is
      // still unchecked; `string` and `table` begin by testing its alignment and bounds.
      const std::uint64_t target = slot + read<std::uint32_t>(slot);
      trace_.push_back("element " + std::to_string(i) + " at " + std::to_string(slot));
      const bool ok = element.base_type == flatbuffers::BASE_TYPE_STRING ? string(target)
                                                                         : table(*element.struct_def, target);
      if (!ok) return false;
      trace_.pop_back();
    }
    return true;
  }

  const std::uint8_t* buf_;
  std::uint64_t size_;
  std::uint32_t depth_ = 0;
  std::uint32_t tables_ = 0;
  // The path from the root to the current position, outermost first; `table` and `vector` push
  // before they descend and pop after success.
  std::vector<std::string> trace_;
  std::string failure_;
  std::vector<std::string> failed_trace_;
};

// The bytes where the library may read them as words: a buffer that does
// not start on an 8-byte boundary is copied to one that does (the reader
// loads its scalars through aligned pointers).
class Aligned {
 public:
  // `view_` refers either to the caller's bytes or to `storage_`. In the first case the caller's
  // bytes must outlive this object; in the second, a copied object would still point at the
  // original's storage, so it is used as a local only.
  explicit Aligned(std::span<const std::byte> bytes) : view_(bytes) {
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint64_t) == 0) return;
    // Rounds up to whole words: 13 bytes take two words, or 16 bytes. The view keeps the real size
    // of 13, so the padding is not seen by the verifier.
    storage_.resize((bytes.size() + 7) / 8);
    if (!bytes.empty()) std::memcpy(storage_.data(), bytes.data(), bytes.size());
    view_ = std::span<const std::byte>(reinterpret_cast<const std::byte*>(storage_.data()), bytes.size());
  }
  std::span<const std::byte> bytes() const noexcept { return view_; }

 private:
  std::vector<std::uint64_t> storage_;
  std::span<const std::byte> view_;
};

const std::uint8_t* bytes_of(std::span<const std::byte> bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// The builder must already be finished. It fills its memory from the back, so the pointer marks
// the start of the finished part, and the copy stays valid after the builder is gone or reused.
CommandBytes finished(const flatbuffers::FlatBufferBuilder& builder) {
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  return CommandBytes(data, data + builder.GetSize());
}

}  // namespace bridge_commands_detail

using namespace bridge_commands_detail;

std::optional<BridgeSchema> bridge_schema_named(std::string_view name) {
  if (name == "tws") return BridgeSchema::Tws;
  if (name == "futu") return BridgeSchema::Futu;
  return std::nullopt;
}

std::string_view bridge_schema_name(BridgeSchema schema) { return schema == BridgeSchema::Tws ? "tws" : "futu"; }

// Takes bytes at any address, because the walk loads its words with memcpy and measures alignment
// from the start of the buffer.
std::optional<std::string> walk_bridge_command(BridgeSchema schema, std::span<const std::byte> bytes) {
  // The definitions are only read after the parse, which is done once.
  const Schema& parsed = schema_of(schema);
  Walk walk(bytes_of(bytes), bytes.size());
  return walk.run(*parsed.root);
}

bool library_verifies(BridgeSchema schema, std::span<const std::byte> given) {
  // When called from `check_bridge_command` the bytes are already aligned, so this one only
  // borrows them and makes no second copy.
  const Aligned aligned(given);
  const std::span<const std::byte> bytes = aligned.bytes();
  flatbuffers::Verifier verifier(bytes_of(bytes), bytes.size(), kMaxDepth, kMaxTables, true);
  return schema == BridgeSchema::Tws ? ibcmd::VerifyCommandBuffer(verifier) : futu_cmd::VerifyCommandBuffer(verifier);
}

Result<CheckedCommand, std::string> check_bridge_command(BridgeSchema schema, std::span<const std::byte> given) {
  const Aligned aligned(given);
  const std::span<const std::byte> bytes = aligned.bytes();
  // The walk runs first, on every buffer, so that a refusal carries the name of the failed check
  // and not just a yes or no.
  if (auto refused = walk_bridge_command(schema, bytes)) return std::move(*refused);
  // The walk follows the library step for step; should they ever part, the
  // library's refusal still holds.
  if (!library_verifies(schema, bytes)) return std::string("the command does not pass the FlatBuffers verifier");
  CheckedCommand checked;
  // The generated accessors follow offsets without checking them, so this read must stay below
  // both checks.
  if (schema == BridgeSchema::Tws) {
    checked.type = static_cast<std::int8_t>(ibcmd::GetCommand(bytes.data())->type());
  } else {
    // The value is kept as a signed byte: 200 becomes -56.
    checked.type = static_cast<std::int8_t>(futu_cmd::GetCommand(bytes.data())->type_());
  }
  checked.type_text = command_type_text(schema, checked.type);
  return checked;
}

// Takes no lock, since it only looks the value up among the parsed definitions. A value without a
// name is no error and gives the "<UNKNOWN v>" form.
std::string command_type_text(BridgeSchema schema, std::int8_t type) {
  const Schema& parsed = schema_of(schema);
  if (parsed.command_type != nullptr) {
    if (const flatbuffers::EnumVal* value = parsed.command_type->ReverseLookup(type, false)) return value->name;
  }
  return "<UNKNOWN " + std::to_string(static_cast<int>(type)) + ">";
}

CommandBytes tws_plain_command(std::int8_t type, std::int32_t req_id) {
  flatbuffers::FlatBufferBuilder builder(64);
  ibcmd::CommandBuilder command(builder);
  // The builder does not store a scalar equal to its schema default; a reader gets the default
  // back.
  command.add_type(static_cast<ibcmd::CmdType>(type));
  command.add_req_id(req_id);
  builder.Finish(command.Finish());
  return finished(builder);
}

CommandBytes tws_search_stocks_command(std::string_view search) {
  flatbuffers::FlatBufferBuilder builder(64 + search.size());
  // The string must be written before the command table is opened, since a FlatBufferBuilder
  // cannot write another object while a table is under construction.
  const auto text = builder.CreateString(search.data(), search.size());
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::SearchStocks);
  command.add_stk_search(text);
  builder.Finish(command.Finish());
  return finished(builder);
}

CommandBytes tws_tick_by_tick_command(std::int32_t req_id, const TwsTickContract& contract, std::string_view tick_type) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto text = [&builder](std::string_view value) { return builder.CreateString(value.data(), value.size()); };
  // An absent value gives a null offset, which is not added to the table below. A value that is
  // present but empty is still written, as an empty string.
  const auto optional_text = [&text](const std::optional<std::string>& value) {
    return value ? text(*value) : flatbuffers::Offset<flatbuffers::String>();
  };
  const auto symbol = text(contract.symbol);
  const auto currency = text(contract.currency);
  const auto exchange = text(contract.exchange);
  const auto primary = text(contract.primary_exchange);
  const auto trading_class = optional_text(contract.trading_class);
  const auto month = optional_text(contract.last_trade_date_or_contract_month);
  const auto multiplier = optional_text(contract.multiplier);
  // From here to `Finish` the contract table is open, which is why all its strings were created
  // above.
  ibcmd::ContractArgBuilder contract_arg(builder);
  contract_arg.add_conid(contract.conid);
  contract_arg.add_symbol(symbol);
  contract_arg.add_sec_type(static_cast<ibcmd::SecType>(contract.sec_type));
  contract_arg.add_currency(currency);
  contract_arg.add_exchange(exchange);
  contract_arg.add_primary_exchange(primary);
  if (contract.trading_class) contract_arg.add_trading_class(trading_class);
  if (contract.last_trade_date_or_contract_month) contract_arg.add_last_trade_date_or_contract_month(month);
  if (contract.multiplier) contract_arg.add_multiplier(multiplier);
  const auto contract_offset = contract_arg.Finish();
  // The tick type's string is an argument, so it is written before this call opens its own table.
  // Both argument tables must be complete before the command that refers to them begins.
  const auto tick = ibcmd::CreateTickByTickArg(builder, text(tick_type), 0, false);
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::ReqTickByTickData);
  command.add_req_id(req_id);
  command.add_contract(contract_offset);
  command.add_tick_by_tick(tick);
  builder.Finish(command.Finish());
  return finished(builder);
}

CommandBytes futu_plain_command(std::int8_t type, std::int32_t req_id) {
  flatbuffers::FlatBufferBuilder builder(64);
  futu_cmd::CommandBuilder command(builder);
  // Going through the unsigned byte undoes the signed form used for types elsewhere: -56 becomes
  // 200 again.
  command.add_type_(static_cast<futu_cmd::CmdType>(static_cast<std::uint8_t>(type)));
  command.add_req_id(req_id);
  builder.Finish(command.Finish());
  return finished(builder);
}

CommandBytes futu_sub_quote_command(std::int32_t req_id, std::uint8_t market, std::string_view code,
                                    std::uint8_t sub_type) {
  flatbuffers::FlatBufferBuilder builder(128 + code.size());
  const auto code_text = builder.CreateString(code.data(), code.size());
  // Built from the inside out, because each object stores the offset of one already written: code,
  // security, the two vectors, the argument table, then the command.
  const auto security = futu_cmd::CreateSecurityArg(builder, static_cast<futu_cmd::QotMarket>(market), code_text);
  const auto securities = builder.CreateVector(&security, 1);
  const auto sub_types = builder.CreateVector(&sub_type, 1);
  const auto sub = futu_cmd::CreateSubQuoteArg(builder, securities, sub_types);
  futu_cmd::CommandBuilder command(builder);
  command.add_type_(futu_cmd::CmdType::SubQuote);
  command.add_req_id(req_id);
  command.add_sub_quote(sub);
  builder.Finish(command.Finish());
  return finished(builder);
}

// An exact list: any other value, unknown ones included, gives false. A new command type that
// moves money has to be added here too.
bool tws_command_moves_money(std::int8_t type) {
  return type == tws_cmd_type::kPlaceOrder || type == tws_cmd_type::kCancelOrder ||
         type == tws_cmd_type::kReqFuturesMarginPreview;
}

CommandBytes encode_command_text(BridgeSchema schema, std::string_view json) {
  Schema& parsed = schema_of(schema);
  // Held until the function returns. `error_` and `builder_` belong to the shared parser and the
  // next parse overwrites them, so both the exception text and the returned bytes are copied out
  // under the lock.
  std::lock_guard held(parsed.mutex);
  const std::string source(json);
  if (!parsed.parser.ParseJson(source.c_str())) throw std::invalid_argument(parsed.parser.error_);
  return finished(parsed.parser.builder_);
}

std::string command_text(BridgeSchema schema, std::span<const std::byte> bytes) {
  // The check must come first, because GenerateText follows the buffer's offsets without verifying
  // them. It takes no lock itself, so it can run before the mutex is held.
  auto checked = check_bridge_command(schema, bytes);
  if (!checked) throw std::invalid_argument(checked.error());
  Schema& parsed = schema_of(schema);
  std::lock_guard held(parsed.mutex);
  const Aligned aligned(bytes);
  std::string text;
  if (!flatbuffers::GenerateText(parsed.parser, aligned.bytes().data(), &text)) {
    throw std::invalid_argument("the command cannot be written as text");
  }
  // flatc writes a float that is not finite as nan or inf, which JSON has
  // no word for: such a text is given as flatc wrote it.
  const auto parsed_text = nlohmann::ordered_json::parse(text, nullptr, false);
  return parsed_text.is_discarded() ? text : parsed_text.dump();
}

}  // namespace quenlor::app
