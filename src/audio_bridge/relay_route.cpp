/*
 * Answers a player's request for one relayed resource by fetching it upstream with the bearer
 * token. serve_resource resolves the session and alias to a lease and an upstream name, then takes
 * one of two paths: a playlist is read whole, rewritten and cached, while a segment is streamed
 * through a Relayed object that resumes a broken body. Both paths go through send, which retries a
 * request until its head arrives and turns bad statuses into a Refusal. The lease can be revoked
 * while a request runs, so it is checked again as the work goes on.
 */
#include "audio_bridge/relay_route.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::native_audio_relay {

namespace {

using std::chrono::milliseconds;

void warn(const std::string& name, const std::string& text) {
  log_warn(kLogTarget, std::string(kLogPrefix) + name + " : " + text);
}

long long ms(milliseconds d) { return static_cast<long long>(d.count()); }

// Rounds up, so 0 means the deadline has really been reached: 0.3 ms left gives 1. A past deadline
// gives 0, not a negative wait.
milliseconds left_until(Clock::time_point deadline) {
  return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// Takes the whole string or nothing: "12" and "+12" give 12, while "", "-1", "12x" and a value
// past 64 bits give nullopt. The plus sign is removed by hand because from_chars does not accept
// one.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Refusal revoked() { return Refusal{Refusal::Kind::Revoked, 401, {}}; }
Refusal failure(audio::AudioError e, int status) { return Refusal{Refusal::Kind::Failed, status, std::move(e)}; }

// For upstream answers that another try would not change. `status` is what the upstream said and
// goes to the log; `answer` is what the player gets. They can differ: a 302 is answered as 502.
Refusal definitive(const std::string& name, long status, int answer, audio::AudioError error) {
  warn(name, "HTTP " + std::to_string(status) + ", " + error.message);
  return failure(std::move(error), answer);
}

// A failure that send may try again. The kind sets the delay and, once send gives up, the result:
// Status ends as 502, the other kinds as 504.
struct Transient {
  enum class Kind { Status, Network, Timeout, ReplacedToken } kind;
  std::string text;
};

std::string upstream_url(const MediaRelay& relay, const RelayLease& lease, const std::string& name) {
  return relay.base() + "/api/v1/projects/" + lease.project() + "/media/proxy/" + lease.media() + "/" + name;
}

void answer_bare(httplib::Response& res, int status) {
  res.status = status;
  res.body.clear();
}

// --- playlists ------------------------------------------------------------------------------

std::variant<std::string, Refusal> playlist(const std::shared_ptr<MediaRelay>& relay, RelayLease& lease,
                                            const std::string& name, Clock::time_point deadline, uint16_t port) {
  // The cache holds the rewritten text, so a hit needs neither a request nor a new rewrite.
  if (auto cached = lease.cached_playlist(name)) return *cached;
  std::string body;
  // Fetches again when the body breaks off, six times at most. Each round has send's own retries
  // inside it, and the one shared deadline bounds them all.
  for (unsigned fetches = 1;; ++fetches) {
    Sent sent = send(*relay, lease, name, deadline, std::nullopt);
    if (auto* r = std::get_if<Refusal>(&sent)) return *r;
    auto& up = *std::get<std::unique_ptr<UpstreamRequest>>(sent);
    auto too_big = [&] {
      warn(name, "playlist trop grande");
      return failure(failed(), 502);
    };
    // Refuses on the declared length before reading the body. An absent or unreadable length
    // passes here, so the sum at each chunk below enforces the same limit.
    if (auto declared = up.header("content-length")) {
      auto n = parse_u64(*declared);
      if (n && *n > kMaxPlaylistBytes) return too_big();
    }
    // A retry starts again from the first byte, so a part kept from the broken fetch would appear
    // twice.
    body.clear();
    std::optional<std::string> reason;
    bool stopped = false, too_slow = false;
    std::string chunk;
    for (;;) {
      const milliseconds left = left_until(deadline);
      if (left.count() == 0) {
        reason = "réception trop lente";
        too_slow = true;
        break;
      }
      TransportError err;
      const auto read = up.next(left, chunk, err);
      if (read == UpstreamRequest::Read::Chunk) {
        if (!lease.active()) {
          stopped = true;
          break;
        }
        if (body.size() + chunk.size() > kMaxPlaylistBytes) return too_big();
        body += chunk;
      } else if (read == UpstreamRequest::Read::End) {
        break;
      } else if (read == UpstreamRequest::Read::TimedOut) {
        reason = "réception trop lente";  // the wait was all the time left
        too_slow = true;
        break;
      } else {
        reason = err.description;
        break;
      }
    }
    // Comes before the retry decision, so a revoked lease ends the request even when the read
    // failed too.
    if (stopped || !lease.active()) return revoked();
    if (!reason) break;
    // A slow read has used up the deadline, so only a broken transfer is worth another fetch.
    if (fetches > 5 || too_slow || Clock::now() >= deadline) {
      warn(name, *reason + ", abandon");
      return failure(no_answer(), 504);
    }
    warn(name, *reason + ", nouvel essai");
  }
  if (!lease.active()) return revoked();
  // Text that is not UTF-8 and text the lease cannot rewrite both end as a 502 with no retry, and
  // neither reaches the cache.
  std::optional<std::string> rewritten;
  if (is_valid_utf8(body)) {
    auto r = lease.rewrite(body, port);
    if (r) rewritten = std::move(*r);
  }
  if (!rewritten) {
    warn(name, "playlist invalide");
    return failure(failed(), 502);
  }
  lease.cache_playlist(name, *rewritten);
  return std::move(*rewritten);
}

// --- segments -------------------------------------------------------------------------------

std::optional<Refusal> segment(const std::shared_ptr<MediaRelay>& relay, const SharedLease& lease,
                               const std::string& name, Clock::time_point deadline, const httplib::Request& req,
                               httplib::Response& res) {
  std::optional<std::string> range;
  if (req.has_header("Range")) range = req.get_header_value("Range");
  Sent sent = send(*relay, *lease, name, deadline, range);
  if (auto* r = std::get_if<Refusal>(&sent)) return *r;
  auto up = std::move(std::get<std::unique_ptr<UpstreamRequest>>(sent));

  const long status = up->status();
  const auto length = up->header("content-length") ? parse_u64(*up->header("content-length")) : std::nullopt;
  // Where the body lies in the whole resource, which Relayed needs in order to resume. A 206 with
  // "bytes 500-999/2000" gives 500 and 999; a 200 of length 2000 gives 0 and 1999. A 206 without a
  // readable Content-Range leaves both empty, and its body cannot be resumed.
  std::optional<uint64_t> offset, last;
  if (status == 206) {
    if (auto cr = content_range(up->header("content-range"))) {
      offset = cr->first;
      last = cr->second;
    }
  } else if (status == 200) {
    offset = 0;
    // An empty body has no last byte, and 0 - 1 would wrap to the largest 64-bit value.
    if (length && *length > 0) last = *length - 1;
  }

  res.status = static_cast<int>(status);
  const std::string type = up->header("content-type").value_or("application/octet-stream");
  if (auto v = up->header("content-range")) res.set_header("Content-Range", *v);
  if (auto v = up->header("accept-ranges")) res.set_header("Accept-Ranges", *v);
  res.set_header("Cache-Control", "no-store");

  // Shared with the provider callback, which runs after this function has returned: its copy keeps
  // the request, the relay and the lease alive until the answer ends.
  auto stream = std::make_shared<Relayed>(std::move(up), offset, last, name, relay, lease);
  // The upstream answer already covers the asked range: the server must not cut it again.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (length) {
    if (*length == 0) {
      res.set_content("", type);
      return std::nullopt;
    }
    res.set_content_provider(static_cast<size_t>(*length), type,
                             [stream](size_t, size_t left, httplib::DataSink& sink) {
                               try {
                                 std::string chunk;
                                 // A body that ends before its declared length is cut off; bytes
                                 // past it (a resumed answer longer than asked) are not passed on.
                                 if (stream->chunk(chunk) != Relayed::Outcome::Chunk) return false;
                                 return sink.write(chunk.data(), std::min(chunk.size(), left));
                               } catch (...) {
                                 return false;
                               }
                             });
  } else {
    // With no length to compare against, the end must be told apart from a break: done() closes
    // the chunked body properly, while false aborts it so that the player does not take a cut
    // segment for a whole one.
    res.set_chunked_content_provider(type, [stream](size_t, httplib::DataSink& sink) {
      try {
        std::string chunk;
        switch (stream->chunk(chunk)) {
          case Relayed::Outcome::Chunk: return sink.write(chunk.data(), chunk.size());
          case Relayed::Outcome::End: sink.done(); return true;
          case Relayed::Outcome::Failed: return false;
        }
      } catch (...) {
      }
      return false;
    });
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> content_range(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  const std::string& h = *header;
  for (unsigned char c : h)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  if (!h.starts_with("bytes ")) return std::nullopt;
  std::string_view spec = std::string_view(h).substr(6);
  spec = spec.substr(0, spec.find('/'));
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = parse_u64(spec.substr(0, dash));
  auto last = parse_u64(spec.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return std::make_pair(*first, *last);
}

// Returns as soon as a successful head has arrived; the body is left for the caller to read.
// Blocks the calling thread, sleeps included. A failure is either final and returned at once, or
// becomes a Transient and goes round again, for six attempts at most.
Sent send(const MediaRelay& relay, RelayLease& lease, const std::string& name, Clock::time_point deadline,
          const std::optional<std::string>& range, std::optional<uint64_t> resume_at) {
  const RelayTimings& t = relay.timings();
  for (uint32_t n = 1;; ++n) {
    // The lease and the token are read anew for each attempt, so a revocation stops the retries
    // and a token set meanwhile is used by the next one.
    if (lease.check()) return revoked();
    const std::optional<std::string> token = relay.token();
    if (!token) return revoked();
    // Identity encoding keeps the received bytes in step with the offsets that Range and
    // Content-Range count.
    std::vector<std::string> headers{"Authorization: Bearer " + *token, "Accept-Encoding: identity"};
    if (range) headers.push_back("Range: " + *range);
    const milliseconds wait = std::min(left_until(deadline), t.attempt_timeout);
    auto up = std::make_unique<UpstreamRequest>(upstream_url(relay, lease, name), headers, t.connect_timeout);

    std::optional<Transient> transient;
    TransportError err;
    switch (up->wait_head(wait, err)) {
      case UpstreamRequest::Wait::TimedOut:
        transient = Transient{Transient::Kind::Timeout, "pas de réponse en " + std::to_string(ms(wait)) + " ms"};
        break;
      case UpstreamRequest::Wait::Failed: transient = Transient{Transient::Kind::Network, err.description}; break;
      case UpstreamRequest::Wait::Ready: break;
    }
    if (!transient) {
      if (lease.check()) return revoked();
      const long s = up->status();
      auto refused_resume = [&] {
        warn(name, "reprise refusée (HTTP " + std::to_string(s) + ")");
        return failure(failed(), 502);
      };
      if (s >= 200 && s <= 299) {
        // A 200 here would send the resource from byte 0 again, and the player would get its start
        // twice. A resume therefore needs a 206 whose first byte is exactly resume_at.
        if (!resume_at) return up;
        const auto cr = content_range(up->header("content-range"));
        if (s == 206 && cr && cr->first == *resume_at) return up;
        return refused_resume();
      }
      if (s == 401) {
        // The token may have been replaced while this attempt was under way; the 401 then concerns
        // the old one and the next attempt uses the new. If it is unchanged or gone, the lease is
        // revoked.
        const auto now_token = relay.token();
        if (now_token && *now_token != *token) {
          transient = Transient{Transient::Kind::ReplacedToken, "HTTP 401 pour un jeton remplacé"};
        } else {
          warn(name, "HTTP 401, session expirée, accès révoqué");
          lease.revoke(unauthorized());
          return revoked();
        }
      } else if (s == 403) {
        return definitive(name, 403, 403, forbidden());
      } else if (s == 404 || s == 410) {
        return definitive(name, s, static_cast<int>(s), gone());
      } else if (s == 408 || s == 429 || (s >= 500 && s <= 599)) {
        transient = Transient{Transient::Kind::Status, "HTTP " + std::to_string(s)};
      } else if (s == 416) {
        if (resume_at) return refused_resume();
        // Without a resume, the 416 concerns the player's own range, so it is passed back and not
        // reported to the lease as an error.
        return Refusal{Refusal::Kind::Status, 416, {}};
      } else {
        return definitive(name, s, 502, failed());
      }
    }
    up.reset();
    // The delay doubles from t.backoff and stops at 4 s: a backoff of 300 ms would give 300, 600,
    // 1200, 2400, then 4000 instead of 4800. A replaced token needs no delay.
    milliseconds delay(0);
    if (transient->kind != Transient::Kind::ReplacedToken)
      delay = std::min(milliseconds(4000), t.backoff * (1 << std::min<uint32_t>(n - 1, 5)));
    // Gives up before the sleep when it would reach the deadline, so the player gets its answer
    // without a useless wait.
    if (n > 5 || Clock::now() + delay >= deadline) {
      warn(name, transient->text + ", abandon après " + std::to_string(n) + " essai(s)");
      if (transient->kind == Transient::Kind::Status) return failure(server_unavailable(), 502);
      return failure(no_answer(), 504);
    }
    warn(name, transient->text + ", essai " + std::to_string(n + 1) + " dans " + std::to_string(ms(delay)) + " ms");
    std::this_thread::sleep_for(delay);
  }
}

Relayed::Relayed(std::unique_ptr<UpstreamRequest> upstream, std::optional<uint64_t> offset,
                 std::optional<uint64_t> last_byte, std::string resource, std::shared_ptr<MediaRelay> relay,
                 SharedLease lease)
    : upstream_(std::move(upstream)),
      offset_(offset),
      last_byte_(last_byte),
      resource_(std::move(resource)),
      relay_(std::move(relay)),
      lease_(std::move(lease)) {}

// Hides a break from the caller by asking for the rest. With 0-999 announced and a break after 400
// bytes, offset_ is 400 and the next request is "bytes=400-999". The limit of three resumes covers
// the object's whole life, not one call. A refused resume leaves upstream_ null, so no call may
// follow Failed.
Relayed::Outcome Relayed::chunk(std::string& out) {
  const RelayTimings& t = relay_->timings();
  const auto deadline = Clock::now() + t.deadline;
  for (;;) {
    const milliseconds wait = std::min(left_until(deadline), t.chunk_timeout);
    TransportError err;
    std::string reason;
    switch (upstream_->next(wait, out, err)) {
      case UpstreamRequest::Read::Chunk:
        // Bytes that arrive after a revocation are not handed on.
        if (lease_->check()) return Outcome::Failed;
        if (offset_) *offset_ += out.size();
        return Outcome::Chunk;
      case UpstreamRequest::Read::End:
        // A body that ends short of the range it announced is a break, not the end.
        if (!(last_byte_ && offset_ && *offset_ <= *last_byte_)) return Outcome::End;
        reason = "réponse incomplète";
        break;
      case UpstreamRequest::Read::TimedOut: reason = "aucune donnée depuis " + std::to_string(ms(wait)) + " ms"; break;
      case UpstreamRequest::Read::Failed: reason = err.description; break;
    }
    if (lease_->check()) return Outcome::Failed;
    // Without a known position there is no byte to resume from.
    if (!offset_ || resumes_ >= 3) {
      warn(resource_, reason + ", réponse tronquée");
      lease_->report(no_answer());
      return Outcome::Failed;
    }
    // The break came after the last announced byte, so nothing is missing.
    if (last_byte_ && *offset_ > *last_byte_) return Outcome::End;
    ++resumes_;
    warn(resource_, reason + " à l\u2019octet " + std::to_string(*offset_) + ", reprise");
    const std::string range = "bytes=" + std::to_string(*offset_) + "-" +
                              (last_byte_ ? std::to_string(*last_byte_) : std::string());
    upstream_.reset();
    Sent sent = send(*relay_, *lease_, resource_, deadline, range, *offset_);
    if (auto* r = std::get_if<Refusal>(&sent)) {
      // The answer's status has already been sent, so the reason can reach the player only through
      // the lease.
      if (r->kind == Refusal::Kind::Failed) lease_->report(r->error);
      return Outcome::Failed;
    }
    upstream_ = std::move(std::get<std::unique_ptr<UpstreamRequest>>(sent));
  }
}

// An unknown session or alias gives 404 and a lease already revoked gives 403; one revoked later,
// while the request runs, gives 401.
void serve_resource(const std::shared_ptr<MediaRelay>& relay, uint16_t port, const std::string& session,
                    const std::string& resource, const httplib::Request& req, httplib::Response& res) {
  SharedLease lease = relay->find(session);
  if (!lease) return answer_bare(res, 404);
  if (lease->check()) return answer_bare(res, 403);
  const std::optional<std::string> name = lease->upstream(resource);
  if (!name) return answer_bare(res, 404);
  // Covers a playlist to its last byte but a segment only up to its head, since each later chunk
  // gets its own deadline in Relayed.
  const auto deadline = Clock::now() + relay->timings().deadline;

  std::optional<Refusal> refusal;
  if (name->ends_with(".m3u8")) {
    auto answer = playlist(relay, *lease, *name, deadline, port);
    if (auto* text = std::get_if<std::string>(&answer)) {
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      res.set_content(*text, "application/vnd.apple.mpegurl");
      return;
    }
    refusal = std::get<Refusal>(answer);
  } else {
    refusal = segment(relay, lease, *name, deadline, req, res);
    if (!refusal) return;
  }
  if (refusal->kind == Refusal::Kind::Failed) lease->report(refusal->error);
  answer_bare(res, refusal->kind == Refusal::Kind::Revoked ? 401 : refusal->status);
}

}  // namespace vm::native_audio_relay
