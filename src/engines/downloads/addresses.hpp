// Where a transfer may go and how its refusals are worded: the address rule every download
// shares (the engines', FFmpeg's install, the cloud job clients') and the status text.
#pragma once
#include <string>

namespace vm::downloads {

// An HTTPS address, or, when `loopback_allowed`, an http address on a loopback origin the test
// build accepts (http://127.0.0.1:<port>, http://localhost:<port>). Redirects follow the same
// rule and are refused before the client connects.
bool transfer_address_allowed(const std::string& url, bool loopback_allowed);
bool loopback_origin_address(const std::string& url);

// `location` read against `base`, as the client follows it (`location` itself when either does
// not parse).
std::string resolve_location(const std::string& base, const std::string& location);

// "404 Not Found" for 404: the status as the transfer errors print it.
std::string http_status_text(long code);

}  // namespace vm::downloads
