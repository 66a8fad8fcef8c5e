// The copy onto devices on real small volumes: the space rule with its temporary, freeing a
// stale temporary or an old copy, self-copies, the retry after the pause (fake clock), the stop
// request, the read-back from a medium that lies, and the wildcard deletion of device files.
#include <gtest/gtest.h>

#include "devices/DeviceFiles.h"
#include "files/FitxUtils.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "foundation/Threads.h"
#include "files/Integrity.h"
#include "install/InstallCopy.h"
#include "protocol/Catalogue.h"
#include "support/LyingVolume.h"
#include "support/TempDir.h"
#include "support/TmpfsVolume.h"
#include "transfer/ManagerComm.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

TStringNomFitx N(const std::string& s) {
    return TStringNomFitx(s.c_str());
}

// Deterministic content whose byte i is seed + i % 23, so seed 'a' gives "ab…w" and then starts
// over at 'a'. Different seeds keep new, old and stale files apart, and size 0 gives the empty
// string used when a case has no old copy.
std::string Pattern(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>(seed + i % 23);
    return s;
}

int64_t FreeKb(const std::string& path) {
    // Starts at -1, so -1 comes back unless Disk_Free writes a value.
    int64_t kb = -1;
    TFitxUtils::Disk_Free(N(path), kb);
    return kb;
}

class CopyBlockTest : public ::testing::Test {
protected:
    // Sets up one catalogue in a temporary folder for the whole suite; TearDownTestSuite releases
    // it before deleting the folder.
    static void SetUpTestSuite() {
        locale_ = new dltest::TempDir("dlcat");
        TStringErr_i err;
        MoveLocaleToFolder(locale_->path().c_str(), err);
        SelectCatalogue(locale_->path().c_str());
    }
    static void TearDownTestSuite() {
        ReleaseCatalogue();
        delete locale_;
        locale_ = nullptr;
    }
    void SetUp() override {
        // Each test logs to its own test.log through the common log, so Logged only sees lines
        // written by that test. "Unit A" is the device name that the read-only case expects in
        // downloader_errorDevice.
        log_ = std::make_unique<TRegistra>(dir_.Path("test.log").c_str());
        SetRegistraComun(log_.get());
        ResetErrorFlags();
        comm_.current_install_device = "Unit A";
    }
    void TearDown() override {
        SetRegistraComun(&RegistraGPS);
        ResetErrorFlags();
    }
    std::string Log() const { return dltest::ReadWholeFile(dir_.Path("test.log")); }
    bool Logged(const std::string& s) const { return Log().find(s) != std::string::npos; }
    // Runs the real TInstallCopy::CopyBlock through comm_ and keeps the error text in err_ for the
    // assertions; by default it overwrites and has no monitor.
    bool Copy(const std::string& src, const std::string& dst, bool with_temp, TMonitorProc* monitor = nullptr,
              bool overwrite = true) {
        TStringErr_i err;
        bool ok = TInstallCopy::CopyBlock(&comm_, N(src), N(dst), err, overwrite, monitor, with_temp);
        err_ = err.c_str();
        return ok;
    }

    static dltest::TempDir* locale_;
    dltest::TempDir dir_;
    TFakeClockITV clock_;
    TScopedClockITV scoped_clock_{&clock_};
    std::unique_ptr<TRegistra> log_;
    // The comm object's data folder lies inside the test's temporary folder, and its callback
    // accepts every name.
    TManagerComm comm_{dir_.Path("qiwdata").c_str(), [](const TStringNomFitx&) { return true; }};
    std::string err_;
};
dltest::TempDir* CopyBlockTest::locale_ = nullptr;

} // namespace

