// The installation runner and its 100 ms tick: the end of a run (success, failure with and
// without a text, exceptions), cancel while the worker runs, the progress display, the
// statistics heartbeat and a worker that cannot start. Ticks are called by hand; the worker is
// held by latches, never by time.
#include "WindowFixture.h"

#include <future>

using namespace wintest;

namespace {

// Fixture that routes the runner's gauge, progress-text and timer hooks into the fake view and
// into timer_, so each test can read what a tick displayed without a real window.
class Ticks : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        utils_->gauge_hook = [this](bool shown, int value) { view_.SetGauge(shown, value); };
        utils_->progress_text_hook = [this](const DString& text) { view_.SetProgressText(text); };
        // Each start or stop request is appended in order, so a whole run can be checked as one
        // sequence, such as {true, false} for one start and one stop.
        utils_->timer_hook = [this](bool run) { timer_.push_back(run); };
    }
    // Starts the installation as the window does (its start step enters STAT_INSTALLING).
    void Start(std::function<bool(TStringErr&, TMonitorProc*)> work) {
        // Adapts the two-argument work to the runner's signature; the utils reference is dropped
        // because no test's work needs it.
        utils_->install_fn = [work](TManagerUtils_base&, TStringErr& err, TMonitorProc* m) {
            return work(err, m);
        };
        // The ASSERTs in this helper end only the helper on failure, so a caller's own checks
        // still run afterwards.
        win_->State_Machine(STAT_START_INSTALL);
        ASSERT_EQ(win_->GetState(), STAT_INSTALLING);
        ASSERT_TRUE(utils_->TimerRunning());
    }
    std::vector<bool> timer_;
};

} // namespace

TEST_F(Ticks, AWorkThatSucceedsEndsOnTheResultScreen) {
    Start([](TStringErr&, TMonitorProc*) { return true; });
    TickAfterEnd();
    std::string log = Log();
    EXPECT_TRUE(Has(log, "TManagerUtils::OnTimer() . 0 . monitor->fin_=1 . monitor->stop=0"));
    // A finished run must log both the monitor's end flags (fin_=1, stop=0) and the final step 4
    // of OnTimer.
    EXPECT_TRUE(Has(log, "TManagerUtils::OnTimer() . 4 "));
    EXPECT_FALSE(utils_->TimerRunning());
    EXPECT_EQ(timer_, (std::vector<bool>{true, false}));
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_FALSE(view_.gauge_shown);
    // At the end the progress text is a single space, not an empty string.
    EXPECT_STREQ(view_.progress.c_str(), " ");
    EXPECT_EQ(downloader_errorCode(), kNoErrorCode);
}

