// The device scan over volumes built by tools/make-devices: the code of each layout, the elements
// and their folders, card pairing, cards without device, desktop installs and recovery.
#include "DeviceFixtures.h"

#include "devices/InstallDevice.h"
#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "devices/TargetUtils.h"
#include "foundation/Monitor.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

using devtest::Has;
using devtest::N;

namespace {

// Fixture for the scan tests. It adds a settings reset after each test and a lookup that finds a
// scanned device by the volume of its settings file.
class Scan : public devtest::DevicesTest {
protected:
    void TearDown() override {
        // The settings text is emptied before the base teardown. Without this, the "[Directorios]"
        // or "[StorageElements]" text written by one test would still be read by the next.
        Config.SetText("");
        DevicesTest::TearDown();
    }
    // Walks the list in order and skips every element that does not cast to the pocket type, so
    // desktop elements never match. It returns the first pocket element whose settings file lies
    // on the given volume.
    TStorageElementOrvane_Pocket* Device(TListStorageElements& list, const std::string& volume) {
        for (int i = 0; i < list.devices.Numero(); ++i) {
            auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(list.devices[i]);
            if (p && std::string(p->path_ini.Obten_Unidad().c_str()) == volume) return p;
        }
        // A null result lets tests assert that a volume was not offered as a device, as with LOOSE
        // below.
        return nullptr;
    }
};

} // namespace

