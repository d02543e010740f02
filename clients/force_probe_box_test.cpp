// force_probe_client's arithmetic: the wall of the box, how it feels, its
// plane, and the buzz.
#include "clients/force_probe_box.h"

#include <gtest/gtest.h>

namespace {

using namespace force_probe;

TEST(ForceProbeBox, TheWallFacesTheLargestOffset) {
  struct Case {
    float d[3];
    int wall;
  };
  const Case cases[] = {
      {{0.01f, 0.015f, 0}, 4},     // +Y
      {{0.01f, 0, 0.01f}, 5},      // |dx| = |dz|: z
      {{-0.01f, 0, 0.01f}, 5},
      {{0.01f, 0.01f, 0}, 4},      // |dx| = |dy|: y
      {{0.01f, -0.01f, 0}, 1},
      {{0.02f, 0.01f, -0.01f}, 3},
      {{-0.02f, 0.01f, -0.01f}, 0},
      {{0, 0, -0.001f}, 2},
      {{0, 0, 0}, 5},              // all equal: z, and 0 counts as +
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.d[0] << " " << c.d[1] << " " << c.d[2]);
    EXPECT_EQ(wall_for(c.d[0], c.d[1], c.d[2]), c.wall);
  }
}

TEST(ForceProbeBox, EachWallFeelsAsAnnounced) {
  struct Case {
    int wall;
    WallFeel feel;
  };
  const Case cases[] = {
      {0, {0.25f, 0.001f, 0.2f}}, {1, {0.5f, 0.001f, 0.1f}}, {2, {0.5f, 0.0005f, 0.2f}},
      {3, {1.0f, 0.001f, 0.2f}},  {4, {0.5f, 0.001f, 0.4f}}, {5, {0.5f, 0.002f, 0.2f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wall);
    const WallFeel f = feel_of(c.wall);
    EXPECT_EQ(f.spring, c.feel.spring);
    EXPECT_EQ(f.damping, c.feel.damping);
    EXPECT_EQ(f.friction, c.feel.friction);
  }
}

TEST(ForceProbeBox, WallPlanesEncloseTheCentre) {
  const float centre[3] = {0.1f, 0.2f, 0.3f};
  float plane[4];
  for (int w = 0; w < 6; ++w) {
    SCOPED_TRACE(w);
    wall_plane(w, centre, plane);
    // The centre is 2 cm inside every wall.
    const float s = plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2] + plane[3];
    EXPECT_NEAR(s, 0.02f, 1e-6);
  }
}

TEST(ForceProbeBox, BuzzClampsAndPoints) {
  float b[6];
  buzz_for(-0.3f, -0.3f, 0, b);
  EXPECT_EQ(b[0], 0);  // amplitude clamped
  EXPECT_EQ(b[1], 1);  // frequency clamped
  EXPECT_EQ(b[2], 0.25f);
  buzz_for(0.2f, 0.2f, 0, b);
  EXPECT_FLOAT_EQ(b[0], 1.0f);
  EXPECT_FLOAT_EQ(b[1], 400);
  EXPECT_FLOAT_EQ(b[3], b[4]);
  buzz_for(0, 0, 0, b);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[4], 0);
  EXPECT_EQ(b[5], 1);
}

}  // namespace
