/*
 * Drives the devices screen as a state machine that runs from scan through selection, questions
 * and installation to a final screen. Everything it wants shown goes into the screen model
 * screen_, which the view draws on Repinta. State_Machine records the state and refreshes lines,
 * panels and buttons through Pinta_Campos and Update_Botones. PerformAction then returns the next
 * state, and ChainFrom keeps stepping while each returned state is numerically the next one. A
 * question hides the background while saving what was shown, and its answer resumes the chain
 * through OnButton_Win_OK or OnButton_Win_NOOK. Scans are posted with PostExecuteF and refill the
 * device lists that the utilities object shares, while TReentra flags and NoScanState keep
 * handlers from overlapping or rescanning at the wrong time.
 */
#include "window/ManagerDevices_base.h"

#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "devices/Products.h"
#include "devices/TargetUtils.h"
#include "files/Integrity.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "platform/SettingsStore.h"
#include "protocol/Catalogue.h"
#include "transfer/ManagerComm.h"
#include "window/ManagerUtils_base.h"

#include <algorithm>

// The first base constructed registers itself here; a later one leaves it alone, and the
// destructor clears it only when it is the registered one.
TManagerDevices_base* g_manager_devices = nullptr;
// Set on the first lost-connection detection so that the retry question is asked once.
// reentraconnlost2 sends the next detection to STAT_ERROR instead. OnButton_Win_OK clears both on
// Retry.
bool reentraconnlost = false;
bool reentraconnlost2 = false;

namespace {

const char* const kNoLinked = "No Linked";

// Vertical positions of the lines.
const int kYUpper = 80;
// While waiting, the upper line sits lower; each state that gives it real text moves it up to
// kYUpper.
const int kYUpperWaiting = 150;
const int kYCentre1 = 150;
const int kYCentre2 = 170;
const int kYLower = 315;

// A view whose methods do nothing, used until SetView gives a real one and again when SetView gets
// null, so view_ is never null.
TDevicesView g_no_view;

void Log(const CDString& text) {
    CustomRegistraComun(text);
}

// States in which the device list and the elements are in use by the installation or the run is
// over: no scan starts there.
bool NoScanState(Estados s) {
    return s == STAT_START_INSTALL || s == STAT_INSTALLING || s == STAT_CANCELLED || s == STAT_END;
}

// Lets a handler run once at a time: a call made while it runs is ignored.
class TReentra {
public:
    // entered_ is true only when the flag was clear. In that case the guard sets the flag and the
    // destructor clears it. A nested call finds the flag set, gets Entered() false, returns, and
    // leaves the outer call's flag untouched.
    explicit TReentra(bool& flag) : flag_(flag), entered_(!flag) {
        if (entered_) flag_ = true;
    }
    ~TReentra() {
        if (entered_) flag_ = false;
    }
    bool Entered() const { return entered_; }

private:
    bool& flag_;
    bool entered_;
};

// The starting model shows only the upper line, at the waiting height, with text ids 5, 15, 5 and
// 6 for upper, lower, centre1 and centre2. It labels the start, next and question buttons and
// turns on the picture panel. The upper text stays empty because Strings needs an object.
TScreenDevices InitialScreen() {
    TScreenDevices s;
    s.lineas[TScreenDevices::kLineUpper] = {true, 5, kYUpperWaiting, DString(), false, false};
    s.lineas[TScreenDevices::kLineLower] = {false, 15, kYLower, DString(), false, false};
    s.lineas[TScreenDevices::kLineCentre1] = {false, 5, kYCentre1, DString(), false, false};
    s.lineas[TScreenDevices::kLineCentre2] = {false, 6, kYCentre2, DString(), false, false};
    s.controls[kButton1].label = "Txt.Button.Central.StartSearch";
    s.controls[kButton3].label = "Txt.Button.Next";
    s.controls[kButtonWinOk].label = "Txt.MgrDevices.Win.Button.Ok.Aceptar";
    s.controls[kButtonWinNook].label = "Txt.MgrDevices.Win.Button.NoOk.Cancelar";
    s.panels[kPanelPicture] = true;
    return s;
}

} // namespace

// The base owns its own list from the start, and the view is the do-nothing one until SetView.
TManagerDevices_base::TManagerDevices_base()
    : screen_(InitialScreen()), view_(&g_no_view), lista_(new TListStorageElements(true)) {
    Apple_InitFTPpList("Downloader");
    // The wait text for the initial upper line is filled here, and InitAllForm(true) fills it
    // again after it rebuilds the model.
    screen_.lineas[kLineUpper].texto = Strings(5);
    if (!g_manager_devices) g_manager_devices = this;
}

TManagerDevices_base::~TManagerDevices_base() {
    if (g_manager_devices == this) g_manager_devices = nullptr;
}

// A null view falls back to the do-nothing view, never to a dangling pointer.
void TManagerDevices_base::SetView(TDevicesView* view) {
    view_ = view ? view : &g_no_view;
}

// The product list is taken from the session only if none was set before; Strings(7) reads it.
void TManagerDevices_base::SetUtils(TManagerUtils_base* utils) {
    utils_ = utils;
    if (utils) {
        utils->SetDevicesWindow(this);
        if (!products_) products_ = &utils->sesion.products;
    }
}

// A null list is ignored, and the current list is kept.
void TManagerDevices_base::SetLista(std::unique_ptr<TListStorageElements> lista) {
    if (lista) lista_ = std::move(lista);
}

// Errors accumulate in message, each one after a CRLF. For example, AddError("a") on an empty
// message gives "\r\na". Empty texts are dropped, so they never turn the final screen into an
// error screen.
void TManagerDevices_base::AddError(const CDString& text) {
    if (text.IsEmpty()) return;
    message << "\r\n" << text;
}

// Maps line ids to texts, and unknown ids give an empty string. Case 7 leaves the count empty for
// one product and puts the number in for several. For example, 3 products give "3" plus the first
// product's name, and 0 products give no text at all. Case 16 is the success text unless errors
// were added. Case 18 reports the error and falls back to the generic text only when message is
// empty.
DString TManagerDevices_base::Strings(int id) const {
    switch (id) {
    case 1:
        return GetTxt("Txt.MgrDevices.Txt.ConnectDevs");
    case 5:
        return GetTxt("Txt.MgrDevices.Txt.Wait");
    case 6:
        return GetTxt("Txt.MgrDevices.Txt.SearchDevs");
    case 7: {
        int n = products_ ? products_->Numero() : 0;
        if (n == 0) return DString("");
        DString count;
        if (n > 1) count << n;
        return GetTxtF("Txt.MgrDevices.Txt.SelectDevs", {count, (*products_)[0].name});
    }
    case 8:
        return GetTxt("Txt.MgrDevices.Txt.CheckDevs");
    case 16:
        return message.IsEmpty() ? GetTxt("Txt.MgrDevices.Txt.ProductInstalled") : DString(message);
    case 17:
        return GetTxt("Txt.MgrDevices.Txt.InstallationCancelled");
    case 18:
        if (!message.IsEmpty()) return message;
        ManageError(73122, kNoLinked, kNoLinked);
        return GetTxt("Txt.Button.Central.ErrorEnd");
    default:
        return DString("");
    }
}

