/*
 * Turns numeric error codes into operator messages and holds the rows that pair each letter's
 * codes in code page 852 with those of the device's two alphabets. An error goes first to
 * ErrorText, which sends a device error on to the device's own list and looks up the rest among
 * the link texts. Both lists are built once, on first use, by converting UTF-8 literals, and are
 * only read afterwards. An unknown code is not a failure: the device list answers with a marker,
 * the link list with an empty string.
 */
#include "drivers/hcp/tables.h"

#include <map>

#include "base/codepage.h"

namespace tervan::hcp {

namespace {

// Texts are written here in UTF-8 and handed out in code page 852.
const std::map<int, std::string>& DeviceTexts() {
    // The lambda runs once, at the first call, and C++ guards that initialisation against
    // concurrent callers. Being local to the function, the map is also ready for a static object
    // elsewhere that asks for a text before main starts.
    static const std::map<int, std::string> texts = [] {
        // Keys are decimal, while TP2DS::PassingCode names some of the same codes in hex: 65 is
        // 41h, and 217 to 219 are D9h to DBh. A code listed twice would raise no error: std::map
        // keeps the first text and drops the second.
        const std::map<int, const char*> utf8 = {
            {10, "Artikal sa zadatim kodom već postoji"},
            {11, "Zadati kod artikla nije validan"},
            {12, "Zadata cena artikla nije validna"},
            {13, "Zadato odeljenje nije validno"},
            {14, "Zadata poreska grupa nije validna"},
            {15, "Zadata jedinica mere nije validna"},
            {16, "Kod artikla nije validan"},
            {17, "Barkod artikla nije validan"},
            {18, "Nepostojeći artikal"},
            {19, "Baza artikala je puna"},
            {21, "Neadekvatna vrednost"},
            {22, "Nedefinisana vrednost"},
            {23, "Vrednost je ista"},
            {24, "Vrednost je obrisana"},
            {25, "Test je uspesan"},
            {26, "Vrednost je prethodno već definisana"},
            {27, "Šifra postoji"},
            {28, "Vrednost se ne može promeniti"},
            {31, "Započet fiskalni račun"},
            {32, "Započet fiskalni dan"},
            {33, "Neadekvatna količina"},
            {34, "Mora se zatvoriti fiskalni račun"},
            {35, "Poreska stopa nije definisana"},
            {36, "Cena je premala"},
            {37, "Cena je prevelika"},
            {38, "Nije započet račun"},
            {39, "Mora se uraditi dnevni izvestaj"},
            {42, "Slika je vec definisana"},
            {43, "Baza je prazna"},
            {65, "Podignuta glava štampača."},
            {66, "Mali broj preostalih reseta"},
            {67, "Mali broj preostalih promena poreskih stopa"},
            {68, "Mali broj preostalih dnevnih izveštaja"},
            {75, "Džamper nije prisutan"},
            {76, "Vreme se ne može podesiti"},
            {77, "Pogrešno vreme"},
            {78, "Džamper je prisutan"},
            {79, "Šifra već postoji"},
            {80, "Morate se ulogovati"},
            {81, "Nemate odobrenje"},
            {82, "Ne postoji podkomanda"},
            {99, "Storniranje nije završeno"},
            {100, "Kasa je zauzeta"},
            {101, "Dužina komande nije adekvatna"},
            {102, "Nepostojeća komanda"},
            {103, "Komanda se ne može izvršiti"},
            {104, "Poslednji artikal u bazi"},
            {217, "Glava štampača je pregrejana"},
            {218, "Štampac nema papira"},
            {219, "Podignuta glava štampača"},
            {220, "Greška u memoriji"},
            {221, "Fiskalna memorija je puna"},
            {222, "Greška u fiskalnoj memoriji"},
            {223, "Fiskalna memorija je fiskalizovana"},
            {224, "PIB fiskalne memorije nije validan"},
            {225, "Greška u displeju"},
            {226, "Greška u tastaturi"},
            {227, "Greška u modemu"},
            {228, "Modem nije prisutan"},
            {235, "Mora se izvršiti reset"},
        };
        std::map<int, std::string> out;
        for (const auto& [code, text] : utf8) out[code] = Utf8ToCp852(text);
        return out;
    }();
    return texts;
}

// There is no row for kNoError, so it ends as an empty text, and none for kDeviceError, whose text
// ErrorText composes from the sub-code.
const std::map<int, std::string>& LinkTexts() {
    static const std::map<int, std::string> texts = [] {
        const std::map<int, const char*> utf8 = {
            {kPortOpen, "COM port je već otvoren"},
            {kPortCannotOpen, "COM port se ne može otvoriti"},
            {kPortNotOpen, "COM port nije otvoren"},
            {kPortCannotClose, "COM port se ne može zatvoriti"},
            {kNoAnswer, "Uređaj se ne odaziva"},
            {kRefused, "Poslata poruka ka FP-u nije ispravna"},
            {kRequestDamaged, "Poruka je oštećena."},
            {kBadChecksum, "Poruka oštećena, Čeksum nije ispravan."},
        };
        std::map<int, std::string> out;
        for (const auto& [code, text] : utf8) out[code] = Utf8ToCp852(text);
        return out;
    }();
    return texts;
}

}  // namespace

std::string DeviceErrorText(int code) {
    // Both calls return a reference to the same static map, so comparing the iterator with end()
    // is valid; a map returned by value would break this.
    auto it = DeviceTexts().find(code);
    return it == DeviceTexts().end() ? "?!?!?!?!" : it->second;
}

// nErrSub counts only with kDeviceError. For example (51, 18) gives the heading, a line break and
// "(18) Nepostojeći artikal", (51, 200) ends in "(200) ?!?!?!?!", and (31, 18) gives just the text
// of kNoAnswer.
std::string ErrorText(int nError, int nErrSub) {
    if (nError == kDeviceError)
        return "Fiskalni printer:\r\n(" + std::to_string(nErrSub) + ") " + DeviceErrorText(nErrSub);
    auto it = LinkTexts().find(nError);
    return it == LinkTexts().end() ? "" : it->second;
}

// A code has a meaning only within its column: 143 is Ć in the first column but Cyrillic Nj in the
// third, so a search must fix the column first. A Latin 0 stands in three rows (Lj, Nj, Dž) and
// cannot serve as a search key. The row count is part of the type, and a row left out would
// compile and leave a last row of zeros.
const std::array<LetterRow, 30>& LetterTable() {
    // 852 upper, 852 lower, Cyrillic upper, Cyrillic lower, Latin upper, Latin lower.
    static const std::array<LetterRow, 30> rows = {{
        {65, 97, 65, 97, 65, 97},         // A
        {66, 98, 132, 154, 66, 98},       // B
        {86, 118, 133, 155, 86, 118},     // V
        {71, 103, 134, 156, 71, 103},     // G
        {68, 100, 135, 157, 68, 100},     // D
        {209, 208, 136, 158, 126, 92},    // Đ
        {69, 101, 69, 101, 69, 101},      // E
        {166, 167, 137, 159, 131, 123},   // Ž
        {90, 122, 138, 160, 90, 122},     // Z
        {73, 105, 139, 161, 73, 105},     // I
        {74, 106, 74, 106, 74, 106},      // J
        {75, 107, 75, 107, 75, 107},      // K
        {76, 108, 140, 162, 76, 108},     // L
        {250, 253, 141, 163, 0, 0},       // Lj
        {77, 109, 77, 109, 77, 109},      // M
        {78, 110, 142, 164, 78, 110},     // N
        {251, 254, 143, 165, 0, 0},       // Nj
        {79, 111, 79, 111, 79, 111},      // O
        {80, 112, 144, 166, 80, 112},     // P
        {82, 114, 145, 167, 82, 114},     // R
        {83, 115, 146, 168, 83, 115},     // S
        {84, 116, 84, 116, 84, 116},      // T
        {143, 134, 147, 169, 128, 91},    // Ć
        {85, 117, 148, 170, 85, 117},     // U
        {70, 102, 149, 171, 70, 102},     // F
        {72, 104, 150, 172, 72, 104},     // H
        {67, 99, 151, 173, 67, 99},       // C
        {172, 159, 152, 174, 129, 93},    // Č
        {252, 255, 153, 175, 0, 0},       // Dž
        {230, 231, 127, 176, 130, 125},   // Š
    }};
    return rows;
}

}  // namespace tervan::hcp
