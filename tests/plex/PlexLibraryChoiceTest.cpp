#include "core/Errors.h"
#include "core/SettingsStore.h"
#include "core/StoreContext.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"
#include "fakes/StubMediaService.h"
#include "playback/Completion.h"
#include "plex/PlexLibraryChoice.h"
#include "support/Await.h"

#include <QMap>
#include <functional>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// A server-library home with two servers, each with the sections "3" and "4" unless `sectionsOf`
// says otherwise, whose requests answer at once unless the test holds them by name ("servers", a
// server's id for its sections, "home <server>/<section>" for a home page). A server's sections
// or a home page named in `failing` fail (when opened, if held). Every request, keep and selection goes into the shared
// trace.
class TracedHome final : public StubMediaService, public ServerLibraryHome {
public:
    explicit TracedHome(QStringList &trace) : m_trace(trace) {}

    using StubMediaService::fetchHomeContent;

    ServerLibraryHome *serverLibraryHome() override { return this; }
    std::optional<QString> accountToken() const override { return u"account-token"_s; }

    QCoro::Task<QList<PlexServer>> fetchServers(QString userToken) override
    {
        m_trace.append(u"fetch servers with "_s + userToken);
        co_await passGate(u"servers"_s);
        co_return QList{server(u"srv-a"_s), server(u"srv-b"_s)};
    }
    QCoro::Task<QList<PlexMusicLibrary>> fetchMusicLibraries(PlexServer server, QString) override
    {
        m_trace.append(u"fetch sections of "_s + server.id);
        co_await passGate(server.id);
        if (failing.contains(server.id))
            throw PlexAPIError(PlexAPIError::Case::invalidResponse);
        QList<PlexMusicLibrary> sections;
        for (const QString &id : sectionsOf.value(server.id, {u"3"_s, u"4"_s}))
            sections.append(section(id));
        co_return sections;
    }
    void keepServers(QList<PlexServer> servers) override
    {
        m_trace.append(u"keep servers"_s);
        setAvailableServers(QList<MediaServer>(servers.cbegin(), servers.cend()));
        m_servers = std::move(servers);
    }
    void keepLibraries(QList<PlexMusicLibrary> libraries) override
    {
        QString line = u"keep sections"_s;
        for (const PlexMusicLibrary &library : libraries)
            line += u" "_s + library.id;
        m_trace.append(line);
        setAvailableLibraries(QList<MediaMusicLibrary>(libraries.cbegin(), libraries.cend()));
        m_libraries = std::move(libraries);
    }
    const QList<PlexServer> &keptServers() const override { return m_servers; }
    const QList<PlexMusicLibrary> &keptLibraries() const override { return m_libraries; }
    QCoro::Task<MediaHomeContent> fetchHomeContent(PlexServer server, PlexMusicLibrary library, QString,
                                                   int limit) override
    {
        m_trace.append(u"fetch home of %1/%2, limit %3"_s.arg(server.id, library.id).arg(limit));
        const QString name = u"home %1/%2"_s.arg(server.id, library.id);
        co_await passGate(name);
        if (failing.contains(name))
            throw PlexAPIError(PlexAPIError::Case::invalidResponse);
        MediaHomeContent content;
        content.recentlyPlayedAlbums.append(MediaAlbum{u"1"_s, server.id + u"/"_s + library.id, u"A"_s, std::nullopt});
        co_return content;
    }
    std::optional<QUrl> artworkURL(const QString &, const PlexServer &, const QString &) const override
    {
        return std::nullopt;
    }
    QCoro::Task<std::optional<PlexStation>> fetchItemStation(PlexServer, QString, QString, CancelToken) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<PlayQueueSnapshot> createItemStationPlayQueue(PlexServer, PlexStation, QString) override
    {
        throw NetworkError(NetworkError::Code::cancelled);
    }
    QCoro::Task<PlayQueueSnapshot> addItemStationToQueue(PlexServer, qint64, QString, bool, QString, QStringList,
                                                         std::optional<QString>) override
    {
        throw NetworkError(NetworkError::Code::cancelled);
    }

