#pragma once

#include <QObject>

#include <functional>

namespace celloblip {

/// An event that tells only who raised it.
using TNotifyEvent = std::function<void(QObject* sender)>;

} // namespace celloblip
