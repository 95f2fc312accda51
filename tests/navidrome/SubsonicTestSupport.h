#pragma once

#include "fakes/FakeSubsonicServer.h"
#include "fakes/SubsonicItems.h"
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