// A negative id changes only visibility and keeps the line's id and any fixed text. A new id
// clears fixed, so the loop in Pinta_Campos recomputes the text.
void TManagerDevices_base::SetLinea(int which, bool shown, int id) {
    screen_.lineas[which].shown = shown;
    if (id >= 0) {
        screen_.lineas[which].id = id;
        screen_.lineas[which].fixed = false;
    }
}

void TManagerDevices_base::Repinta() {
    View().Repinta();
}

// A rebuild resets the whole model and drops any open question with its saved background. It
// refills the wait text before the view rebuilds its controls from that model.
void TManagerDevices_base::InitAllForm(bool rebuild) {
    if (rebuild) {
        screen_ = InitialScreen();
        question_open_ = false;
        screen_.lineas[kLineUpper].texto = Strings(5);
    }
    View().InitAllForm(rebuild);
}

// ---------------------------------------------------------------------------------------------
// Display per state

void TManagerDevices_base::Update_Botones(Estados state) {
    // Each state changes only the buttons it lists, and states not listed leave the previous
    // visibility and enabling as they were.
    TControlDevices* c = screen_.controls;
    switch (state) {
    case STAT_ERROR:
        c[kButton1].shown = false;
        c[kButton3].shown = false;
        c[kButtonWifi].shown = false;
        break;
    case STAT_INIT:
        c[kButton1].shown = true;
        c[kButton3].shown = true;
        c[kButton3].enabled = false;
        c[kButtonWifi].shown = true;
        break;
    case STAT_SEARCH_DEVICES:
        c[kButton1].shown = false;
        break;
    case STAT_UPDATE_DEVICES:
        c[kButton3].enabled = false;
        // Downloads is offered only after a finished scan that found no device row.
        c[kButtonDownloads].shown = scan_done_ && utils_ && utils_->m_devices.Numero() == 0;
        break;
    case STAT_SELECT_DEVICES: {
        bool any = false;
        if (utils_)
            for (int i = 0; i < utils_->m_devices.Numero(); ++i)
                any = any || utils_->m_devices[i].selected;
        // Next is enabled only when at least one row is ticked and no ticked row is on the no-room
        // list that ShowInfoDevice keeps.
        c[kButton3].enabled = any && no_room_.empty();
        break;
    }
    case STAT_START_INSTALL:
        c[kButton1].shown = false;
        c[kButton3].enabled = false;
        break;
    case STAT_INSTALLING:
        c[kButton1].shown = false;
        c[kButton3].label = "Txt.Button.Cancel";
        c[kButton3].enabled = true;
        break;
    case STAT_CANCELLED:
        c[kButton1].shown = true;
        c[kButton1].label = "Txt.Button.Central.CancelledEnd";
        c[kButton3].enabled = false;
        break;
    case STAT_END:
        c[kButton1].shown = true;
        // The end button's label depends on whether any error text has gathered in message.
        c[kButton1].label = message.IsEmpty() ? "Txt.Button.Central.OkEnd" : "Txt.Button.Central.NoOkEnd";
        c[kButton3].enabled = false;
        break;
    // Step two puts back the initial labels but keeps both large buttons hidden, leaving FAQ as
    // the visible action.
    case STAT_STEP2_INIT:
        c[kButton1].shown = false;
        c[kButton1].label = "Txt.Button.Central.StartSearch";
        c[kButton3].shown = false;
        c[kButton3].label = "Txt.Button.Next";
        c[kButtonFaq].shown = true;
        break;
    default:
        break;
    }
    // No scan may start while the installation owns the elements or once the run is over.
    if (NoScanState(state)) {
        c[kButtonUpdate].shown = false;
        c[kButtonOtherUnits].shown = false;
        c[kButtonWifi].shown = false;
    }
}

// The steps run in order: buttons first, then lines and panels per state, then the text of every
// shown line that is not fixed is recomputed from its id, then the screen repaints. Because
// SetLinea runs before the loop, a new id gets its text in the same pass.
void TManagerDevices_base::Pinta_Campos(Estados state) {
    Update_Botones(state);
    bool* p = screen_.panels;
    switch (state) {
    case STAT_ERROR:
        // The error screen moves the upper line up and gives it id 18, which is message or the
        // generic error, and hides everything else.
        screen_.lineas[kLineUpper].y = kYUpper;
        SetLinea(kLineUpper, true, 18);
        SetLinea(kLineLower, false);
        SetLinea(kLineCentre1, false);
        SetLinea(kLineCentre2, false);
        p[kPanelWifiInvitation] = false;
        p[kPanelWifiError] = false;
        p[kPanelProgress] = false;
        break;
    case STAT_INIT:
        p[kPanelWifiInvitation] = true;
        screen_.wifi_invitation_bold = true;
        screen_.lineas[kLineUpper].y = kYUpper;
        SetLinea(kLineUpper, true, 1);
        SetLinea(kLineLower, false, 15);
        screen_.lineas[kLineLower].red = false;
        break;
    case STAT_SEARCH_DEVICES:
        SetLinea(kLineCentre1, true, 5);
        SetLinea(kLineCentre2, true, 6);
        break;
    case STAT_UPDATE_DEVICES:
        p[kPanelWifiInvitation] = false;
        break;
    case STAT_START_INSTALL:
        p[kPanelWifi] = false;
        p[kPanelWifiInvitation] = false;
        p[kPanelWifiError] = false;
        screen_.controls[kButtonWifiOk].shown = false;
        screen_.controls[kButtonWifiNook].shown = false;
        SetLinea(kLineCentre1, true, 5);
        SetLinea(kLineCentre2, false);
        SetLinea(kLineUpper, true, 15);
        SetLinea(kLineLower, false);
        p[kPanelDevices] = false;
        p[kPanelNoDevices] = false;
        screen_.controls[kButtonDownloads].shown = false;
        p[kPanelProgress] = true;
        break;
    case STAT_CANCELLED:
    case STAT_END:
        // The final screens show their message, the error link and the large button only: a
        // device list, its no-devices text or the WiFi panel left from before would still take
        // clicks that start a new selection on a finished run.
        p[kPanelDevices] = false;
        p[kPanelNoDevices] = false;
        p[kPanelWifi] = false;
        p[kPanelWifiInvitation] = false;
        p[kPanelWifiError] = false;
        screen_.controls[kButtonDownloads].shown = false;
        screen_.controls[kButtonWifiOk].shown = false;
        screen_.controls[kButtonWifiNook].shown = false;
        screen_.lineas[kLineUpper].y = kYUpper;
        SetLinea(kLineUpper, true, state == STAT_END ? 16 : 17);
        SetLinea(kLineLower, false);
        SetLinea(kLineCentre1, false);
        SetLinea(kLineCentre2, false);
        p[kPanelProgress] = false;
        break;
    default:
        break;
    }
    // Fixed lines keep the text written into them directly, as ShowInfoDevice does for the lower
    // line.
    for (TLinea& linea : screen_.lineas)
        if (linea.shown && !linea.fixed) linea.texto = Strings(linea.id);
    Repinta();
}

