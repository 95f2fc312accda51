#pragma once

#include "core/Errors.h"

namespace lunavo {

// The error of the Navidrome backend. Its description is what the banner and the sign-in
// form show: a fixed text, or the text the server or the service supplied.
class NavidromeError : public LunavoError {
public:
    enum class Case { notSupported, apiError, invalidResponse, notFound, authenticationFailed };

    static NavidromeError notSupported(QString message);
    // A report without a message text gets the fixed text of its code's class.
    static NavidromeError apiError(qint64 code, QString message);
    static QString apiErrorText(qint64 code);
    static NavidromeError invalidResponse();
    static NavidromeError notFound();
    static NavidromeError authenticationFailed();

    Case errorCase() const { return m_case; }
    // The server's error code; 0 for every case but apiError.
    qint64 code() const { return m_code; }

private:
    NavidromeError(Case c, QString description, qint64 code = 0);

    Case m_case;
    qint64 m_code;
};

// A Subsonic answer that is not the JSON we expect (not JSON at all, a missing member, a
// value of the wrong type). The description is fixed; the detail is for tests and debugging.
class SubsonicDecodingError : public LunavoError {
public:
    explicit SubsonicDecodingError(QString detail);
    const QString &detail() const { return m_detail; }

private:
    QString m_detail;
};

} // namespace lunavo
