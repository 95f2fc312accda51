#include "SettingsFileWriter.h"

#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

bool isHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

void appendHexEscape(QByteArray &out, char16_t c)
{
    out += "\\x";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const int digit = (c >> shift) & 0xf;
        if (digit || started || shift == 0) {
            out += kHexDigits[digit];
            started = true;
        }
    }
}

// A key as QSettings writes it: letters, digits, '_', '-' and '.' as they are, '/' as '\',
// everything else percent-encoded.
void appendEscapedKey(QByteArray &out, QStringView key)
{
    for (const QChar ch : key) {
        const char16_t c = ch.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
                   || c == u'-' || c == u'.') {
            out += char(c);
        } else if (c <= 0xff) {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xf];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHexDigits[(c >> shift) & 0xf];
        }
    }
}

char16_t unitOf(QChar ch) { return ch.unicode(); }
char16_t unitOf(char byte) { return char16_t(uchar(byte)); }

// Text as the INI reader takes it back. Everything outside printable ASCII is a \x escape; a
// hex digit right after one is escaped too, since the reader takes every hex digit that follows.
template <typename Units>
void appendEscaped(QByteArray &out, const Units &units)
{
    bool afterHexEscape = false;
    for (const auto unit : units) {
        const char16_t c = unitOf(unit);
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c);
            afterHexEscape = false;
        } else if (c < 0x20 || c >= 0x7f || (afterHexEscape && isHexDigit(c))) {
            appendHexEscape(out, c);
            afterHexEscape = true;
        } else {
            out += char(c);
            afterHexEscape = false;
        }
    }
}

void appendQuoted(QByteArray &out, QStringView text)
{
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

// Bytes as QSettings stores them: "@ByteArray(...)", each byte one Latin-1 character.
void appendQuotedBytes(QByteArray &out, const QByteArray &bytes)
{
    out += "\"@ByteArray(";
    appendEscaped(out, bytes);
    out += ")\"";
}

void appendValue(QByteArray &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray: appendQuotedBytes(out, value.toByteArray()); return;
    case QMetaType::QStringList: {
        const QStringList items = value.toStringList();
        if (items.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i)
                out += ", ";
            appendQuoted(out, items.at(i).startsWith(u'@') ? u'@' + items.at(i) : items.at(i));
        }
        return;
    }
    default: {
        // A text that starts with '@' gets a second one, as QSettings marks its own types so.
        const QString text = value.toString();
        appendQuoted(out, text.startsWith(u'@') ? u'@' + text : text);
        return;
    }
    }
}

void logIoFailure(const char *what, const QString &path)
{
    const QString reason = qt_error_string(errno);
    qCWarning(lcSettings, "%s %s: %s", what, qPrintable(path), qPrintable(reason));
}
// Creates a new private file (mode 0600) beside `path`, hidden and named after it with `suffix`
// and a unique ending; gives its descriptor (-1 when none could be made) and its name.
int createBeside(const QString &path, const QString &suffix, QByteArray &name)
{
    const QFileInfo info(path);
    name = QFile::encodeName(info.absoluteDir().filePath(u'.' + info.fileName() + suffix + u".tmp-XXXXXX"_s));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        logIoFailure("Could not create a file beside", path);
    return fd;
}
} // namespace

SettingsFileWriter::SettingsFileWriter(QString path) : m_path(std::move(path))
{
    m_thread = std::thread([this] { run(); });
}

SettingsFileWriter::~SettingsFileWriter()
{
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SettingsFileWriter::write(QHash<QString, QVariant> values, LazyValues lazy)
{
    hand(Content{std::move(values), std::move(lazy), {}, false});
}

void SettingsFileWriter::writeOver(QHash<QString, QVariant> values, LazyValues lazy, QSet<QString> removed)
{
    hand(Content{std::move(values), std::move(lazy), std::move(removed), true});
}

void SettingsFileWriter::hand(Content content)
{
    {
        std::lock_guard lock(m_mutex);
        m_values = std::move(content);
        ++m_requested;
    }
    m_wake.notify_one();
}

void SettingsFileWriter::writeApart(const QString &path, std::shared_ptr<LazyBytes> bytes,
                                    KeyValueStore::ApartCheck check, QString asideKey,
                                    KeyValueStore::CopyFollows copyFollows)
{
    {
        std::lock_guard lock(m_mutex);
        if (check && !m_apartReplaced.contains(path))
            m_apartChecks.insert(path, ApartCheck{std::move(check), std::move(asideKey)});
        if (copyFollows)
            m_copyFollows.insert(path, std::move(copyFollows));
        else
            m_copyFollows.remove(path);
        m_lastApart.insert(path, bytes);
        m_apart.insert(path, std::move(bytes));
        ++m_requested;
    }
    m_wake.notify_one();
}

void SettingsFileWriter::keepCopy(const QString &path, std::shared_ptr<LazyBytes> bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_copies.insert(path, std::move(bytes));
        ++m_requested;
    }
    m_wake.notify_one();
}

