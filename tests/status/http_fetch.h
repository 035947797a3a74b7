#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <string>

// One HTTP request of a test to a server on loopback, waited for with a
// deadline while the calling thread's message loop runs.
namespace celloblip::test {

struct HttpAnswer {
    int status = 0; // 0: no answer
    QByteArray body;
    std::map<std::string, std::string> headers; // names in lower case
    /// A header's value; empty when it is missing.
    std::string Header(const std::string& lowerCaseName) const {
        const auto it = headers.find(lowerCaseName);
        return it == headers.end() ? std::string() : it->second;
    }
};

HttpAnswer Fetch(const QString& method, const QString& url,
                 const std::map<std::string, std::string>& headers = {},
                 const QByteArray& body = {}, int timeoutMs = 15000);

} // namespace celloblip::test
