// Rebuilding a device's program folder from its temporary folder, on real small volumes, and the
// folder copies it stands on.
#include "DeviceFixtures.h"

#include "devices/DeviceFiles.h"
#include "devices/StorageElements.h"
#include "foundation/Monitor.h"
#include "support/TmpfsVolume.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using devtest::N;

namespace {

// Root adds a trailing slash to the volume folder, the form of volume root that BasicRecover is
// given in these tests.
class Recovery : public devtest::DevicesTest {
protected:
    TStringNomFitx Root(const std::string& volume) const { return N(Vol(volume) + "/"); }
};

} // namespace

// BasicRecover copies OrvaneData/AppData/temp into the Orvane program folder: files with the same
// name (gps.ini) are replaced, files only in Orvane (own.txt) are kept, subfolders such as lang
// are copied, and no ".$$$" file is left behind.
TEST_F(Recovery, RebuildsWithSubfoldersAndKeepsOtherFiles) {
    // The volume gets a small file system of its own, or the test is skipped.
    DL_TMPFS_OR_SKIP(vol, Vol("REC"), 4);
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "recover:REC"}));
    ASSERT_TRUE(dir_.Write("volumes/REC/Orvane/own.txt", "mine"));
    ASSERT_TRUE(dir_.Write("volumes/REC/Orvane/gps.ini", "old"));
    // The temporary copy is read before the rebuild so that gps.ini can be compared with it
    // afterwards.
    std::string temp_gps = dir_.Read("volumes/REC/OrvaneData/AppData/temp/gps.ini");

    EXPECT_TRUE(TStorageElementOrvane_Pocket::BasicRecover(Root("REC")));
    EXPECT_EQ(dir_.Read("volumes/REC/Orvane/gps.ini"), temp_gps);
    EXPECT_EQ(dir_.Read("volumes/REC/Orvane/own.txt"), "mine");
    EXPECT_EQ(dir_.Read("volumes/REC/Orvane/lang/en.txt"), "English\r\n");
    EXPECT_TRUE(dir_.Exists("volumes/REC/Orvane/RegInfo.ini"));
    EXPECT_FALSE(dir_.Exists("volumes/REC/Orvane/gps.ini.$$$"));
}

// A volume with no temporary folder gives false and no Orvane folder is made; an empty temporary
// folder gives true with an empty Orvane; a read-only volume gives false.
TEST_F(Recovery, NothingToRecoverOrNowhereToWrite) {
    ASSERT_TRUE(dir_.Mkdir("volumes/PLAIN"));
    EXPECT_FALSE(TStorageElementOrvane_Pocket::BasicRecover(Root("PLAIN")));
    EXPECT_FALSE(dir_.Exists("volumes/PLAIN/Orvane"));

    // An empty temporary folder: the program folder is made, nothing copied.
    ASSERT_TRUE(dir_.Mkdir("volumes/EMPTY/OrvaneData/AppData/temp"));
    EXPECT_TRUE(TStorageElementOrvane_Pocket::BasicRecover(Root("EMPTY")));
    EXPECT_TRUE(dir_.Exists("volumes/EMPTY/Orvane"));

    DL_TMPFS_OR_SKIP(vol, Vol("RO"), 2);
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "recover:RO"}));
    // The remount comes after make-devices, so the temporary folder exists but the Orvane folder
    // cannot be created.
    ASSERT_TRUE(vol.RemountReadOnly()) << vol.error();
    EXPECT_FALSE(TStorageElementOrvane_Pocket::BasicRecover(Root("RO")));
    EXPECT_FALSE(dir_.Exists("volumes/RO/Orvane"));
}

