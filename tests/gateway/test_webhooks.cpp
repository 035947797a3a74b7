// The event webhook seen from its receiver: the real program, headless, on
// three simulated devices, posting CloudEvents to a receiver on loopback that
// checks every signature as the README's PHP receiver does; an event whose
// post was cut off by a kill arrives after the restart with the same id.
#include "demo_sms.h"
#include "gateway_rig.h"
#include "wait_until.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace celloblip::test {
namespace {

constexpr const char* kSecret = "secret-of-the-receiver-0123456789";

// What the receiver makes of one post.
struct Received {
    QJsonObject event;
    std::string body;
    bool signatureValid = false;
    std::string contentType;
};

// The receiver's own check: HMAC-SHA256 over "<timestamp>.<body>", the
// timestamp within five minutes.
bool SignatureValid(const LoopbackHttpServer::Request& request) {
    const auto ts = request.headers.find("x-celloblip-timestamp");
    const auto sig = request.headers.find("x-celloblip-signature");
    if (ts == request.headers.end() || sig == request.headers.end()) return false;
    if (std::llabs(std::stoll(ts->second) - std::time(nullptr)) > 300) return false;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(QByteArray::fromStdString(ts->second + "." + request.body),
                                         QByteArray(kSecret), QCryptographicHash::Sha256);
    return sig->second == "sha256=" + mac.toHex().toStdString();
}

class Webhooks : public testing::Test {
protected:
    static std::map<QString, QString> Settings() {
        return {{QStringLiteral("webhook_url"), QString::fromStdString(receiver_->Url("/events"))},
                {QStringLiteral("request_secret"), QString::fromLatin1(kSecret)},
                {QStringLiteral("delivery_reports"), QStringLiteral("1")},
                {QStringLiteral("cello1_ussd"), QStringLiteral("*101#")},
                {QStringLiteral("list_ttl_s"), QStringLiteral("3")},
                {QStringLiteral("list_poll_s"), QStringLiteral("1")},
                {QStringLiteral("http_timeout_s"), QStringLiteral("5")}};
    }
    static void SetUpTestSuite() {
        receiver_ = std::make_unique<LoopbackHttpServer>(
            [](const LoopbackHttpServer::Request&) -> LoopbackHttpServer::Reply {
                if (hang_) return LoopbackHttpServer::Reply::Hang();
                return LoopbackHttpServer::Reply::Text({}, 204);
            });
        rig_ = std::make_unique<GatewayRig>();
        ASSERT_TRUE(rig_->StartHeadless(Settings())) << Output();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << Output();
    }
    static void TearDownTestSuite() {
        rig_.reset();
        receiver_.reset();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "program output:\n" << Output() << '\n';
    }
    static std::string Output() { return rig_->Output().join('\n').toStdString(); }

    static std::vector<Received> Posts() {
        std::vector<Received> posts;
        for (const LoopbackHttpServer::Request& request : receiver_->Requests()) {
            Received post;
            post.body = request.body;
            post.event = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
            post.signatureValid = SignatureValid(request);
            const auto type = request.headers.find("content-type");
            if (type != request.headers.end()) post.contentType = type->second;
            posts.push_back(std::move(post));
        }
        return posts;
    }
    static std::vector<Received> OfType(const char* type) {
        std::vector<Received> found;
        for (Received& post : Posts())
            if (post.event.value(QStringLiteral("type")).toString() == QLatin1String(type))
                found.push_back(std::move(post));
        return found;
    }
    static QString Data(const Received& post, const char* name) {
        const QJsonValue value =
            post.event.value(QStringLiteral("data")).toObject().value(QLatin1String(name));
        return value.isDouble() ? QString::number(value.toInt()) : value.toString();
    }

    // The device.state posts saying a device is ready, so far.
    static std::size_t Ready() {
        std::size_t count = 0;
        for (const Received& post : OfType("device.state"))
            count += Data(post, "state") == "ready";
        return count;
    }

