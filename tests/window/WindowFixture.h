// Shared pieces of the devices-window tests: a recording view, a window with its utilities and
// session objects over a volumes root of the test's own, the English catalogue, a fake clock and
// a log the test can read.
#pragma once

#include <gtest/gtest.h>

#include "../app/AppTestHome.h"
#include "../devices/DeviceFixtures.h"
#include "devices/ListStorageElements.h"
#include "foundation/PostExecute.h"
#include "foundation/Registra.h"
#include "foundation/SlowWork.h"
#include "foundation/Threads.h"
#include "platform/StandardFolders.h"
#include "protocol/Catalogue.h"
#include "transfer/ManagerComm.h"
#include "window/ManagerDevices_base.h"
#include "window/ManagerUtils_base.h"

#include <memory>
#include <string>
#include <vector>

namespace wintest {

// Records what the window asks of its toolkit.
class TRecordingView : public TDevicesView {
public:
    void InitAllForm(bool rebuild) override { ++(rebuild ? rebuilds : inits); }
    void Repinta() override { ++repaints; }
    void SetBusyCursor(bool busy) override { cursor.push_back(busy); }
    DString ChooseFolder(const DString& title) override {
        folder_titles.push_back(title);
        return folder;
    }
    bool OpenUrl(const DString& url) override {
        urls.push_back(url);
        return browser_ok;
    }
    int MessageBox(const DString& text, const DString& caption, int style) override {
        boxes.push_back(text);
        return 0;
    }
    void SetGauge(bool shown, int value) override {
        gauge_shown = shown;
        gauge_value = value;
        ++gauge_calls;
    }
    void SetProgressText(const DString& text) override {
        progress = text;
        ++progress_calls;
    }

    int inits = 0, rebuilds = 0, repaints = 0;
    std::vector<bool> cursor;
    DString folder;
    std::vector<DString> folder_titles;
    bool browser_ok = true;
    std::vector<DString> urls;
    std::vector<DString> boxes;
    bool gauge_shown = false;
    int gauge_value = -1, gauge_calls = 0, progress_calls = 0;
    DString progress;
};

class THost : public TManagerDevicesHost {
public:
    void InitCallStep2(const DString&, bool, TStringErr&) override { ++step2; }
    void QuitApplication() override { ++quits; }
    int step2 = 0, quits = 0;
};

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
inline bool Has(const CDString& text, const std::string& part) {
    return Has(std::string(text.c_str()), part);
}

// The window, its objects and its surroundings. Scans see only the test's volumes.
class WindowTest : public devtest::DevicesTest {
protected:
    void SetUp() override {
        Apple_Init_Paths("Downloader2"); // before the volumes root of the test is set
        devtest::DevicesTest::SetUp();
        TStringErr_i err;
        TStringNomFitx locale(home_.dir().Path("locale").c_str());
        ASSERT_TRUE(MoveLocaleToFolder(locale, err)) << err.c_str();
        ASSERT_TRUE(SelectCatalogue(locale));
        reentraconnlost = reentraconnlost2 = false;
        end_app = false;
        comm_ = std::make_unique<TManagerComm>(TStringNomFitx(home_.dir().Path("qiwdata").c_str()));
        utils_ = std::make_unique<TManagerUtils_base>();
        utils_->InitGlobals(comm_.get());
        // The window's tests stop at the installation's door (it has tests of its own): it succeeds.
        utils_->install_fn = [](TManagerUtils_base&, TStringErr&, TMonitorProc*) { return true; };
        win_ = std::make_unique<TManagerDevices_base>();
        win_->SetView(&view_);
        win_->SetHost(&host_);
        win_->SetUtils(utils_.get());
        // Desktop installs only from a folder of the test's own (empty unless a test fills it).
        applications_ = Get_Applications_Folder();
        ASSERT_TRUE(dir_.Mkdir("apps"));
        Set_Applications_Folder(dir_.Path("apps").c_str());
        win_->SetLista(std::make_unique<TListStorageElements>(true));
    }
    void TearDown() override {
        TThreadITV::SetStartFailureForTests(0);
        if (utils_) utils_->CancelAndJoin();
        win_.reset();
        utils_.reset();
        comm_.reset();
        while (TBasePostExecute::PendingCalls() > 0)
            TBasePostExecute::BeatTimer();
        ReleaseCatalogue();
        Set_Applications_Folder(applications_);
        devtest::DevicesTest::TearDown();
    }

    // Logged in with n products, then the first states and the scan (run by the next beat).
    void LoginAndScan(int products = 1) {
        for (int i = 0; i < products; ++i) {
            TProduct p;
            p.name = DString("Product ") + DString(std::to_string(i + 1).c_str());
            p.id = 100 + i;
            utils_->sesion.products.Anyade(p);
        }
        win_->State_Machine(STAT_INIT);
        win_->State_Machine(STAT_SEARCH_DEVICES);
        win_->State_Machine(STAT_UPDATE_DEVICES);
        TBasePostExecute::BeatTimer();
    }
    // Runs the posted calls (the clicks' work).
    void Beat() { TBasePostExecute::BeatTimer(); }
    // Waits for the installation worker's end, then ticks once.
    void TickAfterEnd() {
        const TTareaBase* t = utils_->InstallTask();
        ASSERT_NE(t, nullptr);
        // The tick reads the monitor's fin_, which the worker publishes just after done.
        while (!t->Done() || (t->Monitor() && !t->Monitor()->fin_.load(std::memory_order_acquire)))
            std::this_thread::yield();
        utils_->Timer();
    }
    const TScreenDevices& S() const { return win_->Screen(); }

    DString applications_;
    TFakeClockITV clock_;
    TScopedClockITV scoped_clock_{&clock_};
    dltest::AppTestHome home_;
    TRecordingView view_;
    THost host_;
    std::unique_ptr<TManagerComm> comm_;
    std::unique_ptr<TManagerUtils_base> utils_;
    std::unique_ptr<TManagerDevices_base> win_;
};

} // namespace wintest
