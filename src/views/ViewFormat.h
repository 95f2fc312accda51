#pragma once

#include <QString>
#include <optional>

// Texts the panel's views compute from numbers.
namespace lunavo::viewformat {

// Elapsed or total time of the player: "m:ss"; minutes are not folded into hours
// (4,503 s is "75:03"). Anything not finite or not above 0 is "0:00".
QString formattedTime(double seconds);

// Duration of a queue row: "m:ss" below an hour, "h:mm:ss" from an hour on; none when
// absent or not above 0.
std::optional<QString> formattedDuration(std::optional<qint64> milliseconds);

// The speaker symbol of a volume 0...1.
QString volumeSymbol(double volume);
// "<rounded percent>%", halves away from zero.
QString volumeLabel(double volume);

// "Nr. 7", "2.7", or none without a track number.
std::optional<QString> trackNumberLabel(std::optional<int> trackNumber, std::optional<int> discNumber);

// "1 track", "12 tracks".
QString trackCountText(int count);

} // namespace lunavo::viewformat
