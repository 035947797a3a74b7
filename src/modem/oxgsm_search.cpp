// Port discovery and the signal call.
#include "oxgsm_thread.h"

#include "cp1250.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cctype>

namespace celloblip {

namespace {

// Natural order: digit runs compare by value, letters without regard to case,
// so COM2 < COM10 and ttyUSB2 < ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // The runs are compared as text, never converted, so a long one cannot overflow.
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // A run of zeros only has no such character: the min turns npos into the size and the
            // run becomes empty, which sorts below every other value.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // Without leading zeros the longer run is the larger number: "2" comes before "10".
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            // Equal values may differ in length, as "01" and "1" do, so each side skips its own
            // run.
            i = ei;
            j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb) return la < lb;
        ++i;
        ++j;
    }
    // The name that ends first sorts first. COM1 and COM01 count as equal, and the stable sort
    // keeps them as gathered.
    return a.size() - i < b.size() - j;
}

} // namespace

void ReadComPorts(StringList& list, const StringList& extraPorts, bool withSystemPorts) {
    StringList names;
    if (withSystemPorts)
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            names.push_back(info.portName().toStdString());
    for (const auto& extra : extraPorts)
        if (!extra.empty() && std::find(names.begin(), names.end(), extra) == names.end())
            names.push_back(extra);
    std::stable_sort(names.begin(), names.end(), NaturalLess);
    list = names;
}

void TOxGSM::RefreshPortList() {
    StringList ports;
    ReadComPorts(ports, ExtraPorts(), ListSystemPorts());
    PortList_.set(ports);
}

void TOxGSM::SearchModem() {
    if (!Active()) {
        ShowHostMessage(Utf8ToCp1250("Brak aktywnej usługi GSM!"));
        return;
    }
    if (Connected()) {
        ShowHostMessage(Utf8ToCp1250("SEARCH MODEM - Połączenie z modemem jest już AKTYWNE!"));
        return;
    }
    if (PortList().empty()) return;
    // -1 stands while the search runs; it ends as 1 (found) or 0 (list exhausted).
    SearchFound = -1;
    SearchIndex = 0;
    Searching_.set(true);
    SearchTimer.start();
}

// Tries one port per tick and then stops the timer; SearchNextPort starts it again for the next
// port.
void TOxGSM::SearchTick() {
    const StringList ports = PortList();
    if (SearchIndex >= static_cast<int>(ports.size())) {
        SearchTimer.stop();
        return;
    }
    SearchPort = ports[static_cast<std::size_t>(SearchIndex)];
    // Counts the port about to be tried: with 4 ports the first shows 25 and the last 100.
    SearchProgress = (SearchIndex + 1) * 100 / static_cast<int>(ports.size());
    DoSearchProgress();
    SetComPort(SearchPort);
    SetConnected(true);
    // Already points at the next port when SearchNextPort compares it with the list size: after
    // the last of 3 ports it is 3, which ends the search.
    ++SearchIndex;
    SearchTimer.stop();
}

void TOxGSM::ReportSearchFound() {
    SearchTimer.stop();
    Searching_.set(false);
    SearchFound = 1;
    SearchProgress = 0;
    SearchPort = ComPort();
    DoSearchProgress();
}

void TOxGSM::SearchNextPort() {
    if (SearchIndex < static_cast<int>(PortList().size())) {
        SearchTimer.start();
        return;
    }
    Searching_.set(false);
    SearchIndex = 0;
    SearchFound = 0;
    SearchProgress = 0;
    SearchPort = "brak modemu";
    DoSearchProgress();
}

// Only queues the command; without a worker the request is dropped silently. The closing semicolon
// asks for a voice call, not a data call.
void TOxGSM::Dial(const std::string& Number) {
    if (TOxGSMThread* worker = CurrentWorker())
        worker->CommandQueue.Append(
            MakeCommand("ATD" + Number + ";", CommandPriority::Command, true));
}

} // namespace celloblip
