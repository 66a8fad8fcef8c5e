// The transfer layer against the simulated file server, support sink and HTTPS servers.
#include "transfer/InternetITV.h"

#include "files/FitxUtils.h"

#include "foundation/Monitor.h"
#include "support/TempDir.h"
#include "support/TmpfsVolume.h"
#include "support/World.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace {

// Copies the C string of a CDString into a std::string, so error texts and names can be compared
// with EXPECT_EQ, searched with find and streamed into failure messages.
std::string Str(const CDString& s) {
    return s.c_str();
}

// Each test gets its own World of simulated servers, a fresh temporary directory and the file
// server's base URL. The CA file and default limits are set through static setters, so they apply
// to every TInternetITV made during the test; SetUp sets them and TearDown resets them.
class InternetServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp stops the test before its body runs, with the world's own
        // error text in the message.
        ASSERT_TRUE(world_.ok()) << world_.error();
        // Trusting the world's authority lets the HTTPS cases reach the simulated servers;
        // HttpsTrustsTheConfiguredAuthorityAndChecksTheHost clears it to show the opposite.
        TInternetITV::Set_CAFile(world_.Get("ca_file").c_str());
        // Default limits are set again here so that a test starts from defaults even if an earlier
        // one changed them.
        TInternetITV::Set_Default_Limits(THttpLimits());
        http_ = world_.Get("files_http.url");
    }
    void TearDown() override {
        // The CA file and limits are class-wide, so without this reset the one-second idle limit
        // or the CA file of one test would carry into later tests in the same process.
        TInternetITV::Set_CAFile("");
        TInternetITV::Set_Default_Limits(THttpLimits());
    }

    // "/gen/SEED/SIZE/name": generated content served by the file server.
    static std::string Gen(uint32_t seed, int64_t size, const std::string& name) {
        // For example, Gen(7, 200000, "drop0.bin") gives "/gen/7/200000/drop0.bin", whose body the
        // tests compare with dltest::GeneratedBytes(7, 0, 200000). A different name per case gives
        // each case its own faults and records.
        return "/gen/" + std::to_string(seed) + "/" + std::to_string(size) + "/" + name;
    }
    // Waits until the file server has logged at least at_least records, then keeps only those for
    // this path. That is why tests keep a running "seen" total across cases instead of counting
    // per path.
    std::vector<dltest::World::Record> FileRecords(const std::string& path, size_t at_least) {
        std::vector<dltest::World::Record> out;
        for (auto& r : world_.WaitRecords("files_http", at_least))
            if (r["path"] == path) out.push_back(r);
        return out;
    }
    // A resumable download as the download manager makes it (resume switch on).
    bool Resumable(const std::string& path, const std::string& target, TStringErr& err, int64_t expected,
                   TMonitorProc* monitor = nullptr) {
        // A fresh object per call, so nothing but the static CA file and limits carries from one
        // download to the next.
        TInternetITV net;
        net.Set_Resume_Download(true);
        // The fifth and sixth arguments are the name and type outputs, as
        // RedirectsAreFollowedOnlyToHttp uses them. expected is the size the caller expects;
        // BadPartialFilesStartAgainFromEmpty passes -1 for one case.
        return net.DescargaHTTP_ITV_File((http_ + path).c_str(), target.c_str(), err, monitor, nullptr,
                                         nullptr, true, nullptr, expected, nullptr);
    }

    // Gives the server URLs, installs faults per path, switches versions through Tool, and hands
    // back what each server recorded.
    dltest::World world_;
    // Holds every download target, its ".part" and the ".part.validator" side files.
    dltest::TempDir dir_;
    // Base URL of the plain-HTTP file server, set in SetUp; Gen paths are appended to it.
    std::string http_;
};

TEST_F(InternetServer, ResumeAfterADropGivesTheSameBytesAtEveryOffset) {
    const int64_t size = 200000;
    const std::string expected = dltest::GeneratedBytes(7, 0, size);
    // 0 drops before any byte, so the ".part" is empty and the retry has no range; size - 1 leaves
    // only the last byte for the retry.
    const int64_t offsets[] = {0, 1, 65521, size / 2, size - 1};
    size_t seen = 0;
    for (int64_t off : offsets) {
        std::string path = Gen(7, size, "drop" + std::to_string(off) + ".bin");
        // The single drop fault is used up by the first request, so the retry gets a normal
        // answer.
        ASSERT_TRUE(world_.Fault(path, "{\"kind\":\"drop\",\"after\":" + std::to_string(off) + "}"));
        std::string target = dir_.Path("d" + std::to_string(off) + ".bin");
        TStringErr err;
        TMonitorProc monitor;
        EXPECT_TRUE(Resumable(path, target, err, size, &monitor)) << Str(err);
        EXPECT_EQ(dir_.Read("d" + std::to_string(off) + ".bin"), expected) << "drop after " << off;
        EXPECT_FALSE(dir_.Exists("d" + std::to_string(off) + ".bin.part"));
        // npasos counts every byte of the file, both those from the dropped request and those from
        // the resumed one, so it ends at exactly size.
        EXPECT_EQ(monitor.npasos.load(), size);
        // Each offset makes exactly two requests: the dropped one and the resume.
        seen += 2;
        auto recs = FileRecords(path, seen);
        ASSERT_EQ(recs.size(), 2u) << "drop after " << off;
        EXPECT_EQ(recs[0]["range"], "null");
        // For off 0 nothing was kept, so the second request is a plain one with no range, the same
        // as the first.
        EXPECT_EQ(recs[1]["range"], off > 0 ? "bytes=" + std::to_string(off) + "-" : "null");
    }
}