TEST_F(Scan, ProbeCodesAndElements) {
    // Each "--device" argument has the form layout:VOLUME followed by comma-separated key=value
    // options. One card, NAVCARD, is paired with STRIDE by devid, and ZCARD is paired with ZENITH.
    ASSERT_TRUE(devtest::MakeDevices(
        Vol(), {"--device", "stride2plus:STRIDE,card=NAVCARD,devid=STR-1", "--device", "summit:SUMMIT",
                "--device", "android:PHONE", "--device", "orvane-zenith-2018:ZENITH,card=ZCARD,devid=Z-1",
                "--device", "recover:REC", "--device", "card-only:LOOSE,devid=LOST-1", "--device",
                "plain:USBDISK", "--device", "stride:SDSTRIDE,unittype=SD CARD"}));
    // Both identities: the "AppData" one at the root comes first.
    ASSERT_TRUE(
        dir_.Write("volumes/BOTH/OrvaneData/RegInfo.ini", "os=Windows\r\nproduct=Stride\r\nunittype=X\r\n"));
    // Written after the fixture tool, so BOTH holds two identity files that name different
    // products and systems. Its expected code of 10 and marker "AppData/RegInfo.ini" show that the
    // root AppData one is taken.
    ASSERT_TRUE(dir_.Write("volumes/BOTH/AppData/RegInfo.ini",
                           "os=Linux\r\nproduct=orvane-spoke-2018\r\nunittype=X\r\n"));

    TListStorageElements list(false);
    // The expected probe code for a volume, and the path (relative to that volume) of the file
    // that identified its layout. An empty marker means the output name stays empty.
    struct Case {
        const char* volume;
        int code;
        const char* marker;
    } cases[] = {
        {"STRIDE", 1, "Orvane/gps.ini"},
        {"NAVCARD", 2, "OrvaneData/RegInfo.ini"},
        {"SUMMIT", 8, "OrvaneData/AppData/RegInfo.ini"},
        {"PHONE", 1, "OrvaneData/RegInfo.ini"},
        {"ZENITH", 10, "AppData/RegInfo.ini"},
        {"ZCARD", 2, "RegInfo.ini"},
        {"REC", 101, "Orvane/gps.ini"},
        {"LOOSE", 2, "OrvaneData/RegInfo.ini"},
        {"USBDISK", 0, "OrvaneData/AppData/temp/RegInfo.ini"},
        {"SDSTRIDE", 0, "OrvaneData/AppData/temp/RegInfo.ini"}, // its internal unit says "SD CARD"
        {"BOTH", 10, "AppData/RegInfo.ini"},
        {"MISSING", 0, ""},
    };
    // Each volume is probed on its own before any full scan, so these codes do not depend on the
    // scan order or on pairing.
    for (const Case& c : cases) {
        TStringNomFitx out;
        // For example, STRIDE gives 1 with its program folder's gps.ini, its card NAVCARD gives 2,
        // ZENITH gives 10, REC gives 101 and a plain disk gives 0. MISSING does not exist and also
        // gives 0.
        EXPECT_EQ(list.SmellDriveGPS(c.volume, out), c.code) << c.volume;
        // For MISSING the marker is empty, so the expected name is "" rather than the volume path
        // followed by "/".
        std::string want = *c.marker ? Vol(c.volume) + "/" + c.marker : "";
        EXPECT_EQ(std::string(out.c_str()), want) << c.volume;
    }

    // The monitor's last text shows that the button handler ran the threaded scan through to its
    // end message.
    TMonitorProc monitor;
    ASSERT_TRUE(list.Click_Command_Comm_Actualizar_Lista_GPS(&monitor));
    EXPECT_TRUE(list.scanned);
    EXPECT_STREQ(monitor.texto.Get().c_str(), "END: TListStorageElements::Scan_Th");

    // Device elements in the order found (volumes walked from the last name to the first).
    std::string names;
    // The names are joined with "|" so that a single comparison checks both which elements exist
    // and their order.
    for (int i = 0; i < list.devices.Numero(); ++i)
        names += std::string(list.devices[i]->Nom__Elemento().c_str()) + "|";
    // The default desktop element takes its parent's name.
    EXPECT_EQ(
        names,
        "Storage Elements|Zenith2|Orvane_Summit|Orvane_Stride2Plus|Orvane_Stride|Orvane_Android|Spoke2|");
    // Only volumes that probed as 0 and exist end up here. REC, LOOSE and the cards are not
    // counted.
    EXPECT_EQ(list.volumes.Numero(), 2); // USBDISK and SDSTRIDE

    TStorageElementOrvane_Pocket* s = Device(list, "STRIDE");
    ASSERT_NE(s, nullptr);
    // Maps and data list the internal folder first, then the paired card's folder, joined by a
    // comma with trailing slashes.
    EXPECT_STREQ(s->maps.c_str(),
                 (Vol("STRIDE/OrvaneData/Maps/") + "," + Vol("NAVCARD/OrvaneData/Maps/")).c_str());
    EXPECT_STREQ(s->datas.c_str(),
                 (Vol("STRIDE/OrvaneData/Data/") + "," + Vol("NAVCARD/OrvaneData/Data/")).c_str());
    // Radars are taken from the internal unit only, even though a card is paired.
    EXPECT_STREQ(s->radars.c_str(), Vol("STRIDE/OrvaneData/Radars/").c_str());
    // The card folder ends in a slash and the internal folder does not; both forms are checked
    // exactly.
    EXPECT_STREQ(s->card_folder.c_str(), Vol("NAVCARD/OrvaneData/").c_str());
    EXPECT_STREQ(s->internal_folder.c_str(), Vol("STRIDE/OrvaneData").c_str());
    EXPECT_STREQ(s->program_folder.c_str(), Vol("STRIDE/Orvane/").c_str());
    // The unit and unit type reported are those of the paired card, not of the device's own
    // volume.
    EXPECT_STREQ(s->unit.c_str(), "NAVCARD");
    EXPECT_STREQ(s->unittype.c_str(), "SD CARD");

    TStorageElementOrvane_Pocket* summit = Device(list, "SUMMIT");
    ASSERT_NE(summit, nullptr);
    // A Summit without a card gets only its internal maps folder.
    EXPECT_STREQ(summit->maps.c_str(), Vol("SUMMIT/OrvaneData/Maps/").c_str());

    TStorageElementOrvane_Pocket* phone = Device(list, "PHONE");
    ASSERT_NE(phone, nullptr);
    // The phone layout yields lower-case "maps" and "radars" folders without trailing slashes,
    // unlike the Stride layout above.
    EXPECT_STREQ(phone->maps.c_str(), Vol("PHONE/OrvaneData/maps").c_str());
    EXPECT_STREQ(phone->datas.c_str(), Vol("PHONE/OrvaneData/Data").c_str());
    EXPECT_STREQ(phone->radars.c_str(), Vol("PHONE/OrvaneData/radars").c_str());

    TStorageElementOrvane_Pocket* z = Device(list, "ZENITH");
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z->maps.c_str(), (Vol("ZENITH/Maps/") + "," + Vol("ZCARD/")).c_str()); // card: its root
    EXPECT_STREQ(z->datas.c_str(), (Vol("ZENITH/Data/") + "," + Vol("ZCARD/Data/")).c_str());
    // For this layout, data is taken from both the device and the card, while radars come only
    // from the card.
    EXPECT_STREQ(z->radars.c_str(), Vol("ZCARD/Radars/").c_str());

    // The damaged device was rebuilt from its temporary folder and then read like any other.
    EXPECT_TRUE(dir_.Exists("volumes/REC/Orvane/gps.ini"));
    // Recovery restored the program folder's files, a language file included, and not only
    // gps.ini.
    EXPECT_TRUE(dir_.Exists("volumes/REC/Orvane/lang/en.txt"));
    ASSERT_NE(Device(list, "REC"), nullptr);
    // After the rebuild the identity reads as an ordinary Stride.
    EXPECT_EQ(Device(list, "REC")->product, eProductStride);

    // The card without its device and without an update description is not offered.
    EXPECT_EQ(Device(list, "LOOSE"), nullptr);
    // The log is read once; the end markers of both scan phases must be in it.
    std::string log = Log();
    EXPECT_TRUE(Has(log.c_str(), "End Scan 1"));
    EXPECT_TRUE(Has(log.c_str(), "End Scan 2"));
    // This is the rejection line written for LOOSE, the card with neither a device nor an update
    // description.
    EXPECT_TRUE(Has(log.c_str(), "Device not valid . origenExiste=0")) << log;

    int n = 0;
    int64_t mask = 0;
    list.GetInfoDevices(n, mask);
    // Seven equals the number of names listed above, the default desktop element included.
    EXPECT_EQ(n, 7);
    // The sum is 10^6 + 10^13 + 10^11 = 10100001000000, the same decimal digits as the logged
    // downloader_typedevices value.
    EXPECT_EQ(mask, 1000000LL + 10000000000000LL + 100000000000LL); // Android, Zenith, Spoke
    EXPECT_TRUE(Has(Log().c_str(), "TManagerUtils_base::GetInfoDevices . downloader_numdevices=7 . "
                                   "downloader_typedevices=10100001000000"));
}

