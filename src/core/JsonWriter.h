#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace lunavo {

// Writes compact JSON straight into a byte array. Used for the settings profile, which
// is rewritten after every change of a queue that may hold thousands of tracks.
class JsonWriter {
public:
    explicit JsonWriter(qsizetype reserve = 256) { m_out.reserve(reserve); }

    void beginObject() { openValue('{'); }
    void endObject() { close('}'); }
    void beginArray() { openValue('['); }
    void endArray() { close(']'); }

    void key(const char *name);
    void value(QStringView text);
    void value(const QString &text) { value(QStringView(text)); }
    void value(bool flag);
    void value(qint64 number);
    void value(int number) { value(qint64(number)); }

    template <typename T>
    void field(const char *name, const T &v)
    {
        key(name);
        value(v);
    }
    // Leaves the key out when there is no value.
    template <typename T>
    void optionalField(const char *name, const std::optional<T> &v)
    {
        if (v)
            field(name, *v);
    }

    QByteArray take() { return std::move(m_out); }

private:
    void separate();
    void openValue(char bracket);
    void close(char bracket);

    QByteArray m_out;
    std::vector<bool> m_first; // per open container: no element written yet
    bool m_afterKey = false;
};

} // namespace lunavo
