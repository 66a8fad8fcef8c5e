// Installing products onto real small volumes: a stride2plus installed on its card and a stride,
// both built by tools/make-devices on tmpfs volumes, targets from GetDevicesToInstall, the product
// files staged in the download folder, and a fake clock that acts at known pauses.
#include "../devices/DeviceFixtures.h"

#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "devices/TargetUtils.h"
#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "foundation/InstallSteps.h"
#include "foundation/Threads.h"
#include "install/InstallCopy.h"
#include "install/InstallProduct.h"
#include "protocol/FrameStatistics.h"
#include "support/ArchiveFixtures.h"
#include "support/TmpfsVolume.h"
#include "support/World.h"
#include "transfer/IntegrityFile.h"
#include "transfer/InternetITV.h"
#include "window/ManagerUtils_base.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

using devtest::Has;
using devtest::N;

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    const std::string x = dltest::ReadWholeFile(a), y = dltest::ReadWholeFile(b);
    return !x.empty() && x == y;
}

bool Exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

class Install : public devtest::DevicesTest {
protected:
    void SetUp() override {
        DevicesTest::SetUp();
        TInstallCopy::Registra();
        end_app = false;
    }
    void TearDown() override {
        end_app = false;
        utils_.reset();
        comm_.reset();
        list_.reset();
        scoped_.reset();
        DevicesTest::TearDown();
    }

    // Volumes, devices, scan, session; the stride2plus ("STRIDE") installs on its card.
    // Returns false (after a skip or failure) when the volumes cannot be had.
    void Build(int card_mb = 8, int nav_mb = 8) {
        card_ = std::make_unique<dltest::TmpfsVolume>(Vol("NAVCARD"), card_mb);
        stride_ = std::make_unique<dltest::TmpfsVolume>(Vol("STRIDE"), 2);
        nav_ = std::make_unique<dltest::TmpfsVolume>(Vol("NAV2"), nav_mb);
        if (!card_->ok() && card_->not_permitted()) GTEST_SKIP() << card_->error();
        ASSERT_TRUE(card_->ok() && stride_->ok() && nav_->ok()) << card_->error();
        ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:STRIDE,card=NAVCARD,devid=S-1",
                                                 "--device", "stride:NAV2,devid=N-2"}));
        scoped_ = std::make_unique<TScopedClockITV>(&clock_);
        list_ = std::make_unique<TListStorageElements>(false);
        ASSERT_TRUE(list_->Scan_Th(nullptr));
        for (int i = 0; i < list_->devices.Numero(); i++) {
            auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(list_->devices[i]);
            if (!p) continue;
            if (p->program_folder.Contains("STRIDE")) {
                p->unit_choice = 2;
                s2p_ = p;
            } else {
                str_ = p;
            }
        }
        ASSERT_NE(s2p_, nullptr);
        ASSERT_NE(str_, nullptr);
        ASSERT_TRUE(dir_.Mkdir("dl"));
        comm_ = std::make_unique<TManagerComm>(N(dir_.Path("dl")));
        utils_ = std::make_unique<TManagerUtils_base>();
        utils_->InitGlobals(comm_.get());
    }

    // Targets of the ticked devices (in scan order).
    void Targets(std::initializer_list<const void*> ticked) {
        TStringErr err;
        ASSERT_TRUE(utils_->GetDevices(list_->devices, err)) << err.c_str();
        for (int i = 0; i < utils_->m_devices.Numero(); ++i)
            for (const void* t : ticked)
                if (utils_->m_devices[i].element == t) utils_->m_devices[i].selected = true;
        int64_t kb = 0;
        ASSERT_TRUE(utils_->GetDevicesToInstall(list_->devices, kb, err)) << err.c_str();
        ASSERT_EQ(utils_->m_installdevices.Numero(), (int)ticked.size());
    }
    TInstallDevice& T(int i) { return utils_->m_installdevices[i]; }
    void RetryCase(bool with_bad_path);

    std::string Staging(int id) const { return dir_.Path("dl/prodId" + std::to_string(id)); }

    // A link whose file was written at path (its size and MD5 taken from there).
    static TProductLink Link(const std::string& path, const std::string& install_path,
                             bool optional = false) {
        TProductLink l;
        l.fileName = TStringNomFitx(path.c_str()).nom_fitx_ext();
        l.name = l.fileName;
        l.url = ("http://x/" + std::string(l.fileName.c_str())).c_str();
        l.installPath = install_path.c_str();
        l.optional = optional;
        l.size = TFitxUtils::FileSize(N(path));
        TFitxUtils::FileMd5(N(path), l.md5);
        return l;
    }
    // A plain file staged in the product's folder.
    TProductLink Plain(int id, const std::string& name, const std::string& content,
                       const std::string& install_path, bool optional = false) {
        EXPECT_TRUE(dir_.Write("dl/prodId" + std::to_string(id) + "/" + name, content));
        return Link(Staging(id) + "/" + name, install_path, optional);
    }
    TProduct& AddProduct(int id, const char* name) {
        TProduct& p = utils_->sesion.products[utils_->sesion.products.Anyade(TProduct())];
        p.id = id;
        p.name = name;
        return p;
    }
    bool Run(TStringErr& err) { return utils_->DoInstallProducts(err, utils_->CurrentMonitor()); }

    // The log lines that hold part (shown when a test fails).
    std::string LogLines(const std::string& part) const {
        std::string all = Log(), out;
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(pos, end - pos);
            if (line.find(part) != std::string::npos) out += line + "\n";
            pos = end + 1;
        }
        return out;
    }
    std::string Card(const std::string& rel) const { return Vol("NAVCARD/OrvaneData/" + rel); }
    std::string Nav(const std::string& rel) const { return Vol("NAV2/OrvaneData/" + rel); }

    TFakeClockITV clock_;
    std::unique_ptr<TScopedClockITV> scoped_;
    std::unique_ptr<dltest::TmpfsVolume> card_, stride_, nav_;
    std::unique_ptr<TListStorageElements> list_;
    std::unique_ptr<TManagerComm> comm_;
    std::unique_ptr<TManagerUtils_base> utils_;
    TStorageElementOrvane_Pocket* s2p_ = nullptr;
    TStorageElementOrvane_Pocket* str_ = nullptr;
};

} // namespace

