#pragma once

#include "AppSettings.h"
#include "KeyValueStore.h"

#include <QObject>
#include <functional>

namespace lunavo {

// Owns the active profile's settings. Once a profile is active, every assignment is
// written to the key-value store at once; before that, changes stay in memory.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kActiveProfileKey = "app.settings.activeProfileKey";
    static constexpr const char *kProfilePrefix = "app.settings.profile.";

    explicit SettingsStore(KeyValueStore &defaults, QObject *parent = nullptr);

    const AppSettings &settings() const { return m_settings; }
    // Publishes and writes the whole value, even when it equals the current one.
    void setSettings(AppSettings settings);
    // Changes a copy of the settings and assigns it.
    void update(const std::function<void(AppSettings &)> &change);

    const std::optional<QString> &currentProfileKey() const { return m_currentProfileKey; }
    void switchProfile(const QString &to, std::optional<AppSettings> seed = std::nullopt);

    static QString sanitizedProfileKey(const QString &name);

    // Calls `observer` with the current settings now and with every later value.
    QMetaObject::Connection observe(QObject *context, std::function<void(const AppSettings &)> observer);

Q_SIGNALS:
    void settingsAboutToChange();
    void settingsChanged(const lunavo::AppSettings &settings);

private:
    void persist(const AppSettings &settings);
    static std::optional<AppSettings> loadSettings(const QString &key, const KeyValueStore &defaults);

    KeyValueStore &m_defaults;
    std::optional<QString> m_currentProfileKey;
    AppSettings m_settings;
};

} // namespace lunavo
