#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Everything the gateway must remember between runs, in one SQLite file: the
// outbox of script reports and its dead letters, the ids of listed SMS
// already handled, the devices' kept send queues, the listed SMS waiting for
// a device, small kept texts and counters. Each change is one transaction
// (WAL, synchronous=FULL): a kill or a power cut leaves the last committed
// state, never half a change.
namespace celloblip {

/// One report waiting for its script, or one given up (a dead letter). The
/// id is never reused, so it names the report across retries and restarts.
struct OutboxRow {
    std::int64_t id = 0;
    int kind = 0;
    std::string body;
    std::int64_t created = 0; // seconds since the epoch
};

/// One SMS part of a device's kept send queue. The on-air mark belongs to
/// the part (AT+CMGS went out, no answer yet), not to a place in the queue.
struct KeptPartRow {
    std::int64_t id = 0;
    std::string line;
    int retries = 0;
    bool onAir = false;
};

/// A listed SMS waiting for a device, in the order it came.
struct WaitingRow {
    std::int64_t id = 0;
    std::string body;
};

/// What became of one listed or API SMS, as the status pull shows it.
struct SmsStatusRow {
    std::int64_t seq = 0; // its place, newest highest; never reused
    std::string key;      // "api:<id>" or "list:<id>"
    std::string source;   // "api" or "list"
    std::string state;
    std::int64_t created = 0; // seconds since the epoch
    std::int64_t updated = 0;
    std::string body; // the gateway's own text of it
};

/// A page of SMS states, newest first; an empty text matches every value.
struct SmsStatusQuery {
    std::string source;
    std::string state;
    std::string orState;     // a second state that also matches
    std::int64_t since = 0;  // created at or after
    std::int64_t before = 0; // seq below this; 0: from the newest
    std::int64_t limit = 100;
};

class StateStore {
public:
    /// The store's file in the data folder.
    static constexpr std::string_view kFileName = "celloblip.db";

    /// Opens the store in `folder` (made user-only, 0700, if missing; the file
    /// is 0600). Nothing and the reason in `error` when it cannot be opened.
    static std::unique_ptr<StateStore> Open(const std::string& folder, std::string* error);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    const std::string& Path() const { return path_; }

    /// Changes made on this thread while it lives form one transaction, also
    /// those of callers that know nothing of it (a nested Transaction joins
    /// the outer one). Commit() makes them durable; without it, or after any
    /// failed change inside, everything is rolled back. Other threads wait
    /// for it to end.
    class Transaction {
    public:
        explicit Transaction(StateStore& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        /// True when the changes are kept (for a nested one: nothing failed
        /// so far; the outer one decides).
        bool Commit();

    private:
        StateStore& store_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool began_ = false;
        bool done_ = false;
    };

    // --- The outbox ---
    /// The new row's id, or nothing when it could not be written.
    std::optional<std::int64_t> AddOutbox(int kind, std::string_view body, std::int64_t created);
    bool RemoveOutbox(const std::vector<std::int64_t>& ids);
    std::vector<OutboxRow> Outbox();
    /// Moves the rows to the dead letters, stamped `now`.
    bool MoveToDeadLetters(const std::vector<std::int64_t>& ids, std::int64_t now);
    /// A row that never was an outbox entry (an unreadable line of an old file).
    bool AddDeadLetter(int kind, std::string_view body, std::int64_t created, std::int64_t now);
    std::int64_t DeadLetterCount();
    std::vector<OutboxRow> DeadLetters();

    // --- Ids of listed SMS already handled ---
    /// Adds an id; past `keepAtMost` the oldest go.
    bool AddSeenId(std::string_view id, std::size_t keepAtMost);
    /// Oldest first.
    std::vector<std::string> SeenIds();

    // --- Kept send queues, per device name ---
    std::vector<KeptPartRow> Parts(std::string_view device);
    std::optional<std::int64_t> AddPart(std::string_view device, std::string_view line, int retries,
                                        bool onAir);
    bool UpdatePart(std::int64_t id, int retries, bool onAir);
    bool RemovePart(std::int64_t id);

    // --- Listed SMS waiting for a device ---
    std::optional<std::int64_t> AddWaiting(std::string_view body);
    bool RemoveWaiting(std::int64_t id);
    std::vector<WaitingRow> Waiting();

    // --- Small kept texts, each replaced whole ---
    bool PutText(std::string_view name, std::string_view text);
    std::optional<std::string> Text(std::string_view name);

    // --- The states of listed and API SMS ---
    /// Adds or replaces the row of its key (a replaced row keeps its seq).
    bool PutSmsStatus(const SmsStatusRow& row);
    std::optional<SmsStatusRow> SmsStatus(std::string_view key);
    std::vector<SmsStatusRow> SmsStatusPage(const SmsStatusQuery& query);
    /// Forgets the rows last changed before `updated`.
    bool RemoveSmsStatusBefore(std::int64_t updated);

    // --- Files of earlier versions already imported ---
    bool MarkImported(std::string_view name);
    bool WasImported(std::string_view name);

    // --- Counters the gateway keeps ---
    bool AddToCounter(std::string_view name, std::int64_t delta);
    /// 0 for a counter never added to.
    std::int64_t Counter(std::string_view name);

    /// Tries a write (taking the write lock, changing nothing of ours); true
    /// and Failing() cleared when it goes through.
    bool Check();

    /// Why the last change failed, until one succeeds again; "" while the
    /// store works.
    std::string Failure() const;
    bool Failing() const;

private:
    class Statement;
    explicit StateStore(std::string path);
    bool Exec(const char* sql);
    sqlite3_stmt* Prepared(const char* sql);
    /// Runs one change in a transaction of its own (or the current one).
    template <class Change> bool Change1(Change change);
    void NoteError(const char* what);
    void NoteSuccess();

    std::string path_;
    sqlite3* db_ = nullptr;
    // One connection for every thread, behind this lock (held for a whole
    // transaction). The writers are the main thread and the device workers,
    // each with a change of a few rows; SQLite lets one writer in at a time
    // anyway, so connections of their own would only add waiting on
    // SQLITE_BUSY and a copy of every prepared statement per thread.
    mutable std::recursive_mutex mutex_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
    int depth_ = 0;
    bool rollbackOnly_ = false;
    std::string failure_;
};

} // namespace celloblip
