#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <type_traits>

namespace lunavo {

// The system's open dialog. Dialogs on Linux pick either files or folders, never both in one
// go, so the caller says which; the panel offers the two as entries of one menu. The Qt
// implementation lives with the shell (it needs Qt Gui); tests use a fake.
class FileChooser {
public:
    enum class Selection { files, folders };

    struct Request {
        // Not an aggregate: g++ 12 destroys an aggregate temporary passed to a coroutine
        // inside `co_await` twice.
        Request() = default;

        Selection selection = Selection::files;
        QString message; // shown in the dialog
        QString acceptLabel; // text of the confirm button
        bool allowsMultipleSelection = true;
        QStringList nameFilters; // e.g. "Audio files (*.mp3 *.flac)", "All files (*)"; files only
    };
    static_assert(!std::is_aggregate_v<Request>);

    virtual ~FileChooser() = default;

    // Shows the dialog without blocking the event loop. The chosen locations in the dialog's
    // order, or std::nullopt when the user cancels.
    virtual QCoro::Task<std::optional<QList<QUrl>>> choose(Request request) = 0;
};

} // namespace lunavo
