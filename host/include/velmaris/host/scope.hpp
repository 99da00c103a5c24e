// Scopes of plug-in calls: the paths and addresses a file, HTTP or opener command may reach.
//
// Path patterns
//   - "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG" as the first component
//     stand for the application folders of app_paths() (resolved at each check, canonicalised
//     like the target, and matched literally: a "*" in a folder name is no wildcard);
//   - "**" as a whole component matches any sequence of components, none included, so
//     "$APPDATA/**" also matches the folder itself;
//   - "*" inside a component matches any run of characters within that component (names
//     beginning with a dot included); every other character matches itself, case-sensitively;
//   - a pattern is absolute ("/..."), begins with a variable, or begins with "**".
//   The target is made absolute and canonical first (canonical_path), so ".." and symbolic
//   links cannot lead out of a matched folder.
//
// Address patterns
//   - "<scheme>://<host>[:<port>][<path>]": the scheme compares case-insensitively; the host is
//     a glob where "*" matches any run of characters (dots included), compared with the
//     address's lower-case host (user information is not part of the host); no port in the
//     pattern matches any port, "*" any port, a number that port only (an address without a
//     port has its scheme's default port); no path in the pattern matches any path, otherwise
//     the path is a path glob as above ("/**" any path); query and fragment are not compared;
//   - "<scheme>:<glob>" (no "//"): the glob is matched against everything after the colon,
//     "*" matching any characters ("mailto:*", "tel:*").
//   Addresses with spaces, control characters or backslashes, with an unparsable authority, or
//   an http(s)/ws(s) address without a host are refused outright.
//
// Deny beats allow: a target matching any denied entry is refused; otherwise it passes when it
// matches any allowed entry.
#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmaris/base/json.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::host {

// Absolute canonical form of `path`: a relative path is taken from the working folder; each
// component that exists is resolved through the file system (symbolic links followed, a dangling
// link followed to where it points, ".." taken on the resolved folder); the part that does not
// exist yet is collapsed lexically. Throws std::system_error for symbolic-link loops (ELOOP) and
// std::invalid_argument for a path holding a NUL byte (the system calls would stop at it and
// reach another file than the one checked).
std::string canonical_path(std::string_view path);
// The same except that a last component which is itself a symbolic link is kept (the folder
// holding it is canonical): the form for operations on the entry itself (remove, rename).
std::string canonical_entry_path(std::string_view path);
// Whether the open descriptor `fd` (with its fstat `st`) is the file at `canonical`: a folder
// on the way may have been swapped for a link between the scope check and the open. Compared by
// the descriptor's path in /proc, or, where /proc is not mounted, by device and inode.
bool opened_as(int fd, const struct ::stat& st, const std::string& canonical);

// Lexical normal form of an absolute or relative path ("." and ".." collapsed, repeated "/"
// removed, no trailing "/"); "" becomes ".".
std::string lexical_normal(std::string_view path);

class PathPattern {
 public:
  // Throws std::invalid_argument when the pattern does not compile.
  explicit PathPattern(std::string text);
  const std::string& text() const { return text_; }
  // `canonical` must come from canonical_path / canonical_entry_path.
  bool matches(const std::string& canonical, const AppPaths& folders) const;
  // True when some path at or below the canonical folder `dir` could match (a recursive
  // operation on `dir` would reach it).
  bool may_match_within(const std::string& dir, const AppPaths& folders) const;

 private:
  struct Token {
    enum Kind { Literal, Glob, AnyComponents, Folder } kind;
    std::string text;  // literal text, glob, or variable name
  };
  std::vector<Token> expand(const AppPaths& folders) const;
  std::string text_;
  std::vector<Token> tokens_;
};

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string rest;    // everything after "scheme:"
  bool hierarchical = false;  // "scheme://authority..."
  std::string host;           // lower case; "[...]" kept for IPv6
  int port = -1;              // explicit or the scheme's default; -1 none
  std::string path;           // "/" when empty
};
// nullopt when the address is refused outright (see above).
std::optional<ParsedUrl> parse_url(std::string_view url);

class UrlPattern {
 public:
  explicit UrlPattern(std::string text);  // throws std::invalid_argument
  const std::string& text() const { return text_; }
  bool matches(const ParsedUrl& url) const;

 private:
  std::string text_;
  std::string scheme_;
  bool hierarchical_ = false;
  std::string opaque_;     // glob of the rest (non-hierarchical)
  std::string host_;       // host glob
  int port_ = -1;          // -1 any
  std::optional<PathPattern> path_;  // none: any path
};

class Scope {
 public:
  // Entries as the permission set writes them: {"path": "<pattern>"} or {"url": "<pattern>"}.
  // Throws std::invalid_argument for any other shape or a pattern that does not compile.
  void allow(const Json& entry);
  void deny(const Json& entry);
  void allow_path(std::string pattern) { allowed_paths_.emplace_back(std::move(pattern)); }
  void deny_path(std::string pattern) { denied_paths_.emplace_back(std::move(pattern)); }
  void allow_url(std::string pattern) { allowed_urls_.emplace_back(std::move(pattern)); }
  void deny_url(std::string pattern) { denied_urls_.emplace_back(std::move(pattern)); }
  // Adds every entry of `other` (allowed to allowed, denied to denied).
  void merge(const Scope& other);
  bool empty() const;

  // The target is canonicalised first (canonical_path); false also when that fails. A target
  // holding a NUL byte is refused by every path check.
  bool allows_path(std::string_view path) const;
  // For a target already canonical (the form the caller then operates on).
  bool allows_canonical_path(const std::string& canonical) const;
  bool allows_url(std::string_view url) const;
  // True when the canonical folder is, or holds, a path of a denied entry: an operation on the
  // whole folder (recursive remove, rename) would carry denied files with it.
  bool holds_denied(const std::string& canonical_dir) const;
  // The deny list alone, for commands with folder rules of their own: true when the target
  // (canonicalised first) matches a denied entry or cannot be checked (a NUL byte, a link loop);
  // with `folder`, also when it holds a denied path.
  bool denies_path(std::string_view path, bool folder = false) const;

  const std::vector<PathPattern>& allowed_paths() const { return allowed_paths_; }
  const std::vector<PathPattern>& denied_paths() const { return denied_paths_; }
  const std::vector<UrlPattern>& allowed_urls() const { return allowed_urls_; }
  const std::vector<UrlPattern>& denied_urls() const { return denied_urls_; }

 private:
  bool denies_canonical(const std::string& canonical, const AppPaths& folders) const;
  std::vector<PathPattern> allowed_paths_, denied_paths_;
  std::vector<UrlPattern> allowed_urls_, denied_urls_;
};

}  // namespace vm::host