// Two products (a zip with folders and two waypoint names, a tar.gz, plain files, an optional one)
// onto both devices: every file byte for byte where it belongs, and the runner's flag left alone.
TEST_F(Install, EndToEndTwoProductsOntoBothDevices) {
    Build();
    if (IsSkipped()) return;
    Targets({s2p_, str_});
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Europe_2025.zip"), {dltest::Folder("Europe/"),
                                                                  {"Europe/a.img", "AAAA"},
                                                                  {"Europe/sub/b.img", "BBBBBB"},
                                                                  {"a.WPT", "upper waypoint"},
                                                                  {"a.wpt", "lower waypoint"}}));
    ASSERT_TRUE(dltest::MakeTar(dir_.Path("dl/Extra.tar"), {{"extra/c.dat", "tar member"}},
                                dltest::TarFormat::Pax,
                                /*gzip=*/true));
    TProduct& p1 = AddProduct(11, "Maps");
    p1.links.Anyade(Link(dir_.Path("dl/Europe_2025.zip"), "/documents/Maps/"));
    p1.links.Anyade(Link(dir_.Path("dl/Extra.tar"), "/documents/Maps/Extra/"));
    p1.links.Anyade(Plain(11, "notes.dat", "plain data", "/documents/Data/"));
    TProduct& p2 = AddProduct(12, "Cameras");
    p2.links.Anyade(Plain(12, "cams.bin", "speed cameras", "/documents/Radars/"));
    p2.links.Anyade(Plain(12, "extra.img", "optional map", "/documents/Maps/", true));

    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_TRUE(err.IsEmpty()) << err.c_str();
    EXPECT_FALSE(utils_->CurrentMonitor()->fin_.load());
    EXPECT_FALSE(comm_->work_in_progress.load());
    const std::string st11 = Staging(11) + "/";
    // The stride2plus keeps its speed cameras in its own memory.
    EXPECT_STREQ(T(0).radarsPath.c_str(), Vol("STRIDE/OrvaneData/Radars/").c_str());
    ASSERT_TRUE(SameFile(Staging(12) + "/cams.bin", Vol("STRIDE/OrvaneData/Radars/cams.bin")));
    for (const std::string& root : {Card(""), Nav("")}) {
        SCOPED_TRACE(root);
        EXPECT_TRUE(SameFile(st11 + "Europe/a.img", root + "Maps/Europe/a.img"));
        EXPECT_TRUE(SameFile(st11 + "Europe/sub/b.img", root + "Maps/Europe/sub/b.img"));
        EXPECT_TRUE(SameFile(st11 + "a.WPT", root + "Data/a.WPT"));
        EXPECT_FALSE(Exists(root + "Maps/a.WPT"));
        EXPECT_TRUE(SameFile(st11 + "a.wpt", root + "Maps/a.wpt"));
        EXPECT_TRUE(SameFile(st11 + "Extra/extra/c.dat", root + "Maps/Extra/extra/c.dat") ||
                    SameFile(st11 + "extra/c.dat", root + "Maps/Extra/extra/c.dat"));
        EXPECT_TRUE(SameFile(st11 + "notes.dat", root + "Data/notes.dat"));
        EXPECT_TRUE(SameFile(Staging(12) + "/extra.img", root + "Maps/extra.img"));
    }
    EXPECT_TRUE(SameFile(Staging(12) + "/cams.bin", Nav("Radars/cams.bin")));
    EXPECT_TRUE(T(0).installResult);
    EXPECT_TRUE(T(1).installResult);
    // Nothing went to the stride2plus's internal memory.
    EXPECT_FALSE(Exists(Vol("STRIDE/OrvaneData/Maps/Europe")));
}

// Room: a product whose only target is full is reported once and nothing is written; with a
// second target that has room, the product lands there.
TEST_F(Install, TargetsWithoutRoom) {
    Build();
    if (IsSkipped()) return;
    Targets({s2p_, str_});
    TProduct& p = AddProduct(21, "Big");
    p.links.Anyade(Plain(21, "big.img", std::string(4096, 'b'), "/documents/Maps/"));

    struct Case {
        bool second_has_room;
    };
    for (Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.second_has_room);
        ResetErrorFlags();
        for (int i = 0; i < 2; i++) {
            T(i).unitFreeSize = (i == 1 && c.second_has_room) ? 100000 : 1;
            T(i).spaceErrorShown = false;
            T(i).isSpace = true;
            T(i).error.Vacia();
        }
        comm_->auto_report_flag = true;
        TStringErr err;
        const bool ok = Run(err);
        EXPECT_FALSE(ok);
        EXPECT_EQ(downloader_errorCode(), 73113);
        EXPECT_FALSE(comm_->auto_report_flag.load());
        const std::string e = err.c_str();
        // Each full target once, from the first pass.
        size_t n = 0;
        for (size_t at = e.find("1. "); at != std::string::npos; at = e.find("1. ", at + 1))
            ++n;
        EXPECT_EQ(n, c.second_has_room ? 1u : 2u) << e;
        EXPECT_EQ(e.find("2. "), std::string::npos) << e;
        EXPECT_TRUE(Has(err, "1. Txt.MgrComm.Err.Installing.NoSpaceDevice")) << e;
        EXPECT_TRUE(Has(err, std::string(" ") + T(0).name.c_str())) << e;
        EXPECT_FALSE(Exists(Card("Maps/big.img")));
        EXPECT_EQ(Exists(Nav("Maps/big.img")), c.second_has_room);
        EXPECT_EQ(T(1).installResult, c.second_has_room);
        err.Reported();
    }
}

// A link with an unknown install path fails alone: the product's other files are installed, the
// target is false, the code is 73115 and the text names the target.
TEST_F(Install, BadPathFailsOnlyItsLink) {
    Build();
    if (IsSkipped()) return;
    Targets({str_});
    TProduct& p = AddProduct(31, "Mixed");
    p.links.Anyade(Plain(31, "x", "bad", "/documents/Other/x"));
    p.links.Anyade(Plain(31, "good.img", "good", "/documents/Maps/"));
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_EQ(downloader_errorCode(), 73115);
    EXPECT_TRUE(Has(err, "Txt.MgrComm.Err.Products.BadPath")) << err.c_str();
    EXPECT_TRUE(Has(err, T(0).name.c_str()));
    EXPECT_TRUE(SameFile(Staging(31) + "/good.img", Nav("Maps/good.img")));
    EXPECT_FALSE(T(0).installResult);
    err.Reported();
}

