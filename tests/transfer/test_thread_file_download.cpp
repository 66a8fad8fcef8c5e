// The background transfer queue against the simulated file server.
#include "transfer/ThreadFileDownload.h"

#include "foundation/FuncEvent.h"
#include "support/TempDir.h"
#include "support/World.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the queue's callbacks saw, in order; a request named in `hold` keeps the worker inside its
// callback until Release().
struct Journal {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> names; // context names in callback order
    std::vector<bool> results;
    std::vector<std::string> errors;
    // Only a callback whose name equals this blocks; set it before queueing the request it names.
    std::string hold;
    // Set by Add when the held callback is entered, and never reset within a test.
    bool holding = false;
    // Once true it stays true, so any later callback with the held name passes through without
    // blocking.
    bool released = false;

    // Records a callback under the lock, so `names`, `results` and `errors` stay aligned index by
    // index. For the held name it signals WaitHolding and then blocks the worker thread until
    // Release or the 60-second limit.
    void Add(const std::string& name, bool ok, const std::string& err) {
        std::unique_lock<std::mutex> lk(m);
        names.push_back(name);
        results.push_back(ok);
        errors.push_back(err);
        if (name == hold) {
            holding = true;
            cv.notify_all();
            // wait_for unlocks the mutex while it waits, so the test thread can still queue
            // requests, call Release and read the journal. The 60-second cap stops a test that
            // never releases from hanging forever.
            cv.wait_for(lk, std::chrono::seconds(60), [&] { return released; });
        }
        // Wakes WaitCount after each recorded callback, including the held one once it is
        // released.
        cv.notify_all();
    }
    // False after 60 seconds without the held callback; callers ASSERT on it.
    bool WaitHolding() {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return holding; });
    }
    void Release() {
        std::lock_guard<std::mutex> lk(m);
        released = true;
        cv.notify_all();
    }
    // Uses >= rather than ==, so an extra callback still ends the wait; the tests then compare the
    // whole list.
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return names.size() >= n; });
    }
    // Returns a copy taken under the lock, so the comparison does not race with the worker
    // appending.
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lk(m);
        return names;
    }
};

// OnEnd receives only the request's context, so the journal reaches it through this pointer. SetUp
// sets it and TearDown clears it after the queue has drained.
Journal* g_journal = nullptr;

// The context of each request is a C string naming it.
void OnEnd(void* context, TDownloadDataThread& record, TStringErr& err, bool result) {
    (void)record;
    // Each request's context must be a NUL-terminated name that outlives the request; string
    // literals and static arrays do.
    g_journal->Add(static_cast<const char*>(context), result, err.c_str());
}

// The queue is one shared instance for the whole program, so requests can outlive a single test's
// fixture.
class ThreadFileDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // world_ provides the simulated servers; its "files_http.url" key is the base that every
        // request path is appended to.
        ASSERT_TRUE(world_.ok()) << world_.error();
        http_ = world_.Get("files_http.url");
        g_journal = &journal_;
        queue_ = TThreadFileDownload::GetInst();
        ASSERT_NE(queue_, nullptr);
    }
    void TearDown() override {
        // Release comes first: a callback still held would otherwise keep the worker, and with it
        // Pending(), from ever finishing. The loop below then waits up to 6000 × 10 ms = 60 s.
        journal_.Release();
        // Nothing of this test may still run when its journal and world go away.
        for (int i = 0; i < 6000 && queue_->Pending() > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_journal = nullptr;
    }
    // Gen(1, 100, "a") gives "/gen/1/100/a". The tests expect the served bytes to equal
    // dltest::GeneratedBytes(seed, 0, size), e.g. GeneratedBytes(2, 0, 200) for b.bin.
    static std::string Gen(uint32_t seed, int64_t size, const std::string& name) {
        return "/gen/" + std::to_string(seed) + "/" + std::to_string(size) + "/" + name;
    }
    // An empty file name queues a request whose answer goes to no file, as with "memory" in
    // ErrorAnswerFailsWithItsText. The name becomes the context, so it must live as long as the
    // request.
    void Queue(const std::string& path, const char* name, bool urgent = false, const std::string& file = "",
               const DString* options = nullptr) {
        queue_->DownLoadFile(file.c_str(), (http_ + path).c_str(), "", &OnEnd, const_cast<char*>(name),
                             options, nullptr, urgent);
    }
    // The file-server paths requested, in arrival order.
    std::vector<std::string> Paths(size_t at_least) {
        // Waits until the file server has logged at least at_least requests, then reads their
        // paths.
        std::vector<std::string> out;
        for (auto& r : world_.WaitRecords("files_http", at_least))
            out.push_back(r["path"]);
        return out;
    }

    dltest::World world_;
    dltest::TempDir dir_;
    std::string http_;
    Journal journal_;
    TThreadFileDownload* queue_ = nullptr;
};

