#include "KeychainStore.h"

using namespace Qt::StringLiterals;

namespace lunavo {

KeychainStore::KeychainStore(std::shared_ptr<SecretStore> backend, QString service)
    : m_backend(std::move(backend)), m_service(std::move(service))
{
}

std::optional<QString> KeychainStore::read(const QString &key) const
{
    return m_backend ? m_backend->read(m_service, key) : std::nullopt;
}

bool KeychainStore::save(const QString &value, const QString &key) const
{
    return m_backend && m_backend->save(m_service, key, value);
}

void KeychainStore::remove(const QString &key) const
{
    if (m_backend)
        m_backend->remove(m_service, key);
}

QString KeychainStore::navidromeSlug(const QString &serverName)
{
    const QString lowered = serverName.trimmed().toLower().replace(u' ', u'-');
    QString slug;
    slug.reserve(lowered.size());
    for (QChar c : lowered)
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')
            slug.append(c);
    return slug;
}

QString KeychainStore::navidromeAccount(const QString &serverName) { return u"navidrome."_s + navidromeSlug(serverName); }

} // namespace lunavo
