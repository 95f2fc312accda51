#pragma once

#include "FakeHttpServer.h"
#include "core/PlexRecords.h"

#include <QJsonArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QSet>
#include <QString>

// Fakes of the two Plex peers, answering like the real ones: JSON documents shaped like
// the public Plex API description, "X-Plex-Token" checks, 401 answers for wrong tokens.

namespace lunavo::testing {

// The Plex account service: PINs, the signed-in user and the account's resources.
class FakePlexAccountService : public FakeHttpServer {
public:
    explicit FakePlexAccountService(QObject *parent = nullptr, quint16 port = 0);

    // PIN checks answer without a token until a PIN has been checked this many times;
    // a negative value never authorizes.
    int pollsUntilAuthorized = 2;
    // The token handed out for an authorized PIN; it is accepted by /api/v2/user and
    // /api/v2/resources.
    QString issuedToken = QStringLiteral("account-token-1");
    QSet<QString> acceptedTokens{QStringLiteral("account-token-1")};
    // The user document; remove "username" or "title" to test the fallbacks.
    QJsonObject user;
    // The resource list answered by /api/v2/resources.
    QJsonArray resources;

    int pinChecks() const { return m_pinChecks; }
    qint64 lastPinID() const { return m_nextPinID - 1; }
    static QString codeForPin(qint64 id) { return QStringLiteral("PIN%1").arg(id); }

    // A resource entry as the account service lists it.
    static QJsonObject resource(const QString &name, const QString &clientIdentifier, const QString &provides,
                                const QJsonArray &connections, const QString &accessToken = QString());
    static QJsonObject connection(const QString &uri, bool local = false, bool relay = false);

private:
    QJsonObject pinDocument(qint64 id, const QJsonValue &authToken) const;

    qint64 m_nextPinID = 1001;
    int m_pinChecks = 0;
};

// A Plex Media Server. Every route checks "X-Plex-Token" (header or query) against
// acceptedTokens and answers a wrong or missing one with 401 and an HTML page.
class FakePlexMediaServer : public FakeHttpServer {
public:
    explicit FakePlexMediaServer(QObject *parent = nullptr, quint16 port = 0);

    QString machineIdentifier = QStringLiteral("fake-server-1");
    QSet<QString> acceptedTokens{QStringLiteral("server-token-1")};
    // The "Directory" entries of /library/sections.
    QJsonArray sections;

    // This server as the account's resource list would present it.
    PlexServer plexServer(std::optional<QString> accessToken = QStringLiteral("server-token-1")) const;

    // Answers GET `path` with `reply` (or the document) until replaced.
    void setReply(const QString &path, FakeReply reply) { m_replies.insert(path, std::move(reply)); }
    void setDocument(const QString &path, const QJsonDocument &document) { setReply(path, FakeReply::json(document)); }

    // Library items as the server lists them.
    static QJsonObject album(const QString &ratingKey, const QString &title, const QString &artist);
    static QJsonObject artist(const QString &ratingKey, const QString &title);
    static QJsonObject track(const QString &ratingKey, const QString &title, const QString &albumRatingKey,
                             const QString &albumTitle, const QString &artist, int index);
    static QJsonObject playlist(const QString &ratingKey, const QString &title, int leafCount);
    static QJsonObject station(const QString &key, const QString &title);

    // Play queues: the tracks they can hold, and where they come from.
    void addTrack(const QJsonObject &track)
    {
        m_tracks.insert(track.value(QStringLiteral("ratingKey")).toString(), track);
    }
    QHash<QString, QStringList> albumTracks; // album rating key -> track rating keys
    QHash<QString, QStringList> playlistTracks; // playlist id -> track rating keys
    QHash<QString, QStringList> stationTracks; // station key -> track rating keys

    // Play queues behave as the Plex API describes them:
    // - GET answers a window of up to 2 * "window" + 1 items: "window" items on each side of
    //   the centre (the selected item, or "center"); "includeBefore=0" / "includeAfter=0" leave
    //   out that side and the centre;
    // - items the user adds ("PUT" with a source) form the "Up Next" area after the selected
    //   item: "next=1" puts them right after the selected item, "next=0" at the end of that
    //   area (not at the end of the queue);
    // - shuffling a queue that has an "Up Next" area is refused with 400;
    // - creating a queue needs "type=audio", and a library:// URI must name a library (its
    //   uuid) of this server's sections.
    struct PlayQueue {
        int id = 0;
        int version = 1;
        bool shuffled = false;
        int selectedItemID = 0;
        QList<std::pair<int, QString>> items; // play-queue item id, rating key
        QList<std::pair<int, QString>> original; // order before shuffling
        QSet<int> addedByUser; // items of the "Up Next" area
        int lastAddedItemID = 0;
    };
    QMap<int, PlayQueue> playQueues;
    // Answers to additions leave out "playQueueTotalCount", as some servers do.
    bool additionsOmitTotalCount = false;
    // The items of a queue by rating key, in queue order.
    QStringList queueKeys(int id) const;
    // Every play queue as JSON ({"nextQueueID", "nextItemID", "playQueues": [...]}, each item
    // with its track's title), and back: a server restarted on the same state keeps its queues.
    QJsonObject playQueuesState() const;
    void restorePlayQueues(const QJsonObject &state);

    static QJsonObject section(const QString &key, const QString &title, const QString &type,
                               const QString &uuid = QString());
    // {"MediaContainer": {size, ...fields}} with `items` under `listKey`.
    static QJsonDocument mediaContainer(const QString &listKey, const QJsonArray &items,
                                        const QJsonObject &fields = {});

private:
    static constexpr int kDefaultWindow = 50;
    FakeReply queueAnswer(const PlayQueue &queue, int window = kDefaultWindow, std::optional<int> center = std::nullopt,
                          bool includeBefore = true, bool includeAfter = true) const;
    // The index of the selected item, or -1.
    static qsizetype selectedIndex(const PlayQueue &queue);
    // The index after which "next=0" adds: the end of the "Up Next" area, which is the
    // selected item itself when the area is empty.
    static qsizetype endOfUpNext(const PlayQueue &queue);
    std::optional<QStringList> tracksOfSource(const RecordedRequest &request) const;
    void installPlayQueueRoutes();

    QHash<QString, FakeReply> m_replies;
    QHash<QString, QJsonObject> m_tracks;
    int m_nextQueueID = 7001;
    int m_nextItemID = 50001;
};

} // namespace lunavo::testing
