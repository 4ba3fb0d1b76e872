#include "app/window/tpostavka.h"

#include <QAbstractItemView>
#include <QKeyEvent>

#include <algorithm>
#include <filesystem>

#include "app/window/tmain.h"
#include "base/codepage.h"
#include "base/message.h"
#include "core/files.h"
#include "core/process.h"
#include "core/registry.h"
#include "core/ttype.h"
#include "drivers/common/tcomm.h"
#include "ui/winapi.h"

namespace tervan {

namespace {

const char* const kRowFont = "10.MS Sans Serif";
const char* const kButtonFont = "8.MS Sans Serif";

// Rows of a box: 28 apart, the lowest at 12.
constexpr double RowY(int fromBottom) { return 12 + 28 * fromBottom; }

TArListBox* List(QWidget* frame, double y, std::vector<TArListBox::Pair> data) {
    auto* l = new TArListBox(frame, QPointF(160, y), QSizeF(200, 20));
    l->Data = std::move(data);
    l->SetData(Value(), true);
    return l;
}

std::vector<TArListBox::Pair> Same(std::initializer_list<const char*> items) {
    std::vector<TArListBox::Pair> out;
    for (const char* s : items) out.push_back({s, Value(s)});
    return out;
}

std::string SettingsFile() { return PostavkaFile(SysApp()->Get("Path").Str()); }

}  // namespace

TPostavka::TPostavka(QWidget* mainWindow) : TPanel(mainWindow) {
    SetWindowClass(this, "TPostavka");

    FrmFp = Frame(this, 4, 292, 468, 140);
    LblFp = Heading(FrmFp, "Fiskalni printer", 120);
    LblModel = Label(FrmFp, "Model ure\xD0" "aja", 8, RowY(3), 144, 20, kRowFont);
    LstModel = List(FrmFp, RowY(3), {});
    LblUCSet = Label(FrmFp, "Ulazni karakter set", 8, RowY(2), 144, 20, kRowFont);
    LstUCSet = List(FrmFp, RowY(2), {{"Ansi", Value("ANSI")}, {"Oem", Value("OEM")}});
    LblICSet = Label(FrmFp, "Izlazni karakter set", 8, RowY(1), 144, 20, kRowFont);
    LstICSet = List(FrmFp, RowY(1), {{"Latinica", Value("LAT")}, {"Cirilica", Value("CYR")}});
    LblKombinuj = Label(FrmFp, "Naziv kombinuj kao", 8, RowY(0), 144, 20, kRowFont);
    LstKombinuj = List(FrmFp, RowY(0), {{"Naziv", Value("NAZIV")}, {"Sifra Naziv", Value("SIFRA NAZIV")}});

    FrmKom = Frame(this, 4, 200, 468, 84);
    LblKom = Heading(FrmKom, "Komunikacija", 64);
    LblPort = Label(FrmKom, "Serijska veza (Port)", 8, RowY(1), 144, 20, kRowFont);
    LstPort = List(FrmKom, RowY(1), {});
    // Besides the ports listed, a device path can be typed (a pseudo-terminal,
    // an adapter plugged in later).  It is kept as typed: what cannot be a
    // port (a ";" would split the field in the file) is refused on saving.
    LstPort->setEditable(true);
    LstPort->setInsertPolicy(QComboBox::NoInsert);
    LstPort->setCompleter(nullptr);
    LblSpeed = Label(FrmKom, "Brzina komunikacije", 8, RowY(0), 144, 20, kRowFont);
    LstSpeed = List(FrmKom, RowY(0), Same({"1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"}));
    BtnVeza = Button(FrmKom, "Test veze", 372, 12, 84, 52, kButtonFont, [this] { Test(); });

    FrmPat = Frame(this, 4, 108, 468, 84);
    LblPat = Heading(FrmPat, "Razmena podataka", 64);
    LblFormat = Label(FrmPat, "Format", 8, RowY(1), 144, 20, kRowFont);
    LstFormat = List(FrmPat, RowY(1), {{"Tervan", Value("TERVAN")}, {"Dravel", Value("DRAVEL")}, {"Quenor", Value("QUENOR")}});
    LblPath = Label(FrmPat, "Lokacija razmene", 8, RowY(0), 144, 20, kRowFont);
    EdtPath = new QLineEdit(FrmPat);
    EdtPath->setMaxLength(200);
    PlaceLowerLeft(EdtPath, 160, RowY(0), 300, 20);

    FrmApp = Frame(this, 4, 44, 468, 56);
    LblApp = Heading(FrmApp, "Aplikacija", 36);
    LblTrans = Label(FrmApp, "Transparentnost", 8, RowY(0), 144, 20, kRowFont);
    ScrTrans = new QScrollBar(Qt::Horizontal, FrmApp);
    ScrTrans->setRange(kAlphaMin, kAlphaMax);
    ScrTrans->setFocusPolicy(Qt::StrongFocus);
    PlaceLowerLeft(ScrTrans, 160, RowY(0), 196, 20);
    ChkAutoStart = new QCheckBox(FromOem("AutoStart"), FrmApp);
    ChkAutoStart->setFocusPolicy(Qt::StrongFocus);
    PlaceLowerLeft(ChkAutoStart, 360, RowY(0), 100, 20);

    BtnZatvori = Button(this, "Zatvori", 188, 4, 100, 24, kButtonFont, [this] { OnFormClose(); });

    // On screen first: a box of the loading (no serial port) shows over it.
    show();
    OnFormLoad();
    // The main window's buttons are disabled: the keys go to the panel.
    ReturnFocus(nullptr);
    // Every move of the scroll bar shows at once; only closing saves it.
    QObject::connect(ScrTrans, &QScrollBar::valueChanged, this, [this](int position) { Transparent(position); });
}

void TPostavka::OnFormLoad() {
    nHWND = WindowHandle(parentWidget());

    // Every model of the maker table, as "Maker [Model]" -> "Maker_Model".
    const Value drivers = SysApp()->Get("Drivers");
    for (size_t i = 1; i <= drivers.Len(); ++i) {
        const std::string maker = drivers.At(i).At(1).Str();
        const Value models = drivers.At(i).At(2);
        for (size_t j = 1; j <= models.Len(); ++j)
            LstModel->Data.push_back({maker + " [" + models.At(j).Str() + "]", Value(maker + "_" + models.At(j).Str())});
    }
    LstModel->SetData(Value(), true);

    const std::string product = SysApp()->Get("Ident").At(2).Str();
    ChkAutoStart->setChecked(!REGREADENTRY(Value(cRegRun), Value(product)).Str().empty());

    // The serial ports: the data of each value ("COM12") in the order of its
    // number; values whose name does not name a device are left out.
    std::vector<std::pair<std::string, std::string>> ports;
    auto key = TRegistry::New(Value(cRegCom));
    if (key->Status()) {
        const Value list = key->ValueList();
        for (size_t i = 1; i <= list.Len(); ++i) {
            std::string data = list.At(i).At(2).Str();
            data = data.substr(0, data.find('\0'));
            ports.emplace_back(list.At(i).At(1).Str(), data);
        }
    }
    key->Destroy();
    auto number = [](const std::string& data) { return ParseNumber(data.size() > 3 ? data.substr(3) : "").Num(); };
    std::stable_sort(ports.begin(), ports.end(),
                     [&](const auto& a, const auto& b) { return number(a.second) < number(b.second); });
    if (ports.empty())
        Alert("Na Va\xE7" "em ra\x9F" "unaru nema instaliranih serijskih portova.", "Upozorenje");
    for (const auto& [name, data] : ports)
        if (name.find("Device") != std::string::npos) {
            const std::string port = data.size() > 3 ? data.substr(3) : "";
            LstPort->Data.push_back({port, Value(port)});
        }
    // Then the stable names of the adapters plugged in, as device paths.
    for (const std::string& link : SerialPortLinks()) LstPort->Data.push_back({link, Value(link)});
    LstPort->SetData(Value(), true);

    EnableButtons(parentWidget(), false);

    const std::string file = SettingsFile();
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(NativePath(file), ec);
    loaded_ = PostavkaRead(file, PanelDefaults());
    if (exists) {
        // The model as the loader takes it, without regard to case.
        for (const auto& [caption, value] : LstModel->Data)
            if (Upper(value.Str()) == Upper(loaded_.model)) loaded_.model = value.Str();
        // A port the machine does not list now (a path, an adapter not
        // plugged in) is shown as the file holds it.
        const bool listed = std::any_of(LstPort->Data.begin(), LstPort->Data.end(),
                                        [&](const TArListBox::Pair& e) { return e.second.Str() == loaded_.port; });
        if (!listed && !loaded_.port.empty() && loaded_.port != "0")
            LstPort->Data.push_back({loaded_.port, Value(loaded_.port)});
        LstModel->SetData(Value(loaded_.model));
        LstUCSet->SetData(Value(loaded_.ucset));
        LstICSet->SetData(Value(loaded_.icset));
        LstKombinuj->SetData(Value(loaded_.naziv));
        LstPort->SetData(Value(loaded_.port));
        LstSpeed->SetData(Value(loaded_.speed));
        LstFormat->SetData(Value(loaded_.format));
    } else {
        for (TArListBox* l : {LstModel, LstUCSet, LstICSet, LstKombinuj, LstPort, LstSpeed}) l->SetData();
        LstFormat->SetData(Value("TERVAN"));
    }
    EdtPath->setText(FromOem(loaded_.folder));
    ScrTrans->setValue(loaded_.position);
    // The drop-down is as wide as its longest name; the field keeps its size.
    LstPort->view()->setMinimumWidth(LstPort->view()->sizeHintForColumn(0) + 8);
}

Postavka TPostavka::OnScreen() const {
    auto pick = [](const TArListBox* l, const std::string& before) {
        const Value v = l->GetData();
        return v.IsNil() ? before : v.Str();
    };
    Postavka p;
    p.model = pick(LstModel, loaded_.model);
    p.ucset = pick(LstUCSet, loaded_.ucset);
    p.icset = pick(LstICSet, loaded_.icset);
    p.naziv = pick(LstKombinuj, loaded_.naziv);
    // The port is what the field shows: a listed entry or a typed path.
    const std::string shown = TrimBlanks(ToOem(LstPort->currentText()));
    p.port = shown.empty() ? std::string("0") : shown;
    for (const auto& [caption, value] : LstPort->Data)
        if (caption == shown) p.port = value.Str();
    p.speed = pick(LstSpeed, loaded_.speed);
    p.format = pick(LstFormat, loaded_.format);
    p.folder = TrimBlanks(ToOem(EdtPath->text()));
    p.position = ScrTrans->value();
    return p;
}

std::string TPostavka::Refusal(const Postavka& p, QWidget*& field) const {
    const auto listed = [](const TArListBox* l, const std::string& value) {
        return std::any_of(l->Data.begin(), l->Data.end(),
                           [&](const TArListBox::Pair& e) { return Upper(e.second.Str()) == Upper(value); });
    };
    const auto controls = [](const std::string& s) {
        return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    };
    const auto shown = [](const std::string& v) { return "\"" + BlankControls(v) + "\""; };
    if (!listed(LstModel, p.model)) {
        field = LstModel;
        return "Model ure\xD0" "aja: " + shown(p.model) + " nije model sa spiska; izaberite model";
    }
    // The simulated device uses neither the port nor the speed.
    if (const std::string why = PortFault(p.model, p.port); !why.empty()) {
        field = LstPort;
        return "Serijska veza (Port): " + why;
    }
    if (UsesPort(p.model) && !listed(LstSpeed, p.speed)) {
        field = LstSpeed;
        return "Brzina komunikacije: " + shown(p.speed) + " nije brzina sa spiska; izaberite brzinu";
    }
    if (!listed(LstFormat, p.format)) {
        field = LstFormat;
        return "Format: " + shown(p.format) + " nije format sa spiska (Tervan, Dravel, Quenor); izaberite format";
    }
    if (p.folder.empty()) {
        field = EdtPath;
        return "Lokacija razmene: upi\xE7" "ite folder razmene (na primer /srv/razmena)";
    }
    if (p.folder.find(';') != std::string::npos || controls(p.folder)) {
        field = EdtPath;
        return "Lokacija razmene: folder ne sme da sadr\xA7i znak \";\", prelom reda ni kontrolne znakove: " +
               shown(p.folder);
    }
    return "";
}

namespace {

// The command that starts the program with the session, supervising: the
// program file from its own folder, and the program folder it runs on
// when that is elsewhere ($TERVAN_HOME).
std::string AutoStartCommand() {
    const std::string home = SysApp()->Get("Path").Str();
    const std::string here = ExecutableFolder();
    const std::string folder = here.empty() ? home : Utf8ToCp852(here);
    std::string command = "\"" + folder + "/" + SysApp()->Get("Exe").Str() + "\" /s";
    std::error_code ec;
    if (!std::filesystem::equivalent(NativePath(home), NativePath(folder), ec))
        command = "/usr/bin/env \"TERVAN_HOME=" + home + "\" " + command;
    return command;
}

}  // namespace

void TPostavka::OnFormClose() {
    const Postavka p = OnScreen();
    QWidget* field = nullptr;
    if (const std::string why = Refusal(p, field); !why.empty()) {
        Alert(why, "Upozorenje");
        KeysAfter(field);
        return;
    }

    const std::string product = SysApp()->Get("Ident").At(2).Str();
    const bool registered = !REGREADENTRY(Value(cRegRun), Value(product)).Str().empty();
    if (ChkAutoStart->isChecked() && !registered) {
        REGWRITEENTRY(Value(cRegRun), Value(product), Value(AutoStartCommand()));
    } else if (!ChkAutoStart->isChecked() && registered) {
        REGDELETEENTRY(Value(cRegRun), Value(product));
    }

    // A file that cannot be written is reported and the old one stays; the
    // running program takes the new values all the same.  Written, the
    // file holds what a run can use: the fault start-up found is over.
    if (PostavkaSave(SettingsFile(), p)) SetSettingsFault("");
    PostavkaToSysApp(p, *SysApp());

    DRIVERBITMAP();
    Dismiss();
}

void TPostavka::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        if (!Working()) BtnZatvori->click();
        return;
    }
    TPanel::keyPressEvent(e);
}

void TPostavka::Transparent(int position) { APISETLAYEREDWINDOWATTRIBUTES(nHWND, kAlphaMax - position + kAlphaMin); }

void TPostavka::Test() {
    const Postavka p = OnScreen();
    DeviceSettings s{p.model, PortSetting(p.port), ParseNumber(p.speed), p.icset == "CYR", p.naziv};
    // A device that does not open or does not answer has shown the driver's own box.
    DeviceSession session(window(), "", "Gre\xE7ka [TPostavka:Test]");
    // The busy window stands while the device is opened and asked.
    RunWork([&] {
        session.Busy("Test veze ...");
        session.Run(s, [](DeviceSession& d) {
            d.EndBusy();
            Alert("Test veze uspesno izveden", kPaznja);
        });
        session.EndBusy();
    });
}

}  // namespace tervan
