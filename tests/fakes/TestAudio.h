#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

// Tiny audio files made at test time: sox writes WAV, MP3, FLAC and Ogg Vorbis;
// gst-launch encodes Opus, AAC and ALAC from a WAV.
namespace lunavo::testing {

class TestAudio {
public:
    // A sine of `seconds` at `frequency` in the format named by the extension of `name`
    // (wav, mp3, flac, ogg, opus, aac.m4a, alac.m4a). Empty on failure.
    QString make(const QString &name, double seconds, int sampleRate = 44100, double frequency = 440)
    {
        const QString path = m_dir.filePath(name);
        const QString duration = QString::number(seconds);
        const QString rate = QString::number(sampleRate);
        if (name.endsWith(QLatin1String(".opus")) || name.endsWith(QLatin1String(".m4a"))) {
            const QString wav = make(name + QStringLiteral(".source.wav"), seconds, 48000, frequency);
            if (wav.isEmpty())
                return {};
            QString encoder = QStringLiteral("opusenc ! oggmux");
            if (name.endsWith(QLatin1String("aac.m4a")))
                encoder = QStringLiteral("avenc_aac ! mp4mux");
            else if (name.endsWith(QLatin1String("alac.m4a")))
                encoder = QStringLiteral("avenc_alac ! mp4mux");
            const QString pipeline
                = QStringLiteral(
                      "filesrc location=%1 ! wavparse ! audioconvert ! audioresample ! %2 ! filesink location=%3")
                      .arg(wav, encoder, path);
            return run(QStringLiteral("gst-launch-1.0"),
                       QStringList{QStringLiteral("-q")} + QProcess::splitCommand(pipeline))
                ? path
                : QString();
        }
        return run(QStringLiteral("sox"),
                   {QStringLiteral("-n"), QStringLiteral("-r"), rate, QStringLiteral("-c"), QStringLiteral("2"), path,
                    QStringLiteral("synth"), duration, QStringLiteral("sine"), QString::number(frequency)})
            ? path
            : QString();
    }
    // A file of the given name whose bytes are no audio at all.
    QString makeCorrupt(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        QByteArray noise(64 * 1024, '\0');
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        file.write(noise);
        return path;
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
};

} // namespace lunavo::testing
