// The application object without widgets: start-up, the install request, "downloader.cfg", the
// params file, the interface language and the message box codes.
#include "app/MyApp_base.h"
#include "files/FicheroITV.h"
#include "files/Integrity.h"

#include "AppTestHome.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "platform/HttpTransfer.h"
#include "platform/SettingsStore.h"
#include "platform/Volumes.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/ServerProtocol.h"
#include "window/ManagerUtils_base.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using dltest::AppTestHome;
using dltest::CountOf;

// The application with a frame that only records what it was built with.
class TestApp : public MyApp_base {
public:
    int frames = 0;
    DString frame_params;
    bool frame_no_params = false;

protected:
    // Records what start-up passed and returns true, so start-up carries on as if a frame had been
    // built; the language argument is ignored.
    bool CreaFrame(const DString& params, bool no_params, int language) override {
        ++frames;
        frame_params = params;
        frame_no_params = no_params;
        return true;
    }
};

// The members are built in order, so home points HOME and the XDG folders at the temporary folder
// before app exists. They are destroyed in reverse, so app goes first and home then restores the
// environment.
class AppBase : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before Initialize_base so that the count read later by RequestCount() starts again
        // in each test; TheFirstRequestBuildsTheFrameAndLaterOnesAreIgnored expects exactly 2
        // after its two calls.
        MyApp_base::ResetRequestCountForTests();
        // Start-up runs for every test, so each test already finds the shared folder and the log
        // that StartUpMakesTheFoldersAndOpensTheLog checks.
        app.Initialize_base();
    }
    // The catalogue is released after each test so that a catalogue selected in one test does not
    // carry into the next.
    void TearDown() override { ReleaseCatalogue(); }

    AppTestHome home;
    TestApp app;
};

TEST_F(AppBase, StartUpMakesTheFoldersAndOpensTheLog) {
    struct stat st;
    ASSERT_EQ(stat(home.Shared().c_str(), &st), 0);
    // Masking with 077 keeps only the group and other permission bits, which must all be clear.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the shared folder holds the log and the configuration";
    std::string log = home.Log();
    EXPECT_NE(log.find("------------ BEGINNING OF APP"), std::string::npos);
    EXPECT_NE(log.find("MyApp::Initialize() Begin"), std::string::npos);
    EXPECT_EQ(Http_GetExtraCAFile(), "");
}

TEST_F(AppBase, StartUpLetsZipMembersOpenInPlace) {
    std::string zip = home.Shared() + "/maps.zip";
    // Python's zipfile module writes a zip with one member, Maps/readme.txt, inside the shared
    // folder; the "!/" path below then addresses that member through the zip.
    std::string make = "/usr/bin/python3 -c \"import zipfile,sys; "
                       "zipfile.ZipFile(sys.argv[1],'w').writestr('Maps/readme.txt','inside')\" " +
                       zip;
    ASSERT_EQ(system(make.c_str()), 0);
    DString text;
    TStringErr_i err;
    EXPECT_TRUE(TFicheroITV::LeeTodoAString((zip + "!/Maps/readme.txt").c_str(), text, &err)) << err.c_str();
    EXPECT_STREQ(text.c_str(), "inside");
}

// Each row gives the request, whether parameters are found, what request holds after the call, and
// whether err gets text. For example "quillinstallwizard:abc def ghi" leaves "abc", because the
// parameters stop at the first space; a space right after the colon yields nothing. Only the empty
// request sets error text.
TEST_F(AppBase, InstallRequestParsing) {
    const struct {
        const char* request;
        bool found;
        const char* params;
        bool error_text;
    } cases[] = {
        {"quillinstallwizard2:abc def", true, "abc", false},
        {"quillinstallwizard:abc", true, "abc", false},
        {"quillinstallwizard:abc def ghi", true, "abc", false},
        {"quillinstallwizard:", false, "", false},
        {"quillinstallwizard: abc", false, "", false},
        {"https://example.com/x", false, "", false},
        {"", false, "", true},
    };
    for (const auto& c : cases) {
        // A fresh TestApp for each row keeps m_params_received from leaking between rows.
        TestApp a;
        DString request = c.request;
        TStringErr_i err;
        EXPECT_EQ(a.GetInstallParams(request, err), c.found) << c.request;
        EXPECT_STREQ(request.c_str(), c.params) << c.request;
        EXPECT_EQ(a.m_params_received, c.found) << c.request;
        EXPECT_EQ(!err.IsEmpty(), c.error_text) << c.request;
    }
}

