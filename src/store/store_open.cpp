#include "private_files.h"
#include "store_errors.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace celloblip {

namespace store_detail {

StoreProblem ProblemOfErrno(int error, bool fileExists) {
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return StoreProblem::DiskFull;
    case EROFS:
        return StoreProblem::FolderNotWritable;
    case EACCES:
    case EPERM:
        return fileExists ? StoreProblem::NotReadable : StoreProblem::FolderNotWritable;
    default:
        return StoreProblem::Other;
    }
}

StoreProblem ProblemOfSqlite(int code) {
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return StoreProblem::None;
    case SQLITE_FULL:
        return StoreProblem::DiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreProblem::Damaged;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return StoreProblem::FolderNotWritable;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return StoreProblem::NotReadable;
    default:
        return StoreProblem::Other;
    }
}

} // namespace store_detail

namespace {

using store_detail::ProblemOfErrno;
using store_detail::ProblemOfSqlite;

// Another program holding the file (a backup, sqlite3 at the prompt) is
// waited for this long before a change counts as failed.
constexpr int kBusyTimeoutMs = 2000;

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Exec(sqlite3* db, const std::string& sql) {
    return Exec(db, sql.c_str());
}

#ifndef _WIN32
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}
#endif

// --- The layouts, oldest first ---

constexpr const char* kLayout1 = R"sql(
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
)sql";

bool ToLayout1(sqlite3* db) {
    return Exec(db, kLayout1);
}

// Layout 1 kept a waiting listed SMS as one line: number, text, Polish
// letters, flash, list id, the UTF-8 text and (for a device of its own) the
// device, ";"-separated, each value with "%XX" escapes.
std::string Unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            const int high = hex(field[i + 1]);
            const int low = hex(field[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find(';', start)) != std::string_view::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

// A new table takes the old one's place; its sequence goes on where the old
// one's was, so no id is ever given twice.
bool ReplaceTable(sqlite3* db, const std::string& old, const std::string& fresh) {
    const std::string seq = "(SELECT seq FROM sqlite_sequence WHERE name = '" + old + "')";
    return Exec(db, "UPDATE sqlite_sequence SET seq = max(seq, coalesce(" + seq +
                        ", 0)) WHERE name = '" + fresh + "'") &&
           Exec(db, "INSERT INTO sqlite_sequence(name, seq) SELECT '" + fresh +
                        "', seq FROM sqlite_sequence WHERE name = '" + old +
                        "' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = '" + fresh +
                        "')") &&
           Exec(db, "DROP TABLE " + old) && Exec(db, "ALTER TABLE " + fresh + " RENAME TO " + old);
}

std::string BlobOf(sqlite3_stmt* stmt, int column) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

void BindBlob(sqlite3_stmt* stmt, int index, const std::string& value) {
    sqlite3_bind_blob64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT);
}

// Rows of one table read and written again in the new layout; `convert`
// binds the new row from the old one (false: the row is left out).
bool Rewrite(sqlite3* db, const char* select, const char* insert,
             const std::function<bool(sqlite3_stmt* from, sqlite3_stmt* to)>& convert) {
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    bool ok = sqlite3_prepare_v2(db, select, -1, &read, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, insert, -1, &write, nullptr) == SQLITE_OK;
    int step = SQLITE_DONE;
    while (ok && (step = sqlite3_step(read)) == SQLITE_ROW) {
        if (!convert(read, write)) continue;
        ok = sqlite3_step(write) == SQLITE_DONE;
        sqlite3_reset(write);
        sqlite3_clear_bindings(write);
    }
    ok = ok && step == SQLITE_DONE;
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    return ok;
}

