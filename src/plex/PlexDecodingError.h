#pragma once

#include "core/Errors.h"

namespace lunavo {

// A Plex or account-service answer that could not be read: not JSON, or JSON whose
// values do not have the expected shape.
class PlexDecodingError : public LunavoError {
public:
    enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };
    explicit PlexDecodingError(Kind kind);
    Kind kind() const { return m_kind; }
    static QString message(Kind kind);

private:
    Kind m_kind;
};

} // namespace lunavo
