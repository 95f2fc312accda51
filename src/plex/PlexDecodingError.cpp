/*
 * Picks the readable text of a decoding failure from its kind when the error is built; missing
 * keys and values share one sentence, malformed and mistyped data another.
 */
#include "PlexDecodingError.h"

using namespace Qt::StringLiterals;

namespace lunavo {

PlexDecodingError::PlexDecodingError(Kind kind) : LunavoError(message(kind)), m_kind(kind) {}

QString PlexDecodingError::message(Kind kind)
{
    switch (kind) {
    case Kind::keyNotFound:
    case Kind::valueNotFound: return u"The data couldn\u2019t be read because it is missing."_s;
    case Kind::dataCorrupted:
    case Kind::typeMismatch: return u"The data couldn\u2019t be read because it isn\u2019t in the correct format."_s;
    }
    return {};
}

} // namespace lunavo
