// The product files of an installation against the simulated file server: which links are
// transferred, the three tries with their pauses (fake clock), what every file-server fault ends
// in, unpacking and the archive cache, and the faults mended in the manager.
#include <gtest/gtest.h>

#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "foundation/Monitor.h"
#include "foundation/StringErr.h"
#include "foundation/Threads.h"
#include "install/InstallCopy.h"
#include "protocol/AppGlobals.h"
#include "protocol/FrameStatistics.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"
#include "transfer/IntegrityFile.h"
#include "transfer/InternetITV.h"
#include "transfer/ManagerComm.h"
#include "support/ArchiveFixtures.h"
#include "support/TempDir.h"
#include "support/World.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives the characters of a CDString as a std::string, so that gtest can compare them and print
// them in failure messages.
std::string Str(const CDString& s) {
    return s.c_str();
}

// Hashes the file at the path with TFitxUtils::FileMd5 and returns the digest text, so tests can
// compare a file with a link's announced MD5.
std::string Md5Of(const std::string& path) {
    DString md5;
    TFitxUtils::FileMd5(TStringNomFitx(path.c_str()), md5);
    return md5.c_str();
}

// Builds the file-server path of generated content from its seed, size and name. For example,
// Gen(41, 150000, "sub/plain.dat") gives "/gen/41/150000/sub/plain.dat".
std::string Gen(uint32_t seed, int64_t size, const std::string& name) {
    return "/gen/" + std::to_string(seed) + "/" + std::to_string(size) + "/" + name;
}

// Writes the generated bytes to the scratch file "md5tmp" and hashes it, giving the MD5 the
// server's bytes for that seed and size must match. Each call overwrites the same scratch file.
std::string GenMd5(uint32_t seed, int64_t size, dltest::TempDir& dir) {
    dir.Write("md5tmp", dltest::GeneratedBytes(seed, 0, size));
    return Md5Of(dir.Path("md5tmp"));
}

// The world of the suite: the file server serves two archives made here and generated content.
struct Archives {
    // Built once for the suite. It makes a zip with a folder, a generated member and a stored
    // member, and a tar.gz with one member, then records each archive's size and MD5.
    dltest::TempDir dir{"dlarch"};
    std::string zip, tgz;
    int64_t zip_size = 0, tgz_size = 0;
    std::string zip_md5, tgz_md5;
    std::unique_ptr<dltest::World> world;

    Archives() {
        zip = dir.Path("maps.zip");
        tgz = dir.Path("data.tar.gz");
        dltest::MakeZip(zip, {dltest::Folder("Maps/"), dltest::Generated("Maps/a.img", 70000),
                              dltest::Stored("Maps/r.txt", "hello")});
        dltest::MakeTar(tgz, {dltest::Generated("Data/b.csv", 30000, 't')}, dltest::TarFormat::Pax, true);
        zip_size = static_cast<int64_t>(fs::file_size(zip));
        tgz_size = static_cast<int64_t>(fs::file_size(tgz));
        zip_md5 = Md5Of(zip);
        tgz_md5 = Md5Of(tgz);
        // The scenario maps the /dl/ paths to the two archive files, so the file server serves
        // them byte for byte.
        dir.Write("scenario.json", "{\"files\": {\"/dl/maps.zip\": {\"file\": \"" + zip +
                                       "\"}, \"/dl/data.tar.gz\": {\"file\": \"" + tgz + "\"}}}");
        world = std::make_unique<dltest::World>(
            std::vector<std::string>{"--scenario", dir.Path("scenario.json")});
    }
};

// Created in SetUpTestSuite and deleted in TearDownTestSuite. Every case reaches the server and
// the archive facts through it.
Archives* g_arch = nullptr;

