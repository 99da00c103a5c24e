/*
 * Streams a URL through libcurl into a partial file and renames it onto the destination once the
 * transfer ends well. The transfer functions all lead to attempt, which fills an Attempt and hands
 * it to two C callbacks: on_header gathers the head and lets head_done open the partial file, then
 * on_body writes and counts. The callbacks cannot throw, so they record an outcome in the Attempt
 * and abort; after its loop, attempt reads those fields in a fixed order and turns them into a
 * DownloadError or a single restart. The caller's atomic flags steer all this from outside.
 */
#include "engines/downloads/resumable.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <optional>
#include <thread>

#include "engines/downloads/addresses.hpp"
#include "engines/downloads/curl_client.hpp"
#include "engines/downloads/file_ref.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/settings.hpp"

namespace vm::downloads {

namespace {

// The result of unlink is dropped, so a file that does not exist is no error here.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// 0 stands both for a missing file and for one that stat cannot examine; either way attempt then
// asks for the whole file, without a Range.
uint64_t file_length(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// "bytes 100-199/200" -> 100.
std::optional<uint64_t> content_range_start(const std::string& value) {
  std::size_t i = value.find_first_not_of(" \t");
  if (i == std::string::npos || value.compare(i, 6, "bytes ") != 0) return std::nullopt;
  i = value.find_first_not_of(' ', i + 6);
  if (i == std::string::npos) return std::nullopt;
  uint64_t n = 0;
  bool digits = false;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, digits = true) n = n * 10 + (value[i] - '0');
  if (!digits || i >= value.size() || value[i] != '-') return std::nullopt;
  return n;
}

std::string too_big_text(const std::string& url, uint64_t declared) {
  return "fichier plus gros qu'annoncé (" + std::to_string(declared) + " octets) : " + url;
}

// Why a transfer was ended on our side. Restart comes from head_done, Canceled and Paused from
// flags_raised; attempt acts on the value once its loop is over.
enum class Stop { None, Canceled, Paused, Restart };

using Failure = DownloadError::Failure;

// What a transfer is held to: the file's declared size (also the progress total), or only a
// ceiling (the total is then what the answer announces).
struct SizeLimit {
  uint64_t bytes = 0;
  bool declared = true;
};

// The state of one request, shared by attempt and the callbacks through libcurl's user pointer.
// The pointers are borrowed from attempt's arguments and stay valid only during that call.
struct Attempt {
  CURL* curl = nullptr;
  const ByteCallback* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const std::atomic<bool>* pause = nullptr;
  const DownloadPolicy* policy = nullptr;
  std::string partial;
  // The length when the request was made. It stays fixed, as the Range and the Content-Range check
  // rest on it, while `bytes` grows with each write.
  uint64_t partial_length = 0;
  uint64_t declared = 0;        // the bound: nothing past it is kept
  bool size_declared = true;    // the bound is the file's size, not a ceiling
  // False on the second try, so a server that keeps sending the wrong range cannot cause an
  // endless series of restarts.
  bool may_restart = true;

  bool location = false;        // the answer being read names a Location (the client follows it)
  std::string location_value;   // ... this one
  std::optional<std::string> refused_redirect;  // a Location leaving the address rule
  std::string content_range;    // of the answer being read
  bool started = false;       // a success head is in and the partial file is open
  long refused = 0;           // a status outside 2xx
  Stop stop = Stop::None;
  std::optional<std::string> error;  // a failure of ours inside a callback
  bool too_big = false;              // the answer goes past the declared size
  int fd = -1;
  uint64_t bytes = 0;
  uint64_t total = 0;

