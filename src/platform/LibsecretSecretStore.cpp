// libsecret's headers must come before any Qt header.
#include <libsecret/secret.h>

#include "LibsecretSecretStore.h"

#include "core/Log.h"
#include "core/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <iterator>

namespace lunavo {

namespace {

const SecretSchema *schema()
{
    static const SecretSchema value = {"com.lunavo.Secret",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SecretSchemaAttributeType(0)},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

constexpr qint64 kRestAfterTimeoutMs = 30'000;

struct Pending {
    GMainContext *context = nullptr;
    GAsyncResult *result = nullptr;
    bool timedOut = false;
};

void onReady(GObject *, GAsyncResult *result, gpointer data)
{
    auto *pending = static_cast<Pending *>(data);
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
    g_main_context_wakeup(pending->context);
}

gboolean onTimeout(gpointer data)
{
    auto *pair = static_cast<std::pair<Pending *, GCancellable *> *>(data);
    pair->first->timedOut = true;
    g_cancellable_cancel(pair->second);
    return G_SOURCE_REMOVE;
}

// Starts one async libsecret call on a private context and waits for it, at most `timeout`.
// `start` begins the call with (cancellable, callback, data); `finish` reads the result.
template <typename Start, typename Finish>
auto runBounded(std::chrono::milliseconds timeout, bool &timedOut, Start start, Finish finish)
{
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable *cancellable = g_cancellable_new();
    Pending pending{context, nullptr, false};
    std::pair<Pending *, GCancellable *> timeoutData{&pending, cancellable};

    GSource *timer = g_timeout_source_new(guint(timeout.count()));
    g_source_set_callback(timer, onTimeout, &timeoutData, nullptr);
    g_source_attach(timer, context);

    start(cancellable, onReady, &pending);
    while (!pending.result)
        g_main_context_iteration(context, TRUE);

    g_source_destroy(timer);
    g_source_unref(timer);
    auto value = finish(pending.result);
    g_object_unref(pending.result);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    // Let anything the call left behind on the private context run down before it goes.
    while (g_main_context_iteration(context, FALSE)) {}
    g_main_context_unref(context);
    timedOut = pending.timedOut;
    return value;
}

QString cacheKey(const QString &service, const QString &account) { return service + QLatin1Char('\n') + account; }

// The deletes still to be sent are stored as their items (service and account, split by a line
// break), each followed by a tab, and then the end, which no item nor part of one can be (an
// item's service is never empty): a value cut short never reads as whole. Nothing pending is
// the end alone.
const QString pendingDeletesEnd = QStringLiteral("\nend");

bool isItem(const QString &key) { return key.indexOf(QLatin1Char('\n')) > 0; }

QString pendingDeletesText(const QStringList &keys)
{
    QString text;
    for (const QString &key : keys)
        text += key + QLatin1Char('\t');
    return text + pendingDeletesEnd;
}

SettingsStore::StoredReads pendingDeletesRead(const QString &text)
{
    QStringList keys = text.split(QLatin1Char('\t'));
    const bool ended = keys.constLast() == pendingDeletesEnd;
    if (ended)
        keys.removeLast();
    if (!std::all_of(keys.cbegin(), keys.cend(), isItem))
        return SettingsStore::StoredReads::no;
    return ended ? SettingsStore::StoredReads::clean : SettingsStore::StoredReads::unsure;
}

} // namespace

LibsecretSecretStore::LibsecretSecretStore(std::chrono::milliseconds timeout, KeyValueStore *settings)
    : m_timeout(timeout), m_settings(settings), m_settingsThread(QThread::currentThread())
{
    if (m_settings) {
        const std::optional<QString> stored
            = SettingsStore::backedUpString(*m_settings, pendingDeletesKey, pendingDeletesRead);
        if (stored) {
            const QStringList keys = stored->split(QLatin1Char('\t'));
            std::copy_if(keys.cbegin(), keys.cend(), std::back_inserter(m_pendingDeletes), isItem);
        }
        // What was missing, did not read or was written without the end is stored in full at once.
        if (const QString text = pendingDeletesText(m_pendingDeletes); stored != text)
            SettingsStore::setBackedUpString(*m_settings, pendingDeletesKey, text);
    }
}

// Deletes an earlier run could not send go out before anything else.
void LibsecretSecretStore::sendLeftOverDeletes()
{
    if (std::exchange(m_leftOverDeletesSent, true))
        return;
    for (const QString &key : QStringList(m_pendingDeletes)) {
        const qsizetype split = key.indexOf(QLatin1Char('\n'));
        if (split < 0 || sendDelete(key.left(split), key.mid(split + 1)))
            setPending(key, false);
    }
}

void LibsecretSecretStore::setPending(const QString &key, bool pending)
{
    if (m_pendingDeletes.contains(key) == pending)
        return;
    if (pending)
        m_pendingDeletes.append(key);
    else
        m_pendingDeletes.removeAll(key);
    if (!m_settings)
        return;
    // The settings belong to the thread that made this store.
    const auto write = [settings = m_settings, text = pendingDeletesText(m_pendingDeletes)] {
        SettingsStore::setBackedUpString(*settings, pendingDeletesKey, text);
    };
    if (QThread::currentThread() == m_settingsThread)
        write();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), write, Qt::QueuedConnection);
}