// Every case runs at the default level (2) and at level 0.
class DownloadManager : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        if (!g_arch) g_arch = new Archives();
    }
    static void TearDownTestSuite() {
        delete g_arch;
        g_arch = nullptr;
    }

    // Each case gets a fresh manager over its own temporary "qiwdata" folder, short HTTP limits,
    // the level under test and cleared error flags. TearDown puts the limits and the level back.
    void SetUp() override {
        ASSERT_TRUE(World().ok()) << World().error();
        ASSERT_GT(g_arch->zip_size, 0);
        ASSERT_GT(g_arch->tgz_size, 0);
        TInstallCopy::Registra();
        // Short limits keep the stall and drop faults quick: 5 s to connect, 1 s idle, 100 ms
        // slices.
        THttpLimits quick;
        quick.connectSeconds = 5;
        quick.idleSeconds = 1;
        quick.sliceMs = 100;
        TInternetITV::Set_Default_Limits(quick);
        // integrity_type is global, so the previous value is kept here and restored in TearDown.
        saved_level_ = integrity_type;
        integrity_type = GetParam();
        // Called in both SetUp and TearDown, so every case starts and ends with it.
        TManagerComm::Verifica_Archivo_Olvida();
        ResetErrorFlags();
        // Creates qiwdata before the manager is built over it. The empty ".keep" file also gives
        // the cancel test a zero-size file to poll.
        dir_.Write("qiwdata/.keep", "");
        // The second argument is a predicate over file names, and this one accepts every name.
        comm_ = std::make_unique<TManagerComm>(dir_.Path("qiwdata").c_str(),
                                               [](const TStringNomFitx&) { return true; });
        // Flattens each report into a map from field name to value, with the event name under
        // "event". A field that is itself named "event" would overwrite that entry.
        comm_->report_fn = [this](const DString& event, const std::vector<TReportField>& fields) {
            std::map<std::string, std::string> r;
            r["event"] = event.c_str();
            for (auto& f : fields)
                r[f.first.c_str()] = f.second.c_str();
            reports_.push_back(r);
        };
        http_ = World().Get("files_http.url");
        // Request counts per path at the start of each pause.
        clock_.OnSleep([this](int ms) {
            slept_ += ms;
            if (slept_ == 100 || slept_ == 30100) at_pause_.push_back(Requests(watched_));
        });
    }
    void TearDown() override {
        integrity_type = saved_level_;
        TInternetITV::Set_Default_Limits(THttpLimits());
        TManagerComm::Verifica_Archivo_Olvida();
    }

    static dltest::World& World() { return *g_arch->world; }

    // How many requests the file server received for the path (counted on arrival).
    int Requests(const std::string& path) {
        // No watched path yet (as in the first cases) means no query to the server.
        if (path.empty()) return 0;
        std::string out = World().Tool({"control", "/state"});
        std::map<std::string, std::string> flat;
        // An unreadable state gives -1, which never equals an expected count, so the check fails
        // instead of passing with 0.
        if (!dltest::FlattenJson(out, flat)) return -1;
        // The flattened key ends in "file_requests." plus the path. The first key with that suffix
        // gives the count, and a path with no key counts as 0 requests.
        for (auto& kv : flat) {
            const std::string suffix = "file_requests." + path;
            if (kv.first.size() >= suffix.size() &&
                kv.first.compare(kv.first.size() - suffix.size(), suffix.size(), suffix) == 0)
                return std::stoi(kv.second);
        }
        return 0;
    }
    // Keeps only the server's records whose "path" field equals the given path.
    std::vector<dltest::World::Record> RecordsOf(const std::string& path) {
        std::vector<dltest::World::Record> out;
        for (auto& r : World().Records("files_http"))
            if (r["path"] == path) out.push_back(r);
        return out;
    }

    // Builds a link to the file server. The name is the file's stem ("plain" for "sub/plain.dat"),
    // while fileName keeps the relative path under the product folder.
    TProductLink Link(const std::string& path, const std::string& file, int64_t size, const std::string& md5,
                      bool optional = false) {
        TProductLink l;
        l.url = (http_ + path).c_str();
        l.installPath = "/documents/Maps/";
        l.name = fs::path(file).stem().c_str();
        l.fileName = file.c_str();
        l.optional = optional;
        l.size = size;
        l.md5 = md5.c_str();
        return l;
    }
    TProductLink GenLink(uint32_t seed, int64_t size, const std::string& file, bool optional = false) {
        // The MD5 is the one the generated bytes really have. A test that wants another digest
        // builds the link with Link instead.
        return Link(Gen(seed, size, file), file, size, GenMd5(seed, size, dir_), optional);
    }
    TProductLink ZipLink() { return Link("/dl/maps.zip", "maps.zip", g_arch->zip_size, g_arch->zip_md5); }
    // Served as data.tar.gz but named "data.tar", so the cache copy is expected under "data.tar".
    TProductLink TgzLink() { return Link("/dl/data.tar.gz", "data.tar", g_arch->tgz_size, g_arch->tgz_md5); }

    // Product files land in qiwdata/prodId7 because Run always sets the product id to 7. The
    // archive cache sits directly in qiwdata.
    std::string Local(const std::string& rel) { return dir_.Path("qiwdata/prodId7/" + rel); }
    std::string Cache(const std::string& rel) { return dir_.Path("qiwdata/" + rel); }

    bool Run(TProduct& p, TStringErr& err) {
        // Every run uses product id 7, which the report and statistics checks expect.
        p.id = 7;
        return comm_->DownloadFiles(p, err, &monitor_);
    }

    TFakeClockITV clock_;
    // Declared after clock_, so it is built after the fake clock and destroyed before it.
    TScopedClockITV scoped_{&clock_};
    dltest::TempDir dir_;
    std::unique_ptr<TManagerComm> comm_;
    TMonitorProc monitor_;
    std::string http_;
    std::vector<std::map<std::string, std::string>> reports_;
    // The path whose request counts the sleep hook records. It is empty until the fault test sets
    // it.
    std::string watched_;
    int64_t slept_ = 0;
    std::vector<int> at_pause_;
    int saved_level_ = 2;
};

