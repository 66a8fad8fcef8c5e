/*
 * Exercises the progress monitor. A TMonitorProc root keeps a step count against a total, a stop
 * flag and a stack of caption texts. A TMonitorProcHijo attaches to a parent, maps its own
 * progress onto a share of the parent's steps, and adds that whole share to the parent when
 * destroyed. The cases cover percentage clamping, cancel spreading down the chain and stop being
 * seen up it, caption composition by mode, scoped caption pushes, the null-monitor free functions,
 * byte-size text, a two-thread run and the sliced SleepOrStop wait.
 */
#include "foundation/Monitor.h"
#include "foundation/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies the DString into std::string so that EXPECT_EQ can compare the text and print it on
// failure.
std::string S(const DString& d) {
    return d.c_str();
}

TEST(Monitor, FreshMonitorShowsNothing) {
    TMonitorProc m;
    // A new monitor starts with npasos at -1 and total at 10. Porcentaje clamps the negative
    // position to 0.
    EXPECT_EQ(m.npasos.load(), -1);
    EXPECT_EQ(m.total.load(), 10);
    EXPECT_FALSE(m.stop.load());
    EXPECT_FALSE(m.fin_.load());
    EXPECT_TRUE(m.VersionFuncCancel());
    EXPECT_EQ(m.GetParent(), nullptr);
    EXPECT_EQ(m.GetChild(), nullptr);
    EXPECT_FLOAT_EQ(m.Porcentaje(), 0.0f);
    EXPECT_EQ(S(m.Texto_Proceso(true, 1)), "");
}

// A zero or negative total yields 0 rather than a division. A negative position yields 0, a
// position past the total is clamped to 100, and 1 of 3 gives 33.333.
TEST(Monitor, PercentageIsClampedAndGuardsAgainstEmptyTotals) {
    struct Case {
        int64_t pos, total;
        float expected;
    } cases[] = {
        {5, 0, 0},   {5, -3, 0},    {-1, 10, 0},   {0, 10, 0},
        {5, 10, 50}, {10, 10, 100}, {12, 10, 100}, {1, 3, 100.0f / 3},
    };
    for (const Case& c : cases) {
        TMonitorProc m;
        m.total = c.total;
        m.npasos = c.pos;
        EXPECT_NEAR(m.Porcentaje(), c.expected, 1e-3) << c.pos << "/" << c.total;
    }
}

TEST(Monitor, IncreRaisesTheTotalUnlessAskedToKeepIt) {
    TMonitorProc a;
    a.Start(10);
    a.iSetnpasos(8);
    // Going from 8 of 10 by 5 reaches 13, and the total is raised to 13 so the position never
    // passes it. With the keep flag set, the total stays at 10 and the percentage clamps at 100.
    EXPECT_TRUE(a.Incre(5, false));
    EXPECT_EQ(a.npasos.load(), 13);
    EXPECT_EQ(a.total.load(), 13);

    TMonitorProc b;
    b.Start(10);
    b.iSetnpasos(8);
    EXPECT_TRUE(b.Incre(5, true));
    EXPECT_EQ(b.total.load(), 10);
    EXPECT_FLOAT_EQ(b.Porcentaje(), 100.0f);
}

// The child owns 1000 of the parent's 2000 steps. Child progress of 5 of 10 counts as 500 in the
// parent, so the parent shows 25%. On destruction the whole share of 1000 is added to the parent's
// 0, giving 50%.
TEST(Monitor, ChildShareCountsInParentAndFoldsInOnDestruction) {
    TMonitorProc parent;
    parent.Start(2000);
    {
        TMonitorProcHijo child(&parent, 1000);
        EXPECT_EQ(parent.GetChild(), &child);
        EXPECT_EQ(child.GetParent(), &parent);
        child.Start(10);
        child.Incre(5);
        EXPECT_NEAR(parent.Porcentaje(), 25.0f, 1e-4);
    }
    EXPECT_EQ(parent.GetChild(), nullptr);
    EXPECT_EQ(parent.npasos.load(), 1000);
    EXPECT_NEAR(parent.Porcentaje(), 50.0f, 1e-4);
}

