// The utilities object's device rows and install targets over a real scan: rows per element,
// selection by element, the installation's seams and the census.
#include <gtest/gtest.h>

#include "../devices/DeviceFixtures.h"
#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "platform/SettingsStore.h"
#include "window/ManagerUtils_base.h"

#include <cstdlib>
#include <string>

using devtest::Has;

namespace {

class Utils : public TManagerUtils_base {
public:
    // The test expects GetInstallationSizeDeviceKb(0) to turn these 1000 * 1024 bytes into 1000;
    // any other index needs no space.
    int64_t InstallSizeRequiredBytes(int f) override { return f == 0 ? 1000 * 1024 : 0; }
    // GetDevicesToInstall hands this value back through its kb argument, so the test expects 77
    // there.
    int64_t CheckDownloadFiles() override { return 77; }
};

class UtilsTargets : public devtest::DevicesTest {};

} // namespace

TEST_F(UtilsTargets, RowsTargetsAndSpace) {
    ASSERT_TRUE(devtest::MakeDevices(
        Vol(), {"--device", "stride2plus:NAVA,devid=A-1", "--device", "stride2plus:NAVB,devid=B-1"}));
    TListStorageElements list(false);
    // Scan_Th is given nullptr here; the device rows below are built only from the elements this
    // scan found.
    ASSERT_TRUE(list.Scan_Th(nullptr));
    Utils utils;
    TStringErr err;
    ASSERT_TRUE(utils.GetDevices(list.devices, err)) << err.c_str();
    // Two scanned devices give three rows.
    ASSERT_EQ(utils.m_devices.Numero(), 3);
    utils.m_devices[1].selected = true; // NAVB, walked first
    EXPECT_TRUE(utils.IsDeviceSelected(utils.m_devices[1].name));

    int64_t kb = 0;
    ASSERT_TRUE(utils.GetDevicesToInstall(list.devices, kb, err)) << err.c_str();
    // 77 comes straight from the stubbed CheckDownloadFiles, not from the devices.
    EXPECT_EQ(kb, 77);
    ASSERT_EQ(utils.m_installdevices.Numero(), 1);
    EXPECT_EQ(utils.m_installdevices[0].device, list.devices[1]);
    EXPECT_STREQ(utils.m_installdevices[0].mapsPath.c_str(), Vol("NAVB/OrvaneData/Maps/").c_str());

    // One kb short: the 1100 kb required below exceeds these 1099 kb free, so isSpace must come
    // out false.
    utils.m_installdevices[0].unitFreeSize = 1099;
    EXPECT_EQ(utils.GetInstallationSizeDeviceKb(0), 1000);
    utils.CheckInstallationSize();
    EXPECT_EQ(utils.m_installdevices[0].requiredSize, 1100);
    EXPECT_FALSE(utils.m_installdevices[0].isSpace);

    DString text;
    TManagerUtils_base::SizeToString(1024, text);
    // The size is taken in kb: 1024 kb is shown as 1.00Mb.
    EXPECT_STREQ(text.c_str(), "1.00Mb");
    EXPECT_STREQ(TManagerUtils_base::GetCurrentInstallDevice(nullptr).c_str(), "No Linked");
    TManagerUtils_base::GetInfoDevices(list);
    // The census logs the count of all scanned elements, three here, matching the rows.
    EXPECT_TRUE(Has(Log().c_str(), "TManagerUtils_base::GetInfoDevices . downloader_numdevices=3"));
}

