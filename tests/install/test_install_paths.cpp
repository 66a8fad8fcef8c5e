// Where a link goes on a target, and which archive members are waypoints: pure decisions, no disk.
#include <gtest/gtest.h>

#include "devices/InstallDevice.h"
#include "install/InstallProduct.h"
#include "transfer/ManagerComm.h"

#include <string>

namespace {

// One row of the table: the link's install path, whether the PC installation is the target,
// whether the lookup should succeed, and the folder it should return.
struct PathCase {
    const char* install_path;
    bool desktop;
    bool ok;
    const char* folder; // expected with ok
};

} // namespace

TEST(InstallPaths, FolderOfEachInstallPath) {
    // A folder that is never made: this check accepts any.
    TManagerComm comm(TStringNomFitx("/nonexistent-dl/"), [](const TStringNomFitx&) { return true; });
    TInstallDevice dev;
    // Of the two comma-separated maps folders, the expected results use only the first; for
    // dataPath the part after ';' is dropped ("/documents/Data/a/b/" gives "/v/Data/a/b/").
    dev.mapsPath = "/v/Maps,/v/More";
    dev.dataPath = "/v/Data;x";
    dev.radarsPath = "/v/Radars/";
    TInstallDevice pc;
    // On the PC installation "/documents/Data/" goes to vuelosPath, as the sixth case expects.
    pc.isPCInstallation = true;
    pc.mapsPath = "/h/Maps";
    pc.vuelosPath = "/h/Tracks";
    const PathCase cases[] = {
        {"/documents/Maps/Europe/", false, true, "/v/Maps/Europe/"},
        {"/documents/Maps/Europe", false, true, "/v/Maps/"},
        {"/documents/Maps/", false, true, "/v/Maps/"},
        {"/documents/Data/a/b/", false, true, "/v/Data/a/b/"},
        {"/documents/Radars/", false, true, "/v/Radars/"},
        {"/documents/Data/", true, true, "/h/Tracks/"},
        {"/documents/maps/", false, false, ""},
        {"/documents/Other/x", false, false, ""},
        {"/documents/Maps/../../etc/", false, false, ""},
        {"/documents/Maps/a//b/", false, false, ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.install_path);
        // Error flags are cleared for each case, so the code checked for a failing case comes from
        // that case alone.
        ResetErrorFlags();
        TProductLink link;
        link.name = "n";
        link.installPath = c.install_path;
        TStringNomFitx folder;
        DString error;
        EXPECT_EQ(comm.GetinstallPath(c.desktop ? pc : dev, link, folder, error), c.ok);
        if (c.ok) {
            EXPECT_STREQ(folder.c_str(), c.folder);
        } else {
            // A lowercase "maps", an unknown folder, ".." and an empty segment all fail with this
            // same text and code.
            EXPECT_STREQ(error.c_str(), "Txt.MgrComm.Err.Products.BadPath");
            EXPECT_EQ(downloader_errorCode(), 73115);
        }
    }
}

TEST(InstallPaths, WaypointExtensionsAreExact) {
    // The match is case-sensitive: uppercase extensions pass, even under a folder, while
    // lowercase, mixed case and a bare "WPT" without a dot do not.
    for (const char* n : {"a.WPT", "b/c.MRK", "x.UPT", "x.LOC", "x.BWPT", "x.TXT"})
        EXPECT_TRUE(EsExtension_Waypoints(TStringNomFitx(n))) << n;
    for (const char* n : {"a.wpt", "a.Wpt", "a.txt", "a.img", "WPT"})
        EXPECT_FALSE(EsExtension_Waypoints(TStringNomFitx(n))) << n;
}
