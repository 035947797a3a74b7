#pragma once

#include <QSerialPort>

#include <chrono>
#include <string>
#include <string_view>

namespace celloblip::modemsim::testing {

using namespace std::chrono_literals;

// A terminal on the simulator's link: a real QSerialPort in blocking use, as
// the gateway's worker thread drives it.
class SerialClient {
public:
    // Opens the port at 115200 8N1 without flow control; check isOpen().
    explicit SerialClient(const std::string& path);

    bool isOpen() const { return port_.isOpen(); }
    QSerialPort& port() { return port_; }
    void write(std::string_view bytes);
    // Reads until the text received so far contains `needle`; returns the text
    // up to and including it (consumed), or "" at the deadline (kept).
    std::string readUntil(std::string_view needle, std::chrono::milliseconds timeout = 3s);
    // Sends the command and CR, then reads up to and including the first
    // final result (OK, ERROR, +CMS ERROR, +CME ERROR, NO CARRIER).
    std::string command(std::string_view line, std::chrono::milliseconds timeout = 3s);
    // Everything that arrives within `quiet` (for checking that nothing comes).
    std::string drain(std::chrono::milliseconds quiet);

private:
    bool readMore(std::chrono::steady_clock::time_point deadline);
    QSerialPort port_;
    std::string buffer_;
};

} // namespace celloblip::modemsim::testing