    void setSelectedServerID(std::optional<QString> id) override
    {
        m_trace.append(u"select server "_s + id.value_or(u"-"_s));
        MediaService::setSelectedServerID(std::move(id));
    }
    void setSelectedLibraryID(std::optional<QString> id) override
    {
        m_trace.append(u"select section "_s + id.value_or(u"-"_s));
        MediaService::setSelectedLibraryID(std::move(id));
    }

    QMap<QString, QStringList> sectionsOf;
    // Requests by that name wait until opened.
    QStringList held;
    QStringList failing;
    void open(const QString &name) { m_gates.take(name).resolve(true); }

private:
    static PlexServer server(const QString &id)
    {
        PlexServer server;
        server.id = id;
        server.name = u"Server "_s + id;
        return server;
    }
    static PlexMusicLibrary section(const QString &id)
    {
        PlexMusicLibrary library;
        library.id = id;
        library.title = u"Section "_s + id;
        return library;
    }
    QCoro::Task<> passGate(const QString &name)
    {
        if (!held.contains(name))
            co_return;
        const Completion<bool> gate;
        m_gates.insert(name, gate);
        co_await gate;
    }

    QStringList &m_trace;
    QList<PlexServer> m_servers;
    QList<PlexMusicLibrary> m_libraries;
    QMap<QString, Completion<bool>> m_gates;
};

// Writes what the choice shows into the trace.
class TracingTarget final : public LibraryChoiceTarget {
public:
    TracingTarget(QStringList &trace, const StoreContext &context) : m_trace(trace), m_context(context) {}

    void beginLoad(const QString &startMessage) override { m_trace.append(u"begin "_s + startMessage); }
    void endLoad(const MediaService *asked, bool overtaken, std::exception_ptr failure, bool presentFailure,
                 const QString &completionLine) override
    {
        QString line = u"end"_s;
        if (overtaken)
            line += u" overtaken"_s;
        if (m_context.mediaService().get() != asked)
            line += u" replaced"_s;
        line += failure ? u" failed: "_s + describeError(failure) : u" "_s + completionLine;
        if (failure && presentFailure)
            line += u" (presented)"_s;
        m_trace.append(line);
    }
    void showServers(QList<MediaServer> servers) override { m_trace.append(u"show servers"_s + ids(servers)); }
    void showLibraries(QList<MediaMusicLibrary> libraries) override
    {
        m_trace.append(u"show sections"_s + ids(libraries));
    }
    void showHomeContent(const MediaHomeContent &content) override
    {
        m_trace.append(u"show home "_s + content.recentlyPlayedAlbums.value(0).title);
    }

private:
    template <typename Entry>
    static QString ids(const QList<Entry> &entries)
    {
        QString text;
        for (const Entry &entry : entries)
            text += u" "_s + entry.id;
        return text;
    }

    QStringList &m_trace;
    const StoreContext &m_context;
};

class PlexLibraryChoiceTest : public ::testing::Test {
protected:
    PlexLibraryChoiceTest()
    {
        QObject::connect(settings.get(), &SettingsStore::settingsChanged, [this](const AppSettings &s) {
            trace.append(u"save "_s + s.server.selectedServerID.value_or(u"-"_s) + u"/"_s
                         + s.server.selectedLibraryID.value_or(u"-"_s));
        });
    }

    void saveSelection(std::optional<QString> server, std::optional<QString> library)
    {
        settings->update([&](AppSettings &s) {
            s.server.selectedServerID = server;
            s.server.selectedLibraryID = library;
        });
    }
    // What happened after `mark` entries of the trace.
    QStringList traceSince(qsizetype mark) const { return trace.mid(mark); }

    LogCapture log;
    QStringList trace;
    InMemoryKeyValueStore defaults;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    std::shared_ptr<TracedHome> home = std::make_shared<TracedHome>(trace);
    StoreContext context{home, settings};
    TracingTarget target{trace, context};
    PlexLibraryChoice choice{context, target, 12};
    std::unique_ptr<PlexLibraryChoice> owned;
};

