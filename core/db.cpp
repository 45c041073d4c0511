/*
 * Keeps settings, notification claims and cached HTTP bodies in one SQLite connection behind a
 * mutex. A Db method takes the lock, borrows a prepared statement, binds its values and steps it,
 * then copies the results out. Leaving the method releases the statement first and the lock
 * second, because the guard is declared before the statement. Keep that order, since the statement
 * cache and its in_use flags have no lock of their own.
 */
#include "core/db.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace zelmor_core::db {

// Shared by the cache entry and the Statement on loan, so the compiled statement is finalized when
// the last of them lets go. Evicting an entry in use is therefore harmless to its borrower.
struct Statement::Cached {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
  ~Cached() { sqlite3_finalize(stmt); }
};

Statement::Statement(Connection& conn, std::shared_ptr<Cached> cached)
    : conn_(&conn), cached_(std::move(cached)) {
  cached_->in_use = true;
}

// Moving empties the source's cached_, which tells its destructor to release nothing. in_use stays
// set for the new holder.
Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), cached_(std::move(other.cached_)), bind_error_(other.bind_error_) {}

Statement::~Statement() {
  if (!cached_) return;
  // Reset ends a read that stopped before its last row, as in get_setting, which steps once.
  // Without it the statement would keep its read transaction open.
  sqlite3_reset(cached_->stmt);
  sqlite3_clear_bindings(cached_->stmt);
  cached_->in_use = false;
}

namespace {
Statement& note(Statement& s, int rc, int& error) {
  // Keeps the first failure of a chain of binds, so a later successful bind cannot hide it. step()
  // then refuses to run.
  if (rc != SQLITE_OK && error == SQLITE_OK) error = rc;
  return s;
}
}  // namespace

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's view may end before
  // step().
  return note(*this,
              sqlite3_bind_text64(cached_->stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8),
              bind_error_);
}
Statement& Statement::bind(int index, std::int64_t value) {
  return note(*this, sqlite3_bind_int64(cached_->stmt, index, value), bind_error_);
}
Statement& Statement::bind(int index, double value) {
  return note(*this, sqlite3_bind_double(cached_->stmt, index, value), bind_error_);
}
Statement& Statement::bind_null(int index) {
  return note(*this, sqlite3_bind_null(cached_->stmt, index), bind_error_);
}

std::expected<bool, std::string> Statement::step() {
  // Uses the saved code's own text, because calls after the failed bind may have replaced the
  // connection's message.
  if (bind_error_ != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(bind_error_)));
  int rc = sqlite3_step(cached_->stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->error_message());
}

std::expected<int, std::string> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    // The count is meaningful after INSERT, UPDATE or DELETE. Other statements leave the count of
    // an earlier change in place.
    if (!*more) return sqlite3_changes(conn_->handle());
  }
}

std::optional<std::string> Statement::text(int column) const {
  // The type is read before the text, since a conversion may change what SQLite reports. Numbers
  // are not refused but come back as text: a stored 42 gives "42".
  int type = sqlite3_column_type(cached_->stmt, column);
  if (type == SQLITE_NULL || type == SQLITE_BLOB) return std::nullopt;
  const auto* p = sqlite3_column_text(cached_->stmt, column);
  if (p == nullptr) return std::nullopt;
  // The byte count is asked for after the text call, so it measures the UTF-8 form. Using it also
  // keeps text with embedded NULs whole.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(cached_->stmt, column)));
}

std::optional<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(cached_->stmt, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(cached_->stmt, column);
}

std::optional<double> Statement::real(int column) const {
  int type = sqlite3_column_type(cached_->stmt, column);
  // Integers are accepted too, so a stored 3 reads as 3.0, whereas int64() gives none for a stored
  // 3.5.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_double(cached_->stmt, column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(cached_->stmt, column) == SQLITE_NULL;
}

bool Statement::is_text(int column) const {
  return sqlite3_column_type(cached_->stmt, column) == SQLITE_TEXT;
}

Connection::~Connection() {
  // Drops the cache's statements before the close. With sqlite3_close_v2, a statement still on
  // loan delays the real close until it is finalized.
  cache_.clear();
  sqlite3_close_v2(handle_);
}

