/*
 * Tests the Navidrome sign-in form and the settings panel over fake stores that record what they
 * are asked to do. A sign-in attempt copies the form's fields at the press, checks them with a
 * ping to a fake server over loopback and, when that passes, hands the configuration to the
 * stores; a gate can hold the check so a test can act while it runs. The panel model needs no
 * event loop: it works out its cards, labels and update texts from the stores on each call, so
 * these tests change a store and read the panel again at once.
 */
#include "FakeSettingsViewStores.h"
#include "fakes/FakeSubsonicServer.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/WaitUntil.h"
#include "support/RefusingPort.h"
#include "views/SettingsViews.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

const QString kUser = QStringLiteral("ada");
const QString kPassword = QStringLiteral("s3cret pass");

// Sign-in against a fake server that lives under the path "/music", so the tests also cover an
// address with a path of its own. `views` is declared last because it uses `stores` and `opener`,
// and so it is destroyed before them.
class NavidromeSignInTest : public ::testing::Test {
protected:
    NavidromeSignInTest() : server(kUser, kPassword, QStringLiteral("/music"))
    {
        // The ping is the one call a sign-in check makes, so it is the only endpoint given an
        // answer.
        server.onOk(QStringLiteral("ping"));
        stores.current.mediaSource = ActiveMediaSource::unspecified;
    }

    // Fills a new form with values that would pass the check; a test then spoils just the field it
    // is about.
    NavidromeSignInModel *openForm()
    {
        NavidromeSignInModel *form = views.openNavidromeForm();
        form->setServerName(QStringLiteral("Home"));
        form->setServerURL(server.baseURL().toString());
        form->setUsername(kUser);
        form->setPassword(kPassword);
        return form;
    }
    // True once no attempt runs, whether it succeeded or failed, and also before any was started.
    // Tests therefore wait for it after pressing "Connect" and then look at the outcome.
    static bool settled(NavidromeSignInModel *form) { return !form->isConnecting(); }

    FakeSubsonicServer server;
    FakeSettingsViewStores stores;
    FakeUrlOpener opener;
    SettingsViews views{&stores, opener};
};

TEST_F(NavidromeSignInTest, FieldsDecideWhetherTheFormIsValid)
{
    struct Case {
        const char *name, *url, *user, *password;
        bool valid;
    };
    // The name, address and user name are trimmed before they are tested for being empty, so a tab
    // or a newline counts as nothing. The password is taken exactly as typed and only needs to be
    // non-empty.
    const Case cases[] = {
        {"Home", "http://nas:4533", "ada", "pw", true},
        {"Home", "http://nas:4533", "ada", "   ", true}, // a password of spaces counts
        {"  ", "http://nas:4533", "ada", "pw", false},
        {"Home", " \n", "ada", "pw", false},
        {"Home", "http://nas:4533", "\t", "pw", false},
        {"Home", "http://nas:4533", "ada", "", false},
    };
    for (const Case &c : cases) {
        NavidromeSignInModel *form = views.openNavidromeForm();
        form->setServerName(QString::fromUtf8(c.name));
        form->setServerURL(QString::fromUtf8(c.url));
        form->setUsername(QString::fromUtf8(c.user));
        form->setPassword(QString::fromUtf8(c.password));
        EXPECT_EQ(form->isValid(), c.valid) << c.name << "|" << c.url << "|" << c.user << "|" << c.password;
        // An invalid form ignores "Connect" entirely.
        if (!c.valid) {
            form->connectToServer();
            EXPECT_FALSE(form->isConnecting());
            EXPECT_TRUE(form->errorMessage().isEmpty());
        }
    }
    // No check was started in the whole loop: the valid forms are never pressed and the others
    // ignore the press.
    EXPECT_TRUE(stores.checkedPasswords.isEmpty());
}

