// Install targets: device rows, targets of the ticked elements, folder checks with their retries
// and codes, free space (local volumes, tmpfs cards, a WiFi device) and size texts.
#include "DeviceFixtures.h"

#include "devices/ListStorageElements.h"
#include "devices/TargetUtils.h"
#include "files/FicheroITV.h"
#include "foundation/Threads.h"
#include "platform/StandardFolders.h"
#include "support/TmpfsVolume.h"

#include <dirent.h>
#include <string>
#include <vector>

using devtest::Has;
using devtest::N;

namespace {

// A WiFi device: claims "FTP1:" names; its root exists while it is connected; folders cannot be
// made; it allows up to limit_kb.
class FakeWifi : public TSistemaFitxITV {
public:
    // Registering in the constructor and unregistering in the destructor ties the claim on "FTP1:"
    // names to this object's scope, so tests created before a FakeWifi see no such device.
    FakeWifi() { TFicheroITV::RegistraSistema(this); }
    ~FakeWifi() override { TFicheroITV::DesregistraSistema(this); }
    // Any name beginning with "FTP1:" is claimed; the int argument is ignored.
    bool Smell(const TStringNomFitx& name, int) override { return name.StartsWith("FTP1:"); }
    // No backend is ever made, so no file can be opened through this device; the tests only check
    // folders and space.
    TFicheroITV_Base* NuevoBackend(const TStringNomFitx&) override { return nullptr; }
    bool EsConectable() override { return true; }
    // Only the exact root "FTP1:/" exists, and only while connected, so "FTP1:/Maps/" is always
    // missing and a folder check must try to create it.
    bool Verifica_Existencia_Carpeta(const TStringNomFitx& name) override {
        return connected && name == "FTP1:/";
    }
    // Creation always fails, which is what turns a check on a connected device into the
    // lost-device error.
    bool Crea_Carpeta(const TStringNomFitx&, TStringErr&) override { return false; }
    // Each request is recorded in order, and the answer is inclusive: with limit_kb 1100, a
    // request of 1100 is allowed and 2200 is refused.
    bool Allow_Disk_Space(const TStringNomFitx&, int64_t kb) override {
        asked.push_back(kb);
        return kb <= limit_kb;
    }
    bool connected = true;
    // With the default of 0, every positive request is refused.
    int64_t limit_kb = 0;
    std::vector<int64_t> asked;
};

// Counts the folder's entries other than "." and ".."; a folder that cannot be opened also gives
// 0, so 0 means empty or unreadable.
int Entries(const std::string& folder) {
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

class Targets : public devtest::DevicesTest {
protected:
    // The fake clock is installed after the base setup so every pause taken by the code under test
    // is recorded in clock_ instead of waited out.
    void SetUp() override {
        DevicesTest::SetUp();
        TScopedClockITV* c = new TScopedClockITV(&clock_);
        scoped_.reset(c);
    }
    void TearDown() override {
        // The scoped clock is dropped before the base teardown, the reverse of SetUp; members are
        // also destroyed in reverse order, so scoped_ never outlives clock_.
        scoped_.reset();
        DevicesTest::TearDown();
    }
    // Rows from the list's elements, with the row of each given element ticked.
    void Tick(const VectorP<TStorageElementBase>& elements, VectorS<TProduct>& rows,
              std::initializer_list<const void*> ticked) {
        TStringErr err;
        // A fatal assertion here returns from Tick only, not from the calling test.
        ASSERT_TRUE(TTargetUtils::GetDevices(elements, rows, err, false)) << err.c_str();
        // Rows are matched by element pointer, not by name, so two rows with the same name can be
        // told apart.
        for (int i = 0; i < rows.Numero(); ++i)
            for (const void* t : ticked)
                if (rows[i].element == t) rows[i].selected = true;
    }
    TFakeClockITV clock_;
    std::unique_ptr<TScopedClockITV> scoped_;
};

} // namespace

TEST_F(Targets, CheckFolderRetriesThenReportsItsCode) {
    ASSERT_TRUE(dir_.Write("volumes/NAV/file.txt", "x"));
    TStringErr err;
    // An existing folder: true at once.
    EXPECT_TRUE(TTargetUtils::CheckFolder("L", N(Vol("NAV/")), err, false));
    // An empty path fails.
    EXPECT_FALSE(TTargetUtils::CheckFolder("L", N(""), err, false));
    // A missing folder is created; with isFile the folder of the file.
    EXPECT_TRUE(TTargetUtils::CheckFolder("L", N(Vol("NAV/Maps/Europe/x.img")), err, true));
    EXPECT_TRUE(dir_.Exists("volumes/NAV/Maps/Europe"));
    // On a mounted volume the three looks follow at once: creating a folder costs no pause.
    EXPECT_TRUE(clock_.Sleeps().empty());
    // The log shows the file path cut to its folder, the root found as NAV/ with existsUnit=1,
    // then the second and third verification tries before the folder is created.
    EXPECT_TRUE(
        Has(Log().c_str(), "L . TManagerUtils_base::CheckFolder() . _path=" + Vol("NAV/Maps/Europe/x.img") +
                               " . _isFile=1 . --> path file passed to path=" + Vol("NAV/Maps/Europe/") +
                               " . isFile=0 . rootPath=" + Vol("NAV/") +
                               " . existsUnit=1 . --- 2nd try Verifica_Existencia_Carpeta() --- . --- 3rd "
                               "try Verifica_Existencia_Carpeta() --- . Folder Created . Folder Verified="))
        << Log();

    // A folder that cannot be made: three looks, three creations 300 and 400 ms apart, then 7310301.
    EXPECT_FALSE(TTargetUtils::CheckFolder("L", N(Vol("NAV/file.txt/sub/")), err, false));
    // Three creation attempts need only two pauses: 300 ms, then 400 ms.
    EXPECT_EQ(clock_.Sleeps(), (std::vector<int>{300, 400}));
    EXPECT_TRUE(Has(err, "Txt.MgrComm.Err.CreatingFolder . " + Vol("NAV/file.txt/sub/")));
    EXPECT_EQ(downloader_errorCode(), 7310301);
    // This is the same text GetCurrentInstallDevice gives for a null device.
    EXPECT_STREQ(downloader_errorDevice().c_str(), "No Linked");
    std::string log = Log();
    EXPECT_TRUE(
        Has(log.c_str(), "L . TManagerUtils_base::CheckFolder() . _path=" + Vol("NAV/file.txt/sub/") +
                             " . _isFile=0 . rootPath=" + Vol("NAV/") +
                             " . existsUnit=1 . --- 2nd try "
                             "Verifica_Existencia_Carpeta() --- . --- 3rd try Verifica_Existencia_Carpeta() "
                             "--- . --- 2nd try Crea_Carpeta() --- . --- 3rd try Crea_Carpeta() ---"))
        << log;
    EXPECT_TRUE(
        Has(log.c_str(), " . Error in folder = " + Vol("NAV/file.txt/sub/") + " . existsUnit=1 . ok=0"));

    // A volume that is not there: 7313401 at once, nothing created.
    ResetErrorFlags();
    EXPECT_FALSE(TTargetUtils::CheckFolder("L", N(Vol("GONE/Maps/")), err, false));
    EXPECT_TRUE(Has(err, "Txt.MgrComm.Err.AccessingUnit . "));
    EXPECT_EQ(downloader_errorCode(), 7313401);
    // The missing unit is caught before any creation, so not even the volume folder appears.
    EXPECT_FALSE(dir_.Exists("volumes/GONE"));
    err.Reported();

    // A WiFi device that went away while its folder was being made: 73126.
    FakeWifi wifi;
    ResetErrorFlags();
    // The root exists, so the unit counts as present, but creation fails, which yields 73126 and
    // the lost-connection text.
    EXPECT_FALSE(TTargetUtils::CheckFolder("L", N("FTP1:/Maps/"), err, false));
    EXPECT_TRUE(Has(err, "Txt.Err.Connection.WPDDevice.Lost . FTP1:/Maps/"));
    EXPECT_EQ(downloader_errorCode(), 73126);
    // Once disconnected, the root itself is missing, giving the same 7313401 as a missing local
    // volume.
    wifi.connected = false;
    ResetErrorFlags();
    EXPECT_FALSE(TTargetUtils::CheckFolder("L", N("FTP1:/Maps/"), err, false));
    EXPECT_EQ(downloader_errorCode(), 7313401);
    err.Reported();
}

TEST_F(Targets, ThePhonesFoldersLieOnItsFtpUnit) {
    TStorageElementOrvane_Pocket phone(nullptr, N(""));
    phone.product = eProductiPhone;
    // The trailing ";" on the maps list is not part of the path GetPathMaps returns.
    phone.maps = "FTP1:/Maps;";
    phone.datas = "FTP1:/Data";
    phone.radars = "FTP1:/Radars";
    TStringNomFitx out;
    EXPECT_TRUE(phone.GetPathData(out, 1));
    EXPECT_STREQ(out.c_str(), "FTP1:/Data");
    EXPECT_TRUE(phone.GetPathRadars(out, 2));
    EXPECT_STREQ(out.c_str(), "FTP1:/Radars");
    EXPECT_TRUE(phone.GetPathMaps(out, 1));
    EXPECT_STREQ(out.c_str(), "FTP1:/Maps");
}

TEST_F(Targets, SpaceWithMarginAndTheWifiVerdict) {
    FakeWifi wifi;
    wifi.limit_kb = 1100;
    auto* ios = new TStorageElementOrvane_Pocket(nullptr, N(""));
    ios->product = eProductiPhone;
    // The targets keep only raw pointers to ios; owner deletes it at the end of the test.
    std::unique_ptr<TStorageElementOrvane_Pocket> owner(ios);
    VectorS<TInstallDevice> targets;
    targets.Anyade().unitFreeSize = 1100;
    targets.Anyade().unitFreeSize = 1099;
    targets.Anyade().device = ios;
    targets.Anyade().device = ios;
    // The callback returns bytes[f] for target f; bytes are cut down to whole KB and then raised
    // by 10%. For example, 1000*1024 + 1023 bytes gives 1000 KB, then 1100 KB; 2000*1024 bytes
    // gives 2200 KB.
    std::vector<int64_t> bytes = {1000 * 1024, 1000 * 1024 + 1023, 1000 * 1024, 2000 * 1024};
    TTargetUtils::CheckInstallationSize(targets, [&](int f) { return bytes[f]; });
    EXPECT_EQ(targets[0].requiredSize, 1100);
    // Free space equal to the requirement (1100 against 1100) counts as enough; 1099 does not.
    EXPECT_TRUE(targets[0].isSpace);
    EXPECT_EQ(targets[1].requiredSize, 1100);
    EXPECT_FALSE(targets[1].isSpace);
    // For the WiFi device, free space is not measured: the device is asked for the required KB,
    // and an allowed request records that amount times 100 as free (1100 becomes 110000), while a
    // refusal records 1.
    EXPECT_EQ(targets[2].unitFreeSize, 1100 * 100); // allowed: the answer times 100
    EXPECT_TRUE(targets[2].isSpace);
    EXPECT_EQ(targets[3].unitFreeSize, 1); // refused
    EXPECT_FALSE(targets[3].isSpace);
    EXPECT_EQ(wifi.asked, (std::vector<int64_t>{1100, 2200}));
    // The log line covers the last request, 2200 KB, which was refused.
    EXPECT_TRUE(Has(Log().c_str(), ". only ftp . sizeProdsKb=2200 . ok=0"));

    int64_t kb = -1;
    // For an FTP path the third argument is the request: when allowed, kb is set to it; over the
    // limit, the call fails with kb 0.
    EXPECT_TRUE(TTargetUtils::Disk_Free(N("FTP1:/Maps/"), kb, 1000));
    EXPECT_EQ(kb, 1000);
    EXPECT_FALSE(TTargetUtils::Disk_Free(N("FTP1:/Maps/"), kb, 1101));
    EXPECT_EQ(kb, 0);
    // A local folder off the volumes measures its own file system; a gone volume nothing.
    EXPECT_TRUE(TTargetUtils::Disk_Free(N(dir_.Path("not/yet/made")), kb, 0));
    EXPECT_GT(kb, 0);
    EXPECT_FALSE(TTargetUtils::Disk_Free(N(Vol("GONE/Maps/")), kb, 0));
    EXPECT_EQ(kb, 0);
}

TEST(SizeText, UnitsAndPaths) {
    // Sizes are in KB and move to the next unit at each multiple of 1024, with two decimals: 1536
    // KB is 1.50Mb, and 2^30 KB is 1.00Tb.
    EXPECT_STREQ(TTargetUtils::SizeToString(1023).c_str(), "1023.00Kb");
    EXPECT_STREQ(TTargetUtils::SizeToString(1024).c_str(), "1.00Mb");
    EXPECT_STREQ(TTargetUtils::SizeToString(1048576).c_str(), "1.00Gb");
    EXPECT_STREQ(TTargetUtils::SizeToString(1536).c_str(), "1.50Mb");
    EXPECT_STREQ(TTargetUtils::SizeToString(int64_t(1) << 30).c_str(), "1.00Tb");
    // All four units are printed for one size: 2048 KB is 2.00 MB and rounds to 0.00 GB.
    EXPECT_STREQ(
        TTargetUtils::ShowSizeTrace("maps", 2048, 2).c_str(),
        "TManagerUtils_base::ShowSizeTrace() . maps --->  . Size KB=2048.00 . Size MB=2.00 . Size GB=0.00 "
        ". Size TB=0.00");
    EXPECT_STREQ(TTargetUtils::GetCurrentInstallDevice(nullptr).c_str(), "No Linked");

    DString list = "/V/A";
    // "/V/A/Maps" is skipped because it lies under "/V/A", which is already listed; the space
    // after the comma is trimmed, and "/V/B" is appended.
    TTargetUtils::AddPathList(list, "/V/A/Maps, /V/B");
    EXPECT_STREQ(list.c_str(), "/V/A,/V/B");
    TTargetUtils::AddPathList(list, "");
    EXPECT_STREQ(list.c_str(), "/V/A,/V/B");
    DString empty;
    // An empty list simply takes the given items.
    TTargetUtils::AddPathList(empty, "/X,/Y");
    EXPECT_STREQ(empty.c_str(), "/X,/Y");
}

TEST_F(Targets, OneOfTwoSameModelDevicesTicked) {
    ASSERT_TRUE(devtest::MakeDevices(
        Vol(), {"--device", "stride2plus:NAVA,devid=A-1", "--device", "stride2plus:NAVB,devid=B-1"}));
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    // Both devices are found, plus one more element at index 0.
    ASSERT_EQ(list.devices.Numero(), 3);
    TStorageElementBase* b = list.devices[2]; // NAVA (walked last)
    VectorS<TProduct> rows;
    Tick(list.devices, rows, {b});
    ASSERT_EQ(rows.Numero(), 3);
    // Both devices share a name, so only pointer matching in Tick ticks just NAVA.
    EXPECT_STREQ(rows[1].name.c_str(), rows[2].name.c_str());
    EXPECT_TRUE(rows[2].isDevice);
    EXPECT_STREQ(rows[2].pathList.c_str(), (Vol("NAVA/Orvane/") + "," + Vol("NAVA/OrvaneData/Maps/") + "," +
                                            Vol("NAVA/OrvaneData/Data/"))
                                               .c_str());
    VectorS<TInstallDevice> targets;
    int64_t kb = -1;
    TStringErr err;
    // The callback supplies the required size, which is passed back through kb unchanged (42).
    ASSERT_TRUE(TTargetUtils::GetDevicesToInstall(list.devices, rows, targets, kb, err, [] {
        return int64_t(42);
    })) << err.c_str();
    // Only the ticked device becomes a target.
    ASSERT_EQ(targets.Numero(), 1);
    EXPECT_EQ(targets[0].device, b);
    EXPECT_EQ(kb, 42);
    EXPECT_STREQ(targets[0].mapsPath.c_str(), Vol("NAVA/OrvaneData/Maps/").c_str());
    EXPECT_STREQ(targets[0].dataPath.c_str(), Vol("NAVA/OrvaneData/Data/").c_str());
    EXPECT_STREQ(targets[0].radarsPath.c_str(), Vol("NAVA/OrvaneData/Radars/").c_str());
    EXPECT_STREQ(targets[0].deviceId.c_str(), "A-1");
    EXPECT_GT(targets[0].unitFreeSize, 0);
    EXPECT_TRUE(
        Has(Log().c_str(), "Verified - path mapas Orvane_Stride2Plus =" + Vol("NAVA/OrvaneData/Maps/")));
    TTargetUtils::TrazaDevices(rows);
    EXPECT_TRUE(Has(Log().c_str(), "   -  Name=Orvane_Stride2Plus . Version=2.5"));
}

TEST_F(Targets, DesktopInstallWithoutTracksFolder) {
    ASSERT_TRUE(
        dir_.Write("pc/gps.ini", std::string("[Directorios]\r\nMaps2=") + dir_.Path("maps") + "\r\n"));
    ASSERT_TRUE(dir_.Mkdir("maps"));
    VectorP<TStorageElementBase> elements(4, 4, true);
    auto* pc = new TStorageElementOrvane_Quillmap_PC(nullptr);
    pc->path_ini = N(dir_.Path("pc/gps.ini"));
    elements.Anyade(pc);
    VectorS<TProduct> rows;
    Tick(elements, rows, {pc});
    VectorS<TInstallDevice> targets;
    // A stale entry placed before the call checks that a failed choice clears the list.
    targets.Anyade().name = "previous";
    int64_t kb = 0;
    TStringErr err;
    EXPECT_FALSE(TTargetUtils::GetDevicesToInstall(elements, rows, targets, kb, err));
    EXPECT_TRUE(Has(err, "Txt.MgrUtils.Err.DataDevice"));
    err.Reported();
    EXPECT_EQ(downloader_errorCode(), 73104);
    // The earlier targets do not outlive the failed choice (they could name a device left out).
    EXPECT_EQ(targets.Numero(), 0);
}

TEST_F(Targets, CardFreeSpaceOfASizedVolume) {
    // The card is a tmpfs sized 3, and the test is skipped when tmpfs cannot be mounted.
    DL_TMPFS_OR_SKIP(card, Vol("NAVCARD"), 3);
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:STRIDE,card=NAVCARD,devid=S-1"}));
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    auto* s = dynamic_cast<TStorageElementOrvane_Pocket*>(list.devices[1]);
    ASSERT_NE(s, nullptr);
    // Choice 2 sends the install to the card, as the maps path under NAVCARD shows.
    s->unit_choice = 2;
    VectorS<TProduct> rows;
    Tick(list.devices, rows, {s});
    VectorS<TInstallDevice> targets;
    int64_t kb = 0;
    TStringErr err;
    ASSERT_TRUE(TTargetUtils::GetDevicesToInstall(list.devices, rows, targets, kb, err)) << err.c_str();
    ASSERT_EQ(targets.Numero(), 1);
    EXPECT_STREQ(targets[0].mapsPath.c_str(), Vol("NAVCARD/OrvaneData/Maps/").c_str());
    // Free space is bounded by the volume size, 3 × 1024 = 3072 KB, less what the file system
    // takes for itself.
    EXPECT_GT(targets[0].unitFreeSize, 2900);
    EXPECT_LE(targets[0].unitFreeSize, 3072);
}

// A removable volume mounted under a media root is reached through the links folder; once it is
// unmounted, a folder check finds its volume missing and creates nothing.
TEST_F(Targets, MediaVolumeFoundThroughLinksThenGone) {
    // A tmpfs on /run lets the media root under /run/media/<user> be created for the test.
    DL_TMPFS_OR_SKIP(run, "/run", 1);
    const std::string user = Linux_UserName().c_str();
    const std::string media = "/run/media/" + user;
    DL_TMPFS_OR_SKIP(navi, media + "/NAVI", 2);
    ASSERT_TRUE(devtest::MakeDevices(media, {"--device", "stride:NAVI,devid=N-1"}));
    // The override is cleared, and the links folder and media root are set, so the scan reaches
    // NAVI through the links folder rather than the mount point.
    Linux_ClearVolumesRootOverride();
    TStringNomFitx::Set_this_Volumes_Root(dir_.Path("links").c_str());
    TStringNomFitx::Set_this_Media_Roots((media + "/").c_str());

    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    ASSERT_EQ(list.devices.Numero(), 2);
    auto* s = dynamic_cast<TStorageElementOrvane_Pocket*>(list.devices[1]);
    ASSERT_NE(s, nullptr);
    // The maps path found points through links/NAVI, not /run/media.
    EXPECT_STREQ(s->maps.c_str(), dir_.Path("links/NAVI/OrvaneData/Maps/").c_str());

    ASSERT_TRUE(navi.Unmount()) << navi.error();
    TStringErr err;
    EXPECT_FALSE(
        TTargetUtils::CheckFolder("L", N(dir_.Path("links/NAVI/OrvaneData/Maps/Europe/")), err, false));
    err.Reported();
    EXPECT_EQ(downloader_errorCode(), 7313401);
    // With the volume unmounted, nothing was written into the bare mount point.
    EXPECT_EQ(Entries(media + "/NAVI"), 0);
    EXPECT_FALSE(dir_.Exists("links/NAVI"));
}

TEST_F(Targets, DesktopInstallTarget) {
    const std::string home = dir_.Path("home");
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "meadow"}, home));
    VectorP<TStorageElementBase> elements(4, 4, true);
    auto* pc = new TStorageElementOrvane_Quillmap_PC(nullptr);
    pc->path_ini = N(home + "/appdata/QuillmapMeadow/gps.ini");
    pc->SetNombre("Quillmap MEADOW : QuillmapMeadow");
    elements.Anyade(pc);
    VectorS<TProduct> rows;
    Tick(elements, rows, {pc});
    // A desktop element gives a row that is not a device.
    EXPECT_FALSE(rows[0].isDevice);
    VectorS<TInstallDevice> targets;
    int64_t kb = 0;
    TStringErr err;
    // The desktop folder named here is missing, so free space is measured on the home folder.
    setenv("XDG_DESKTOP_DIR", dir_.Path("no-desktop").c_str(), 1); // missing: the home folder is measured
    ASSERT_TRUE(TTargetUtils::GetDevicesToInstall(elements, rows, targets, kb, err)) << err.c_str();
    unsetenv("XDG_DESKTOP_DIR");
    ASSERT_EQ(targets.Numero(), 1);
    EXPECT_TRUE(targets[0].isPCInstallation);
    EXPECT_FALSE(targets[0].isDevice);
    EXPECT_EQ(targets[0].pcInstallation, pc);
    // The maps, tracks, waypoints and routes folders all resolve under home/Documents/Quillmap.
    EXPECT_STREQ(targets[0].mapsPath.c_str(), (home + "/Documents/Quillmap/Maps").c_str());
    EXPECT_STREQ(targets[0].vuelosPath.c_str(), (home + "/Documents/Quillmap/Tracks").c_str());
    EXPECT_STREQ(targets[0].wptsPath.c_str(), (home + "/Documents/Quillmap/Waypoints").c_str());
    EXPECT_STREQ(targets[0].rutasPath.c_str(), (home + "/Documents/Quillmap/Routes").c_str());
    EXPECT_GT(targets[0].unitFreeSize, 0);
    EXPECT_TRUE(Has(Log().c_str(),
                    "TStorageElementOrvane_Quillmap_PC::GetUnitFreeSize . After TFitxUtils::Disk_Free()"));
    EXPECT_TRUE(Has(Log().c_str(), "Verified - path tracks Quillmap MEADOW : QuillmapMeadow =" + home +
                                       "/Documents/Quillmap/Tracks"));
}