TEST_P(DownloadManager, WholeProductComesInAndArchivesStayOnlyInTheCache) {
    TProduct p;
    p.links.Anyade(ZipLink());
    p.links.Anyade(TgzLink());
    p.links.Anyade(GenLink(41, 150000, "sub/plain.dat"));
    p.links.Anyade(GenLink(42, 20000, "opt.dat", true));
    // Of the two ".imp" links only the first is fetched; the test expects second.imp never to be
    // requested and imp_done to be set.
    p.links.Anyade(GenLink(43, 5000, "first.imp"));
    p.links.Anyade(GenLink(44, 6000, "second.imp"));
    TStringErr_i err;
    ASSERT_TRUE(Run(p, err)) << Str(err);
    EXPECT_EQ(Str(err), "");

    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/sub/plain.dat") == dltest::GeneratedBytes(41, 0, 150000));
    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/opt.dat") == dltest::GeneratedBytes(42, 0, 20000));
    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/first.imp") == dltest::GeneratedBytes(43, 0, 5000));
    EXPECT_FALSE(fs::exists(Local("second.imp")));
    EXPECT_EQ(Requests(Gen(44, 6000, "second.imp")), 0);
    EXPECT_TRUE(comm_->imp_done);

    // Archives: unpacked into the product folder, kept verified in the cache only.
    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/Maps/a.img") == dltest::GeneratedContent(70000, 'r'));
    EXPECT_EQ(dir_.Read("qiwdata/prodId7/Maps/r.txt"), "hello");
    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/Data/b.csv") == dltest::GeneratedContent(30000, 't'));
    EXPECT_FALSE(fs::exists(Local("maps.zip")));
    EXPECT_FALSE(fs::exists(Local("data.tar")));
    EXPECT_EQ(Md5Of(Cache("maps.zip")), g_arch->zip_md5);
    EXPECT_EQ(Md5Of(Cache("data.tar")), g_arch->tgz_md5);

    // One report per transfer made, in order.
    ASSERT_EQ(reports_.size(), 5u);
    EXPECT_EQ(reports_[0]["event"], "ProductDownload");
    EXPECT_EQ(reports_[0]["result"], "1");
    EXPECT_EQ(reports_[0]["product"], "7");
    EXPECT_EQ(reports_[0]["link"], "maps.zip");
    EXPECT_EQ(reports_[0]["tries"], "1");
    EXPECT_EQ(reports_[0]["version"], "0");
    EXPECT_TRUE(comm_->auto_report_flag);
    // A clean server needs no retries, so the fake clock never sleeps.
    EXPECT_EQ(clock_.SleepCount(), 0);

    // A second run finds everything verified (local files, archives in the cache): no transfer.
    const size_t before = World().Records("files_http").size();
    comm_->imp_done = false;
    p.links[4].download = true;
    reports_.clear();
    TProduct q;
    q.links.Anyade(ZipLink());
    q.links.Anyade(GenLink(41, 150000, "sub/plain.dat"));
    ASSERT_TRUE(Run(q, err)) << Str(err);
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(World().Records("files_http").size(), before);
    EXPECT_EQ(dir_.Read("qiwdata/prodId7/Maps/r.txt"), "hello");
    EXPECT_FALSE(fs::exists(Local("maps.zip")));
}

