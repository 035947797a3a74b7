#include "gateway.h"

#include "blip_report.h"
#include "charsets.h"
#include "cp1250.h"
#include "datetime_text.h"
#include "device_relocator.h"
#include "kept_state_import.h"
#include "listed_sms_outcomes.h"
#include "listed_sms_reporter.h"
#include "log_text.h"
#include "outcome_report_request.h"
#include "port_finder.h"
#include "qt_text.h"
#include "radio_reset_settings.h"
#include "received_sms_line.h"
#include "request_signing.h"
#include "serial_port.h"
#include "settings_store.h"
#include "settings_values.h"
#include "sim_services.h"
#include "sms_list_poll.h"
#include "store_problem_text.h"
#include "text_lines.h"
#include "text_trim.h"
#include "time_script.h"
#include "url_encoding.h"
#include "utf8_text.h"
#include "window_messages.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace celloblip {

namespace {

// Polish texts of the sources (UTF-8) as the engine and the log take them.
std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

// The search component's own instance name (a GUID of its own).
constexpr const char* kSearchInstanceName = "{A3D5F0C2-7B19-4E6A-8C44-2F9E61B0D7A5}";

// How often files the gateway could not write are looked at again.
constexpr int kKeptFileCheckMs = 2000;

// "forward_charset": "utf-8" hands the scripts whole texts; the code page
// is what the scripts have always read.
bool ForwardInUtf8() {
    return ReadSettingValue(settings_keys::kForwardCharset) == "utf-8";
}

int ListPollMs() {
    return ReadSettingNumber(settings_keys::kListPoll) * 1000;
}

// The list's bounds. More new ids from one answer than half the ids kept
// would push out ids of the same list, whose SMS would then go again.
std::size_t ListMaxLines() {
    const auto lines = static_cast<std::size_t>(ReadSettingNumber(settings_keys::kListMaxLines));
    return std::min(lines, SeenSmsIdSet::kMaxIds / 2);
}

qint64 ListMaxBytes() {
    return ReadSettingNumber(settings_keys::kListMaxBytes);
}

std::chrono::milliseconds ScriptTimeout() {
    return std::chrono::seconds(ReadSettingNumber(settings_keys::kHttpTimeout));
}

// The ";"-separated device paths of "extra_ports", blanks trimmed.
StringList ExtraPorts() {
    StringList ports;
    for (const std::string& port : SplitServerList(ReadSettingValue(settings_keys::kExtraPorts)))
        ports.push_back(port);
    return ports;
}

std::string Stamped(const std::string& text) {
    return DateTimeToText(Now()) + text;
}

void ApplyOutboxSettings(ForwardOutbox& outbox) {
    outbox.SetKeepDays(ReadSettingNumber(settings_keys::kOutboxKeepDays));
    outbox.SetRequestIds(ReadSettingFlag(settings_keys::kRequestIds));
}

} // namespace

Gateway::Gateway(GatewayHost& host, const GatewayOptions& options, QObject* parent)
    : QObject(parent), host_(host), options_(options), scriptTimeout_(ScriptTimeout()),
      seenIdStore_(nullptr) {
    // The slow pace of a failing list script, for a gateway that wants to
    // learn sooner that its script is back.
    listSlowPollMs_ = ReadSettingNumber(settings_keys::kListSlowPoll) * 1000;
    // Every script request, the time script's included, signed alike.
    SetRequestSecret(ReadSettingUtf8(settings_keys::kRequestSecret));
    SetTimeScriptUrlHook(&SignedRequestUrl);
    if (options_.listPollMs <= 0) options_.listPollMs = ListPollMs();
    listMaxLines_ = ListMaxLines();
    listMaxBytes_ = ListMaxBytes();
    OpenStore();
    BuildDevices();
    BuildScripts();
    AttachStore();
    ReportKeptFileFailures();

    for (int device = 1; device <= kDeviceCount; ++device) {
        const DeviceSlot& slot = SlotData(device);
        slot.component->SetComPort(ReadSetting(slot.keys->comPort));
        slot.component->SetHangUpVoiceConnection(ReadSettingBool(slot.keys->hangUp));
        slot.component->SetBaudRate(ReadSetting(slot.keys->baud));
        simServices_->Apply(device);
    }
    ApplyExtraSettings();
    blipScriptUrl_ = ReadSetting(settings_keys::kServerIp);
    forwardScriptUrl_ = ReadSetting(settings_keys::kCello2Php);
    listScriptUrl_ = ReadSetting(settings_keys::kPhp2Cello);

    listPollTimer_.setObjectName(QStringLiteral("Timer4"));
    listPollTimer_.setInterval(options_.listPollMs);
    connect(&listPollTimer_, &QTimer::timeout, this, &Gateway::onListPollTimer);
    listPollTimer_.start();
    keptFileCheckTimer_.setInterval(kKeptFileCheckMs);
    connect(&keptFileCheckTimer_, &QTimer::timeout, this, &Gateway::ReportKeptFileFailures);
    keptFileCheckTimer_.start();
    ApplyRoutingSettings(true);
    routingTimer_.setInterval(1000);
    connect(&routingTimer_, &QTimer::timeout, this, &Gateway::onRoutingTick);
    routingTimer_.start();
}

Gateway::~Gateway() {
    routingTimer_.stop();
    if (!stopped_) StopDevices();
    search_->SetActive(false);
    // The store goes before the children that use it; the view is going too.
    outbox_->blockSignals(true);
    outbox_->AttachStore(nullptr);
    for (const DeviceSlot& slot : devices_) {
        slot.component->KeptQueue.Attach(nullptr, {});
        slot.component->Forwarded.Attach(nullptr, {});
    }
}

// Everything kept between runs; the files of earlier versions are read in
// once. A store that cannot be opened is named, and tried again at every
// check (ReportKeptFileFailures) until it opens.
void Gateway::OpenStore() {
    std::string error;
    StoreProblem problem = StoreProblem::None;
    store_ = StateStore::Open(options_.dataFolder.toStdString(), &error, &problem);
    if (!store_) {
        NoteStoreProblem(problem, error);
        return;
    }
    if (const auto& salvaged = store_->Salvaged())
        LogLine(Stamped("  " + SalvageLine(store_->Path(), *salvaged)));
    std::vector<std::string> devices;
    for (int device = 1; device <= kDeviceCount; ++device)
        devices.push_back("Cello" + std::to_string(device));
    for (const std::string& line : ImportKeptFiles(
             *store_, DefaultKeptFiles(options_.dataFolder, options_.outboxPath, devices)))
        LogLine(Stamped("  " + line));
}

void Gateway::AttachStore() {
    StateStore* store = store_.get();
    for (const DeviceSlot& slot : devices_) {
        slot.component->KeptQueue.Attach(store, slot.component->InstanceName());
        slot.component->Forwarded.Attach(store, slot.component->InstanceName());
    }
    seenIdStore_.Attach(store);
    seenSmsIds_ = seenIdStore_.Load();
    outbox_->AttachStore(store);
    listedReporter_->Attach(store);
    statusBook_.Attach(store);
}

bool Gateway::StoreWorks() const {
    return store_ && !store_->Failing();
}

StoreProblem Gateway::StoreProblemNow() const {
    if (!store_) return storeProblem_;
    return store_->Problem();
}

