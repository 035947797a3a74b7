/*
 * Runs the simulated modem behind a pty: a device thread turns bytes from the terminal into
 * commands and writes the answers back, while other threads steer and inspect the same device. In
 * each turn run() fires the due timers, gathers output in outBuffer_, moves a pending reboot on,
 * then polls the pty; exchange() feeds what was read to behaviour_ and writes what is waiting. One
 * mutex guards the shared state, and it is let go only around the poll and the listener calls.
 * Control methods that may cause output end in changed(), which wakes the device thread through an
 * eventfd and the waiters through generation_.
 */
#include "modem_simulator.h"

#include "modem_behaviour.h"
#include "pty_port.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace celloblip::modemsim {
namespace {

// How often a pty without a terminal is looked at again: its master reports a
// hang-up on every poll, so it cannot simply be waited on.
constexpr int kProbeIntervalMs = 20;
constexpr std::size_t kReadChunk = 4096;
// Bounds how long one turn can hold the lock while a terminal floods the port. The size is checked
// before each read, so 16 full chunks fill it exactly, while short reads can pass it by up to 4095
// bytes.
constexpr std::size_t kMaxReadPerTurn = 64 * 1024;
// From the answer to "AT+CFUN=1,1" until the device drops its port.
constexpr auto kRebootAnswerGrace = std::chrono::milliseconds(200);

// The length check must come first, because std::equal() reads as many characters of the text as
// the prefix has. An empty prefix matches every text. The casts matter since std::toupper() is
// undefined for negative char values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    });
}

// A deadline already past gives 0, so the poll returns at once; a negative number would make it
// wait without limit. 1.2 ms ahead gives 2.
int MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    // Round up so that the timer is due when the poll returns.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

} // namespace

// The fields are set up in the order the class declares them, so linkPath_ and started_ are ready
// when the behaviour and the port are built from them.
ModemSimulator::ModemSimulator(std::string linkPath, ModemConfig config)
    : linkPath_(std::move(linkPath)), started_(Clock::now()),
      behaviour_(std::make_unique<ModemBehaviour>(std::move(config), started_)),
      port_(std::make_unique<PtyPort>(linkPath_)) {
    // Non-blocking because run() reads it after every poll, also when something else ended the
    // poll; a blocking read would then hang with the lock held.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    behaviour_->note("plugged in at " + linkPath_ + " -> " + port_->slavePath(), started_);
    // Started last, as run() uses the port, the behaviour and wakeFd_ at once.
    thread_ = std::thread([this] { run(); });
}

// The order matters: the flag is set before the wake, or the thread could go back into a poll
// without a time limit, and the port and wakeFd_ are closed only after the join because the thread
// uses both.
ModemSimulator::~ModemSimulator() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    port_.reset();
    ::close(wakeFd_);
}

// An eventfd keeps a count, so a wake that arrives between the unlock and the poll in run() still
// ends that poll, and several wakes merge into one. A write can be refused only when the count is
// full, and then it is readable anyway.
void ModemSimulator::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ModemSimulator::changed() {
    // What the modem says while no terminal listens is lost at once, so a
    // terminal that opens the port a moment later never gets it.
    if (!attached_) behaviour_->takeOutput();
    // Raised before the notify, because waitUntil() compares this number to tell a real change
    // from a chance wake-up.
    ++generation_;
    changed_.notify_all();
    wake();
}

// ---------------------------------------------------------------- device thread