std::shared_ptr<LazyBytes> SettingsFileWriter::readApart(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (std::shared_ptr<LazyBytes> last = m_lastApart.value(path).lock())
        return last;
    auto read = std::make_shared<LazyBytes>([path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
    QList<std::weak_ptr<LazyBytes>> &reads = m_apartReads[path];
    reads.removeIf([](const std::weak_ptr<LazyBytes> &pending) { return pending.expired(); });
    reads.append(read);
    return read;
}

void SettingsFileWriter::keepAside(const QString &key, QByteArray bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_asides.append(Aside{key, std::move(bytes), {}, false});
        ++m_requested;
    }
    m_wake.notify_one();
}

bool SettingsFileWriter::flush()
{
    std::unique_lock lock(m_mutex);
    // What an earlier attempt could not write is tried once more.
    if (hasWaitingLocked() && m_requested == m_taken) {
        ++m_requested;
        m_wake.notify_one();
    }
    const quint64 target = m_requested;
    m_settled.wait(lock, [&] { return m_done >= target; });
    return !hasWaitingLocked();
}

void SettingsFileWriter::run()
{
    // A write cut short by a crash leaves its temporary file behind (the settings file's, or
    // that of a file beside it); one that old is nobody's.
    const QFileInfo info(m_path);
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QFileInfoList leftovers
        = info.absoluteDir().entryInfoList({u'.' + info.fileName() + u"*.tmp-??????"_s}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &leftover : leftovers) {
        if (leftover.lastModified() < stale)
            QFile::remove(leftover.absoluteFilePath());
    }

    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || m_requested != m_taken; });
        if (m_requested == m_taken)
            return;
        const quint64 generation = m_requested;
        m_taken = generation;
        std::optional<Content> values = std::exchange(m_values, std::nullopt);
        QList<Aside> asides = std::exchange(m_asides, {});
        LazyValues apart = std::exchange(m_apart, {});
        const CopiesFollowing follows = std::exchange(m_copyFollows, {});
        LazyValues copies = std::exchange(m_copies, {});
        lock.unlock();

        const bool written = writeOut(values, asides, apart, follows, copies);
        if (written)
            values.reset(); // the large buffers are let go of before the lock is taken

        lock.lock();
        if (!written) {
            // Nothing is dropped: a newer content handed over meanwhile wins, and asides still
            // to be kept go first.
            if (!m_values)
                m_values = std::move(values);
            asides.append(m_asides);
            m_asides = std::move(asides);
            for (auto it = apart.cbegin(); it != apart.cend(); ++it) {
                if (!m_apart.contains(it.key())) {
                    m_apart.insert(it.key(), it.value());
                    if (const auto follow = follows.constFind(it.key()); follow != follows.cend())
                        m_copyFollows.insert(it.key(), *follow);
                }
            }
            for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
                if (!m_copies.contains(it.key()))
                    m_copies.insert(it.key(), it.value());
            }
        }
        m_done = generation;
        m_settled.notify_all();
    }
}

