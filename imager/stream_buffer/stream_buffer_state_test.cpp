// The stream buffer's shared state with fixed inputs: the throttle
// arithmetic, the saturating discard count, the queue and its frame count,
// tagged logging requests and results, and reset.
#include "imager/stream_buffer/stream_buffer_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const dulo_int32 kBegin = 7;  // the begin-frame type in these tests

// Builds a node with sender 1 and time {5, 6}, copying the payload's bytes. The two-byte default
// lets later checks read exactly two bytes of payload.
dulo_Imager_Stream_Node *node(dulo_int32 type, const std::string &payload = "xy") {
  return dulo_new_stream_node(type, 1, timeval{5, 6}, static_cast<dulo_int32>(payload.size()),
                              payload.data());
}

// Fills all four log slots. Unset ones stay empty, which means that log is off.
dulo_Imager_Log_Names names(const char *a, const char *b = "", const char *c = "",
                            const char *d = "") {
  dulo_Imager_Log_Names n;
  n.name[0] = a;
  n.name[1] = b;
  n.name[2] = c;
  n.name[3] = d;
  return n;
}

TEST(StreamThrottle, Arithmetic) {
  struct Case {
    const char *what;
    dulo_int32 before, n, queued, after;
  };
  // Each row is before, n, queued, expected. With no limit before, queued frames count against n:
  // 3 with 1 queued gives 2, and 2 with 2 queued gives 0. With a limit, n adds to what is left: 2
  // + 5 = 7. A negative n, or a sum such as 0x7fffffff + 1 that leaves the range, yields -1 (no
  // limit).
  const Case cases[] = {
      {"no limit, 0 stops at once", -1, 0, 0, 0},
      {"no limit, 3 with 1 queued lets 2 through", -1, 3, 1, 2},
      {"no limit, 1 with 2 queued lets 1 through", -1, 1, 2, 1},
      {"no limit, 2 with 2 queued lets none through", -1, 2, 2, 0},
      {"a limit, 5 more", 0, 5, 0, 5},
      {"a limit, 5 more on 2 left", 2, 5, 2, 7},
      {"negative removes the limit", 4, -3, 0, -1},
      {"a sum past the range is no limit", 0x7fffffff, 1, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dulo_stream_throttle(c.before, c.n, c.queued), c.after);
  }
}

TEST(StreamThrottle, DiscardCountSaturates) {
  dulo_uint16 count = 0;
  // 70000 steps go past 65535. Plain uint16 wrapping would end at 4464 instead of holding at the
  // top.
  for (int i = 0; i < 70000; ++i) count = dulo_stream_count_discarded(count);
  EXPECT_EQ(count, 65535);
}

TEST(StreamQueue, FifoWithFrameCount) {
  dulo_Imager_Stream_Shared_State s;
  s.push(node(kBegin, "b1"), true);
  s.push(node(3, "r1"), false);
  EXPECT_EQ(s.frames_in_queue(), 1);
  // Only one frame is counted so far, below dulo_STREAM_MAX_QUEUED_FRAMES (2), so this frame is
  // accepted.
  ASSERT_TRUE(s.push_frame(node(kBegin, "b2")));
  EXPECT_EQ(s.frames_in_queue(), 2);
  dulo_Imager_Stream_Node *third = node(kBegin, "b3");
  EXPECT_FALSE(s.push_frame(third)) << "two frames wait already";
  // A refused node was never taken by the queue, so the caller still owns it and must free it.
  dulo_free_stream_node(third);
  // b1, r1 and b2 are queued. Only b1 and b2 count as frames.
  EXPECT_EQ(s.queue_count(), 3);

  // Popping a node of type kBegin lowers the frame count from 2 to 1.
  dulo_Imager_Stream_Node *n = s.pop(kBegin);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(std::string(n->payload, static_cast<size_t>(n->length)), "b1");
  EXPECT_EQ(n->time.tv_sec, 5);
  EXPECT_EQ(s.frames_in_queue(), 1);
  // Put back at the head, it comes out first again and counts again.
  s.push_front(n, kBegin);
  // push_front with the begin type counts the frame again, so the count is back to 2.
  EXPECT_EQ(s.frames_in_queue(), 2);
  n = s.pop(kBegin);
  EXPECT_EQ(std::string(n->payload, 2), "b1");
  dulo_free_stream_node(n);
  n = s.pop(kBegin);
  EXPECT_EQ(std::string(n->payload, 2), "r1");
  dulo_free_stream_node(n);
  n = s.pop(kBegin);
  EXPECT_EQ(std::string(n->payload, 2), "b2");
  dulo_free_stream_node(n);
  // An empty queue yields null, and both counters are back to zero.
  EXPECT_EQ(s.pop(kBegin), nullptr);
  EXPECT_EQ(s.queue_count(), 0);
  EXPECT_EQ(s.frames_in_queue(), 0);
}

