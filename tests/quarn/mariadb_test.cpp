// The mapper against the real test server.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "horal/horal.h"
#include "support/mariadb/mariadb_fixture.h"
#include "support/sql/fatal_message.h"

// An explicit specialization has to be declared before the first use that would instantiate the
// primary template, so this one and the next stand above Event, whose At and On fields have these
// types.
template <>
struct quarn::TypeNameOf<horal::Time> {
  static constexpr std::string_view value = "horal.Time";
};
template <>
struct quarn::TypeNameOf<horal::Date> {
  static constexpr std::string_view value = "horal.Date";
};

namespace mariadb_test {
namespace {

using quarn::BindField;
using quarn_test::Hooks;
using quarn_test::RecordingLogger;
using test_support::FatalMessage;

// A table with every kind of column the records use.
struct Event : quarn::BoundRecord<Event> {
  // Zero means no key chosen: Insert then fills Id with the one the server gave. A nonzero Id,
  // such as 100, is stored as it stands.
  std::int64_t Id = 0;
  std::string Title;
  // An empty optional is NULL in the table, in both directions; Title and On have no such state.
  std::optional<std::string> Note;
  std::optional<std::int64_t> Count;
  std::optional<double> Rate;
  std::optional<horal::Time> At;
  horal::Date On;
  // Not bound in Fields(), so it is no column; it only serves Method().
  Hooks hooks;

  // Built once, on the first call, and shared by TheTable() and the two custom views. The tag's
  // first word is the column name, and `pk` marks the key. Title has a unique index, so two events
  // stored in one test need different titles.
  static const quarn::FieldTable<Event>& Fields() {
    static const quarn::FieldTable<Event> fields({
        BindField<Event, &Event::Id>("Id", {.quarn = "id,pk"}),
        BindField<Event, &Event::Title>("Title", {.quarn = "title", .sql = "unique_index", .sql_size = "40"}),
        BindField<Event, &Event::Note>("Note", {.quarn = "note"}),
        BindField<Event, &Event::Count>("Count", {.quarn = "count", .sql = "index"}),
        BindField<Event, &Event::Rate>("Rate", {.quarn = "rate"}),
        BindField<Event, &Event::At>("At", {.quarn = "at"}),
        BindField<Event, &Event::On>("On", {.quarn = "on"}),
    });
    return fields;
  }
  // Records made through this table carry no hooks. A test that needs hooks on records it reads
  // passes a view of its own, built from the same Info arguments so that it reads the same table.
  static const quarn::Table& TheTable() {
    static const quarn::StructTable<Event> table(Fields().Info("Event", "", "event"));
    return table;
  }
  // The mapper asks for a hook by name, and the answer comes from this record's own map, so two
  // events can have different hooks.
  std::any Method(std::string_view name) override { return hooks.Find(name); }
};

// The event view, handing out records whose AfterFind fails for one title.
class FailingAfterFindView : public quarn::StructView<Event> {
 public:
  explicit FailingAfterFindView(std::string failing)
      : quarn::StructView<Event>(Event::Fields().Info("Event", "", "event")), failing_(std::move(failing)) {}
  // Each record gets its own hook, bound to that record.
  std::unique_ptr<quarn::Struct> NewStruct() const override {
    auto event = std::make_unique<Event>();
    // The hook is stored inside the event it points to, so the raw pointer lasts as long as the
    // hook does. Returning the unique_ptr hands over ownership without moving the event. A copy of
    // the event, though, would carry a hook that still looks at the original.
    event->hooks.byName["AfterFind"] = quarn::HookFuncErr([e = event.get(), failing = failing_] {
      // Title has been read from the row by the time AfterFind runs, so it can be compared here.
      // An empty core::Error means success.
      return e->Title == failing ? core::NewError("cannot use " + failing) : core::Error();
    });
    return event;
  }

 private:
  std::string failing_;
};

// Id stays 0, so an insert lets the server choose the key; leaving out `count` stores NULL.
Event MakeEvent(std::string title, std::optional<std::int64_t> count = std::nullopt) {
  Event e;
  e.Title = std::move(title);
  e.Count = count;
  return e;
}

std::vector<std::string> Titles(const quarn::Structs& records) {
  std::vector<std::string> titles;
  // The cast to a reference throws std::bad_cast if a record is not an Event, so a wrong record
  // type cannot pass unnoticed.
  for (const auto& r : records) titles.push_back(dynamic_cast<const Event&>(*r).Title);
  return titles;
}

class QuarnMariaDbTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes gtest skip the test body, so no test runs without its table.
  void SetUp() override {
    sql_ = test_support::OpenScratch(/*multi_statements=*/true);
    db_ = quarn::DB::New(sql_, std::make_shared<quarn::MySQLDialect>(), logger_);
    // Dropping comes first because creating is skipped when the table exists: rows of the test
    // before would stay, and the server's key counter would not start anew.
    ASSERT_FALSE(db_->Exec("DROP TABLE IF EXISTS `event`", {}).second);
    auto [created, err] = Event::TheTable().CreateTableIfNotExists(*db_);
    ASSERT_FALSE(err) << err.Message();
  }

