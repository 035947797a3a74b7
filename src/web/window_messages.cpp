/*
 * Carries numbered window messages and their text as Qt events; the receiver gets the number back
 * through MessageOf, which undoes the shift made by EventType.
 */
#include "window_messages.h"

#include <QCoreApplication>

namespace celloblip {

namespace {
// Window messages live in kWmUser..kWmUser+0x3FF, mapped above QEvent::User.
constexpr int kFirstMessage = kWmUser;
constexpr int kLastMessage = kWmUser + 0x3FF;
} // namespace

WindowMessage::WindowMessage(int message, std::string text)
    : QEvent(EventType(message)), message_(message), text_(std::move(text)) {}

QEvent::Type WindowMessage::EventType(int message) {
    // QEvent::User is 1000, so WM_SMS_LIST (1130) travels as type 2130.
    return static_cast<QEvent::Type>(QEvent::User + message);
}

int WindowMessage::MessageOf(const QEvent& event) {
    const int message = static_cast<int>(event.type()) - QEvent::User;
    return message >= kFirstMessage && message <= kLastMessage ? message : 0;
}

void PostWindowMessage(QObject* receiver, int message, std::string text) {
    if (receiver == nullptr) return;
    // The event queue takes ownership and deletes the event, so it has to be on the heap.
    QCoreApplication::postEvent(receiver, new WindowMessage(message, std::move(text)));
}

} // namespace celloblip