std::string Gateway::StorePath() const {
    return store_ ? store_->Path()
                  : options_.dataFolder.toStdString() + "/" + std::string(StateStore::kFileName);
}

// Named once per kind of problem, not at every try.
void Gateway::NoteStoreProblem(StoreProblem problem, const std::string& reason) {
    if (problem == StoreProblem::None) problem = StoreProblem::Other;
    if (storeFailure_.empty() || problem != storeProblem_)
        LogLine(Stamped("  " + StoreProblemLine(problem, StorePath(), reason)));
    storeFailure_ = reason;
    storeProblem_ = problem;
}

// Whatever failed before, the store writes again: the list goes on and what
// the devices kept meanwhile is read now, not at their next storage check.
void Gateway::StoreWritableAgain() {
    // What the list handed over before the failure may not be kept: the ids
    // are read again, so those SMS come again.
    seenSmsIds_ = seenIdStore_.Load();
    storeFailure_.clear();
    storeProblem_ = StoreProblem::None;
    outboxWriteFailed_ = false;
    LogLine(Stamped(Cp("  Baza ") + store_->Path() + Cp(" znów zapisywana, lista wznowiona")));
    for (int device = 1; device <= kDeviceCount; ++device)
        Device(device)->ListStoredSms();
}

int Gateway::DeadLetters() const {
    return outbox_->DeadLetterCount();
}

void Gateway::onEntriesGivenUp(int forwards, int blips, int outcomes, int total) {
    LogLine(Stamped(Cp("  Skrzynka nadawcza: po ") +
                    std::to_string(ReadSettingNumber(settings_keys::kOutboxKeepDays)) +
                    Cp(" dniach bez odpowiedzi skryptu odłożono ") + std::to_string(forwards) +
                    " SMS, " + std::to_string(blips) + Cp(" blipów i ") + std::to_string(outcomes) +
                    Cp(" wyników do martwych listów w ") + store_->Path() + Cp(" (razem ") +
                    std::to_string(total) + Cp("); sprawdź skrypty")));
    emit DeadLettersChanged(total);
}

void Gateway::BuildDevices() {
    const StringList extraPorts = ExtraPorts();
    std::array<TOxGSM*, kSearchSlot> components{};
    for (std::size_t i = 0; i < components.size(); ++i) {
        auto* gsm = new TOxGSM(this);
        gsm->setObjectName(QStringLiteral("OxGSM%1").arg(i + 1));
        gsm->SetSlot(static_cast<int>(i) + 1);
        gsm->SetBaudRate("115200");
        gsm->SetInitStrings({"AT&F", "ATE0", "AT+CMGF=0", "AT+CNMI=2,2,0,1,1", "AT+CLIP=1"});
        gsm->SetPrefixForCountry("+48");
        gsm->SetResetCMD("AT&F");
        gsm->SetRecipientSepStart('=');
        gsm->SetRecipientSepStop('.');
        gsm->SetExtraPorts(extraPorts);
        gsm->SetListSystemPorts(options_.listSystemPorts);
        gsm->RefreshPortList();
        components[i] = gsm;
    }
    // Each device's fixed part; the rest comes from its settings at start.
    const struct {
        const char* name;
        bool disableIncomingSms;
        bool deleteAfterRead;
    } fixed[kDeviceCount] = {
        {"Cello1", true, true}, {"Cello2", false, true}, {"Cello3", true, false}};
    for (int device = 1; device <= kDeviceCount; ++device) {
        DeviceSlot& slot = SlotData(device);
        TOxGSM* gsm = components[static_cast<std::size_t>(device - 1)];
        const auto& row = fixed[device - 1];
        slot.component = gsm;
        slot.keys = &settings_keys::Device(device);
        slot.problems = DeviceProblemReporter("Cello" + std::to_string(device));
        gsm->SetInstanceName(row.name);
        if (row.disableIncomingSms) gsm->SetDisableIncomingSMS(true);
        if (row.deleteAfterRead) gsm->SetDeleteSMSafterRead(true);
        gsm->SetHangUpVoiceConnection(true);

        // Each handler knows its device by the slot it was given here.
        gsm->OnConnecting = [this, device](TOxGSM*) { onDeviceConnecting(device); };
        gsm->OnHealthChange = [this, device](TOxGSM*, const DeviceHealth&) {
            onDeviceHealth(device);
        };
        gsm->OnConnected = [this, device](TOxGSM*) { onDeviceConnected(device); };
        gsm->OnDisconnected = [this, device](TOxGSM*) { onDeviceDisconnected(device); };
        gsm->OnConnectFailure = [this, device](TOxGSM*) { onDeviceConnectFailure(device); };
        gsm->OnGSMDeActivate = [this, device](TOxGSM*) { onDeviceStopped(device); };
        gsm->OnCheckSignalPower = [this, device](TOxGSM*, int signal, bool, int battery,
                                                 const std::string& kind) {
            onDeviceSignal(device, signal, battery, kind);
        };
        gsm->OnCallBusy = [this, device](TOxGSM*, bool busy, TCallStatus status) {
            onDeviceCallBusy(device, busy, status);
        };
        gsm->OnRing = [this, device](TOxGSM*, const std::string& number) {
            onDeviceRing(device, number);
        };
        gsm->OnSupervision = [this](TOxGSM* s, const std::string& action) {
            LogLine(Stamped("  " + s->InstanceName() + ": " + action));
        };
        gsm->OnPduMessage = [this](TOxGSM* s, const std::string& message) {
            LogLine(Stamped("  " + message + " (" + s->InstanceName() + ")"));
        };
        gsm->OnNewSMS = [this, device](TOxGSM*, const std::string&, const std::string& text,
                                       const std::string& telNr, const std::string&, bool,
                                       TUDHinfo& info, const std::string& timeStamp,
                                       bool statusReport) {
            onDeviceNewSms(device, text, telNr, timeStamp, statusReport, info);
        };
        gsm->OnAfterSend = [this, device](TOxGSM*, std::string& marker, const std::string& nrTel,
                                          int& status, const std::string&, int ref, int part,
                                          int total, bool) {
            onDeviceAfterSend(device, nrTel, status, ref, part, total, marker);
        };
    }
    SimServices::Host sim;
    sim.store = [this] { return store_.get(); };
    sim.outbox = [this] { return outbox_; };
    sim.log = [this](const std::string& line) { LogLine(Stamped(line)); };
    sim.utf8 = [] { return ForwardInUtf8(); };
    sim.answered = [this](int device, const std::string& code, const std::string& answer) {
        webhook_->Emit(event_types::kUssdAnswer, device,
                       {{QStringLiteral("device"), device},
                        {QStringLiteral("code"), QString::fromStdString(Cp1250ToUtf8(code))},
                        {QStringLiteral("text"), QString::fromStdString(answer)}});
    };
    simServices_ = new SimServices(std::move(sim), options_.ussdTick, this);
    for (int device = 1; device <= kDeviceCount; ++device)
        simServices_->Attach(device, SlotData(device).component);
    search_ = components[kSearchSlot - 1];
    search_->SetInstanceName(kSearchInstanceName);
    search_->SetComPort("COM1");
    search_->OnSearchProgress = [this](TOxGSM*, int progress, const std::string& port, int found) {
        onSearchProgress(progress, port, found);
    };

    DeviceRelocator::Host relocation;
    relocation.allPorts = [this] {
        StringList ports;
        ReadComPorts(ports, ExtraPorts(), options_.listSystemPorts);
        return ports;
    };
    relocation.portsInUse = [this](int) { return portsInUse(); };
    relocation.imei = [this](int device) { return ReadSetting(SlotData(device).keys->imei); };
    relocation.baud = [this](int device) { return ToIntDef(Device(device)->BaudRate(), 115200); };
    relocation.stillLost = [this](int device) {
        return Device(device)->Active() && !Device(device)->Connected();
    };
    relocation.moveTo = [this](int device, const std::string& port) { moveDevice(device, port); };
    relocation.deviceModems = [this] {
        std::array<DeviceModem, DeviceRelocator::kDevices> modems;
        for (std::size_t i = 0; i < modems.size(); ++i) {
            const TOxGSM* gsm = devices_[i].component;
            modems[i] = {ReadSetting(devices_[i].keys->imei),
                         ReadSetting(devices_[i].keys->comPort),
                         gsm->Connected() ? ImeiOf(gsm->Phone().IMEI) : std::string()};
        }
        return modems;
    };
    relocation.swapPorts = [this](const PortSwap& swap, const std::string& line) {
        LogLine(Stamped("  " + line));
        swapDevicePorts(swap);
    };
    relocation.name = [this](int device) { return Device(device)->InstanceName(); };
    relocator_ = new DeviceRelocator(std::move(relocation), this, options_.relocationRetry);

    timeSync_ = new TOxTimeSync(this, options_.timeSync);
    timeSync_->setObjectName(QStringLiteral("OxTimeSync1"));
    timeSync_->OnSync = [this](QObject*, TDateTime) { syncErrorCount_ = 0; };
    timeSync_->OnSyncError = [this](QObject*) { onTimeSyncError(); };
}