TEST_F(InternetServer, PartialFileIsResumedWithARangeAndTheMonitorStartsThere) {
    const int64_t size = 5000;
    std::string path = Gen(3, size, "part.bin");
    // A ".part" already holding the first 1000 correct bytes, with no side file, so it is resumed
    // as is.
    ASSERT_TRUE(dir_.Write("part.bin.part", dltest::GeneratedBytes(3, 0, 1000)));
    TMonitorProc monitor;
    TStringErr err;
    EXPECT_TRUE(Resumable(path, dir_.Path("part.bin"), err, size, &monitor)) << Str(err);
    EXPECT_EQ(dir_.Read("part.bin"), dltest::GeneratedBytes(3, 0, size));
    auto recs = FileRecords(path, 1);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["range"], "bytes=1000-");
    EXPECT_EQ(monitor.total.load(), size);
    // 5000 bytes / 1024 = 4.8828, shown with two decimals as 4.88 Kb. The monitor counts the whole
    // file, including the 1000 bytes found in the ".part".
    EXPECT_EQ(Str(monitor.texto.Get()), "4.88 Kb/4.88 Kb");
}

// A ".part" begun on one version of a file, resumed after the file changed on the server: the
// resume names the first answer's validator (If-Range), the server sends the whole new file, and
// the download starts again instead of appending the new file's tail to the old head.
TEST_F(InternetServer, AResumedDownloadWhoseBodyChangedStartsAgain) {
    const int64_t size = 200000;
    const std::string path = Gen(11, size, "changed.bin");
    const std::string target = dir_.Path("changed.bin");
    // Attempt 1 drops after 50000 bytes; the two retries (resumed) drop at once, so the ".part" waits.
    ASSERT_TRUE(world_.Fault(path, R"([{"kind":"drop","after":50000},{"kind":"drop","after":0,"count":2}])"));
    TStringErr err;
    // Three attempts, one original and two retries, end with the download failing.
    EXPECT_FALSE(Resumable(path, target, err, size));
    ASSERT_TRUE(dir_.Read("changed.bin.part") == dltest::GeneratedBytes(11, 0, 50000));
    // The side file holds one line, "ETag: " plus the value the first answer gave, and a line end.
    const std::string kept = dir_.Read("changed.bin.part.validator");
    auto recs = FileRecords(path, 3);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(kept, "ETag: " + recs[0]["etag"] + "\n") << "the first answer's ETag is kept";
    EXPECT_EQ(recs[1]["if_range"], recs[0]["etag"]) << "retries resume only the same version";
    EXPECT_EQ(recs[1]["range"], "bytes=50000-");

    // The file is replaced on the server (same name, same size, other bytes).
    int rc = -1;
    world_.Tool({"version", path, "1"}, &rc);
    ASSERT_EQ(rc, 0);
    TStringErr err2;
    TMonitorProc monitor;
    EXPECT_TRUE(Resumable(path, target, err2, size, &monitor)) << Str(err2);
    EXPECT_TRUE(dir_.Read("changed.bin") == dltest::GeneratedBytes(12, 0, size))
        << "byte-identical to the new file";
    EXPECT_FALSE(dir_.Exists("changed.bin.part"));
    EXPECT_FALSE(dir_.Exists("changed.bin.part.validator")) << "removed with the .part";
    EXPECT_EQ(monitor.npasos.load(), size);
    // Records 0 to 2 are the failed attempts. Record 3 is the resume, which names the old ETag;
    // the server answers it with 200. Record 4 is a new request with no range that fetches version
    // 1 complete, so the 200 body was not appended to the old head.
    recs = FileRecords(path, 5);
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[3]["range"], "bytes=50000-");
    EXPECT_EQ(recs[3]["if_range"], recs[0]["etag"]);
    EXPECT_EQ(recs[3]["status"], "200") << "the whole new file instead of a range";
    EXPECT_EQ(recs[4]["range"], "null");
    EXPECT_EQ(recs[4]["version"], "1");
    EXPECT_EQ(recs[4]["outcome"], "complete");
}

