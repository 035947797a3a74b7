/*
 * Moves the text files named in KeptFiles into the state store, one after another. ImportKeptFiles
 * gives ImportOne a path and a lambda that parses that file's format and adds its entries;
 * ImportOne does what they have in common: the check for an earlier import, the reading, the
 * transaction, the rename and the messages. A file that fails leaves a message in the shared list
 * and does not stop the files after it.
 */
#include "kept_state_import.h"

#include "forward_outbox.h"
#include "kept_file.h"
#include "kept_send_queue.h"
#include "listed_sms_reporter.h"
#include "sms_list_protocol.h"
#include "text_lines.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <functional>

namespace celloblip {

namespace {

std::int64_t WallNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds the file's contents (`read` gives the number of entries or false) and
// the note, in one transaction, then renames the file.
void ImportOne(StateStore& store, const QString& path,
               const std::function<bool(const std::string&, int&)>& read,
               std::vector<std::string>& lines) {
    // No message here: after a finished import the file has its new name, so a missing file is the
    // normal case at later starts.
    if (path.isEmpty() || !QFileInfo::exists(path)) return;
    const std::string name = QFileInfo(path).fileName().toStdString();
    const QString renamed = path + QStringLiteral(".imported");
    if (!store.WasImported(path.toStdString())) {
        QString error;
        const auto text = ReadKeptFile(path, &error);
        if (!text) {
            lines.push_back("cannot read " + path.toStdString() +
                            " to move it into the state store: " + error.toStdString() +
                            "; fix its permissions and restart");
            return;
        }
        // Opened before `read` runs, so that the entries and the note are committed together.
        // Entries without the note would be added again at the next start; a note without the
        // entries would lose them.
        StateStore::Transaction transaction(store);
        int entries = 0;
        // The order matters: the note is set only once `read` has taken the whole file, and the
        // commit is tried only after both.
        if (!read(*text, entries) || !store.MarkImported(path.toStdString()) ||
            !transaction.Commit()) {
            lines.push_back("cannot move " + path.toStdString() + " into the state store: " +
                            store.Failure() + "; the file is left as it is");
            return;
        }
        lines.push_back("moved " + std::to_string(entries) + " entries of " + name +
                        " into the state store " + store.Path());
    }
    // QFile::rename does not overwrite, so a file left under the new name has to go first. A file
    // noted as imported at an earlier start, but not renamed then, comes straight here.
    QFile::remove(renamed);
    // A failed rename loses nothing: the next start finds the note, skips the reading and tries
    // the rename again.
    if (!QFile::rename(path, renamed))
        lines.push_back("cannot rename " + path.toStdString() +
                        " (its contents are in the state store already)");
}

} // namespace

KeptFiles DefaultKeptFiles(const QString& dataFolder, const QString& outboxFile,
                           const std::vector<std::string>& devices) {
    KeptFiles files;
    files.outbox = outboxFile;
    files.seenIds = dataFolder + QStringLiteral("/seen_sms_ids.txt");
    files.outcomes = dataFolder + QStringLiteral("/listed_sms_outcomes.txt");
    for (const std::string& device : devices) {
        // Path and device are added in pairs, so index i means the same queue in both lists.
        // Device "Cello1" gives "<dataFolder>/send_queue_Cello1.txt".
        files.sendQueues.push_back(dataFolder + QStringLiteral("/send_queue_") +
                                   QString::fromStdString(device) + QStringLiteral(".txt"));
        files.devices.push_back(device);
    }
    return files;
}

std::vector<std::string> ImportKeptFiles(StateStore& store, const KeptFiles& files) {
    std::vector<std::string> lines;
    // Taken once, so all outbox entries of this import carry the same time.
    const std::int64_t now = WallNow();
    ImportOne(
        store, files.outbox,
        [&](const std::string& text, int& entries) {
            for (const std::string_view line : SplitLines(text)) {
                if (line.empty() || line.front() == '#') continue;
                using Kind = ForwardOutbox::Kind;
                Kind kind = Kind::Unreadable;
                OutboxReport report;
                // The parsers are tried in this order and the first that accepts the line sets its
                // kind. A line that none accepts is kept word for word in the report.
                if (const auto sms = ParseOutboxLine(line)) {
                    kind = Kind::Forward;
                    report = ReportOf(*sms);
                } else if (const auto blip = ParseBlipLine(line)) {
                    kind = Kind::Blip;
                    report = ReportOf(*blip);
                } else if (const auto query = ParseOutcomeLine(line)) {
                    kind = Kind::Outcome;
                    report = QueryReport(*query);
                } else {
                    report.line = std::string(line);
                }
                const bool kept =
                    kind == Kind::Unreadable
                        ? store.AddDeadLetter(static_cast<int>(kind), report, now, now)
                        : store.AddOutbox(static_cast<int>(kind), report, now).has_value();
                // One entry that cannot be stored ends the reading, and ImportOne then does not
                // commit the file.
                if (!kept) return false;
                ++entries;
            }
            return true;
        },
        lines);
    ImportOne(
        store, files.seenIds,
        [&](const std::string& text, int& entries) {
            // The text goes through SeenSmsIdSet and back, so that class decides what counts as an
            // id before the store sees it.
            const SeenSmsIdSet ids = SeenSmsIdSet::FromText(text);
            for (const std::string_view id : SplitLines(ids.ToText())) {
                if (id.empty()) continue;
                if (!store.AddSeenId(id, SeenSmsIdSet::kMaxIds)) return false;
                ++entries;
            }
            return true;
        },
        lines);
    ImportOne(
        store, files.outcomes,
        [&](const std::string& text, int& entries) {
            // The outcomes stay one text, so the count is 1, or 0 for an empty file.
            // ListedSmsReporter::Attach reads them back under the same name.
            entries = text.empty() ? 0 : 1;
            return store.PutText(ListedSmsReporter::kKeptTextName, text);
        },
        lines);
    // Stops at the shorter list, so devices[i] exists even when a caller filled the two lists
    // unevenly.
    for (std::size_t i = 0; i < files.sendQueues.size() && i < files.devices.size(); ++i)
        ImportOne(
            store, files.sendQueues[i],
            [&](const std::string& text, int& entries) {
                const KeptSendQueueContents kept = ParseKeptSendQueue(text);
                // A part that was on the air stays marked: the next worker
                // reports it rather than send it again.
                for (const std::string& line : kept.outcomeUnknown)
                    if (!store.AddPart(files.devices[i], PartFieldsOf(line), 0, true)) return false;
                for (const QueuedPart& part : kept.waiting)
                    if (!store.AddPart(files.devices[i], PartFieldsOf(part.line), part.RetryCount,
                                       false))
                        return false;
                // Both groups count: one part with an unknown outcome and three waiting ones are
                // reported as 4 entries.
                entries = static_cast<int>(kept.outcomeUnknown.size() + kept.waiting.size());
                return true;
            },
            lines);
    return lines;
}

} // namespace celloblip