// Flags and answers against what is transferred; the first matching rule wins.
TEST_P(DownloadManager, DecisionTable) {
    // One row per case: the link's flags, the manager's answers, whether a verified local copy
    // exists, and whether exactly one request and one report are expected.
    struct Row {
        const char* what;
        const char* file;
        bool optional, download_flag, overwrite_flag, install_optional, option2, imp_done, local_valid;
        bool transferred;
    } rows[] = {
        {"plain", "a.dat", false, true, true, true, false, false, false, true},
        {"download flag clear", "a.dat", false, false, true, true, false, false, false, false},
        {"overwrite flag clear", "a.dat", false, true, false, true, false, false, false, false},
        {"overwrite answer beats cleared flags", "a.dat", false, false, false, true, true, false, false,
         true},
        {"overwrite answer, optional declined", "a.dat", true, true, true, false, true, false, false, false},
        {"optional accepted", "a.dat", true, true, true, true, false, false, false, true},
        {"optional declined", "a.dat", true, true, true, false, false, false, false, false},
        {"verified copy never again", "a.dat", false, true, true, true, true, false, true, false},
        {"imp forced though optional declined", "a.imp", true, false, false, false, false, false, false,
         true},
        {"imp forced over a verified copy", "a.imp", false, true, true, true, false, false, true, true},
        {"imp done", "a.imp", false, true, true, true, true, true, false, false},
    };
    // Paths of their own per level: the server counts requests per path for the whole suite.
    uint32_t seed = 100 + 2000 * static_cast<uint32_t>(GetParam());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ++seed;
        const std::string file = std::string(r.file);
        TProductLink l = GenLink(seed, 3000, file, r.optional);
        l.download = r.download_flag;
        l.overwrite = r.overwrite_flag;
        comm_->install_optional = r.install_optional;
        comm_->install_option2 = r.option2;
        comm_->imp_done = r.imp_done;
        // Clears any copy left by the row before, so local_valid alone decides whether a verified
        // copy exists.
        fs::remove(Local(file));
        // The local copy holds exactly the generated bytes of the link's seed, so it matches the
        // link's size and MD5.
        if (r.local_valid) dir_.Write("qiwdata/prodId7/" + file, dltest::GeneratedBytes(seed, 0, 3000));
        TProduct p;
        p.links.Anyade(l);
        TStringErr_i err;
        EXPECT_TRUE(Run(p, err)) << Str(err);
        // Each row uses a new seed, so its path's count starts at 0, and it reads 1 only if this
        // row transferred.
        EXPECT_EQ(Requests(Gen(seed, 3000, file)), r.transferred ? 1 : 0);
        EXPECT_EQ(reports_.size(), r.transferred ? 1u : 0u);
        reports_.clear();
    }
}

struct FaultRow {
    const char* what;
    std::string steps;
    bool ok;
    // For example, {3, 3, 3} means three tries of three requests each, while {} means a single try
    // whose count is not checked.
    std::vector<int> per_try; // requests of each try (0: not counted; empty: one try, not counted)
    int64_t paused;           // ms paused between tries
    const char* text;         // in the error text ("" for an empty text)
    int code;                 // last-error code afterwards
    bool no_size = false;     // the link announces no size
    bool wrong_md5 = false;   // the link announces another file's MD5
};