  // Covers the exits by exception; where attempt closes the file itself, it first sets fd to -1.
  ~Attempt() {
    if (fd >= 0) ::close(fd);
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Cancel is looked at first, so it wins when both flags are up, and the partial file is then
  // deleted instead of kept.
  bool flags_raised() {
    if (cancel->load()) stop = Stop::Canceled;
    else if (pause->load()) stop = Stop::Paused;
    return stop != Stop::None;
  }

  // An answer whose length already goes past the declared size is not read.
  bool announced_too_big() {
    // The false travels through head_done to on_header, which returns 0 and so makes libcurl abort
    // before any body arrives.
    too_big = true;
    return false;
  }

  // The head of the final answer is in: decide what becomes of the partial file.
  bool head_done() {
    // Returns true to let the transfer go on. On false, one of stop, refused, refused_redirect,
    // error or too_big says why, and attempt reads it from there.
    const long code = status();
    // An interim answer such as 100 Continue has its own head; the final one is still to come.
    if (code >= 100 && code < 200) return true;
    if (code >= 300 && code < 400 && code != 304 && location) {
      // The client follows it next: a way out of the address rule is refused before it connects.
      char* current = nullptr;
      // A Location may be relative, so it is resolved against the address of the answer just read,
      // which after an earlier redirect is no longer the starting URL.
      curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
      const std::string target = resolve_location(current ? current : "", location_value);
      if (transfer_address_allowed(target, policy->allow_loopback)) return true;
      refused_redirect = target;
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl gives -1 for an unknown length; it becomes 0 here, so an answer without a length
    // passes the size checks below and is bounded chunk by chunk in on_body.
    const uint64_t announced = length > 0 ? static_cast<uint64_t>(length) : 0;
    // The server has nothing from that offset on, which is also what a partial file of full length
    // can meet. After the restart partial_length is 0, so a second 416 ends as a refused status.
    if (code == 416 && partial_length > 0) {
      stop = Stop::Restart;
      return false;
    }
    if (code == 206) {
      // A range that does not continue the partial file cannot be appended to it.
      if (content_range_start(content_range) != partial_length) {
        // Without a partial file there is nothing to drop, and a new request would be the same as
        // this one.
        if (!may_restart || partial_length == 0) {
          refused = code;
          return false;
        }
        stop = Stop::Restart;
        return false;
      }
      // A 206 announces only the remaining part: with 1000 declared and 400 on disk, up to 600 may
      // follow. Subtracting avoids the overflow that adding to a huge announced length could
      // cause, but needs partial_length to be no more than declared.
      if (announced > declared - partial_length) return announced_too_big();
      // No O_CREAT: if the partial file has vanished since it was measured, this fails instead of
      // creating a file that begins in the middle.
      fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) {
        error = "open .part (append): " + os_error_text(errno);
        return false;
      }
      bytes = partial_length;
      // Under a ceiling the total is rebuilt from both parts: 400 on disk and 600 announced give
      // 1000. With no announced length it is 0, meaning unknown.
      total = size_declared ? declared : announced > 0 ? partial_length + announced : 0;
    } else if (code >= 200 && code < 300) {
      if (announced > declared) return announced_too_big();
      // A plain success carries the file from its first byte, even if a Range was asked for, so
      // O_TRUNC discards what was there and the count starts at 0.
      fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        error = "create .part: " + os_error_text(errno);
        return false;
      }
      bytes = 0;
      total = size_declared ? declared : announced;
    } else {
      refused = code;
      return false;
    }
    started = true;
    (*progress)(bytes, total);
    return true;
  }
};

// C callbacks: nothing may be thrown through libcurl.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  try {
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") return a->head_done() ? n : 0;
    // A status line opens a new answer, so what an earlier one in a redirect chain said must not
    // leak into it.
    if (line.rfind("HTTP/", 0) == 0) {
      a->location = false;
      a->location_value.clear();
      a->content_range.clear();
    } else if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9)) {
      std::string_view value = line.substr(9);
      const auto first = value.find_first_not_of(" \t\r\n");
      a->location = first != std::string_view::npos;
      if (a->location) {
        value = value.substr(first);
        // Cuts the line end and trailing blanks: "location: /a/b\r\n" leaves "/a/b".
        a->location_value = std::string(value.substr(0, value.find_last_not_of(" \t\r\n") + 1));
      }
    } else if (line.size() > 14 && curl_strnequal(line.data(), "content-range:", 14)) {
      std::string_view v = line.substr(14);
      v = v.substr(0, v.find_last_not_of(" \t\r\n") + 1);
      a->content_range = std::string(v);
    }
    return n;
  } catch (const std::exception& e) {
    a->error = std::string("chunk: ") + e.what();
  } catch (...) {
    a->error = "chunk: unknown error";
  }
  return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  try {
    if (!a->started) return n;  // the body of an interim answer or a followed redirect
    // The chunk in hand is dropped when a flag is up, so the partial file holds only what came before.
    if (a->flags_raised()) return CURL_WRITEFUNC_ERROR;
    // A server that sends past what the manifest announced could fill the disk.
    if (n > a->declared - a->bytes) {
      a->too_big = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (const int e = write_all(a->fd, data, n)) {
      a->error = "write: " + os_error_text(e);
      return CURL_WRITEFUNC_ERROR;
    }
    // Counted only after the write succeeded, so the callback reports bytes handed to the file,
    // those of a resumed part included.
    a->bytes += n;
    (*a->progress)(a->bytes, a->total);
    return n;
  } catch (const std::exception& e) {
    a->error = std::string("chunk: ") + e.what();
  } catch (...) {
    a->error = "chunk: unknown error";
  }
  return CURL_WRITEFUNC_ERROR;
}

