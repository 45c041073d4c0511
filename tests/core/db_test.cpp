/*
 * Exercises the SQLite store against real files: opening and schema creation, settings, once-only
 * notification claims, the HTTP cache, the compiled statement cache and use from several threads.
 * Tests work in a fresh temporary folder or core fixture, so they share no state and can run in
 * any order. Results are often checked twice, through the store's own calls and through raw SQL
 * from query_text, so that a fault in one path does not hide in the other. Where a database is
 * opened again, the earlier one is closed first if the test is about what the file itself keeps.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "core/commands.hpp"
#include "core/db.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zc = zelmor_core;
using zc::testing::TempDir;

namespace {

// The child table refers to the parent table, which gives the tests a foreign key to violate.
constexpr std::array<std::string_view, 2> kProductSchema = {
    "CREATE TABLE IF NOT EXISTS parent (id INTEGER PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL "
    "REFERENCES parent(id))",
};

// Passing {} for extra opens the file with the store's own tables only. The streamed db.error() is
// evaluated only when the expectation fails, so it is not called on a successful open.
zc::Db open_db(const TempDir& dir, std::span<const std::string_view> extra = kProductSchema) {
  auto db = zc::Db::open(dir / "zelmor.sqlite", extra);
  EXPECT_TRUE(db.has_value()) << db.error();
  return std::move(*db);
}

std::string query_text(const zc::Db& db, std::string_view sql) {
  auto conn = db.lock();
  auto stmt = conn->prepare(sql);
  if (!stmt) return "error: " + stmt.error();
  auto row = stmt->step();
  if (!row || !*row) return "";
  if (auto v = stmt->text(0)) return *v;
  return "";
}

TEST(Db, OpenSetsConnectionAndCreatesTables) {
  TempDir dir;
  auto db = open_db(dir);
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query_text(db, "PRAGMA synchronous"), "1");  // NORMAL
  // Ordering by rowid lists tables in the order they were created, so this also pins that the
  // store's tables come before the product's.
  EXPECT_EQ(query_text(db,
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                       "WHERE type='table' ORDER BY rowid)"),
            "settings,notif_log,http_cache,parent,child");
  // Foreign keys hold for the product's tables too.
  auto conn = db.lock();
  auto insert = conn->prepare("INSERT INTO child(id, parent_id) VALUES(1, 42)");
  ASSERT_TRUE(insert);
  // The parent table is empty, so parent_id 42 refers to nothing and the insert must be refused.
  EXPECT_FALSE(insert->run().has_value());
}

TEST(Db, ReopeningChangesNothing) {
  TempDir dir;
  std::string schema;
  {
    auto db = open_db(dir);
    ASSERT_TRUE(db.set_setting("k", "v"));
    db.cache_put("u", "{}", 5);
    // The stored CREATE texts are compared whole, so an altered, added or dropped table would
    // show. Entries without SQL text, such as automatic indexes, are skipped by group_concat.
    schema = query_text(db, "SELECT group_concat(sql, ';') FROM sqlite_master");
  }
  auto db = open_db(dir);
  EXPECT_EQ(query_text(db, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
  EXPECT_EQ(db.get_setting("k"), "v");
  EXPECT_EQ(db.cache_get("u")->fetched_at, 5);
}

// The second statement has a syntax error. The first table survives and the third is never
// created, so the statements take effect one by one rather than as a single transaction.
TEST(Db, FailingProductStatementFailsOpenAndKeepsEarlierTables) {
  TempDir dir;
  constexpr std::array<std::string_view, 3> extra = {"CREATE TABLE IF NOT EXISTS first_one (x)",
                                                     "CREATE TABLE nope (x,,)",
                                                     "CREATE TABLE later (y)"};
  auto db = zc::Db::open(dir / "zelmor.sqlite", extra);
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db.error().find("syntax error"), std::string::npos) << db.error();
  // Opened without product tables, so the list shows just what the failed open left behind.
  auto again = open_db(dir, {});
  EXPECT_EQ(query_text(again,
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                       "sqlite_master WHERE type='table' ORDER BY rowid)"),
            "settings,notif_log,http_cache,first_one");
}

TEST(Db, OpenReportsTheDatabaseMessage) {
  TempDir dir;
  auto missing_folder = zc::Db::open(dir / "no/such/folder/zelmor.sqlite");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "cannot open the database " +
                                        (dir / "no/such/folder/zelmor.sqlite").string() +
                                        ": unable to open database file");
  // The explicit length of 8 keeps the NUL inside the string; built from the literal alone it
  // would end at "bad".
  auto with_nul = zc::Db::open(std::string("bad\0name", 8));
  ASSERT_FALSE(with_nul);
  EXPECT_FALSE(with_nul.error().empty());
  // A file that is not a database.
  { std::ofstream(dir / "junk.sqlite") << std::string(4096, 'x'); }
  // SQLite opens files lazily and would accept this one at first; the error appears only once
  // something reads the header, so it must be raised within open().
  auto junk = zc::Db::open(dir / "junk.sqlite");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), "cannot open the database " + (dir / "junk.sqlite").string() +
                              ": file is not a database");
}

TEST(Db, Settings) {
  TempDir dir;
  auto db = open_db(dir);
  EXPECT_EQ(db.get_setting("notifications"), std::nullopt);
  // The fallback applies only to a missing key; after the empty value is stored below, the same
  // call returns "" and not "1".
  EXPECT_EQ(db.setting_or("notifications", "1"), "1");
  ASSERT_TRUE(db.set_setting("notifications", ""));
  EXPECT_EQ(db.get_setting("notifications"), "");  // an empty value is a value
  EXPECT_EQ(db.setting_or("notifications", "1"), "");
  ASSERT_TRUE(db.set_setting("notifications", "0"));
  ASSERT_TRUE(db.set_setting("", "empty key"));
  // Two writes to the same key leave one row, so the second replaced the first.
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM settings WHERE key='notifications'"), "1");
  EXPECT_EQ(db.get_setting("notifications"), "0");
  EXPECT_EQ(db.get_setting(""), "empty key");
  // Text with quotes, NULs and non-ASCII goes in and out unchanged.
  constexpr char kOdd[] = "it's \"x\"; DROP TABLE settings;--\0\xE2\x80\x94";
  // Subtracting 1 drops only the literal's terminator. The embedded NUL and the bytes after it
  // stay, so a store that measured text with strlen would fail here.
  std::string odd(kOdd, sizeof kOdd - 1);
  ASSERT_TRUE(db.set_setting(odd, odd));
  EXPECT_EQ(db.get_setting(odd), odd);
}

TEST(Db, SettingsCommands) {
  zc::testing::CoreFixture fx;
  // A new core has no stored settings, and the result is an empty object rather than null.
  EXPECT_EQ(zc::commands::settings_all(*fx.core), zc::Json::object());
  for (auto [k, v] : {std::pair{"notifications", "0"}, std::pair{"clipboard_watch", "1"},
                      std::pair{"notify.digest_time", "08:30"}, std::pair{"onboarded", "1"}}) {
    auto r = zc::commands::settings_set(*fx.core, k, v);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  auto all = zc::commands::settings_all(*fx.core);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all["notifications"], "0");
  EXPECT_EQ(all["clipboard_watch"], "1");
  EXPECT_EQ(all["notify.digest_time"], "08:30");
}

TEST(Db, SetSettingOnReadOnlyDatabaseReportsAndKeepsOldValue) {
  TempDir dir;
  { ASSERT_TRUE(open_db(dir).set_setting("k", "old")); }
  // A read-only connection to the same file: the way a database that cannot be written
  // looks to the program, whoever runs the test.
  auto uri = "file:" + (dir / "zelmor.sqlite").string() + "?mode=ro";
  // The mode=ro part works only if the name is taken as a URI. Opening must also succeed without
  // writing, which it can because the tables already exist.
  auto ro = zc::Db::open(uri, {});
  ASSERT_TRUE(ro) << ro.error();
  auto result = ro->set_setting("k", "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "attempt to write a readonly database");
  EXPECT_EQ(ro->get_setting("k"), "old");
  // A fresh connection confirms that the file itself still has the old value.
  EXPECT_EQ(open_db(dir).get_setting("k"), "old");

  if (geteuid() != 0) {  // file permissions bind only other users than root
    ASSERT_EQ(chmod((dir / "zelmor.sqlite").c_str(), 0444), 0);
    auto db = zc::Db::open(dir / "zelmor.sqlite");
    // Either outcome is accepted: the open may fail already, or it may succeed and the write must
    // then fail.
    if (db) {
      EXPECT_FALSE(db->set_setting("k", "new"));
    }
  }
}

TEST(Db, MarkNotifiedClaimsEachPairOnce) {
  TempDir dir;
  auto db = open_db(dir);
  struct Step {
    const char* id;
    const char* day;
    bool expected;
  };
  // The key is the pair: repeating the same id and day fails however often it is tried, while a
  // new day or another id on the same day succeeds.
  for (auto s :
       {Step{"watch-digest", "2026-12-14", true}, Step{"watch-digest", "2026-12-14", false},
        Step{"watch-digest", "2026-12-14", false}, Step{"watch-digest", "2026-12-15", true},
        Step{"other", "2026-12-14", true}})
    EXPECT_EQ(db.mark_notified(s.id, s.day), s.expected) << s.id << " " << s.day;
}

TEST(Db, MarkNotifiedRacesHaveOneWinner) {
  TempDir dir;
  auto db = open_db(dir);
  std::atomic<int> wins = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int d = 0; d < 50; ++d)
        if (db.mark_notified("job", std::to_string(d))) ++wins;
    });
  for (auto& t : threads) t.join();
  // Eight threads make 400 calls over 50 distinct days. More than 50 wins would mean a check and
  // insert that are not atomic; fewer would mean a claim that nobody got.
  EXPECT_EQ(wins, 50);
}

TEST(Db, HttpCache) {
  TempDir dir;
  auto db = open_db(dir);
  EXPECT_EQ(db.cache_get("https://x/a"), std::nullopt);
  db.cache_put("https://x/a", "{\"v\":1}", 100);
  // The second put for the same address replaces both body and time. The time is the caller's
  // number, stored as given.
  db.cache_put("https://x/a", "{\"v\":2}", 200);
  auto got = db.cache_get("https://x/a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "{\"v\":2}");
  EXPECT_EQ(got->fetched_at, 200);
  EXPECT_EQ(query_text(db, "SELECT count(*) FROM http_cache"), "1");
}

// The texts of the "SELECT <number>" statements the connection still holds compiled: a statement
// the cache let go of is finalized, so SQLite no longer lists it.
std::set<std::string> compiled_selects(const zc::db::Connection& conn) {
  std::set<std::string> texts;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn.handle(), s)) {
    // Digits are checked from index 7, the length of "SELECT ", so "SELECT 12" is kept while
    // "SELECT ?1" and the store's own queries are left out.
    std::string text = sqlite3_sql(s);
    if (text.starts_with("SELECT ") && text.find_first_not_of("0123456789", 7) == std::string::npos)
      texts.insert(text);
  }
  return texts;
}

TEST(Db, StatementCacheKeepsSixteenMostRecent) {
  TempDir dir;
  auto db = open_db(dir);
  auto conn = db.lock();
  // The statement goes out of scope at the end of each call, so no two of these are in use at
  // once.
  auto select = [&](int i) {
    auto s = conn->prepare("SELECT " + std::to_string(i));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->step().value());
    EXPECT_EQ(s->int64(0), i);
  };
  auto texts = [](std::initializer_list<int> numbers) {
    std::set<std::string> out;
    for (int i : numbers) out.insert("SELECT " + std::to_string(i));
    return out;
  };
  for (int i = 0; i < 16; ++i) select(i);
  EXPECT_EQ(compiled_selects(*conn), texts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // A use makes a statement recent again: the least recently used one goes, not the oldest.
  select(0);
  // The cache is full at 16. Since 0 was just used, 1 is now the oldest and makes room for 16.
  select(16);
  EXPECT_EQ(compiled_selects(*conn),
            texts({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  // The order from oldest is now 2, 3, 4 and so on. Using 2 moves it to the end, so 17 pushes out
  // 3 and 18 pushes out 4.
  select(2);
  select(17);
  select(18);
  EXPECT_EQ(compiled_selects(*conn),
            texts({0, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
  // These 21 new texts outnumber the 16 places, so everything cached before is replaced while the
  // count stays the same.
  for (int i = 19; i < 40; ++i) select(i);
  EXPECT_EQ(conn->cached_statements(), zc::db::kStatementCacheSize);
  EXPECT_EQ(compiled_selects(*conn).size(), zc::db::kStatementCacheSize);
  // The same text twice at once (nested use) gets two working statements.
  auto outer = conn->prepare("SELECT ?1");
  ASSERT_TRUE(outer);
  outer->bind(1, std::int64_t{1});
  // The outer statement is still in use, so the cache must not hand it out again. If both shared
  // one, binding 2 here before either is stepped would make the outer one return 2.
  auto inner = conn->prepare("SELECT ?1");
  ASSERT_TRUE(inner);
  inner->bind(1, std::int64_t{2});
  ASSERT_TRUE(outer->step().value());
  ASSERT_TRUE(inner->step().value());
  EXPECT_EQ(outer->int64(0), 1);
  EXPECT_EQ(inner->int64(0), 2);
  // A statement that does not compile is an error, not a crash.
  EXPECT_FALSE(conn->prepare("SELEC nonsense"));
  // SQLite reports success with a null statement for empty text, so prepare has to turn this case
  // into an error itself.
  EXPECT_FALSE(conn->prepare(""));
}

TEST(Db, ConcurrentSettingsAreSerialised) {
  TempDir dir;
  auto db = open_db(dir);
  std::vector<std::thread> threads;
  // Each thread writes its own key and takes t by value, since the loop variable changes while the
  // threads run. An ASSERT failing inside ends only that thread's function.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(db.set_setting("k" + std::to_string(t), std::to_string(i)));
        EXPECT_TRUE(db.get_setting("k" + std::to_string(t)).has_value());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(db.all_settings().size(), 6u);
  // Thread 3 writes 0 to 99 in order, so its last value must remain.
  EXPECT_EQ(db.get_setting("k3"), "99");
}

}  // namespace