TEST_P(DownloadManager, EveryFileServerFaultEndsInTheFileOrAClearFailure) {
    const char* kDownload = "Txt.MgrComm.Err.DownloadFile";
    const char* kVerify = "Txt.MgrComm.Err.VerifyProcess";
    const std::vector<FaultRow> rows = {
        {"drop once", R"({"kind":"drop"})", true, {2}, 0, "", 73001},
        {"drop twice", R"({"kind":"drop","count":2})", true, {3}, 0, "", 73001},
        {"drop with reset", R"({"kind":"drop","reset":true})", true, {2}, 0, "", 73001},
        {"drop always", R"({"kind":"drop","count":"always"})", false, {3, 3, 3}, 90000, kDownload, 73101},
        {"ignore_range", R"([{"kind":"drop"},{"kind":"ignore_range"}])", true, {2}, 0, "", 73001},
        {"wrong_range_start", R"([{"kind":"drop"},{"kind":"wrong_range_start"}])", true, {3}, 0, "", 73001},
        {"416", R"([{"kind":"drop"},{"kind":"416"}])", true, {3}, 0, "", 73001},
        {"404",
         R"({"kind":"status","status":404,"count":"always"})",
         false,
         {1, 1, 1},
         90000,
         kDownload,
         73101},
        {"500 once", R"({"kind":"status","status":500})", true, {2}, 0, "", 73001},
        {"503",
         R"({"kind":"status","status":503,"count":"always"})",
         false,
         {3, 3, 3},
         90000,
         kDownload,
         73101},
        {"stall then continue",
         R"({"kind":"stall","seconds":3,"after":1000,"then":"continue"})",
         true,
         {},
         0,
         "",
         73001},
        {"redirect to itself", R"({"kind":"redirect","location":"{self}PATH"})", true, {2}, 0, "", 73001},
        {"redirect to a local file",
         R"({"kind":"redirect","count":"always"})",
         false,
         {3, 3, 3},
         90000,
         kDownload,
         73101},
        {"content_length +100", R"({"kind":"content_length","delta":100})", true, {2}, 0, "", 73001},
        {"content_length -100", R"({"kind":"content_length","delta":-100})", true, {2}, 0, "", 73001},
        {"corrupt, no size", R"({"kind":"corrupt"})", true, {1, 1}, 30000, "", 73001, true},
        // Right size, wrong bytes: refused at every level; a new flipped byte at every answer never
        // lets two downloads agree.
        {"corrupt twice at new offsets, then clean",
         R"({"kind":"corrupt","offset":"random","count":2})",
         true,
         {1, 1, 1},
         90000,
         "",
         73001},
        {"corrupt at a new offset every time",
         R"({"kind":"corrupt","offset":"random","count":"always"})",
         false,
         {1, 1, 1},
         90000,
         kVerify,
         7310203},
        // The list's MD5 is wrong: two whole downloads with the same bytes keep the file.
        {"list md5 wrong, bytes stable", R"({"kind":"ok"})", true, {1, 1}, 30000, "", 73001, false, true},
        {"HTML body with 200",
         R"({"kind":"body","body":"<html>down</html>","count":"always"})",
         false,
         {0, 0, 0},
         90000,
         kDownload,
         73101},
    };
    // Seeds 301 and up at level 0 and 4301 and up at level 2. They are far from the decision
    // table's, so no two cases share a path.
    uint32_t seed = 300 + 2000 * static_cast<uint32_t>(GetParam());
    for (const FaultRow& r : rows) {
        SCOPED_TRACE(r.what);
        ++seed;
        const int64_t size = 40000;
        const std::string path = Gen(seed, size, "x");
        std::string steps = r.steps;
        // Puts the file's own path in place of "PATH", so "{self}PATH" in the redirect row points
        // back at the same file.
        if (steps.find("PATH") != std::string::npos) steps.replace(steps.find("PATH"), 4, path);
        ASSERT_TRUE(World().Fault(path, steps));
        // A size of 0 means the link announces none. The wrong-MD5 row announces 32 'A' characters
        // in place of the real digest.
        TProductLink l = Link(path, "f.bin", r.no_size ? 0 : size,
                              r.wrong_md5 ? std::string(32, 'A') : GenMd5(seed, size, dir_));
        if (r.no_size) integrity_type = 1;
        TProduct p;
        p.links.Anyade(l);
        fs::remove(Local("f.bin"));
        ResetErrorFlags();
        watched_ = path;
        slept_ = 0;
        at_pause_.clear();
        reports_.clear();
        // Set before every run, because the test expects the run to leave it equal to the row's
        // outcome.
        comm_->auto_report_flag = true;
        TStringErr_i err;
        EXPECT_EQ(Run(p, err), r.ok) << Str(err);
        integrity_type = GetParam();

        if (r.ok) {
            EXPECT_TRUE(dir_.Read("qiwdata/prodId7/f.bin") == dltest::GeneratedBytes(seed, 0, size));
            // The digest made while the bytes came in (a resume hashes the kept part first) is the
            // file's, and is kept with it.
            DString known;
            // On success the manager keeps a digest for the file, and it must equal the MD5 of the
            // generated bytes.
            EXPECT_TRUE(TManagerComm::Md5_Conocido(Local("f.bin").c_str(), known));
            EXPECT_EQ(Str(known), GenMd5(seed, size, dir_));
        } else
            EXPECT_FALSE(fs::exists(Local("f.bin")));
        // Whatever the row, the product file must not begin with "root:", so a redirect's target
        // never becomes the product file.
        EXPECT_NE(dir_.Read("qiwdata/prodId7/f.bin").find("root:"), 0u);
        // Three tries pause 90000 ms in all (30000 and then 60000), two tries pause 30000, and one
        // try does not pause.
        EXPECT_EQ(slept_, r.paused);
        EXPECT_EQ(comm_->auto_report_flag, r.ok);
        // Requests per try, from the counts at each pause.
        std::vector<int> per_try;
        int before = 0;
        for (int at : at_pause_) {
            per_try.push_back(at - before);
            before = at;
        }
        const int total = Requests(path);
        per_try.push_back(total - before);
        const size_t tries = r.per_try.empty() ? 1 : r.per_try.size();
        EXPECT_EQ(per_try.size(), tries);
        for (size_t i = 0; i < r.per_try.size() && i < per_try.size(); ++i)
            if (r.per_try[i] > 0) EXPECT_EQ(per_try[i], r.per_try[i]) << "try " << i + 1;
        if (r.per_try.size() == 3) {
            // Try 3 starts from nothing: its first request asks for no range.
            auto recs = World().WaitRecords("files_http", 0);
            std::vector<dltest::World::Record> mine;
            for (auto& rec : recs)
                if (rec["path"] == path) mine.push_back(rec);
            // at_pause_[1] is the number of requests made before try 3, so that record is try 3's
            // first request. Rows with one request per try are skipped.
            size_t first3 = static_cast<size_t>(at_pause_.size() == 2 ? at_pause_[1] : 0);
            if (mine.size() > first3 && r.per_try[0] != 1) EXPECT_EQ(mine[first3]["range"], "null");
        }
        // After a successful run no ".part" file is left; after a failure one may remain.
        EXPECT_FALSE(fs::exists(Local("f.bin.part")) && r.ok);
        if (*r.text)
            EXPECT_NE(Str(err).find(r.text), std::string::npos) << Str(err);
        else
            EXPECT_EQ(Str(err), "");
        EXPECT_EQ(downloader_errorCode(), r.code);
        // One report per link, however many tries it took, and it carries the number of tries.
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0]["tries"], std::to_string(tries));
        EXPECT_EQ(reports_[0]["result"], r.ok ? "1" : "0");
    }
}

