// The software haptic device: forces of the surface, field and constraints,
// the bounded scene, and reports reaching the clients of its name.
#include "drivers/instruments/force_example/force_example.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/device_test_support.h"
#include "core/tracker.h"

using dulo_devtest::Bench;
using dulo_devtest::Transport;

namespace {

class ForceExampleTest : public ::testing::Test {
 protected:
  ForceExampleTest()
      : c_(dulo_create_server_connection("loopback:")),
        device_(std::make_unique<dulo_ForceDevice_Example_Server>("Phantom", c_, 0)) {}
  ~ForceExampleTest() override {
    device_.reset();
    c_->removeReference();
  }
  std::array<double, 3> force(double x, double y, double z) {
    const dulo_float64 tip[3] = {x, y, z};
    dulo_float64 f[3];
    device_->force_at(tip, f);
    return {f[0], f[1], f[2]};
  }
  dulo_Connection *c_;
  std::unique_ptr<dulo_ForceDevice_Example_Server> device_;
};

MATCHER_P3(Near, x, y, z, "") {
  return std::fabs(arg[0] - x) < 1e-6 && std::fabs(arg[1] - y) < 1e-6 &&
         std::fabs(arg[2] - z) < 1e-6;
}

TEST_F(ForceExampleTest, TheSurfacePushesOutOnlyBelowItsPlane) {
  EXPECT_THAT(force(0, -0.5, 0), Near(0, 0, 0));  // no surface yet
  device_->surface_on = true;
  device_->surface.spring = 2;
  struct Case {
    const char *what;
    float plane[4];
    double tip[3];
    double expected[3];
  };
  const Case cases[] = {
      {"below the floor y = 0", {0, 1, 0, 0}, {0.3, -0.01, 0}, {0, 0.02, 0}},
      {"above it", {0, 1, 0, 0}, {0, 0.01, 0}, {0, 0, 0}},
      {"on it", {0, 1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"a normal of length 2 gives the same", {0, 2, 0, 0}, {0, -0.01, 0}, {0, 0.02, 0}},
      {"the floor moved to y = -0.1", {0, 1, 0, 0.1f}, {0, -0.05, 0}, {0, 0, 0}},
      {"a wall facing -x at x = 0.02", {-1, 0, 0, 0.02f}, {0.03, 0, 0}, {-0.02, 0, 0}},
      {"a zero normal feels nothing", {0, 0, 0, 1}, {0, -1, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::copy(c.plane, c.plane + 4, device_->surface.plane);
    EXPECT_THAT(force(c.tip[0], c.tip[1], c.tip[2]), Near(c.expected[0], c.expected[1], c.expected[2]));
  }
}

TEST_F(ForceExampleTest, FieldAndConstraints) {
  device_->field.radius = 0.3f;
  device_->field.force[0] = 1;
  device_->field.jacobian[2][0] = 20;
  EXPECT_THAT(force(0.1, 0, 0), Near(1, 0, 2));
  EXPECT_THAT(force(0.4, 0, 0), Near(0, 0, 0));  // outside the radius
  device_->field.radius = 0;

  device_->constraint.enable = 1;
  device_->constraint.spring = 100;
  device_->constraint.geometry = dulo_ForceDevice::POINT_CONSTRAINT;
  device_->constraint.point[0] = 0.1f;
  EXPECT_THAT(force(0.1, 0.01, 0), Near(0, -1, 0));
  device_->constraint.geometry = dulo_ForceDevice::LINE_CONSTRAINT;  // the z axis
  EXPECT_THAT(force(0.01, 0, 5), Near(-1, 0, 0));
  device_->constraint.geometry = dulo_ForceDevice::PLANE_CONSTRAINT;  // z = 0
  EXPECT_THAT(force(3, 4, 0.01), Near(0, 0, -1));
  device_->constraint.enable = 0;
  EXPECT_THAT(force(3, 4, 0.01), Near(0, 0, 0));
}

TEST_F(ForceExampleTest, TheSceneIsBounded) {
  dulo_ForceDevice_Example_Server &d = *device_;
  EXPECT_TRUE(d.addObject(0, -1));
  EXPECT_FALSE(d.addObject(0, -1));   // taken
  EXPECT_FALSE(d.addObject(1, 7));    // no such parent
  EXPECT_TRUE(d.addObject(1, 0));
  EXPECT_TRUE(d.setVertex(0, dulo_FORCE_EXAMPLE_MAX_VERTICES - 1, 1, 2, 3));
  EXPECT_FALSE(d.setVertex(0, dulo_FORCE_EXAMPLE_MAX_VERTICES, 1, 2, 3));
  EXPECT_FALSE(d.setVertex(0, -1, 1, 2, 3));
  EXPECT_FALSE(d.setVertex(9, 0, 1, 2, 3));
  EXPECT_TRUE(d.setTriangle(0, 5, 0, 1, 2, -1, -1, -1));
  EXPECT_FALSE(d.setTriangle(0, dulo_FORCE_EXAMPLE_MAX_TRIANGLES, 0, 1, 2, -1, -1, -1));
  EXPECT_FALSE(d.setTriangle(0, 1, 0, 1, dulo_FORCE_EXAMPLE_MAX_VERTICES, -1, -1, -1));
  EXPECT_FALSE(d.setTriangle(0, 1, 0, 1, 2, -2, -1, -1));
  EXPECT_TRUE(d.removeTriangle(0, 5));
  EXPECT_FALSE(d.removeTriangle(0, 6));
  EXPECT_FALSE(d.moveToParent(0, 1));  // 1 is 0's child: a cycle
  EXPECT_FALSE(d.moveToParent(0, 0));
  EXPECT_TRUE(d.removeObject(0));
  EXPECT_EQ(d.objects.get(1)->parent, -1);
  for (int i = 2; i < dulo_FORCE_EXAMPLE_MAX_OBJECTS + 1; ++i) {
    EXPECT_TRUE(d.addObject(i, -1)) << i;
  }
  EXPECT_FALSE(d.addObject(1000, -1));
  EXPECT_EQ(d.objects.size(), static_cast<size_t>(dulo_FORCE_EXAMPLE_MAX_OBJECTS));
}

struct Seen {
  std::vector<_dulo_TRACKERCB> poses;
  std::vector<_dulo_FORCECB> forces;
};

TEST(ForceExampleClients, ReportsTheTipAndTheSurfaceForceAtItsRate) {
  Bench bench(Transport::kTcp);
  dulo_ForceDevice_Example_Server device("Phantom", bench.server(), 200);
  dulo_ForceDevice_Remote force(bench.client_name("Phantom").c_str());
  dulo_Tracker_Remote tracker(bench.client_name("Phantom").c_str());
  Seen seen;
  force.register_force_change_handler(
      &seen, [](void *u, const _dulo_FORCECB f) { static_cast<Seen *>(u)->forces.push_back(f); });
  tracker.register_change_handler(&seen, [](void *u, const _dulo_TRACKERCB t) {
    static_cast<Seen *>(u)->poses.push_back(t);
  });
  ASSERT_TRUE(bench.run_until([&] { return seen.poses.size() > 5; }, {static_cast<dulo_ForceDevice *>(&device), &force, &tracker}));
  for (const _dulo_FORCECB &f : seen.forces) EXPECT_EQ(f.force[1], 0);
  // A floor well above the path: the tip is always below it.
  force.set_plane(0, 1, 0, -1);
  force.surface_spring = 1;
  ASSERT_EQ(force.startSurface(), 0);
  ASSERT_TRUE(bench.run_until([&] { return seen.forces.back().force[1] > 0.5; },
                              {static_cast<dulo_ForceDevice *>(&device), &force, &tracker}));
  const _dulo_TRACKERCB last = seen.poses.back();
  EXPECT_LE(std::fabs(last.position[0]), 0.1 + 1e-9);
  EXPECT_LE(std::fabs(last.position[1]), 0.05 + 1e-9);
  ASSERT_EQ(force.stopSurface(), 0);
  ASSERT_TRUE(bench.run_until([&] { return seen.forces.back().force[1] == 0; },
                              {static_cast<dulo_ForceDevice *>(&device), &force, &tracker}));
}

}  // namespace