std::string Connection::error_message() const {
  return sqlite3_errmsg(handle_);
}

// Looks the text up exactly, so a difference in spacing makes a separate entry. A hit that is free
// is lent again; otherwise the text is compiled, and the result is cached only if the text had no
// entry. Only the first statement of the text is compiled. The Connection must outlive the
// returned Statement, which points back to it.
std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  ++uses_;
  Entry* found = nullptr;
  for (auto& e : cache_) {
    if (e.sql.size() == sql.size() && e.sql == sql) {
      found = &e;
      break;
    }
  }
  if (found != nullptr) {
    found->last_used = uses_;
    if (!found->statement->in_use) return Statement(*this, found->statement);
    // The cached copy is on loan (a nested use of the same text): hand out a private one.
  }
  auto cached = std::make_shared<Statement::Cached>();
  if (sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &cached->stmt, nullptr) != SQLITE_OK)
    return std::unexpected(error_message());
  // SQLite reports success with no statement for text that is blank or just a comment.
  if (cached->stmt == nullptr) return std::unexpected(std::string("empty statement"));
  if (found == nullptr) {
    if (cache_.size() >= kStatementCacheSize) {
      // uses_ grows by one per call, so the smallest last_used is the longest unused. With 16
      // entries held, a 17th text replaces that one.
      auto oldest = std::min_element(
          cache_.begin(), cache_.end(),
          [](const Entry& a, const Entry& b) { return a.last_used < b.last_used; });
      cache_.erase(oldest);
    }
    cache_.push_back(Entry{std::string(sql), cached, uses_});
  }
  return Statement(*this, std::move(cached));
}

