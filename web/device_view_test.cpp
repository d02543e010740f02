/*
 * Checks dulo_web_DeviceView through its exact JSON. The tests cover one update per frame with the
 * latest values and folded counts, button press counting, dial sums, keeping and cutting of texts,
 * snapshots that leave update state alone, bounds on device numbers and the one-second rate
 * window. update() takes one frame and returns "(none)" when take_update appends nothing.
 */
#include "web/device_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// The identity quaternion, the same orientation a Sensor starts with.
const double kIdentity[4] = {0, 0, 0, 1};

std::string update(dulo_web_DeviceView *v) {
  std::string out;
  return v->take_update(&out) ? out : "(none)";
}

TEST(DeviceViewTest, AThousandReportsInOneFrameGiveOneUpdateWithTheLatest) {
  dulo_web_DeviceView v("Tracker0@localhost");
  // The last pose wins: i = 1000 gives position {1, -500, 2}, and n counts all 1000 folded
  // reports.
  for (int i = 1; i <= 1000; i++) {
    const double pos[3] = {i * 0.001, -i * 0.5, 2};
    v.tracker_pose(0, pos, kIdentity);
  }
  for (int i = 0; i < 1000; i++) {
    const double values[2] = {static_cast<double>(i), 0.25};
    v.analog(2, values);
  }
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Tracker0@localhost\",\"tracker\":[{\"s\":0,\"p\":[1,-500,2],"
            "\"q\":[0,0,0,1],\"n\":1000}],\"analog\":{\"v\":[999,0.25],\"n\":1000}}");
  EXPECT_EQ(update(&v), "(none)") << "nothing new, nothing sent";
  // The next frame carries only what changed in it.
  const double pos[3] = {1, 2, 3};
  v.tracker_pose(3, pos, kIdentity);
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Tracker0@localhost\",\"tracker\":[{\"s\":3,\"p\":[1,2,3],"
            "\"q\":[0,0,0,1],\"n\":1}]}");
}

TEST(DeviceViewTest, ButtonsCountEveryPressEvenWithinOneFrame) {
  dulo_web_DeviceView v("Button0@h");
  // Press, release, press, press gives two presses. Button 0 appears as 0 in both tables because
  // button 1 grew them.
  v.button_change(1, true);
  v.button_change(1, false);
  v.button_change(1, true);
  v.button_change(1, true);  // a repeated state is no new press
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Button0@h\",\"button\":{\"lit\":[0,1],\"presses\":[0,2],"
            "\"n\":4}}");
  // A states report sets the lights; presses it cannot have seen are not counted.
  const int32_t states[3] = {1, 0, 1};
  // Buttons 0 and 2 light up, but their presses stay 0 because no released-to-pressed change was
  // reported.
  v.button_states(3, states);
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Button0@h\",\"button\":{\"lit\":[1,0,1],\"presses\":[0,2,0],"
            "\"n\":1}}");
}

TEST(DeviceViewTest, DialsAccumulateTurns) {
  dulo_web_DeviceView v("Dial0@h");
  // Ten changes of 0.25 sum to 2.5 on dial 1, and dial 0 gets -0.5, so n is 11.
  for (int i = 0; i < 10; i++) v.dial(1, 0.25);
  v.dial(0, -0.5);
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Dial0@h\",\"dial\":{\"turns\":[-0.5,2.5],\"n\":11}}");
  v.dial(1, 0.5);
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Dial0@h\",\"dial\":{\"turns\":[-0.5,3],\"n\":1}}");
}

TEST(DeviceViewTest, TextsKeepTheLastAndCountTheMissed) {
  dulo_web_DeviceView v("Text0@h");
  v.text(2, "disk \"full\"");
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Text0@h\",\"text\":{\"messages\":[{\"sev\":2,\"text\":"
            "\"disk \\\"full\\\"\"}],"
            "\"missed\":0,\"n\":1}}");
  // After the first update, twenty texts in one frame keep the last 16 ("4" to "19") and report 4
  // missed.
  for (int i = 0; i < 20; i++) v.text(0, std::to_string(i).c_str());
  std::string u = update(&v);
  EXPECT_NE(u.find("\"missed\":4,\"n\":20"), std::string::npos) << u;
  EXPECT_NE(u.find("{\"sev\":0,\"text\":\"4\"}"), std::string::npos) << u;
  EXPECT_EQ(u.find("{\"sev\":0,\"text\":\"3\"}"), std::string::npos) << u;
  EXPECT_NE(u.find("{\"sev\":0,\"text\":\"19\"}]"), std::string::npos) << u;
  // A long text is cut.
  v.text(1, std::string(5000, 'x').c_str());
  u = update(&v);
  EXPECT_NE(u.find(std::string(dulo_web_DeviceView::kTextBytes, 'x') + "\""), std::string::npos);
  EXPECT_EQ(u.find(std::string(dulo_web_DeviceView::kTextBytes + 1, 'x')), std::string::npos);
}