// The write decision: an optional file with install-optional off is not written (success); an
// installed file whose overwrite flag is cleared is written again with the overwrite answer; an
// archive already unpacked in staging is not unpacked again.
TEST_F(Install, WriteDecisionsAndStagedArchive) {
    Build();
    if (IsSkipped()) return;
    Targets({str_});
    TProduct& p = AddProduct(41, "Opts");
    p.links.Anyade(Plain(41, "opt.img", "optional", "/documents/Maps/", true));
    TProductLink again = Plain(41, "again.img", "new content", "/documents/Maps/");
    again.overwrite = false; // installed everywhere, as the preparation leaves it
    p.links.Anyade(again);
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Staged.zip"), {{"s.img", "staged member"}}));
    p.links.Anyade(Link(dir_.Path("dl/Staged.zip"), "/documents/Maps/"));
    // Unpacked already: the staged member is what gets installed.
    ASSERT_TRUE(dir_.Write("dl/prodId41/s.img", "staged member"));
    ASSERT_TRUE(dir_.Write("volumes/NAV2/OrvaneData/Maps/again.img", "old content"));

    comm_->install_optional = false;
    comm_->install_option2 = true;
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_FALSE(Exists(Nav("Maps/opt.img")));
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/again.img")), "new content");
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/s.img")), "staged member");
    EXPECT_TRUE(Has(Log().c_str(), "CheckPackedFilesInstalled() . ok=true"));
    EXPECT_FALSE(Exists(Staging(41) + "/Staged.zip")); // not copied into staging to be unpacked

    // Without the overwrite answer the installed file stays as it is.
    ASSERT_TRUE(dir_.Write("volumes/NAV2/OrvaneData/Maps/again.img", "old content"));
    comm_->install_option2 = false;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/again.img")), "old content");
}

// A year version replaces only other year versions of the same map (with or without "_HD") and is
// written where the old one was.
TEST_F(Install, OlderYearVersionsOnly) {
    Build();
    if (IsSkipped()) return;
    Targets({str_});
    TProduct& p = AddProduct(51, "Years");
    p.links.Anyade(Plain(51, "Europe_HD_2024.map", "new europe", "/documents/Maps/"));
    ASSERT_TRUE(dir_.Write("volumes/NAV2/OrvaneData/Maps/sub/Europe_HD_2023.map", "old europe"));
    ASSERT_TRUE(dir_.Write("volumes/NAV2/OrvaneData/Maps/WestEurope.map", "west"));
    ASSERT_TRUE(dir_.Write("volumes/NAV2/OrvaneData/Maps/Europe_Rail_2023.map", "other map"));
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_FALSE(Exists(Nav("Maps/sub/Europe_HD_2023.map")));
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/sub/Europe_HD_2024.map")), "new europe");
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/WestEurope.map")), "west");
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/Europe_Rail_2023.map")), "other map");
}

// An archive holding '../../x' writes and deletes nothing outside (nor inside) its folders.
TEST_F(Install, HostileMemberTouchesNothing) {
    Build();
    if (IsSkipped()) return;
    Targets({str_});
    // '../../x' from the staging folder is the download folder's sibling "x"; from the install
    // folder it is the volume's "x".
    ASSERT_TRUE(dir_.Write("x", "planted"));
    ASSERT_TRUE(dir_.Write("volumes/NAV2/x", "planted"));
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Evil.zip"), {{"../../x", "evil"}, {"ok.img", "fine"}}));
    TProduct& p = AddProduct(61, "Evil");
    p.links.Anyade(Link(dir_.Path("dl/Evil.zip"), "/documents/Maps/"));
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_EQ(dltest::ReadWholeFile(dir_.Path("x")), "planted");
    EXPECT_EQ(dltest::ReadWholeFile(Vol("NAV2/x")), "planted");
    EXPECT_FALSE(Exists(Nav("Maps/ok.img")));
    EXPECT_FALSE(T(0).installResult);
    EXPECT_NE(downloader_errorCode(), kNoErrorCode);
    err.Reported();
}

// Without a cached archive the product folder's copy serves the first target and moves into the
// cache, where the second target finds it.
TEST_F(Install, ProductFolderArchiveServesEveryTarget) {
    Build();
    if (IsSkipped()) return;
    Targets({s2p_, str_});
    ASSERT_TRUE(dir_.Mkdir("dl/prodId71"));
    ASSERT_TRUE(dltest::MakeZip(Staging(71) + "/Pack.zip", {{"p.img", "packed"}}));
    TProduct& p = AddProduct(71, "Pack");
    p.links.Anyade(Link(Staging(71) + "/Pack.zip", "/documents/Maps/"));
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_EQ(dltest::ReadWholeFile(Card("Maps/p.img")), "packed");
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/p.img")), "packed");
    EXPECT_TRUE(T(0).installResult);
    EXPECT_TRUE(T(1).installResult);
}

// Cancelling while the second target's copy waits to be tried again: the first target is done, the
// product counts as installed, and the next product never starts.
TEST_F(Install, CancelDuringSecondTarget) {
    Build();
    if (IsSkipped()) return;
    Targets({s2p_, str_});
    TProduct& p1 = AddProduct(81, "First");
    p1.links.Anyade(Plain(81, "one.img", "one", "/documents/Maps/"));
    p1.links.Anyade(Plain(81, "two.img", "two", "/documents/Maps/"));
    TProduct& p2 = AddProduct(82, "Second");
    p2.links.Anyade(Plain(82, "three.img", "three", "/documents/Maps/"));
    ASSERT_TRUE(nav_->RemountReadOnly()) << nav_->error();
    // The installation runs on its own thread, as under the window; the window thread cancels while
    // the worker waits to try the read-only copy again.
    std::promise<void> reached, cancelled;
    std::shared_future<void> go = cancelled.get_future().share();
    int waits = 0;
    clock_.OnSleep([&](int ms) {
        if (ms != 5000) return;
        if (++waits == 1) reached.set_value();
        go.wait();
    });
    TStringErr err;
    bool ok = false;
    std::thread worker([&] { ok = Run(err); });
    reached.get_future().wait();
    EXPECT_TRUE(comm_->work_in_progress.load());
    EXPECT_STREQ(TTargetUtils::GetCurrentInstallDevice(comm_.get()).c_str(), T(1).name.c_str());
    utils_->MonitorCancel();
    comm_->stop_flag = true;
    end_app = true;
    cancelled.set_value();
    worker.join();
    EXPECT_TRUE(ok) << err.c_str();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(dltest::ReadWholeFile(Card("Maps/one.img")), "one");
    EXPECT_EQ(dltest::ReadWholeFile(Card("Maps/two.img")), "two");
    EXPECT_TRUE(T(0).installResult);
    EXPECT_FALSE(Exists(Card("Maps/three.img")));
    EXPECT_FALSE(Has(Log().c_str(), "Product Name=Second"));
    EXPECT_TRUE(Has(Log().c_str(), "Fin . 2. end_app=true"));
    EXPECT_FALSE(comm_->work_in_progress.load());
    err.Reported();
}