// A choice whose targets cannot be worked out leaves no targets: never those of an earlier choice,
// which would install onto a device the user has since left out.
TEST_F(UtilsTargets, AFailedComputationLeavesNoTargetsOfAnEarlierChoice) {
    ASSERT_TRUE(devtest::MakeDevices(
        Vol(), {"--device", "stride2plus:NAVA,devid=A-1", "--device", "stride2plus:NAVB,devid=B-1"}));
    // NAVA's settings name no data folder (and there is no default beside them).
    {
        // This overwrites NAVA's settings with only a Maps2 entry, written with \r\n line ends, so
        // no data folder can be found for it.
        FILE* f = fopen(Vol("NAVA/Orvane/gps.ini").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("[Directorios]\r\nMaps2=\\INTERNAL\\OrvaneData\\Maps\r\n", f);
        fclose(f);
    }
    TListStorageElements list(false);
    ASSERT_TRUE(list.Scan_Th(nullptr));
    Utils utils;
    TStringErr err;
    ASSERT_TRUE(utils.GetDevices(list.devices, err)) << err.c_str();
    // Rows are found by their element's settings path rather than by index, so the test does not
    // depend on the order of the walk.
    int nava = -1, navb = -1;
    for (int i = 0; i < utils.m_devices.Numero(); ++i) {
        const auto* e = static_cast<const TStorageElementBase*>(utils.m_devices[i].element);
        if (e && Has(e->path_ini.c_str(), "/NAVA/")) nava = i;
        if (e && Has(e->path_ini.c_str(), "/NAVB/")) navb = i;
    }
    ASSERT_GE(nava, 0);
    ASSERT_GE(navb, 0);
    int64_t kb = 0;
    utils.m_devices[navb].selected = true;
    // The first, successful choice fills m_installdevices with NAVB's target; the check below
    // proves the failed call empties it.
    ASSERT_TRUE(utils.GetDevicesToInstall(list.devices, kb, err)) << err.c_str();
    ASSERT_EQ(utils.m_installdevices.Numero(), 1);

    // The user leaves NAVB out and picks NAVA, whose targets fail.
    utils.m_devices[navb].selected = false;
    utils.m_devices[nava].selected = true;
    EXPECT_FALSE(utils.GetDevicesToInstall(list.devices, kb, err));
    EXPECT_FALSE(err.IsEmpty());
    EXPECT_EQ(utils.m_installdevices.Numero(), 0);
}

TEST_F(UtilsTargets, AnElementThatIsNoDeviceStopsTheRows) {
    // A plain volume is not a device, so GetDevices must reject it.
    VectorP<TStorageElementBase> elements(4, 4, true);
    elements.Anyade(new TStorageElementVolume(nullptr, "USB"));
    Utils utils;
    // This row is there beforehand to show that a rejected element leaves the earlier rows as they
    // were.
    utils.m_devices.Anyade().name = "kept";
    TStringErr err;
    EXPECT_FALSE(utils.GetDevices(elements, err));
    EXPECT_TRUE(Has(err, "Txt.MgrDevices.Txt.Device.Error"));
    // The error is marked reported before err is passed to the second call.
    err.Reported();
    ASSERT_EQ(utils.m_devices.Numero(), 1);
    EXPECT_STREQ(utils.m_devices[0].name.c_str(), "kept");
    // In the window's error state the row is listed.
    utils.device_error_state = true;
    EXPECT_TRUE(utils.GetDevices(elements, err));
    ASSERT_EQ(utils.m_devices.Numero(), 1);
    EXPECT_STREQ(utils.m_devices[0].name.c_str(), "None");
}

TEST(UtilsWiFiLogin, AddressAndPasswordLiveInTheSettingsStore) {
    dltest::TempDir home;
    // XDG_DATA_HOME is saved and pointed at a temporary folder so the settings store is created
    // there; the old value is put back at the end.
    const char* old = getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    DString ip, password;
    TManagerUtils_base::GetWiFiLogin(ip, password); // no store yet: empty
    EXPECT_TRUE(ip.IsEmpty());
    EXPECT_TRUE(password.IsEmpty());
    // This creates the store; before it, GetWiFiLogin returned empty strings.
    ASSERT_TRUE(Apple_InitFTPpList("Downloader"));
    // The password holds markup characters to check that they are stored and read back unchanged.
    TManagerUtils_base::SetWiFiLogin("192.168.1.7", "pa<ss>&word");
    TManagerUtils_base::GetWiFiLogin(ip, password);
    EXPECT_STREQ(ip.c_str(), "192.168.1.7");
    EXPECT_STREQ(password.c_str(), "pa<ss>&word");
    DString folder, file, value;
    // The stored file is read directly to confirm that the address is kept under the key IP.
    ASSERT_TRUE(Apple_GetApppList_Path("Downloader", folder, file));
    EXPECT_TRUE(Apple_GetValuepList(file.c_str(), "IP", value));
    EXPECT_STREQ(value.c_str(), "192.168.1.7");
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
