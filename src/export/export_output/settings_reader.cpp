/*
 * Turns a settings reader's fault into a French sentence naming the field. The start of the
 * fault's text separates a missing field from a bad value, and a bad value is worded by searching
 * that text for the type that was expected.
 */
#include "export/export_output/settings_reader.hpp"

#include <string_view>

namespace vm::export_output {

namespace {

// What the reader expected, said in French.
std::string expected_text(std::string_view reader_text) {
  static const std::pair<const char*, const char*> kExpected[] = {
      {"expected f64", "un nombre est attendu"},
      {"expected f32", "un nombre est attendu"},
      {"expected u64", "un entier positif ou nul est attendu"},
      {"expected u32", "un entier positif ou nul (32 bits) est attendu"},
      {"expected u8", "un entier de 0 à 255 est attendu"},
      {"expected i32", "un entier (32 bits) est attendu"},
      {"expected a string", "un texte est attendu"},
      {"expected a boolean", "vrai ou faux est attendu"},
      {"expected a sequence", "une liste est attendue"},
      {"expected struct", "un objet est attendu"},
  };
  // A substring search, so "expected struct" also matches when a type name follows it. The first
  // entry found wins.
  for (const auto& [needle, text] : kExpected)
    if (reader_text.find(needle) != std::string_view::npos) return text;
  return "valeur illisible";
}

}  // namespace

std::string invalid_setting_text(const std::string& field, const std::string& why) {
  return "Valeur invalide pour « " + field + " » : " + why + ".";
}

std::string setting_error_text(const host::FieldError& e) {
  const std::string_view text = e.what();
  // rfind from position 0 is a prefix test. Without this branch a missing field would fall through
  // to "valeur illisible".
  if (text.rfind("missing field", 0) == 0) return "Réglage manquant : « " + e.path + " ».";
  return invalid_setting_text(e.path, expected_text(text));
}

}  // namespace vm::export_output
