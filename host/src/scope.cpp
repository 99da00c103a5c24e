/*
 * Decides whether a path or a URL falls within a scope of allow and deny patterns. A path is first
 * made canonical by following its symbolic links, then compared component by component with
 * patterns whose leading variable stands for an application folder. A URL is split by parse_url(),
 * and its scheme, host, port and path are compared in turn. Deny patterns are tried before allow
 * patterns, and a target that no pattern matches is not allowed. Malformed patterns throw when
 * they are built, while a target that cannot be resolved or parsed is simply refused.
 */
#include "velmaris/host/scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <stdexcept>
#include <system_error>

namespace vm::host {

namespace {

// Empty components vanish, so "/a//b/" and "a/b" both give a, b. Callers rely on this when they
// use front() on a component without testing it first.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string join_components(const std::vector<std::string>& comps) {
  if (comps.empty()) return "/";
  std::string out;
  for (const auto& c : comps) {
    out += '/';
    out += c;
  }
  return out;
}

std::string current_dir() {
  std::string buf(4096, '\0');
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) throw std::system_error(errno, std::generic_category(), "getcwd");
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "readlink " + path);
    // readlink() cuts a long target short without an error and writes no terminator, so a result
    // that fills the buffer may be incomplete and is read again into a larger one.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Resolves `path` component by component. `keep_last_link`: a symbolic link as the very last
// component is not followed.
std::string resolve(std::string_view path, bool keep_last_link) {
  // The system calls below take C strings and would stop at the NUL, looking at a shorter path
  // than the one given.
  if (path.find('\0') != std::string_view::npos) throw std::invalid_argument("path holds a NUL byte");
  std::string abs(path);
  if (abs.empty() || abs.front() != '/') abs = current_dir() + "/" + abs;
  std::deque<std::string> pending;
  for (auto& c : split_components(abs)) pending.push_back(std::move(c));
  std::vector<std::string> done;
  int links = 0;
  // Example: for /a/link/x, where link points to ../b, `done` goes from [a, link] back to [a],
  // `pending` becomes [.., b, x], and the result is /b/x. Everything in `done` before the newest
  // component has been through this loop already, so one lstat() per round is enough.
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      // `done` holds resolved folders (or, past the existing part, plain names), so its
      // lexical parent is the real parent.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(c);
    if (keep_last_link && pending.empty()) break;
    std::string candidate = join_components(done);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) continue;  // not there (yet): taken lexically
    if (!S_ISLNK(st.st_mode)) continue;
    // Links that point at each other would refill `pending` forever; the 41st link ends the walk
    // with ELOOP.
    if (++links > 40) throw std::system_error(ELOOP, std::generic_category(), std::string(path));
    std::string target = read_link(candidate);
    // The link's name gives way to its target: a relative target starts from the link's folder, an
    // absolute one from the root.
    done.pop_back();
    if (!target.empty() && target.front() == '/') done.clear();
    auto comps = split_components(target);
    // Pushed in reverse, so that the target's first component is taken next, ahead of the rest of
    // the path.
    for (auto it = comps.rbegin(); it != comps.rend(); ++it) pending.push_front(*it);
  }
  return join_components(done);
}

// Only * is special, and it spans any characters, dots and slashes included. On a mismatch the
// latest star takes one more character and matching restarts behind it: "a*bc" on "abxbc" first
// tries bc at "bx", fails, and lets the star grow to "bx" before bc fits. Going back to the latest
// star alone is enough, so no recursion is needed.
bool glob_match(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool needs_host(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// The result points into `f` and lives only as long as it does; an unknown name gives nullptr.
const std::string* folder_of(const std::string& var, const AppPaths& f) {
  if (var == "$APPCONFIG") return &f.config;
  if (var == "$APPDATA") return &f.data;
  if (var == "$APPLOCALDATA") return &f.local_data;
  if (var == "$APPCACHE") return &f.cache;
  if (var == "$APPLOG") return &f.log;
  return nullptr;
}

// The application folders in canonical form, so that they compare with canonical targets even
// when a folder (or TMPDIR in tests) sits behind a symbolic link.
AppPaths canonical_folders() {
  AppPaths f = app_paths();
  for (std::string* s : {&f.config, &f.data, &f.local_data, &f.cache, &f.log, &f.temp}) {
    try {
      *s = canonical_path(*s);
    } catch (const std::exception&) {
      // A loop in a folder path: leave it as is; nothing canonical will match it.
    }
  }
  return f;
}

int parse_port(std::string_view text) {
  // -2 marks a bad port, distinct from the -1 that default_port() gives for a scheme without one.
  // The limit of five digits keeps `v` from overflowing: 65535 passes, 65536 gives -2.
  if (text.empty() || text.size() > 5) return -2;
  int v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return -2;
    v = v * 10 + (ch - '0');
  }
  return v <= 65535 ? v : -2;
}

}  // namespace

