/*
 * Builds the compact JSON answer about readiness from a GatewayStatus snapshot and changes no
 * other state. Each device becomes one object in an array, which then goes into the outer object
 * beside the forward count, the list state and the store state. Ready() alone decides between pass
 * and fail.
 */
#include "health_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace celloblip {

namespace {

// A view need not end in a zero byte, so its length is passed too.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QByteArray HealthJson(const GatewayStatus& status) {
    QJsonArray devices;
    for (const DeviceView& device : status.devices)
        devices.append(QJsonObject{{QStringLiteral("device"), device.device},
                                   {QStringLiteral("state"), Text(DeviceStateName(device.state))},
                                   {QStringLiteral("cause"), Text(device.cause)},
                                   {QStringLiteral("port"), Text(device.port)},
                                   {QStringLiteral("imei"), Text(device.imei)},
                                   {QStringLiteral("signal"), std::max(device.signal, 0)},
                                   {QStringLiteral("waiting_parts"), device.waitingParts}});
    // QJsonObject sorts its keys, so the text has them in alphabetical order, not in this one.
    const QJsonObject answer{
        {QStringLiteral("status"),
         status.Ready() ? QStringLiteral("pass") : QStringLiteral("fail")},
        {QStringLiteral("devices"), devices},
        {QStringLiteral("forward_waiting"), status.outbox.forwards},
        {QStringLiteral("list"), Text(ListStateName(status.list))},
        {QStringLiteral("store"),
         QJsonObject{{QStringLiteral("state"),
                      status.store.works ? QStringLiteral("ok") : QStringLiteral("fail")},
                     {QStringLiteral("file"), Text(status.store.file)},
                     {QStringLiteral("cause"), Text(status.store.cause)}}}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

} // namespace celloblip