// A filled-in form can still hold an unusable address. That is found at the press, before any
// network use, so the message is there at once and nothing has to be waited for.
TEST_F(NavidromeSignInTest, AddressesThatAreNotAbsoluteHttpUrlsAreRefusedWithoutACheck)
{
    const char *addresses[] = {"nas:4533", "/rest", "ftp://nas:4533", "http://", "http://ada:pw@nas:4533", "not a url"};
    for (const char *address : addresses) {
        NavidromeSignInModel *form = openForm();
        form->setServerURL(QString::fromUtf8(address));
        form->connectToServer();
        EXPECT_EQ(form->errorMessage(), QStringLiteral("Invalid server URL.")) << address;
        EXPECT_FALSE(form->isConnecting()) << address;
    }
    EXPECT_TRUE(stores.checkedPasswords.isEmpty());
    EXPECT_TRUE(stores.configured.isEmpty());
}

TEST_F(NavidromeSignInTest, FormStartsFromTheStoredConfigurationWithAnEmptyPassword)
{
    // The four values are the name, the address, the public address and the user name. The
    // password is not part of the configuration, so the form has none to fill in.
    stores.current.navidromeConfig = {QStringLiteral("Home"), QStringLiteral("http://nas:4533"),
                                      QStringLiteral("https://music.example.org"), kUser};
    NavidromeSignInModel *form = views.openNavidromeForm();
    EXPECT_EQ(form->serverName(), "Home");
    EXPECT_EQ(form->serverURL(), "http://nas:4533");
    EXPECT_EQ(form->publicURL(), "https://music.example.org");
    EXPECT_EQ(form->username(), kUser);
    EXPECT_FALSE(form->isValid()); // the password must be typed again
}

TEST_F(NavidromeSignInTest, SuccessAppliesTheTrimmedConfigurationOnceWithTheCheckedPassword)
{
    NavidromeSignInModel *form = openForm();
    form->setServerName(QStringLiteral("  Home \n"));
    // Spaces around the address must be removed before it is parsed as well as before it is
    // stored.
    form->setServerURL(QStringLiteral("  ") + server.baseURL().toString() + QStringLiteral(" "));
    form->setPublicURL(QStringLiteral("   "));
    QSignalSpy cleared(form, &NavidromeSignInModel::passwordCleared);
    QSignalSpy connected(form, &NavidromeSignInModel::connected);
    form->connectToServer();
    // The attempt counts as running from the press itself, before the event loop has turned.
    EXPECT_TRUE(form->isConnecting());
    // Storing the configuration and ending the attempt are waited for separately, so the test
    // doesn't depend on which comes first.
    ASSERT_TRUE(waitUntil([&] { return !stores.configured.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return settled(form); }));

    ASSERT_EQ(stores.configured.size(), 1);
    // One press makes one check, with the password unchanged.
    EXPECT_EQ(stores.checkedPasswords, QList<QString>{kPassword});
    EXPECT_EQ(server.endpointsCalled(), QStringList{QStringLiteral("ping")});
    const auto &[config, password] = stores.configured.first();
    EXPECT_EQ(config.name, "Home");
    EXPECT_EQ(config.url, server.baseURL().toString());
    // A public address of spaces is stored as absent, not as an empty string.
    EXPECT_EQ(config.publicUrl, std::nullopt);
    EXPECT_EQ(password, kPassword);
    EXPECT_TRUE(form->errorMessage().isEmpty());
    EXPECT_EQ(connected.size(), 1);
    // The signal tells the view to empty its own field. The model has dropped the password too,
    // which makes the form invalid again.
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_FALSE(form->isValid()); // the password left the form
}

TEST_F(NavidromeSignInTest, PasswordEditedDuringTheCheckChangesNothingForThatAttempt)
{
    // Holds the check back until `open`, so the edit below surely falls between the press and the
    // result.
    CheckGate gate;
    stores.gate = &gate;
    NavidromeSignInModel *form = openForm();
    form->connectToServer();
    form->setPassword(QStringLiteral("typed later"));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return settled(form); }));
    ASSERT_EQ(stores.configured.size(), 1);
    // The attempt works on the values copied at the press. Reading the field again after the check
    // would store a password that was never checked.
    EXPECT_EQ(stores.configured.first().second, kPassword);
}