// A 100 KB file against the room left on a 2 MB tmpfs (which counts in 4 KiB blocks, hence the
// margins): the temporary, an old copy that does or does not make room, a stale temporary.
TEST_F(CopyBlockTest, SpaceTableOnTmpfs) {
    struct Case {
        const char* what;
        int64_t source_bytes;
        bool with_temp;
        int64_t old_bytes;   // an old destination of this size (0: none)
        int64_t stale_bytes; // a stale ".$$$" of this size (0: none)
        int64_t free_kb;     // free space left before the copy
        bool ok;
        bool temp_kept; // IsSpaceForFile leaves with_temporary on (it only turns it off when the
                        // file fits but its temporary does not)
        bool new_content;
        bool old_intact;
        int code;
    };
    // Free space against 100 KB: 260 KB holds the file and its temporary, but 152 KB holds the
    // file only, so temp_kept is false there. For 1023 bytes, 1023 / 1024 is 0 KB, so 8 KB free is
    // enough and 0 KB is not.
    const std::vector<Case> cases = {
        {"room for the temporary", 102400, true, 0, 0, 260, true, true, true, false, kNoErrorCode},
        {"room without the temporary", 102400, true, 0, 0, 152, true, false, true, false, kNoErrorCode},
        {"old copy makes room", 102400, true, 102400, 0, 80, true, true, true, false, kNoErrorCode},
        {"old copy too small to make room", 102400, true, 20480, 8192, 60, false, true, false, true, 73136},
        {"full volume", 102400, false, 0, 8192, 0, false, false, false, false, 73136},
        {"1023 bytes need no KB", 1023, true, 0, 0, 8, true, true, true, false, kNoErrorCode},
        {"1023 bytes on a full volume", 1023, false, 0, 0, 0, false, false, false, false, 73136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetErrorFlags();
        // A fresh 2 MB tmpfs for each case, so one case's files and fill never reach the next; the
        // test is skipped where tmpfs cannot be mounted.
        DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 2);
        const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/maps/f.bin";
        ASSERT_TRUE(dltest::WriteWholeFile(src, Pattern(c.source_bytes, 'a')));
        ASSERT_TRUE(dltest::MakeDirs(vol.path() + "/maps"));
        const std::string old = Pattern(c.old_bytes, 'k');
        if (c.old_bytes) {
            ASSERT_TRUE(dltest::WriteWholeFile(dst, old));
        }
        if (c.stale_bytes) {
            ASSERT_TRUE(dltest::WriteWholeFile(dst + ".$$$", Pattern(c.stale_bytes, 's')));
        }
        ASSERT_TRUE(dltest::FillVolume(vol.path(), c.free_kb * 1024 + (c.free_kb ? 1024 : 0)));
        const int64_t free_kb = FreeKb(vol.path());
        ASSERT_GE(free_kb, c.free_kb);
        ASSERT_LE(free_kb, c.free_kb + 8);

        // IsSpaceForFile may turn temp off, so it gets a copy; the copy below still gets the
        // case's own with_temp.
        bool temp = c.with_temp;
        DString label;
        const bool room = TInstallCopy::IsSpaceForFile(N(src), N(dst), temp, label);
        EXPECT_EQ(temp, c.temp_kept);
        // Expects room only when free KB exceeds the source's whole KB. For "old copy makes room"
        // this means 80 > 100, which is false, yet the copy below succeeds, so this check does not
        // count an old copy while CopyBlock does.
        EXPECT_EQ(room, c.free_kb > c.source_bytes / 1024);

        EXPECT_EQ(Copy(src, dst, c.with_temp), c.ok) << err_;
        EXPECT_EQ(downloader_errorCode(), c.code);
        const std::string now = dltest::ReadWholeFile(dst);
        if (c.new_content) {
            EXPECT_EQ(now, Pattern(c.source_bytes, 'a'));
        }
        if (c.old_intact) {
            EXPECT_EQ(now, old);
        }
        // A copy that fails with no old content to keep leaves no destination at all.
        if (!c.ok && !c.old_intact) {
            EXPECT_FALSE(TFitxUtils::Verifica_Existencia_Archivo(N(dst)));
        }
        // In every case, including those with a stale temporary set up beforehand, no ".$$$" file
        // remains after the copy.
        EXPECT_FALSE(TFitxUtils::Verifica_Existencia_Archivo(N(dst + ".$$$")));
        if (c.code == 73136) {
            EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 7 . No Unit Free Space"));
            // For these cases the device recorded is "No Linked", not the "Unit A" set in SetUp.
            EXPECT_EQ(std::string(downloader_errorDevice().c_str()), "No Linked");
            EXPECT_EQ(std::string(downloader_errorFile().c_str()), dst);
        }
    }
}

