// Integrity checks on real files: the streamed MD5 against md5sum (buffer edges, a sparse file past
// 4 GiB) and the integrity levels with their branch numbers and log lines.
#include <gtest/gtest.h>

#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "support/TempDir.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kHelloMd5[] = "5D41402ABC4B2A76B9719D911017C592"; // MD5 of "hello"

TStringNomFitx N(const std::string& s) {
    return TStringNomFitx(s.c_str());
}

// md5sum's digest of a file, upper-cased ("" when it fails).
std::string Md5sum(const std::string& path) {
    std::string cmd = "md5sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[64] = {0};
    size_t n = fread(buf, 1, 32, p);
    pclose(p);
    if (n != 32) return "";
    std::string s(buf, 32);
    for (char& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A file of `size` bytes: a varied pattern, or a sparse file with a few bytes written at both ends.
bool MakeFile(const std::string& path, int64_t size, bool sparse) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (sparse) {
        ok = ftruncate(fd, size) == 0;
        if (ok && size >= 8) ok = pwrite(fd, "head", 4, 0) == 4 && pwrite(fd, "tail", 4, size - 4) == 4;
    } else {
        std::string data(static_cast<size_t>(size), '\0');
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }
    return close(fd) == 0 && ok;
}

// The common log goes to a file of the test's folder while the object lives.
class LogToFile {
public:
    explicit LogToFile(const dltest::TempDir& dir) : path_(dir.Path("test.log")) {
        log_ = std::make_unique<TRegistra>(path_.c_str());
        SetRegistraComun(log_.get());
    }
    ~LogToFile() { SetRegistraComun(&RegistraGPS); }
    std::string Text() const { return dltest::ReadWholeFile(path_); }
    bool Has(const std::string& s) const { return Text().find(s) != std::string::npos; }
    void Clear() const { dltest::WriteWholeFile(path_, ""); }

private:
    std::string path_;
    std::unique_ptr<TRegistra> log_;
};

} // namespace

// ---- FileMd5 ----

TEST(FileMd5, MatchesMd5sumAroundTheReadBlock) {
    dltest::TempDir dir;
    const int64_t block = 1 << 20;
    for (int64_t size : {int64_t(0), int64_t(1), block - 1, block, block + 1, 3 * block + 7}) {
        SCOPED_TRACE(size);
        std::string f = dir.Path("f" + std::to_string(size));
        ASSERT_TRUE(MakeFile(f, size, false));
        DString out;
        ASSERT_TRUE(TFitxUtils::FileMd5(N(f), out));
        EXPECT_EQ(std::string(out.c_str()), Md5sum(f));
    }
}

TEST(FileMd5, SparseFilePastFourGiBMatchesMd5sum) {
    dltest::TempDir dir;
    std::string f = dir.Path("big.img");
    const int64_t size = (int64_t(4) << 30) + 1; // one byte past what a 32-bit count holds
    if (!MakeFile(f, size, true)) GTEST_SKIP() << "no room for a sparse 4 GiB file in " << dir.path();
    DString out;
    ASSERT_TRUE(TFitxUtils::FileMd5(N(f), out));
    EXPECT_EQ(std::string(out.c_str()), Md5sum(f));
    EXPECT_EQ(out.Length(), 32);
}