// Runs one request from start to finish: checks, set-up, the multi loop, then the verdict. Returns
// only when the destination is in place; otherwise it throws, or calls itself once with
// may_restart false.
void attempt(const std::string& url, SizeLimit limit, const std::string& destination, const ByteCallback& progress,
             const std::atomic<bool>& cancel, const std::atomic<bool>& pause, const DownloadPolicy& policy,
             bool may_restart) {
  require_allowed_url(url, policy);
  const uint64_t declared = limit.bytes;
  // 0 would leave no room for a single byte; this also applies to a ceiling of 0.
  if (declared == 0) throw DownloadError("taille non annoncée : " + url);
  curl_global_once();
  const std::string partial = partial_path(destination);
  // A partial file already longer than the whole file cannot be its beginning.
  if (file_length(partial) > declared) remove_quietly(partial);

  Attempt a;
  a.progress = &progress;
  a.cancel = &cancel;
  a.pause = &pause;
  a.partial = partial;
  // Measured after the removal above, so a dropped file counts as 0 and no Range is sent.
  a.partial_length = file_length(partial);
  a.policy = &policy;
  a.declared = declared;
  a.size_declared = limit.declared;
  a.may_restart = may_restart;

  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) throw DownloadError(Failure::Client, "GET " + url + ": cannot create the HTTP client");
  a.curl = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  const std::string range = std::to_string(a.partial_length) + "-";
  configure_request(h, url, policy, errbuf);
  if (a.partial_length > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);

  // The multi loop wakes at least every flag_poll, so a cancel or a pause is seen even while the
  // server sends nothing.
  curl_multi_add_handle(multi.get(), h);
  CURLcode rc = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      // Gives the loop's own failure the form of a transfer error, so it takes the same path below
      // as one reported by libcurl.
      rc = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
      if (msg->msg == CURLMSG_DONE) {
        rc = msg->data.result;
        done = true;
      }
    // A stop set by a callback ends the loop too, without waiting for libcurl to report the
    // transfer as done.
    if (done || a.stop != Stop::None) break;
    // Once the request is out, the flags count whether or not data arrives (a flag raised
    // before the start still lets the request go, as a resumed transfer expects).
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    if (sent > 0 && a.flags_raised()) break;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(policy.flag_poll.count()), nullptr);
  }
  curl_multi_remove_handle(multi.get(), h);

  // Swapping in -1 keeps the destructor from closing the same descriptor twice. Returns the errno
  // of a failed close, or 0, also when no file was ever opened.
  const auto close_partial = [&a] {
    const int fd = std::exchange(a.fd, -1);
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  };
  // Comes before the look at rc: a callback that stops the transfer makes libcurl report a write
  // error, which would hide the real reason.
  switch (a.stop) {
    case Stop::Canceled:
      close_partial();
      remove_quietly(partial);
      throw DownloadError(Failure::Canceled, kCanceled);
    case Stop::Paused:
      close_partial();
      throw DownloadError(Failure::Paused, kPaused);
    case Stop::Restart:
      close_partial();
      remove_quietly(partial);
      easy.reset();
      // The partial file is gone, so this second try sends no Range and asks for the whole file.
      return attempt(url, limit, destination, progress, cancel, pause, policy, false);
    case Stop::None:
      break;
  }
  // Nothing of an answer larger than announced is kept for a resume.
  const auto refuse_if_too_big = [&] {
    if (!a.too_big) return;
    close_partial();
    remove_quietly(partial);
    throw DownloadError(Failure::TooBig, too_big_text(url, declared));
  };
  const auto refuse_status = [&](long code) {
    throw DownloadError(Failure::Status, "status " + status_text(code) + " for " + url, url, code);
  };
  // Our own reasons are tested before rc for the same cause: each of them aborted the transfer and
  // left a generic libcurl error behind.
  refuse_if_too_big();
  if (a.refused_redirect) throw DownloadError(Failure::Redirect, "insecure url: " + *a.refused_redirect, *a.refused_redirect);
  if (a.error) throw DownloadError(Failure::File, *a.error);
  if (a.refused) refuse_status(a.refused);
  if (rc != CURLE_OK) {
    const std::string why = curl_failure_text(rc, errbuf);
    // `started` tells a body that broke off from a request that got no usable head. The partial
    // file is left in place, so a later call can resume from it.
    if (a.started) throw DownloadError(Failure::Body, "chunk: " + why, why);
    throw DownloadError(Failure::Request, "GET " + url + ": " + why, why);
  }
  // If the transfer ended without an accepted head, the decision is made now, from the status and
  // length the handle still holds.
  if (!a.started && !a.head_done()) {
    refuse_if_too_big();
    if (a.refused_redirect) throw DownloadError(Failure::Redirect, "insecure url: " + *a.refused_redirect, *a.refused_redirect);
    if (a.error) throw DownloadError(Failure::File, *a.error);
    refuse_status(a.refused ? a.refused : a.status());
  }
  // Closing comes before the rename because a close can still report a failed write; the
  // destination must not be replaced in that case.
  if (const int e = close_partial()) throw DownloadError(Failure::File, "write: " + os_error_text(e));
  if (::rename(partial.c_str(), destination.c_str()) != 0) {
    const int e = errno;
    remove_quietly(partial);
    throw DownloadError(Failure::File, "rename .part: " + os_error_text(e));
  }
}

}  // namespace