bool LibsecretSecretStore::serviceIsResting() const { return monotonicMs() < m_restUntilMs; }

void LibsecretSecretStore::noteTimeout() { m_restUntilMs = monotonicMs() + kRestAfterTimeoutMs; }

std::optional<QString> LibsecretSecretStore::read(const QString &service, const QString &account)
{
    const std::lock_guard lock(m_mutex);
    sendLeftOverDeletes();
    const QString key = cacheKey(service, account);
    if (const auto it = m_cache.constFind(key); it != m_cache.constEnd())
        return *it;
    if (serviceIsResting())
        return std::nullopt;
    // An item still to be deleted is gone as far as the program is concerned.
    if (m_pendingDeletes.contains(key)) {
        if (!sendDelete(service, account))
            return std::nullopt;
        setPending(key, false);
    }

    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    bool timedOut = false;
    std::optional<QString> value = runBounded(
        m_timeout, timedOut,
        [&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
            secret_password_lookup(schema(), cancellable, callback, data, "service", serviceUtf8.constData(), "account",
                                   accountUtf8.constData(), nullptr);
        },
        [](GAsyncResult *result) -> std::optional<QString> {
            GError *error = nullptr;
            gchar *secret = secret_password_lookup_finish(result, &error);
            if (error)
                g_error_free(error);
            if (!secret)
                return std::nullopt;
            // Reject data that is not valid UTF-8 rather than mangling it.
            std::optional<QString> text;
            if (g_utf8_validate(secret, -1, nullptr))
                text = QString::fromUtf8(secret);
            secret_password_free(secret);
            return text;
        });
    if (timedOut)
        noteTimeout();
    // Only found secrets are remembered: a keyring that is locked now may open later.
    if (value)
        m_cache.insert(key, value);
    return value;
}

bool LibsecretSecretStore::save(const QString &service, const QString &account, const QString &secret)
{
    const std::lock_guard lock(m_mutex);
    sendLeftOverDeletes();
    if (serviceIsResting())
        return false;
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    const QByteArray secretUtf8 = secret.toUtf8();
    const QByteArray label = QByteArray("Lunavo: ") + accountUtf8;
    bool timedOut = false;
    // Storing with the same attributes replaces the old item in one step.
    const bool stored = runBounded(
        m_timeout, timedOut,
        [&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
            secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secretUtf8.constData(),
                                  cancellable, callback, data, "service", serviceUtf8.constData(), "account",
                                  accountUtf8.constData(), nullptr);
        },
        [](GAsyncResult *result) {
            GError *error = nullptr;
            const gboolean ok = secret_password_store_finish(result, &error);
            if (error)
                g_error_free(error);
            return bool(ok);
        });
    if (timedOut)
        noteTimeout();
    if (stored) {
        m_cache.insert(cacheKey(service, account), secret);
        setPending(cacheKey(service, account), false); // the new item replaced the old one
    }
    return stored;
}

// Sent even while the service rests after a time-out: signing out must not leave the
// secret in the keyring, to come back at the next start.
void LibsecretSecretStore::remove(const QString &service, const QString &account)
{
    const std::lock_guard lock(m_mutex);
    sendLeftOverDeletes();
    const QString key = cacheKey(service, account);
    // Gone for this run whatever the keyring answers.
    m_cache.insert(key, std::nullopt);
    if (sendDelete(service, account)) {
        setPending(key, false);
        return;
    }
    setPending(key, true);
    qCDebug(lcKeyring, "Keychain delete for %s failed; it is sent again at the next start", qUtf8Printable(account));
}

bool LibsecretSecretStore::sendDelete(const QString &service, const QString &account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    bool timedOut = false;
    const bool cleared = runBounded(
        m_timeout, timedOut,
        [&](GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data) {
            secret_password_clear(schema(), cancellable, callback, data, "service", serviceUtf8.constData(), "account",
                                  accountUtf8.constData(), nullptr);
        },
        [](GAsyncResult *result) {
            GError *error = nullptr;
            secret_password_clear_finish(result, &error);
            const bool ok = !error;
            if (error)
                g_error_free(error);
            return ok;
        });
    if (timedOut)
        noteTimeout();
    return cleared && !timedOut;
}

} // namespace lunavo