TEST_F(Ticks, FailuresEndOnTheErrorScreen) {
    const struct {
        const char* name;
        const char* earlier; // an error recorded before the run ends (null: none)
        bool throw_text;
        bool throw_dstring;
        const char* message;  // the work's message
        const char* expected; // part of the window's final message
        // Whether the end logs the step-1 error line; it is false only for the empty message.
        bool logs_1;
        // Expected error code: an earlier ManageError(73113) is kept, so "message after another
        // error" expects 73113 instead of 73130.
        int code;
    } cases[] = {
        {"message", nullptr, false, false, "disk on fire", "disk on fire", true, 73130},
        {"message after another error", "x", false, false, "disk on fire", "disk on fire", true, 73113},
        {"empty message", nullptr, false, false, "", "", false, 73130},
        {"C string thrown", nullptr, true, false, "half", "half - Exception TIDL::Execute boom - step:7",
         true, 73130},
        {"DString thrown", nullptr, false, true, "", " - Exception TIDL::Execute bad - step:7", true, 73130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log, error flags and fixture persist across cases, so each case clears them, joins the
        // previous worker and takes a fresh monitor before starting.
        ResetErrorFlags();
        win_->message = "";
        utils_->CancelAndJoin();
        utils_->NewMonitor();
        const bool earlier = c.earlier != nullptr;
        // Log only grows, so the count before the run is the baseline for the check after it.
        const int ones = dltest::CountOf(Log(), "TManagerUtils::OnTimer() . 1 . Error=");
        Start([&c, earlier](TStringErr& err, TMonitorProc* m) -> bool {
            err = c.message;
            m->Start(10);
            // The step count 7 is what the thrown cases expect as "step:7" in the final message.
            m->iSetnpasos(7);
            if (earlier) ManageError(73113, "f", "d");
            // Expected "half - Exception TIDL::Execute boom - step:7": the work's text, then the
            // exception text, then the step.
            if (c.throw_text) throw "boom";
            if (c.throw_dstring) throw DString("bad");
            return false;
        });
        TickAfterEnd();
        EXPECT_EQ(win_->GetState(), STAT_END);
        EXPECT_FALSE(utils_->InstallTask()->Result());
        // An empty expected text is skipped, since every message contains it.
        if (*c.expected) EXPECT_TRUE(Has(win_->message, c.expected)) << win_->message.c_str();
        EXPECT_FALSE(win_->message.IsEmpty());
        EXPECT_STREQ(win_->Button1Label().c_str(), "Txt.Button.Central.NoOkEnd");
        EXPECT_EQ(dltest::CountOf(Log(), "TManagerUtils::OnTimer() . 1 . Error="), ones + (c.logs_1 ? 1 : 0));
        EXPECT_TRUE(Has(Log(), "TManagerUtils::OnTimer() . 3 . Error="));
        EXPECT_EQ(downloader_errorCode(), c.code);
        EXPECT_TRUE(Has(Log(), "SM = -2"));
    }
}

// A failure without a text keeps the text the window already holds (the device data that left the
// installation without targets), rather than the generic one.
TEST_F(Ticks, AFailureWithoutTextKeepsTheWindowsText) {
    win_->message = "Txt.MgrUtils.Err.DataDevice";
    Start([](TStringErr&, TMonitorProc* m) -> bool {
        m->Start(10);
        return false;
    });
    TickAfterEnd();
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_STREQ(win_->message.c_str(), "Txt.MgrUtils.Err.DataDevice");
    EXPECT_TRUE(Has(Log(), "TManagerUtils::OnTimer() . 3 . Error=Txt.MgrUtils.Err.DataDevice"));
}

TEST_F(Ticks, CancelWhileTheWorkerRuns) {
    // release holds the worker after it has started, and started tells the test that Start(100)
    // has run, so cancel always lands mid-run.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::promise<void> started;
    Start([go, &started](TStringErr& err, TMonitorProc* m) {
        m->Start(100);
        started.set_value();
        go.wait();
        err = "written after the cancel";
        return false;
    });
    started.get_future().wait();
    // Set by hand so the test can see that cancelling clears it.
    comm_->work_in_progress = true;
    win_->OnButton_3();
    Beat();
    EXPECT_EQ(win_->GetState(), STAT_CANCELLED);
    EXPECT_TRUE(utils_->CurrentMonitor()->stop);
    EXPECT_FALSE(comm_->work_in_progress);
    EXPECT_TRUE(end_app);
    EXPECT_TRUE(comm_->stop_flag);
    EXPECT_FALSE(S().controls[kButtonUpdate].shown); // Cancel's footer offers no new scan
    // A tick after cancel logs step 2 and stops the timer, while the worker is still blocked.
    utils_->Timer();
    EXPECT_TRUE(Has(Log(), "TManagerUtils::OnTimer() . 2"));
    EXPECT_FALSE(Has(Log(), "TManagerUtils::OnTimer() . 1")); // the worker may still write it
    EXPECT_EQ(win_->GetState(), STAT_CANCELLED);
    EXPECT_FALSE(utils_->TimerRunning());
    // After the worker is released and joined, its late failure text does not move the window off
    // the cancelled screen.
    release.set_value();
    utils_->JoinInstall();
    EXPECT_EQ(win_->GetState(), STAT_CANCELLED);
}

TEST_F(Ticks, ProgressWhileRunningAndTotalZero) {
    // Two handshakes: at_total and zero let the test tick once with a total of 200, then again
    // after the worker resets the total to 0.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::promise<void> at_total;
    std::shared_future<void> total_set = at_total.get_future().share();
    std::promise<void> zero;
    std::shared_future<void> zero_go = zero.get_future().share();
    std::promise<void> at_zero;
    std::shared_future<void> zero_set = at_zero.get_future().share();
    Start([&](TStringErr&, TMonitorProc* m) {
        m->Start(200);
        m->Incre(50);
        m->texto = "Copying a";
        at_total.set_value();
        zero_go.wait();
        m->Start(0);
        at_zero.set_value();
        go.wait();
        return true;
    });
    total_set.wait();
    utils_->Timer();
    EXPECT_TRUE(view_.gauge_shown);
    // 50 of a total of 200 is 25.
    EXPECT_EQ(view_.gauge_value, 25);
    EXPECT_TRUE(Has(view_.progress, "Copying a"));
    zero.set_value();
    zero_set.wait();
    int texts = view_.progress_calls;
    utils_->Timer();
    EXPECT_FALSE(view_.gauge_shown);
    // With a zero total the gauge is hidden, but the text is still set once per tick.
    EXPECT_EQ(view_.progress_calls, texts + 1);
    release.set_value();
    TickAfterEnd();
    EXPECT_EQ(win_->GetState(), STAT_END);
}

TEST_F(Ticks, HeartbeatOncePerMatchingSecond) {
    // Session start in Unix seconds; the ticks below are offsets from it.
    const int64_t start = 1700000000;
    int updates = 0;
    utils_->stats_session_start = [start] { return start; };
    utils_->stats_session_update = [&updates] { ++updates; };
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    Start([go](TStringErr&, TMonitorProc*) {
        go.wait();
        return true;
    });
    const struct {
        int64_t seconds;
        int updates_after;
    } ticks[] = {{0, 1},  {0, 1},  {1, 1},   {30, 1},  {59, 1}, {60, 2},
                 {60, 2}, {61, 2}, {119, 2}, {120, 3}, {121, 3}};
    for (const auto& t : ticks) {
        // Half a second past each offset, in microseconds; for example 60 gives 1700000060500000.
        clock_.SetUnixMicros((start + t.seconds) * 1000000 + 500000);
        utils_->Timer();
        // An update is counted only on the first tick of seconds 0, 60 and 120, so a repeated 60
        // stays at 2.
        EXPECT_EQ(updates, t.updates_after) << t.seconds;
    }
    EXPECT_EQ(dltest::CountOf(Log(), "TManagerUtils::OnTimer() . inside "), 3);
    EXPECT_TRUE(Has(
        Log(),
        " . istimecountlyevent=1 . duration_session=60 . sessionTime=1700000000 . currentTime=1700000060"));
    release.set_value();
    TickAfterEnd();
}

TEST_F(Ticks, AWorkerThatCannotStartEndsOnTheErrorScreen) {
    // Injects a thread start failure and clears it right after Start, so later tests start workers
    // normally; Start's checks still pass with the timer running.
    TThreadITV::SetStartFailureForTests(11);
    Start([](TStringErr&, TMonitorProc*) { return true; });
    TThreadITV::SetStartFailureForTests(0);
    // One tick is enough to reach the error screen with code 73130.
    utils_->Timer();
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_TRUE(Has(win_->message, "could not be started"));
    EXPECT_EQ(downloader_errorCode(), 73130);
}

TEST_F(Ticks, ClosingRightAfterCancelJoinsTheWorker) {
    std::atomic<bool> ended{false};
    Start([&ended](TStringErr&, TMonitorProc* m) {
        // The worker ends only once the cancel has set the monitor's stop flag.
        while (!m->HayStop())
            std::this_thread::yield();
        ended = true;
        return false;
    });
    win_->OnButton_3();
    Beat();
    // The frame's close: cancel, join, then the objects go.
    utils_->CancelAndJoin();
    // CancelAndJoin returns only after the worker has ended, so the objects below are destroyed
    // with no thread still using them.
    EXPECT_TRUE(ended);
    win_.reset();
    utils_.reset();
    comm_.reset();
}
