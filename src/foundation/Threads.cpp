/*
 * Implements the threading kit on std::thread and Linux thread ids, sending every sleep, timed
 * wait and tick reading through the installed clock. ClockITV returns the clock installed through
 * SetClockITV, or else a single real clock. Sleep, the finite waits of WaitForSingleObject, the
 * polling of WaitForExit and GetTickCount all read that clock, so a TFakeClockITV makes them move
 * time at once instead of blocking. A worker's Entry moves its status from running through ended
 * around Run; Join, WaitForExit and the destructor follow that status or the thread handle. The
 * scoped lock holder retries with pauses, so a monitor's cancel can end its wait.
 */
#include "foundation/Threads.h"

#include "foundation/Monitor.h"
#include "foundation/Registra.h"

#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Clock

namespace {

class TRealClockITV : public TClockITV {
public:
    int64_t MonotonicMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t UnixMicros() override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, int64_t ms,
                 const std::function<bool()>& ready) override {
        // wait_for with a predicate rechecks ready() after spurious wakeups and returns its last
        // value.
        return cv.wait_for(lk, std::chrono::milliseconds(ms), ready);
    }
};

TClockITV* RealClock() {
    static TClockITV* real = new TRealClockITV; // never destroyed: used until the process ends
    return real;
}

// Null means no test clock is installed, and ClockITV then falls back to the real clock.
std::atomic<TClockITV*> g_clock{nullptr};

// While nonzero, Start fails with this number instead of creating a thread.
std::atomic<int> g_start_failure_for_tests{0};

} // namespace

int64_t TClockITV::TickOrigin(int64_t now_ms) {
    int64_t origin = tick_origin_.load(std::memory_order_acquire);
    // INT64_MIN marks an origin that is not yet fixed.
    if (origin != INT64_MIN) return origin;
    // Rounds down to the start of the second, negative times included: 5000123 gives 5000000, and
    // -1500 gives -1500 - ((-500 + 1000) % 1000) = -2000.
    int64_t second_start = now_ms - (now_ms % 1000 + 1000) % 1000;
    // Only the first thread's exchange succeeds; a losing thread's reload returns the winner's
    // origin, so every reader sees one origin per clock.
    tick_origin_.compare_exchange_strong(origin, second_start, std::memory_order_acq_rel);
    return tick_origin_.load(std::memory_order_acquire);
}

TClockITV& ClockITV() {
    TClockITV* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : *RealClock();
}

TClockITV* SetClockITV(TClockITV* clock) {
    TClockITV* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
    // Returning the real clock instead of null lets TScopedClockITV restore it by installing it
    // directly.
    return previous ? previous : RealClock();
}

TFakeClockITV::TFakeClockITV(int64_t start_ms, int64_t unix_micros)
    : now_ms_(start_ms), unix_us_(unix_micros) {}

void TFakeClockITV::Advance(int64_t ms) {
    now_ms_.fetch_add(ms);
    // Wall time moves by the same span, in microseconds.
    unix_us_.fetch_add(ms * 1000);
}

void TFakeClockITV::SleepMs(int ms) {
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> g(m_);
        // The sleep is recorded and the hook copied under the lock, but the hook runs after the
        // lock is released, so it may itself call OnSleep or Sleeps.
        sleeps_.push_back(ms);
        hook = on_sleep_;
    }
    Advance(ms);
    if (hook) hook(ms);
    // The fake sleep returns without blocking, so yielding gives other threads a turn.
    std::this_thread::yield();
}

bool TFakeClockITV::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, int64_t ms,
                            const std::function<bool()>& ready) {
    // The condition variable is never waited on: if nothing is ready, time jumps to the deadline
    // and ready() is checked once more.
    if (ready()) return true;
    Advance(ms);
    return ready();
}

void TFakeClockITV::OnSleep(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> g(m_);
    on_sleep_ = std::move(hook);
}

std::vector<int> TFakeClockITV::Sleeps() const {
    std::lock_guard<std::mutex> g(m_);
    return sleeps_;
}

int TFakeClockITV::SleepCount() const {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(sleeps_.size());
}

