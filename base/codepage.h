// Conversions between the code pages the system meets at its edges.
// Inside the program text is held as code page 852 bytes; the database and
// the window speak UTF-8, "ANSI" exchange files Windows-1250, Cyrillic
// devices Windows-1251.  A character with no place in the target set
// becomes its plain look-alike (LookAlike: É -> E, € -> E, „ -> "), and
// "?" where it has none.
#pragma once

#include <string>

namespace tervan {

enum class CodePage { Cp852, Cp1250, Cp1251, Utf8 };

std::string Convert(const std::string& text, CodePage from, CodePage to);

inline std::string Cp852ToUtf8(const std::string& s) { return Convert(s, CodePage::Cp852, CodePage::Utf8); }
inline std::string Utf8ToCp852(const std::string& s) { return Convert(s, CodePage::Utf8, CodePage::Cp852); }
// Windows ANSI (1250) to OEM (852) and back, as the exchange files need.
inline std::string AnsiToOem(const std::string& s) { return Convert(s, CodePage::Cp1250, CodePage::Cp852); }
inline std::string OemToAnsi(const std::string& s) { return Convert(s, CodePage::Cp852, CodePage::Cp1250); }

// A text as Unicode code points and back (invalid UTF-8 gives U+FFFD; a
// code point the target lacks becomes "?", without a look-alike), for
// conversions to other forms.
std::u32string ToCodePoints(const std::string& text, CodePage cp);
std::string FromCodePoints(const std::u32string& points, CodePage cp);

// Unicode code point of one byte of a single-byte code page.
char32_t ByteToUnicode(unsigned char byte, CodePage cp);

// The plain look-alike of a character that a set lacks: a letter with marks
// its base letter (É -> E, ł -> l, ß -> s), a sign its plain twin (the
// quotes „ “ ” « » -> ", ‘ ’ ‚ -> ', the dashes – — -> -, € -> E, ™ -> T,
// … • · -> .), a space of another width a blank; 0 when it has none.  One
// character for one, so that a fixed-width record keeps its columns.
char LookAlike(char32_t c);

// A code page 852 text in the letters every device prints: ASCII and the
// letters of the Serbian alphabet (Č Ć Đ Š Ž, either case) stay, every
// other character becomes its look-alike, "?" where it has none.  The
// length stays.
std::string SerbianLatin(const std::string& text);

}  // namespace tervan