// A copy that fails on a read-only volume is tried again at the end; the volume that went away
// meanwhile fails that target alone.
TEST_F(Install, ReadOnlyTargetGoneAtTheRetry) {
    Build();
    if (IsSkipped()) return;
    Targets({s2p_, str_});
    TProduct& p = AddProduct(91, "Solo");
    p.links.Anyade(Plain(91, "solo.img", "solo", "/documents/Maps/"));
    ASSERT_TRUE(card_->RemountReadOnly()) << card_->error();
    bool gone = false;
    clock_.OnSleep([&](int ms) {
        if (ms == 5000 && !gone) gone = card_->Unmount() && ::rmdir(Vol("NAVCARD").c_str()) == 0;
    });
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_TRUE(gone);
    EXPECT_FALSE(T(0).installResult);
    EXPECT_TRUE(T(1).installResult);
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/solo.img")), "solo");
    EXPECT_TRUE(Has(err, T(0).name.c_str())) << err.c_str();
    EXPECT_FALSE(Has(err, std::string(T(1).name.c_str()) + "\r\n")) << err.c_str();
    err.Reported();
}

// No room for an archive member (small zip, large member) until the filler goes at the retry
// pause: the retry copies it and verifies it. A failure with no retry entry (a bad install path)
// survives the retry pass.
void Install::RetryCase(bool with_bad_path) {
    Build(8, 1);
    if (IsSkipped()) return;
    Targets({str_});
    TProduct& p = AddProduct(95, "Retry");
    if (with_bad_path) p.links.Anyade(Plain(95, "bad", "x", "/documents/Other/bad"));
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Big.zip"), {{"big.img", std::string(300 * 1024, 'f')}}));
    p.links.Anyade(Link(dir_.Path("dl/Big.zip"), "/documents/Maps/"));
    ASSERT_TRUE(dltest::FillVolume(Vol("NAV2"), 100 * 1024));
    T(0).unitFreeSize = 100000; // as measured before the filler
    clock_.OnSleep([&](int ms) {
        if (ms == 7000) ::unlink(Vol("NAV2/filler").c_str());
    });
    TStringErr err;
    EXPECT_EQ(Run(err), !with_bad_path) << err.c_str();
    EXPECT_TRUE(Has(Log().c_str(), "Retry for file error ok."));
    EXPECT_TRUE(SameFile(Staging(95) + "/big.img", Nav("Maps/big.img")));
    EXPECT_EQ(Has(err, "Txt.MgrComm.Err.Products.BadPath"), with_bad_path) << err.c_str();
    EXPECT_EQ(T(0).installResult, !with_bad_path);
    EXPECT_EQ(comm_->num_retries.load(), 1);
    err.Reported();
}

TEST_F(Install, NoRoomMidCopyRetriedAndVerified) {
    RetryCase(false);
}

TEST_F(Install, RetryPassKeepsFailuresWithoutRetryEntry) {
    RetryCase(true);
}

// Still no room at the retry: the target fails and the text says why, not only the device's name.
TEST_F(Install, AFailedRetryOfACopySaysWhy) {
    Build(8, 1);
    if (IsSkipped()) return;
    Targets({str_});
    TProduct& p = AddProduct(96, "Full");
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Big.zip"), {{"big.img", std::string(300 * 1024, 'f')}}));
    p.links.Anyade(Link(dir_.Path("dl/Big.zip"), "/documents/Maps/"));
    ASSERT_TRUE(dltest::FillVolume(Vol("NAV2"), 100 * 1024));
    T(0).unitFreeSize = 100000; // as measured before the filler
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_TRUE(Has(Log().c_str(), "Retry for file error failed."));
    EXPECT_TRUE(Has(err, "Txt.MgrComm.Err.Installing.NoSpaceDevice")) << err.c_str();
    EXPECT_TRUE(Has(err, T(0).name.c_str())) << err.c_str();
    EXPECT_FALSE(T(0).installResult);
    EXPECT_FALSE(Exists(Nav("Maps/big.img")));
    err.Reported();
}

// The preparation deletes nothing and starts afresh: a file already on A is still brought to B.
TEST_F(Install, PreparationForAThenAPlusB) {
    Build();
    if (IsSkipped()) return;
    TProduct& p = AddProduct(99, "Prep");
    p.links.Anyade(Plain(99, "prep.img", "prepared", "/documents/Maps/"));
    p.links.Anyade(Plain(99, "optional.img", "opt", "/documents/Maps/", true));
    ASSERT_TRUE(dir_.Write("volumes/NAVCARD/OrvaneData/Maps/prep.img", "prepared"));
    ASSERT_TRUE(dir_.Write("volumes/NAVCARD/OrvaneData/Maps/optional.img", "stale"));
    ASSERT_TRUE(dir_.Write("volumes/STRIDE/OrvaneData/Maps/optional.img", "stale internal"));
    Targets({s2p_});
    EXPECT_FALSE(utils_->Products()[0].links[0].overwrite); // installed on every chosen target
    EXPECT_TRUE(utils_->IsAnyInstalled()); // so the window asks whether to install it again
    EXPECT_EQ(dltest::ReadWholeFile(Card("Maps/optional.img")), "stale");

    utils_->m_devices.Vacia();
    Targets({s2p_, str_});
    EXPECT_TRUE(utils_->Products()[0].links[0].overwrite);
    EXPECT_FALSE(utils_->IsAnyInstalled());
    EXPECT_EQ(dltest::ReadWholeFile(Vol("STRIDE/OrvaneData/Maps/optional.img")), "stale internal");
    EXPECT_EQ(dltest::ReadWholeFile(Card("Maps/optional.img")), "stale");
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_EQ(dltest::ReadWholeFile(Nav("Maps/prep.img")), "prepared");
    EXPECT_EQ(dltest::ReadWholeFile(Card("Maps/optional.img")), "opt");
    // The stale copy in the unit not installed to goes only now that the file is written.
    EXPECT_FALSE(Exists(Vol("STRIDE/OrvaneData/Maps/optional.img")));
}