// Links are planted in both the source and the target: a file link and a folder link in temp, a
// link at the lang subfolder in the target, and a link at gps.ini in the target.
TEST_F(Recovery, HostileLinksWriteNothingOutside) {
    DL_TMPFS_OR_SKIP(vol, Vol("EVIL"), 4);
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "recover:EVIL"}));
    ASSERT_TRUE(dir_.Write("outside/secret.txt", "secret"));
    ASSERT_TRUE(dir_.Mkdir("outside2"));
    const std::string temp = Vol("EVIL/OrvaneData/AppData/temp/");
    // Links in the source are not copied; a target subfolder that is a link is refused; a link
    // planted at a target file is replaced.
    ASSERT_EQ(symlink(dir_.Path("outside/secret.txt").c_str(), (temp + "leak.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir_.Path("outside").c_str(), (temp + "leakdir").c_str()), 0);
    ASSERT_TRUE(dir_.Mkdir("volumes/EVIL/Orvane"));
    ASSERT_EQ(symlink(dir_.Path("outside2").c_str(), Vol("EVIL/Orvane/lang").c_str()), 0);
    ASSERT_EQ(symlink(dir_.Path("outside/secret.txt").c_str(), Vol("EVIL/Orvane/gps.ini").c_str()), 0);

    // The subfolder failed, so the rebuild is not reported as done; the rest was copied.
    EXPECT_FALSE(TStorageElementOrvane_Pocket::BasicRecover(Root("EVIL")));
    EXPECT_EQ(dir_.Read("outside/secret.txt"), "secret");
    EXPECT_FALSE(dir_.Exists("outside2/en.txt"));
    EXPECT_FALSE(dir_.Exists("volumes/EVIL/Orvane/leak.txt"));
    EXPECT_FALSE(dir_.Exists("volumes/EVIL/Orvane/leakdir"));
    // lstat is used instead of stat because it examines gps.ini itself: a regular file means the
    // planted link was replaced, and secret.txt remaining unchanged shows it was not written
    // through.
    struct stat st;
    ASSERT_EQ(lstat(Vol("EVIL/Orvane/gps.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(dir_.Exists("volumes/EVIL/Orvane/RegInfo.ini"));

    // A program folder that is a link leaving the volume: nothing is copied at all.
    ASSERT_TRUE(dir_.Mkdir("volumes/EVIL2/OrvaneData/AppData/temp"));
    ASSERT_TRUE(dir_.Write("volumes/EVIL2/OrvaneData/AppData/temp/RegInfo.ini", "product=Stride\r\n"));
    // Here the Orvane folder itself is a link to a folder outside the volume, so the rebuild must
    // refuse before writing anything.
    ASSERT_EQ(symlink(dir_.Path("outside2").c_str(), Vol("EVIL2/Orvane").c_str()), 0);
    EXPECT_FALSE(TStorageElementOrvane_Pocket::BasicRecover(Root("EVIL2")));
    EXPECT_FALSE(dir_.Exists("outside2/RegInfo.ini"));
}

// dst/bad is a link to a folder outside, so the bad subfolder fails; the walk still copies a.txt,
// good and z.txt, then returns false.
TEST(FolderCopy, ReportsAFailedSubfolderAfterFinishingTheWalk) {
    dltest::TempDir dir;
    ASSERT_TRUE(dir.Write("src/a.txt", "a"));
    ASSERT_TRUE(dir.Write("src/bad/b.txt", "b"));
    ASSERT_TRUE(dir.Write("src/good/c.txt", "c"));
    ASSERT_TRUE(dir.Write("src/z.txt", "z"));
    ASSERT_TRUE(dir.Mkdir("dst"));
    ASSERT_TRUE(dir.Write("elsewhere/keep", "k"));
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), dir.Path("dst/bad").c_str()), 0);
    TStringErr err;
    TMonitorProc monitor;
    EXPECT_FALSE(TQuillUtils::Copy_Carpeta(N(dir.Path("src")), N(dir.Path("dst")), err, true, &monitor,
                                           "Saving file: %s", nullptr, false));
    err.Reported();
    EXPECT_EQ(dir.Read("dst/a.txt"), "a");
    EXPECT_EQ(dir.Read("dst/z.txt"), "z");
    EXPECT_EQ(dir.Read("dst/good/c.txt"), "c");
    EXPECT_FALSE(dir.Exists("elsewhere/b.txt"));

    TStringErr err2;
    // With the last argument true, a file of the same size is left alone ("A" is kept), while the
    // missing bad subfolder is created and filled.
    ASSERT_TRUE(dir.Write("dst2/a.txt", "A")); // same size: left alone with only_if_size_differs
    EXPECT_TRUE(
        TQuillUtils::XCopy(N(dir.Path("src")), N(dir.Path("dst2")), err2, true, nullptr, nullptr, true));
    EXPECT_EQ(dir.Read("dst2/a.txt"), "A");
    EXPECT_EQ(dir.Read("dst2/bad/b.txt"), "b");
    TStringErr err3;
    // A source folder that does not exist returns false, and the error text names the unknown
    // path.
    EXPECT_FALSE(
        TQuillUtils::XCopy(N(dir.Path("nope")), N(dir.Path("dst2")), err3, true, nullptr, nullptr, false));
    EXPECT_TRUE(devtest::Has(err3, "Unknown path "));
    err3.Reported();
}
