/*
 * Picks out the children with a usable index, sorts them by it and restacks them in that order.
 */
#include "ItemOrder.h"

#include <QQuickItem>
#include <algorithm>

namespace lunavo {

void ItemOrder::followIndex(QQuickItem *container)
{
    if (!container)
        return;
    QList<std::pair<int, QQuickItem *>> indexed;
    for (QQuickItem *child : container->childItems()) {
        bool ok = false;
        const int index = child->property("index").toInt(&ok);
        if (ok && index >= 0)
            indexed.append({index, child});
    }
    std::stable_sort(indexed.begin(), indexed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Each item goes right after its predecessor, so the child with the lowest index stays put and
    // anchors the rest.
    for (qsizetype i = 1; i < indexed.size(); ++i)
        indexed.at(i).second->stackAfter(indexed.at(i - 1).second);
}

} // namespace lunavo
