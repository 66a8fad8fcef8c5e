// Installing onto a memory card that lies (the simulator's FUSE volume, tools/lying-volume): a
// card that wraps writes past its real size, flips a bit or drops writes fails its target with
// the medium text, while the other target (an honest tmpfs) is installed. At the default level 2
// the spot-check catches it; at level 0 the whole copy is read back and compared with a hash.
#include "../devices/DeviceFixtures.h"

#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "foundation/Threads.h"
#include "install/InstallCopy.h"
#include "support/ArchiveFixtures.h"
#include "support/LyingVolume.h"
#include "support/TmpfsVolume.h"
#include "transfer/IntegrityFile.h"
#include "window/ManagerUtils_base.h"

#include <sys/stat.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>

using devtest::Has;
using devtest::N;

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Fills n bytes from a Mersenne Twister seeded with seed, so a given (n, seed) yields the same
// bytes on every run and any flipped or dropped byte on the card shows up in the comparisons.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // Only the low 8 bits of each 32-bit draw are kept.
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// One parameter set: switches go to the lying card, level becomes the global integrity_type, and
// card_fails picks which set of expectations the test checks.
struct Row {
    const char* name;
    const char* switches;
    int level;
    bool card_fails;
    const char* check; // the read-back that tells ("spot", "full"), or null
};

// gtest uses this overload to print a Row in failure messages, so a failing case shows its name
// rather than raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

// 8 MiB of maps (a plain file) and a zip whose 300 KiB member goes through the archive steps.
const Row kRows[] = {
    {"Level2_Honest", "size=64M", 2, false, nullptr},
    {"Level0_Honest", "size=64M", 0, false, nullptr},
    {"Level2_Wrap4MiBOf64MiB", "wrap=4M size=64M", 2, true, "spot"},
    {"Level2_FlipInTheLast64KiB", "flip=8380000", 2, true, "spot"},
    {"Level2_DropAfter6MiB", "drop_after=6M", 2, true, "spot"},
    {"Level0_Wrap4MiBOf64MiB", "wrap=4M size=64M", 0, true, "full"},
    {"Level0_FlipInTheMiddle", "flip=5000000", 0, true, "full"},
    {"Level0_DropAfter6MiB", "drop_after=6M", 0, true, "full"},
    {"Level0_FlipInAZipMember", "flip=150000", 0, true, "full"},
};

class LyingCard : public devtest::DevicesTest, public ::testing::WithParamInterface<Row> {
protected:
    // integrity_type is global and the test overwrites it per row, so its value is saved here and
    // put back in TearDown.
    void SetUp() override {
        DevicesTest::SetUp();
        TInstallCopy::Registra();
        end_app = false;
        level_ = integrity_type;
    }
    // utils_ was given comm_.get() through InitGlobals, so it is released before comm_; the clock
    // scope and the volumes go after the objects that used them.
    void TearDown() override {
        integrity_type = level_;
        end_app = false;
        utils_.reset();
        comm_.reset();
        list_.reset();
        scoped_.reset();
        nav_.reset();
        stride_.reset();
        card_.reset();
        DevicesTest::TearDown();
    }

    TFakeClockITV clock_;
    std::unique_ptr<TScopedClockITV> scoped_;
    std::unique_ptr<dltest::LyingVolume> card_;
    std::unique_ptr<dltest::TmpfsVolume> stride_, nav_;
    std::unique_ptr<TListStorageElements> list_;
    std::unique_ptr<TManagerComm> comm_;
    std::unique_ptr<TManagerUtils_base> utils_;
    int level_ = 2;
};

