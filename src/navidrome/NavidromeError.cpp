#include "NavidromeError.h"

using namespace Qt::StringLiterals;

namespace lunavo {

NavidromeError::NavidromeError(Case c, QString description, qint64 code)
    : LunavoError(std::move(description)), m_case(c), m_code(code)
{
}

NavidromeError NavidromeError::notSupported(QString message)
{
    return NavidromeError(Case::notSupported, std::move(message));
}

QString NavidromeError::apiErrorText(qint64 code)
{
    // Subsonic error codes come in classes of ten.
    switch (code >= 0 && code < 80 ? code / 10 : -1) {
    case 1: return u"A required parameter is missing."_s;
    case 2: return u"Incompatible Subsonic REST protocol version. Client must upgrade."_s;
    case 3: return u"Incompatible Subsonic REST protocol version. Server must upgrade."_s;
    case 4: return u"Authentication failed. Check your username and password."_s;
    case 5: return u"User is not authorized for the given operation."_s;
    case 6: return u"The trial period for the Subsonic server is over."_s;
    case 7: return u"Resource not found"_s;
    default: return u"The server reported an error."_s;
    }
}

NavidromeError NavidromeError::apiError(qint64 code, QString message)
{
    if (message.trimmed().isEmpty())
        message = apiErrorText(code);
    return NavidromeError(Case::apiError, std::move(message), code);
}

NavidromeError NavidromeError::invalidResponse()
{
    return NavidromeError(Case::invalidResponse, u"Invalid response from server"_s);
}

NavidromeError NavidromeError::notFound() { return NavidromeError(Case::notFound, u"Resource not found"_s); }

NavidromeError NavidromeError::authenticationFailed()
{
    return NavidromeError(Case::authenticationFailed, u"Authentication failed. Check your username and password."_s);
}

SubsonicDecodingError::SubsonicDecodingError(QString detail)
    : LunavoError(u"The data couldn\u2019t be read because it isn\u2019t in the correct format."_s),
      m_detail(std::move(detail))
{
}

} // namespace lunavo
