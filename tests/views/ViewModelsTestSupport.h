#pragma once

#include "core/Records.h"
#include "views/RowListModel.h"

#include <QObject>

// Albums to show, and a record of what a list model tells its views: shared by the model tests.
namespace lunavo::testing {

using namespace Qt::StringLiterals;

inline QList<MediaAlbum> albums(int count, const QString &prefix = u"a"_s)
{
    QList<MediaAlbum> list;
    for (int index = 1; index <= count; ++index)
        list.append(MediaAlbum{prefix + QString::number(index), u"Album %1"_s.arg(index), u"Artist"_s, std::nullopt});
    return list;
}

// What a list model tells its views, as one line per notification.
struct RowChanges {
    QStringList seen;
    explicit RowChanges(RowListModel &model)
    {
        QObject::connect(&model, &RowListModel::dataChanged,
                         [this, &model](const QModelIndex &first, const QModelIndex &, const QList<int> &roles) {
                             QStringList names;
                             for (int role : roles)
                                 names.append(QString::fromLatin1(model.roleNames().value(role)));
                             names.sort();
                             seen.append(u"row %1: %2"_s.arg(first.row()).arg(names.join(u',')));
                         });
        QObject::connect(&model, &RowListModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            seen.append(u"insert %1-%2"_s.arg(first).arg(last));
        });
        QObject::connect(&model, &RowListModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            seen.append(u"remove %1-%2"_s.arg(first).arg(last));
        });
        QObject::connect(&model, &RowListModel::modelReset, [this] { seen.append(u"reset"_s); });
    }
};

} // namespace lunavo::testing