// ---------------------------------------------------------------------------------------------
// Sleep and ticks

void Sleep(int ms) {
    // Zero and negative lengths never reach the clock, so a fake clock records only positive
    // sleeps.
    if (ms > 0)
        ClockITV().SleepMs(ms);
    else
        std::this_thread::yield();
}

namespace {
std::atomic<int> pause_divisor{1};
}

void SetPauseDivisor(int divisor) {
    // Values below 1 are stored as 1, which turns scaling off.
    pause_divisor.store(divisor >= 1 ? divisor : 1, std::memory_order_relaxed);
}

int PauseMs(int designed_ms) {
    const int d = pause_divisor.load(std::memory_order_relaxed);
    if (d <= 1 || designed_ms <= 0) return designed_ms;
    // Example: 250 ms with divisor 4 gives 62; 3 ms with divisor 4 gives 0, which is raised to 1
    // so that a pause never vanishes.
    const int ms = designed_ms / d;
    return ms > 0 ? ms : 1;
}

int64_t GetTickCount64() {
    TClockITV& c = ClockITV();
    int64_t now = c.MonotonicMs();
    // Example: a fake clock that starts at 5000000 fixes the origin at 5000000, so the first tick
    // read is 0.
    return now - c.TickOrigin(now);
}

uint32_t GetTickCount() {
    // Truncation keeps the low 32 bits, which is where the wrap after 2^32 ms comes from.
    return static_cast<uint32_t>(GetTickCount64());
}
uint32_t GetTickCountAdv() {
    return GetTickCount();
}
double GetTickCountAdvD() {
    return static_cast<double>(GetTickCount());
}

// ---------------------------------------------------------------------------------------------
// TThreadITV

TThreadITV::TThreadITV(const char* name) : name_(name) {}

TThreadITV::~TThreadITV() {
    // A worker that is still starting or running gets a 1 ms pause, and one whose body has
    // returned gets a 100 ms pause through WaitForExit; in every case Join then blocks until the
    // thread has finished.
    int s = GetStatus();
    if (s == eStarting || s == eRunning) ::Sleep(1);
    if (GetStatus() == eBodyReturned) WaitForExit(-1);
    Join();
}

void TThreadITV::SetStartFailureForTests(int error_number) {
    g_start_failure_for_tests.store(error_number);
}

bool TThreadITV::Start() {
    // A worker runs its body once; a second Start would replace a live thread handle.
    if (GetStatus() != eCreated || Started()) return false;
    status_.store(eStarting, std::memory_order_release);
    // The number set for tests takes the place of a real creation error.
    int error = g_start_failure_for_tests.load();
    if (error == 0) {
        try {
            // Holding join_mutex_ while the handle is assigned keeps a concurrent Join from seeing
            // a half-set thread_.
            std::lock_guard<std::mutex> g(join_mutex_);
            thread_ = std::thread(&TThreadITV::Entry, this);
            started_.store(true, std::memory_order_release);
        } catch (const std::system_error& e) {
            // A system_error with code 0 is reported as EAGAIN, so the return value stays false.
            error = e.code().value() ? e.code().value() : EAGAIN;
        }
    }
    if (error != 0) {
        start_error_ = error;
        DString line;
        line.Dsprintf("pthread_create returned %d\n", error);
        RegistraComun(line);
    }
    ::Sleep(100);
    return error == 0;
}

void TThreadITV::Entry(TThreadITV* self) {
    if (self->priority_ != kNormalPriority) {
        // Linux schedules threads by their own nice value: 2 below the default priority.
        pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
        // getpriority can return -1 as a valid nice value, so errno, cleared first, is what tells
        // a failure apart; after a failed read the nice value is left as it is.
        errno = 0;
        int nice_now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_now + 2);
    }
    self->status_.store(eRunning, std::memory_order_release);
    try {
        self->Run();
    } catch (...) {
        // A worker that must report its failures catches them itself.
    }
    // eBodyReturned is stored just before eEnded, so a poller sees it only briefly.
    self->status_.store(eBodyReturned, std::memory_order_release);
    self->status_.store(eEnded, std::memory_order_release);
}

