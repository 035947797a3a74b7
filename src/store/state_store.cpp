/*
 * Runs the gateway's reads and changes against one SQLite connection shared by its threads. A
 * change goes through Change1, which opens a Transaction (or joins the one already open on this
 * thread), runs a lambda of cached statements and commits; a failing step calls NoteError, which
 * dooms the whole transaction. Reads take the recursive mutex and step a cached statement, so
 * inside a Transaction they see its uncommitted changes. The failure text and kind are shared
 * state: set by a failing change, cleared by the next outermost commit that succeeds.
 */
#include "state_store.h"

#include "store_errors.h"

#include <sqlite3.h>

namespace celloblip {

namespace {

// Freed pages are given back to the disk once there are this many, looked
// at every so many commits: a drained backlog shrinks the file, a steady
// flow does not pay for it at every commit.
constexpr int kLooseLimitPages = 256;
// With 64, the free pages are counted after commits 64, 128, 192 and so on.
constexpr int kCommitsBetweenLooks = 64;

// ?1 is the row's id and ?2 the time of the move. The id is copied too, so a report keeps it as a
// dead letter. An id that is not in the outbox selects no row, and the statement still succeeds.
constexpr const char* kCopyToDeadLetters =
    "INSERT INTO dead_letters(id, kind, created, device, sender, stamp, text, utf8, caller, "
    "own_number, query, line, moved) SELECT id, kind, created, device, sender, stamp, text, utf8, "
    "caller, own_number, query, line, ?2 FROM outbox WHERE id = ?1";

std::string SchemaVersionPragma() {
    return "PRAGMA user_version=" + std::to_string(StateStore::kSchemaVersion);
}

} // namespace

// A cached statement, reset and unbound when it goes out of use.
class StateStore::Statement {
public:
    // The statement belongs to the store's cache, not to this object. When preparing failed it is
    // null: Bind then does nothing and Step reports SQLITE_MISUSE, so callers need to check just
    // the result of Step or Run.
    Statement(StateStore& store, const char* sql) : stmt_(store.Prepared(sql)) {}
    // A SELECT left standing on a row would keep its read open on the connection, so the reset may
    // not wait for the next use. Clearing the bindings keeps old values from leaking into that
    // use.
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
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before Step. Texts are
        // bound as blobs, with no conversion of their encoding. SQLite never finds a blob equal to
        // a TEXT value, so keys must be both written and looked up through this overload.
        if (stmt_) sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
        return *this;
    }
    /// SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
    // For statements that return no rows: a row counts as failure here, just as an error does.
    bool Run() { return Step() == SQLITE_DONE; }
    // Columns count from 0 while parameters count from 1. Valid only after Step returned
    // SQLITE_ROW.
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Blob(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        // The size is asked for after the pointer, since fetching the blob may convert the value
        // and change its length. SQLite gives a null pointer for an empty blob as well as for
        // NULL; both become "".
        const int size = sqlite3_column_bytes(stmt_, column);
        return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    }

private:
    sqlite3_stmt* stmt_;
};

// Opens nothing: `db_` stays null here, which the destructor allows for.
StateStore::StateStore(std::string path) : path_(std::move(path)) {}

StateStore::~StateStore() {
    // The statements go first, because sqlite3_close refuses with SQLITE_BUSY while a prepared one
    // is left.
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    // Closing the last connection folds the log into the file.
    if (db_) sqlite3_close(db_);
}

// Leaves the bare SQLite message in `failure_` and touches neither `problem_` nor `rollbackOnly_`.
// Its callers add the context, the kind and the rollback mark where these are needed.
bool StateStore::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    failure_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

// Kept for the connection's life: statements are compiled once.
sqlite3_stmt* StateStore::Prepared(const char* sql) {
    // The map is keyed by the pointer, not by the text. Pass string literals or other constants
    // that live as long as the store: a temporary's address could later be reused for different
    // SQL and find the wrong statement.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    // A statement that fails to compile is not cached, so the next use tries again.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    statements_.emplace(sql, stmt);
    return stmt;
}

// Call it under the lock and before any further SQLite call, since the message and the code are
// those of the connection's latest call. Setting `rollbackOnly_` makes an outer transaction fail
// as well, not just the change that met the error.
void StateStore::NoteError(const char* what) {
    failure_ =
        "cannot " + std::string(what) + " in the state store " + path_ + ": " + sqlite3_errmsg(db_);
    problem_ = store_detail::ProblemOfSqlite(sqlite3_extended_errcode(db_));
    rollbackOnly_ = true;
}

// Reached after an outermost COMMIT went through. A nested commit proves nothing yet, so it does
// not clear the failure.
void StateStore::NoteSuccess() {
    failure_.clear();
    problem_ = StoreProblem::None;
}

