/*
 * Runs the built program with --check-settings on small files and compares its exit code and
 * output, then reads and writes such values through the settings functions in this process. In the
 * second test both ways work on one file, so what the settings functions write has to satisfy the
 * checker too.
 */
#include "settings_store.h"
#include "test_environment.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// "celloblip --check-settings FILE" as a user runs it after editing the file,
// and the program reading a hand-written value as it looks.
namespace celloblip {
namespace {

struct CheckRun {
    // Stays -1 when the program does not finish in time, which matches no code in the table.
    int code = -1;
    std::string output;
};

CheckRun RunCheck(const QString& file) {
    QProcess process;
    // Both output channels arrive as one text, so the checks need not know which one a line came
    // by.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(CELLOBLIP_PROGRAM), {QStringLiteral("--check-settings"), file});
    if (!process.waitForFinished(10000)) return {};
    return {process.exitCode(), process.readAll().toStdString()};
}

TEST(CheckSettings, SaysWhatTheProgramMakesOfEachFile) {
    // Code 0 goes with a file without complaints, 1 with a file that has one. The lists hold only
    // the lines of interest; the output may have others.
    const struct {
        const char* name;
        const char* text;
        int code;
        std::vector<const char*> said;
    } files[] = {
        {"good",
         "[General]\nlist_poll_s=20\nextra_ports=\"/dev/ttyUSB3;/dev/ttyUSB4\"\n",
         0,
         {"list_poll_s = \"20\"", "extra_ports = \"/dev/ttyUSB3;/dev/ttyUSB4\"",
          "http_timeout_s = \"30\" (default)", "settings: all well"}},
        {"unknown key",
         "list_pol_s=20\n",
         1,
         {"line 1: unknown key \"list_pol_s\", did you mean \"list_poll_s\"?"}},
        {"bad value",
         "http_timeout_s=500\nradio_reset_after_s=0\n",
         1,
         {"line 1: http_timeout_s: bad value \"500\": Podaj liczbę od 1 do 300. (the program "
          "uses \"30\")",
          "http_timeout_s = \"30\"", "radio_reset_after_s = \"0\""}},
        {"unquoted semicolon",
         "extra_ports=/dev/ttyUSB3;/dev/ttyUSB4\n",
         1,
         {"extra_ports = \"/dev/ttyUSB3;/dev/ttyUSB4\"",
          "line 1: extra_ports: unquoted \";\" starts a comment in this file; write "
          "extra_ports=\"/dev/ttyUSB3;/dev/ttyUSB4\""}},
        {"unquoted comma",
         "\n[General]\ntime_servers=ntp1.example.com, ntp2.example.com\n",
         1,
         {"line 3: time_servers: unquoted \",\" makes a list in this file; write "
          "time_servers=\"ntp1.example.com, ntp2.example.com\""}},
        {"secret", "api_token=0123456789abcdefXYZ\n", 0, {"api_token = (set, not shown)"}},
    };
    QTemporaryDir dir;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const QString path = dir.filePath(QString::fromLatin1(file.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.text);
        // Closing flushes the text to the file before the other process reads it.
        out.close();
        const CheckRun run = RunCheck(path);
        EXPECT_EQ(run.code, file.code) << run.output;
        // The added line break ties each text to the end of its line: http_timeout_s = "30" does
        // not match a line that goes on with (default).
        for (const char* line : file.said)
            EXPECT_NE(run.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                                    << run.output;
        // Searches for the first 16 characters of the token only, so one printed without its end
        // is found too.
        EXPECT_EQ(run.output.find("0123456789abcdef"), std::string::npos) << "a secret shown";
    }
    EXPECT_NE(RunCheck(dir.filePath(QStringLiteral("absent"))).code, 0);
}

// The program itself takes such a value whole, and a value it writes back
// is quoted so that any reader of the file agrees.
TEST(CheckSettings, HandWrittenListIsReadAsItLooks) {
    // The settings functions of this process read the file at this path, so a file written here by
    // hand is what they see.
    const QString path = test::ConfigHome() + QStringLiteral("/CelloBlip.conf");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("[General]\nextra_ports=/dev/ttyUSB3;/dev/ttyUSB4\n"
              "time_servers=ntp1.example.com,ntp2.example.com\n");
    out.close();
    EXPECT_EQ(ReadSetting(settings_keys::kExtraPorts), "/dev/ttyUSB3;/dev/ttyUSB4");
    EXPECT_EQ(ReadSetting(settings_keys::kTimeServers), "ntp1.example.com,ntp2.example.com");
    // Another setting saved (an IMEI at a connection) rewrites the file.
    ASSERT_TRUE(WriteSetting(settings_keys::Device(1).imei, "356938035643809"));
    // The rewrite must neither cut the first list at its semicolon nor split the second at its
    // comma.
    EXPECT_EQ(ReadSetting(settings_keys::kExtraPorts), "/dev/ttyUSB3;/dev/ttyUSB4");
    EXPECT_EQ(ReadSetting(settings_keys::kTimeServers), "ntp1.example.com,ntp2.example.com");
    const std::string check = RunCheck(path).output;
    // No such complaint means that both lists were written back in quotes.
    EXPECT_EQ(check.find("unquoted"), std::string::npos) << check;
    ASSERT_TRUE(WriteSetting(settings_keys::kExtraPorts, "/dev/ttyUSB5;/dev/ttyUSB6"));
    EXPECT_EQ(ReadSetting(settings_keys::kExtraPorts), "/dev/ttyUSB5;/dev/ttyUSB6");
    // Leaves no settings behind for tests that run later.
    QFile::remove(path);
}

} // namespace
} // namespace celloblip
