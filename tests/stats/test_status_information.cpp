// The usage-statistics client against the world's statistics sink and, offline, its
// unsent-requests file.
#include "StatsFixture.h"

#include "foundation/Json.h"
#include "foundation/Threads.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using dltest::World;
using Strings = std::vector<std::string>;

// Tests use this as the fake clock's start. It lies above the 1200000000 boundary that the
// unset-clock test probes, so the client treats it as a real time. Timestamps then read kT0 plus
// the seconds advanced since.
const int64_t kT0 = 1600000000; // a set clock (seconds since 1970)

// Each test gets the shared world, a fresh temporary data folder and the online route table from
// StatsTest.
class StatusInformation : public dltest::StatsTest {};

TEST_F(StatusInformation, SessionBeginUpdateAndEndReachTheSink) {
    // The second argument is Unix time in microseconds. Advance takes milliseconds: Advance(42000)
    // moves the clock 42 s.
    TFakeClockITV clock(5000000, kT0 * 1000000);
    TScopedClockITV scoped(&clock);
    TStatusInformation stats(DataFolder().c_str());
    // The session start is the clock's whole seconds. Construction has already sent the begin
    // request, which Stats(1) waits for.
    EXPECT_EQ(stats.SessionStart(), kT0);
    auto r = Stats(1);
    // After 42000 ms the update reports session_duration 42.
    clock.Advance(42000);
    stats.SendSessionUpdate(); // no events pending: only the update
    r = Stats(2);
    // Another 8000 ms gives 50 at the end. The duration is counted from the session start, not
    // from the last update.
    clock.Advance(8000);
    stats.SendSessionEnd();
    r = Stats(3);

    std::string version = Format_Version(downloader_version).c_str();
    // Every request, whatever its kind, carries the same device id, quill_data and metrics.
    for (auto& q : r) {
        EXPECT_EQ(q["par_has_raw_eq_or_slash"], "false");
        EXPECT_EQ(q.count("error"), 0u) << q["error"];
        EXPECT_EQ(Doc(q, "provider_data.device_id"), Doc(r[0], "provider_data.device_id"));
        // The nested conditional picks the offset by which record q is: begin 0, update 42, end
        // 50.
        EXPECT_EQ(Doc(q, "provider_data.timestamp"), std::to_string(kT0 + (&q == &r[0]   ? 0
                                                                           : &q == &r[1] ? 42
                                                                                         : 50)));
        // Members sorts names by where they first appear in the raw JSON. So these checks test
        // write order, not just presence.
        EXPECT_EQ(Members(q, ""), (Strings{"provider_data", "quill_data"}));
        EXPECT_EQ(Members(q, "quill_data"), (Strings{"product", "environment", "platform", "version"}));
        EXPECT_EQ(Doc(q, "quill_data.product"), "Downloader");
        EXPECT_EQ(Doc(q, "quill_data.environment"), "Release");
        EXPECT_EQ(Doc(q, "quill_data.platform"), "Linux");
        EXPECT_EQ(Doc(q, "quill_data.version"), downloader_version.c_str()); // a number
        EXPECT_EQ(Members(q, "provider_data.metrics"),
                  (Strings{"_os", "_os_version", "_resolution", "_carrier", "_app_version"}));
        EXPECT_EQ(Doc(q, "provider_data.metrics._os"), "Linux");
        EXPECT_EQ(Doc(q, "provider_data.metrics._resolution"), "0 x 0");
        EXPECT_EQ(Doc(q, "provider_data.metrics._carrier"), "");
        EXPECT_EQ(Doc(q, "provider_data.metrics._app_version"), version);
    }
    // The device id is 64 characters, and the loop above showed it is identical in all three
    // requests.
    EXPECT_EQ(Doc(r[0], "provider_data.device_id").size(), 64u);
    EXPECT_EQ(Members(r[0], "provider_data"),
              (Strings{"device_id", "timestamp", "metrics", "begin_session", "sdk_version"}));
    EXPECT_EQ(Doc(r[0], "provider_data.begin_session"), "1");
    EXPECT_EQ(Doc(r[0], "provider_data.sdk_version"), "1.0");
    EXPECT_EQ(Members(r[1], "provider_data"),
              (Strings{"device_id", "timestamp", "metrics", "session_duration"}));
    EXPECT_EQ(Doc(r[1], "provider_data.session_duration"), "42");
    EXPECT_EQ(Members(r[2], "provider_data"),
              (Strings{"device_id", "timestamp", "metrics", "session_duration", "end_session"}));
    EXPECT_EQ(Doc(r[2], "provider_data.session_duration"), "50");
    EXPECT_EQ(Doc(r[2], "provider_data.end_session"), "1");
}

