/*
 * Turns numbers into the short texts and symbol names the views show, without keeping any state.
 */
#include "ViewFormat.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace lunavo::viewformat {

QString formattedTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return u"0:00"_s;
    // Fractions are cut, not rounded: 59.9 s is "0:59".
    const qint64 whole = qint64(std::floor(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

std::optional<QString> formattedDuration(std::optional<qint64> milliseconds)
{
    if (!milliseconds || *milliseconds <= 0)
        return std::nullopt;
    // Milliseconds are cut to whole seconds first, so 999 ms gives "0:00". 3,723,000 ms is 3723 s:
    // 1 hour, then 123 s left, shown as "1:02:03".
    const qint64 totalSeconds = *milliseconds / 1000;
    const qint64 minutes = (totalSeconds % 3600) / 60;
    const qint64 seconds = totalSeconds % 60;
    if (*milliseconds < 3'600'000)
        return QString::asprintf("%lld:%02lld", minutes, seconds);
    return QString::asprintf("%lld:%02lld:%02lld", *milliseconds / 3'600'000, minutes, seconds);
}

QString volumeSymbol(double volume)
{
    // Values up to 0.001 count as silent, though volumeLabel() shows "0%" for somewhat louder ones
    // too, such as 0.004.
    if (volume <= 0.001)
        return u"speaker.slash.fill"_s;
    if (volume < 0.34)
        return u"speaker.wave.1.fill"_s;
    if (volume < 0.67)
        return u"speaker.wave.2.fill"_s;
    return u"speaker.wave.3.fill"_s;
}

// 0.125 becomes 12.5 and is rounded to "13%".
QString volumeLabel(double volume) { return QString::number(qint64(std::round(volume * 100))) + u'%'; }

std::optional<QString> trackNumberLabel(std::optional<int> trackNumber, std::optional<int> discNumber)
{
    if (!trackNumber)
        return std::nullopt;
    if (!discNumber)
        return u"Nr. "_s + QString::number(*trackNumber);
    return QString::number(*discNumber) + u'.' + QString::number(*trackNumber);
}

QString trackCountText(int count) { return QString::number(count) + (count == 1 ? u" track"_s : u" tracks"_s); }

} // namespace lunavo::viewformat
