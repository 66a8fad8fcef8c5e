// The support package against the world's support sink and device volumes made by
// tools/make-devices: what is collected, what never leaves the computer, the fallbacks.
#include "devices/DeviceFixtures.h"
#include "devices/ListStorageElements.h"
#include "devices/TargetUtils.h"
#include "files/FitxUtils.h"
#include "files/PackedFiles.h"
#include "foundation/Monitor.h"
#include "foundation/Threads.h"
#include "protocol/AppGlobals.h"
#include "protocol/ServerProtocol.h"
#include "support/SupportPackage.h"
#include "support/World.h"
#include "transfer/InternetITV.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Marker written into the settings store. The tests search the request and every unpacked file for
// it, so it must not occur anywhere by chance.
const char* const kPassword = "S3cretWiFiPw-41";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every file below folder, recursively (names relative to it).
void Walk(const std::string& folder, const std::string& rel, std::vector<std::string>& out) {
    // A folder that cannot be opened adds nothing, so a missing folder yields an empty list.
    DIR* d = opendir((folder + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // stat follows links, so a link to a folder is descended into. An entry that stat cannot
        // read, such as a dangling link, falls to the else branch and is listed as a file.
        if (stat((folder + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Walk(folder, r, out);
        else
            out.push_back(r);
    }
    closedir(d);
}

// All tests in the suite share one World, and its support records pile up across tests. Each test
// therefore counts only the records past first_support_, taken in SetUp.
class SupportPkg : public devtest::DevicesTest {
protected:
    static void SetUpTestSuite() { world_ = new dltest::World(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    void SetUp() override {
        DevicesTest::SetUp();
        ASSERT_TRUE(world_->ok()) << world_->error();
        // server_support_com is a global, so the old value is kept here and restored in TearDown.
        saved_host_ = server_support_com;
        server_support_com = world_->Get("support.host").c_str();
        TInternetITV::Set_CAFile(world_->Get("ca_file").c_str());
        downloader_user = "demo@example.com";
        // Number of support uploads already recorded by earlier tests. Uploads() skips this many.
        first_support_ = world_->Records("support").size();

        // The current and old logs are expected in the package. The settings store holds
        // kPassword, and the four-byte file, the .dll and the .exe are all expected to be left out
        // (compare the AnyadeFileZip cases).
        ASSERT_TRUE(dir_.Write("appdata/Downloader/quillmap.log", "log line one\n"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/quillmap.OLD", "older log\n"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/Downloader-CustomInfo.plist",
                               std::string("<plist><dict><key>Password</key><string>") + kPassword +
                                   "</string></dict></plist>"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/four.txt", "1234"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/lib.dll", "not a library"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/tool.exe", "not a program"));
        ASSERT_TRUE(dir_.Mkdir("data"));
        ASSERT_TRUE(dir_.Mkdir("tmp"));

        // The package keeps pointers to devices_ and products_. Declaring pkg_ after them makes it
        // destroyed first, and TearDown also resets it before anything else.
        pkg_.reset(new TSupportPackage(&devices_, &products_));
        pkg_->source_folder = dir_.Path("appdata/Downloader").c_str();
        pkg_->data_folder = dir_.Path("data/").c_str();
        pkg_->temp_folder = dir_.Path("tmp/").c_str();
        // The error line feeds "Error:Login refused" in the body. add_error collects every
        // reported error into added_. An empty connection error makes the identification field
        // start with "_0_".
        pkg_->hooks.info_line = [] { return DString("Login refused"); };
        pkg_->hooks.message_text = [] { return DString("Login refused"); };
        pkg_->hooks.add_error = [this](const DString& line) { added_.push_back(line.c_str()); };
        pkg_->hooks.last_conn_error = [] { return DString(); };
    }
    void TearDown() override {
        // The package goes before the globals it reads are restored.
        pkg_.reset();
        server_support_com = saved_host_;
        TInternetITV::Set_CAFile("");
        DevicesTest::TearDown();
    }

    // Twins (two units of one model, the first with a card) and a unit whose settings folder
    // is "AppData".
    void MakeVolumes() {
        // Three units with one card gives the four or more device rows that the first test
        // asserts.
        ASSERT_TRUE(
            devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=NAVCARD,devid=A-1", "--device",
                                         "stride2plus:NAVB,devid=B-1", "--device", "summit:SUM,devid=S-1"}));
        TListStorageElements list(false);
        ASSERT_TRUE(list.Scan_Th(nullptr));
        TStringErr err;
        ASSERT_TRUE(TTargetUtils::GetDevices(list.devices, devices_, err, false)) << err.c_str();
        // The rows must not point at the scan's elements once it is gone.
        for (int i = 0; i < devices_.Numero(); i++)
            devices_[i].element = nullptr;
    }

    // Queues one answer per upload at the sink, in order. For example, {500} becomes {"support":
    // [{"kind":"status","status":500}]}. Uploads after the queue is used up succeed, as
    // SecondAttemptSucceedsWithoutListings relies on.
    void Status(std::initializer_list<int> codes) {
        std::string steps;
        for (int c : codes)
            steps += (steps.empty() ? "" : ",") + std::string("{\"kind\":\"status\",\"status\":") +
                     std::to_string(c) + "}";
        world_->Tool({"control", "/web", "{\"support\": [" + steps + "]}"});
    }

    // Waits until count uploads past first_support_ exist and returns only those. For example,
    // with first_support_=3 and count=2 it waits for 5 records and returns the last 2.
    std::vector<dltest::World::Record> Uploads(size_t count) {
        std::vector<dltest::World::Record> all = world_->WaitRecords("support", first_support_ + count);
        return std::vector<dltest::World::Record>(all.begin() + static_cast<long>(first_support_), all.end());
    }

    // The sink's record is flat, with keys such as "zips.0.members.1.name". Names are read from
    // index 0 upward until the first missing index, and only the first zip is looked at.
    static std::vector<std::string> Members(const dltest::World::Record& r) {
        std::vector<std::string> names;
        for (int i = 0;; i++) {
            auto it = r.find("zips.0.members." + std::to_string(i) + ".name");
            if (it == r.end()) break;
            names.push_back(it->second);
        }
        return names;
    }
    // rfind(prefix, 0) == 0 is a starts-with test.
    static bool AnyStarts(const std::vector<std::string>& names, const std::string& prefix) {
        for (const std::string& n : names)
            if (n.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // A missing key gives an empty string, so an EXPECT_EQ on it fails with a readable value
    // instead of dereferencing end().
    static std::string Get(const dltest::World::Record& r, const std::string& key) {
        auto it = r.find(key);
        return it == r.end() ? std::string() : it->second;
    }

    static dltest::World* world_;
    DString saved_host_;
    size_t first_support_ = 0;
    VectorS<TProduct> devices_;
    VectorS<TProduct> products_;
    std::unique_ptr<TSupportPackage> pkg_;
    std::vector<std::string> added_;
};

// The suite-wide World is created and deleted by SetUpTestSuite and TearDownTestSuite.
dltest::World* SupportPkg::world_ = nullptr;

TEST_F(SupportPkg, PackageReachesTheSinkWithoutTheSettingsStore) {
    MakeVolumes();
    // Two twins, the first twin's card and the summit unit.
    ASSERT_GE(devices_.Numero(), 4);
    TProduct& p = products_.Anyade();
    p.name = "Europe";
    p.description = "Maps of Europe";
    TProductLink& l = p.links.Anyade();
    l.url = "https://files.example/eu.zip";
    l.fileName = "eu.zip";
    l.size = 1234;
    // A signed download address goes into the report without its signature.
    TProductLink& signed_link = p.links.Anyade();
    // Only the address without its query is expected in the body; "sig=" and "expires=" must not
    // appear.
    signed_link.url = "https://files.example/poi.dat?expires=1893456000&sig=0123456789abcdef";
    signed_link.fileName = "poi.dat";
    // A stale report of an earlier attempt is never what goes out.
    ASSERT_TRUE(dir_.Write("data/quillmaplogs.json", "stale"));

    // Runs the whole flow: collect, zip, write the report, upload, and retry on failure.
    pkg_->OnButton_Support();
    std::vector<dltest::World::Record> up = Uploads(1);
    ASSERT_EQ(1u, up.size());
    const dltest::World::Record& r = up[0];
    // These flags are the sink's own findings about the received request, recorded with it.
    EXPECT_EQ("true", Get(r, "byte_exact"));
    EXPECT_EQ("true", Get(r, "bom"));
    EXPECT_EQ("true", Get(r, "compact"));
    EXPECT_EQ("file", Get(r, "file_field"));
    EXPECT_EQ("quillmaplogs.json", Get(r, "filename"));
    EXPECT_EQ("Downloader", Get(r, "json.EMail.To.app"));
    EXPECT_EQ(std::string("_") + downloader_version.c_str(), Get(r, "json.EMail.To.ver"));
    // The same value IdentificationFields expects when no error code was set and the connection
    // error is empty.
    EXPECT_EQ("_0_73001", Get(r, "json.EMail.To.err"));
    EXPECT_EQ("OS Downloader Support: demo@example.com", Get(r, "json.EMail.subject"));
    EXPECT_EQ("Quillmap", Get(r, "json.EMail.provider"));
    EXPECT_EQ("quillmaplogs.zip", Get(r, "zips.0.zip_namefile"));
    EXPECT_EQ("[]", Get(r, "zips.0.rejected"));
    std::string body = Get(r, "json.EMail.body");
    EXPECT_TRUE(Contains(body, "Error:Login refused"));
    EXPECT_TRUE(
        Contains(body, "name:Europe\ndescription:Maps of Europe\n\n\turl:https://files.example/eu.zip\n"));
    EXPECT_TRUE(Contains(body, "\turl:https://files.example/poi.dat\n"));
    EXPECT_FALSE(Contains(body, "sig="));
    EXPECT_FALSE(Contains(body, "expires="));
    EXPECT_TRUE(Contains(body, "log line one"));
    EXPECT_TRUE(Contains(body, "older log"));

    // Names come from the sink's listing of the uploaded zip.
    std::vector<std::string> m = Members(r);
    std::string all;
    for (const std::string& n : m)
        all += n + "\n";
    // Only the start of the name is checked, so the log entry name may carry more after it.
    EXPECT_TRUE(AnyStarts(m, "quillmap.log")) << all;
    EXPECT_FALSE(Contains(all, "CustomInfo.plist")) << all;
    EXPECT_FALSE(Contains(all, "four.txt")) << all;
    EXPECT_FALSE(Contains(all, ".dll")) << all;
    EXPECT_FALSE(Contains(all, ".exe")) << all;
    // The twins keep apart: their listings and settings files under distinct names.
    int reports = 0, twin_reports = 0;
    for (const std::string& n : m) {
        if (n.rfind("Devices_Reports/", 0) == 0) reports++;
        if (n.rfind("Devices_Reports/", 0) == 0 && Contains(n, "_2_")) twin_reports++;
    }
    EXPECT_GE(reports, 3) << all;
    EXPECT_EQ(1, twin_reports) << all;
    std::set<std::string> settings;
    for (const std::string& n : m)
        if (n.size() > 8 && n.compare(n.size() - 8, 8, "/gps.ini") == 0) settings.insert(n);
    // One settings file per unit, three units in all; a twin's folder is told apart by its "_2"
    // suffix.
    EXPECT_EQ(3u, settings.size()) << all;
    bool twin = false;
    for (const std::string& n : settings)
        twin = twin || Contains(n, "_2/gps.ini");
    EXPECT_TRUE(twin) << all;
    // The "AppData" settings folder goes under the device's name, without ':'.
    bool summit = false;
    // Finds the summit's row by its device path. The entry is expected under the row's name with
    // every ':' removed.
    for (int i = 0; i < devices_.Numero(); i++)
        if (Contains(devices_[i].devicePath.c_str(), "/SUM/")) {
            DString n = devices_[i].name;
            n.Elimina_Caracter_Todos(':');
            summit = AnyStarts(m, std::string(n.c_str()) + "/gps.ini");
        }
    EXPECT_TRUE(summit) << all;

    // The password is nowhere: not in the request, not in any unpacked file.
    std::string folder = Get(r, "folder");
    EXPECT_FALSE(Contains(dltest::ReadWholeFile(folder + "/body.bin"), kPassword));
    std::vector<std::string> files;
    Walk(folder + "/unpacked", "", files);
    // Without this check, an empty unpack would make the password loop pass without testing
    // anything.
    EXPECT_FALSE(files.empty());
    for (const std::string& f : files)
        EXPECT_FALSE(Contains(dltest::ReadWholeFile(folder + "/unpacked/" + f), kPassword)) << f;
    // The first twin's listing covers its card's volume too.
    bool card = false;
    for (const std::string& f : files)
        if (f.rfind("Devices_Reports/", 0) == 0)
            card = card || Contains(dltest::ReadWholeFile(folder + "/unpacked/" + f), "Unit=NAVCARD");
    EXPECT_TRUE(card);
    // The listings were deleted after the collection.
    std::vector<std::string> left;
    // Listing files are named "..._report.log", as ReportFileName shows, so none may remain in the
    // temp folder.
    Walk(dir_.Path("tmp"), "", left);
    for (const std::string& f : left)
        EXPECT_FALSE(Contains(f, "_report.log")) << f;
    // A first attempt that succeeds reports no error.
    EXPECT_TRUE(added_.empty());
}

// Each failed answer makes the next attempt carry less: first both listings and device files, then
// files only, then listings only, then neither. The log goes every time. One error per failure is
// expected, and afterwards both NoSend flags are set.
TEST_F(SupportPkg, FailedUploadsFallBackToLessDeviceContent) {
    MakeVolumes();
    Status({500, 503, 404, 500});
    pkg_->OnButton_Support();
    std::vector<dltest::World::Record> up = Uploads(4);
    ASSERT_EQ(4u, up.size());
    struct Want {
        bool reports, files;
    } want[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (int i = 0; i < 4; i++) {
        std::vector<std::string> m = Members(up[static_cast<size_t>(i)]);
        EXPECT_EQ(want[i].reports, AnyStarts(m, "Devices_Reports/")) << "attempt " << i + 1;
        bool files = false;
        for (const std::string& n : m)
            files = files || Contains(n, "/gps.ini");
        EXPECT_EQ(want[i].files, files) << "attempt " << i + 1;
        EXPECT_TRUE(AnyStarts(m, "quillmap.log")) << "attempt " << i + 1;
    }
    ASSERT_EQ(4u, added_.size());
    const char* codes[] = {"HTTP error 500", "HTTP error 503", "HTTP error 404", "HTTP error 500"};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_TRUE(Contains(added_[i], "UploadFileServer")) << added_[i];
        EXPECT_TRUE(Contains(added_[i], codes[i])) << added_[i];
    }
    EXPECT_EQ(73123, downloader_errorCode());
    EXPECT_TRUE(pkg_->NoSendFilesDevice());
    EXPECT_TRUE(pkg_->NoSendReportsDevice());
}

// With one failure queued, the second upload succeeds. It matches the second row of the fallback
// table, so it has no listings.
TEST_F(SupportPkg, SecondAttemptSucceedsWithoutListings) {
    MakeVolumes();
    Status({500});
    pkg_->OnButton_Support();
    std::vector<dltest::World::Record> up = Uploads(2);
    ASSERT_EQ(2u, up.size());
    EXPECT_FALSE(AnyStarts(Members(up[1]), "Devices_Reports/"));
    EXPECT_EQ(1u, added_.size());
    // The failed upload's code travels in the next report.
    EXPECT_EQ("_0_73123", Get(up[1], "json.EMail.To.err"));
}

// Fills scanned from a real scan, then empties devices_, so the package starts with no rows and
// must get them through hooks.scan.
TEST_F(SupportPkg, EmptyDeviceListIsScannedThroughTheWorkSeam) {
    VectorS<TProduct> scanned;
    {
        MakeVolumes();
        scanned = devices_;
        devices_.Vacia();
    }
    std::vector<std::string> ran;
    // Rows written here must end up in devices_, which the count check below confirms.
    pkg_->hooks.scan = [&](VectorS<TProduct>& rows) {
        ran.push_back("scan");
        rows = scanned;
        return true;
    };
    // Runs the work at once on this thread with a local monitor, recording each call. The expected
    // order is slow, scan, slow.
    pkg_->hooks.run_slow = [&](const TSupportPackage::TWork& work) {
        ran.push_back("slow");
        TMonitorProc monitor;
        return work(&monitor);
    };
    EXPECT_TRUE(pkg_->OnButtonSupportManageSendLogs());
    EXPECT_EQ((std::vector<std::string>{"slow", "scan", "slow"}), ran);
    EXPECT_EQ(scanned.Numero(), devices_.Numero());
    std::vector<dltest::World::Record> up = Uploads(1);
    ASSERT_EQ(1u, up.size());
    EXPECT_TRUE(AnyStarts(Members(up[0]), "Devices_Reports/"));
}

// The source folder does not exist, so nothing is collected. The run fails with one error starting
// "Error empty file. ", removes the old zip and uploads nothing.
TEST_F(SupportPkg, NothingToZipSendsNothingEvenWithAnOldZip) {
    ASSERT_TRUE(dir_.Write("data/quillmaplogs.zip", "an old zip from an earlier run"));
    pkg_->source_folder = dir_.Path("no-such-folder").c_str();
    EXPECT_FALSE(pkg_->OnButtonSupportManageSendLogs());
    ASSERT_EQ(1u, added_.size());
    EXPECT_EQ(0u, added_[0].rfind("Error empty file. ", 0)) << added_[0];
    EXPECT_FALSE(dir_.Exists("data/quillmaplogs.zip"));
    EXPECT_EQ(first_support_, world_->Records("support").size());
}

// A folder stands where the report file goes, and it has a child, so it is not an empty folder.
// Writing the report then fails, and no upload is made.
TEST_F(SupportPkg, ReportThatCannotBeWrittenIsNotUploaded) {
    ASSERT_TRUE(dir_.Mkdir("data/quillmaplogs.json/blocker"));
    EXPECT_FALSE(pkg_->OnButtonSupportManageSendLogs());
    ASSERT_EQ(1u, added_.size());
    EXPECT_EQ(first_support_, world_->Records("support").size());
}

TEST_F(SupportPkg, StoppedRunSendsNothingAndMakesNoFurtherAttempt) {
    MakeVolumes();
    // The run's stop arrives while the package is being collected (at the fifth question).
    int asked = 0;
    // The stop hook answers true from its fifth call on.
    pkg_->hooks.stop = [&asked] { return ++asked >= 5; };
    pkg_->OnButton_Support();
    // A stopped run leaves no zip or report, reports no error and does not log a retry.
    EXPECT_TRUE(pkg_->Stopped());
    EXPECT_EQ(first_support_, world_->Records("support").size());
    EXPECT_FALSE(Contains(Log(), "error sending logs - 1")) << Log();
    EXPECT_FALSE(dir_.Exists("data/quillmaplogs.zip"));
    EXPECT_FALSE(dir_.Exists("data/quillmaplogs.json"));
    EXPECT_TRUE(added_.empty());
}

// The stall keeps the upload waiting for far longer than the test. Only the stop hook, which turns
// true once the sink has recorded the upload, ends it.
TEST_F(SupportPkg, StopEndsAnUploadTheSinkDoesNotAnswer) {
    MakeVolumes();
    // The sink records the upload, then keeps the sender waiting far longer than any test runs.
    world_->Tool({"control", "/web", "{\"support\": [{\"kind\": \"stall\", \"seconds\": 900}]}"});
    // The run's stop comes once the upload has reached the sink.
    pkg_->hooks.stop = [this] { return world_->Records("support").size() > first_support_; };
    pkg_->OnButton_Support();
    std::vector<dltest::World::Record> all = world_->Records("support");
    ASSERT_EQ(first_support_ + 1, all.size());
    EXPECT_EQ("stall", Get(all.back(), "answer_kind"));
    // The upload failed on the stop, and no attempt followed it.
    ASSERT_EQ(1u, added_.size());
    EXPECT_TRUE(Contains(added_[0], "UploadFileServer")) << added_[0];
    EXPECT_FALSE(Contains(Log(), "error sending logs - 1"));
    // Clears the sink's queued answers so later tests get normal answers.
    world_->Tool({"control", "/web", "{\"support\": [], \"clear\": true}"});
}

// A successful send removes both the zip and the report from the data folder.
TEST_F(SupportPkg, SentPackageLeavesNoZipOrReportBehind) {
    MakeVolumes();
    EXPECT_TRUE(pkg_->OnButtonSupportManageSendLogs());
    ASSERT_EQ(1u, Uploads(1).size());
    EXPECT_FALSE(dir_.Exists("data/quillmaplogs.zip"));
    EXPECT_FALSE(dir_.Exists("data/quillmaplogs.json"));
}

// What a device's settings folder may hold that is not the device's own: links to the user's files
// and folders, a link in place of a folder of the path, a leftover settings-store temporary, and
// files too large to send.
class SupportCollect : public devtest::DevicesTest {
protected:
    // Builds one stick whose settings folder holds links to outside files, folders and the
    // settings store, a FIFO, and files of 300000 and 150000 bytes. A second stick's OrvaneData
    // folder is itself a link to outside the device.
    void SetUp() override {
        DevicesTest::SetUp();
        ASSERT_TRUE(dir_.Write("outside/private.key", "PRIVATE-KEY-0xC0FFEE private bytes"));
        ASSERT_TRUE(dir_.Write("outside/folder/inner.txt", "INNER-OUTSIDE-FILE contents"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/quillmap.log", "log line one\n"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/Downloader-CustomInfo.plist", "<plist>PW-STORE-1</plist>"));
        ASSERT_TRUE(dir_.Write("appdata/Downloader/Downloader-CustomInfo.plist.Xa81Qz",
                               "<plist>PW-TEMPORARY-2</plist>"));
        ASSERT_TRUE(dir_.Write("volumes/STICK/OrvaneData/AppData/gps.ini", "[Directorios]\r\nMaps2=x\r\n"));
        ASSERT_TRUE(dir_.Write("volumes/STICK/OrvaneData/AppData/RegInfo.ini", "devid=STICK-1\r\n"));
        std::string settings = Vol("STICK/OrvaneData/AppData/");
        // The links carry names with ordinary extensions, so only the link check can keep them
        // out.
        ASSERT_EQ(0, symlink(dir_.Path("outside/private.key").c_str(), (settings + "notes.txt").c_str()));
        ASSERT_EQ(0, symlink("/etc/passwd", (settings + "passwd.ini").c_str()));
        ASSERT_EQ(0, symlink(dir_.Path("appdata/Downloader/Downloader-CustomInfo.plist").c_str(),
                             (settings + "settings.txt").c_str()));
        ASSERT_EQ(0, symlink(dir_.Path("outside/folder").c_str(), (settings + "linked").c_str()));
        ASSERT_EQ(0, mkfifo((settings + "pipe.txt").c_str(), 0600));
        ASSERT_TRUE(dir_.Write("volumes/STICK/OrvaneData/AppData/big.img", std::string(300000, 'b')));
        ASSERT_TRUE(dir_.Write("volumes/STICK/OrvaneData/AppData/mid.img", std::string(150000, 'm')));
        // A second stick whose "OrvaneData" is a link to a folder outside the device.
        ASSERT_TRUE(dir_.Write("outside/fake/AppData/gps.ini", "FAKE-GPS-INI outside the device"));
        ASSERT_TRUE(dir_.Mkdir("volumes/STICK2"));
        ASSERT_EQ(0, symlink(dir_.Path("outside/fake").c_str(), Vol("STICK2/OrvaneData").c_str()));
        ASSERT_TRUE(dir_.Mkdir("data"));
        ASSERT_TRUE(dir_.Mkdir("tmp"));

        // The device rows are made by hand. Each devicePath points at the unit's gps.ini, whose
        // folder is collected.
        for (const char* name : {"STICK", "STICK2"}) {
            TProduct& d = devices_.Anyade();
            d.name = name;
            d.isDevice = true;
            d.devicePath = (Vol(name) + "/OrvaneData/AppData/gps.ini").c_str();
        }
        // No product list is given; the collection does not use one.
        pkg_.reset(new TSupportPackage(&devices_, nullptr));
        pkg_->source_folder = dir_.Path("appdata/Downloader").c_str();
        pkg_->data_folder = dir_.Path("data/").c_str();
        pkg_->temp_folder = dir_.Path("tmp/").c_str();
        pkg_->hooks.stop = [] { return false; };
    }

    // Collects and zips; the zip unpacked into "unpacked/" and every file's bytes, by entry name.
    std::map<std::string, std::string> Collect() {
        VectorS<DString> names;
        VectorS<TStringNomFitx> paths;
        TStringErr_i err;
        TStringNomFitx zip = dir_.Path("data/quillmaplogs.zip").c_str();
        // Both the zip and unpacked/ are reused on each call. CapsLeaveFilesOutAndListThem removes
        // unpacked/ between cases so that files from an earlier case do not count.
        EXPECT_TRUE(pkg_->GetAndZipFolderFiles(pkg_->source_folder, zip, names, paths, err)) << err.c_str();
        TStringNomFitx out = dir_.Path("unpacked/").c_str();
        DString uerr;
        EXPECT_TRUE(Desen_ZIP_Monitor(zip, out, uerr, nullptr, nullptr)) << uerr.c_str();
        std::map<std::string, std::string> files;
        std::vector<std::string> list;
        Walk(dir_.Path("unpacked"), "", list);
        for (const std::string& f : list)
            files[f] = dltest::ReadWholeFile(dir_.Path("unpacked/" + f));
        return files;
    }

    VectorS<TProduct> devices_;
    std::unique_ptr<TSupportPackage> pkg_;
};

TEST_F(SupportCollect, OnlyRegularFilesReallyOnTheDeviceAreTaken) {
    std::map<std::string, std::string> files = Collect();
    std::string all;
    for (const auto& f : files)
        all += f.first + "\n";
    EXPECT_EQ(1u, files.count("STICK/gps.ini")) << all;
    EXPECT_EQ(1u, files.count("STICK/RegInfo.ini")) << all;
    EXPECT_EQ(1u, files.count("quillmap.log")) << all;
    for (const char* never : {"STICK/notes.txt", "STICK/passwd.ini", "STICK/settings.txt",
                              "STICK/pipe.txt", "STICK/linked/inner.txt"})
        EXPECT_EQ(0u, files.count(never)) << never << "\n" << all;
    // Nothing of what lies outside the device or is the settings store, whatever the entry's name.
    std::string passwd = dltest::ReadWholeFile("/etc/passwd").substr(0, 20);
    for (const auto& f : files) {
        for (const char* secret : {"PRIVATE-KEY-0xC0FFEE", "INNER-OUTSIDE-FILE", "PW-STORE-1", "PW-TEMPORARY-2",
                                   "FAKE-GPS-INI"})
            EXPECT_FALSE(Contains(f.second, secret)) << f.first << " holds " << secret;
        // Holds the first 20 bytes of /etc/passwd, or nothing if it cannot be read; in that case
        // the check is skipped.
        if (!passwd.empty()) {
            EXPECT_FALSE(Contains(f.second, passwd)) << f.first;
        }
    }
    // The stick reached through a linked folder gives nothing.
    for (const auto& f : files)
        EXPECT_NE(0u, f.first.rfind("STICK2/", 0)) << f.first;
    // The copies made for the zip are gone.
    std::vector<std::string> left;
    Walk(dir_.Path("tmp"), "", left);
    // Copies made into the temp folder for zipping must all be removed after the zip is built.
    EXPECT_TRUE(left.empty()) << left.size();
}

TEST_F(SupportCollect, CapsLeaveFilesOutAndListThem) {
    struct Case {
        int64_t per_file, total;
        std::vector<std::string> taken, left_out;
    } cases[] = {
        {4 * 1024 * 1024, 16 * 1024 * 1024, {"STICK/big.img", "STICK/mid.img"}, {}},
        {200000, 16 * 1024 * 1024, {"STICK/mid.img"}, {"STICK/big.img\t300000 bytes\tlarger than the cap per file"}},
        {400000, 400000, {}, {"over the cap of the package"}},
    };
    // Case 2 leaves out big.img (300000 > 200000) and keeps mid.img. In case 3 the two files
    // together (450000) pass the 400000 total, so one is left out. Which one depends on the
    // folder's order, so only the reason is checked.
    for (const Case& c : cases) {
        pkg_->max_device_file = c.per_file;
        pkg_->max_device_total = c.total;
        std::map<std::string, std::string> files = Collect();
        for (const std::string& t : c.taken)
            EXPECT_EQ(1u, files.count(t)) << t;
        std::string list = files.count("Devices_Reports/Files_Left_Out.log")
                               ? files["Devices_Reports/Files_Left_Out.log"]
                               : std::string();
        // A Files_Left_Out.log entry holds the name, the size and the reason, separated by tabs.
        EXPECT_EQ(c.left_out.empty(), list.empty()) << list;
        for (const std::string& l : c.left_out)
            EXPECT_TRUE(Contains(list, l)) << l << "\n" << list;
        // Within the caps whatever the order the folder gave.
        int64_t device_bytes = 0;
        for (const auto& f : files)
            if (f.first.rfind("STICK/", 0) == 0) device_bytes += static_cast<int64_t>(f.second.size());
        // Counts every STICK/ entry, including the small .ini files.
        EXPECT_LE(device_bytes, c.total);
        // Removes this case's unpacked files so the next case's Collect sees only its own.
        ASSERT_EQ(0, system(("rm -rf '" + dir_.Path("unpacked") + "'").c_str()));
    }
}

// ---- Tables without the world ----

TEST(SupportPieces, AnyadeFileZip) {
    // The cases show the rules: a four-byte file is left out and a five-byte one kept; a prefix is
    // joined with exactly one '/'. Extensions are matched regardless of case. A missing file or
    // the settings store is skipped while the call still returns true.
    dltest::TempDir dir;
    ASSERT_TRUE(dir.Write("four.bin", "1234"));
    ASSERT_TRUE(dir.Write("five.bin", "12345"));
    ASSERT_TRUE(dir.Write("a.dll", "library bytes"));
    ASSERT_TRUE(dir.Write("a.EXE", "program bytes"));
    ASSERT_TRUE(dir.Write("Downloader-CustomInfo.plist", "secret settings"));
    dir.Mkdir("tmp");
    struct Case {
        const char* file;
        bool copy;
        const char* prefix;
        const char* entry; // null: left out
    } cases[] = {
        {"four.bin", false, "", nullptr},
        {"five.bin", false, "", "five.bin"},
        {"five.bin", false, "Dev", "Dev/five.bin"},
        {"five.bin", false, "Dev/", "Dev/five.bin"},
        {"five.bin", true, "Dev", "Dev/five.bin"},
        {"a.dll", false, "", nullptr},
        {"a.EXE", false, "", nullptr},
        {"missing.bin", false, "", nullptr},
        {"Downloader-CustomInfo.plist", false, "", nullptr},
    };
    for (const Case& c : cases) {
        TSupportPackage pkg(nullptr, nullptr);
        pkg.temp_folder = dir.Path("tmp/").c_str();
        VectorS<DString> names;
        VectorS<TStringNomFitx> paths;
        TStringErr_i err;
        EXPECT_TRUE(pkg.AnyadeFileZip(dir.Path(c.file).c_str(), names, paths, c.copy, c.prefix, err))
            << c.file;
        if (!c.entry) {
            EXPECT_EQ(0, names.Numero()) << c.file;
            EXPECT_EQ(0, paths.Numero()) << c.file;
            continue;
        }
        ASSERT_EQ(1, names.Numero()) << c.file;
        ASSERT_EQ(1, paths.Numero()) << c.file;
        EXPECT_STREQ(c.entry, names[0].c_str());
        // With copy set, the entry points at a copy in the temp folder rather than at the file
        // itself.
        std::string expected_path = c.copy ? dir.Path("tmp/five.bin") : dir.Path(c.file);
        EXPECT_EQ(expected_path, paths[0].c_str());
        if (c.copy) {
            EXPECT_TRUE(dir.Exists("tmp/five.bin"));
            pkg.DeleteLogs(); // copies go with the clean-up
            EXPECT_FALSE(dir.Exists("tmp/five.bin"));
        }
    }
}

// The zip goes into the report as hexadecimal text streamed in blocks: every byte, in order, over
// several blocks and a partial last one; the report is private to the user.
TEST(SupportPieces, ReportCarriesTheWholeZipAsHex) {
    dltest::TempDir dir;
    // 600001 bytes spans several blocks and ends in a partial one; 0 tests an empty zip.
    for (size_t size : {size_t(0), size_t(5), size_t(600001)}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; i++)
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        ASSERT_TRUE(dltest::WriteWholeFile(dir.Path("quillmaplogs.zip"), bytes));
        TSupportPackage pkg(nullptr, nullptr);
        TDatosUploadFile data;
        data.attachment = dir.Path("quillmaplogs.zip").c_str();
        data.file = dir.Path("quillmaplogs.json").c_str();
        data.app = "Downloader";
        data.body = "a \"quoted\" body\nwith a line feed";
        TStringErr_i err;
        ASSERT_TRUE(pkg.Guarda_JSON_REPORT(data, err)) << err.c_str();
        std::string text = dltest::ReadWholeFile(dir.Path("quillmaplogs.json"));
        // The report starts with the UTF-8 byte order mark and then the EMail object, with no
        // spaces.
        ASSERT_EQ(0u, text.rfind("\xEF\xBB\xBF{\"EMail\":{", 0)) << text.substr(0, 40);
        static const char kHex[] = "0123456789ABCDEF";
        std::string hex;
        // Upper-case hex, high nibble first, so 0x96 becomes "96".
        for (unsigned char c : bytes) {
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        std::string want = "\"attachments\":[{\"zip_namefile\":\"quillmaplogs.zip\",\"zip_file\":\"" + hex + "\"}]}}";
        ASSERT_GE(text.size(), want.size());
        EXPECT_EQ(want, text.substr(text.size() - want.size())) << size;
        // Quotes and line feeds in the body are written as JSON escapes.
        EXPECT_TRUE(Contains(text, "\"body\":\"a \\\"quoted\\\" body\\nwith a line feed\"")) << size;
        struct stat st;
        ASSERT_EQ(0, stat(dir.Path("quillmaplogs.json").c_str(), &st));
        // Only the owner may read or write the report.
        EXPECT_EQ(0600u, st.st_mode & 0777) << size;
    }
}

TEST(SupportPieces, SupportSiteAddress) {
    // The configured base ("SupportSiteUrl="), with or without its final '/'.
    DString saved = support_site_url;
    // With or without the final '/', both bases must give the same address.
    for (const char* base : {"https://help.example/", "https://help.example"}) {
        support_site_url = base;
        EXPECT_STREQ("https://help.example/hc/en-us/", TSupportPackage::GetSupportUrl().c_str());
    }
    support_site_url = saved;
}

TEST(SupportPieces, ReportFileName) {
    struct Case {
        const char* device;
        int hour, minute;
        const char* expected;
    } cases[] = {
        {"Unit A", 9, 5, "Unit A_20240307_095_report.log"},
        {"Unit A", 23, 45, "Unit A_20240307_2345_report.log"},
        {"Quillmap: C", 0, 0, "Quillmap C_20240307_000_report.log"},
    };
    for (const Case& c : cases) {
        DString out;
        // The hour is written with two digits and the minute without padding, and the seconds are
        // dropped. So 9:05 gives "095", 23:45 gives "2345" and 0:00 gives "000"; the device name
        // loses its ':'.
        TSupportPackage::GetReportFileName(out, c.device, TTemps(2024, 3, 7, c.hour, c.minute, 30));
        EXPECT_STREQ(c.expected, out.c_str());
    }
}

TEST(SupportPieces, IdentificationFields) {
    struct Case {
        int code;
        const char* conn;
        const char* app;
        const char* err;
    } cases[] = {
        {0, "", "Downloader", "_0_73001"},
        {73114, "", "NoProductLinks._Downloader", "_0_73114"},
        {73123, "Timeout", "Downloader", "_Timeout_73123"},
    };
    for (const Case& c : cases) {
        // Clears any error code left from the last case before setting this one.
        ResetErrorFlags();
        if (c.code) ManageError(c.code, "f", "d");
        TDatosUploadFile d;
        // err is "_" + the connection error (or "0" when it is empty) + "_" + the code, and code 0
        // shows as 73001. Code 73114 also changes app.
        TSupportPackage::FillIdentification(d, c.conn);
        EXPECT_STREQ(c.app, d.app.c_str());
        EXPECT_STREQ(c.err, d.err.c_str());
        EXPECT_STREQ("Quillmap", d.provider.c_str());
        EXPECT_EQ(std::string("_") + downloader_version.c_str(), d.ver.c_str());
    }
    // Leaves no error code for later tests.
    ResetErrorFlags();
}

TEST(SupportPieces, BodyWithAndWithoutProducts) {
    dltest::TempDir dir;
    const std::string S(132, '_');
    // Pads a title out to 132 characters. For example, banner(41, 7, "current error", 6) is 41
    // underscores, 7 spaces, the 13 letters and 6 spaces, 67 characters in all, followed by 65
    // underscores.
    auto banner = [](int before, int sb, const std::string& name, int sa) {
        std::string b = std::string(before, '_') + std::string(sb, ' ') + name + std::string(sa, ' ');
        return b + std::string(132 - b.size(), '_');
    };
    VectorS<TProduct> products;
    TSupportPackage none(nullptr, &products);
    none.source_folder = dir.Path("src").c_str();
    // src does not exist yet, so no log section appears. The second argument is placed right after
    // the documents folder line, the third after "Error:", and the next three fill the user and
    // documents lines.
    std::string body =
        none.BuildBody("", DString((S + "\r\n").c_str()), "Oops", "me", "/home/me/Documents", "Documents")
            .c_str();
    std::string expected = "\n" + S + "\n" + banner(41, 7, "current error", 6) + "\n" + S + "\nError:Oops" +
                           "\n" + S + "\n" + banner(36, 7, "current Documents Folder", 6) + "\n" + S +
                           "\nCurrent User:me\nCurrent Documents Path:/home/me/Documents\nCurrent Documents "
                           "Folder:Documents" +
                           S + "\r\n" + "\n" + S + "\n" + banner(41, 9, "products", 9) + "\n" + S +
                           "\n   -------------   No products   -------------\n";
    EXPECT_EQ(expected, body);

    // Once the log exists it appears under its own banner, followed by two blank lines.
    ASSERT_TRUE(dir.Write("src/quillmap.log", "L1\n"));
    TProduct& p = products.Anyade();
    p.name = "P";
    p.description = "D";
    TProductLink& l = p.links.Anyade();
    l.url = "u";
    l.installPath = "/maps/";
    l.name = "n";
    l.fileName = "f.img";
    l.optional = true;
    l.download = false;
    l.overwrite = true;
    l.size = 42;
    l.md5 = "ABC";
    TSupportPackage with(nullptr, &products);
    with.source_folder = dir.Path("src").c_str();
    // The first argument opens the body and is followed by one extra line feed.
    body = with.BuildBody("\nError zipping file=z\n", "", "", "", "", "").c_str();
    EXPECT_EQ(0u, body.rfind("\nError zipping file=z\n\n", 0));
    // Booleans print as 1 or 0, and each link block ends with a tab and a line feed.
    EXPECT_TRUE(Contains(body, banner(41, 9, "products", 9) + "\n" + S +
                                   "\nname:P\ndescription:D\n\n\turl:u\n\tinstallPath:/maps/\n\tname:n\n"
                                   "\tfileName:f.img\n\toptional:1\n\tdownload:0\n\toverwrite:1\n\tsize:42\n"
                                   "\tmd5:ABC\n\t\n"));
    EXPECT_FALSE(Contains(body, "No products"));
    EXPECT_TRUE(Contains(body, S + "\n" + banner(41, 7, "quillmap.log", 7) + "\n" + S + "L1\n\n\n"));
    EXPECT_FALSE(Contains(body, "quillmap.OLD"));
}

} // namespace