TEST_F(StatusInformation, EachEventCarriesItsSegmentationInKeyOrder) {
    TStatusInformation stats(DataFolder().c_str());
    // Installing the client routes the holder's calls to it. TearDown resets the holder to null.
    SetFrameStatistics(&stats);
    Stats(1);
    TFrameStatistics& holder = FrameStatistics();
    // With a client installed the holder reports itself in use. The trace-block test shows it
    // answers false without one.
    ASSERT_TRUE(holder.UseStatusInformation("ProductDownload"));

    TDeviceInstallData di;
    di.ok = true;
    di.app_version = "149";
    di.os = "12.0.0";
    di.os_type = "Linux 12.0";
    di.os_edition = "0";
    di.os_bld_version = "6.1.0";
    di.prod_id = 101;
    di.dev_name = "Stride 2";
    di.dev_id = "STR-1";
    di.dev_version = "3.2";
    di.error_code = 73001;
    di.error_version = "0";
    holder.DeviceInstall(di);
    holder.DownloaderUpdate("12.0.0", "Linux 12.0", "0", "6.1.0", "148", "149", true);
    holder.FTPServerStarted("149", "12.0.0", "Linux 12.0", "0", "6.1.0", "iPhone", "3.2", "IPH-1");
    TInfoUserData iu;
    iu.num_devices = 2;
    iu.type_devices = 5000000000LL;
    iu.language = "en";
    iu.num_retries = 1;
    iu.error_text = "Txt.Err";
    iu.error_code = 73114;
    holder.InfoUser(iu);
    TProductDownloadData pd;
    pd.ok = false;
    pd.prod_id = 103;
    pd.file_name = "a.zip";
    pd.seconds = 7;
    pd.tries = 3;
    pd.error_text = "broken";
    pd.error_code = 7310202;
    pd.error_file = "a.zip";
    pd.error_version = "149";
    holder.ProductDownload(pd);
    // Status 4 returns false and adds no event. Status 3 returns true and adds the sixth event, so
    // index 6 must be absent.
    EXPECT_FALSE(TFrameStatistics::ProcessEventRegInfoIni(4, "Unit", "/v/RegInfo.ini")); // not reported
    EXPECT_TRUE(TFrameStatistics::ProcessEventRegInfoIni(3, "Unit", "/v/RegInfo.ini"));
    // SendSessionEnd first sends one request with the pending events, then the end request. So
    // r[1] holds the events and r[2] the end.
    stats.SendSessionEnd(); // the pending events, then the end

    auto r = Stats(3);
    World::Record& ev = r[1];
    ASSERT_TRUE(HasDoc(ev, "provider_data.events")) << ev["json"];
    EXPECT_EQ(Members(ev, "provider_data"), (Strings{"device_id", "timestamp", "events"}));
    // The events array holds exactly indices 0 to 5, one per call above, in call order.
    EXPECT_FALSE(HasDoc(ev, "provider_data.events.6"));
    EXPECT_EQ(Doc(r[2], "provider_data.end_session"), "1");
    const Strings tail = {"Application", "Version", "OS"};
    struct Expected {
        const char* key;
        Strings fields;
    } expected[] = {
        {"DeviceInstall",
         {"Status", "AppVer", "AppOS", "AppOSType", "AppOSEdition", "AppOSBldVersion", "ProdId", "DevName",
          "DevId", "DevVer", "Error", "ErrorCode", "ErrorFile", "ErrorVersion"}},
        {"DownloaderUpdate",
         {"AppOS", "AppOSType", "AppOSEdition", "AppOSBldVersion", "OldVer", "NewVer", "NewInstallation"}},
        {"FTPServerStarted",
         {"AppVer", "AppOS", "AppOSType", "AppOSEdition", "AppOSBldVersion", "DevName", "DevVer", "DevId"}},
        {"InfoUser",
         {"AppVer", "AppOS", "AppOSType", "AppOSEdition", "AppOSBldVersion", "NumDevs", "TypeDevs",
          "LangCode", "LangStr", "NumRetries", "Error", "ErrorCode", "ErrorFile", "ErrorVersion"}},
        {"ProductDownload",
         {"Status", "ProdId", "FileName", "AppVer", "AppOS", "AppOSType", "AppOSEdition", "AppOSBldVersion",
          "TimeDownloading", "NumTries", "Error", "ErrorCode", "ErrorFile", "ErrorVersion"}},
        {"RegInfoIni", {"Status", "Device", "Path"}},
    };
    // Each event holds key, count and segmentation in that order. Its segmentation lists the
    // event's own fields, then the common tail Application, Version and OS that the client
    // appends.
    for (int i = 0; i < 6; i++) {
        std::string e = "provider_data.events." + std::to_string(i);
        EXPECT_EQ(Doc(ev, e + ".key"), expected[i].key);
        EXPECT_EQ(Members(ev, e), (Strings{"key", "count", "segmentation"})) << expected[i].key;
        EXPECT_EQ(Doc(ev, e + ".count"), "1");
        Strings fields = expected[i].fields;
        fields.insert(fields.end(), tail.begin(), tail.end());
        EXPECT_EQ(Members(ev, e + ".segmentation"), fields) << expected[i].key;
        EXPECT_EQ(Doc(ev, e + ".segmentation.Application"), "DownloaderOS");
        EXPECT_EQ(Doc(ev, e + ".segmentation.OS"), "Linux");
    }
    // Values as text: bools 1/0, numbers in decimal, 64-bit masks whole.
    EXPECT_EQ(Doc(ev, "provider_data.events.0.segmentation.Status"), "1");
    EXPECT_EQ(Doc(ev, "provider_data.events.0.segmentation.ProdId"), "101");
    EXPECT_EQ(Doc(ev, "provider_data.events.0.segmentation.DevName"), "Stride 2");
    EXPECT_EQ(Doc(ev, "provider_data.events.1.segmentation.NewInstallation"), "1");
    // 5000000000 does not fit in 32 bits. It must come out whole, not truncated.
    EXPECT_EQ(Doc(ev, "provider_data.events.3.segmentation.TypeDevs"), "5000000000");
    EXPECT_EQ(Doc(ev, "provider_data.events.3.segmentation.ErrorCode"), "73114");
    EXPECT_EQ(Doc(ev, "provider_data.events.4.segmentation.Status"), "0");
    EXPECT_EQ(Doc(ev, "provider_data.events.4.segmentation.TimeDownloading"), "7");
    // For RegInfoIni, Status is the number passed to ProcessEventRegInfoIni, here 3.
    EXPECT_EQ(Doc(ev, "provider_data.events.5.segmentation.Status"), "3");
    EXPECT_EQ(Doc(ev, "provider_data.events.5.segmentation.Path"), "/v/RegInfo.ini");
}

