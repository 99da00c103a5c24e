// The set-up's deep-link steps: the scheme registered with the desktop, the start URLs and the
// later ones reported as summaries that carry no token.
#pragma once
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"

namespace vm::launch {

// "{n} URL(s) [{scheme}://{host}, ...]": nothing else of an address (path, query, user) is kept.
std::string deep_link_summary(const std::vector<std::string>& urls);

// Registers the scheme (on the blocking pool; a failure is logged and "xdg-mime default" is run
// as the fallback), prints "[deep-link] démarrage : <summary>" for the start URLs, and prints
// "[deep-link] reçu : <summary>" for each later "deep-link://new-url".
void start_deep_links(host::AppContext& app);

}  // namespace vm::launch
