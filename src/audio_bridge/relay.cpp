/*
 * Grants leases on cloud media bundles, hides resource names behind aliases and rewrites HLS
 * playlists to point at them. The relay needs a token from set_auth before open succeeds, and it
 * keeps only weak references, so a lease lives as long as its holders. Faults and revocations both
 * end in tell, which lets one callback through per lease. The relay's mutex guards the token, the
 * generation and the lease table, while a lease has separate mutexes for its reason, fault,
 * aliases and playlists.
 */
#include "audio_bridge/relay.hpp"

#include <algorithm>
#include <vector>

#include "velmaris/base/log.hpp"
#include "velmaris/base/uuid.hpp"

namespace vm::native_audio_relay {

namespace {

using audio::AudioError;
using audio::AudioErrorCode;

AudioError unauthorized_error(const char* m) { return {AudioErrorCode::MediaUnauthorized, m}; }
AudioError decode_error(const char* m) { return {AudioErrorCode::DecodeFailed, m}; }

// Spelled out as ASCII ranges, so the result does not depend on the locale and the bytes of
// accented letters are refused.
bool id_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

AudioError disconnected() {
  return unauthorized_error("Vous êtes déconnecté. Reconnectez-vous pour lire le média en ligne.");
}
AudioError unauthorized() {
  return unauthorized_error("L\u2019accès au média en ligne a expiré. Reconnectez-vous puis réessayez.");
}
AudioError forbidden() {
  return unauthorized_error(
      "Votre compte n\u2019a pas accès à ce média en ligne. Vérifiez vos droits sur ce projet auprès de son "
      "propriétaire.");
}
AudioError failed() { return decode_error("Le média en ligne est indisponible. Vérifiez votre connexion puis réessayez."); }
AudioError gone() { return decode_error("Le média en ligne a été remplacé ou supprimé. Rouvrez le projet."); }
AudioError server_unavailable() {
  return decode_error("Le serveur du média en ligne est indisponible. Réessayez dans quelques instants.");
}
AudioError no_answer() {
  return decode_error("Le média en ligne ne répond pas. Vérifiez votre connexion puis réessayez.");
}

bool is_relay_id(std::string_view id) {
  return !id.empty() && id.size() <= 160 && std::all_of(id.begin(), id.end(), [](char c) { return id_byte(c); });
}

bool is_resource_name(std::string_view name) {
  // Together with the byte test below, this limits names to a single plain component: seg_01.ts
  // passes, while a/b.ts fails on the slash and a..ts on the double dot.
  if (name.empty() || name.size() > 240 || name.find("..") != std::string_view::npos || name.front() == '.')
    return false;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return id_byte(c) || c == '.'; })) return false;
  for (std::string_view ext : {".m3u8", ".ts", ".m4s", ".mp4", ".aac", ".key"})
    if (name.ends_with(ext)) return true;
  return false;
}

// --- RelayLease ----------------------------------------------------------------------------

RelayLease::RelayLease(std::string session, std::string project, std::string media, OnFault on_fault)
    : session_(std::move(session)), project_(std::move(project)), media_(std::move(media)), on_fault_(std::move(on_fault)) {}

std::optional<AudioError> RelayLease::check() const {
  // The usual case costs one atomic read and no lock. Once inactive, a lease ended by deactivate
  // has no stored reason and gives the expired message.
  if (active_.load()) return std::nullopt;
  std::lock_guard<std::mutex> l(reason_mutex_);
  if (reason_) return reason_;
  return unauthorized();
}

std::optional<AudioError> RelayLease::fault() const {
  std::lock_guard<std::mutex> l(fault_mutex_);
  return fault_;
}

void RelayLease::tell(AudioError error) {
  // The swap makes the callback run once even when several streams fail together.
  if (notified_.exchange(true)) return;
  // The callback is optional. As report and revoke share the flag, a revoke that follows a
  // reported fault stores its reason without a second call.
  if (on_fault_) on_fault_(std::move(error));
}

