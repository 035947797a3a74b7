// The real program, headless as the service runs it, on a state store that
// cannot be used as it is: damaged (cut short, pages overwritten), written by
// a newer version, in a read-only folder after a crash, on a disk that fills
// up and is freed again. Each says what it is at start, loses nothing it
// could read and works again (the newer one does not start). The folders
// that fill up or refuse writes are small file systems of the test's own,
// so these tests need root and skip without it.
#include "demo_sms.h"
#include "forward_outbox.h"
#include "gateway_rig.h"
#include "http_fetch.h"
#include "process_probe.h"
#include "small_disk.h"
#include "state_store.h"
#include "wait_until.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

namespace celloblip::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StoreProgram : public testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "program output:\n" << Output() << "\n";
    }

    std::string Output() { return rig_->Output().join('\n').toStdString(); }
    std::string DataFolder() const {
        return (rig_->Folder() + QStringLiteral("/data/CelloBlip")).toStdString();
    }
    std::string StorePath() const {
        return DataFolder() + "/" + std::string(StateStore::kFileName);
    }
    bool StartWithHealth() {
        port_ = FreePort();
        return rig_->StartHeadless({{QStringLiteral("status_listen"),
                                     QStringLiteral("127.0.0.1:%1").arg(port_)}}) &&
               rig_->WaitForDevicesReady(30000);
    }
    QJsonObject Ready() {
        const HttpAnswer answer = Fetch(
            QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:%1/health/ready").arg(port_));
        return QJsonDocument::fromJson(answer.body).object();
    }
    bool LogHas(const std::string& part) { return Output().find(part) != std::string::npos; }
    // The forwards of texts that start with `prefix`, by text.
    std::multiset<std::string> Forwarded(const std::string& prefix) {
        std::multiset<std::string> texts;
        for (const ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
            if (call.values.count("txt") && call.values.at("txt").starts_with(prefix))
                texts.insert(call.values.at("txt"));
        return texts;
    }
    void Receive(int device, const std::string& text) {
        rig_->Device(device).injectSms(demo::BuildDeliverPdus(
            "+48605000001", std::u16string(text.begin(), text.end()), 1, std::time(nullptr)));
    }
    bool ForwardArrives(const std::string& text, int timeoutMs) {
        return WaitUntil([&] { return Forwarded(text).count(text) > 0; }, timeoutMs);
    }
    std::vector<std::string> SetAside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(DataFolder()))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos &&
                !entry.path().string().ends_with("-wal"))
                names.push_back(entry.path().string());
        return names;
    }

    std::unique_ptr<GatewayRig> rig_ = std::make_unique<GatewayRig>();
    quint16 port_ = 0;
};

// A store with forwards waiting (their script was down when the last run
// ended), written as the program writes it, then damaged.
TEST_F(StoreProgram, ADamagedStoreIsSalvagedAtStartAndWhatItHeldIsForwarded) {
    constexpr int kWaiting = 150;
    struct Damage {
        const char* name;
        void (*apply)(const std::string& path);
    };
    const Damage damages[] = {
        {"cut short",
         [](const std::string& path) { fs::resize_file(path, fs::file_size(path) * 2 / 3); }},
        {"pages overwritten",
         [](const std::string& path) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
             const std::string garbage(6 * 1024, '\x5A');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        rig_ = std::make_unique<GatewayRig>();
        {
            fs::create_directories(DataFolder());
            std::string error;
            auto store = StateStore::Open(DataFolder(), &error);
            ASSERT_TRUE(store) << error;
            StateStore::Transaction transaction(*store);
            for (int i = 0; i < kWaiting; ++i)
                store->AddOutbox(
                    static_cast<int>(ForwardOutbox::Kind::Forward),
                    ReportOf({"1", "+48600100200", "17.12.26 10:00:00",
                              "salvage " + std::to_string(i) + " " + std::string(200, 'x')}),
                    std::time(nullptr));
            ASSERT_TRUE(transaction.Commit());
        }
        damage.apply(StorePath());

        ASSERT_TRUE(rig_->StartHeadless() && rig_->WaitForDevicesReady(30000));
        const QStringList output = rig_->Output();
        const auto salvaged = std::find_if(output.begin(), output.end(), [](const QString& line) {
            return line.contains(QStringLiteral("była uszkodzona"));
        });
        ASSERT_NE(salvaged, output.end());
        // Said before the program runs its devices.
        const auto running = std::find_if(output.begin(), output.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("CelloBlip: running"));
        });
        EXPECT_LT(salvaged, running);
        // QRegularExpression: GCC 12 warns inside std::regex under the sanitizers.
        const QRegularExpressionMatch saved =
            QRegularExpression(QStringLiteral("nowej bazy: (\\d+) raport")).match(*salvaged);
        const std::string line = salvaged->toStdString();
        ASSERT_TRUE(saved.hasMatch()) << line;
        const std::size_t count = saved.captured(1).toULong();
        EXPECT_GT(count, 0u);
        EXPECT_LT(count, static_cast<std::size_t>(kWaiting));
        ASSERT_EQ(SetAside().size(), 1u);
        EXPECT_NE(line.find(SetAside()[0]), std::string::npos);

        // Every forward saved goes once; what could not be read is not made up.
        ASSERT_TRUE(WaitUntil([&] { return Forwarded("salvage ").size() >= count; }, 30000));
        WaitUntil([] { return false; }, 500);
        const std::multiset<std::string> texts = Forwarded("salvage ");
        EXPECT_EQ(texts.size(), count);
        EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), count);
        Receive(1, "after the salvage");
        EXPECT_TRUE(ForwardArrives("after the salvage", 20000));
        EXPECT_EQ(rig_->Terminate(), 0);
    }
}