// Holding A's callback keeps the worker busy, so B, C and D are all queued before any of them can
// start. Their order then depends on the queue, not on timing: urgent D goes ahead of B and C, but
// not ahead of A, which is already in progress.
TEST_F(ThreadFileDownload, PlainRequestsInArrivalOrderAndAnUrgentOneNext) {
    journal_.hold = "A";
    Queue(Gen(1, 100, "a"), "A", false, dir_.Path("a.bin"));
    ASSERT_TRUE(journal_.WaitHolding()); // A has been transferred; the worker waits in its callback
    Queue(Gen(2, 200, "b"), "B", false, dir_.Path("b.bin"));
    Queue(Gen(3, 300, "c"), "C", false, dir_.Path("c.bin"));
    Queue(Gen(4, 400, "d"), "D", true, dir_.Path("d.bin"));
    journal_.Release();
    ASSERT_TRUE(journal_.WaitCount(4));
    EXPECT_EQ(journal_.Names(), (std::vector<std::string>{"A", "D", "B", "C"}));
    EXPECT_EQ(journal_.results, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(Paths(4), (std::vector<std::string>{Gen(1, 100, "a"), Gen(4, 400, "d"), Gen(2, 200, "b"),
                                                  Gen(3, 300, "c")}));
    EXPECT_EQ(dir_.Read("b.bin"), dltest::GeneratedBytes(2, 0, 200));
    EXPECT_EQ(dir_.Read("d.bin"), dltest::GeneratedBytes(4, 0, 400));
    // A successful download leaves no ".temp" file beside its target.
    EXPECT_FALSE(dir_.Exists("d.bin.temp"));
}

TEST_F(ThreadFileDownload, IgnoreIfFileExistsSkipsTransferAndCallback) {
    ASSERT_TRUE(dir_.Write("there.bin", "kept"));
    // The options are a comma-separated list; ignoreIfFileExists is found among other entries.
    DString ignore = "other, ignoreIfFileExists";
    journal_.hold = "first";
    Queue(Gen(5, 10, "first"), "first");
    ASSERT_TRUE(journal_.WaitHolding());
    Queue(Gen(5, 100, "there"), "there", false, dir_.Path("there.bin"), &ignore);
    Queue(Gen(6, 100, "missing"), "missing", false, dir_.Path("missing.bin"), &ignore);
    Queue(Gen(7, 10, "last"), "last");
    journal_.Release();
    // Only three callbacks are expected: "there" already exists, so it is neither transferred nor
    // reported.
    ASSERT_TRUE(journal_.WaitCount(3));
    EXPECT_EQ(journal_.Names(), (std::vector<std::string>{"first", "missing", "last"}));
    EXPECT_EQ(dir_.Read("there.bin"), "kept");
    EXPECT_EQ(dir_.Read("missing.bin"), dltest::GeneratedBytes(6, 0, 100));
    EXPECT_EQ(Paths(3),
              (std::vector<std::string>{Gen(5, 10, "first"), Gen(6, 100, "missing"), Gen(7, 10, "last")}));
}

// The server answers with the body "ERROR=denied". A request with no file fails with the text
// after "ERROR=".
TEST_F(ThreadFileDownload, ErrorAnswerFailsWithItsText) {
    std::string path = Gen(8, 10, "refused.txt");
    ASSERT_TRUE(world_.Fault(path, R"({"kind":"body","body":"ERROR=denied"})"));
    ASSERT_TRUE(world_.Fault(Gen(8, 10, "refused.bin"), R"({"kind":"body","body":"ERROR=denied"})"));
    ASSERT_TRUE(dir_.Write("refused.bin", "old"));
    Queue(path, "memory");
    Queue(Gen(8, 10, "refused.bin"), "file", false, dir_.Path("refused.bin"));
    ASSERT_TRUE(journal_.WaitCount(2));
    EXPECT_EQ(journal_.Names(), (std::vector<std::string>{"memory", "file"}));
    EXPECT_FALSE(journal_.results[0]);
    EXPECT_EQ(journal_.errors[0], "denied");
    // Into a file the answer is the file's content: it arrives as it is.
    EXPECT_TRUE(journal_.results[1]);
    EXPECT_EQ(dir_.Read("refused.bin"), "ERROR=denied");
}

// The connection drops after 100 of the 5000 bytes. The old file stays as it was and the partial
// ".temp" is removed.
TEST_F(ThreadFileDownload, FailedTransferKeepsTheOldFile) {
    std::string path = Gen(9, 5000, "cut.bin");
    ASSERT_TRUE(world_.Fault(path, R"({"kind":"drop","after":100})"));
    ASSERT_TRUE(dir_.Write("cut.bin", "old"));
    Queue(path, "cut", false, dir_.Path("cut.bin"));
    ASSERT_TRUE(journal_.WaitCount(1));
    EXPECT_FALSE(journal_.results[0]);
    EXPECT_FALSE(journal_.errors[0].empty());
    EXPECT_EQ(dir_.Read("cut.bin"), "old");
    EXPECT_FALSE(dir_.Exists("cut.bin.temp"));
}

TEST_F(ThreadFileDownload, CancelOfAContextDropsItsQueuedRequests) {
    // Cancel matches requests by their context pointer, so each name is its own static array with
    // a distinct, lasting address.
    static char x1[] = "X1", x2[] = "X2", y[] = "Y", a[] = "A";
    journal_.hold = "A";
    queue_->DownLoadFile("", (http_ + Gen(10, 10, "a")).c_str(), "", &OnEnd, a, nullptr, nullptr, false);
    ASSERT_TRUE(journal_.WaitHolding());
    queue_->DownLoadFile("", (http_ + Gen(10, 10, "x1")).c_str(), "", &OnEnd, x1, nullptr, nullptr, false);
    queue_->DownLoadFile("", (http_ + Gen(10, 10, "y")).c_str(), "", &OnEnd, y, nullptr, nullptr, false);
    queue_->DownLoadFile("", (http_ + Gen(10, 10, "x2")).c_str(), "", &OnEnd, x2, nullptr, nullptr, true);
    queue_->Cancel(x1);
    queue_->Cancel(x2);
    EXPECT_EQ(queue_->Pending(), 2); // A in progress and Y
    // Cancelling the context of the request in progress forgets its callback but keeps it.
    journal_.Release();
    ASSERT_TRUE(journal_.WaitCount(2));
    EXPECT_EQ(journal_.Names(), (std::vector<std::string>{"A", "Y"}));
    EXPECT_EQ(Paths(2), (std::vector<std::string>{Gen(10, 10, "a"), Gen(10, 10, "y")}));
}

// The completion is reported through a TFuncEvent instead of a callback; its data is the request's
// TDownloadDataThread record.
TEST_F(ThreadFileDownload, CompletionEventWithoutCallbackAndState) {
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool result = false;
    } seen;
    // `seen` lives on the stack; the wait below makes the event fire before the test returns.
    TFuncEvent event(
        [](TParamsFuncEvent& p) {
            auto* s = static_cast<Seen*>(p.context);
            auto* rec = static_cast<TDownloadDataThread*>(p.data);
            std::lock_guard<std::mutex> lk(s->m);
            s->result = rec->result;
            s->done = true;
            s->cv.notify_all();
        },
        &seen);
    queue_->DownLoadFile(dir_.Path("ev.bin").c_str(), (http_ + Gen(11, 50, "ev")).c_str(), "", nullptr,
                         nullptr, nullptr, &event, false);
    {
        std::unique_lock<std::mutex> lk(seen.m);
        ASSERT_TRUE(seen.cv.wait_for(lk, std::chrono::seconds(60), [&] { return seen.done; }));
    }
    EXPECT_TRUE(seen.result);
    EXPECT_EQ(dir_.Read("ev.bin"), dltest::GeneratedBytes(11, 0, 50));
    DString state;
    queue_->GetStringState(state);
    // Once the request has ended, the state text must contain neither of these two words.
    EXPECT_EQ(std::string(state.c_str()).find("NoIniciado"), std::string::npos);
    EXPECT_EQ(std::string(state.c_str()).find("Acabado"), std::string::npos);
}