  // `where` is put into the statement as it is, keyword included. The count starts at -1 so that a
  // failed query cannot pass for an empty table. EXPECT is used because gtest's ASSERT macros need
  // a function returning void.
  std::int64_t Count(const std::string& where = "") {
    std::int64_t n = -1;
    EXPECT_FALSE(db_->QueryRow("SELECT COUNT(*) FROM `event` " + where, {}).Scan({&n}));
    return n;
  }

  // The id belongs to whichever pooled connection answered. Killing it matters to a following
  // statement only if the pool hands out that same connection again.
  std::int64_t ConnectionId() {
    std::int64_t id = 0;
    EXPECT_FALSE(db_->QueryRow("SELECT CONNECTION_ID()", {}).Scan({&id}));
    return id;
  }

  // The kill goes through a database opened just for it, so that it comes from a connection other
  // than the one being ended.
  void Kill(std::int64_t id) {
    auto other = test_support::OpenScratch();
    ASSERT_FALSE(other->Exec("KILL CONNECTION " + std::to_string(id), {}).second);
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<sql::Database> sql_;
  std::shared_ptr<quarn::DB> db_;
};

TEST_F(QuarnMariaDbTest, TableIsCreatedWithItsIndexesAndAgainWithoutHarm) {
  // SetUp has already created the table, so this is the second call; it has to succeed and add no
  // index.
  ASSERT_FALSE(Event::TheTable().CreateTableIfNotExists(*db_).second);
  std::int64_t indexes = 0;
  // The statistics table has one row for each column of an index, hence the DISTINCT.
  ASSERT_FALSE(db_->QueryRow("SELECT COUNT(DISTINCT index_name) FROM information_schema.statistics "
                             "WHERE table_schema = DATABASE() AND table_name = 'event'",
                             {})
                   .Scan({&indexes}));
  EXPECT_EQ(indexes, 3);  // the key, title's unique index, count's index
}

TEST_F(QuarnMariaDbTest, InsertReadsTheKeyBackAndKeepsAGivenKey) {
  Event a = MakeEvent("a");
  Event b = MakeEvent("b");
  ASSERT_FALSE(db_->Insert(a));
  ASSERT_FALSE(db_->Insert(b));
  EXPECT_GT(a.Id, 0);
  // The next number is certain only because the table is new and nothing else inserts into it.
  EXPECT_EQ(b.Id, a.Id + 1);
  Event c = MakeEvent("c");
  c.Id = 100;
  ASSERT_FALSE(db_->Insert(c));
  EXPECT_EQ(c.Id, 100);

  auto [found, err] = db_->FindByPrimaryKeyFrom(Event::TheTable(), std::int64_t{100});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(dynamic_cast<Event&>(*found).Title, "c");
}

TEST_F(QuarnMariaDbTest, SaveUpdatesOrInserts) {
  Event fresh = MakeEvent("fresh");
  ASSERT_FALSE(db_->Save(fresh));
  EXPECT_GT(fresh.Id, 0);

  Event chosen = MakeEvent("chosen");
  // In the new table `fresh` took the first key, so 5 is still free.
  chosen.Id = 5;
  ASSERT_FALSE(db_->Save(chosen));  // no row 5 yet: inserted with its key
  EXPECT_EQ(chosen.Id, 5);

  // The row has to differ from what is stored, or the update would count no row and Save would go
  // on to insert.
  chosen.Note = "changed";
  ASSERT_FALSE(db_->Save(chosen));  // now an update
  Event reloaded;
  reloaded.Id = 5;
  ASSERT_FALSE(db_->Reload(reloaded));
  EXPECT_EQ(reloaded.Note, "changed");
  // Two rows, `fresh` and `chosen`: the second Save of `chosen` added none.
  EXPECT_EQ(Count(), 2);
}

TEST_F(QuarnMariaDbTest, UpdateOfAnUnchangedRowCountsNoRow) {
  Event e = MakeEvent("same", 1);
  ASSERT_FALSE(db_->Insert(e));
  // The server counts rows changed, not rows matched. Writing the values already there changes
  // none, so ErrNoRows does not prove that the row is absent.
  EXPECT_TRUE(db_->Update(e) == quarn::ErrNoRows);
  // Save then tries to insert the row it could not update, which the key refuses.
  core::Error err = db_->Save(e);
  ASSERT_NE(err.As<sql::ServerError>(), nullptr) << err.Message();
  // 1062 is the server's duplicate-entry error. The ASSERT before it keeps a null pointer from
  // being followed here.
  EXPECT_EQ(err.As<sql::ServerError>()->Number(), 1062u);

  e.Count = 2;
  EXPECT_FALSE(db_->Update(e));
  EXPECT_TRUE(db_->UpdateColumns(e, {"note"}) == quarn::ErrNoRows);  // still NULL
  e.Note = "n";
  // Note goes from NULL to "n", so one row changes and the same call now succeeds.
  EXPECT_FALSE(db_->UpdateColumns(e, {"note"}));
}

TEST_F(QuarnMariaDbTest, DeleteThenReloadFindsNothingAndLeavesTheRecord) {
  Event e = MakeEvent("gone", 3);
  ASSERT_FALSE(db_->Insert(e));
  ASSERT_FALSE(db_->Delete(e));
  EXPECT_TRUE(db_->Delete(e) == quarn::ErrNoRows);
  Event copy = e;
  // The copy is made to differ from the deleted row, so a Reload that wrote to its record before
  // failing would show.
  copy.Title = "kept";
  EXPECT_TRUE(db_->Reload(copy) == quarn::ErrNoRows);
  EXPECT_EQ(copy.Title, "kept");
  EXPECT_EQ(copy.Count, 3);
}

TEST_F(QuarnMariaDbTest, InsertMultiAndDeleteFrom) {
  std::vector<Event> events = {MakeEvent("x", 1), MakeEvent("y", 2), MakeEvent("z", 3)};
  // The list holds pointers into `events`, which must not grow or go away during the call.
  ASSERT_FALSE(db_->InsertMulti({&events[0], &events[1], &events[2]}));
  EXPECT_EQ(Count(), 3);

  // A value that matches nothing, here 9, is no error; it just adds no record.
  auto [some, err] = db_->FindAllFrom(Event::TheTable(), "count", {std::int64_t{1}, std::int64_t{3}, std::int64_t{9}});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Titles(some), (std::vector<std::string>{"x", "z"}));

