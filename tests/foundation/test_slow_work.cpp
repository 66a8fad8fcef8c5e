// The blocking runners and their tasks: where the job runs, what comes back (result, error,
// "Operacion Cancelada", exception texts), the end hook, and a worker thread that cannot start.
#include "foundation/SlowWork.h"

#include "foundation/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Shared between the test and Job: thread keeps the id of the thread that ran Job (0 means it
// never ran) and monitor the monitor it was handed, while result, message, wait_for_stop and
// throw_text steer what Job does.
struct TJob {
    // Atomic because Job writes it on the worker thread and the test reads it on its own thread
    // once the runner has returned.
    std::atomic<uint32_t> thread{0};
    TMonitorProc* monitor = nullptr;
    bool result = true;
    const char* message = "";
    bool wait_for_stop = false;
    bool throw_text = false;
};

// Records the thread and monitor before anything else, so a run that then throws still leaves its
// trace. It then fills err with message, detail "detail" and type 3, so each test can check that
// text, detail and type all come back to the caller.
bool Job(void* data, TStringErr& err, TMonitorProc* monitor) {
    auto* job = static_cast<TJob*>(data);
    job->thread = TThreadITV::GetCurrentThreadId();
    job->monitor = monitor;
    if (job->throw_text) throw "boom";
    // Spins until the monitor reports a stop, so a test that sets wait_for_stop must hand in a
    // stopped monitor or the test never ends.
    if (job->wait_for_stop)
        while (!MonHayStop(monitor))
            std::this_thread::yield();
    err = job->message;
    err.SetDetail("detail");
    err.SetType(3);
    return job->result;
}

class SlowWork : public ::testing::Test {
protected:
    // Start failures are set to 0 after every test, so the forced failure in
    // AThreadThatCannotStartEndsItsTaskAtOnce cannot reach the tests after it.
    void TearDown() override { TThreadITV::SetStartFailureForTests(0); }
    TFakeClockITV clock_;
    TScopedClockITV scoped_{&clock_};
};

} // namespace

TEST_F(SlowWork, RunnersOnTheMainThreadUseAWorker) {
    ASSERT_TRUE(TThreadITV::InMainThreadNow());
    int busy = 0;
    // The hook adds 1 for on and subtracts 1 for off, so the zero checked at the end shows that
    // every switch on was matched by a switch off.
    SetBusyCursorHook([&busy](bool on) { busy += on ? 1 : -1; });
    for (bool result : {true, false}) {
        TJob job;
        job.result = result;
        job.message = result ? "" : "failed here";
        // No caller monitor is passed (nullptr), yet the check below expects Job to get one.
        TProcesosLentos p(&Job, &job, "title", "caption", true, nullptr, 5000);
        EXPECT_EQ(p.Ejecuta(), result);
        // A different thread id proves that Job ran on a worker and not on the main thread.
        EXPECT_NE(job.thread.load(), TThreadITV::GetCurrentThreadId());
        EXPECT_NE(job.monitor, nullptr);
        EXPECT_STREQ(p.error.c_str(), job.message);
        EXPECT_STREQ(p.error.Detail().c_str(), "detail");
        EXPECT_EQ(p.error.GetType(), 3);

        TJob job2;
        job2.result = result;
        job2.message = job.message;
        TStringErr_i err;
        EXPECT_EQ(Ejecuta_Proceso_LentoD(&Job, &job2, err, "t", "c", false), result); // always a worker
        EXPECT_NE(job2.thread.load(), TThreadITV::GetCurrentThreadId());
        EXPECT_STREQ(err.c_str(), job.message);
        EXPECT_EQ(err.GetType(), 3);
    }
    EXPECT_EQ(busy, 0);
    SetBusyCursorHook(nullptr);
}

// Two ways of running inline: on a plain std::thread with no monitor given, Job gets a temporary
// one; on the main thread with false and a caller monitor, Job gets that monitor itself.
TEST_F(SlowWork, OffTheMainThreadOrUnthreadedTheJobRunsHere) {
    TJob job;
    std::thread t([&job] {
        TProcesosLentos p(&Job, &job);
        EXPECT_TRUE(p.Ejecuta());
        EXPECT_EQ(job.thread.load(), TThreadITV::GetCurrentThreadId());
        EXPECT_NE(job.monitor, nullptr); // a temporary one
    });
    t.join();
    TMonitorProc mine;
    TJob job2;
    TProcesosLentos p(&Job, &job2, "", "", false, &mine);
    EXPECT_TRUE(p.Ejecuta());
    EXPECT_EQ(job2.thread.load(), TThreadITV::GetCurrentThreadId());
    EXPECT_EQ(job2.monitor, &mine);
}