TEST_F(Scan, DesktopInstallsAndTheDesignedLayouts) {
    // Passing home to the tool makes it install "meadow" and "orvane-pc" under home instead of on
    // a volume.
    const std::string home = dir_.Path("home");
    ASSERT_TRUE(
        devtest::MakeDevices(Vol(),
                             {"--device", "stride2plus:STRIDE,card=NAVCARD,devid=STR-1", "--device",
                              "summit:SUMMIT", "--device", "recover:REC", "--device", "card-only:LOOSE",
                              "--device", "plain:USBDISK", "--device", "meadow", "--device", "orvane-pc"},
                             home));
    // Both desktop search roots point into the fixture's home only for the scan, and are unset
    // right after it so later tests do not see them.
    setenv("XDG_DATA_HOME", (home + "/appdata").c_str(), 1);
    Set_Applications_Folder((home + "/apps").c_str());
    TListStorageElements list(true);
    // Scan_Pl runs here without a monitor, and the expected result is true.
    EXPECT_TRUE(list.Scan_Pl(nullptr)); // on a worker, this thread waiting
    Set_Applications_Folder("");
    unsetenv("XDG_DATA_HOME");

    std::string names;
    for (int i = 0; i < list.devices.Numero(); ++i)
        names += std::string(list.devices[i]->Nom__Elemento().c_str()) + "|";
    // The desktop applications come before the devices; REC, LOOSE and USBDISK are not among the
    // elements listed.
    EXPECT_EQ(names, "Quillmap MEADOW : QuillmapMeadow|Orvane : Orvane|Orvane_Summit|Orvane_Stride2Plus|"
                     "Orvane_Stride|");
    // The first element must be the desktop PC type; its version is read from the installed copy
    // as "8.1".
    auto* pc = dynamic_cast<TStorageElementOrvane_Quillmap_PC*>(list.devices[0]);
    ASSERT_NE(pc, nullptr);
    EXPECT_STREQ(pc->version.c_str(), "8.1");
    // Get_Quillmap returns that same first element; Get_iPhone finds nothing because no such
    // install was made.
    EXPECT_EQ(list.Get_Quillmap(), pc);
    EXPECT_EQ(list.Get_iPhone(), nullptr);
    std::string log = Log();
    // The Find_Files markers show that the desktop search ran during this scan.
    for (const char* line :
         {"Begin TFitxUtils::Find_Files", "End TFitxUtils::Find_Files", "End Scan 1", "End Scan 2"})
        EXPECT_TRUE(Has(log.c_str(), line)) << line;
    // The damaged REC device is still rebuilt on this scan path, although it is not among the
    // names above.
    EXPECT_TRUE(dir_.Exists("volumes/REC/Orvane/gps.ini"));
    int n = 0;
    int64_t mask = 0;
    list.GetInfoDevices(n, mask);
    // Five matches the five names above; with none of the Android, Zenith or Spoke kinds present,
    // the mask is only 100.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(mask, 100);
    EXPECT_TRUE(Has(Log().c_str(), "downloader_numdevices=5 . downloader_typedevices=100"));

    // A second scan on the same list replaces every element behind the first desktop application
    // (the desktop "Orvane" install too: it is a device element) and does not look for desktop
    // installs again.
    ASSERT_TRUE(list.Scan_Th(nullptr));
    // Before the rescan there were five elements: the first desktop application is kept, the three
    // devices are found again, and the desktop "Orvane" is not searched for, which leaves four.
    EXPECT_EQ(list.devices.Numero(), 4);
    // The replaced elements are counted as garbage rather than disappearing from the count.
    EXPECT_GT(list.GarbageCount(), 0);
    // Disconnecting the last element removes it from the list, so four becomes three.
    EXPECT_TRUE(list.Click_Command_Popup_Archivo_DisconectDevice(list.devices[3]));
    EXPECT_EQ(list.devices.Numero(), 3);
    // Passing the list itself instead of one of its elements is refused.
    EXPECT_FALSE(list.Click_Command_Popup_Archivo_DisconectDevice(&list));
}

