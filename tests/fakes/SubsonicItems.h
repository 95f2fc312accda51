#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Subsonic items shaped like Navidrome's answers, for the tests and the fake server program.

namespace lunavo::testing {

inline QJsonObject merged(QJsonObject base, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// A song as Navidrome sends it (OpenSubsonic "Child"), with `changes` applied on top.
inline QJsonObject song(const QString &id, const QString &title, const QJsonObject &changes = {})
{
    return merged(QJsonObject{{"id", id},
                              {"parent", "al-1"},
                              {"isDir", false},
                              {"title", title},
                              {"album", "Forget and Remember"},
                              {"artist", "Comfort Fit"},
                              {"track", 1},
                              {"year", 2005},
                              {"genre", "Hip-Hop"},
                              {"coverArt", "mf-" + id},
                              {"size", 2811819},
                              {"contentType", "audio/mpeg"},
                              {"suffix", "mp3"},
                              {"duration", 103},
                              {"bitRate", 216},
                              {"bitDepth", 16},
                              {"samplingRate", 44100},
                              {"channelCount", 2},
                              {"path", "Comfort Fit/Forget And Remember/1 - " + title + ".mp3"},
                              {"discNumber", 1},
                              {"created", "2021-07-22T02:09:31Z"},
                              {"albumId", "al-1"},
                              {"artistId", "ar-1"},
                              {"type", "music"},
                              {"isVideo", false},
                              {"genres", QJsonArray{QJsonObject{{"name", "Hip-Hop"}}}}},
                  changes);
}

// An album as in an album list (OpenSubsonic "AlbumID3").
inline QJsonObject album(const QString &id, const QString &name, const QJsonObject &changes = {})
{
    return merged(QJsonObject{{"id", id},
                              {"name", name},
                              {"artist", "pornophonique"},
                              {"artistId", "ar-" + id},
                              {"coverArt", "al-" + id + "_640a93a8"},
                              {"songCount", 8},
                              {"duration", 1954},
                              {"playCount", 97},
                              {"created", "2023-03-10T02:19:35.784818075Z"},
                              {"year", 2007},
                              {"genre", "Chiptune"},
                              {"userRating", 4}},
                  changes);
}

} // namespace lunavo::testing
