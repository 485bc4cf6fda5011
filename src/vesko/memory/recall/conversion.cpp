/*
 * Turns stored rollout documents into chat messages and cuts the list to the wanted length. The
 * sort and cursor helpers work on the documents in place, newest first, while
 * rollout_docs_to_messages sorts pointers oldest first and walks them once with a single open AI
 * message as its state. Both recorded forms of a user turn end in push_user_message, which
 * compares a new message with the last one kept, so any open AI message has to be closed before
 * that call. Ids and times come from the document through message_id_of and message_time_of.
 */
#include "vesko/memory/recall/conversion.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <variant>

#include "common/codec/debug_writer.h"
#include "common/utc_text.h"
#include "ordano/model/models_cache.h"
#include "ordano/records/conversation_id.h"

namespace vesko {

namespace {

// The ascending order behind both sorts. Timestamps compare as text, not as parsed times, so
// differently written forms of one instant are not equal here; the sequence decides only when the
// texts match.
bool older(const RolloutItemDocument& a, const RolloutItemDocument& b) {
  if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
  return a.sequence < b.sequence;
}

// The first `n` characters (code points) of a UTF-8 text, or all of it.
std::string_view first_chars(std::string_view text, std::uint64_t n) {
  std::size_t at = 0;
  for (std::uint64_t count = 0; at < text.size() && count < n; ++count) {
    // Steps over one lead byte, then over its continuation bytes (10xxxxxx), so the cut never
    // splits a character. For "héllo" and n = 2, `at` goes 0, 1, 3 and the result is the three
    // bytes of "hé".
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// Tells whether two Human messages record the same turn. An equal client id settles it; otherwise,
// even when the client ids differ, equal raw prompt lengths and equal text over that many
// characters do. What follows the raw prompt may differ, so text added to one of the two forms
// does not defeat the match.
bool repeats(const RecallMessage& last, const RecallMessage& next) {
  if (last.role != MessageRole::Human || !last.metadata || next.role != MessageRole::Human || !next.metadata) {
    return false;
  }
  const auto& a = *last.metadata;
  const auto& b = *next.metadata;
  if (a.client_message_id && b.client_message_id && *a.client_message_id == *b.client_message_id) return true;
  if (a.raw_prompt_length && b.raw_prompt_length && *a.raw_prompt_length == *b.raw_prompt_length) {
    const std::uint64_t n = *a.raw_prompt_length;
    return first_chars(last.text, n) == first_chars(next.text, n);
  }
  return false;
}

}  // namespace

std::string_view message_role_name(MessageRole role) noexcept {
  switch (role) {
    case MessageRole::Human:
      return "Human";
    case MessageRole::AI:
      return "AI";
    case MessageRole::System:
      return "System";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  return "AI";
}

MessageId message_id_of(const RolloutItemDocument& document) {
  MessageId id{};
  if (document.id) {
    std::memcpy(id.data(), document.id->data(), 12);
  } else {
    try {
      const auto session = ordano::ConversationId::from_string(document.session_id);
      std::memcpy(id.data(), session.bytes().data(), 12);
    } catch (const std::invalid_argument&) {
      // Not a UUID: the zero prefix.
    }
  }
  // The cast keeps the low 32 bits, and the shifts fix the byte order on any machine: sequence 258
  // gives the last bytes 0, 0, 1, 2.
  const auto low = static_cast<std::uint32_t>(document.sequence);
  id[12] = static_cast<std::uint8_t>(low >> 24);
  id[13] = static_cast<std::uint8_t>(low >> 16);
  id[14] = static_cast<std::uint8_t>(low >> 8);
  id[15] = static_cast<std::uint8_t>(low);
  return id;
}

// With an unreadable timestamp the result is the clock's time at the call, so converting the same
// document twice can give two different times.
RecallTime message_time_of(const RolloutItemDocument& document) {
  if (const auto at = ordano::parse_rfc3339(document.timestamp)) return *at;
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void sort_rollout_items_desc(std::vector<RolloutItemDocument>& documents) {
  // Swapping the arguments reverses the order and stays a strict ordering; negating `older` would
  // call equal elements unordered both ways and break the sort's precondition.
  std::stable_sort(documents.begin(), documents.end(),
                   [](const RolloutItemDocument& a, const RolloutItemDocument& b) { return older(b, a); });
}

void apply_rollout_cursor(std::vector<RolloutItemDocument>& documents, const std::optional<MessageId>& cursor) {
  if (!cursor) return;
  // Only the ObjectId part of the cursor is compared, not the sequence in its last four bytes. The
  // comparison is `>=`, so the document the cursor was made from is dropped too and does not come
  // back on the next page.
  std::erase_if(documents, [&](const RolloutItemDocument& d) {
    return d.id && std::memcmp(d.id->data(), cursor->data(), 12) >= 0;
  });
}

// Makes a Human message from a message item, or nothing when it is not a user's typed prompt. The
// mark of a prompt is an input text with a raw prompt length; the first such part supplies the
// metadata, but all input texts go into the message.
std::optional<RecallMessage> response_user_message(const RolloutItemDocument& document, const std::string& role,
                                                   const std::vector<ordano::ContentItem>& content) {
  if (role != "user" || content.empty()) return std::nullopt;
  const ordano::ContentMetadata* metadata = nullptr;
  for (const auto& part : content) {
    const auto* text = std::get_if<ordano::ContentItem::InputText>(&part.value);
    if (text && text->metadata && text->metadata->raw_prompt_length) {
      metadata = &*text->metadata;
      break;
    }
  }
  if (!metadata) return std::nullopt;
  RecallMessage message;
  bool first = true;
  for (const auto& part : content) {
    if (const auto* text = std::get_if<ordano::ContentItem::InputText>(&part.value)) {
      // The separator depends on `first`, not on the text being empty, so an empty first part
      // still gets its newline before the second.
      if (!first) message.text.push_back('\n');
      message.text += text->text;
      first = false;
    } else if (const auto* image = std::get_if<ordano::ContentItem::InputImage>(&part.value)) {
      // The first image wins; later ones are ignored.
      if (!message.image_url) message.image_url = image->image_url;
    }
  }
  if (!message.image_url && message.text.empty()) return std::nullopt;
  message.role = MessageRole::Human;
  message.metadata = *metadata;
  message.id = message_id_of(document);
  message.timestamp = message_time_of(document);
  return message;
}

// Looks at the last message only, and the earlier copy stays. The same prompt sent again after an
// AI answer is therefore kept as a new turn.
void push_user_message(std::vector<RecallMessage>& messages, RecallMessage message) {
  if (!messages.empty() && repeats(messages.back(), message)) return;
  messages.push_back(std::move(message));
}

std::vector<RecallMessage> rollout_docs_to_messages(const std::vector<RolloutItemDocument>& documents,
                                                    std::size_t limit) {
  if (limit == 0) return {};
  // Pointers are sorted so that the documents are neither copied nor reordered; they point into
  // `documents`, which must stay unchanged during the walk.
  std::vector<const RolloutItemDocument*> order;
  order.reserve(documents.size());
  for (const auto& d : documents) order.push_back(&d);
  std::stable_sort(order.begin(), order.end(),
                   [](const RolloutItemDocument* a, const RolloutItemDocument* b) { return older(*a, *b); });

  std::vector<RecallMessage> messages;
  std::optional<RecallMessage> open;
  const auto close = [&] {
    if (open) messages.push_back(std::move(*open));
    // Moving out of the optional leaves it engaged, so without the reset the next agent message
    // would be appended to a moved-from value.
    open.reset();
  };
  for (const RolloutItemDocument* d : order) {
    if (const auto* response = std::get_if<ordano::ResponseItem>(&d->item.value)) {
      if (const auto* message = std::get_if<ordano::ResponseItem::Message>(&response->value)) {
        if (auto user = response_user_message(*d, message->role, message->content)) {
          close();
          push_user_message(messages, std::move(*user));
        }
        // A message item that is no user prompt passes without closing the AI message: agent texts
        // "a" and "b" with such an item between them still give "ab".
        continue;
      }
      close();
      continue;
    }
    if (const auto* event = std::get_if<ordano::EventMsg>(&d->item.value)) {
      if (const auto* agent = std::get_if<ordano::AgentMessageEvent>(&event->value)) {
        if (open) {
          open->text += agent->message;
        } else {
          open.emplace();
          open->role = MessageRole::AI;
          open->text = agent->message;
        }
        // Set on each merged event, so the message ends up with the id and time of its last piece.
        open->id = message_id_of(*d);
        open->timestamp = message_time_of(*d);
        continue;
      }
      if (const auto* user = std::get_if<ordano::UserMessageEvent>(&event->value)) {
        // Skipped before close(), so such an event does not split a running AI message.
        if (!user->metadata || !user->metadata->raw_prompt_length) continue;
        close();
        RecallMessage human;
        human.role = MessageRole::Human;
        human.text = user->message;
        if (user->images && !user->images->empty()) human.image_url = user->images->front();
        human.metadata = user->metadata;
        human.id = message_id_of(*d);
        human.timestamp = message_time_of(*d);
        push_user_message(messages, std::move(human));
        continue;
      }
    }
    close();
  }
  close();

  const std::size_t m = messages.size();
  if (m <= limit) return messages;
  // Example with m = 7 and limit = 3: start is 4. A Human message at 5 moves it there and two
  // messages remain; with none from 4 on, a Human message at 2 is taken and five remain, more than
  // the limit. With no Human message at all, start stays 4.
  std::size_t start = m - limit;
  const auto is_human = [&](std::size_t i) { return messages[i].role == MessageRole::Human; };
  std::size_t at = start;
  while (at < m && !is_human(at)) ++at;
  if (at < m) {
    start = at;
  } else {
    // The test runs before the decrement takes effect, so the loop visits start - 1 down to 0
    // without the unsigned index wrapping.
    for (std::size_t i = start; i-- > 0;) {
      if (is_human(i)) {
        start = i;
        break;
      }
    }
  }
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(start));
  return messages;
}

// Builds the text by hand, with absent values as None and present ones as Some(...). Of the URI
// annotations only the number is written, not their content.
std::string debug_messages(const std::vector<RecallMessage>& messages) {
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (i > 0) out += ", ";
    out += "RecallMessage { id: ";
    out += ordano::ConversationId(m.id).to_string();
    out += ", text: ";
    quenlor::codec::append_debug_text(out, m.text);
    out += ", role: ";
    out += message_role_name(m.role);
    out += ", timestamp: ";
    quenlor::append_rfc3339_utc(out, m.timestamp);
    out += ", image_url: ";
    if (m.image_url) {
      out += "Some(";
      quenlor::codec::append_debug_text(out, *m.image_url);
      out += ")";
    } else {
      out += "None";
    }
    out += ", metadata: ";
    if (m.metadata) {
      out += "Some(ContentMetadata { raw_prompt_length: ";
      out += m.metadata->raw_prompt_length ? "Some(" + std::to_string(*m.metadata->raw_prompt_length) + ")" : "None";
      out += ", client_message_id: ";
      if (m.metadata->client_message_id) {
        out += "Some(";
        quenlor::codec::append_debug_text(out, *m.metadata->client_message_id);
        out += ")";
      } else {
        out += "None";
      }
      out += ", uri_annotations: ";
      out += m.metadata->uri_annotations ? std::to_string(m.metadata->uri_annotations->size()) + " annotation(s)" : "None";
      out += " })";
    } else {
      out += "None";
    }
    out += " }";
  }
  out += "]";
  return out;
}

}  // namespace vesko
