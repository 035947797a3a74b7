/*
 * Drives a serial port in blocking calls and hands back the answers as text. Received bytes go
 * through readMore into buffer_, and readUntil and command take from its front just what they
 * matched, so text behind a match waits for the next call. A final result left over therefore ends
 * the next command at once; drain empties the buffer. At a timeout readUntil and command return an
 * empty string and keep what has arrived.
 */
#include "serial_client.h"

#include <array>

namespace celloblip::modemsim::testing {
namespace {

// Where the first final result ends in `text`, or npos.
std::size_t FinalResultEnd(const std::string& text) {
    static const std::array<std::string, 5> kFinals = {
        "\r\nOK\r\n", "\r\nERROR\r\n",
        "\r\n+CMS ERROR: ", "\r\n+CME ERROR: ", "\r\nNO CARRIER\r\n"};
    std::size_t best = std::string::npos;
    for (const std::string& final : kFinals) {
        const std::size_t at = text.find(final);
        if (at == std::string::npos) continue;
        // The search starts behind the leading CR LF and so finds the closing one: for an OK whose
        // CR LF stands at 0 it hits 4, and the end is 6. An error whose code is still arriving has
        // no closing CR LF and does not count yet.
        const std::size_t end = text.find("\r\n", at + 2);
        if (end != std::string::npos && (best == std::string::npos || end + 2 < best))
            best = end + 2;
    }
    return best;
}

} // namespace

SerialClient::SerialClient(const std::string& path) {
    port_.setPortName(QString::fromStdString(path));
    port_.setBaudRate(QSerialPort::Baud115200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    // Clearing a port that failed to open would replace the error that errorString() reports.
    if (port_.open(QIODevice::ReadWrite)) port_.clear();
}

void SerialClient::write(std::string_view bytes) {
    port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    port_.waitForBytesWritten(1000);
}

bool SerialClient::readMore(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Bytes already in Qt's buffer are taken without waiting, because waitForReadyRead waits for
    // new data.
    if (port_.bytesAvailable() == 0 && !port_.waitForReadyRead(static_cast<int>(left.count())))
        return false;
    const QByteArray bytes = port_.readAll();
    buffer_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

std::string SerialClient::readUntil(std::string_view needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t at = buffer_.find(needle);
        if (at != std::string::npos) {
            std::string text = buffer_.substr(0, at + needle.size());
            buffer_.erase(0, at + needle.size());
            return text;
        }
        if (!readMore(deadline)) return {};
    }
}

std::string SerialClient::command(std::string_view line, std::chrono::milliseconds timeout) {
    write(std::string(line) + "\r");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t end = FinalResultEnd(buffer_);
        if (end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end);
            return text;
        }
        if (!readMore(deadline)) return {};
    }
}

std::string SerialClient::drain(std::chrono::milliseconds quiet) {
    // Each arrival starts the quiet time anew, so the loop ends only after a full gap without
    // data.
    while (readMore(std::chrono::steady_clock::now() + quiet)) {
    }
    return std::exchange(buffer_, {});
}

} // namespace celloblip::modemsim::testing