// What is kept beside a ".part" decides whether it is resumed: the ETag or the date of the same
// version resumes; of another version, or an unreadable side file, starts again; no side file (a
// server without validators) resumes as before.
TEST_F(InternetServer, ThePartialFilesValidatorDecidesTheResume) {
    const int64_t size = 6000;
    struct Case {
        const char* name;
        int version;      // of the file on the server
        std::string kept; // the side file ("-" for none)
        // Resumed means the last request was a 206 from 1000 on; otherwise the last request starts
        // from empty with a 200.
        bool resumed;     // 206 from 1000 on; else the last request has no range
        // 2 when the ranged request names another version, is answered 200 and is followed by a
        // fresh request; 1 otherwise.
        size_t requests;  // made by the download
    } cases[] = {
        {"etag_same.bin", 0, "ETAG", true, 1},
        {"etag_other.bin", 3, "ETAG", false, 2},
        {"date_same.bin", 0, "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\n", true, 1},
        {"date_other.bin", 2, "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\n", false, 2},
        {"junk.bin", 0, "Set-Cookie: x\r\nETag: \"a\"\n", false, 1}, // never sent as a header
        {"none.bin", 0, "-", true, 1},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Gen(13, size, c.name);
        std::string kept = c.kept;
        // "ETAG" in the table is replaced by the real ETag of version 0. It is obtained by one
        // plain download to probe.bin, which adds one record for this path.
        if (kept == "ETAG") { // the ETag of version 0, as the first answer gave it
            TStringErr e;
            TInternetITV().DescargaHTTP_ITV_File((http_ + path).c_str(), dir_.Path("probe.bin").c_str(), e);
            seen += 1;
            kept = "ETag: " + FileRecords(path, seen).back()["etag"] + "\n";
        }
        // The version is changed after the ETag probe, so the kept validator names an older
        // version than the one now served.
        if (c.version) {
            int rc = -1;
            world_.Tool({"version", path, std::to_string(c.version)}, &rc);
            ASSERT_EQ(rc, 0);
        }
        // The ".part" always holds version 0's first 1000 bytes, so appending to it is only
        // correct when the server still serves version 0.
        ASSERT_TRUE(dir_.Write(std::string(c.name) + ".part", dltest::GeneratedBytes(13, 0, 1000)));
        if (kept != "-") {
            ASSERT_TRUE(dir_.Write(std::string(c.name) + ".part.validator", kept));
        }
        TStringErr err;
        EXPECT_TRUE(Resumable(path, dir_.Path(c.name), err, size)) << Str(err);
        // The expected content uses seed 13 + version. For example, date_other.bin with version 2
        // must hold GeneratedBytes(15, 0, 6000).
        EXPECT_TRUE(dir_.Read(c.name) ==
                    dltest::GeneratedBytes(13 + static_cast<uint32_t>(c.version), 0, size));
        // After a successful download the side file is gone in every case, whether it was used,
        // rejected or unreadable.
        EXPECT_FALSE(dir_.Exists(std::string(c.name) + ".part.validator"));
        seen += c.requests;
        auto recs = FileRecords(path, seen);
        ASSERT_GE(recs.size(), c.requests);
        // The first of this case's own requests: the records are cumulative, so the case's
        // requests are the last c.requests of them.
        auto first = recs[recs.size() - c.requests];
        auto last = recs.back();
        if (c.resumed) {
            EXPECT_EQ(last["status"], "206");
            EXPECT_EQ(last["range"], "bytes=1000-");
        } else {
            EXPECT_EQ(last["status"], "200");
            EXPECT_EQ(last["range"], "null") << "started again from empty";
        }
        // The first request names the kept validator (none for a missing or unreadable side file).
        std::string value = kept.substr(kept.find(' ') + 1);
        value.pop_back(); // the line's end
        // The junk side file has a CR and two header lines. It must be treated as unreadable, so
        // no If-Range is sent and the case starts again from empty in one request.
        bool named = kept != "-" && c.name != std::string("junk.bin");
        EXPECT_EQ(first["if_range"], named ? value : "");
    }
}