// ---------------------------------------------------------------------------------------------
// The machine

Estados TManagerDevices_base::State_Machine(int state, void* data) {
    // state_ is set before the view and fields are refreshed, so they and every handler see the
    // new state. States above 13 log only "SM = ".
    state_ = static_cast<Estados>(state);
    DString t("SM = ");
    if (state <= 13) t << state;
    Log(t);

    // These three states rebuild the view's controls without resetting the model.
    if (state == STAT_ERROR || state == STAT_INIT || state == STAT_STEP2_INIT) View().InitAllForm(false);
    Pinta_Campos(state_);

    // A device stopped answering. Never while the installation runs or after its cancel: the
    // worker still uses the elements and the session.
    if (downloader_errorCode() == 73126 && state_ != STAT_INSTALLING && state_ != STAT_CANCELLED) {
        if (!reentraconnlost) {
            reentraconnlost = true;
            BackupError();
            ResetErrorFlags();
            state_ = STAT_CONNECTION_LOST;
            Log("SM = 14 . connection lost");
            // The caller's data is not passed on to the connection-lost action.
            return PerformAction(state_, nullptr);
        }
        if (!reentraconnlost2) {
            reentraconnlost2 = true;
            state_ = STAT_ERROR;
            Pinta_Campos(state_);
            return PerformAction(state_, nullptr);
        }
    }
    return PerformAction(state_, data);
}

// Returning state_ means wait for a click, an answer or the worker. STAT_NADA means nothing
// follows. Any other value is the next step, which ChainFrom or the caller decides whether to run.
Estados TManagerDevices_base::PerformAction(Estados state, void* data) {
    TManagerComm* comm = utils_ ? utils_->ManagerComm() : nullptr;
    switch (state) {
    case STAT_ERROR:
        // An error without a text of its own ends on the generic error text, not on the
        // success text of the final screen.
        if (message.IsEmpty()) message = screen_.lineas[kLineUpper].texto;
        if (message.IsEmpty()) message = GetTxt("Txt.Button.Central.ErrorEnd");
        // A support report is sent only after STAT_INIT or STAT_STEP2_INIT has run once, and only
        // when there is no comm object or its auto-report flag is set.
        if (initialised_ && (!comm || comm->auto_report_flag.load())) OnButton_Support();
        Manage_Error_Link();
        // The nested call moves to STAT_END, so state_ returned here is STAT_END, not STAT_ERROR.
        State_Machine(STAT_END);
        return state_;
    case STAT_INIT:
        initialised_ = true;
        View().SetBusyCursor(false);
        return STAT_NADA;
    case STAT_SEARCH_DEVICES:
        return state_;
    case STAT_UPDATE_DEVICES:
        Update_Devices(state_);
        return STAT_SELECT_DEVICES;
    case STAT_SELECT_DEVICES:
        return STAT_CHECK_UNIT_TYPES_DEVICES;
    case STAT_CHECK_UNIT_TYPES_DEVICES:
        return PreguntaUnidad();
    case STAT_CHECK_OPTIONAL_PRODUCTS:
        return PreguntaOpcionales();
    case STAT_CHECK_INSTALLED_FILES:
        if (utils_ && utils_->IsAnyInstalled()) {
            Show_Window(GetTxt("Txt.MgrDevices.Win.Txt.Files.Installed"),
                        "Txt.MgrDevices.Win.Button.Ok.Overwrite", "Txt.MgrDevices.Win.Button.NoOk.Overwrite",
                        0, kQuestionReinstall);
            return state_;
        }
        return STAT_READY_TO_INSTALL;
    case STAT_READY_TO_INSTALL:
        return STAT_START_INSTALL;
    case STAT_START_INSTALL:
        // StartInstall only starts the worker, so the busy cursor covers the start and not the
        // installation itself.
        View().SetBusyCursor(true);
        StartInstall();
        View().SetBusyCursor(false);
        return state_;
    case STAT_INSTALLING:
        return state_;
    case STAT_CANCELLED:
        // Cancel marks the application for ending and raises the comm stop flag for the running
        // worker.
        end_app = true;
        if (comm) comm->stop_flag = true;
        View().SetBusyCursor(false);
        return state_;
    case STAT_END:
        View().SetBusyCursor(false);
        return state_;
    case STAT_STEP2_INIT: {
        initialised_ = true;
        // When data points at step2_ itself, as doPostStep2Init passes it, the fields are already
        // in place and copying is skipped.
        if (data && data != &step2_) {
            const TStep2Data* d = static_cast<const TStep2Data*>(data);
            step2_.install_params = d->install_params;
            step2_.no_params = d->no_params;
            step2_.error = d->error;
        }
        if (host_) host_->InitCallStep2(step2_.install_params, step2_.no_params, step2_.error);
        return STAT_NADA;
    }
    case STAT_CONNECTION_LOST:
        Show_Window(
            GetTxtF("Txt.Err.Connection.WPDDevice.Lost.Query", {GetTxt("Txt.Err.Connection.WPDDevice.Lost")}),
            "Txt.Button.Retry", "Txt.Button.Cancel", 0, kQuestionConnectionLost);
        return state_;
    default:
        // Unknown states come back as STAT_ERROR, but nothing here runs that state.
        return STAT_ERROR;
    }
}

// For example, ChainFrom(STAT_CHECK_OPTIONAL_PRODUCTS) with nothing optional returns
// STAT_CHECK_INSTALLED_FILES, which is the next number, so it runs. With nothing installed it
// returns STAT_READY_TO_INSTALL, which returns STAT_START_INSTALL, which starts the worker. A
// question returns state_, which is not the next number, so the chain stops there, and no step
// past STAT_START_INSTALL is ever chained.
void TManagerDevices_base::ChainFrom(int n) {
    Estados r = State_Machine(n);
    for (int next = n + 1; next <= STAT_START_INSTALL && r == next; ++next)
        r = State_Machine(next);
}

void TManagerDevices_base::StartInstall() {
    // Without utilities no worker can start, so the run ends on the generic error.
    if (!utils_) {
        message = GetTxt("Txt.Button.Central.ErrorEnd");
        State_Machine(STAT_ERROR);
        return;
    }
    // The worker runs func_DoInstallProducts, and the callback feeds its progress and errors to
    // the installing-state handler of this object.
    utils_->StartSlowProcess(utils_->ManagerComm(), &TManagerUtils_base::func_DoInstallProducts,
                             [this](TStringErr& err, TMonitorProc* monitor) {
                                 return TManagerUtils_base::DoAuxFuncStatemachineInstallingDevices(this, err,
                                                                                                   monitor);
                             });
}

void TManagerDevices_base::OnButton_Support() {
    if (support_report) support_report();
}