TEST(Monitor, CancelReachesEveryMonitorBelowAndRunsTheirHooks) {
    TMonitorProc root;
    TMonitorProcHijo child(&root, 1);
    TMonitorProcHijo grandchild(&child, 1);
    std::vector<void*> calls;
    // A capture-less lambda converts to the plain function pointer SetFuncCancel takes, so the
    // vector is reached through a static pointer.
    static std::vector<void*>* sink;
    sink = &calls;
    auto hook = [](void* ctx) { sink->push_back(ctx); };
    root.SetFuncCancel(hook, &root);
    grandchild.SetFuncCancel(hook, &grandchild);

    // Cancelar sets stop on every monitor below the root. Hooks run only where one was set, root
    // first, so calls ends up as {&root, &grandchild}. A stopped monitor's Incre returns false.
    root.Cancelar();
    EXPECT_TRUE(root.stop.load());
    EXPECT_TRUE(child.stop.load());
    EXPECT_TRUE(grandchild.stop.load());
    EXPECT_FALSE(grandchild.Incre(1));
    EXPECT_EQ(calls, (std::vector<void*>{&root, &grandchild}));
}

// The child's own cancel shows in its HayStop at once. The root only reports the stop after the
// child is destroyed.
TEST(Monitor, StopOnAChildReachesTheRootOnlyWhenTheChildEnds) {
    TMonitorProc root;
    {
        TMonitorProcHijo child(&root, 1);
        child.Cancelar();
        EXPECT_TRUE(child.HayStop());
        EXPECT_FALSE(root.HayStop());
    }
    EXPECT_TRUE(root.HayStop());
}

TEST(Monitor, EndingChildNeverClearsACancel) {
    TMonitorProc root;
    TMonitorProcHijo child(&root, 1);
    {
        TMonitorProcHijo grandchild(&child, 1);
        // The request arrives on the middle monitor only, after the grandchild was made.
        child.stop = true;
        EXPECT_FALSE(grandchild.stop.load());
        EXPECT_TRUE(grandchild.HayStop());
    }
    EXPECT_TRUE(child.stop.load());
    EXPECT_FALSE(child.Incre(1));
}

// A new child copies its parent's stop. Start clears stop and resets npasos to 0 and total to the
// given value.
TEST(Monitor, ChildStartsWithTheParentsStopAndStartClearsIt) {
    TMonitorProc root;
    root.Cancelar();
    TMonitorProcHijo child(&root, 1);
    EXPECT_TRUE(child.stop.load());
    root.Start(5);
    EXPECT_FALSE(root.stop.load());
    EXPECT_EQ(root.npasos.load(), 0);
    EXPECT_EQ(root.total.load(), 5);
}

// The root now points at the second child. Destroying the first does not clear that pointer, yet
// its share of 3 is still added to the root's -1, giving 2.
TEST(Monitor, AReplacedChildDoesNotDetachItsSuccessor) {
    TMonitorProc root;
    auto first = std::make_unique<TMonitorProcHijo>(&root, 3);
    TMonitorProcHijo second(&root, 4);
    first.reset();
    EXPECT_EQ(root.GetChild(), &second);
    EXPECT_EQ(root.npasos.load(), -1 + 3);
}

// When the parent ends first, the child's parent pointer is cleared. The child then behaves as a
// root and Incre succeeds.
TEST(Monitor, ParentEndingFirstLeavesTheChildAsARoot) {
    auto root = std::make_unique<TMonitorProc>();
    TMonitorProcHijo child(root.get(), 1);
    root.reset();
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_TRUE(child.Incre(1));
}

TEST(Monitor, ActuTravelsUpToTheRoot) {
    struct Counting : TMonitorProc {
        int n = 0;
        void Actu() override { n++; }
    } root;
    TMonitorProcHijo child(&root, 1);
    TMonitorProcHijo grandchild(&child, 1);
    // Actu called on the grandchild is forwarded up the chain. The root's override runs exactly
    // once.
    grandchild.Actu();
    EXPECT_EQ(root.n, 1);
}

