// What the terminal mode prints of outside names and texts, and how it reads its small inputs.
#include "app/TerminalText.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(TerminalText, EscapesEveryControlAndKeepsPlainNames) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Orvane_Stride2Plus", "Orvane_Stride2Plus"},
        {"Carte SD ñandú 東京", "Carte SD ñandú 東京"},
        {"NAVI\nresult ok", "NAVI\\nresult ok"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {"\xc2\x9b" "31m", "\\u009b31m"},       // C1 CSI, as UTF-8
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"}, // C1 bounds; U+00A0 is printable
        {"raw\x9b" "31m", "raw\\x9b31m"},       // a lone byte that is not UTF-8
        {"cut\xe6\x9d", "cut\\xe6\\x9d"},       // UTF-8 cut short
        {"\xc0\xaf", "\\xc0\\xaf"},             // an overlong form
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string e = TerminalEscape(c.in);
        EXPECT_EQ(e, c.out);
        for (unsigned char ch : e)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << "control byte " << int(ch) << " in " << e;
    }
}

// Reads the first line of a file holding content, with a bound of max bytes.
struct TRead {
    bool ok;
    std::string line, error;
};
TRead ReadFrom(const std::string& path, size_t max) {
    TRead r{false, "", ""};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    r.ok = ReadFirstLineBounded(fd, max, r.line, r.error);
    close(fd);
    return r;
}

TEST(TerminalText, ReadsTheFirstLineWithABound) {
    dltest::TempDir dir;
    const struct {
        std::string content;
        size_t max;
        bool ok;
        std::string line;
    } cases[] = {
        {"secret\n", 64, true, "secret"},
        {"secret\r\nsecond line\n", 64, true, "secret"},
        {"no line end", 64, true, "no line end"},
        {"", 64, true, ""},
        {std::string(64, 'x') + "\n", 64, true, std::string(64, 'x')},
        {std::string(65, 'x') + "\n", 64, false, ""},
        {std::string(100000, 'x'), 64 * 1024, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "in" + std::to_string(n++);
        ASSERT_TRUE(dir.Write(name, c.content));
        SCOPED_TRACE(name);
        const TRead r = ReadFrom(dir.Path(name), c.max);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.line, c.line);
        if (!c.ok) {
            EXPECT_EQ(r.error, "longer than " + std::to_string(c.max) + " bytes");
        }
    }
}

// An endless input ends the read at the bound, having read no more than one byte past it.
TEST(TerminalText, AnEndlessInputStopsAtTheBound) {
    const TRead zero = ReadFrom("/dev/zero", kMaxSmallInput);
    EXPECT_FALSE(zero.ok);
    EXPECT_EQ(zero.error, "longer than 65536 bytes");

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 256 * 1024), 256 * 1024); // the whole block fits: no writer thread
    const std::string block(kMaxSmallInput + 10, 'a');
    ASSERT_EQ(write(p[1], block.data(), block.size()), static_cast<ssize_t>(block.size()));
    std::string line, error;
    EXPECT_FALSE(ReadFirstLineBounded(p[0], kMaxSmallInput, line, error));
    char rest[64];
    EXPECT_EQ(read(p[0], rest, sizeof rest), 9) << "read past the bound";
    close(p[0]);
    close(p[1]);
}

} // namespace