// The volume is full, so copying the file onto itself must succeed and leave the 300 KB untouched.
// This holds both for the literal path and for one reached through "..", with and without a
// temporary.
TEST_F(CopyBlockTest, SelfCopyOnFullVolumeKeepsTheSource) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 2);
    const std::string f = vol.path() + "/stage/archive.zip";
    ASSERT_TRUE(dltest::MakeDirs(vol.path() + "/stage"));
    const std::string data = Pattern(300 * 1024, 'z');
    ASSERT_TRUE(dltest::WriteWholeFile(f, data));
    ASSERT_TRUE(dltest::FillVolume(vol.path(), 0));
    for (const std::string& dst : {f, vol.path() + "/stage/../stage/archive.zip"}) {
        SCOPED_TRACE(dst);
        for (bool temp : {false, true}) {
            EXPECT_TRUE(Copy(f, dst, temp));
            EXPECT_EQ(dltest::ReadWholeFile(f), data);
        }
    }
    EXPECT_EQ(downloader_errorCode(), kNoErrorCode);
}

TEST_F(CopyBlockTest, RetryAfterPauseSucceedsOnceTheVolumeIsWritableAgain) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 2);
    const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/f.bin";
    ASSERT_TRUE(dltest::WriteWholeFile(src, Pattern(10000, 'a')));
    ASSERT_TRUE(vol.RemountReadOnly()) << vol.error();
    // The fake clock's 5000 ms pause is when the volume becomes writable again, so only the second
    // attempt can succeed.
    clock_.OnSleep([&](int ms) {
        if (ms == 5000) {
            EXPECT_TRUE(vol.RemountReadWrite()) << vol.error();
        }
    });
    EXPECT_TRUE(Copy(src, dst, true)) << err_;
    // Exactly one pause of 5000 ms: one failed attempt, then one retry.
    EXPECT_EQ(clock_.Sleeps(), std::vector<int>{5000});
    EXPECT_EQ(dltest::ReadWholeFile(dst), Pattern(10000, 'a'));
    EXPECT_EQ(downloader_errorCode(), kNoErrorCode);
    EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 2 . Copy ok=0 . src=" + src + " . dest=" + dst)) << Log();
    EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 3 . Copy ok=1 . src=" + src + " . dest=" + dst)) << Log();
    EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 8 . Result ok=1")) << Log();
}

TEST_F(CopyBlockTest, ReadOnlyVolumeFailsWith73129AndKeepsTheOldFile) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 2);
    const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/f.bin";
    ASSERT_TRUE(dltest::WriteWholeFile(src, Pattern(10000, 'a')));
    ASSERT_TRUE(dltest::WriteWholeFile(dst, "old"));
    ASSERT_TRUE(vol.RemountReadOnly()) << vol.error();
    for (bool temp : {false, true}) {
        SCOPED_TRACE(temp);
        ResetErrorFlags();
        EXPECT_FALSE(Copy(src, dst, temp));
        EXPECT_EQ(dltest::ReadWholeFile(dst), "old");
        EXPECT_EQ(downloader_errorCode(), 73129);
        EXPECT_EQ(std::string(downloader_errorDevice().c_str()), "Unit A");
        EXPECT_EQ(std::string(downloader_errorFile().c_str()), dst);
    }
    // One 5000 ms pause for each of the two failing copies, the one with a temporary and the one
    // without, and no further attempts.
    EXPECT_EQ(clock_.Sleeps(), (std::vector<int>{5000, 5000}));
}