void TThreadITV::WaitForExit(int ms, int) {
    int s = GetStatus();
    if (s == eCreated || s == eEnded || !Started()) return;
    if (s == eBodyReturned) {
        ::Sleep(100);
        return;
    }
    // Example: ms = 1000 allows 20 polls of 50 ms; ms = 30 allows none and returns at once; a
    // negative ms loops until eEnded.
    long long tries = ms / 50;
    for (long long i = 0; ms < 0 || i < tries; i++) {
        ::Sleep(50);
        if (GetStatus() == eEnded) break;
    }
}

void TThreadITV::Join() {
    std::lock_guard<std::mutex> g(join_mutex_);
    if (!thread_.joinable()) return;
    // Joining the calling thread itself would throw std::system_error, so a call from the body
    // detaches instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // the worker deletes itself: nothing to wait for
        return;
    }
    thread_.join();
}

bool TThreadITV::InMainThreadNow() {
    // On Linux the main thread's kernel id equals the process id.
    return syscall(SYS_gettid) == getpid();
}

uint32_t TThreadITV::GetCurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// ---------------------------------------------------------------------------------------------
// Locks and events

bool TCriticalSectionITV::IsBlocked() {
    // The mutex is recursive, so the holder's own try succeeds and the call returns false on the
    // holding thread.
    if (!m_.try_lock()) return true;
    m_.unlock();
    return false;
}

TCriticalSectionITVEntra::TCriticalSectionITVEntra(TCriticalSectionITV* lock, bool entra_ya,
                                                   TMonitorProc* monitor)
    : lock_(lock) {
    if (entra_ya) Entra(monitor);
}

bool TCriticalSectionITVEntra::Entra(TMonitorProc* monitor) {
    // A holder that already has the lock does not take it again, so one Sale always balances it.
    if (held_) return true;
    if (!lock_) return false;
    // Without a monitor the take blocks and cannot be cancelled.
    if (!monitor) {
        lock_->Entra();
        held_ = true;
        return true;
    }
    for (int failed = 0;;) {
        if (lock_->TryEntra()) {
            held_ = true;
            return true;
        }
        // The text is written once, when the failure count reaches 102.
        if (++failed == kTriesBeforeBlockedText + 1) monitor->texto = "Blocked at CriticalSection.";
        monitor->Sleep(kRetryMs, 0, false);
        // The monitor's hook does not wait: pause here so the holder gets the processor.
        ::Sleep(kRetryMs);
        // Cancellation is checked after each pause; when this returns false, the lock is not held.
        if (monitor->HayStop()) return false;
    }
}

bool TCriticalSectionITVEntra::TryEntra() {
    if (held_) return true;
    // Without a lock there is nothing to take: the call returns true while Held() stays false.
    if (!lock_) return true;
    held_ = lock_->TryEntra();
    return held_;
}

void TCriticalSectionITVEntra::Sale() {
    // Only a held lock is released, so the destructor's Sale after an explicit Sale does not
    // unlock twice.
    if (held_ && lock_) lock_->Sale();
    held_ = false;
}

void TEventITV::SetEvent() {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
    // Only one waiter is woken, since each wait clears the event.
    cv_.notify_one();
}

void TEventITV::ResetEvent() {
    std::lock_guard<std::mutex> g(m_);
    set_ = false;
}

uint32_t TEventITV::WaitForSingleObject(uint32_t ms) {
    std::unique_lock<std::mutex> lk(m_);
    bool got;
    if (set_)
        got = true;
    else if (ms == kInfinite) {
        // An infinite wait bypasses the installed clock and blocks for real.
        cv_.wait(lk, [this] { return set_; });
        got = true;
    } else {
        // Finite waits go through the installed clock, so under a fake clock they return at once.
        got = ClockITV().WaitFor(cv_, lk, ms, [this] { return set_; });
    }
    // The event is cleared on every return, so one SetEvent releases only one wait.
    set_ = false;
    return got ? kSignaled : kTimeout;
}