std::string canonical_path(std::string_view path) { return resolve(path, false); }

// Tells whether the open descriptor still is the file at `canonical`. The /proc link names the
// file's present path, so one renamed or deleted after opening does not match. Device and inode
// are compared only when that link cannot be read.
bool opened_as(int fd, const struct ::stat& st, const std::string& canonical) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n >= 0) return std::string_view(buf, static_cast<size_t>(n)) == canonical;
  struct stat now {};
  return ::stat(canonical.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Names the entry itself, not what it links to: with /a/link pointing to /b this gives /a/link,
// where canonical_path() gives /b. A final "." or ".." stands for a folder rather than an entry,
// so such a path is resolved in full.
std::string canonical_entry_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw std::invalid_argument("path holds a NUL byte");
  auto comps = split_components(path);
  if (!comps.empty() && (comps.back() == "." || comps.back() == "..")) return resolve(path, false);
  return resolve(path, true);
}

// Works on the text alone, without following links or asking for the current folder: "a/../../b"
// gives "../b", "/../b" gives "/b" and an empty path gives ".".
std::string lexical_normal(std::string_view path) {
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> out;
  for (auto& c : split_components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(c);
      }
      continue;
    }
    out.push_back(std::move(c));
  }
  if (absolute) return join_components(out);
  if (out.empty()) return ".";
  std::string s;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) s += '/';
    s += out[i];
  }
  return s;
}

// ---------------------------------------------------------------------------------------------

PathPattern::PathPattern(std::string text) : text_(std::move(text)) {
  if (text_.empty()) throw std::invalid_argument("empty path pattern");
  auto comps = split_components(text_);
  bool absolute = text_.front() == '/';
  for (size_t i = 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    if (c.front() == '$') {
      if (i != 0 || absolute) throw std::invalid_argument("path variable not at the start of pattern " + text_);
      AppPaths dummy;
      // Refusing unknown names here is what lets expand() dereference the result of folder_of()
      // without a test.
      if (!folder_of(c, dummy)) throw std::invalid_argument("unknown path variable " + c + " in pattern " + text_);
      tokens_.push_back({Token::Folder, c});
    } else if (c == "**") {
      tokens_.push_back({Token::AnyComponents, c});
    } else if (c.find('*') != std::string::npos) {
      tokens_.push_back({Token::Glob, c});
    } else {
      tokens_.push_back({Token::Literal, c});
    }
  }
  if (!absolute && (tokens_.empty() || (tokens_[0].kind != Token::Folder && tokens_[0].kind != Token::AnyComponents)))
    throw std::invalid_argument("relative path pattern " + text_);
}

std::vector<PathPattern::Token> PathPattern::expand(const AppPaths& folders) const {
  std::vector<Token> toks;
  for (const auto& t : tokens_) {
    if (t.kind == Token::Folder) {
      // The folder's components become literal tokens, so a * in a real folder name is not taken
      // as a wildcard.
      for (auto& c : split_components(*folder_of(t.text, folders))) toks.push_back({Token::Literal, c});
    } else {
      toks.push_back(t);
    }
  }
  return toks;
}

bool PathPattern::may_match_within(const std::string& dir, const AppPaths& folders) const {
  auto toks = expand(folders);
  auto comps = split_components(dir);
  size_t i = 0;
  for (const auto& c : comps) {
    if (i == toks.size()) return false;
    const Token& t = toks[i];
    if (t.kind == Token::AnyComponents) return true;
    bool one = t.kind == Token::Literal ? t.text == c : glob_match(t.text, c);
    if (!one) return false;
    ++i;
  }
  return true;
}