// Covers a refusal by the server and a server that can't be reached, then shows that the same form
// can be corrected and pressed again.
TEST_F(NavidromeSignInTest, FailedChecksShowTheirMessageAndApplyNothing)
{
    // An address where connecting is refused, which gives a quick and certain network error.
    RefusingPort closed;
    struct Case {
        QString url;
        QString password;
        QString message;
    };
    const QList<Case> cases = {
        // The server's own words for a wrong password.
        {server.baseURL().toString(), QStringLiteral("wrong"), QStringLiteral("Wrong username or password")},
        {closed.url().toString(), kPassword, NetworkError::message(NetworkError::Code::cannotConnectToHost)},
    };
    for (const Case &c : cases) {
        NavidromeSignInModel *form = openForm();
        form->setServerURL(c.url);
        form->setPassword(c.password);
        QSignalSpy cleared(form, &NavidromeSignInModel::passwordCleared);
        form->connectToServer();
        ASSERT_TRUE(waitUntil([&] { return settled(form); })) << c.url.toStdString();
        // Checks that the reason is contained in the message, which leaves room for wording around
        // it.
        EXPECT_TRUE(form->errorMessage().contains(c.message)) << form->errorMessage().toStdString();
        // Every field keeps what was typed, the password too: a typo is corrected, not retyped.
        EXPECT_EQ(cleared.size(), 0);
        EXPECT_TRUE(form->isValid());
        EXPECT_EQ(form->username(), kUser);
        EXPECT_EQ(form->serverURL(), c.url);

        // A corrected attempt clears the old message at the press.
        form->setPassword(kPassword);
        form->setServerURL(server.baseURL().toString());
        form->connectToServer();
        // Checked before the event loop runs, so it is the press that removes the message and not
        // the later success.
        EXPECT_TRUE(form->errorMessage().isEmpty());
        ASSERT_TRUE(waitUntil([&] { return settled(form); }));
        // The corrected attempt was applied and changed the source. Both are reset so the next
        // case starts as the first one did.
        stores.configured.clear();
        stores.current.mediaSource = ActiveMediaSource::unspecified;
    }
}