std::expected<void, std::string> Connection::exec(const std::string& batch) {
  char* message = nullptr;
  // Stops at the first failing statement; those before it have already taken effect unless the
  // batch opened a transaction.
  if (sqlite3_exec(handle_, batch.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : error_message();
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace zelmor_core::db

namespace zelmor_core {

namespace {
// NOMUTEX turns off SQLite's own locking of the connection, so every use must go through Db's
// mutex. URI lets a name starting with "file:" be read as a URI.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// The page cache holds 8 MiB rather than SQLite's 2: a watch list of a thousand products with
// their recent prices then stays in memory between reads instead of coming back from the file.
constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
    "PRAGMA cache_size=-8192;";
// These run on every open, and IF NOT EXISTS leaves a present table as it is, so editing a
// definition here does not change existing files. The primary keys carry the upserts on settings
// and http_cache and the once-only claims in notif_log.
constexpr std::array<const char*, 3> kCoreTables = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS notif_log (id TEXT NOT NULL, day TEXT NOT NULL, PRIMARY KEY "
    "(id, day))",
    "CREATE TABLE IF NOT EXISTS http_cache (url TEXT PRIMARY KEY, body TEXT NOT NULL, "
    "fetched_at INTEGER NOT NULL)",
};
}  // namespace

struct Db::State {
  std::mutex mutex;
  db::Connection conn;
  explicit State(sqlite3* handle) : conn(handle) {}
};

Db::Db(std::unique_ptr<State> state) : state_(std::move(state)) {}
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

std::expected<Db, std::string> Db::open(const std::filesystem::path& path,
                                        std::span<const std::string_view> extra) {
  const std::string name = path.string();
  // c_str() would end at the NUL and open a file with a shorter name.
  if (name.find('\0') != std::string::npos)
    return std::unexpected(std::string("database path contains a NUL character"));
  // The path goes with every error: the reader must know which file the message is about.
  auto failed = [&](std::string_view message) {
    return std::unexpected(fmt::format("cannot open the database {}: {}", name, message));
  };
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even on failure, which holds the message and must still
    // be closed. Without one, the code's general text serves.
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    return failed(message);
  }
  sqlite3_busy_timeout(handle, db::kBusyTimeoutMs);
  auto state = std::make_unique<State>(handle);  // closes the connection on every early return
  // Foreign keys, synchronous mode and cache size belong to the connection rather than the file,
  // so each open sets them again.
  if (auto r = state->conn.exec(kPragmas); !r) return failed(r.error());
  for (const char* table : kCoreTables)
    if (auto r = state->conn.exec(table); !r) return failed(r.error());
  // The extra schema also runs on every open, so its statements must bear repeating. One failure
  // fails the open, but tables already created stay.
  for (std::string_view statement : extra)
    if (auto r = state->conn.exec(std::string(statement)); !r) return failed(r.error());
  return Db(std::move(state));
}

Db::Guard Db::lock() const {
  // The mutex is not recursive: a thread that holds a Guard and calls get_setting or another
  // locking method would wait for itself.
  return Guard(state_->mutex, state_->conn);
}

std::optional<std::string> Db::get_setting(std::string_view key) const {
  auto conn = lock();
  auto stmt = conn->prepare("SELECT value FROM settings WHERE key=?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  auto row = stmt->step();
  // A database error and a missing key look the same here, so setting_or falls back for both. A
  // stored empty string is returned as it is.
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

std::string Db::setting_or(std::string_view key, std::string_view fallback) const {
  if (auto value = get_setting(key)) return std::move(*value);
  return std::string(fallback);
}

std::expected<void, std::string> Db::set_setting(std::string_view key,
                                                 std::string_view value) const {
  auto conn = lock();
  auto stmt = conn->prepare(
      "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
      "value=excluded.value");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key).bind(2, value);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return {};
}

std::vector<std::pair<std::string, std::string>> Db::all_settings() const {
  std::vector<std::pair<std::string, std::string>> out;
  auto conn = lock();
  auto stmt = conn->prepare("SELECT key, value FROM settings");
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    // An error partway ends the loop like the last row does, so the rows read so far are returned.
    if (!row || !*row) break;
    auto key = stmt->text(0);
    auto value = stmt->text(1);
    if (key && value) out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::expected<bool, std::string> Db::claim_notified(std::string_view id,
                                                    std::string_view day) const {
  auto conn = lock();
  auto stmt = conn->prepare("INSERT OR IGNORE INTO notif_log(id, day) VALUES(?1, ?2)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id).bind(2, day);
  auto changed = stmt->run();
  if (!changed) return std::unexpected(changed.error());
  // The insert itself is the test: a new pair changes 1 row and gives true, a repeat is ignored,
  // changes 0 and gives false. Being one statement, it lets just one of two competing callers win.
  return *changed != 0;
}

bool Db::mark_notified(std::string_view id, std::string_view day) const {
  // False thus covers both an earlier claim and a failed write; callers that must tell them apart
  // need claim_notified.
  return claim_notified(id, day).value_or(false);
}

std::optional<CachedBody> Db::cache_get(std::string_view url) const {
  auto conn = lock();
  auto stmt = conn->prepare("SELECT body, fetched_at FROM http_cache WHERE url=?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, url);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto body = stmt->text(0);
  auto fetched_at = stmt->int64(1);
  if (!body || !fetched_at) return std::nullopt;
  // No age check happens here: the caller gets fetched_at and decides whether the body is still
  // fresh.
  return CachedBody{std::move(*body), *fetched_at};
}

void Db::cache_put(std::string_view url, std::string_view body, std::int64_t fetched_at) const {
  auto conn = lock();
  auto stmt = conn->prepare(
      "INSERT INTO http_cache(url, body, fetched_at) VALUES(?1,?2,?3) ON CONFLICT(url) DO UPDATE "
      "SET body=excluded.body, fetched_at=excluded.fetched_at");
  // Failures are dropped here and after run(), leaving any earlier row for the URL in place.
  if (!stmt) return;
  stmt->bind(1, url).bind(2, body).bind(3, fetched_at);
  (void)stmt->run();
}

void Db::cache_remove(std::string_view url) const {
  auto conn = lock();
  auto stmt = conn->prepare("DELETE FROM http_cache WHERE url=?1");
  if (!stmt) return;
  stmt->bind(1, url);
  (void)stmt->run();
}

}  // namespace zelmor_core
