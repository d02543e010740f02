// The name table: local names stay, peers' names go with their last holder,
// freed ids are handed out again, and peers cannot take the reserve.
#include "core/name_table.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using dulo_core::NameTable;

TEST(NameTable, LocalNamesKeepTheirIdsAndPeersNamesGoWithTheirLastHolder) {
  NameTable t(16, 4);
  EXPECT_EQ(t.add("local"), 0);
  bool added = false;
  EXPECT_EQ(t.add_for_peer("shared", &added), 1);
  EXPECT_TRUE(added);
  EXPECT_EQ(t.add_for_peer("shared", &added), 1);  // a second holder
  EXPECT_FALSE(added);
  EXPECT_EQ(t.add_for_peer("local"), 0);
  EXPECT_FALSE(t.is_local(1));
  EXPECT_EQ(t.peer_only(), 1);

  t.release_peer(0);  // a peer let go of a local name: it stays
  EXPECT_STREQ(t.name(0), "local");
  t.release_peer(1);
  EXPECT_STREQ(t.name(1), "shared") << "one holder remains";
  t.release_peer(1);
  EXPECT_EQ(t.name(1), nullptr);
  EXPECT_FALSE(t.valid(1));
  EXPECT_EQ(t.find("shared"), -1);
  EXPECT_EQ(t.peer_only(), 0);

  // The freed id is handed out again, lowest first.
  EXPECT_EQ(t.add_for_peer("next"), 1);
  EXPECT_STREQ(t.name(1), "next");
}

TEST(NameTable, ALocalRegistrationKeepsAPeersNameAndCountsAsNew) {
  NameTable t(16, 4);
  ASSERT_EQ(t.add_for_peer("learnt"), 0);
  bool added = false;
  EXPECT_EQ(t.add("learnt", &added), 0);
  EXPECT_TRUE(added) << "new to this side: to be announced";
  EXPECT_TRUE(t.is_local(0));
  t.release_peer(0);
  EXPECT_STREQ(t.name(0), "learnt");
  EXPECT_EQ(t.add("learnt", &added), 0);
  EXPECT_FALSE(added);
}

TEST(NameTable, PeersCannotTakeTheReserve) {
  NameTable t(8, 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.add_for_peer("p" + std::to_string(i)), i);
  EXPECT_EQ(t.add_for_peer("p5"), -1) << "the last three ids are the server's";
  EXPECT_EQ(t.add_for_peer("p0"), 0) << "a known name needs no room";
  for (int i = 0; i < 3; ++i) EXPECT_GE(t.add("own" + std::to_string(i)), 0);
  EXPECT_EQ(t.add("one too many"), -1);
  t.release_peer(4);
  EXPECT_EQ(t.add("own3"), 4);
}

}  // namespace
