#pragma once

#include <QEvent>
#include <QObject>

#include <string>

// The messages the main window receives, with the numbers they carry in the
// window's message space. Each reaches the window as a Qt event posted to it;
// the event owns its text, so the receiver never frees anything by hand.
namespace celloblip {

inline constexpr int WM_USER = 0x400;
inline constexpr int WM_APP_STARTED = WM_USER + 100;   // 0x464
inline constexpr int WM_MODEM_FOUND = WM_USER + 101;   // 0x465
inline constexpr int WM_APP_CLOSE = WM_USER + 102;     // 0x466
inline constexpr int WM_SCRIPT_RESULT = WM_USER + 105; // 0x469
inline constexpr int WM_SMS_LIST = WM_USER + 106;      // 0x46A

/// One window message as a Qt event: its number and its text (empty for the
/// messages without one).
class TWindowMessage : public QEvent {
public:
    TWindowMessage(int message, std::string text = {});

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
