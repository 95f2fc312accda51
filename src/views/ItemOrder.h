#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace lunavo {

// The order of a view's children is the order a screen reader reads them in and the order Tab
// visits them. A list view moves its delegates on screen when its rows move but leaves them in
// the order they were made; followIndex() puts them back in the order of their rows.
class ItemOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Restacks the children of `container` that carry a non-negative "index" property in the
    // order of that index; the other children keep their places.
    Q_INVOKABLE static void followIndex(QQuickItem *container);
};

} // namespace lunavo
