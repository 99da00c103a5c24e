/*
 * Reports deep links on standard output as short summaries and gets the URL scheme registered with
 * the desktop. start_deep_links hands the registration to the blocking pool, prints the start URLs
 * on the calling thread, then adds an event sink that prints the later ones. Both kinds of URL go
 * through deep_link_summary, which redacts a parsed host before it is printed.
 */
#include "shell/launch/deep_links.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "shell/logging/redaction.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::launch {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The host as the address writes it. The parsed host is lower-cased, which would hide a token
// placed there from the redaction rules (a JSON web token begins "eyJ"): it is redacted in its
// written form, then lower-cased.
std::string logged_host(const std::string& url, const std::string& host) {
  std::string written = host;
  const auto scheme_end = url.find("://");
  if (scheme_end != std::string::npos) {
    const size_t start = scheme_end + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const auto at = url.rfind('@', end - 1);
    const size_t host_start = at != std::string::npos && at >= start ? at + 1 : start;
    std::string candidate = url.substr(host_start, host.size());
    std::string folded = candidate;
    for (char& c : folded) c = lower(c);
    // The written form is used when it differs from the parsed host by ASCII case alone; if the
    // parser changed more than that, the parsed host is redacted instead.
    if (folded == host) written = candidate;
  }
  std::string out = logging::redact_line(written);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

std::string deep_link_summary(const std::vector<std::string>& urls) {
  std::string items;
  for (const auto& u : urls) {
    // An item holds at least "://", so items is empty only before the first URL.
    if (!items.empty()) items += ", ";
    auto parsed = host::parse_url(u);
    std::string scheme = parsed ? parsed->scheme : u.substr(0, u.find(':'));
    items += scheme + "://" + (parsed && parsed->hierarchical ? logged_host(u, parsed->host) : "");
  }
  return std::to_string(urls.size()) + " URL(s) [" + items + "]";
}

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void xdg_mime_fallback() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return;
  SpawnOptions o;
  // The desktop entry is named after the running executable: "/usr/bin/velmaris" gives
  // "velmaris-handler.desktop".
  o.argv = {"xdg-mime", "default", vm::lossy_utf8(exe.filename().string()) + "-handler.desktop", "x-scheme-handler/velmaris"};
  o.capture_stdout = false;
  o.capture_stderr = false;
  try {
    auto child = ChildProcess::spawn(o);
    // A command still running after ten seconds is killed and reaped, so it cannot hold a pool
    // thread any longer or stay behind as a zombie.
    if (!child.wait_for(std::chrono::seconds(10))) child.kill_and_reap();
  } catch (const std::exception&) {
  }
}

}  // namespace

void start_deep_links(host::AppContext& app) {
  // The task keeps a plain pointer, so app must outlive the registration.
  host::AppContext* context = &app;
  app.runtime().spawn_blocking([context] {
    try {
      host::register_deep_link_schemes(*context);
    } catch (const std::exception& e) {
      log_warn("velmaris_lib", std::string("[deep-link] enregistrement de velmaris:// incomplet : ") + e.what());
      xdg_mime_fallback();
    }
  });
  if (auto start = host::current_deep_links(app)) print_line("[deep-link] démarrage : " + deep_link_summary(*start));
  app.events().add_sink([](const host::Event& e) {
    if (e.name != "deep-link://new-url" || !e.payload.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& u : e.payload) {
      // One element that is not a string drops the whole event, so a partial list is not reported.
      if (!u.is_string()) return;
      urls.push_back(u.get<std::string>());
    }
    print_line("[deep-link] reçu : " + deep_link_summary(urls));
  });
}

}  // namespace vm::launch
