// Verification of product files: real-time map relocation, archives that must list their content,
// and the second look at size and MD5 with its log lines.
#include <gtest/gtest.h>

#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "support/ArchiveFixtures.h"
#include "support/TempDir.h"
#include "support/TmpfsVolume.h"
#include "transfer/IntegrityFile.h"
#include "transfer/ManagerComm.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

const char kHelloMd5[] = "5D41402ABC4B2A76B9719D911017C592"; // MD5 of "hello"

TStringNomFitx N(const std::string& s) {
    return TStringNomFitx(s.c_str());
}

class Verifica : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = std::make_unique<TRegistra>(dir_.Path("test.log").c_str());
        SetRegistraComun(log_.get());
        TManagerComm::Verifica_Archivo_Olvida();
    }
    void TearDown() override {
        SetRegistraComun(&RegistraGPS);
        integrity_type = 2;
    }
    std::string Log() const { return dltest::ReadWholeFile(dir_.Path("test.log")); }
    bool Logged(const std::string& s) const { return Log().find(s) != std::string::npos; }
    void ClearLog() const { dltest::WriteWholeFile(dir_.Path("test.log"), ""); }

    dltest::TempDir dir_;
    std::unique_ptr<TRegistra> log_;
};

} // namespace

TEST(IsRtMap, LastComponentNamesTheFolder) {
    struct Case {
        const char* folder;
        bool rt;
        const char* name;
    };
    const Case cases[] = {
        {"/v/Maps/X_RTMAP", true, "X_RTMAP"},
        {"/v/Maps/X_RTMAP/", true, "X_RTMAP"},
        {"\\v\\Maps\\EU_RTMAP_2", true, "EU_RTMAP_2"},
        {"/v/X_RTMAP/sub", false, "sub"},
        {"/v/x_rtmap", false, "x_rtmap"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        DString name = "stale";
        EXPECT_EQ(TManagerComm::IsRtMap(c.folder, name), c.rt);
        EXPECT_EQ(std::string(name.c_str()), c.name);
    }
}

TEST(IntegrityFileRecord, ThreeWaysToBuild) {
    TIntegrityFile a(12);
    EXPECT_EQ(a.size, 12);
    EXPECT_TRUE(a.md5.IsEmpty());
    TIntegrityFile b(7, kHelloMd5);
    EXPECT_EQ(std::string(b.md5.c_str()), kHelloMd5);
    TProductLink link;
    link.size = 99;
    link.md5 = kHelloMd5;
    TIntegrityFile c(link);
    EXPECT_EQ(c.size, 99);
    EXPECT_EQ(std::string(c.md5.c_str()), kHelloMd5);
}

TEST_F(Verifica, RealTimeMapFileFoundInSubfolderExactNameFirst) {
    // "a/a.map.bak" sorts before "sub/a.map" and contains the name, but the exact name wins.
    ASSERT_TRUE(dir_.Write("X_RTMAP/a/a.map.bak", "older copy"));
    ASSERT_TRUE(dir_.Write("X_RTMAP/sub/a.map", "hello"));
    const std::string wanted = dir_.Path("X_RTMAP/a.map");
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(wanted), TIntegrityFile(5)));
    EXPECT_TRUE(Logged("TManagerComm::Verifica_Archivo() . Verifica_Existencia_Archivo() . File not found=" +
                       wanted));
    EXPECT_TRUE(Logged("Check_IntegrityFile() . integrity_type=2 . file=" + dir_.Path("X_RTMAP/sub/a.map")))
        << Log();
    // The relocated file is what is checked: a wrong size fails.
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(wanted), TIntegrityFile(6)));
    // Backslashes in the name are folder separators.
    std::string back = wanted;
    for (char& ch : back)
        if (ch == '/') ch = '\\';
    back[0] = '/';
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(back), TIntegrityFile(6)));
}

TEST_F(Verifica, RealTimeMapWithoutMatchingNameOrOutsideSuchFolderFails) {
    ASSERT_TRUE(dir_.Write("X_RTMAP/sub/b.map", "hello"));
    ASSERT_TRUE(dir_.Write("Maps/sub/a.map", "hello"));
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(dir_.Path("X_RTMAP/a.map")), TIntegrityFile(5)));
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(dir_.Path("Maps/a.map")), TIntegrityFile(5)));
    // A name that only contains the wanted one gives a checked name that is not there: even an
    // announced size of 0 does not let the missing file pass.
    ASSERT_TRUE(dir_.Write("X_RTMAP/c/xa.map", ""));
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(dir_.Path("X_RTMAP/a.map")), TIntegrityFile(0)));
}

