/*
 * Stores rows as maps and tells attached views the smallest change it can express when a new list
 * replaces the old one. setRows() chooses between a full reset and an in-place update followed by
 * an insert or removal at the end. Role numbers are positions in m_roles counted from
 * Qt::UserRole, and data(), roleNames() and updateInPlace() all depend on that numbering.
 */
#include "RowListModel.h"

#include <algorithm>

namespace lunavo {

namespace {

const QString kItemIdRole = QStringLiteral("itemId");

// A row without an itemId adds an empty string, so there is one entry per row and comparing two
// results also compares length and order.
QStringList itemIds(const QList<QVariantMap> &rows)
{
    QStringList ids;
    ids.reserve(rows.size());
    for (const QVariantMap &row : rows)
        ids.append(row.value(kItemIdRole).toString());
    return ids;
}

} // namespace

RowListModel::RowListModel(QList<QByteArray> roles, Identity identity, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles)), m_identity(identity)
{
}

void RowListModel::setRows(QList<QVariantMap> rows)
{
    const qsizetype oldCount = m_rows.size();
    // Ids a, b turning into b, a or into a, b, c cause a reset. When the ids match, the counts
    // match too, so the insert and remove branches below run only for Identity::position.
    if (m_identity == Identity::itemId && itemIds(rows) != itemIds(m_rows)) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    } else {
        // Same identities (or slots by position): the common rows change in place, the tail
        // grows or shrinks.
        const qsizetype common = std::min(oldCount, rows.size());
        // Going from 5 slots to 3, rows 0 to 2 are updated here and rows 3 to 4 removed below;
        // from 3 to 5, rows 3 to 4 are inserted.
        updateInPlace(rows.mid(0, common));
        if (rows.size() > oldCount) {
            beginInsertRows(QModelIndex(), int(oldCount), int(rows.size() - 1));
            m_rows.append(rows.mid(oldCount));
            endInsertRows();
        } else if (rows.size() < oldCount) {
            beginRemoveRows(QModelIndex(), int(rows.size()), int(oldCount - 1));
            m_rows.resize(rows.size());
            endRemoveRows();
        }
    }
    if (m_rows.size() != oldCount)
        Q_EMIT countChanged();
}

void RowListModel::updateInPlace(const QList<QVariantMap> &rows)
{
    for (int index = 0; index < rows.size(); ++index) {
        QVariantMap &current = m_rows[index];
        const QVariantMap &next = rows.at(index);
        QList<int> changed;
        for (int role = 0; role < m_roles.size(); ++role) {
            const QString name = QString::fromLatin1(m_roles.at(role));
            if (current.value(name) != next.value(name))
                changed.append(Qt::UserRole + role);
        }
        // Stored before the signal, so a view that reads data() in response gets the new value. A
        // key outside m_roles is stored too, but without a signal.
        current = next;
        if (!changed.isEmpty())
            Q_EMIT dataChanged(this->index(index), this->index(index), changed);
    }
}

int RowListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant RowListModel::data(const QModelIndex &index, int role) const
{
    // Built-in roles such as Qt::DisplayRole lie below Qt::UserRole, give a negative column and
    // return an empty value.
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= m_rows.size() || column < 0 || column >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(column)));
}

QHash<int, QByteArray> RowListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int role = 0; role < m_roles.size(); ++role)
        names.insert(Qt::UserRole + role, m_roles.at(role));
    return names;
}

} // namespace lunavo
