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

/// What one report says, in the columns of its kind: a forward (device,
/// sender, time stamp, text, in UTF-8 or code page 1250), a blip report
/// (caller, own number), an outcome or a USSD answer (its request's query),
/// or a line of an old file that no version could read (kept as it was).
struct OutboxReport {
    std::string device{};
    std::string sender{};
    std::string timeStamp{};
    std::string text{};
    bool utf8 = false;
    std::string caller{};
    std::string ownNumber{};
    std::string query{};
    std::string line{};

    bool operator==(const OutboxReport&) const = default;
};

/// One report waiting for its script, or one given up (a dead letter). The
/// id is never reused, so it names the report across retries and restarts.
struct OutboxRow {
    std::int64_t id = 0;
    int kind = 0;
    OutboxReport report;
    std::int64_t created = 0; // seconds since the epoch
};

/// One SMS part as a device takes it, a column per field: the TPDU's length,
/// the PDU (hex), the part's text (code page 1250, escaped as in the queue),
/// its marker, its place and the count of parts, the recipient, and for a
/// 16-bit text the whole text as UCS-2 hex ("" otherwise). A line that is
/// not of that form is kept whole in `line`, the fields left empty.
struct PartFields {
    std::string tpduLength{};
    std::string pdu{};
    std::string partText{};
    std::string marker{};
    std::string partNumber{};
    std::string partCount{};
    std::string number{};
    std::string text16Hex{};
    std::string line{};

    bool operator==(const PartFields&) const = default;
};

/// One SMS part of a device's kept send queue. The on-air mark belongs to
/// the part (AT+CMGS went out, no answer yet), not to a place in the queue.
struct KeptPartRow {
    std::int64_t id = 0;
    PartFields part;
    int retries = 0;
    bool onAir = false;
};

/// A listed SMS waiting for a device, in the order it came. Device 0: any
/// device may take it; another: that device, once its limit resets.
struct WaitingRow {
    std::int64_t id = 0;
    std::string number; // code page 1250
    std::string text;   // code page 1250
    bool polishLetters = false;
    bool flash = false;
    std::string listId;
    std::string text16; // the whole text in UTF-8
    int device = 0;
    std::int64_t due = 0; // unix seconds it is to be sent at; 0: now

    bool operator==(const WaitingRow&) const = default;
};

/// Why a store cannot be used, so that the cause named is the right one.
enum class StoreProblem {
    None,
    FolderNotWritable, // the data folder (or its file system) refuses writes
    NotReadable,       // the file is there, but its permissions shut us out
    DiskFull,
    Damaged, // not a store, or a store with damaged pages, salvage failed
    Newer,   // written by a newer version: never changed
    Other,
};

/// What a damaged store still held, read into the fresh one that took its
/// place; the damaged file stays beside it under a dated name.
struct SalvageReport {
    std::string setAside; // the damaged file's new path
    std::string damage;   // what the check found
    int outbox = 0;       // forwards and reports waiting for their scripts
    int deadLetters = 0;
    int seenIds = 0;
    int parts = 0;   // SMS parts in the devices' kept queues
    int waiting = 0; // listed SMS waiting for a device
    int texts = 0;   // outcomes on their way, SIM tallies, PIN notes
    int counters = 0;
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

    /// The layout this program writes; a file of an older one is brought up to
    /// it step by step when opened, a newer one is left alone.
    static constexpr int kSchemaVersion = 3;

    /// Opens the store in `folder` (made user-only, 0700, if missing; the file
    /// is 0600), bringing an older layout up to date. A damaged file is set
    /// aside under a dated name and what can still be read of it goes into a
    /// fresh store (Salvaged()). Nothing, the reason in `error` and its kind
    /// in `problem` when it cannot be used.
    static std::unique_ptr<StateStore> Open(const std::string& folder, std::string* error,
                                            StoreProblem* problem = nullptr);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    const std::string& Path() const { return path_; }
    /// Set when this open found the file damaged and salvaged it.
    const std::optional<SalvageReport>& Salvaged() const { return salvaged_; }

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
    std::optional<std::int64_t> AddOutbox(int kind, const OutboxReport& report,
                                          std::int64_t created);
    bool RemoveOutbox(const std::vector<std::int64_t>& ids);
    std::vector<OutboxRow> Outbox();
    /// Moves the rows to the dead letters, stamped `now`.
    bool MoveToDeadLetters(const std::vector<std::int64_t>& ids, std::int64_t now);
    /// A row that never was an outbox entry (an unreadable line of an old file).
    bool AddDeadLetter(int kind, const OutboxReport& report, std::int64_t created,
                       std::int64_t now);
    std::int64_t DeadLetterCount();
    std::vector<OutboxRow> DeadLetters();

    // --- Ids of listed SMS already handled ---
    /// Adds an id; past `keepAtMost` the oldest go.
    bool AddSeenId(std::string_view id, std::size_t keepAtMost);
    /// Oldest first.
    std::vector<std::string> SeenIds();

    // --- Kept send queues, per device name ---
    std::vector<KeptPartRow> Parts(std::string_view device);
    std::optional<std::int64_t> AddPart(std::string_view device, const PartFields& part,
                                        int retries, bool onAir);
    bool UpdatePart(std::int64_t id, int retries, bool onAir);
    bool RemovePart(std::int64_t id);

    // --- Listed SMS waiting for a device ---
    std::optional<std::int64_t> AddWaiting(const WaitingRow& row);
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
    /// The kind of the last failure (None while the store works).
    StoreProblem Problem() const;

private:
    class Statement;
    explicit StateStore(std::string path);
    bool InsertOutbox(int kind, const OutboxReport& report, std::int64_t created);
    std::vector<OutboxRow> ReportRows(const char* sql);
    static std::unique_ptr<StateStore> OpenFile(const std::string& path, std::string* error,
                                                StoreProblem* problem);
    bool SetUp(int version, std::string* damage);
    void GiveBackSpace();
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
    StoreProblem problem_ = StoreProblem::None;
    std::optional<SalvageReport> salvaged_;
    int commits_ = 0;
};

} // namespace celloblip