TEST_F(Verifica, ArchivesMustReadAndListContent) {
    const std::string empty = dir_.Path("empty.zip"), good = dir_.Path("good.zip"),
                      dirs = dir_.Path("dirs.tar");
    ASSERT_TRUE(dltest::MakeZip(empty, {}));
    ASSERT_TRUE(dltest::MakeZip(good, {{"Maps/x.map", "data"}}));
    ASSERT_TRUE(dltest::MakeTar(dirs, {dltest::Folder("only/")}, dltest::TarFormat::Gnu));
    ASSERT_TRUE(dir_.Write("broken.zip", "PK\x03\x04 not really a zip"));
    const std::string kHead = std::string(HEADER_ERROR) + "TManagerComm::Verifica_Archivo() - 2 . ";

    // An empty zip fails whatever its size and MD5, at every level.
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        integrity_type = level;
        DString md5;
        ASSERT_TRUE(TFitxUtils::FileMd5(N(empty), md5));
        ClearLog();
        EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(empty), TIntegrityFile(22, md5)));
        EXPECT_TRUE(Logged(kHead + "Verifica_ZIP() .  Error in file=" + empty +
                           " . size file downloaded=22 . size web=22"))
            << Log();
    }
    integrity_type = 2;
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(dir_.Path("broken.zip")), TIntegrityFile(25)));
    // A tar that reads through but holds no file.
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(dirs), TIntegrityFile(dltest::ReadWholeFile(dirs).size())));
    EXPECT_TRUE(
        Logged(kHead + "Verifica_TAR() . Error:Files not found in packed file .  Error in file=" + dirs))
        << Log();
    // A good archive goes on to the size check.
    const int64_t size = static_cast<int64_t>(dltest::ReadWholeFile(good).size());
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(good), TIntegrityFile(size)));
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(good), TIntegrityFile(size + 1)));
}

TEST_F(Verifica, SecondLookAcceptsSameSizeOrSameMd5AndLogsWhy) {
    ASSERT_TRUE(dir_.Write("empty.dat", ""));
    ASSERT_TRUE(dir_.Write("hello.dat", "hello"));
    const std::string empty = dir_.Path("empty.dat"), hello = dir_.Path("hello.dat");
    const std::string kLine =
        std::string(HEADER_ERROR) +
        "TManagerComm::Verifica_Archivo() . TFitxUtils::Check_IntegrityFile() .  Error in file=";

    // Level 2 with no size known: the empty file passes on its size, any other file fails.
    integrity_type = 2;
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(empty), TIntegrityFile(0)));
    EXPECT_TRUE(Logged("Error no correct. Sizes are the same. " + kLine + empty)) << Log();
    EXPECT_TRUE(Logged(" . size file downloaded=0 . size web=0 . md5 file downloaded= . md5 web=")) << Log();
    ClearLog();
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(hello), TIntegrityFile(0)));
    EXPECT_TRUE(Logged(kLine + hello)) << Log();
    EXPECT_FALSE(Logged("Error no correct.")) << Log();

    // Level 1 with a wrong size: the same MD5 accepts it.
    integrity_type = 1;
    ClearLog();
    EXPECT_TRUE(
        TManagerComm::Verifica_Archivo(N(hello), TIntegrityFile(9, "5d41402abc4b2a76b9719d911017c592")));
    EXPECT_TRUE(Logged("Error no correct. md5 are the same. " + kLine + hello)) << Log();
    EXPECT_TRUE(Logged(" . size file downloaded=5 . size web=9 . md5 file downloaded=" +
                       std::string(kHelloMd5) + " . md5 web=5d41402abc4b2a76b9719d911017c592"))
        << Log();
    // Level 1, wrong size and wrong MD5: refused.
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(hello), TIntegrityFile(9, "00")));

    // A file that passes the check logs no error at all.
    integrity_type = 0;
    ClearLog();
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), TIntegrityFile(5, kHelloMd5)));
    EXPECT_FALSE(Logged(HEADER_ERROR)) << Log();
    // A missing file outside a real-time map folder is refused at once.
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(dir_.Path("none.dat")), TIntegrityFile(0)));
}

TEST_F(Verifica, VerdictKeptWhileTheFileStaysTheSame) {
    ASSERT_TRUE(dir_.Write("hello.dat", "hello"));
    const std::string hello = dir_.Path("hello.dat");
    // The clock says the file's last change is long past (a fresh file is never kept, see below).
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t now_us = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    TFakeClockITV clock(5000000, now_us + 60 * 1000000LL);
    TScopedClockITV scoped(&clock);
    integrity_type = 1; // no size: the MD5 decides
    const TIntegrityFile expected(0, kHelloMd5);
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
    ClearLog();
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
    EXPECT_TRUE(Logged("TManagerComm::Verifica_Archivo() . Verdict of this run=1 . file=" + hello)) << Log();
    EXPECT_FALSE(Logged("Check_IntegrityFile")) << Log();

    // Other expectations are other questions.
    ClearLog();
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(hello), TIntegrityFile(0, "00")));
    EXPECT_FALSE(Logged("Verdict of this run")) << Log();
    integrity_type = 2;
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(hello), expected));
    integrity_type = 1;

    // New content of the same size put in place, with the old modification time: checked again.
    struct stat before;
    ASSERT_EQ(stat(hello.c_str(), &before), 0);
    ASSERT_TRUE(dir_.Write("new.dat", "jello"));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.Path("new.dat").c_str(), times, 0), 0);
    ASSERT_EQ(rename(dir_.Path("new.dat").c_str(), hello.c_str()), 0);
    ClearLog();
    EXPECT_FALSE(TManagerComm::Verifica_Archivo(N(hello), expected));
    EXPECT_FALSE(Logged("Verdict of this run")) << Log();

    // Forgotten verdicts are made again.
    ASSERT_TRUE(dir_.Write("hello.dat", "hello"));
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
    TManagerComm::Verifica_Archivo_Olvida();
    ClearLog();
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
    EXPECT_TRUE(Logged("Check_IntegrityFile")) << Log();

    // A file changed within the last moments is never kept: a change in the same tick of the file
    // system's clock would not show in its times.
    TManagerComm::Verifica_Archivo_Olvida();
    clock.SetUnixMicros(now_us);
    ASSERT_TRUE(dir_.Write("hello.dat", "hello"));
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
    ClearLog();
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
    EXPECT_FALSE(Logged("Verdict of this run")) << Log();
}

