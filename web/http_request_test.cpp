/*
 * Google Test checks of the request code: parsing of good and malformed heads, routing under both
 * policies, and the exact text of response heads. The parse helper passes a string's bytes and
 * length, so embedded NUL bytes reach the parser. ws_head builds WebSocket upgrade heads that each
 * case extends with its own headers. Table-driven cases run in loops, with each case's name
 * attached to any failure.
 */
#include "web/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A well-formed 24-character key, 22 base64 characters and "==", used by every upgrade case that
// should succeed.
const char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

dulo_web_Parse parse(const std::string &head, dulo_web_Request *out) {
  return dulo_web_parse_request(head.data(), head.size(), out);
}

TEST(HttpRequestTest, ReadsAGoodHead) {
  // The Connection value has blanks at both ends and X-Other's value starts with a tab, so
  // trimming and the acceptance of unknown headers are both exercised.
  std::string head =
      "GET /app.js?v=2 HTTP/1.1\r\nHost: localhost:8088\r\nUpgrade: websocket\r\nconnection:  "
      "keep-alive, "
      "Upgrade \r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\nOrigin: "
      "http://localhost:8088\r\n"
      "X-Other: \tanything\r\n\r\nextra";
  dulo_web_Request r;
  ASSERT_EQ(parse(head, &r), dulo_web_Parse::kComplete);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/app.js?v=2");
  EXPECT_EQ(r.path, "/app.js");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.host, "localhost:8088");
  EXPECT_EQ(r.upgrade, "websocket");
  EXPECT_EQ(r.connection, "keep-alive, Upgrade");
  // The key is stored as sent even though it is invalid; only routing checks its shape.
  EXPECT_EQ(r.websocket_key, "abc");
  EXPECT_EQ(r.websocket_version, "13");
  EXPECT_TRUE(r.has_origin);
  EXPECT_EQ(r.origin, "http://localhost:8088");
  // The five bytes of "extra" after the blank line are not counted in the head.
  EXPECT_EQ(r.head_size, head.size() - 5);
  // Bare line feeds are taken too.
  ASSERT_EQ(parse("GET / HTTP/1.0\nHost: x\n\n", &r), dulo_web_Parse::kComplete);
  EXPECT_EQ(r.path, "/");
  EXPECT_FALSE(r.has_origin);
}

TEST(HttpRequestTest, MalformedAndUnfinishedHeads) {
  // In "head ending past the bound" the head is 16 + 3 + 8172 + 4 = 8195 bytes. Its last '\n' is
  // at index 8194, past the 8192 bytes scanned, so it reports kTooLarge though complete.
  struct Case {
    const char *name;
    std::string head;
    dulo_web_Parse result;
  } cases[] = {
      {"empty", "", dulo_web_Parse::kIncomplete},
      {"no empty line yet", "GET / HTTP/1.1\r\nHost: a\r\n", dulo_web_Parse::kIncomplete},
      {"empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", dulo_web_Parse::kBad},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", dulo_web_Parse::kBad},
      {"long method", "GETGETGETGETGETGET / HTTP/1.1\r\n\r\n", dulo_web_Parse::kBad},
      {"no version", "GET /\r\n\r\n", dulo_web_Parse::kBad},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", dulo_web_Parse::kBad},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", dulo_web_Parse::kBad},
      {"extra word", "GET / HTTP/1.1 x\r\n\r\n", dulo_web_Parse::kBad},
      {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", dulo_web_Parse::kBad},
      {"star target", "OPTIONS * HTTP/1.1\r\n\r\n", dulo_web_Parse::kBad},
      {"8-bit target", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", dulo_web_Parse::kBad},
      {"long target", "GET /" + std::string(kMaxRequestTarget, 'a') + " HTTP/1.1\r\n\r\n",
       dulo_web_Parse::kBad},
      {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", dulo_web_Parse::kBad},
      {"empty header name", "GET / HTTP/1.1\r\n: x\r\n\r\n", dulo_web_Parse::kBad},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", dulo_web_Parse::kBad},
      {"folded line", "GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", dulo_web_Parse::kBad},
      {"control in value", "GET / HTTP/1.1\r\nHost: x\x01y\r\n\r\n", dulo_web_Parse::kBad},
      {"CR inside a line", "GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n", dulo_web_Parse::kBad},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", dulo_web_Parse::kBad},
      {"NUL", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), dulo_web_Parse::kBad},
      {"NUL before the end", std::string("GET /\0", 6), dulo_web_Parse::kBad},
      {"too many headers",
       [] {
         std::string h = "GET / HTTP/1.1\r\n";
         // i runs from 0 through kMaxRequestHeaders, giving 65 header lines, one over the limit.
         for (int i = 0; i <= kMaxRequestHeaders; i++) h += "X: y\r\n";
         return h + "\r\n";
       }(),
       dulo_web_Parse::kBad},
      {"head at the bound, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'),
       dulo_web_Parse::kTooLarge},
      {"head ending past the bound",
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead - 20, 'a') + "\r\n\r\n",
       dulo_web_Parse::kTooLarge},
  };
  for (const Case &c : cases) {
    dulo_web_Request r;
    // The case name is streamed so a failure shows which head went wrong.
    EXPECT_EQ(static_cast<int>(parse(c.head, &r)), static_cast<int>(c.result)) << c.name;
  }
}