// The server sends 100 bytes and then stalls for 600 s, so the request is still in progress when
// Cancel is called.
TEST_F(ThreadFileDownload, CancelStopsTheCurrentRequestWithoutCallback) {
    std::string slow = Gen(12, 1000000, "slow.bin");
    ASSERT_TRUE(world_.Fault(slow, R"({"kind":"stall","after":100,"seconds":600})"));
    // The contexts are static because the worker may still hold them after Cancel.
    static char s[] = "slow", n[] = "next";
    queue_->DownLoadFile(dir_.Path("slow.bin").c_str(), (http_ + slow).c_str(), "", &OnEnd, s, nullptr,
                         nullptr, false);
    // The request is in progress once its first bytes are in the ".temp" file.
    for (int i = 0; i < 6000 && !dir_.Exists("slow.bin.temp"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Polls up to 6000 × 5 ms = 30 s for the first bytes to reach the ".temp" file.
    ASSERT_TRUE(dir_.Exists("slow.bin.temp"));
    // Cancel with no argument stops the request in progress. The slow request gets no callback and
    // leaves neither its file nor its ".temp" behind.
    queue_->Cancel();
    queue_->DownLoadFile("", (http_ + Gen(12, 10, "next")).c_str(), "", &OnEnd, n, nullptr, nullptr, false);
    ASSERT_TRUE(journal_.WaitCount(1));
    EXPECT_EQ(journal_.Names(), (std::vector<std::string>{"next"}));
    EXPECT_TRUE(journal_.results[0]) << "a cancel does not fall on the next request";
    EXPECT_FALSE(dir_.Exists("slow.bin"));
    EXPECT_FALSE(dir_.Exists("slow.bin.temp"));
}

} // namespace
