#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/logging/redaction.hpp"

namespace {

using vm::logging::redact_if_needed;
using vm::logging::redact_into;
using vm::logging::redact_line;

struct Case {
  const char* input;
  const char* logged;
};

const std::vector<Case> kCases = {
    // BEARER
    {"Authorization: bearer abc.DEF-123_~+/xyz==", "Authorization: Bearer ***"},
    {"BEARER\t\tt0k3n rest", "Bearer *** rest"},
    {"Bearer ", "Bearer "},
    // JWT (also inside JSON), never shorter than eyJ + 10
    {R"({"access":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-nature_x","n":1})", R"({"access":"***jwt***","n":1})"},
    {"id eyJabc123", "id eyJabc123"},
    {"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig", "Authorization: Bearer ***"},
    // URL_PARAM
    {"GET /api/projects?Token=abc123&code=xyz&page=2", "GET /api/projects?Token=***&code=***&page=2"},
    {"GET /x?mytoken=abc", "GET /x?mytoken=abc"},
    {"ott=abc", "ott=***"},
    {"https://s3/b?X-Amz-Signature=abcd&X-Amz-Credential=AKIA%2F&X-Amz-Security-Token=s3c&x=1",
     "https://s3/b?X-Amz-Signature=***&X-Amz-Credential=***&X-Amz-Security-Token=***&x=1"},
    {"access_token=a1 next", "access_token=*** next"},
    {"zipcode=75001 errcode=3 x code=5", "zipcode=75001 errcode=3 x code=5"},
    {"token=&x=1", "token=&x=1"},
    // names ending in _token, which the listed names miss
    {"POST /oauth?grant_type=refresh_token&refresh_token=r3fr3sh&client=app",
     "POST /oauth?grant_type=refresh_token&refresh_token=***&client=app"},
    {"id_token=abc def", "id_token=*** def"},
    {"velmaris://auth/callback/x?token=y", "velmaris://auth/callback/x?token=***"},
    // JSON_FIELD: secret fields of a JSON text, also quoted inside another one
    {R"([auth] {"user":"ana","password":"hunter2","token": "t0k\"en","n":1})",
     R"([auth] {"user":"ana","password":"***","token": "***","n":1})"},
    {R"({"accessToken":"a1","refresh_token":"r1","clientSecret":"s1","tokenType":"bearer"})",
     R"({"accessToken":"***","refresh_token":"***","clientSecret":"***","tokenType":"bearer"})"},
    {R"(body: "{\"token\":\"abc\",\"ok\":true}")", R"(body: "{\"token\":\"***\",\"ok\":true}")"},
    {R"({"token":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig"})", R"({"token":"***"})"},
    {R"({"password":"","token":null,"tokens":["x"]})", R"({"password":"","token":null,"tokens":["x"]})"},
    {R"({"password":"never closed)", R"({"password":"***)"},
    // MEDIA_SECRET: the media server's per-launch secret in its addresses
    {"[video] src http://127.0.0.1:41234/0123456789abcdef0123456789abcdef/home/a/film.mp4",
     "[video] src http://127.0.0.1:41234/***/home/a/film.mp4"},
    {"http://localhost:8080/0123456789ABCDEF0123456789abcdef", "http://localhost:8080/***"},
    {"http://127.0.0.1:41234/0123456789abcdef0123456789abcdef0/x", "http://127.0.0.1:41234/0123456789abcdef0123456789abcdef0/x"},
    {"http://example.com:80/0123456789abcdef0123456789abcdef", "http://example.com:80/0123456789abcdef0123456789abcdef"},
    // JOIN_TOKEN
    {"open velmaris://join/AbC123?x=1", "open velmaris://join/***?x=1"},
    {"VELMARIS://JOIN/abc\"", "VELMARIS://JOIN/***\""},
    {"velmaris://join/?x=1", "velmaris://join/?x=1"},
    // EMAIL, also in a path
    {"mail jean.dupont@example.com", "mail j***@example.com"},
    {"/home/jean.dupont@example.com/projets/a.rezeru", "/home/j***@example.com/projets/a.rezeru"},
    {"a@b.com.x1 and x@y@z.org", "a***@b.com.x1 and x@y***@z.org"},
    {"mailto:a@b.c", "mailto:a@b.c"},
    // clean text
    {"[proxy] swept 2 orphan partial(s)", "[proxy] swept 2 orphan partial(s)"},
    {"", ""},
};

TEST(Redaction, TableOfPatterns) {
  for (const Case& c : kCases) {
    EXPECT_EQ(redact_line(c.input), c.logged) << c.input;
    char out[512], scratch[512];
    redact_into(c.input, out, scratch, sizeof out);
    EXPECT_EQ(std::string(out), c.logged) << "signal-safe form: " << c.input;
    // Redacting twice changes nothing.
    EXPECT_EQ(redact_line(redact_line(c.input)), c.logged) << c.input;
  }
}

TEST(Redaction, CleanTextIsNotCopiedAndLongLinesStayLinear) {
  EXPECT_FALSE(redact_if_needed("[ffmpeg] frame=  120 fps= 25 q=28.0 size=1024kB"));
  EXPECT_TRUE(redact_if_needed("token=x"));

  // A long line of near-matches: every rule scans it without blowing up.
  std::string long_line;
  for (int i = 0; i < 20000; ++i) long_line += "a@b eyJ bearer; mytoken=x velmaris://join/ ";
  EXPECT_EQ(redact_line(long_line), long_line);
  std::string secrets;
  for (int i = 0; i < 2000; ++i) secrets += "token=s" + std::to_string(i) + "&";
  const std::string redacted = redact_line(secrets);
  EXPECT_EQ(redacted.find("s1"), std::string::npos);
}

TEST(Redaction, SignalSafeFormCutsOnCharacterBoundary) {
  char out[8], scratch[8];
  const size_t n = redact_into("abcdé\xc3\xa9", out, scratch, sizeof out);  // 'é' would straddle the cut
  EXPECT_EQ(std::string(out, n), "abcd\xc3\xa9");
}

}  // namespace