void Gateway::BuildScripts() {
    outbox_ = new ForwardOutbox(
        this, [this] { return forwardScriptUrl_; }, nullptr, options_.outboxRetry, scriptTimeout_,
        this);
    ApplyOutboxSettings(*outbox_);
    outbox_->SetBlipScriptUrl([this] { return blipScriptUrl_; });
    outbox_->SetReportScriptUrl([] { return ReadSettingValue(settings_keys::kReportScript); });
    outbox_->SetUssdScriptUrl([] { return ReadSettingValue(settings_keys::kUssdScript); });
    statusBook_.SetKeepDays(ReadSettingNumber(settings_keys::kOutboxKeepDays));
    webhook_ = std::make_unique<EventWebhook>(*outbox_);
    outbox_->SetWebhookUrl([this] { return webhook_->Url(); });
    ApplyWebhookSettings();
    listedReporter_ = std::make_unique<ListedSmsReporter>(
        *outbox_, nullptr, [] { return ReadSettingValue(settings_keys::kReportScript); },
        [] { return ForwardInUtf8(); }, webhook_.get());
    connect(outbox_, &ForwardOutbox::WaitingChanged, this, &Gateway::WaitingForwardsChanged);
    connect(outbox_, &ForwardOutbox::EntriesGivenUp, this, &Gateway::onEntriesGivenUp);
}

// An unknown name in "webhook_events" is a typing error the operator
// should hear of once, not a reason to send nothing.
void Gateway::ApplyWebhookSettings() {
    const std::string before = webhook_->UnknownTypes();
    webhook_->Configure(ReadSettingValue(settings_keys::kWebhookUrl),
                        ReadSetting(settings_keys::kWebhookEvents));
    if (!webhook_->UnknownTypes().empty() && webhook_->UnknownTypes() != before)
        LogLine(Stamped(Cp("  webhook_events: nieznane typy zdarzeń pominięte: ") +
                        Utf8ToCp1250(webhook_->UnknownTypes())));
}

// "modem_log" names the devices' modem log file; empty leaves it off. With a
// modem log the AT trace goes to the program's log too (the journal of a
// headless one). "max_parts" bounds what one SMS may cost; a value out of its
// range is a typing error, so the default holds then.
void Gateway::ApplyExtraSettings() {
    const std::string logFile = ReadSettingValue(settings_keys::kModemLog);
    const bool makeLog = logFile.find_first_not_of(" \t") != std::string::npos;
    SetAtTrace(makeLog);
    const int maxParts = ReadSettingNumber(settings_keys::kMaxParts);
    const RadioResetSettings radio = ReadRadioResetSettings();
    for (const DeviceSlot& slot : devices_) {
        slot.component->SetRadioResetAfter(radio.resetAfterSeconds);
        slot.component->SetResetWithReboot(radio.withReboot);
        slot.component->SetMakeLog(makeLog);
        slot.component->SetLogFileName(makeLog ? logFile : std::string());
        slot.component->SetSMSMaxParts(maxParts);
    }
}

void Gateway::ApplySettings() {
    ApplyExtraSettings();
    SetRequestSecret(ReadSettingUtf8(settings_keys::kRequestSecret));
    scriptTimeout_ = ScriptTimeout();
    outbox_->SetTimeout(scriptTimeout_);
    ApplyOutboxSettings(*outbox_);
    statusBook_.SetKeepDays(ReadSettingNumber(settings_keys::kOutboxKeepDays));
    ApplyWebhookSettings();
    outbox_->RetryNow();
    for (int device = 1; device <= kDeviceCount; ++device)
        simServices_->Apply(device);
    const StringList extraPorts = ExtraPorts();
    for (int slot = 1; slot <= kSearchSlot; ++slot) {
        Device(slot)->SetExtraPorts(extraPorts);
        Device(slot)->RefreshPortList();
    }
    ApplyTimeSyncSettings(*timeSync_, appliedTimeScript_);
    appliedTimeScript_ = ReadSettingValue(settings_keys::kTimeScript);
    options_.listPollMs = ListPollMs();
    if (!listPollErrors_.Slowed()) listPollTimer_.setInterval(options_.listPollMs);
    listMaxLines_ = ListMaxLines();
    listMaxBytes_ = ListMaxBytes();
    ApplyRoutingSettings();
}

void Gateway::Start() {
    ApplyTimeSyncSettings(*timeSync_);
    appliedTimeScript_ = ReadSettingValue(settings_keys::kTimeScript);
    if (options_.startTimeSync) timeSync_->SetActive(true);
}

void Gateway::Stop() {
    if (stopped_) return;
    stopped_ = true;
    watchdogStopped_ = true;
    listPollTimer_.stop();
    listTake_.reset();
    // Nothing moves between devices that are being stopped.
    routingTimer_.stop();
    // Every device hears the stop at once: parts on the air are waited for
    // side by side, within one bound for the whole program.
    for (const DeviceSlot& slot : devices_)
        slot.component->RequestStop();
    StopDevices();
    seenSmsIds_ = SeenSmsIdSet();
}

// --- Devices ---

TOxGSM* Gateway::Device(int slot) const {
    if (slot >= 1 && slot <= kDeviceCount) return SlotData(slot).component;
    return slot == kSearchSlot ? search_ : nullptr;
}

int Gateway::SlotOf(const TOxGSM* component) const {
    for (int slot = 1; slot <= kSearchSlot; ++slot)
        if (component && Device(slot) == component) return slot;
    return 0;
}

