#include "drivers/telefonia/tables.h"

#include <map>

#include "base/codepage.h"

namespace tervan::bingo {

namespace {

// Written here in UTF-8 and held in code page 852, as every text inside
// the program.
struct CodeText {
    int code;
    const char* text;
};

const CodeText kDeviceErrors[] = {
    {2, "Čeksum neispravan."},
    {3, "Pgrešan broj parametara."},
    {4, "Pogrešan parametar."},
    {5, "Sat nije ispravan ili nije adekvatno podešen."},
    {6, "Greška pri čitanju/pisanju FM-a."},
    {7, "Operacija nije dozvoljena u nefiskalnom modu."},
    {8, "Operacija nije dozvoljena, dnevni totalizatori nisu nulirani."},
    {9, "FM je u režimu READONLY."},
    {11, "Podignuta ručica štampača."},
    {12, "Nema papira."},
    {13, "Mehanizam štampača neispravan."},
    {14, "Mehanizam štampača neispravan ili nema napajanja."},
    {15, "Nivo struje u bateriji nizak."},
    {20, "Šifra nije nađena"},
    {21, "Povratni slog nije nađen u bazi."},
    {23, "Brzi taster ne postoji u bazi."},
    {24, "Način plaćanja nije nađen."},
    {25, "Plaćanje kasira ne postoji."},
    {26, "Nema odeljenja."},
    {32, "format datuma nije dobar."},
    {33, "Poslednji slog u FP-u."},
    {34, "Datum već zadat ili je započeta štampa fiskalnog računa"},
    {35, "Greška u opsegu sadavanje sata +/- 1h."},
    {41, "Nema slogova za štampu."},
    {42, "Kasa je blokirana, fiskalni modul oštećen."},
    {50, "Količina nije celobrojna vrednost."},
    {51, "Pokušaj prodaje pre izrade dnevnih izveštaja."},
    {52, "Cena je nula."},
    {53, "Cena se razlikuje od cene u bazi."},
    {54, "Greška pri storniranju zadnje stavke na računu."},
    {55, "Greška pri transakciji ili stornu."},
    {56, "Previše stavki na računu."},
    {57, "Nije dozvoljeno u otvorenom isečku."},
    {58, "Dozvoljeno jedino u okviru isečka."},
    {59, "Greška pri zatvaranju isečka."},
    {60, "Preveliki iznos."},
    {61, "Količina van dozvoljenog okvira."},
    {62, "Loš format količine."},
    {63, "Neispravna vrednost."},
    {64, "Prekoračenje totalizatora."},
    {70, "Poreske stope nisu aktivne"},
    {100, "Nije zadato fisklano zaglavlje."},
    {101, "Greška pri upisu zaglavlja"},
    {102, "Greška pri izvršavanju dnevnog izveštaja."},
    {104, "Pogrešna lozinka."},
    {110, "Greška pri dodavanju sloga u bazu."},
    {111, "Pogrešan broj sloga u bazi."},
    {112, "Naziv prazan ili nedozvoljen."},
    {113, "Naziv nije jedinstven."},
    {114, "Lozinka nije jedinstvena."},
    {115, "Lozinka prazna."},
    {117, "Minimalna cena je veća od maksimalne."},
    {121, "Slog već postoji ili je baza prepunjena."},
    {122, "Barkod nije jedinstven."},
    {123, "Pogrešan format barkoda."},
    {125, "Greška pri dodavanju sloga u bazu."},
    {130, "Pogrešni grafički podaci."},
    {131, "Pogrešan grafički tip."},
    {132, "Pogrešna linija podataka."},
    {133, "Pogrešna linija podataka."},
    {134, "Pogrešna dužina podataka"},
    {135, "Pogrešna linija podataka."},
    {136, "Podaci ne postoje."},
    {254, "Komanda nije dozvoljena."},
    {255, "Nepoznata komanda."},
};

const CodeText kLinkErrors[] = {
    {11, "COM port je već otvoren"},
    {12, "COM port se ne može otvoriti"},
    {21, "COM port nije otvoren"},
    {22, "COM port se ne može zatvoriti"},
    {31, "Uređaj se ne odaziva"},
    {43, "Poruka oštećena, Čeksum nije ispravan."},
};

std::map<int, std::string> Table(const CodeText* rows, size_t count) {
    std::map<int, std::string> out;
    for (size_t i = 0; i < count; ++i) out[rows[i].code] = Utf8ToCp852(rows[i].text);
    return out;
}

}  // namespace

std::string DeviceErrorText(int code) {
    static const auto table = Table(kDeviceErrors, std::size(kDeviceErrors));
    static const std::string unknown = Utf8ToCp852("Nedokumentovani kod greške");
    auto it = table.find(code);
    return it != table.end() ? it->second : unknown;
}

std::string LinkErrorText(int code) {
    static const auto table = Table(kLinkErrors, std::size(kLinkErrors));
    auto it = table.find(code);
    return it != table.end() ? it->second : std::string();
}

const std::vector<LetterRow>& Letters() {
    static const std::vector<LetterRow> rows = {
        {0x41, 0x61, 0xC0, 0xE0},  // A a  А а
        {0x42, 0x62, 0xC1, 0xE1},  // B b  Б б
        {0x56, 0x76, 0xC2, 0xE2},  // V v  В в
        {0x47, 0x67, 0xC3, 0xE3},  // G g  Г г
        {0x44, 0x64, 0xC4, 0xE4},  // D d  Д д
        {0xD1, 0xD0, 0x80, 0x90},  // Đ đ  Ђ ђ
        {0x45, 0x65, 0xC5, 0xE5},  // E e  Е е
        {0xA6, 0xA7, 0xC6, 0xE6},  // Ž ž  Ж ж
        {0x5A, 0x7A, 0xC7, 0xE7},  // Z z  З з
        {0x49, 0x69, 0xC8, 0xE8},  // I i  И и
        {0x4A, 0x6A, 0xA3, 0xBC},  // J j  Ј ј
        {0x4B, 0x6B, 0xCA, 0xEA},  // K k  К к
        {0x4C, 0x6C, 0xCB, 0xEB},  // L l  Л л
        {0xFA, 0xFD, 0x8A, 0x9A},  // LJ lj  Љ љ (placeholders)
        {0x4D, 0x6D, 0xCC, 0xEC},  // M m  М м
        {0x4E, 0x6E, 0xCD, 0xED},  // N n  Н н
        {0xFB, 0xFE, 0x8C, 0x9C},  // NJ nj  Њ њ (placeholders)
        {0x4F, 0x6F, 0xCE, 0xEE},  // O o  О о
        {0x50, 0x70, 0xCF, 0xEF},  // P p  П п
        {0x52, 0x72, 0xD0, 0xF0},  // R r  Р р
        {0x53, 0x73, 0xD1, 0xF1},  // S s  С с
        {0x54, 0x74, 0xD2, 0xF2},  // T t  Т т
        {0x8F, 0x86, 0x8E, 0x9E},  // Ć ć  Ћ ћ
        {0x55, 0x75, 0xD3, 0xF3},  // U u  У у
        {0x46, 0x66, 0xD4, 0xF4},  // F f  Ф ф
        {0x48, 0x68, 0xD5, 0xF5},  // H h  Х х
        {0x43, 0x63, 0xD6, 0xF6},  // C c  Ц ц
        {0xAC, 0x9F, 0xD7, 0xF7},  // Č č  Ч ч
        {0xFC, 0xFF, 0x8F, 0x9F},  // DŽ dž  Џ џ (placeholders)
        {0xE6, 0xE7, 0xD8, 0xF8},  // Š š  Ш ш
    };
    return rows;
}

}  // namespace tervan::bingo
