#include <QCoreApplication>

#include <gtest/gtest.h>

// The engine raises its events on the main thread's event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