void Gateway::StartDevice(int device) {
    if (device < 1 || device > kDeviceCount) return;
    DeviceSlot& slot = SlotData(device);
    TOxGSM* gsm = slot.component;
    gsm->SetComPort(ReadSetting(slot.keys->comPort));
    gsm->SetHangUpVoiceConnection(ReadSettingBool(slot.keys->hangUp));
    gsm->SetBaudRate(ReadSetting(slot.keys->baud));
    simServices_->Apply(device);
    gsm->SetDisableIncomingSMS(false);
    // The device stores each SMS and announces it; it is deleted only once the
    // outbox has it on disk, so nothing arriving while we do not read is lost.
    gsm->SetDisableAutoRxSMS(true);
    gsm->SetDeleteSMSafterRead(true);
    slot.problems.StartedByHand();
    gsm->SetActive(true);
    gsm->SetConnected(true);
}

void Gateway::StartDevices() {
    for (int device = 1; device <= kDeviceCount; ++device)
        StartDevice(device);
}

void Gateway::StopDevices() {
    for (const DeviceSlot& slot : devices_)
        slot.component->SetActive(false);
}

std::string Gateway::DeviceStatus(int device) const {
    if (device < 1 || device > kDeviceCount) return {};
    const DeviceSlot& slot = SlotData(device);
    // Connected but unable to work: the cause, not the port it works on.
    if (slot.condition.state == DeviceState::Degraded)
        return slot.component->InstanceName() + ": " + DeviceStateText(DeviceState::Degraded) +
               " - " + slot.condition.cause;
    return slot.problems.Status();
}

bool Gateway::DeviceInTrouble(int device) const {
    return device >= 1 && device <= kDeviceCount &&
           (SlotData(device).problems.InTrouble() ||
            SlotData(device).condition.state == DeviceState::Degraded);
}

DeviceCondition Gateway::Condition(int device) const {
    if (device < 1 || device > kDeviceCount) return {};
    return SlotData(device).condition;
}

// Every event that may change a device's state passes here; the call log
// hears each change once, however often the engine reports. The window hears
// of a change (or of a new status line, `statusChanged`) only after the state
// it reads is the new one.
void Gateway::UpdateCondition(int device, bool statusChanged) {
    DeviceSlot& slot = SlotData(device);
    const TOxGSM& gsm = *slot.component;
    const DeviceCondition now =
        DeviceConditionOf({gsm.Active(), gsm.Connected(), gsm.Health(),
                           slot.problems.InTrouble() ? slot.problems.Status() : std::string()});
    if (now != slot.condition) {
        const std::string line = DeviceConditionLine(gsm.InstanceName(), slot.condition, now);
        if (!line.empty()) LogLine(Stamped("  " + line));
        // Down and degraded count as one spell of not being ready.
        if (slot.condition.state == DeviceState::Ready || slot.condition.state == DeviceState::Off)
            slot.notReadySince = std::chrono::steady_clock::now();
        slot.condition = now;
        statusChanged = true;
        webhook_->Emit(
            event_types::kDeviceState, device,
            {{QStringLiteral("device"), device},
             {QStringLiteral("state"), QString::fromUtf8(DeviceStateName(now.state))},
             {QStringLiteral("cause"), QString::fromStdString(Cp1250ToUtf8(now.cause))}});
    }
    if (statusChanged) emit DeviceStatusChanged(device);
}

void Gateway::onDeviceHealth(int device) {
    UpdateCondition(device);
}

// Parts given up one after another mean the device cannot send (no credit,
// a barred SIM) even though it answers: the engine hears it as SendsRefused.
void Gateway::NoteSendOutcome(int device, int sendingStatus, int smsRef) {
    const bool sent = sendingStatus == 1;
    const bool givenUp = sendingStatus == 0 && smsRef == -1;
    if (!sent && !givenUp) return;
    DeviceSlot& slot = SlotData(device);
    if (!slot.refused.Add(sent)) return;
    slot.component->DoProblem(DeviceProblem::SendsRefused, slot.refused.Refusing(),
                              SendsRefusedCause());
}

void Gateway::onDeviceConnecting(int device) {
    emit DeviceLinkChanged(device, DeviceLink::Connecting);
    SlotData(device).problems.Connecting(Device(device)->ComPort());
    UpdateCondition(device, true);
}

void Gateway::onDeviceConnected(int device) {
    emit DeviceLinkChanged(device, DeviceLink::Connected);
    DeviceSlot& slot = SlotData(device);
    if (slot.connectedBefore) counters_.Add(counter_names::kDeviceReconnects, device);
    slot.connectedBefore = true;
    const std::string back = slot.problems.Connected(slot.component->ComPort());
    if (!back.empty()) LogLine(Stamped("  " + back));
    // Refusals counted before the link went keep the device degraded.
    if (slot.refused.Refusing())
        slot.component->DoProblem(DeviceProblem::SendsRefused, true, SendsRefusedCause());
    UpdateCondition(device, true);
    // Remembered to find the device again should its port change; another
    // device's modem is not, its ports are swapped instead.
    const std::string imei = ImeiOf(slot.component->Phone().IMEI);
    if (!relocator_->ModemConnected(device, imei) && !imei.empty() &&
        imei != ReadSetting(slot.keys->imei))
        WriteSetting(slot.keys->imei, imei);
    relocator_->Connected(device);
    simServices_->Connected(device);
    DispatchWaitingListed(device);
}

// Every failed try reports; the reporter says each cause once, so a device
// reconnecting every few seconds does not fill the log.
void Gateway::onDeviceConnectFailure(int device) {
    TOxGSM* gsm = Device(device);
    const TConnectFailure failure = gsm->ConnectFailure();
    // A try on the port the device has just left (it was under way when the
    // device moved): the next one goes to its new port.
    if (!failure.Port.empty() && failure.Port != gsm->ComPort()) {
        if (gsm->Active() && !gsm->Connected()) gsm->SetConnected(true);
        return;
    }
    const std::string line = SlotData(device).problems.Failed(failure);
    if (!line.empty()) LogLine(Stamped("  " + line));
    UpdateCondition(device, true);
    relocator_->Failed(device, failure);
}

void Gateway::onDeviceDisconnected(int device) {
    emit DeviceLinkChanged(device, DeviceLink::Disconnected);
    emit DeviceGaugeChanged(device, true, 0);
    emit DeviceGaugeChanged(device, false, 0);
    SlotData(device).problems.Disconnected(Device(device)->ComPort());
    UpdateCondition(device, true);
}

// Parts still queued survive the stop on disk; the operator learns they
// wait. A stopped device is no longer looked for either.
void Gateway::onDeviceStopped(int device) {
    relocator_->Stopped(device);
    UpdateCondition(device);
    TOxGSM* gsm = Device(device);
    const int waiting = gsm->SendQueueCount();
    if (waiting <= 0) return;
    LogLine(Stamped(Cp("  SMS czeka: ") + std::to_string(waiting) + Cp(" części w kolejce (") +
                    gsm->InstanceName() + Cp("); zostaną wysłane po ponownym połączeniu")));
}

