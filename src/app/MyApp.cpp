#include "app/MyApp.h"

#include "app/MyFrame.h"
#include "app/MyFrame_base.h"
#include "app/SingleInstance.h"
#include "app/Terminal.h"
#include "app/TerminalOptions.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/Version.h"

#include <wx/image.h>
#include <wx/msgdlg.h>

#include <csignal>
#include <cstdio>

namespace {

std::string g_launch_link;
TInstanciaUnica* g_guard = nullptr;
MyApp* g_app = nullptr;

// SIGTERM and SIGINT (a logout, Ctrl+C): the same clean end as the window's close box. The
// toolkit calls this from its event loop, not from the signal handler.
void OnTerminationSignal(int) {
    CustomRegistraComun("MyApp . termination signal: closing");
    if (g_app && g_app->m_frame)
        g_app->m_frame->QuitApplication();
    else if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

// The toolkit's own actions for SIGTERM and SIGINT, which run after the run's stop is asked.
struct sigaction g_toolkit_term, g_toolkit_int;

// The toolkit answers a signal from its event loop, which work on the window thread (the support
// package) keeps waiting: the run's stop is asked at once, in the handler, so that such work ends.
void RunStopThenToolkit(int signal, siginfo_t* info, void* context) {
    RequestRunStop();
    const struct sigaction& toolkit = signal == SIGTERM ? g_toolkit_term : g_toolkit_int;
    if (toolkit.sa_flags & SA_SIGINFO) {
        if (toolkit.sa_sigaction) toolkit.sa_sigaction(signal, info, context);
    } else if (toolkit.sa_handler != SIG_DFL && toolkit.sa_handler != SIG_IGN) {
        toolkit.sa_handler(signal);
    }
}

void ChainRunStop(int signal, struct sigaction& toolkit) {
    if (sigaction(signal, nullptr, &toolkit) != 0) return;
    struct sigaction mine = toolkit;
    mine.sa_sigaction = RunStopThenToolkit;
    mine.sa_flags |= SA_SIGINFO;
    sigaction(signal, &mine, nullptr);
}

} // namespace

void SetLaunchRequest(const std::string& link, TInstanciaUnica* guard) {
    g_launch_link = link;
    g_guard = guard;
}

void Apple_UrlControllerInit(MyApp* app) {
    g_app = app;
    // The link of the command line is this run's "get URL" event (without one the request is
    // empty, which shows the no-parameters error instead of waiting for ever). It is queued before
    // the listener may accept a later start's link, so this run always serves its own link first.
    std::string own = g_launch_link;
    if (wxTheApp) wxTheApp->CallAfter([own] { Apple_UrlControllerCallBack(DString(own.c_str())); });
    if (!g_guard) return;
    bool ok = g_guard->Listen([](const std::string& link) {
        // Listener thread: the event is delivered on the main thread.
        if (wxTheApp) wxTheApp->CallAfter([link] { Apple_UrlControllerCallBack(DString(link.c_str())); });
    });
    if (!ok) {
        DString t;
        t << HEADER_ERROR << "Apple_UrlControllerInit() . links of later starts cannot be received . "
          << g_guard->Error().c_str();
        CustomRegistraComun(t);
    }
}

void Apple_UrlControllerCallBack(const DString& request) {
    if (g_app) g_app->ContinueOnInit(request);
}

void Apple_UrlControllerEnd() {
    if (g_guard) g_guard->Stop();
}

bool MyApp::Initialize(int& argc, wxChar** argv) {
    Initialize_base();
    if (!wxApp::Initialize(argc, argv)) {
        CustomRegistraComun(DString(HEADER_ERROR) + "MyApp::Initialize() . the toolkit could not start");
        return false;
    }
    SetApplicationMessageBox([](const DString& text, const DString& caption, int style) {
        wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        return MessageBoxAnswer(wxMessageBox(wxString::FromUTF8(text.c_str()),
                                             wxString::FromUTF8(caption.c_str()),
                                             MessageBoxToolkitStyle(style), top));
    });
    CustomRegistraComun("Apple_UrlControllerInit()");
    Apple_UrlControllerInit(this);
    CustomRegistraComunHeaderEnd("MyApp::Initialize()");
    return true;
}

bool MyApp::OnInit() {
    // This run's own link was queued by Apple_UrlControllerInit, ahead of any later start's.
    SetSignalHandler(SIGTERM, OnTerminationSignal);
    SetSignalHandler(SIGINT, OnTerminationSignal);
    ChainRunStop(SIGTERM, g_toolkit_term);
    ChainRunStop(SIGINT, g_toolkit_int);
    return true;
}

int MyApp::OnExit() {
    Apple_UrlControllerEnd();
    Exit_base();
    ReleaseCatalogue();
    SetApplicationMessageBox(nullptr);
    g_app = nullptr;
    return wxApp::OnExit();
}

bool MyApp::CreaFrame(const DString& install_params, bool no_params, int language) {
    MyFrame* frame = new MyFrame(wxEmptyString, install_params, no_params, wxDefaultCoord, wxDefaultCoord,
                                 650, 450, nullptr, language, this);
    m_frame = frame;
    frame->Centre();
    frame->setLabel(InstallWizard_Title);
    frame->Show(true);
    frame->Raise();
    SetTopWindow(frame);
    return true;
}

void MyApp::RegisterImageHandlers() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}

int Downloader_Main(int argc, char** argv) {
    // The terminal mode never starts the toolkit (no display).
    if (IsTerminalCommandLine(argc, argv)) return Terminal_Main(argc, argv);
    // Options are answered here, without a display, a login or a report.
    std::string option_error;
    switch (ParseWindowCommandLine(argc, argv, option_error)) {
    case EWindowCommand::kHelp:
        std::fputs(WindowUsage().c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case EWindowCommand::kVersion:
        std::printf("downloader2 %s\n", Format_Version(InstallWizard_Version).c_str());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case EWindowCommand::kBad:
        std::fprintf(stderr, "downloader2: %s\n(downloader2 --help shows the usage)\n", option_error.c_str());
        return 2;
    case EWindowCommand::kRun:
        break;
    }
    std::string link = argc > 1 && argv[1] ? argv[1] : "";
    TInstanciaUnica guard;
    switch (guard.Claim(link)) {
    case TInstanciaUnica::kOwner:
        break;
    case TInstanciaUnica::kHandedOver:
        return 0;
    case TInstanciaUnica::kFailed:
        std::fprintf(stderr, "downloader2: Downloader is already running and could not be reached: %s\n",
                     guard.Error().c_str());
        return 1;
    }
    SetLaunchRequest(link, &guard);
    int rc = wxEntry(argc, argv);
    SetLaunchRequest("", nullptr);
    return rc;
}