TEST_F(Scan, LastOfTwoCardsWinsAndPairedCardsAreNotOffered) {
    // Both cards carry the devid STR-1, so each of them can pair with STRIDE.
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:STRIDE,card=CARDA,devid=STR-1",
                                             "--device", "card-only:CARDB,devid=STR-1,product=Stride2Plus"}));
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    // Walked from the last volume: CARDB is met first, CARDA last; the last card wins.
    ASSERT_EQ(list.devices.Numero(), 2); // the default desktop element and the device
    TStorageElementOrvane_Pocket* s = Device(list, "STRIDE");
    ASSERT_NE(s, nullptr);
    // CARDA wins even though CARDB was paired first.
    EXPECT_STREQ(s->card_folder.c_str(), Vol("CARDA/OrvaneData/").c_str());
    // None of the losing card's folders remain in the maps list.
    EXPECT_FALSE(Has(s->maps, "CARDB"));
}

TEST_F(Scan, CardWithoutDeviceKeptWithAnUpdateOrWhenAndroid) {
    // The version option gives the loose card something to be updated to, which is why it is kept.
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "card-only:LOOSE,devid=L-1,version=2.5"}));
    // An Android card: its identity at the card's root.
    ASSERT_TRUE(dir_.Write("volumes/DROID/RegInfo.ini", "devid=D-1\r\nos=Android\r\nproduct=Android\r\n"
                                                        "unittype=SD CARD\r\n"));
    // The executable path is moved into the temporary folder, so the update description is looked
    // up under exe/update/Stride beside it.
    TStringNomFitx::Set_this_Path_Exe(dir_.Path("exe/downloader2").c_str());
    // The description's copy entry names the program file; the element later reports that name
    // without its extension.
    ASSERT_TRUE(
        dir_.Write("exe/update/Stride/update.xml",
                   "<update>\r\n\t<copy from=\"\\SD\\Orvane_Stride.exe\" to=\"\\Orvane\"/>\r\n\t</update>"));
    // A link planted where the description goes is replaced, not followed.
    ASSERT_TRUE(dir_.Write("outside.txt", "keep"));
    // A symbolic link to a file outside the volume sits where the scan writes the card's
    // update.xml.
    ASSERT_EQ(symlink(dir_.Path("outside.txt").c_str(), Vol("LOOSE/update.xml").c_str()), 0);
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    TStorageElementOrvane_Pocket* loose = Device(list, "LOOSE");
    ASSERT_NE(loose, nullptr);
    // only_sd marks an element made from a card without its device.
    EXPECT_TRUE(loose->only_sd);
    EXPECT_TRUE(loose->update_pending);
    EXPECT_STREQ(loose->update_program.c_str(), "Orvane_Stride");
    EXPECT_STREQ(loose->datas.c_str(), Vol("LOOSE/OrvaneData/Data").c_str());
    // The link's target is unchanged, so the description was written in place of the link rather
    // than through it.
    EXPECT_EQ(dir_.Read("outside.txt"), "keep");
    EXPECT_TRUE(Has(dltest::ReadWholeFile(Vol("LOOSE/update.xml")).c_str(), "Orvane_Stride.exe"));
    // DROID has no update description and is still kept, because its identity names Android.
    ASSERT_NE(Device(list, "DROID"), nullptr);
    EXPECT_TRUE(Has(Log().c_str(), "Dispositivo en SD . origenExiste=0"));
}

