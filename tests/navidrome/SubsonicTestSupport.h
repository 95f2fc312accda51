#pragma once

#include "fakes/FakeSubsonicServer.h"
#include "support/Await.h"

#include <QCoroTask>
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>
#include <exception>
#include <optional>

// Helpers shared by the Navidrome tests: waiting for a task (exceptions included) and
// realistic Subsonic JSON items.

namespace lunavo::testing {

template <typename T>
T await(QCoro::Task<T> task)
{
    return awaitTask(std::move(task));
}

// The error of type E that `task` ends with; a test failure (and nullopt) when it ends
// otherwise.
template <typename E, typename T>
std::optional<E> awaitError(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the task did not fail";
    return std::nullopt;
}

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

inline QJsonArray songs(std::initializer_list<QString> ids)
{
    QJsonArray array;
    for (const QString &id : ids)
        array.append(song(id, "Song " + id));
    return array;
}

inline QJsonArray albums(std::initializer_list<QString> ids)
{
    QJsonArray array;
    for (const QString &id : ids)
        array.append(album(id, "Album " + id));
    return array;
}

} // namespace lunavo::testing
