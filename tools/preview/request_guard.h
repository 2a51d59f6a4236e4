// SPDX-License-Identifier: MIT
// Who may drive the preview server: a request that carries the session's token and names the
// loopback address and port in its Host header. The token keeps out other local users (who can
// reach the port but not read our stdout); the Host check keeps out pages in the browser that
// reach the port through a name of their own (DNS rebinding); without the token a cross-site
// page cannot make a request that does anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vadozadi::tools {

// 32 bytes from the OS's random source (getrandom), as 64 hex digits. Throws RunError when
// the source fails.
std::string RandomToken();

class RequestGuard {
 public:
  RequestGuard(std::string token, int port);
  const std::string& token() const { return token_; }
  // True when `host` (the Host header) is 127.0.0.1, [::1] or localhost with our port.
  bool HostAllowed(std::string_view host) const;
  // Compares in time that does not depend on where the texts differ.
  bool TokenMatches(std::string_view token) const;
  // True when `origin` (the Origin header; empty when there is none) is this server's own.
  bool OriginAllowed(std::string_view origin) const;

 private:
  std::string token_;
  std::string port_;
};

}  // namespace vadozadi::tools