bool PathPattern::matches(const std::string& canonical, const AppPaths& folders) const {
  std::vector<Token> toks = expand(folders);
  auto comps = split_components(canonical);
  const size_t n = toks.size(), m = comps.size();
  // ok[i][j]: tokens i.. match components j..
  std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
  ok[n][m] = 1;
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      const Token& t = toks[i];
      if (t.kind == Token::AnyComponents) {
        ok[i][j] = ok[i + 1][j] || (j < m && ok[i][j + 1]);
      } else if (j < m) {
        bool one = t.kind == Token::Literal ? t.text == comps[j] : glob_match(t.text, comps[j]);
        ok[i][j] = one && ok[i + 1][j + 1];
      }
    }
  }
  return ok[0][0];
}

// ---------------------------------------------------------------------------------------------

std::optional<ParsedUrl> parse_url(std::string_view url) {
  // Browsers read a backslash in web URLs as a slash and drop some control characters, so such a
  // URL could name another host there than it does here. Bytes above 0x7f pass.
  for (unsigned char ch : url)
    if (ch <= 0x20 || ch == 0x7f || ch == '\\') return std::nullopt;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char ch = url[i];
    bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    bool ok = alpha || (i > 0 && ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.'));
    if (!ok) return std::nullopt;
  }
  ParsedUrl u;
  u.scheme = lower(url.substr(0, colon));
  u.rest = std::string(url.substr(colon + 1));
  // Without "//" there is no host to compare: fine for a mailto: URL, which is matched on its
  // whole rest, but refused for the web schemes.
  if (u.rest.rfind("//", 0) != 0) {
    if (needs_host(u.scheme)) return std::nullopt;
    return u;
  }
  u.hierarchical = true;
  std::string_view after = std::string_view(u.rest).substr(2);
  size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : after.substr(end);
  // Whatever stands before the last @ is user information; "user:pw@h:81" gives host h and port
  // 81.
  size_t at = authority.rfind('@');
  std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = hostport, port;
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hostport.substr(0, close + 1);
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    size_t pc = hostport.rfind(':');
    if (pc != std::string_view::npos) {
      host = hostport.substr(0, pc);
      port = hostport.substr(pc + 1);
    }
  }
  // A colon left in a host without brackets, as in "::1:80", means the split into host and port
  // was ambiguous.
  if (host.find(':') != std::string_view::npos && host.front() != '[') return std::nullopt;
  if (host.empty() && needs_host(u.scheme)) return std::nullopt;
  u.host = lower(host);
  // With the default filled in, a pattern for port 443 also matches an https URL that names no
  // port. A scheme without a default keeps -1; only a port that was written out can be refused.
  if (port.empty()) {
    u.port = default_port(u.scheme);
  } else {
    u.port = parse_port(port);
    if (u.port < 0) return std::nullopt;
  }
  size_t qf = tail.find_first_of("?#");
  std::string_view path = tail.substr(0, qf);
  u.path = path.empty() ? std::string("/") : std::string(path);
  return u;
}

UrlPattern::UrlPattern(std::string text) : text_(std::move(text)) {
  size_t colon = text_.find(':');
  if (colon == std::string::npos || colon == 0) throw std::invalid_argument("url pattern without scheme: " + text_);
  scheme_ = lower(std::string_view(text_).substr(0, colon));
  std::string rest = text_.substr(colon + 1);
  if (rest.rfind("//", 0) != 0) {
    opaque_ = rest;
    return;
  }
  hierarchical_ = true;
  std::string after = rest.substr(2);
  size_t slash = after.find('/');
  std::string hostport = after.substr(0, slash);
  if (slash != std::string::npos) path_.emplace(after.substr(slash));
  size_t pc = hostport.rfind(':');
  // The last colon starts a port only if no ] follows it: in "[::1]" it belongs to the address, in
  // "[::1]:80" it does not.
  if (pc != std::string::npos && hostport.find(']', pc) == std::string::npos) {
    std::string port = hostport.substr(pc + 1);
    host_ = lower(hostport.substr(0, pc));
    if (port != "*") {
      port_ = parse_port(port);
      if (port_ < 0) throw std::invalid_argument("bad port in url pattern " + text_);
    }
  } else {
    host_ = lower(hostport);
  }
  if (host_.empty()) throw std::invalid_argument("url pattern without host: " + text_);
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  if (url.scheme != scheme_) return false;
  // An opaque pattern is compared with everything after the scheme's colon, in its original letter
  // case.
  if (!hierarchical_) return glob_match(opaque_, url.rest);
  if (!url.hierarchical) return false;
  if (!glob_match(host_, url.host)) return false;
  if (port_ >= 0 && url.port != port_) return false;
  // This pattern begins with a slash, and PathPattern refuses variables in such text, so the empty
  // folders are never looked up.
  if (path_) return path_->matches(url.path, AppPaths{});
  return true;
}