TEST_P(DownloadManager, CancelFromAnotherThreadEndsAtOnceAndKeepsThePart) {
    const int64_t size = 400000;
    const std::string path = Gen(501, size, "slow");
    // The server trickles the file slowly on every request, so the transfer is still running when
    // the cancel arrives.
    ASSERT_TRUE(World().Fault(path, R"({"kind":"trickle","rate":20000,"count":"always"})"));
    TProduct p;
    p.links.Anyade(Link(path, "slow.bin", size, GenMd5(501, size, dir_)));
    p.links.Anyade(GenLink(502, 1000, "next.bin"));
    // Polls the size of the part file, falling back to the empty ".keep" while no part exists yet.
    // Once 1000 bytes are in, it cancels through the monitor.
    std::thread canceller([&] {
        // Once the transfer has moved some bytes, the window asks for the stop.
        while (fs::file_size(fs::exists(Local("slow.bin.part")) ? Local("slow.bin.part")
                                                                : dir_.Path("qiwdata/.keep")) < 1000)
            std::this_thread::yield();
        monitor_.Cancelar();
    });
    TStringErr_i err;
    EXPECT_FALSE(Run(p, err));
    canceller.join();
    // The cancel ends the run within the first try: no pause, no request for the second link, and
    // the part file is kept.
    EXPECT_EQ(slept_, 0);
    EXPECT_EQ(Requests(Gen(502, 1000, "next.bin")), 0);
    EXPECT_TRUE(fs::exists(Local("slow.bin.part")));
    EXPECT_FALSE(fs::exists(Local("slow.bin")));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0]["tries"], "1");
}

TEST_P(DownloadManager, ValidCacheWithoutLocalCopyIsCopiedBackUnpackedAndLeftOnlyInTheCache) {
    // Only the cache holds a verified zip. The run must unpack it without a request and leave no
    // copy in the product folder.
    fs::copy_file(g_arch->zip, Cache("maps.zip"));
    TProduct p;
    p.links.Anyade(ZipLink());
    TStringErr_i err;
    ASSERT_TRUE(Run(p, err)) << Str(err);
    EXPECT_EQ(Requests("/dl/maps.zip"), 0);
    EXPECT_EQ(dir_.Read("qiwdata/prodId7/Maps/r.txt"), "hello");
    EXPECT_FALSE(fs::exists(Local("maps.zip")));
    EXPECT_EQ(Md5Of(Cache("maps.zip")), g_arch->zip_md5);
}

TEST_P(DownloadManager, AnErrorTextNamingTwelveThousandThirtyIsNotACancel) {
    const std::string path = "/gen/601/3000/Map_12030.img";
    ASSERT_TRUE(World().Fault(path, R"({"kind":"status","status":404,"count":"always"})"));
    TProduct p;
    p.links.Anyade(Link(path, "Map_12030.img", 3000, GenMd5(601, 3000, dir_)));
    TStringErr_i err;
    EXPECT_FALSE(Run(p, err));
    // The 404 goes through all three tries and both pauses, so the run treats it as a failed
    // download, not as a cancel.
    EXPECT_EQ(Requests(path), 3);
    EXPECT_EQ(slept_, 90000);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0]["tries"], "3");
}

TEST_P(DownloadManager, DeclinedOptionalArchiveWithoutAnyCopyIsNoFailure) {
    // An optional link that is declined, with neither a local nor a cached copy, ends in success
    // with nothing cached.
    comm_->install_optional = false;
    TProduct p;
    TProductLink l = ZipLink();
    l.optional = true;
    p.links.Anyade(l);
    TStringErr_i err;
    EXPECT_TRUE(Run(p, err)) << Str(err);
    EXPECT_FALSE(fs::exists(Cache("maps.zip")));
    EXPECT_TRUE(comm_->auto_report_flag);
}