TEST(Monitor, ComposedTextByMode) {
    TMonitorProc m;
    // This builds a stack of "phase", "@Title" and "sub", with "detail" as the current text, plus
    // the child's text.
    m.texto = "phase";
    m.PushTextos();
    m.texto = "@Title";
    m.PushTextos();
    m.texto = "sub";
    m.PushTextos();
    m.texto = "detail";
    TMonitorProcHijo child(&m, 1);
    child.texto = "child detail";
    struct Case {
        bool child;
        int mode;
        const char* expected;
    } cases[] = {
        {true, 1, "phase\nTitle\nsub\ndetail\nchild detail"},
        {false, 1, "phase\nTitle\nsub\ndetail"},
        {true, 0, "phase"},
        {true, 2, "child detail"},
        {false, 2, "detail"},
        {true, 3, "Title"},
        {true, 7, "phase\nTitle\nsub\ndetail\nchild detail"},
    };
    // Mode 1, and any other mode such as 7, joins every entry with newlines. The child's text is
    // added only when child is true. Mode 0 gives the first entry. Mode 2 gives the deepest
    // current text. Mode 3 gives the entry marked with '@', without the '@'.
    for (const Case& c : cases)
        EXPECT_EQ(S(m.Texto_Proceso(c.child, c.mode)), c.expected) << c.child << " " << c.mode;
}

TEST(Monitor, EmptyEntriesAreSkippedButAnEmptyDetailLeavesAFinalBreak) {
    TMonitorProc m;
    m.PushTextos(); // an empty entry
    m.texto = "a";
    m.PushTextos();
    // The empty pushed entry is skipped when joining. The empty current text still leaves the
    // break after "a". With no '@' entry, mode 3 gives the last entry, which is empty here.
    EXPECT_EQ(S(m.Texto_Proceso(true, 1)), "a\n");
    EXPECT_EQ(S(m.Texto_Proceso(true, 3)), ""); // no title: the last entry
    m.PopTextos();
    m.PopTextos();
    EXPECT_EQ(m.NumTextos(), 0);
    // Popping with an empty stack changes nothing, and texto keeps the value restored by the last
    // real pop.
    m.PopTextos(); // nothing left: no change
    EXPECT_EQ(S(m.texto.Get()), "");
}

TEST(Monitor, ScopedCaptionWithCaptionAndDetail) {
    TMonitorProc m;
    m.texto = "x";
    {
        // The push saves "x" as an entry and adds "Downloading a.zip", caption and detail joined
        // by a space. It leaves the current text empty, which is why the composed text ends with a
        // break.
        TPushMonitorText push(&m, "Downloading", "a.zip");
        EXPECT_EQ(S(m.Texto_Proceso(true, 1)), "x\nDownloading a.zip\n");
        m.texto = "50%";
        EXPECT_EQ(S(m.Texto_Proceso(true, 1)), "x\nDownloading a.zip\n50%");
    }
    // Leaving the scope pops both entries and restores the text that was current before the push.
    EXPECT_EQ(S(m.texto.Get()), "x");
    EXPECT_EQ(m.NumTextos(), 0);
}

TEST(Monitor, ScopedCaptionVariants) {
    struct Case {
        const char* caption;
        const char* detail;
        const char* inside;
        int depth;
    } cases[] = {
        {"", "", "x\n", 1},
        {"Copy", "", "x\nCopy\n", 2},
        {"", "b.txt", "x\nb.txt\n", 2},
    };
    // When caption and detail are both empty, only the saved text is pushed, giving depth 1. With
    // one of them set, that part alone forms a second entry with no space. Text written inside the
    // scope is dropped when the scope ends.
    for (const Case& c : cases) {
        TMonitorProc m;
        m.texto = "x";
        {
            TPushMonitorText push(&m, c.caption, c.detail);
            EXPECT_EQ(m.NumTextos(), c.depth) << c.caption << "|" << c.detail;
            EXPECT_EQ(S(m.Texto_Proceso(true, 1)), c.inside);
            m.texto = "inner";
        }
        EXPECT_EQ(S(m.texto.Get()), "x");
        EXPECT_EQ(m.NumTextos(), 0);
    }
    TPushMonitorText on_null(nullptr, "a", "b"); // a null monitor is allowed
}

