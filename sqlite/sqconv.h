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

#include "base/value.h"

namespace tervan {

// The operating system's two conversion calls as this system exports them,
// over the program's own code-page tables.  Code pages: 0 (ANSI, Windows
// 1250), 1 (OEM, code page 852), 852, 1250, 1251 and 65001 (UTF-8).
// Flags must be 0.  A source length of -1 means "up to and with the
// terminating zero".  With a buffer length of 0 nothing is written and the
// size needed is yielded; with a buffer (passed by reference: a null
// pointer means by value, and nothing reaches the caller) the converted
// text is written into it.  0 means failure, with GETLASTERROR telling why:
// 87 a bad parameter (unknown code page, a length past the source's end),
// 122 a buffer too small, 1004 bad flags.
int MULTIBYTETOWIDECHAR(const Value& codePage, const Value& flags, const Value& source, const Value& sourceLength,
                        Value* buffer, const Value& bufferLength);
// A character the target lacks becomes the default character (its first
// byte; "?" when none is given) and sets *usedDefault true.  UTF-8 takes no
// default character.
int WIDECHARTOMULTIBYTE(const Value& codePage, const Value& flags, const Value& source, const Value& sourceLength,
                        Value* buffer, const Value& bufferLength, const Value& defaultChar = Value(),
                        Value* usedDefault = nullptr);
// The last error code of the calling thread's conversion calls.
int GETLASTERROR();

}  // namespace tervan
