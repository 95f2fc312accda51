#pragma once

#include <QCollatorSortKey>
#include <QList>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

class QCollator;

// Small path helpers shared by the importer and the tag reader.
namespace lunavo::localpaths {

// The path that a "file" URL names on this machine: one without a host, or with "localhost"
// or this machine's name as host ("file://localhost/a.flac" is "/a.flac"). Other schemes and
// other hosts name nothing here.
std::optional<QString> localFilePath(const QUrl &url);

// The path of a local file URL with "." and ".." components and doubled slashes resolved.
// Symbolic links are left alone. Tracks use it as their id.
QString standardizedPath(const QUrl &url);

// The extension of a file name, without the dot; empty for "Song" and ".hidden".
QString pathExtension(const QString &fileName);

// The file name without its extension ("a.b.flac" -> "a.b"; ".hidden" stays).
QString deletingPathExtension(const QString &fileName);

// The last component of a path, ignoring trailing slashes ("/" for the root).
QString lastComponent(const QString &path);

// The order the file manager lists paths in: case-insensitive, runs of digits by their
// value ("Album 2" before "Album 10"), in the user's locale. Not thread-safe: one per thread.
class PathOrder {
public:
    PathOrder();
    ~PathOrder();
    bool lessThan(const QString &a, const QString &b) const;

    // Stable sort of items by the path that `pathOf` gives for each.
    template <typename T, typename PathOf>
    void sort(QList<T> &items, PathOf pathOf) const
    {
        if (items.size() < 2)
            return;
        // One sort key per item: comparing keys is much cheaper than collating strings.
        std::vector<std::pair<QCollatorSortKey, qsizetype>> keyed;
        keyed.reserve(size_t(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i)
            keyed.emplace_back(sortKey(pathOf(items.at(i))), i);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
        QList<T> sorted;
        sorted.reserve(items.size());
        for (const auto &entry : keyed)
            sorted.append(std::move(items[entry.second]));
        items = std::move(sorted);
    }

private:
    QCollatorSortKey sortKey(const QString &path) const;
    std::unique_ptr<QCollator> m_collator;
};

} // namespace lunavo::localpaths