// ---------------------------------------------------------------------------------------------

namespace {
std::string entry_text(const Json& entry, const char* key) {
  // Exactly one key is accepted, so an entry holding both "url" and "path" is refused instead of
  // half applied.
  if (!entry.is_object() || entry.size() != 1 || !entry.contains(key) || !entry[key].is_string())
    throw std::invalid_argument("bad scope entry " + entry.dump());
  return entry[key].get<std::string>();
}
}  // namespace

void Scope::allow(const Json& entry) {
  if (entry.is_object() && entry.contains("url"))
    allow_url(entry_text(entry, "url"));
  else
    allow_path(entry_text(entry, "path"));
}

void Scope::deny(const Json& entry) {
  if (entry.is_object() && entry.contains("url"))
    deny_url(entry_text(entry, "url"));
  else
    deny_path(entry_text(entry, "path"));
}

// Deny patterns from either side then apply to the whole result, so a merge can take access away
// as well as add it.
void Scope::merge(const Scope& o) {
  allowed_paths_.insert(allowed_paths_.end(), o.allowed_paths_.begin(), o.allowed_paths_.end());
  denied_paths_.insert(denied_paths_.end(), o.denied_paths_.begin(), o.denied_paths_.end());
  allowed_urls_.insert(allowed_urls_.end(), o.allowed_urls_.begin(), o.allowed_urls_.end());
  denied_urls_.insert(denied_urls_.end(), o.denied_urls_.begin(), o.denied_urls_.end());
}

bool Scope::empty() const {
  return allowed_paths_.empty() && denied_paths_.empty() && allowed_urls_.empty() && denied_urls_.empty();
}

bool Scope::allows_path(std::string_view path) const {
  std::string canonical;
  try {
    canonical = canonical_path(path);
  } catch (const std::exception&) {
    return false;
  }
  return allows_canonical_path(canonical);
}

bool Scope::denies_canonical(const std::string& canonical, const AppPaths& folders) const {
  if (canonical.find('\0') != std::string::npos) return true;
  for (const auto& p : denied_paths_)
    if (p.matches(canonical, folders)) return true;
  return false;
}

bool Scope::denies_path(std::string_view path, bool folder) const {
  std::string canonical;
  try {
    canonical = canonical_path(path);
  } catch (const std::exception&) {
    // The reverse of allows_path() on failure, so that an unresolvable path is refused by both.
    return true;
  }
  if (denies_canonical(canonical, canonical_folders())) return true;
  return folder && holds_denied(canonical);
}

// `canonical` is compared as given: a path that still holds a link or ".." must go through
// allows_path() instead.
bool Scope::allows_canonical_path(const std::string& canonical) const {
  AppPaths folders = canonical_folders();
  if (denies_canonical(canonical, folders)) return false;
  for (const auto& p : allowed_paths_)
    if (p.matches(canonical, folders)) return true;
  return false;
}

// Complements the check of the folder itself: with /a/b denied, /a matches no deny pattern, yet
// this returns true for it because the denied entry lies below.
bool Scope::holds_denied(const std::string& canonical_dir) const {
  if (canonical_dir.find('\0') != std::string::npos) return true;
  AppPaths folders = canonical_folders();
  for (const auto& p : denied_paths_)
    if (p.may_match_within(canonical_dir, folders)) return true;
  return false;
}

bool Scope::allows_url(std::string_view url) const {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  for (const auto& p : denied_urls_)
    if (p.matches(*parsed)) return false;
  for (const auto& p : allowed_urls_)
    if (p.matches(*parsed)) return true;
  return false;
}

}  // namespace vm::host
