#pragma once

#include "modem_simulator.h"
#include "serial_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace celloblip::modemsim::testing {

// A row of a table of cases. Its name names the generated test and stands for
// the row in failure messages.
struct NamedCase {
    const char* name;
};
inline std::ostream& operator<<(std::ostream& os, const NamedCase& row) {
    return os << row.name;
}
struct CaseName {
    template <class Info> std::string operator()(const Info& info) const { return info.param.name; }
};

// A folder of its own for each test, so link names and QSerialPort lock files
// never collide between tests running in parallel.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

// A simulator on "<temp>/cello1" and a terminal on it. Tests that need a
// special device set config_ and call start() themselves.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {}
    void start() {
        modem_ = std::make_unique<ModemSimulator>(link(), config_);
        client_ = std::make_unique<SerialClient>(link());
        ASSERT_TRUE(client_->isOpen()) << client_->port().errorString().toStdString();
        ASSERT_TRUE(modem_->waitForTerminal(true, 3s));
    }
    // Power-up defaults are echo on and no indications; most tests want the
    // gateway's state: echo off, caller id and call indicators on.
    void startLikeGateway(const std::string& cnmi = "AT+CNMI=2,1,0,1,0") {
        start();
        for (const std::string line :
             {"ATE0", "AT+CMGF=0", cnmi.c_str(), "AT+CLIP=1", "AT+CMER=2,0,0,2"})
            ASSERT_EQ(client_->command(line),
                      (line == "ATE0" ? "ATE0\r" : "") + std::string("\r\nOK\r\n"))
                << line;
    }
    std::string link() const { return folder_.path("cello1"); }
    void TearDown() override {
        if (HasFailure() && modem_) std::cerr << modem_->transcript();
    }

    TempFolder folder_;
    ModemConfig config_;
    std::unique_ptr<ModemSimulator> modem_;
    std::unique_ptr<SerialClient> client_;
};

} // namespace celloblip::modemsim::testing