bool SettingsFileWriter::writeAside(Aside &aside) const
{
    if (aside.fileName.isEmpty()) {
        const QFileInfo info(m_path);
        QString name = aside.key;
        name.replace(u'/', u'_');
        // Without a key, the text kept is the file's own.
        const QString base
            = info.absoluteDir().filePath(info.fileName() + (name.isEmpty() ? QString() : u'.' + name)
                                          + (aside.replacedByCopy ? u".replaced-"_s : u".unreadable-"_s)
                                          + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"_s));
        aside.fileName = base;
        for (int n = 2; QFileInfo::exists(aside.fileName); ++n)
            aside.fileName = base + u'-' + QString::number(n);
    }
    const QString what = aside.key.isEmpty() ? u"text of "_s + m_path : u"settings value "_s + aside.key;
    if (aside.replacedByCopy) {
        if (!writeFileAtomically(aside.fileName, aside.bytes)) {
            qCWarning(lcSettings, "Could not keep the readable %s aside; it is left as it is", qPrintable(what));
            return false;
        }
        qCWarning(lcSettings, "Kept the readable %s, which its clean copy replaces, in %s", qPrintable(what),
                  qPrintable(aside.fileName));
        return true;
    }
    if (!writeFileAtomically(aside.fileName, aside.bytes)) {
        qCWarning(lcSettings, "Could not keep the unreadable %s aside; the settings file is left as it is",
                  qPrintable(what));
        return false;
    }
    qCWarning(lcSettings, "Kept the unreadable %s in %s", qPrintable(what), qPrintable(aside.fileName));
    return true;
}

void SettingsFileWriter::readBeforeReplacing(const QString &path)
{
    QList<std::weak_ptr<LazyBytes>> reads;
    {
        std::lock_guard lock(m_mutex);
        reads = m_apartReads.take(path);
    }
    for (const std::weak_ptr<LazyBytes> &read : reads) {
        if (const std::shared_ptr<LazyBytes> pending = read.lock())
            pending->bytes();
    }
}

void SettingsFileWriter::writeCopy(const QString &path, const QByteArray &bytes, bool unlessHeld)
{
    const QString copy = path + u".bak"_s;
    // Most starts find the copy as it should be: the sizes tell most others apart unread. A copy
    // that shares its file with another name (the file itself, linked by an older version) is
    // written again, as a file of its own.
    struct stat held {};
    if (unlessHeld && ::stat(QFile::encodeName(copy).constData(), &held) == 0 && held.st_nlink == 1
        && qint64(held.st_size) == bytes.size()) {
        QFile file(copy);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return;
    }
    readBeforeReplacing(copy);
    // A real copy, not a link: a cut or a changed byte in the file itself must not reach it.
    if (!writeFileAtomically(copy, bytes))
        qCWarning(lcSettings, "Could not keep a clean copy of %s", qPrintable(path));
}

bool SettingsFileWriter::settleReplaced(const QString &path, const ApartCheck &check, bool &leave)
{
    leave = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    Aside aside{check.asideKey, file.readAll(), {}, false};
    file.close();
    if (aside.bytes.isEmpty())
        return true;
    switch (check.verdict(aside.bytes)) {
    case KeyValueStore::StoredApart::clean: return true;
    case KeyValueStore::StoredApart::unreadable: return writeAside(aside);
    case KeyValueStore::StoredApart::replacedByCopy: aside.replacedByCopy = true; return writeAside(aside);
    case KeyValueStore::StoredApart::leave: leave = true; return true;
    }
    return true;
}

std::function<void(const QString &)> &SettingsFileWriter::replaceObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

void SettingsFileWriter::replacing(const QString &path)
{
    if (const auto &observer = replaceObserver())
        observer(path);
}

bool SettingsFileWriter::writeOut(const std::optional<Content> &content, QList<Aside> &asides, LazyValues &apart,
                                  const CopiesFollowing &follows, LazyValues &copies)
{
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    while (!asides.isEmpty()) {
        if (!writeAside(asides.first()))
            return false;
        asides.removeFirst();
    }
    // Copies of files as a start read them cleanly: made before a write replaces the files.
    for (auto it = copies.begin(); it != copies.end(); it = copies.erase(it)) {
        if (const QByteArray &bytes = it.value()->bytes(); !bytes.isEmpty())
            writeCopy(it.key(), bytes, true);
    }
    for (auto it = apart.begin(); it != apart.end();) {
        std::optional<ApartCheck> check;
        {
            std::lock_guard lock(m_mutex);
            if (const auto found = m_apartChecks.constFind(it.key()); found != m_apartChecks.cend())
                check = *found;
        }
        // Whoever asked for the file as it was gets that, not what replaces it.
        readBeforeReplacing(it.key());
        if (const QByteArray &bytes = it.value()->bytes(); !bytes.isEmpty()) {
            bool leave = false;
            if (check && !settleReplaced(it.key(), *check, leave))
                return false;
            if (!leave) {
                if (!writeFileAtomically(it.key(), bytes)) {
                    qCWarning(lcSettings, "Could not write %s; it is left as it was", qPrintable(it.key()));
                    return false;
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_apartChecks.remove(it.key());
                    m_apartReplaced.insert(it.key());
                }
                if (const auto follow = follows.constFind(it.key()); follow != follows.cend() && (*follow)())
                    writeCopy(it.key(), bytes, false);
            }
        }
        it = apart.erase(it);
    }
    if (!content)
        return true;
    QHash<QString, QVariant> values = content->values;
    if (content->overFile) {
        QHash<QString, QVariant> merged = readFile(m_path);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            merged.insert(it.key(), it.value());
        for (const QString &key : content->removed)
            merged.remove(key);
        values = std::move(merged);
    }
    for (auto it = content->lazy.cbegin(); it != content->lazy.cend(); ++it) {
        if (const QByteArray &bytes = it.value()->bytes(); !bytes.isEmpty())
            values.insert(it.key(), bytes);
    }
    if (!writeFileAtomically(m_path, iniText(values))) {
        qCWarning(lcSettings, "Could not write the settings file %s; it is left as it was", qPrintable(m_path));
        return false;
    }
    return true;
}

namespace {
bool isKeyText(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
              || c == '.' || c == '%' || c == '\\'))
            return false;
    }
    return true;
}

