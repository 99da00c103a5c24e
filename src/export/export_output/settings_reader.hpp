// How the export commands read their settings record: a value of the wrong type, out of range
// or missing is answered in French naming the field ("takes[2].gain"), while the reader's own
// text, which says what it found, goes to the log. The value checks that follow the reading
// word their refusals the same way.
#pragma once
#include <stdexcept>
#include <string>

#include "velmaris/base/log.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::export_output {

// "Valeur invalide pour « {field} » : {why}."
std::string invalid_setting_text(const std::string& field, const std::string& why);
// The French answer for a reader's fault.
std::string setting_error_text(const host::FieldError& e);

// A settings check that failed; what() is the command's answer.
struct SettingError : std::runtime_error {
  SettingError(const std::string& field, const std::string& why) : std::runtime_error(invalid_setting_text(field, why)) {}
};

// inv.read(key, reader), a field's fault answered with setting_error_text (and logged).
template <class F>
auto read_settings(host::Invocation& inv, const char* key, F reader) -> decltype(reader(std::declval<const Json&>())) {
  return inv.read(key, [&](const Json& v) {
    try {
      return reader(v);
    } catch (const host::FieldError& e) {
      log_warn("velmaris::export_settings", "[export] invalid args `" + std::string(key) + "` for command `" +
                                                inv.name() + "`: " + e.path + ": " + e.what());
      throw host::CommandError(setting_error_text(e));
    }
  });
}

}  // namespace vm::export_output