void ModemSimulator::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        Clock::time_point now = Clock::now();
        // Timers fire first, then their output is collected, then the reboot is looked at, so
        // rebootStep() sees all pending output when it decides whether the port may go.
        behaviour_->advance(now);
        std::string output = behaviour_->takeOutput();
        if (attached_) outBuffer_ += output; // nobody listening: the bytes are lost
        rebootStep(now);

        // The second entry stays at -1 while there is no terminal to serve. POLLOUT is asked for
        // only with bytes waiting; a pty is nearly always writable, and the loop would otherwise
        // spin.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (port_ && attached_) {
            fds[1] = {port_->fd(), static_cast<short>(POLLIN | (outBuffer_.empty() ? 0 : POLLOUT)),
                      0};
        } else if (port_) {
            timeout = kProbeIntervalMs;
        }
        // The nearest deadline wins, and -1 stands for no limit: a probe interval of 20 with a
        // timer 5 ms away gives 5, with one 500 ms away it stays 20.
        for (const auto deadline : {behaviour_->nextDeadline(), dropAt_, replugAt_}) {
            if (!deadline) continue;
            const int untilTimer = MillisecondsUntil(*deadline, now);
            timeout = timeout < 0 ? untilTimer : std::min(timeout, untilTimer);
        }
        // Events and listener are taken out under the lock and used after it is released, so a
        // listener may call this object's getters without a deadlock.
        std::vector<std::string> events = behaviour_->takeEvents();
        const auto listener = listener_;
        ++generation_;
        changed_.notify_all();
        lock.unlock();

        if (listener)
            for (const std::string& event : events)
                listener(event);
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);

        lock.lock();
        std::uint64_t count = 0;
        // Sets the count back to zero; left readable, it would end every later poll at once.
        [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
        now = Clock::now();
        // The lock was free during the poll, so another thread may have unplugged the device or
        // plugged it in anew. The poll result is used only if it belongs to the port that is there
        // now.
        if (!port_) continue;
        if (!attached_)
            probeTerminal(now);
        else if (fds[1].fd == port_->fd())
            exchange(fds[1].revents, now);
    }
}

// The zero timeout keeps this from blocking with the lock held. A hang-up means that nobody has
// the slave open, and a failed poll is treated the same way.
void ModemSimulator::probeTerminal(Clock::time_point now) {
    pollfd probe{port_->fd(), POLLIN, 0};
    if (::poll(&probe, 1, 0) < 0 || (probe.revents & POLLHUP) != 0) return;
    attached_ = true;
    behaviour_->note("terminal opened the port", now);
    behaviour_->resumeAnswering(now); // a stalled device wakes when its port is opened again
    // What the terminal wrote before this probe noticed it is read in the same turn. The probe did
    // not ask for POLLOUT, so answers leave in the next turn.
    exchange(probe.revents, now);
}

// Reading comes before the hang-up check, so the last command of a terminal that writes and closes
// at once still counts as received.
void ModemSimulator::exchange(short revents, Clock::time_point now) {
    if ((revents & POLLIN) != 0) {
        std::string input;
        char buffer[kReadChunk];
        while (input.size() < kMaxReadPerTurn) {
            const ssize_t got = ::read(port_->fd(), buffer, sizeof buffer);
            if (got <= 0) break;
            input.append(buffer, static_cast<std::size_t>(got));
        }
        if (!input.empty()) behaviour_->receive(input, now);
        // onRadio() asks for this only for a device that leaves the bus; with restartsOnLine it
        // schedules restartOnLine() instead and the port stays.
        if (behaviour_->takeRebootRequest()) dropAt_ = now + kRebootAnswerGrace;
    }
    if ((revents & POLLHUP) != 0) {
        detach(now);
        return;
    }
    if ((revents & POLLOUT) != 0 && !outBuffer_.empty()) {
        // The pty may take only part of the buffer; the rest stays at the front for the next
        // POLLOUT. EIO means the terminal side is gone, while other errors leave the bytes for a
        // later turn.
        const ssize_t put = ::write(port_->fd(), outBuffer_.data(), outBuffer_.size());
        if (put > 0)
            outBuffer_.erase(0, static_cast<std::size_t>(put));
        else if (put < 0 && errno == EIO)
            detach(now);
    }
}

// The port itself stays, so run() goes back to probing it. Unsent bytes are dropped, or the next
// terminal would begin with the tail of an old answer.
void ModemSimulator::detach(Clock::time_point now) {
    attached_ = false;
    outBuffer_.clear();
    behaviour_->note("terminal closed the port", now);
}

