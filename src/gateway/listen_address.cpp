/*
 * Splits "host:port" at the last colon, so the colons inside an IPv6 address stay with the host.
 * `error` is written just on failure and must not be null.
 */
#include "listen_address.h"

#include <QString>

namespace celloblip {

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error) {
    const QString whole =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    // "[::1]:8089" gives "[::1]" and "8089", and the brackets come off below because QHostAddress
    // takes the bare address. A plain "::1" would give ":" with port 1 and fail as a host.
    const qsizetype colon = whole.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon < 0 ? 0 : whole.mid(colon + 1).toUInt(&portOk);
    if (colon < 0 || !portOk || port == 0 || port > 65535) {
        *error = "no port 1..65535 after the last \":\"";
        return std::nullopt;
    }
    QString host = whole.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    ListenAddress address;
    address.port = static_cast<quint16>(port);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address.host = QHostAddress(QHostAddress::LocalHost);
    else if (!address.host.setAddress(host)) {
        *error = "\"" + host.toStdString() + "\" is no IP address (nor localhost)";
        return std::nullopt;
    }
    return address;
}

} // namespace celloblip