// An in-place copy is recorded in a marker beside the file until the file is whole: a marker left
// by a copy cut short goes once a copy (in place or through a temporary) completes over it, a link
// in its place is replaced and never followed, and a failed in-place copy leaves neither.
TEST_F(CopyBlockTest, AnInPlaceCopyIsMarkedUntilTheFileIsWhole) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 2);
    const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/maps/f.bin";
    const std::string marker = vol.path() + "/maps/.f.bin.incomplete";
    const std::string whole = Pattern(100000, 'a');
    ASSERT_TRUE(dltest::WriteWholeFile(src, whole));
    ASSERT_TRUE(dltest::MakeDirs(vol.path() + "/maps"));
    // The marker is a hidden ".<name>.incomplete" file in the same folder as the destination.
    EXPECT_EQ(std::string(TInstallCopy::InPlaceMarker(N(dst)).c_str()), marker);
    ASSERT_TRUE(dltest::WriteWholeFile(dir_.Path("outside"), "outside"));
    struct Case {
        bool with_temp;
        bool linked_marker; // the marker's place holds a link to a file outside
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.with_temp) + std::to_string(c.linked_marker));
        // The first 30000 of the 100000 bytes stand for a copy cut short.
        ASSERT_TRUE(dltest::WriteWholeFile(dst, whole.substr(0, 30000))); // a copy cut short
        if (c.linked_marker)
            ASSERT_EQ(symlink(dir_.Path("outside").c_str(), marker.c_str()), 0);
        else
            ASSERT_TRUE(dltest::WriteWholeFile(marker, "in-place copy"));
        EXPECT_TRUE(TInstallCopy::InPlaceCopyUnfinished(N(dst)));
        EXPECT_TRUE(Copy(src, dst, c.with_temp)) << err_;
        EXPECT_EQ(dltest::ReadWholeFile(dst), whole);
        struct stat st;
        EXPECT_NE(lstat(marker.c_str(), &st), 0);
        EXPECT_FALSE(TInstallCopy::InPlaceCopyUnfinished(N(dst)));
        EXPECT_EQ(dltest::ReadWholeFile(dir_.Path("outside")), "outside");
    }
    // A stopped in-place copy: the partial file goes, and its marker with it.
    TMonitorProc monitor;
    // Cancelled before the copy starts, so the in-place copy of g.bin stops, and neither g.bin nor
    // its marker may remain.
    monitor.Cancelar();
    EXPECT_FALSE(Copy(src, vol.path() + "/maps/g.bin", false, &monitor));
    struct stat st;
    EXPECT_NE(lstat((vol.path() + "/maps/g.bin").c_str(), &st), 0);
    EXPECT_NE(lstat((vol.path() + "/maps/.g.bin.incomplete").c_str(), &st), 0);
}

TEST_F(CopyBlockTest, VolumeGoneFails) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 2);
    const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/maps/f.bin";
    ASSERT_TRUE(dltest::WriteWholeFile(src, Pattern(10000, 'a')));
    ASSERT_TRUE(dltest::MakeDirs(vol.path() + "/maps"));
    ASSERT_TRUE(vol.Unmount()) << vol.error();
    EXPECT_FALSE(Copy(src, dst, true));
    // Any non-zero code passes here; the exact code is not checked.
    EXPECT_NE(downloader_errorCode(), kNoErrorCode);
}

TEST_F(CopyBlockTest, StopRequestMeansNoPauseNoSecondAttemptNoCode) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 2);
    const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/f.bin";
    ASSERT_TRUE(dltest::WriteWholeFile(src, Pattern(10000, 'a')));
    ASSERT_TRUE(vol.RemountReadOnly()) << vol.error();
    TMonitorProc monitor;
    // A monitor stopped in advance on a read-only volume: the copy fails without any pause,
    // without setting an error code, and without logging the retry's line "3".
    monitor.Cancelar();
    EXPECT_FALSE(Copy(src, dst, false, &monitor));
    EXPECT_EQ(clock_.SleepCount(), 0);
    EXPECT_EQ(downloader_errorCode(), kNoErrorCode);
    EXPECT_FALSE(Logged("TManagerComm::CopyBlock() 3 ")) << Log();
}