TEST_F(InternetServer, ErrorStatusNeverReachesTheFile) {
    struct Case {
        bool resumable;
        int status;
        int requests; // 404 is final; other failures are tried three times
    } cases[] = {{true, 404, 1}, {true, 503, 3}, {false, 404, 1}, {false, 500, 1}};
    size_t seen = 0;
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "st" + std::to_string(n++) + ".bin";
        std::string path = Gen(1, 3000, name);
        // With a count of "always" every attempt gets the error status, so the retry count is
        // fully visible in the records.
        ASSERT_TRUE(world_.Fault(path, "{\"kind\":\"status\",\"status\":" + std::to_string(c.status) +
                                           ",\"count\":\"always\"}"));
        TStringErr err;
        bool ok = c.resumable ? Resumable(path, dir_.Path(name), err, 3000)
                              : TInternetITV().DescargaHTTP_ITV_File((http_ + path).c_str(),
                                                                     dir_.Path(name).c_str(), err);
        EXPECT_FALSE(ok);
        EXPECT_EQ(Str(err), "HTTP error " + std::to_string(c.status));
        EXPECT_FALSE(dir_.Exists(name));
        EXPECT_EQ(dir_.Read(name + ".part"), ""); // nothing of the error page was written
        seen += static_cast<size_t>(c.requests);
        // An exact count checks that no extra attempt was made beyond the ones listed.
        EXPECT_EQ(FileRecords(path, seen).size(), static_cast<size_t>(c.requests)) << c.status;
    }
}

TEST_F(InternetServer, FailingTwiceThenAnsweringSucceedsOnTheThirdAttempt) {
    std::string path = Gen(2, 4000, "third.bin");
    // Two 500 answers, then a normal one: the third attempt is still within the limit of three,
    // which the three records confirm.
    ASSERT_TRUE(world_.Fault(path, R"([{"kind":"status","status":500,"count":2}])"));
    TStringErr err;
    EXPECT_TRUE(Resumable(path, dir_.Path("third.bin"), err, 4000)) << Str(err);
    EXPECT_EQ(dir_.Read("third.bin"), dltest::GeneratedBytes(2, 0, 4000));
    EXPECT_EQ(FileRecords(path, 3).size(), 3u);
}

TEST_F(InternetServer, BadPartialFilesStartAgainFromEmpty) {
    const int64_t size = 3000;
    const std::string expected = dltest::GeneratedBytes(5, 0, size);
    const std::string junk(1000, 'x');
    struct Case {
        const char* name;
        const char* fault; // null: none
        std::string part;
        int64_t expected_size;
    } cases[] = {
        {"ignore.bin", R"({"kind":"ignore_range"})", junk, size},               // 200 to a ranged request
        {"wrong.bin", R"({"kind":"wrong_range_start","delta":7})", junk, size}, // another range
        {"toolong.bin", nullptr, std::string(4000, 'x'), -1},                   // 416: larger than the file
        {"over.bin", nullptr, std::string(3500, 'x'), size},                    // larger than expected
    };
    for (const Case& c : cases) {
        std::string path = Gen(5, size, c.name);
        if (c.fault) {
            ASSERT_TRUE(world_.Fault(path, c.fault));
        }
        ASSERT_TRUE(dir_.Write(std::string(c.name) + ".part", c.part));
        TStringErr err;
        EXPECT_TRUE(Resumable(path, dir_.Path(c.name), err, c.expected_size)) << c.name << ": " << Str(err);
        // Every case must end with exactly the real file, with none of the 'x' bytes.
        EXPECT_EQ(dir_.Read(c.name), expected) << c.name;
    }
}

// A server that sends far more than the list's size, with or without announcing it: reading stops
// at the expected size (the rest of it for a resumed request), each attempt fails, and nothing of
// that answer is kept to start the file.
TEST_F(InternetServer, ABodyLargerThanExpectedStopsAtTheExpectedSize) {
    const int64_t size = 5000;
    // 64 << 20 is 67108864 extra bytes, far beyond the 5000-byte file.
    const int64_t extra = 64LL << 20;
    struct Case {
        const char* name;
        bool declare;
        int64_t part; // bytes of the right file already in the ".part"
    } cases[] = {{"silent.bin", false, 0}, {"announced.bin", true, 0}, {"resumed.bin", false, 2000}};
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Gen(6, size, c.name);
        // declare chooses whether the Content-Length also announces the oversized body or only the
        // sent bytes exceed the size.
        ASSERT_TRUE(world_.Fault(path, std::string("{\"kind\":\"oversize\",\"count\":\"always\",\"extra\":") +
                                           std::to_string(extra) + ",\"declare\":" +
                                           (c.declare ? "true" : "false") + "}"));
        if (c.part) {
            // 2000 correct bytes already kept, so this resumed request may bring only the
            // remaining 3000.
            ASSERT_TRUE(dir_.Write(std::string(c.name) + ".part", dltest::GeneratedBytes(6, 0, c.part)));
        }
        TStringErr err;
        EXPECT_FALSE(Resumable(path, dir_.Path(c.name), err, size));
        EXPECT_NE(Str(err).find("more than the 5000 bytes expected of " + std::string(c.name)), std::string::npos)
            << Str(err);
        EXPECT_FALSE(dir_.Exists(c.name));
        // Even the good 2000 bytes of the resumed case are not kept once the answer overran.
        EXPECT_FALSE(dir_.Exists(std::string(c.name) + ".part"));
        seen += 3; // three attempts, each one cut short
        const auto records = FileRecords(path, seen);
        ASSERT_EQ(records.size(), 3u);
        for (const auto& r : records) {
            const auto sent = r.find("sent");
            ASSERT_NE(sent, r.end());
            // Each attempt's sent count stays below extra, so the client stopped reading instead
            // of draining the body.
            EXPECT_LT(std::stoll(sent->second), extra) << "the client read the whole oversized body";
        }
    }
}