TEST_F(Scan, ConfiguredCardOnlyFolder) {
    // A plain folder outside the volumes, with a Data folder and an identity file but no gps.ini.
    ASSERT_TRUE(dir_.Mkdir("cloud/Data"));
    ASSERT_TRUE(dir_.Write("cloud/RegInfo.ini", "os=Windows\r\nproduct=Stride\r\nunittype=SD CARD\r\n"));
    // The Orvane_Cloud key in "[Directorios]" is the only thing that points the scan at that
    // folder.
    Config.SetText((std::string("[Directorios]\r\nOrvane_Cloud=") + dir_.Path("cloud") + "\r\n").c_str());
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    // Two elements: the default desktop element at index 0 and the configured folder at index 1.
    ASSERT_EQ(list.devices.Numero(), 2);
    auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(list.devices[1]);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->only_sd);
    // The settings path is derived from the configured folder even though no gps.ini was written
    // there.
    EXPECT_STREQ(p->path_ini.c_str(), dir_.Path("cloud/gps.ini").c_str());
}

TEST_F(Scan, UnitChoice) {
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:STRIDE,card=NAVCARD,devid=STR-1",
                                             "--device", "ridgeway:RIDGE,card=RCARD,devid=R-1"}));
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    TStorageElementOrvane_Pocket* s = Device(list, "STRIDE");
    TStorageElementOrvane_Pocket* r = Device(list, "RIDGE");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(r, nullptr);
    // The two possible maps folders of the Stride: its internal unit and its paired card.
    const std::string internal = Vol("STRIDE/OrvaneData/Maps/"), card = Vol("NAVCARD/OrvaneData/Maps/");

    // setting is written as selec_dir_multifolder and choice is passed to GetPathMaps; ok, want
    // and cancelled are the expected result, output and flag.
    struct Case {
        int setting;
        int choice;
        bool ok;
        const std::string* want;
        bool cancelled;
    } cases[] = {{0, 1, true, &internal, false}, {0, 2, true, &card, false},    {0, 3, false, nullptr, true},
                 {0, -1, false, nullptr, true},  {0, 7, false, nullptr, false}, {2, 1, true, &card, false},
                 {1, 2, true, &internal, false}};
    for (const Case& c : cases) {
        Config.SetText(
            (std::string("[StorageElements]\r\nselec_dir_multifolder=") + std::to_string(c.setting)).c_str());
        // The flag is cleared before each case so that the check reads only this call's outcome.
        s->selection_cancelled = false;
        TStringNomFitx out;
        EXPECT_EQ(s->GetPathMaps(out, c.choice), c.ok) << c.setting << "/" << c.choice;
        EXPECT_EQ(std::string(out.c_str()), c.want ? *c.want : "") << c.setting << "/" << c.choice;
        EXPECT_EQ(s->selection_cancelled, c.cancelled);
    }
    int choice = 1;
    // For the Stride, asking with choice 1 succeeds.
    EXPECT_TRUE(s->AskUserToSelectPath(choice));
    EXPECT_STREQ(r->internal_folder.c_str(), Vol("RIDGE/OrvaneData").c_str());
    EXPECT_STREQ(r->card_folder.c_str(), Vol("RCARD/OrvaneData/").c_str());
    // Kind 1 always installs to its card, whatever the choice; kind 7 to its internal unit.
    TStringNomFitx out;
    EXPECT_TRUE(r->GetPathMaps(out, 1));
    EXPECT_STREQ(out.c_str(), Vol("RCARD/OrvaneData/Maps/").c_str());
    choice = 1;
    // For the Ridgeway, asking fails and the choice is rewritten to 2.
    EXPECT_FALSE(r->AskUserToSelectPath(choice));
    EXPECT_EQ(choice, 2);
    // With the product switched to Summit, choice 2 yields the internal maps folder and not the
    // card.
    s->product = eProductSummit;
    EXPECT_TRUE(s->GetPathMaps(out, 2));
    EXPECT_STREQ(out.c_str(), internal.c_str());
}