void ModemSimulator::rebootStep(Clock::time_point now) {
    // The answer is written, and the terminal has a moment to read it before
    // the pty goes (bytes still in a pty whose master closes are lost).
    if (dropAt_ && *dropAt_ <= now && !outBuffer_.empty() && attached_)
        dropAt_ = now + std::chrono::milliseconds(20);
    // With a reboot asked at 0 ms and a rebootDelay of 3000 ms, the port goes at 200 ms and
    // returns at 3200 ms. If output is still waiting at 200 ms, the next look is at 220 ms. A
    // delay of zero plugs in again within this same call.
    if (dropAt_ && *dropAt_ <= now) {
        dropAt_.reset();
        port_.reset();
        attached_ = false;
        outBuffer_.clear();
        behaviour_->powerUp(now);
        behaviour_->note("reboot: port gone", now);
        replugAt_ = now + behaviour_->config().rebootDelay;
        changed();
    }
    if (replugAt_ && *replugAt_ <= now) {
        replugAt_.reset();
        const std::string next = behaviour_->config().rebootLinkPath;
        // An exception leaving the thread function would end the whole program. After a failure
        // replugAt_ is already cleared, so the device stays unplugged until replug() is called.
        try {
            plugIn(next.empty() ? linkPath_ : next, now);
        } catch (const std::exception& error) {
            behaviour_->note(std::string("reboot: cannot plug in: ") + error.what(), now);
        }
        changed();
    }
}

// The caller holds mutex_. The new path is kept in linkPath_, so a later replug() without a path
// returns to the place used last.
void ModemSimulator::plugIn(std::string linkPath, Clock::time_point now) {
    auto port = std::make_unique<PtyPort>(linkPath); // throws before anything changes
    linkPath_ = std::move(linkPath);
    port_ = std::move(port);
    behaviour_->powerUp(now);
    behaviour_->note("plugged in at " + linkPath_ + " -> " + port_->slavePath(), now);
    behaviour_->startBoot(now);
}

// ---------------------------------------------------------------- the device

std::string ModemSimulator::slavePath() const {
    std::lock_guard lock(mutex_);
    return port_ ? port_->slavePath() : std::string();
}

void ModemSimulator::unplug() {
    std::lock_guard lock(mutex_);
    // Cleared before the port check: in the middle of a reboot the port is already gone, and an
    // unplug must still cancel its return.
    replugAt_.reset();
    dropAt_.reset();
    if (!port_) return;
    port_.reset();
    attached_ = false;
    outBuffer_.clear();
    const Clock::time_point now = Clock::now();
    behaviour_->powerUp(now); // switched off: nothing volatile survives
    behaviour_->note("unplugged", now);
    changed();
}

void ModemSimulator::replug() {
    std::lock_guard lock(mutex_);
    if (port_) return;
    // Otherwise a reboot under way would plug the device in a second time.
    replugAt_.reset();
    plugIn(linkPath_, Clock::now());
    changed();
}

void ModemSimulator::replug(std::string linkPath) {
    // unplug() takes the mutex itself, so it has to run before the lock below; the mutex is not
    // recursive.
    unplug();
    std::lock_guard lock(mutex_);
    replugAt_.reset();
    plugIn(std::move(linkPath), Clock::now());
    changed();
}

std::string ModemSimulator::linkPath() const {
    std::lock_guard lock(mutex_);
    return linkPath_;
}

bool ModemSimulator::plugged() const {
    std::lock_guard lock(mutex_);
    return port_ != nullptr;
}

bool ModemSimulator::terminalAttached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

// ---------------------------------------------------------------- control

bool ModemSimulator::incomingCall(std::string number, std::optional<ClipTiming> clip) {
    std::lock_guard lock(mutex_);
    if (!port_) return false;
    const bool started = behaviour_->incomingCall(std::move(number), Clock::now(), clip);
    changed();
    return started;
}

bool ModemSimulator::restart(RestartKind kind) {
    std::lock_guard lock(mutex_);
    if (!port_) return false;
    const Clock::time_point now = Clock::now();
    // Own follows the configuration; otherwise only Line keeps the port, and any other kind takes
    // the device off the bus.
    const bool onLine =
        kind == RestartKind::Own ? behaviour_->config().restartsOnLine : kind == RestartKind::Line;
    if (onLine) {
        behaviour_->restartOnLine(now);
    } else {
        behaviour_->note("restarts: off the bus", now);
        outBuffer_.clear(); // a device that falls off the bus says nothing more
        // Due at once, without the grace that follows "AT+CFUN=1,1". Bytes left in outBuffer_
        // would have made rebootStep() put it off in steps of 20 ms.
        dropAt_ = now;
    }
    changed();
    return true;
}