// A file left by an in-place copy that was cut short (its marker beside it) is not installed,
// whatever its size says: the preparation leaves it to be written, even when the user would not
// reinstall, and the marker goes only once the file is whole again.
TEST_F(Install, AnUnfinishedInPlaceCopyIsNotInstalled) {
    Build();
    if (IsSkipped()) return;
    TProduct& p = AddProduct(98, "Cut");
    p.links.Anyade(Plain(98, "cut.img", "whole content", "/documents/Maps/"));
    // The size of the product's file, other bytes: a size check alone takes it as installed.
    ASSERT_TRUE(dir_.Write("volumes/NAVCARD/OrvaneData/Maps/cut.img", "WHOLE CONTENT"));
    Targets({s2p_});
    EXPECT_FALSE(utils_->Products()[0].links[0].overwrite);

    ASSERT_TRUE(dir_.Write("volumes/NAVCARD/OrvaneData/Maps/.cut.img.incomplete", "in-place copy of cut.img"));
    utils_->m_devices.Vacia();
    Targets({s2p_});
    EXPECT_TRUE(utils_->Products()[0].links[0].overwrite);
    EXPECT_FALSE(utils_->IsAnyInstalled()); // nothing to ask: it is written again
    EXPECT_TRUE(Exists(Card("Maps/.cut.img.incomplete"))); // the preparation writes nothing
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_EQ(dltest::ReadWholeFile(Card("Maps/cut.img")), "whole content");
    EXPECT_FALSE(Exists(Card("Maps/.cut.img.incomplete")));
}

namespace {

// Every entry under root by relative path: a file's bytes, or "<dir>" for a folder.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? std::string("<dir>") : dltest::ReadWholeFile(e.path().string());
    }
    return out;
}

std::string Md5File(const std::string& path) {
    DString md5;
    TFitxUtils::FileMd5(N(path), md5);
    return md5.c_str();
}

} // namespace

// The same two products, this time fetched from the simulated file server by the real download
// manager: every file on both devices equals what the server serves, the waypoint file whose
// name is in capitals goes to the data folder, and nothing else on the three volumes changes.
TEST_F(Install, EndToEndServedBySimulator) {
    Build();
    if (IsSkipped()) return;
    Targets({s2p_, str_});

    dltest::TempDir served("dlserved");
    const std::string zip = served.Path("Europe_2025.zip"), tgz = served.Path("Extra.tar.gz");
    ASSERT_TRUE(dltest::MakeZip(zip, {dltest::Folder("Europe/"),
                                      dltest::Generated("Europe/a.img", 70000, 'e'),
                                      dltest::Stored("Europe/sub/b.img", "BBBBBB"),
                                      {"a.WPT", "upper waypoint"},
                                      {"a.wpt", "lower waypoint"}}));
    ASSERT_TRUE(dltest::MakeTar(tgz, {dltest::Generated("extra/c.dat", 30000, 't')}, dltest::TarFormat::Pax,
                                /*gzip=*/true));
    ASSERT_TRUE(served.Write("scenario.json", "{\"files\": {\"/dl/Europe_2025.zip\": {\"file\": \"" + zip +
                                                  "\"}, \"/dl/Extra.tar.gz\": {\"file\": \"" + tgz +
                                                  "\"}}}"));
    dltest::World world({"--scenario", served.Path("scenario.json")});
    ASSERT_TRUE(world.ok()) << world.error();
    const std::string http = world.Get("files_http.url");

    const int saved_level = integrity_type;
    integrity_type = 0;
    TManagerComm::Verifica_Archivo_Olvida();
    struct Restore {
        int level;
        ~Restore() {
            integrity_type = level;
            TManagerComm::Verifica_Archivo_Olvida();
        }
    } restore{saved_level};

    auto link = [&](const std::string& path, const std::string& file, const std::string& local,
                    const std::string& install_path, bool optional = false) {
        TProductLink l;
        l.url = (http + path).c_str();
        l.fileName = file.c_str();
        l.name = file.c_str();
        l.installPath = install_path.c_str();
        l.optional = optional;
        l.size = TFitxUtils::FileSize(N(local));
        l.md5 = Md5File(local).c_str();
        return l;
    };
    // Generated content: the server's bytes, written here only to learn size and MD5.
    std::map<std::string, std::string> gen_bytes;
    auto gen = [&](uint32_t seed, int64_t size, const std::string& file, const std::string& install_path,
                   bool optional = false) {
        gen_bytes[file] = dltest::GeneratedBytes(seed, 0, size);
        EXPECT_TRUE(served.Write("gen_" + file, gen_bytes[file]));
        return link("/gen/" + std::to_string(seed) + "/" + std::to_string(size) + "/" + file, file,
                    served.Path("gen_" + file), install_path, optional);
    };
    TProduct& p1 = AddProduct(11, "Maps");
    p1.links.Anyade(link("/dl/Europe_2025.zip", "Europe_2025.zip", zip, "/documents/Maps/"));
    p1.links.Anyade(link("/dl/Extra.tar.gz", "Extra.tar", tgz, "/documents/Maps/Extra/"));
    p1.links.Anyade(gen(51, 150000, "notes.dat", "/documents/Data/"));
    TProduct& p2 = AddProduct(12, "Cameras");
    p2.links.Anyade(gen(52, 5000, "cams.bin", "/documents/Radars/"));
    p2.links.Anyade(gen(53, 20000, "extra.img", "/documents/Maps/", true));

    const char* const kVolumes[] = {"NAVCARD", "STRIDE", "NAV2"};
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const char* v : kVolumes)
        before[v] = Snapshot(Vol(v));

    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str() << "\n" << LogLines("Err");
    EXPECT_TRUE(err.IsEmpty()) << err.c_str();
    EXPECT_FALSE(utils_->CurrentMonitor()->fin_.load());
    EXPECT_FALSE(comm_->work_in_progress.load());
    EXPECT_TRUE(T(0).installResult);
    EXPECT_TRUE(T(1).installResult);

    // What each volume must have gained, byte for byte as served.
    std::map<std::string, std::string> on_device = {
        {"OrvaneData/Maps/Europe/a.img", dltest::GeneratedContent(70000, 'e')},
        {"OrvaneData/Maps/Europe/sub/b.img", "BBBBBB"},
        {"OrvaneData/Data/a.WPT", "upper waypoint"},
        {"OrvaneData/Maps/a.wpt", "lower waypoint"},
        {"OrvaneData/Maps/Extra/extra/c.dat", dltest::GeneratedContent(30000, 't')},
        {"OrvaneData/Data/notes.dat", gen_bytes["notes.dat"]},
        {"OrvaneData/Maps/extra.img", gen_bytes["extra.img"]},
    };
    std::map<std::string, std::map<std::string, std::string>> expected;
    expected["NAVCARD"] = on_device;
    expected["NAV2"] = on_device;
    expected["NAV2"]["OrvaneData/Radars/cams.bin"] = gen_bytes["cams.bin"];
    // The stride2plus keeps its speed cameras in its own memory.
    expected["STRIDE"]["OrvaneData/Radars/cams.bin"] = gen_bytes["cams.bin"];

    for (const char* v : kVolumes) {
        SCOPED_TRACE(v);
        const auto after = Snapshot(Vol(v));
        for (const auto& [rel, bytes] : expected[v]) {
            auto it = after.find(rel);
            ASSERT_NE(it, after.end()) << rel << " missing";
            EXPECT_TRUE(it->second == bytes) << rel << " differs from what the server serves";
        }
        // Everything that was there is unchanged; everything new is an expected file or a folder
        // on the way to one.
        for (const auto& [rel, bytes] : before[v]) {
            auto it = after.find(rel);
            EXPECT_TRUE(it != after.end() && it->second == bytes) << rel << " changed or vanished";
        }
        for (const auto& [rel, bytes] : after) {
            if (before[v].count(rel) || expected[v].count(rel)) continue;
            bool parent = false;
            if (bytes == "<dir>")
                for (const auto& [want, unused] : expected[v])
                    parent = parent || want.compare(0, rel.size() + 1, rel + "/") == 0;
            EXPECT_TRUE(parent) << rel << " appeared unexpectedly";
        }
    }
    EXPECT_FALSE(Exists(Card("Maps/a.WPT")));
    EXPECT_FALSE(Exists(Nav("Maps/a.WPT")));
}

