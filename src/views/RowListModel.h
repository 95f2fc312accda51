#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lunavo {

// The rows a view repeats (tiles, cards, result rows), each a map from role name to value.
// setRows() changes only what changed: a row that keeps its identity gets dataChanged for the
// roles whose values differ, so its delegate lives on (an animation under way, an open menu);
// rows are identified by their position (the slots of a carousel page) or by their "itemId".
class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum class Identity { position, itemId };

    RowListModel(QList<QByteArray> roles, Identity identity, QObject *parent = nullptr);

    void setRows(QList<QVariantMap> rows);
    const QList<QVariantMap> &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    // The row at `index`; empty outside the list.
    QVariantMap row(int index) const { return m_rows.value(index); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    // The first rows.size() rows become `rows`.
    void updateInPlace(const QList<QVariantMap> &rows);

    QList<QByteArray> m_roles;
    Identity m_identity;
    QList<QVariantMap> m_rows;
};

} // namespace lunavo