TEST_F(CopyBlockTest, MissingSourceFolderSourceAndExistingDestinationWithoutOverwrite) {
    const std::string dst = dir_.Path("dev/f.bin");
    // No source: the user's text names it, and the copy is recorded as failed.
    EXPECT_FALSE(Copy(dir_.Path("none.bin"), dst, true));
    // A missing source fails at once, with no pause, and err_ names the source.
    EXPECT_EQ(err_, "Cancel Transferring file: " + dir_.Path("none.bin"));
    EXPECT_EQ(downloader_errorCode(), 73129);
    EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 6 . Source file no exists . src=" + dir_.Path("none.bin")));
    EXPECT_EQ(clock_.SleepCount(), 0);
    ResetErrorFlags();

    // A folder: only its counterpart is made.
    ASSERT_TRUE(dir_.Mkdir("srcdir/sub"));
    ASSERT_TRUE(dir_.Write("srcdir/sub/x.txt", "x"));
    // Copying a folder makes only dev/sub; its x.txt is not copied.
    EXPECT_TRUE(Copy(dir_.Path("srcdir/sub"), dir_.Path("dev/sub"), true));
    EXPECT_TRUE(dir_.Exists("dev/sub"));
    EXPECT_FALSE(dir_.Exists("dev/sub/x.txt"));

    // An existing destination without overwrite stays as it is.
    ASSERT_TRUE(dir_.Write("a.bin", "new content"));
    ASSERT_TRUE(dir_.Write("dev/f.bin", "old"));
    // With overwrite false an existing destination counts as success. The log shows sizeSrc=11
    // ("new content") against sizeDest=3 ("old").
    EXPECT_TRUE(Copy(dir_.Path("a.bin"), dst, true, nullptr, false));
    EXPECT_EQ(dir_.Read("dev/f.bin"), "old");
    EXPECT_TRUE(
        Logged(". Result ok=1 . src=" + dir_.Path("a.bin") + " . dest=" + dst + " . sizeSrc=11 . sizeDest=3"))
        << Log();
    EXPECT_EQ(downloader_errorCode(), kNoErrorCode);
}

TEST_F(CopyBlockTest, ReadOnlyDestinationFileIsLoggedAndRefused) {
    ASSERT_TRUE(dir_.Write("a.bin", "new content"));
    ASSERT_TRUE(dir_.Write("dev/f.bin", "old"));
    // Mode 0400 makes the destination read-only; the copy logs that the attribute could not be
    // changed and fails with 73129.
    ASSERT_EQ(chmod(dir_.Path("dev/f.bin").c_str(), 0400), 0);
    EXPECT_FALSE(Copy(dir_.Path("a.bin"), dir_.Path("dev/f.bin"), false));
    EXPECT_EQ(dir_.Read("dev/f.bin"), "old");
    EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 0 . File Read Only . dest=" + dir_.Path("dev/f.bin")));
    EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 01 . Read Only Attribute cannot be changed"));
    EXPECT_EQ(downloader_errorCode(), 73129);
}

TEST_F(CopyBlockTest, SessionObjectForwardsOnceRegistered) {
    ASSERT_TRUE(dir_.Write("a.bin", "abc"));
    TStringErr_i err;
    // With the handler cleared, comm_.CopyBlock returns false and writes nothing. After
    // TInstallCopy::Registra it forwards to the real copy, and the handler is cleared again at the
    // end.
    TManagerComm::SetCopyBlockHandler(nullptr);
    EXPECT_FALSE(comm_.CopyBlock(N(dir_.Path("a.bin")), N(dir_.Path("b.bin")), err, true, nullptr, true));
    EXPECT_FALSE(dir_.Exists("b.bin"));
    TInstallCopy::Registra();
    err.Vacia();
    EXPECT_TRUE(comm_.CopyBlock(N(dir_.Path("a.bin")), N(dir_.Path("b.bin")), err, true, nullptr, true));
    EXPECT_EQ(dir_.Read("b.bin"), "abc");
    TManagerComm::SetCopyBlockHandler(nullptr);
}