  // The first result is the number of rows deleted: counts 2 and 3 are above 1, which makes two,
  // and "x" remains.
  auto [deleted, delErr] = db_->DeleteFrom(Event::TheTable(), "WHERE `count` > ?", {std::int64_t{1}});
  ASSERT_FALSE(delErr);
  EXPECT_EQ(deleted, 2u);
  // An empty tail means no condition, so what is left of the table goes.
  auto [rest, restErr] = db_->DeleteFrom(Event::TheTable(), "", {});
  ASSERT_FALSE(restErr);
  EXPECT_EQ(rest, 1u);
  EXPECT_EQ(Count(), 0);
}

TEST_F(QuarnMariaDbTest, SelectAllStopsAtTheRecordWhoseAfterFindFails) {
  std::vector<Event> events = {MakeEvent("a", 1), MakeEvent("b", 2), MakeEvent("c", 3)};
  ASSERT_FALSE(db_->InsertMulti({&events[0], &events[1], &events[2]}));
  FailingAfterFindView view("b");
  // The order decides what comes back: "a" is read, "b" fails, and "c" is not handed out. The
  // records before the failure are returned along with the error.
  auto [records, err] = db_->SelectAllFrom(view, "ORDER BY `count`", {});
  EXPECT_EQ(err.Message(), "cannot use b");
  EXPECT_EQ(Titles(records), std::vector<std::string>{"a"});
  // The connection went back to the pool in a usable state.
  EXPECT_EQ(Count(), 3);

  // Finding no rows is an empty list here, not ErrNoRows as in the calls that read one record.
  auto [none, noErr] = db_->SelectAllFrom(Event::TheTable(), "WHERE `count` > 10", {});
  EXPECT_FALSE(noErr);
  EXPECT_TRUE(none.empty());
}

TEST_F(QuarnMariaDbTest, SelectOneReadsOnlyTheNamedFields) {
  Event stored = MakeEvent("named", 7);
  stored.Note = "note";
  ASSERT_FALSE(db_->Insert(stored));
  Event partial;
  partial.Note = "untouched";
  // The list takes the names of the struct's fields, "Count", where UpdateColumns above takes
  // column names, "note". Fields outside the list keep their values, so Id stays 0 although the
  // row was found by its id.
  ASSERT_FALSE(db_->FlexSelectOneTo(partial, std::nullopt, {"Count", "Title"}, "WHERE `id` = ?", {stored.Id}));
  EXPECT_EQ(partial.Title, "named");
  EXPECT_EQ(partial.Count, 7);
  EXPECT_EQ(partial.Note, "untouched");
  EXPECT_EQ(partial.Id, 0);
}

TEST_F(QuarnMariaDbTest, NullsTimesAndDatesRoundTrip) {
  Event e = MakeEvent("dated");
  e.At = horal::ParseTime(horal::kTimeLayout, "2024-02-29 23:59:58").first;
  e.On = horal::ParseTime(horal::kDateLayout, "1999-12-31").first.Date();
  // 0.25 has an exact binary form, so the equality check after the round trip is sound.
  e.Rate = 0.25;
  ASSERT_FALSE(db_->Insert(e));

  Event back;
  // Both fields are filled beforehand, so the read has to clear them: skipping NULL columns would
  // leave the 9 in Count.
  back.Note = "will be NULL";
  back.Count = 9;
  ASSERT_FALSE(db_->FindOneTo(back, "id", e.Id));
  EXPECT_EQ(back.Note, std::nullopt);
  EXPECT_EQ(back.Count, std::nullopt);
  EXPECT_EQ(back.Rate, 0.25);
  ASSERT_TRUE(back.At.has_value());
  EXPECT_EQ(back.At->String(), "2024-02-29 23:59:58");
  EXPECT_EQ(*back.At, *e.At);
  EXPECT_EQ(back.On.String(), "1999-12-31");
  EXPECT_EQ(back.On, e.On);

  Event byNull;
  // In SQL a comparison `= NULL` is not true for any row, so finding the event needs a null-aware
  // condition for core::Null.
  ASSERT_FALSE(db_->FindOneTo(byNull, "note", core::Null{}));
  EXPECT_EQ(byNull.Id, e.Id);
}

TEST_F(QuarnMariaDbTest, TransactionsCommitOrRollBack) {
  // The work's result decides the ending: an empty error commits, another one rolls back and is
  // passed on to the caller.
  ASSERT_FALSE(db_->InTransaction([](quarn::TX& tx) {
    Event e = MakeEvent("committed");
    return tx.Insert(e);
  }));
  EXPECT_EQ(Count("WHERE title = 'committed'"), 1);

  EXPECT_EQ(db_->InTransaction([](quarn::TX& tx) {
                 Event e = MakeEvent("failed work");
                 if (core::Error err = tx.Insert(e)) return err;
                 return core::NewError("work failed");
               }).Message(),
            "work failed");
  EXPECT_EQ(Count("WHERE title = 'failed work'"), 0);

  EXPECT_EQ(FatalMessage([&] {
              // The return type is written out because a body that only throws would be deduced as
              // void.
              db_->InTransaction([](quarn::TX& tx) -> core::Error {
                Event e = MakeEvent("fatal work");
                tx.Insert(e);
                throw core::Fatal("Unknown field:Nope");
              });
            }),
            "Unknown field:Nope");
  EXPECT_EQ(Count("WHERE title = 'fatal work'"), 0);

  // The commit fails when the server drops the transaction's connection.
  core::Error err = db_->InTransaction([this](quarn::TX& tx) {
    Event e = MakeEvent("lost commit");
    if (core::Error err = tx.Insert(e)) return err;
    std::int64_t id = 0;
    // The id is asked for through `tx`, since a transaction stays on one connection; asking
    // through db_ could name a different one.
    if (core::Error err = tx.QueryRow("SELECT CONNECTION_ID()", {}).Scan({&id})) return err;
    Kill(id);
    return core::Error();
  });
  // The insert was not committed when its connection ended, so the server rolls it back and the
  // count below is 0.
  EXPECT_TRUE(err == sql::ErrInvalidConn) << err.Message();
  EXPECT_EQ(Count("WHERE title = 'lost commit'"), 0);
}

// The event view, handing out records whose AfterFind counts the events
// before them through the querier that read them.
class CountingAfterFindView : public quarn::StructView<Event> {
 public:
  CountingAfterFindView() : quarn::StructView<Event>(Event::Fields().Info("Event", "", "event")) {}
  std::unique_ptr<quarn::Struct> NewStruct() const override {
    auto event = std::make_unique<Event>();
    // This shape of hook is given the querier that did the read, so inside a transaction its query
    // sees that transaction's state.
    event->hooks.byName["AfterFind"] = quarn::HookFuncQuerierErr([e = event.get()](const quarn::Querier& q) {
      std::int64_t before = 0;
      // Count is dereferenced unchecked, so this view suits only rows whose `count` is not NULL.
      // For "c" with count 3, the rows 1 and 2 are below it, and Note becomes "2".
      core::Error err = q.QueryRow("SELECT COUNT(*) FROM `event` WHERE `count` < ?", {*e->Count}).Scan({&before});
      e->Note = std::to_string(before);
      return err;
    });
    return event;
  }
};

TEST_F(QuarnMariaDbTest, AfterFindMayQueryTheTransactionThatReadsTheRows) {
  std::vector<Event> events = {MakeEvent("a", 1), MakeEvent("b", 2), MakeEvent("c", 3), MakeEvent("d", 4)};
  ASSERT_FALSE(db_->InsertMulti({&events[0], &events[1], &events[2], &events[3]}));
  CountingAfterFindView view;
  quarn::Structs records;
  ASSERT_FALSE(db_->InTransaction([&](quarn::TX& tx) {
    // The hooks' queries share the transaction's one connection with this read. A connection
    // cannot start a statement while rows of an earlier one are still arriving, so the events have
    // to be taken in before the hooks run.
    auto [read, err] = tx.SelectAllFrom(view, "ORDER BY `count`", {});
    records = std::move(read);
    return err;
  }));
  std::vector<std::string> notes;
  // "-" would show a record whose hook did not run.
  for (const auto& r : records) notes.push_back(dynamic_cast<const Event&>(*r).Note.value_or("-"));
  EXPECT_EQ(Titles(records), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(notes, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(QuarnMariaDbTest, ReadsAreReissuedAfterTheServerKilledTheConnection) {
  Event e = MakeEvent("survivor");
  ASSERT_FALSE(db_->Insert(e));

  Kill(ConnectionId());
  // Drops the entries of the set-up, the insert and the id query, so that the two counted below
  // belong to the select.
  logger_->entries.clear();
  auto [all, err] = db_->SelectAllFrom(Event::TheTable(), "", {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Titles(all), std::vector<std::string>{"survivor"});
  ASSERT_EQ(logger_->entries.size(), 2u);  // logged once, re-issue included
  EXPECT_FALSE(logger_->entries[1].err);

  // The same again for a read of one record.
  Kill(ConnectionId());
  Event one;
  ASSERT_FALSE(db_->FindOneTo(one, "title", std::string("survivor")));
  EXPECT_EQ(one.Id, e.Id);
}

// The set-up is the same, but the suite name differs, so a gtest filter can pick or leave out the
// threaded test.
class QuarnMariaDbThreadedTest : public QuarnMariaDbTest {};

// Copies of one DB, taken and tagged on several threads while the DB's own
// handle goes away: each keeps the DB alive, gives its hooks that DB, and
// the last one lets it go.
TEST_F(QuarnMariaDbThreadedTest, QueriersTakenFromOneDb) {
  // A DB of its own: db_ is held by the fixture and could not expire. It has no logger, so the
  // threads do not share the recording one.
  auto db = quarn::DB::New(sql_, std::make_shared<quarn::MySQLDialect>());
  const quarn::DB* const want = db.get();
  std::weak_ptr<quarn::DB> weak = db;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The copy is made here, on the main thread, while `db` still holds the DB. `t` is captured by
    // value because the loop goes on changing it.
    threads.emplace_back([&, t, copy = quarn::Querier(*db)] {
      for (int i = 0; i < 25; ++i) {
        const quarn::Querier tagged = copy.WithTag("worker %d", t);
        // Thread and round together make the title unique, as its index demands.
        Event event = MakeEvent("t" + std::to_string(t) + "-" + std::to_string(i));
        const quarn::DB* got = nullptr;
        event.hooks.byName["BeforeInsert"] = quarn::HookFuncDB([&](quarn::DB& hooked) { got = &hooked; });
        // A round fails if the insert does, or if the hook was given another DB. The counter is
        // atomic since four threads may raise it.
        if (tagged.Insert(event) || got != want) ++failures;
      }
    });
  }
  // Comes before the joins, so the threads may still be working when the main handle goes.
  db.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // 4 threads times 25 rounds.
  EXPECT_EQ(Count(), 100);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace mariadb_test