// `failure_` decides whether there is a problem; `problem_` only names its kind. A failure whose
// kind was not determined is reported as Other.
StoreProblem StateStore::Problem() const {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) return StoreProblem::None;
    return problem_ == StoreProblem::None ? StoreProblem::Other : problem_;
}

// Called after COMMIT with the lock still held. Its own result is ignored: the change is already
// durable, and giving back space can wait for a later look.
void StateStore::GiveBackSpace() {
    if (++commits_ % kCommitsBetweenLooks != 0) return;
    Statement loose(*this, "PRAGMA freelist_count");
    if (loose.Step() != SQLITE_ROW || loose.Int(0) < kLooseLimitPages) return;
    sqlite3_exec(db_, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
}

std::string StateStore::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool StateStore::Failing() const {
    std::lock_guard lock(mutex_);
    return !failure_.empty();
}

// The lock is taken before `depth_` is read, and being recursive it lets the same thread nest.
// With an outer transaction open, depth goes from 1 to 2 and nothing is sent to SQLite; `began_`
// then stays false, which Commit does not look at for a nested one.
StateStore::Transaction::Transaction(StateStore& store) : store_(store), lock_(store.mutex_) {
    if (store_.depth_++ > 0) return;
    store_.rollbackOnly_ = false;
    // IMMEDIATE: the write lock is taken now, so no change inside can fail
    // for want of it halfway through.
    began_ = store_.Exec("BEGIN IMMEDIATE");
    // A failed BEGIN still counts in `depth_`, so Commit or the destructor must still run to take
    // it back. The mark makes Change1 refuse work that would otherwise run outside a transaction.
    if (!began_) {
        store_.failure_ = "cannot write the state store " + store_.path_ + ": " + store_.failure_;
        store_.problem_ = store_detail::ProblemOfSqlite(sqlite3_extended_errcode(store_.db_));
        store_.rollbackOnly_ = true;
    }
}

// Without a Commit, the mark turns the call below into a rollback. In a nested transaction this
// dooms the outer one too, as SQLite was never told of a separate inner one. The lock is released
// after this body, so the rollback still runs under it.
StateStore::Transaction::~Transaction() {
    if (done_) return;
    store_.rollbackOnly_ = true;
    Commit();
}

bool StateStore::Transaction::Commit() {
    if (done_) return !store_.rollbackOnly_;
    done_ = true;
    // Still nested: at depth 2 the count drops to 1 and the outermost transaction decides. True
    // here means "nothing failed so far", not "durable".
    if (--store_.depth_ > 0) return !store_.rollbackOnly_;
    if (!began_) return false;
    // SQLite may have ended the transaction itself after a grave error such as a full disk.
    // ROLLBACK then fails and Exec overwrites `failure_`, so the first cause is saved and put
    // back. If the transaction was merely abandoned, `failure_` stays as it was.
    if (store_.rollbackOnly_) {
        const std::string failure = store_.failure_;
        store_.Exec("ROLLBACK");
        store_.failure_ = failure;
        return false;
    }
    if (!store_.Exec("COMMIT")) {
        store_.failure_ = "cannot write the state store " + store_.path_ + ": " + store_.failure_;
        store_.problem_ = store_detail::ProblemOfSqlite(sqlite3_extended_errcode(store_.db_));
        // A failed COMMIT may leave the transaction open.
        if (!sqlite3_get_autocommit(store_.db_))
            sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    // The failure is cleared before the space is looked at, so the outcome of the vacuum cannot
    // count as a failed change.
    store_.NoteSuccess();
    store_.GiveBackSpace();
    return true;
}

// The lambda returns false after calling NoteError; leaving without Commit makes the Transaction
// roll back. Statements made inside the lambda are reset when it returns, before COMMIT or
// ROLLBACK runs. The early return covers a failed BEGIN and an outer transaction that is already
// doomed.
template <class Change> bool StateStore::Change1(Change change) {
    Transaction transaction(*this);
    if (rollbackOnly_) return false;
    if (!change()) return false;
    return transaction.Commit();
}

// Sets the file's version number and touches no table. The write still goes through BEGIN
// IMMEDIATE and COMMIT, so success clears an earlier failure by the usual path.
bool StateStore::Check() {
    return Change1([&] {
        if (Exec(SchemaVersionPragma().c_str())) return true;
        NoteError("write");
        return false;
    });
}

// --- The outbox ---

// Its id from the outbox's sequence, whatever the row becomes.
bool StateStore::InsertOutbox(int kind, const OutboxReport& report, std::int64_t created) {
    Statement add(*this, "INSERT INTO outbox(kind, created, device, sender, stamp, text, utf8, "
                         "caller, own_number, query, line) "
                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    return add.Bind(1, std::int64_t{kind})
        .Bind(2, created)
        .Bind(3, report.device)
        .Bind(4, report.sender)
        .Bind(5, report.timeStamp)
        .Bind(6, report.text)
        .Bind(7, std::int64_t{report.utf8})
        .Bind(8, report.caller)
        .Bind(9, report.ownNumber)
        .Bind(10, report.query)
        .Bind(11, report.line)
        .Run();
}

std::optional<std::int64_t> StateStore::AddOutbox(int kind, const OutboxReport& report,
                                                  std::int64_t created) {
    std::int64_t id = 0;
    const bool ok = Change1([&] {
        if (!InsertOutbox(kind, report, created)) {
            NoteError("keep a report");
            return false;
        }
        id = sqlite3_last_insert_rowid(db_);
        return true;
    });
    // The id set in the lambda is given out only if the commit went through. Inside an outer
    // Transaction it is provisional, because that one may still roll the row back.
    if (!ok) return std::nullopt;
    return id;
}

// The ids go together or not at all. One that is no longer there deletes nothing and is not an
// error; an empty list commits an empty transaction and returns true.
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

// The SELECT must list its columns in this order: id, kind, created, then the report's fields from
// device (3) to line (11). `created` is column 2 but comes last in OutboxRow.
std::vector<OutboxRow> StateStore::ReportRows(const char* sql) {
    std::lock_guard lock(mutex_);
    std::vector<OutboxRow> rows;
    // Declared after the lock, so it is destroyed first and the shared statement is reset while
    // the mutex is still held.
    Statement all(*this, sql);
    while (all.Step() == SQLITE_ROW)
        rows.push_back(
            {all.Int(0), static_cast<int>(all.Int(1)),
             OutboxReport{all.Blob(3), all.Blob(4), all.Blob(5), all.Blob(6), all.Int(7) != 0,
                          all.Blob(8), all.Blob(9), all.Blob(10), all.Blob(11)},
             all.Int(2)});
    return rows;
}

std::vector<OutboxRow> StateStore::Outbox() {
    return ReportRows("SELECT id, kind, created, device, sender, stamp, text, utf8, caller, "
                      "own_number, query, line FROM outbox ORDER BY id");
}

// Copy and delete share one transaction, so a report is never in both tables or in neither after a
// crash. A failure at the third id also undoes the first two.
bool StateStore::MoveToDeadLetters(const std::vector<std::int64_t>& ids, std::int64_t now) {
    return Change1([&] {
        for (const std::int64_t id : ids) {
            Statement copy(*this, kCopyToDeadLetters);
            Statement remove(*this, "DELETE FROM outbox WHERE id = ?1");
            if (!copy.Bind(1, id).Bind(2, now).Run() || !remove.Bind(1, id).Run()) {
                NoteError("move a report to the dead letters");
                return false;
            }
        }
        return true;
    });
}

bool StateStore::AddDeadLetter(int kind, const OutboxReport& report, std::int64_t created,
                               std::int64_t now) {
    return Change1([&] {
        // Its id from the outbox's sequence, so it never meets a moved one.
        if (!InsertOutbox(kind, report, created)) {
            NoteError("keep a dead letter");
            return false;
        }
        // Read before the copy runs, since that is an insert as well and sets the last rowid anew.
        const std::int64_t id = sqlite3_last_insert_rowid(db_);
        Statement copy(*this, kCopyToDeadLetters);
        Statement remove(*this, "DELETE FROM outbox WHERE id = ?1");
        if (!copy.Bind(1, id).Bind(2, now).Run() || !remove.Bind(1, id).Run()) {
            NoteError("keep a dead letter");
            return false;
        }
        return true;
    });
}

// Gives 0 also when the count cannot be read, without noting a failure.
std::int64_t StateStore::DeadLetterCount() {
    std::lock_guard lock(mutex_);
    Statement count(*this, "SELECT count(*) FROM dead_letters");
    return count.Step() == SQLITE_ROW ? count.Int(0) : 0;
}

std::vector<OutboxRow> StateStore::DeadLetters() {
    return ReportRows("SELECT id, kind, created, device, sender, stamp, text, utf8, caller, "
                      "own_number, query, line FROM dead_letters ORDER BY id");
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
        // Trims by sequence number, not by counting rows. With keepAtMost 1000 and a new seq of
        // 1005, rows up to 5 go and 6 to 1005 stay. Gaps in the sequence leave fewer rows, not
        // more.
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
    // Columns 0 to 2 are the id, the retries and the on-air mark, 3 to 11 the fields of PartFields
    // in their declared order. Ordering by id gives back the order the parts were added in.
    Statement all(*this, "SELECT id, retries, on_air, tpdu_length, pdu, part_text, marker, "
                         "part_number, part_count, number, text16, line FROM send_parts "
                         "WHERE device = ?1 ORDER BY id");
    all.Bind(1, device);
    while (all.Step() == SQLITE_ROW)
        rows.push_back({all.Int(0),
                        PartFields{all.Blob(3), all.Blob(4), all.Blob(5), all.Blob(6), all.Blob(7),
                                   all.Blob(8), all.Blob(9), all.Blob(10), all.Blob(11)},
                        static_cast<int>(all.Int(1)), all.Int(2) != 0});
    return rows;
}

std::optional<std::int64_t> StateStore::AddPart(std::string_view device, const PartFields& part,
                                                int retries, bool onAir) {
    // As with AddOutbox, the id leaves this method only after the commit, and an outer Transaction
    // can still undo it.
    std::int64_t id = 0;
    const bool ok = Change1([&] {
        Statement add(*this, "INSERT INTO send_parts(device, retries, on_air, tpdu_length, pdu, "
                             "part_text, marker, part_number, part_count, number, text16, line) "
                             "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (!add.Bind(1, device)
                 .Bind(2, std::int64_t{retries})
                 .Bind(3, std::int64_t{onAir})
                 .Bind(4, part.tpduLength)
                 .Bind(5, part.pdu)
                 .Bind(6, part.partText)
                 .Bind(7, part.marker)
                 .Bind(8, part.partNumber)
                 .Bind(9, part.partCount)
                 .Bind(10, part.number)
                 .Bind(11, part.text16Hex)
                 .Bind(12, part.line)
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

// Changes the two values that vary while a part is being sent; its contents stay as added. True
// means the write went through, not that the id existed: an unknown one updates no row.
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

std::optional<std::int64_t> StateStore::AddWaiting(const WaitingRow& row) {
    // `row.id` is not used: the database gives the id, and the caller needs the returned one for
    // RemoveWaiting.
    std::int64_t id = 0;
    const bool ok = Change1([&] {
        Statement add(*this, "INSERT INTO waiting_listed(number, text, polish, flash, list_id, "
                             "text16, device, due) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        if (!add.Bind(1, row.number)
                 .Bind(2, row.text)
                 .Bind(3, std::int64_t{row.polishLetters})
                 .Bind(4, std::int64_t{row.flash})
                 .Bind(5, row.listId)
                 .Bind(6, row.text16)
                 .Bind(7, std::int64_t{row.device})
                 .Bind(8, row.due)
                 .Run()) {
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
    // The order by id is the order of arrival; `due` is handed back and does not filter or sort
    // here.
    Statement all(*this, "SELECT id, number, text, polish, flash, list_id, text16, device, due "
                         "FROM waiting_listed ORDER BY id");
    while (all.Step() == SQLITE_ROW)
        rows.push_back({all.Int(0), all.Blob(1), all.Blob(2), all.Int(3) != 0, all.Int(4) != 0,
                        all.Blob(5), all.Blob(6), static_cast<int>(all.Int(7)), all.Int(8)});
    return rows;
}

// --- Kept texts, imported files, counters ---

bool StateStore::PutText(std::string_view name, std::string_view text) {
    return Change1([&] {
        // REPLACE drops an existing row of that name and inserts the new one, so nothing of the
        // old text remains.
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
    // No row gives nothing, while a kept empty text gives "": the caller can tell the two apart.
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
        // For a known key, `source` and `created` keep their first values, as the update leaves
        // them out. `row.seq` is not written at all.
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

// Takes `auto` because Statement is a private class of StateStore that a free function cannot
// name. Both callers select seq, key, source, state, created, updated and body in this order.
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

// Pages by seq instead of by offset, so new rows do not shift later pages. With seqs 1 to 250 and
// limit 100, the first page holds 250 to 151; `before` = 151 then gives 150 to 51.
std::vector<SmsStatusRow> StateStore::SmsStatusPage(const SmsStatusQuery& query) {
    std::lock_guard lock(mutex_);
    Statement get(*this,
                  "SELECT seq, key, source, state, created, updated, body FROM sms_status "
                  "WHERE (length(?1) = 0 OR source = ?1) AND (length(?2) = 0 OR state = ?2 OR "
                  "state = ?3) AND created >= ?4 AND (?5 = 0 OR seq < ?5) "
                  "ORDER BY seq DESC LIMIT ?6");
    // An empty std::string is bound as an empty blob, not as NULL, so length() is 0 and that
    // filter is off. Without `orState`, ?3 repeats ?2 and adds no match. With `state` empty,
    // `orState` has no effect, since the length test already lets each state through.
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

// The comparison is strict: a row updated exactly at the given time stays.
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
        // IGNORE lets a name that is already marked pass as success, so marking can be repeated.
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

// The first call creates the counter with `delta`, later ones add to it: 5 and then -2 leave 3.
// SQLite does the addition in one statement, so callers need not read the value first.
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
