#pragma once

#include <string>

namespace celloblip {

/// What one AT exchange with the device gave: how it ended and the device's
/// lines (each followed by CR LF, the echo left out).
struct AtReply {
    enum class Status {
        Ok,       // the device's "OK"
        Error,    // "ERROR", "+CMS ERROR: n" or "+CME ERROR: n"
        TimeOut,  // no final result in time
        PortLost, // the port failed while it was read or written
    };
    Status status = Status::Error;
    std::string text;

    bool Ok() const { return status == Status::Ok; }
};

/// The modem log's text for an exchange that gave no "OK".
inline std::string AtFailureText(const std::string& command) {
    return "myERR; *** ERROR *** / not AT result  ----> [ " + command + "]";
}

/// The device's text of a good exchange, the failure text of a bad one: what
/// the modem log shows for it.
inline std::string LoggedText(const AtReply& reply, const std::string& command) {
    return reply.Ok() ? reply.text : AtFailureText(command);
}

} // namespace celloblip
