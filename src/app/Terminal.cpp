/*
 * Runs the downloader without a window. Terminal_Main parses the options and reads the link, from
 * standard input with a bound if asked. It then takes the run alone and hands over to
 * TTerminalRun. TTerminalRun builds the same frame, utilities, statistics session and devices
 * window the windowed program uses, and attaches TTerminalView. Each call the window would draw
 * becomes a printed line or a flag. A 100 ms loop beats the frame and the installation timer and
 * answers the flags after each beat, as a user clicks after drawing. Signals set g_signal, and the
 * loop turns the first one into a cancel. ShutDown joins the workers, prints results and the exit
 * code, and deletes the parts so that workers end before anything they use.
 */
#include "app/Terminal.h"

#include "app/MyApp_base.h"
#include "app/MyFrame_base.h"
#include "app/SingleInstance.h"
#include "app/TerminalOptions.h"
#include "app/TerminalText.h"
#include "files/Confina.h"
#include "foundation/InstallSteps.h"
#include "foundation/Monitor.h"
#include "foundation/PostExecute.h"
#include "foundation/Registra.h"
#include "foundation/SlowWork.h"
#include "foundation/Threads.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/FrameStatistics.h"
#include "protocol/Version.h"
#include "support/StatusInformation.h"
#include "transfer/ManagerComm.h"
#include "window/ManagerDevices_base.h"
#include "window/ManagerUtils_base.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const int kBeatMs = 100; // the main frame's timer and the installation timer

// Set only by OnSignal to the number of the first signal received; it stays nonzero from then on.
volatile sig_atomic_t g_signal = 0;
// The stop flag of the devices window's WiFi connect: a connect runs inside one beat of the loop,
// so the handler stops it itself.
std::atomic<std::atomic<bool>*> g_wifi_stop{nullptr};
// The handler loads and stores these atomics, so they must not use a lock that the interrupted
// thread might be holding.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "set from a signal handler");

// The first signal asks for the clean cancel; a second one, while that cancel runs, ends at once.
void OnSignal(int signal) {
    // A second signal while the first is still being handled exits at once with 130, running no
    // destructors.
    if (g_signal) _exit(130);
    g_signal = signal;
    // The WiFi connect runs inside one beat, so the loop could not see g_signal before it
    // returned. The handler sets the connect's stop flag directly.
    if (std::atomic<bool>* stop = g_wifi_stop.load()) stop->store(true);
    RequestRunStop(); // work that blocks this loop (the support package) sees it
}

// Without SA_RESTART, so that the loop's pause ends at once.
void InstallSignal(int signal) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(signal, &sa, nullptr);
}

std::string Str(const CDString& s) {
    // A DString whose c_str() is null gives an empty string instead of building a std::string from
    // null.
    return s.c_str() ? s.c_str() : "";
}

// A name or text from outside (devices, products, the server) as it may be printed.
std::string Esc(const CDString& s) {
    return TerminalEscape(Str(s));
}

// Texts of the catalogue end lines with "\r\n" or "\n": one line each on a terminal.
std::string OneLine(std::string s) {
    // Tabs and line ends become spaces and outer spaces are trimmed. For example "Error\r\n"
    // becomes "Error".
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    return s;
}

std::string NoFinalSlash(std::string s) {
    // A lone "/" is kept: "/media/x//" gives "/media/x" and "/" stays "/".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string Bytes(int64_t kb) {
    // Sizes arrive in KB and are printed in bytes, so 2048 prints 2097152. A negative (unknown)
    // size prints "-".
    return kb < 0 ? "-" : std::to_string(kb * 1024);
}

std::string HumanBytes(double b) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    // Divides by 1024 up to TB. For example 1536 gives "1.5 KB", and 900 gives "900 B" with no
    // decimals.
    while (b >= 1024 && u < 4) {
        b /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", b, units[u]);
    return buf;
}

