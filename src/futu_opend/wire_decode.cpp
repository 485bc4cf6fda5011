/*
 * Decodes protobuf wire bytes into a message through reflection, with failure texts that name the
 * field, and encodes messages back to bytes. decode_into fetches a cached lookup table for the
 * message type, then a Decoder reads key after key, finds the field in the table and stores its
 * value, recursing for nested messages. The lock is held just while tables are looked up or built;
 * decoding then follows plain pointers from table to table. When something fails, the deepest call
 * records the reason and each enclosing record adds its field on the way out.
 */
#include "futu_opend/wire_decode.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/codec/utf8.h"

namespace futu_opend {

namespace {

namespace gpb = google::protobuf;
using FD = gpb::FieldDescriptor;

// The values are those of the protobuf encoding, where they fill the low three bits of a key, so
// they must not be renumbered.
enum Wire : std::uint8_t { kVarint = 0, kI64 = 1, kLen = 2, kSGroup = 3, kEGroup = 4, kI32 = 5 };

const char* wire_name(std::uint32_t wire) {
  switch (wire) {
    case kVarint: return "Varint";
    case kI64: return "I64";
    case kLen: return "Len";
    case kSGroup: return "SGroup";
    case kEGroup: return "EGroup";
    case kI32: return "I32";
  }
  return "?";
}

// Gives the wire type of a single, unpacked value. The default covers the int, uint, sint, bool
// and enum types, which all travel as varints.
std::uint8_t wire_of(FD::Type type) {
  switch (type) {
    case FD::TYPE_DOUBLE:
    case FD::TYPE_FIXED64:
    case FD::TYPE_SFIXED64:
      return kI64;
    case FD::TYPE_FLOAT:
    case FD::TYPE_FIXED32:
    case FD::TYPE_SFIXED32:
      return kI32;
    case FD::TYPE_STRING:
    case FD::TYPE_BYTES:
    case FD::TYPE_MESSAGE:
      return kLen;
    case FD::TYPE_GROUP:
      return kSGroup;
    default:
      return kVarint;
  }
}

struct Table;

// One field's facts, copied from the descriptor so that decoding need not ask for them per value.
// `nested` stays null unless the field is a message or group.
struct Entry {
  const FD* field = nullptr;
  FD::Type type = FD::TYPE_INT32;
  std::uint8_t wire = kVarint;
  bool repeated = false;
  bool packable = false;  // a repeated number: read packed too
  const Table* nested = nullptr;
};

// What the decoder needs of one message type, worked out once.
struct Table {
  const gpb::Descriptor* descriptor = nullptr;
  std::vector<Entry> entries;
  std::vector<int> dense;                     // field number -> entry index, -1 for none
  std::unordered_map<std::uint32_t, int> sparse;  // numbers beyond the dense range

  // With fields 1, 2 and 5 the dense list has six places, and 0, 3 and 4 hold -1. Number 7 lies
  // past its end, goes to the map and is not found there either.
  const Entry* find(std::uint32_t number) const {
    if (number < dense.size()) {
      const int at = dense[number];
      return at < 0 ? nullptr : &entries[static_cast<std::size_t>(at)];
    }
    const auto it = sparse.find(number);
    return it == sparse.end() ? nullptr : &entries[static_cast<std::size_t>(it->second)];
  }
};

// Caps the dense list at 1024 places per type. Field numbers can reach 536870911, so a list sized
// by the largest number could be enormous.
constexpr std::uint32_t kDenseLimit = 1024;

class Tables {
 public:
  // The reference is used after the lock is released. That works because tables are complete by
  // then, are not changed later and are not erased.
  const Table& of(const gpb::Descriptor* descriptor) {
    std::lock_guard held(mutex_);
    return build(descriptor);
  }

