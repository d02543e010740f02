// The configuration documentation and the default configuration against the
// registry of this build: every registered class is documented with an
// example, and every example (and dulo.cfg) is accepted as written.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/device_registry.h"
#include "server/config_plan.h"
#include "testing/test_support.h"

namespace {

// One fenced cfg block of the documentation, with the line number used in failure traces.
struct Block {
  int first_line;  // line of the opening fence
  std::string text;
};

// The ```cfg blocks of a markdown text.
std::vector<Block> cfg_blocks(const std::string &markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  bool inside = false;
  bool is_cfg = false;
  while (std::getline(in, line)) {
    ++number;
    // Any line that starts with three backticks toggles the fence state. Only an opening fence
    // decides whether a block is kept, so a closing line such as ```cfg still closes the block.
    if (line.rfind("```", 0) == 0) {
      if (!inside) {
        is_cfg = line == "```cfg";
        // number counts from 1, so first_line is the fence's own line; the block then gathers
        // every line up to the matching fence, each with its newline restored.
        if (is_cfg) blocks.push_back({number, ""});
      }
      inside = !inside;
      continue;
    }
    if (inside && is_cfg) blocks.back().text += line + "\n";
  }
  return blocks;
}

// Read afresh by each test from the source tree.
std::string docs() { return dulo_test::read_file(dulo_test::source_path("docs/configuration.md")); }

TEST(ConfigDocs, TheCoreSoftwareDevicesAreRegistered) {
  for (const char *name : {"dulo_Tracker_NULL", "dulo_Button_Example_Server", "dulo_Dial_Example_Server",
                           "dulo_Analog_Server", "dulo_Analog_Example_Server", "dulo_Text_Sender"}) {
    EXPECT_NE(dulo_find_device_class(name), nullptr) << name;
  }
}

TEST(ConfigDocs, EveryExampleIsAccepted) {
  const std::vector<Block> blocks = cfg_blocks(docs());
  // Without this, a text with no cfg block at all would pass the loop below unchecked.
  ASSERT_FALSE(blocks.empty());
  for (const Block &b : blocks) {
    SCOPED_TRACE("docs/configuration.md block at line " + std::to_string(b.first_line));
    dulo_ConfigPlan plan;
    dulo_plan_config(b.text, "example", &plan);
    // Comparing with an empty vector makes a failure print every fault of the block.
    EXPECT_EQ(plan.faults, std::vector<std::string>{});
  }
}

TEST(ConfigDocs, EveryRegisteredClassHasAnExample) {
  std::set<std::string> shown;
  for (const Block &b : cfg_blocks(docs())) {
    dulo_ConfigPlan plan;
    dulo_plan_config(b.text, "example", &plan);
    // A block with faults still contributes the devices it did manage to plan.
    for (const auto &d : plan.devices) shown.insert(d.entry->class_name);
  }
  const std::string text = docs();
  for (const std::string &name : dulo_device_class_names()) {
    // Classes whose names start with dulo_Test need no documentation.
    if (name.rfind("dulo_Test", 0) == 0) continue;
    EXPECT_TRUE(shown.count(name)) << name << " has no example in docs/configuration.md";
    // Besides an example, each class needs a backquoted line that begins with its name followed by
    // " name".
    EXPECT_NE(text.find("`" + name + " name"), std::string::npos)
        << name << " has no line \"`" << name << " name ...`\" in docs/configuration.md";
  }
}

TEST(ConfigDocs, TheDefaultConfigurationIsAcceptedAndNeedsNoHardware) {
  const std::string text = dulo_test::read_file(dulo_test::source_path("dulo.cfg"));
  ASSERT_FALSE(text.empty());
  dulo_ConfigPlan plan;
  dulo_plan_config(text, "dulo.cfg", &plan);
  EXPECT_EQ(plan.faults, std::vector<std::string>{});
  std::vector<std::string> devices;
  // Each device becomes "name class" in planning order, which follows the file, so the expected
  // list also checks the order.
  for (const auto &d : plan.devices) devices.push_back(std::string(d.args.name()) + " " + d.entry->class_name);
  EXPECT_EQ(devices, (std::vector<std::string>{"Tracker0 dulo_Tracker_NULL",
                                               "Button0 dulo_Button_Example_Server",
                                               "Dial0 dulo_Dial_Example_Server",
                                               "Analog0 dulo_Analog_Example_Server",
                                               "Text0 dulo_Text_Sender"}));
}

}  // namespace
