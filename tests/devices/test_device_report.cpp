// The device folder listing of support packages, compared with golden texts under
// tests/devices/golden/ (DL_UPDATE_GOLDEN=1 rewrites them). The temporary root shows as "<ROOT>"
// and free space as "<FREE>".
#include "devices/DeviceFiles.h"
#include "foundation/Monitor.h"
#include "foundation/NomFitx.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const time_t kStamp = 1551794829; // 05-03-2019   14:07:09 UTC

struct Result {
    bool ok = false;
    std::string err;
    std::string text; // normalised
    std::string raw;
};

class DeviceReport : public ::testing::Test {
protected:
    void SetUp() override {
        TStringNomFitx::Set_this_Volumes_Root(dir.Path("Volumes").c_str());
        dir.Mkdir("tmp");
    }
    void TearDown() override { TStringNomFitx::Set_this_Volumes_Root("/Volumes/"); }

    void File(const std::string& rel, size_t size) {
        ASSERT_TRUE(dir.Write(rel, std::string(size, 'x')));
        Stamp(rel);
    }
    void Stamp(const std::string& rel) {
        struct timeval tv[2] = {{kStamp, 0}, {kStamp, 0}};
        ASSERT_EQ(0, utimes(dir.Path(rel).c_str(), tv));
    }

    Result Run(const std::string& list, bool wifi = false, TMonitorProc* monitor = nullptr,
               const TDataTreeLimits* limits = nullptr) {
        Result r;
        DString err;
        r.ok = limits ? TQuillUtils::Create_Device_DataTree_Log(
                            DString(list.c_str()), TStringNomFitx(dir.Dir().c_str()) << "tmp/", "rep.log",
                            monitor, err, wifi, "Directory of ", "Files", "bytes",
                            "Total number of files in the list:", "Unit", "free", "dirs", *limits)
                      : TQuillUtils::Create_Device_DataTree_Log(
                            DString(list.c_str()), TStringNomFitx(dir.Dir().c_str()) << "tmp/", "rep.log",
                            monitor, err, wifi, "Directory of ", "Files", "bytes",
                            "Total number of files in the list:", "Unit", "free", "dirs");
        r.err = err.c_str();
        r.raw = dir.Read("tmp/rep.log");
        std::string t = r.raw;
        for (size_t p; (p = t.find(dir.path())) != std::string::npos;)
            t.replace(p, dir.path().size(), "<ROOT>");
        t = std::regex_replace(t, std::regex("(Unit=[^ ]*   )[0-9.]+ free"), "$1<FREE> free");
        r.text = SortEntries(t);
        return r;
    }

    // Entry lines of one folder in name order: the folder iterator yields them in the file
    // system's order, which differs between file systems.
    static std::string SortEntries(const std::string& text) {
        std::vector<std::string> lines, run, out;
        size_t p = 0;
        for (size_t q; (q = text.find("\r\n", p)) != std::string::npos; p = q + 2)
            lines.push_back(text.substr(p, q + 2 - p));
        std::string tail = text.substr(p);
        auto name = [](const std::string& l) { return l.substr(l.rfind(")     ") + 6); };
        auto flush = [&] {
            std::sort(run.begin(), run.end(),
                      [&](const std::string& a, const std::string& b) { return name(a) < name(b); });
            out.insert(out.end(), run.begin(), run.end());
            run.clear();
        };
        for (const std::string& l : lines) {
            if (l.size() > 60 && l[58] == '(')
                run.push_back(l);
            else {
                flush();
                out.push_back(l);
            }
        }
        flush();
        std::string r;
        for (const std::string& l : out)
            r += l;
        return r + tail;
    }

    void Golden(const std::string& name, const std::string& text) {
        std::string path = std::string(DL_SOURCE_DIR) + "/tests/devices/golden/" + name;
        if (getenv("DL_UPDATE_GOLDEN")) {
            ASSERT_TRUE(dltest::WriteWholeFile(path, text));
            return;
        }
        EXPECT_EQ(dltest::ReadWholeFile(path), text) << name;
    }

    std::string P(const std::string& rel) { return dir.Path(rel); }

    dltest::TempDir dir;
};

TEST_F(DeviceReport, EmptyListGivesTotalsOnly) {
    for (const char* list : {"", " ; , ;"}) {
        Result r = Run(list);
        EXPECT_TRUE(r.ok);
        ASSERT_EQ(0u, r.raw.rfind("\xEF\xBB\xBF", 0));
        Golden("empty.txt", r.text);
    }
}