 private:
  // Under the lock. A table is placed before its nested tables are built, so
  // a message that contains itself finds its own table.
  const Table& build(const gpb::Descriptor* descriptor) {
    if (const auto it = tables_.find(descriptor); it != tables_.end()) return *it->second;
    // Held by pointer so that the table keeps its address when building nested types makes the map
    // grow and rehash.
    auto& table = *tables_.emplace(descriptor, std::make_unique<Table>()).first->second;
    table.descriptor = descriptor;
    table.entries.resize(static_cast<std::size_t>(descriptor->field_count()));
    std::uint32_t dense_size = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const auto number = static_cast<std::uint32_t>(descriptor->field(i)->number());
      if (number < kDenseLimit && number + 1 > dense_size) dense_size = number + 1;
    }
    // Uses -1 for a gap because 0 is a valid entry index.
    table.dense.assign(dense_size, -1);
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FD* field = descriptor->field(i);
      Entry& entry = table.entries[static_cast<std::size_t>(i)];
      entry.field = field;
      entry.type = field->type();
      entry.wire = wire_of(field->type());
      entry.repeated = field->is_repeated();
      entry.packable = field->is_repeated() && field->is_packable();
      const auto number = static_cast<std::uint32_t>(field->number());
      if (number < kDenseLimit) {
        table.dense[number] = i;
      } else {
        table.sparse.emplace(number, i);
      }
    }
    // A separate pass, run when the entries are complete. For a type that contains itself, build()
    // returns a table whose nested pointers are still being filled; that is enough, as just its
    // address is taken here.
    for (auto& entry : table.entries) {
      if (entry.type == FD::TYPE_MESSAGE || entry.type == FD::TYPE_GROUP) {
        entry.nested = &build(entry.field->message_type());
      }
    }
    return table;
  }

  // Not recursive, so build() must call itself and not of(), which would lock again.
  std::mutex mutex_;
  std::unordered_map<const gpb::Descriptor*, std::unique_ptr<Table>> tables_;
};

Tables& tables() {
  static Tables instance;
  return instance;
}

struct Failure {
  std::string reason;
  // (record, field) being decoded, innermost first.
  std::vector<std::pair<const gpb::Descriptor*, const FD*>> path;
};

// The read methods take `p` by reference and move it past what they consumed. They return false
// after recording a reason, and the callers stop at once.
class Decoder {
 public:
  explicit Decoder(Failure& failure) : failure_(failure) {}

  // Decodes the fields in [p, end) into `message`.
  bool fields(const std::uint8_t* p, const std::uint8_t* end, gpb::Message& message, const Table& table, int depth) {
    const gpb::Reflection* reflection = message.GetReflection();
    while (p < end) {
      std::uint32_t wire = 0;
      std::uint32_t number = 0;
      if (!key(p, end, wire, number)) return false;
      const Entry* entry = table.find(number);
      if (entry == nullptr) {
        // No group is open at this level, so an end tag has nothing to close.
        if (wire == kEGroup) return fail("unexpected end group tag");
        if (!skip(p, end, wire, number, depth)) return false;
        continue;
      }
      if (!field(p, end, wire, *entry, message, *reflection, depth)) {
        // Added while the calls unwind, which is why the path starts with the innermost field.
        // Failures in a key or an unknown field add no entry of their own.
        failure_.path.emplace_back(table.descriptor, entry->field);
        return false;
      }
    }
    return true;
  }

 private:
  // Returns false so that a caller can record the reason and leave in one statement.
  bool fail(std::string reason) {
    failure_.reason = std::move(reason);
    return false;
  }

