/*
 * Checks how a list of units is linked into a tree, walked, copied, compared, rendered and looked
 * up. Most tests build a Units list from ids and parent ids, call CalculateTree, then compare
 * child ids or the order of a walk. Children are pointers into the list itself, so CalculateTree
 * has to run before children are asked for, and again once the list is copied or a ParentId
 * changes. Broken input ends in a fatal rather than a returned error, and FatalMessage turns that
 * into text which is compared word for word.
 */
#include "records/unit.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sql/fatal_message.h"

namespace unit_test {
namespace {

using records::Unit;
using records::UnitPtrs;
using records::Units;
using test_support::FatalMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fields other than the id and the parent keep their defaults; leaving out the parent makes the
// unit a root.
Unit MakeUnit(std::int64_t id, std::optional<std::int64_t> parent = std::nullopt) {
  Unit u;
  u.Id = id;
  u.ParentId = parent;
  return u;
}

std::vector<std::int64_t> ChildIds(const Unit& u) { return u.GetChildrenPtrs().GetUnitIds(); }

TEST(UnitsCalculateTree, LinksChildrenInListOrder) {
  // The tree is 1 -> (2 -> 4), 3, with 5 as a second root.
  Units units{MakeUnit(1), MakeUnit(2, 1), MakeUnit(3, 1), MakeUnit(4, 2), MakeUnit(5)};
  Units& same = units.CalculateTree();
  // The list itself comes back by reference, which is what allows chaining such as
  // none.CalculateTree().empty().
  EXPECT_EQ(&same, &units);
  EXPECT_THAT(ChildIds(units[0]), ElementsAre(2, 3));
  EXPECT_THAT(ChildIds(units[1]), ElementsAre(4));
  // A leaf of a computed tree answers with an empty list, while a unit whose tree was not computed
  // is fatal.
  EXPECT_THAT(ChildIds(units[2]), IsEmpty());
  EXPECT_THAT(ChildIds(units[4]), IsEmpty());
  EXPECT_EQ(units[0].GetChildrenPtrs()[0], &units[1]) << "children point into the list";
  for (const Unit& u : units) EXPECT_TRUE(u.IsChildrenReady());
}

TEST(UnitsCalculateTree, RootsOnlyAndEmptyList) {
  Units roots{MakeUnit(1), MakeUnit(2)};
  roots.CalculateTree();
  for (const Unit& u : roots) {
    EXPECT_TRUE(u.IsChildrenReady());
    EXPECT_THAT(ChildIds(u), IsEmpty());
  }
  Units none;
  EXPECT_TRUE(none.CalculateTree().empty());
}

TEST(UnitsCalculateTree, LaterUnitOfOneIdGetsTheChildren) {
  // Two units share id 1. The parent lookup keeps the later one, so unit 2 hangs under units[1]
  // and units[0] is ready but childless.
  Units units{MakeUnit(1), MakeUnit(1), MakeUnit(2, 1)};
  units.CalculateTree();
  EXPECT_THAT(ChildIds(units[0]), IsEmpty());
  EXPECT_THAT(ChildIds(units[1]), ElementsAre(2));
}

TEST(UnitsCalculateTree, MissingParentIsFatalAndLeavesNothingReady) {
  // Unit 2 has a valid parent, yet it is not ready afterwards either: one unknown parent, here 99,
  // fails the list as a whole. The message gives the list length and the id that was not found.
  Units units{MakeUnit(1), MakeUnit(2, 1), MakeUnit(3, 99)};
  EXPECT_EQ(FatalMessage([&] { units.CalculateTree(); }), "Not full units list. len(units) == 3; *unit.ParentId == 99");
  for (const Unit& u : units) EXPECT_FALSE(u.IsChildrenReady());

  // A list that was ready before fails the same way and is not ready after.
  Units was_ready{MakeUnit(1), MakeUnit(2, 1)};
  was_ready.CalculateTree();
  // The first run left both units ready, so the failing second run has to clear that state as well
  // as refuse to set it.
  was_ready[1].ParentId = 7;
  EXPECT_EQ(FatalMessage([&] { was_ready.CalculateTree(); }),
            "Not full units list. len(units) == 2; *unit.ParentId == 7");
  EXPECT_FALSE(was_ready[0].IsChildrenReady());
}

TEST(UnitsCalculateTree, SecondRunRecomputesInsteadOfAppending) {
  Units units{MakeUnit(1), MakeUnit(2, 1), MakeUnit(3, 1)};
  units.CalculateTree();
  // Nothing changed since the first run, so appending would show up as 2, 3, 2, 3.
  units.CalculateTree();
  EXPECT_THAT(ChildIds(units[0]), ElementsAre(2, 3));
  // Unit 3 moves from under 1 to under 2, so the next run has to drop it from the old parent as
  // well as add it to the new one.
  units[2].ParentId = 2;
  units.CalculateTree();
  EXPECT_THAT(ChildIds(units[0]), ElementsAre(2));
  EXPECT_THAT(ChildIds(units[1]), ElementsAre(3));
}

// A computed tree points into its own list: a copy (of the list or of one
// unit) lives elsewhere, so it starts without the tree and computes its own.
TEST(UnitsCalculateTree, CopiesDoNotPointIntoTheOriginal) {
  // Each row makes a copy in a different way; the lambdas capture nothing, so they convert to
  // plain function pointers.
  struct Case {
    const char* name;
    Units (*copy)(const Units&);
  };
  const Case cases[] = {
      {"list copy", [](const Units& from) { return Units(from); }},
      {"list assignment",
       [](const Units& from) {
         // The target has a computed tree of its own before the assignment, so its old ready state
         // has to go too.
         Units to{MakeUnit(9)};
         to.CalculateTree();
         to = from;
         return to;
       }},
      {"unit copies", [](const Units& from) { return Units(from.begin(), from.end()); }},
      {"unit assignment",
       [](const Units& from) {
         // The units exist before the loop, so the loop runs the copy assignment of Unit and not
         // its copy constructor.
         Units to(from.size());
         for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i];
         return to;
       }},
  };
  for (const Case& c : cases) {
    // The chain 1 -> 2 -> 3 lives on the heap so that it can be destroyed before the copy is used;
    // a pointer kept into it would dangle.
    auto original = std::make_unique<Units>(Units{MakeUnit(1), MakeUnit(2, 1), MakeUnit(3, 2)});
    original->CalculateTree();
    Units copy = c.copy(*original);
    original.reset();  // the copy must not need it

    ASSERT_EQ(copy.size(), 3u) << c.name;
    for (const Unit& u : copy) EXPECT_FALSE(u.IsChildrenReady()) << c.name << ", unit " << u.Id;
    // The walk asks for children through GetChildrenPtrs, so the message names that method
    // although GetRecursive was called.
    EXPECT_EQ(FatalMessage([&] { copy[0].GetRecursive(); }),
              "unit is not ready for method GetChildrenPtrs: it's required to call CalculateTree method, first")
        << c.name;
    copy.CalculateTree();
    EXPECT_EQ(copy[0].GetChildrenPtrs()[0], &copy[1]) << c.name;
    EXPECT_EQ(copy[0].GetRecursive().GetUnitIds(), (std::vector<std::int64_t>{1, 2, 3})) << c.name;
  }