// The device answered with its IMEI on another port: it stays there.
void Gateway::moveDevice(int device, const std::string& port) {
    TOxGSM* gsm = Device(device);
    if (!gsm || device == kSearchSlot) return;
    WriteSetting(SlotData(device).keys->comPort, port);
    gsm->SetComPort(port);
    LogLine(Stamped("  " + gsm->InstanceName() + Cp(": urządzenie znalezione na ") + port));
    if (gsm->Active() && !gsm->Connected()) gsm->SetConnected(true);
    emit DevicePortChanged(device);
}

// Two devices sat on each other's modems: each goes to its modem's port.
// Stopped first, both, so that neither finds its new port still held.
void Gateway::swapDevicePorts(const PortSwap& swap) {
    const std::pair<int, std::string> moves[] = {{swap.device, swap.devicePort},
                                                 {swap.owner, swap.ownerPort}};
    bool wasActive[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        TOxGSM* gsm = Device(moves[i].first);
        wasActive[i] = gsm->Active();
        if (wasActive[i]) gsm->SetActive(false);
    }
    WriteSettings({{SlotData(swap.device).keys->comPort, swap.devicePort},
                   {SlotData(swap.owner).keys->comPort, swap.ownerPort}});
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& [device, port] = moves[i];
        TOxGSM* gsm = Device(device);
        gsm->SetComPort(port);
        if (wasActive[i]) {
            gsm->SetActive(true);
            gsm->SetConnected(true);
        }
        emit DevicePortChanged(device);
    }
}

// Every port a device is set to or works on (a lost device may come back to
// its own), the port search's included.
PortNames Gateway::portsInUse() const {
    PortNames ports;
    for (const DeviceSlot& slot : devices_) {
        ports.push_back(ReadSetting(slot.keys->comPort));
        ports.push_back(slot.component->ComPort());
    }
    if (search_->Active()) ports.push_back(search_->ComPort());
    return ports;
}

void Gateway::onDeviceSignal(int device, int signal, int batteryStatus, const std::string& kind) {
    if (kind == "ANT") SlotData(device).signal = std::clamp(signal, 0, 100);
    if (kind == "ANT")
        emit DeviceGaugeChanged(device, true, std::clamp(signal, 0, 100));
    else
        emit DeviceGaugeChanged(device, false, std::clamp(batteryStatus, 0, 100));
}

void Gateway::onDeviceRing(int device, const std::string& number) {
    // Every ring, also of a call that rings on, tells how long it rang.
    missedCalls_.Rang(device, number, ReadSetting(SlotData(device).keys->tel),
                      QDateTime::currentMSecsSinceEpoch());
    // A call that rings on (the device ignored the hang-up) is one call.
    if (!ringDebouncer_.IsNewCall(device, number)) return;
    counters_.Add(counter_names::kCalls, device);
    // Only a number in the device's country form loses its prefix; a withheld
    // or foreign number is reported as it came.
    const std::string caller = BlipCallerNumber(number, Device(device)->PrefixForCountry());
    const std::string own = ReadSetting(SlotData(device).keys->tel);
    // The report is kept and on its way before the window and the journal
    // show the call: the caller waits for nothing of them.
    const bool report = IsScriptConfigured(blipScriptUrl_);
    const bool kept = report && outbox_->ReportBlip(KeptBlipReport{caller, own});
    LogLine(Stamped("  Dzwoni: " + caller + " ---> pod nr: " + own));
    if (report) NoteOutboxWrite(kept, Cp("  Blip niezgłoszony: ") + caller);
}

// The blip's event goes once its call has ended, with how long it rang.
void Gateway::ReportMissedCall(const MissedCall& call) {
    const double seconds = static_cast<double>(call.endAtMs - call.ringAtMs) / 1000.0;
    ringHistograms_[static_cast<std::size_t>(call.device - 1)].Add(seconds);
    // A withheld number comes as nothing; the event says so rather than "".
    const QJsonValue from = call.caller.empty()
                                ? QJsonValue(QJsonValue::Null)
                                : QJsonValue(QString::fromStdString(Cp1250ToUtf8(call.caller)));
    webhook_->Emit(
        event_types::kCallMissed, call.device,
        {{QStringLiteral("device"), call.device},
         {QStringLiteral("caller"), from},
         {QStringLiteral("withheld"), call.caller.empty()},
         {QStringLiteral("own_number"), QString::fromStdString(Cp1250ToUtf8(call.ownNumber))},
         {QStringLiteral("ring_time"), QString::fromStdString(Rfc3339(call.ringAtMs / 1000))},
         {QStringLiteral("hangup_time"), QString::fromStdString(Rfc3339(call.endAtMs / 1000))},
         {QStringLiteral("ring_seconds"), seconds}});
}

// A full disk or a read-only folder is named once, not at every message.
void Gateway::NoteOutboxWrite(bool written, const std::string& what) {
    if (written || outboxWriteFailed_) {
        outboxWriteFailed_ = !written;
        return;
    }
    outboxWriteFailed_ = true;
    const StoreProblem problem = StoreProblemNow();
    LogLine(Stamped(what + Cp(" ---> nie można zapisać pliku ") + StorePath() + "; " +
                    StoreProblemCause(problem) + "; " + StoreProblemAdvice(problem)));
}

void Gateway::onDeviceNewSms(int device, const std::string& text, const std::string& telNr,
                             const std::string& timeStamp, bool statusReport,
                             const TUDHinfo& info) {
    if (statusReport) {
        listedReporter_->StatusReport(device, info.aRef, info.Status);
        statusBook_.StatusReport(device, info.aRef, info.Status);
        return;
    }
    counters_.Add(counter_names::kSmsReceived, device);
    TOxGSM* gsm = Device(device);
    LogLine(Stamped(ReceivedSmsLogText(telNr, text, gsm->InstanceName())));
    // The scripts know a device by its number, "1" to "3".
    const std::string slot = std::to_string(device);
    const QString wide = QString::fromStdU16String(gsm->ReceivedText16());
    const ForwardedSms sms = ForwardInUtf8() ? ForwardedSms{slot, Cp1250ToUtf8(telNr), timeStamp,
                                                            wide.toUtf8().toStdString(), true}
                                             : ForwardedSms{slot, telNr, timeStamp, text, false};
    // The event carries the whole text, whatever the forward's code page.
    const QJsonObject event{{QStringLiteral("device"), device},
                            {QStringLiteral("number"), QString::fromStdString(Cp1250ToUtf8(telNr))},
                            {QStringLiteral("text"), wide},
                            {QStringLiteral("timestamp"), QString::fromStdString(timeStamp)}};
    if (!KeepForward(sms, telNr, device, event)) gsm->LeaveOnDevice();
}

bool Gateway::ForwardReceivedSMS(const std::string& device, const std::string& sender,
                                 const std::string& text, const std::string& timeStamp) {
    return KeepForward(ForwardedSms{device, sender, timeStamp, text, false}, sender, 0, {});
}

// The forward and its event are kept together, before the device may let
// the SMS go: not kept, it stays on the device and is read again at the next
// listing.
bool Gateway::KeepForward(const ForwardedSms& sms, const std::string& sender, int device,
                          const QJsonObject& event) {
    bool kept = false;
    {
        // One write alone needs no transaction of its own.
        const bool withEvent = device != 0 && webhook_->Wants(event_types::kSmsReceived);
        std::optional<StateStore::Transaction> transaction;
        if (store_ && withEvent) transaction.emplace(*store_);
        kept = outbox_->Forward(sms) &&
               (!withEvent || webhook_->Emit(event_types::kSmsReceived, device, event));
        if (transaction) kept = transaction->Commit() && kept;
    }
    NoteOutboxWrite(kept, Cp("  SMS czeka w telefonie: ") + sender);
    return kept;
}