void RelayLease::report(AudioError error) {
  {
    // Only the first fault is kept. The lease stays active, so check still passes after a report.
    // The lock is dropped before tell, so the callback may call fault without deadlock.
    std::lock_guard<std::mutex> l(fault_mutex_);
    if (!fault_) fault_ = error;
  }
  tell(std::move(error));
}

void RelayLease::revoke(AudioError error) {
  // The exchange lets one caller through. After an earlier revoke or a deactivate, nothing is
  // stored and nobody is called, so closing a player does not look like a fault.
  if (!active_.exchange(false)) return;
  {
    std::lock_guard<std::mutex> l(reason_mutex_);
    reason_ = error;
  }
  tell(std::move(error));
}

audio::Result<audio::RelayInput> RelayLease::register_resource(std::string_view project, std::string_view name,
                                                               uint16_t port) {
  if (auto refused = check()) return *refused;
  if (project != project_ || !is_resource_name(name)) return unauthorized();
  std::string alias;
  {
    // One lock covers the search and both insertions, so two streams asking for the same name at
    // once get the same alias and the two maps stay mirror images.
    std::lock_guard<std::mutex> l(aliases_mutex_);
    const std::string key(name);
    if (auto it = alias_of_.find(key); it != alias_of_.end()) {
      alias = it->second;
    } else {
      // The limit touches new names only; a name that already has an alias keeps working when the
      // table is full.
      if (aliases_.size() >= kMaxAliases) return failed();
      // The extension is kept, so init.mp4 becomes a UUID followed by .mp4. The dot is sure to
      // exist because is_resource_name requires a known extension.
      alias = uuid_v7() + std::string(name.substr(name.rfind('.')));
      aliases_.emplace(alias, key);
      alias_of_.emplace(key, alias);
    }
  }
  return audio::RelayInput::create(port, session_, alias);
}

std::optional<std::string> RelayLease::upstream(const std::string& alias) const {
  std::lock_guard<std::mutex> l(aliases_mutex_);
  auto it = aliases_.find(alias);
  if (it == aliases_.end()) return std::nullopt;
  return it->second;
}

audio::Result<std::string> RelayLease::rewrite(std::string_view text, uint16_t port) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // Checked after leading byte-order marks are removed. An empty body or an error page sent in
  // place of a playlist fails here.
  if (text.size() < 7 || !text.starts_with("#EXTM3U")) return failed();

  auto relay_url = [&](std::string_view uri) -> audio::Result<std::string> {
    // Each reference must pass is_resource_name, so an absolute URL or a name with a query is
    // refused, and one refusal fails the whole playlist.
    auto input = register_resource(project_, uri, port);
    if (!input) return std::move(input).error();
    return input->url();
  };

  std::string out;
  // Relay URLs are usually longer than the names they replace; the extra half only saves
  // reallocations.
  out.reserve(text.size() + text.size() / 2);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    // Trimming also drops the carriage return, so CRLF input comes out with plain newlines. A
    // blank line stays as a bare newline, and a last line without one gains it.
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = next;
    if (line.empty()) {
    } else if (line.front() == '#') {
      // Copies the tag and swaps each quoted URI. In #EXT-X-MAP:URI="init.mp4" the match is at 11
      // and the quotes at 15 and 24: characters 0 to 15 are copied, the URL and a quote follow,
      // and the search resumes at 25.
      size_t from = 0;
      for (;;) {
        const size_t at = line.find("URI=", from);
        if (at == std::string_view::npos) {
          out.append(line.substr(from));
          break;
        }
        const size_t open = at + 4;
        // An unquoted or unclosed URI fails the playlist; copied as it stands, it would bypass the
        // relay.
        if (open >= line.size() || line[open] != '"') return failed();
        const size_t close = line.find('"', open + 1);
        if (close == std::string_view::npos) return failed();
        auto url = relay_url(line.substr(open + 1, close - open - 1));
        if (!url) return std::move(url).error();
        out.append(line.substr(from, open + 1 - from));
        out.append(*url);
        out.push_back('"');
        from = close + 1;
      }
    } else {
      // In a playlist, a line that is neither blank nor a tag is itself a reference.
      auto url = relay_url(line);
      if (!url) return std::move(url).error();
      out.append(*url);
    }
    out.push_back('\n');
  }
  return out;
}

