/*
 * Sends one HTTP request through libcurl and returns the status and text of its answer, or throws.
 * Each call of perform builds its own handle, feeds the body through a read callback or from
 * memory, and collects the answer through a write callback; the callbacks leave their errors in
 * small structs that perform examines after the transfer. An upload file is opened first by the
 * caller and must stay open until perform returns, since the request only points to it. The
 * preview functions turn an answer's text into something short and masked for log lines.
 */
#include "audio_jobs/audio_separation/cloud_request.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <regex>
#include <system_error>

#include "engines/downloads/curl_client.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"

namespace vm::audio_separation {

namespace {

constexpr size_t kReadChunk = 8192;
// libcurl's upload buffer: what one send hands the socket.
constexpr long kUploadBuffer = 512 * 1024;
// What is kept of an answer's text: the service's answers are small JSON objects.
constexpr size_t kAnswerCap = 8u << 20;

// Lives on the stack of perform and keeps its own offset, so the position of the shared descriptor
// is never moved. A read error is stored here because libcurl's callback can only signal an abort,
// not its reason.
struct FileReader {
  const StreamedPart* part = nullptr;
  uint64_t offset = 0;
  std::optional<std::string> error;
};

// Fills libcurl's upload buffer with consecutive reads of at most 8 KiB, each one reported as
// its own chunk: the socket gets large writes while the file is read as the protocol counts it.
size_t read_file_chunk(char* buffer, size_t size, size_t count, void* self) {
  auto* r = static_cast<FileReader*>(self);
  const size_t room = size * count;
  size_t filled = 0;
  // With room for 20,000 bytes this makes reads of 8192, 8192 and 3616 bytes and so three reports.
  // A short read just leads to another round, and end of file returns what is there; 0 tells
  // libcurl that the data is over.
  while (filled < room) {
    const size_t want = std::min(room - filled, kReadChunk);
    const ssize_t n = ::pread(r->part->file->fd, buffer + filled, want, static_cast<off_t>(r->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r->error = "read: " + os_error_text(errno);
      return CURL_READFUNC_ABORT;
    }
    if (n == 0) break;
    r->offset += static_cast<uint64_t>(n);
    filled += static_cast<size_t>(n);
    if (r->part->on_chunk) r->part->on_chunk(static_cast<uint64_t>(n));
  }
  return filled;
}

struct AnswerSink {
  std::string* body = nullptr;
  size_t limit = 0;  // 0: kAnswerCap, cut silently
  bool over = false;
};

size_t keep_answer(char* data, size_t size, size_t count, void* self) {
  auto* sink = static_cast<AnswerSink*>(self);
  std::string* out = sink->body;
  const size_t n = size * count;
  if (sink->limit > 0) {
    // The text held never exceeds the limit, so the subtraction cannot wrap. With a limit of 10
    // and 6 bytes held, a block of 5 is refused whole, as only 4 would fit.
    if (n > sink->limit - out->size()) {
      sink->over = true;
      return 0;  // libcurl ends the transfer with a write error
    }
    out->append(data, n);
    return n;
  }
  // Past the cap the block is still reported as fully taken, because any smaller number would make
  // libcurl end the transfer.
  if (out->size() < kAnswerCap) out->append(data, std::min(n, kAnswerCap - out->size()));
  return n;
}

size_t drop_answer(char*, size_t size, size_t count, void*) { return size * count; }

// Owns everything that perform hands to libcurl by pointer. The header list and the form must
// outlive the transfer, so they are released only here; all three calls accept null, which covers
// a throw at any stage of the set-up.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~Easy() {
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

}  // namespace

// The clock restarts only when a call passes: at 50 ms spacing, calls at 0, 20 and 60 ms give
// true, false, true, and the next wait counts from 60. Once sent reaches total, each call passes
// whatever the time.
bool ProgressGate::due(uint64_t sent, uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  if (sent < total && last_ && now - *last_ < every_) return false;
  last_ = now;
  return true;
}

UploadFile::~UploadFile() {
  if (fd >= 0) ::close(fd);
}

UploadFile open_upload_file(const std::string& path) {
  UploadFile f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw std::system_error(errno, std::generic_category(), os_error_text(errno));
  struct stat st {};
  // From here on a throw also closes the descriptor, through the destructor of f. Size and type
  // come from the descriptor, so they belong to the file that will be read even if the path is
  // replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) throw std::system_error(errno, std::generic_category(), os_error_text(errno));
  if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), "not a regular file");
  f.size = static_cast<uint64_t>(st.st_size);
  return f;
}

