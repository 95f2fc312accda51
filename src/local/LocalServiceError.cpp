#include "LocalServiceError.h"

namespace lunavo {

LocalServiceError::LocalServiceError(Case c, QString message) : LunavoError(std::move(message)), m_case(c) {}

LocalServiceError LocalServiceError::notSupported(QString message)
{
    return LocalServiceError(Case::notSupported, std::move(message));
}

} // namespace lunavo
