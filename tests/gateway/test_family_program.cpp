#include "demo_sms.h"
#include "device_families.h"
#include "gateway_rig.h"
#include "sms_pdu.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The real program, headless, on three devices of one family: the promises
// (a call hung up and reported once, every SMS forwarded once and deleted, a
// listed SMS sent whole and in order) hold with each device people use, also
// after the device restarts by itself.
namespace celloblip::test {
namespace {

using namespace std::chrono_literals;
using modemsim::Memory;

std::string FamilyName(const testing::TestParamInfo<const char*>& info) {
    return info.param;
}

class FamilyProgram : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        modemsim::ModemConfig config;
        modemsim::ApplyDeviceFamily(config, *modemsim::FindDeviceFamily(GetParam()));
        config.bootLineInterval = 100ms;
        rig_ = std::make_unique<GatewayRig>(config);
        ASSERT_TRUE(rig_->StartHeadless({{QStringLiteral("list_poll_s"), QStringLiteral("1")}}))
            << Output();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << Output();
    }
    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << "program output:\n" << Output() << '\n';
        for (int device = 1; device <= 3; ++device)
            std::cerr << "device " << device << ":\n" << rig_->Device(device).transcript() << '\n';
    }
    std::string Output() { return rig_->Output().join('\n').toStdString(); }

    std::size_t Blips(const std::string& caller) {
        std::size_t count = 0;
        for (const ScriptCall& call : rig_->ScriptCalls(demo::kBlipPath))
            count += call.values.at("par1") == caller ? 1 : 0;
        return count;
    }
    std::size_t Forwards(const std::string& sender) {
        std::size_t count = 0;
        for (const ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
            count += call.values.at("nrtel") == sender ? 1 : 0;
        return count;
    }
    // A call from +48<caller> is hung up and reported once, within `ms`.
    // Without `withNumber` the report may lack the number: a device that
    // restarted has caller ID off until the gateway has seen the restart,
    // and its bare ring is reported as a withheld number.
    void ExpectCallHungUpAndReported(int device, const std::string& caller, int ms,
                                     bool withNumber = true) {
        modemsim::ModemSimulator& modem = rig_->Device(device);
        const std::size_t before = rig_->ScriptCalls(demo::kBlipPath).size();
        const auto reports = [&] {
            return withNumber ? Blips(caller) : rig_->ScriptCalls(demo::kBlipPath).size() - before;
        };
        ASSERT_TRUE(modem.incomingCall("+48" + caller));
        EXPECT_TRUE(WaitUntil([&] { return modem.callState() == modemsim::CallState::Idle; }, ms));
        EXPECT_TRUE(WaitUntil([&] { return reports() >= 1; }, ms));
        EXPECT_FALSE(WaitUntil([&] { return reports() > 1; }, 4000)) << "reported twice";
    }
    // An SMS from `sender` (stored in `memory`, or as the set-up routes it)
    // is forwarded once within `ms` and gone from the device.
    void ExpectForwardedOnce(int device, const std::string& sender, std::optional<Memory> memory,
                             int ms) {
        modemsim::ModemSimulator& modem = rig_->Device(device);
        const auto pdus =
            demo::BuildDeliverPdus(sender, u"Dzie\u0144 dobry", 0, std::time(nullptr));
        ASSERT_EQ(pdus.size(), 1u);
        modem.injectSms(pdus[0], memory);
        EXPECT_TRUE(WaitUntil([&] { return Forwards(sender) >= 1; }, ms));
        EXPECT_TRUE(WaitUntil(
            [&] {
                return modem.storedMessages(Memory::SM).empty() &&
                       modem.storedMessages(Memory::ME).empty();
            },
            ms))
            << "left on the device";
        EXPECT_FALSE(WaitUntil([&] { return Forwards(sender) > 1; }, 3000)) << "forwarded twice";
    }

    std::unique_ptr<GatewayRig> rig_;
};

TEST_P(FamilyProgram, KeepsItsPromises) {
    {
        SCOPED_TRACE("a call");
        ExpectCallHungUpAndReported(1, "601000701", 10000);
    }
    {
        SCOPED_TRACE("an SMS as the set-up routes it (+CMT where offered)");
        ExpectForwardedOnce(2, "+48602000702", std::nullopt, 15000);
    }
    {
        SCOPED_TRACE("an SMS stored and announced by +CMTI");
        ExpectForwardedOnce(2, "+48602000703", Memory::SM, 15000);
    }
    {
        SCOPED_TRACE("a three-part listed SMS");
        const std::string text(400, 'x');
        rig_->SetListAnswer("951;3;0;1;+48603000704;" + text + "\r\n");
        modemsim::ModemSimulator& modem = rig_->Device(3);
        EXPECT_TRUE(WaitUntil([&] { return rig_->PartsSentTo(3, "+48603000704") >= 3; }, 30000));
        rig_->SetListAnswer("");
        // The parts of one message, on the air in order.
        std::vector<std::pair<int, int>> parts; // (reference, sequence)
        for (const modemsim::SentPdu& part : modem.sentPdus()) {
            if (!part.reference) continue;
            const ConcatInfo concat = GetConcatInfo(part.pdu);
            EXPECT_EQ(concat.total, 3);
            parts.emplace_back(concat.reference, concat.sequence);
        }
        ASSERT_EQ(parts.size(), 3u);
        const int reference = parts[0].first;
        EXPECT_EQ(parts, (std::vector<std::pair<int, int>>{
                             {reference, 1}, {reference, 2}, {reference, 3}}));
    }
}

