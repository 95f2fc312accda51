#pragma once

#include "core/Errors.h"

namespace lunavo {

// The local-files backend's one error: an operation that needs a server. Its description
// is the message it carries.
class LocalServiceError : public LunavoError {
public:
    enum class Case { notSupported };

    static LocalServiceError notSupported(QString message);

    Case errorCase() const { return m_case; }
    const QString &message() const { return localizedDescription(); }

private:
    LocalServiceError(Case c, QString message);
    Case m_case;
};

} // namespace lunavo
