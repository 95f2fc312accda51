#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class QCoreApplication;

// What the fake server programs share: the start-up line, quitting on SIGTERM, the audio
// and artwork they serve, and byte-range answers for streams.
namespace lunavo::testing::servers {

// Prints "listening <port>" as one flushed line on stdout.
void announce(const QString &line);
// SIGTERM and SIGINT quit the application's event loop.
void quitOnTermination(QCoreApplication &app);

// The bytes of a FLAC sine of `seconds` (a different tone per `index`), made once per
// process; empty when sox is missing.
QByteArray flacTrack(int index, double seconds);
// A small PNG of one colour.
QByteArray artworkPng(const QColor &color);

// A whole or partial answer to a GET of `bytes`, honouring a "Range: bytes=a-b" header the way
// a media server does: 206 with "Content-Range", 416 for a range outside the body.
struct RangeAnswer {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
};
RangeAnswer rangeAnswer(const QByteArray &bytes, const std::optional<QByteArray> &rangeHeader);

// The value following `name` in the arguments ("--port 0"), or `fallback`.
QString argument(const QStringList &arguments, const QString &name, const QString &fallback = QString());

} // namespace lunavo::testing::servers
