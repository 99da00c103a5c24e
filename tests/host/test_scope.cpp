// Path and address scopes: canonical targets, variables, globs, deny before allow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host_test_support.hpp"
#include "velmaris/host/permissions.hpp"
#include "velmaris/host/scope.hpp"

using namespace vm::host;
namespace fs = std::filesystem;

namespace {

class ScopeTest : public vm::host::testing::AppFolders {
 protected:
  // The file plug-in's scope for a command granted only without a scope (global only), and for
  // one granted with the "**" command scope as well.
  Scope global_only() const { return *PermissionSet::standard()->global_scope("fs"); }
  Scope with_star() const {
    Scope s = *PermissionSet::standard()->command_scope(2);
    s.merge(global_only());
    return s;
  }
};

TEST_F(ScopeTest, CanonicalPathsResolveExistingLinksAndCollapseTheRest) {
  fs::create_directories(root + "/real/sub");
  fs::create_directory_symlink(root + "/real", root + "/link");
  fs::create_symlink("sub", root + "/real/rel");                 // relative link
  fs::create_symlink(root + "/nowhere/file", root + "/dangling");  // dangling link
  fs::create_symlink(root + "/loop2", root + "/loop1");
  fs::create_symlink(root + "/loop1", root + "/loop2");
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {root + "/real/sub", root + "/real/sub"},
      {root + "/link/sub", root + "/real/sub"},
      {root + "/link/../x", root + "/x"},  // ".." of the resolved folder, not of the link's name
      {root + "/real/rel/a/b", root + "/real/sub/a/b"},
      {root + "/real/./sub//", root + "/real/sub"},
      {root + "/missing/../real", root + "/real"},
      {root + "/missing/a/../../link/sub", root + "/real/sub"},
      {root + "/dangling", root + "/nowhere/file"},
      {root + "/../../../..", "/"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_path(c.in), c.out) << c.in;
  EXPECT_THROW(canonical_path(root + "/loop1/x"), std::system_error);
  // The entry form keeps a final link (remove and rename act on the link itself).
  EXPECT_EQ(canonical_entry_path(root + "/link/../link"), root + "/link");
  EXPECT_EQ(canonical_entry_path(root + "/dangling"), root + "/dangling");
  EXPECT_EQ(canonical_entry_path(root + "/link/sub"), root + "/real/sub");
  // Relative paths start at the working folder.
  auto cwd = fs::current_path();
  fs::current_path(root + "/real");
  EXPECT_EQ(canonical_path("sub/../rel"), root + "/real/sub");
  fs::current_path(cwd);
}

TEST_F(ScopeTest, PathPatternTable) {
  struct Case {
    std::string pattern, path;
    bool match;
  };
  const std::string d = paths.data;
  const std::vector<Case> cases = {
      {"**", "/", true},
      {"**", "/etc/passwd", true},
      {"$APPDATA", d, true},
      {"$APPDATA", d + "/x", false},
      {"$APPDATA/**", d, true},
      {"$APPDATA/**", d + "/a/b/c", true},
      {"$APPDATA/**", d + "x/a", false},
      {"$APPDATA/*.json", d + "/a.json", true},
      {"$APPDATA/*.json", d + "/sub/a.json", false},
      {"$APPDATA/*.json", d + "/.json", true},
      {"$APPDATA/a*b*c", d + "/aXXbYYc", true},
      {"$APPDATA/a*b*c", d + "/aXXbYY", false},
      {"$APPLOCALDATA/cookies", d + "/cookies", true},
      {"$APPLOCALDATA/cookies", d + "/Cookies", false},
      {"$APPLOCALDATA/cookies", d + "/cookies/x", false},
      {"$APPLOCALDATA/storage/**", d + "/storage", true},
      {"$APPLOCALDATA/storage/**", d + "/storage/a/b", true},
      {"$APPLOCALDATA/storage/**", d + "/Storage/a", false},
      {"$APPLOG/**", paths.log + "/app.log", true},
      {"$APPCONFIG/**", paths.config + "/settings.json", true},
      {"$APPCACHE", paths.cache, true},
      {"/a/**/z", "/a/z", true},
      {"/a/**/z", "/a/b/c/z", true},
      {"/a/**/z", "/a/b/c/y", false},
  };
  for (const auto& c : cases) {
    PathPattern p(c.pattern);
    EXPECT_EQ(p.matches(c.path, paths), c.match) << c.pattern << " ~ " << c.path;
  }
  for (const char* bad : {"", "relative/*", "$NOPE/**", "/a/$APPDATA", "$APPDATAX"})
    EXPECT_THROW(PathPattern{bad}, std::invalid_argument) << bad;
}

TEST_F(ScopeTest, DotDotAndSymbolicLinksCannotLeaveTheAppFolders) {
  Scope s = global_only();
  write(outside + "/secret.txt", "x");
  fs::create_directory_symlink(outside, paths.data + "/out");
  fs::create_symlink(outside + "/new.txt", paths.data + "/dangling-out");
  fs::create_directories(paths.data + "/projects");
  fs::create_directory_symlink(paths.data + "/projects", paths.cache + "/projects-link");
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {paths.data + "/projects/a.rezeru", true},
      {paths.data + "/projects/../b", true},
      {paths.data, true},
      {paths.data + "/../secret", false},
      {paths.data + "/projects/../../../outside/secret.txt", false},
      {paths.data + "/out/secret.txt", false},
      {paths.data + "/out", false},
      {paths.data + "/dangling-out", false},
      {paths.data + "/missing/../../outside/secret.txt", false},
      {paths.cache + "/projects-link/a.rezeru", true},  // leads into another app folder
      {outside + "/secret.txt", false},
      {home + "/doc.rezeru", false},
  };
  for (const auto& c : cases) EXPECT_EQ(s.allows_path(c.path), c.allowed) << c.path;
}

