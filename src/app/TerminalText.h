// What the terminal mode prints and reads that comes from outside: device and product names,
// paths, server texts (escaped, so that a name can neither add a line nor reach the terminal as a
// control sequence) and the small inputs it reads (the link on standard input, the WiFi password
// file), read with a bound. Any thread; no state.
#pragma once

#include <cstddef>
#include <string>

// The printable form of a name or text: one line, nothing a terminal acts on. A backslash becomes
// "\\"; tab, newline and carriage return become "\t", "\n", "\r"; the other C0 controls and DEL
// "\xHH"; the C1 controls (U+0080 to U+009F) "\u0080" to "\u009f"; a byte that is not part of
// valid UTF-8 "\xHH" (two lower-case hexadecimal digits). Everything else stays as it is, so a
// plain name prints unchanged.
std::string TerminalEscape(const std::string& text);

// The most a link on standard input or a password file may hold.
constexpr size_t kMaxSmallInput = 64 * 1024;

// Reads the first line of fd (up to "\n"; a final "\r" is dropped) without reading more than
// max_bytes + 1 bytes. False with error ("longer than N bytes" or the system's reason) when no line
// end comes within max_bytes or the read fails; an input that ends without a line end is its line.
bool ReadFirstLineBounded(int fd, size_t max_bytes, std::string& line, std::string& error);
