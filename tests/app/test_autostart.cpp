/*
 * Tests the login entry as an XDG autostart file: entries are added through the program's
 * functions, then read back as raw text. The fixture clears the autostart folder under
 * test::ConfigHome() after each test, so no test sees another's entry.
 */
#include "test_environment.h"
#include "window_tools.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace celloblip {
namespace {

class Autostart : public testing::Test {
protected:
    // The folder's place may hold a plain file, left by the last test, which removeRecursively
    // does not delete; hence the second call.
    void TearDown() override {
        QDir(Folder()).removeRecursively();
        QFile::remove(Folder());
    }
    static QString Folder() { return test::ConfigHome() + QStringLiteral("/autostart"); }
    static QString EntryText(const QString& name) {
        QFile file(Folder() + QLatin1Char('/') + name + QStringLiteral(".desktop"));
        // A missing entry reads as empty text, so a check for a line in it fails.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(Autostart, EntryIsAnXdgDesktopFileWithTheProgramPath) {
    const QString name = QStringLiteral("CelloBlip");
    EXPECT_FALSE(AutostartEntryExists(name));
    RemoveAutostartEntry(name); // absent: nothing happens
    QString error;
    ASSERT_TRUE(AddAutostartEntry(name, QStringLiteral("/opt/celloblip/celloblip"), &error))
        << error.toStdString();
    EXPECT_TRUE(AutostartEntryExists(name));
    const QString text = EntryText(name);
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The line breaks on both sides make the check cover a whole line, not a part of one.
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=CelloBlip\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/celloblip/celloblip\"\n")));
    // Writing again replaces the entry.
    ASSERT_TRUE(AddAutostartEntry(name, QStringLiteral("/usr/bin/celloblip")));
    EXPECT_TRUE(EntryText(name).contains(QStringLiteral("\nExec=\"/usr/bin/celloblip\"\n")));
    RemoveAutostartEntry(name);
    EXPECT_FALSE(AutostartEntryExists(name));
}

TEST_F(Autostart, PathIsQuotedSoItStaysOneCommand) {
    // Each exec is the raw file text after two rounds of escaping. Inside the quotes a backslash
    // goes before ", `, $ and \, then the desktop file's string rule doubles each backslash: a"b
    // becomes a\"b and then a\\"b, and a single backslash ends as four. A percent sign is doubled
    // because it starts a field code; blanks and ; need only the quotes.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/home/jan/Moje programy/celloblip", R"("/home/jan/Moje programy/celloblip")"},
        {"/tmp/a\"b", R"("/tmp/a\\"b")"},
        {"/tmp/$HOME`id`", R"("/tmp/\\$HOME\\`id\\`")"},
        {"/tmp/back\\slash", R"("/tmp/back\\\\slash")"},
        {"/tmp/100%u", R"("/tmp/100%%u")"},
        {"/tmp/a;rm -rf ~", R"("/tmp/a;rm -rf ~")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(AddAutostartEntry(QStringLiteral("CelloBlip"), QString::fromUtf8(c.path)));
        EXPECT_TRUE(EntryText(QStringLiteral("CelloBlip"))
                        .contains(QStringLiteral("\nExec=") + QString::fromUtf8(c.exec) +
                                  QLatin1Char('\n')))
            << EntryText(QStringLiteral("CelloBlip")).toStdString();
    }
}

TEST_F(Autostart, BadNamesPathsAndFoldersAreRefusedWithAReason) {
    // The name becomes a file name in the folder, so blank names, slashes and ".." must not get
    // through.
    for (const char* name : {"", "  ", "../evil", "a/b", ".."}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(
            AddAutostartEntry(QString::fromUtf8(name), QStringLiteral("/bin/true"), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(AutostartEntryExists(QString::fromUtf8(name)));
    }
    QString error;
    // A line break in the path would end the Exec line early and start another.
    EXPECT_FALSE(
        AddAutostartEntry(QStringLiteral("CelloBlip"), QStringLiteral("/bin/a\nb"), &error));
    EXPECT_FALSE(error.isEmpty());

    // The folder cannot be made: a file stands in its place.
    QFile blocker(Folder());
    // This open works only if the refused calls above left no folder behind.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Emptied so that the check below proves a new reason was given.
    error.clear();
    EXPECT_FALSE(
        AddAutostartEntry(QStringLiteral("CelloBlip"), QStringLiteral("/bin/true"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(AutostartEntryExists(QStringLiteral("CelloBlip")));
}

} // namespace
} // namespace celloblip
