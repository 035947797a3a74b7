/*
 * Signs requests with HMAC-SHA256 under one secret shared by the whole process. A mutex guards the
 * secret, and readers get their own copy. SignedRequestUrl signs a URL's query and BodySignature a
 * body; both put the time into the signed text, so it cannot be changed without breaking the
 * signature.
 */
#include "request_signing.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>

#include <mutex>

namespace celloblip {

namespace {

std::mutex gSecretMutex;
std::string gSecret;

std::string HexMac(std::string_view text, std::string_view secret) {
    // fromRawData does not copy; the views outlive this expression, which is all the hash needs.
    return QMessageAuthenticationCode::hash(
               QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
               QByteArray::fromRawData(secret.data(), static_cast<qsizetype>(secret.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace

std::string RequestSecret() {
    const std::lock_guard lock(gSecretMutex);
    return gSecret;
}

std::string BodySignature(std::string_view body, std::string_view secret,
                          std::int64_t unixSeconds) {
    // Time 1000 and body "{}" give the signed text "1000.{}".
    std::string signedText = std::to_string(unixSeconds) + ".";
    signedText += body;
    return "sha256=" + HexMac(signedText, secret);
}

std::string SignedQuery(std::string_view query, std::string_view secret, std::int64_t unixSeconds) {
    std::string signedPart(query);
    if (!signedPart.empty()) signedPart += '&';
    signedPart += "ts=" + std::to_string(unixSeconds);
    // Query "a=1" at time 1000 gives "a=1&ts=1000&sig=" and the MAC of "a=1&ts=1000"; the sig
    // parameter itself is not covered.
    return signedPart + "&sig=" + HexMac(signedPart, secret);
}

void SetRequestSecret(std::string secret) {
    const std::lock_guard lock(gSecretMutex);
    gSecret = std::move(secret);
}

QUrl SignedRequestUrl(const QUrl& url) {
    const std::string secret = RequestSecret();
    if (secret.empty() || url.isEmpty()) return url;
    // The query as QUrl puts it on the wire (its escapes normalised), so
    // the script checks the very bytes it receives.
    const std::string query = url.query(QUrl::FullyEncoded).toStdString();
    QUrl signedUrl = url;
    signedUrl.setQuery(
        QString::fromStdString(SignedQuery(query, secret, QDateTime::currentSecsSinceEpoch())),
        QUrl::StrictMode);
    return signedUrl;
}

} // namespace celloblip