// Sets up two targets, a STRIDE device whose card is the lying NAVCARD volume and an honest NAV2
// tmpfs, then installs one product with a plain file and a zip to both.
TEST_P(LyingCard, TheCardFailsAndTheOtherTargetIsInstalled) {
    const Row& row = GetParam();
    ASSERT_TRUE(dir_.Mkdir("lying"));
    card_ = std::make_unique<dltest::LyingVolume>(Vol("NAVCARD"), dir_.Path("lying"));
    // A non-empty skip() reason skips the case instead of failing it.
    if (!card_->skip().empty()) GTEST_SKIP() << card_->skip();
    ASSERT_TRUE(card_->ok()) << card_->error();
    stride_ = std::make_unique<dltest::TmpfsVolume>(Vol("STRIDE"), 2);
    nav_ = std::make_unique<dltest::TmpfsVolume>(Vol("NAV2"), 24);
    ASSERT_TRUE(stride_->ok() && nav_->ok()) << nav_->error();
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:STRIDE,card=NAVCARD,devid=S-1",
                                             "--device", "stride:NAV2,devid=N-2"}));
    // The lie is switched on only after MakeDevices has written the device files, so those writes
    // are not affected.
    ASSERT_TRUE(card_->Lie(row.switches));
    integrity_type = row.level;

    scoped_ = std::make_unique<TScopedClockITV>(&clock_);
    list_ = std::make_unique<TListStorageElements>(false);
    ASSERT_TRUE(list_->Scan_Th(nullptr));
    const void* card_device = nullptr;
    const void* nav_device = nullptr;
    // Only TStorageElementOrvane_Pocket entries count; the one whose program folder contains
    // STRIDE is the card holder and any other is taken as NAV2.
    for (int i = 0; i < list_->devices.Numero(); i++) {
        auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(list_->devices[i]);
        if (!p) continue;
        if (p->program_folder.Contains("STRIDE")) {
            // The STRIDE device is set up with card=NAVCARD, so this choice routes its install
            // onto the lying volume.
            p->unit_choice = 2; // its card
            card_device = p;
        } else {
            nav_device = p;
        }
    }
    ASSERT_TRUE(card_device && nav_device);
    ASSERT_TRUE(dir_.Mkdir("dl/prodId7"));
    comm_ = std::make_unique<TManagerComm>(N(dir_.Path("dl")));
    utils_ = std::make_unique<TManagerUtils_base>();
    utils_->InitGlobals(comm_.get());
    TStringErr err;
    ASSERT_TRUE(utils_->GetDevices(list_->devices, err)) << err.c_str();
    for (int i = 0; i < utils_->m_devices.Numero(); ++i)
        if (utils_->m_devices[i].element == card_device || utils_->m_devices[i].element == nav_device)
            utils_->m_devices[i].selected = true;
    int64_t kb = 0;
    ASSERT_TRUE(utils_->GetDevicesToInstall(list_->devices, kb, err)) << err.c_str();
    ASSERT_EQ(utils_->m_installdevices.Numero(), 2);
    // The order of m_installdevices is not relied on; whichever entry's maps path names NAVCARD is
    // the card and the other is NAV2.
    const int card = utils_->m_installdevices[0].mapsPath.Contains("NAVCARD") ? 0 : 1;
    ASSERT_TRUE(utils_->m_installdevices[card].mapsPath.Contains("NAVCARD"));
    const int nav = 1 - card;

    // Different seeds keep the map file and the zip member apart, so a mix-up between them would
    // also fail the byte comparisons.
    const std::string maps = RandomBytes(8 * kMiB, 7), member = RandomBytes(300 * 1024, 8);
    ASSERT_TRUE(dir_.Write("dl/prodId7/Europe.map", maps));
    ASSERT_TRUE(dltest::MakeZip(dir_.Path("dl/Extra.zip"), {{"extra.map", member}}));
    TProduct& p = utils_->sesion.products[utils_->sesion.products.Anyade(TProduct())];
    p.id = 7;
    p.name = "Maps";
    for (const std::string& f : {dir_.Path("dl/prodId7/Europe.map"), dir_.Path("dl/Extra.zip")}) {
        TProductLink l;
        l.fileName = TStringNomFitx(f.c_str()).nom_fitx_ext();
        l.name = l.fileName;
        l.url = (std::string("http://x/") + l.fileName.c_str()).c_str();
        l.installPath = "/documents/Maps/";
        // Size and MD5 come from the real files, so the download checks pass and only the card's
        // lies can make the install fail.
        l.size = TFitxUtils::FileSize(N(f));
        TFitxUtils::FileMd5(N(f), l.md5);
        p.links.Anyade(l);
    }

    const bool ok = utils_->DoInstallProducts(err, utils_->CurrentMonitor());
    const std::string log = Log();
    const std::string card_maps = Vol("NAVCARD/OrvaneData/Maps/"), nav_maps = Vol("NAV2/OrvaneData/Maps/");
    // The honest target always gets every byte.
    EXPECT_EQ(dltest::ReadWholeFile(nav_maps + "Europe.map"), maps);
    EXPECT_EQ(dltest::ReadWholeFile(nav_maps + "extra.map"), member);
    EXPECT_TRUE(utils_->m_installdevices[nav].installResult);
    // Honest rows need both targets complete and no "CopyBlock() 9 " line in the log; the early
    // return skips the failure checks.
    if (!row.card_fails) {
        EXPECT_TRUE(ok) << err.c_str();
        EXPECT_TRUE(utils_->m_installdevices[card].installResult);
        EXPECT_EQ(dltest::ReadWholeFile(card_maps + "Europe.map"), maps);
        EXPECT_EQ(dltest::ReadWholeFile(card_maps + "extra.map"), member);
        EXPECT_FALSE(Has(log.c_str(), "CopyBlock() 9 ")) << log;
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(utils_->m_installdevices[card].installResult);
    EXPECT_TRUE(Has(err, "Txt.MgrComm.Err.Copy.MediumMismatch")) << err.c_str();
    // Every collected line names the card's target, none the other one.
    std::istringstream lines(err.c_str());
    std::string line;
    // The leading space makes the suffix test match the whole name as a separate word at the end
    // of each error line, not just its last letters.
    const std::string card_name = std::string(" ") + utils_->m_installdevices[card].name.c_str();
    while (std::getline(lines, line)) {
        // Lines ending in CRLF are trimmed so the suffix comparison still works.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_TRUE(line.size() >= card_name.size() &&
                    line.compare(line.size() - card_name.size(), card_name.size(), card_name) == 0)
            << err.c_str();
    }
    // check is "spot" for level 2 rows and "full" for level 0 rows, so this also shows which
    // read-back caught the lie.
    EXPECT_TRUE(Has(log.c_str(), std::string("Medium gave back other data . check=") + row.check)) << log;
    // What the card gave back wrongly is not left there as if installed.
    const bool member_row = std::string(row.name).find("ZipMember") != std::string::npos;
    const std::string broken = card_maps + (member_row ? "extra.map" : "Europe.map");
    EXPECT_NE(dltest::ReadWholeFile(broken), member_row ? member : maps);
    struct stat st;
    // A failing stat means the damaged file was removed from the card instead of being left there
    // as if installed.
    EXPECT_NE(::stat(broken.c_str(), &st), 0) << broken << " is still on the card";
    err.Reported();
}

// Each case is named after Row::name, so a case shows up as, for example,
// Rows/LyingCard...Level0_DropAfter6MiB.
INSTANTIATE_TEST_SUITE_P(Rows, LyingCard, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