// A part the device finally gave up on would otherwise vanish without trace.
void Gateway::onDeviceAfterSend(int device, const std::string& nrTel, int sendingStatus, int smsRef,
                                int partNr, int total, const std::string& marker) {
    listedReporter_->PartDone(device, marker, sendingStatus, smsRef, partNr, total);
    if (const auto id = ListedSmsIdOfMarker(marker))
        statusBook_.PartDone(*id, partNr, sendingStatus, smsRef,
                             sendingStatus == TOxGSM::SendStatusUnknown);
    // 1: on the air; 0 without a reference: given up after its attempts.
    if (sendingStatus == 1) counters_.Add(counter_names::kSmsSentParts, device);
    NoteSendOutcome(device, sendingStatus, smsRef);
    if (sendingStatus == 1) CountSentPart(device);
    if (sendingStatus == 0 && smsRef == -1) counters_.Add(counter_names::kSmsSendFailures, device);
    ReportKeptFileFailures();
    const std::string part = std::to_string(partNr) + "/" + std::to_string(total);
    const std::string name = Device(device)->InstanceName();
    if (TOxGSM::OutcomeUnknown(sendingStatus)) {
        // On the air when the program ended or the device went away before
        // its result: resending could send it twice.
        const char* when = sendingStatus == TOxGSM::SendStatusUnknown
                               ? " była w trakcie wysyłania, gdy program przerwał pracę"
                               : " była w trakcie wysyłania, gdy modem rozłączył się, uruchomił "
                                 "ponownie lub przestał odpowiadać";
        LogLine(Stamped(Cp("  SMS wynik nieznany: ") + nrTel + Cp(" ---> część ") + part +
                        Cp(when) + Cp("; nie wysłano ponownie, sprawdź u odbiorcy (") + name +
                        ")"));
        return;
    }
    // The operator's own SMS (no list id) says it went, as it says a failure.
    if (sendingStatus == 1 && marker.empty())
        LogLine(
            Stamped(Cp("  SMS wysłany: ") + nrTel + Cp(" ---> część ") + part + " (" + name + ")"));
    if (sendingStatus != 0 || smsRef != -1) return;
    LogLine(
        Stamped(Cp("  SMS niewysłany: ") + nrTel + Cp(" ---> część ") + part + " (" + name + ")"));
}

// Whatever keeps the gateway from remembering its work is named once. A
// store that could not be opened or written is tried again; once it works,
// the list goes on.
void Gateway::ReportKeptFileFailures() {
    if (!store_) {
        OpenStore();
        if (store_) AttachStore();
    } else if (store_->Failing()) {
        NoteStoreProblem(store_->Problem(), store_->Failure());
        store_->Check();
    }
    // Also when another change got through before this look.
    if (store_ && !storeFailure_.empty() && !store_->Failing()) StoreWritableAgain();
    if (const std::string failure = seenIdStore_.TakeFailure(); !failure.empty())
        LogLine(Stamped("  " + failure));
    if (listedReporter_)
        if (const std::string failure = listedReporter_->TakeFailure(); !failure.empty())
            LogLine(Stamped("  " + failure));
    for (const DeviceSlot& slot : devices_)
        if (const std::string failure = slot.component->KeptQueue.TakeFailure(); !failure.empty())
            LogLine(Stamped("  " + failure + " (" + slot.component->InstanceName() + ")"));
}

// Every entry passes here, and most carry something from outside (a sender,
// a text, a list line, a device's reply): one entry stays one line.
void Gateway::LogLine(const std::string& text) {
    CallLogEntry entry{OneLogLine(text), CallLogKind::Event};
    callLog_.Add(entry);
    emit CallLogAdded(entry);
}

// --- Scripts and the list ---

bool Gateway::SaveBlipScriptUrl(const std::string& url) {
    const bool saved = WriteSetting(settings_keys::kServerIp, url);
    blipScriptUrl_ = url;
    outbox_->RetryNow();
    return saved;
}

bool Gateway::SaveForwardScriptUrl(const std::string& url) {
    const bool saved = WriteSetting(settings_keys::kCello2Php, url);
    // What waited for a URL (or for the script) goes now.
    outbox_->RetryNow();
    return saved;
}

bool Gateway::SaveListScriptUrl(const std::string& url) {
    const bool saved = WriteSetting(settings_keys::kPhp2Cello, url);
    listPollErrors_.Reset();
    listPollTimer_.setInterval(options_.listPollMs);
    emit ListFailingChanged(false);
    return saved;
}

int Gateway::WaitingForwards() const {
    return outbox_->WaitingCount();
}

void Gateway::onListPollTimer() {
    if (!StoreWorks()) return; // nothing listed could be kept
    if (listPollRunning_) {
        // Asking again would only stack requests up on the script's host.
        if (!listSlowSaid_) {
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - listPollStarted_);
            LogLine(Stamped(Cp("  Lista SMS: lista odpowiada wolno: brak odpowiedzi od ") +
                            std::to_string(waited.count()) +
                            Cp(" s, następne pytanie dopiero po odpowiedzi (limit ") +
                            std::to_string(scriptTimeout_.count() / 1000) + " s)"));
            listSlowSaid_ = true;
        }
        return;
    }
    bool anyConnected = false;
    for (const DeviceSlot& slot : devices_)
        anyConnected = anyConnected || slot.component->Connected();
    if (ListPollDue(anyConnected)) StartListPoll();
}

void Gateway::StartListPoll() {
    if (listPollRunning_ || listTake_) return;
    if (!celloblip::StartListPoll(this, listScriptUrl_, scriptTimeout_, listMaxBytes_)) return;
    listPollRunning_ = true;
    listPollStarted_ = std::chrono::steady_clock::now();
}

bool Gateway::event(QEvent* event) {
    switch (WindowMessage::MessageOf(*event)) {
    case 0:
        break;
    case WM_MODEM_FOUND:
        onModemFound();
        return true;
    case WM_SCRIPT_RESULT:
        onScriptResult(static_cast<WindowMessage*>(event)->Text());
        return true;
    case WM_SMS_LIST:
        // A poll that answered within its pace was not slow.
        if (std::chrono::steady_clock::now() - listPollStarted_ <
            std::chrono::milliseconds(listPollTimer_.interval()))
            listSlowSaid_ = false;
        listPollRunning_ = false;
        onSmsListAnswer(static_cast<WindowMessage*>(event)->Text());
        return true;
    default:
        return true;
    }
    return QObject::event(event);
}

