// Test tool: draws each dialog on Qt's offscreen platform and writes a
// picture of it into a folder (default: ./shots), for a person to look at.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>

#include "ui/alert.h"
#include "ui/arlistbox.h"
#include "ui/busybox.h"
#include "ui/date.h"
#include "ui/layer.h"
#include "ui/winapi.h"

using namespace tervan;

namespace {

QString g_folder;

// grab() renders the widget into a pixmap, so no real screen is needed. A picture that cannot be
// written is reported on stderr and the run goes on with the next one.
void Save(QWidget* w, const char* name) {
    const QString file = g_folder + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".png");
    if (!w->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    else std::printf("%s\n", file.toLocal8Bit().constData());
}

void ShotAlert(const char* name, const std::string& title, const std::string& text,
               const std::vector<std::string>& captions, std::optional<int> icon = kIconQuestion) {
    TAlert box;
    box.setWindowTitle(FromOem(title));
    box.cText = text;
    box.aCaption = captions;
    box.nSysIcon = icon;
    box.Create();
    box.show();
    // show() returns at once; this pass lets the pending layout and show events run before the
    // picture is taken.
    QApplication::processEvents();
    Save(&box, name);
}

// A box that runs its own modal loop: grabbed from inside it, then closed.
void ShotModal(const char* name, const std::function<void()>& run) {
    // The timer has to be started before run(), which does not return until its box closes. It
    // fires inside the box's own event loop, and the close() there is what lets run() end. Only
    // the pointer `name` is captured, so it must stay valid until then, as a string literal does.
    QTimer::singleShot(50, [name] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            Save(w, name);
            w->close();
        }
    });
    run();
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is constructed, since that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(g_folder);

    ShotAlert("alert_question", "Pa\xA7nja", "Obrisati sve artikle iz FP-a ?", {"Ne", "Da"});
    // The texts are code page 852 bytes written as hex escapes. An escape swallows every hex digit
    // after it, so a literal is split where the next letter is one: "\xE7" "a" is two characters,
    // while "\xE7a" would be read as a single, too large number.
    ShotAlert("alert_many_lines", "Pa\xA7nja",
              "Va\xE7" "a regionalna pode\xE7" "avanja ne odgovaraju zahtevima aplikacije.;"
              "\xA6" "elite li da aplikacija podesi paramere?;;Tre\x86i red",
              {"Ne", "Da"});
    ShotAlert("alert_long_caption", "Pa\xA7nja", "Kratko.", {"Da", "Odustani od svega"});
    ShotAlert("alert_no_icon", "Poruka", "Prvi red\r\n;drugi, du\xA7i red\tteksta;tre\x86i", {"~Ok"}, std::nullopt);
    ShotAlert("alert_three", "Pa\xA7nja", "Sa\x9Fuvati promene ?", {"Da", "Ne", "Odustani"});
    ShotModal("alert_default", [] { ALERTBOX(); });
    ShotModal("error_box", [] { APIMSGBOX(nullptr, "(16) Gre\xE7ka u komunikaciji sa ure\xD0" "ajem", "Gre\xE7ka [TFP550:FTS]"); });

    {
        // Declared before the busy box so that it is destroyed after it; the box never outlives
        // its owner.
        QWidget owner;
        owner.resize(640, 480);
        owner.show();
        TBusyBox busy(nullptr, &owner);
        busy.Create();
        busy.Show(std::string("U\x9F" "itavanje artikala ..."));
        QApplication::processEvents();
        Save(&busy, "busy");
        busy.Destroy();
    }
    {
        QWidget dlg;
        SetWindowClass(&dlg, "TPrinter");
        dlg.resize(320, 120);
        ApplyPresentation(&dlg, {PresFont("8.MS Sans Serif")});
        auto* list = new TArListBox(&dlg, QPointF(10, 80), QSizeF(180, 24));
        list->Data = {{"Latinica", "LAT"}, {"\x8Firilica", "CYR"}};
        list->SetData("CYR");
        auto* from = new TDate(&dlg, QPointF(10, 44));
        from->Create();
        // A leap day, so the picture shows a date that exists only in some years. The second field
        // gets no SetData call and is drawn as Create leaves it.
        from->SetData(Date::FromYmd(2024, 2, 29));
        auto* to = new TDate(&dlg, QPointF(120, 44));
        to->Create();
        auto* past = new TDateMinuli(&dlg, QPointF(10, 10));
        past->Create();
        past->SetData("250131");
        dlg.show();
        // Keyboard focus takes effect only in the active window, so the dialog is activated before
        // setFocus and the events are processed before the grab.
        QApplication::setActiveWindow(&dlg);
        from->Month->setFocus();
        QApplication::processEvents();
        Save(&dlg, "controls");
    }
    return 0;
}