// The head ends with extra and then a bare "\r\n", so extra must end with its own CRLF. With an
// empty extra, that "\r\n" is the blank line right after the version header.
std::string ws_head(const std::string &extra, const char *method = "GET",
                    const char *host = "127.0.0.1:8088") {
  return std::string(method) + " /ws HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" + extra +
         "\r\n";
}

TEST(HttpRequestTest, OnlyThePagesOwnFilesAndSocket) {
  struct Case {
    const char *name;
    std::string head;
    bool loopback_only;
    int status;
    // For "style, query" this is "/style.css": the dot-dot text sits after '?', outside the path.
    // Cases with loopback_only false show that the Host check is skipped there, while the Origin
    // check on upgrades still applies.
    const char *asset;  // path of the file served, for 200
  } cases[] = {
      {"page", "GET / HTTP/1.1\r\nHost: localhost:8088\r\n\r\n", true, 200, "/"},
      {"script", "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, 200, "/app.js"},
      {"style, query", "GET /style.css?x=/../../etc/passwd HTTP/1.1\r\nHost: [::1]:80\r\n\r\n",
       true, 200, "/style.css"},
      {"HEAD", "HEAD /index.html HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n", true, 200, "/index.html"},
      {"HTTP/1.0, no Host", "GET / HTTP/1.0\r\n\r\n", false, 200, "/"},
      {"unknown", "GET /secret HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404, nullptr},
      {"dot-dot", "GET /../../etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404, nullptr},
      {"escaped dot-dot", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n", true,
       404, nullptr},
      {"dot-dot after a file", "GET /app.js/.. HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404,
       nullptr},
      {"dot segment", "GET /./app.js HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404, nullptr},
      {"double slash", "GET //app.js HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404, nullptr},
      {"escaped name", "GET /app%2ejs HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404, nullptr},
      {"backslash", "GET /..\\..\\app.js HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404, nullptr},
      {"POST", "POST / HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 405, nullptr},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", true, 400, nullptr},
      {"foreign Host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", true, 403, nullptr},
      {"Host that only starts like one", "GET / HTTP/1.1\r\nHost: localhost.evil.example\r\n\r\n",
       true, 403, nullptr},
      {"Host with a bad port", "GET / HTTP/1.1\r\nHost: localhost:80x\r\n\r\n", true, 403, nullptr},
      {"foreign Host, bound wide", "GET / HTTP/1.1\r\nHost: lab-pc:8088\r\n\r\n", false, 200, "/"},
      {"socket", ws_head(std::string("Sec-WebSocket-Key: ") + kKey + "\r\n"), true, 101, nullptr},
      {"socket from the page",
       ws_head(std::string("Sec-WebSocket-Key: ") + kKey + "\r\nOrigin: http://127.0.0.1:8088\r\n"),
       true, 101, nullptr},
      {"socket from another site",
       ws_head(std::string("Sec-WebSocket-Key: ") + kKey + "\r\nOrigin: http://evil.example\r\n"),
       true, 403, nullptr},
      {"socket from another site, bound wide",
       ws_head(std::string("Sec-WebSocket-Key: ") + kKey + "\r\nOrigin: http://evil.example\r\n"),
       false, 403, nullptr},
      {"socket from a null origin",
       ws_head(std::string("Sec-WebSocket-Key: ") + kKey + "\r\nOrigin: null\r\n"), true, 403,
       nullptr},
      {"socket without key", ws_head(""), true, 400, nullptr},
      {"socket with a short key", ws_head("Sec-WebSocket-Key: abc\r\n"), true, 400, nullptr},
      {"socket by POST", ws_head(std::string("Sec-WebSocket-Key: ") + kKey + "\r\n", "POST"), true,
       400, nullptr},
      {"socket from a foreign Host",
       ws_head(std::string("Sec-WebSocket-Key: ") + kKey + "\r\n", "GET", "evil.example"), true,
       403, nullptr},
      {"socket, old version",
       "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: " +
           std::string(kKey) + "\r\n\r\n",
       true, 426, nullptr},
      {"socket path, plain GET", "GET /ws HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 426, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dulo_web_Request r;
    // Every head here must parse, so each routing case starts from a well-formed request.
    ASSERT_EQ(parse(c.head, &r), dulo_web_Parse::kComplete);
    dulo_web_Policy policy;
    policy.loopback_only = c.loopback_only;
    dulo_web_Answer a = dulo_web_route(r, policy);
    // reason is streamed so that a wrong status also shows why the request was refused.
    EXPECT_EQ(a.status, c.status) << a.reason;
    if (c.status == 200) {
      ASSERT_NE(a.asset, nullptr);
      EXPECT_STREQ(a.asset->path, c.asset);
      // This also requires the asset table to hold each expected path with nonempty content.
      EXPECT_GT(a.asset->size, 0u);
    }
    if (c.status == 101) {
      // Every 101 case sends kKey, so all of them expect this same accept value.
      EXPECT_EQ(a.accept_key, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    }
  }
}

TEST(HttpRequestTest, ResponseHeads) {
  dulo_web_Answer a;
  a.status = 404;
  // Content-Length 14 is the length of "404 Not Found\n", the body that follows the blank line.
  // There is no Allow or Sec-WebSocket-Version header because the status is neither 405 nor 426.
  EXPECT_EQ(
      dulo_web_response_head(a),
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 14\r\n"
      "Content-Security-Policy: default-src 'self'; connect-src 'self'; frame-ancestors 'none'\r\n"
      "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
      "404 Not Found\n");
  dulo_web_Request r;
  ASSERT_EQ(parse("GET /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n", &r),
            dulo_web_Parse::kComplete);
  // A default Policy is loopback-only, and Host "localhost" passes it.
  a = dulo_web_route(r, dulo_web_Policy());
  std::string head = dulo_web_response_head(a);
  EXPECT_NE(head.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos)
      << head;
  // For a file, the length comes from the asset's size while the head itself carries no body.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(a.asset->size) + "\r\n"),
            std::string::npos)
      << head;
  // The answer is reset so status is 0, showing that the upgrade text depends only on accept_key.
  a = dulo_web_Answer();
  a.accept_key = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  EXPECT_EQ(dulo_web_upgrade_response(a),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

}  // namespace
