#include "seen_id_store.h"

#include "kept_file.h"

#include <QFileInfo>

namespace celloblip {

SeenIdStore::SeenIdStore(const QString& folder)
    : path_(folder + QStringLiteral("/seen_sms_ids.txt")) {}

SeenSmsIdSet SeenIdStore::Load() {
    if (!QFileInfo::exists(path_)) return {};
    QString error;
    const auto text = ReadKeptFile(path_, &error);
    if (!text) {
        readOnly_ = true;
        failure_ = "cannot read the ids of sent listed SMS in " + path_.toStdString() + ": " +
                   error.toStdString() +
                   "; the file is left as it is and SMS listed again may be sent again: fix its "
                   "permissions and restart";
        return {};
    }
    return SeenSmsIdSet::FromText(*text);
}

bool SeenIdStore::Save(const SeenSmsIdSet& ids) {
    if (readOnly_) return false;
    QString error;
    if (!WriteKeptFile(path_, ids.ToText(), &error)) {
        if (!failing_)
            failure_ = "cannot keep the ids of sent listed SMS in " + path_.toStdString() + ": " +
                       error.toStdString() + "; after a restart they may be sent again";
        failing_ = true;
        return false;
    }
    failing_ = false;
    return true;
}

std::string SeenIdStore::TakeFailure() {
    std::string failure;
    failure.swap(failure_);
    return failure;
}

} // namespace celloblip