// ---- When a target counts as installed: the verdict table, at the default level and at level 0 ----

namespace {

namespace fs = std::filesystem;

// The file server of the table: an 8-byte file of 'A's, a zip, and generated content.
struct VerdictWorld {
    dltest::TempDir dir{"verdicts"};
    std::unique_ptr<dltest::World> world;
    std::string http;
    VerdictWorld() {
        dir.Write("a8.dat", "AAAAAAAA");
        dltest::MakeZip(dir.Path("maps.zip"),
                        {dltest::Folder("Sub/"), {"Sub/m.img", "member one"}, {"top.img", "top member"}});
        dir.Write("scenario.json", "{\"files\": {\"/v/a8.dat\": {\"file\": \"" + dir.Path("a8.dat") +
                                       "\"}, \"/v/maps.zip\": {\"file\": \"" + dir.Path("maps.zip") + "\"}}}");
        world = std::make_unique<dltest::World>(std::vector<std::string>{"--scenario", dir.Path("scenario.json")});
        http = world->Get("files_http.url");
    }
};
VerdictWorld* g_verdict_world = nullptr;

// Statistics in use that keep the device-install events.
class KeptInstalls : public TFrameStatistics {
public:
    std::vector<TDeviceInstallData> installs;
    void DeviceInstall(const TDeviceInstallData& data) override { installs.push_back(data); }

protected:
    bool InUse() const override { return true; }
};

class Verdicts : public Install, public ::testing::WithParamInterface<std::tuple<int, int>> {
public:
    struct Row {
        const char* name;
        int card_mb, nav_mb;
        void (Verdicts::*body)();
    };
    static const std::vector<Row>& Rows();

protected:
    static void SetUpTestSuite() {
        if (!g_verdict_world) g_verdict_world = new VerdictWorld();
    }
    static void TearDownTestSuite() {
        delete g_verdict_world;
        g_verdict_world = nullptr;
    }
    void SetUp() override {
        Install::SetUp();
        ASSERT_TRUE(World().ok()) << World().error();
        THttpLimits quick;
        quick.connectSeconds = 5;
        quick.idleSeconds = 1;
        quick.sliceMs = 100;
        TInternetITV::Set_Default_Limits(quick);
        saved_level_ = integrity_type;
        integrity_type = std::get<0>(GetParam());
        TManagerComm::Verifica_Archivo_Olvida();
        ResetErrorFlags();
        SetFrameStatistics(&stats_);
    }
    void TearDown() override {
        SetInstallStepListener(nullptr);
        SetFrameStatistics(nullptr);
        integrity_type = saved_level_;
        TInternetITV::Set_Default_Limits(THttpLimits());
        TManagerComm::Verifica_Archivo_Olvida();
        Install::TearDown();
    }
    static dltest::World& World() { return *g_verdict_world->world; }

    // A link that the file server serves at path with these bytes (its size and MD5 from them).
    TProductLink Served(const std::string& path, const std::string& file, const std::string& bytes,
                        const std::string& install_path, bool optional = false) {
        EXPECT_TRUE(dir_.Write("md5tmp", bytes));
        TProductLink l = Link(dir_.Path("md5tmp"), install_path, optional);
        l.fileName = file.c_str();
        l.name = file.c_str();
        l.url = (g_verdict_world->http + path).c_str();
        return l;
    }
    // A file in the target's maps folder.
    std::string Maps(int target, const std::string& rel) {
        std::string m = T(target).mapsPath.c_str();
        if (!m.empty() && m.back() != '/') m += '/';
        return m + rel;
    }
    size_t Count(const std::string& part) const {
        const std::string all = Log();
        size_t n = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1))
            n++;
        return n;
    }

    void WrongBytesEveryTime();
    void FlippedTwiceThenClean();
    void WrongListMd5StableBytes();
    void CancelAfterFirstLink();
    void FolderFailureOnOneTarget();
    void SecondProductsImp();
    void UpperCaseImpDeclinedOptional();
    void ArchiveInSubFolder();
    void RetryAfterBadPath();
    void InstallAgainSameSizeMembers();

    KeptInstalls stats_;
    int saved_level_ = 2;
};

const std::vector<Verdicts::Row>& Verdicts::Rows() {
    static const std::vector<Row> rows = {
        {"WrongBytesEveryTime", 8, 8, &Verdicts::WrongBytesEveryTime},
        {"FlippedTwiceThenClean", 8, 8, &Verdicts::FlippedTwiceThenClean},
        {"WrongListMd5StableBytes", 8, 8, &Verdicts::WrongListMd5StableBytes},
        {"CancelAfterFirstLink", 8, 8, &Verdicts::CancelAfterFirstLink},
        {"FolderFailureOnOneTarget", 8, 8, &Verdicts::FolderFailureOnOneTarget},
        {"SecondProductsImp", 8, 8, &Verdicts::SecondProductsImp},
        {"UpperCaseImpDeclinedOptional", 8, 8, &Verdicts::UpperCaseImpDeclinedOptional},
        {"ArchiveInSubFolder", 8, 8, &Verdicts::ArchiveInSubFolder},
        {"RetryAfterBadPath", 8, 1, &Verdicts::RetryAfterBadPath},
        {"InstallAgainSameSizeMembers", 8, 8, &Verdicts::InstallAgainSameSizeMembers},
    };
    return rows;
}

