#include "ox_time_sync.h"

#include "platform.h"
#include "qt_datetime.h"
#include "sntp_client.h"
#include "thread_handoff.h"
#include "time_script.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace celloblip {

std::vector<std::string> SplitServerList(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        std::string line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\r\n");
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1));
        start = end + 1;
    }
    return lines;
}

TOxSyncThread::TOxSyncThread(TOxTimeSync* owner, std::string entry, const TimeSyncTimings& timings)
    : owner_(owner), entry_(std::move(entry)), timings_(timings) {}

void TOxSyncThread::run() {
    const auto cancelled = [this] { return isInterruptionRequested(); };
    std::optional<TDateTime> result;
    if (IsTimeScriptEntry(entry_)) {
        result = QueryTimeScript(entry_, timings_.httpTimeoutMs, cancelled);
    } else if (const auto utc = QuerySntp(entry_, timings_.sntpTimeoutMs, cancelled)) {
        result = UtcToLocal(*utc);
    }
    if (isInterruptionRequested()) result.reset();
    // The end, with the result if any, is handed to the owner rather than
    // left to the finished signal, so that all of this thread's work comes
    // before the owner frees it. The owner waits for this thread before it
    // goes, so it is alive here.
    TOxTimeSync* owner = owner_;
    PostHandOff(owner, [owner, thread = this, result] { owner->ThreadEnded(thread, result); });
}

TOxTimeSync::TOxTimeSync(QObject* owner, const TimeSyncTimings& timings)
    : QObject(owner), timings_(timings), lastSyncTime_(NowLocal()),
      intervalMs_(30 * timings.minuteMs), timeServerList_(DefaultTimeServerList()),
      clockSetter_([](TDateTime local, QString* reason) {
          return Platform().SetSystemClock(local, reason);
      }) {
    syncTimer_.setInterval(intervalMs_);
    errorTimer_.setInterval(timings_.errorDelayMs);
    errorTimer_.setSingleShot(true);
    connect(&syncTimer_, &QTimer::timeout, this, &TOxTimeSync::StartCycle);
    connect(&errorTimer_, &QTimer::timeout, this, &TOxTimeSync::ErrorTimerTick);
}

TOxTimeSync::~TOxTimeSync() {
    closing_ = true;
    syncTimer_.stop();
    errorTimer_.stop();
    for (TOxSyncThread* thread : threads_)
        thread->requestInterruption();
    for (TOxSyncThread* thread : threads_)
        thread->wait();
    // Their ends, still queued for this object, go with it; what they did
    // before handing them over comes before the deletes.
    AfterLastHandOff();
    for (TOxSyncThread* thread : threads_)
        delete thread;
    threads_.clear();
}

std::vector<std::string> TOxTimeSync::DefaultTimeServerList() {
    return SplitServerList(kDefaultTimeServers);
}

void TOxTimeSync::SetActive(bool value) {
    active_ = value;
    syncTimer_.setInterval(timings_.startDelayMs);
    if (value)
        syncTimer_.start();
    else
        syncTimer_.stop();
}

int TOxTimeSync::SyncInterval() const {
    return static_cast<int>(std::lround(static_cast<double>(intervalMs_) / timings_.minuteMs));
}

void TOxTimeSync::SetSyncInterval(int minutes) {
    // A timer holds at most INT_MAX ms (about 24 days); longer is cut to that.
    const int most = std::numeric_limits<int>::max() / timings_.minuteMs;
    intervalMs_ = (minutes <= 0 ? 1 : std::min(minutes, most)) * timings_.minuteMs;
    syncTimer_.setInterval(intervalMs_);
    if (active_) syncTimer_.start();
}

void TOxTimeSync::SetTimeServerList(const std::vector<std::string>& lines) {
    const bool anyText = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find_first_not_of(" \t\r\n") != std::string::npos;
    });
    timeServerList_ = anyText ? lines : std::vector<std::string>{DefaultTimeServerList().front()};
}

void TOxTimeSync::SetGetDefault(bool value) {
    if (value) timeServerList_ = DefaultTimeServerList();
}

void TOxTimeSync::StartCycle() {
    syncTimer_.setInterval(intervalMs_);
    cycleHasResult_ = false;
    errorTimer_.start();
    const auto startAll = [this](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            if (line.find_first_not_of(" \t\r\n") != std::string::npos) StartThread(line);
    };
    if (syncSntp_) startAll(timeServerList_);
    if (syncPhp_) startAll(phpSyncList_);
}

void TOxTimeSync::StartThread(const std::string& entry) {
    auto* thread = new TOxSyncThread(this, entry, timings_);
    threads_.push_back(thread);
    thread->start();
}

void TOxTimeSync::ThreadEnded(TOxSyncThread* thread, std::optional<TDateTime> result) {
    const auto it = std::find(threads_.begin(), threads_.end(), thread);
    if (it == threads_.end()) return;
    threads_.erase(it);
    thread->wait();
    thread->deleteLater();
    if (result) HandleResult(*result);
}

void TOxTimeSync::HandleResult(TDateTime result) {
    if (closing_ || cycleHasResult_) return;
    lastSyncTime_ = result;
    if (setLocalTime_ && clockSetter_) {
        QString reason;
        // A clock that could not be set leaves the cycle without result, so a
        // later answer tries again and the error timer still runs.
        if (!clockSetter_(result, &reason)) {
            lastClockError_ = reason;
            return;
        }
    }
    // Marked before the event, so a handler that processes messages cannot
    // let a second answer of this cycle through.
    cycleHasResult_ = true;
    errorTimer_.stop();
    if (OnSync) OnSync(this, result);
}

void TOxTimeSync::ErrorTimerTick() {
    errorTimer_.stop();
    if (!closing_ && OnSyncError) OnSyncError(this);
}

} // namespace celloblip
