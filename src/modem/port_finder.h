#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Finding a known device (by its IMEI) on another serial port: a USB modem
// that comes back as another ttyUSBn after a hub reset, say.
namespace celloblip {

using PortNames = std::vector<std::string>;

/// The device file a port name stands for: a bare name ("ttyUSB0") is taken
/// in /dev, links (by-id names, a simulator's link) are followed, so two names
/// of one device compare equal. A name that leads nowhere stands for itself.
std::string PortDevice(const std::string& port);

/// The ports worth asking for a device's IMEI: every listed port, once, in
/// list order, except those whose device (by `deviceOf`) is in `inUse`.
PortNames CandidatePorts(const PortNames& ports, const PortNames& inUse,
                         const std::function<std::string(const std::string&)>& deviceOf);

/// The IMEI in an "AT+CGSN" reply, as its digits ("+CGSN: " prefixes and
/// quotes some devices add left out); empty when the reply holds none.
std::string ImeiOf(std::string_view reply);

/// Opens the port, asks for the IMEI and closes it again; empty when the port
/// cannot be opened or nothing there answers. Blocks for a few seconds at most;
/// `keepGoing` false between two commands gives up at once.
std::string ReadImeiAt(const std::string& port, int baud,
                       const std::function<bool()>& keepGoing = {});

/// One look-up: the ports to ask and the IMEI wanted.
struct PortLookUp {
    int device = 0;
    std::string imei;
    int baud = 115200;
    PortNames ports;
};

/// Asks ports for their device's IMEI on a thread of its own, one port and one
/// look-up at a time, so look-ups of several devices never hold the same port
/// at once. Results come back on the owner's thread.
class PortFinder : public QObject {
    Q_OBJECT
public:
    explicit PortFinder(QObject* parent = nullptr);
    /// Waits for the port being asked (a few seconds at most).
    ~PortFinder() override;

    /// Queues a look-up; it replaces one of the same device still waiting.
    void LookUp(PortLookUp lookUp);
    /// Drops the device's look-up: a waiting one at once, a running one after
    /// the port it is asking; no result comes for it.
    void Cancel(int device);
    /// A look-up of the device waits or runs.
    bool Busy(int device) const;

    /// The port where the device's IMEI answered, or "" when none did.
    std::function<void(int device, const std::string& port)> OnResult;

private:
    struct Job {
        PortLookUp lookUp;
        unsigned serial = 0;
    };
    void Run();
    void Deliver(int device, unsigned serial, const std::string& port);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    // The latest accepted look-up of each device (none: cancelled or done).
    std::map<int, unsigned> current_;
    unsigned nextSerial_ = 1;
    bool stopping_ = false;
    // A QThread: the serial port needs Qt's per-thread data.
    std::unique_ptr<QThread> thread_;
};

} // namespace celloblip
