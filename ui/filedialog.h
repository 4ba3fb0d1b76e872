// The save-as file dialog of the window.
//
// The dialog is the toolkit's own (never the desktop's): a desktop dialog
// and the toolkit's default icon provider learn a file's type by reading
// its first bytes, and one open() and close() of Tervan.db (or its -wal or
// -shm) by anything in this process drops every POSIX lock SQLite holds on
// it.  Another program opening the database afterwards then takes the live
// write-ahead log for an orphan and deletes it.  Here types and icons are
// told from the name and the kind of entry alone (folder or file), so the
// listing of a folder opens none of its files.
#pragma once

#include <QAbstractFileIconProvider>
#include <QString>

#include <string>

class QWidget;

namespace tervan {

// Icons and type texts from what a listing already knows: folder, file,
// the name's extension.  Never a look-up of the file's contents.
class NameOnlyIconProvider : public QAbstractFileIconProvider {
public:
    NameOnlyIconProvider();
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};

// The dialog: title and filter in code page 852 ("Opis (*.csv)", or a bare
// pattern "*.csv" shown as it is), the proposed name, the folder it opens
// in (empty: the current folder).  Labels in Serbian.  A name typed with
// "*" or "?" lists the folder by that pattern instead of choosing a file.
// The chosen path as the file system has it (UTF-8), or empty when the
// user cancelled.
QString SaveFileName(QWidget* owner, const std::string& title, const QString& proposed, const std::string& filter,
                     const QString& folder = QString());

}  // namespace tervan