// Matching observed here: "speed*.txt" removes speedcams.txt and speed.TXT but not Speed1.txt or
// sub/speedy.txt. "*.bak" removes a.bak and b.BAK but not c.bak.txt, and "*.*" also removes
// readme, which has no dot.
TEST(DeleteFilesWildCards, DeletesByPrefixAndExtension) {
    dltest::TempDir dir;
    auto fill = [&] {
        for (const char* f :
             {"speedcams.txt", "speed.TXT", "Speed1.txt", "a.bak", "b.BAK", "c.bak.txt", "readme"})
            ASSERT_TRUE(dir.Write(std::string("folder/") + f, "x"));
        ASSERT_TRUE(dir.Mkdir("folder/empty.d"));
        ASSERT_TRUE(dir.Write("folder/full.d/keep.txt", "x"));
        ASSERT_TRUE(dir.Write("folder/sub/speedy.txt", "x"));
    };
    auto left = [&] {
        std::vector<std::string> out;
        const std::string base = dir.Path("folder/");
        for (const auto& e : std::filesystem::recursive_directory_iterator(base))
            out.push_back(e.path().string().substr(base.size()));
        std::sort(out.begin(), out.end());
        return out;
    };
    fill();
    EXPECT_TRUE(TQuillUtils::Delete_Files_WildCards(N(dir.Path("folder/speed*.txt"))));
    EXPECT_EQ(left(),
              (std::vector<std::string>{"Speed1.txt", "a.bak", "b.BAK", "c.bak.txt", "empty.d", "full.d",
                                        "full.d/keep.txt", "readme", "sub", "sub/speedy.txt"}));
    EXPECT_TRUE(TQuillUtils::Delete_Files_WildCards(N(dir.Path("folder/*.bak"))));
    EXPECT_EQ(left(), (std::vector<std::string>{"Speed1.txt", "c.bak.txt", "empty.d", "full.d",
                                                "full.d/keep.txt", "readme", "sub", "sub/speedy.txt"}));
    // A name with no wildcard returns false and leaves the file in place.
    EXPECT_FALSE(TQuillUtils::Delete_Files_WildCards(N(dir.Path("folder/readme"))));
    EXPECT_TRUE(dir.Exists("folder/readme"));
    // "*.*": every entry; a folder with content cannot go, so the result is false.
    EXPECT_FALSE(TQuillUtils::Delete_Files_WildCards(N(dir.Path("folder/*.*"))));
    EXPECT_EQ(left(), (std::vector<std::string>{"full.d", "full.d/keep.txt", "sub", "sub/speedy.txt"}));
}

namespace {

// A device reached over the network, in process: "FTP1:/x" is the file root + "/x", and the
// device answers the space request for kb KB as its switch says.
class FakeWifiDevice : public TSistemaFitxITV {
public:
    // Registered for its whole lifetime, so names beginning "FTP1:" go to this object only while
    // it exists.
    explicit FakeWifiDevice(std::string root) : root_(std::move(root)) { TFicheroITV::RegistraSistema(this); }
    ~FakeWifiDevice() override { TFicheroITV::DesregistraSistema(this); }

    bool allow = true; // the device's answer to every space request
    std::vector<int64_t> asked;

    // Drops the 5 characters of "FTP1:", so "FTP1:/maps/f.bin" becomes root_ + "/maps/f.bin".
    std::string Local(const TStringNomFitx& name) const { return root_ + (name.c_str() + 5); }
    bool Smell(const TStringNomFitx& name, int) override { return name.StartsWith("FTP1:"); }
    TFicheroITV_Base* NuevoBackend(const TStringNomFitx&) override { return nullptr; }
    bool EsConectable() override { return true; }
    bool Verifica_Existencia_Archivo(const TStringNomFitx& name) override {
        return TFitxUtils::Verifica_Existencia_Archivo(N(Local(name)));
    }
    bool Verifica_Existencia_Carpeta(const TStringNomFitx& name) override {
        return TFitxUtils::Verifica_Existencia_Carpeta(N(Local(name)));
    }
    int64_t FileSize(const TStringNomFitx& name) override {
        return Verifica_Existencia_Archivo(name) ? TFitxUtils::FileSize(N(Local(name))) : -1;
    }
    bool Delete_File(const TStringNomFitx& name, TStringErr& err) override {
        return TFitxUtils::Delete_File(N(Local(name)), &err);
    }
    bool Crea_Carpeta(const TStringNomFitx& name, TStringErr& err) override {
        return TFitxUtils::Crea_Carpeta(N(Local(name)), false, &err);
    }
    // Records each KB request so tests can check what was asked, then answers with allow.
    bool Allow_Disk_Space(const TStringNomFitx&, int64_t kb) override {
        asked.push_back(kb);
        return allow;
    }
    bool Envia_Archivo(const TStringNomFitx& local, const TStringNomFitx& name, TStringErr& err,
                       TMonitorProc* monitor) override {
        return TFitxUtils::Copy(local, N(Local(name)), err, true, monitor, false);
    }

private:
    std::string root_;
};

} // namespace

