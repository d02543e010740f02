/*
 * Turns the raw bytes of a browser's request head into a dulo_web_Request, decides the answer, and
 * writes the response heads. dulo_web_parse_request first bounds the buffer and finds the blank
 * line, then splits the head into lines: the first goes to parse_request_line and the rest to
 * parse_header, which keeps only the headers that routing reads. dulo_web_route checks Host, the
 * loopback policy, the WebSocket handshake and then the asset table, in that order. The answer it
 * returns is rendered by dulo_web_response_head or by dulo_web_upgrade_response. The helpers hold
 * no state.
 */
#include "web/http_request.h"

#include <cstring>

#include "web/websocket.h"

const char *const dulo_web_socket_path = "/ws";

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // std::strchr also matches the string's terminating NUL, so without the c != '\0' test a NUL
  // byte would pass as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

// True when the comma-separated list `value` holds `token` (any case).
bool has_token(const std::string &value, const char *token) {
  size_t start = 0;
  // Looping while start <= size means a trailing comma still yields an empty last item, and an
  // empty value is tested once as an empty item, which matches no token. For example, "keep-alive,
  // Upgrade" splits into "keep-alive" and " Upgrade"; the second is trimmed to "Upgrade" and
  // matches "upgrade".
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (iequals(trim(value.substr(start, comma - start)), token)) return true;
    start = comma + 1;
  }
  return false;
}

bool parse_request_line(const std::string &line, dulo_web_Request *out) {
  size_t sp1 = line.find(' ');
  // sp1 is the method's length, so an empty method or one longer than 16 characters fails;
  // "GETGETGETGETGETGET" (18) stops here.
  if (sp1 == std::string::npos || sp1 == 0 || sp1 > 16) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so "GET  / HTTP/1.1" (three spaces) and a word after the
  // version both fail here.
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return false;
  out->method = line.substr(0, sp1);
  for (char c : out->method) {
    if (c < 'A' || c > 'Z') return false;
  }
  out->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (out->target.empty() || out->target.size() > kMaxRequestTarget || out->target[0] != '/')
    return false;
  // A byte from 0x80 up is negative when char is signed and caught by the first test; when char is
  // unsigned the second test catches it. Either way, any non-ASCII byte is refused.
  for (char c : out->target) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  // Without a '?', find gives npos and substr keeps the whole target; "/app.js?v=2" gives
  // "/app.js".
  out->path = out->target.substr(0, out->target.find('?'));
  out->version = line.substr(sp2 + 1);
  return out->version == "HTTP/1.1" || out->version == "HTTP/1.0";
}

// Controls are checked before trimming, so a tab may appear anywhere in a value, while a space
// before the colon fails the token test on the name. Unlisted headers are accepted and dropped. A
// repeated header other than Host keeps its last value.
bool parse_header(const std::string &line, dulo_web_Request *out, bool *seen_host) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string name = line.substr(0, colon);
  for (char c : name) {
    if (!is_tchar(c)) return false;
  }
  std::string value = line.substr(colon + 1);
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  value = trim(value);
  if (iequals(name, "host")) {
    // A second Host in any case is malformed rather than overwritten, so the loopback test sees
    // the only Host sent.
    if (*seen_host) return false;
    *seen_host = true;
    out->host = value;
  } else if (iequals(name, "origin")) {
    out->origin = value;
    out->has_origin = true;
  } else if (iequals(name, "upgrade")) {
    out->upgrade = value;
  } else if (iequals(name, "connection")) {
    out->connection = value;
  } else if (iequals(name, "sec-websocket-key")) {
    out->websocket_key = value;
  } else if (iequals(name, "sec-websocket-version")) {
    out->websocket_version = value;
  }
  return true;
}

// The host part of a Host header ("localhost:8080" -> "localhost",
// "[::1]:8080" -> "[::1]"), or empty when it is malformed.
std::string host_name(const std::string &host) {
  if (host.empty()) return "";
  size_t end = host.size();
  if (host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return "";
    end = close + 1;
  } else {
    size_t colon = host.find(':');
    if (colon != std::string::npos) end = colon;
  }
  std::string port = host.substr(end);
  if (!port.empty()) {
    // The port must be a colon and one to five digits, so "localhost:80x" and "localhost:" both
    // give empty. An unbracketed "::1" splits at its first colon and fails here as well.
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return "";
    for (size_t i = 1; i < port.size(); i++) {
      if (port[i] < '0' || port[i] > '9') return "";
    }
  }
  return host.substr(0, end);
}