// After a restart by itself, also with one of the gateway's commands on its
// way (its reply never comes), the device is set up again: its next call is hung up and reported,
// its next SMS forwarded, each within 10 s.
class FamilyRestart : public FamilyProgram {};

TEST_P(FamilyRestart, KeepsItsPromisesAfterRestartingByItself) {
    modemsim::ModemSimulator& modem = rig_->Device(1);
    const bool onLine = modem.config().restartsOnLine;
    ASSERT_TRUE(modem.restart());
    if (onLine) {
        ASSERT_TRUE(modem.waitUntil([&] { return !modem.booting(); }, 5s));
    } else {
        ASSERT_TRUE(modem.waitUntil([&] { return !modem.plugged(); }, 5s));
        ASSERT_TRUE(modem.waitUntil([&] { return modem.plugged(); }, 5s));
    }
    ExpectCallHungUpAndReported(1, "601000705", 10000, false);
    ExpectForwardedOnce(1, "+48601000706", std::nullopt, 10000);
}

// Devices that ring without a caller ID or list an entry without its PDU.
class OddDevice : public FamilyProgram {};

TEST_P(OddDevice, BareRingIsHungUpAndReportedAsWithheld) {
    modemsim::ModemSimulator& modem = rig_->Device(1);
    ASSERT_TRUE(modem.incomingCall("+48601000707", modemsim::ClipTiming::Never));
    EXPECT_TRUE(WaitUntil([&] { return modem.callState() == modemsim::CallState::Idle; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return Blips("unknown") == 1; }, 5000));
    EXPECT_FALSE(WaitUntil([&] { return Blips("unknown") > 1; }, 4000)) << "reported twice";
    EXPECT_EQ(rig_->ScriptCalls(demo::kBlipPath).size(), 1u);
}

TEST_P(OddDevice, ListingEntryWithoutItsPduStaysAndTheOthersGoAtOnce) {
    modemsim::ModemSimulator& modem = rig_->Device(2);
    const auto pduFrom = [](const std::string& sender) {
        return demo::BuildDeliverPdus(sender, u"Dzie\u0144 dobry", 0, std::time(nullptr)).at(0);
    };
    const std::vector<std::string> senders = {"+48602000711", "+48602000712", "+48602000713"};
    std::vector<int> indexes;
    for (const std::string& sender : senders) {
        const auto index =
            modem.storeSms(Memory::SM, pduFrom(sender), modemsim::SmsStatus::ReceivedUnread);
        ASSERT_TRUE(index);
        indexes.push_back(*index);
    }
    ASSERT_TRUE(modem.setEntryFault(Memory::SM, indexes[1], modemsim::EntryFault::LostPdu));
    // A new SMS announced: the listing that reads it finds the others too.
    modem.injectSms(pduFrom("+48602000714"), Memory::SM);
    for (const char* sender : {"+48602000711", "+48602000713", "+48602000714"})
        EXPECT_TRUE(WaitUntil([&] { return Forwards(sender) == 1; }, 5000)) << sender;
    EXPECT_EQ(Forwards("+48602000712"), 0u);
    EXPECT_TRUE(WaitUntil([&] { return modem.storedMessages(Memory::SM).size() == 1; }, 5000));
    const auto left = modem.storedMessages(Memory::SM);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].index, indexes[1]);
    const auto named = [&] {
        return rig_->LogLines().filter(QString::fromUtf8("nie ma czytelnej treści")).size();
    };
    EXPECT_TRUE(WaitUntil([&] { return named() == 1; }, 5000)) << Output();
    // Listed again, it is not named again.
    modem.injectSms(pduFrom("+48602000715"), Memory::SM);
    EXPECT_TRUE(WaitUntil([&] { return Forwards("+48602000715") == 1; }, 5000));
    EXPECT_EQ(named(), 1);
    EXPECT_EQ(Forwards("+48602000712"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, OddDevice, testing::Values("e173", "qualcomm"), FamilyName);

INSTANTIATE_TEST_SUITE_P(Families, FamilyProgram,
                         testing::Values("e173", "sim800", "sim7600", "quectel", "cinterion",
                                         "telit", "wavecom", "qualcomm", "sonyericsson"),
                         FamilyName);
INSTANTIATE_TEST_SUITE_P(Families, FamilyRestart,
                         testing::Values("e173", "sim800", "sim7600", "quectel", "cinterion",
                                         "telit", "wavecom", "qualcomm", "sonyericsson"),
                         FamilyName);

} // namespace
} // namespace celloblip::test