void Gateway::onScriptResult(const std::string& text) {
    const ScriptResult result = SplitScriptResult(text);
    // A refused certificate is named for every script; a list poll's only
    // once until the list answers again, as polls come every few seconds.
    const auto refused = [](std::string_view outcome) {
        return outcome.starts_with(kScriptErrorMark) &&
               outcome.find(kScriptReasonMark) != std::string_view::npos;
    };
    if (result.tag == kCello2PhpTag) {
        LogLine(result.rest);
    } else if (result.tag == kPhp2CelloTag) {
        if (!refused(result.rest)) {
            listTlsFailure_.clear();
            listLastSuccess_ = QDateTime::currentSecsSinceEpoch();
            emit ListScriptAnswered();
        } else if (result.rest != listTlsFailure_) {
            listTlsFailure_ = result.rest;
            LogLine(Stamped("  " + result.rest));
        }
    } else if (refused(text)) { // a blip report's
        LogLine(Stamped("  " + text));
    } else if (result.tag == kOutcomeReportTag && refused(result.rest)) {
        LogLine(Stamped("  " + result.rest));
    }
}

void Gateway::onSmsListAnswer(const std::string& text) {
    if (!StoreWorks()) return; // polled before the store failed: asked again later
    const bool wasFailing = listPollErrors_.FieldRed();
    const std::string_view body = ListAnswerBody(text);
    const ListPollChange change = CountListAnswer(body, listPollErrors_);
    if (listPollErrors_.Count() == 0 && !body.empty()) {
        listTake_ =
            std::make_unique<ListAnswerTake>(std::string(body), ForwardInUtf8(), listMaxLines_);
        TakeListSlice();
    }
    switch (change) {
    case ListPollChange::Slowed:
        listPollTimer_.setInterval(listSlowPollMs_);
        LogLine(Stamped(Cp("  Lista SMS: skrypt listy nie odpowiada (3 razy z "
                           "rzędu), pytam co ") +
                        std::to_string(listSlowPollMs_ / 1000) +
                        Cp(" s; sprawdź adres i skrypt listy")));
        break;
    case ListPollChange::Back:
        listPollTimer_.setInterval(options_.listPollMs);
        LogLine(Stamped(Cp("  Lista SMS: skrypt listy znów odpowiada, pytam co ") +
                        std::to_string(options_.listPollMs / 1000) + " s"));
        break;
    case ListPollChange::None:
        break;
    }
    // Any answer but "error" resets the count.
    counters_.Add(listPollErrors_.Count() > 0 ? counter_names::kListPollsError
                                              : counter_names::kListPollsOk);
    if (listPollErrors_.FieldRed() != wasFailing)
        emit ListFailingChanged(listPollErrors_.FieldRed());
}

// A slice of the answer at a time, each one store transaction (one write to
// disk for many ids), then the event loop runs: rings, received SMS and the
// endpoint are never held up by a long list.
void Gateway::TakeListSlice() {
    constexpr auto kSliceTime = std::chrono::milliseconds(5);
    if (!listTake_) return;
    if (!store_ || !StoreWorks()) {
        listTake_.reset();
        return;
    }
    bool more = false;
    {
        StateStore::Transaction transaction(*store_);
        more =
            listTake_->TakeSlice(seenSmsIds_, *this, std::chrono::steady_clock::now() + kSliceTime);
        if (!transaction.Commit()) {
            ReportKeptFileFailures();
            more = false;
        }
    }
    if (more) {
        QMetaObject::invokeMethod(this, &Gateway::TakeListSlice, Qt::QueuedConnection);
        return;
    }
    if (listTake_->StoppedAtLimit() && !listCutSaid_)
        LogLine(Stamped(Cp("  Lista SMS: z jednej odpowiedzi biorę najwyżej ") +
                        std::to_string(listMaxLines_) +
                        Cp(" nowych SMS (list_max_lines), reszta przy następnych pytaniach")));
    listCutSaid_ = listTake_->StoppedAtLimit();
    listTake_.reset();
}

bool Gateway::DeviceConnected(int device) const {
    const TOxGSM* gsm = device >= 1 && device <= kDeviceCount ? Device(device) : nullptr;
    return gsm && gsm->Connected();
}

bool Gateway::DeviceActive(int device) const {
    const TOxGSM* gsm = device >= 1 && device <= kDeviceCount ? Device(device) : nullptr;
    return gsm && gsm->Active();
}

void Gateway::SendThroughDevice(int device, const ListedSms& sms) {
    TOxGSM* gsm = device >= 1 && device <= kDeviceCount ? Device(device) : nullptr;
    if (!gsm) return;
    // A UTF-8 list's text that 7-bit cannot hold goes as UCS-2 rather than
    // with its letters folded.
    gsm->SetSpecialSymbols(sms.polishLetters ||
                           (!manualSend_ && ForwardInUtf8() &&
                            ChooseCoding(Cp1250ToUtf16(sms.text)) != smsCoding7Bit));
    gsm->SetSMSFlash(sms.flash);
    gsm->SetSMSNumber(sms.number);
    gsm->SetSMSText(sms.text);
    if (manualSend_) {
        lastQueuedParts_ = gsm->SendSMS(); // the operator is there to read a box
        return;
    }
    // A SIM at its limit sends nothing more until the limit resets; the SMS
    // waits in the store, not in the device's queue, so nothing is lost.
    lastWaited_ = false;
    // Not due yet: it waits in the store for its time (across restarts).
    if (AtLimit(device) || dispatchDue_ > QDateTime::currentSecsSinceEpoch()) {
        lastWaited_ = KeepWaiting(sms, device);
        return;
    }
    // Unattended: no box. A device that is reconnecting keeps the SMS until
    // it is connected again, so the list loses nothing to a short outage.
    // The parts carry the list's id, so their outcomes reach the script.
    const bool connected = gsm->Connected();
    // The status pull follows delivery too, without a report script.
    const bool reports = ReadSettingFlag(settings_keys::kDeliveryReports);
    gsm->SetSMSMessageMarker(sms.id.empty() ? std::string() : ListedSmsMarker(sms.id));
    gsm->SetSMSReport(reports);
    std::string refusal;
    // A UTF-8 list's text goes on in 16 bits: Cyrillic or emoji whole.
    const int queued =
        sms.text16.empty() ? gsm->SendSMS(&refusal) : gsm->SendSMS16(sms.text16, &refusal);
    gsm->SetSMSMessageMarker({});
    gsm->SetSMSReport(false);
    lastQueuedParts_ = queued;
    lastRefusal_ = refusal;
    // The number as the device sends it (with the country prefix).
    if (!refusal.empty()) {
        listedReporter_->Refused(device, sms.id, gsm->SMSNumber(), refusal);
        statusBook_.Refused(sms.id, device, gsm->SMSNumber(), refusal);
    } else if (queued > 0) {
        listedReporter_->Queued(device, sms.id, gsm->SMSNumber(), queued, reports);
        statusBook_.Queued(sms.id, device, gsm->SMSNumber(), queued, dispatchExpiry_);
        if (dispatchExpiry_ > 0 && (nextExpiry_ == 0 || dispatchExpiry_ < nextExpiry_))
            nextExpiry_ = dispatchExpiry_;
        if (dispatchHigh_) PutFirst(device, sms.id);
    }
    if (!refusal.empty())
        LogLine(Stamped(Cp("  SMS niewysłany: ") + sms.number + " ---> " + refusal + " (" +
                        gsm->InstanceName() + ")"));
    else if (queued > 0 && !connected)
        LogLine(
            Stamped(Cp("  SMS czeka: ") + sms.number +
                    Cp(" ---> brak połączenia z modemem GSM, zostanie wysłany po połączeniu (") +
                    gsm->InstanceName() + ")"));
}