TEST_F(AppBase, TheSecondSchemeIsRewrittenEverywhere) {
    // Both occurrences of the second scheme must be rewritten in m_raw_request, not only the first
    // one.
    DString request = "quillinstallwizard2:abc quillinstallwizard2:def";
    TStringErr_i err;
    ASSERT_TRUE(app.GetInstallParams(request, err));
    EXPECT_STREQ(app.m_raw_request.c_str(), "quillinstallwizard:abc quillinstallwizard:def");
}

TEST_F(AppBase, TheFirstRequestBuildsTheFrameAndLaterOnesAreIgnored) {
    // Only the text between the colon and the first space, "SECRETPARAMS1", reaches CreaFrame; "
    // tail" is dropped.
    EXPECT_TRUE(app.ContinueOnInit("quillinstallwizard:SECRETPARAMS1 tail"));
    EXPECT_EQ(app.frames, 1);
    EXPECT_STREQ(app.frame_params.c_str(), "SECRETPARAMS1");
    EXPECT_FALSE(app.frame_no_params);
    EXPECT_TRUE(app.m_startup_error.IsEmpty());

    // A later request returns false, builds no second frame and keeps the first parameters, but it
    // still adds to RequestCount().
    EXPECT_FALSE(app.ContinueOnInit("quillinstallwizard:SECRETPARAMS2"));
    EXPECT_EQ(app.frames, 1);
    EXPECT_STREQ(app.m_install_params.c_str(), "SECRETPARAMS1");
    EXPECT_EQ(MyApp_base::RequestCount(), 2);

    std::string log = home.Log();
    EXPECT_EQ(CountOf(log, "MyApp::ContinueOnInit() . --- Error !!! --- Second time"), 1);
    EXPECT_NE(log.find("MyApp::OnInitInitialize() End"), std::string::npos);
    // The parameters travel in the log only as length and hash.
    EXPECT_EQ(log.find("SECRETPARAMS"), std::string::npos);
    // The length 37 is that of the whole raw request: 19 characters of scheme and colon, 13 of
    // SECRETPARAMS1 and 5 of " tail". It is not the 13 characters of the parameters.
    EXPECT_NE(log.find("installParams=len=37 . hash="), std::string::npos);
}

TEST_F(AppBase, AStartWithoutALinkCarriesTheNoParametersError) {
    // An empty request still builds the frame, but with no_params set and m_startup_error filled
    // in.
    EXPECT_TRUE(app.ContinueOnInit(""));
    EXPECT_EQ(app.frames, 1);
    EXPECT_TRUE(app.frame_no_params);
    EXPECT_STREQ(app.m_startup_error.c_str(), GetTxt("Txt.Err.No.Params.Received").c_str());
    // rfind with a start position of 0 only matches at the very beginning, so this checks that the
    // message starts with the phrase.
    EXPECT_EQ(std::string(app.m_startup_error.c_str()).rfind("Please, try once again", 0), 0u);
    EXPECT_NE(home.Log().find("MyApp::GetInstallParams() . No installParams"), std::string::npos);
}

TEST_F(AppBase, TheCatalogueIsWrittenToTheLocaleFolderAndSelected) {
    // OnInitInitialize writes a messages.mo for each name in kCatalogueLocaleNames under DataHome
    // and then selects the catalogue.
    app.OnInitInitialize();
    std::string locale = app.m_locale_path.c_str();
    EXPECT_EQ(locale, home.DataHome() + "/Downloader_Env/qiwlocale/");
    for (const char* name : kCatalogueLocaleNames) {
        struct stat st;
        EXPECT_EQ(stat((locale + name + "/LC_MESSAGES/messages.mo").c_str(), &st), 0) << name;
    }
    EXPECT_TRUE(CatalogueSelected());
    EXPECT_STREQ(GetTxt("Txt.Button.Next").c_str(), "Next");
    EXPECT_NE(home.Log().find(
                  "MyApp::SelectLanguage() . language=58 . ok=1 . cur_Language=58 . pathlanguage=messages"),
              std::string::npos);
}