TEST_P(DownloadManager, AFolderSquattingOnTheCacheNameFailsTheLinkAndKeepsTheLocalArchive) {
    // A folder already holds the cache name. The link fails, the downloaded zip stays in the
    // product folder with the right MD5, and the folder's contents are untouched.
    fs::create_directories(Cache("maps.zip"));
    dir_.Write("qiwdata/maps.zip/keep.txt", "mine");
    TProduct p;
    p.links.Anyade(ZipLink());
    TStringErr_i err;
    EXPECT_FALSE(Run(p, err));
    EXPECT_EQ(Md5Of(Local("maps.zip")), g_arch->zip_md5);
    EXPECT_EQ(dir_.Read("qiwdata/maps.zip/keep.txt"), "mine");
    EXPECT_FALSE(comm_->auto_report_flag);
}

TEST_P(DownloadManager, AnUnsafeFileNameWritesNothing) {
    // Each name climbs out of the product folder, is absolute, or has an empty part. Each one
    // fails with a message before any request is made.
    for (const char* bad : {"../x", "a/../../x", "/etc/x", "a//b"}) {
        SCOPED_TRACE(bad);
        TProduct p;
        TProductLink l = GenLink(701, 100, "x");
        l.fileName = bad;
        p.links.Anyade(l);
        TStringErr_i err;
        EXPECT_FALSE(Run(p, err));
        EXPECT_NE(Str(err), "");
        EXPECT_EQ(Requests(Gen(701, 100, "x")), 0);
    }
    EXPECT_FALSE(fs::exists(dir_.Path("qiwdata/x")));
    EXPECT_FALSE(fs::exists(dir_.Path("x")));
}

TEST_P(DownloadManager, CleaningBeforeUnpackingDeletesOnlyTheArchivesMembers) {
    dir_.Write("stage/Maps/a.img", "old");
    dir_.Write("stage/Maps/other.img", "keep");
    TStringErr_i err;
    // Deletes only the files the zip lists (Maps/a.img). The unlisted Maps/other.img stays.
    EXPECT_TRUE(comm_->CleanFicherosLista(g_arch->zip.c_str(), (dir_.Path("stage") + "/").c_str(), err));
    EXPECT_FALSE(fs::exists(dir_.Path("stage/Maps/a.img")));
    EXPECT_EQ(dir_.Read("stage/Maps/other.img"), "keep");
    // An archive with an unsafe name fails as a whole and deletes nothing.
    ASSERT_TRUE(dltest::MakeTar(dir_.Path("bad.tar"), {{"Maps/other.img", "x"}, {"../evil", "y"}},
                                dltest::TarFormat::Ustar));
    EXPECT_FALSE(
        comm_->CleanFicherosLista(dir_.Path("bad.tar").c_str(), (dir_.Path("stage") + "/").c_str(), err));
    EXPECT_EQ(dir_.Read("stage/Maps/other.img"), "keep");
}

} // namespace

namespace {

// Each file is cut once while it is coming in. Each must still end byte for byte identical within
// its first try, with no pause.
TEST_P(DownloadManager, EveryFileDroppedOnceStillEndsByteIdentical) {
    TProduct p;
    p.links.Anyade(ZipLink());
    p.links.Anyade(TgzLink());
    p.links.Anyade(GenLink(801, 120000, "d/plain.dat"));
    ASSERT_TRUE(World().Fault("/dl/maps.zip", R"({"kind":"drop","reset":true})"));
    ASSERT_TRUE(World().Fault("/dl/data.tar.gz", R"({"kind":"drop"})"));
    // The plain file's drop is set with "after": 1, while the two archives use a plain drop and a
    // drop with reset.
    ASSERT_TRUE(World().Fault(Gen(801, 120000, "d/plain.dat"), R"({"kind":"drop","after":1})"));
    TStringErr_i err;
    ASSERT_TRUE(Run(p, err)) << Str(err);
    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/d/plain.dat") == dltest::GeneratedBytes(801, 0, 120000));
    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/Maps/a.img") == dltest::GeneratedContent(70000, 'r'));
    EXPECT_TRUE(dir_.Read("qiwdata/prodId7/Data/b.csv") == dltest::GeneratedContent(30000, 't'));
    EXPECT_EQ(Md5Of(Cache("maps.zip")), g_arch->zip_md5);
    EXPECT_EQ(Md5Of(Cache("data.tar")), g_arch->tgz_md5);
    EXPECT_FALSE(fs::exists(Local("maps.zip")));
    EXPECT_FALSE(fs::exists(Local("data.tar")));
    EXPECT_EQ(slept_, 0);
    for (auto& r : reports_)
        EXPECT_EQ(r["tries"], "1");
}

} // namespace

