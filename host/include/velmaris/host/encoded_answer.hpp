// Answers written once as compact JSON text (large query results): the whole envelope
// {"ok":<value>} in a byte buffer, carried in the answer's value as a binary value of its own
// subtype. A caller that sends answers on as text (the web view) takes them as they are through
// dispatch_text_encoded; for every other caller the dispatcher reads them back into a value
// before they are handed over, so no other code ever meets one.
#pragma once
#include <cstdint>
#include <string>

#include "velmaris/base/json_text.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::host {

inline constexpr std::uint64_t kEncodedAnswerSubtype = 0x766d;  // "vm"

// An ok answer whose value `write` appends to the text as compact JSON.
template <class F>
Answer encoded_answer(F write) {
  JsonText text;
  append_raw(text, "{\"ok\":");
  write(text);
  text.push_back('}');
  return Answer{true, Json::binary(std::move(text), kEncodedAnswerSubtype)};
}

inline bool is_encoded(const Answer& a) {
  return a.ok && a.value.is_binary() && a.value.get_binary().has_subtype() &&
         a.value.get_binary().subtype() == kEncodedAnswerSubtype;
}

// The envelope's text, moved out of an encoded answer.
inline JsonText take_encoded(Answer& a) { return std::move(static_cast<JsonText&>(a.value.get_binary())); }

// Reads an encoded answer back into its value; any other answer is left as it is. An envelope
// that does not read (never written by encoded_answer) throws vm::JsonError.
void decode_answer(Answer& answer);

// dispatch_text for a caller that sends answers on as text: encoded answers reach it unread.
bool dispatch_text_encoded(AppContext& app, std::string name, std::string text, const CallOrigin& origin,
                           Responder respond);

}  // namespace vm::host
