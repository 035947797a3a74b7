#include "state_store.h"

#include "private_files.h"

#include <sqlite3.h>

namespace celloblip {

namespace {

constexpr int kSchemaVersion = 1;
// Another program holding the file (a backup, sqlite3 at the prompt) is
// waited for this long before a change counts as failed.
constexpr int kBusyTimeoutMs = 2000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS outbox(
  id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, body BLOB NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dead_letters(
  id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, body BLOB NOT NULL, created INTEGER NOT NULL,
  moved INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS seen_ids(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS send_parts(
  id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL, line BLOB NOT NULL,
  retries INTEGER NOT NULL, on_air INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS send_parts_device ON send_parts(device, id);
CREATE TABLE IF NOT EXISTS waiting_listed(
  id INTEGER PRIMARY KEY AUTOINCREMENT, body BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS kept_texts(name TEXT PRIMARY KEY, text BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS imported_files(name TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sms_status(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, key BLOB NOT NULL UNIQUE, source BLOB NOT NULL,
  state BLOB NOT NULL, created INTEGER NOT NULL, updated INTEGER NOT NULL, body BLOB NOT NULL);
)sql";

} // namespace

// A cached statement, reset and unbound when it goes out of use.
class StateStore::Statement {
public:
    Statement(StateStore& store, const char* sql) : stmt_(store.Prepared(sql)) {}
    ~Statement() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    Statement& Bind(int index, std::int64_t value) {
        if (stmt_) sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view value) {
        if (stmt_) sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
        return *this;
    }
    /// SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
    bool Run() { return Step() == SQLITE_DONE; }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Blob(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    }

private:
    sqlite3_stmt* stmt_;
};

StateStore::StateStore(std::string path) : path_(std::move(path)) {}

std::unique_ptr<StateStore> StateStore::Open(const std::string& folder, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return std::unique_ptr<StateStore>();
    };
    if (std::string why = MakePrivateFolder(folder); !why.empty()) return fail(std::move(why));
    std::unique_ptr<StateStore> store(new StateStore(folder + "/" + std::string(kFileName)));
    // Made here first so it is user-only from its first byte; SQLite gives
    // its -wal and -shm files the same mode.
    if (std::string why = MakePrivateFile(store->path_); !why.empty()) return fail(std::move(why));
    if (sqlite3_open_v2(store->path_.c_str(), &store->db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        return fail("cannot open the state store " + store->path_ + ": " +
                    (store->db_ ? sqlite3_errmsg(store->db_) : "out of memory"));
    sqlite3_busy_timeout(store->db_, kBusyTimeoutMs);
    sqlite3_stmt* check = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(store->db_, "PRAGMA user_version", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
        version = sqlite3_column_int(check, 0);
    sqlite3_finalize(check);
    if (version < 0)
        return fail("cannot read the state store " + store->path_ + ": " +
                    sqlite3_errmsg(store->db_) + "; move the file aside and restart");
    if (version > kSchemaVersion)
        return fail("the state store " + store->path_ +
                    " was written by a newer version of the program; use that version");
    // Small pages: a delivered report changes one page, and that page is
    // what each commit appends to the log.
    if (!store->Exec("PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                     "PRAGMA foreign_keys=OFF;") ||
        !store->Exec("BEGIN IMMEDIATE") || !store->Exec(kSchema) ||
        !store->Exec("PRAGMA user_version=1") || !store->Exec("COMMIT"))
        return fail("cannot set up the state store " + store->path_ + ": " + store->failure_);
    store->failure_.clear();
    return store;
}

StateStore::~StateStore() {
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    // Closing the last connection folds the log into the file.
    if (db_) sqlite3_close(db_);
}

bool StateStore::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    failure_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

// Kept for the connection's life: statements are compiled once.
sqlite3_stmt* StateStore::Prepared(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    statements_.emplace(sql, stmt);
    return stmt;
}

void StateStore::NoteError(const char* what) {
    failure_ =
        "cannot " + std::string(what) + " in the state store " + path_ + ": " + sqlite3_errmsg(db_);
    rollbackOnly_ = true;
}

void StateStore::NoteSuccess() {
    failure_.clear();
}

std::string StateStore::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool StateStore::Failing() const {
    std::lock_guard lock(mutex_);
    return !failure_.empty();
}

StateStore::Transaction::Transaction(StateStore& store) : store_(store), lock_(store.mutex_) {
    if (store_.depth_++ > 0) return;
    store_.rollbackOnly_ = false;
    // IMMEDIATE: the write lock is taken now, so no change inside can fail
    // for want of it halfway through.
    began_ = store_.Exec("BEGIN IMMEDIATE");
    if (!began_) {
        store_.failure_ = "cannot write the state store " + store_.path_ + ": " + store_.failure_;
        store_.rollbackOnly_ = true;
    }
}

StateStore::Transaction::~Transaction() {
    if (done_) return;
    store_.rollbackOnly_ = true;
    Commit();
}

bool StateStore::Transaction::Commit() {
    if (done_) return !store_.rollbackOnly_;
    done_ = true;
    if (--store_.depth_ > 0) return !store_.rollbackOnly_;
    if (!began_) return false;
    if (store_.rollbackOnly_) {
        const std::string failure = store_.failure_;
        store_.Exec("ROLLBACK");
        store_.failure_ = failure;
        return false;
    }
    if (!store_.Exec("COMMIT")) {
        store_.failure_ = "cannot write the state store " + store_.path_ + ": " + store_.failure_;
        // A failed COMMIT may leave the transaction open.
        if (!sqlite3_get_autocommit(store_.db_))
            sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    store_.NoteSuccess();
    return true;
}

template <class Change> bool StateStore::Change1(Change change) {
    Transaction transaction(*this);
    if (rollbackOnly_) return false;
    if (!change()) return false;
    return transaction.Commit();
}

bool StateStore::Check() {
    return Change1([&] {
        if (Exec("PRAGMA user_version=1")) return true;
        NoteError("write");
        return false;
    });
}

// --- The outbox ---

std::optional<std::int64_t> StateStore::AddOutbox(int kind, std::string_view body,
                                                  std::int64_t created) {
    std::int64_t id = 0;
    const bool ok = Change1([&] {
        Statement add(*this, "INSERT INTO outbox(kind, body, created) VALUES(?1, ?2, ?3)");
        if (!add.Bind(1, std::int64_t{kind}).Bind(2, body).Bind(3, created).Run()) {
            NoteError("keep a report");
            return false;
        }
        id = sqlite3_last_insert_rowid(db_);
        return true;
    });
    if (!ok) return std::nullopt;
    return id;
}

bool StateStore::RemoveOutbox(const std::vector<std::int64_t>& ids) {
    return Change1([&] {
        for (const std::int64_t id : ids) {
            Statement remove(*this, "DELETE FROM outbox WHERE id = ?1");
            if (!remove.Bind(1, id).Run()) {
                NoteError("remove a delivered report");
                return false;
            }
        }
        return true;
    });
}

std::vector<OutboxRow> StateStore::Outbox() {
    std::lock_guard lock(mutex_);
    std::vector<OutboxRow> rows;
    Statement all(*this, "SELECT id, kind, body, created FROM outbox ORDER BY id");
    while (all.Step() == SQLITE_ROW)
        rows.push_back({all.Int(0), static_cast<int>(all.Int(1)), all.Blob(2), all.Int(3)});
    return rows;
}

bool StateStore::MoveToDeadLetters(const std::vector<std::int64_t>& ids, std::int64_t now) {
    return Change1([&] {
        for (const std::int64_t id : ids) {
            Statement copy(*this, "INSERT INTO dead_letters(id, kind, body, created, moved) "
                                  "SELECT id, kind, body, created, ?2 FROM outbox WHERE id = ?1");
            Statement remove(*this, "DELETE FROM outbox WHERE id = ?1");
            if (!copy.Bind(1, id).Bind(2, now).Run() || !remove.Bind(1, id).Run()) {
                NoteError("move a report to the dead letters");
                return false;
            }
        }
        return true;
    });
}

bool StateStore::AddDeadLetter(int kind, std::string_view body, std::int64_t created,
                               std::int64_t now) {
    return Change1([&] {
        // Its id from the outbox's sequence, so it never meets a moved one.
        Statement add(*this, "INSERT INTO outbox(kind, body, created) VALUES(?1, ?2, ?3)");
        if (!add.Bind(1, std::int64_t{kind}).Bind(2, body).Bind(3, created).Run()) {
            NoteError("keep a dead letter");
            return false;
        }
        const std::int64_t id = sqlite3_last_insert_rowid(db_);
        Statement copy(*this, "INSERT INTO dead_letters(id, kind, body, created, moved) "
                              "SELECT id, kind, body, created, ?2 FROM outbox WHERE id = ?1");
        Statement remove(*this, "DELETE FROM outbox WHERE id = ?1");
        if (!copy.Bind(1, id).Bind(2, now).Run() || !remove.Bind(1, id).Run()) {
            NoteError("keep a dead letter");
            return false;
        }
        return true;
    });
}

std::int64_t StateStore::DeadLetterCount() {
    std::lock_guard lock(mutex_);
    Statement count(*this, "SELECT count(*) FROM dead_letters");
    return count.Step() == SQLITE_ROW ? count.Int(0) : 0;
}

std::vector<OutboxRow> StateStore::DeadLetters() {
    std::lock_guard lock(mutex_);
    std::vector<OutboxRow> rows;
    Statement all(*this, "SELECT id, kind, body, created FROM dead_letters ORDER BY id");
    while (all.Step() == SQLITE_ROW)
        rows.push_back({all.Int(0), static_cast<int>(all.Int(1)), all.Blob(2), all.Int(3)});
    return rows;
}

// --- Seen ids ---

bool StateStore::AddSeenId(std::string_view id, std::size_t keepAtMost) {
    return Change1([&] {
        Statement add(*this, "INSERT INTO seen_ids(id) VALUES(?1)");
        if (!add.Bind(1, id).Run()) {
            NoteError("keep the id of a listed SMS");
            return false;
        }
        const std::int64_t seq = sqlite3_last_insert_rowid(db_);
        Statement trim(*this, "DELETE FROM seen_ids WHERE seq <= ?1");
        if (!trim.Bind(1, seq - static_cast<std::int64_t>(keepAtMost)).Run()) {
            NoteError("keep the id of a listed SMS");
            return false;
        }
        return true;
    });
}

std::vector<std::string> StateStore::SeenIds() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    Statement all(*this, "SELECT id FROM seen_ids ORDER BY seq");
    while (all.Step() == SQLITE_ROW)
        ids.push_back(all.Blob(0));
    return ids;
}

// --- Send queues ---

std::vector<KeptPartRow> StateStore::Parts(std::string_view device) {
    std::lock_guard lock(mutex_);
    std::vector<KeptPartRow> rows;
    Statement all(*this, "SELECT id, line, retries, on_air FROM send_parts WHERE device = ?1 "
                         "ORDER BY id");
    all.Bind(1, device);
    while (all.Step() == SQLITE_ROW)
        rows.push_back({all.Int(0), all.Blob(1), static_cast<int>(all.Int(2)), all.Int(3) != 0});
    return rows;
}

std::optional<std::int64_t> StateStore::AddPart(std::string_view device, std::string_view line,
                                                int retries, bool onAir) {
    std::int64_t id = 0;
    const bool ok = Change1([&] {
        Statement add(*this, "INSERT INTO send_parts(device, line, retries, on_air) "
                             "VALUES(?1, ?2, ?3, ?4)");
        if (!add.Bind(1, device)
                 .Bind(2, line)
                 .Bind(3, std::int64_t{retries})
                 .Bind(4, std::int64_t{onAir})
                 .Run()) {
            NoteError("keep an SMS part");
            return false;
        }
        id = sqlite3_last_insert_rowid(db_);
        return true;
    });
    if (!ok) return std::nullopt;
    return id;
}

bool StateStore::UpdatePart(std::int64_t id, int retries, bool onAir) {
    return Change1([&] {
        Statement update(*this, "UPDATE send_parts SET retries = ?2, on_air = ?3 WHERE id = ?1");
        if (!update.Bind(1, id).Bind(2, std::int64_t{retries}).Bind(3, std::int64_t{onAir}).Run()) {
            NoteError("mark an SMS part");
            return false;
        }
        return true;
    });
}

bool StateStore::RemovePart(std::int64_t id) {
    return Change1([&] {
        Statement remove(*this, "DELETE FROM send_parts WHERE id = ?1");
        if (!remove.Bind(1, id).Run()) {
            NoteError("remove a sent SMS part");
            return false;
        }
        return true;
    });
}

// --- Listed SMS waiting for a device ---

std::optional<std::int64_t> StateStore::AddWaiting(std::string_view body) {
    std::int64_t id = 0;
    const bool ok = Change1([&] {
        Statement add(*this, "INSERT INTO waiting_listed(body) VALUES(?1)");
        if (!add.Bind(1, body).Run()) {
            NoteError("keep a listed SMS");
            return false;
        }
        id = sqlite3_last_insert_rowid(db_);
        return true;
    });
    if (!ok) return std::nullopt;
    return id;
}

bool StateStore::RemoveWaiting(std::int64_t id) {
    return Change1([&] {
        Statement remove(*this, "DELETE FROM waiting_listed WHERE id = ?1");
        if (!remove.Bind(1, id).Run()) {
            NoteError("remove a listed SMS");
            return false;
        }
        return true;
    });
}

std::vector<WaitingRow> StateStore::Waiting() {
    std::lock_guard lock(mutex_);
    std::vector<WaitingRow> rows;
    Statement all(*this, "SELECT id, body FROM waiting_listed ORDER BY id");
    while (all.Step() == SQLITE_ROW)
        rows.push_back({all.Int(0), all.Blob(1)});
    return rows;
}

// --- Kept texts, imported files, counters ---

bool StateStore::PutText(std::string_view name, std::string_view text) {
    return Change1([&] {
        Statement put(*this, "INSERT OR REPLACE INTO kept_texts(name, text) VALUES(?1, ?2)");
        if (!put.Bind(1, name).Bind(2, text).Run()) {
            NoteError("keep a text");
            return false;
        }
        return true;
    });
}

std::optional<std::string> StateStore::Text(std::string_view name) {
    std::lock_guard lock(mutex_);
    Statement get(*this, "SELECT text FROM kept_texts WHERE name = ?1");
    get.Bind(1, name);
    if (get.Step() != SQLITE_ROW) return std::nullopt;
    return get.Blob(0);
}

bool StateStore::PutSmsStatus(const SmsStatusRow& row) {
    return Change1([&] {
        // The row keeps its place (seq) as its SMS goes on: pages stay put.
        Statement put(*this,
                      "INSERT INTO sms_status(key, source, state, created, updated, body) "
                      "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(key) DO UPDATE SET "
                      "state = excluded.state, updated = excluded.updated, body = excluded.body");
        if (!put.Bind(1, row.key)
                 .Bind(2, row.source)
                 .Bind(3, row.state)
                 .Bind(4, row.created)
                 .Bind(5, row.updated)
                 .Bind(6, row.body)
                 .Run()) {
            NoteError("keep the state of an SMS");
            return false;
        }
        return true;
    });
}

namespace {

SmsStatusRow StatusRowOf(const auto& get) {
    return SmsStatusRow{get.Int(0), get.Blob(1), get.Blob(2), get.Blob(3),
                        get.Int(4), get.Int(5),  get.Blob(6)};
}

} // namespace

std::optional<SmsStatusRow> StateStore::SmsStatus(std::string_view key) {
    std::lock_guard lock(mutex_);
    Statement get(*this, "SELECT seq, key, source, state, created, updated, body FROM sms_status "
                         "WHERE key = ?1");
    get.Bind(1, key);
    if (get.Step() != SQLITE_ROW) return std::nullopt;
    return StatusRowOf(get);
}

std::vector<SmsStatusRow> StateStore::SmsStatusPage(const SmsStatusQuery& query) {
    std::lock_guard lock(mutex_);
    Statement get(*this,
                  "SELECT seq, key, source, state, created, updated, body FROM sms_status "
                  "WHERE (length(?1) = 0 OR source = ?1) AND (length(?2) = 0 OR state = ?2 OR "
                  "state = ?3) AND created >= ?4 AND (?5 = 0 OR seq < ?5) "
                  "ORDER BY seq DESC LIMIT ?6");
    get.Bind(1, query.source)
        .Bind(2, query.state)
        .Bind(3, query.orState.empty() ? query.state : query.orState)
        .Bind(4, query.since)
        .Bind(5, query.before)
        .Bind(6, query.limit);
    std::vector<SmsStatusRow> rows;
    while (get.Step() == SQLITE_ROW)
        rows.push_back(StatusRowOf(get));
    return rows;
}

bool StateStore::RemoveSmsStatusBefore(std::int64_t updated) {
    return Change1([&] {
        Statement remove(*this, "DELETE FROM sms_status WHERE updated < ?1");
        if (!remove.Bind(1, updated).Run()) {
            NoteError("forget old SMS states");
            return false;
        }
        return true;
    });
}

bool StateStore::MarkImported(std::string_view name) {
    return Change1([&] {
        Statement mark(*this, "INSERT OR IGNORE INTO imported_files(name) VALUES(?1)");
        if (!mark.Bind(1, name).Run()) {
            NoteError("note an imported file");
            return false;
        }
        return true;
    });
}

bool StateStore::WasImported(std::string_view name) {
    std::lock_guard lock(mutex_);
    Statement get(*this, "SELECT 1 FROM imported_files WHERE name = ?1");
    get.Bind(1, name);
    return get.Step() == SQLITE_ROW;
}

bool StateStore::AddToCounter(std::string_view name, std::int64_t delta) {
    return Change1([&] {
        Statement add(*this, "INSERT INTO counters(name, value) VALUES(?1, ?2) "
                             "ON CONFLICT(name) DO UPDATE SET value = value + ?2");
        if (!add.Bind(1, name).Bind(2, delta).Run()) {
            NoteError("count");
            return false;
        }
        return true;
    });
}

std::int64_t StateStore::Counter(std::string_view name) {
    std::lock_guard lock(mutex_);
    Statement get(*this, "SELECT value FROM counters WHERE name = ?1");
    get.Bind(1, name);
    return get.Step() == SQLITE_ROW ? get.Int(0) : 0;
}

} // namespace celloblip