// On a file system with fine times (a tmpfs here) a verdict is kept once the file's last change is a
// tenth of a second old, so a file just downloaded is not read again at every step; a file whose times
// are whole seconds (FAT, small-inode ext4) waits two seconds as before.
TEST_F(Verifica, FineTimesKeepTheVerdictSooner) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 1);
    const std::string hello = vol.path() + "/hello.dat";
    dltest::WriteWholeFile(hello, "hello");
    integrity_type = 1;
    const TIntegrityFile expected(0, kHelloMd5);
    auto last_change_us = [&] {
        struct stat st;
        EXPECT_EQ(stat(hello.c_str(), &st), 0);
        const int64_t m = int64_t(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
        const int64_t c = int64_t(st.st_ctim.tv_sec) * 1000000 + st.st_ctim.tv_nsec / 1000;
        return std::max(m, c);
    };
    TFakeClockITV clock(5000000, last_change_us() + 500000);
    TScopedClockITV scoped(&clock);
    auto kept = [&] {
        EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
        ClearLog();
        EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), expected));
        return Logged("Verdict of this run=1");
    };
    EXPECT_TRUE(kept()) << Log();

    // Whole-second times: not kept half a second after the change, kept after two seconds.
    TManagerComm::Verifica_Archivo_Olvida();
    struct stat st;
    ASSERT_EQ(stat(hello.c_str(), &st), 0);
    const struct timespec whole[2] = {{st.st_atim.tv_sec - 10, 0}, {st.st_mtim.tv_sec - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, hello.c_str(), whole, 0), 0);
    clock.SetUnixMicros(last_change_us() + 500000);
    EXPECT_FALSE(kept()) << Log();
    clock.SetUnixMicros(last_change_us() + 2500000);
    EXPECT_TRUE(kept()) << Log();
}

// Other bytes at the announced size: a computed MD5 that differs refuses the file, and a digest
// known from the download is compared at every level, without reading the file again.
TEST_F(Verifica, OtherBytesOfTheRightSizeAreRefusedWhereverAnMd5IsKnown) {
    ASSERT_TRUE(dir_.Write("hello.dat", "hello"));
    const std::string hello = dir_.Path("hello.dat");
    const char* jello = "9CE2D2A3B9F2F4C3F4E8D1F9C0A1B2C3"; // any other digest
    struct Row {
        int level;
        bool known; // the file's digest was kept when it came in
        const char* md5;
        bool ok;
    } rows[] = {
        {0, false, jello, false},    {0, false, kHelloMd5, true}, {1, false, jello, true},
        {2, false, jello, true},     {0, true, jello, false},     {1, true, jello, false},
        {2, true, jello, false},     {2, true, kHelloMd5, true},  {1, true, kHelloMd5, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + (r.known ? " known " : " ") + r.md5);
        TManagerComm::Verifica_Archivo_Olvida();
        integrity_type = r.level;
        if (r.known) TManagerComm::Recuerda_Md5(N(hello), kHelloMd5);
        ClearLog();
        EXPECT_EQ(TManagerComm::Verifica_Archivo(N(hello), TIntegrityFile(5, r.md5)), r.ok);
        if (r.known) {
            EXPECT_TRUE(Logged("md5 known from the download . ok=" + std::string(r.ok ? "1" : "0"))) << Log();
            EXPECT_FALSE(Logged("Check_IntegrityFile() . integrity_type")) << Log();
        }
        EXPECT_FALSE(Logged("Sizes are the same")) << Log();
    }
    // A file changed since its digest was kept is read again.
    TManagerComm::Verifica_Archivo_Olvida();
    integrity_type = 0;
    TManagerComm::Recuerda_Md5(N(hello), jello);
    ASSERT_TRUE(dir_.Write("new.dat", "hello"));
    ASSERT_EQ(rename(dir_.Path("new.dat").c_str(), hello.c_str()), 0);
    EXPECT_TRUE(TManagerComm::Verifica_Archivo(N(hello), TIntegrityFile(5, kHelloMd5)));
    DString md5;
    EXPECT_FALSE(TManagerComm::Md5_Conocido(N(hello), md5));
}