TEST_F(Scan, IdentityRecoveryKeepsANewerModel) {
    // NEW's identity names a product written by the tool option; OLD keeps the tool's own identity
    // until it is overwritten below.
    ASSERT_TRUE(
        devtest::MakeDevices(Vol(), {"--device", "stride:NEW,product=Stride9", "--device", "stride:OLD"}));
    const std::string old_text = "os=Windows\r\nproduct=Stride\r\nunittype=INTERNAL\r\n";
    // Both volumes get the same older backup identity, which names Stride.
    ASSERT_TRUE(dir_.Write("volumes/NEW/Orvane/RegInfoOld.ini", old_text));
    ASSERT_TRUE(dir_.Write("volumes/OLD/Orvane/RegInfoOld.ini", old_text));
    // OLD's current identity lacks a product line, which is what triggers the restore from the
    // backup.
    ASSERT_TRUE(
        dir_.Write("volumes/OLD/Orvane/RegInfo.ini", "os=Windows\r\nunittype=INTERNAL\r\n")); // no product
    // NEW's current text is saved so the test can show it is left as it was.
    std::string newer = dir_.Read("volumes/NEW/Orvane/RegInfo.ini");

    // The element is built directly from its settings file, without a scan.
    TStorageElementOrvane_Pocket n(nullptr, N(Vol("NEW/Orvane/gps.ini")));
    // NEW reads as "Device Error" with status 2, and its newer identity is not replaced by the
    // backup.
    EXPECT_STREQ(n.Nombre().c_str(), "Device Error");
    EXPECT_EQ(n.status_reginfo, 2);
    EXPECT_EQ(dir_.Read("volumes/NEW/Orvane/RegInfo.ini"), newer);

    TStorageElementOrvane_Pocket o(nullptr, N(Vol("OLD/Orvane/gps.ini")));
    EXPECT_EQ(o.product, eProductStride);
    // Status 1 together with the log line below shows that the backup was copied over the broken
    // identity and then read.
    EXPECT_EQ(o.status_reginfo, 1);
    EXPECT_EQ(dir_.Read("volumes/OLD/Orvane/RegInfo.ini"), old_text);
    EXPECT_TRUE(Has(Log().c_str(), "Wrong RegInfo.ini. RegInfoOld.ini copied onto. copySuccess=1"));

    // A planted link is replaced by the copy; its target stays as it was.
    ASSERT_TRUE(dir_.Write("secret.txt", "secret"));
    // The broken identity is replaced by a symbolic link to a file outside the volume.
    ASSERT_EQ(unlink(Vol("OLD/Orvane/RegInfo.ini").c_str()), 0);
    ASSERT_EQ(symlink(dir_.Path("secret.txt").c_str(), Vol("OLD/Orvane/RegInfo.ini").c_str()), 0);
    TStorageElementOrvane_Pocket again(nullptr, N(Vol("OLD/Orvane/gps.ini")));
    EXPECT_EQ(again.product, eProductStride);
    // The link's target keeps its text; the volume's RegInfo.ini now holds the backup's text as
    // its own file.
    EXPECT_EQ(dir_.Read("secret.txt"), "secret");
    EXPECT_EQ(dir_.Read("volumes/OLD/Orvane/RegInfo.ini"), old_text);
}

