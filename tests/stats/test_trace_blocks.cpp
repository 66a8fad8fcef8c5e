// The statistics trace blocks and the holder's log lines, read back from a log file.
#include "protocol/AppGlobals.h"
#include "protocol/FrameStatistics.h"

#include "foundation/Registra.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// U(n) builds n underscores and S(n) builds n spaces. Together they form the expected rule lines
// and indents.
std::string U(int n) {
    return std::string(n, '_');
}
std::string S(int n) {
    return std::string(n, ' ');
}

// The fixture sends the common log to a fresh trace.log and fixes the OS globals the blocks print.
// TearDown restores the default log and empties the globals.
class TraceBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        log_.reset(new TRegistra(dir_.Path("trace.log").c_str()));
        log_->SetThreshold(1LL << 30);
        SetRegistraComun(log_.get());
        server_login_check_test_mode = false;
        // These globals appear as app_os fields in the DownloaderUpdate and FTPServerStarted
        // blocks. The ProductDownload and DeviceInstall blocks print the OS fields from their data
        // instead.
        downloader_os = "12.0.0";
        downloader_osType = "Linux 12.0";
        downloader_osEdition = "0";
        downloader_osBldVersion = "6.1.0-13-amd64";
    }
    void TearDown() override {
        SetRegistraComun(&RegistraGPS);
        downloader_os = downloader_osType = downloader_osEdition = downloader_osBldVersion = "";
    }
    std::string Log() { return dir_.Read("trace.log"); }
    // The entry written as one log entry, then the closing entry. (The log drops the last line
    // feed of an entry and ends the entry with its own line end.)
    void ExpectBlock(std::string entry) {
        // Every expected entry ends in CRLF. Dropping its final '\n' matches how the log writes an
        // entry. The closing entry of 132 underscores must then follow.
        entry.pop_back();
        std::string log = Log();
        size_t at = log.find(entry);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find(U(132) + "\r", at + entry.size()), std::string::npos);
    }

    dltest::TempDir dir_;
    std::unique_ptr<TRegistra> log_;
};

TEST_F(TraceBlocks, ProductDownloadGolden) {
    TProductDownloadData d;
    d.ok = false;
    d.prod_id = 103;
    d.file_name = "Maps/a.zip";
    d.app_version = "149";
    d.os = "12.0.0";
    d.os_type = "Linux 12.0";
    d.os_edition = "0";
    d.os_bld_version = "6.1.0";
    d.seconds = 12;
    d.tries = 3;
    d.error_text = "Txt.MgrComm.Err.VerifyProcess";
    d.error_code = 7310202;
    d.error_file = "a.zip";
    d.error_version = "149";
    FrameStatistics().ShowProductDownload(d);
    // Field lines are indented 21 spaces. The title line adds up to 132: 28 + 8 + 34 (the title
    // text) + 8 + 54. The error file and error text get "---" appended.
    std::string f = "\r\n" + S(21);
    ExpectBlock("\r\n" + U(132) + "\r\n" + U(28) + S(8) + "statusInformation->ProductDownload" + S(8) +
                U(54) + "\r\n" + U(132) + f + "status=0" + f + "prodID=103" + f + "filename=Maps/a.zip" + f +
                "app_version=149" + f + "app_os=12.0.0" + f + "app_osType=Linux 12.0" + f +
                "app_osEdition=0" + f + "app_osBldVersion=6.1.0" + f + "time_downloading=12" + f +
                "num_tries=3" + f + "downloader_errorCode=7310202" + f + "downloader_errorFile=a.zip---" + f +
                "strErrorVersion=149" + f + "strError=Txt.MgrComm.Err.VerifyProcess---" + "\r\n");
}

TEST_F(TraceBlocks, InfoUserGoldenReturnsTheClosingEntry) {
    TInfoUserData d;
    d.app_version = "149";
    d.os = "12.0.0";
    d.os_type = "Linux 12.0";
    d.os_edition = "0";
    d.os_bld_version = "6.1.0";
    d.num_devices = 2;
    d.type_devices = 6;
    d.language = "en";
    d.num_retries = 1;
    d.error_code = 73001;
    d.error_version = "0";
    // The return value is the closing entry's text.
    DString closing = FrameStatistics().ShowInfoUser(d);
    EXPECT_EQ(std::string(closing.c_str()), U(132) + "\r\n");
    // InfoUser indents differently: header lines by 39 spaces, field lines by 60. Its title line
    // also sums to 132: 32 + 8 + 27 + 8 + 57.
    std::string h = "\r\n" + S(39), f = "\r\n" + S(60);
    ExpectBlock(h + U(132) + h + U(32) + S(8) + "statusInformation->InfoUser" + S(8) + U(57) + h + U(132) +
                f + "app_version=149" + f + "app_os=12.0.0" + f + "app_osType=Linux 12.0" + f +
                "app_osEdition=0" + f + "app_osBldVersion=6.1.0" + f + "numdevices=2" + f + "typedevices=6" +
                f + "languageCode=58" + f + "language=en" + f + "numRetries=1" + f +
                "downloader_errorCode=73001" + f + "downloader_errorFile=---" + f + "strErrorVersion=0" + f +
                "strError=---" + "\r\n");
}