// A listed SMS its device cannot take: the call log and, with a report
// script, a "failed" outcome, both with the reason (as a refusal of the
// device itself has them).
void Gateway::RefuseListedSms(int device, const ListedSms& sms, const std::string& reason) {
    listedReporter_->Refused(device, sms.id, sms.number, reason);
    statusBook_.Refused(sms.id, device, sms.number, reason);
    LogLine(Stamped(Cp("  SMS niewysłany: ") + sms.number + " ---> " + reason + " (" +
                    Device(device)->InstanceName() + ")"));
}

// Counted like every line, so the log stays within its limit.
void Gateway::AppendListLog(const std::string& line) {
    LogLine(line);
}

// The id, the SMS's parts in the device's kept queue (or the SMS waiting for
// a device) and a refusal's outcome are one transaction: after a crash the
// id is kept with all of it or with none of it.
void Gateway::KeepNewListedSms(const SeenSmsIdSet& ids, const std::function<void()>& dispatch) {
    if (!store_) throw std::runtime_error("state store not open");
    StateStore::Transaction transaction(*store_);
    const bool kept = seenIdStore_.Add(ids.Newest());
    // "list_ttl_s" counts from now, when the SMS is taken.
    const int ttl = ReadSettingNumber(settings_keys::kListTtl);
    dispatchExpiry_ = ttl > 0 ? QDateTime::currentSecsSinceEpoch() + ttl : 0;
    if (kept) dispatch();
    dispatchExpiry_ = 0;
    if (kept && transaction.Commit()) return;
    ReportKeptFileFailures();
    // Ends this answer; the list waits for the store.
    throw std::runtime_error("state store not written");
}

void Gateway::WaitForDevice(const ListedSms& sms) {
    KeepWaiting(sms, 0);
}

// Device 0: any device may take it; another: that device, once its limit
// resets.
bool Gateway::KeepWaiting(const ListedSms& sms, int device) {
    if (!store_) return false;
    const std::int64_t due =
        dispatchDue_ > QDateTime::currentSecsSinceEpoch() ? dispatchDue_ : std::int64_t{0};
    const WaitingRow row{
        0,      sms.number, sms.text, sms.polishLetters, sms.flash, sms.id, Utf16ToUtf8(sms.text16),
        device, due};
    if (!store_->AddWaiting(row)) return false; // the caller's transaction fails
    statusBook_.Queued(sms.id, device, sms.number, 0, dispatchExpiry_, due > 0);
    if (dispatchExpiry_ > 0 && (nextExpiry_ == 0 || dispatchExpiry_ < nextExpiry_))
        nextExpiry_ = dispatchExpiry_;
    if (due > 0) {
        if (nextDue_ == 0 || due < nextDue_) nextDue_ = due;
        LogLine(Stamped(Cp("  SMS zaplanowany: ") + sms.number + Cp(" ---> zostanie wysłany ") +
                        Rfc3339(due)));
        return true;
    }
    if (device == 0)
        LogLine(Stamped(Cp("  SMS czeka: ") + sms.number +
                        Cp(" ---> brak połączenia z modemem GSM, zostanie wysłany przez pierwsze "
                           "połączone urządzenie")));
    else
        LogLine(Stamped(Cp("  SMS czeka: ") + sms.number +
                        Cp(" ---> limit SMS osiągnięty, zostanie wysłany po odnowieniu limitu (") +
                        Device(device)->InstanceName() + ")"));
    return true;
}

// Listed SMS for the first connected device that came while none was: each
// leaves the store in the transaction that queues its parts.
void Gateway::DispatchWaitingListed(int device) {
    if (!store_) return;
    for (const WaitingRow& row : store_->Waiting()) {
        if (!DeviceConnected(device)) return;
        if (row.device != 0 && row.device != device) continue;
        if (row.due > QDateTime::currentSecsSinceEpoch()) continue; // not yet
        if (AtLimit(device)) return;
        ListedSms sms;
        sms.number = row.number;
        sms.text = row.text;
        sms.polishLetters = row.polishLetters;
        sms.flash = row.flash;
        sms.id = row.listId;
        sms.text16 = Utf8ToUtf16(row.text16);
        StateStore::Transaction transaction(*store_);
        if (!store_->RemoveWaiting(row.id)) return;
        if (!sms.number.empty()) SendThroughDevice(device, sms);
        if (!transaction.Commit()) return;
    }
}

ManualSmsResult Gateway::SendManualSms(int device, const std::string& number,
                                       const std::string& text, bool polishLetters, bool flash) {
    ManualSmsResult result;
    TOxGSM* gsm = device >= 1 && device <= kDeviceCount ? Device(device) : nullptr;
    if (!gsm || !gsm->Connected()) return result;
    result.connected = true;
    lastQueuedParts_ = 0;
    manualSend_ = true;
    celloblip::SendListedSMS(*this, device, number, text, polishLetters, flash);
    manualSend_ = false;
    result.queuedParts = lastQueuedParts_;
    const std::string shown = Trim(number).empty() ? Cp("(brak numeru)") : OneLogLine(number);
    LogLine(Stamped(result.queuedParts > 0
                        ? Cp("  SMS ręczny: ") + shown + Cp(" ---> w kolejce (części: ") +
                              std::to_string(result.queuedParts) + ", " + gsm->InstanceName() + ")"
                        : Cp("  SMS ręczny: ") + shown + Cp(" ---> nie przyjęty (") +
                              gsm->InstanceName() + ")"));
    return result;
}

void Gateway::SendListedSMS(int device, const std::string& number, const std::string& text,
                            bool polishLetters, bool flash) {
    celloblip::SendListedSMS(*this, device, number, text, polishLetters, flash);
}

// --- Port search ---

void Gateway::StartPortSearch() {
    search_->SetActive(true);
    search_->RefreshPortList();
    search_->SearchModem();
}

void Gateway::onSearchProgress(int progress, const std::string& port, int found) {
    emit PortSearchProgress(std::clamp(progress, 0, 100), ToQt(port));
    if (found == 1) {
        foundPort_ = port;
        PostWindowMessage(this, WM_MODEM_FOUND);
    } else if (found == 0) {
        // The search has tried every port (the report after the last one).
        host_.PortSearchEnded({}, {});
    }
}

void Gateway::onModemFound() {
    const std::string model = search_->Phone().Model;
    search_->SetActive(false);
    host_.PortSearchEnded(foundPort_, model);
}

bool Gateway::UsePortFor(int device, const std::string& port) {
    if (port.empty() || device < 1 || device > kDeviceCount) return false;
    WriteSetting(SlotData(device).keys->comPort, port);
    return true;
}

// --- Watchdog ---

// The time synchronisation doubles as the watchdog of the internet link: a
// gateway that cannot reach its scripts stops its devices rather than eat
// calls and SMS it cannot hand on.
void Gateway::onTimeSyncError() {
    if (watchdogStopped_) return;
    ++syncErrorCount_;
    LogLine(Cp("Brak połączenia z internetem !!!"));
    LogLine(Cp("Program może zostać wkrótce wyłączony"));
    if (syncErrorCount_ < 4) return;
    watchdogStopped_ = true;
    StopDevices();
    listPollTimer_.stop();
    host_.WatchdogStopped();
}

} // namespace celloblip