TEST_F(Scan, HostileSettingsCreateNothingOutsideTheVolume) {
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride:EVIL"}));
    ASSERT_TRUE(dir_.Mkdir("outside"));
    // OrvaneData/out on the volume is a symbolic link to a folder outside the test volumes.
    ASSERT_EQ(symlink(dir_.Path("outside").c_str(), Vol("EVIL/OrvaneData/out").c_str()), 0);
    // Maps2 lists three folders: one that climbs out with "..", one through the link, and a plain
    // one. Data lists only a folder through the link.
    ASSERT_TRUE(
        dir_.Write("volumes/EVIL/Orvane/gps.ini",
                   "[Directorios]\r\nMaps2=\\INTERNAL\\..\\..\\escape;\\INTERNAL\\OrvaneData\\out\\Maps;"
                   "\\INTERNAL\\OrvaneData\\Maps\r\nData=\\INTERNAL\\OrvaneData\\out\r\n"));
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    TStorageElementOrvane_Pocket* e = Device(list, "EVIL");
    ASSERT_NE(e, nullptr);
    // Only the third Maps2 entry survives; the data list is empty because its single entry was
    // refused.
    EXPECT_STREQ(e->maps.c_str(), Vol("EVIL/OrvaneData/Maps/").c_str());
    EXPECT_TRUE(e->datas.IsEmpty());
    // Neither the climbed-to folder nor a Maps folder inside the linked folder was created.
    EXPECT_FALSE(dir_.Exists("escape"));
    EXPECT_FALSE(dir_.Exists("outside/Maps"));
    EXPECT_TRUE(Has(Log().c_str(), "Get_Device_Path . folder refused"));
}

namespace {

// "[Directorios]" with count folders of the unit under Many/ for each key.
std::string ManyFolders(int count, const std::vector<std::string>& keys) {
    // For example, count 2 and key Data give "Data=\INTERNAL\Many\Data0;\INTERNAL\Many\Data1" on
    // their own line.
    std::string text = "[Directorios]\r\n";
    for (const std::string& key : keys) {
        text += key + "=";
        for (int i = 0; i < count; ++i)
            text += (i ? ";" : "") + std::string("\\INTERNAL\\Many\\") + key + std::to_string(i);
        text += "\r\n";
    }
    return text;
}

// Counts the names in a folder other than "." and "..". It returns 0 when the folder cannot be
// opened, including when it does not exist.
int Entries(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    int n = 0;
    while (struct dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
    return n;
}

} // namespace

TEST_F(Scan, SettingsAskForABoundedNumberOfFolders) {
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride:HUGE", "--device", "stride:SOME"}));
    // 2000 folders under one key: the list is refused whole, nothing is made.
    ASSERT_TRUE(dir_.Write("volumes/HUGE/Orvane/gps.ini", ManyFolders(2000, {"Maps2"})));
    // 30 missing folders under each of three keys: no more than the bound is made.
    ASSERT_TRUE(dir_.Write("volumes/SOME/Orvane/gps.ini", ManyFolders(30, {"Maps2", "Data", "SpeedCams"})));
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));

    TStorageElementOrvane_Pocket* huge = Device(list, "HUGE");
    ASSERT_NE(huge, nullptr);
    // The whole list is refused, so the maps list is empty and the flag is set.
    EXPECT_TRUE(huge->maps.IsEmpty());
    EXPECT_TRUE(huge->settings_refused);
    EXPECT_FALSE(dir_.Exists("volumes/HUGE/Many"));
    EXPECT_TRUE(Has(Log().c_str(), "Maps2 . too many folders refused . count=2000"));

    TStorageElementOrvane_Pocket* some = Device(list, "SOME");
    ASSERT_NE(some, nullptr);
    EXPECT_TRUE(some->settings_refused);
    // Exactly the bound's number of folders was made out of the 90 asked for, and the flag is
    // still set.
    EXPECT_EQ(Entries(Vol("SOME/Many")), kMaxCarpetasDispositivo);
    EXPECT_TRUE(Has(Log().c_str(), "Get_Device_Path . too many folders to make"));

    // Such a device is refused as a target with the device-data text, even with its folders.
    for (TStorageElementOrvane_Pocket* e : {huge, some}) {
        TInstallDevice inst;
        inst.isDevice = true;
        inst.name = "dev";
        inst.mapsPath = Vol("SOME/Many/Maps20").c_str();
        inst.dataPath = Vol("SOME/Many/Data0").c_str();
        inst.device = e;
        DString message;
        EXPECT_FALSE(TTargetUtils::CheckInst(inst, message));
        EXPECT_TRUE(Has(message.c_str(), "Txt.MgrUtils.Err.DataDevice")) << message.c_str();
        // With the flag cleared, the same installation passes, so the refusal rests on the flag
        // alone.
        e->settings_refused = false;
        EXPECT_TRUE(TTargetUtils::CheckInst(inst, message));
    }
}

