/*
 * Drives the progress indicator with a fake screen and a hand-moved clock, so that what it draws
 * and when is exact and needs no waiting. Make wires a Progress to both: its text goes into
 * Screen::Put, its time comes from now_. A test calls Start, moves the clock before each UnitDone,
 * then reads the screen's row, cursor column or count of writes. TearDown adds one check to every
 * test.
 */
#include "projects_sync/progress.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace projects_sync {
namespace progress_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What a terminal shows of the indicator's output: one row, a carriage return
// moves to its left margin, characters overwrite. A line feed would scroll the
// row away, which the indicator must never do.
struct Screen {
  std::string row;
  std::size_t column = 0;
  std::vector<std::string> scrolled;
  std::vector<std::string> drawn;  // the visible row after each write
  int writes = 0;

  // One call counts as one write and records one entry in drawn, even when the text is empty or
  // only moves the cursor.
  void Put(std::string_view text) {
    ++writes;
    for (const char c : text) {
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        scrolled.push_back(row);
        row.clear();
        column = 0;
      } else {
        // The column never passes the row's end, so appending lands at the cursor. Overwriting
        // keeps the tail: "abc" followed by "\rX" reads "Xbc", which is how leftovers of a longer
        // line show up.
        if (column < row.size()) {
          row[column] = c;
        } else {
          row += c;
        }
        ++column;
      }
    }
    drawn.push_back(Visible());
  }

  // For a blank or empty row the search gives npos, and npos + 1 wraps to 0, so a line erased with
  // spaces reads as "".
  std::string Visible() const { return row.substr(0, row.find_last_not_of(' ') + 1); }
};

class ProgressTest : public ::testing::Test {
 protected:
  std::unique_ptr<Progress> Make(bool terminal = true, std::size_t columns = 0) {
    return std::make_unique<Progress>(
        terminal, columns, [this](std::string_view text) { screen_.Put(text); }, [this] { return now_; });
  }
  void Advance(std::chrono::steady_clock::duration d) { now_ += d; }
  // Runs after the test body has destroyed its indicator, so the destructor's output is checked
  // too.
  void TearDown() override { EXPECT_TRUE(screen_.scrolled.empty()) << "the indicator wrote a line feed"; }

  // Far from the clock's zero, so time measured from there instead of from Start would show as
  // 1000 hours.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  Screen screen_;
};

