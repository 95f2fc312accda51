#pragma once

#include <QList>
#include <QString>
#include <algorithm>
#include <optional>

// The paging rule the home carousels share: pages of `pageSize` slots, the last page index,
// the slots of a page (padded with empty slots) and the chevrons of the frame.
namespace lunavo::carousel {

// Index of the last page of `count` items (count >= 1); 0 for an empty list.
inline int maxPage(qsizetype count, int pageSize)
{
    pageSize = std::max(pageSize, 1);
    return count <= 0 ? 0 : int((count - 1) / pageSize);
}

// The page kept when the list changes: the current one, or the new last page.
inline int clampedPage(int page, qsizetype count, int pageSize)
{
    return std::clamp(page, 0, maxPage(count, pageSize));
}

// The `pageSize` slots of page `page`, in list order, then empty slots.
template <typename T>
QList<std::optional<T>> pageSlots(const QList<T> &items, int page, int pageSize)
{
    pageSize = std::max(pageSize, 1);
    QList<std::optional<T>> slots;
    slots.reserve(pageSize);
    const qsizetype first = qsizetype(std::max(page, 0)) * pageSize;
    for (qsizetype index = first; index < first + pageSize; ++index)
        slots.append(index < items.size() ? std::optional<T>(items.at(index)) : std::nullopt);
    return slots;
}

inline int previousPage(int page, int maxPage, bool loop)
{
    if (loop && page == 0)
        return maxPage;
    return std::max(page - 1, 0);
}

inline int nextPage(int page, int maxPage, bool loop)
{
    if (loop && page == maxPage)
        return 0;
    return std::min(page + 1, maxPage);
}

inline bool isPreviousDisabled(int page, int maxPage, bool loop) { return maxPage == 0 || (!loop && page == 0); }
inline bool isNextDisabled(int page, int maxPage, bool loop) { return maxPage == 0 || (!loop && page == maxPage); }

// "2/5"
inline QString pageIndicator(int page, int maxPage)
{
    return QString::number(page + 1) + QLatin1Char('/') + QString::number(maxPage + 1);
}

} // namespace lunavo::carousel