// The list's MD5 is that of "AAAAAAAA"; every answer has 8 bytes with one of them flipped, never
// twice the same: no download is accepted, nothing reaches a device.
void Verdicts::WrongBytesEveryTime() {
    Targets({s2p_, str_});
    ASSERT_TRUE(World().Fault("/v/a8.dat", R"({"kind":"corrupt","offset":"random","count":"always"})"));
    TProduct& p = AddProduct(201, "Wrong");
    p.links.Anyade(Served("/v/a8.dat", "a8.dat", "AAAAAAAA", "/documents/Maps/"));
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_TRUE(Has(err, "Txt.MgrComm.Err.VerifyProcess")) << err.c_str();
    for (int t = 0; t < 2; t++) {
        EXPECT_FALSE(Exists(Maps(t, "a8.dat")));
        EXPECT_FALSE(T(t).installResult);
    }
    EXPECT_FALSE(Exists(Staging(201) + "/a8.dat"));
    EXPECT_EQ(Count("TManagerComm::DownloadFiles() 2 . try="), 3u) << LogLines("DownloadFiles");
    for (const auto& d : stats_.installs)
        EXPECT_FALSE(d.ok);
    err.Reported();
}

// One byte flipped at a new offset in each of the first two answers, the third clean: the file
// arrives byte for byte on both devices, and the log shows the tries.
void Verdicts::FlippedTwiceThenClean() {
    Targets({s2p_, str_});
    const std::string path = "/gen/211/40000/flip.dat";
    const std::string bytes = dltest::GeneratedBytes(211, 0, 40000);
    ASSERT_TRUE(World().Fault(path, R"({"kind":"corrupt","offset":"random","count":2})"));
    TProduct& p = AddProduct(211, "Flip");
    p.links.Anyade(Served(path, "flip.dat", bytes, "/documents/Maps/"));
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str() << LogLines("DownloadFiles");
    for (int t = 0; t < 2; t++) {
        EXPECT_TRUE(dltest::ReadWholeFile(Maps(t, "flip.dat")) == bytes);
        EXPECT_TRUE(T(t).installResult);
    }
    EXPECT_EQ(Count("TManagerComm::DownloadFiles() 2 . try="), 3u) << LogLines("DownloadFiles");
    EXPECT_EQ(Count("corrupted and deleted"), 2u) << LogLines("DownloadFiles");
    EXPECT_EQ(Count("two downloads agree"), 0u);
}

// The list's MD5 is wrong and the server sends the same bytes every time: after two downloads
// agree the file is kept, installed, and one log line says so.
void Verdicts::WrongListMd5StableBytes() {
    Targets({s2p_, str_});
    const std::string path = "/gen/212/3000/stable.dat";
    const std::string bytes = dltest::GeneratedBytes(212, 0, 3000);
    TProduct& p = AddProduct(212, "Stable");
    TProductLink l = Served(path, "stable.dat", bytes, "/documents/Maps/");
    l.md5 = "0123456789ABCDEF0123456789ABCDEF";
    p.links.Anyade(l);
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str() << LogLines("DownloadFiles");
    for (int t = 0; t < 2; t++) {
        EXPECT_TRUE(dltest::ReadWholeFile(Maps(t, "stable.dat")) == bytes);
        EXPECT_TRUE(T(t).installResult);
    }
    EXPECT_EQ(Count("TManagerComm::DownloadFiles() 2 . try="), 2u) << LogLines("DownloadFiles");
    EXPECT_EQ(Count("two downloads agree, the list's md5 differs: file kept"), 1u) << LogLines("DownloadFiles");
}

// The window cancels once the first of two links reached the first target: neither target has
// the whole product, so neither counts as installed and no event says success.
void Verdicts::CancelAfterFirstLink() {
    Targets({s2p_, str_});
    TProduct& p = AddProduct(221, "Halfway");
    p.links.Anyade(Plain(221, "one.img", "one", "/documents/Maps/"));
    p.links.Anyade(Plain(221, "two.img", "two", "/documents/Maps/"));
    const DString first = T(0).name;
    SetInstallStepListener([&](EInstallStep step, const DString& file, const DString& device, bool) {
        if (step == EInstallStep::kVerify && file == "one.img" && device == first) {
            utils_->MonitorCancel();
            comm_->stop_flag = true;
            end_app = true;
        }
    });
    TStringErr err;
    Run(err);
    EXPECT_EQ(dltest::ReadWholeFile(Maps(0, "one.img")), "one");
    EXPECT_FALSE(Exists(Maps(0, "two.img")));
    EXPECT_FALSE(Exists(Maps(1, "one.img")));
    EXPECT_FALSE(T(0).installResult);
    EXPECT_FALSE(T(1).installResult);
    for (const auto& d : stats_.installs)
        EXPECT_FALSE(d.ok);
    EXPECT_FALSE(Has(Log().c_str(), "status=1")) << LogLines("status=");
    err.Reported();
}

// The first target's maps folder cannot be made: that target fails, the other gets every product.
void Verdicts::FolderFailureOnOneTarget() {
    Targets({s2p_, str_});
    std::string maps = T(0).mapsPath.c_str();
    while (!maps.empty() && maps.back() == '/')
        maps.pop_back();
    fs::remove_all(maps);
    dltest::WriteWholeFile(maps, "a file where the folder belongs");
    TProduct& p1 = AddProduct(231, "First");
    p1.links.Anyade(Plain(231, "a.img", "first", "/documents/Maps/"));
    TProduct& p2 = AddProduct(232, "Second");
    p2.links.Anyade(Plain(232, "b.img", "second", "/documents/Maps/"));
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_EQ(dltest::ReadWholeFile(Maps(1, "a.img")), "first");
    EXPECT_EQ(dltest::ReadWholeFile(Maps(1, "b.img")), "second");
    EXPECT_TRUE(T(1).installResult);
    EXPECT_FALSE(T(0).installResult);
    EXPECT_TRUE(Has(err, "Txt.Err.Access.Path")) << err.c_str();
    // Only the failed target's text and name.
    EXPECT_EQ(std::string(err.c_str()), std::string(T(0).error.c_str()) + " " + T(0).name.c_str());
    EXPECT_EQ(dltest::ReadWholeFile(maps), "a file where the folder belongs");
    err.Reported();
}