TEST_F(InternetServer, CompletePartialFileIsAcceptedWithoutABody) {
    std::string path = Gen(6, 2000, "done.bin");
    // A ".part" already as large as the whole file.
    ASSERT_TRUE(dir_.Write("done.bin.part", dltest::GeneratedBytes(6, 0, 2000)));
    TStringErr err;
    EXPECT_TRUE(Resumable(path, dir_.Path("done.bin"), err, 2000)) << Str(err);
    EXPECT_EQ(dir_.Read("done.bin"), dltest::GeneratedBytes(6, 0, 2000));
    auto recs = FileRecords(path, 1);
    ASSERT_EQ(recs.size(), 1u);
    // The only request gets 416, which is accepted as "already complete" with no body and no
    // second request.
    EXPECT_EQ(recs[0]["status"], "416");
}

TEST_F(InternetServer, ShortBodiesAreNeverAcceptedAsComplete) {
    // A plain download whose server announces more than it sends fails and leaves nothing.
    std::string path = Gen(8, 5000, "short.bin");
    // The server announces 5100 bytes and sends 5000.
    ASSERT_TRUE(world_.Fault(path, R"({"kind":"content_length","delta":100,"count":"always"})"));
    TStringErr err;
    EXPECT_FALSE(
        TInternetITV().DescargaHTTP_ITV_File((http_ + path).c_str(), dir_.Path("short.bin").c_str(), err));
    EXPECT_FALSE(err.IsEmpty());
    EXPECT_FALSE(dir_.Exists("short.bin"));

    // A resumable download dropped on every attempt: three attempts, then the ".part" waits with
    // exactly the bytes received so far.
    std::string dropped = Gen(8, 5000, "dropped.bin");
    // Every attempt drops after 1000 bytes. The three attempts each add 1000, so the ".part" ends
    // at 3 × 1000 = 3000 bytes, all of them correct.
    ASSERT_TRUE(world_.Fault(dropped, R"({"kind":"drop","after":1000,"count":"always"})"));
    TStringErr err1;
    EXPECT_FALSE(Resumable(dropped, dir_.Path("dropped.bin"), err1, 5000));
    EXPECT_FALSE(err1.IsEmpty());
    EXPECT_FALSE(dir_.Exists("dropped.bin"));
    EXPECT_EQ(dir_.Read("dropped.bin.part"), dltest::GeneratedBytes(8, 0, 3000));

    // The server announces less than the file holds: the expected size catches it.
    std::string path2 = Gen(8, 5000, "short2.bin");
    // The server announces 4900 of the 5000 bytes; only the expected size shows the body is short.
    ASSERT_TRUE(world_.Fault(path2, R"({"kind":"content_length","delta":-100,"count":"always"})"));
    TStringErr err2;
    EXPECT_FALSE(Resumable(path2, dir_.Path("short2.bin"), err2, 5000));
    EXPECT_NE(Str(err2).find("Incomplete download of short2.bin"), std::string::npos) << Str(err2);
    EXPECT_FALSE(dir_.Exists("short2.bin"));
}

TEST_F(InternetServer, AStalledServerHitsTheIdleLimit) {
    THttpLimits quick;
    quick.idleSeconds = 1;
    // The static default applies to every TInternetITV made afterwards; TearDown restores the
    // defaults.
    TInternetITV::Set_Default_Limits(quick);
    std::string path = Gen(9, 5000, "stall.bin");
    // The server sends no byte and then waits 60 seconds, so only the one-second idle limit can
    // end the request.
    ASSERT_TRUE(world_.Fault(path, R"({"kind":"stall","after":0,"seconds":60})"));
    TStringErr err;
    EXPECT_FALSE(
        TInternetITV().DescargaHTTP_ITV_File((http_ + path).c_str(), dir_.Path("stall.bin").c_str(), err));
    EXPECT_NE(Str(err).find("Timeout"), std::string::npos) << Str(err);
    EXPECT_FALSE(dir_.Exists("stall.bin"));
}

