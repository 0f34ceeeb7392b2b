/*
 * Parses http and https addresses into one normalised form, decides which hosts count as this
 * machine, and turns a redirect's Location into a full address. Relative redirects are glued onto
 * the base address as text and go through parse_remote_address again, so a redirect meets the same
 * checks as a typed address. Parsing accepts plain http to a remote host; check_transport_security
 * refuses it as a separate step, which a caller has to run on the first address and again on a
 * resolved one.
 */
#include "remote.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zefko::core {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Printable ASCII without space: what an address may hold once the person's typing is encoded.
bool address_bytes(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

bool host_bytes(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // At least one character must stand between the brackets, so "[]" is refused; the content is
    // checked by its characters only, not as a well-formed IPv6 address.
    if (host.size() < 3 || host.back() != ']') return false;
    return std::ranges::all_of(host.substr(1, host.size() - 2),
                               [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return std::ranges::all_of(host, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

// Drops the "." and ".." segments of a path, as a browser would before sending it.
std::string remove_dot_segments(std::string_view path) {
  // Each segment carries its leading slash: "/a/b/../c" grows to "/a/b", is cut back to "/a" by
  // "/..", and ends as "/a/c".
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t next = path.find('/', i + 1);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view segment = path.substr(i, next - i);  // starts with '/'
    if (segment == "/.") {
      if (next == path.size()) out += '/';
    } else if (segment == "/..") {
      // At the root there is nothing left to cut, so "/../x" becomes "/x". A final ".." leaves a
      // slash behind: "/a/b/.." gives "/a/".
      const auto cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
      if (next == path.size()) out += '/';
    } else {
      out += segment;
    }
    i = next;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

// The port is written even when it is the scheme's default, so an address with ":443" and the same
// https address without it have equal origins.
std::string RemoteAddress::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::string RemoteAddress::text() const { return origin() + target; }

bool RemoteAddress::loopback() const { return is_loopback_host(host); }

bool is_loopback_host(std::string_view host) {
  const std::string name = lower(host);
  if (name == "localhost" || name == "[::1]" || name == "[0:0:0:0:0:0:0:1]") return true;
  // A dotted quad whose first number is 127.
  int parts = 0;
  int first = -1;
  std::size_t i = 0;
  while (i <= name.size()) {
    const std::size_t end = std::min(name.find('.', i), name.size());
    int value = -1;
    const auto [p, ec] = std::from_chars(name.data() + i, name.data() + end, value);
    // The whole part must be a number of one to three characters; an empty part, as after a
    // trailing dot, makes the host no quad.
    if (ec != std::errc{} || p != name.data() + end || end == i || end - i > 3 || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    i = end + 1;
  }
  // Short forms do not count: "127.1" has two parts and is not loopback.
  return parts == 4 && first == 127;
}

Result<RemoteAddress> parse_remote_address(std::string_view url) {
  if (!address_bytes(url)) return fail(code::bad_args, "the address holds spaces or characters an address cannot hold");
  const auto fragment = url.find('#');
  // The fragment goes first, so a "#" directly after the host cannot end up in the authority.
  if (fragment != std::string_view::npos) url = url.substr(0, fragment);
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return fail(code::bad_args, "not an absolute address (http:// or https://)");
  RemoteAddress out;
  out.scheme = lower(url.substr(0, colon));
  if (out.scheme != "http" && out.scheme != "https") {
    return fail(code::bad_args, "only http:// and https:// addresses are reached");
  }
  std::string_view rest = url.substr(colon + 3);
  const auto path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  std::string target = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  if (target.front() == '?') target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    return fail(code::bad_args, "the address may not carry a user name or password");
  }
  std::string_view port_text;
  // An IPv6 host contains colons itself, so the port is looked for only after the closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(code::bad_args, "an unclosed [ in the address's host");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return fail(code::bad_args, "text after the address's host");
      port_text = authority.substr(close + 2);
    }
    authority = authority.substr(0, close + 1);
  } else if (const auto c = authority.find(':'); c != std::string_view::npos) {
    port_text = authority.substr(c + 1);
    authority = authority.substr(0, c);
  }
  out.host = lower(authority);
  if (!host_bytes(out.host)) return fail(code::bad_args, "the address names no valid host");
  // The scheme's default port also stands when the colon is there but no digits follow, as in
  // "host:".
  out.port = out.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    int port = 0;
    const auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Comparing p with the end refuses trailing text such as "80x", which from_chars would
    // otherwise read as 80.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port < 1 || port > 65535) {
      return fail(code::bad_args, "the address's port is not a port number");
    }
    out.port = port;
  }
  const auto query = target.find('?');
  // Only the path loses its dot segments; a "/../" inside the query stays as given.
  out.target = remove_dot_segments(std::string_view(target).substr(0, query)) +
               (query == std::string::npos ? "" : target.substr(query));
  return out;
}

Result<void> check_transport_security(const RemoteAddress& address) {
  if (address.scheme == "http" && !address.loopback()) {
    return fail(code::forbidden,
                "plain http:// is refused except to this machine: the password would cross the network readable");
  }
  return {};
}

Result<RemoteAddress> resolve_location(const RemoteAddress& base, std::string_view location) {
  if (location.empty()) return fail(code::bad_args, "an empty redirect");
  if (location.find("://") != std::string_view::npos && location.find("://") < location.find_first_of("/?")) {
    return parse_remote_address(location);
  }
  if (location.starts_with("//")) return parse_remote_address(base.scheme + ":" + std::string(location));
  if (location.front() == '/') return parse_remote_address(base.origin() + std::string(location));
  std::string path = base.target.substr(0, base.target.find('?'));
  if (location.front() == '?') return parse_remote_address(base.origin() + path + std::string(location));
  // A relative location replaces what follows the last slash: base "/a/b?x=1" with "c" gives
  // "/a/c".
  path.erase(path.rfind('/') + 1);
  return parse_remote_address(base.origin() + path + std::string(location));
}

}  // namespace zefko::core
