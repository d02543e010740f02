// dulo_DevInput through a fake node scan: nodes that are pipes, with names,
// gaps and refusals; records written to the pipe of the node found.
#include "drivers/linux_input/devinput/devinput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/linux_input/input_driver_test.h"

namespace {

using dulo_test::DeviceRecords;
using dulo_test::input_record;
using dulo_test::kAnalogRecords;
using dulo_test::kButtonRecords;
using dulo_test::kTextRecords;
using dulo_test::RecordPipe;

// Event nodes by number: a name and a pipe each, or an open error.
class FakeNodes : public dulo_input::EventNodeSystem {
 public:
  // One fake node: the name node_name reports for it, an errno with which to refuse the open, and
  // a pipe whose read end each open duplicates.
  struct Node {
    std::string name;
    int open_error = 0;  // errno of a refused open
    std::unique_ptr<RecordPipe> pipe = std::make_unique<RecordPipe>();
  };
  Node &add(int n, const std::string &name, int open_error = 0) {
    Node &node = nodes_[n];
    node.name = name;
    node.open_error = open_error;
    return node;
  }
  // Records every path asked for, so a test can see where a scan stopped; a path with no node
  // fails with ENOENT.
  int open_node(const std::string &path) override {
    opened.push_back(path);
    for (auto &[n, node] : nodes_) {
      if (dulo_input::event_node_path(n) != path) continue;
      if (node.open_error != 0) {
        errno = node.open_error;
        return -1;
      }
      const int fd = node.pipe->dup_read_end();
      // Names are kept per descriptor so node_name can answer for the descriptor returned;
      // close_node forgets them, so open_count is the number of descriptors still open.
      names_[fd] = node.name;
      return fd;
    }
    errno = ENOENT;
    return -1;
  }
  int node_name(int fd, char *name, size_t size) override {
    const auto it = names_.find(fd);
    if (it == names_.end()) return -1;
    std::snprintf(name, size, "%s", it->second.c_str());
    return 0;
  }
  void close_node(int fd) override {
    names_.erase(fd);
    close(fd);
  }
  RecordPipe &pipe(int n) { return *nodes_[n].pipe; }
  size_t open_count() const { return names_.size(); }

  std::vector<std::string> opened;

 private:
  std::map<int, Node> nodes_;
  std::map<int, std::string> names_;
};

// Two nodes share a name and the lower-numbered one wins. After the gap at 3 no further node is
// opened, so Gamepad at 4 is never found, and names are matched case-sensitively.
TEST(DevInputScan, StopsAtTheFirstMissingNodeAndTakesTheLowestOfAName) {
  FakeNodes nodes;
  nodes.add(0, "AT Translated Set 2 keyboard");
  nodes.add(1, "Logitech USB Mouse");
  nodes.add(2, "Logitech USB Mouse");
  nodes.add(4, "Gamepad");  // after the gap at 3: never examined
  // Starts true to show that the scan clears it when no open was refused.
  bool denied = true;
  EXPECT_EQ(dulo_input::find_event_node(nodes, "Logitech USB Mouse", &denied),
            "/dev/input/event1");
  EXPECT_FALSE(denied);
  EXPECT_EQ(nodes.opened.back(), "/dev/input/event3");
  EXPECT_EQ(dulo_input::find_event_node(nodes, "Gamepad", &denied), "");
  EXPECT_EQ(dulo_input::find_event_node(nodes, "logitech usb mouse", &denied), "");
  EXPECT_EQ(nodes.open_count(), 0u);  // every node the scan opened is closed
}

TEST(DevInputScan, RefusedNodesAreSkipped) {
  FakeNodes nodes;
  // Both refused opens are passed over and the scan goes on to node 2, reporting a denial.
  nodes.add(0, "Keyboard", EACCES);
  nodes.add(1, "Busy", EBUSY);
  nodes.add(2, "Keyboard");
  bool denied = false;
  EXPECT_EQ(dulo_input::find_event_node(nodes, "Keyboard", &denied), "/dev/input/event2");
  EXPECT_TRUE(denied);
}

class DevInputTest : public dulo_test::InputDriverTest<dulo_DevInput> {
 protected:
  double time_scale() const override { return 0.01; }
  void write_events(int node, const std::vector<input_event> &events) {
    // Writes whole records, as the kernel would, to the pipe behind node `node`.
    ASSERT_TRUE(nodes.pipe(node).write(events.data(), events.size() * sizeof(input_event)));
  }
  FakeNodes nodes;
};

TEST_F(DevInputTest, ConstructorRefusals) {
  nodes.add(0, "Mouse");
  nodes.add(1, "Locked", EACCES);
  nodes.add(2, "Locked");
  struct Case {
    const char *device;
    const char *type;
    int number;
    const char *message;  // null: accepted
  } cases[] = {
      {"Mouse", "joystick", 1, "Third parameter must be keyboard, absolute or relative"},
      {"Mouse", "keyboard", 0, "In case of keyboard, the value must be between 1 and 256"},
      {"Mouse", "keyboard", 257, "In case of keyboard, the value must be between 1 and 256"},
      {"Mouse", "keyboard", 1, nullptr},
      {"Mouse", "keyboard", 256, nullptr},
      {"Mouse", "relative", 0, nullptr},
      {"Mouse", "absolute", 0, "In case of absolute, the value must not be 0"},
      {"Mouse", "absolute", 1000, nullptr},
      {"Touchpad", "relative", 0, "dulo_DevInput::dulo_DevInput(): Could not get device Touchpad"},
  };
  // Each case builds a fresh driver. With a null message the driver must open its node without any
  // range complaint; otherwise it must be left without a descriptor and print that message.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.number));
    diagnostics().clear();
    dulo_DevInput *d = make_driver("Input0", c.device, c.type, c.number, nodes);
    if (c.message == nullptr) {
      EXPECT_GE(d->device_fd, 0);
      EXPECT_FALSE(diagnostics().contains("must")) << diagnostics().text();
    } else {
      EXPECT_LT(d->device_fd, 0);
      EXPECT_TRUE(diagnostics().contains(c.message)) << diagnostics().text();
    }
  }
  // A node that the scan skipped for lack of permission is said once.
  diagnostics().clear();
  // Node 1 refuses with EACCES, so the driver opens the second Locked node and prints the
  // permission note exactly once.
  make_driver("Input0", "Locked", "relative", 0, nodes);
  EXPECT_EQ(diagnostics().count("permission denied for some nodes"), 1);
  EXPECT_GE(driver()->device_fd, 0);  // event2 answered
}

