/*
 * Writes Qt values as text for GoogleTest, which finds these overloads by argument-dependent
 * lookup and so needs them in the global namespace beside the Qt types; quotes keep an empty
 * string visible.
 */
#pragma once

// Readable GoogleTest output for Qt values; force-included into every test.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <ostream>

inline void PrintTo(const QString &value, std::ostream *os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray &value, std::ostream *os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QUrl &value, std::ostream *os) { *os << value.toString().toStdString(); }
inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}
