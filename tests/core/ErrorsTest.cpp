/*
 * Checks what the user gets to see of an exception and how a transaction takes its steps back. The
 * error tests wrap exceptions in LibraryLoadError, by pointer or by object, and compare the
 * message and recovery actions that come out. The transaction tests let their steps write to a log
 * or raise a counter, so the order and number of undo calls can be read off afterwards.
 */
#include "core/Errors.h"
#include "core/LibraryLoadError.h"
#include "core/ReversibleTransaction.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;
using Action = LibraryLoadError::RecoveryAction;

namespace {
// Derives from LunavoError but is neither a PlexAPIError nor a NetworkError: its own text is
// shown, yet dismissing is the sole action offered.
class OtherBackendError : public LunavoError {
public:
    OtherBackendError() : LunavoError(u"The server said no."_s) {}
};
} // namespace

TEST(LibraryLoadError, RecoveryActionsByKindOfError)
{
    struct Case {
        std::exception_ptr error;
        QList<Action> actions;
    };
    // The order within each action list counts, because QList compares position by position.
    const Case cases[] = {
        {std::make_exception_ptr(PlexAPIError(PlexAPIError::Case::noReachableServer)),
         {Action::retry, Action::serverSelection, Action::dismiss}},
        {std::make_exception_ptr(PlexAPIError(PlexAPIError::Case::serverSelectionRequired)),
         {Action::serverSelection, Action::dismiss}},
        {std::make_exception_ptr(PlexAPIError(PlexAPIError::Case::noTracksInLibrary)),
         {Action::retry, Action::dismiss}},
        {std::make_exception_ptr(PlexAPIError(PlexAPIError::Case::invalidResponse)), {Action::retry, Action::dismiss}},
        {std::make_exception_ptr(NetworkError(NetworkError::Code::cancelled)), {Action::retry, Action::dismiss}},
        {std::make_exception_ptr(NetworkError(NetworkError::Code::timedOut)), {Action::retry, Action::dismiss}},
        {std::make_exception_ptr(OtherBackendError()), {Action::dismiss}},
        {std::make_exception_ptr(std::runtime_error("boom")), {Action::dismiss}},
    };
    for (const Case &c : cases) {
        const LibraryLoadError error(c.error);
        EXPECT_EQ(error.recoveryActions, c.actions) << error.message.toStdString();
    }
}

TEST(LibraryLoadError, MessageIsTheErrorsDescriptionAndIdIsFresh)
{
    // One error object is wrapped twice, so the ids can differ only because each wrapping makes a
    // new one.
    const PlexAPIError plex(PlexAPIError::Case::noTracksInLibrary);
    const LibraryLoadError first(plex);
    const LibraryLoadError second(plex);
    EXPECT_EQ(first.message, u"No playable tracks were found in this library."_s);
    EXPECT_NE(first.id, second.id);

    EXPECT_EQ(LibraryLoadError(OtherBackendError()).message, u"The server said no."_s);
    // Foreign exceptions never leak their own text into a banner.
    EXPECT_EQ(LibraryLoadError(std::runtime_error("https://host/?X-Plex-Token=abc")).message,
              u"The operation could not be completed."_s);
}

TEST(PlexAPIError, FixedMessages)
{
    EXPECT_EQ(PlexAPIError(PlexAPIError::Case::invalidResponse).localizedDescription(),
              u"Plex returned an invalid response."_s);
    EXPECT_EQ(PlexAPIError(PlexAPIError::Case::unsupportedResponseFormat).localizedDescription(),
              u"Plex response format is unsupported."_s);
    EXPECT_EQ(PlexAPIError(PlexAPIError::Case::noReachableServer).localizedDescription(),
              u"No reachable Plex server connection was found."_s);
    EXPECT_EQ(PlexAPIError(PlexAPIError::Case::serverSelectionRequired).localizedDescription(),
              u"Select a Plex server in settings to continue."_s);
    // EXPECT_STREQ compares characters; comparing the two char pointers would say nothing about
    // the text.
    EXPECT_STREQ(PlexAPIError(PlexAPIError::Case::invalidResponse).what(), "Plex returned an invalid response.");
}

TEST(ReversibleTransaction, RollsBackNewestFirstAndOnlyOnce)
{
    QStringList log;
    ReversibleTransaction transaction(u"queue.shuffle"_s);
    transaction.perform([&] { log << u"do A"_s; }, [&] { log << u"undo A"_s; });
    // A step without an undo still counts towards stepCount(), but leaves no trace in the log when
    // rolled back.
    transaction.perform([&] { log << u"do B"_s; });
    transaction.perform([&] { log << u"do C"_s; }, [&] { log << u"undo C"_s; });
    EXPECT_EQ(transaction.stepCount(), 3u);

    transaction.rollback();
    EXPECT_EQ(log, (QStringList{u"do A"_s, u"do B"_s, u"do C"_s, u"undo C"_s, u"undo A"_s}));
    // The first rollback used up the steps, so the log stays at five entries: three done, two
    // undone.
    transaction.rollback();
    EXPECT_EQ(log.size(), 5);
}

TEST(ReversibleTransaction, RollbackAfterInitOrCommitDoesNothing)
{
    int undone = 0;
    ReversibleTransaction empty(u"t"_s);
    empty.rollback();

    ReversibleTransaction committed(u"t"_s);
    committed.perform([] {}, [&] { ++undone; });
    committed.commit();
    committed.rollback();
    EXPECT_EQ(undone, 0);
}

TEST(ReversibleTransaction, StepRecordedDuringRollbackIsKeptForLater)
{
    ReversibleTransaction transaction(u"t"_s);
    int late = 0;
    // The undo action itself records a step while the rollback is running. That rollback must not
    // run the new step or drop it: late stays 0 with one step left, and the next rollback raises
    // it to 1.
    transaction.perform([] {}, [&] { transaction.perform([] {}, [&] { ++late; }); });
    transaction.rollback();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(transaction.stepCount(), 1u);
    transaction.rollback();
    EXPECT_EQ(late, 1);
}