TEST_F(SlowWork, ACancelledJobWithoutTextSaysOperacionCancelada) {
    for (int runner = 0; runner < 2; ++runner) {
        SCOPED_TRACE(runner);
        TMonitorProc caller;
        caller.Cancelar(); // the job's child monitor starts stopped
        TJob job;
        job.result = false;
        // Job returns false with an empty message, so the "Operacion Cancelada" text below can
        // only come from the runner.
        job.wait_for_stop = true;
        if (runner == 0) {
            TProcesosLentos p(&Job, &job, "", "", true, &caller);
            EXPECT_FALSE(p.Ejecuta());
            EXPECT_STREQ(p.error.c_str(), "Operacion Cancelada");
        } else {
            TProcesosLentosD p(&Job, &job, "", "", true, &caller);
            EXPECT_FALSE(p.Ejecuta());
            EXPECT_STREQ(p.error.c_str(), "Operacion Cancelada");
        }
        // The job saw a monitor other than the caller's, which is the child monitor created by
        // each runner.
        EXPECT_NE(job.monitor, &caller);
    }
}

TEST_F(SlowWork, ExceptionsBecomeTheTasksTexts) {
    TJob job;
    job.throw_text = true;
    TProcesosLentos p(&Job, &job);
    EXPECT_FALSE(p.Ejecuta());
    // The two runners word the same thrown text differently; the second also adds " - " around it
    // and a step of -1.
    EXPECT_STREQ(p.error.c_str(), "Exception TTPL::Execute boom");

    TJob job2;
    job2.throw_text = true;
    TStringErr_i err;
    EXPECT_FALSE(Ejecuta_Proceso_LentoD(&Job, &job2, err, "", ""));
    EXPECT_STREQ(err.c_str(), " - Exception TIDL::Execute boom - step:-1");
}

TEST_F(SlowWork, TheEndHookRunsAfterANormalEndOnly) {
    struct THook {
        // Counts its calls through the int that end_context points to.
        static void Fn(TParamsFuncEvent& p) { ++*static_cast<int*>(p.context); }
    };
    for (bool throws : {false, true}) {
        int calls = 0;
        TJob job;
        job.throw_text = throws;
        TMonitorProc m;
        TTareaProcesosLentos t(&Job, &job, &m);
        t.end_func = &THook::Fn;
        t.end_context = &calls;
        ASSERT_TRUE(t.Arranca());
        t.Join();
        EXPECT_TRUE(t.Done());
        EXPECT_TRUE(m.fin_.load());
        // After a throw the monitor still ends (fin_) but the hook is not called; after a normal
        // end it is called exactly once.
        EXPECT_EQ(calls, throws ? 0 : 1);
    }
}

TEST_F(SlowWork, AThreadThatCannotStartEndsItsTaskAtOnce) {
    // Every thread start now fails with error 11; the three runners below must each give up
    // without running Job.
    TThreadITV::SetStartFailureForTests(11);
    TJob job;
    TProcesosLentos p(&Job, &job);
    EXPECT_FALSE(p.Ejecuta());
    EXPECT_TRUE(std::string(p.error.c_str()).find("could not be started (error 11)") != std::string::npos);
    // Stays 0 because Job writes it before anything else, so Job was never entered.
    EXPECT_EQ(job.thread.load(), 0u); // never ran

    TStringErr_i err;
    EXPECT_FALSE(Ejecuta_Proceso_LentoD(&Job, &job, err, "", ""));
    EXPECT_FALSE(err.IsEmpty());

    TMonitorProc m;
    TTareaInstalacion t(&Job, &job, &m);
    EXPECT_FALSE(t.Arranca());
    // Although Arranca fails, the task reports Done and its monitor's fin_ is set, so a caller
    // that waits on either does not block.
    EXPECT_TRUE(t.Done());
    EXPECT_TRUE(m.fin_.load());
    EXPECT_FALSE(t.Result());
}
