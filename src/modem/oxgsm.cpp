/*
 * Runs the main-thread side of one GSM device: it keeps the settings, starts and winds down a
 * worker thread, and turns what the worker reports into events. Commands reach the worker through
 * its CommandQueue, while connect, disconnect and stop requests are flags set before a WakeUp
 * call. Results come back through the Do... methods, which mostly store the new state first and
 * then raise the event, so a handler reads current values. Activation must come before connecting,
 * because SetConnected needs a worker. Two timers drive the rest: CheckTick queues polls while
 * connected, and AutoConnectTick asks for a new connection after a loss.
 */
#include "oxgsm.h"
#include "kept_file.h"

#include "cp1250.h"
#include "datetime_text.h"
#include "oxgsm_thread.h"
#include "text_lines.h"

#include <QCoreApplication>
#include <QUuid>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

namespace celloblip {

namespace {

// A function-local static is built at its first use, so the hook can be set even while other
// static objects are still being initialised.
std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

// Read or replace the returned hook only while holding HookMutex.
MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

// The order matters: the constructor also takes the first entry as ResetCMD. AT+CMGF=0 selects PDU
// mode, and ATE0 stops the device echoing commands back.
const StringList kDefaultInitStrings = {"AT&F", "ATE0", "AT+CMGF=0", "AT+CNMI=2,2,0,1,1",
                                        "AT+CLIP=1"};

// Changes ASCII letters only and keeps the length. Bytes above 127, such as accented letters in
// code page 1250, stay as they are, so a comparison still tells their case apart.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(HookMutex());
    Hook() = std::move(hook);
}

void ShowHostMessage(const std::string& text) {
    MessageBoxHook hook;
    {
        // The hook is copied under the lock and called after its release. A modal box can stay
        // open for long, and a hook that itself calls SetMessageBoxHook would deadlock on this
        // non-recursive mutex.
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    if (hook) hook(text);
}

namespace {

// Commands whose reply may take long: a listing of a full memory, a search of
// the networks around.
constexpr const char* kLongCommands[] = {"AT+CMGL", "AT+COPS"};
constexpr int kLongCommandLimitMs = 35000;

} // namespace

// CheckTick also searches the queued text for these two strings, so that a poll still waiting is
// not queued twice.
const char* const kNetworkPoll = "AT+CREG?";
const char* const kSetupPoll = "AT+CNMI?";

// Fills in what the worker needs to recognise the reply and to limit the wait. For "AT+CMGL=4" the
// "=" is at index 7, so five characters from index 2 give "+CMGL" and the expected start is
// "+CMGL:"; the time limit becomes 35000 ms. A command without "AT+" gets no expected start.
QueuedCommand MakeCommand(std::string command, CommandPriority priority, bool tolerant,
                          SmsStore memory) {
    QueuedCommand queued;
    queued.priority = priority;
    queued.tolerant = tolerant;
    queued.memory = memory;
    // An extended command's reply lines start with its name and a colon
    // ("AT+CSQ" -> "+CSQ:").
    if (StartsWith(command, "AT+")) {
        const std::size_t end = command.find_first_of("=?", 3);
        // Without "=" or "?" the position is npos, which is passed on unchanged and takes the rest
        // of the command.
        queued.expected.push_back(command.substr(2, end == std::string::npos ? end : end - 2) +
                                  ":");
    }
    // Matching by prefix covers each form of the command, so "AT+COPS?" gets the long limit as
    // well as "AT+COPS=?".
    for (const char* name : kLongCommands)
        if (StartsWith(command, name)) queued.timeLimitMs = kLongCommandLimitMs;
    // Moved last, because the checks above still read the text.
    queued.command = std::move(command);
    return queued;
}

std::string QueueText(const CommandQueueT& queue) {
    std::string text;
    for (const auto& entry : queue.Snapshot())
        text += entry.command + "\r\n";
    return text;
}

// CheckTimer runs from construction on, and its first tick changes the 800 ms to the configured
// interval. The other two timers are only prepared here; AutoConnectTimer starts when a connection
// or a worker is lost.
TOxGSM::TOxGSM(QObject* owner) : QObject(owner) {
    InstallPduMessageRouting();
    AppDir = QCoreApplication::applicationDirPath().toStdString() + "/";
    InitStrings_.set(kDefaultInitStrings);
    ResetCMD_.set(kDefaultInitStrings.front());
    TPhone phone;
    phone.Owner = this;
    Phone_.set(phone);

    AutoConnectTimer.setInterval(ACTimerInterval());
    connect(&AutoConnectTimer, &QTimer::timeout, this, &TOxGSM::AutoConnectTick);
    CheckTimer.setInterval(800);
    connect(&CheckTimer, &QTimer::timeout, this, &TOxGSM::CheckTick);
    CheckTimer.start();
    SearchTimer.setInterval(500);
    connect(&SearchTimer, &QTimer::timeout, this, &TOxGSM::SearchTick);
    RefreshPortList();
}

TOxGSM::~TOxGSM() {
    AutoConnectTimer.stop();
    CheckTimer.stop();
    SearchTimer.stop();
    disconnect(&AutoConnectTimer, nullptr, this, nullptr);
    disconnect(&CheckTimer, nullptr, this, nullptr);
    disconnect(&SearchTimer, nullptr, this, nullptr);
    // An abandoned worker still reads our settings until its blocking call
    // returns; it gives up at once after that, so this wait is short.
    for (const auto& worker : AbandonedWorkers) {
        // The QPointer turns null once the event loop has freed a worker that ended earlier.
        if (!worker) continue;
        // The wait has to come before the delete, since destroying a QThread that still runs
        // aborts the program.
        worker->wait();
        delete worker.data();
    }
}

TOxGSMThread* TOxGSM::CurrentWorker() const {
    return Worker.data();
}

std::string TOxGSM::NewInstanceName() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
}

// The explicit number wins, then the object name, then the instance name. The object name must be
// exactly "oxgsm" and one digit, so "OxGSM2" gives 2 while "OxGSM12" falls through. Of the
// instance name only the last character counts: "Cello12" gives 2.
int TOxGSM::Slot() const {
    if (const int slot = Slot_.get(); slot > 0) return slot;
    const QString name = objectName();
    if (name.size() == 6 && name.startsWith(QStringLiteral("oxgsm"), Qt::CaseInsensitive) &&
        name.back().isDigit())
        return name.back().digitValue();
    const std::string instance = InstanceName();
    // The cast is needed because isdigit is undefined for negative values, which a plain char may
    // hold for bytes above 127.
    if (!instance.empty() && std::isdigit(static_cast<unsigned char>(instance.back())))
        return instance.back() - '0';
    return 0;
}

// --- Property rules ---

void TOxGSM::SetInstanceName(std::string value) {
    // Setting the present value again does nothing, even when it is blank. Any other blank value
    // is replaced by a new unique name after the message.
    if (value == InstanceName()) return;
    if (!Trim(value).empty()) {
        InstanceName_.set(std::move(value));
        return;
    }
    ShowHostMessage("Instance unique NAME must be set!");
    InstanceName_.set(NewInstanceName());
}

void TOxGSM::SetInitStrings(const StringList& value) {
    // The list is never left blank: such a value becomes the single command "AT". Otherwise
    // joining and splitting again turns an entry with a line break inside into separate entries.
    if (Trim(JoinLines(value)).empty())
        InitStrings_.set({"AT"});
    else
        InitStrings_.set(SplitLines(JoinLines(value)));
}

void TOxGSM::SetPrefixForCountry(std::string value) {
    if (value == PrefixForCountry()) return;
    // A value that is blank or does not begin with "+" is dropped without a message, and the old
    // prefix stays. A leading space is enough to have it refused. Numbers stored earlier are not
    // converted to the new prefix.
    if (!Trim(value).empty() && value.front() == '+') PrefixForCountry_.set(std::move(value));
}

void TOxGSM::SetOwnPhoneNumber(std::string value) {
    if (value == OwnPhoneNumber()) return;
    OwnPhoneNumber_.set(NormalizeNumber(PrefixForCountry(), value));
}

void TOxGSM::SetSMSNumber(std::string value) {
    SMSNumber_.set(NormalizeNumber(PrefixForCountry(), value));
}

void TOxGSM::SetATTimeout(int value) {
    // The range is in milliseconds. A value outside it does not leave the old setting in place but
    // sets 1000, so 499 and 3001 both end as 1000.
    if (value >= 500 && value <= 3000) {
        ATTimeout_.set(value);
        return;
    }
    ShowHostMessage(Utf8ToCp1250("Możliwe wartości to: 500..3000  [default = 1000]"));
    ATTimeout_.set(1000);
}

// The value is in seconds and the timer counts milliseconds, so 5 becomes 5000. The property and
// the timer are changed together, also when a refused value falls back to 5.
void TOxGSM::SetCheckInterval(int value) {
    if (value >= 1 && value <= 1000) {
        CheckInterval_.set(value);
        CheckTimer.setInterval(value * 1000);
        return;
    }
    ShowHostMessage(Utf8ToCp1250("Możliwe wartości to: 1..1000 s"));
    CheckInterval_.set(5);
    CheckTimer.setInterval(5000);
}

// The 200 ms last for one tick, as CheckTick puts the configured interval back.
void TOxGSM::SetCheckPwrSig(bool value) {
    if (value == CheckPwrSig()) return;
    CheckPwrSig_.set(value);
    if (value) CheckTimer.setInterval(200); // poll soon
}

void TOxGSM::SetSMSMergeMax(int value) {
    // The smallest limit is 2; 1, 0 and negative values are raised to it.
    SMSMergeMax_.set(value > 1 ? value : 2);
}

// Setting it cancels a reconnection already scheduled. Clearing it does not start the timer again.
void TOxGSM::SetHardModemStop(bool value) {
    if (value == HardModemStop()) return;
    HardModemStop_.set(value);
    if (value) AutoConnectTimer.stop();
}

// An illegal character clears the separator to '\0', while one equal to the stop separator leaves
// the old value in place. Setting '\0' is therefore refused while the stop separator is '\0' too.
void TOxGSM::SetRecipientSepStart(char value) {
    if (value == ' ' || value == '.') {
        ShowHostMessage("Illegal character as StartSeparator - SPACE or DOT");
        RecipientSepStart_.set('\0');
    } else if (value == RecipientSepStop()) {
        ShowHostMessage("StartSeparator can't be the same as StopSeparator");
    } else {
        RecipientSepStart_.set(value);
    }
}

// Mirrors SetRecipientSepStart, except that a dot is allowed here, being the default stop
// separator.
void TOxGSM::SetRecipientSepStop(char value) {
    if (value == ' ') {
        ShowHostMessage("Illegal character as StopSeparator - SPACE");
        RecipientSepStop_.set('\0');
    } else if (value == RecipientSepStart()) {
        ShowHostMessage("StopSeparator can't be the same as StartSeparator");
    } else {
        RecipientSepStop_.set(value);
    }
}

void TOxGSM::SetPhoneBook(const StringList&) {
    ShowHostMessage("PhoneBook - ReadOnly property!");
}

void TOxGSM::SetTxMessageParts(const StringList&) {
    ShowHostMessage("TxMessageParts - ReadOnly property!");
}

void TOxGSM::SetATCommand(const std::string& value) {
    if (!Active()) {
        ShowHostMessage(Utf8ToCp1250("Nie można wysłać polecenia AT (brak włączonej usługi GSM)"));
        return;
    }
    if (!Connected()) {
        ShowHostMessage(
            Utf8ToCp1250("Nie można wysłać polecenia AT (brak połączenia z Modemem GSM)"));
        return;
    }
    if (auto* worker = CurrentWorker())
        worker->CommandQueue.Append(MakeCommand(value, CommandPriority::Command, true));
}

void TOxGSM::ListStoredSms() {
    TOxGSMThread* worker = CurrentWorker();
    if (!Connected() || !Active() || !worker || DisableIncomingSMS()) return;
    // In PDU mode 4 lists all messages and 0 only the received unread ones. Listing all is meant
    // for devices emptied after reading; otherwise old messages would be reported again each time.
    const std::string listing = DeleteSMSafterRead() ? "AT+CMGL=4" : "AT+CMGL=0";
    for (const SmsStore memory : {SmsStore::SM, SmsStore::ME}) {
        // The memory must be selected before it is listed, so the two commands are queued in this
        // order for each memory. The listing also carries the memory it belongs to.
        worker->CommandQueue.Append(
            MakeCommand(memory == SmsStore::SM ? "AT+CPMS=\"SM\"" : "AT+CPMS=\"ME\"",
                        CommandPriority::Command, true));
        worker->CommandQueue.Append(MakeCommand(listing, CommandPriority::Command, true, memory));
    }
}

int TOxGSM::CommandQueueCount() const {
    auto* worker = CurrentWorker();
    return worker ? static_cast<int>(worker->CommandQueue.Count()) : 0;
}

int TOxGSM::SendQueueCount() const {
    auto* worker = CurrentWorker();
    return worker ? static_cast<int>(worker->SendQueue.Count()) : KeptQueue.Count();
}

// --- Lifecycle ---

void TOxGSM::SetActive(bool value) {
    // Everything the worker may read is set before start(): the request flags, the handled-event
    // flags and the kept parts. Worker and Active are set before OnGSMActivate, so its handler
    // sees an active device whose thread is not yet running.
    if (value) {
        if (CurrentWorker()) return;
        RefNumber_.set(LoadReferenceNumber());
        auto* worker = new TOxGSMThread(this);
        Worker = worker;
        Active_.set(true);
        DoNotify(OnGSMActivate);
        LastMessage_.set("OK");
        worker->ConnectRequest = TOxGSMThread::None;
        worker->StopRequest = false;
        RefreshHandledEvents();
        TakeKeptParts(worker);
        // The worker's last act hands its end to WorkerTerminated.
        worker->start();
        return;
    }
    // Drops a restart that WorkerTerminated has scheduled, so that AutoConnectTick does not bring
    // back a device just switched off.
    RestartWorker = false;
    if (auto* worker = CurrentWorker()) {
        // The flag is set before the wake-up, so the worker finds it when it looks.
        worker->StopRequest = true;
        worker->WakeUp();
        // Keep serving the worker's calls to the main thread while it winds down.
        for (int round = 0; round < StopWaitRounds && Active(); ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Active is tested again before the worker is touched, because the events just
            // processed may have run WorkerTerminated, which schedules the object for deletion.
            // Once the thread has ended, the calls it posted are delivered here, and that is what
            // ends the loop.
            if (Active() && worker->wait(10)) {
                QCoreApplication::sendPostedEvents(this);
                QCoreApplication::processEvents();
            }
        }
        if (Active()) AbandonWorker();
    }
    // Lets a later activation reconnect by itself, which DoDisconnected refuses while this is set.
    UserDisconnect.set(false);
}

void TOxGSM::RequestStop() {
    if (auto* worker = CurrentWorker()) {
        worker->StopRequest = true;
        worker->WakeUp();
    }
}

// A worker stuck in a blocking call is left to end on its own instead of
// being killed; the component can be activated again at once.
void TOxGSM::AbandonWorker() {
    TOxGSMThread* worker = CurrentWorker();
    if (!worker) return;
    worker->Abandoned = true;
    // Kept so that the destructor can wait for the thread, which may still use this object.
    AbandonedWorkers.push_back(worker);
    // Clearing the pointer lets SetActive(true) create a new worker at once, and lets
    // WorkerTerminated recognise this one when it ends late.
    Worker = nullptr;
    Active_.set(false);
    Connected_.set(false);
    LastMessage_.set("GSMThread STOP TIMEOUT [" + ComPort() +
                     "] : the worker did not end in 30 s and was abandoned; it ends by itself "
                     "when the device call it waits for returns");
    ReportMessage();
    DoNotify(OnGSMDeActivate);
}

// Handed over by the worker as the last act of its thread; the object is
// freed once that thread is gone, from the event loop.
void TOxGSM::WorkerTerminated(TOxGSMThread* worker) {
    // The worker hands this over while its thread is still finishing, so the wait makes sure that
    // the thread is gone before the object is deleted.
    worker->wait();
    worker->deleteLater();
    if (worker != CurrentWorker()) return; // an abandoned worker ended late
    Worker = nullptr;
    Active_.set(false);
    Connected_.set(false);
    DoNotify(OnGSMDeActivate);
    // An unattended device must not stay dead after one unforeseen error: its
    // report is out, and the reconnection starts a fresh worker.
    if (worker->EndedByError && AutoConnect() && !UserDisconnect.get() && !NeverConnected()) {
        RestartWorker = true;
        AutoConnectTimer.setInterval(ACTimerInterval());
        AutoConnectTimer.start();
    }
}

// Only places a request: Connected turns true later in DoLinkUp and false in DoDisconnected.
// Without an active worker nothing is requested.
void TOxGSM::SetConnected(bool value) {
    if (!Active()) {
        ShowHostMessage(Utf8ToCp1250("Nie włączona usługa GSM dla portu: ") + ComPort());
        return;
    }
    TOxGSMThread* worker = CurrentWorker();
    if (!worker) return;
    if (value) {
        if (Connected()) return;
        // Commands left from an earlier connection must not go to the new one. Port and speed are
        // handed over before the request, so the worker finds them on waking.
        worker->CommandQueue.Clear();
        worker->PortName.set(ComPort());
        worker->BaudText.set(BaudRate());
        worker->ConnectRequest = TOxGSMThread::Connect;
        worker->WakeUp();
        UserDisconnect.set(false);
        AutoConnectTries = 0;
        if (CheckPwrSig()) {
            CheckTimer.setInterval(500);
            CheckTimer.start();
        }
        return;
    }
    // Set even when not connected, so that neither DoDisconnected nor WorkerTerminated schedules a
    // reconnection.
    UserDisconnect.set(true);
    if (Connected()) {
        worker->ConnectRequest = TOxGSMThread::Disconnect;
        worker->WakeUp();
    }
}

// The worker reads these atomic copies instead of the std::function members, which the main thread
// may replace at any moment.
void TOxGSM::RefreshHandledEvents() {
    HandlesAfterComRx_ = static_cast<bool>(OnAfterComRx);
    HandlesSignalPower_ = static_cast<bool>(OnCheckSignalPower);
    HandlesSendProgress_ = static_cast<bool>(OnSendProgress);
}

void TOxGSM::DoConnecting(const TCapabilityTable& caps) {
    Caps_.set(caps);
    DoNotify(OnConnecting);
}

// Marks the device usable without raising OnConnected, which is left to DoConnected. Clearing
// NeverConnected is what permits automatic reconnection from now on.
void TOxGSM::DoLinkUp(const TCapabilityTable& caps) {
    Caps_.set(caps);
    ConnectFailure_.set({});
    Connected_.set(true);
    NeverConnected_.set(false);
}

void TOxGSM::DoConnectFailure(const TConnectFailure& failure) {
    ConnectFailure_.set(failure);
    DoNotify(OnConnectFailure);
}

DeviceHealth TOxGSM::Health() const {
    return Health_.get();
}

// Each problem has its own slot, and the active one with the lowest enum value becomes the health,
// so the enum order is the order of urgency. With problems 1 and 3 active, health shows 1; ending
// 3 raises nothing, while ending 1 makes 3 the health and raises the event.
void TOxGSM::DoProblem(DeviceProblem problem, bool active, const std::string& cause) {
    auto& slot = Problems.at(static_cast<std::size_t>(problem));
    if (active)
        slot = cause;
    else
        slot.reset();
    DeviceHealth health;
    for (std::size_t i = 0; i < Problems.size() && !health.problem; ++i) {
        if (!Problems[i]) continue;
        health.problem = static_cast<DeviceProblem>(i);
        health.cause = *Problems[i];
    }
    if (health == Health_.get()) return;
    Health_.set(health);
    if (OnHealthChange) OnHealthChange(this, health);
}

bool TOxGSM::NetworkDown() const {
    return Problems[static_cast<std::size_t>(DeviceProblem::NotRegistered)] ||
           Problems[static_cast<std::size_t>(DeviceProblem::NoSignal)];
}

void TOxGSM::ClearProblems() {
    // Problems end one at a time through DoProblem, so with two active a handler first sees the
    // second take over and then a fine device.
    for (std::size_t i = 0; i < Problems.size(); ++i)
        if (Problems[i]) DoProblem(static_cast<DeviceProblem>(i), false);
}

void TOxGSM::DoPhoneRead(const TPhone& phone, int simCapacity, int phoneCapacity) {
    // Owner is set on a copy, so that the stored data point to this component whatever the worker
    // passed.
    TPhone kept = phone;
    kept.Owner = this;
    Phone_.set(kept);
    SMSSIMCapacity_.set(simCapacity);
    SMSPhoneCapacity_.set(phoneCapacity);
}

// Entries are added to those already in the book, so a long book can arrive in several calls; the
// event comes with the last one.
void TOxGSM::DoPhoneBookLines(const StringList& entries, bool done) {
    PhoneBook_.update(
        [&](StringList& book) { book.insert(book.end(), entries.begin(), entries.end()); });
    if (done) DoNotify(OnGetPhoneBook);
}

void TOxGSM::DoConnected() {
    if (Searching()) ReportSearchFound();
    DoNotify(OnConnected);
}

// The reconnection is scheduled before OnDisconnected is raised, so a handler that sets
// HardModemStop can still cancel it.
void TOxGSM::DoDisconnected() {
    Connected_.set(false);
    ClearProblems();
    if (AutoConnect() && !UserDisconnect.get()) {
        AutoConnectTimer.setInterval(ACTimerInterval());
        AutoConnectTimer.start();
    }
    if (Searching()) SearchNextPort();
    DoNotify(OnDisconnected);
}

// --- Timers ---

void TOxGSM::CheckTick() {
    RefreshHandledEvents();
    // Set again at every tick, because the constructor, SetCheckPwrSig and SetConnected shorten
    // the interval for a single early poll.
    CheckTimer.setInterval(CheckInterval() * 1000);
    TOxGSMThread* worker = CurrentWorker();
    // Parts held for want of a network leave the polls going: they tell
    // when it is back.
    if (!Connected() || !Active() || !CheckPwrSig() || !worker ||
        (!worker->SendQueue.Empty() && !NetworkDown()))
        return;
    const TCapabilityTable caps = Caps_.get();
    // Polls are queued at background priority, and each one below is skipped while the same
    // command still waits, so a slow device does not pile them up.
    auto poll = [worker](const std::string& command, bool tolerant = false) {
        worker->CommandQueue.Append(MakeCommand(command, CommandPriority::Background, tolerant));
    };
    // A device that knows no "AT+CREG?" is not asked again on this connection.
    if (!worker->NetworkPollRefused && !Contains(QueueText(worker->CommandQueue), kNetworkPoll))
        poll(kNetworkPoll, true);
    // Nor one that knows no "AT+CNMI?"; without indications set there is
    // nothing to lose.
    if (AutoModemINIT() && caps.CapCNMI.Usable && !DisableIncomingSMS() &&
        !worker->SetupPollRefused && !Contains(QueueText(worker->CommandQueue), kSetupPoll))
        poll(kSetupPoll, true);
    if (!Contains(QueueText(worker->CommandQueue), caps.CapCBC.Command) && CanCheckPower())
        poll(caps.CapCBC.Command);
    if (!Contains(QueueText(worker->CommandQueue), caps.CapCSQ.Command)) {
        if (CanCheckSignal())
            poll(caps.CapCSQ.Command);
        else if (worker->CommandQueue.Empty())
            poll("AT");
    }
}

// Makes one request per start of the timer and then stops it; DoDisconnected or WorkerTerminated
// starts it again. While AutoConnect is off the timer goes on ticking, so switching it on works at
// the next tick.
void TOxGSM::AutoConnectTick() {
    if (!AutoConnect()) return;
    if (HardModemStop() || NeverConnected()) {
        AutoConnectTimer.stop();
        return;
    }
    if (AutoConnectCNT() <= 0)
        AutoConnectTries = 0;
    else
        ++AutoConnectTries;
    // A count of 0 means no limit. With 3, the first two ticks ask for a connection and the third
    // gives up and resets the counter.
    if (AutoConnectCNT() != 0 && AutoConnectTries >= AutoConnectCNT()) {
        AutoConnectTimer.stop();
        AutoConnectTries = 0;
        return;
    }
    // After an error ended the worker a new one is created first; the connect request below then
    // goes to it, since SetActive starts it without a request.
    if (!CurrentWorker() && RestartWorker) SetActive(true);
    RestartWorker = false;
    if (TOxGSMThread* worker = CurrentWorker()) {
        worker->ConnectRequest = TOxGSMThread::Connect;
        worker->WakeUp();
    } else
        AutoConnect_.set(false);
    AutoConnectTimer.stop();
}

// --- Helpers ---

std::string TOxGSM::NormalizeNumber(const std::string& Prefix, const std::string& Number) const {
    // With the check off the number passes through unchanged. With prefix "+48", both "0123456789"
    // and "+48123456789" become "+48123456789", as the prefix or one leading zero is removed
    // before the prefix is put in front. An empty number gives the bare prefix.
    if (!CheckNumberSyntax()) return Number;
    std::string n = Trim(Number);
    if (n.compare(0, 3, Prefix, 0, 3) == 0 && n.size() >= 3) n.erase(0, 3);
    if (!n.empty() && n.front() == '0') n.erase(0, 1);
    return Prefix + n;
}

// The first matching entry in list order wins, so a short entry hides a longer one that starts the
// same and stands after it. An empty entry matches any text.
std::optional<std::string> TOxGSM::PromoQuestionOf(const std::string& text) const {
    for (const auto& entry : PromoQuestions())
        if (Upper(text.substr(0, entry.size())) == Upper(entry)) return entry;
    return std::nullopt;
}

bool TOxGSM::MatchPromoQuestion(const std::string& Text) {
    return PromoQuestionOf(Text).has_value();
}

void TOxGSM::ReportMessage() {
    // Raised even for "OK" and before the text is read, so a handler that calls SetLastMessage
    // decides what is logged.
    DoNotify(OnQuietError);
    const std::string message = LastMessage();
    const std::string fileName = LogFileName();
    if (message != "OK" && MakeLog() && !Trim(fileName).empty())
        AppendLogEntry(fileName, DateTimeToText(Now()) + " > " + message);
}

// The log is code page 1250 with CR LF line ends; appending gives the same
// content as rewriting the whole file. A failure to write is not fatal.
void TOxGSM::AppendLogEntry(const std::string& fileName, const std::string& entry) {
    std::string separator;
    {
        // Opened at its end, so tellg gives the size. If the last byte is not a line end, one is
        // written first to keep the new entry on its own line; a missing or empty file needs none.
        std::ifstream in(fileName, std::ios::binary | std::ios::ate);
        if (in && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            char last = 0;
            in.get(last);
            if (last != '\n' && last != '\r') separator = "\r\n";
        }
    }
    std::error_code error;
    // Checked before the stream below creates the file. Only a new file has its access restricted,
    // and that happens before any text is in it.
    const bool existed = std::filesystem::exists(fileName, error);
    std::ofstream out(fileName, std::ios::binary | std::ios::app);
    if (!out) return;
    if (!existed) RestrictToUser(fileName);
    out << separator << entry << "\r\n";
}

// --- Dispatchers ---

bool TOxGSM::DoAfterComRx(const StringList& lines) {
    RefreshHandledEvents();
    if (!OnAfterComRx) return false;
    OnAfterComRx(this, lines);
    return true;
}

// The handler may read the whole text and leave the message on the device
// while it runs; both belong to this one message.
bool TOxGSM::DoNewSMS(ReceivedSms sms) {
    // False means the message need not stay on the device, which is also the answer when no
    // handler is set.
    if (!OnNewSMS) return false;
    // Handed over before the program ended, its deletion never answered:
    // it is deleted now, not handed over again.
    if (sms.stored && Forwarded.Holds(sms.pdu)) return false;
    // Points into this call's own copy of the message, so a handler must copy the text if it wants
    // to keep it.
    RxText16 = &sms.text16;
    RxLeaveOnDevice = false;
    OnNewSMS(this, sms.pdu, sms.text, sms.telNr, sms.recipient, sms.isUdh, sms.udh, sms.timeStamp,
             sms.statusReport);
    RxText16 = nullptr;
    // Takes the answer of LeaveOnDevice and resets it in one step, so it cannot carry over to the
    // next message.
    const bool leave = std::exchange(RxLeaveOnDevice, false);
    // Noted once the handler kept it (its own commit): a crash between the
    // two commits can still hand it over twice, never lose it; the window
    // is those two writes, no longer the device's deletion.
    if (sms.stored && !leave) Forwarded.Note(sms.pdu);
    return leave;
}

// Outside a handler this returns a static empty string, so the reference is valid at any time.
const std::u16string& TOxGSM::ReceivedText16() const {
    static const std::u16string none;
    return RxText16 ? *RxText16 : none;
}

void TOxGSM::DoRing(const std::string& number) {
    if (OnRing) OnRing(this, number);
}

// The handler may read the part's whole text while it runs.
void TOxGSM::DoAfterSend(SentPartOutcome outcome) {
    // The outcome is taken by value because the handler gets marker and status as writable
    // references; its changes stay in this copy and end with the call.
    if (!OnAfterSend) return;
    TxText16 = &outcome.text16;
    OnAfterSend(this, outcome.marker, outcome.nrTel, outcome.status, outcome.text,
                outcome.reference, outcome.partNr, outcome.total, outcome.waitReport);
    TxText16 = nullptr;
}

const std::u16string& TOxGSM::SentText16() const {
    static const std::u16string none;
    return TxText16 ? *TxText16 : none;
}

void TOxGSM::DoCheckSignalPower(const SignalPowerReading& reading) {
    if (OnCheckSignalPower)
        OnCheckSignalPower(this, reading.signal, reading.acPower, reading.battery, reading.kind);
}

void TOxGSM::DoGetModelGSM(const std::string& model, const std::string& imei,
                           const std::string& bios) {
    // The capacities are those stored by DoPhoneRead, so that call has to come first for them to
    // be current.
    if (OnGetModelGSM) OnGetModelGSM(this, model, imei, bios, SMSSIMCapacity(), SMSPhoneCapacity());
}

void TOxGSM::DoSendProgress(int queued) {
    if (OnSendProgress) OnSendProgress(this, queued);
}

void TOxGSM::DoSearchProgress() {
    if (OnSearchProgress) OnSearchProgress(this, SearchProgress, SearchPort, SearchFound);
}

void TOxGSM::DoPduMessage(const std::string& message) {
    if (OnPduMessage) OnPduMessage(this, message);
}

void TOxGSM::DoSecretSMS(const std::string& text, const std::string& from) {
    if (OnSecretSMS) OnSecretSMS(this, text, from);
}

void TOxGSM::DoNewQuestion(const std::string& question, const std::string& text,
                           const std::string& number) {
    if (OnNewQuestion) OnNewQuestion(this, question, text, number);
}

void TOxGSM::DoCallBusy(bool busy, TCallStatus status) {
    // Stored before the event, so a handler that reads CallBusy gets the new state.
    CallBusy_.set(busy);
    if (OnCallBusy) OnCallBusy(this, busy, status);
}

} // namespace celloblip
