#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace lunavo::testing {

// Titles in a 5,000-entry answer (entries "BAD-<index>") that hold characters which cannot be
// decoded: an escaped surrogate without its pair in the middle of a title and at its end, and a
// byte that is not UTF-8. As written in the JSON, and as they must read (U+FFFD for each).
struct BadTitle {
    int index;
    QByteArray written;
    QString read;
};

inline const std::vector<BadTitle> &badTitles()
{
    static const std::vector<BadTitle> titles = {
        {0, R"(Lo\udfffw)", QStringLiteral(u"Lo\uFFFDw")},      {1, R"(Low\udfff)", QStringLiteral(u"Low\uFFFD")},
        {2500, R"(Hi\ud83cgh)", QStringLiteral(u"Hi\uFFFDgh")}, {4998, R"(High\ud83c)", QStringLiteral(u"High\uFFFD")},
        {4999, "Caf\xE9", QStringLiteral(u"Caf\uFFFD")},
    };
    return titles;
}

// `body` with each "BAD-<index>" string replaced by its title as written.
inline void writeBadTitles(QByteArray &body)
{
    for (const BadTitle &b : badTitles())
        body.replace("\"BAD-" + QByteArray::number(b.index) + "\"", "\"" + b.written + "\"");
}

} // namespace lunavo::testing
