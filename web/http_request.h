// The browser side's requests: reading a request head from the bytes a
// browser sent, and deciding what to answer. Pure functions over bytes; the
// server (web/web_server) does the sockets.
//
// What is accepted is deliberately small: GET (and HEAD) of a name in the
// fixed table of the page's files, and the WebSocket upgrade on "/ws". No
// part of a request ever names a file: an unknown path is 404, whatever it
// contains. Heads are bounded (kMaxRequestHead bytes, kMaxRequestHeaders
// lines); anything malformed is 400 and the connection is closed.
#ifndef DULO_WEB_HTTP_REQUEST_H
#define DULO_WEB_HTTP_REQUEST_H

#include <cstddef>
#include <string>

const size_t kMaxRequestHead = 8192;    // bytes, up to and including the empty line
const int kMaxRequestHeaders = 64;      // header lines
const size_t kMaxRequestTarget = 2048;  // bytes of the request target

// The parts of a request head that matter here. Header values are kept as
// sent (surrounding blanks removed); absent headers are empty.
struct dulo_web_Request {
  std::string method;
  std::string target;   // as sent, query included
  std::string path;     // target up to '?'
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::string host;
  std::string origin;
  std::string upgrade;
  std::string connection;
  std::string websocket_key;
  std::string websocket_version;
  bool has_origin = false;
  size_t head_size = 0;  // bytes of the head, the empty line included
};

enum class dulo_web_Parse {
  kIncomplete,  // no empty line yet, within the bound: wait for more bytes
  kComplete,    // *out holds the request; out->head_size bytes were its head
  kBad,         // malformed: answer 400 and close
  kTooLarge,    // the head passes kMaxRequestHead: answer 431 and close
};

// Reads a request head from the first `len` bytes of `buf`. Lines end in
// CRLF (a bare LF is taken too). The request line is METHOD SP TARGET SP
// HTTP/1.x with an upper-case method of at most 16 letters and a target that
// starts with '/' and holds only visible ASCII; header names are tokens,
// values hold no control character but tab; folded lines, a second Host, a
// NUL anywhere and more than kMaxRequestHeaders headers are malformed.
dulo_web_Parse dulo_web_parse_request(const char *buf, size_t len, dulo_web_Request *out);

// One of the page's files, built into the program.
struct dulo_web_Asset {
  const char *path;  // "/", "/app.js", ...
  const char *content_type;
  const char *data;
  size_t size;
};

// The page's files (web/page_assets.cpp, generated from web/page/).
extern const dulo_web_Asset dulo_web_assets[];
extern const size_t dulo_web_asset_count;

// Who may ask. With `loopback_only` (the default bind) the Host header must
// name this machine by a loopback name (localhost, 127.0.0.1, [::1], any
// port), so that a web site that rebinds its own name to 127.0.0.1 cannot
// read the page's data. A WebSocket upgrade that carries an Origin must come
// from the page itself: "http://" + Host.
struct dulo_web_Policy {
  bool loopback_only = true;
};

// What to do with a complete request.
struct dulo_web_Answer {
  int status = 0;                         // 200, 101, 400, 403, 404, 405, 426
  const dulo_web_Asset *asset = nullptr;  // 200: the file to send
  bool head_only = false;                 // 200 to HEAD: headers without the body
  std::string accept_key;                 // 101: Sec-WebSocket-Accept
  const char *reason = "";                // why a request was refused, for the diagnostic
};

// The path of the WebSocket.
extern const char *const dulo_web_socket_path;

// Decides the answer to `request` under `policy`. The file is looked up by
// exact path in the fixed table; nothing in the path is decoded or resolved.
dulo_web_Answer dulo_web_route(const dulo_web_Request &request, const dulo_web_Policy &policy);

// A whole HTTP response head (status line, headers, empty line) for an
// answer that is not 101. Error answers carry a short text body, included;
// every response asks the browser to close ("Connection: close").
std::string dulo_web_response_head(const dulo_web_Answer &answer);
// The 101 response for a WebSocket upgrade.
std::string dulo_web_upgrade_response(const dulo_web_Answer &answer);

#endif