// Settings read by the desktop-software fallbacks (a volume that names the product "Windows"):
// every folder must lie on that volume; the others are refused and nothing is made for them.
TEST_F(Scan, SettingsOnAVolumeNameOnlyFoldersOnIt) {
    ASSERT_TRUE(dir_.Mkdir("volumes/WIN/Orvane"));
    ASSERT_TRUE(dir_.Mkdir("outside"));
    // WIN/lnk is a symbolic link to a folder outside the volume.
    ASSERT_EQ(symlink(dir_.Path("outside").c_str(), Vol("WIN/lnk").c_str()), 0);
    const std::string settings = Vol("WIN/Orvane/gps.ini");
    // Each case writes one key and its folder list. want is the single folder expected back, or
    // empty when the whole list is refused.
    struct Case {
        const char* key;
        std::string list;
        std::string want; // "" when refused
    } cases[] = {
        {"Maps2", dir_.Path("escaped/Maps"), ""},
        {"Data", Vol("WIN/../../escaped/Data"), ""},
        {"SpeedCams", Vol("WIN/lnk/Radars"), ""},
        {"Maps2", dir_.Path("escaped/Maps") + ";" + Vol("WIN/Maps"), Vol("WIN/Maps")},
    };
    // A plain volume element whose three getters are called directly with the WIN settings file.
    TStorageElementVolume v(nullptr, "WIN");
    for (const Case& c : cases) {
        // The settings file is rewritten for every case, holding only the key under test.
        ASSERT_TRUE(dir_.Write("volumes/WIN/Orvane/gps.ini", "[Directorios]\r\n" + std::string(c.key) + "=" + c.list + "\r\n"));
        TStringNomFitx out;
        bool ok = std::string(c.key) == "Maps2"   ? v.GetPathMaps2(out, N(settings))
                  : std::string(c.key) == "Data" ? v.GetPathData2(out, N(settings))
                                                 : v.GetPathRadars2(out, N(settings));
        // Success must match a non-empty expectation. In the last case the refused first entry
        // does not stop the second, on-volume one from being returned.
        EXPECT_EQ(ok, !c.want.empty()) << c.list;
        EXPECT_EQ(std::string(out.c_str()), c.want) << c.list;
    }
    // None of the refused folders was created; the accepted WIN/Maps was.
    EXPECT_FALSE(dir_.Exists("escaped"));
    EXPECT_FALSE(dir_.Exists("outside/Radars"));
    EXPECT_TRUE(dir_.Exists("volumes/WIN/Maps"));
    EXPECT_TRUE(Has(Log().c_str(), "folder refused"));
}

TEST_F(Scan, FirstGenerationDeviceWithoutUnitType) {
    // The empty unittype option leaves the identity without a unit type, as on a first-generation
    // device.
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "ridgeway:OLDGEN,unittype="}));
    // A lower-case radars folder made beforehand is the one the element picks up.
    ASSERT_TRUE(dir_.Mkdir("volumes/OLDGEN/OrvaneData/radars"));
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    TStorageElementOrvane_Pocket* p = Device(list, "OLDGEN");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->product, eProductRidgeway);
    EXPECT_STREQ(p->datas.c_str(), Vol("OLDGEN/OrvaneData/Data").c_str());
    EXPECT_STREQ(p->radars.c_str(), Vol("OLDGEN/OrvaneData/radars").c_str());
    EXPECT_STREQ(p->maps.c_str(), Vol("OLDGEN/OrvaneData/maps").c_str());
    // The tracks folder is the same as the data folder.
    EXPECT_STREQ(p->path_tracks.c_str(), Vol("OLDGEN/OrvaneData/Data").c_str());
}
