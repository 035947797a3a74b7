#pragma once

#include <stdexcept>
#include <string>

namespace celloblip {

// Text that cannot be read as the number, hex or date it should be.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure while building a PDU ("Error encoding PDU: ...") or converting
// text into a coding that cannot hold it.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A silent abort: the caller gives up on the input without a message, as for an
// unterminated quoted field in a modem reply.
class AbortError : public std::runtime_error {
public:
    AbortError() : std::runtime_error("Operation aborted") {}
};

} // namespace celloblip
