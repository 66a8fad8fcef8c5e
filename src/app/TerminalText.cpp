/*
 * Turns outside text into a printable one-line form and reads a bounded first line from a file
 * descriptor. TerminalEscape walks the bytes once: a switch handles ASCII, and utf8proc decodes
 * longer sequences so that C1 controls and broken bytes are escaped while other characters are
 * copied whole. ReadFirstLineBounded never asks for more than the bytes still allowed plus one, so
 * it can detect an over-long line without holding more than that.
 */
#include "app/TerminalText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utf8proc.h>

namespace {

void Hex(std::string& out, const char* prefix, unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
    out += buf;
}

} // namespace

std::string TerminalEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    Hex(out, "\\x", c, 2);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t n =
            utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (n <= 0 || cp < 0) {
            Hex(out, "\\x", c, 2); // not UTF-8: the byte alone, and decoding goes on after it
            ++i;
        } else if (cp >= 0x80 && cp <= 0x9f) {
            Hex(out, "\\u", static_cast<unsigned>(cp), 4);
            i += static_cast<size_t>(n);
        } else {
            out.append(text, i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
        }
    }
    return out;
}

bool ReadFirstLineBounded(int fd, size_t max_bytes, std::string& line, std::string& error) {
    line.clear();
    error.clear();
    char buf[4096];
    for (;;) {
        // Never more than one byte past the limit: enough to tell a line that is too long.
        const size_t want = std::min(sizeof buf, max_bytes + 1 - line.size());
        const ssize_t n = read(fd, buf, want);
        // An interrupted read is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            line.clear();
            return false;
        }
        // End of input without a newline: what was gathered is the line, possibly empty, and the
        // call succeeds.
        if (n == 0) break;
        const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
        line.append(buf, end ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
        if (line.size() > max_bytes) {
            error = "longer than " + std::to_string(max_bytes) + " bytes";
            line.clear();
            return false;
        }
        if (end) break;
    }
    // "abc\r\n" gives "abc"; only one final carriage return is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}
