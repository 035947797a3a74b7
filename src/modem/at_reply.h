#pragma once

#include "at_reader.h"

#include <string>
#include <vector>

namespace celloblip {

/// What one AT exchange with the device gave: how it ended, its final result
/// with the CMS/CME code, and the reply's lines (the echo and the unsolicited
/// results that came meanwhile left out).
struct AtReply {
    enum class Status {
        Ok,       // the device's "OK"
        Error,    // a final result other than "OK": "ERROR", "+CMS ERROR: n" ...
        TimeOut,  // no final result in time
        PortLost, // the port failed while it was read or written
    };
    Status status = Status::Error;
    FinalResult final;
    /// The information lines (a header's PDU line after it).
    std::vector<std::string> lines;
    /// The lines and the final result, each followed by CR LF.
    std::string text;

    bool Ok() const { return status == Status::Ok; }
    /// The CMS/CME number, -1 without one.
    int Code() const { return final.code; }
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
