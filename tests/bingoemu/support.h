// Helpers of the Bingo emulator tests: hex byte texts and whole exchanges.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/emu_test.h"
#include "emulators/bingo.h"

namespace tervan::emu::test {


// One request; the single answer unit ("" when none came).
inline std::string Ask(BingoEmulator& emu, const std::string& cmd, const std::string& kinds = "",
                       const std::vector<std::string>& texts = {}) {
    auto out = Units(emu, bingo::Frame(cmd, bingo::Fields(kinds, texts)));
    return out.size() == 1 ? out[0] : std::string();
}

// The device error code of an error frame, 0 for any other answer.
inline int ErrorOf(const std::string& unit) {
    if (unit.size() < 10 || unit.compare(2, 2, "#Z") != 0) return 0;
    return std::stoi(unit.substr(6, unit.size() - 10));
}

// The data of an ordinary reply frame, with its end bytes.
inline std::string Data(const std::string& unit) {
    if (unit.size() < 8 || ErrorOf(unit)) return "";
    return unit.substr(4, unit.size() - 8);
}

inline std::string LogIn(BingoEmulator& emu, const std::string& code) { return Ask(emu, "*i", "*", {code}); }
// The device takes one operator at a time: whoever is logged in logs out
// first.
inline void As(BingoEmulator& emu, const std::string& code) {
    if (!emu.LoggedIn().empty()) Ask(emu, "*q");
    LogIn(emu, code);
}
inline void Admin(BingoEmulator& emu) { As(emu, "7351"); }
inline void Kasir(BingoEmulator& emu) { As(emu, "5826"); }

// Fields of "#r": program (change = false) or change the price of an article.
inline std::vector<std::string> ArticleFields(int plu, const std::string& name, long price, int tax,
                                              bool change = false) {
    std::string n = name;
    if (n.size() < 16) n.resize(16, ' ');
    return {"5", change ? "1" : "0", std::to_string(plu), n, "0", std::to_string(price), std::to_string(tax),
            "0", "0", "0", "0", "0", "0", "0", "0"};
}
inline const char* kArticleKinds = "^^@**@^^^^^^^@@";

inline std::string Sell(BingoEmulator& emu, int plu, long price, long thousandths) {
    return Ask(emu, "*l", "^@@@", {"0", std::to_string(plu), std::to_string(price), std::to_string(thousandths)});
}


}  // namespace tervan::emu::test
