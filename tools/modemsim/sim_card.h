#pragma once

#include <string>
#include <string_view>

// The SIM's lock as TS 27.007 8.3 shows it: a PIN with its attempts, then
// the PUK with its own. Not thread-safe; ModemBehaviour owns it.
namespace celloblip::modemsim {

class SimCard {
public:
    enum class Lock { Ready, Pin, Puk };

    // A card with this PIN ("" for none: never locked), PUK and PIN attempts.
    SimCard(std::string pin, std::string puk, int pinAttempts);

    // Switched on: a card with a PIN asks for it again; a PUK lock stays.
    void powerUp();
    Lock lock() const { return lock_; }
    bool locked() const { return lock_ != Lock::Ready; }
    int pinAttemptsLeft() const { return pinLeft_; }
    int pukAttemptsLeft() const { return pukLeft_; }
    const std::string& pin() const { return pin_; }

    // AT+CPIN="<code>"[,"<new pin>"]: true when it unlocked the card. A wrong
    // PIN costs an attempt, the last one locks the PUK; a wrong PUK costs one
    // of its own; the right PUK sets the new PIN.
    bool enter(std::string_view code, std::string_view newPin);

    // The "+CPIN: " text of the lock ("READY", "SIM PIN", "SIM PUK").
    const char* lockText() const;

    static constexpr int kPinAttempts = 3;
    static constexpr int kPukAttempts = 10;

private:
    std::string pin_;
    std::string puk_;
    int pinLeft_;
    int pukLeft_ = kPukAttempts;
    Lock lock_ = Lock::Ready;
};

} // namespace celloblip::modemsim