// NewEvent is called directly, without the holder. The table checks how count, sum and the
// properties text are normalised.
TEST_F(StatusInformation, EventFieldsTable) {
    TStatusInformation stats(DataFolder().c_str());
    Stats(1);
    struct Case {
        int count;
        double sum;
        const char* properties;
        const char* want_count;
        const char* want_sum; // null: no "sum"
        Strings fields;       // segmentation members
    } cases[] = {
        {0, 0, R"({"a":"1"})", "1", nullptr, {"a", "Application", "Version", "OS"}},
        {-3, -1, R"({"a":"1"})", "1", nullptr, {"a", "Application", "Version", "OS"}},
        {4, 2.5, R"({"a":"1","b":"2"})", "4", "2.5", {"a", "b", "Application", "Version", "OS"}},
        {1, 0, R"({"Error":"say "hi"","b":"2"})", "1", nullptr, {"Application", "Version", "OS"}},
        {1, 0, "", "1", nullptr, {"Application", "Version", "OS"}},
        {1, 0, "[1,2]", "1", nullptr, {"Application", "Version", "OS"}},
    };
    int n = sizeof(cases) / sizeof(cases[0]);
    for (int i = 0; i < n; i++)
        stats.NewEvent(("K" + std::to_string(i)).c_str(), cases[i].count, cases[i].sum, cases[i].properties);
    stats.SendSessionEnd();
    // Again three requests arrive: begin, the six events in one request, then end.
    auto r = Stats(3);
    for (int i = 0; i < n; i++) {
        std::string e = "provider_data.events." + std::to_string(i);
        EXPECT_EQ(Doc(r[1], e + ".key"), "K" + std::to_string(i));
        EXPECT_EQ(Doc(r[1], e + ".count"), cases[i].want_count) << i;
        if (cases[i].want_sum)
            EXPECT_EQ(Doc(r[1], e + ".sum"), cases[i].want_sum) << i;
        else
            EXPECT_FALSE(HasDoc(r[1], e + ".sum")) << i;
        EXPECT_EQ(Members(r[1], e + ".segmentation"), cases[i].fields) << i;
    }
}