TEST_F(ScopeTest, DenyBeatsAllowAndCaseVariantsAreOtherPaths) {
  const std::string ld = paths.local_data;
  struct Case {
    std::string path;
    bool global_only, with_star;
  };
  const std::vector<Case> cases = {
      {ld + "/cookies", false, false},
      {ld + "/Cookies", true, true},
      {ld + "/COOKIES", true, true},
      {ld + "/cookies-journal", true, true},
      {ld + "/hsts-storage.sqlite", false, false},
      {ld + "/WebKitCache/Version 16/x", false, false},
      {ld + "/webkitcache/x", true, true},
      {ld + "/storage", false, false},
      {ld + "/storage/x/y", false, false},
      {ld + "/localstorage/a.sqlite3", false, false},
      {ld + "/./storage/../cookies", false, false},
      {ld + "/projects/a", true, true},
      // A NUL byte ends the path for the system calls, so it would escape the deny entries.
      {ld + std::string("/cookies\0x", 10), false, false},
      {ld + std::string("/projects/a\0", 12), false, false},
      {home + std::string("/doc.rezeru\0", 12), false, false},
      {home + "/doc.rezeru", false, true},
      {"/etc/hostname", false, true},
  };
  Scope g = global_only(), w = with_star();
  for (const auto& c : cases) {
    EXPECT_EQ(g.allows_path(c.path), c.global_only) << c.path;
    EXPECT_EQ(w.allows_path(c.path), c.with_star) << c.path;
  }
  // A link elsewhere that leads to a denied file is that file.
  write(ld + "/cookies", "session=1");
  fs::create_symlink(ld + "/cookies", home + "/innocent");
  EXPECT_FALSE(w.allows_path(home + "/innocent"));
  // Folders holding denied entries.
  EXPECT_TRUE(g.holds_denied(ld));
  EXPECT_TRUE(g.holds_denied(fs::path(ld).parent_path().string()));
  EXPECT_TRUE(g.holds_denied(ld + "/storage"));
  EXPECT_FALSE(g.holds_denied(ld + "/projects"));
  EXPECT_FALSE(g.holds_denied(paths.cache));
  EXPECT_TRUE(g.holds_denied(paths.cache + std::string(1, '\0')));
  EXPECT_FALSE(g.allows_canonical_path(ld + std::string("/projects\0", 10)));
  EXPECT_THROW(canonical_path(ld + std::string("/a\0b", 4)), std::invalid_argument);
  EXPECT_THROW(canonical_entry_path(ld + std::string("/a\0b", 4)), std::invalid_argument);
}

TEST_F(ScopeTest, AppFoldersBehindSymbolicLinksStillMatch) {
  fs::create_directories(root + "/real-data");
  fs::create_directory_symlink(root + "/real-data", root + "/data-link");
  save("XDG_DATA_HOME", root + "/data-link");
  fs::create_directories(app_paths().data);
  Scope s = global_only();
  EXPECT_TRUE(s.allows_path(root + "/data-link/app.velmaris/x"));
  EXPECT_TRUE(s.allows_path(root + "/real-data/app.velmaris/x"));
  EXPECT_FALSE(s.allows_path(root + "/real-data/app.velmaris/cookies"));
  EXPECT_FALSE(s.allows_path(root + "/real-data/other"));
}

TEST(UrlScope, OpenerAndHttpTables) {
  const Scope& opener = *PermissionSet::standard()->global_scope("opener");
  const Scope& http = *PermissionSet::standard()->command_scope(9);
  struct Case {
    std::string url;
    bool opener, http;
  };
  const std::vector<Case> cases = {
      {"mailto:contact@velmaris.app", true, false},
      {"tel:+33123456789", true, false},
      {"http://example.com/page", true, false},
      {"https://example.com/page?x=1#y", true, true},
      {"HTTPS://EXAMPLE.COM", true, true},
      {"https://cloud.velmaris.app:8443/api", true, true},
      {"file:///etc/passwd", false, false},
      {"FILE:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://example.com/", false, false},
      {"velmaris://auth?code=1", false, false},
      {"http://localhost:5173/", true, true},
      {"http://localhost:5173", true, true},
      {"http://LOCALHOST:1420/src/main.ts", true, true},
      {"http://localhost:8080/", true, false},
      {"http://localhost/", true, false},
      {"http://127.0.0.1:5173/", true, false},
      {"http://localhost:5173@evil.example/", true, false},
      {"http://evil.example\\@localhost:5173/", false, false},
      {"http://localhost:5173.evil.example/", false, false},
      {"http://local host:5173/", false, false},
      {"https://", false, false},
      {"https:example.com", false, false},
      {"", false, false},
      {"no-scheme", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opener.allows_url(c.url), c.opener) << c.url;
    EXPECT_EQ(http.allows_url(c.url), c.http) << c.url;
  }
  Scope deny;
  deny.allow_url("https://*");
  deny.deny_url("https://*.tracker.example/**");
  EXPECT_TRUE(deny.allows_url("https://cdn.example/x"));
  EXPECT_FALSE(deny.allows_url("https://a.tracker.example/x"));
  EXPECT_THROW(UrlPattern("nothing"), std::invalid_argument);
  EXPECT_THROW(UrlPattern("http://host:99999/"), std::invalid_argument);
}

}  // namespace
