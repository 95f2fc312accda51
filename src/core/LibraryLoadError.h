#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <exception>

namespace lunavo {

// The error value shown as a banner: a message and the recovery actions to offer.
struct LibraryLoadError {
    enum class RecoveryAction { retry, dismiss, serverSelection, reauthenticate };

    QUuid id;
    QString message;
    QList<RecoveryAction> recoveryActions;

    // Any error; never fails. Each value gets a fresh id.
    explicit LibraryLoadError(const std::exception &error);
    explicit LibraryLoadError(std::exception_ptr error);
};

} // namespace lunavo
