#include "LibraryLoadError.h"

#include "Errors.h"

namespace lunavo {

using Action = LibraryLoadError::RecoveryAction;

namespace {
QList<Action> actionsFor(const std::exception &error)
{
    if (const auto *plex = dynamic_cast<const PlexAPIError *>(&error)) {
        switch (plex->errorCase()) {
        case PlexAPIError::Case::noReachableServer: return {Action::retry, Action::serverSelection, Action::dismiss};
        case PlexAPIError::Case::serverSelectionRequired: return {Action::serverSelection, Action::dismiss};
        default: return {Action::retry, Action::dismiss};
        }
    }
    if (dynamic_cast<const NetworkError *>(&error))
        return {Action::retry, Action::dismiss};
    return {Action::dismiss};
}
} // namespace

LibraryLoadError::LibraryLoadError(const std::exception &error)
    : id(QUuid::createUuid()), message(describeError(error)), recoveryActions(actionsFor(error))
{
}

LibraryLoadError::LibraryLoadError(std::exception_ptr error) : id(QUuid::createUuid())
{
    try {
        if (error)
            std::rethrow_exception(error);
        message = describeError(error);
        recoveryActions = {Action::dismiss};
    } catch (const std::exception &e) {
        message = describeError(e);
        recoveryActions = actionsFor(e);
    } catch (...) {
        message = describeError(std::exception_ptr());
        recoveryActions = {Action::dismiss};
    }
}

} // namespace lunavo
