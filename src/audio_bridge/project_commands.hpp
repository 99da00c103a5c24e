// The project player's commands: open, register local media, mix plan and envelope changes.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::native_audio_playback {

inline constexpr const char* kInvalidProject = "Projet audio invalide.";
inline constexpr const char* kTooManyMedia = "Trop de médias dans cette demande.";
inline constexpr const char* kProjectClosed = "Ce projet audio a été fermé.";
inline constexpr const char* kNotAProject = "Ce lecteur n’est pas un projet.";

void register_project_commands(host::CommandTable& table);

}  // namespace vm::native_audio_playback
