#include "ui/filedialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStyle>

#include "ui/layer.h"

namespace tervan {

NameOnlyIconProvider::NameOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }

QIcon NameOnlyIconProvider::icon(IconType type) const {
    QStyle* style = QApplication::style();
    switch (type) {
        case Computer: return style->standardIcon(QStyle::SP_ComputerIcon);
        case Desktop: return style->standardIcon(QStyle::SP_DesktopIcon);
        case Trashcan: return style->standardIcon(QStyle::SP_TrashIcon);
        case Network: return style->standardIcon(QStyle::SP_DriveNetIcon);
        case Drive: return style->standardIcon(QStyle::SP_DriveHDIcon);
        case Folder: return style->standardIcon(QStyle::SP_DirIcon);
        case File: break;
    }
    return style->standardIcon(QStyle::SP_FileIcon);
}

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
    if (info.isRoot()) return icon(Drive);
    return icon(info.isDir() ? Folder : File);
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
    if (info.isRoot()) return FromOem("Disk");
    if (info.isDir()) return FromOem("Fascikla");
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? FromOem("Fajl") : suffix.toUpper() + FromOem(" fajl");
}

namespace {

// A name typed with "*", "?" or "[" is a pattern: the folder is listed by
// it (beside the given filters) and nothing is chosen, as a desktop's own
// dialog does, rather than a file of that name being made.
class SaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text().trimmed() : QString();
        if (!IsPattern(typed)) {
            QFileDialog::accept();
            return;
        }
        QStringList filters = given_.isEmpty() ? nameFilters() : given_;
        if (given_.isEmpty()) given_ = filters;
        filters.append(typed);
        setNameFilters(filters);
        selectNameFilter(typed);
    }

    static bool IsPattern(const QString& name) {
        return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('['));
    }

private:
    QStringList given_;  // the filters the caller gave, before any typed pattern
};

}  // namespace

QString SaveFileName(QWidget* owner, const std::string& title, const QString& proposed, const std::string& filter,
                     const QString& folder) {
    NameOnlyIconProvider icons;
    // The dialog lists the folder it is made on at once, on a thread of its
    // own: it is made on the root folder, which holds nothing of ours, and
    // goes to its folder once it has our icon provider.
    SaveDialog dialog(owner, FromOem(title), QDir::rootPath());
    dialog.setOptions(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&icons);
    dialog.setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(FromOem(filter));
    dialog.setLabelText(QFileDialog::LookIn, FromOem("Tra\xA7i u:"));
    dialog.setLabelText(QFileDialog::FileName, FromOem("Ime fajla:"));
    dialog.setLabelText(QFileDialog::FileType, FromOem("Tip fajla:"));
    dialog.setLabelText(QFileDialog::Accept, FromOem("Sa\x9Fuvaj"));
    dialog.setLabelText(QFileDialog::Reject, FromOem("Odustani"));
    if (!proposed.isEmpty()) dialog.selectFile(proposed);
    RejectOnStop(&dialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace tervan
