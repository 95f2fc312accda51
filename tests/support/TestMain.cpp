#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests drive coroutines and Qt objects, so every test binary runs inside a QCoreApplication.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
