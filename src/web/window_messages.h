#pragma once

#include <QEvent>
#include <QObject>

#include <string>

// The messages the main window receives, with the numbers they carry in the
// window's message space. Each reaches the window as a Qt event posted to it;
// the event owns its text, so the receiver never frees anything by hand.
namespace celloblip {

// The first number of the window's own messages (named apart from the
// system header's macro, which a Windows build may have in scope).
inline constexpr int kWmUser = 0x400;
inline constexpr int WM_APP_STARTED = kWmUser + 100;   // 0x464
inline constexpr int WM_MODEM_FOUND = kWmUser + 101;   // 0x465
inline constexpr int WM_APP_CLOSE = kWmUser + 102;     // 0x466
inline constexpr int WM_SCRIPT_RESULT = kWmUser + 105; // 0x469
inline constexpr int WM_SMS_LIST = kWmUser + 106;      // 0x46A
static_assert(WM_APP_STARTED == 0x464 && WM_SCRIPT_RESULT == 0x469 && WM_SMS_LIST == 0x46A);

/// One window message as a Qt event: its number and its text (empty for the
/// messages without one).
class WindowMessage : public QEvent {
public:
    WindowMessage(int message, std::string text = {});

    /// The Qt event type that carries `message`.
    static QEvent::Type EventType(int message);
    /// The window message number of `event`, or 0 when it is no window message.
    static int MessageOf(const QEvent& event);

    int Message() const { return message_; }
    const std::string& Text() const { return text_; }

private:
    int message_;
    std::string text_;
};

/// Posts `message` with `text` to `receiver` (nothing when it is gone); the
/// window handles it in its event() in the order of posting.
void PostWindowMessage(QObject* receiver, int message, std::string text = {});

} // namespace celloblip