// The regular files under a folder with their size and change time (nothing for a folder that
// is not a local one, such as the phone's).
using TFiles = std::map<std::string, std::pair<uintmax_t, int64_t>>;
TFiles Snapshot(const std::string& root) {
    TFiles files;
    std::error_code ec;
    // Keys are paths relative to root. An error on a single entry skips that entry, and an
    // iteration error stops the walk with what was gathered. is_regular_file follows symlinks, so
    // links are excluded separately.
    if (root.empty() || root[0] != '/' || !fs::is_directory(root, ec)) return files;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
        const uintmax_t size = it->file_size(e2);
        // The change time is kept as a raw clock count. It is only compared for equality with a
        // later snapshot.
        const auto time = it->last_write_time(e2).time_since_epoch().count();
        files[fs::relative(it->path(), root, e2).string()] = {size, static_cast<int64_t>(time)};
    }
    return files;
}

class TTerminalRun;

// The terminal's view of the devices window: prints and notes what needs an answer; the loop
// answers after the current call has returned, as a user clicks after the window has drawn.
class TTerminalView : public TDevicesView {
public:
    explicit TTerminalView(TTerminalRun& run) : run_(run) {}
    void QuestionShown(EQuestionDevices which) override;
    void DevicesShown() override;
    void ReadyShown() override;
    void SetGauge(bool shown, int value) override;
    void SetProgressText(const DString& text) override;
    bool OpenUrl(const DString& url) override;
    int MessageBox(const DString& text, const DString& caption, int style) override;

private:
    TTerminalRun& run_;
};

// MyFrame_base unchanged, so SetTitleText keeps its empty default and no title is shown.
class TTerminalFrame : public MyFrame_base {
public:
    using MyFrame_base::MyFrame_base;
};

class TTerminalApp : public MyApp_base {
public:
    explicit TTerminalApp(TTerminalRun& run) : run_(run) {}

protected:
    // The frame's creation is forwarded to TTerminalRun, which keeps the pointers it needs for the
    // loop and the shutdown.
    bool CreaFrame(const DString& install_params, bool no_params, int language) override;

private:
    TTerminalRun& run_;
};

class TTerminalRun {
public:
    // tty_ decides for the whole run whether output gets one updating progress line (a terminal)
    // or one printed line per step.
    explicit TTerminalRun(const TTerminalOptions& options)
        : options_(options), tty_(isatty(STDOUT_FILENO) == 1), view_(*this), app_(*this) {}

    int Run(const std::string& link);

    // ---- From the view (main thread) ----
    void OnQuestion(EQuestionDevices which) { question_ = which; }
    // The view only sets flags. Loop acts on them after the beat that raised them, so no answer
    // runs inside the devices window's own call.
    void OnDevicesShown() { devices_shown_ = true; }
    void OnReadyShown() { ready_shown_ = true; }
    void OnProgress();
    void Print(const std::string& line);
    void PrintError(const std::string& line);

    bool CreaFrame(MyApp_base* app, const DString& install_params, bool no_params, int language);

private:
    void Loop();
    void Chooses();
    void Answer(EQuestionDevices which);
    void Cancel();
    void Finish(int code) {
        // Only the first code counts; a later Finish leaves an earlier refusal in place.
        if (exit_code_ < 0) exit_code_ = code;
    }
    void ListProductsAndDevices();
    void PrintSteps();
    void Results();
    void ShutDown();
    std::string DeviceLine(int row);

    TTerminalOptions options_;
    bool tty_;
    TTerminalView view_;
    TTerminalApp app_;
    TTerminalFrame* frame_ = nullptr;
    TManagerDevices_base* devices_ = nullptr;
    TStatusInformation* stats_ = nullptr;

    // -1 means undecided. Loop stops on the first code set, and Run turns an undecided end into 1.
    int exit_code_ = -1;
    bool devices_shown_ = false;
    bool ready_shown_ = false;
    bool listed_ = false;
    bool wifi_asked_ = false;
    bool chosen_ = false;
    bool cancelling_ = false;
    // Set when a signal arrived outside a running installation; the loop then ends after that
    // beat.
    bool cancel_outside_install_ = false;
    EQuestionDevices question_ = kQuestionNone;

    // Progress line (terminal) and step lines (otherwise).
    size_t progress_width_ = 0;
    std::string progress_text_;
    // speed_bytes_ and speed_time_ are the sample the speed is measured from; -1 means there is no
    // sample yet.
    int64_t speed_bytes_ = -1;
    double speed_time_ = 0;
    double speed_ = 0;
    // steps_ and current_step_ are shared by the install-step listener and the loop's printing, so
    // both are used only under this lock.
    std::mutex steps_lock_;
    std::deque<std::string> steps_;
    std::string current_step_; // on a terminal: the step the progress line shows

