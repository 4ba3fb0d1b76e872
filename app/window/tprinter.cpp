#include "app/window/tprinter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/message.h"
#include "core/files.h"
#include "core/numconv.h"
#include "core/text.h"
#include "core/process.h"
#include "drivers/common/receipt.h"
#include "sqlite/sqcall.h"
#include "sqlite/sqtable.h"
#include "sqlite/tsqlite.h"
#include "store/articles.h"
#include "ui/busybox.h"
#include "ui/filedialog.h"

namespace tervan {

namespace {

const char* const kBold = "10.MS Sans Serif Bold";
const char* const kSmall = "8.MS Sans Serif";
const char* const kLoading = "U\x9F" "itavanje artikala ...";
const char* const kDeleting = "Brisanje artikala ...";
const char* const kNoneChosen = "Nema odabranih artikala.";
// The driver's answer to "ACS" when it read no article.
const char* const kEmptyTable = "Baza artikala prazna";
const char* const kNotRead = "Artikli nisu u\x9F" "itani iz ure\xD0" "aja; lista je ostala kakva je bila.";

std::string Title(const char* kind, const std::string& method) { return std::string(kind) + " [TPrinter:" + method + "]"; }
std::string Greska(const std::string& method) { return Title("Gre\xE7ka", method); }
std::string Info(const std::string& method) { return Title("Info", method); }

std::string Left(const std::string& s, size_t width) {
    return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}
std::string Right(const std::string& s, size_t width) {
    return s.size() >= width ? s.substr(0, width) : std::string(width - s.size(), ' ') + s;
}

// A column of the database as the list shows it: numbers as NTRIM writes
// them (a REAL read back as 125.0 keeps its decimal), texts as they are.
std::string Shown(const Value& v) { return v.IsNumber() ? NTRIM(v) : v.Str(); }

// "dd.mm.yyyy"; the blank date as blanks between the points.
std::string DisplayDate(const Date& d) {
    if (d.Blank()) return "  .  .    ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.Day(), d.Month(), d.Year());
    return buf;
}

// What is wrong with the period of a period report, "" when nothing is:
// a date that names no day of the calendar, a date left empty, a first day
// after the last.  Such a period never goes to the device.
std::string PeriodFault(TDate& from, TDate& to) {
    struct End {
        const char* name;
        TDate* entry;
        Date date;
    } ends[] = {{"Po\x9F" "etni", &from, from.GetData()}, {"Krajnji", &to, to.GetData()}};
    for (End& e : ends) {
        if (!e.entry->Valid) {
            char typed[40];
            std::snprintf(typed, sizeof typed, "%02d.%02d.%04d", e.entry->Day->value(), e.entry->Month->value(),
                          e.entry->Year->value());
            return std::string(e.name) + " datum perioda (" + typed + ") ne postoji.";
        }
        if (e.date.Blank()) return std::string(e.name) + " datum perioda nije unet.";
    }
    if (ends[1].date < ends[0].date)
        return "Po\x9F" "etni datum perioda (" + DisplayDate(ends[0].date) + ") je posle krajnjeg (" +
               DisplayDate(ends[1].date) + ").";
    return "";
}

// Field n of a device answer (or of one line of it) split at ";".  An
// answer shorter than the fields the operation reads ends the operation
// with its error box, like any other error of the connection.
std::string FieldOf(const Value& fields, size_t n, const std::string& answer) {
    if (n > fields.Len()) throw std::runtime_error("Nepotpun odgovor ure\xD0" "aja: \"" + answer + "\"");
    return fields.At(n).Str();
}
std::string Field(const std::string& answer, size_t n) { return FieldOf(PARSESTRING(Value(answer)), n, answer); }

// The PLU field of a row: its first five characters.
std::string PluField(const std::string& row) { return row.substr(0, 5); }

}  // namespace

std::string ArticleRow(const std::string& plu, const std::string& code, const std::string& name,
                       const std::string& tax, const std::string& price) {
    return Right(plu, 5) + ";" + Left(code, 6) + ";" + Left(name, 30) + ";" + tax + ";" + Right(price, 10);
}

TPrinter::TPrinter(QWidget* mainWindow) : TPanel(mainWindow) {
    SetWindowClass(this, "TPrinter");

    FrmIzvestaji = Frame(this, 4, 296, 468, 136);
    LblIzvestaji = Heading(FrmIzvestaji, "Izve\xE7taji", 120);
    BtnDnevni = Button(FrmIzvestaji, "Dnevni izve\xE7taj", 24, 80, 200, 32, kBold, [this] { Report("D"); });
    BtnPresek = Button(FrmIzvestaji, "Presek stanja", 24, 44, 200, 32, kBold, [this] { Report("P"); });
    BtnArtikli = Button(FrmIzvestaji, "Izve\xE7taj artikala", 24, 8, 200, 32, kBold, [this] { Report("A"); });
    BtnOperateri = Button(FrmIzvestaji, "Izve\xE7taj operatera", 244, 80, 200, 32, kBold, [this] { Report("O"); });
    EdtOd = new TDate(FrmIzvestaji, QPointF(244, 44));
    EdtOd->Create();
    EdtOd->SetTabStop(true);
    EdtDo = new TDate(FrmIzvestaji, QPointF(344, 44));
    EdtDo->Create();
    EdtDo->SetTabStop(true);
    BtnPeriodicni = Button(FrmIzvestaji, "Periodi\x9Fni izve\xE7taj", 244, 8, 200, 32, kBold, [this] { Report("R"); });

    FrmArtikli = Frame(this, 4, 40, 468, 248);
    LblArtikli = Heading(FrmArtikli, "Artikli", 232);
    BtnSinhro = Button(FrmArtikli, "Sinhronizuj", 4, 204, 88, 24, kSmall, [this] { ArtSinhro(); });
    BtnDeleteAll = Button(FrmArtikli, "Bri\xE7i sve", 96, 204, 88, 24, kSmall, [this] { ArtDeleteAll(); });
    BtnDelete = Button(FrmArtikli, "Bri\xE7i odabrane", 188, 204, 88, 24, kSmall, [this] { ArtDelete(); });
    BtnTest = Button(FrmArtikli, "Dodaj test ", 280, 204, 88, 24, kSmall, [this] { ArtTest(); });
    BtnExport = Button(FrmArtikli, "Izvezi", 376, 204, 88, 24, kSmall, [this] { ArtExport(); });
    LstArtikli = new QListWidget(FrmArtikli);
    LstArtikli->setFont(FontFromName("10.Courier New CE"));
    LstArtikli->setSelectionMode(QAbstractItemView::MultiSelection);
    LstArtikli->setFocusPolicy(Qt::StrongFocus);
    PlaceLowerLeft(LstArtikli, 4, 4, 460, 196);
    LstArtikli->hide();

    BtnLetnje = Button(this, "Letnje vreme +1h", 4, 4, 100, 24, kSmall, [this] { Letnje(); });
    BtnZimsko = Button(this, "Zimsko vreme -1h", 108, 4, 100, 24, kSmall, [this] { Zimsko(); });
    BtnZatvori = Button(this, "Zatvori", 374, 4, 100, 24, kSmall, [this] { OnFormClose(); });

    show();
    OnFormLoad();
    // The main window's buttons are disabled: the keys go to the panel.
    ReturnFocus(nullptr);
}

void TPrinter::OnFormLoad() {
    EnableButtons(MainWin(), false);
    const Date today = Clock::Get().Wall().date;
    EdtOd->SetData(Date::FromYmd(today.Year(), today.Month(), 1));
    EdtDo->SetData(today);

    // The mirror of the device's article table, read while the busy window
    // animates.
    std::vector<std::string> rows;
    TBusyBox busy(nullptr, MainWin());
    busy.Create();
    busy.Run(kLoading, [&rows] {
        const Value all = MirrorRows();
        for (size_t i = 1; i <= all.Len(); ++i) {
            const Value r = all.At(i);
            rows.push_back(ArticleRow(Shown(r.At(1)), Shown(r.At(2)), Shown(r.At(3)), Shown(r.At(4)), Shown(r.At(5))));
        }
    });
    busy.Destroy();
    SetRows(rows);
    LstArtikli->show();
}

void TPrinter::OnFormClose() { Dismiss(); }

std::vector<std::string> TPrinter::Rows() const {
    std::vector<std::string> out;
    for (int i = 0; i < LstArtikli->count(); ++i)
        out.push_back(LstArtikli->item(i)->data(Qt::UserRole).toByteArray().toStdString());
    return out;
}

std::vector<int> TPrinter::Selected() const {
    std::vector<int> out;
    for (int i = 0; i < LstArtikli->count(); ++i)
        if (LstArtikli->item(i)->isSelected()) out.push_back(i + 1);
    return out;
}

void TPrinter::SetRows(const std::vector<std::string>& rows) {
    LstArtikli->clear();
    for (const std::string& row : rows) {
        auto* item = new QListWidgetItem(FromOem(row), LstArtikli);
        // The row's own bytes: the operations compare them exactly.
        item->setData(Qt::UserRole, QByteArray::fromStdString(row));
    }
}

void TPrinter::Report(const std::string& kind) {
    const Date from = kind == "R" ? EdtOd->GetData() : Date();
    const Date to = kind == "R" ? EdtDo->GetData() : Date();
    if (kind == "R") {
        // Named before the device is greeted: nothing is sent or stored.
        const std::string fault = PeriodFault(*EdtOd, *EdtDo);
        if (!fault.empty()) {
            Alert(fault, Greska("Report"));
            return;
        }
    }
    DeviceSession session(MainWin(), Greska("Report"), Greska("Report"));
    RunWork([&] {
        session.Run(ConfiguredDevice(), [&](DeviceSession& d) {
            std::string question, command;
            if (kind == "P") {
                question = "Uraditi presek stanja ?";
                command = "IZP";
            } else if (kind == "D") {
                question = "Uraditi dnevni izve\xE7taj ?";
                command = "IZD";
            } else if (kind == "R") {
                question = "Uraditi periodi\x9Fni izve\xE7taj za period " + DisplayDate(from) + "-" + DisplayDate(to) + " ?";
                command = "IZR;" + from.Dtos() + ";" + to.Dtos();
            } else if (kind == "A") {
                question = "Uraditi izve\xE7taj artikala ?";
                command = "IZA";
            } else {
                return;  // no report of operators in the command set
            }
            // The device prints the report; the driver stores it and shows
            // its own box when the device fails.
            if (YesNo(question, kPaznja) == 2) d.Command(command);
        });
    });
}

void TPrinter::ArtSinhro() {
    if (YesNo("Sinhronizovati artikle sa FP-om ?", kPaznja) != 2) return;
    DeviceSession session(MainWin(), Greska("ArtLoad"), Greska("ArtLoad"));
    RunWork([&] {
        session.Run(ConfiguredDevice(), [&](DeviceSession& d) {
            // The list is hidden while the device is read and keeps its
            // rows until the device has given its whole table.
            DeviceSession::Ui([&] { LstArtikli->hide(); });
            d.Busy(kLoading);
            const std::string answer = d.Command("ACS");
            const Value lines = TEXTTOARRAY(Value(answer));
            std::vector<std::string> rows;
            std::string refusal;
            for (size_t i = 1; i <= lines.Len(); ++i) {
                const std::string line = lines.At(i).Str();
                const Value f = PARSESTRING(Value(line));
                if (FieldOf(f, 2, line) != "T") {
                    // "ACS;F;Baza artikala prazna" and the like
                    if (refusal.empty() && f.Len() >= 3) refusal = f.At(3).Str();
                    continue;
                }
                FieldOf(f, 7, line);
                rows.push_back(ArticleRow(f.At(3).Str(), f.At(4).Str(), f.At(5).Str(), f.At(6).Str(), f.At(7).Str()));
            }
            // No article: the device's table is empty only when the driver's
            // read emptied the mirror too; a walk that broke off (the device
            // fell silent, the port went away) leaves the mirror, and the
            // list, as they were.
            const bool whole = !rows.empty() || (refusal == kEmptyTable && TableReadWhole(Value::NewArray()));
            if (whole) DeviceSession::Ui([&] { SetRows(rows); });
            d.EndBusy();
            DeviceSession::Ui([&] { LstArtikli->show(); });
            if (!whole) {
                LogLine("[" + Greska("ArtLoad") + "] ACS: " + answer);
                const bool reason = !refusal.empty() && refusal != kEmptyTable;
                Alert(std::string(kNotRead) + (reason ? "\r\n" + refusal : std::string()), Greska("ArtLoad"));
                return;
            }
            Alert("U\x9F" "itano " + NTRIM(Value(static_cast<int64_t>(rows.size()))) + " artikala", Info("ArtLoad"));
        });
    });
    // After an error the list is not left hidden.
    LstArtikli->show();
}

void TPrinter::ArtDeleteAll() {
    std::vector<std::string> plus;
    for (const std::string& row : Rows())
        if (ParseNumber(PluField(row)).Num() > 1) plus.push_back(TrimBlanks(PluField(row)));
    if (plus.empty()) {
        Alert(kNoneChosen, Greska("ArtDeleteAll"));
        return;
    }
    if (YesNo("Obrisati sve artikle iz FP-a ?", kPaznja) != 2) return;
    DeviceSession session(MainWin(), "Gre\x9F" "ka [TPrinter:ArtDeleteAll]", Greska("ArtDeleteAll"));
    DeviceSession::Result result = DeviceSession::Result::Failed;
    RunWork([&] {
        result = session.Run(ConfiguredDevice(), [&](DeviceSession& d) {
            d.Busy(kDeleting);
            int sent = 0;
            for (const std::string& plu : plus) {
                d.Command("ABR;#" + plu);
                ++sent;
            }
            d.EndBusy();
            Alert("Obrisano " + NTRIM(Value(sent)) + " artikala", Info("ArtDeleteAll"));
        });
    });
    // The list then shows what the device still holds.
    if (result == DeviceSession::Result::Done) ArtSinhro();
}

void TPrinter::ArtDelete() {
    const std::vector<int> chosen = Selected();
    if (chosen.empty()) {
        Alert(kNoneChosen, Greska("ArtDelete"));
        return;
    }
    if (YesNo("Obrisati listu artikala iz FP-a ?", kPaznja) != 2) return;
    const std::vector<std::string> rows = Rows();
    DeviceSession session(MainWin(), "Gre\x9F" "ka [TPrinter:ArtDelete]", Greska("ArtDelete"));
    RunWork([&] {
        session.Run(ConfiguredDevice(), [&](DeviceSession& d) {
            d.Busy(kDeleting);
            std::vector<std::string> deleted;
            for (int at : chosen) {
                const std::string& row = rows[static_cast<size_t>(at - 1)];
                if (Field(d.Command("ABR;#" + TrimBlanks(PluField(row))), 2) == "T") deleted.push_back(PluField(row));
            }
            // Rows deleted on the device go; the others keep their order.
            std::vector<std::string> kept;
            for (const std::string& row : rows)
                if (std::find(deleted.begin(), deleted.end(), PluField(row)) == deleted.end()) kept.push_back(row);
            DeviceSession::Ui([&] { SetRows(kept); });
            d.EndBusy();
            Alert("Obrisano " + NTRIM(Value(static_cast<int64_t>(deleted.size()))) + " artikala", Info("ArtDelete"));
        });
    });
}

void TPrinter::OneCommand(const std::string& question, const std::string& command, const std::string& method,
                          const std::string& success, const std::string& failure) {
    if (YesNo(question, kPaznja) != 2) return;
    DeviceSession session(MainWin(), Greska(method), Greska(method));
    RunWork([&] {
        session.Run(ConfiguredDevice(), [&](DeviceSession& d) {
            if (Field(d.Command(command), 2) == "T")
                Alert(success, Info(method));
            else
                Alert(failure, Greska(method));
        });
    });
}

void TPrinter::ArtTest() {
    OneCommand("Dodati TEST artikal u FP ?", "ATA", "ArtTest", "Test artikal uspesno unet",
               "Test artikal nije upisan u FP");
}

void TPrinter::Letnje() {
    OneCommand("Podesiti letnje vreme na fiskalnom \xE7tampa\x9Fu ?", "VRE;L", "Letnje",
               "Letnje vreme uspe\xE7no pode\xE7" "eno", "Letnje vreme nije pode\xE7" "eno");
}

void TPrinter::Zimsko() {
    OneCommand("Podesiti zimsko vreme na fiskalnom \xE7tampa\x9Fu ?", "VRE;Z", "Zimsko",
               "Zimsko vreme uspe\xE7no pode\xE7" "eno", "Zimsko vreme nije pode\xE7" "eno");
}

void TPrinter::ArtExport() {
    if (YesNo("Izvesti listu artikala u fajl ?", kPaznja) != 2) return;
    std::string text;
    for (const std::string& row : Rows()) text += (text.empty() ? "" : "\r\n") + row;
    std::replace(text.begin(), text.end(), ';', ',');
    if (text.empty()) return;

    QString chosen = SaveFileName(MainWin(), "Izvoz artikala", "Artikli.csv", "*.csv");
    if (chosen.isEmpty()) return;
    if (!chosen.toUpper().endsWith(".CSV")) chosen += ".csv";

    // The dialog gives the name as the file system has it; the program
    // names files in code page 852.  The file appears whole or not at all
    // (written beside the target, then renamed over it).
    std::string target;
    std::string reason;
    if (!SystemName(chosen.toStdString(), target)) {
        reason = std::strerror(EILSEQ);
    } else {
        errno = 0;
        if (!SaveReplacing(target, text)) reason = std::strerror(errno ? errno : EIO);
    }
    if (!reason.empty()) {
        Alert("Artikli nisu izvezeni u " + target + "\r\n" + Utf8ToCp852(reason), Greska("ArtExport"));
        return;
    }
    Alert("Artikli uspe\xE7no izvezeni", "Obave\xE7tenje");
}

}  // namespace tervan