// Whether a line of an INI file is one the settings file holds: empty, a comment, a section, or
// a key (as written, escaped) and its value.
bool isSettingsLine(QByteArrayView line)
{
    line = line.trimmed();
    if (line.isEmpty() || line.front() == ';')
        return true;
    if (line.front() == '[')
        return line.back() == ']' && isKeyText(line.sliced(1, line.size() - 2));
    const qsizetype equals = line.indexOf('=');
    return equals > 0 && isKeyText(line.first(equals).trimmed());
}

QHash<QString, QVariant> readSettings(const QString &path)
{
    QHash<QString, QVariant> values;
    const QSettings file(path, QSettings::IniFormat);
    for (const QString &key : file.allKeys())
        values.insert(key, file.value(key));
    return values;
}
} // namespace

QHash<QString, QVariant> SettingsFileWriter::readFile(const QString &path, QByteArray *foreign)
{
    if (!foreign)
        return readSettings(path);
    foreign->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    file.close();
    // Text that is no line of settings (garbage after a cut, say) is left out: it is not read as
    // a value of its own, so it is never written back.
    QByteArray settings;
    bool found = false;
    for (QByteArrayView rest = text; !rest.isEmpty();) {
        qsizetype end = 0;
        while (end < rest.size() && rest.at(end) != '\n' && rest.at(end) != '\r')
            ++end;
        const QByteArrayView line = rest.first(end);
        rest = rest.sliced(std::min(end + 1, rest.size()));
        if (isSettingsLine(line)) {
            settings += line;
            settings += '\n';
        } else {
            found = true;
        }
    }
    if (!found)
        return readSettings(path);
    *foreign = text;
    QByteArray temporary;
    const int fd = createBeside(path, QString(), temporary);
    if (fd < 0)
        return readSettings(path);
    qsizetype written = 0;
    while (written < settings.size()) {
        const ssize_t n = ::write(fd, settings.constData() + written, size_t(settings.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    QHash<QString, QVariant> values = readSettings(QFile::decodeName(temporary));
    ::unlink(temporary.constData());
    return values;
}

QByteArray SettingsFileWriter::iniText(const QHash<QString, QVariant> &values)
{
    // Sections as QSettings writes them: top-level keys under [General], "a/b" as b in [a].
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString &key = it.key();
        const qsizetype slash = key.indexOf(u'/');
        if (slash <= 0)
            sections[u"General"_s].insert(key, it.value());
        else
            sections[key.left(slash)].insert(key.mid(slash + 1), it.value());
    }
    qsizetype size = 64;
    for (const QVariant &value : values)
        size += value.typeId() == QMetaType::QByteArray ? value.toByteArray().size() * 9 / 8 + 64 : 128;
    QByteArray out;
    out.reserve(size);
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!first)
            out += '\n';
        first = false;
        out += '[';
        appendEscapedKey(out, section.key());
        out += "]\n";
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            appendEscapedKey(out, it.key());
            out += '=';
            appendValue(out, it.value());
            out += '\n';
        }
    }
    return out;
}

bool SettingsFileWriter::writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    QByteArray pattern;
    const int fd = createBeside(path, QString(), pattern);
    if (fd < 0)
        return false;
    const auto fail = [&](const char *what) {
        logIoFailure(what, path);
        ::close(fd);
        ::unlink(pattern.constData());
        return false;
    };
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("Could not write");
        }
        data += n;
        left -= n;
    }
    // QSettings keeps the files it parsed and reads one again only when its size or its
    // modification time in milliseconds changed, and the kernel stamps files with a clock that
    // moves in ticks of several milliseconds: each new version is stamped with the precise time,
    // and never with the time of the version it replaces.
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    {
        const auto milliseconds = [](const timespec &t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        qint64 stamp = milliseconds(now);
        struct stat old {};
        if (::stat(target.constData(), &old) == 0)
            stamp = std::max(stamp, milliseconds(old.st_mtim) + 1);
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(stamp / 1000), long(stamp % 1000) * 1000000}};
        ::futimens(fd, times);
    }
    if (::fsync(fd) != 0)
        return fail("Could not sync");
    if (::close(fd) != 0) {
        logIoFailure("Could not close", path);
        ::unlink(pattern.constData());
        return false;
    }
    replacing(path);
    if (::rename(pattern.constData(), target.constData()) != 0) {
        logIoFailure("Could not replace", path);
        ::unlink(pattern.constData());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace lunavo
