/*
 * Models a SIM's lock as a state that enter() moves between ready, PIN wanted and PUK wanted,
 * while powerUp() asks for the PIN again.
 */
#include "sim_card.h"

#include <utility>

namespace celloblip::modemsim {

SimCard::SimCard(std::string pin, std::string puk, int pinAttempts)
    : pin_(std::move(pin)), puk_(std::move(puk)), pinLeft_(pinAttempts) {
    if (pinLeft_ <= 0) {
        pinLeft_ = 0;
        lock_ = Lock::Puk;
    }
    powerUp();
}

// Only a ready card changes here: a pending PIN or PUK lock and the attempts left survive a
// restart.
void SimCard::powerUp() {
    if (lock_ == Lock::Ready && !pin_.empty()) lock_ = Lock::Pin;
}

bool SimCard::enter(std::string_view code, std::string_view newPin) {
    switch (lock_) {
    case Lock::Ready:
        return false;
    case Lock::Pin:
        if (code == pin_) {
            lock_ = Lock::Ready;
            pinLeft_ = kPinAttempts;
            return true;
        }
        // With 3 attempts left, the third wrong PIN in a row reaches 0 and the PUK is wanted.
        if (--pinLeft_ <= 0) lock_ = Lock::Puk;
        return false;
    case Lock::Puk:
        // An empty new PIN costs an attempt even with the right PUK. At 0 attempts even the right
        // PUK is refused.
        if (pukLeft_ > 0 && code == puk_ && !newPin.empty()) {
            pin_ = std::string(newPin);
            lock_ = Lock::Ready;
            pinLeft_ = kPinAttempts;
            pukLeft_ = kPukAttempts;
            return true;
        }
        if (pukLeft_ > 0) --pukLeft_;
        return false;
    }
    return false;
}

const char* SimCard::lockText() const {
    switch (lock_) {
    case Lock::Pin:
        return "SIM PIN";
    case Lock::Puk:
        return "SIM PUK";
    default:
        return "READY";
    }
}

} // namespace celloblip::modemsim
