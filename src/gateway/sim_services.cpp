/*
 * Carries each device's SIM settings to its TOxGSM and its SIM events back to the store, the log,
 * the webhook and the outbox. Attach comes first for a device, since Apply uses its gsm pointer
 * unchecked; Apply then loads the PIN and the USSD code into the device's slot. Ask sends the code
 * when the settings change, on connection or from the timer, and Answer takes the reply. A refused
 * PIN is kept as a fingerprint, which Apply compares with the setting so that the same PIN is not
 * tried again while a new one is.
 */
#include "sim_services.h"

#include "cp1250.h"
#include "forward_outbox.h"
#include "oxgsm.h"
#include "settings_store.h"
#include "settings_values.h"
#include "sim_replies.h"
#include "state_store.h"
#include "text_lines.h"
#include "url_encoding.h"
#include "utf8_text.h"

#include <QCryptographicHash>

namespace celloblip {
namespace {

// The store's text of a device's refused PIN.
std::string RefusedPinKey(int device) {
    return "sim_pin_refused_cello" + std::to_string(device);
}

std::string Name(int device) {
    return "Cello" + std::to_string(device);
}

// How often a device disconnected for a new PIN is looked at.
constexpr std::chrono::milliseconds kReconnectLook{100};

// Strips spaces and tabs alone, so a line break at either end stays; text of nothing but blanks
// gives an empty string.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string PinFingerprint(int device, const std::string& pin) {
    // Device 2 with PIN 1234 hashes "celloblip sim pin\n2\n1234", so the same PIN in another slot
    // has another fingerprint. Changing this text would make the stored refusals match nothing,
    // and Apply would take a refused PIN for a new one.
    const std::string input = "celloblip sim pin\n" + std::to_string(device) + "\n" + pin;
    return QCryptographicHash::hash(QByteArray::fromStdString(input), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string UssdQuery(int device, const std::string& code, const std::string& answer) {
    return "cello=" + std::to_string(device) + "&code=" + EncodeUrlValue(code) +
           "&txt=" + EncodeUrlValue(answer);
}

SimServices::SimServices(Host host, std::chrono::milliseconds tick, QObject* parent)
    : QObject(parent), host_(std::move(host)) {
    timer_.setInterval(tick);
    connect(&timer_, &QTimer::timeout, this, &SimServices::Tick);
    timer_.start();
}

void SimServices::Attach(int device, TOxGSM* gsm) {
    At(device).gsm = gsm;
    // The handlers hold `this` and the slot number, so the TOxGSM must not raise these events once
    // this object is gone.
    gsm->OnSIMPINRefused = [this, device](TOxGSM*) { PinRefused(device); };
    gsm->OnUSSD = [this, device](TOxGSM*, const std::string& code, int status,
                                 const std::string& text, const std::u16string& text16) {
        Answer(device, code, status, text, text16);
    };
}

void SimServices::Apply(int device) {
    Device& slot = At(device);
    const settings_keys::DeviceKeys& keys = settings_keys::Device(device);
    // One interval serves all devices. A new value counts from the next question asked; a time
    // already in nextUssd stays.
    interval_ = std::chrono::hours(ReadSettingNumber(settings_keys::kUssdInterval));
    const std::string ussd = Trimmed(ReadSetting(keys.ussd));
    if (ussd != slot.ussd) {
        slot.ussd = ussd;
        // The old code's due time is dropped, so an emptied or invalid code leaves nothing for
        // Tick to ask.
        slot.nextUssd.reset();
        if (!ussd.empty() && !IsValidUssdCode(ussd))
            host_.log("  " + Name(device) + Utf8ToCp1250(": kod USSD \"") + ussd +
                      Utf8ToCp1250("\" pominięty: dozwolone tylko cyfry, * i #"));
        if (slot.gsm->Connected()) Ask(device);
    }

    const std::string pin = Trimmed(ReadSetting(keys.pin));
    StateStore* store = host_.store();
    // Without a store the refusal is remembered for this run only.
    if (store) slot.refused = store->Text(RefusedPinKey(device)).value_or(std::string());
    // An empty PIN does not count as refused, and a fingerprint left from an earlier PIN is
    // cleared below.
    const bool wasRefused = !pin.empty() && slot.refused == PinFingerprint(device, pin);
    // A setting that no longer matches the refused one is a new PIN to try.
    if (!slot.refused.empty() && !wasRefused) {
        slot.refused.clear();
        if (store) store->PutText(RefusedPinKey(device), "");
    }
    const bool changed = pin != slot.pin;
    slot.pin = pin;
    slot.gsm->SetSIMPIN(pin);
    slot.gsm->SetSIMPINRefused(wasRefused);
    // The SIM held the device back: the new PIN is tried at once.
    if (changed && slot.gsm->Connected() && slot.gsm->Health().problem &&
        *slot.gsm->Health().problem <= DeviceProblem::SimFailure)
        Reconnect(device);
}

void SimServices::Reconnect(int device) {
    Device& slot = At(device);
    // The flag tells the first call, which disconnects, from the timed looks that follow, which
    // just wait for Connected to turn false.
    if (!slot.reconnect) {
        slot.reconnect = true;
        slot.gsm->SetConnected(false);
    }
    if (slot.gsm->Connected()) {
        QTimer::singleShot(kReconnectLook, this, [this, device] { Reconnect(device); });
        return;
    }
    slot.reconnect = false;
    // Active is asked after the wait, so a device switched off meanwhile stays disconnected.
    if (slot.gsm->Active()) slot.gsm->SetConnected(true);
}

void SimServices::Connected(int device) {
    At(device).nextUssd.reset();
    Ask(device);
}

void SimServices::Ask(int device) {
    Device& slot = At(device);
    if (slot.ussd.empty() || !IsValidUssdCode(slot.ussd)) return;
    // The comparison leans on the order of DeviceProblem: every value up to SimFailure holds the
    // question back.
    if (slot.gsm->Health().problem && *slot.gsm->Health().problem <= DeviceProblem::SimFailure)
        return;
    // When the question is not taken, nextUssd is left as it was, so one that was due is tried
    // again at the next tick.
    if (!slot.gsm->AskUSSD(slot.ussd)) return;
    slot.nextUssd = std::chrono::steady_clock::now() + interval_;
}

void SimServices::Tick() {
    const auto now = std::chrono::steady_clock::now();
    for (int device = 1; device <= kDevices; ++device) {
        const Device& slot = At(device);
        // nextUssd is tested first: it is set only by Ask, so a slot without a gsm is passed over
        // before the pointer is used.
        if (slot.nextUssd && *slot.nextUssd <= now && slot.gsm->Connected()) Ask(device);
    }
}

void SimServices::PinRefused(int device) {
    Device& slot = At(device);
    slot.refused = PinFingerprint(device, slot.pin);
    if (StateStore* store = host_.store()) store->PutText(RefusedPinKey(device), slot.refused);
}

void SimServices::Answer(int device, const std::string& code, int status, const std::string& text,
                         const std::u16string& text16) {
    // Status 4, or no text with a status other than 0, ends here with a log line; an empty answer
    // with status 0 is still passed on.
    if (status == 4 || (text16.empty() && status != 0)) {
        host_.log("  " + Name(device) + ": USSD " + code +
                  Utf8ToCp1250(": sieć nie obsługuje tego kodu (+CUSD: ") + std::to_string(status) +
                  ")");
        return;
    }
    host_.log("  " + Name(device) + ": USSD " + code + ": " + text);
    if (host_.answered) host_.answered(device, code, Utf16ToUtf8(text16));
    if (Trimmed(ReadSettingValue(settings_keys::kUssdScript)).empty()) return;
    // The webhook above gets UTF-8 in either case, while the script gets the bytes of the charset
    // set for forwarding.
    const std::string answer = host_.utf8() ? Utf16ToUtf8(text16) : text;
    ForwardOutbox* outbox = host_.outbox();
    if (!outbox || !outbox->ReportUssd(UssdQuery(device, code, answer)))
        host_.log("  " + Name(device) +
                  Utf8ToCp1250(": odpowiedź USSD nie została zapisana do "
                               "wysłania (magazyn stanu niedostępny)"));
}

} // namespace celloblip