// Changes only how later commands are answered, so there is nothing to send now and the device
// thread is not woken; failCommand() works the same way.
void ModemSimulator::addExtraLine(std::string prefix, std::string line) {
    std::lock_guard lock(mutex_);
    behaviour_->addExtraLine(std::move(prefix), std::move(line));
}

void ModemSimulator::clearExtraLines() {
    std::lock_guard lock(mutex_);
    behaviour_->clearExtraLines();
}

bool ModemSimulator::setEntryFault(Memory memory, int index, EntryFault fault, bool once) {
    std::lock_guard lock(mutex_);
    return behaviour_->setEntryFault(memory, index, fault, once);
}

void ModemSimulator::sayNoise(int rounds) {
    std::lock_guard lock(mutex_);
    behaviour_->sayNoise(rounds, Clock::now());
    changed();
}

bool ModemSimulator::booting() const {
    std::lock_guard lock(mutex_);
    return behaviour_->booting();
}

bool ModemSimulator::remoteAnswer() {
    std::lock_guard lock(mutex_);
    const bool answered = behaviour_->remoteAnswer(Clock::now());
    changed();
    return answered;
}

bool ModemSimulator::remoteHangUp() {
    std::lock_guard lock(mutex_);
    const bool ended = behaviour_->remoteHangUp(Clock::now());
    changed();
    return ended;
}

Delivery ModemSimulator::injectSms(std::string_view pduHex, std::optional<Memory> memory) {
    std::lock_guard lock(mutex_);
    const Delivery delivery = behaviour_->injectSms(pduHex, memory, Clock::now());
    changed();
    return delivery;
}

// Each part takes the lock on its own, so other threads can act between two parts. If one throws,
// the parts before it stay delivered, but their results do not reach the caller.
std::vector<Delivery> ModemSimulator::injectSms(const std::vector<std::string>& parts) {
    std::vector<Delivery> deliveries;
    for (const std::string& part : parts)
        deliveries.push_back(injectSms(part));
    return deliveries;
}

Delivery ModemSimulator::injectStatusReport(std::string_view pduHex) {
    std::lock_guard lock(mutex_);
    const Delivery delivery = behaviour_->injectStatusReport(pduHex, Clock::now());
    changed();
    return delivery;
}

std::optional<int> ModemSimulator::storeSms(Memory memory, std::string_view pduHex,
                                            SmsStatus status) {
    std::lock_guard lock(mutex_);
    const std::optional<int> index = behaviour_->storeSms(memory, pduHex, status);
    changed();
    return index;
}

void ModemSimulator::writeRaw(std::string bytes) {
    std::lock_guard lock(mutex_);
    behaviour_->writeRaw(std::move(bytes), Clock::now());
    changed();
}

void ModemSimulator::failCommand(std::string prefix, Failure failure) {
    std::lock_guard lock(mutex_);
    behaviour_->addFailure(std::move(prefix), failure);
}

void ModemSimulator::clearFailures() {
    std::lock_guard lock(mutex_);
    behaviour_->clearFailures();
}

void ModemSimulator::loseRegistration(Registration as) {
    std::lock_guard lock(mutex_);
    // A loss also forgets an earlier radio-off: after "AT+CFUN=0", a loss and "AT+CFUN=1" the loss
    // remains, and it takes another off and on to end it.
    behaviour_->loseRegistration(as, Clock::now());
    changed();
}

void ModemSimulator::stopAnswering() {
    std::lock_guard lock(mutex_);
    behaviour_->stopAnswering(Clock::now());
    changed();
}

void ModemSimulator::resumeAnswering() {
    std::lock_guard lock(mutex_);
    behaviour_->resumeAnswering(Clock::now());
    changed();
}

bool ModemSimulator::answering() const {
    std::lock_guard lock(mutex_);
    return behaviour_->answering();
}

Registration ModemSimulator::registration() const {
    std::lock_guard lock(mutex_);
    // Any radio mode but 1 gives NotRegistered; with the radio on, a loss takes precedence over
    // config.registration.
    return behaviour_->registration();
}

int ModemSimulator::radioMode() const {
    std::lock_guard lock(mutex_);
    return behaviour_->radioMode();
}

