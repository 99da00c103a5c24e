// Checks an output selection against a device's reported formats and finds the device a
// selection names. Pure functions; the refusals carry the sentence the interface shows.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "velmaris/audio/result.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::audio {

inline constexpr const char* kSelectionUnsupported =
    "Cette combinaison de canaux, fréquence et tampon n’est pas prise en charge.";
inline constexpr const char* kSelectionDisconnected =
    "La sortie choisie est déconnectée. Rebranchez-la ou choisissez une autre sortie.";
inline constexpr const char* kSelectionAmbiguous =
    "Plusieurs appareils partagent cet identifiant. Choisissez une autre sortie.";

// Accepted when one single format carries the channel pair, the rate (the selection's, else
// the device default) and, for a fixed request, the period size.
Status validate_selection(const OutputSelection& selection, const OutputCapabilities& caps);

// Position of the one device whose key equals `key` byte for byte.
Result<size_t> resolve_device_index(const std::vector<std::string>& keys, const std::string& key);

}  // namespace vm::audio