// texto accepts text and integers through += and <<. An out-of-range index returns 0 instead of
// failing. Vacia empties it.
TEST(Monitor, TextHolderOperations) {
    TMonitorProc m;
    m.texto = "ab";
    m.texto += "c";
    m.texto += 42;
    m.texto << DString("!");
    EXPECT_EQ(S(m.texto), "abc42!");
    EXPECT_EQ(m.texto[1], 'b');
    EXPECT_EQ(m.texto[99], 0);
    EXPECT_EQ(m.texto.Length(), 6);
    m.texto.Vacia();
    EXPECT_TRUE(m.texto.IsEmpty());
}

TEST(Monitor, NullMonitorForms) {
    TMonitorProc* none = nullptr;
    // With a null monitor, each free function is a no-op returning false, 0 or empty text.
    // Text_Proceso_Smart_Size also clears its output, so "old" becomes "".
    MonStart(none, 3);
    EXPECT_FALSE(MonIncre(none, 1));
    EXPECT_FALSE(MonSetnpasos(none, 1));
    EXPECT_FALSE(MonHayStop(none));
    MonCancelar(none);
    MonSetTexto(none, "x");
    EXPECT_FLOAT_EQ(Porcentaje(none), 0.0f);
    EXPECT_EQ(S(Texto_Proceso(none)), "");
    DString out = "old";
    Text_Proceso_Smart_Size(none, out);
    EXPECT_EQ(S(out), "");

    TMonitorProc m;
    MonStart(&m, 4);
    EXPECT_TRUE(MonIncre(&m, 2));
    MonSetTexto(&m, "t");
    EXPECT_EQ(S(Texto_Proceso(&m)), "t");
    EXPECT_FLOAT_EQ(Porcentaje(&m), 50.0f);
}

TEST(Monitor, SmartSizeUnits) {
    const int64_t K = 1024, M = K * K, G = M * K, T = G * K;
    struct Case {
        int64_t pos, total;
        const char* expected;
    } cases[] = {
        {3 * M / 2, 10 * M, "1.50 Mb/10.00 Mb"}, {0, 512, "0.00 Kb/0.50 Kb"},
        {M, M + 1, "1024.00 Kb/1.00 Mb"},        {G, G + 1, "1024.00 Mb/1.00 Gb"},
        {T, T + 1, "1024.00 Gb/1.00 Tb"},        {-1, 2 * T, "0.00 Kb/2.00 Tb"},
    };
    // Each value picks its own unit, starting at Kb. A value exactly at 1 Mb, 1 Gb or 1 Tb stays
    // in the smaller unit. So 1048576 prints as 1024.00 Kb while 1048577 prints as 1.00 Mb, and a
    // negative position prints as 0.00.
    for (const Case& c : cases)
        EXPECT_EQ(S(Text_Proceso_Smart_Size(c.pos, c.total)), c.expected);
    TMonitorProc m;
    m.Start(10 * M);
    m.Incre(3 * M / 2);
    DString out;
    Text_Proceso_Smart_Size(&m, out);
    EXPECT_EQ(S(out), "1.50 Mb/10.00 Mb");
}

