// The status pull of the real program, headless: an API SMS followed from
// queued to delivered by GET /sms/{id}, the API's SMS page by page, a listed
// SMS by its list id, and what is refused.
#include "headless_suite.h"
#include "http_fetch.h"
#include "process_probe.h"
#include "sms_pdu.h"
#include "wait_until.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>

#include <chrono>
#include <set>

namespace celloblip::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "token-of-the-status-pull-0123456789";

class StatusPull : public HeadlessSuite<StatusPull> {
public:
    static std::map<QString, QString> Settings() {
        port_ = FreePort();
        return {{QStringLiteral("status_listen"), QStringLiteral("127.0.0.1:%1").arg(port_)},
                {QStringLiteral("api_token"), QString::fromLatin1(kToken)},
                {QStringLiteral("delivery_reports"), QStringLiteral("1")},
                {QStringLiteral("report_script"), rig_->ScriptUrl(kReportPath)},
                {QStringLiteral("list_poll_s"), QStringLiteral("1")}};
    }

protected:
    static QString Url(const QString& path) {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    static HttpAnswer Get(const QString& path, bool token = true) {
        std::map<std::string, std::string> headers;
        if (token) headers["Authorization"] = std::string("Bearer ") + kToken;
        return Fetch(QStringLiteral("GET"), Url(path), headers);
    }
    static QJsonObject Json(const HttpAnswer& answer) {
        return QJsonDocument::fromJson(answer.body).object();
    }
    // Paced: the endpoint answers 100 requests a second at most.
    static QString StateOf(const QString& path) {
        QThread::msleep(50);
        return Json(Get(path)).value(QStringLiteral("state")).toString();
    }
    static HttpAnswer Post(const QByteArray& body) {
        return Fetch(QStringLiteral("POST"), Url(QStringLiteral("/sms")),
                     {{"Authorization", std::string("Bearer ") + kToken},
                      {"Content-Type", "application/json"}},
                     body);
    }

    static inline quint16 port_ = 0;
};

TEST_F(StatusPull, FollowsAnApiSmsFromQueuedToDelivered) {
    // The device takes its time, so the SMS is seen waiting first.
    rig_->Device(1).updateConfig([](modemsim::ModemConfig& c) { c.sendDelay = 1500ms; });
    const QByteArray text = QByteArray(200, 'a'); // two parts
    ASSERT_EQ(
        Post(R"({"id":"follow-1","device":1,"number":"+48600700001","text":")" + text + R"("})")
            .status,
        202);
    const HttpAnswer first = Get(QStringLiteral("/sms/follow-1"));
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const QJsonObject queued = Json(first);
    EXPECT_EQ(queued.value(QStringLiteral("state")).toString(), "queued");
    EXPECT_EQ(queued.value(QStringLiteral("source")).toString(), "api");
    EXPECT_EQ(queued.value(QStringLiteral("device")).toInt(), 1);
    EXPECT_EQ(queued.value(QStringLiteral("parts")).toArray().size(), 2);
    EXPECT_TRUE(queued.value(QStringLiteral("sent_at")).isNull());

    std::set<QString> seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            seen.insert(StateOf(QStringLiteral("/sms/follow-1")));
            return seen.contains(QStringLiteral("delivered"));
        },
        30000))
        << Output();
    rig_->Device(1).updateConfig([](modemsim::ModemConfig& c) { c.sendDelay = 0ms; });
    // On its way in between: one part on the air, then both.
    EXPECT_TRUE(seen.contains(QStringLiteral("sending")) || seen.contains(QStringLiteral("sent")));
    const QJsonObject delivered = Json(Get(QStringLiteral("/sms/follow-1")));
    for (const QJsonValue& part : delivered.value(QStringLiteral("parts")).toArray()) {
        EXPECT_EQ(part.toObject().value(QStringLiteral("state")).toString(), "delivered");
        EXPECT_TRUE(part.toObject().value(QStringLiteral("reference")).isDouble());
    }
    EXPECT_FALSE(delivered.value(QStringLiteral("delivered_at")).isNull());
    EXPECT_EQ(delivered.value(QStringLiteral("number")).toString(), "+48600700001");
}

