#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

// What the gateway does for each device's SIM: the PIN from the settings,
// the memory of a PIN the SIM refused (kept across runs, as a fingerprint),
// and the balance asked by USSD at each connection and every few hours.
namespace celloblip {

class ForwardOutbox;
class StateStore;
class TOxGSM;

/// The fingerprint kept for a refused PIN of a device: SHA-256 of the slot
/// and the PIN, in hex. Never the PIN itself; a changed setting no longer
/// matches it.
std::string PinFingerprint(int device, const std::string& pin);

/// The USSD script's query: "cello=N&code=<code>&txt=<answer>", values
/// encoded (the answer as its bytes: code page 1250 or UTF-8).
std::string UssdQuery(int device, const std::string& code, const std::string& answer);

class SimServices : public QObject {
    Q_OBJECT

public:
    static constexpr int kDevices = 3;
    struct Host {
        std::function<StateStore*()> store;
        std::function<ForwardOutbox*()> outbox;
        std::function<void(const std::string& line)> log; // a call-log line, code page 1250
        std::function<bool()> utf8;                       // "forward_charset" is utf-8
        // A USSD answer came (its text in UTF-8), for the event webhook.
        std::function<void(int device, const std::string& code, const std::string& answer)>
            answered;
    };

    /// `tick` is how often due USSD questions are looked for.
    SimServices(Host host, std::chrono::milliseconds tick = std::chrono::minutes(1),
                QObject* parent = nullptr);

    /// Takes the device's SIM events.
    void Attach(int device, TOxGSM* gsm);
    /// Reads the device's "celloN_pin" and "celloN_ussd" and the shared
    /// "ussd_interval_h". A changed PIN is entered again (the device
    /// reconnects when the SIM held it back).
    void Apply(int device);
    /// The device is connected: its USSD code is asked now.
    void Connected(int device);

private:
    struct Device {
        TOxGSM* gsm = nullptr;
        std::string pin;
        std::string ussd;
        std::string refused; // the fingerprint of the PIN the SIM refused
        bool reconnect = false;
        std::optional<std::chrono::steady_clock::time_point> nextUssd;
    };
    void Ask(int device);
    /// Connects the device again once it is disconnected.
    void Reconnect(int device);
    void Tick();
    void PinRefused(int device);
    void Answer(int device, const std::string& code, int status, const std::string& text,
                const std::u16string& text16);
    Device& At(int device) { return devices_[static_cast<std::size_t>(device - 1)]; }

    Host host_;
    std::chrono::hours interval_{24};
    std::array<Device, kDevices> devices_;
    QTimer timer_;
};

} // namespace celloblip