struct QuietCase {
  const char* name;
  bool terminal;
  std::size_t total;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class ProgressQuietTest : public ProgressTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(ProgressQuietTest, WritesNothingForTheWholeRun) {
  const QuietCase& c = GetParam();
  auto progress = Make(c.terminal);
  progress->Start(c.total);
  for (std::size_t i = 0; i < c.total; ++i) {
    // A second per unit is well past the redraw interval, so the silence cannot come from
    // throttling.
    Advance(seconds(1));
    progress->UnitDone(2);
  }
  progress->Hide();
  progress->Finish();
  // Destroyed before the check, so that a write from the destructor counts as well.
  progress.reset();
  EXPECT_EQ(screen_.writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressQuietTest,
                         ::testing::Values(QuietCase{"standard error is no terminal", false, 50},
                                           QuietCase{"a run of kMinUnits units", true, Progress::kMinUnits},
                                           QuietCase{"a run of no units", true, 0}));

// One unit finished after `after` with `writes` writes, `times` times over.
struct Step {
  milliseconds after;
  std::size_t writes;
  int times = 1;
};

struct LineCase {
  const char* name;
  std::size_t total;
  std::size_t columns;
  std::vector<Step> steps;
  std::string shown;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProgressLineTest : public ProgressTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ProgressLineTest, ShowsCountsAndTimes) {
  const LineCase& c = GetParam();
  auto progress = Make(true, c.columns);
  progress->Start(c.total);
  for (const Step& step : c.steps) {
    for (int i = 0; i < step.times; ++i) {
      // The clock moves first, so the unit finishes at the end of its step.
      Advance(step.after);
      progress->UnitDone(step.writes);
    }
  }
  EXPECT_EQ(screen_.Visible(), c.shown);
}

// The time left is elapsed * (total - done) / done: 20 s for 10 of 40 units gives 20 * 30 / 10 =
// 60 s, and 401 s for 2 of 10 gives 1604 s, or 26:44. With 20 columns, 19 characters are shown; 0
// columns cuts nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLineTest,
    ::testing::Values(
        LineCase{"drawn at the start", 40, 0, {}, "0 of 40 units, 0 writes, 0:00 elapsed"},
        LineCase{"one unit more than kMinUnits", Progress::kMinUnits + 1, 0, {},
                 "0 of 6 units, 0 writes, 0:00 elapsed"},
        LineCase{"estimate from the pace so far", 40, 0, {{milliseconds(2000), 2, 10}},
                 "10 of 40 units, 20 writes, 0:20 elapsed, about 1:00 left"},
        LineCase{"hours", 1000, 0, {{seconds(3723), 3}},
                 "1 of 1000 units, 3 writes, 1:02:03 elapsed, about 1033:07:57 left"},
        LineCase{"a shorter estimate leaves nothing of the longer one", 10, 0,
                 {{seconds(400), 0}, {seconds(1), 0}},
                 "2 of 10 units, 0 writes, 6:41 elapsed, about 26:44 left"},
        LineCase{"the last unit drops the estimate", 6, 0, {{seconds(1), 1, 6}},
                 "6 of 6 units, 6 writes, 0:06 elapsed"},
        LineCase{"cut short of the terminal's last column", 40, 20, {}, "0 of 40 units, 0 wr"}));

TEST_F(ProgressTest, RedrawsAtMostOncePerInterval) {
  auto progress = Make();
  // Twice the units that finish, so the last unit's line plays no part.
  progress->Start(200);
  for (int i = 0; i < 100; ++i) {
    Advance(milliseconds(10));
    progress->UnitDone(1);
  }
  std::vector<std::string> counts;
  for (const std::string& row : screen_.drawn) counts.push_back(row.substr(0, row.find(' ')));
  // Drawn at the start, then at 250, 500, 750 and 1000 ms.
  EXPECT_EQ(counts, (std::vector<std::string>{"0", "25", "50", "75", "100"}));
}

TEST_F(ProgressTest, FinishErasesTheLineAndEndsDrawing) {
  auto progress = Make();
  progress->Start(20);
  Advance(seconds(1));
  progress->UnitDone(1);
  progress->Finish();
  EXPECT_EQ(screen_.Visible(), "");
  EXPECT_EQ(screen_.column, 0U);

  // Counting writes also catches blanks or a bare carriage return, which would leave the visible
  // row empty.
  const int writes = screen_.writes;
  Advance(seconds(1));
  progress->UnitDone(1);
  progress->Hide();
  progress->Finish();
  progress.reset();
  EXPECT_EQ(screen_.writes, writes);
}

TEST_F(ProgressTest, DestructionErasesTheLine) {
  auto progress = Make();
  progress->Start(20);
  progress.reset();
  EXPECT_EQ(screen_.Visible(), "");
  EXPECT_EQ(screen_.column, 0U);
}

TEST_F(ProgressTest, HideErasesUntilTheNextRedraw) {
  auto progress = Make();
  progress->Start(40);
  progress->Hide();
  EXPECT_EQ(screen_.Visible(), "");
  EXPECT_EQ(screen_.column, 0U);

  Advance(milliseconds(100));
  progress->UnitDone(1);
  EXPECT_EQ(screen_.Visible(), "") << "redrawn before its interval";

  Advance(milliseconds(200));
  progress->UnitDone(1);
  // 300 ms for 2 units leaves 0.3 * 38 / 2 = 5.7 s, shown as 0:05 because fractions of a second
  // are dropped.
  EXPECT_EQ(screen_.Visible(), "2 of 40 units, 2 writes, 0:00 elapsed, about 0:05 left");
}

}  // namespace
}  // namespace progress_test
}  // namespace projects_sync