TEST_F(StatusPull, PagesTheApiSmsNewestFirst) {
    for (const char* id : {"page-1", "page-2", "page-3"})
        ASSERT_EQ(Post(QByteArray(R"({"id":")") + id +
                       R"(","device":2,"number":"+48600700002","text":"x"})")
                      .status,
                  202);
    std::vector<QString> ids;
    QString after;
    for (int page = 0; page < 10; ++page) {
        const HttpAnswer answer =
            Get(QStringLiteral("/sms?limit=2") + (after.isEmpty() ? QString() : "&after=" + after));
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        const QJsonObject json = Json(answer);
        for (const QJsonValue& item : json.value(QStringLiteral("items")).toArray())
            ids.push_back(item.toObject().value(QStringLiteral("id")).toString());
        if (json.value(QStringLiteral("next")).isNull()) break;
        after = json.value(QStringLiteral("next")).toString();
    }
    // Newest first, each once, the three of this test ahead of the earlier.
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(std::vector<QString>(ids.begin(), ids.begin() + 3),
              (std::vector<QString>{"page-3", "page-2", "page-1"}));
    EXPECT_EQ(std::set<QString>(ids.begin(), ids.end()).size(), ids.size());
}

TEST_F(StatusPull, ShowsAListedSmsByItsListId) {
    rig_->SetListAnswer("7301;3;0;0;600700003;Z listy\r\n");
    ASSERT_TRUE(
        WaitUntil([] { return StateOf(QStringLiteral("/list/7301")) == "delivered"; }, 30000))
        << Output();
    rig_->SetListAnswer("");
    EXPECT_EQ(Json(Get(QStringLiteral("/list/7301"))).value(QStringLiteral("source")).toString(),
              "list");
    // A list id is no API id, and its outcomes say where it came from.
    EXPECT_EQ(Get(QStringLiteral("/sms/7301")).status, 404);
    ASSERT_TRUE(WaitUntil([] { return !Reports("7301").empty(); }, 10000));
    EXPECT_EQ(Reports("7301").front().values.at("source"), "list");
}

// The device is unplugged while the SMS waits; its time runs out: the script
// hears "expired" once, and the device that comes back never sends it.
TEST_F(StatusPull, AnSmsWhoseTimeRunsOutWhileItsDeviceIsDownIsNeverSent) {
    rig_->Device(2).unplug();
    ASSERT_EQ(
        Post(R"({"id":"ttl-1","device":2,"number":"+48600700010","text":"Stale","ttl":2})").status,
        202);
    ASSERT_TRUE(WaitUntil([] { return StateOf(QStringLiteral("/sms/ttl-1")) == "expired"; }, 15000))
        << Output();
    rig_->Device(2).replug();
    // Something sent after it shows the device is back and its queue went.
    ASSERT_EQ(Post(R"({"id":"ttl-2","device":2,"number":"+48600700011","text":"Fresh"})").status,
              202);
    ASSERT_TRUE(WaitUntil([] { return SentTo(2, "+48600700011") == 1; }, 40000)) << Output();
    EXPECT_EQ(SentTo(2, "+48600700010"), 0u);
    const std::vector<ScriptCall> reports = Reports("ttl-1");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].values.at("status"), "expired");
    EXPECT_EQ(reports[0].values.at("source"), "api");
    EXPECT_EQ(StateOf(QStringLiteral("/sms/ttl-1")), "expired");
}