// "Back" hides the form and closing it discards it, but the attempt under way runs on and,
// when its check passes, applies the configuration. Only another source chosen meanwhile
// overtakes it.
TEST_F(NavidromeSignInTest, AttemptOutlivesItsFormUnlessAnotherSourceIsChosen)
{
    CheckGate gate;
    stores.gate = &gate;
    // `applied` also says whether the form is gone: the two cases that discard the form let the
    // attempt finish, while choosing another source leaves the form open and ends the attempt.
    struct Case {
        const char *name;
        std::function<void(NavidromeSignInModel *)> interrupt;
        bool applied;
    };
    const Case cases[] = {
        {"back",
         [this](NavidromeSignInModel *form) {
             // The form only asks to go back; closing it is up to `views`. The connection belongs
             // to this one form and ends with it.
             QObject::connect(form, &NavidromeSignInModel::backRequested, &views, &SettingsViews::closeNavidromeForm);
             form->back();
         },
         true},
        {"form closed", [this](NavidromeSignInModel *) { views.closeNavidromeForm(); }, true},
        {"local files chosen",
         [this](NavidromeSignInModel *) {
             // Goes through `set` and not a plain assignment to `current`, so the change is
             // announced and the running attempt can notice it.
             stores.set([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stores.current.mediaSource = ActiveMediaSource::unspecified;
        stores.configured.clear();
        // A guarded pointer, which turns null when the form is deleted.
        QPointer<NavidromeSignInModel> form = openForm();
        form->connectToServer();
        c.interrupt(form);
        // Deferred deletions normally wait for the event loop. Delivering them here makes sure the
        // form is really gone before the check is let through.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(form.isNull(), c.applied) << "Back and closing discard the form";
        if (form) {
            // The form is free again as soon as the other source is chosen, while the check is
            // still held at the gate.
            EXPECT_FALSE(form->isConnecting());
        }
        // The counter runs on across the cases, so the wait below looks for one more than before.
        const int ended = stores.checksEnded;
        gate.open();
        ASSERT_TRUE(waitUntil([&] { return stores.checksEnded == ended + 1; }));
        if (c.applied) {
            ASSERT_TRUE(waitUntil([&] { return !stores.configured.isEmpty(); }));
            EXPECT_EQ(stores.configured.first().first.url, server.baseURL().toString());
            EXPECT_EQ(stores.configured.first().second, kPassword);
            // An applied configuration also switches the source to Navidrome.
            EXPECT_EQ(stores.current.mediaSource, ActiveMediaSource::navidrome);
        } else {
            // Gives anything the finished check may have queued a chance to run, so an empty list
            // means the result was dropped and not just still on its way.
            QCoreApplication::processEvents();
            EXPECT_TRUE(stores.configured.isEmpty());
            EXPECT_EQ(stores.current.mediaSource, ActiveMediaSource::local);
        }
        // Holds for the overtaken attempt too: its check still reaches the server, and only the
        // result is ignored.
        EXPECT_EQ(server.requests().size(), 1);
        server.clearRequests();
    }
}

// A press while a check runs starts a second attempt with the values of that press; the two
// run side by side and the one whose check passes is applied.
TEST_F(NavidromeSignInTest, SecondPressStartsItsOwnAttempt)
{
    CheckGate gate;
    stores.gate = &gate;
    NavidromeSignInModel *form = openForm();
    // The first attempt is bound to fail and the second to pass, so the result doesn't depend on
    // which check ends first.
    form->setPassword(QStringLiteral("wrong"));
    form->connectToServer();
    form->setPassword(kPassword);
    form->connectToServer();
    EXPECT_TRUE(form->isConnecting());
    // Both checks were begun at their press, in order, while the gate was closed; the second
    // neither replaces nor waits for the first.
    EXPECT_EQ(stores.checkedPasswords, (QList<QString>{QStringLiteral("wrong"), kPassword}));
    gate.open();
    // The form is settled only when neither attempt is running any more, so both conditions are
    // needed before counting what was applied.
    ASSERT_TRUE(waitUntil([&] { return stores.checksEnded == 2 && settled(form); }));
    ASSERT_TRUE(waitUntil([&] { return !stores.configured.isEmpty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(stores.configured.size(), 1);
    EXPECT_EQ(stores.configured.first().second, kPassword);
    EXPECT_EQ(server.requests().size(), 2);
}

// The check itself passes here and the failure comes from storing the password afterwards. The
// form must show that reason and must not report a connection.
TEST_F(NavidromeSignInTest, PasswordTheKeyringRefusesIsShownAsTheError)
{
    stores.configureFailure = QStringLiteral("The password could not be saved.");
    NavidromeSignInModel *form = openForm();
    QSignalSpy connected(form, &NavidromeSignInModel::connected);
    form->connectToServer();
    ASSERT_TRUE(waitUntil([&] { return settled(form); }));
    EXPECT_EQ(form->errorMessage(), *stores.configureFailure);
    EXPECT_EQ(connected.size(), 0);
}

} // namespace

namespace {

// The panel over a Plex source. The locale is fixed to US English so the texts don't depend on the
// machine that runs the tests.
class SettingsPanelTest : public ::testing::Test {
protected:
    SettingsPanelTest() { stores.current.mediaSource = ActiveMediaSource::plex; }

    // Finds a row by its key in whichever card holds it, building the cards anew on each call so
    // that a change in the stores shows at once. An unknown key gives an empty map, whose values
    // read as false, zero or an empty string.
    QVariantMap row(const QString &key) const
    {
        for (const QVariant &card : panel.cards()) {
            for (const QVariant &r : card.toMap().value(QStringLiteral("rows")).toList()) {
                if (r.toMap().value(QStringLiteral("key")).toString() == key)
                    return r.toMap();
            }
        }
        return {};
    }
    // One string per card, its title followed by the titles of its rows, so a single comparison
    // covers which cards and rows exist and in what order.
    QStringList layout() const
    {
        QStringList result;
        for (const QVariant &card : panel.cards()) {
            QStringList rows;
            for (const QVariant &r : card.toMap().value(QStringLiteral("rows")).toList())
                rows.append(r.toMap().value(QStringLiteral("title")).toString());
            result.append(card.toMap().value(QStringLiteral("title")).toString() + ": " + rows.join(", "));
        }
        return result;
    }
    // Looks a choice up by the title shown, so tests don't depend on its place in the list. Gives
    // -1 when the title isn't there.
    int indexOf(const QString &key, const QString &title) const
    {
        return int(row(key).value(QStringLiteral("items")).toStringList().indexOf(title));
    }

    FakeSettingsViewStores stores;
    FakeUrlOpener opener;
    SettingsPanelModel panel{&stores, opener, QLocale(QLocale::English, QLocale::UnitedStates)};
};

TEST_F(SettingsPanelTest, CardsFollowTheSource)
{
    EXPECT_EQ(layout(),
              (QStringList{
                  "Library: Server, Music Library",
                  "Menu Bar Format: First String, Next String",
                  "Appearance: Theme, Panel Position",
                  "Visible Sections: Recently Played Albums, Recently Added Albums, Playlists, Stations",
                  "Playback: Loudness Leveling, Fallback Gain, Scrobble Threshold",
              }));
    EXPECT_EQ(panel.signOutTitle(), "Log Out");
    EXPECT_EQ(panel.refreshToolTip(), "Refresh Servers and Libraries");
    EXPECT_FALSE(panel.canRefreshLibrary()); // no account token
    // Refreshing Plex needs an account token. The panel asks the stores for it on each call, so no
    // signal is needed for the change to count.
    stores.plexToken = true;
    EXPECT_TRUE(panel.canRefreshLibrary());

    // The library card belongs to Plex alone; with Navidrome the menu bar card comes first.
    stores.set([](AppSettings &s) { s.mediaSource = ActiveMediaSource::navidrome; });
    EXPECT_EQ(layout().first(), "Menu Bar Format: First String, Next String");
    EXPECT_EQ(panel.refreshToolTip(), "Refresh Library");
    EXPECT_FALSE(panel.canRefreshLibrary());
    // With Navidrome it is the stored configuration that allows a refresh, and the Plex token set
    // above doesn't count.
    stores.set([](AppSettings &s) { s.navidromeConfig = {"Home", "http://nas:4533", std::nullopt, "ada"}; });
    EXPECT_TRUE(panel.canRefreshLibrary());

    stores.set([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
    // Local files leave only the theme, the position and the loudness settings; the menu bar
    // format, the section switches and the scrobble threshold go away.
    EXPECT_EQ(layout(),
              (QStringList{"Appearance: Theme, Panel Position", "Playback: Loudness Leveling, Fallback Gain"}));
    EXPECT_FALSE(panel.showsRefreshButton());
    EXPECT_EQ(panel.signOutTitle(), "Connect Other Services");
    EXPECT_EQ(panel.signOutIconName(), "point.3.connected.trianglepath.dotted");
    // The call does nothing for local files, so hiding the button isn't the only thing that
    // prevents a refresh.
    panel.refresh();
    EXPECT_FALSE(stores.calls.contains("refresh"));
}

TEST_F(SettingsPanelTest, APickersBoxIsItsWidestItemPlusFortyAtMost180)
{
    // Six points a character.
    panel.setTextWidth([](const QString &text) { return 6.0 * text.size(); });
    stores.servers = {{"s1", "Attic", std::nullopt, QUrl("http://a")},
                      {"s2", "A Server With A Rather Long Name", std::nullopt, QUrl("http://b")}};
    // With six points a character, "System" gives 36 + 40 = 76 and "Screen Corner" 78 + 40 = 118.
    // An empty picker is measured as if its widest item were 80, giving 120, and the long server
    // name would pass 180 and is held there.
    const struct {
        const char *key;
        double width;
        bool hasItems;
    } cases[] = {
        {"library", 80 + 40, false}, // no items: 80 counts as the widest
        {"theme", 6 * 6 + 40, true}, // "System"
        {"panelPosition", 13 * 6 + 40, true}, // "Screen Corner", "Menu Bar Item"
        {"server", 180, true}, // 31 characters, held at the most
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(row(c.key).value("labelWidth").toDouble(), c.width) << c.key;
        EXPECT_EQ(row(c.key).value("hasItems").toBool(), c.hasItems) << c.key;
        EXPECT_TRUE(row(c.key).value("isPicker").toBool()) << c.key;
    }
    // A row is either a switch or a picker; the view tells them apart by these two values.
    EXPECT_TRUE(row("showPlaylists").value("isToggle").toBool());
    EXPECT_FALSE(row("showPlaylists").value("isPicker").toBool());
}

TEST_F(SettingsPanelTest, PickersShowTheirSelectionOrSelect)
{
    // A picker without items is disabled and shows the placeholder.
    EXPECT_FALSE(row("server").value("enabled").toBool());
    EXPECT_EQ(row("server").value("label"), "Select...");
    // Both servers have the same title, so only a match by id can give index 1 for "s2".
    stores.servers = {{"s1", "Attic", std::nullopt, QUrl("http://a")}, {"s2", "Attic", std::nullopt, QUrl("http://b")}};
    stores.libraries = {{"l1", "Music", std::nullopt}};
    stores.current.server.selectedServerID = "s2";
    // 93 is not among the offered thresholds, so the picker has no selection: index -1 and the
    // placeholder, not the nearest value.
    stores.current.playback.listenedThresholdPercentage = 93;
    EXPECT_TRUE(row("server").value("enabled").toBool());
    EXPECT_EQ(row("server").value("selectedIndex"), 1);
    EXPECT_EQ(row("library").value("label"), "Select...");
    EXPECT_EQ(row("listenedThreshold").value("label"), "Select...");
    EXPECT_EQ(row("listenedThreshold").value("selectedIndex"), -1);
    EXPECT_EQ(row("fallbackGain").value("label"), "-6 dB (Default)");

    const QStringList gains = row("fallbackGain").value("items").toStringList();
    // From -2 to -10 dB in steps of one makes nine items.
    EXPECT_EQ(gains.size(), 9);
    EXPECT_EQ(gains.first(), "-2 dB");
    EXPECT_EQ(gains.last(), "-10 dB");
    const QStringList thresholds = row("listenedThreshold").value("items").toStringList();
    // From 50% to 100% in steps of five makes eleven items.
    EXPECT_EQ(thresholds.size(), 11);
    EXPECT_EQ(thresholds.first(), "50%");
    EXPECT_EQ(thresholds.last(), "100%");
}

// Every choice takes effect as it is made, without a button to confirm. Server, library and
// playback choices go to their own owners, while the display settings are written to the store.
TEST_F(SettingsPanelTest, ChoicesReachTheirOwnersAtOnce)
{
    stores.servers = {{"s1", "Attic", std::nullopt, QUrl("http://a")}};
    stores.libraries = {{"l1", "Music", std::nullopt}};
    stores.current.server.selectedServerID = "s1";

    panel.choose("server", 0); // already selected: still handed on
    // The library wasn't selected before, so this is a first selection, unlike the server above.
    panel.choose("library", 0);
    panel.choose("fallbackGain", indexOf("fallbackGain", "-9 dB"));
    panel.choose("listenedThreshold", indexOf("listenedThreshold", "90%"));
    panel.toggle("loudnessLeveling");
    panel.choose("theme", indexOf("theme", "Dark"));
    panel.choose("firstField", indexOf("firstField", "Album Name"));
    panel.choose("secondField", indexOf("secondField", "Album Name"));
    panel.toggle("showStations");
    // Choosing the current position is still stored and announced, which accounts for the last two
    // calls in the list below.
    panel.choose("panelPosition", indexOf("panelPosition", "Screen Corner")); // the current one
    panel.choose("theme", 7); // out of range: nothing

    // The order matters as well as the content. The five "store" entries are the theme, the two
    // menu bar fields, the stations switch and the panel position; the out-of-range theme adds
    // none.
    EXPECT_EQ(stores.calls,
              (QStringList{"selectServer s1", "selectLibrary l1", "fallback -9", "threshold 90", "leveling 1", "store",
                           "store", "store", "store", "store", "panelPositionChanged"}));
    EXPECT_EQ(stores.current.display.themePreference, AppThemePreference::dark);
    EXPECT_EQ(stores.current.display.menuBarFormat.firstField, MenuBarField::albumName);
    // Both menu bar fields may hold the same value; choosing it for one doesn't change the other.
    EXPECT_EQ(stores.current.display.menuBarFormat.secondField, MenuBarField::albumName);
    EXPECT_FALSE(stores.current.display.sectionVisibility.showStations);
    EXPECT_TRUE(stores.current.display.sectionVisibility.showPlaylists);
    EXPECT_TRUE(row("loudnessLeveling").value("on").toBool());
    EXPECT_EQ(row("fallbackGain").value("label"), "-9 dB");
    EXPECT_EQ(row("theme").value("label"), "Dark");
}

TEST_F(SettingsPanelTest, SignOutAndQuitSavingFirst)
{
    panel.signOut();
    EXPECT_EQ(stores.current.mediaSource, ActiveMediaSource::unspecified);
    panel.quit();
    // Preparing comes before quitting, so what is still unsaved can be written while the program
    // runs.
    EXPECT_EQ(stores.calls, (QStringList{"signOut", "prepareForQuit", "quit"}));
}

// Sets the checker's state directly and reads every text and flag of the updates card for it, then
// presses the button to see whether it downloads, checks again or does nothing.
TEST_F(SettingsPanelTest, UpdatesCardInEachCheckerState)
{
    using State = UpdateStatus::State;
    const UpdateRelease release("v2.0.0", "2026-12-01", QUrl("https://example.org/lunavo-2.0.0.tar.gz"));
    // `release` is what the current state reports, while `retained` is a downloadable release
    // remembered from an earlier check. `key` has to change whenever the details shown change, so
    // it joins the state with the version or the failure text.
    struct Case {
        State state;
        std::optional<UpdateRelease> release;
        std::optional<UpdateRelease> retained;
        QString text;
        bool download, enabled, details;
        QString key;
    };
    // A remembered release keeps the download button usable during a new check. After a failure it
    // doesn't: the button then offers to check again, although a release is still remembered.
    const QList<Case> cases = {
        {State::idle, std::nullopt, std::nullopt, "", false, true, false, "idle"},
        {State::checking, std::nullopt, std::nullopt, "Checking for updates...", false, false, true, "checking-none"},
        {State::checking, std::nullopt, release, "Checking for updates. Latest known release is v2.0.0.", true, true,
         true, "checking-v2.0.0"},
        {State::upToDate, release, std::nullopt, "You're up to date with v2.0.0, released 2026-12-01.", false, true,
         true, "upToDate-v2.0.0"},
        {State::updateAvailable, release, std::nullopt, "Version v2.0.0 is available, released 2026-12-01.", true, true,
         true, "updateAvailable-v2.0.0"},
        {State::informational, release, std::nullopt, "Latest release is v2.0.0, released 2026-12-01.", true, true,
         true, "informational-v2.0.0"},
        {State::failed, std::nullopt, release, "Could not check for updates. Please try again.", false, true, true,
         "failed-Could not check for updates. Please try again."},
    };
    for (const Case &c : cases) {
        stores.update.state = c.state;
        stores.update.release = c.release;
        stores.update.retainedDownloadableRelease = c.retained;
        // Outside the failed state the message is empty, so a text left from another case can't
        // show up.
        stores.update.failureMessage = c.state == State::failed ? c.text : QString();
        const int key = int(c.state);
        EXPECT_EQ(panel.updateStatusText(), c.text) << key;
        EXPECT_EQ(panel.showsDownloadButton(), c.download) << key;
        EXPECT_EQ(panel.updateButtonEnabled(), c.enabled) << key;
        EXPECT_EQ(panel.shouldShowUpdateDetails(), c.details) << key;
        EXPECT_EQ(panel.updateDetailsAnimationKey(), c.key) << key;
        EXPECT_EQ(panel.updateStatusIsFailure(), c.state == State::failed) << key;

        // Cleared after the getters and before the press, so what is recorded comes from this
        // press alone.
        stores.calls.clear();
        opener.opened.clear();
        panel.pressUpdateButton();
        // In the checking case with a remembered release, the address opened is that of the
        // remembered one.
        EXPECT_EQ(opener.opened, c.download ? QList<QUrl>{release.downloadURL} : QList<QUrl>{}) << key;
        // A press either downloads or checks, never both. During a check without a remembered
        // release the button is disabled and the press does neither.
        EXPECT_EQ(stores.calls.contains("checkForUpdates"), !c.download && c.enabled) << key;
    }
}

TEST_F(SettingsPanelTest, OnlyHttpsDownloadPagesAreOpened)
{
    stores.update.state = UpdateStatus::State::updateAvailable;
    // The first three have other schemes, and the last has the right scheme but no host.
    for (const char *address : {"http://example.org/x", "file:///etc/passwd", "javascript:alert(1)", "https://"}) {
        stores.update.release = UpdateRelease("v2", "2026-12-01", QUrl(QString::fromUtf8(address)));
        panel.pressUpdateButton();
    }
    EXPECT_TRUE(opener.opened.isEmpty());
    // A refused address doesn't turn the press into a new check either; nothing is called at all.
    EXPECT_TRUE(stores.calls.isEmpty());
}

TEST_F(SettingsPanelTest, LastCheckDateIsFormattedForTheLocale)
{
    // Before the first check there is no date, and the text is empty without the "Last checked"
    // words.
    EXPECT_TRUE(panel.lastUpdateCheckText().isEmpty());
    // Given in local time, so the expected hour is the same in any time zone.
    stores.update.lastCheckDate = QDateTime(QDate(2026, 12, 14), QTime(15, 5), Qt::LocalTime);
    // Newer locale data puts a narrow space before "PM".
    EXPECT_EQ(panel.lastUpdateCheckText().replace(QChar(0x202f), QLatin1Char(' ')),
              "Last checked Dec 14, 2026, 3:05 PM");

    FakeUrlOpener otherOpener;
    // The wording stays English; only the date and time follow the locale, here with the day first
    // and a 24-hour clock.
    SettingsPanelModel german(&stores, otherOpener, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(german.lastUpdateCheckText(), "Last checked 14. Dez. 2026, 15:05");

    // Without LANG the program runs in the C locale, whose short time carries seconds.
    FakeUrlOpener cOpener;
    SettingsPanelModel plain(&stores, cOpener, QLocale::c());
    // The expected text has hours and minutes only, so the seconds must be left out for this
    // locale.
    EXPECT_EQ(plain.lastUpdateCheckText(), "Last checked 14 Dec 2026, 15:05");
}

} // namespace
