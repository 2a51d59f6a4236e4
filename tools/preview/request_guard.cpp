// SPDX-License-Identifier: MIT
// The preview server's token and the checks on each request's Host and Origin.
#include "tools/preview/request_guard.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tools/errors.h"

namespace vadozadi::tools {

// Makes the session token and tests what a request presents. RandomToken spells random bytes as
// hex; RequestGuard holds a token and the port as text, and its three checks are independent, so a
// caller must combine them.
std::string RandomToken() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    // An interrupted call is retried, and a short read continues at `got`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw RunError(std::string("cannot make the preview's token: getrandom: ") +
                     std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

RequestGuard::RequestGuard(std::string token, int port)
    : token_(std::move(token)), port_(std::to_string(port)) {}

bool RequestGuard::HostAllowed(std::string_view host) const {
  for (const char* name : {"127.0.0.1:", "[::1]:", "localhost:"}) {
    // The whole text must match, port included: with port 8080, "localhost" alone is refused.
    if (host == std::string(name) + port_) return true;
  }
  return false;
}

bool RequestGuard::TokenMatches(std::string_view token) const {
  if (token.size() != token_.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Differing bits accumulate without an early exit; only a wrong length returns sooner.
    differ |= static_cast<unsigned char>(token[i] ^ token_[i]);
  }
  return differ == 0;
}

bool RequestGuard::OriginAllowed(std::string_view origin) const {
  // Browsers omit Origin on ordinary same-origin GET requests, so its absence is accepted.
  if (origin.empty()) return true;
  for (const char* name : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
    if (origin == std::string(name) + port_) return true;
  }
  return false;
}

}  // namespace vadozadi::tools
