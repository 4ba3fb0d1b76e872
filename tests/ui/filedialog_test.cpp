// The save dialog: its filter reads as the caller gave it, and a name typed
// with "*" lists the folder by that pattern instead of choosing a file.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>

#include "support/tempdir.h"
#include "ui/filedialog.h"
#include "ui_support.h"

namespace tervan {
namespace {

using testing::WaitFor;
using testing::WhenModal;

TEST(SaveDialog, ATypedPatternFiltersAndTheNextNameIsChosen) {
    test::TempDir dir;
    QStringList filters, typeTexts;
    QString filterAfterPattern;
    bool openAfterPattern = false;
    WhenModal([&](QWidget* w) {
        auto* dlg = dynamic_cast<QFileDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        filters = dlg->nameFilters();
        auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        for (int i = 0; i < types->count(); ++i) typeTexts << types->itemText(i);
        auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // Typed and Enter, as the operator does.
        name->setText(QStringLiteral("*"));
        QTest::keyClick(name, Qt::Key_Return);
        openAfterPattern = dlg->isVisible();
        filterAfterPattern = dlg->selectedNameFilter();
        name->setText(QStringLiteral("izvoz"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    const QString chosen = SaveFileName(nullptr, "Izvoz artikala", "Artikli.csv", "*.csv",
                                        QString::fromStdString(dir.path().string()));
    EXPECT_EQ(filters, QStringList{QStringLiteral("*.csv")});
    EXPECT_EQ(typeTexts, QStringList{QStringLiteral("*.csv")});
    EXPECT_TRUE(openAfterPattern);
    EXPECT_EQ(filterAfterPattern, QStringLiteral("*"));
    EXPECT_EQ(chosen, QString::fromStdString((dir.path() / "izvoz").string()));
}

}  // namespace
}  // namespace tervan