  // Seven bits per byte, lowest group first, with the top bit meaning that more follow: AC 02
  // gives 44 + (2 << 7) = 300.
  bool varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (p >= end) return fail("invalid varint");
      const std::uint8_t byte = *p++;
      // Nine bytes supply 63 bits, so the tenth may add just bit 63. A larger byte would overflow
      // 64 bits or announce an eleventh byte.
      if (i == 9 && byte > 1) return fail("invalid varint");
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) {
        out = value;
        return true;
      }
    }
    return fail("invalid varint");
  }

  // Splits a key into wire type and field number: 0x1A is 26, so wire 2 (Len) and number 3. Wire
  // types 6 and 7 and field number 0 are refused.
  bool key(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& wire, std::uint32_t& number) {
    std::uint64_t raw = 0;
    if (!varint(p, end, raw)) return false;
    if (raw > 0xFFFFFFFFu) return fail("invalid key value: " + std::to_string(raw));
    wire = static_cast<std::uint32_t>(raw & 7);
    if (wire > kI32) return fail("invalid wire type value: " + std::to_string(wire));
    number = static_cast<std::uint32_t>(raw >> 3);
    if (number == 0) return fail("invalid tag value: 0");
    return true;
  }

  bool length(const std::uint8_t*& p, const std::uint8_t* end, std::size_t& out) {
    std::uint64_t len = 0;
    if (!varint(p, end, len)) return false;
    // Compared with the bytes left before `p` is moved, so a huge length can neither be cut by the
    // cast nor push the pointer past the end.
    if (len > static_cast<std::uint64_t>(end - p)) return fail("buffer underflow");
    out = static_cast<std::size_t>(len);
    return true;
  }

  bool fixed(const std::uint8_t*& p, const std::uint8_t* end, std::size_t size, std::uint64_t& out) {
    if (static_cast<std::size_t>(end - p) < size) return fail("buffer underflow");
    std::uint64_t value = 0;
    // Assembles the bytes lowest first, whatever the host's byte order: 01 02 00 00 gives 513.
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    p += size;
    out = value;
    return true;
  }

  // Skips the value of an unknown field (a group up to its matching end).
  bool skip(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t wire, std::uint32_t number, int depth) {
    std::uint64_t ignored = 0;
    switch (wire) {
      case kVarint: return varint(p, end, ignored);
      case kI64: return fixed(p, end, 8, ignored);
      case kI32: return fixed(p, end, 4, ignored);
      case kLen: {
        std::size_t len = 0;
        if (!length(p, end, len)) return false;
        p += len;
        return true;
      }
      case kSGroup: {
        // Each nested group uses up one level of depth, so deeply nested unknown data cannot
        // exhaust the stack.
        if (depth <= 0) return fail("recursion limit reached");
        for (;;) {
          if (p >= end) return fail("buffer underflow");
          std::uint32_t inner_wire = 0;
          std::uint32_t inner_number = 0;
          if (!key(p, end, inner_wire, inner_number)) return false;
          if (inner_wire == kEGroup) {
            // A group ends at the end tag with its own field number; an end tag with another
            // number is an error.
            if (inner_number != number) return fail("unexpected end group tag");
            return true;
          }
          if (!skip(p, end, inner_wire, inner_number, depth - 1)) return false;
        }
      }
      default: return fail("unexpected end group tag");
    }
  }

  bool wrong_wire(std::uint32_t got, std::uint32_t want) {
    return fail(std::string("invalid wire type: ") + wire_name(got) + " (expected " + wire_name(want) + ")");
  }

  bool field(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t wire, const Entry& entry,
             gpb::Message& message, const gpb::Reflection& reflection, int depth) {
    // A repeated number may come packed in one block or as single values, and both are taken. A
    // block of three bytes, 01 AC 02, adds 1 and 300; an empty block adds nothing.
    if (entry.packable && wire == kLen) {
      std::size_t len = 0;
      if (!length(p, end, len)) return false;
      const std::uint8_t* stop = p + len;
      while (p < stop) {
        // Bounded by the block's end, not the buffer's, so a number cut off by the block fails and
        // does not read into the next field.
        if (!scalar(p, stop, entry, message, reflection)) return false;
      }
      return true;
    }
    if (wire != entry.wire) return wrong_wire(wire, entry.wire);
    switch (entry.type) {
      case FD::TYPE_MESSAGE: {
        std::size_t len = 0;
        if (!length(p, end, len)) return false;
        if (depth <= 0) return fail("recursion limit reached");
        // A non-repeated message that appears twice is merged, because MutableMessage returns the
        // one already there. A repeated one gets a new element each time.
        gpb::Message* inner =
            entry.repeated ? reflection.AddMessage(&message, entry.field) : reflection.MutableMessage(&message, entry.field);
        const std::uint8_t* stop = p + len;
        if (!fields(p, stop, *inner, *entry.nested, depth - 1)) return false;
        // fields() works on its own copy of the pointer, so the caller's position has to be moved
        // past the record here.
        p = stop;
        return true;
      }
      case FD::TYPE_GROUP:
        // Groups are not part of any message here; one that appears is
        // refused rather than decoded by half-supported rules.
        return fail("unexpected end group tag");
      case FD::TYPE_STRING:
      case FD::TYPE_BYTES: {
        std::size_t len = 0;
        if (!length(p, end, len)) return false;
        const std::string_view bytes(reinterpret_cast<const char*>(p), len);
        p += len;
        // Just string fields must be UTF-8; bytes fields take whatever arrives.
        if (entry.type == FD::TYPE_STRING && !quenlor::codec::is_valid_utf8(bytes)) {
          return fail("invalid string value: data is not UTF-8 encoded");
        }
        if (entry.repeated) {
          reflection.AddString(&message, entry.field, std::string(bytes));
        } else {
          reflection.SetString(&message, entry.field, std::string(bytes));
        }
        return true;
      }
      default:
        return scalar(p, end, entry, message, reflection);
    }
  }

  // One number of a scalar field, repeated or not.
  bool scalar(const std::uint8_t*& p, const std::uint8_t* end, const Entry& entry, gpb::Message& message,
              const gpb::Reflection& reflection) {
    std::uint64_t raw = 0;
    switch (entry.wire) {
      case kVarint:
        if (!varint(p, end, raw)) return false;
        break;
      case kI64:
        if (!fixed(p, end, 8, raw)) return false;
        break;
      case kI32:
        if (!fixed(p, end, 4, raw)) return false;
        break;
      default:
        return wrong_wire(kLen, entry.wire);
    }
    const FD* field = entry.field;
    gpb::Message* m = &message;
    const bool add = entry.repeated;
    switch (entry.type) {
      case FD::TYPE_INT32:
      case FD::TYPE_SFIXED32: {
        // Keeps the low 32 bits. A negative int32 is sent as a varint extended to 64 bits, so -1
        // arrives as all ones and its low half is -1 again.
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        add ? reflection.AddInt32(m, field, v) : reflection.SetInt32(m, field, v);
        break;
      }
      case FD::TYPE_SINT32: {
        const auto u = static_cast<std::uint32_t>(raw);
        // Undoes the zigzag code, where the lowest bit holds the sign. For 4 the mask is 0 and the
        // result is 2; for 3 the mask is all ones and 1 turns into -2.
        const auto v = static_cast<std::int32_t>((u >> 1) ^ (~(u & 1) + 1));
        add ? reflection.AddInt32(m, field, v) : reflection.SetInt32(m, field, v);
        break;
      }
      case FD::TYPE_INT64:
      case FD::TYPE_SFIXED64: {
        const auto v = static_cast<std::int64_t>(raw);
        add ? reflection.AddInt64(m, field, v) : reflection.SetInt64(m, field, v);
        break;
      }
      case FD::TYPE_SINT64: {
        // The same in 64 bits: raw 1 gives 0 xor all ones, which is -1.
        const auto v = static_cast<std::int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
        add ? reflection.AddInt64(m, field, v) : reflection.SetInt64(m, field, v);
        break;
      }
      case FD::TYPE_UINT32:
      case FD::TYPE_FIXED32: {
        const auto v = static_cast<std::uint32_t>(raw);
        add ? reflection.AddUInt32(m, field, v) : reflection.SetUInt32(m, field, v);
        break;
      }
      case FD::TYPE_UINT64:
      case FD::TYPE_FIXED64:
        add ? reflection.AddUInt64(m, field, raw) : reflection.SetUInt64(m, field, raw);
        break;
      case FD::TYPE_BOOL:
        add ? reflection.AddBool(m, field, raw != 0) : reflection.SetBool(m, field, raw != 0);
        break;
      case FD::TYPE_DOUBLE: {
        double v;
        // Copies the bit pattern; a cast would convert the integer's numeric value instead.
        std::memcpy(&v, &raw, sizeof v);
        add ? reflection.AddDouble(m, field, v) : reflection.SetDouble(m, field, v);
        break;
      }
      case FD::TYPE_FLOAT: {
        // Narrowed first so that the copy takes the right four bytes on a big-endian host too.
        const auto bits = static_cast<std::uint32_t>(raw);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        add ? reflection.AddFloat(m, field, v) : reflection.SetFloat(m, field, v);
        break;
      }
      case FD::TYPE_ENUM: {
        const auto v = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
        // Takes the plain number, so no enum value descriptor has to be looked up.
        add ? reflection.AddEnumValue(m, field, v) : reflection.SetEnumValue(m, field, v);
        break;
      }
      default:
        break;
    }
    return true;
  }

  Failure& failure_;
};

}  // namespace