TEST(DeviceViewTest, SnapshotHoldsEverythingKnownAndChangesNothing) {
  dulo_web_DeviceView v("Box@h");
  const double pos[3] = {0.5, 0, 0};
  v.tracker_pose(1, pos, kIdentity);
  const double values[1] = {7};
  v.analog(1, values);
  // Taking an update clears the changed flags, so only the text added next counts as new.
  ASSERT_NE(update(&v), "(none)");
  v.text(1, "hot");
  std::string snap;
  v.snapshot(&snap);
  EXPECT_EQ(
      snap,
      "{\"t\":\"dev\",\"name\":\"Box@h\",\"snapshot\":true,\"tracker\":[{\"s\":1,\"p\":[0.5,0,0],"
      "\"q\":[0,0,0,1],\"n\":0}],\"analog\":{\"v\":[7],\"n\":0},\"text\":{\"messages\":[{\"sev\":1,"
      "\"text\":\"hot\"}],\"missed\":0,\"n\":0}}");
  // The snapshot did not consume the text change, so the next update still carries it with n 1.
  EXPECT_EQ(update(&v),
            "{\"t\":\"dev\",\"name\":\"Box@h\",\"text\":{\"messages\":[{\"sev\":1,\"text\":\"hot\"}"
            "],\"missed\":0,"
            "\"n\":1}}");
}

TEST(DeviceViewTest, NumbersFromTheDeviceAreBounded) {
  dulo_web_DeviceView v("Wild@h");
  const double pos[3] = {NAN, INFINITY, 1};
  // Sensors -1 and 64, button 256 and dial -3 are all outside the bounds. They only set
  // out_of_range and give no update.
  v.tracker_pose(-1, pos, kIdentity);
  v.tracker_pose(dulo_web_DeviceView::kMaxSensors, pos, kIdentity);
  v.button_change(dulo_web_DeviceView::kMaxButtons, true);
  v.dial(-3, 1);
  EXPECT_TRUE(v.out_of_range());
  EXPECT_EQ(update(&v), "(none)");
  v.tracker_pose(dulo_web_DeviceView::kMaxSensors - 1, pos, kIdentity);
  std::string u = update(&v);
  EXPECT_NE(u.find("\"s\":63,\"p\":[null,null,1]"), std::string::npos) << u;
  std::vector<double> many(500, 1.0);
  v.analog(500, many.data());
  u = update(&v);
  // 128 channel values have 127 commas between them, plus the commas after "dev", after the name
  // and before "n".
  EXPECT_EQ(std::count(u.begin(), u.end(), ','), dulo_web_DeviceView::kMaxChannels - 1 + 3) << u;
}

TEST(DeviceViewTest, RateCountsReportsOverTheLastSecond) {
  dulo_web_DeviceView v("Analog0@h");
  EXPECT_EQ(v.rate(10.0), 0);
  const double values[1] = {1};
  for (int i = 0; i < 150; i++) v.analog(1, values);
  EXPECT_EQ(v.rate(10.5), 0) << "no whole second yet";
  // At 11.5 the window opened at 10.0 is 1.5 s old: 150 reports over 1.5 s give 100 per second.
  EXPECT_DOUBLE_EQ(v.rate(11.5), 100.0);
  EXPECT_DOUBLE_EQ(v.rate(12.0), 100.0) << "kept until the next second is whole";
  // A whole second without reports gives 0.
  EXPECT_DOUBLE_EQ(v.rate(12.5), 0.0) << "a device that stopped shows 0";
}

}  // namespace
