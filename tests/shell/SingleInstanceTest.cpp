// One program per user: a second launch of the real binary hands its files to the first.
// GLib's headers before any Qt header.
#include <gio/gio.h>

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

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

TEST(SingleInstance, TakesPathsAndURLsFromTheArguments)
{
    // Where the desktop mounts a share of the NAS (absent for any other place).
    const SingleInstance::MountedPath nas = [](const QString &url) -> std::optional<QString> {
        if (url.startsWith("smb://nas/music/"))
            return "/run/user/1000/gvfs/smb-share:server=nas,share=music/" + url.mid(16);
        return std::nullopt;
    };
    struct Case {
        QString argument;
        QStringList locations;
    };
    const Case cases[] = {
        {"/music/a.flac", {"/music/a.flac"}},
        {"relative/b.mp3", {"/home/me/relative/b.mp3"}},
        {"weird:name.mp3/inside", {"/home/me/weird:name.mp3/inside"}},
        {"file:///music/c%20d.ogg", {"/music/c d.ogg"}},
        {"file://localhost/music/e.opus", {"/music/e.opus"}},
        {"file://" + QSysInfo::machineHostName() + "/music/h.flac", {"/music/h.flac"}},
        // Network places and phones, at the path they are mounted at.
        {"smb://nas/music/Album/01.flac", {"/run/user/1000/gvfs/smb-share:server=nas,share=music/Album/01.flac"}},
        // No file of this computer: kept, so that opening it says it was not found.
        {"smb://other/share/x.flac", {"smb://other/share/x.flac"}},
        {"mtp://phone/Music/y.mp3", {"mtp://phone/Music/y.mp3"}},
        {"https://example.org/g.mp3", {"https://example.org/g.mp3"}},
        {"file://otherhost.invalid/music/f.mp3", {"file://otherhost.invalid/music/f.mp3"}},
        {"--verbose", {}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SingleInstance::locationsFromArguments({c.argument}, "/home/me", nas), c.locations)
            << c.argument.toStdString();
}

// The real lookup, through GIO: a place its virtual file system mounts (played here by a scheme of
// the test's own) gives that path; a place it does not know stays a URL.
TEST(SingleInstance, AsksGioWhereAPlaceIsMounted)
{
    // Without a desktop's own mounts (gvfs may run where the tests do).
    qputenv("GIO_USE_VFS", "local");
    GVfs *vfs = g_vfs_get_default();
    ASSERT_TRUE(g_vfs_register_uri_scheme(
        vfs, "lunavo-test",
        [](GVfs *, const char *uri, gpointer) {
            const QByteArray path
                = "/run/user/1000/gvfs/share" + QByteArray(uri).mid(int(std::strlen("lunavo-test://nas")));
            return g_file_new_for_path(path.constData());
        },
        nullptr, nullptr, nullptr, nullptr, nullptr));
    struct Case {
        QString argument;
        QString location;
    };
    const Case cases[] = {
        {"lunavo-test://nas/Album/01.flac", "/run/user/1000/gvfs/share/Album/01.flac"},
        {"sftp://nowhere.invalid/music/a.mp3", "sftp://nowhere.invalid/music/a.mp3"},
        {"http://example.org/x.mp3", "http://example.org/x.mp3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SingleInstance::locationsFromArguments({c.argument}, "/home/me"), QStringList{c.location})
            << c.argument.toStdString();
    g_vfs_unregister_uri_scheme(vfs, "lunavo-test");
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
        environment.insert("GIO_USE_VFS", "local");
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
    EXPECT_EQ(opened.at(0).at(0).toStringList(),
              (QStringList{"/music/album", "/tmp/song.flac", "https://example.org/x.mp3"}));

    // Without files, the launch only asks the first one for its panel.
    EXPECT_EQ(launch({}, "/tmp"), 0);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.at(1).at(0).toStringList().isEmpty());
    // The socket is the user's alone.
    EXPECT_EQ(QFile::permissions(socketPath)
                  & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
}

TEST_F(SingleInstanceProcessTest, WhatAGoneProcessLeftIsTakenOverAndGarbageIsRefused)
{
    const QString lockPath = socketPath + ".lock";
    struct Case {
        const char *left;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a file that is no socket",
         [&] {
             QFile stale(socketPath);
             ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
         }},
        {"a socket nothing listens on",
         [&] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const QByteArray path = QFile::encodeName(socketPath);
             std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"the launch lock of a process that is gone",
         [&] {
             QFile lock(lockPath);
             ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
             lock.write("99999999\nlunavo\n" + QSysInfo::machineHostName().toUtf8() + "\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        QFile::remove(socketPath);
        QFile::remove(lockPath);
        c.leave();
        SingleInstance first(socketPath);
        ASSERT_FALSE(first.handOver({}, 2000));
        ASSERT_TRUE(first.listen(2000));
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
}

// A running program busy on its main thread (still starting, say) has taken the connection but
// not answered: a launch that waits in vain says so and ends, and the program keeps its socket.
TEST_F(SingleInstanceProcessTest, AProgramThatAnswersLateIsNotReplaced)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QSignalSpy opened(&first, &SingleInstance::openRequested);
    answerWith(first, {});

    // `first` runs no events until this launch has given up.
    SingleInstance busy(socketPath);
    const std::optional<SingleInstance::HandOver> handed = busy.handOver({"/music/a.mp3"}, 50);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->unanswered);
    EXPECT_TRUE(handed->delivered) << "the request waits in the program's connection";
    EXPECT_FALSE(busy.listen(50));

    // Once free, the program still gets the request it was late for, and later launches.
    EXPECT_EQ(launch({"/music/b.mp3"}, "/tmp"), 0);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList{"/music/a.mp3"});
    EXPECT_EQ(opened.at(1).at(0).toStringList(), QStringList{"/music/b.mp3"});
}

// A program that closes the connection without a word is quitting: the launch becomes the program.
TEST_F(SingleInstanceProcessTest, AProgramQuittingAsALaunchArrivesLeavesItToTheLaunch)
{
    std::atomic<bool> listening = false;
    std::thread quitting([&] {
        QLocalServer server;
        ASSERT_TRUE(server.listen(socketPath));
        listening = true;
        ASSERT_TRUE(server.waitForNewConnection(20000));
        QLocalSocket *peer = server.nextPendingConnection();
        server.close(); // its socket is gone before the launch hears the connection end
        peer->abort();
        delete peer;
    });
    EXPECT_TRUE(waitUntil([&] { return listening.load(); }, 20000));
    SingleInstance launch(socketPath);
    EXPECT_FALSE(launch.handOver({"/music/a.mp3"}, 20000));
    EXPECT_TRUE(launch.listen());
    quitting.join();
}

// Between a launch's look for a running program and its listen, the next launch waits.
TEST_F(SingleInstanceProcessTest, LaunchesCloseTogetherStartOneProgram)
{
    SingleInstance first(socketPath);
    ASSERT_FALSE(first.handOver({}, 2000)); // nobody there: `first` is to listen
    QSignalSpy opened(&first, &SingleInstance::openRequested);
    answerWith(first, {});

    // One that cannot wait that long does not start a second program.
    SingleInstance early(socketPath);
    const std::optional<SingleInstance::HandOver> gaveUp = early.handOver({"/music/a.mp3"}, 50);
    ASSERT_TRUE(gaveUp);
    EXPECT_TRUE(gaveUp->unanswered);
    EXPECT_FALSE(gaveUp->delivered) << "its files never left it: the user has to try again";
    EXPECT_FALSE(early.listen(50));

    // One that waits hands its files over once `first` listens, however the two threads run.
    std::optional<SingleInstance::HandOver> handed;
    std::atomic<bool> done = false;
    std::thread other([&] {
        SingleInstance second(socketPath);
        handed = second.handOver({"/music/b.mp3"}, 20000);
        if (!handed)
            second.listen(); // what a second program would do
        done = true;
    });
    EXPECT_TRUE(first.listen());
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 20000));
    other.join();
    ASSERT_TRUE(handed);
    EXPECT_FALSE(handed->unanswered);
    EXPECT_EQ(handed->outcome, SingleInstance::Outcome{});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList{"/music/b.mp3"});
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
    // Places of other computers that are mounted nowhere here (no virtual file system runs).
    const QString remote = "sftp://nowhere.invalid/music/a.mp3";
    const QString web = "https://example.org/x.mp3";
    EXPECT_EQ(launch({missing, "Empty", remote, web}, music.path()), 1);
    EXPECT_TRUE(errors.contains("lunavo: " + missing + ": no such file or folder\n")) << errors.toStdString();
    for (const QString &url : {remote, web})
        EXPECT_TRUE(errors.contains("lunavo: " + url + ": no such file or folder\n")) << errors.toStdString();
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