TEST_F(InternetServer, CancelStopsATricklingOrStalledTransfer) {
    struct Case {
        const char* name;
        const char* fault;
    } cases[] = {{"trickle.bin", R"({"kind":"trickle","rate":2000,"chunk":100})"},
                 {"stalled.bin", R"({"kind":"stall","after":100,"seconds":600})"}};
    for (const Case& c : cases) {
        std::string path = Gen(4, 1000000, c.name);
        ASSERT_TRUE(world_.Fault(path, c.fault));
        TMonitorProc monitor;
        TStringErr err;
        std::atomic<bool> ok{true};
        // err and the monitor are shared by reference with the worker; the main thread reads err
        // only after join.
        std::thread worker([&] { ok = Resumable(path, dir_.Path(c.name), err, 1000000, &monitor); });
        // Waiting for 100 bytes makes the cancel land mid-transfer. The stalled case sends exactly
        // 100 bytes before its stall, so the loop always ends.
        while (monitor.npasos.load() < 100) // bytes are arriving
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Cancelar must end even a read that is waiting on a stalled server.
        monitor.Cancelar();
        worker.join();
        EXPECT_FALSE(ok.load()) << c.name;
        EXPECT_EQ(Str(err), "Operation canceled");
        // A cancel keeps the ".part" so a later download can resume it.
        EXPECT_TRUE(dir_.Exists(std::string(c.name) + ".part")) << "kept for a later resume";
        EXPECT_FALSE(dir_.Exists(c.name));
    }
}