TEST_F(DevInputTest, OpenFailureNamesTheError) {
  // Found by the scan, then refused when opened for reading.
  class RefuseSecondOpen : public FakeNodes {
   public:
    // The first open, made by the scan, succeeds and the driver's later open fails, which
    // separates a failure to open from a failure to find.
    int open_node(const std::string &path) override {
      if (++opens_ > 1) {
        errno = EACCES;
        return -1;
      }
      return FakeNodes::open_node(path);
    }
    int opens_ = 0;
  } refusing;
  refusing.add(0, "Mouse");
  dulo_DevInput *d = make_driver("Input0", "Mouse", "relative", 0, refusing);
  EXPECT_LT(d->device_fd, 0);
  EXPECT_TRUE(diagnostics().contains(
      "dulo_DevInput::dulo_DevInput(): Could not open device Mouse (Permission denied)"))
      << diagnostics().text();
  run_passes(3);  // a driver without a device stays alive and quiet
}

TEST_F(DevInputTest, MouseMotionAndClicksReachClients) {
  nodes.add(0, "Keyboard");
  nodes.add(1, "Mouse");
  dulo_DevInput *d = make_driver("Mouse0", "Mouse", "relative", 0, nodes);
  ASSERT_GE(d->device_fd, 0);
  EXPECT_NE(d->timestamp.tv_sec, 0);  // set before any event
  DeviceRecords &r = watch("Mouse0", kAnalogRecords | kButtonRecords);

  // Two equal moves of axis 0 in successive passes: two reports.
  write_events(1, {input_record(EV_REL, 0, 5), input_record(EV_SYN, 0, 0)});
  // run_until drives passes until the record count is reached; the second, equal move must still
  // produce a report.
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 1; }));
  write_events(1, {input_record(EV_REL, 0, 5), input_record(EV_SYN, 0, 0)});
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 2; }));
  // Axis 1 moves: axis 0 keeps its last value.
  write_events(1, {input_record(EV_REL, 1, -2)});
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 3; }));
  // All 63 relative channels are sent, and axis 0 still holds 5 in the third report because an
  // axis that did not move keeps its sum.
  ASSERT_EQ(r.analogs[2].channel_count, 63);
  EXPECT_EQ(r.analogs[0].values[0], 5);
  EXPECT_EQ(r.analogs[1].values[0], 5);
  EXPECT_EQ(r.analogs[2].values[0], 5);
  EXPECT_EQ(r.analogs[2].values[1], -2);

  // A press and its release in one read: both reach the clients.
  write_events(1, {input_record(EV_KEY, 0x110, 1), input_record(EV_SYN, 0, 0),
                   input_record(EV_KEY, 0x110, 0), input_record(EV_KEY, 0x15F, 1),
                   input_record(EV_KEY, 0x160, 1), input_record(EV_KEY, 0x10F, 1)});
  // The press and the release of 0x110 come from two passes, since the release is refused in the
  // first. 0x15F is button 79, while 0x160 and 0x10F are out of range, so exactly three button
  // records appear.
  ASSERT_TRUE(run_until([&] { return r.buttons.size() >= 3; }));
  // Extra passes show that no further records follow.
  run_passes(5);
  ASSERT_EQ(r.buttons.size(), 3u);
  EXPECT_EQ(r.buttons[0].button, 0);
  EXPECT_EQ(r.buttons[0].state, 1);
  EXPECT_EQ(r.buttons[1].button, 0);
  EXPECT_EQ(r.buttons[1].state, 0);
  EXPECT_EQ(r.buttons[2].button, 79);
  EXPECT_EQ(r.analogs.size(), 3u);  // no stale motion re-sent
}