int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked: if 600 of 1000 go out, the next turn sends the
    // remaining 400 from data + 600.
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

DownloadPolicy default_download_policy() {
  DownloadPolicy p;
  p.allow_loopback = host::is_loopback_origin(host::deployment_settings().download_origin);
  return p;
}

std::string download_origin() { return host::deployment_settings().download_origin; }

void require_allowed_url(const std::string& url, const DownloadPolicy& policy) {
  if (!transfer_address_allowed(url, policy.allow_loopback))
    throw DownloadError(Failure::Address, "insecure url: " + url, url);
}

std::string partial_path(const std::string& destination) {
  const auto slash = destination.rfind('/');
  const auto dot = destination.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/file" becomes "a.b/file.part". Otherwise
  // only the last extension goes, so "x.tar.gz" gives "x.tar.part". Destinations that differ only
  // in extension share one partial file and must not be fetched at the same time.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return destination + ".part";
  return destination.substr(0, dot) + ".part";
}

std::string status_text(long code) { return http_status_text(code); }

void download_to(const std::string& url, uint64_t declared, const std::string& destination,
                 const ByteCallback& progress, const std::atomic<bool>& cancel, const std::atomic<bool>& pause,
                 const DownloadPolicy& policy) {
  // attempt calls the callback without testing it, so an empty one is replaced by one that does
  // nothing.
  attempt(url, {declared, true}, destination, progress ? progress : ByteCallback([](uint64_t, uint64_t) {}), cancel,
          pause, policy, true);
}

void download_within(const std::string& url, uint64_t ceiling, const std::string& destination,
                     const ByteCallback& progress, const std::atomic<bool>& cancel, const DownloadPolicy& policy) {
  const std::atomic<bool> never_pause{false};
  attempt(url, {ceiling, false}, destination, progress ? progress : ByteCallback([](uint64_t, uint64_t) {}), cancel,
          never_pause, policy, true);
}

void download_file_with_progress(host::EventBus& events, const std::string& url, uint64_t declared,
                                 const std::string& destination, const std::string& event, const std::string& label,
                                 const DownloadPolicy& policy) {
  const std::atomic<bool> never_cancel{false}, never_pause{false};
  // Starting from now means a transfer shorter than 100 ms emits nothing but the closing event.
  auto last = std::chrono::steady_clock::now();
  download_to(
      url, declared, destination,
      [&](uint64_t bytes, uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100)) return;
        last = now;
        emit_quietly(events, event, download_progress_json(label, bytes, total, percent_of(bytes, total)));
      },
      never_cancel, never_pause, policy);
  // Reached only when download_to returned; a failure leaves by exception and no 100 is sent.
  emit_quietly(events, event, download_progress_json(label, 0, 0, 100));
}

void download_with_resume(const std::string& url, uint64_t declared, const std::string& destination,
                          const ByteCallback& progress, const std::atomic<bool>& cancel,
                          const std::atomic<bool>& pause, const DownloadPolicy& policy) {
  for (;;) {
    try {
      download_to(url, declared, destination, progress, cancel, pause, policy);
      return;
    } catch (const DownloadError& e) {
      // The pause is recognised by its text, so kPaused must remain the exact what() of that
      // error. Everything else, a cancel included, goes to the caller.
      if (std::string_view(e.what()) != kPaused) throw;
    }
    wait_while_paused(cancel, pause);
  }
}

void wait_while_paused(const std::atomic<bool>& cancel, const std::atomic<bool>& pause) {
  for (;;) {
    // Cancel is tested before pause, so a cancel raised together with the end of a pause still
    // throws.
    if (cancel.load()) throw DownloadError(Failure::Canceled, kCanceled);
    if (!pause.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

}  // namespace vm::downloads
