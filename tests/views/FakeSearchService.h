/*
 * Stands in for a media backend in search tests: a search is logged, optionally waits on a manual
 * clock, and then returns or throws what `answer` makes of the query. The three logs are filled
 * together before any wait, so one index names the same search in each.
 */
#pragma once

#include "core/Clock.h"
#include "core/Errors.h"
#include "fakes/StubMediaService.h"

#include <QStringList>
#include <functional>

namespace lunavo::testing {

// A backend that answers searches from `answer` (which may throw): at once, or
// `answerDelayMs` later on the given manual clock. It records every query it was sent.
class FakeSearchService : public StubMediaService {
public:
    explicit FakeSearchService(ManualClock *clock = nullptr) : m_clock(clock) {}

    QCoro::Task<MediaSearchResults> searchLibrary(QString query, int limit, CancelToken cancel) override
    {
        queries.append(query);
        limits.append(limit);
        tokens.append(cancel);
        // The cancel token is recorded but not passed to the wait, so cancelling a search does not
        // shorten it.
        if (m_clock)
            co_await sleepFor(*m_clock, answerDelayMs);
        // Looked up after the wait: an `answer` replaced meanwhile also applies to searches
        // already waiting.
        MediaSearchResults results = answer(query);
        co_return results;
    }

    static MediaTrack track(const QString &id, std::optional<QString> trackArtist = QStringLiteral("Artist"),
                            std::optional<QString> albumArtist = std::nullopt,
                            const QString &albumName = QStringLiteral("Album"))
    {
        MediaTrack t;
        t.id = id;
        t.title = QStringLiteral("Song ") + id;
        t.trackArtist = std::move(trackArtist);
        t.albumArtist = std::move(albumArtist);
        t.albumName = albumName;
        return t;
    }

    std::function<MediaSearchResults(const QString &)> answer = [](const QString &query) {
        MediaSearchResults results;
        results.tracks = {track(query + QStringLiteral("-1"))};
        return results;
    };
    qint64 answerDelayMs = 100;
    QStringList queries;
    QList<int> limits;
    QList<CancelToken> tokens;

private:
    // Not owned; null makes a search finish without suspending.
    ManualClock *m_clock;
};

} // namespace lunavo::testing