TEST_F(CopyBlockTest, WifiDeviceVerdictDecides) {
    ASSERT_TRUE(dir_.Mkdir("phone/maps"));
    FakeWifiDevice device(dir_.Path("phone"));
    const std::string src = dir_.Path("src.bin");
    ASSERT_TRUE(dltest::WriteWholeFile(src, Pattern(100 * 1024, 'a')));
    struct Case {
        const char* what;
        bool allow;
        bool old;
        bool ok;
        int code;
    };
    const Case cases[] = {
        {"allowing, new file", true, false, true, kNoErrorCode},
        {"allowing, old file replaced", true, true, true, kNoErrorCode},
        {"refusing, no file", false, false, false, 73136},
        {"refusing, old file", false, true, false, 73136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetErrorFlags();
        // Clears the previous case's file, so each case starts with exactly the old file it asks
        // for.
        dltest::RemoveTree(dir_.Path("phone/maps/f.bin"));
        if (c.old) {
            ASSERT_TRUE(dir_.Write("phone/maps/f.bin", "old"));
        }
        device.allow = c.allow;
        device.asked.clear();
        bool temp = true;
        DString label;
        // A device name: the room check asks the device once for 100 KB (102400 bytes) and turns
        // the temporary off, whatever the answer.
        EXPECT_EQ(TInstallCopy::IsSpaceForFile(N(src), "FTP1:/maps/f.bin", temp, label), c.allow);
        EXPECT_FALSE(temp) << "no temporary on the device";
        EXPECT_EQ(device.asked, std::vector<int64_t>{100});

        EXPECT_EQ(Copy(src, "FTP1:/maps/f.bin", true), c.ok) << err_;
        if (c.ok) {
            EXPECT_TRUE(
                Logged("TManagerComm::CheckingFileBlock() - 1 . File in FTP device, cannot be checked "
                       "=FTP1:/maps/f.bin"))
                << Log();
        }
        EXPECT_EQ(downloader_errorCode(), c.code);
        const std::string now = dir_.Read("phone/maps/f.bin");
        if (c.ok) {
            EXPECT_EQ(now, Pattern(100 * 1024, 'a'));
        } else {
            // Only inequality is checked: a refusal leaves either no file or "old", never the
            // source's content.
            EXPECT_NE(now, Pattern(100 * 1024, 'a')) << "a refusing device gets no copy";
        }
    }
}

// A medium that stores other bytes than it is given (a bit flipped at the start of every file):
// the copy reads back otherwise at either level, fails after its one retry with the medium text
// and 73129, and leaves no copy that could pass for a good one. Through a temporary the old
// destination stays as it was; written in place it is gone (it was already overwritten).
TEST_F(CopyBlockTest, MediumThatGivesBackOtherBytesFailsTheCopy) {
    ASSERT_TRUE(dir_.Mkdir("lying"));
    dltest::LyingVolume vol(dir_.Path("card"), dir_.Path("lying"));
    if (!vol.skip().empty()) GTEST_SKIP() << vol.skip();
    ASSERT_TRUE(vol.ok()) << vol.error();
    // integrity_type is global; it is set for each copy and restored right after it, before any
    // ASSERT can end the test early.
    const int level = integrity_type;
    const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/f.bin";
    const std::string data = Pattern(200 * 1024, 'm');
    ASSERT_TRUE(dltest::WriteWholeFile(src, data));
    struct Case {
        int level;
        bool temp;
        const char* check;
    };
    // Level 2 is expected to log the check as "spot" and level 0 as "full"; each is tried with a
    // temporary and in place.
    for (const Case& c : {Case{2, true, "spot"}, Case{2, false, "spot"}, Case{0, true, "full"},
                          Case{0, false, "full"}}) {
        SCOPED_TRACE(std::string("level ") + std::to_string(c.level) + (c.temp ? " temporary" : " in place"));
        ResetErrorFlags();
        // Honesty is switched off while the old map is written, so that file is stored as given.
        ASSERT_TRUE(vol.Lie("off"));
        ASSERT_TRUE(dltest::WriteWholeFile(dst, "the old map"));
        ASSERT_TRUE(vol.Lie("flip=0"));
        integrity_type = c.level;
        const int sleeps = clock_.SleepCount();
        EXPECT_FALSE(Copy(src, dst, c.temp));
        integrity_type = level;
        // Each failing copy adds exactly one 5000 ms pause: one retry, then failure.
        ASSERT_EQ(clock_.SleepCount(), sleeps + 1) << "one retry after the pause";
        EXPECT_EQ(clock_.Sleeps().back(), 5000);
        EXPECT_NE(err_.find("may be damaged, or not as large as it claims"), std::string::npos) << err_;
        EXPECT_NE(err_.find(dst), std::string::npos) << err_;
        EXPECT_EQ(downloader_errorCode(), 73129);
        EXPECT_TRUE(Logged("TManagerComm::CopyBlock() 9 . Medium gave back other data . check=" +
                           std::string(c.check)))
            << Log();
        // Lying is switched off before the state is checked, and it stays off for the honest copy
        // at the end.
        ASSERT_TRUE(vol.Lie("off"));
        struct stat st;
        EXPECT_NE(::stat((dst + ".$$$").c_str(), &st), 0) << "no temporary left";
        if (c.temp)
            EXPECT_EQ(dltest::ReadWholeFile(dst), "the old map");
        else
            EXPECT_NE(::stat(dst.c_str(), &st), 0) << "a copy in place that reads back wrong is removed";
    }
    // The same medium honest again: the copy goes through and reads back.
    ResetErrorFlags();
    EXPECT_TRUE(Copy(src, dst, true)) << err_;
    EXPECT_EQ(dltest::ReadWholeFile(dst), data);
}

// Level 0 compares the whole copy with the hash the installer knows; a known hash that does not
// match what was written (a wrong MD5 from the server) is not trusted alone: the source decides.
TEST_F(CopyBlockTest, FullReadBackWithKnownAndWrongHashes) {
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 8);
    const int level = integrity_type;
    integrity_type = 0;
    const std::string src = dir_.Path("src.bin"), dst = vol.path() + "/f.bin";
    const std::string data = Pattern(1500 * 1024, 'k');
    ASSERT_TRUE(dltest::WriteWholeFile(src, data));
    DString md5;
    ASSERT_TRUE(TFitxUtils::FileMd5(N(src), md5));
    DString lower = md5;
    lower.A_Minusculas();
    // Cases: no known hash, the right MD5, the same in lower case, a wrong MD5, and a CRC with no
    // MD5. Every one must copy and read back, since the source decides when the known hash
    // disagrees.
    for (const char* known : {"", "right", "right lower case", "wrong", "crc only"}) {
        SCOPED_TRACE(known);
        const std::string k = known;
        dltest::RemoveTree(dst);
        // Each known-content scope lives only until the end of its iteration, so no hash carries
        // over to the next case.
        std::unique_ptr<TContenidoConocido> scope;
        if (k == "right") scope = std::make_unique<TContenidoConocido>(N(src), md5);
        if (k == "right lower case") scope = std::make_unique<TContenidoConocido>(N(src), lower);
        if (k == "wrong") scope = std::make_unique<TContenidoConocido>(N(src), DString("0123456789ABCDEF0123456789ABCDEF"));
        if (k == "crc only") scope = std::make_unique<TContenidoConocido>(N(src), DString(), true, 0x12345678u);
        EXPECT_TRUE(Copy(src, dst, true)) << err_;
        EXPECT_TRUE(dltest::ReadWholeFile(dst) == data);
    }
    // A source on the destination's own volume (the file system may copy without the data
    // passing through the program), at both levels.
    const std::string local = vol.path() + "/stage/src.bin", copy = vol.path() + "/g.bin";
    ASSERT_TRUE(dltest::MakeDirs(vol.path() + "/stage"));
    ASSERT_TRUE(dltest::WriteWholeFile(local, data));
    // A source on the same volume: level 0 with a temporary, then level 2 in place, each with the
    // right MD5 known.
    for (int l : {0, 2}) {
        integrity_type = l;
        TContenidoConocido scope(N(local), md5);
        EXPECT_TRUE(Copy(local, copy, l == 0)) << err_;
        EXPECT_TRUE(dltest::ReadWholeFile(copy) == data);
    }
    integrity_type = level;
    // No copy in this test may have logged a read-back mismatch.
    EXPECT_FALSE(Logged("CopyBlock() 9 ")) << Log();
    EXPECT_EQ(downloader_errorCode(), kNoErrorCode);
}
