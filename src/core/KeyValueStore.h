#pragma once

#include "LazyBytes.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// Stands for the user defaults: small named values. Reads answer at once from memory; each
// write reaches the disk soon after, in order, and `flush` waits until it has.
// The Linux implementation (QSettings) lives in src/platform; tests use the in-memory fake.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<QString> string(const QString &key) const = 0;
    virtual std::optional<QByteArray> data(const QString &key) const = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setData(const QString &key, const QByteArray &value) = 0;
    virtual void remove(const QString &key) = 0;

    // Stores what `encode` gives, calling it later on a thread of the store's when the store
    // has one (so `encode` must own what it reads). Nothing is stored when it gives nothing.
    virtual void setDataEncodedLater(const QString &key, std::function<QByteArray()> encode)
    {
        const QByteArray data = encode();
        if (!data.isEmpty())
            setData(key, data);
    }

    // What becomes of a value kept apart that a write is about to replace, judged from its
    // stored bytes: replaced as it is, kept aside as unreadable, kept aside though it reads (its
    // clean copy was taken in its stead, so nothing else holds it), or left in place (the write
    // is dropped).
    enum class StoredApart { clean, unreadable, replacedByCopy, leave };
    using ApartCheck = std::function<StoredApart(const QByteArray &stored)>;
    // Asked when a value kept apart is written (on the store's thread when it has one): whether
    // the bytes written become its clean copy too.
    using CopyFollows = std::function<bool()>;

    // Long values kept beside the others, each in a place of its own, so that writing the others
    // does not write them again (a saved queue's lists, which change far less often than its
    // current track). Stored like setDataEncodedLater, and before any value handed over after
    // it. With `check`, the value this run first replaces is judged by it. When `copyFollows`
    // says so, the bytes written become the value's clean copy as well (see keepApartCopy); a
    // write that is left does not reach the copy either.
    virtual void setDataApart(const QString &key, std::function<QByteArray()> encode, ApartCheck check = {},
                              CopyFollows copyFollows = {})
    {
        const QByteArray bytes = encode();
        if (bytes.isEmpty())
            return;
        const std::optional<QByteArray> stored = check ? data(key) : std::nullopt;
        const StoredApart verdict = stored && !stored->isEmpty() ? check(*stored) : StoredApart::clean;
        if (verdict == StoredApart::leave)
            return;
        if (verdict == StoredApart::unreadable || verdict == StoredApart::replacedByCopy)
            keepAside(key, *stored);
        setData(key, bytes);
        if (copyFollows && copyFollows())
            setData(key + QStringLiteral(".bak"), bytes);
    }
    // Makes what `clean` gives (on the store's thread when it has one; nothing when it gives
    // nothing) the clean copy of the value kept apart under `key`, which dataApart reads under
    // `key` + ".bak": bytes of its own, so that damage to the value in place never reaches them.
    // Written only when they differ from the copy there.
    virtual void keepApartCopy(const QString &key, std::shared_ptr<LazyBytes> clean)
    {
        const QByteArray &bytes = clean->bytes();
        const QString copy = key + QStringLiteral(".bak");
        if (!bytes.isEmpty() && data(copy) != bytes)
            setData(copy, bytes);
    }
    // The value kept apart as it stands now, made when first asked for, on any thread: a later
    // write of the key does not reach it. Empty bytes when there is none.
    virtual std::shared_ptr<LazyBytes> dataApart(const QString &key) const
    {
        return LazyBytes::made(data(key).value_or(QByteArray()));
    }

    // Returns once every earlier write is on disk; false when one of them could not be written
    // (it stays waiting and goes out with the next write or flush).
    virtual bool flush() { return true; }

    // A second store beside this one that keeps the last values found readable, or none.
    virtual KeyValueStore *backup() { return nullptr; }

    // Keeps a value that could not be read beside the store, where a person can find it,
    // before a later write replaces it.
    virtual void keepAside(const QString &key, const QByteArray &value)
    {
        Q_UNUSED(key);
        Q_UNUSED(value);
    }
};

} // namespace lunavo
