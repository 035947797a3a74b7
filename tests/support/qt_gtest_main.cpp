#include "test_environment.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// GoogleTest inside a QApplication, with the per-user folders moved to a
// temporary folder for the whole process (the settings store reads its folder
// once, at first use).
namespace {
QString gConfigHome;
QString gRuntimeHome;
} // namespace

namespace celloblip::test {
QString ConfigHome() {
    return gConfigHome;
}
QString RuntimeHome() {
    return gRuntimeHome;
}
} // namespace celloblip::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    gConfigHome = home.path() + QStringLiteral("/config");
    gRuntimeHome = home.path() + QStringLiteral("/runtime");
    QDir().mkpath(gConfigHome);
    QDir().mkpath(gRuntimeHome);
    QFile::setPermissions(gRuntimeHome, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", gConfigHome.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", gRuntimeHome.toLocal8Bit());
    // Kept ids and queues of a test never reach the user's own data folder.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
