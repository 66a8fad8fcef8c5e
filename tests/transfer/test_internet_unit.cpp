// The transfer layer's own rules, without a server: the multipart body, progress texts, the retry
// rule, log hygiene and the behaviour when nothing answers.
#include "transfer/InternetITV.h"

#include "support/TempDir.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port on which nothing listens (bound, then closed).
int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string Str(const CDString& s) {
    return s.c_str();
}

} // namespace

TEST(InternetMultipart, BodyAroundTheFileIsByteExact) {
    std::string head = TInternetITV::Multipart_Head("a=1&b=2", "file", "report.json");
    EXPECT_EQ(head, "\r\n"
                    "--MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
                    "Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                    "--MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
                    "Content-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n"
                    "--MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
                    "Content-Disposition: form-data; name=\"file\"; filename=\"report.json\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n");
    EXPECT_EQ(TInternetITV::Multipart_Tail(), "\r\n--MULTI-PARTS-FORM-DATA-BOUNDARY--\r\n");
}

TEST(InternetMultipart, FieldsAreTrimmedAndEmptyPiecesSkipped) {
    std::string head = TInternetITV::Multipart_Head(" x=a b & &y= ", "f", "n");
    EXPECT_NE(head.find("name=\"x\"\r\n\r\na b\r\n"), std::string::npos);
    EXPECT_NE(head.find("name=\"y\"\r\n\r\n\r\n"), std::string::npos);
    EXPECT_EQ(head.find("name=\"\""), std::string::npos);
    // No fields at all: only the file part.
    EXPECT_EQ(TInternetITV::Multipart_Head("", "file", "r.json").find("--MULTI"), 2u);
}

TEST(InternetMultipart, QuotesAndLineBreaksCannotBreakOutOfAPartHeader) {
    std::string head = TInternetITV::Multipart_Head("", "fi\"le", "a\"\r\nX: y.json");
    EXPECT_NE(head.find("name=\"fi%22le\"; filename=\"a%22%0D%0AX: y.json\""), std::string::npos);
}

TEST(InternetProgress, DefaultTextPicksAUnitPerSide) {
    struct Case {
        int64_t pos, total;
        const char* text;
    } cases[] = {
        {512 * 1024, 10 * 1048576, "512.00 Kb/10.00 Mb"},
        {1048576, 1048577, "1024.00 Kb/1.00 Mb"},
        {0, 3LL << 30, "0.00 Kb/3.00 Gb"},
        {1536, -1, "1.50 Kb/0.00 Kb"},
    };
    TInternetITV::Set_Progress_Formats("", "");
    for (const Case& c : cases)
        EXPECT_EQ(Str(TInternetITV::Texto_Progreso(c.pos, c.total)), c.text) << c.pos << "/" << c.total;
}

TEST(InternetProgress, CatalogueFormatsAreFilledSafely) {
    TInternetITV::Set_Progress_Formats("%d Kb transferred", "%s %s of %s %s transferred");
    EXPECT_EQ(Str(TInternetITV::Texto_Progreso(512 * 1024, 10 * 1048576)),
              "512.00 Kb of 10.00 Mb transferred");
    EXPECT_EQ(Str(TInternetITV::Texto_Progreso(2048, -1)), "2 Kb transferred");
    // A broken catalogue text never reads beyond what it is given.
    TInternetITV::Set_Progress_Formats("%n%s%s", "%s%s%s%s%s%s %x 100%%");
    EXPECT_EQ(Str(TInternetITV::Texto_Progreso(3072, 0)), "%n3");
    EXPECT_EQ(Str(TInternetITV::Texto_Progreso(1024, 2048)), "1.00Kb2.00Kb %x 100%");
    TInternetITV::Set_Progress_Formats("", "");
}