TEST_F(PlexLibraryChoiceTest, AFullLoadSavesSelectsAndShowsEachStepInOrder)
{
    struct Case {
        const char *name;
        bool reload;
        std::optional<QString> savedServer;
        std::optional<QString> savedSection;
        QStringList expected;
    };
    const QList<Case> cases{
        {"start-up load, the saved server and its first section",
         true,
         u"srv-b"_s,
         std::nullopt,
         {u"begin Reloading Plex data"_s, u"fetch servers with account-token"_s, u"keep servers"_s,
          u"show servers srv-a srv-b"_s, u"save srv-b/-"_s, u"select server srv-b"_s, u"fetch sections of srv-b"_s,
          u"keep sections 3 4"_s, u"show sections 3 4"_s, u"save srv-b/3"_s, u"select section 3"_s,
          u"fetch home of srv-b/3, limit 12"_s, u"show home srv-b/3"_s, u"end Library load completed"_s}},
        {"refresh, the saved section",
         false,
         u"srv-a"_s,
         u"4"_s,
         {u"begin Refreshing current library"_s, u"fetch servers with account-token"_s, u"keep servers"_s,
          u"show servers srv-a srv-b"_s, u"save srv-a/4"_s, u"select server srv-a"_s, u"fetch sections of srv-a"_s,
          u"keep sections 3 4"_s, u"show sections 3 4"_s, u"save srv-a/4"_s, u"select section 4"_s,
          u"fetch home of srv-a/4, limit 12"_s, u"show home srv-a/4"_s, u"end Refresh completed"_s}},
        {"a saved server the account no longer lists",
         true,
         u"gone"_s,
         u"3"_s,
         {u"begin Reloading Plex data"_s, u"fetch servers with account-token"_s, u"keep servers"_s,
          u"show servers srv-a srv-b"_s, u"save -/3"_s, u"save -/-"_s, u"show sections"_s,
          u"end failed: Select a Plex server in settings to continue. (presented)"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        saveSelection(c.savedServer, c.savedSection);
        const qsizetype mark = trace.size();
        awaitTask(c.reload ? choice.reload() : choice.refresh());
        EXPECT_EQ(traceSince(mark), c.expected);
    }
}

TEST_F(PlexLibraryChoiceTest, AServerSwitchOvertakenByANewerChoiceKeepsShowsAndUsesNothing)
{
    saveSelection(u"srv-a"_s, u"3"_s);
    awaitTask(choice.reload());

    // The sections of both servers are held; the user picks srv-b, then srv-a again.
    home->held = QStringList{u"srv-a"_s, u"srv-b"_s};
    qsizetype mark = trace.size();
    choice.selectServer(u"srv-b"_s);
    EXPECT_EQ(traceSince(mark),
              (QStringList{u"save srv-b/3"_s, u"save srv-b/-"_s, u"keep sections"_s, u"select section -"_s,
                           u"show sections"_s, u"begin Switching server"_s, u"save srv-b/-"_s, u"select server srv-b"_s,
                           u"fetch sections of srv-b"_s}));
    // The old server's sections went with it.
    EXPECT_EQ(choice.selectedLibrary(), std::nullopt);

    choice.selectServer(u"srv-a"_s);
    ASSERT_EQ(trace.last(), u"fetch sections of srv-a"_s);

    // The older answer comes while the newer switch waits: neither kept, shown nor used.
    mark = trace.size();
    home->open(u"srv-b"_s);
    EXPECT_EQ(traceSince(mark), (QStringList{u"end overtaken Server switch completed"_s}));
    EXPECT_EQ(settings->settings().server.selectedLibraryID, std::nullopt);

    mark = trace.size();
    home->open(u"srv-a"_s);
    EXPECT_EQ(traceSince(mark),
              (QStringList{u"keep sections 3 4"_s, u"show sections 3 4"_s, u"save srv-a/3"_s, u"select section 3"_s,
                           u"fetch home of srv-a/3, limit 12"_s, u"show home srv-a/3"_s,
                           u"end Server switch completed"_s}));
    EXPECT_EQ(choice.selectedServer()->id, u"srv-a"_s);
    EXPECT_EQ(choice.selectedLibrary()->id, u"3"_s);

    // Choosing what is saved starts nothing.
    mark = trace.size();
    choice.selectServer(u"srv-a"_s);
    choice.selectLibrary(u"3"_s);
    EXPECT_TRUE(traceSince(mark).isEmpty());
}

TEST_F(PlexLibraryChoiceTest, RetryAfterAFailedServerSwitchTriesTheSwitchAgain)
{
    saveSelection(u"srv-a"_s, u"3"_s);
    awaitTask(choice.reload());
    home->failing = QStringList{u"srv-b"_s};
    choice.selectServer(u"srv-b"_s);
    ASSERT_TRUE(trace.last().startsWith(u"end failed: "_s));

    home->failing.clear();
    const qsizetype mark = trace.size();
    awaitTask(choice.reloadSelectedContent());
    EXPECT_EQ(traceSince(mark),
              (QStringList{u"begin Switching server"_s, u"save srv-b/-"_s, u"select server srv-b"_s,
                           u"fetch sections of srv-b"_s, u"keep sections 3 4"_s, u"show sections 3 4"_s,
                           u"save srv-b/3"_s, u"select section 3"_s, u"fetch home of srv-b/3, limit 12"_s,
                           u"show home srv-b/3"_s, u"end Server switch completed"_s}));
}

// Starts a load that runs on while the test goes on.
void detach(QCoro::Task<> load)
{
    [](QCoro::Task<> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(load));
}

// The user picks srv-a, whose sections are slow, then srv-b, which answers at once; srv-a's
// sections come last.
TEST_F(PlexLibraryChoiceTest, SectionsOfAServerNoLongerChosenAreNeitherKeptShownNorUsed)
{
    enum class Flow { serverSwitch, reload, refresh };
    struct Case {
        const char *name;
        Flow older;
        QString end;
    };
    const QList<Case> cases{
        {"a server switch", Flow::serverSwitch, u"end overtaken Server switch completed"_s},
        {"the full load", Flow::reload, u"end overtaken Library load completed"_s},
        {"a refresh", Flow::refresh, u"end overtaken Refresh completed"_s},
    };
    home->sectionsOf = {{u"srv-a"_s, {u"a1"_s, u"a2"_s}}, {u"srv-b"_s, {u"b1"_s, u"b2"_s}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        home->held.clear();
        saveSelection(std::nullopt, std::nullopt);
        awaitTask(choice.reload()); // the servers are known, none is chosen

        home->held = QStringList{u"srv-a"_s};
        if (c.older == Flow::serverSwitch) {
            choice.selectServer(u"srv-a"_s);
        } else {
            saveSelection(u"srv-a"_s, std::nullopt);
            detach(c.older == Flow::reload ? choice.reload() : choice.refresh());
        }
        ASSERT_EQ(trace.last(), u"fetch sections of srv-a"_s);
        choice.selectServer(u"srv-b"_s);
        ASSERT_EQ(trace.last(), u"end Server switch completed"_s);

        qsizetype mark = trace.size();
        home->open(u"srv-a"_s);
        EXPECT_EQ(traceSince(mark), QStringList{c.end});
        EXPECT_EQ(settings->settings().server.selectedServerID, u"srv-b"_s);
        EXPECT_EQ(settings->settings().server.selectedLibraryID, u"b1"_s);
        EXPECT_EQ(home->availableLibraries().value(0).id, u"b1"_s);
        EXPECT_EQ(choice.selectedLibrary().value_or(PlexMusicLibrary()).id, u"b1"_s);

        // Reloading the home page asks srv-b for its own section.
        mark = trace.size();
        awaitTask(choice.reloadSelectedContent());
        EXPECT_TRUE(traceSince(mark).contains(u"fetch home of srv-b/b1, limit 12"_s))
            << traceSince(mark).join(u", "_s).toStdString();
    }
}

// An older choice's home page is held while a newer choice's answers at once; then it comes, or
// fails.
TEST_F(PlexLibraryChoiceTest, AHomePageOrItsFailureForAChoiceNoLongerSavedShowsNothing)
{
    using Pick = std::function<void(PlexLibraryChoice &)>;
    struct Case {
        const char *name;
        Pick older;
        QString olderHome;
        bool olderFails;
        Pick newer;
        QString newerHome;
        QString end;
    };
    const auto section = [](QString id) -> Pick { return [id](PlexLibraryChoice &c) { c.selectLibrary(id); }; };
    const auto server = [](QString id) -> Pick { return [id](PlexLibraryChoice &c) { c.selectServer(id); }; };
    const QString sectionSwitchEnd = u"end overtaken Library switch completed"_s;
    const QString serverSwitchEnd = u"end overtaken Server switch completed"_s;
    const QList<Case> cases{
        {"two section switches", section(u"4"_s), u"srv-a/4"_s, false, section(u"3"_s), u"srv-a/3"_s, sectionSwitchEnd},
        {"two section switches, the older failing", section(u"4"_s), u"srv-a/4"_s, true, section(u"3"_s), u"srv-a/3"_s,
         sectionSwitchEnd},
        {"a server switch, then a section switch", server(u"srv-b"_s), u"srv-b/3"_s, false, section(u"4"_s),
         u"srv-b/4"_s, serverSwitchEnd},
        {"a server switch failing, then a section switch", server(u"srv-b"_s), u"srv-b/3"_s, true, section(u"4"_s),
         u"srv-b/4"_s, serverSwitchEnd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        home->held.clear();
        saveSelection(u"srv-a"_s, u"3"_s);
        awaitTask(choice.reload());

        home->held = QStringList{u"home "_s + c.olderHome};
        home->failing = c.olderFails ? home->held : QStringList();
        c.older(choice);
        ASSERT_EQ(trace.last(), u"fetch home of %1, limit 12"_s.arg(c.olderHome));
        c.newer(choice);
        ASSERT_EQ(trace.mid(trace.size() - 2),
                  (QStringList{u"show home "_s + c.newerHome, u"end Library switch completed"_s}));

        const qsizetype mark = trace.size();
        home->open(u"home "_s + c.olderHome);
        EXPECT_EQ(traceSince(mark), QStringList{c.end});
    }
}

TEST_F(PlexLibraryChoiceTest, ALoadWhoseBackendIsReplacedOrWhoseChoiceIsGoneTouchesNothingMore)
{
    struct Case {
        const char *name;
        bool replaceSource; // else the choice goes
        QStringList expected;
    };
    const QList<Case> cases{
        {"another source is chosen", true, {u"end replaced Library load completed"_s}},
        {"the choice is gone", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        context.setMediaService(home);
        owned = std::make_unique<PlexLibraryChoice>(context, target, 12);
        saveSelection(u"srv-a"_s, std::nullopt);
        home->held = QStringList{u"servers"_s};
        bool done = false;
        auto runner = [](PlexLibraryChoice *choice, bool *flag) -> QCoro::Task<> {
            co_await choice->reload();
            *flag = true;
        };
        runner(owned.get(), &done);
        ASSERT_EQ(trace.last(), u"fetch servers with account-token"_s);

        if (c.replaceSource)
            context.setMediaService(std::make_shared<StubMediaService>());
        else
            owned.reset();
        const qsizetype mark = trace.size();
        home->open(u"servers"_s);
        EXPECT_TRUE(done);
        EXPECT_EQ(traceSince(mark), c.expected);
        EXPECT_TRUE(home->keptServers().isEmpty());
    }
}

} // namespace
