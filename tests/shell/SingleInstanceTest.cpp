// One program per user: a second launch of the real binary hands its files to the first.
#include "platform/SingleInstance.h"

#include "fakes/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QLocalServer>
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
                                "file://" + QSysInfo::machineHostName() + "/music/h.flac",
                                "file://otherhost.invalid/music/f.mp3",
                                "https://example.org/g.mp3",
                                "--verbose",
                                "",
                                "weird:name.mp3/inside"};
    EXPECT_EQ(SingleInstance::localPathsFromArguments(arguments, "/home/me"),
              (QStringList{"/music/a.flac", "/home/me/relative/b.mp3", "/music/c d.ogg", "/music/e.opus",
                           "/music/h.flac", "/home/me/weird:name.mp3/inside"}));
}

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socketPath = QDir(runtime.path()).filePath("lunavo-instance");
    }

    // Starts the real program and waits for it to end; its standard error lands in `errors`.
    int launch(const QStringList &arguments, const QString &workingDirectory)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("XDG_CONFIG_HOME", QDir(runtime.path()).filePath("config"));
        environment.insert("XDG_CACHE_HOME", QDir(runtime.path()).filePath("cache"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workingDirectory);
        process.start(QStringLiteral(LUNAVO_EXECUTABLE), arguments);
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        errors = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Answers every request with `outcome`, as the running program does once its import ends.
    void answerWith(SingleInstance &instance, const SingleInstance::Outcome &outcome)
    {
        QObject::connect(&instance, &SingleInstance::openRequested, &instance,
                         [&instance, outcome](const QStringList &, quint64 request) {
                             instance.answer(request, outcome);
                         });
    }

    QTemporaryDir runtime;
    QString socketPath;
    QString errors;
};

TEST_F(SingleInstanceProcessTest, ASecondLaunchHandsItsFilesToTheFirstAndExits)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QSignalSpy opened(&first, &SingleInstance::openRequested);
    answerWith(first, {});

    EXPECT_EQ(launch({"/music/album", "song.flac", "https://example.org/x.mp3"}, "/tmp"), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), (QStringList{"/music/album", "/tmp/song.flac"}));

    // Without files, the launch only asks the first one for its panel.
    EXPECT_EQ(launch({}, "/tmp"), 0);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.at(1).at(0).toStringList().isEmpty());
    // The socket is the user's alone.
    EXPECT_EQ(QFile::permissions(socketPath)
                  & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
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
    answerWith(first, {});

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

TEST_F(SingleInstanceProcessTest, ASecondLaunchSaysWhatTheFirstCouldNotOpenAndFailsWhenNothingWas)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    struct Case {
        SingleInstance::Outcome outcome;
        int status;
        QString errors;
    };
    const Case cases[] = {
        {{false, {"/no/such/file.mp3: no such file or folder"}},
         1,
         "lunavo: /no/such/file.mp3: no such file or folder\nlunavo: nothing to play\n"},
        {{true, {"/music/notes.txt: not an audio file"}}, 0, "lunavo: /music/notes.txt: not an audio file\n"},
        {{true, {}}, 0, ""},
    };
    for (const Case &c : cases) {
        QObject::disconnect(&first, &SingleInstance::openRequested, nullptr, nullptr);
        // The answer comes later, once the running program's import has ended.
        QObject::connect(&first, &SingleInstance::openRequested, &first, [&](const QStringList &, quint64 request) {
            QTimer::singleShot(300, &first, [&, request] { first.answer(request, c.outcome); });
        });
        EXPECT_EQ(launch({"/no/such/file.mp3"}, "/tmp"), c.status) << c.errors.toStdString();
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(SingleInstanceProcessTest, ARunningProgramThatOnlyConfirmsTheReceiptLetsTheLaunchSucceed)
{
    // As a program from before outcomes were reported answers: the receipt, then nothing.
    QLocalServer older;
    ASSERT_TRUE(older.listen(socketPath));
    QList<QLocalSocket *> peers;
    QObject::connect(&older, &QLocalServer::newConnection, &older, [&] {
        QLocalSocket *peer = older.nextPendingConnection();
        peers.append(peer);
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
            peer->readAll();
            peer->write("k");
            peer->flush();
        });
    });
    EXPECT_EQ(launch({"/no/such/file.mp3"}, "/tmp"), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(peers.size(), 1);
}

TEST_F(SingleInstanceProcessTest, AFirstLaunchWithNothingToPlaySaysWhyAndEnds)
{
    QTemporaryDir music;
    ASSERT_TRUE(music.isValid());
    QDir(music.path()).mkpath("Empty");
    const QString missing = QDir(music.path()).filePath("does-not-exist.mp3");
    const QString empty = QDir(music.path()).filePath("Empty");
    EXPECT_EQ(launch({missing, "Empty"}, music.path()), 1);
    EXPECT_TRUE(errors.contains("lunavo: " + missing + ": no such file or folder\n")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("lunavo: " + empty + ": no audio files in this folder\n")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("lunavo: nothing to play\n")) << errors.toStdString();
}

// A start needs no switch to show its log in a terminal: the lines of the program's own areas
// are on standard error, each as "[Lunavo][<level>][<area>] <message>".
TEST_F(SingleInstanceProcessTest, AFirstLaunchWritesItsLogOnStandardError)
{
    QTemporaryDir music;
    ASSERT_TRUE(music.isValid());
    EXPECT_EQ(launch({QDir(music.path()).filePath("missing.mp3")}, music.path()), 1);
    static const QRegularExpression shellLine(
        QStringLiteral(
            R"(^\[Lunavo\]\[debug\]\[shell\] (No tray available; panel shown|Tray icon shown; panel ready)$)"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(shellLine.match(errors).hasMatch()) << errors.toStdString();
}

} // namespace