TEST_F(DeviceReport, TreeWithSizesAndSubfolder) {
    File("Volumes/GPS/A/x.img", 1234567);
    File("Volumes/GPS/A/B/y.txt", 10);
    Stamp("Volumes/GPS/A/B");
    Result r = Run(P("Volumes/GPS/A"));
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_NE(std::string::npos, r.text.find("Directory of  <ROOT>/Volumes/GPS/A\r\n\r\n"));
    EXPECT_NE(std::string::npos, r.text.find("1.234.567"));
    // The file line and the folder line open their parenthesis at the same column.
    size_t file_line = r.text.find("05-03-2019");
    size_t dir_line = r.text.find("<DIR>");
    ASSERT_NE(std::string::npos, file_line);
    ASSERT_NE(std::string::npos, dir_line);
    size_t line_start = r.text.rfind('\n', dir_line) + 1;
    EXPECT_EQ(58u, r.text.find('(', line_start) - line_start);
    EXPECT_EQ(58u, r.text.find('(', file_line) - file_line);
    Golden("tree.txt", r.text);
}

TEST_F(DeviceReport, FolderNamedTwiceAndSubfolderNamedToo) {
    File("Volumes/GPS/A/a.txt", 5);
    File("Volumes/GPS/A/B/b.txt", 6);
    Result r = Run(P("Volumes/GPS/A") + ";" + P("Volumes/GPS/A") + " , " + P("Volumes/GPS/A/B"));
    EXPECT_TRUE(r.ok);
    // A once; B from the list and again as A's subfolder; one volume, one unit line.
    Golden("twice.txt", r.text);
}

TEST_F(DeviceReport, TwoVolumesAndWifi) {
    File("Volumes/ONE/M/a.txt", 100);
    File("Volumes/ONE/N/b.txt", 200);
    File("Volumes/TWO/K/c.txt", 300);
    std::string list = P("Volumes/ONE/M") + ";" + P("Volumes/ONE/N") + ";" + P("Volumes/TWO/K");
    Result r = Run(list);
    EXPECT_TRUE(r.ok);
    Golden("volumes.txt", r.text);
    Result w = Run(list, true);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(std::string::npos, w.text.find("Unit="));
    Golden("volumes_wifi.txt", w.text);
}