TEST(StreamQueue, EmptyPayloadNode) {
  // A zero length gives a node with no payload. A negative length gives no node at all.
  dulo_Imager_Stream_Node *n = dulo_new_stream_node(1, 2, timeval{0, 0}, 0, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->payload, nullptr);
  dulo_free_stream_node(n);
  EXPECT_EQ(dulo_new_stream_node(1, 2, timeval{0, 0}, -1, nullptr), nullptr);
}

TEST(StreamRequests, ALateResultIsNeverTakenForTheNextRequest) {
  dulo_Imager_Stream_Shared_State s;
  const dulo_uint32 first = s.set_logfile_request(names("a"));
  dulo_Imager_Log_Names taken;
  dulo_uint32 tag = 0;
  ASSERT_TRUE(s.get_logfile_request(&taken, &tag));
  EXPECT_EQ(tag, first);
  EXPECT_EQ(taken.name[0], "a");
  EXPECT_FALSE(s.get_logfile_request(&taken, &tag)) << "taken once";

  // The first request gave up; a second one is made; then the first result
  // arrives late.
  const dulo_uint32 second = s.set_logfile_request(names("b"));
  // The first request's result arrives after the second request was made.
  s.set_logfile_result(first, names("a"));
  dulo_Imager_Log_Names result;
  // The tag differs, so this late result is not handed to the second request.
  EXPECT_FALSE(s.get_logfile_result(second, &result));
  // The status reports what is written now, late or not.
  dulo_Imager_Log_Names now;
  // set_logfile_result updates the reported names whatever the tag, so the late "a" shows here.
  s.get_logfile_names(&now);
  EXPECT_EQ(now.name[0], "a");
  // The second request is still waiting, because posting the late result did not consume it.
  ASSERT_TRUE(s.get_logfile_request(&taken, &tag));
  s.set_logfile_result(tag, names("b"));
  ASSERT_TRUE(s.get_logfile_result(second, &result));
  EXPECT_EQ(result.name[0], "b");
  EXPECT_FALSE(s.get_logfile_result(second, &result)) << "taken once";
  s.get_logfile_names(&now);
  EXPECT_EQ(now.name[0], "b") << "the names stay after the result is taken";
}

TEST(StreamState, DescriptionAndReset) {
  dulo_Imager_Stream_Shared_State s;
  const dulo_int32 sizes[3] = {256, 128, 1};
  // A length one past kMaxDescription is refused, so nothing is stored.
  EXPECT_FALSE(s.set_description(sizes, 1, "x", dulo_Imager_Stream_Shared_State::kMaxDescription + 1))
      << "too large for the buffer";
  const std::string records(220, 'r');
  ASSERT_TRUE(s.set_description(sizes, 1, records.data(), 220));
  dulo_int32 got[3];
  dulo_int32 count = 0;
  std::string buffer;
  ASSERT_TRUE(s.take_description(got, &count, &buffer));
  EXPECT_EQ(got[0], 256);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(buffer, records);
  // A description is taken only once; a second take finds nothing new.
  EXPECT_FALSE(s.take_description(got, &count, &buffer));

  // Sets every part of the state, the queue, throttle, request, result, flags and description, so
  // that reset has something to clear in each.
  s.push(node(kBegin), true);
  s.push(node(3), false);
  s.set_throttle(4);
  s.set_logfile_request(names("a"));
  s.set_logfile_result(1, names("a"));
  s.request_stop();
  s.set_fault();
  ASSERT_TRUE(s.set_description(sizes, 1, records.data(), 220));
  s.reset();
  EXPECT_EQ(s.queue_count(), 0);
  EXPECT_EQ(s.frames_in_queue(), 0);
  EXPECT_FALSE(s.stop_requested());
  EXPECT_FALSE(s.take_fault());
  dulo_int32 n;
  EXPECT_FALSE(s.take_throttle(&n));
  dulo_Imager_Log_Names taken;
  dulo_uint32 tag;
  EXPECT_FALSE(s.get_logfile_request(&taken, &tag));
  s.get_logfile_names(&taken);
  // Reset also clears the reported names, not only the pending result.
  EXPECT_EQ(taken.name[0], "");
  EXPECT_FALSE(s.take_description(got, &count, &buffer));
  // What was queued at destruction is freed (ASan would see a leak).
  s.push(node(kBegin), true);
}

}  // namespace
