#pragma once

#include <QHostAddress>

#include <optional>
#include <string>
#include <string_view>

// The setting "status_listen": where the local endpoint listens.
namespace celloblip {

struct ListenAddress {
    QHostAddress host;
    quint16 port = 0;
};

/// "127.0.0.1:8089", "[::1]:8089", "localhost:8089" or any address of this
/// machine with a port 1..65535; nothing (and the reason, for the log)
/// otherwise.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error);

} // namespace celloblip
