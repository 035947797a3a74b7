#pragma once

#include "state_store.h"

#include <QString>

#include <string>
#include <vector>

// Earlier versions kept their state in text files in the data folder; the
// first start with the state store reads each into it once.
namespace celloblip {

/// Where the files of earlier versions are.
struct KeptFiles {
    QString outbox;                   // forward_outbox.txt
    QString seenIds;                  // seen_sms_ids.txt
    QString outcomes;                 // listed_sms_outcomes.txt
    std::vector<QString> sendQueues;  // send_queue_CelloN.txt
    std::vector<std::string> devices; // the device of each send queue
};

/// The usual files in `dataFolder` (the outbox's as given).
KeptFiles DefaultKeptFiles(const QString& dataFolder, const QString& outboxFile,
                           const std::vector<std::string>& devices);

/// Reads every file that is there into the store, each in one transaction
/// with the note that it was read, then renames it "<name>.imported" (a file
/// noted as read already is only renamed, so nothing is read twice).
/// Unreadable outbox lines go to the dead letters. Gives the call-log lines
/// (what was imported, or why a file was not).
std::vector<std::string> ImportKeptFiles(StateStore& store, const KeptFiles& files);

} // namespace celloblip