    // The chosen devices' folders before the installation: name -> (root -> files).
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, TFiles>>>> before_;
};

// ---------------------------------------------------------------------------------------------
// View

void TTerminalView::QuestionShown(EQuestionDevices which) {
    run_.OnQuestion(which);
}

void TTerminalView::DevicesShown() {
    run_.OnDevicesShown();
}

void TTerminalView::ReadyShown() {
    run_.OnReadyShown();
}

// Gauge and text changes only trigger a redraw. The values shown are read from the current monitor
// instead.
void TTerminalView::SetGauge(bool, int) {
    run_.OnProgress();
}

void TTerminalView::SetProgressText(const DString&) {
    run_.OnProgress();
}

bool TTerminalView::OpenUrl(const DString& url) {
    // Nothing is opened: the escaped address is printed and true reports it as shown.
    run_.Print("see " + Esc(url));
    return true;
}

int TTerminalView::MessageBox(const DString& text, const DString& caption, int style) {
    run_.PrintError(OneLine(Str(text)));
    // Nothing is asked: the text goes to standard error on one line. A style whose low four bits
    // are 3 or 4 gets 6, any other style gets 1.
    return (style & 0x0F) == 4 || (style & 0x0F) == 3 ? 6 : 1;
}

bool TTerminalApp::CreaFrame(const DString& install_params, bool no_params, int language) {
    return run_.CreaFrame(this, install_params, no_params, language);
}

// ---------------------------------------------------------------------------------------------
// Output

