/*
 * Finds the serial port on which a modem with a known IMEI answers, by opening ports in turn and
 * asking with AT+CGSN. PortFinder queues look-ups for one worker thread, which lets go of the
 * mutex while it talks to a port and hands the result back through PostHandOff. Each look-up gets
 * a serial number, and current_ keeps the newest one per device. The worker and the hand-off both
 * compare against it, so a replaced or cancelled look-up ends without a result.
 */
#include "port_finder.h"

#include "serial_port.h"
#include "text_lines.h"
#include "thread_handoff.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace celloblip {

std::string PortDevice(const std::string& port) {
    if (port.empty()) return port;
    const std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
    char resolved[PATH_MAX];
    // realpath fails for a device file that is not there, so an unplugged "ttyUSB3" becomes
    // "/dev/ttyUSB3".
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

PortNames CandidatePorts(const PortNames& ports, const PortNames& inUse,
                         const std::function<std::string(const std::string&)>& deviceOf) {
    PortNames taken;
    for (const std::string& port : inUse)
        if (!port.empty()) taken.push_back(deviceOf(port));
    PortNames candidates;
    for (const std::string& port : ports) {
        if (port.empty()) continue;
        const std::string device = deviceOf(port);
        // With ttyUSB1 in use, the list ttyUSB0, a link to ttyUSB0, ttyUSB1 gives just ttyUSB0.
        // The name is kept as listed, not resolved.
        if (std::find(taken.begin(), taken.end(), device) != taken.end()) continue;
        candidates.push_back(port);
        taken.push_back(device); // two names of one device: asked once
    }
    return candidates;
}

std::string ImeiOf(std::string_view reply) {
    for (std::string line : SplitLines(reply)) {
        line = Trim(line);
        if (StartsWith(line, "+CGSN:")) line = Trim(line.substr(6));
        line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
        // The echoed command and "OK" fail this test because they hold letters.
        if (!line.empty() && std::all_of(line.begin(), line.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            return line;
    }
    return {};
}

std::string ReadImeiAt(const std::string& port, int baud, const std::function<bool()>& keepGoing) {
    const auto wanted = [&] { return !keepGoing || keepGoing(); };
    SerialPort serial;
    if (!serial.OpenPort(port)) return {};
    serial.SetLineParams(baud > 0 ? baud : 115200);
    serial.DeadlockTimeout = 1000;
    serial.AtTimeout = 1000;
    serial.ExchangeLimit = 2000;
    serial.DiscardPending();
    std::string imei;
    // The first "AT" may meet what the line held before; the second counts.
    serial.AtExchange("AT");
    if (wanted()) serial.AtExchange("AT");
    if (serial.ErrorCode == 0 && wanted()) {
        const std::string reply = serial.AtExchange("AT+CGSN");
        if (serial.ErrorCode == 0 && serial.AtSucceeded) imei = ImeiOf(reply);
    }
    serial.ClosePort();
    return imei;
}

PortFinder::PortFinder(QObject* parent) : QObject(parent) {
    thread_.reset(QThread::create([this] { Run(); }));
    thread_->start();
}

PortFinder::~PortFinder() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot miss it between testing its wait condition
        // and going to sleep. ReadImeiAt sees it through keepGoing.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_->wait();
    // The thread's last act was to let go of the lock; taking it once orders
    // that before the members go, for checkers that cannot see into wait().
    std::lock_guard lock(mutex_);
}

void PortFinder::LookUp(PortLookUp lookUp) {
    {
        std::lock_guard lock(mutex_);
        const int device = lookUp.device;
        std::erase_if(waiting_, [device](const Job& job) { return job.lookUp.device == device; });
        const unsigned serial = nextSerial_++;
        // Overwriting the entry also outdates a running look-up: with serial 1 running and 2
        // stored here, stillWanted turns false for 1.
        current_[device] = serial;
        waiting_.push_back({std::move(lookUp), serial});
    }
    wake_.notify_all();
}

void PortFinder::Cancel(int device) {
    std::lock_guard lock(mutex_);
    current_.erase(device);
    std::erase_if(waiting_, [device](const Job& job) { return job.lookUp.device == device; });
}

bool PortFinder::Busy(int device) const {
    std::lock_guard lock(mutex_);
    // Stays true after the ports have been asked, until the posted result is taken up or Cancel
    // erases the entry.
    return current_.count(device) != 0;
}

void PortFinder::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        const Job job = waiting_.front();
        waiting_.pop_front();
        const auto stillWanted = [&] {
            const auto it = current_.find(job.lookUp.device);
            return !stopping_ && it != current_.end() && it->second == job.serial;
        };
        // An IMEI without a digits-only line leaves this empty; the ports are still asked, but
        // none can match.
        const std::string wanted = ImeiOf(job.lookUp.imei);
        std::string found;
        for (const std::string& port : job.lookUp.ports) {
            if (!stillWanted()) break;
            // Keeps LookUp, Cancel and Busy from blocking during the exchange. The callback below
            // locks the same non-recursive mutex and would deadlock if it were still held.
            lock.unlock();
            const std::string imei = ReadImeiAt(port, job.lookUp.baud, [&] {
                std::lock_guard again(mutex_);
                return stillWanted();
            });
            lock.lock();
            if (!wanted.empty() && imei == wanted) {
                found = port;
                break;
            }
        }
        if (stopping_) return;
        if (!stillWanted()) continue;
        // The port is that device's now: a look-up still waiting must not
        // open it while the device connects there.
        if (!found.empty()) {
            const std::string device = PortDevice(found);
            for (Job& other : waiting_)
                std::erase_if(other.lookUp.ports,
                              [&](const std::string& port) { return PortDevice(port) == device; });
        }
        // Called with the mutex held, so the posted function, which locks it too, has to run after
        // this call and not inside it.
        Deliver(job.lookUp.device, job.serial, found);
    }
}

// A look-up cancelled while its result was on the way gives nothing.
void PortFinder::Deliver(int device, unsigned serial, const std::string& port) {
    PostHandOff(this, [this, device, serial, port] {
        {
            std::lock_guard lock(mutex_);
            const auto it = current_.find(device);
            if (it == current_.end() || it->second != serial) return;
            current_.erase(it);
        }
        // The entry is gone and the mutex released by now, so the handler finds Busy false and may
        // queue a new look-up without a deadlock.
        if (OnResult) OnResult(device, port);
    });
}

} // namespace celloblip
