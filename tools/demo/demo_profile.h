#pragma once

#include <QString>

#include <array>

// The settings profile the demo's gateway starts with: its own configuration
// folder, so that the user's settings are never read or touched.
namespace celloblip::demo {

struct DemoDevice {
    QString port;   // the simulated device's link, used as the serial port
    QString number; // its own number
};

struct DemoProfile {
    std::array<DemoDevice, 3> devices;
    QString scriptBase; // "http://127.0.0.1:PORT" of the scripts server
    QString program;    // the gateway's path, for the autostart entry
};

// Writes CelloBlip.conf and the autostart entry ("Start z Windows", which
// makes the devices start at once) into `configHome`, the folder the gateway
// gets as XDG_CONFIG_HOME. False when a file cannot be written.
bool WriteDemoProfile(const QString& configHome, const DemoProfile& profile);

} // namespace celloblip::demo
