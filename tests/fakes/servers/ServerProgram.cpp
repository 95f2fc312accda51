#include "ServerProgram.h"

#include "fakes/TestAudio.h"
#include "shell/UnixSignals.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace lunavo::testing::servers {

void announce(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void quitOnTermination(QCoreApplication &app)
{
    auto *termination = new UnixSignals(&app);
    QObject::connect(termination, &UnixSignals::terminationRequested, &app, [&app](int) { app.quit(); });
}

QByteArray flacTrack(int index, double seconds)
{
    static TestAudio audio;
    static QHash<QString, QByteArray> made;
    // Tones a fifth apart, so tracks are told apart by ear in a recording.
    const QString name = u"tone-%1-%2.flac"_s.arg(index % 4).arg(seconds);
    if (!made.contains(name))
        made.insert(name, TestAudio::read(audio.make(name, seconds, 44100, 440 * std::pow(1.5, index % 4))));
    return made.value(name);
}

QByteArray artworkPng(const QColor &color)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

RangeAnswer rangeAnswer(const QByteArray &bytes, const std::optional<QByteArray> &rangeHeader)
{
    RangeAnswer answer;
    answer.headers.append({QByteArray("Accept-Ranges"), QByteArray("bytes")});
    const qint64 size = bytes.size();
    static const QRegularExpression range(u"^bytes=(\\d*)-(\\d*)$"_s);
    const QRegularExpressionMatch match
        = rangeHeader ? range.match(QString::fromLatin1(rangeHeader->trimmed())) : QRegularExpressionMatch();
    if (!match.hasMatch()) {
        answer.body = bytes;
        return answer;
    }
    qint64 first = 0;
    qint64 last = size - 1;
    if (match.captured(1).isEmpty()) {
        // "bytes=-N": the last N bytes.
        first = std::max<qint64>(0, size - match.captured(2).toLongLong());
    } else {
        first = match.captured(1).toLongLong();
        if (!match.captured(2).isEmpty())
            last = std::min(last, match.captured(2).toLongLong());
    }
    if (first >= size || first > last) {
        answer.status = 416;
        answer.headers.append({QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)});
        return answer;
    }
    answer.status = 206;
    answer.body = bytes.mid(first, last - first + 1);
    answer.headers.append(
        {QByteArray("Content-Range"),
         "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(size)});
    return answer;
}

QString argument(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

} // namespace lunavo::testing::servers
