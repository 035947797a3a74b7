#pragma once

#include <QIcon>
#include <QWidget>

// The window's pictures, drawn in code: the tab images, the tray menu images,
// the tray icon, the banner across the top and the tray menu's header.
namespace celloblip {

/// Tab image `index` of the window's image list: 0 device disconnected,
/// 1 connected, 2 info, 3 blip, 4 SMS, 5 connecting, 6 e-mail, 7 NET,
/// 8 connected but degraded.
QIcon TabImage(int index);
inline constexpr int kTabImageCount = 9;
inline constexpr int kDegradedTabImage = 8;

/// Tray menu image `index`: 0 show, 1 hide, 2 close.
QIcon MenuImage(int index);

/// Tray icon image `index`: 0 the usual one, 2 the one shown for a moment to
/// refresh the tray entry, 3 a device degraded, 4 a device down.
QIcon TrayImage(int index);
inline constexpr int kTrayDegradedImage = 3;
inline constexpr int kTrayDownImage = 4;

/// The white banner across the top of the window, with the product pictures
/// and a one-pixel line below.
class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The tray menu's header item: navy bold " Cello Blip" on RGB(254, 209, 33)
/// inside a black frame.
class MenuHeader : public QWidget {
public:
    explicit MenuHeader(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace celloblip