void TTerminalRun::Print(const std::string& line) {
    // On a terminal the progress line is erased first (carriage return, spaces as wide as its
    // widest state, carriage return). Otherwise the printed line would mix with it; the next
    // OnProgress draws it again below.
    if (tty_ && progress_width_) {
        std::fputs("\r", stdout);
        std::fputs(std::string(progress_width_, ' ').c_str(), stdout);
        std::fputs("\r", stdout);
        progress_width_ = 0;
    }
    std::fputs(line.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// Error lines carry texts from outside (server messages, device names): escaped whole.
void TTerminalRun::PrintError(const std::string& line) {
    // Ends the progress line with an empty line first. Standard output is flushed so the error
    // appears after what was printed before it.
    if (tty_ && progress_width_) Print("");
    std::fflush(stdout);
    std::fputs(TerminalEscape(line).c_str(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

// One updating line on a terminal: percent, bytes, speed, time left, the current file and device.
void TTerminalRun::OnProgress() {
    // Draws only on a terminal, and only while a monitor exists that is neither finished nor
    // stopped.
    if (!tty_ || !frame_ || !frame_->m_utils) return;
    const TMonitorProc* m = frame_->m_utils->CurrentMonitor();
    if (!m || m->fin_.load() || m->stop.load() || m->npasos.load() < 0) return;
    const int64_t done = m->npasos.load() < 0 ? 0 : m->npasos.load();
    const int64_t total = m->total.load();
    const double now = static_cast<double>(GetTickCount64()) / 1000.0;
    // A new sample starts when there is none or the count went down, as when a step starts over.
    // Otherwise the speed is recomputed at most once a second: 3 MB more over 1.5 s gives 2 MB/s.
    if (speed_bytes_ < 0 || done < speed_bytes_) {
        speed_bytes_ = done;
        speed_time_ = now;
    } else if (now - speed_time_ >= 1.0) {
        speed_ = (done - speed_bytes_) / (now - speed_time_);
        speed_bytes_ = done;
        speed_time_ = now;
    }
    char head[160];
    std::string left = "--:--";
    // Time left is (total - done) / speed, shown as minutes:seconds. 90 MB left at 1 MB/s gives
    // 1:30; with no speed yet it stays "--:--".
    if (speed_ > 0 && total > done) {
        const long s = static_cast<long>((total - done) / speed_);
        char b[32];
        std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
        left = b;
    }
    std::snprintf(head, sizeof head, "%3d%%  %s/%s  %s/s  %s left  ", static_cast<int>(m->Porcentaje()),
                  HumanBytes(static_cast<double>(done)).c_str(),
                  HumanBytes(static_cast<double>(total)).c_str(), HumanBytes(speed_).c_str(), left.c_str());
    std::string line = head;
    {
        std::lock_guard<std::mutex> g(steps_lock_);
        line += current_step_;
    }
    // The line is cut at 200 characters. An unchanged line is not written again, so frequent gauge
    // calls cost nothing.
    if (line.size() > 200) line.resize(200);
    if (line == progress_text_ && progress_width_) return;
    progress_text_ = line;
    std::string out = "\r" + line;
    // A shorter line is padded with spaces to the widest one written so far, which overwrites what
    // a longer earlier line left behind.
    if (line.size() < progress_width_) out += std::string(progress_width_ - line.size(), ' ');
    progress_width_ = std::max(progress_width_, line.size());
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

void TTerminalRun::PrintSteps() {
    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> g(steps_lock_);
        // The queue is swapped out under the lock and printed after the lock is released, so
        // printing never holds up the listener.
        lines.swap(steps_);
    }
    for (const std::string& l : lines)
        Print(l);
}

std::string TTerminalRun::DeviceLine(int row) {
    const TProduct& r = frame_->m_utils->m_devices[row];
    // RoomIfChosen gives the room this row's device would have if chosen. It is printed as
    // tab-separated fields with sizes in bytes.
    const TDeviceRoom room = devices_->RoomIfChosen(row);
    return "device " + Esc(r.name) + "\tkind=" + std::to_string(room.kind) +
           "\tpath=" + TerminalEscape(NoFinalSlash(Str(room.path))) + "\tinternal_free=" + Bytes(room.internal_free_kb) +
           "\tcard_free=" + Bytes(room.card_free_kb) + "\tfits=" + (room.fits ? "yes" : "no");
}

void TTerminalRun::ListProductsAndDevices() {
    const TManagerUtils_base& u = *frame_->m_utils;
    // Products are listed only with --list; devices are always listed.
    if (options_.list)
        for (int i = 0; i < u.sesion.products.Numero(); ++i)
            Print("product " + std::to_string(u.sesion.products[i].id) + "\t" +
                  Esc(u.sesion.products[i].name));
    for (int i = 0; i < u.m_devices.Numero(); ++i)
        Print(DeviceLine(i));
}

// ---------------------------------------------------------------------------------------------
// The run

bool TTerminalRun::CreaFrame(MyApp_base* app, const DString& install_params, bool no_params, int language) {
    // As the window's frame: utilities, the statistics session, the devices window and its seams.
    frame_ = new TTerminalFrame(app);
    frame_->CreaUtilidades(650, language);
    // The statistics session is published before WireDevicesWindow, which takes it for its
    // heartbeat.
    stats_ = new TStatusInformation();
    SetFrameStatistics(stats_);
    devices_ = new TManagerDevices_base();
    devices_->SetView(&view_);
    frame_->SetDevices(devices_);
    TManagerUtils_base* utils = frame_->m_utils;
    // The installation timer is this loop's beat: it ticks while TimerRunning().
    utils->gauge_hook = [this](bool shown, int value) { view_.SetGauge(shown, value); };
    utils->progress_text_hook = [this](const DString& text) { view_.SetProgressText(text); };
    frame_->WireDevicesWindow(stats_);
    app->m_frame = frame_;
    frame_->CalculaPathsApp();
    // A paths error has already put the devices window in STAT_ERROR. Version detection and the
    // login are then skipped, and the loop and ShutDown handle that state.
    if (devices_->GetState() == STAT_ERROR) return true;
    frame_->InitVersion();
    frame_->InitCall(install_params, no_params);
    return true;
}

int TTerminalRun::Run(const std::string& link) {
    InstallSignal(SIGINT);
    InstallSignal(SIGTERM);
    // Each install step becomes one line. On a terminal only the latest is kept, as the progress
    // line's tail; otherwise every step is queued for PrintSteps.
    SetInstallStepListener([this](EInstallStep step, const DString& file, const DString& device, bool ok) {
        std::string line;
        switch (step) {
        case EInstallStep::kDownload:
            line = "download " + Esc(file);
            break;
        case EInstallStep::kUnpack:
            line = "unpack " + Esc(file);
            break;
        case EInstallStep::kCopy:
            line = "copy " + Esc(file) + " -> " + Esc(device);
            break;
        case EInstallStep::kVerify:
            line = "verify " + Esc(file) + " -> " + Esc(device) + (ok ? " ok" : " failed");
            break;
        }
        std::lock_guard<std::mutex> g(steps_lock_);
        // On a terminal the step is the progress line's file and device.
        if (tty_)
            current_step_ = line;
        else
            steps_.push_back(line);
    });
    // Every application message box goes through the view, so none of them waits for a click.
    SetApplicationMessageBox([this](const DString& text, const DString& caption, int style) {
        return view_.MessageBox(text, caption, style);
    });

    // A listing is a question: it writes nothing to any device, whatever the scan would make there.
    if (options_.list) Confina_Volumenes_Solo_Lectura(true);
    app_.Initialize_base();
    CustomRegistraComun("Terminal mode");
    app_.ContinueOnInit(DString(link.c_str()));
    // frame_ is set only by CreaFrame. When start-up never reached it, only the shutdown runs.
    if (frame_) Loop();
    ShutDown();
    // An undecided exit code gives 1.
    return exit_code_ < 0 ? 1 : exit_code_;
}

void TTerminalRun::Loop() {
    bool said_login = false;
    // The handler may stop the WiFi connect only while this loop runs. TForget clears the pointer
    // on every way out, before ShutDown deletes devices_.
    g_wifi_stop.store(&devices_->WifiStopFlag());
    struct TForget {
        ~TForget() { g_wifi_stop.store(nullptr); }
    } forget;
    for (;;) {
        // Each pass runs the frame's beat (posted calls, the end of the login worker), then the
        // installation timer while it runs, then the queued step lines, all before any answer.
        frame_->Beat();
        TManagerUtils_base* utils = frame_->m_utils;
        if (utils->TimerRunning()) utils->Timer();
        PrintSteps();
        // The signal becomes a cancel here, outside the handler, and only once.
        if (g_signal && !cancelling_) Cancel();

        const Estados state = devices_->GetState();
        // Printed once, the first time the window is initialised and past the login without an
        // error or an end. --list prints only its own lines.
        if (!said_login && !options_.list && devices_->IsInitialised() && state != STAT_STEP2_INIT &&
            state != STAT_ERROR && state != STAT_END) {
            said_login = true;
            Print("login ok");
            Print("products " + std::to_string(utils->sesion.products.Numero()));
        }
        // Each flag is cleared before it is acted on. No flag is acted on once the run is decided
        // or cancelling.
        if (devices_shown_ && exit_code_ < 0 && !cancelling_) {
            devices_shown_ = false;
            Chooses();
        }
        if (question_ != kQuestionNone && exit_code_ < 0 && !cancelling_) {
            EQuestionDevices q = question_;
            question_ = kQuestionNone;
            Answer(q);
        }
        if (ready_shown_ && exit_code_ < 0 && !cancelling_) {
            ready_shown_ = false;
            devices_->OnButton_3(); // Next, as the user presses it
        }
        if (exit_code_ >= 0) break;
        if (cancel_outside_install_) break;
        // A cancelled run waits until the installation timer has stopped, so the installation
        // reaches its own end before the shutdown.
        if (state == STAT_CANCELLED && !utils->TimerRunning()) break;
        if (state == STAT_END) break;

        timespec pause{0, kBeatMs * 1000000L};
        nanosleep(&pause, nullptr); // a signal ends it early
    }
    // Steps queued during the last beat are printed, and an unfinished progress line is ended.
    PrintSteps();
    if (tty_ && progress_width_) Print("");
}

// The scan has ended: the WiFi device, then the list or the choice of devices and Next.
void TTerminalRun::Chooses() {
    // The WiFi device is asked for only once. The scan runs again with it, and its end comes back
    // here with wifi_asked_ set.
    if (!options_.wifi.empty() && !wifi_asked_) {
        wifi_asked_ = true;
        std::string password;
        if (!options_.wifi_password_file.empty()) {
            // Its first line, read with a bound: a file such as /dev/zero must not fill the memory.
            const int fd = open(options_.wifi_password_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            std::string why;
            // The read is bounded by kMaxSmallInput. When open fails, its errno gives the reason.
            const bool read = fd >= 0 && ReadFirstLineBounded(fd, kMaxSmallInput, password, why);
            if (fd < 0) why = std::strerror(errno);
            if (fd >= 0) close(fd);
            if (!read) {
                PrintError("cannot read " + options_.wifi_password_file + ": " + why +
                           " (--wifi-password-file)");
                Finish(2);
                return;
            }
        }
        devices_->OnButton_WIFI();
        devices_->OnButton_WIFI_OK(DString(options_.wifi.c_str()), DString(password.c_str()));
        // An error panel right after OK means the connect failed at once, which ends the run with
        // 2.
        if (devices_->Screen().panels[kPanelWifiError]) {
            PrintError(OneLine(Str(devices_->Screen().wifi_error)) + " (--wifi, --wifi-password-file)");
            Finish(2);
        }
        return; // the scan runs again with the WiFi device
    }
    // When the window reports that the WiFi device failed, the run ends with 1 and points to the
    // log.
    if (!options_.wifi.empty() && devices_->WifiFailed()) {
        PrintError(OneLine(Str(devices_->Screen().wifi_error)) + ": " + options_.wifi);
        PrintError("Log: " + Str(SharedFolder()) + "/quillmap.log");
        Finish(1);
        return;
    }
    TManagerUtils_base& u = *frame_->m_utils;
    // --list prints the products and devices and ends with 0 without choosing anything.
    if (options_.list) {
        ListProductsAndDevices();
        Finish(0);
        return;
    }
    ListProductsAndDevices();
    if (options_.devices.empty()) {
        PrintError(u.m_devices.Numero() ? "choose with --device" : "no devices found; choose with --device");
        Finish(2);
        return;
    }
    std::set<int> rows;
    // A --device value matches a device's name, shown plain or escaped, or one of its folders
    // compared without final slashes. The first matching row wins, and a device named twice
    // becomes one row.
    for (const std::string& wanted : options_.devices) {
        int found = -1;
        for (int i = 0; i < u.m_devices.Numero() && found < 0; ++i) {
            if (Str(u.m_devices[i].name) == wanted || Esc(u.m_devices[i].name) == wanted) found = i;
            const TDeviceRoom room = devices_->RoomIfChosen(i);
            for (const TStringNomFitx& f : {room.path, room.internal, room.card})
                if (!f.IsEmpty() && NoFinalSlash(Str(f)) == NoFinalSlash(wanted)) found = i;
        }
        if (found < 0) {
            PrintError("no device '" + wanted + "' was found; choose with --device");
            Finish(2);
            return;
        }
        rows.insert(found);
    }
    // Rows the window ticks by itself (the devices of the last run) are unticked unless chosen.
    for (int i = 0; i < u.m_devices.Numero(); ++i)
        if (u.m_devices[i].selected && !rows.count(i)) devices_->OnCheckBoxDevicesClick(i, false);
    for (int i : rows) {
        std::vector<std::pair<std::string, TFiles>> roots;
        const TDeviceRoom room = devices_->RoomIfChosen(i);
        std::set<std::string> seen;
        for (const TStringNomFitx& f : {room.path, room.internal, room.card}) {
            std::string root = NoFinalSlash(Str(f));
            bool inside = false; // a memory inside the device's folder is listed with it
            // With /media/x already taken, /media/x/sdcard is skipped but /media/xy is not,
            // because the compared prefix includes the slash.
            for (const auto& earlier : roots)
                inside = inside || root == earlier.first ||
                         root.compare(0, earlier.first.size() + 1, earlier.first + "/") == 0;
            if (root.empty() || inside || !seen.insert(root).second) continue;
            // Taken before ticking. Results compares it with a snapshot taken after the
            // installation to list new or changed files.
            roots.push_back({root, Snapshot(root)});
        }
        before_.push_back({Str(u.m_devices[i].name), roots});
        // Ticking can change whether Next is enabled, so the check below comes after every chosen
        // device is ticked.
        devices_->OnCheckBoxDevicesClick(i, true);
    }
    const TControlDevices& next = devices_->Screen().controls[kButton3];
    if (!next.enabled) {
        // The window keeps Next disabled: a chosen device has no memory with room.
        PrintError(OneLine(Str(devices_->Linea(TManagerDevices_base::kLineLower).texto)));
        PrintError("Log: " + Str(SharedFolder()) + "/quillmap.log");
        Finish(1);
        return;
    }
    // chosen_ tells Results to report per-device outcomes; it is set only when Next was pressed.
    chosen_ = true;
    devices_->OnButton_3();
}

void TTerminalRun::Answer(EQuestionDevices which) {
    // A question not listed below is left unanswered. An unset option prints the question and ends
    // the run with 2.
    ETerminalAnswer a = ETerminalAnswer::kNo;
    const char* option = nullptr;
    switch (which) {
    case kQuestionCard:
        a = options_.card;
        option = "--card";
        break;
    case kQuestionOptional:
        a = options_.optional;
        option = "--optional";
        break;
    case kQuestionReinstall:
        a = options_.reinstall;
        option = "--reinstall";
        break;
    case kQuestionConnectionLost:
        // Nobody is there to plug the device in again: the window's Cancel.
        a = ETerminalAnswer::kNo;
        break;
    default:
        return;
    }
    if (a == ETerminalAnswer::kUnset) {
        PrintError(OneLine(Str(devices_->Screen().question)));
        PrintError(std::string("answer with ") + option + " yes|no");
        Finish(2);
        return;
    }
    // option + 2 drops the leading "--", giving lines such as "answer card yes". The
    // connection-lost answer prints nothing.
    if (option) Print(std::string("answer ") + (option + 2) + (a == ETerminalAnswer::kYes ? " yes" : " no"));
    if (a == ETerminalAnswer::kYes)
        devices_->OnButton_Win_OK();
    else
        devices_->OnButton_Win_NOOK();
}

// Ctrl-C or SIGTERM: the installation's Cancel button while it runs, else the window's close.
void TTerminalRun::Cancel() {
    // Set first, so that from now on the loop neither cancels again nor answers anything.
    cancelling_ = true;
    CustomRegistraComun(DString("Terminal mode . signal ") + DString(std::to_string(g_signal).c_str()) +
                        " . cancelling");
    const TControlDevices& b3 = devices_->Screen().controls[kButton3];
    // Only while installing with the Cancel button shown and enabled; the loop then ends on
    // STAT_CANCELLED once the timer stops.
    if (devices_->GetState() == STAT_INSTALLING && b3.shown && b3.enabled) {
        devices_->OnButton_3(); // runs at the next beat, as the click does
        return;
    }
    frame_->ConfirmClose(); // the message box answers Yes: stop
    end_app = true;
    // Makes the loop end after this beat instead of waiting for a state.
    cancel_outside_install_ = true;
}

void TTerminalRun::Results() {
    TManagerUtils_base& u = *frame_->m_utils;
    const Estados state = devices_->GetState();
    // A signal counts as cancelled whatever the state, so a signalled run exits with 130 even when
    // its installation had ended.
    const bool cancelled = g_signal || state == STAT_CANCELLED || cancel_outside_install_;
    // Per-device lines appear only when devices were chosen and the run reached its end or its
    // cancel. An empty error is replaced by the cancel text or the window's message.
    if (chosen_ && (state == STAT_END || state == STAT_CANCELLED))
        for (int f = 0; f < u.m_installdevices.Numero(); ++f) {
            const TInstallDevice& t = u.m_installdevices[f];
            if (t.installResult)
                Print("installed " + Esc(t.name));
            else
                Print("failed " + Esc(t.name) + ": " +
                      TerminalEscape(OneLine(Str(t.error.IsEmpty()
                                                     ? (cancelled ? GetTxt("Txt.MgrDevices.Txt.InstallationCancelled")
                                                                  : devices_->message)
                                                     : DString(t.error)))));
        }
    if (cancelled) {
        Print("result cancelled");
        PrintError(OneLine(Str(GetTxt("Txt.MgrDevices.Txt.InstallationCancelled"))));
        exit_code_ = 130;
        return;
    }
    // A code already set by Finish, such as a refusal or --list, is kept; only code 1 adds a
    // result line.
    if (exit_code_ >= 0) {
        if (exit_code_ == 1) Print("result error"); // refused before installing
        return;
    }
    // Success needs both STAT_END and the first button labelled with the OkEnd catalogue key. Any
    // other end falls through to the error below.
    if (state == STAT_END && Str(devices_->Button1Label()) == "Txt.Button.Central.OkEnd") {
        Print("result ok");
        // Relative to the device's folder; the files of its card (another volume) in full.
        for (const auto& device : before_)
            for (size_t r = 0; r < device.second.size(); ++r) {
                const auto& root = device.second[r];
                const TFiles after = Snapshot(root.first);
                for (const auto& f : after) {
                    auto it = root.second.find(f.first);
                    // A file is reported when it was absent before, or when its size or change
                    // time differs.
                    if (it != root.second.end() && it->second == f.second) continue;
                    Print("new " + TerminalEscape(device.first) + ": " +
                          TerminalEscape(r == 0 ? f.first : root.first + "/" + f.first));
                }
            }
        exit_code_ = 0;
        return;
    }
    Print("result error");
    // The window's message is used, or its upper line when the message is empty.
    DString text = devices_->message.IsEmpty() ? devices_->Linea(TManagerDevices_base::kLineUpper).texto
                                               : devices_->message;
    PrintError(OneLine(Str(text)));
    PrintError("Log: " + Str(SharedFolder()) + "/quillmap.log");
    exit_code_ = 1;
}

void TTerminalRun::ShutDown() {
    if (frame_) {
        // As the window's frame goes: the workers end before anything they use.
        frame_->CancelAndJoin();
        PrintSteps();
        // Results runs after the join, so the states and device results it reads no longer change.
        Results();
        SetInstallStepListener(nullptr);
        SetBusyCursorHook(nullptr);
        frame_->EndOfRunStatistics();
        // The statistics session is unpublished, after EndOfRunStatistics has used it, before it
        // is deleted.
        SetFrameStatistics(nullptr);
        delete stats_;
        stats_ = nullptr;
        // Every hook that points into devices_ or this run is cleared before devices_ and the
        // frame are deleted.
        frame_->m_utils->SetDevicesWindow(nullptr);
        frame_->m_utils->gauge_hook = nullptr;
        frame_->m_utils->progress_text_hook = nullptr;
        frame_->m_devices = nullptr;
        delete devices_;
        devices_ = nullptr;
        delete frame_;
        frame_ = nullptr;
    }
    // Cleared again for a run that never made a frame.
    SetInstallStepListener(nullptr);
    app_.Exit_base();
    ReleaseCatalogue();
    SetApplicationMessageBox(nullptr);
}

} // namespace

int Terminal_Main(int argc, char** argv) {
    TTerminalOptions options;
    std::string error;
    // Bad options end with 2, and the escaped reason is printed before any run is taken.
    if (!ParseTerminalOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "downloader2: %s\n(downloader2 --terminal --help shows the options)\n",
                     TerminalEscape(error).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(TerminalUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("downloader2 %s\n", Format_Version(InstallWizard_Version).c_str());
        return 0;
    }
    std::string link = options.link;
    if (options.link_stdin) {
        std::string why;
        if (!ReadFirstLineBounded(STDIN_FILENO, kMaxSmallInput, link, why)) {
            std::fprintf(stderr, "downloader2: cannot read the link on standard input: %s\n", why.c_str());
            return 2;
        }
        // Trailing carriage returns and spaces are trimmed; a line left empty is refused with 2.
        while (!link.empty() && (link.back() == '\r' || link.back() == ' '))
            link.pop_back();
        if (link.empty()) {
            std::fprintf(stderr, "downloader2: no link on standard input\n");
            return 2;
        }
    }
    // A terminal run takes no links from later processes and hands none over. While another
    // Downloader runs it exits with 1 before starting the run.
    TInstanciaUnica guard;
    if (!guard.ClaimAlone()) {
        std::fprintf(stderr, "downloader2: another Downloader is running\n");
        return 1;
    }
    TTerminalRun run(options);
    return run.Run(link);
}