// Layout 1's line of a waiting listed SMS.
bool ConvertWaiting(sqlite3_stmt* from, sqlite3_stmt* to) {
    const std::string body = BlobOf(from, 1);
    const std::vector<std::string_view> fields = Fields(body);
    // A line too short to name a number was never sent by version 1 either.
    if (fields.size() < 6 || fields[0].empty()) return false;
    sqlite3_bind_int64(to, 1, sqlite3_column_int64(from, 0));
    BindBlob(to, 2, Unescaped(fields[0]));
    BindBlob(to, 3, Unescaped(fields[1]));
    sqlite3_bind_int(to, 4, fields[2] == "1");
    sqlite3_bind_int(to, 5, fields[3] == "1");
    BindBlob(to, 6, Unescaped(fields[4]));
    BindBlob(to, 7, Unescaped(fields[5]));
    sqlite3_bind_int(to, 8, fields.size() == 7 ? std::atoi(std::string(fields[6]).c_str()) : 0);
    return true;
}

// Layout 1's line of a report, by its kind (0 forward, 1 blip report, 2
// outcome, 4 USSD answer): "[u8;]device;sender;stamp;text",
// "blip;caller;own number", "report;query", "ussd;query". A line that is
// none of these stays whole.
OutboxReport ReportOfLayout1(int kind, const std::string& body) {
    OutboxReport report;
    std::vector<std::string_view> fields = Fields(body);
    if (kind == 0) {
        report.utf8 = fields.size() == 5 && fields[0] == "u8";
        if (report.utf8) fields.erase(fields.begin());
        if (fields.size() == 4) {
            report.device = Unescaped(fields[0]);
            report.sender = Unescaped(fields[1]);
            report.timeStamp = Unescaped(fields[2]);
            report.text = Unescaped(fields[3]);
            return report;
        }
    } else if (kind == 1 && fields.size() == 3 && fields[0] == "blip") {
        report.caller = Unescaped(fields[1]);
        report.ownNumber = Unescaped(fields[2]);
        return report;
    } else if ((kind == 2 || kind == 4) && fields.size() == 2 &&
               fields[0] == (kind == 2 ? "report" : "ussd") && !fields[1].empty()) {
        report.query = std::string(fields[1]); // value-encoded already, as it is sent
        return report;
    }
    OutboxReport unread;
    unread.line = body;
    return unread;
}

bool ConvertReport(sqlite3_stmt* from, sqlite3_stmt* to) {
    const int kind = sqlite3_column_int(from, 1);
    const OutboxReport report = ReportOfLayout1(kind, BlobOf(from, 2));
    sqlite3_bind_int64(to, 1, sqlite3_column_int64(from, 0));
    sqlite3_bind_int(to, 2, kind);
    sqlite3_bind_int64(to, 3, sqlite3_column_int64(from, 3));
    BindBlob(to, 4, report.device);
    BindBlob(to, 5, report.sender);
    BindBlob(to, 6, report.timeStamp);
    BindBlob(to, 7, report.text);
    sqlite3_bind_int(to, 8, report.utf8);
    BindBlob(to, 9, report.caller);
    BindBlob(to, 10, report.ownNumber);
    BindBlob(to, 11, report.query);
    BindBlob(to, 12, report.line);
    sqlite3_bind_int64(to, 13, sqlite3_column_int64(from, 4));
    return true;
}

