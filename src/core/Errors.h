#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Every error that reaches a store derives from LunavoError and carries a fixed,
// user-facing English description (never a URL, never a library's debug text).

namespace lunavo {

class LunavoError : public std::exception {
public:
    explicit LunavoError(QString description);
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

class PlexAPIError : public LunavoError {
public:
    enum class Case {
        invalidResponse,
        unsupportedResponseFormat,
        noReachableServer,
        noTracksInLibrary,
        serverSelectionRequired
    };
    explicit PlexAPIError(Case c);
    Case errorCase() const { return m_case; }
    static QString message(Case c);
    bool operator==(const PlexAPIError &other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

// Stands for the URL-loading errors of the system: transport failures, time-outs, cancellation.
class NetworkError : public LunavoError {
public:
    enum class Code {
        cancelled,
        timedOut,
        cannotConnectToHost,
        cannotFindHost,
        networkConnectionLost,
        secureConnectionFailed,
        badURL,
        badServerResponse,
        unknown
    };
    explicit NetworkError(Code code);
    Code code() const { return m_code; }
    static QString message(Code code);

private:
    Code m_code;
};

// The message of any error, for banners and log lines.
QString describeError(const std::exception &error);
QString describeError(std::exception_ptr error);

} // namespace lunavo
