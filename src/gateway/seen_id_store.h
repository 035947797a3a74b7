#pragma once

#include "sms_list_protocol.h"

#include <QString>

#include <string>

// The ids of listed SMS already handled, kept in the user's data folder so a
// restart of the gateway sends none of them again.
namespace celloblip {

class SeenIdStore {
public:
    /// "seen_sms_ids.txt" in the given folder.
    explicit SeenIdStore(const QString& folder);

    /// The kept ids; none when there is no file yet. A file that cannot be
    /// read is left as it is and the reason kept for TakeFailure.
    SeenSmsIdSet Load();
    /// Replaces the file with `ids` (atomically, readable by the user only).
    bool Save(const SeenSmsIdSet& ids);
    /// What went wrong since the last call, once per cause; "" otherwise.
    std::string TakeFailure();
    const QString& FilePath() const { return path_; }

private:
    QString path_;
    std::string failure_;
    bool failing_ = false;
    // A file that could not be read is never overwritten: it may hold ids
    // this run does not know.
    bool readOnly_ = false;
};

} // namespace celloblip
