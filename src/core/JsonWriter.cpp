#include "JsonWriter.h"

#include <charconv>

namespace lunavo {

void JsonWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out.append(',');
        m_first.back() = false;
    }
}

void JsonWriter::openValue(char bracket)
{
    separate();
    m_out.append(bracket);
    m_first.push_back(true);
}

void JsonWriter::close(char bracket)
{
    m_out.append(bracket);
    m_first.pop_back();
}

void JsonWriter::key(const char *name)
{
    separate();
    m_out.append('"');
    m_out.append(name);
    m_out.append("\":");
    m_afterKey = true;
}

void JsonWriter::value(QStringView text)
{
    separate();
    // Fast path: plain ASCII needing no escapes is written straight into the buffer.
    const qsizetype size = text.size();
    const char16_t *chars = text.utf16();
    const qsizetype start = m_out.size();
    m_out.resize(start + size + 2);
    char *out = m_out.data() + start;
    *out++ = '"';
    qsizetype i = 0;
    for (; i < size; ++i) {
        const char16_t c = chars[i];
        if (c < 0x20 || c >= 0x80 || c == u'"' || c == u'\\')
            break;
        *out++ = char(c);
    }
    if (i == size) {
        *out = '"';
        return;
    }
    m_out.resize(start + 1 + i);

    const QByteArray utf8 = text.sliced(i).toUtf8();
    const char *data = utf8.constData();
    const qsizetype length = utf8.size();
    qsizetype runStart = 0;
    static const char hex[] = "0123456789abcdef";
    for (qsizetype j = 0; j < length; ++j) {
        const auto c = static_cast<unsigned char>(data[j]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Copy the plain run before this character in one go, then escape it.
        m_out.append(data + runStart, j - runStart);
        runStart = j + 1;
        switch (c) {
        case '"': m_out.append("\\\""); break;
        case '\\': m_out.append("\\\\"); break;
        case '\n': m_out.append("\\n"); break;
        case '\r': m_out.append("\\r"); break;
        case '\t': m_out.append("\\t"); break;
        default:
            m_out.append("\\u00");
            m_out.append(hex[c >> 4]);
            m_out.append(hex[c & 0xF]);
        }
    }
    m_out.append(data + runStart, length - runStart);
    m_out.append('"');
}

void JsonWriter::value(bool flag)
{
    separate();
    m_out.append(flag ? "true" : "false");
}

void JsonWriter::value(qint64 number)
{
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, result.ptr - buffer);
}

} // namespace lunavo
