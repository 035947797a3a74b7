#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <deque>
#include <string>

// The web scripts a gateway talks to, played on loopback for the demo: blip,
// forwarding, SMS list and time, each answering as a real script would, and
// telling in readable words what it was asked.
namespace celloblip::demo {

// Script paths under the server's base URL. They end in ".php" because the
// time synchronisation tells a time script from an SNTP host by that.
inline constexpr const char* kBlipPath = "/blip.php";
inline constexpr const char* kForwardPath = "/forward.php";
inline constexpr const char* kListPath = "/smslist.php";
inline constexpr const char* kTimePath = "/time.php";

// One SMS the list script offers to send.
struct OfferedSms {
    int device = 0; // 0: the first connected device
    bool flash = false;
    bool polishLetters = true;
    std::string number;
    QString text;
};

// A request line's target ("/path?a=1&b=%41") told as "path: a=1, b=A", the
// values' percent-escapes read as code page 1250.
QString DescribeRequest(const QByteArray& target);

class ScriptServer : public QObject {
    Q_OBJECT

public:
    explicit ScriptServer(QObject* parent = nullptr);

    // Listens on loopback; port 0 picks a free one.
    bool listen(quint16 port = 0);
    // "http://127.0.0.1:PORT".
    QString baseUrl() const;

    // Puts an SMS on the list and returns its line as listed (UTF-8). Each
    // offered SMS is listed in one answer only: the script's part of not
    // having it sent twice.
    QString offer(const OfferedSms& sms);
    // The body of the next list answer, in code page 1250; empties the list.
    QByteArray takeListAnswer();

signals:
    // A readable line for every request served.
    void requestServed(const QString& description);

private:
    void serve(class QTcpSocket* socket);
    QByteArray answer(const QByteArray& method, const QByteArray& target, int& status);

    QTcpServer server_;
    std::deque<std::string> listed_; // lines waiting, code page 1250
    int nextId_ = 1;
};

} // namespace celloblip::demo