std::optional<std::string> RelayLease::cached_playlist(const std::string& name) const {
  std::lock_guard<std::mutex> l(playlists_mutex_);
  auto it = playlists_.find(name);
  if (it == playlists_.end()) return std::nullopt;
  return it->second;
}

void RelayLease::cache_playlist(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> l(playlists_mutex_);
  // Nothing is evicted: a playlist that would exceed the budget is simply not kept, and later
  // cached_playlist calls for it find nothing. A total exactly on the limit is accepted.
  if (playlists_.count(name) || playlist_bytes_ + bytes.size() > kMaxCachedPlaylistBytes) return;
  playlist_bytes_ += bytes.size();
  playlists_.emplace(name, bytes);
}

// --- MediaRelay ----------------------------------------------------------------------------

namespace {
std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

MediaRelay::MediaRelay(std::string base, RelayTimings timings)
    : base_(without_trailing_slash(std::move(base))), timings_(timings) {}

std::optional<std::string> MediaRelay::token() const {
  std::lock_guard<std::mutex> l(mutex_);
  return token_;
}

uint64_t MediaRelay::generation() const {
  std::lock_guard<std::mutex> l(mutex_);
  return generation_;
}

void MediaRelay::set_auth(std::optional<std::string> token) {
  // Done before the comparison, so an empty text and no token are equal and a repeated sign-out
  // returns early.
  if (token && token->empty()) token.reset();
  std::vector<SharedLease> kept;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (token == token_) return;
    token_ = std::move(token);
    if (token_) return;  // a new token keeps every lease; a 401 for the old one retries
    // Reached only when a token gives way to none, so the generation does not move on a first
    // sign-in or a token change.
    ++generation_;
    // Strong references are taken under the lock so that the leases survive until they are revoked
    // below, after the table has been cleared.
    for (auto& [session, weak] : leases_)
      if (auto lease = weak.lock()) kept.push_back(std::move(lease));
    leases_.clear();
  }
  // Callbacks never run under the registry lock.
  if (kept.empty()) return;
  log_info(kLogTarget, std::string(kLogPrefix) + "déconnexion, " + std::to_string(kept.size()) +
                           " lecteur(s) en ligne arrêté(s)");
  for (auto& lease : kept) lease->revoke(disconnected());
}

audio::Result<SharedLease> MediaRelay::open(const std::string& project, const std::string& media,
                                            RelayLease::OnFault on_fault) {
  if (!is_relay_id(project) || !is_relay_id(media)) return unauthorized();
  // The token test and the insertion share this lock with set_auth. A sign-out therefore either
  // finds the new lease in the table and revokes it, or comes first and makes open answer
  // disconnected.
  std::lock_guard<std::mutex> l(mutex_);
  // Entries of dropped leases are removed before counting, so only leases still held use up the 64
  // places.
  std::erase_if(leases_, [](const auto& entry) { return entry.second.expired(); });
  if (leases_.size() >= kMaxLeases) return failed();
  if (!token_) return disconnected();
  std::string session = uuid_v7();
  auto lease = std::make_shared<RelayLease>(session, project, media, std::move(on_fault));
  // The table stores a weak reference; the returned pointer is the owner, and the caller must keep
  // it for the lease to stay findable.
  leases_.emplace(std::move(session), lease);
  return lease;
}

SharedLease MediaRelay::find(const std::string& session) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = leases_.find(session);
  // An unknown session and a lease whose last holder is gone both give null.
  return it == leases_.end() ? nullptr : it->second.lock();
}

size_t MediaRelay::entries() const {
  std::lock_guard<std::mutex> l(mutex_);
  // May include leases already dropped, since open is what prunes them.
  return leases_.size();
}

}  // namespace vm::native_audio_relay
