#include "KeychainStore.h"

#include "Worker.h"

#include <QHash>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

namespace lunavo {

struct KeychainStore::State {
    // The keyring calls this store has begun that have not ended yet.
    struct Calls {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };

    State(std::shared_ptr<SecretStore> backend, QString service)
        : backend(std::move(backend)), service(std::move(service))
    {
    }
    // Keyring calls run on their own thread (Pool::keychain), one at a time, in the order they were made. The end
    // of the store waits for its own calls still to run, each of which gives up after the backend's own time-out;
    // not for other stores' calls on that thread.
    ~State()
    {
        std::unique_lock lock(calls->mutex);
        calls->ended.wait(lock, [this] { return calls->running == 0; });
    }

    // `call` as a job for the keyring's thread, counted among this store's calls until it ends.
    template <typename Call>
    auto counted(Call call)
    {
        {
            const std::lock_guard lock(calls->mutex);
            ++calls->running;
        }
        return [calls = calls, call = std::move(call)]() mutable {
            struct End {
                Calls &calls;
                ~End()
                {
                    {
                        const std::lock_guard lock(calls.mutex);
                        --calls.running;
                    }
                    calls.ended.notify_all();
                }
            } end{*calls};
            return call();
        };
    }

    bool atOnce() const { return backend && backend->answersAtOnce(); }

    std::shared_ptr<SecretStore> backend;
    QString service;
    // Main thread: what this run has read, written or deleted (nothing: known to be absent),
    // and per item a count of the saves and deletes begun, so an older answer never
    // replaces what a newer call made of the item.
    QHash<QString, std::optional<QString>> known;
    QHash<QString, quint64> changes;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
};

KeychainStore::KeychainStore(std::shared_ptr<SecretStore> backend, QString service)
    : m_state(std::make_shared<State>(std::move(backend), std::move(service)))
{
}

const QString &KeychainStore::service() const { return m_state->service; }

std::optional<QString> KeychainStore::read(const QString &key) const
{
    if (m_state->atOnce())
        return m_state->backend->read(m_state->service, key);
    return m_state->known.value(key);
}

bool KeychainStore::knows(const QStringList &keys) const
{
    if (!m_state->backend || m_state->atOnce())
        return true;
    for (const QString &key : keys) {
        if (!m_state->known.contains(key))
            return false;
    }
    return true;
}

QCoro::Task<> KeychainStore::load(QStringList keys) const
{
    const std::shared_ptr<State> state = m_state;
    if (!state->backend || state->atOnce())
        co_return;
    QStringList missing;
    QList<quint64> changes;
    for (const QString &key : keys) {
        if (!state->known.contains(key) && !missing.contains(key)) {
            missing.append(key);
            changes.append(state->changes.value(key));
        }
    }
    if (missing.isEmpty())
        co_return;
    auto reading
        = onWorker(Pool::keychain, state->counted([backend = state->backend, service = state->service, missing] {
              QList<std::optional<QString>> read;
              for (const QString &key : missing)
                  read.append(backend->read(service, key));
              return read;
          }));
    const QList<std::optional<QString>> values = co_await std::move(reading);
    for (qsizetype i = 0; i < missing.size(); ++i) {
        const QString &key = missing.at(i);
        if (!state->known.contains(key) && state->changes.value(key) == changes.at(i))
            state->known.insert(key, values.at(i));
    }
}

QCoro::Task<bool> KeychainStore::save(QString value, QString key) const
{
    const std::shared_ptr<State> state = m_state;
    if (!state->backend)
        co_return false;
    if (state->atOnce())
        co_return state->backend->save(state->service, key, value);
    const quint64 change = ++state->changes[key];
    auto saving
        = onWorker(Pool::keychain, state->counted([backend = state->backend, service = state->service, key, value] {
              return backend->save(service, key, value);
          }));
    const bool stored = co_await std::move(saving);
    if (stored && state->changes.value(key) == change)
        state->known.insert(key, value);
    co_return stored;
}

void KeychainStore::remove(const QString &key) const
{
    const std::shared_ptr<State> &state = m_state;
    if (!state->backend)
        return;
    if (state->atOnce()) {
        state->backend->remove(state->service, key);
        return;
    }
    ++state->changes[key];
    state->known.insert(key, std::nullopt);
    startOnWorker(Pool::keychain, state->counted([backend = state->backend, service = state->service, key] {
        backend->remove(service, key);
    }));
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

QString KeychainStore::navidromeAccount(const QString &serverName)
{
    return u"navidrome."_s + navidromeSlug(serverName);
}

} // namespace lunavo