void ModemSimulator::updateConfig(const std::function<void(ModemConfig&)>& change) {
    std::lock_guard lock(mutex_);
    // Runs under the lock, so the callback must work on the reference it gets and not call this
    // object's methods, which would deadlock.
    change(behaviour_->config());
    behaviour_->applyConfig(Clock::now());
    changed();
}

// A turn already under way still calls its copy of the old listener, so whatever that one refers
// to must outlive this call.
void ModemSimulator::setEventListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// ---------------------------------------------------------------- read back

ModemConfig ModemSimulator::config() const {
    // Handed out as a copy, like the other read-backs, because the device thread may change the
    // original as soon as the lock is released.
    std::lock_guard lock(mutex_);
    return behaviour_->config();
}

CallState ModemSimulator::callState() const {
    std::lock_guard lock(mutex_);
    return behaviour_->callState();
}

bool ModemSimulator::echo() const {
    std::lock_guard lock(mutex_);
    return behaviour_->echo();
}

std::vector<int> ModemSimulator::cnmi() const {
    std::lock_guard lock(mutex_);
    return behaviour_->cnmi();
}

bool ModemSimulator::indicatorEvents() const {
    std::lock_guard lock(mutex_);
    return behaviour_->indicatorEvents();
}

bool ModemSimulator::callerIdentification() const {
    std::lock_guard lock(mutex_);
    return behaviour_->callerIdentification();
}

int ModemSimulator::keepLink() const {
    std::lock_guard lock(mutex_);
    return behaviour_->keepLink();
}

SimCard ModemSimulator::sim() const {
    std::lock_guard lock(mutex_);
    return behaviour_->sim();
}

std::vector<StoredSms> ModemSimulator::storedMessages(Memory memory) const {
    std::lock_guard lock(mutex_);
    return behaviour_->storedMessages(memory);
}

std::vector<ReceivedEntry> ModemSimulator::received() const {
    std::lock_guard lock(mutex_);
    return behaviour_->received();
}

std::vector<std::string> ModemSimulator::receivedCommands() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> commands;
    for (const ReceivedEntry& entry : behaviour_->received())
        if (entry.kind == ReceivedEntry::Kind::Command) commands.push_back(entry.text);
    return commands;
}

// Counts over everything received so far: "AT+CSQ" matches "at+csq" and also "AT+CSQ=?".
std::size_t ModemSimulator::commandCount(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    const auto& entries = behaviour_->received();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [prefix](const ReceivedEntry& entry) {
            return entry.kind == ReceivedEntry::Kind::Command &&
                   StartsWithNoCase(entry.text, prefix);
        }));
}

std::vector<SentPdu> ModemSimulator::sentPdus() const {
    std::lock_guard lock(mutex_);
    return behaviour_->sentPdus();
}

std::string ModemSimulator::transcript() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : behaviour_->transcript())
        text += line + "\n";
    return text;
}

// ---------------------------------------------------------------- waits

bool ModemSimulator::waitUntil(const std::function<bool()>& condition, Milliseconds timeout) const {
    // Fixed once, so wake-ups that do not meet the condition do not extend the timeout.
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Noted before the condition is tried without the lock, which the getters inside it need.
        // If it reads 7 and the device thread makes it 8 meanwhile, the wait below returns at once
        // and the condition is tried again; otherwise that change would be missed.
        const std::uint64_t seen = generation_;
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
            lock.unlock();
            // One last try, for a condition that has come true by the deadline.
            return condition();
        }
    }
}

bool ModemSimulator::waitForCommand(std::string_view prefix, Milliseconds timeout,
                                    std::size_t count) const {
    // Commands received before the call count too, and a count of 0 is met at once.
    return waitUntil([&] { return commandCount(prefix) >= count; }, timeout);
}

bool ModemSimulator::waitForSentPdus(std::size_t count, Milliseconds timeout) const {
    return waitUntil([&] { return sentPdus().size() >= count; }, timeout);
}

bool ModemSimulator::waitForCallState(CallState state, Milliseconds timeout) const {
    // Compares the state at the moment of each check, so one that is left again before this thread
    // gets to look goes by unnoticed.
    return waitUntil([&] { return callState() == state; }, timeout);
}

bool ModemSimulator::waitForTerminal(bool attached, Milliseconds timeout) const {
    return waitUntil([&] { return terminalAttached() == attached; }, timeout);
}

} // namespace celloblip::modemsim
