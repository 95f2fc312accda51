// One program per user: a second launch of the real binary hands its files to the first.
#include "platform/SingleInstance.h"

#include "fakes/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

TEST(SingleInstance, KeepsOnlyLocalPathsFromTheArguments)
{
    const QStringList arguments{"/music/a.flac",
                                "relative/b.mp3",
                                "file:///music/c%20d.ogg",
                                "file://localhost/music/e.opus",
                                "file://otherhost/music/f.mp3",
                                "https://example.org/g.mp3",
                                "--verbose",
                                "",
                                "weird:name.mp3/inside"};
    EXPECT_EQ(SingleInstance::localPathsFromArguments(arguments, "/home/me"),
              (QStringList{"/music/a.flac", "/home/me/relative/b.mp3", "/music/c d.ogg", "/music/e.opus",
                           "/home/me/weird:name.mp3/inside"}));
}

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socketPath = QDir(runtime.path()).filePath("lunavo-instance");
    }

    // Starts the real program as a later launch and waits for it to end.
    int launch(const QStringList &arguments, const QString &workingDirectory)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workingDirectory);
        process.start(QStringLiteral(LUNAVO_EXECUTABLE), arguments);
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QTemporaryDir runtime;
    QString socketPath;
};

TEST_F(SingleInstanceProcessTest, ASecondLaunchHandsItsFilesToTheFirstAndExits)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QSignalSpy opened(&first, &SingleInstance::openRequested);

    EXPECT_EQ(launch({"/music/album", "song.flac", "https://example.org/x.mp3"}, "/tmp"), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), (QStringList{"/music/album", "/tmp/song.flac"}));

    // Without files, the launch only asks the first one for its panel.
    EXPECT_EQ(launch({}, "/tmp"), 0);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.at(1).at(0).toStringList().isEmpty());
    // The socket is the user's alone.
    EXPECT_EQ(QFile::permissions(socketPath) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
}

TEST_F(SingleInstanceProcessTest, ASocketLeftByAGoneProcessIsTakenOverAndGarbageIsRefused)
{
    {
        QFile stale(socketPath);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QSignalSpy opened(&first, &SingleInstance::openRequested);

    QLocalSocket intruder;
    intruder.connectToServer(socketPath);
    ASSERT_TRUE(intruder.waitForConnected(2000));
    intruder.write(QByteArray(64, 'x'));
    intruder.flush();
    EXPECT_TRUE(waitUntil([&] { return intruder.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(opened.size(), 0);

    EXPECT_EQ(launch({"/music/a.mp3"}, "/tmp"), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList{"/music/a.mp3"});
}

TEST_F(SingleInstanceProcessTest, NobodyListeningMeansThisLaunchIsTheFirst)
{
    SingleInstance alone(socketPath);
    EXPECT_FALSE(alone.handOver({"/music/a.mp3"}, 500));
}

} // namespace