// A file of an earlier version that cannot be read (here a folder where the
// file should be, which even root cannot read as a file) is named with what
// to do, at start, where the journal shows it.
TEST_F(StoreProgram, AnEarlierVersionsFileThatCannotBeReadIsNamedAtStart) {
    fs::create_directories(DataFolder() + "/seen_sms_ids.txt");
    ASSERT_TRUE(rig_->StartHeadless() && rig_->WaitForDevicesReady(30000));
    const QStringList output = rig_->Output();
    const auto named = std::find_if(output.begin(), output.end(), [](const QString& line) {
        return line.contains(QStringLiteral("cannot read")) &&
               line.contains(QStringLiteral("seen_sms_ids.txt")) &&
               line.contains(QStringLiteral("fix its permissions"));
    });
    ASSERT_NE(named, output.end());
    const auto running = std::find_if(output.begin(), output.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("CelloBlip: running"));
    });
    EXPECT_LT(named, running);
    EXPECT_EQ(rig_->Terminate(), 0);
}

TEST_F(StoreProgram, AStoreOfANewerVersionStopsTheStartAndIsLeftAsItIs) {
    fs::create_directories(DataFolder());
    {
        std::string error;
        auto store = StateStore::Open(DataFolder(), &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->AddSeenId("7", 10));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = ReadAll(StorePath());

    QProcess program;
    program.setProcessEnvironment(rig_->Environment(true));
    program.start(QStringLiteral(CELLOBLIP_PROGRAM), {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForFinished(15000));
    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 5) << out << err;
    EXPECT_NE(out.find("nowszą wersję programu"), std::string::npos) << out;
    EXPECT_NE(out.find("99"), std::string::npos) << out;
    EXPECT_NE(err.find("99"), std::string::npos) << err;
    EXPECT_EQ(out.find("CelloBlip: running"), std::string::npos) << out;
    EXPECT_EQ(ReadAll(StorePath()), before);
}

// A crash leaves the lock's file behind; the folder then turns read-only
// (a file system remounted after errors). The next start is not taken for a
// second copy: it names the folder, runs, and works once it may write.
TEST_F(StoreProgram, AReadOnlyFolderWithAStaleLockIsNamedAndWorksOnceWritable) {
    SmallDisk disk(8 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small file system";
    ASSERT_TRUE(disk.ShowAt(DataFolder()));

    ASSERT_TRUE(rig_->StartHeadless() && rig_->WaitForDevicesReady(30000));
    Receive(1, "before the crash");
    ASSERT_TRUE(ForwardArrives("before the crash", 20000));
    ASSERT_TRUE(rig_->Kill());
    ASSERT_TRUE(disk.SetReadOnly(true));

    ASSERT_TRUE(StartWithHealth()) << Output();
    EXPECT_FALSE(LogHas("already running"));
    EXPECT_TRUE(LogHas("folder danych nie pozwala na zapis"));
    QJsonObject ready = Ready();
    EXPECT_EQ(ready.value(QStringLiteral("status")).toString(), QStringLiteral("fail"));
    EXPECT_EQ(ready.value(QStringLiteral("store")).toObject().value(QStringLiteral("state")),
              QStringLiteral("fail"));
    Receive(2, "while read-only");
    WaitUntil([] { return false; }, 2000);
    EXPECT_EQ(Forwarded("while read-only").size(), 0u); // kept on the device meanwhile

    ASSERT_TRUE(disk.SetReadOnly(false));
    ASSERT_TRUE(WaitUntil([&] { return LogHas("znów zapisywana"); }, 15000));
    EXPECT_TRUE(ForwardArrives("while read-only", 20000));
    ready = Ready();
    EXPECT_EQ(ready.value(QStringLiteral("store")).toObject().value(QStringLiteral("state")),
              QStringLiteral("ok"));
    EXPECT_EQ(rig_->Terminate(), 0);

    // Without even the lock's file there is nothing to hold: the folder is
    // named and the program ends for the service manager to try again.
    for (const auto& entry : fs::directory_iterator(DataFolder()))
        if (entry.path().extension() == ".lock") fs::remove(entry.path());
    ASSERT_TRUE(disk.SetReadOnly(true));
    QProcess program;
    program.setProcessEnvironment(rig_->Environment(true));
    program.start(QStringLiteral(CELLOBLIP_PROGRAM), {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForFinished(15000));
    const std::string out = program.readAllStandardOutput().toStdString();
    EXPECT_EQ(program.exitCode(), 4) << out;
    EXPECT_NE(out.find("cannot be written"), std::string::npos) << out;
    EXPECT_EQ(out.find("already running"), std::string::npos) << out;
    ASSERT_TRUE(disk.SetReadOnly(false));
}

// A disk that fills up while the program runs: the SMS stays on its device
// with the right cause named, the endpoint says the gateway is not ready and
// why, and once there is room the store says so and the SMS comes at once,
// not at the devices' next storage check.
TEST_F(StoreProgram, AFullDiskIsNamedAndTheSmsKeptMeanwhileComeOnceItIsFreed) {
    SmallDisk disk(8 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small file system";
    ASSERT_TRUE(disk.ShowAt(DataFolder()));

    ASSERT_TRUE(StartWithHealth()) << Output();
    disk.Fill();
    // The log may still have room for a few pages: SMS until one is refused.
    int sent = 0;
    while (!LogHas("SMS czeka w telefonie") && sent < 8) {
        Receive(1, "full " + std::to_string(++sent));
        WaitUntil([&] { return LogHas("SMS czeka w telefonie"); }, 3000);
    }
    ASSERT_TRUE(LogHas("SMS czeka w telefonie"));
    EXPECT_TRUE(LogHas("brak wolnego miejsca na dysku"));
    EXPECT_FALSE(LogHas("prawa zapisu")); // the cause named is the right one
    const QJsonObject store = Ready().value(QStringLiteral("store")).toObject();
    EXPECT_EQ(store.value(QStringLiteral("state")), QStringLiteral("fail"));
    EXPECT_TRUE(store.value(QStringLiteral("cause"))
                    .toString()
                    .contains(QStringLiteral("brak wolnego miejsca")));

    disk.Free();
    ASSERT_TRUE(WaitUntil([&] { return LogHas("znów zapisywana"); }, 15000));
    // Well within the 40 s of a storage check.
    for (int i = 1; i <= sent; ++i)
        EXPECT_TRUE(ForwardArrives("full " + std::to_string(i), 15000)) << i;
    EXPECT_EQ(Ready().value(QStringLiteral("store")).toObject().value(QStringLiteral("state")),
              QStringLiteral("ok"));
    for (int i = 1; i <= sent; ++i)
        EXPECT_EQ(Forwarded("full " + std::to_string(i)).count("full " + std::to_string(i)), 1u);
    EXPECT_EQ(rig_->Terminate(), 0);
}

} // namespace
} // namespace celloblip::test