// Layout 1's queue line of a part: TpduLength,Pdu,"PartText","marker",
// PartNumber,PartCount,number[,Text16], the quoted fields free of quotes
// and commas of their own inside (the part's text keeps them escaped).
std::vector<std::string> QueueLineFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at <= line.size() && fields.size() < 8) {
        std::size_t end;
        if (at < line.size() && line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            const std::size_t stop = close == std::string_view::npos ? line.size() : close;
            fields.emplace_back(line.substr(at + 1, stop - at - 1));
            end = line.find(',', stop);
        } else {
            end = line.find(',', at);
            fields.emplace_back(line.substr(at, end == std::string_view::npos ? end : end - at));
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    fields.resize(8);
    return fields;
}

// The line its fields make again: only a line that comes back the same is
// kept as fields.
std::string QueueLineOfFields(const std::vector<std::string>& f) {
    return f[0] + "," + f[1] + ",\"" + f[2] + "\",\"" + f[3] + "\"," + f[4] + "," + f[5] + "," +
           f[6] + (f[7].empty() ? "" : "," + f[7]);
}

bool ConvertPart(sqlite3_stmt* from, sqlite3_stmt* to) {
    const std::string line = BlobOf(from, 2);
    std::vector<std::string> fields = QueueLineFields(line);
    const bool whole = QueueLineOfFields(fields) != line;
    if (whole) fields.assign(8, std::string());
    sqlite3_bind_int64(to, 1, sqlite3_column_int64(from, 0));
    BindBlob(to, 2, BlobOf(from, 1));
    sqlite3_bind_int64(to, 3, sqlite3_column_int64(from, 3));
    sqlite3_bind_int64(to, 4, sqlite3_column_int64(from, 4));
    for (int i = 0; i < 8; ++i)
        BindBlob(to, 5 + i, fields[static_cast<std::size_t>(i)]);
    BindBlob(to, 13, whole ? line : std::string());
    return true;
}

constexpr const char* kReportColumns =
    "kind INTEGER NOT NULL, created INTEGER NOT NULL, device BLOB NOT NULL, sender BLOB NOT NULL, "
    "stamp BLOB NOT NULL, text BLOB NOT NULL, utf8 INTEGER NOT NULL, caller BLOB NOT NULL, "
    "own_number BLOB NOT NULL, query BLOB NOT NULL, line BLOB NOT NULL";

// The waiting listed SMS, the reports and the send parts get a column per
// value.
bool ToLayout2(sqlite3* db) {
    return Exec(db, "CREATE TABLE send_parts2(id INTEGER PRIMARY KEY AUTOINCREMENT, device BLOB "
                    "NOT NULL, retries INTEGER NOT NULL, on_air INTEGER NOT NULL, tpdu_length BLOB "
                    "NOT NULL, pdu BLOB NOT NULL, part_text BLOB NOT NULL, marker BLOB NOT NULL, "
                    "part_number BLOB NOT NULL, part_count BLOB NOT NULL, number BLOB NOT NULL, "
                    "text16 BLOB NOT NULL, line BLOB NOT NULL)") &&
           Rewrite(db, "SELECT id, device, line, retries, on_air FROM send_parts ORDER BY id",
                   "INSERT INTO send_parts2(id, device, retries, on_air, tpdu_length, pdu, "
                   "part_text, marker, part_number, part_count, number, text16, line) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                   &ConvertPart) &&
           ReplaceTable(db, "send_parts", "send_parts2") &&
           Exec(db, "CREATE INDEX send_parts_device ON send_parts(device, id)") &&
           Exec(db, "CREATE TABLE waiting_listed2("
                    "id INTEGER PRIMARY KEY AUTOINCREMENT, number BLOB NOT NULL, text BLOB NOT "
                    "NULL, polish INTEGER NOT NULL, flash INTEGER NOT NULL, list_id BLOB NOT NULL, "
                    "text16 BLOB NOT NULL, device INTEGER NOT NULL)") &&
           Rewrite(db, "SELECT id, body FROM waiting_listed ORDER BY id",
                   "INSERT INTO waiting_listed2(id, number, text, polish, flash, list_id, text16, "
                   "device) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                   &ConvertWaiting) &&
           ReplaceTable(db, "waiting_listed", "waiting_listed2") &&
           Exec(db, std::string("CREATE TABLE outbox2(id INTEGER PRIMARY KEY AUTOINCREMENT, ") +
                        kReportColumns + ")") &&
           Rewrite(db, "SELECT id, kind, body, created, 0 FROM outbox ORDER BY id",
                   "INSERT INTO outbox2(id, kind, created, device, sender, stamp, text, utf8, "
                   "caller, own_number, query, line) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                   &ConvertReport) &&
           ReplaceTable(db, "outbox", "outbox2") &&
           Exec(db, std::string("CREATE TABLE dead_letters2(id INTEGER PRIMARY KEY, ") +
                        kReportColumns + ", moved INTEGER NOT NULL)") &&
           Rewrite(db, "SELECT id, kind, body, created, moved FROM dead_letters ORDER BY id",
                   "INSERT INTO dead_letters2(id, kind, created, device, sender, stamp, text, "
                   "utf8, caller, own_number, query, line, moved) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                   &ConvertReport) &&
           ReplaceTable(db, "dead_letters", "dead_letters2") &&
           // Every listed SMS asks whether its id was seen: no scan of them all.
           Exec(db, "CREATE INDEX seen_ids_id ON seen_ids(id)");
}

// The state of each listed and API SMS, for the status pull (a row keeps its
// seq as its SMS goes on, so pages stay put), and when a waiting SMS is due.
bool ToLayout3(sqlite3* db) {
    return Exec(db, "CREATE TABLE sms_status(seq INTEGER PRIMARY KEY AUTOINCREMENT, key BLOB NOT "
                    "NULL UNIQUE, source BLOB NOT NULL, state BLOB NOT NULL, created INTEGER NOT "
                    "NULL, updated INTEGER NOT NULL, body BLOB NOT NULL)") &&
           Exec(db, "ALTER TABLE waiting_listed ADD COLUMN due INTEGER NOT NULL DEFAULT 0");
}

struct LadderStep {
    int to;
    bool (*run)(sqlite3* db);
};
constexpr std::array<LadderStep, 3> kLadder = {{{1, &ToLayout1}, {2, &ToLayout2}, {3, &ToLayout3}}};
static_assert(kLadder.back().to == StateStore::kSchemaVersion,
              "every layout has its step from the one before");

// Inside the caller's transaction.
bool Climb(sqlite3* db, int from, int to) {
    for (const LadderStep& step : kLadder)
        if (step.to > from && step.to <= to && !step.run(db)) return false;
    return Exec(db, "PRAGMA user_version=" + std::to_string(to));
}

int IntPragma(sqlite3* db, const char* sql, int fallback) {
    sqlite3_stmt* stmt = nullptr;
    int value = fallback;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

// "ok", or the first damage the check found (or why it could not look).
std::string QuickCheck(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        result = text ? text : "";
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return result;
}

// --- Salvage ---

// The tables a store of any layout holds, each with the field of the report
// that counts its rows.
struct SalvagedTable {
    const char* name;
    int SalvageReport::*count;
};
constexpr std::array<SalvagedTable, 9> kSalvagedTables = {{
    {"outbox", &SalvageReport::outbox},
    {"dead_letters", &SalvageReport::deadLetters},
    {"seen_ids", &SalvageReport::seenIds},
    {"send_parts", &SalvageReport::parts},
    {"waiting_listed", &SalvageReport::waiting},
    {"kept_texts", &SalvageReport::texts},
    {"imported_files", nullptr},
    {"counters", &SalvageReport::counters},
    {"sms_status", nullptr},
}};

// Copies every row of one table that can still be read, in rowid order. A
// damaged page stops the scan; it goes on past it, further and further on,
// so the rows behind a bad page are not lost with it.
int CopyReadableRows(sqlite3* from, sqlite3* to, const std::string& table) {
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    if (sqlite3_prepare_v2(
            from, ("SELECT rowid, * FROM " + table + " WHERE rowid > ?1 ORDER BY rowid").c_str(),
            -1, &read, nullptr) != SQLITE_OK) {
        sqlite3_finalize(read);
        return 0;
    }
    const int columns = sqlite3_column_count(read) - 1;
    std::string insert = "INSERT OR IGNORE INTO " + table + " VALUES(";
    for (int i = 1; i <= columns; ++i)
        insert += (i > 1 ? ",?" : "?") + std::to_string(i);
    insert += ")";
    int copied = 0;
    if (sqlite3_prepare_v2(to, insert.c_str(), -1, &write, nullptr) == SQLITE_OK) {
        sqlite3_int64 last = -1;
        sqlite3_int64 skip = 1;
        for (int tries = 0; tries < 64;) {
            sqlite3_reset(read);
            sqlite3_bind_int64(read, 1, last);
            int step;
            while ((step = sqlite3_step(read)) == SQLITE_ROW) {
                last = sqlite3_column_int64(read, 0);
                for (int i = 1; i <= columns; ++i)
                    sqlite3_bind_value(write, i, sqlite3_column_value(read, i));
                if (sqlite3_step(write) == SQLITE_DONE && sqlite3_changes(to) > 0) ++copied;
                sqlite3_reset(write);
            }
            if (step == SQLITE_DONE) break;
            ++tries;
            // Past a damaged page by ever longer steps, never past the last id.
            constexpr sqlite3_int64 kLastId = std::numeric_limits<sqlite3_int64>::max();
            if (last > kLastId - skip) break;
            last += skip;
            if (skip <= kLastId / 4) skip *= 4;
        }
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    return copied;
}

// The ids given out stay given out: an outbox id names a report at its
// script ("request_ids"), so the fresh store goes on after the highest.
void CopySequences(sqlite3* from, sqlite3* to) {
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* raise = nullptr;
    sqlite3_stmt* add = nullptr;
    if (sqlite3_prepare_v2(from, "SELECT name, seq FROM sqlite_sequence", -1, &read, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(to, "UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1", -1,
                           &raise, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(to, "INSERT INTO sqlite_sequence(name, seq) VALUES(?1, ?2)", -1, &add,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(read) == SQLITE_ROW) {
            for (sqlite3_stmt* stmt : {raise, add}) {
                sqlite3_bind_value(stmt, 1, sqlite3_column_value(read, 0));
                sqlite3_bind_value(stmt, 2, sqlite3_column_value(read, 1));
            }
            sqlite3_step(raise);
            // A table whose rows were all lost has no sequence row yet.
            if (sqlite3_changes(to) == 0) sqlite3_step(add);
            sqlite3_reset(raise);
            sqlite3_reset(add);
        }
    sqlite3_finalize(read);
    sqlite3_finalize(raise);
    sqlite3_finalize(add);
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

// A file cut short still claims its old length in its header, and SQLite
// then refuses even its schema; the copy read for salvage claims what is
// there, so every page that survived can be read.
void ClaimActualLength(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::array<unsigned char, 100> header{};
    if (!file.read(reinterpret_cast<char*>(header.data()), header.size())) return;
    if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return;
    const unsigned raw = header[16] << 8 | header[17];
    const std::uintmax_t pageSize = raw == 1 ? 65536 : raw;
    if (pageSize < 512) return;
    std::error_code error;
    const std::uintmax_t pages = std::filesystem::file_size(path, error) / pageSize;
    if (error) return;
    const std::array<char, 4> count = {
        static_cast<char>(pages >> 24 & 0xff), static_cast<char>(pages >> 16 & 0xff),
        static_cast<char>(pages >> 8 & 0xff), static_cast<char>(pages & 0xff)};
    file.seekp(28);
    file.write(count.data(), count.size());
}

void Remove(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string DatedName(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return path + ".damaged-" + stamp;
}

void RemoveWithLogs(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        Remove(path + suffix);
}

// Builds a fresh store beside the damaged one from what it still holds,
// then puts it in the damaged one's place; the damaged file is renamed with
// the date and kept. Nothing is renamed before the fresh store is complete.
std::optional<SalvageReport> Salvage(const std::string& path, const std::string& damage,
                                     std::string* error, StoreProblem* problem) {
    const std::string fresh = path + "-salvage";
    const std::string source = path + "-salvage-source";
    RemoveWithLogs(fresh);
    RemoveWithLogs(source);
    // Read from a copy: the damaged file itself is kept exactly as it was.
    CopyFile(path, source);
    CopyFile(path + "-wal", source + "-wal");
    ClaimActualLength(source);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    SalvageReport report;
    report.damage = damage;
    bool ok = false;
    if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(fresh.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
            SQLITE_OK) {
        Exec(from, "PRAGMA query_only=1");
        int layout = IntPragma(from, "PRAGMA user_version", StateStore::kSchemaVersion);
        if (layout < 1 || layout > StateStore::kSchemaVersion) layout = StateStore::kSchemaVersion;
        ok = Exec(to, "PRAGMA page_size=1024; PRAGMA auto_vacuum=INCREMENTAL;") &&
             Exec(to, "BEGIN IMMEDIATE") && Climb(to, 0, layout);
        for (const SalvagedTable& table : kSalvagedTables) {
            if (!ok) break;
            const int copied = CopyReadableRows(from, to, table.name);
            if (table.count) report.*table.count = copied;
        }
        if (ok) CopySequences(from, to);
        ok = ok && Climb(to, layout, StateStore::kSchemaVersion) && Exec(to, "COMMIT");
    }
    const int code = to ? sqlite3_extended_errcode(to) : SQLITE_CANTOPEN;
    const std::string why = to ? sqlite3_errmsg(to) : "out of memory";
    sqlite3_close(from);
    sqlite3_close(to);
    RemoveWithLogs(source);
    if (ok) {
        report.setAside = DatedName(path);
        Remove(path + "-shm");
        // An empty log says nothing; one with frames goes aside with its file.
        std::error_code missing;
        if (std::filesystem::file_size(path + "-wal", missing) == 0 && !missing)
            Remove(path + "-wal");
        std::error_code failed;
        if (std::filesystem::exists(path + "-wal", missing))
            std::filesystem::rename(path + "-wal", report.setAside + "-wal", failed);
        if (!failed) std::filesystem::rename(path, report.setAside, failed);
        if (!failed) std::filesystem::rename(fresh, path, failed);
        ok = !failed;
        if (!ok) {
            if (error)
                *error =
                    "cannot set the damaged state store " + path + " aside: " + failed.message();
            if (problem) *problem = ProblemOfErrno(failed.value(), true);
        }
    } else {
        if (error)
            *error = "cannot salvage the damaged state store " + path + " (" + damage + "): " + why;
        if (problem) {
            *problem = ProblemOfSqlite(code);
            if (*problem == StoreProblem::None || *problem == StoreProblem::Other)
                *problem = StoreProblem::Damaged;
        }
    }
    if (!ok) {
        RemoveWithLogs(fresh);
        return std::nullopt;
    }
    return report;
}

} // namespace

std::unique_ptr<StateStore> StateStore::Open(const std::string& folder, std::string* error,
                                             StoreProblem* problem) {
    if (problem) *problem = StoreProblem::None;
    // Received messages and callers' numbers are nobody else's business.
    if (std::string why = MakePrivateFolder(folder); !why.empty()) {
        if (problem) *problem = ProblemOfErrno(errno, false);
        if (error) *error = std::move(why);
        return nullptr;
    }
    const std::string path = folder + "/" + std::string(kFileName);
    StoreProblem found = StoreProblem::None;
    std::string why;
    auto store = OpenFile(path, &why, &found);
    if (!store && found == StoreProblem::Damaged) {
        if (auto report = Salvage(path, why, &why, &found)) {
            store = OpenFile(path, &why, &found);
            if (store) store->salvaged_ = std::move(report);
        }
    }
    if (!store) {
        if (error) *error = why;
        if (problem) *problem = found;
    }
    return store;
}

std::unique_ptr<StateStore> StateStore::OpenFile(const std::string& path, std::string* error,
                                                 StoreProblem* problem) {
    auto fail = [&](StoreProblem kind, std::string why) {
        if (error) *error = std::move(why);
        if (problem) *problem = kind;
        return std::unique_ptr<StateStore>();
    };
    std::error_code unknown;
    const bool exists = std::filesystem::exists(path, unknown);
    // Made here first so it is user-only from its first byte; SQLite gives
    // its -wal and -shm files the same access.
    if (std::string why = MakePrivateFile(path); !why.empty())
        return fail(ProblemOfErrno(errno, exists), std::move(why));
#ifndef _WIN32
    // The log and its index are made beside the file at every start.
    const std::string folder = path.substr(0, path.rfind('/'));
    if (::access(folder.c_str(), W_OK) != 0)
        return fail(ProblemOfErrno(errno, false), Errno("cannot write the data folder " + folder));
#endif

    std::unique_ptr<StateStore> store(new StateStore(path));
    const int opened = sqlite3_open_v2(path.c_str(), &store->db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (opened != SQLITE_OK)
        return fail(ProblemOfSqlite(opened),
                    "cannot open the state store " + path + ": " +
                        (store->db_ ? sqlite3_errmsg(store->db_) : "out of memory"));
    sqlite3_busy_timeout(store->db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(store->db_, 1);
    // Until it has passed its checks, a file is not changed by closing it.
    sqlite3_db_config(store->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const int version = IntPragma(store->db_, "PRAGMA user_version", -1);
    if (version < 0)
        return fail(ProblemOfSqlite(sqlite3_extended_errcode(store->db_)),
                    "cannot read the state store " + path + ": " + sqlite3_errmsg(store->db_));
    // Left exactly as it is: the newer program may still want it.
    if (version > kSchemaVersion)
        return fail(StoreProblem::Newer, "the state store " + path +
                                             " was written by a newer version of the program "
                                             "(its layout " +
                                             std::to_string(version) + "; this one reads up to " +
                                             std::to_string(kSchemaVersion) + ")");
    if (version > 0) {
        const std::string check = QuickCheck(store->db_);
        if (check != "ok")
            return fail(StoreProblem::Damaged, "the state store " + path + " is damaged: " + check);
    }
    std::string damage;
    if (!store->SetUp(version, &damage)) {
        const StoreProblem kind = ProblemOfSqlite(sqlite3_extended_errcode(store->db_));
        return fail(kind == StoreProblem::None ? StoreProblem::Other : kind,
                    "cannot set up the state store " + path + ": " + damage);
    }
    sqlite3_db_config(store->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    store->failure_.clear();
    return store;
}

// The pragmas of every connection, then the layout brought up to date in
// one transaction (a crash leaves the old layout whole).
bool StateStore::SetUp(int version, std::string* damage) {
    // Small pages: a delivered report changes one page, and that page is
    // what each commit appends to the log. Space given back as it frees
    // (auto_vacuum only takes on a file without tables yet), and the log cut
    // back after each checkpoint.
    const bool fresh = version == 0;
    if ((fresh && !Exec("PRAGMA page_size=1024; PRAGMA auto_vacuum=INCREMENTAL;")) ||
        !Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF; "
              "PRAGMA journal_size_limit=1048576;")) {
        *damage = failure_;
        return false;
    }
    if (version < kSchemaVersion) {
        if (!Exec("BEGIN IMMEDIATE")) {
            *damage = failure_;
            return false;
        }
        if (!Climb(db_, version, kSchemaVersion)) {
            *damage = sqlite3_errmsg(db_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        if (!Exec("COMMIT")) {
            *damage = failure_;
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    // A file of the first layout never gave space back; one rewrite makes
    // it do so (left for a later start when the disk has no room for it).
    if (IntPragma(db_, "PRAGMA auto_vacuum", 0) == 0)
        Exec("PRAGMA auto_vacuum=INCREMENTAL; VACUUM;");
    return true;
}

} // namespace celloblip