// High goes ahead of the normal SMS waiting for its device, never ahead of
// the part already on its way.
TEST_F(StatusPull, HighGoesBeforeTheNormalSmsWaiting) {
    rig_->Device(3).updateConfig([](modemsim::ModemConfig& c) { c.sendDelay = 700ms; });
    const std::size_t before = rig_->Device(3).sentPdus().size();
    for (const char* n : {"1", "2", "3"})
        ASSERT_EQ(Post(QByteArray(R"({"id":"normal-)") + n +
                       R"(","device":3,"number":"+4860070002)" + n + R"(","text":"n"})")
                      .status,
                  202);
    ASSERT_EQ(Post(R"({"id":"high-1","device":3,"number":"+48600700029","text":"h",)"
                   R"("priority":"high"})")
                  .status,
              202);
    ASSERT_TRUE(rig_->Device(3).waitForSentPdus(before + 4, 20s)) << Output();
    rig_->Device(3).updateConfig([](modemsim::ModemConfig& c) { c.sendDelay = 0ms; });
    std::vector<std::string> order;
    const auto sent = rig_->Device(3).sentPdus();
    for (std::size_t i = before; i < sent.size(); ++i) {
        TSMS sms;
        sms.ParsePdu(sent[i].pdu);
        order.push_back(sms.GetSender());
    }
    // The first normal one may have been on its way already.
    const std::vector<std::string> ahead = {"+48600700029", "+48600700021", "+48600700022",
                                            "+48600700023"};
    const std::vector<std::string> behind = {"+48600700021", "+48600700029", "+48600700022",
                                             "+48600700023"};
    EXPECT_TRUE(order == ahead || order == behind);
}

// An SMS for later waits in the store across a restart and goes at its
// time, not before.
TEST_F(StatusPull, AnSmsForLaterGoesAtItsTimeAcrossARestart) {
    const std::int64_t at = QDateTime::currentSecsSinceEpoch() + 6;
    const QByteArray when =
        QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODate).toUtf8();
    ASSERT_EQ(Post(R"({"id":"later-1","device":1,"number":"+48600700040","text":"Później",)"
                   R"("send_at":")" +
                   when + R"("})")
                  .status,
              202);
    EXPECT_EQ(StateOf(QStringLiteral("/sms/later-1")), "scheduled");
    ASSERT_EQ(rig_->Terminate(), 0) << Output();
    ASSERT_TRUE(rig_->StartHeadless(Settings())) << Output();
    ASSERT_TRUE(rig_->WaitForDevicesReady(30000, 2)) << Output();
    if (QDateTime::currentSecsSinceEpoch() < at - 1) {
        EXPECT_EQ(SentTo(1, "+48600700040"), 0u);
        EXPECT_EQ(StateOf(QStringLiteral("/sms/later-1")), "scheduled");
    }
    ASSERT_TRUE(WaitUntil([] { return SentTo(1, "+48600700040") == 1; }, 30000)) << Output();
    EXPECT_GE(QDateTime::currentSecsSinceEpoch(), at);
}

// A repeat is a duplicate; the same id with another text is the client's
// mistake: 409 with what became of the first one, and nothing sent.
TEST_F(StatusPull, TheSameIdWithAnotherTextIsAConflict) {
    const QByteArray first = R"({"id":"twice-1","device":2,"number":"+48600700050","text":"A"})";
    ASSERT_EQ(Post(first).status, 202);
    const HttpAnswer again = Post(first);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(Json(again).value(QStringLiteral("status")).toString(), "duplicate");
    const HttpAnswer other =
        Post(R"({"id":"twice-1","device":2,"number":"+48600700050","text":"B"})");
    EXPECT_EQ(other.status, 409) << other.body.toStdString();
    const QJsonObject sms = Json(other).value(QStringLiteral("sms")).toObject();
    EXPECT_EQ(sms.value(QStringLiteral("id")).toString(), "twice-1");
    EXPECT_FALSE(sms.value(QStringLiteral("state")).toString().isEmpty());
    ASSERT_TRUE(WaitUntil([] { return SentTo(2, "+48600700050") >= 1; }, 20000));
    EXPECT_EQ(SentTo(2, "+48600700050"), 1u);
}

TEST_F(StatusPull, RefusesWhatItCannotAnswer) {
    const struct {
        const char* path;
        bool token;
        int status;
    } cases[] = {
        {"/sms/never-sent", true, 404},
        {"/list/999999", true, 404},
        {"/sms/follow-1", false, 401},
        {"/sms?state=lost", true, 400},
        {"/sms?limit=0", true, 400},
        {"/sms?limit=501", true, 400},
        {"/sms?since=yesterday", true, 400},
        {"/sms?after=-3", true, 400},
        {"/sms?since=2026-01-01T00:00:00Z&state=delivered", true, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Get(QString::fromLatin1(c.path), c.token).status, c.status);
    }
}

} // namespace
} // namespace celloblip::test