    static inline std::unique_ptr<LoopbackHttpServer> receiver_;
    static inline std::unique_ptr<GatewayRig> rig_;
    static inline std::atomic<bool> hang_{false};
};

TEST_F(Webhooks, EveryEventTypeArrivesSignedAndOnce) {
    rig_->Device(2).injectSms(
        demo::BuildDeliverPdus("+48602000222", u"Zażółć gęślą jaźń", 5, std::time(nullptr)));
    ASSERT_TRUE(rig_->Device(3).incomingCall("+48601000333"));
    rig_->SetListAnswer("201;1;0;0;600100201;Dotarło\r\n202;2;0;0;60x4;Zły numer\r\n");
    const char* types[] = {"sms.received", "sms.sent",     "sms.delivered", "sms.failed",
                           "call.missed",  "device.state", "ussd.answer"};
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const char* type : types)
                if (OfType(type).empty()) return false;
            return true;
        },
        40000))
        << Output();
    rig_->SetListAnswer("");

    const std::vector<Received> posts = Posts();
    std::set<QString> ids;
    for (const Received& post : posts) {
        EXPECT_TRUE(post.signatureValid) << post.body;
        EXPECT_EQ(post.contentType, "application/cloudevents+json");
        EXPECT_EQ(post.event.value(QStringLiteral("specversion")).toString(), "1.0");
        EXPECT_FALSE(post.event.value(QStringLiteral("time")).toString().isEmpty());
        // Every post was answered 2xx: no id comes twice.
        EXPECT_TRUE(ids.insert(post.event.value(QStringLiteral("id")).toString()).second)
            << post.body;
    }

    const QString host = QSysInfo::machineHostName();
    const Received received = OfType("sms.received").front();
    EXPECT_EQ(received.event.value(QStringLiteral("source")).toString(),
              "celloblip/" + host + "/Cello2");
    EXPECT_EQ(Data(received, "number"), "+48602000222");
    EXPECT_EQ(Data(received, "text"), QStringLiteral("Zażółć gęślą jaźń"));

    const Received call = OfType("call.missed").front();
    EXPECT_EQ(Data(call, "caller"), "+48601000333");
    EXPECT_EQ(Data(call, "device"), "3");
    // Its ring and hang-up: the end comes after the first ring.
    const QJsonObject callData = call.event.value(QStringLiteral("data")).toObject();
    EXPECT_LE(callData.value(QStringLiteral("ring_time")).toString(),
              callData.value(QStringLiteral("hangup_time")).toString());
    EXPECT_GE(callData.value(QStringLiteral("ring_seconds")).toDouble(-1), 0);

    const Received sent = OfType("sms.sent").front();
    EXPECT_EQ(Data(sent, "id"), "201");
    EXPECT_EQ(Data(sent, "source"), "list");
    EXPECT_EQ(Data(sent, "number"), "+48600100201");
    EXPECT_EQ(Data(OfType("sms.delivered").front(), "id"), "201");
    const Received failed = OfType("sms.failed").front();
    EXPECT_EQ(Data(failed, "id"), "202");
    EXPECT_FALSE(Data(failed, "cause").isEmpty());
    EXPECT_EQ(Data(OfType("ussd.answer").front(), "text"), "Stan konta: 12,34 PLN");
    std::set<QString> ready;
    for (const Received& state : OfType("device.state"))
        if (Data(state, "state") == "ready") ready.insert(Data(state, "device"));
    EXPECT_EQ(ready, (std::set<QString>{"1", "2", "3"}));
}

// A listed SMS whose time runs out while its device is unplugged is one
// sms.expired event, and no sms.sent ever follows.
TEST_F(Webhooks, AnSmsThatExpiresIsOneEvent) {
    rig_->Device(3).unplug();
    rig_->SetListAnswer("203;3;0;0;600100203;Stary\r\n");
    auto of = [](const char* type) {
        std::size_t count = 0;
        for (const Received& post : OfType(type))
            count += Data(post, "id") == "203";
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return of("sms.expired") == 1; }, 15000)) << Output();
    rig_->SetListAnswer("");
    rig_->Device(3).replug();
    const std::size_t readyBefore = Ready();
    ASSERT_TRUE(WaitUntil([&] { return Ready() > readyBefore; }, 30000)) << Output();
    EXPECT_EQ(of("sms.expired"), 1u);
    EXPECT_EQ(of("sms.sent"), 0u);
    EXPECT_EQ(Data(OfType("sms.expired").back(), "source"), "list");
}

// The receiver holds the post open; the program is killed meanwhile. The
// event was kept before the post, so the next run posts it again, under the
// same id and with the same body, and once it was answered never again.
TEST_F(Webhooks, AnEventCutOffByAKillComesAgainUnderItsId) {
    hang_ = true;
    ASSERT_TRUE(rig_->Device(1).incomingCall("+48601000444"));
    auto calls = [] {
        std::vector<Received> found;
        for (Received& post : OfType("call.missed"))
            if (Data(post, "caller") == "+48601000444") found.push_back(std::move(post));
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return calls().size() == 1; }, 20000)) << Output();
    ASSERT_TRUE(rig_->Kill());
    hang_ = false;
    ASSERT_TRUE(rig_->StartHeadless(Settings())) << Output();
    ASSERT_TRUE(WaitUntil([&] { return calls().size() >= 2; }, 20000)) << Output();
    // Time for a repeat, if one were coming: the new run's devices are
    // ready and their events are in.
    const std::size_t readyBefore = Ready();
    ASSERT_TRUE(WaitUntil([&] { return Ready() >= readyBefore + 3; }, 30000)) << Output();
    const std::vector<Received> found = calls();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].event.value(QStringLiteral("id")),
              found[1].event.value(QStringLiteral("id")));
    EXPECT_EQ(found[0].body, found[1].body);
    EXPECT_TRUE(found[1].signatureValid);
}

} // namespace
} // namespace celloblip::test