// The data is stored in step2_ and the call is posted rather than run now. PerformAction later
// sees the pointer to step2_ and skips the copy.
void TManagerDevices_base::doPostStep2Init(const DString& install_params, bool no_params,
                                           const TStringErr& err) {
    step2_.install_params = install_params;
    step2_.no_params = no_params;
    step2_.error = err;
    PostExecuteF(&TManagerDevices_base::peStep2Init, &step2_);
}

void TManagerDevices_base::peStep2Init(void* data) {
    State_Machine(STAT_STEP2_INIT, data);
}

// ---------------------------------------------------------------------------------------------
// Questions

Estados TManagerDevices_base::PreguntaUnidad() {
    // Each ticked, non-desktop pocket device gets a default choice: 2 when only the card has room,
    // otherwise 1. AskUserToSelectPath then decides whether to ask. Only the first device that
    // asks and has room in both memories gets the question, while the others keep their default.
    // For example, a device with room on the card only gets 2 and is never asked.
    unit_device_ = nullptr;
    if (!utils_) return STAT_CHECK_OPTIONAL_PRODUCTS;
    TStorageElementOrvane_Pocket* first = nullptr;
    for (int i = 0; i < lista_->devices.Numero(); ++i) {
        auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(lista_->devices[i]);
        // Rows are matched by element: two units of one model share a name.
        if (!p || !TTargetUtils::IsElementSelected(utils_->m_devices, p) || p->IsDesktopProduct()) continue;
        // The room flags come from the last ShowInfoDevice run for the device.
        int choice = p->room_card && !p->room_internal ? 2 : 1;
        bool ask = p->AskUserToSelectPath(choice);
        if (!first && ask && p->room_internal && p->room_card) first = p;
    }
    if (!first) return STAT_CHECK_OPTIONAL_PRODUCTS;
    unit_device_ = first;
    Show_Window(GetTxtF("Txt.General.Txt.Install.SD", {first->Nom__Elemento()}),
                "Txt.MgrDevices.Win.Button.Ok.Aceptar", "Txt.MgrDevices.Win.Button.NoOk.Cancelar", 0,
                kQuestionCard);
    return state_;
}

// A failed size query stores the error in message and skips the question, as if nothing optional
// were left.
Estados TManagerDevices_base::PreguntaOpcionales() {
    if (!utils_) return STAT_CHECK_INSTALLED_FILES;
    View().SetBusyCursor(true);
    int64_t kb = 0;
    TStringErr_i err;
    bool ok = utils_->GetDevicesToInstall(lista_->devices, kb, err);
    View().SetBusyCursor(false);
    if (!ok) {
        message = err;
        kb = 0;
    }
    if (kb >= 1) {
        DString size;
        size << static_cast<long long>(kb);
        Show_Window(GetTxtF("Txt.General.Txt.Install.Optional", {size}),
                    "Txt.MgrDevices.Win.Button.Ok.Aceptar", "Txt.MgrDevices.Win.Button.NoOk.Cancelar", 0,
                    kQuestionOptional);
        return state_;
    }
    return STAT_CHECK_INSTALLED_FILES;
}

// Only the first question saves what was shown and hides it; a question asked while one is open
// keeps that first saved set. Hide_Window therefore always restores the screen from before the
// first question.
void TManagerDevices_base::Show_Window(const CDString& text, const char* ok_label, const char* no_label,
                                       int offset, EQuestionDevices which) {
    if (!question_open_) {
        // Hide the background, remembering what was shown.
        for (int i = 0; i < kNumControls; ++i) {
            saved_controls_[i] = screen_.controls[i].shown;
            if (i != kButtonWinOk && i != kButtonWinNook) screen_.controls[i].shown = false;
        }
        for (int i = 0; i < kNumPanels; ++i) {
            saved_panels_[i] = screen_.panels[i];
            if (i != kPanelQuestion) screen_.panels[i] = false;
        }
        for (int i = 0; i < kNumLines; ++i) {
            saved_lines_[i] = screen_.lineas[i].shown;
            screen_.lineas[i].shown = false;
        }
    }
    question_open_ = true;
    DString t("   TManagerDevices::Show_Window() . question . State=");
    t << static_cast<int>(state_) << " . ok=" << ok_label;
    Log(t);
    screen_.question = text;
    screen_.question_y = offset;
    screen_.panels[kPanelQuestion] = true;
    screen_.controls[kButtonWinOk] = {true, true, ok_label};
    // The cancel button is shown only when its label's text differs from the null text, so a label
    // that resolves to that text gives a one-button question.
    bool no_button = GetTxt(no_label) != GetTxt("Txt.General.Txt.Null");
    screen_.controls[kButtonWinNook] = {no_button, true, no_label};
    screen_.question_kind = which;
    Repinta();
    // The view is told after the repaint, so the OK button it focuses already exists on screen.
    View().QuestionShown(which);
}

// With restore_background false, the saved background stays hidden, and it is lost because the
// open flag is cleared.
void TManagerDevices_base::Hide_Window(bool restore_background) {
    screen_.panels[kPanelQuestion] = false;
    screen_.question_kind = kQuestionNone;
    screen_.controls[kButtonWinOk].shown = false;
    screen_.controls[kButtonWinNook].shown = false;
    if (question_open_ && restore_background) {
        for (int i = 0; i < kNumControls; ++i)
            if (i != kButtonWinOk && i != kButtonWinNook) screen_.controls[i].shown = saved_controls_[i];
        for (int i = 0; i < kNumPanels; ++i)
            if (i != kPanelQuestion) screen_.panels[i] = saved_panels_[i];
        for (int i = 0; i < kNumLines; ++i)
            screen_.lineas[i].shown = saved_lines_[i];
    }
    question_open_ = false;
    Repinta();
}

// A nested call or a click with no open question is ignored, and the answer is applied according
// to the state that asked.
void TManagerDevices_base::OnButton_Win_OK() {
    TReentra r(reentra_win_);
    if (!r.Entered() || !question_open_) return;
    TManagerComm* comm = utils_ ? utils_->ManagerComm() : nullptr;
    switch (state_) {
    case STAT_CHECK_UNIT_TYPES_DEVICES:
        // Choice 2 is the card, matching the log text; the NOOK handler sets 1 for the internal
        // unit.
        if (unit_device_) unit_device_->unit_choice = 2;
        Log("   TManagerDevices::OnButton_Win_OK() 2. State=STAT_CHECK_UNIT_TYPES_DEVICES . Set_Unit_Type=2 "
            "(SD)");
        Hide_Window();
        ChainFrom(STAT_CHECK_OPTIONAL_PRODUCTS);
        break;
    case STAT_CHECK_OPTIONAL_PRODUCTS:
        if (comm) comm->install_optional = true;
        Hide_Window();
        ChainFrom(STAT_CHECK_INSTALLED_FILES);
        break;
    case STAT_CHECK_INSTALLED_FILES:
        if (comm) comm->install_option2 = true;
        Hide_Window();
        // The return value of STAT_READY_TO_INSTALL is not followed here, so the installation
        // starts only when Next is clicked in that state.
        State_Machine(STAT_READY_TO_INSTALL);
        View().ReadyShown();
        break;
    case STAT_CONNECTION_LOST:
        ResetErrorFlags();
        message = "";
        reentraconnlost = false;
        reentraconnlost2 = false;
        Hide_Window();
        // Login and scan start again only once no installation worker runs.
        if (utils_) utils_->JoinInstall();
        // The stored step-two data is replayed through a posted call, so login and scan restart
        // from the start of step two.
        doPostStep2Init(step2_.install_params, step2_.no_params, step2_.error);
        break;
    default:
        Hide_Window();
        break;
    }
}

