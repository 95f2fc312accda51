#include "SettingsStore.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace lunavo {

SettingsStore::SettingsStore(KeyValueStore &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    m_currentProfileKey = m_defaults.string(QString::fromLatin1(kActiveProfileKey));
    if (m_currentProfileKey) {
        if (auto loaded = loadSettings(*m_currentProfileKey, m_defaults))
            m_settings = std::move(*loaded);
    }
}

void SettingsStore::setSettings(AppSettings settings)
{
    Q_EMIT settingsAboutToChange();
    m_settings = std::move(settings);
    persist(m_settings);
    Q_EMIT settingsChanged(m_settings);
}

void SettingsStore::update(const std::function<void(AppSettings &)> &change)
{
    AppSettings copy = m_settings;
    change(copy);
    setSettings(std::move(copy));
}

void SettingsStore::switchProfile(const QString &to, std::optional<AppSettings> seed)
{
    const QString key = sanitizedProfileKey(to);
    if (m_currentProfileKey && *m_currentProfileKey == key)
        return;
    m_currentProfileKey = key;
    m_defaults.setString(QString::fromLatin1(kActiveProfileKey), key);
    AppSettings next = loadSettings(key, m_defaults).value_or(seed.value_or(AppSettings::defaultValue()));
    setSettings(std::move(next));
}

QString SettingsStore::sanitizedProfileKey(const QString &name)
{
    static const QRegularExpression disallowedRuns(u"[^a-z0-9]+"_s);
    QString key = name.trimmed().toLower();
    key.replace(disallowedRuns, u"-"_s);
    qsizetype start = 0;
    qsizetype end = key.size();
    while (start < end && key.at(start) == u'-')
        ++start;
    while (end > start && key.at(end - 1) == u'-')
        --end;
    key = key.mid(start, end - start);
    return key.isEmpty() ? u"default"_s : key;
}

QMetaObject::Connection SettingsStore::observe(QObject *context, std::function<void(const AppSettings &)> observer)
{
    observer(m_settings);
    return connect(this, &SettingsStore::settingsChanged, context, [observer](const AppSettings &s) { observer(s); });
}

void SettingsStore::persist(const AppSettings &settings)
{
    if (!m_currentProfileKey)
        return;
    const QByteArray data = settings.encode();
    if (data.isEmpty())
        return;
    m_defaults.setData(QString::fromLatin1(kProfilePrefix) + *m_currentProfileKey, data);
}

std::optional<AppSettings> SettingsStore::loadSettings(const QString &key, const KeyValueStore &defaults)
{
    const auto data = defaults.data(QString::fromLatin1(kProfilePrefix) + key);
    if (!data)
        return std::nullopt;
    return AppSettings::decode(*data);
}

} // namespace lunavo
