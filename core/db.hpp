// The process's one SQLite connection: the core's tables (settings, notif_log, http_cache),
// the product's extra schema, and a 16-entry LRU cache of prepared statements keyed by SQL
// text. Every use holds the `Db` lock for one statement (core operations) or a short
// sequence (the product's store, through `Db::lock`); nobody holds it across a wait.
// Every statement commits on its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace zelmor_core::db {

inline constexpr std::size_t kStatementCacheSize = 16;
inline constexpr int kBusyTimeoutMs = 5000;

class Connection;

// A prepared statement on loan from the connection's cache. Bindings are 1-based, columns
// 0-based; on release the statement is reset and its bindings cleared.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // true: a row is ready; false: done. A bind failure surfaces here.
  std::expected<bool, std::string> step();
  // Steps until done; the number of rows the statement changed.
  std::expected<int, std::string> run();

  // Typed column reads of the current row: none for NULL or a value of another kind.
  std::optional<std::string> text(int column) const;
  std::optional<std::int64_t> int64(int column) const;
  std::optional<double> real(int column) const;
  bool is_null(int column) const;
  bool is_text(int column) const;

 private:
  friend class Connection;
  struct Cached;
  Statement(Connection& conn, std::shared_ptr<Cached> cached);

  Connection* conn_;
  std::shared_ptr<Cached> cached_;
  int bind_error_ = SQLITE_OK;
};

class Connection {
 public:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(const Connection&) = delete;
  ~Connection();

  // A statement from the cache, compiled on first use.
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // Runs every statement of a text in turn.
  std::expected<void, std::string> exec(const std::string& batch);
  std::string error_message() const;
  sqlite3* handle() const { return handle_; }
  std::size_t cached_statements() const { return cache_.size(); }

 private:
  friend class Statement;
  sqlite3* handle_;
  // At most 16 entries: a linear search by text beats hashing the text on every use.
  struct Entry {
    std::string sql;
    std::shared_ptr<Statement::Cached> statement;
    std::uint64_t last_used = 0;
  };
  std::vector<Entry> cache_;
  std::uint64_t uses_ = 0;
};

}  // namespace zelmor_core::db

namespace zelmor_core {

struct CachedBody {
  std::string body;
  std::int64_t fetched_at = 0;
};

class Db {
 public:
  // Exclusive use of the connection and its statement cache while the guard lives.
  class Guard {
   public:
    db::Connection& operator*() const { return *conn_; }
    db::Connection* operator->() const { return conn_; }

   private:
    friend class Db;
    Guard(std::mutex& m, db::Connection& c) : lock_(m), conn_(&c) {}
    std::unique_lock<std::mutex> lock_;
    db::Connection* conn_;
  };

  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  ~Db();

  static std::expected<Db, std::string> open(const std::filesystem::path& path,
                                             std::span<const std::string_view> extra = {});

  Guard lock() const;

  std::optional<std::string> get_setting(std::string_view key) const;
  std::string setting_or(std::string_view key, std::string_view fallback) const;
  std::expected<void, std::string> set_setting(std::string_view key, std::string_view value) const;
  std::vector<std::pair<std::string, std::string>> all_settings() const;
  // Claims (job id, day): true for the first claim of the pair, false for a pair claimed
  // before, the database's error when the claim could not be written.
  std::expected<bool, std::string> claim_notified(std::string_view id, std::string_view day) const;
  // As claim_notified, with a claim that could not be written taken as not claimed.
  bool mark_notified(std::string_view id, std::string_view day) const;
  std::optional<CachedBody> cache_get(std::string_view url) const;
  void cache_put(std::string_view url, std::string_view body, std::int64_t fetched_at) const;
  void cache_remove(std::string_view url) const;

 private:
  struct State;
  explicit Db(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelmor_core