namespace {

// Statistics in use that keep what they were sent.
class KeptStatistics : public TFrameStatistics {
public:
    std::vector<TProductDownloadData> downloads;
    void ProductDownload(const TProductDownloadData& data) override { downloads.push_back(data); }

protected:
    bool InUse() const override { return true; }
};

TEST_P(DownloadManager, WithoutASlotTheStatisticsHolderGetsTheDownload) {
    // System texts of a run (kept and given back), so that an empty field shows.
    struct TTextos {
        DString os = downloader_os, type = downloader_osType, edition = downloader_osEdition,
                bld = downloader_osBldVersion;
        ~TTextos() {
            downloader_os = os;
            downloader_osType = type;
            downloader_osEdition = edition;
            downloader_osBldVersion = bld;
        }
    } kept;
    downloader_os = "12.0.0";
    downloader_osType = "Linux 12.0";
    downloader_osEdition = "Debian";
    downloader_osBldVersion = "6.1.0";
    KeptStatistics stats;
    SetFrameStatistics(&stats);
    // With report_fn cleared, the manager sends its download events to the registered statistics
    // holder.
    comm_->report_fn = nullptr;
    const std::string path = "/gen/901/2000/gone.dat";
    ASSERT_TRUE(World().Fault(path, R"({"kind":"status","status":404,"count":"always"})"));
    TProduct p;
    p.links.Anyade(GenLink(902, 2000, "here.dat"));
    // The second link always gets 404, so it fails after three tries. The first link still
    // completes and comes first in the statistics.
    p.links.Anyade(Link(path, "gone.dat", 2000, GenMd5(901, 2000, dir_)));
    TStringErr_i err;
    EXPECT_FALSE(Run(p, err));
    // Unregisters the stack object before any ASSERT can return from the test.
    SetFrameStatistics(nullptr);
    ASSERT_EQ(stats.downloads.size(), 2u);
    EXPECT_TRUE(stats.downloads[0].ok);
    EXPECT_EQ(stats.downloads[0].prod_id, 7);
    EXPECT_EQ(Str(stats.downloads[0].file_name), "here.dat");
    EXPECT_EQ(stats.downloads[0].tries, 1);
    // A successful download carries "0" as error_version. The failed one carries another value and
    // a non-empty error text.
    EXPECT_EQ(Str(stats.downloads[0].error_version), "0");
    EXPECT_FALSE(stats.downloads[1].ok);
    EXPECT_EQ(stats.downloads[1].tries, 3);
    EXPECT_NE(Str(stats.downloads[1].error_version), "0");
    EXPECT_NE(Str(stats.downloads[1].error_text), "");
    // The version and the system as the other events send them.
    for (const TProductDownloadData& d : stats.downloads) {
        EXPECT_EQ(Str(d.app_version), Str(Format_Version(downloader_version)));
        EXPECT_EQ(Str(d.os), Str(downloader_os));
        EXPECT_EQ(Str(d.os_type), Str(downloader_osType));
        EXPECT_EQ(Str(d.os_edition), Str(downloader_osEdition));
        EXPECT_EQ(Str(d.os_bld_version), Str(downloader_osBldVersion));
    }
}

TEST_P(DownloadManager, ARealTimeMapArchiveUnpacksIntoItsMapFolder) {
    fs::create_directories(dir_.Path("stage"));
    fs::copy_file(g_arch->zip, dir_.Path("stage/maps.zip"));
    TStringErr_i err;
    // The install path ends in Europe_RTMAP, so the zip unpacks into stage/Europe_RTMAP and not
    // into stage itself.
    EXPECT_TRUE(comm_->UnCompressFile("/documents/Maps/Europe_RTMAP/", dir_.Path("stage/maps.zip").c_str(),
                                      TIntegrityFile(g_arch->zip_size, g_arch->zip_md5.c_str()), err,
                                      &monitor_, nullptr))
        << Str(err);
    EXPECT_EQ(dir_.Read("stage/Europe_RTMAP/Maps/r.txt"), "hello");
    EXPECT_FALSE(fs::exists(dir_.Path("stage/Maps")));
    // A damaged archive: a clear failure and its code.
    dir_.Write("stage/bad.zip", "PK not a zip");
    ResetErrorFlags();
    EXPECT_FALSE(comm_->UnCompressFile("/documents/Maps/", dir_.Path("stage/bad.zip").c_str(),
                                       TIntegrityFile(12), err, &monitor_, nullptr));
    EXPECT_NE(Str(err), "");
    EXPECT_NE(downloader_errorCode(), kNoErrorCode);
}

} // namespace

// Runs every case at level 2 and at level 0, named "level2" and "level0".
INSTANTIATE_TEST_SUITE_P(Levels, DownloadManager, ::testing::Values(2, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "level" + std::to_string(info.param);
                         });