TEST_F(AppBase, AStoredLanguageIsLoggedThenReplacedByEnglish) {
    ASSERT_TRUE(Apple_InitFTPpList("Downloader"));
    // The stored 178 is read back and logged by GetLanguage. SelectLanguage then overwrites the
    // stored value with 58, and after "0" is stored GetLanguage answers 58.
    TManagerUtils_base::SetValue("178", "Language");
    EXPECT_EQ(app.GetLanguage(), 178);
    EXPECT_NE(home.Log().find("MyApp::GetLanguage() . language=178"), std::string::npos);
    app.SelectLanguage();
    DString stored;
    ASSERT_TRUE(TManagerUtils_base::GetValue(stored, "Language"));
    EXPECT_STREQ(stored.c_str(), "58");
    TManagerUtils_base::SetValue("0", "Language");
    EXPECT_EQ(app.GetLanguage(), 58);
}

TEST_F(AppBase, ConfigurationLines) {
    // Spaces and the CR around "example" are trimmed. The lowercase key and the later empty
    // WebServerUrl both leave "example" in place. IntegrityType is set to 3 and then to 1, and the
    // unknown key changes nothing.
    ReadConfigurationText("  WebServerUrl=example  \r\n"
                          "webserverurl=ignored\n"
                          "IntegrityType=3\r"
                          "\n"
                          "StatsServerUrl=stats.test:81\n"
                          "SupportServerUrl=support.test:82\n"
                          "Unknown=1\n"
                          "WebServerUrl=\n"
                          "IntegrityType=1\n");
    EXPECT_STREQ(server_www_com.c_str(), "example");
    EXPECT_EQ(integrity_type, 1) << "a later line wins";
    EXPECT_STREQ(server_stats_com.c_str(), "stats.test:81");
    EXPECT_STREQ(server_support_com.c_str(), "support.test:82");
}

TEST_F(AppBase, ConfigurationPauseDivisorShortensOnlyTheRetryPauses) {
    // With a divisor of 100, 30000 ms gives 300 ms. A pause of 60 ms would give 0, so it is raised
    // to 1.
    ReadConfigurationText("PauseDivisor=100\n");
    EXPECT_EQ(PauseMs(30000), 300);
    EXPECT_EQ(PauseMs(60), 1) << "never shorter than 1 ms";
    // Zero, a non-number and 1001 are each rejected, so the divisor of 100 set above still
    // applies, while the 1 below is accepted.
    ReadConfigurationText("PauseDivisor=0\nPauseDivisor=x\nPauseDivisor=1001\n");
    EXPECT_EQ(PauseMs(30000), 300) << "values out of range are ignored";
    ReadConfigurationText("PauseDivisor=1\n");
    EXPECT_EQ(PauseMs(30000), 30000);
}

TEST_F(AppBase, ConfigurationPathsMustBeAbsolute) {
    const std::string volumes = home.dir().Path("volumes");
    // Relative paths leave the extra CA file empty and the volumes root without an override; the
    // log names the ignored CAFile.
    ReadConfigurationText("CAFile=relative/ca.pem\nVolumesRoot=relative\n");
    EXPECT_EQ(Http_GetExtraCAFile(), "");
    EXPECT_FALSE(Linux_VolumesRootIsOverride());
    ReadConfigurationText(("CAFile=/etc/ssl/test-ca.pem\nVolumesRoot=" + volumes + "\n").c_str());
    EXPECT_EQ(Http_GetExtraCAFile(), "/etc/ssl/test-ca.pem");
    EXPECT_TRUE(Linux_VolumesRootIsOverride());
    // The configured root comes back with a trailing slash appended.
    EXPECT_EQ(std::string(TStringNomFitx::Ret_Volumes_Root().c_str()), volumes + "/");
    EXPECT_NE(home.Log().find("CAFile ignored (not an absolute path)=relative/ca.pem"), std::string::npos);
}

TEST_F(AppBase, ConfigurationFileFoundOrNot) {
    // The temporary home has no downloader.cfg yet, so the default server stays in place; the file
    // written next sits at Shared()/downloader.cfg.
    ReadConfigurationFile();
    EXPECT_STREQ(server_www_com.c_str(), kDefaultServerWwwCom);
    EXPECT_NE(home.Log().find("downloader.cfg not found"), std::string::npos);

    ASSERT_TRUE(
        home.dir().Write("home/.local/share/Downloader/downloader.cfg", "WebServerUrl=127.0.0.1:1\r\n"));
    ReadConfigurationFile();
    EXPECT_STREQ(server_www_com.c_str(), "127.0.0.1:1");
    EXPECT_NE(home.Log().find("downloader.cfg found"), std::string::npos);
}