// A window message or a device name may hold quotes, backslashes and line breaks: each value stays
// one member of the segmentation, whole.
TEST(StatusInformationProperties, EveryValueParsesBackWhole) {
    // The values hold line breaks, quotes, backslashes and text shaped like JSON, which would
    // split a naively built object.
    const char* keys[] = {"Error", "Path", "DevName"};
    const DString values[] = {"Disk full\r\nTry \"again\"", "C:\\maps\\", "{\"a\":\"1\"},\"b\":\""};
    // The keys and values are parallel arrays of three.
    const DString text = StatusInformationProperties(keys, values, 3);
    CJSON doc;
    ASSERT_TRUE(doc.Parse(text)) << text.c_str();
    std::vector<std::string> seen;
    // The children are walked in document order. seen.size() - 1 is the index of the value that
    // belongs to the child just recorded.
    for (const CJSON* c = doc.child; c; c = c->next) {
        seen.push_back(c->key.c_str());
        EXPECT_EQ(std::string(c->valuestring.c_str()), std::string(values[seen.size() - 1].c_str()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Error", "Path", "DevName"}));
}

TEST_F(StatusInformation, UnsetClockSendsNoTimestampAndStartsAtZero) {
    // This clock starts at 1000000000 s, below the boundary.
    TFakeClockITV clock(5000000, 1000000000LL * 1000000); // an unset clock stays below 1200000000
    TScopedClockITV scoped(&clock);
    TStatusInformation stats(DataFolder().c_str());
    // While the clock is unset, the session start is 0 rather than the clock's seconds.
    EXPECT_EQ(stats.SessionStart(), 0u);
    Stats(1);
    clock.Advance(30000);
    stats.NewEvent("E", 1, 0, "");
    stats.SendSessionEnd();
    auto r = Stats(3);
    for (auto& q : r)
        EXPECT_FALSE(HasDoc(q, "provider_data.timestamp")) << q["json"];
    EXPECT_EQ(Members(r[0], "provider_data"),
              (Strings{"device_id", "metrics", "begin_session", "sdk_version"}));
    // The end still reports a duration of 0, even after the 30000 ms advance.
    EXPECT_EQ(Doc(r[2], "provider_data.session_duration"), "0");

    // The boundary: 1200000000 still counts as unset, a second later the clock is set.
    clock.SetUnixMicros(1200000000LL * 1000000);
    // StatusInformationNow returns 0 at or below 1200000000 and the clock's seconds above it.
    EXPECT_EQ(StatusInformationNow(), 0u);
    clock.SetUnixMicros(1200000001LL * 1000000);
    EXPECT_EQ(StatusInformationNow(), 1200000001u);
}

// Offline, under the fake clock: the events wait for the interval and a further event, an update
// or the end; every request is one CRLF line of the unsent-requests file, in order.
TEST_F(StatusInformation, OfflineEventsWaitForTheIntervalAndEveryRequestIsOneLine) {
    // The route table now has only its header, so the client sees no route. It writes each request
    // to the unsent-requests file instead of the sink.
    Online(false);
    TFakeClockITV clock(5000000, kT0 * 1000000);
    TScopedClockITV scoped(&clock);
    std::string file = DataFolder() + "qsic.si.dat";
    // The lambda splits the file on CRLF. Trailing text without a CRLF fails the expectation
    // inside it.
    auto lines = [&] {
        Strings out;
        std::string all = dltest::ReadWholeFile(file), line;
        size_t from = 0, crlf;
        while ((crlf = all.find("\r\n", from)) != std::string::npos) {
            out.push_back(all.substr(from, crlf - from));
            from = crlf + 2;
        }
        EXPECT_EQ(from, all.size()) << "every line ends with CRLF";
        return out;
    };
    TStatusInformation stats(DataFolder().c_str());
    // The begin request is already the file's first line.
    EXPECT_EQ(lines().size(), 1u);
    clock.Advance(10000);
    stats.NewEvent("e1", 1, 0, "");
    clock.Advance(10000);
    stats.NewEvent("e2", 1, 0, "");
    // The timeline is e1 at 10 s, e2 at 20 s and e3 at 299 s, counted from the session start.
    clock.Advance(279000); // 299 s after the start
    stats.NewEvent("e3", 1, 0, "");
    EXPECT_EQ(lines().size(), 1u) << "nothing before 300 s";
    // At 301 s the interval has passed, but nothing is written until the next event arrives.
    clock.Advance(2000);
    EXPECT_EQ(lines().size(), 1u) << "time alone sends nothing";
    // e4 flushes e1 to e4 together as one events line.
    stats.NewEvent("e4", 1, 0, "");
    EXPECT_EQ(lines().size(), 2u);
    // The flush restarted the interval, so e5 stays pending.
    stats.NewEvent("e5", 1, 0, "");
    EXPECT_EQ(lines().size(), 2u) << "the interval starts again";
    // The update writes the pending e5 as its own line before the update line. The end does the
    // same with e6, giving six lines in all.
    stats.SendSessionUpdate();
    stats.NewEvent("e6", 1, 0, "");
    stats.SendSessionEnd();
    // Offline, nothing reaches the sink.
    EXPECT_EQ(stats.Client()->RequestsSent(), 0);

    Strings got = lines();
    ASSERT_EQ(got.size(), 6u);
    Strings kinds;
    for (auto& l : got) {
        // Stored lines hold no '=' or '/'. Decipher turns '@' back into '=' and '\' into '/' after
        // percent-decoding.
        EXPECT_EQ(l.find_first_of("=/"), std::string::npos);
        std::map<std::string, std::string> doc;
        ASSERT_TRUE(dltest::FlattenJson(Decipher(l), doc)) << l;
        std::string p = "quill_StatusInformation.provider_data.";
        // Each line is classified by the provider_data member it holds. For an events line, the
        // event keys are appended in order.
        std::string kind = doc.count(p + "begin_session")      ? "begin"
                           : doc.count(p + "end_session")      ? "end"
                           : doc.count(p + "session_duration") ? "update"
                                                               : "events:";
        for (int i = 0; doc.count(p + "events." + std::to_string(i)); i++)
            kind += doc[p + "events." + std::to_string(i) + ".key"] + ",";
        kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (Strings{"begin", "events:e1,e2,e3,e4,", "events:e5,", "update", "events:e6,", "end"}));
}

// Two threads add events while updates go out: every event reaches the sink exactly once.
TEST_F(StatusInformation, EventsAddedWhileUpdatesGoOutLeaveOnce) {
    // Two adder threads each add 8 rounds of 10 events with unique ids. The main thread sends one
    // update per round.
    TStatusInformation stats(DataFolder().c_str());
    const int kRounds = 8, kPerRound = 10;
    std::mutex m;
    std::condition_variable cv;
    int updates = 0;
    auto adder = [&](const char* who) {
        for (int round = 0; round < kRounds; round++) {
            for (int i = 0; i < kPerRound; i++) {
                std::string id = std::string(who) + "-" + std::to_string(round * kPerRound + i);
                stats.NewEvent("T", 1, 0, ("{\"id\":\"" + id + "\"}").c_str());
            }
            std::unique_lock<std::mutex> lk(m);
            // Each adder waits until more updates than its round number have gone out, or 60 s
            // pass. So events keep arriving while updates are being sent.
            cv.wait_for(lk, std::chrono::seconds(60), [&] { return updates > round; });
        }
    };
    std::thread a(adder, "a"), b(adder, "b");
    // The main thread does not wait for the adders. An update may run while NewEvent is adding.
    for (int round = 0; round < kRounds; round++) {
        stats.SendSessionUpdate();
        std::lock_guard<std::mutex> lk(m);
        updates++;
        cv.notify_all();
    }
    a.join();
    b.join();
    // The end flushes whatever the last update left pending.
    stats.SendSessionEnd();

    // RequestsSent tells Stats how many sink records to wait for, covering begin, updates, event
    // requests and end.
    auto r = Stats(static_cast<size_t>(stats.Client()->RequestsSent()));
    std::map<std::string, int> seen;
    for (auto& q : r)
        for (int i = 0; HasDoc(q, "provider_data.events." + std::to_string(i)); i++)
            seen[Doc(q, "provider_data.events." + std::to_string(i) + ".segmentation.id")]++;
    // 2 × 8 × 10 = 160 distinct ids, and each must be seen exactly once across all requests.
    EXPECT_EQ(seen.size(), size_t(2 * kRounds * kPerRound));
    for (auto& kv : seen)
        EXPECT_EQ(kv.second, 1) << kv.first;
}

} // namespace