TEST_F(DeviceReport, HiddenFilesAndUnreadableDate) {
    File("Volumes/GPS/H/.hidden", 50);
    File("Volumes/GPS/H/seen.txt", 7);
    ASSERT_EQ(0, symlink("/nonexistent/target", P("Volumes/GPS/H/dangling").c_str()));
    Result r = Run(P("Volumes/GPS/H") + ";" + P("Volumes/GPS/Missing"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(std::string::npos, r.text.find(".hidden"));
    EXPECT_NE(std::string::npos, r.text.find("00-00-0   00:00:00"));
    Golden("hidden_baddate.txt", r.text);
}

TEST_F(DeviceReport, StopRequestCancels) {
    File("Volumes/GPS/A/a.txt", 5);
    File("Volumes/GPS/C/c.txt", 5);
    TMonitorProc m;
    m.Cancelar();
    Result r = Run(P("Volumes/GPS/A") + ";" + P("Volumes/GPS/C"), false, &m);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("Operation canceled", r.err);
    Golden("cancel.txt", r.text);
    // One folder: nothing to compare while counting, so the stop is seen after its listing.
    TMonitorProc m2;
    m2.Cancelar();
    r = Run(P("Volumes/GPS/A"), false, &m2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("Operation canceled", r.err);
    Golden("cancel_listing.txt", r.text);
}

// A device may hold an endless or huge tree (a phone's app folder): the listing stops at its bounds
// and says which one it reached.
TEST_F(DeviceReport, ListingBoundsAreNamedInTheReport) {
    // A chain 20 folders deep, each holding one file, and a wide folder of 30 files.
    std::string chain = "Volumes/GPS/Deep";
    for (int i = 1; i <= 20; i++) {
        chain += "/d" + std::to_string(i);
        File(chain + "/f.txt", 5);
    }
    for (int i = 0; i < 30; i++)
        File("Volumes/GPS/Wide/w" + std::to_string(i) + ".txt", 5);
    auto headers = [](const std::string& text) {
        size_t n = 0;
        for (size_t p = 0; (p = text.find("Directory of ", p)) != std::string::npos; p++)
            n++;
        return n;
    };
    struct Case {
        const char* name;
        const char* folder;
        int max_depth, max_entries;
        int64_t max_ms;
        const char* line; // the bound's line; null: none
        size_t folders;   // folder headers written
    } cases[] = {
        {"default depth", "Volumes/GPS/Deep", 16, 10000, 60000,
         "Listing cut: folders more than 16 levels deep not listed\r\n", 17},
        {"shallow depth", "Volumes/GPS/Deep", 3, 10000, 60000,
         "Listing cut: folders more than 3 levels deep not listed\r\n", 4},
        {"deep enough", "Volumes/GPS/Deep", 25, 10000, 60000, nullptr, 21},
        {"entries", "Volumes/GPS/Wide", 16, 10, 60000, "Listing cut: more than 10 entries\r\n", 1},
        {"time", "Volumes/GPS/Wide", 16, 10000, 0, "Listing cut: longer than 0 s\r\n", 0},
    };
    for (const Case& c : cases) {
        TDataTreeLimits limits;
        limits.max_depth = c.max_depth;
        limits.max_entries = c.max_entries;
        limits.max_ms = c.max_ms;
        Result r = Run(P(c.folder), false, nullptr, &limits);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.err;
        if (c.line)
            EXPECT_NE(std::string::npos, r.raw.find(c.line)) << c.name << "\n" << r.text;
        else
            EXPECT_EQ(std::string::npos, r.raw.find("Listing cut")) << c.name;
        EXPECT_EQ(c.folders, headers(r.raw)) << c.name;
        // The totals still close the report.
        EXPECT_NE(std::string::npos, r.raw.find("Total number of files in the list:")) << c.name;
    }
    // Within the entry bound, no more than that many entry lines.
    TDataTreeLimits few;
    few.max_entries = 10;
    Result r = Run(P("Volumes/GPS/Wide"), false, nullptr, &few);
    size_t lines = 0;
    for (size_t p = 0; (p = r.raw.find(".txt\r\n", p)) != std::string::npos; p++)
        lines++;
    EXPECT_EQ(10u, lines);
}

// The stop question of the bounds ends the listing between folders as the monitor's stop does.
TEST_F(DeviceReport, StopQuestionEndsTheListing) {
    std::string chain = "Volumes/GPS/Deep";
    for (int i = 1; i <= 5; i++) {
        chain += "/d" + std::to_string(i);
        File(chain + "/f.txt", 5);
    }
    int asked = 0;
    TDataTreeLimits limits;
    // Answered true from the fourth question on, whichever pass asks it.
    limits.stop = [&asked] { return ++asked > 3; };
    Result r = Run(P("Volumes/GPS/Deep"), false, nullptr, &limits);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("Operation canceled", r.err);
    EXPECT_EQ(std::string::npos, r.raw.find("Total number of files in the list:"));
}

// A pipe, or a link to one, on a device is listed without being opened (which would wait for a
// writer for ever); a link to a file outside shows no size of that file.
TEST_F(DeviceReport, SpecialFilesAreListedWithoutBeingOpened) {
    File("Volumes/GPS/S/plain.txt", 12);
    ASSERT_TRUE(dir.Write("outside/big.bin", std::string(7777, 'o')));
    ASSERT_EQ(0, mkfifo(P("Volumes/GPS/S/pipe").c_str(), 0600));
    ASSERT_EQ(0, symlink(P("Volumes/GPS/S/pipe").c_str(), P("Volumes/GPS/S/to_pipe").c_str()));
    ASSERT_EQ(0, symlink(P("outside/big.bin").c_str(), P("Volumes/GPS/S/to_big").c_str()));
    Result r = Run(P("Volumes/GPS/S"));
    EXPECT_TRUE(r.ok) << r.err;
    for (const char* name : {"pipe\r\n", "to_pipe\r\n", "to_big\r\n", "plain.txt\r\n"})
        EXPECT_NE(std::string::npos, r.raw.find(name)) << name;
    EXPECT_EQ(std::string::npos, r.raw.find("7.777")) << r.text;
    EXPECT_NE(std::string::npos, r.raw.find("4 Files     12 bytes")) << r.text;
}

TEST_F(DeviceReport, ReportNotOpenedLeavesErrorUntouched) {
    DString err = "before";
    EXPECT_FALSE(TQuillUtils::Create_Device_DataTree_Log("x", TStringNomFitx(P("no/such/").c_str()), "r.log",
                                                         nullptr, err, false, "D", "F", "b", "T", "U", "f",
                                                         "d"));
    EXPECT_STREQ("before", err.c_str());
}

} // namespace