TEST_F(AppBase, ParamsFileIsPrivateAndDeletedAtExit) {
    TStringErr_i err;
    // With m_raw_request still empty, SaveParams refuses and says why.
    EXPECT_FALSE(app.SaveParams(err));
    EXPECT_STREQ(err.c_str(), "No Params when SaveParams()");

    app.m_raw_request = "quillinstallwizard:abc";
    err.Vacia();
    ASSERT_TRUE(app.SaveParams(err)) << err.c_str();
    const std::string file = app.ParamsFile().c_str();
    EXPECT_EQ(file, home.AppData() + "/params.bkp");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file: the mode is exactly 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    app.m_raw_request = "";
    ASSERT_TRUE(app.ReadParams(err));
    EXPECT_STREQ(app.m_raw_request.c_str(), "quillinstallwizard:abc");

    // Exit_base deletes the params file. lstat is used below so that a symbolic link left at the
    // path would also count as present.
    app.Exit_base();
    EXPECT_NE(lstat(file.c_str(), &st), 0);
    EXPECT_NE(home.Log().find("MyApp::DeleteParams() . ok=1 . File=" + file), std::string::npos);
    // Deleting again succeeds, and the log notes that the file was not found to begin with.
    EXPECT_TRUE(app.DeleteParams(err)) << "a missing file counts as deleted";
    EXPECT_NE(home.Log().find("MyApp::DeleteParams() . In the beginning Params File Not found=" + file),
              std::string::npos);
}

// A symbolic link at the params path points outside the home. ReadParams must refuse it, and
// DeleteParams removes only the link, as the unchanged target shows.
TEST_F(AppBase, ParamsFileThatIsALinkIsNeitherReadNorFollowed) {
    dltest::TempDir outside;
    ASSERT_TRUE(outside.Write("target", "quillinstallwizard:elsewhere"));
    const std::string file = app.ParamsFile().c_str();
    ASSERT_EQ(symlink(outside.Path("target").c_str(), file.c_str()), 0);
    TStringErr_i err;
    EXPECT_FALSE(app.ReadParams(err));
    EXPECT_STREQ(err.c_str(), "Error reading params when ReadParams()");
    EXPECT_TRUE(app.DeleteParams(err));
    EXPECT_EQ(outside.Read("target"), "quillinstallwizard:elsewhere");
}

// The low digit picks the buttons: 1 gives OK/Cancel, 2 OK, 3 Yes/No/Cancel, 4 Yes/No, and 0 or 9
// fall back to OK. The bits 0x10, 0x20 and 0x40 add the error, question and information icons, so
// 0x14 gives Yes/No with an error icon.
TEST(MessageBox, StyleCodesAndAnswers) {
    const struct {
        int style;
        long flags;
    } styles[] = {
        {1, wxOK | wxCANCEL},
        {2, wxOK},
        {3, wxYES_NO | wxCANCEL},
        {4, wxYES_NO},
        {0, wxOK},
        {9, wxOK},
        {0x14, wxYES_NO | wxICON_ERROR},
        {0x24, wxYES_NO | wxICON_QUESTION},
        {0x42, wxOK | wxICON_INFORMATION},
    };
    for (const auto& s : styles)
        EXPECT_EQ(MessageBoxToolkitStyle(s.style), s.flags) << s.style;

    // Yes maps to 6, OK to 1, No to 7 and Cancel to 2, while Help and 0 both give 0.
    const struct {
        int toolkit;
        int answer;
    } answers[] = {{wxYES, 6}, {wxOK, 1}, {wxNO, 7}, {wxCANCEL, 2}, {wxHELP, 0}, {0, 0}};
    for (const auto& a : answers)
        EXPECT_EQ(MessageBoxAnswer(a.toolkit), a.answer) << a.toolkit;
}

TEST(MessageBox, TheSeamAnswersForTheUser) {
    int seen_style = -1;
    DString seen_caption;
    // The user picks No in a Yes/No box.
    TMessageBoxFn old = SetApplicationMessageBox([&](const DString&, const DString& caption, int style) {
        seen_style = style;
        seen_caption = caption;
        return MessageBoxAnswer(wxNO);
    });
    EXPECT_EQ(Application_MessageBox("Quit?", "Downloader", 4), 7);
    EXPECT_EQ(seen_style, 4);
    EXPECT_STREQ(seen_caption.c_str(), "Downloader");
    SetApplicationMessageBox(nullptr);
    // With no function set, Application_MessageBox answers 0 instead of showing anything.
    EXPECT_EQ(Application_MessageBox("Quit?", "Downloader", 4), 0) << "no box can be shown";
    SetApplicationMessageBox(old);
}

} // namespace