TEST_F(DevInputTest, ABurstIsTakenInBoundedPasses) {
  nodes.add(0, "Mouse");
  dulo_DevInput *d = make_driver("Mouse0", "Mouse", "relative", 0, nodes);
  DeviceRecords &r = watch("Mouse0", kAnalogRecords);
  // 1000 moves of 1 (a 1000 Hz mouse for a third of a second with its
  // SYN records) are worked off in a few dozen passes.
  std::vector<input_event> burst;
  // 500 moves and 500 SYN records make 1000 records in all.
  for (int i = 0; i < 500; ++i) {
    burst.push_back(input_record(EV_REL, 0, 1));
    burst.push_back(input_record(EV_SYN, 0, 0));
  }
  write_events(0, burst);
  // The passes needed to read 1000 records at kBatch a pass, rounded up: (1000 + 63) / 64 = 16.
  const int passes = (1000 + dulo_DevInput::kBatch - 1) / dulo_DevInput::kBatch;
  run_passes(passes);
  EXPECT_EQ(d->pending_events(), 0);
  double total = 0;
  for (const _dulo_ANALOGCB &a : r.analogs) total += a.values[0];
  // Each report carries one pass's summed motion, so the reports add up to the 500 single moves.
  EXPECT_EQ(total, 500);  // no motion lost
}

TEST_F(DevInputTest, KeyboardAndAbsoluteModes) {
  nodes.add(0, "Keyboard");
  nodes.add(1, "Touch");
  // With 128 buttons, codes 30 and 127 are buttons 30 and 127, and 128 is out of range, so two
  // button records arrive.
  make_driver("Keys0", "Keyboard", "keyboard", 128, nodes);
  DeviceRecords &keys = watch("Keys0", kButtonRecords);
  write_events(0, {input_record(EV_KEY, 30, 1), input_record(EV_KEY, 127, 1),
                   input_record(EV_KEY, 128, 1)});
  ASSERT_TRUE(run_until([&] { return keys.buttons.size() >= 2; }));
  run_passes(3);
  ASSERT_EQ(keys.buttons.size(), 2u);
  EXPECT_EQ(keys.buttons[0].button, 30);
  EXPECT_EQ(keys.buttons[1].button, 127);
  EXPECT_EQ(driver()->button_states[30], 1);

  // An automatic repeat is stored as 2.
  write_events(0, {input_record(EV_KEY, 30, 2)});
  run_passes(3);
  // The repeat value 2 differs from the stored 1, so it is taken and stored as it is.
  EXPECT_EQ(driver()->button_states[30], 2);

  make_driver("Touch0", "Touch", "absolute", 1000, nodes);
  DeviceRecords &touch = watch("Touch0", kAnalogRecords);
  // With divisor 1000, 500 becomes 0.5; code 15 lies outside the 15 absolute channels.
  write_events(1, {input_record(EV_ABS, 1, 500), input_record(EV_ABS, 15, 100)});
  ASSERT_TRUE(run_until([&] { return !touch.analogs.empty(); }));
  ASSERT_EQ(touch.analogs.back().channel_count, 15);
  EXPECT_DOUBLE_EQ(touch.analogs.back().values[1], 0.5);
}

TEST_F(DevInputTest, AVanishedDeviceIsReportedOnce) {
  nodes.add(0, "Mouse");
  dulo_DevInput *d = make_driver("Mouse0", "Mouse", "relative", 0, nodes);
  DeviceRecords &r = watch("Mouse0", kTextRecords | kAnalogRecords);
  // Part of a record, then the device is gone.
  ASSERT_TRUE(nodes.pipe(0).write(std::string(10, '\0')));
  run_passes(3);
  EXPECT_EQ(diagnostics().count("dropped a partial event record (10 bytes)"), 1);
  // Closing the writer gives end of file on a later read.
  nodes.pipe(0).close_writer();
  // Many passes after the loss still yield a single diagnostic and a single text message, because
  // the descriptor is closed after the first.
  run_passes(20);
  EXPECT_LT(d->device_fd, 0);
  EXPECT_EQ(diagnostics().count("dulo_DevInput: Lost the input device (end of file)"), 1);
  EXPECT_EQ(r.count_text("dulo_DevInput: Lost the input device (end of file)"), 1);
  // No analog report appears, since the device never sent a whole record.
  EXPECT_TRUE(r.analogs.empty());
}

}  // namespace