TEST_F(TraceBlocks, DownloaderUpdateFTPServerStartedAndDeviceInstall) {
    // Here the title is 35 characters, so 28 + 8 + 35 + 8 + 53 = 132. The OS lines come from the
    // globals set in SetUp.
    FrameStatistics().ShowDownloaderUpdate("148", "149", true);
    std::string f = "\r\n" + S(21);
    ExpectBlock("\r\n" + U(132) + "\r\n" + U(28) + S(8) + "statusInformation->DownloaderUpdate" + S(8) +
                U(53) + "\r\n" + U(132) + f + "app_os=12.0.0" + f + "app_osType=Linux 12.0" + f +
                "app_osEdition=0" + f + "app_osBldVersion=6.1.0-13-amd64" + f + "OldVer=148" + f +
                "NewVer=149" + f + "NewInstallation=1" + "\r\n");

    FrameStatistics().ShowFTPServerStarted("149", "iPhone", "3.2", "IPH-1");
    ExpectBlock("\r\n" + U(132) + "\r\n" + U(28) + S(8) + "statusInformation->FTPServerStarted" + S(8) +
                U(53) + "\r\n" + U(132) + f + "app_version=149" + f + "app_os=12.0.0" + f +
                "app_osType=Linux 12.0" + f + "app_osEdition=0" + f + "app_osBldVersion=6.1.0-13-amd64" + f +
                "devName=iPhone" + f + "devVer=3.2" + f + "devId=IPH-1" + "\r\n");

    // The device lines only for a target with a device or desktop element.
    TDeviceInstallData d;
    d.ok = true;
    d.app_version = "149";
    d.prod_id = 7;
    d.dev_name = "Unit A";
    d.dev_id = "U-1";
    d.dev_version = "2";
    d.error_code = 73001;
    d.error_version = "0";
    // The data leaves the OS fields empty, so those lines end right after '='.
    std::string head = "\r\n" + U(132) + "\r\n" + U(28) + S(8) + "statusInformation->DeviceInstall" + S(8) +
                       U(53) + "\r\n" + U(132) + f + "status=1" + f + "app_version=149" + f + "app_os=" + f +
                       "app_osType=" + f + "app_osEdition=" + f + "app_osBldVersion=" + f + "prodID=7";
    std::string tail = f + "downloader_errorCode=73001" + f + "downloader_errorFile=---" + f +
                       "strErrorVersion=0" + f + "strError=---" + "\r\n";
    FrameStatistics().ShowDeviceInstall(d);
    ExpectBlock(head + tail);
    // With has_device set, the device, device_id and device_vers lines sit between prodID and the
    // error lines.
    d.has_device = true;
    FrameStatistics().ShowDeviceInstall(d);
    ExpectBlock(head + f + "device=Unit A" + f + "device_id=U-1" + f + "device_vers=2" + tail);
}

TEST_F(TraceBlocks, HolderWithoutStatisticsSkipsAndSaysSo) {
    TFrameStatistics& holder = FrameStatistics();
    // Without an installed client the holder answers false and logs "statusInformation=NULL".
    // ProcessEventRegInfoIni still returns true for status 3 and false for 4.
    EXPECT_FALSE(holder.UseStatusInformation("InfoUser"));
    EXPECT_TRUE(TFrameStatistics::ProcessEventRegInfoIni(3, "Unit", "/p"));
    EXPECT_FALSE(TFrameStatistics::ProcessEventRegInfoIni(4, "Unit", "/p"));
    EXPECT_NE(Log().find("statusInformation=NULL"), std::string::npos);

    // Active claims to be in use and counts how often RegInfoIni reaches it.
    struct Active : TFrameStatistics {
        int reg = 0;
        void RegInfoIni(int, const DString&, const DString&) override { ++reg; }

    protected:
        bool InUse() const override { return true; }
    } active;
    SetFrameStatistics(&active);
    // An in-use holder answers true and logs an activation line naming the event.
    EXPECT_TRUE(FrameStatistics().UseStatusInformation("DownloaderUpdate"));
    EXPECT_NE(
        Log().find("---------------> statusInformation->DownloaderUpdate . USE_STATUS_INFORMATION=activado"),
        std::string::npos);
    // Status 4 never reaches RegInfoIni. Status 0 returns true and calls it once.
    EXPECT_FALSE(TFrameStatistics::ProcessEventRegInfoIni(4, "Unit", "/p"));
    EXPECT_EQ(active.reg, 0);
    EXPECT_TRUE(TFrameStatistics::ProcessEventRegInfoIni(0, "Unit", "/p"));
    EXPECT_EQ(active.reg, 1);
    // The holder must drop the pointer before the local active goes out of scope.
    SetFrameStatistics(nullptr);
}

} // namespace