CloudAnswer perform(const CloudRequest& req, const CloudJobConfig& config) {
  if (!address_allowed(req.url, config)) throw TransportFailure("refused: " + req.url);
  downloads::curl_global_once();
  Easy e;
  if (!e.h) throw ClientUnavailable("client build: curl_easy_init failed");
  char errbuf[CURL_ERROR_SIZE] = {0};
  const char* protocols = config.allow_loopback ? "http,https" : "https";
  curl_easy_setopt(e.h, CURLOPT_URL, req.url.c_str());
  // This list limits the scheme only; which host may be reached over http was settled by
  // address_allowed above.
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e.h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
  if (req.connect_timeout.count() > 0) curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.total_timeout.count() > 0) curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  if (req.low_speed_time.count() > 0) {
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
    // libcurl takes whole seconds here, so the time is rounded up: 1500 ms becomes 2 s, and 1 ms
    // becomes 1 s rather than 0, which would switch the bound off.
    curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((req.low_speed_time.count() + 999) / 1000));
  }

  // No "Expect: 100-continue": the body goes at once, the server's early answer still ends it.
  e.headers = curl_slist_append(e.headers, "Expect:");
  for (const auto& h : req.headers) e.headers = curl_slist_append(e.headers, h.c_str());
  if (req.bearer_token) {
    // The header lives only inside libcurl, which prints nothing (no verbose mode).
    const std::string auth = "Authorization: Bearer " + *req.bearer_token;
    e.headers = curl_slist_append(e.headers, auth.c_str());
  }
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);

  FileReader reader;
  // Just one body is sent: a file body wins over a multipart one, and that over a body in memory.
  if (req.file_body) {
    reader.part = &*req.file_body;
    curl_easy_setopt(e.h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.file_body->file->size));
    curl_easy_setopt(e.h, CURLOPT_READFUNCTION, &read_file_chunk);
    curl_easy_setopt(e.h, CURLOPT_READDATA, &reader);
  } else if (req.multipart) {
    const auto& m = *req.multipart;
    reader.part = &m.file;
    e.mime = curl_mime_init(e.h);
    curl_mimepart* text = curl_mime_addpart(e.mime);
    curl_mime_name(text, m.text_name.c_str());
    curl_mime_data(text, m.text_value.data(), m.text_value.size());
    curl_mimepart* file = curl_mime_addpart(e.mime);
    curl_mime_name(file, m.file_field.c_str());
    curl_mime_filename(file, m.file_name.c_str());
    if (curl_mime_type(file, m.content_type.c_str()) != CURLE_OK)
      throw TransportFailure("invalid content type: " + m.content_type);
    // The declared size lets libcurl state the length of the form in advance. No seek function is
    // given, so the part cannot be rewound and sent a second time.
    curl_mime_data_cb(file, static_cast<curl_off_t>(m.file.file->size), &read_file_chunk, nullptr, nullptr, &reader);
    curl_easy_setopt(e.h, CURLOPT_MIMEPOST, e.mime);
  } else if (req.body) {
    // libcurl keeps this pointer without copying the bytes, so the request must stay unchanged
    // until the transfer ends. The explicit size allows zero bytes within the body.
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
  }
  // Setting a memory or multipart body makes libcurl choose POST, so other methods have to put
  // their own name in its place.
  if (req.method == "DELETE" || req.method == "PUT" || (req.method == "GET" && (req.body || req.multipart)))
    curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  else if (req.method == "POST" && !req.body && !req.multipart)
    curl_easy_setopt(e.h, CURLOPT_POST, 1L);

  CloudAnswer answer;
  AnswerSink sink{&answer.body, req.answer_limit};
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, req.read_body ? &keep_answer : &drop_answer);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(e.h);
  // The stored read error comes before the result code, which would say only that a callback
  // aborted. For the same reason the size limit is tested before the code below.
  if (reader.error) throw TransportFailure(*reader.error);
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &answer.status);
  if (sink.over) throw TransportFailure("answer larger than " + std::to_string(req.answer_limit) + " bytes", answer.status);
  if (rc != CURLE_OK) throw TransportFailure(downloads::curl_failure_text(rc, errbuf), answer.status);
  return answer;
}

std::string preview_chars(const std::string& text, size_t n) {
  size_t i = 0;
  size_t chars = 0;
  while (i < text.size() && chars < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character: 0xC3 shifted right by 5 is 6, so it takes 2
    // bytes. A stray continuation byte counts as one character, and the minimum below stops a cut
    // sequence at the end of the text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i = std::min(text.size(), i + len);
    ++chars;
  }
  return text.substr(0, i);
}

namespace {

constexpr const char* kMask = "***";

// Matches part of the key too, so "uploadTokenId" counts as secret.
bool secret_key(const std::string& key) {
  std::string k = key;
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return k.find("token") != std::string::npos || k.find("secret") != std::string::npos ||
         k.find("signature") != std::string::npos;
}

void mask_json(Json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The whole value goes, whatever its type: {"token":{"id":1}} becomes {"token":"***"}. Other
      // values are searched further down.
      if (secret_key(it.key()))
        it.value() = kMask;
      else
        mask_json(it.value());
    }
  } else if (v.is_array()) {
    for (auto& x : v) mask_json(x);
  }
}

void replace_all(std::string& s, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  // Going on behind the inserted text keeps the loop finite even when the replacement contains the
  // searched text, as "***" does for "*".
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

}  // namespace

std::string masked_preview(const std::string& text, const std::string& secret) {
  std::string out = text;
  // Masking precedes each cut, since a secret cut in half would no longer match.
  replace_all(out, secret, kMask);
  try {
    Json doc = parse_json_strict(out);
    mask_json(doc);
    out = to_compact(doc);
  } catch (const std::exception&) {
    // Not JSON (or cut): mask what looks like a secret string member all the same, on a prefix
    // long enough for the preview (the pattern's matcher recurses per character).
    static const std::regex member(
        R"re("([^"\\]*(?:[Tt][Oo][Kk][Ee][Nn]|[Ss][Ee][Cc][Rr][Ee][Tt]|[Ss][Ii][Gg][Nn][Aa][Tt][Uu][Rr][Ee])[^"\\]*)"(\s*:\s*)"(?:[^"\\]|\\.)*"?)re");
    // The closing quote is optional in the pattern, so a value cut off in the middle is masked as
    // well: {"token": "ab turns into {"token": "***".
    out = std::regex_replace(preview_chars(out, 4096), member, "\"$1\"$2\"***\"");
  }
  return preview_chars(out);
}

}  // namespace vm::audio_separation
