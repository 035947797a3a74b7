#pragma once

#include "at_reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace celloblip {

/// The reader's events, in the order they came.
using AtEvents = std::vector<AtEvent>;

/// What one AT exchange with the device gave: how it ended, its final result
/// with the CMS/CME code, and the command's own lines (the echo and the
/// unsolicited results that came meanwhile left out).
struct AtReply {
    enum class Status {
        Ok,       // the device's "OK"
        Error,    // a final result other than "OK": "ERROR", "+CMS ERROR: n" ...
        TimeOut,  // no final result in time
        PortLost, // the port failed while it was read or written
    };
    Status status = Status::Error;
    FinalResult final;
    /// The command's information lines as the reader gave them: each header
    /// with its own PDU line, empty lines included.
    AtEvents events;
    /// The lines and the final result, each followed by CR LF (the modem log).
    std::string text;

    bool Ok() const { return status == Status::Ok; }
    /// The CMS/CME number, -1 without one.
    int Code() const { return final.code; }
    /// The first line with text: the value an identity command answers.
    std::string FirstLine() const;
};

/// The events whose line starts with the prefix (blanks before it ignored).
AtEvents EventsStartingWith(const AtEvents& events, std::string_view prefix);
/// The lines of the events, each header followed by its PDU line.
std::vector<std::string> LinesOf(const AtEvents& events);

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