  // Moving a list keeps its units in place, so the tree moves with it.
  Units moved_from{MakeUnit(1), MakeUnit(2, 1)};
  moved_from.CalculateTree();
  Units moved = std::move(moved_from);
  EXPECT_TRUE(moved[0].IsChildrenReady());
  EXPECT_EQ(moved[0].GetChildrenPtrs()[0], &moved[1]);
}

TEST(UnitWalks, GetRecursiveOrder) {
  Units chain{MakeUnit(1), MakeUnit(2, 1), MakeUnit(3, 2)};
  chain.CalculateTree();
  // The walk from 1 gives 1, 2, 3, the one from 2 gives 2, 3 and the one from 3 gives 3, joined in
  // list order.
  EXPECT_THAT(chain.GetRecursive().GetUnitIds(), ElementsAre(1, 2, 3, 2, 3, 3))
      << "every element is a root of its own walk";

  // Unit 4 is last in the list but comes before 3 in the walk, because the subtree of 2 is
  // finished first.
  Units tree{MakeUnit(1), MakeUnit(2, 1), MakeUnit(3, 1), MakeUnit(4, 2)};
  tree.CalculateTree();
  EXPECT_THAT(tree[0].GetRecursive().GetUnitIds(), ElementsAre(1, 2, 4, 3)) << "depth first, parent first";
  EXPECT_EQ(tree[0].GetRecursive()[1], &tree[1]);
}

TEST(UnitWalks, FalsePrunesOnlyItsOwnWalk) {
  // 1 -> (2 -> 4), 3;  5 alone.
  Units tree{MakeUnit(1), MakeUnit(2, 1), MakeUnit(3, 1), MakeUnit(4, 2), MakeUnit(5)};
  tree.CalculateTree();
  std::vector<std::int64_t> seen;
  // Records the visited id and returns false at the unit whose id equals the argument. any_cast
  // needs the exact type, so callers pass std::int64_t{2}; a plain int would throw.
  records::UnitVisitor stop_at = [&](Unit& u, const std::any& arg) {
    seen.push_back(u.Id);
    return u.Id != std::any_cast<std::int64_t>(arg);
  };

  // A false from the visitor ends the walk from this root at once and becomes the result of the
  // call.
  EXPECT_FALSE(tree[0].DoRecursive(stop_at, std::int64_t{2}));
  EXPECT_THAT(seen, ElementsAre(1, 2)) << "neither 2's children nor its later sibling 3";

  seen.clear();
  // Root 1 stops at 2, then 2, 3, 4 and 5 each start a walk of their own, and the one from 2 stops
  // immediately. The list version still returns true, so its result does not tell that a walk was
  // cut short.
  EXPECT_TRUE(tree.DoRecursive(stop_at, std::int64_t{2}));
  EXPECT_THAT(seen, ElementsAre(1, 2, 2, 3, 4, 5));

  seen.clear();
  // Walks start in the order of the pointers, not of the list: 5 stops at itself, then 2 is
  // followed by its child 4.
  UnitPtrs ptrs{&tree[4], &tree[1]};
  EXPECT_TRUE(ptrs.DoRecursive(stop_at, std::int64_t{5}));
  EXPECT_THAT(seen, ElementsAre(5, 2, 4));
}

TEST(UnitWalks, NeedTheTree) {
  Units units{MakeUnit(1), MakeUnit(2, 1)};
  const std::string not_ready =
      "unit is not ready for method GetChildrenPtrs: it's required to call CalculateTree method, first";
  EXPECT_EQ(FatalMessage([&] { units[0].GetChildrenPtrs(); }), not_ready);
  int visits = 0;
  // The comma expression counts the visit and returns true, so the walk goes on to the children
  // and fails there.
  EXPECT_EQ(FatalMessage([&] { units[0].DoRecursive([&](Unit&, const std::any&) { return ++visits, true; }); }),
            not_ready);
  EXPECT_EQ(visits, 1) << "the unit itself is visited before its children are asked for";
  EXPECT_EQ(FatalMessage([&] { units.GetRecursive(); }), not_ready);

  units.CalculateTree();
  // Flush puts a unit back into the state before CalculateTree, so asking for its children is
  // fatal again.
  units[0].Flush();
  EXPECT_FALSE(units[0].IsChildrenReady());
  EXPECT_EQ(FatalMessage([&] { units[0].GetChildrenPtrs(); }), not_ready);
  EXPECT_TRUE(units[1].IsChildrenReady()) << "Flush touches only its own unit";
}

TEST(UnitWalks, ParentChainLoopIsFatal) {
  // Unit 7 is its own parent. CalculateTree accepts this because the parent is in the list; the
  // loop is found by the walk.
  Units self{MakeUnit(7, 7)};
  self.CalculateTree();
  EXPECT_EQ(FatalMessage([&] { self.GetRecursive(); }), "Loop in units tree: unit.Id == 7 is its own ancestor");

  // Units 1 and 2 are parents of each other and 3 is below 2. Starting at 1 leads through 2 back
  // to 1, while 3 has no children, so its walk ends; "no fatal" is the text for a callback that
  // completes.
  Units pair{MakeUnit(1, 2), MakeUnit(2, 1), MakeUnit(3, 2)};
  pair.CalculateTree();
  EXPECT_EQ(FatalMessage([&] { pair[0].GetRecursive(); }), "Loop in units tree: unit.Id == 1 is its own ancestor");
  EXPECT_EQ(FatalMessage([&] { pair[2].GetRecursive(); }), "no fatal") << "a unit below the loop walks fine";
}

TEST(UnitWalks, DeepChainDoesNotExhaustTheStack) {
  // Each unit is the child of the one before, so a walk using one nested call per level would need
  // 200,000 frames.
  constexpr int kDepth = 200'000;
  Units chain;
  chain.reserve(kDepth);
  chain.push_back(MakeUnit(0));
  for (int i = 1; i < kDepth; ++i) chain.push_back(MakeUnit(i, i - 1));
  // This has to follow the last push_back, since growth can move the units and leave child
  // pointers dangling.
  chain.CalculateTree();
  UnitPtrs all = chain[0].GetRecursive();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(all.back(), &chain.back());
}

TEST(UnitIsEqualsTo, PersistedFieldsOnly) {
  Unit base = MakeUnit(1);
  base.Name = "Кафедра";
  base.Code = "1234567";
  base.CreateOrderDate = horal::Time::FromUnix(1'600'000'000, 0);

  // The list holds a copy of base that gains child 2, while base has no computed tree; equality is
  // checked from both sides.
  Units with_tree{base, MakeUnit(2, 1)};
  with_tree.CalculateTree();
  EXPECT_TRUE(base.IsEqualsTo(with_tree[0])) << "children do not take part";
  EXPECT_TRUE(with_tree[0].IsEqualsTo(base));

  struct Case {
    const char* what;
    void (*change)(Unit&);
  };
  // Each row changes one field. An absent BriefName differs from an empty one, and an order date
  // differs when only its zone does, so comparing instants alone would not be enough.
  const Case differences[] = {
      {"BriefName absent vs empty", [](Unit& u) { u.BriefName = ""; }},
      {"Name absent", [](Unit& u) { u.Name.reset(); }},
      {"Code", [](Unit& u) { u.Code = "1234568"; }},
      {"same instant, other zone",
       [](Unit& u) { u.CreateOrderDate = horal::Time::FromUnix(1'600'000'000, 0, core::Zone::Local); }},
      {"one nanosecond later", [](Unit& u) { u.CreateOrderDate = horal::Time::FromUnix(1'600'000'000, 1); }},
      {"ChiefTabN", [](Unit& u) { u.ChiefTabN = "1"; }},
  };
  for (const auto& d : differences) {
    Unit other = base;
    d.change(other);
    EXPECT_FALSE(base.IsEqualsTo(other)) << d.what;
  }
}

TEST(UnitGetVoipCodeString, SplitsTheCode) {
  // The code is parsed as an integer and split into the last two digits, the three before them and
  // the rest, padded with zeros to 2, 3 and 2 digits. 500 gives 00, 005, 00; in 123456789 the
  // first group grows to 1234. The groups of a negative code each carry the minus sign.
  const std::pair<std::string, std::string> cases[] = {
      {"1234567", "12 345 67"}, {"500", "00 005 00"},         {"0", "00 000 00"},
      {"+42", "00 000 42"},     {"-1234567", "-12 -345 -67"}, {"123456789", "1234 567 89"},
  };
  for (const auto& [code, want] : cases) {
    Unit u;
    u.Code = code;
    EXPECT_EQ(u.GetVoipCodeString(), want) << code;
  }
  // One leading sign is accepted, but spaces, a second sign, trailing letters and an empty code
  // are fatal. Twenty nines are well formed but too large, which has its own message.
  const std::pair<std::string, std::string> bad[] = {
      {"", R"(parsing "" as an integer: invalid syntax)"},
      {"12a", R"(parsing "12a" as an integer: invalid syntax)"},
      {" 12", R"(parsing " 12" as an integer: invalid syntax)"},
      {"+-12", R"(parsing "+-12" as an integer: invalid syntax)"},
      {"99999999999999999999", R"(parsing "99999999999999999999" as an integer: value out of range)"},
  };
  for (const auto& [code, message] : bad) {
    Unit u;
    u.Code = code;
    EXPECT_EQ(FatalMessage([&] { u.GetVoipCodeString(); }), message) << code;
  }
}

TEST(UnitViewReadTag, LinkWithEscapedLabel) {
  struct Case {
    std::int64_t id;
    std::optional<std::string> brief, name;
    std::string code, want;
  };
  // Id 0 gives a fixed text without a link, whatever the other fields hold. A missing Name drops
  // the parentheses, while a missing BriefName leaves its place empty, hence two spaces after the
  // dash. Markup and quotes from the fields are escaped in the label.
  const Case cases[] = {
      {0, "ИТ", "Институт", "1", "Не назначено"},
      {5, "ИТ", "Институт", "1234567", R"(<a href="/vel/unitsByID/5?fullscreen=true">1234567 — ИТ (Институт)</a>)"},
      {5, "ИТ", std::nullopt, "1", R"(<a href="/vel/unitsByID/5?fullscreen=true">1 — ИТ</a>)"},
      {5, std::nullopt, "Институт", "1", R"(<a href="/vel/unitsByID/5?fullscreen=true">1 —  (Институт)</a>)"},
      {6, "<b>R&D</b>", "\"A\" 'B'", "<1>",
       R"(<a href="/vel/unitsByID/6?fullscreen=true">&lt;1&gt; — &lt;b&gt;R&amp;D&lt;/b&gt; (&#34;A&#34; &#39;B&#39;)</a>)"},
  };
  for (const auto& c : cases) {
    Unit u = MakeUnit(c.id);
    u.BriefName = c.brief;
    u.Name = c.name;
    u.Code = c.code;
    EXPECT_EQ(u.View_readTag("Unit", {}, {}), c.want);
  }
}

TEST(UnitAfterFind, TrimsOnlySpaces) {
  Unit u;
  u.Name.emplace("  Кафедра  ");
  u.BriefName.emplace("\tКаф\n");
  u.OKVED.emplace(" 85 ");
  EXPECT_FALSE(u.AfterFind());
  EXPECT_EQ(u.Name, "Кафедра");
  EXPECT_EQ(u.BriefName, "\tКаф\n");
  EXPECT_EQ(u.OKVED, " 85 ") << "other fields stay";

  // A Name of spaces becomes empty but stays present, and an absent BriefName stays absent;
  // IsEqualsTo tells these two states apart.
  Unit blank;
  blank.Name = "   ";
  EXPECT_FALSE(blank.AfterFind());
  EXPECT_EQ(blank.Name, "");
  EXPECT_FALSE(blank.BriefName.has_value());
}

TEST(UnitsLookups, MapsAndLists) {
  // Id 1 occurs twice and units[2] gets no PersNumber. Number 10 is on units[0] and units[3], so
  // the map keeps units[3], while the plain list of numbers keeps both.
  Units units{MakeUnit(1), MakeUnit(2, 1), MakeUnit(1), MakeUnit(3)};
  units[0].PersNumber = 10;
  units[1].PersNumber = 20;
  units[3].PersNumber = 10;

  auto by_id = units.ToMap();
  EXPECT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id.at(1), &units[2]) << "the later unit wins";
  auto by_number = units.ToPersNumberMap();
  EXPECT_EQ(by_number.size(), 2u) << "units without PersNumber are left out";
  EXPECT_EQ(by_number.at(10), &units[3]);
  EXPECT_THAT(units.GetPersNumbers(), ElementsAre(10, 20, 10));
  EXPECT_THAT(units.GetUnitIds(), ElementsAre(1, 2, 1, 3));
  // These pointers lead into units, so they hold only while that list stays alive and in place.
  UnitPtrs ptrs = units.ToPtrSlice();
  ASSERT_EQ(ptrs.size(), 4u);
  EXPECT_EQ(ptrs[3], &units[3]);
  EXPECT_THAT(ptrs.GetUnitIds(), ElementsAre(1, 2, 1, 3));
  EXPECT_TRUE(units[0].IsStruct());
}

}  // namespace
}  // namespace unit_test
