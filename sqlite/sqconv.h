// Conversions between the program's 8-bit text and the text of the database.
//
// Inside the program text is code page 852 ("OEM"); "ANSI" text is
// Windows-1250; the database holds UTF-8.  Every conversion goes through
// UTF-16 (little endian, two bytes per unit, held in a std::string), so the
// wide forms are available as well.  A character the target set lacks
// becomes "?"; an empty text stays empty in every direction.
#pragma once

#include <string>

namespace tervan {

std::string SQOEMTOWIDE(const std::string& text);
std::string SQANSITOWIDE(const std::string& text);
std::string SQUTF8TOWIDE(const std::string& text);
std::string SQWIDETOOEM(const std::string& wide);
std::string SQWIDETOANSI(const std::string& wide);
std::string SQWIDETOUTF8(const std::string& wide);

std::string SQOEMTOANSI(const std::string& text);
std::string SQOEMTOUTF8(const std::string& text);
std::string SQANSITOOEM(const std::string& text);
std::string SQANSITOUTF8(const std::string& text);
std::string SQUTF8TOOEM(const std::string& text);
std::string SQUTF8TOANSI(const std::string& text);

// The program's text to UTF-8 and back, the side chosen by the run-time
// character-set setting (Settings().ansi), read anew at every call.
std::string SqToUtf8(const std::string& text);
std::string SqFromUtf8(const std::string& text);

}  // namespace tervan
