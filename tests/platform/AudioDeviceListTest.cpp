// Lists the sinks of a PulseAudio server started by the test with two null sinks.
#include "platform/GstAudioDeviceList.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

TEST(AudioDeviceOrder, ByNameIgnoringCaseAndStableForEqualNames)
{
    QList<AudioOutputDevice> devices{{u"3"_s, u"speakers"_s}, {u"1"_s, u"Headphones"_s}, {u"2"_s, u"Speakers"_s},
                                     {u"4"_s, u"HDMI"_s}};
    sortByName(devices);
    QStringList uids;
    for (const auto &d : devices)
        uids << d.uid;
    EXPECT_EQ(uids, (QStringList{u"4"_s, u"1"_s, u"3"_s, u"2"_s}));
}

TEST(GstAudioDeviceList, WithoutASoundServerTheListCannotBeRead)
{
    QTemporaryDir empty;
    qputenv("PULSE_SERVER", ("unix:" + empty.filePath(u"nobody-here"_s)).toUtf8());
    GstAudioDeviceList list;
    EXPECT_FALSE(list.outputDevices().has_value());
    qunsetenv("PULSE_SERVER");
}

TEST(GstAudioDeviceList, ListsTheSoundServersSinksOnly)
{
    if (QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty())
        GTEST_SKIP() << "pulseaudio is not installed";
    QTemporaryDir dir;
    const QString socket = dir.filePath(u"native"_s);
    QFile script(dir.filePath(u"server.pa"_s));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.toUtf8() + "\n"
                  "load-module module-null-sink sink_name=lunavo_test_b sink_properties=device.description=beta\n"
                  "load-module module-null-sink sink_name=lunavo_test_a sink_properties=device.description=Alpha\n"
                  "load-module module-null-source source_name=lunavo_test_mic\n"));
    script.close();

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, dir.path());
    env.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
    server.setProcessEnvironment(env);
    server.start(u"pulseaudio"_s, {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--disallow-exit"_s, u"-n"_s,
                                   u"-F"_s, script.fileName(), u"--log-target=stderr"_s});
    ASSERT_TRUE(server.waitForStarted(5000));
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(socket) && !deadline.hasExpired() && server.state() == QProcess::Running)
        QThread::msleep(20);
    if (!QFile::exists(socket)) {
        server.kill();
        server.waitForFinished();
        GTEST_SKIP() << "pulseaudio did not start here: " << server.readAllStandardError().left(300).toStdString();
    }

    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    GstAudioDeviceList list;
    auto devices = list.outputDevices();
    qunsetenv("PULSE_SERVER");
    server.terminate();
    server.waitForFinished(5000);

    ASSERT_TRUE(devices.has_value());
    sortByName(*devices);
    EXPECT_EQ(*devices, (QList<AudioOutputDevice>{{u"lunavo_test_a"_s, u"Alpha"_s}, {u"lunavo_test_b"_s, u"beta"_s}}));
}