TEST_F(InternetServer, RedirectsAreFollowedOnlyToHttp) {
    std::string path = Gen(10, 1000, "moved.bin");
    // The redirect points to there.bin on the same server, as the name and body checks below show.
    ASSERT_TRUE(world_.Fault(path, R"({"kind":"redirect","location":"{self}/gen/10/1000/there.bin"})"));
    TStringErr err;
    DString name, type;
    EXPECT_TRUE(TInternetITV().DescargaHTTP_ITV_File((http_ + path).c_str(), dir_.Path("moved.bin").c_str(),
                                                     err, nullptr, &name, &type))
        << Str(err);
    EXPECT_EQ(dir_.Read("moved.bin"), dltest::GeneratedBytes(10, 0, 1000));
    // The name output is taken from the redirect's target, not from the URL that was asked for.
    EXPECT_EQ(Str(name), "there.bin");
    EXPECT_EQ(Str(type), "application/octet-stream");

    std::string bad = Gen(10, 1000, "evil.bin");
    // A redirect to a file: URL must be refused, with an error and no target file.
    ASSERT_TRUE(world_.Fault(bad, R"({"kind":"redirect","location":"file:///etc/passwd"})"));
    TStringErr err2;
    EXPECT_FALSE(
        TInternetITV().DescargaHTTP_ITV_File((http_ + bad).c_str(), dir_.Path("evil.bin").c_str(), err2));
    EXPECT_FALSE(err2.IsEmpty());
    EXPECT_FALSE(dir_.Exists("evil.bin"));
}

TEST_F(InternetServer, HttpsTrustsTheConfiguredAuthorityAndChecksTheHost) {
    std::string url = world_.Get("files_https.url") + Gen(11, 1500, "tls.bin");
    TStringErr err;
    EXPECT_TRUE(TInternetITV().DescargaHTTP_ITV_File(url.c_str(), dir_.Path("tls.bin").c_str(), err))
        << Str(err);
    EXPECT_EQ(dir_.Read("tls.bin"), dltest::GeneratedBytes(11, 0, 1500));

    // A certificate issued by the same authority for another host name.
    std::string wrong = world_.Get("badcert.url") + Gen(11, 1500, "tls.bin");
    TStringErr err2;
    EXPECT_FALSE(TInternetITV().DescargaHTTP_ITV_File(wrong.c_str(), dir_.Path("wrong.bin").c_str(), err2));
    EXPECT_FALSE(err2.IsEmpty());
    EXPECT_FALSE(dir_.Exists("wrong.bin"));

    // Without the configured authority the test server is not trusted.
    TInternetITV::Set_CAFile("");
    TStringErr err3;
    EXPECT_FALSE(TInternetITV().DescargaHTTP_ITV_File(url.c_str(), dir_.Path("untrusted.bin").c_str(), err3));
    EXPECT_NE(Str(err3).find("certificate"), std::string::npos) << Str(err3);
}

TEST_F(InternetServer, MemoryRequestsKeepTheBodyWhateverTheStatusAndAreCapped) {
    DString text;
    TStringErr err;
    std::string page = Gen(12, 100, "page.txt");
    ASSERT_TRUE(world_.Fault(page, R"({"kind":"body","status":404,"body":"ERROR=not here"})"));
    // The call returns true and the body of a 404, so a caller must read the text itself, for
    // example the "ERROR=" prefix.
    EXPECT_TRUE(TInternetITV().DescargaHTTP_ITV_Str((http_ + page).c_str(), text, err)) << Str(err);
    EXPECT_EQ(Str(text), "ERROR=not here");

    TStringErr err2;
    DString big;
    // One byte over kMaxMemoryBody is enough to be rejected with "Answer too large".
    std::string huge = Gen(12, TInternetITV::kMaxMemoryBody + 1, "huge.bin");
    EXPECT_FALSE(TInternetITV().DescargaHTTP_ITV_Str((http_ + huge).c_str(), big, err2));
    EXPECT_EQ(Str(err2), "Answer too large");
}

TEST_F(InternetServer, DiskFullNamesTheLocalFileAndKeepsNoTarget) {
    // A small tmpfs volume, or the test is skipped where one cannot be made; the 3 MiB file
    // (3145728 bytes) is meant not to fit on it.
    DL_TMPFS_OR_SKIP(vol, dir_.Path("vol"), 1);
    for (bool resumable : {false, true}) {
        std::string name = resumable ? "r.bin" : "p.bin";
        std::string target = vol.path() + "/" + name;
        std::string path = Gen(13, 3 * 1024 * 1024, name);
        TStringErr err;
        bool ok = resumable
                      ? Resumable(path, target, err, 3 * 1024 * 1024)
                      : TInternetITV().DescargaHTTP_ITV_File((http_ + path).c_str(), target.c_str(), err);
        EXPECT_FALSE(ok);
        EXPECT_NE(Str(err).find("Error saving local file " + target), std::string::npos) << Str(err);
        // The target must not exist after the error in either mode.
        EXPECT_NE(access(target.c_str(), F_OK), 0) << name;
        if (!resumable) {
            EXPECT_NE(access((target + ".part").c_str(), F_OK), 0);
        }
        // Removes any ".part" so the space it took is free for the next case; for the plain case
        // there is none and the call simply fails.
        unlink((target + ".part").c_str());
    }
}

TEST_F(InternetServer, PostAndUploadSendTheDesignedBytes) {
    std::string support = world_.Get("support.url");
    // A form POST: the body as given, the form headers, no "Expect".
    DString answer;
    TStringErr err;
    EXPECT_TRUE(TInternetITV().Post_HTTP_ITV_Str(support.c_str(), "a=1&b=%C3%A9", answer, err)) << Str(err);
    // An upload: fields, then the file, then the closing boundary.
    const std::string report = "\xEF\xBB\xBF{\"EMail\":{\"subject\":\"x\"}}";
    ASSERT_TRUE(dir_.Write("report.json", report));
    DString answer2;
    TStringErr err2;
    EXPECT_TRUE(TInternetITV().Sube_Fichero_HTTP(support.c_str(), dir_.Path("report.json").c_str(), "a=1&b=2",
                                                 "file", answer2, err2))
        << Str(err2);
    EXPECT_EQ(Str(answer2), "OK");

    auto recs = world_.WaitRecords("support", 2);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]["method"], "POST");
    // The sink may record a header under either spelling. A missing key gives an empty string
    // through operator[], so the sum equals the value under whichever spelling is present.
    EXPECT_EQ(recs[0]["headers.content-type"] + recs[0]["headers.Content-Type"],
              "application/x-www-form-urlencoded");
    EXPECT_EQ(recs[0]["headers.cache-control"] + recs[0]["headers.Cache-Control"], "no-cache");
    std::string body0;
    {
        // The sink stored the request body in body.bin in the record's folder. The 12-byte form
        // body fits the 256-byte buffer.
        std::FILE* f = std::fopen((recs[0]["folder"] + "/body.bin").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[256];
        size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        body0.assign(buf, n);
    }
    EXPECT_EQ(body0, "a=1&b=%C3%A9");

    // The sink's own parse of the multipart body; any format errors it found are shown on failure.
    EXPECT_EQ(recs[1]["byte_exact"], "true") << recs[1]["format_errors"];
    EXPECT_EQ(recs[1]["format_errors"], "[]");
    EXPECT_EQ(recs[1]["headers.Content-Type"],
              "multipart/form-data; boundary=MULTI-PARTS-FORM-DATA-BOUNDARY");
    EXPECT_EQ(recs[1]["headers.Accept-Charset"], "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    EXPECT_EQ(recs[1]["fields"], "[[\"a\", \"1\"], [\"b\", \"2\"]]");
    // Neither request may carry an Expect header, in either spelling.
    for (const auto& r : recs) {
        EXPECT_EQ(r.count("headers.Expect"), 0u);
        EXPECT_EQ(r.count("headers.expect"), 0u);
    }
    // The expected body is built with the class's own head and tail builders around the file
    // bytes, so the sink's body size must match that layout to the byte.
    std::string expected = TInternetITV::Multipart_Head("a=1&b=2", "file", "report.json") + report +
                           TInternetITV::Multipart_Tail();
    EXPECT_EQ(recs[1]["body_size"], std::to_string(expected.size()));
}

TEST_F(InternetServer, RecordTransfersReplaceTheFileOnlyWhenComplete) {
    ASSERT_TRUE(dir_.Write("rec.bin", "old"));
    std::string path = Gen(14, 2500, "rec.bin");
    TDownloadData data;
    data.url = (http_ + path).c_str();
    data.local_file = dir_.Path("rec.bin").c_str();
    TStringErr unused;
    // A single drop after 1000 bytes: the first Download fails and the second gets a normal
    // answer.
    ASSERT_TRUE(world_.Fault(path, R"({"kind":"drop","after":1000})"));
    EXPECT_FALSE(TFileDownloader::Download(data, unused, nullptr));
    // The failed transfer leaves the old file untouched and no ".temp" file behind.
    EXPECT_EQ(dir_.Read("rec.bin"), "old");
    EXPECT_FALSE(dir_.Exists("rec.bin.temp"));
    EXPECT_TRUE(TFileDownloader::Download(data, unused, nullptr));
    EXPECT_EQ(dir_.Read("rec.bin"), dltest::GeneratedBytes(14, 0, 2500));
    // local_file still names the same path after the successful transfer.
    EXPECT_EQ(Str(data.local_file), dir_.Path("rec.bin"));

    // A service refusal in the answer text.
    std::string refusal = Gen(14, 10, "refuse.txt");
    ASSERT_TRUE(world_.Fault(refusal, R"({"kind":"body","body":"ERROR=denied"})"));
    TDownloadData q;
    q.url = (http_ + refusal).c_str();
    EXPECT_FALSE(TFileDownloader::Download(q, unused, nullptr));
    // The refusal text in the answer makes Download return false, and the text is kept in
    // q.response.
    EXPECT_EQ(Str(q.response), "ERROR=denied");
}

} // namespace

// The MD5 of a resumable download is made while the bytes arrive: a ".part" kept from before is
// read once for its part, a ".part" that cannot be resumed counts from nothing, and the digest is
// always the file's.
TEST_F(InternetServer, TheDigestIsMadeWhileTheBytesArrive) {
    const int64_t size = 100000;
    const std::string bytes = dltest::GeneratedBytes(21, 0, size);
    ASSERT_TRUE(dir_.Write("reference", bytes));
    DString want;
    // The reference digest is computed from a file holding the same bytes, so each case's Last_Md5
    // must match it exactly.
    ASSERT_TRUE(TFitxUtils::FileMd5(dir_.Path("reference").c_str(), want));
    struct Case {
        const char* name;
        const char* fault; // null: none
        std::string part;  // the ".part" found at the start
    } cases[] = {
        {"fresh.bin", nullptr, ""},
        {"kept.bin", nullptr, bytes.substr(0, 40000)},
        {"complete.bin", nullptr, bytes},
        {"dropped.bin", R"({"kind":"drop","after":30000})", ""},
        {"junk.bin", R"({"kind":"ignore_range"})", std::string(1000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Gen(21, size, c.name);
        if (c.fault) {
            ASSERT_TRUE(world_.Fault(path, c.fault));
        }
        // An empty part means no ".part" file is written at all.
        if (!c.part.empty()) {
            ASSERT_TRUE(dir_.Write(std::string(c.name) + ".part", c.part));
        }
        // The object is kept to read Last_Md5 after the download; Resumable's local object could
        // not be read afterwards.
        TInternetITV net;
        net.Set_Resume_Download(true);
        TStringErr err;
        EXPECT_TRUE(net.DescargaHTTP_ITV_File((http_ + path).c_str(), dir_.Path(c.name).c_str(), err, nullptr,
                                              nullptr, nullptr, true, nullptr, size, nullptr))
            << Str(err);
        EXPECT_TRUE(dir_.Read(c.name) == bytes);
        EXPECT_EQ(Str(net.Last_Md5()), Str(want));
    }
    // A failed download leaves no digest.
    const std::string gone = Gen(21, size, "gone.bin");
    ASSERT_TRUE(world_.Fault(gone, R"({"kind":"status","status":404,"count":"always"})"));
    TInternetITV net;
    net.Set_Resume_Download(true);
    TStringErr err;
    EXPECT_FALSE(net.DescargaHTTP_ITV_File((http_ + gone).c_str(), dir_.Path("gone.bin").c_str(), err, nullptr,
                                           nullptr, nullptr, true, nullptr, size, nullptr));
    // The 404 is final, so the download fails after one request and Last_Md5 is empty.
    EXPECT_EQ(Str(net.Last_Md5()), "");
}