bool loopback_host(const std::string &host) {
  std::string name = host_name(host);
  return iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

// A Sec-WebSocket-Key is 16 bytes in base64: 22 characters and "==".
bool valid_key(const std::string &key) {
  if (key.size() != 24 || key[22] != '=' || key[23] != '=') return false;
  for (size_t i = 0; i < 22; i++) {
    char c = key[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

const char *status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

}  // namespace

dulo_web_Parse dulo_web_parse_request(const char *buf, size_t len, dulo_web_Request *out) {
  *out = dulo_web_Request();
  // Only the first kMaxRequestHead bytes are examined, for NUL and for the blank line.
  size_t limit = len < kMaxRequestHead ? len : kMaxRequestHead;
  // A NUL within the bound fails even if the head is unfinished, so "GET /\0" is kBad, not
  // kIncomplete.
  if (std::memchr(buf, '\0', limit) != nullptr) return dulo_web_Parse::kBad;
  // Find the empty line that ends the head within the bound.
  size_t end = 0;
  bool found = false;
  for (size_t i = 0; i < limit; i++) {
    if (buf[i] != '\n') continue;
    // Both "\n\n" and "\n\r\n" end the head. end is one past the final '\n', so bytes after it are
    // not part of the head.
    if (i >= 1 && buf[i - 1] == '\n') {
      end = i + 1;
      found = true;
      break;
    }
    if (i >= 2 && buf[i - 1] == '\r' && buf[i - 2] == '\n') {
      end = i + 1;
      found = true;
      break;
    }
  }
  // Without a blank line, a buffer that has reached the bound is too large, and a shorter one may
  // still grow; an empty buffer is kIncomplete.
  if (!found)
    return len >= kMaxRequestHead ? dulo_web_Parse::kTooLarge : dulo_web_Parse::kIncomplete;

  bool seen_host = false;
  int headers = 0;
  size_t pos = 0;
  bool first = true;
  while (pos < end) {
    // end sits just past a '\n', so every line before it has one and memchr cannot return null.
    size_t nl = static_cast<const char *>(std::memchr(buf + pos, '\n', end - pos)) - buf;
    size_t line_end = nl;
    // Only one CR directly before the LF is dropped; any other CR in the line is refused below.
    if (line_end > pos && buf[line_end - 1] == '\r') line_end--;
    std::string line(buf + pos, line_end - pos);
    pos = nl + 1;
    if (line.find('\r') != std::string::npos) return dulo_web_Parse::kBad;
    if (line.empty()) {
      if (first) return dulo_web_Parse::kBad;  // a head that begins with an empty line
      break;
    }
    if (first) {
      if (!parse_request_line(line, out)) return dulo_web_Parse::kBad;
      first = false;
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') return dulo_web_Parse::kBad;  // folded line
    // Counting starts after the request line, so 64 header lines pass and the 65th fails.
    if (++headers > kMaxRequestHeaders) return dulo_web_Parse::kBad;
    if (!parse_header(line, out, &seen_host)) return dulo_web_Parse::kBad;
  }
  out->head_size = end;
  return dulo_web_Parse::kComplete;
}

dulo_web_Answer dulo_web_route(const dulo_web_Request &request, const dulo_web_Policy &policy) {
  dulo_web_Answer a;
  // HTTP/1.0 may omit Host, but under loopback_only an empty Host still fails the next check with
  // 403.
  if (request.version == "HTTP/1.1" && request.host.empty()) {
    a.status = 400;
    a.reason = "no Host header";
    return a;
  }
  if (policy.loopback_only && !loopback_host(request.host)) {
    a.status = 403;
    a.reason = "Host is not a loopback name";
    return a;
  }
  // The socket branch runs before the method check, so a POST to "/ws" gets 400 rather than 405; a
  // query after "/ws" is ignored.
  if (request.path == dulo_web_socket_path) {
    if (request.method != "GET" || request.version != "HTTP/1.1") {
      a.status = 400;
      a.reason = "a WebSocket upgrade is a GET over HTTP/1.1";
      return a;
    }
    // An absent header is empty and has no tokens, so a plain GET of "/ws" gets 426.
    if (!has_token(request.upgrade, "websocket") || !has_token(request.connection, "upgrade")) {
      a.status = 426;
      a.reason = "not a WebSocket upgrade";
      return a;
    }
    if (request.websocket_version != "13") {
      a.status = 426;
      a.reason = "WebSocket version is not 13";
      return a;
    }
    if (!valid_key(request.websocket_key)) {
      a.status = 400;
      a.reason = "malformed Sec-WebSocket-Key";
      return a;
    }
    if (request.has_origin && !iequals(request.origin, ("http://" + request.host).c_str())) {
      a.status = 403;
      a.reason = "Origin is not this page";
      return a;
    }
    a.status = 101;
    a.accept_key = dulo_ws_accept_key(request.websocket_key);
    return a;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    a.status = 405;
    a.reason = "method not allowed";
    return a;
  }
  // Exact string comparison only, so "/app%2ejs" and "//app.js" never match an entry.
  for (size_t i = 0; i < dulo_web_asset_count; i++) {
    if (request.path == dulo_web_assets[i].path) {
      a.status = 200;
      a.asset = &dulo_web_assets[i];
      a.head_only = request.method == "HEAD";
      return a;
    }
  }
  a.status = 404;
  a.reason = "no such page";
  return a;
}

std::string dulo_web_response_head(const dulo_web_Answer &answer) {
  std::string body;
  std::string type = "text/plain; charset=utf-8";
  size_t length;
  // A served file's body is not added here, and its size is the Content-Length, for HEAD too.
  // Every other answer, including a 200 without an asset, gets a text body; for 404 that is "404
  // Not Found\n", 14 bytes.
  if (answer.status == 200 && answer.asset != nullptr) {
    type = answer.asset->content_type;
    length = answer.asset->size;
  } else {
    body = std::to_string(answer.status) + " " + status_text(answer.status) + "\n";
    length = body.size();
  }
  std::string head =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + status_text(answer.status) + "\r\n";
  head += "Content-Type: " + type + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  // The page loads nothing from elsewhere and may not be framed by others.
  head +=
      "Content-Security-Policy: default-src 'self'; connect-src 'self'; frame-ancestors 'none'\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += "Cache-Control: no-store\r\n";
  if (answer.status == 405) head += "Allow: GET, HEAD\r\n";
  if (answer.status == 426) head += "Sec-WebSocket-Version: 13\r\n";
  head += "Connection: close\r\n\r\n";
  return head + body;
}

std::string dulo_web_upgrade_response(const dulo_web_Answer &answer) {
  return "HTTP/1.1 101 Switching Protocols\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         answer.accept_key + "\r\n\r\n";
}