// Adds to what `out` already holds and does not clear it. On failure the fields decoded so far
// stay set, so a caller should discard the message. The depth limit counts the levels of nesting
// allowed below the top message.
std::optional<std::string> decode_into(std::string_view bytes, google::protobuf::Message& out) {
  const Table& table = tables().of(out.GetDescriptor());
  Failure failure;
  Decoder decoder(failure);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (decoder.fields(begin, begin + bytes.size(), out, table, kDecodeRecursionLimit)) return std::nullopt;
  std::string text = "failed to decode Protobuf message: ";
  // Prints the path innermost first: a bad field b of Inner, itself field a of Outer, gives
  // "Inner.b: Outer.a: " and then the reason.
  for (const auto& [record, field] : failure.path) {
    text += record->name();
    text += '.';
    text += field->name();
    text += ": ";
  }
  text += failure.reason;
  return text;
}

// Sizes the buffer exactly before writing, so the array call fills it in place. The size is passed
// as an int and must fit one.
std::string encode_message(const google::protobuf::Message& message) {
  std::string out;
  const std::size_t size = message.ByteSizeLong();
  out.resize(size);
  // Partial: a request that leaves a required field unset is sent without
  // it rather than refused (the decoders here never require fields either).
  message.SerializePartialToArray(out.data(), static_cast<int>(size));
  return out;
}

}  // namespace futu_opend
