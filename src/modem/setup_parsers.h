#pragma once

#include "oxgsm_types.h"

#include <string>
#include <vector>

// Readers of the replies a device gives while its connection is set up.
namespace celloblip {

/// Chooses the AT+CNMI parameters from an "AT+CNMI=?" reply. mt asks for stored
/// messages with a notice when storeMessages is set, else for direct delivery.
/// Leaves the entry unusable when the parentheses do not pair up.
TCapability ParseCNMITest(const std::string& reply, bool storeMessages);
/// The AT+CNMI values to try, best first: ParseCNMITest's choice, then the
/// others the reply offers for a device that refuses it (ds 1, 2, 0; mt 1
/// instead of 2; bfr 0). Empty when the reply cannot be read.
std::vector<TCapability> CnmiChoices(const std::string& reply, bool storeMessages);
/// Whether an "AT+CNMI?" reply shows the new-message indications of the
/// set-up command lost (a device that restarted answers with its defaults).
bool CnmiSetupLost(const std::string& reply, const std::string& command);
/// An identity command's value in its reply line, without the command's own
/// prefix ("+CGSN: ...") or quotes.
std::string IdentityField(const std::string& line, const std::string& command);

/// The "AT+CLIP=?" and "AT+CMMS=?" replies share one shape.
TCapability ParseCLIPTest(const std::string& reply);
TCapability ParseCMMSTest(const std::string& reply);

struct UsedTotal {
    int used;
    int total;
};
/// The first "+CPMS:" line: used and total of the selected memory, each the
/// fallback when not a number. False when the reply has no such line.
bool ParseCPMS(const std::string& reply, int fallback, UsedTotal& out);

struct BookFormat {
    int size;
    int numberLength;
    int textLength;
};
/// "+CPBR: (1-250),40,14": the high index is the size; defaults 1 and the
/// fallback for the lengths.
BookFormat ParseCPBRTest(const std::string& reply, int fallback);
/// The used count (second field) of the first "+CPBS" line, default 1.
int ParseCPBSUsed(const std::string& reply);

} // namespace celloblip