void TManagerDevices_base::OnButton_Win_NOOK() {
    TReentra r(reentra_win_);
    if (!r.Entered() || !question_open_) return;
    TManagerComm* comm = utils_ ? utils_->ManagerComm() : nullptr;
    switch (state_) {
    case STAT_CHECK_UNIT_TYPES_DEVICES:
        if (unit_device_) unit_device_->unit_choice = 1;
        Log("   TManagerDevices::OnButton_Win_NOOK() 2. State=STAT_CHECK_UNIT_TYPES_DEVICES . "
            "Set_Unit_Type=1 (Internal "
            "Unit)");
        Hide_Window();
        ChainFrom(STAT_CHECK_OPTIONAL_PRODUCTS);
        break;
    case STAT_CHECK_OPTIONAL_PRODUCTS:
        if (comm) comm->install_optional = false;
        Hide_Window();
        ChainFrom(STAT_CHECK_INSTALLED_FILES);
        break;
    case STAT_CHECK_INSTALLED_FILES:
        if (comm) comm->install_option2 = false;
        Hide_Window();
        State_Machine(STAT_READY_TO_INSTALL);
        View().ReadyShown();
        break;
    case STAT_CONNECTION_LOST: {
        // Cancel puts back the error saved when the loss was detected and ends on the error screen
        // with the device appended to the text.
        RestoreError("TManagerDevices::OnButton_Win_NOOK()");
        message = GetTxt("Txt.Err.Connection.WPDDevice.Lost");
        message << " . " << downloader_errorDevice();
        Hide_Window();
        State_Machine(STAT_ERROR);
        break;
    }
    default:
        Hide_Window();
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TManagerDevices_base::ShowFooter() {
    // The footer offers a new scan: not while the installation owns the elements or at the end.
    if (NoScanState(state_)) return;
    // The lower line's text is set right away rather than left to Pinta_Campos, because this is
    // also called outside a state change.
    screen_.footer = true;
    SetLinea(kLineLower, true, 8);
    screen_.lineas[kLineLower].texto = Strings(8);
    screen_.lineas[kLineLower].red = false;
    Show(kButtonUpdate, true);
    Show(kButtonOtherUnits, false);
}

void TManagerDevices_base::HideFooter() {
    screen_.footer = false;
    Show(kButtonUpdate, false);
    Show(kButtonOtherUnits, false);
}

void TManagerDevices_base::TrazaDevicesSelected() {
    CustomRegistraSeparator();
    Log("Devices/installations selected:");
    if (utils_)
        for (int i = 0; i < utils_->m_devices.Numero(); ++i) {
            const TProduct& row = utils_->m_devices[i];
            if (!row.selected) continue;
            Log(DString("   -  ") + row.name + " . version=" + row.version);
        }
    CustomRegistraSeparator();
}

// The same button is Next and, while installing, Cancel. ShowFooter runs first and does nothing in
// the install and final states.
void TManagerDevices_base::OnButton_3_1(void*) {
    TReentra r(reentra_button3_);
    if (!r.Entered() || question_open_) return;
    ShowFooter();
    switch (state_) {
    case STAT_SELECT_DEVICES:
        TrazaDevicesSelected();
        ChainFrom(STAT_CHECK_UNIT_TYPES_DEVICES);
        break;
    case STAT_CHECK_INSTALLED_FILES:
        State_Machine(STAT_READY_TO_INSTALL);
        // These two steps are called one after another, because here the chain is not followed by
        // ChainFrom.
        State_Machine(STAT_START_INSTALL);
        break;
    case STAT_READY_TO_INSTALL:
        State_Machine(STAT_START_INSTALL);
        break;
    case STAT_INSTALLING:
        if (utils_) {
            // The monitor is cancelled and work_in_progress is cleared before STAT_CANCELLED
            // raises the stop flag.
            utils_->MonitorCancel();
            if (utils_->ManagerComm()) utils_->ManagerComm()->work_in_progress = false;
        }
        State_Machine(STAT_CANCELLED);
        break;
    default:
        Repinta();
        break;
    }
}

void TManagerDevices_base::OnButton_1_1(void*) {
    TReentra r(reentra_button1_);
    if (!r.Entered()) return;
    // On the final screens the large button quits through the host. In every other state not
    // blocked by NoScanState and with no open question, it starts a search: the wait lines first,
    // then a posted scan.
    if (state_ == STAT_CANCELLED || state_ == STAT_END) {
        View().SetBusyCursor(true);
        if (host_) host_->QuitApplication();
    } else if (!NoScanState(state_) && !question_open_) {
        State_Machine(STAT_SEARCH_DEVICES);
        State_Machine(STAT_UPDATE_DEVICES);
    }
}

void TManagerDevices_base::OnButton_2_1(void*) {
    TReentra r(reentra_button2_);
    if (!r.Entered() || NoScanState(state_) || question_open_) return;
    State_Machine(STAT_UPDATE_DEVICES);
}

// ---------------------------------------------------------------------------------------------
// Device scan

void TManagerDevices_base::Update_Devices(Estados state) {
    // The scan runs later through PostExecuteF, not inside the current state change.
    if (NoScanState(state)) return;
    PostExecuteF(&TManagerDevices_base::Update_Devices_1);
}

void TManagerDevices_base::Update_Devices_1(void*) {
    // A second posted scan is dropped while one runs. The state is checked again because it may
    // have changed since the scan was posted.
    if (scan_running_ || NoScanState(state_)) return;
    scan_running_ = true;
    // The state at scan start is kept to set the buttons once the scan ends.
    Estados state = state_;
    View().SetBusyCursor(true);
    wifi_failed_ = false;
    Enable(kButtonWifi, false);
    Enable(kButtonUpdate, false);
    screen_.panels[kPanelDevices] = false;
    screen_.panels[kPanelNoDevices] = false;
    screen_.checks.clear();
    no_room_.clear();
    unit_device_ = nullptr;
    scan_done_ = false;
    if (utils_) {
        // Both utility lists and the element list are emptied together, so rows and elements are
        // rebuilt in the same scan.
        utils_->m_installdevices.Vacia();
        utils_->m_devices.Vacia();
    }
    lista_->devices.Vacia();
    lista_->EmptyGarbage();
    Repinta();

    TMonitorProc monitor;
    monitor.Start(100);
    lista_->Click_Command_Comm_Actualizar_Lista_GPS(&monitor);

    // The WiFi connection is tried only after OK on the WiFi panel. A failure clears the request
    // and sets wifi_failed_, which Update_Devices_2 shows in the error panel.
    if (wifi_requested_) {
        TStringErr_i err;
        if (!Click_Command_Comm_Connect_Orvane_byIP(ftp_ip_, ftp_password_, err)) {
            wifi_requested_ = false;
            wifi_failed_ = true;
            Log(DString(HEADER_ERROR) + "TManagerDevices::Update_Devices_1() . WiFi connection failed . " +
                err);
        } else {
            if (ftp_server_started) ftp_server_started(*lista_);
            wifi_failed_ = false;
        }
    }

    TStringErr_i err;
    // With no utilities object the scan counts as failed.
    bool ok = utils_ && utils_->GetDevices(lista_->devices, err);
    scan_done_ = true;
    if (ok) {
        Update_Devices_2(state);
        Enable(kButtonUpdate, true);
        // Every finished scan offers the WiFi connection again, except on the final screens.
        if (!NoScanState(state_)) Enable(kButtonWifi, true);
        Repinta();
        View().SetBusyCursor(false);
        scan_running_ = false;
        View().DevicesShown();
        return;
    } else {
        // A failed scan without its own text ends on the generic error. scan_running_ stays set
        // until the error handling has run.
        message = err.IsEmpty() ? GetTxt("Txt.Button.Central.ErrorEnd") : DString(err);
        ManageError(73135, kNoLinked, kNoLinked);
        State_Machine(STAT_ERROR);
    }
    View().SetBusyCursor(false);
    scan_running_ = false;
}

bool TManagerDevices_base::Click_Command_Comm_Connect_Orvane_byIP(const DString& ip, const DString& password,
                                                                  TStringErr& err) {
    // Without the connect_wifi callback, a WiFi connection always fails with the connect error
    // text.
    if (connect_wifi) return connect_wifi(*lista_, ip, password, err, &wifi_connect_);
    err = GetTxt("Txt.MgrDevices.Err.Txt.Connect");
    return false;
}

void TManagerDevices_base::Update_Devices_2(Estados state) {
    SetLinea(kLineCentre1, false);
    SetLinea(kLineCentre2, false);
    // The selection prompt replaces the upper line only when elements were found; otherwise the
    // earlier text stays.
    if (lista_->devices.Numero() > 0) {
        screen_.lineas[kLineUpper].y = kYUpper;
        SetLinea(kLineUpper, true, 7);
        screen_.lineas[kLineUpper].texto = Strings(7);
    }
    // The lower line's check text ends "... then": the update button follows it.
    SetLinea(kLineLower, true, 8);
    screen_.lineas[kLineLower].texto = Strings(8);
    screen_.lineas[kLineLower].red = false;
    ShowFooter();
    screen_.panels[kPanelWifiError] = wifi_failed_;
    if (wifi_failed_) screen_.wifi_error = GetTxt("Txt.MgrDevices.Err.Txt.Connect");
    Show_Devices();
    // Buttons follow the state at scan start, after ShowFooter and Show_Devices have set theirs.
    Update_Botones(state);
    screen_.panels[kPanelPicture] = true;
    Repinta();
}

void TManagerDevices_base::Show_Devices() {
    // Check rows mirror m_devices by index, so an index from a click addresses the same row in
    // both.
    screen_.checks.clear();
    int n = utils_ ? utils_->m_devices.Numero() : 0;
    if (n == 0) {
        screen_.panels[kPanelNoDevices] = true;
        screen_.panels[kPanelDevices] = false;
        Show(kButtonDownloads, true);
    } else {
        screen_.panels[kPanelNoDevices] = false;
        screen_.panels[kPanelDevices] = true;
        Show(kButtonDownloads, false);
        for (int i = 0; i < n; ++i) {
            TCheckDevice c;
            c.label = utils_->m_devices[i].name;
            c.checked = utils_->m_devices[i].selected;
            screen_.checks.push_back(c);
        }
    }
    if (utils_) TManagerUtils_base::TrazaDevices(utils_->m_devices);
    TManagerUtils_base::GetInfoDevices(*lista_);
}

void TManagerDevices_base::OnCheckBoxDevicesClick(int index, bool checked) {
    // The click is rejected when nested, with no utilities object, with an index outside either
    // list, or in the install and final states.
    TReentra r(reentra_check_);
    if (!r.Entered() || !utils_ || index < 0 || index >= utils_->m_devices.Numero() ||
        index >= static_cast<int>(screen_.checks.size()) || state_ == STAT_START_INSTALL ||
        NoScanState(state_))
        return;
    View().SetBusyCursor(true);
    TProduct& row = utils_->m_devices[index];
    row.selected = checked;
    TCheckDevice& box = screen_.checks[index];
    box.checked = checked;
    box.red_italic = false;
    // Unticking hides the room text and brings the footer back. Ticking puts the device's size and
    // free space on the lower line. In both cases ShowInfoDevice updates the no-room list.
    if (!checked) {
        ShowInfoDevice(index, false);
        ShowFooter();
    } else {
        ShowInfoDevice(index, true);
    }
    DString t("   TManagerDevices::OnCheckBoxDevicesClick() . click device pos=");
    t << index << " . device name clicked=" << row.name;
    Log(t);
    View().SetBusyCursor(false);
    // STAT_SELECT_DEVICES recomputes whether Next is enabled from the ticks and the no-room list.
    State_Machine(STAT_SELECT_DEVICES);
}

DString TManagerDevices_base::VersionLabel(const CDString& version) {
    // A version whose number is 0 or that is shorter than three characters gives no label.
    // Otherwise the first three characters are used: "412" gives "v4.12", and "1234" gives
    // "v1.23".
    if (version.atoi() == 0 || version.Length() < 3) return DString("");
    const char* v = version.c_str();
    DString label;
    label.Dsprintf("v%c.%c%c", v[0], v[1], v[2]);
    return label;
}

DString TManagerDevices_base::NoDevicesText() {
    return GetTxtF("Txt.General.Txt.Warn.NoDevices", {GetTxt("Txt.Button.Left.update")});
}

// Only that row is ticked for a moment so that ShowInfoDevice measures it alone, without writing
// the lower line, and its last_room_ is taken. Afterwards the ticks, install targets, no-room
// list, footer flag and the update and other-units buttons are put back. The pocket room flags set
// by the measurement are not put back.
TDeviceRoom TManagerDevices_base::RoomIfChosen(int index) {
    if (!utils_ || index < 0 || index >= utils_->m_devices.Numero()) return TDeviceRoom();
    std::vector<bool> selected;
    for (int i = 0; i < utils_->m_devices.Numero(); ++i) {
        selected.push_back(utils_->m_devices[i].selected);
        utils_->m_devices[i].selected = i == index;
    }
    const VectorS<TInstallDevice> targets = utils_->m_installdevices;
    const std::vector<DString> no_room = no_room_;
    const bool footer = screen_.footer;
    const TControlDevices update = screen_.controls[kButtonUpdate];
    const TControlDevices other = screen_.controls[kButtonOtherUnits];
    ShowInfoDevice(index, false);
    TDeviceRoom room = last_room_;
    for (int i = 0; i < utils_->m_devices.Numero(); ++i)
        utils_->m_devices[i].selected = selected[i];
    utils_->m_installdevices = targets;
    no_room_ = no_room;
    screen_.footer = footer;
    screen_.controls[kButtonUpdate] = update;
    screen_.controls[kButtonOtherUnits] = other;
    return room;
}

DString TManagerDevices_base::CutWarning(const DString& warning) {
    // The text is cut where strstr_inv finds ")." and closed with ")". For example, "No room (5 of
    // 9). Try later" becomes "No room (5 of 9)". A negative result means no match and returns the
    // text unchanged.
    int cut = warning.strstr_inv(").");
    if (cut < 0) return warning;
    return warning.SubString(0, cut) + ")";
}

bool TManagerDevices_base::ShowInfoDevice(int index, bool selected) {
    // The footer is hidden even on the early return, which reports true as if the device fitted.
    HideFooter();
    if (!utils_ || !lista_ || index < 0 || index >= utils_->m_devices.Numero()) return true;
    TProduct& row = utils_->m_devices[index];
    TStorageElementBase* element = nullptr;
    // The element is matched by pointer and the last match wins; it stays null when the row's
    // element is not in the list.
    for (int i = 0; i < lista_->devices.Numero(); ++i)
        if (lista_->devices[i] == row.element) element = lista_->devices[i];

    // The targets are recomputed at integrity level 2 (sizes only) whatever the configuration.
    int64_t download_kb = 0;
    TStringErr_i err;
    {
        // integrity_type is shared, so its value is saved and put back around the query.
        const int level = integrity_type;
        integrity_type = 2;
        utils_->GetDevicesToInstall(lista_->devices, download_kb, err);
        integrity_type = level;
    }
    int target = -1;
    for (int f = 0; f < utils_->m_installdevices.Numero(); ++f) {
        const TInstallDevice& d = utils_->m_installdevices[f];
        if (element && (static_cast<const void*>(d.device) == element ||
                        static_cast<const void*>(d.pcInstallation) == element))
            target = f;
    }
    // The products' size with a 10 % margin.
    int64_t size_kb =
        target >= 0
            ? static_cast<int64_t>(static_cast<double>(utils_->GetInstallationSizeDeviceKb(target)) * 1.1)
            : 0;

    DString text = row.name;
    text << "\n";
    if (target >= 0) {
        // A target that needs nothing new is reported as already installed.
        if (size_kb >= 1) {
            text << "(" << GetTxt("Txt.MgrDevices.Txt.Products.Size") << ") "
                 << TTargetUtils::SizeToString(size_kb) << "\n";
        } else {
            text << GetTxt("Txt.MgrDevices.Txt.Products.Already.Installed") << "\n";
        }
    }

    // Desktop installs, desktop products and WiFi devices: the settings file's folder, no card;
    // USB devices: both memories when known; the Ridgeway has no internal memory.
    auto* pocket = dynamic_cast<TStorageElementOrvane_Pocket*>(element);
    TStringNomFitx internal, card;
    if (pocket) {
        const bool settings_folder = pocket->IsDesktopProduct() || pocket->IsFTPDevice();
        if (settings_folder)
            internal = pocket->path_ini.Obten_Carpeta();
        else if (pocket->product != eProductRidgeway)
            internal = pocket->internal_folder;
        if (!settings_folder) card = pocket->card_folder;
    } else if (element) {
        internal = element->path_ini.Obten_Carpeta();
    }

    last_room_ = TDeviceRoom();
    last_room_.size_kb = size_kb;
    last_room_.internal = internal;
    last_room_.card = card;
    if (element) {
        last_room_.kind = static_cast<int>(element->product);
        // A device on a volume stands for the volume (its mount folder); others for their folder.
        TStringNomFitx folder = !element->path_ini.IsEmpty() ? element->path_ini.Obten_Carpeta() : internal;
        DString root = TStringNomFitx::Ret_Volumes_Root();
        if (!root.IsEmpty() && root[root.Length() - 1] != '/') root << "/";
        if (!root.IsEmpty() && folder.StartsWith(root.c_str())) {
            DString rest = folder.SubString(root.Length());
            int slash = rest.strstr("/");
            folder = TStringNomFitx((root + (slash > 0 ? rest.SubString(0, slash) : rest)).c_str());
        }
        last_room_.path = folder;
    }
    bool warning = false;
    bool any_room = false;
    // A unit with an empty folder adds no text and leaves its room flag and free value untouched.
    // The disk_free hook, when set, replaces the TTargetUtils query. Free space equal to the size
    // counts as room.
    auto unit = [&](const TStringNomFitx& folder, const char* key, bool* room, int64_t& free_out) {
        if (folder.IsEmpty()) return;
        int64_t free_kb = 0;
        if (disk_free)
            disk_free(folder, free_kb, size_kb);
        else
            TTargetUtils::Disk_Free(folder, free_kb, size_kb);
        free_out = free_kb;
        DString free_text = TTargetUtils::SizeToString(free_kb);
        if (free_kb < size_kb) {
            warning = true;
            if (room) *room = false;
            DString w = CutWarning(GetTxtF("Txt.MgrComm.Err.Installing.NoSpaceDevice",
                                           {free_text, TTargetUtils::SizeToString(size_kb)}));
            text << "(" << GetTxt(key) << ") " << w << "\n";
        } else {
            any_room = true;
            if (room) *room = true;
            text << GetTxtF("Txt.MgrDevices.Txt.Free.Space", {GetTxt(key), free_text}) << "\n";
        }
    };
    unit(internal, "Txt.MgrDevices.Txt.Internal.Unit", pocket ? &pocket->room_internal : nullptr,
         last_room_.internal_free_kb);
    unit(card, "Txt.MgrDevices.Txt.External.Unit", pocket ? &pocket->room_card : nullptr,
         last_room_.card_free_kb);

    // The no-room list is kept by row: two units of one model share a name.
    DString key;
    key << index;
    auto it = std::find(no_room_.begin(), no_room_.end(), key);
    // A found element with no unit that fits counts as having no room, and that includes an
    // element with no folder at all.
    bool no_room = element && !any_room;
    last_room_.fits = !no_room;
    // Only a ticked device can hold Next back: unticking one takes it off the list, whatever its room.
    const bool listed = no_room && row.selected;
    if (listed && it == no_room_.end()) no_room_.push_back(key);
    if (!listed && it != no_room_.end()) no_room_.erase(it);

    // Only a ticked call writes the lower line, marking it fixed so Pinta_Campos keeps it. The
    // line is red when a unit is short, and the row is red italic when no unit fits.
    if (selected) {
        SetLinea(kLineLower, true);
        screen_.lineas[kLineLower].texto = text;
        screen_.lineas[kLineLower].fixed = true;
        screen_.lineas[kLineLower].red = warning;
        if (index < static_cast<int>(screen_.checks.size())) screen_.checks[index].red_italic = no_room;
    }
    // False when any unit is short, even if the other one fits.
    return !warning;
}

// ---------------------------------------------------------------------------------------------
// WiFi

void TManagerDevices_base::OnButton_WIFI() {
    TReentra r(reentra_wifi_);
    // The control visibility is saved only when the panel is not already open, so opening it again
    // keeps the first saved set.
    if (!r.Entered() || NoScanState(state_) || question_open_) return;
    for (int i = 0; i < kNumLines; ++i)
        screen_.lineas[i].shown = false;
    // The buttons it hides come back when the panel closes.
    if (!screen_.panels[kPanelWifi])
        for (int i = 0; i < kNumControls; ++i)
            wifi_saved_controls_[i] = screen_.controls[i].shown;
    screen_.panels[kPanelDevices] = false;
    screen_.panels[kPanelNoDevices] = false;
    screen_.panels[kPanelPicture] = false;
    screen_.panels[kPanelWifiInvitation] = false;
    for (int c : {kButton1, kButton3, kButtonUpdate, kButtonOtherUnits, kButtonWifi, kButtonDownloads})
        Show(c, false);

    DString ip = ftp_ip_, password = ftp_password_;
    // An empty field, or the text "null", falls back to the stored value.
    if (ip.IsEmpty() || ip == "null") TManagerUtils_base::GetValue(ip, "IP");
    if (password.IsEmpty() || password == "null") TManagerUtils_base::GetValue(password, "Password");
    screen_.wifi_ip = ip;
    screen_.wifi_password = password;
    screen_.wifi_user = "Orvane";
    screen_.wifi_instruction = GetTxt("Txt.MgrDevices.Txt.Connect.FTP");
    screen_.panels[kPanelWifi] = true;
    // The panel's OK button is enabled only when both address and password are present.
    screen_.controls[kButtonWifiOk] = {true, !ip.IsEmpty() && !password.IsEmpty(), DString()};
    screen_.controls[kButtonWifiNook] = {true, true, DString()};
    Repinta();
}

void TManagerDevices_base::OnCheckTextEnter(const DString& ip, const DString& password) {
    screen_.wifi_ip = ip;
    screen_.wifi_password = password;
    // OK is enabled once both fields are filled, but emptying a field later does not disable it
    // here.
    if (!ip.IsEmpty() && !password.IsEmpty()) Enable(kButtonWifiOk, true);
    Repinta();
}

bool TManagerDevices_base::GetFTPData(const DString& ip, const DString& password) {
    DString pwd = password;
    // The password is upper-cased before the checks and before it is stored, so "null" in any case
    // is rejected. Valid values are kept for the scan and saved for the next run.
    pwd.A_Mayusculas();
    if (ip.IsEmpty() || pwd.IsEmpty() || ip == "null" || pwd == "NULL") return false;
    ftp_ip_ = ip;
    ftp_password_ = pwd;
    TManagerUtils_base::SetValue(ftp_ip_, "IP");
    TManagerUtils_base::SetValue(ftp_password_, "Password");
    return true;
}

void TManagerDevices_base::OnButton_WIFI_OK(const DString& ip, const DString& password) {
    // Invalid fields leave the panel open and show the fill-in error.
    if (!GetFTPData(ip, password)) {
        wifi_requested_ = false;
        screen_.wifi_error = GetTxt("Txt.MgrDevices.Txt.Fill.Fields.FTP");
        screen_.panels[kPanelWifiError] = true;
        Repinta();
        return;
    }
    wifi_requested_ = true;
    CloseWifiPanel();
    State_Machine(STAT_UPDATE_DEVICES);
}

void TManagerDevices_base::OnButton_WIFI_NOOK() {
    wifi_requested_ = false;
    // Cancel rescans without WiFi, just as OK rescans with it.
    CloseWifiPanel();
    State_Machine(STAT_UPDATE_DEVICES);
}

void TManagerDevices_base::CloseWifiPanel() {
    // Only these four buttons come back from the saved set. The scan that follows sets the update
    // and downloads buttons again.
    if (screen_.panels[kPanelWifi])
        for (int c : {kButton1, kButton3, kButtonWifi, kButtonFaq})
            Show(c, wifi_saved_controls_[c]);
    screen_.panels[kPanelWifi] = false;
    screen_.panels[kPanelWifiError] = false;
    Show(kButtonWifiOk, false);
    Show(kButtonWifiNook, false);
}

// ---------------------------------------------------------------------------------------------
// Manual search and links

void TManagerDevices_base::OnButton_ManualSearch() {
    TReentra r(reentra_manual_);
    if (!r.Entered()) return;
    DString folder = View().ChooseFolder(GetTxt("Txt.MgrDevices.Txt.FindFolder"));
    // For example, with a stored value of "a/;b/", choosing "c" stores "c/;a/;b/". A folder
    // already listed under either separator changes nothing. An empty choice writes the old value
    // back unchanged.
    if (!folder.IsEmpty() && folder[folder.Length() - 1] != '/') folder << "/";
    DString old;
    TManagerUtils_base::GetValue(old, "OtherUnitsPaths");
    VectorS<DString> entries;
    old.Separa_En_Palabras(";,", entries);
    for (int i = 0; i < entries.Numero(); ++i) {
        DString e = entries[i];
        if (e.IsEmpty()) continue;
        if (e[e.Length() - 1] != '/') e << "/";
        if (e == folder) return;
    }
    DString value = folder;
    if (!folder.IsEmpty()) value << ";";
    value << old;
    TManagerUtils_base::SetValue(value, "OtherUnitsPaths");
}

void TManagerDevices_base::OnButton_FAQ() {
    // The support address comes from the utilities object when there is one, otherwise from
    // support_site_url. If it cannot be opened, the connect error is shown.
    DString url = utils_ ? utils_->GetSupportUrl() : DString(support_site_url);
    if (!View().OpenUrl(url)) View().MessageBox(GetTxt("Txt.MgrDevices.Err.Txt.Connect"), "Downloader", 0);
}

void TManagerDevices_base::OnText_Link() {
    if (screen_.link_text.IsEmpty()) return;
    if (!View().OpenUrl(screen_.link_text))
        View().MessageBox(GetTxt("Txt.MgrDevices.Err.Txt.Connect"), "Downloader", 0);
}

void TManagerDevices_base::OnButton_Downloads() {
    if (!View().OpenUrl(GetTxt("Txt.MgrDevices.Button.Downloads.HyperLink")))
        View().MessageBox(GetTxt("Txt.MgrDevices.Err.Txt.Connect"), "Downloader", 0);
}

void TManagerDevices_base::Manage_Error_Link() {
    // For this code the error link stays hidden; for any other code the final screen links to the
    // support address.
    if (downloader_errorCode() == 73114) {
        screen_.panels[kPanelErrorLink] = false;
        return;
    }
    screen_.link_text = utils_ ? utils_->GetSupportUrl() : DString(support_site_url);
    screen_.panels[kPanelErrorLink] = true;
}
