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

NavidromeError NavidromeError::apiError(qint64 code, QString message)
{
    return NavidromeError(Case::apiError, std::move(message), code);
}

NavidromeError NavidromeError::invalidResponse()
{
    return NavidromeError(Case::invalidResponse, u"Invalid response from server"_s);
}

NavidromeError NavidromeError::notFound()
{
    return NavidromeError(Case::notFound, u"Resource not found"_s);
}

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
