/*
 * Turns error codes and caught exceptions into fixed English sentences. The constructors look up
 * the text for their code and hand it to the base class, which keeps it both as a QString and as
 * UTF-8. describeError() goes the other way, from a caught exception back to that text.
 */
#include "Errors.h"

using namespace Qt::StringLiterals;

namespace lunavo {

// m_utf8 is built from the member, not the moved-from parameter, which relies on m_description
// being declared first.
LunavoError::LunavoError(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}

PlexAPIError::PlexAPIError(Case c) : LunavoError(message(c)), m_case(c) {}

QString PlexAPIError::message(Case c)
{
    switch (c) {
    case Case::invalidResponse: return u"Plex returned an invalid response."_s;
    case Case::unsupportedResponseFormat: return u"Plex response format is unsupported."_s;
    case Case::noReachableServer: return u"No reachable Plex server connection was found."_s;
    case Case::noTracksInLibrary: return u"No playable tracks were found in this library."_s;
    case Case::serverSelectionRequired: return u"Select a Plex server in settings to continue."_s;
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

NetworkError::NetworkError(Code code) : LunavoError(message(code)), m_code(code) {}

QString NetworkError::message(Code code)
{
    switch (code) {
    case Code::cancelled: return u"The request was cancelled."_s;
    case Code::timedOut: return u"The request timed out."_s;
    case Code::cannotConnectToHost: return u"Could not connect to the server."_s;
    case Code::cannotFindHost: return u"A server with the specified hostname could not be found."_s;
    case Code::networkConnectionLost: return u"The network connection was lost."_s;
    case Code::secureConnectionFailed: return u"A secure connection to the server could not be made."_s;
    case Code::badURL: return u"The server address is not valid."_s;
    case Code::badServerResponse: return u"The server returned a bad response."_s;
    case Code::unknown: return u"A network error occurred."_s;
    }
    return {};
}

QString describeError(const std::exception &error)
{
    // Other exception types get the general sentence, so their what() text does not reach the
    // caller.
    if (const auto *lunavoError = dynamic_cast<const LunavoError *>(&error))
        return lunavoError->localizedDescription();
    return u"The operation could not be completed."_s;
}

QString describeError(std::exception_ptr error)
{
    try {
        // Rethrowing a null exception_ptr is undefined, so null falls through to the general
        // sentence, as does a thrown object not derived from std::exception.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Caught by reference, the exception keeps its dynamic type, which the cast in the other
        // overload needs.
        return describeError(e);
    } catch (...) {
    }
    return u"The operation could not be completed."_s;
}

} // namespace lunavo