// The run downloads its first ".imp" only: a second product with the same ".imp" gets that copy on
// every target; another ".imp", never downloaded, fails its link with its text.
void Verdicts::SecondProductsImp() {
    Targets({s2p_, str_});
    const std::string path = "/gen/241/500/Base.imp";
    const std::string bytes = dltest::GeneratedBytes(241, 0, 500);
    TProduct& p1 = AddProduct(241, "One");
    p1.links.Anyade(Served(path, "Base.imp", bytes, "/documents/Maps/"));
    TProduct& p2 = AddProduct(242, "Two");
    p2.links.Anyade(Plain(242, "two.img", "two", "/documents/Maps/"));
    p2.links.Anyade(Served(path, "Base.imp", bytes, "/documents/Maps/"));
    TProduct& p3 = AddProduct(243, "Three");
    p3.links.Anyade(Served("/gen/243/300/Other.imp", "Other.imp", dltest::GeneratedBytes(243, 0, 300),
                           "/documents/Maps/"));
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_TRUE(dltest::ReadWholeFile(Staging(242) + "/Base.imp") == bytes);
    for (int t = 0; t < 2; t++) {
        EXPECT_TRUE(dltest::ReadWholeFile(Maps(t, "Base.imp")) == bytes);
        EXPECT_EQ(dltest::ReadWholeFile(Maps(t, "two.img")), "two");
        EXPECT_FALSE(Exists(Maps(t, "Other.imp")));
        EXPECT_FALSE(T(t).installResult);
    }
    EXPECT_TRUE(Has(err, "Txt.MgrComm.Err.DownloadFile")) << err.c_str();
    EXPECT_FALSE(Has(Log().c_str(), "Product Name=Two . ok=0"));
    for (const auto& d : stats_.installs)
        if (d.prod_id == 243) EXPECT_FALSE(d.ok);
    err.Reported();
}

// "Base.IMP", optional, with optional files declined: forced like "Base.imp".
void Verdicts::UpperCaseImpDeclinedOptional() {
    Targets({s2p_, str_});
    comm_->install_optional = false;
    const std::string path = "/gen/251/600/Base.IMP";
    const std::string bytes = dltest::GeneratedBytes(251, 0, 600);
    TProduct& p = AddProduct(251, "Upper");
    p.links.Anyade(Served(path, "Base.IMP", bytes, "/documents/Maps/", true));
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    for (int t = 0; t < 2; t++) {
        EXPECT_TRUE(dltest::ReadWholeFile(Maps(t, "Base.IMP")) == bytes);
        EXPECT_TRUE(T(t).installResult);
    }
}

// An archive whose "File" has a sub-folder: cached under its own name, unpacked beside its copy,
// installed.
void Verdicts::ArchiveInSubFolder() {
    Targets({s2p_, str_});
    const std::string zip = dltest::ReadWholeFile(g_verdict_world->dir.Path("maps.zip"));
    TProduct& p = AddProduct(261, "Sub");
    p.links.Anyade(Served("/v/maps.zip", "sub/maps.zip", zip, "/documents/Maps/"));
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str() << LogLines("Err");
    for (int t = 0; t < 2; t++) {
        EXPECT_EQ(dltest::ReadWholeFile(Maps(t, "Sub/m.img")), "member one");
        EXPECT_EQ(dltest::ReadWholeFile(Maps(t, "top.img")), "top member");
        EXPECT_TRUE(T(t).installResult);
    }
    EXPECT_TRUE(dltest::ReadWholeFile(dir_.Path("dl/maps.zip")) == zip);
    EXPECT_FALSE(Exists(dir_.Path("dl/sub/maps.zip")));
}

// A link with a bad path, then a copy that fails for room and succeeds at the retry: the product
// fails, and the run's error stays the bad path's.
void Verdicts::RetryAfterBadPath() {
    Targets({str_});
    TProduct& p = AddProduct(271, "Retry");
    p.links.Anyade(Plain(271, "bad", "x", "/documents/Other/bad"));
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Big.zip"), {{"big.img", std::string(300 * 1024, 'f')}}));
    p.links.Anyade(Link(dir_.Path("dl/Big.zip"), "/documents/Maps/"));
    ASSERT_TRUE(dltest::FillVolume(Vol("NAV2"), 100 * 1024));
    T(0).unitFreeSize = 100000; // as measured before the filler
    clock_.OnSleep([&](int ms) {
        if (ms == 7000) ::unlink(Vol("NAV2/filler").c_str());
    });
    TStringErr err;
    EXPECT_FALSE(Run(err));
    EXPECT_TRUE(Has(Log().c_str(), "Retry for file error ok."));
    EXPECT_TRUE(SameFile(Staging(271) + "/big.img", Maps(0, "big.img")));
    EXPECT_EQ(downloader_errorCode(), 73115);
    EXPECT_FALSE(T(0).installResult);
    err.Reported();
}

// "Install again": archive members already on the device with the same name and size are copied
// anew.
void Verdicts::InstallAgainSameSizeMembers() {
    Targets({str_});
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Again.zip"), {{"again/m.img", "new!"}}));
    TProduct& p = AddProduct(281, "Again");
    p.links.Anyade(Link(dir_.Path("dl/Again.zip"), "/documents/Maps/"));
    fs::create_directories(Maps(0, "again"));
    dltest::WriteWholeFile(Maps(0, "again/m.img"), "old!");
    comm_->install_option2 = true;
    TStringErr err;
    EXPECT_TRUE(Run(err)) << err.c_str();
    EXPECT_EQ(dltest::ReadWholeFile(Maps(0, "again/m.img")), "new!");
    EXPECT_FALSE(Has(Log().c_str(), "File equal. Not copied"));
    EXPECT_TRUE(T(0).installResult);
}

TEST_P(Verdicts, Row) {
    const Row& row = Rows()[std::get<1>(GetParam())];
    Build(row.card_mb, row.nav_mb);
    if (IsSkipped()) return;
    (this->*row.body)();
}

INSTANTIATE_TEST_SUITE_P(Levels, Verdicts,
                         ::testing::Combine(::testing::Values(2, 0),
                                            ::testing::Range(0, static_cast<int>(Verdicts::Rows().size()))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(Verdicts::Rows()[std::get<1>(info.param)].name) + "_level" +
                                    std::to_string(std::get<0>(info.param));
                         });

} // namespace