TEST(InternetLog, AddressesLoseTheirQueryAndCredentials) {
    struct Case {
        const char* url;
        const char* logged;
    } cases[] = {
        {"https://www.example.com/installwizard/index.php?par=0123ABCD",
         "https://www.example.com/installwizard/index.php"},
        {"http://user:secret@127.0.0.1:8080/a/b.zip?x=1#frag", "http://127.0.0.1:8080/a/b.zip"},
        {"http://host", "http://host"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(TInternetITV::Url_Para_Log(c.url)), c.logged);
}

TEST(InternetRetry, TwoRetriesThenTheCountStartsAgain) {
    TInternetITV net;
    bool retry = false;
    for (int i = 1; i <= 2; ++i) {
        TStringErr err("Connection refused");
        EXPECT_TRUE(net.RD_New_Try(err, retry, nullptr));
        EXPECT_TRUE(retry);
        EXPECT_TRUE(err.IsEmpty());
        EXPECT_EQ(net.Get_Retry_Count(), i);
    }
    TStringErr err("Connection refused");
    EXPECT_FALSE(net.RD_New_Try(err, retry, nullptr));
    EXPECT_FALSE(retry);
    EXPECT_EQ(net.Get_Retry_Count(), 0);
    EXPECT_FALSE(err.IsEmpty());
}

TEST(InternetRetry, NotFoundAndCancelAreFinal) {
    TInternetITV net;
    bool retry = true;
    TStringErr notFound("HTTP error 404");
    EXPECT_FALSE(net.RD_New_Try(notFound, retry, nullptr));
    EXPECT_FALSE(retry);
    EXPECT_EQ(Str(notFound), "HTTP error 404");

    TMonitorProc monitor;
    monitor.Cancelar();
    TStringErr err("timeout");
    EXPECT_FALSE(net.RD_New_Try(err, retry, &monitor));
    EXPECT_FALSE(retry);
}

TEST(InternetNoServer, EveryKindOfRequestFailsWithAReason) {
    dltest::TempDir dir;
    RegistraGPS.SetFileName(dir.Path("quillmap.log").c_str());
    DString base;
    base << "http://127.0.0.1:" << ClosedPort();
    DString secretUrl = base;
    secretUrl << "/installwizard/index.php?par=SECRETPARAMETER";

    TInternetITV net;
    TStringErr err;
    DString text;
    EXPECT_FALSE(net.DescargaHTTP_ITV_Str(secretUrl, text, err));
    EXPECT_FALSE(err.IsEmpty());
    EXPECT_TRUE(net.Last_Attempt_Failed());

    TStringErr postErr;
    DString answer;
    EXPECT_FALSE(net.Post_HTTP_ITV_Str(secretUrl, "user=me&password=SECRETBODY", answer, postErr));
    EXPECT_FALSE(postErr.IsEmpty());

    // A plain download that fails leaves no file behind.
    TStringErr fileErr;
    TStringNomFitx target = dir.Path("sub/a.bin").c_str();
    EXPECT_FALSE(net.DescargaHTTP_ITV_File(base + "/a.bin", target, fileErr));
    EXPECT_FALSE(fileErr.IsEmpty());
    EXPECT_FALSE(dir.Exists("sub/a.bin"));

    std::string log = dir.Read("quillmap.log");
    RegistraGPS.SetFileName("quillmap.log");
    EXPECT_NE(log.find("/installwizard/index.php"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.find("SECRETPARAMETER"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRETBODY"), std::string::npos) << log;
}

TEST(InternetNoServer, UploadOfAMissingFileFailsBeforeAnyRequest) {
    dltest::TempDir dir;
    TInternetITV net;
    TStringErr err;
    DString answer;
    EXPECT_FALSE(net.Sube_Fichero_HTTP("http://127.0.0.1:1/up", dir.Path("missing.json").c_str(), "", "file",
                                       answer, err));
    EXPECT_FALSE(err.IsEmpty());
}

TEST(InternetNoServer, RecordTransfersReportByTheirResult) {
    dltest::TempDir dir;
    ASSERT_TRUE(dir.Write("old.txt", "old content"));
    TDownloadData data;
    data.url << "http://127.0.0.1:" << ClosedPort() << "/x";
    data.local_file = dir.Path("old.txt").c_str();
    TStringErr err;
    EXPECT_FALSE(TFileDownloader::Download(data, err, nullptr));
    EXPECT_TRUE(err.IsEmpty()); // the caller's error is not filled
    EXPECT_EQ(dir.Read("old.txt"), "old content");
    EXPECT_FALSE(dir.Exists("old.txt.temp"));
    EXPECT_EQ(Str(data.local_file), dir.Path("old.txt"));

    TDownloadData upload;
    upload.url = data.url;
    upload.download = false;
    upload.local_file = dir.Path("old.txt").c_str();
    TStringErr upErr;
    EXPECT_FALSE(TFileDownloader::DownloadData(upload, upErr, nullptr));
    EXPECT_FALSE(upErr.IsEmpty());
}

TEST(InternetAvailability, BaseProbeIsNotImplemented) {
    TInternetOSAL probe;
    TStringErr err;
    EXPECT_FALSE(probe.IsAvailable(err));
    EXPECT_EQ(Str(err), "IsInternetAvailable NOT IMPLEMENTED for this platform");
}

TEST(InternetAvailability, NoDefaultRouteMeansNoInternet) {
    // A child in a network namespace of its own has only a loopback that is down.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        TStringErr err;
        bool up = IsInternetAvailable(err);
        bool right = !up && Str(err) == "No Internet Available" && err.GetType() == 2 &&
                     Str(err.Detail()) == "Apple_IsInternetAvailable: Not connected to internet";
        err.Reported();
        _exit(right ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs a private network namespace (run as root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InternetAvailability, AnswerMatchesTheRoutingTable) {
    TStringErr err;
    bool up = IsInternetAvailable(err);
    if (up) {
        EXPECT_TRUE(err.IsEmpty());
    } else {
        EXPECT_EQ(Str(err), "No Internet Available");
        EXPECT_EQ(Str(err.Detail()), "Apple_IsInternetAvailable: Not connected to internet");
        EXPECT_EQ(err.GetType(), 2);
    }
}