TEST(FileMd5, UnreadableFileGivesNoDigest) {
    dltest::TempDir dir;
    DString out = "stale";
    TStringErr_i err;
    EXPECT_FALSE(TFitxUtils::FileMd5(N(dir.Path("missing")), out, &err));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(err.IsEmpty());
    // A folder opens but reads nothing: no digest either.
    EXPECT_FALSE(TFitxUtils::FileMd5(N(dir.path()), out, nullptr));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(CheckFileMD5, ComparesIgnoringCaseAndNeverPassesWithoutDigest) {
    dltest::TempDir dir;
    ASSERT_TRUE(dir.Write("h", "hello"));
    DString out;
    EXPECT_TRUE(TIntegrityChecks::Check_FileMD5(N(dir.Path("h")), "5d41402abc4b2a76b9719d911017c592", out));
    EXPECT_EQ(std::string(out.c_str()), kHelloMd5);
    EXPECT_FALSE(TIntegrityChecks::Check_FileMD5(N(dir.Path("h")), "", out));
    // A missing file has no digest: it fails even against an empty expected md5.
    EXPECT_FALSE(TIntegrityChecks::Check_FileMD5(N(dir.Path("missing")), "", out));
    EXPECT_TRUE(out.IsEmpty());
}

// ---- Check_IntegrityFile ----

TEST(CheckIntegrityFile, LevelsBranchesAndLogLines) {
    dltest::TempDir dir;
    ASSERT_TRUE(dir.Write("h", "hello"));
    // 400,000,000 bytes (sparse, so that it costs no room): level 0 compares its MD5 all the same.
    ASSERT_TRUE(MakeFile(dir.Path("big"), 400000000, true));
    const std::string big_md5 = Md5sum(dir.Path("big"));
    ASSERT_EQ(big_md5.size(), 32u);
    const std::string h = dir.Path("h"), big = dir.Path("big"), missing = dir.Path("missing");
    const char* wrong = "00000000000000000000000000000000";

    struct Case {
        int level;
        std::string file;
        int64_t size;
        std::string md5;
        bool ok;
        bool checked;
        int line;
        std::string made; // the MD5 that the third line carries ("" when none was computed)
    };
    const std::vector<Case> cases = {
        // Level 2: sizes only; no size known means false without looking at the file.
        {2, h, 5, "", true, true, 5, ""},
        {2, h, 6, kHelloMd5, false, true, 5, ""},
        {2, h, 0, kHelloMd5, false, false, 5, ""},
        {2, missing, 0, "", false, false, 5, ""},
        // Level 1: the MD5 only without a size.
        {1, h, 0, "5d41402abc4b2a76b9719d911017c592", true, true, 4, kHelloMd5},
        {1, h, 0, wrong, false, true, 4, kHelloMd5},
        {1, h, 5, wrong, true, true, 3, ""},
        {1, h, 4, kHelloMd5, false, true, 3, ""},
        {1, missing, 0, "", false, true, 4, ""}, // no digest, no pass
        // Level 0: an announced MD5 decides, whatever the size; without one the size decides.
        {0, h, 5, kHelloMd5, true, true, 1, kHelloMd5},
        {0, h, 6, kHelloMd5, true, true, 1, kHelloMd5},
        {0, h, 5, wrong, false, true, 12, kHelloMd5},
        {0, h, 6, wrong, false, true, 12, kHelloMd5},
        {0, missing, 5, kHelloMd5, false, true, 12, ""},
        {0, h, 5, "", true, true, 2, ""},
        {0, big, 400000000, wrong, false, true, 12, big_md5},
        {0, big, 400000000, big_md5, true, true, 1, big_md5},
        {0, big, 400000000, "", true, true, 2, ""},
        // Unknown levels check nothing.
        {3, h, 5, kHelloMd5, false, false, 0, ""},
        {-1, h, 5, kHelloMd5, false, false, 0, ""},
    };
    LogToFile log(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " " + c.file + " size " + std::to_string(c.size) +
                     " md5 " + c.md5);
        log.Clear();
        int line = -1;
        EXPECT_EQ(TIntegrityChecks::Check_IntegrityFile(N(c.file), c.size, c.md5.c_str(), c.level, &line),
                  c.ok);
        EXPECT_EQ(line, c.line);
        const std::string fsize = c.file == h ? "5" : c.file == big ? "400000000" : "0";
        const std::string lvl = std::to_string(c.level);
        EXPECT_TRUE(log.Has("TManagerUtils::Check_IntegrityFile() . integrity_type=" + lvl +
                            " . file=" + c.file + " . FileSizeKb=" + fsize + " . md5=" + c.md5))
            << log.Text();
        EXPECT_TRUE(log.Has("TManagerUtils::Check_IntegrityFile() . integrity_type=" + lvl +
                            " . ok=" + (c.ok ? "1" : "0") + " . checked=" + (c.checked ? "1" : "0") +
                            " . line=" + std::to_string(c.line)))
            << log.Text();
        const std::string& made = c.made;
        EXPECT_TRUE(log.Has(" . file=" + c.file + " . WebSizeKb=" + std::to_string(c.size) +
                            " . FileSizeKb=" + fsize + " . Webmd5Kb=" + c.md5 + "--- . Filemd5Kb=" + made +
                            "---"))
            << log.Text();
    }
}

TEST(CheckIntegrityFile, DefaultLevelIsSizesOnly) {
    EXPECT_EQ(integrity_type, 2);
}
