// The radio of the simulated modem: "AT+CFUN", the registration that
// "AT+CREG?" reports, a device that stops answering and a reboot.
#include "modem_behaviour.h"

namespace celloblip::modemsim {
namespace {

using Form = ModemBehaviour::Command::Form;

// TS 27.007 9.2: what a modem that knows no "AT+CFUN=0" answers to it.
constexpr int kCmeOperationNotSupported = 4;
// From the answer to "AT+CFUN=1,1" until a serial board goes deaf: long
// enough for the owner to have taken the OK off the device.
constexpr Milliseconds kLineRestartGrace{50};

} // namespace

Registration ModemBehaviour::registration() const {
    if (radioMode_ != 1) return Registration::NotRegistered;
    return lostRegistration_ ? *lostRegistration_ : config_.registration;
}

void ModemBehaviour::loseRegistration(Registration as, Clock::time_point now) {
    lostRegistration_ = as;
    radioWasOff_ = false;
    note(std::string("network lost (") + RegistrationName(as) + ") until a radio reset", now);
}

void ModemBehaviour::stopAnswering(Clock::time_point now) {
    silent_ = true;
    note("stops answering", now);
}

void ModemBehaviour::resumeAnswering(Clock::time_point now) {
    if (!std::exchange(silent_, false)) return;
    note("answers again", now);
}

// <fun> 1 is on, 0 and 4 off (TS 27.007 8.2); "1,1" resets the device, which
// the owner carries out once this answer is out.
ModemBehaviour::Reply ModemBehaviour::onRadio(const Command& command, Clock::time_point now) {
    if (command.form == Form::Test) return Reply{{"+CFUN: (0,1,4),(0-1)"}, "OK", {}};
    if (command.form == Form::Read)
        return Reply{{"+CFUN: " + std::to_string(radioMode_)}, "OK", {}};
    if (command.form != Form::Set) return Reply{{}, "ERROR", {}};
    const std::string args(command.args);
    if (args == "1,1") {
        note("rebooting", now);
        // A serial board restarts behind its open line once this OK is out;
        // a USB device leaves the bus (the owner drops the port).
        if (config_.restartsOnLine)
            schedule(now + kLineRestartGrace, [this](Clock::time_point at) { restartOnLine(at); });
        else
            rebootRequested_ = true;
        return Reply{};
    }
    if (args == "0" && config_.radioOffRefused)
        return Reply{{}, "+CME ERROR: " + std::to_string(kCmeOperationNotSupported), {}};
    if (args == "0" || args == "4") {
        radioMode_ = args == "0" ? 0 : 4;
        radioWasOff_ = true;
        note("radio off", now);
        return Reply{};
    }
    if (args == "1") {
        radioMode_ = 1;
        if (std::exchange(radioWasOff_, false) && lostRegistration_) {
            lostRegistration_.reset();
            note("radio on: registered again", now);
        }
        return Reply{};
    }
    return Reply{{}, "ERROR", {}};
}

} // namespace celloblip::modemsim