// The window thread reads and cancels the tree while the worker attaches and detaches children,
// writes texts and pushes captions. Run under ThreadSanitizer to see the races this guards.
TEST(MonitorStress, WindowReadsAndCancelsWhileWorkerBuildsAndTearsDownChildren) {
    const int kWorkerRounds = 3000;
    const int kCancelAfterRounds = 1000;
    TMonitorProc root;
    root.Start(kWorkerRounds);
    std::atomic<int> rounds{0};
    std::atomic<bool> cancelled{false};
    std::atomic<int> cancel_lost{0};
    // The worker holds at its cancel round until the window has cancelled: however the two
    // threads are scheduled, the cancel lands while the worker still has rounds to go.
    TEventITV window_cancelled;

    // Each worker round pushes a caption and attaches a child of share 1 holding a grandchild.
    // Every scope then unwinds, so the root's child pointer, caption stack and text return to
    // their starting state.
    std::thread worker([&] {
        for (int i = 0; i < kWorkerRounds; i++) {
            // The worker holds at round 1000 until the window has cancelled, so the cancel always
            // lands with rounds still to run.
            if (i == kCancelAfterRounds) window_cancelled.WaitForSingleObject(TEventITV::kInfinite);
            bool cancel_seen_before = cancelled.load();
            {
                TPushMonitorText caption(&root, "Round", "r");
                TMonitorProcHijo child(&root, 1);
                child.Start(4);
                child.texto = "child";
                {
                    TMonitorProcHijo grandchild(&child, 2);
                    grandchild.Start(2);
                    grandchild.texto << "gc " << DString("x");
                    grandchild.Incre(1);
                    grandchild.PushTextos();
                    grandchild.texto = "deeper";
                    grandchild.PopTextos();
                    // The flag is read before the child is created. If the cancel had already
                    // happened, the child inherited the stop, so a successful Incre here means the
                    // cancel was lost.
                    if (cancel_seen_before && grandchild.Incre(1)) cancel_lost++;
                }
                child.Incre(1);
                root.texto = "root detail";
            }
            rounds++;
        }
    });

    // The window: reads on every tick, cancels once while the worker is busy.
    while (rounds.load() < kWorkerRounds) {
        float p = root.Porcentaje();
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 100.0f);
        DString t = root.Texto_Proceso(true, 1);
        (void)t.Length();
        // The window cancels only once, after the worker reaches round 1000, then releases the
        // worker through the event.
        if (!cancelled.load() && rounds.load() >= kCancelAfterRounds) {
            root.Cancelar();
            cancelled = true;
            window_cancelled.SetEvent();
        }
        // Once cancelled, the root's HayStop must stay true while children come and go beneath it.
        if (cancelled.load() && !root.HayStop()) cancel_lost++;
    }
    worker.join();
    EXPECT_TRUE(cancelled.load());
    EXPECT_EQ(cancel_lost.load(), 0);
    EXPECT_TRUE(root.stop.load());
    EXPECT_EQ(root.GetChild(), nullptr);
    EXPECT_EQ(root.NumTextos(), 0);
    EXPECT_EQ(S(root.texto.Get()), ""); // every caption scope restored the text it found
    // Start set npasos to 0, and each of the 3000 children adds its share of 1 when destroyed.
    EXPECT_EQ(root.npasos.load(), kWorkerRounds);
}

} // namespace

TEST(Monitor, SleepOrStopEndsThePauseAtTheNextSliceAfterAStop) {
    TFakeClockITV clock;
    TScopedClockITV use(&clock);

    // Without a monitor: one plain wait.
    EXPECT_TRUE(SleepOrStop(7000, nullptr));
    // With no monitor, the whole pause is a single sleep and the call returns true.
    EXPECT_EQ(clock.Sleeps(), std::vector<int>{7000});

    // With a monitor that is stopped during the third slice: the pause ends there.
    TFakeClockITV sliced;
    TScopedClockITV use_sliced(&sliced);
    TMonitorProc mon;
    sliced.OnSleep([&](int) {
        // The stop arrives inside the third 100 ms slice. The check after that slice ends the
        // pause, and SleepOrStop returns false.
        if (sliced.SleepCount() == 3) mon.Cancelar();
    });
    EXPECT_FALSE(SleepOrStop(7000, &mon));
    EXPECT_EQ(sliced.Sleeps(), (std::vector<int>{100, 100, 100}));

    // Already stopped: no wait at all.
    EXPECT_FALSE(SleepOrStop(7000, &mon));
    // An already stopped monitor returns false without sleeping, so the count stays at 3.
    EXPECT_EQ(sliced.SleepCount(), 3);

    // Not stopped: the whole pause, the last slice shortened.
    TFakeClockITV whole;
    TScopedClockITV use_whole(&whole);
    TMonitorProc running;
    EXPECT_TRUE(SleepOrStop(250, &running));
    // The 250 ms pause is split into 100 + 100 + 50, the last slice shortened to the remainder.
    EXPECT_EQ(whole.Sleeps(), (std::vector<int>{100, 100, 50}));
}
