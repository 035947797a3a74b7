#pragma once

#include "charsets.h"

#include <string>

namespace celloblip::testing {

/// An SMS-DELIVER in modem form (service-centre field first), as a network
/// would hand it to the device. The sender is digits with an optional "+".
struct DeliverFields {
    std::string sender = "+48601234567";
    std::u16string text;
    TSmsCoding coding = smsCoding7Bit;
    std::string header;                       // user data header hex, UDHL first; "" for none
    std::string timeStamp = "42502141050080"; // TP-SCTS: 2024-05-12 14:50:00, zone +2h
};

std::string BuildDeliverPdu(const DeliverFields& fields);

/// A DELIVER from the default sender.
DeliverFields Sms(std::u16string text, TSmsCoding coding = smsCoding7Bit, std::string header = {});

/// The concatenation header of part `seq` of `total` with reference `ref`.
std::string ConcatHeader(int ref, int total, int seq);

} // namespace celloblip::testing
