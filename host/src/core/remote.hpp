#pragma once
// The rules for addresses the sync transport may reach: which addresses are valid at all, whose
// origin they have, which of them are loopback, and where a redirect's Location points.

#include <string>
#include <string_view>

#include "error.hpp"

namespace zefko::core {

// An absolute http(s) address, split and normalised: the scheme and host in lower case, the port
// always present, the path at least "/".
struct RemoteAddress {
  std::string scheme;  // "http" or "https"
  std::string host;    // a name, a dotted IPv4 address, or an IPv6 address in brackets
  int port = 0;
  std::string target;  // path and query, as given

  std::string origin() const;  // scheme://host:port
  std::string text() const;    // origin() + target
  bool loopback() const;
};

// Reads an absolute address. Refuses other schemes, a user name or password in the address, an
// empty host, a bad port, and bytes that do not belong in an address; drops a fragment.
Result<RemoteAddress> parse_remote_address(std::string_view url);

// Whether the host is one of the machine's own: localhost, 127.0.0.0/8 or [::1]. Names other
// than localhost are never resolved here: their answer could change between check and use.
bool is_loopback_host(std::string_view host);

// A plain http:// address leaves the machine readable by anyone on the way: only loopback.
Result<void> check_transport_security(const RemoteAddress& address);

// Where a Location header sends a request made to `base` (absolute, scheme-relative,
// path-absolute or relative), not yet checked against any origin.
Result<RemoteAddress> resolve_location(const RemoteAddress& base, std::string_view location);

}  // namespace zefko::core
