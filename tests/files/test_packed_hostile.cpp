// Hostile archives and hostile destinations, for zip and tar alike: listings and checks of an
// archive holding a name that climbs out, and extraction over entries planted at a member's path
// (a hard link to a file elsewhere, a fifo, a symbolic link, a folder).
#include "files/PackedFiles.h"
#include "support/ArchiveFixtures.h"
#include "support/Lists.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using dltest::ArchiveMember;
using dltest::Folder;
using dltest::Strings;
using dltest::TarFormat;
using dltest::TempDir;

// The three archive flavours the tests run over; TarGz is a tar that Make asks the fixture to
// gzip, and it keeps the same ".tar" extension as a plain tar.
enum class Kind { Zip, Tar, TarGz };

// Gives each flavour a short label for SCOPED_TRACE, so a failing case names the archive kind it
// came from.
const char* Label(Kind k) {
    return k == Kind::Zip ? "zip" : k == Kind::Tar ? "tar" : "tar (gzip)";
}

// Each test gets its own temporary folder, and SetUp registers the zip layer before any listing,
// check or extraction runs.
class PackedHostile : public ::testing::Test {
protected:
    void SetUp() override { Registra_Sistema_Zip(); }

    // Builds an archive named stem plus ".zip" or ".tar" in the fixture's folder, writing tars in
    // Pax format. A gzip tar is also named ".tar", so the archive functions get the same extension
    // for both tar kinds. A failed build is only an EXPECT: the path is still returned and the
    // test fails at its own checks.
    std::string Make(Kind k, const std::string& stem, const std::vector<ArchiveMember>& members) {
        std::string path = dir.Path(stem + (k == Kind::Zip ? ".zip" : ".tar"));
        bool ok = k == Kind::Zip ? dltest::MakeZip(path, members)
                                 : dltest::MakeTar(path, members, TarFormat::Pax, k == Kind::TarGz);
        EXPECT_TRUE(ok) << path;
        return path;
    }

    TempDir dir;
};

// Each unsafe name follows a harmless member, so a listing has something to return before it meets
// the bad one. Every listing and check function must still report failure, for zip, tar and gzip
// tar alike.
TEST_F(PackedHostile, ListingsAndChecksFailOnAnArchiveHoldingAnUnsafeName) {
    const std::vector<std::string> unsafe = {"../x", "ok/../../x", "..\\x", "/abs", "c:x"};
    for (Kind k : {Kind::Zip, Kind::Tar, Kind::TarGz}) {
        for (size_t i = 0; i < unsafe.size(); ++i) {
            SCOPED_TRACE(std::string(Label(k)) + " " + unsafe[i]);
            // Tar and TarGz share the name u<i>.tar. The later archive overwrites the earlier one,
            // which has already been checked by then.
            std::string a = Make(k, "u" + std::to_string(i), {{"ok/first.txt", "fine"}, {unsafe[i], "evil"}});
            TStringNomFitx archive(a.c_str());
            VectorS<DString> names;
            VectorS<int64_t> sizes;
            EXPECT_FALSE(GetListaPacked(archive, names));
            EXPECT_FALSE(GetListaPackedSize(archive, names, sizes));
            if (k == Kind::Zip) {
                EXPECT_FALSE(GetListaZipZ(archive, names));
                EXPECT_FALSE(GetListaZipZSize(archive, names, sizes));
                EXPECT_FALSE(Verifica_ZIP(archive));
            } else {
                // GetListaTarSize is called once without and once with a sizes vector, so the
                // refusal is required on both paths.
                EXPECT_FALSE(GetListaTarSize(archive, names, nullptr));
                EXPECT_FALSE(GetListaTarSize(archive, names, &sizes));
                EXPECT_FALSE(Verifica_TAR(archive));
            }
            // The generic check must agree with the format-specific check above it.
            EXPECT_FALSE(Verifica_Packed(archive));
            // Whatever was listed before the refusal never holds a name that climbs out.
            for (const std::string& n : Strings(names))
                EXPECT_EQ(n.find(".."), std::string::npos) << n;
        }
    }
}

// Listings must report names as extraction writes them: the "./" root entry is dropped, "."
// components are removed and backslashes become '/'. Each listed name must then exist under the
// destination.
TEST_F(PackedHostile, ListingsHandOutTheCleanedNamesExtractionWrites) {
    // Names as some writers store them: "." components, '\' separators, a root folder entry.
    std::string zip = Make(
        Kind::Zip, "c", {Folder("./"), Folder("Maps/"), {"./dot/./x", "dots"}, {"win\\sub\\w.txt", "win"}});
    VectorS<DString> names;
    VectorS<int64_t> sizes;
    // Expected for the zip: 4 entries give 3 names, because the "./" folder vanishes. "Maps/"
    // keeps its slash, and the sizes 0, 4, 3 line up with the cleaned names.
    ASSERT_TRUE(GetListaZipZSize(zip.c_str(), names, sizes));
    EXPECT_EQ(Strings(names), (std::vector<std::string>{"Maps/", "dot/x", "win/sub/w.txt"}));
    EXPECT_EQ(dltest::Items(sizes), (std::vector<int64_t>{0, 4, 3}));
    EXPECT_TRUE(Verifica_Packed(zip.c_str()));

    std::string tar = Make(Kind::Tar, "c", {{"./dot/./x", "dots"}, {"a/b.txt", "ab"}});
    VectorS<DString> tar_names;
    ASSERT_TRUE(GetListaPacked(tar.c_str(), tar_names));
    EXPECT_EQ(Strings(tar_names), (std::vector<std::string>{"dot/x", "a/b.txt"}));
    EXPECT_TRUE(Verifica_Packed(tar.c_str()));

    for (const std::string& a : {zip, tar}) {
        SCOPED_TRACE(a);
        // Zip and tar extract into different folders, outz and outt, so neither archive's files
        // can satisfy the other's checks.
        TStringNomFitx dest(dir.Path("out" + std::string(a == zip ? "z" : "t")).c_str());
        DString err;
        ASSERT_TRUE(Desen_Packed_Monitor(a.c_str(), dest, err, nullptr, nullptr)) << err.c_str();
        VectorS<DString> listed;
        ASSERT_TRUE(GetListaPacked(a.c_str(), listed));
        for (const std::string& n : Strings(listed)) {
            struct stat st;
            // lstat, not stat: a listed name must exist as an entry of its own at that path, not
            // only through a link.
            EXPECT_EQ(lstat((std::string(dest.c_str()) + "/" + n).c_str(), &st), 0) << n;
        }
    }
}

// What a test plants at (or above) the member 'ok/good.txt' before extracting.
struct Planted {
    // Text added to the trace so a failure names the planted case.
    const char* label;
    // Runs after out/ok exists and after outside/victim.txt holds "precious". An ASSERT inside it
    // only leaves the lambda.
    std::function<void(TempDir&)> plant;
    bool extracts; // the extraction succeeds (the member replaces what was planted)
    // Only called when extracts is false. The cases that extract leave it empty, and calling an
    // empty std::function throws.
    std::function<bool(TempDir&)> intact = nullptr; // when it fails: what was planted is still there
};

// Uses lstat so that a symbolic link pointing at a fifo does not count as one.
bool Es_Fifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Each planted entry is tried with zip and with plain tar. Whatever happens, the file outside the
// destination must keep its content and a link count of 1.
TEST_F(PackedHostile, ExtractionNeverWritesThroughWhatStandsAtAMemberPath) {
    const std::string member = "ok/good.txt";
    const std::vector<Planted> cases = {
        {"hard link to a file outside",
         [&](TempDir& d) {
             // The hard link gives out/ok/good.txt the victim's inode. Writing the member into it
             // in place would change the victim and leave its link count at 2.
             ASSERT_EQ(link(d.Path("outside/victim.txt").c_str(), d.Path("out/" + member).c_str()), 0);
         },
         true},
        {"symbolic link to a file outside",
         [&](TempDir& d) {
             ASSERT_EQ(symlink(d.Path("outside/victim.txt").c_str(), d.Path("out/" + member).c_str()), 0);
         },
         true},
        {"fifo", [&](TempDir& d) { ASSERT_EQ(mkfifo(d.Path("out/" + member).c_str(), 0600), 0); }, false,
         [&](TempDir& d) { return Es_Fifo(d.Path("out/" + member)); }},
        {"folder", [&](TempDir& d) { ASSERT_TRUE(d.Write("out/" + member + "/keep.txt", "kept")); }, false,
         [&](TempDir& d) { return d.Read("out/" + member + "/keep.txt") == "kept"; }},
        {"fifo in place of the member's folder",
         [&](TempDir& d) {
             // Removes the out/ok folder that the loop created, so a fifo can take its place as
             // the member's parent.
             ASSERT_EQ(rmdir(d.Path("out/ok").c_str()), 0);
             ASSERT_EQ(mkfifo(d.Path("out/ok").c_str(), 0600), 0);
         },
         false, [&](TempDir& d) { return Es_Fifo(d.Path("out/ok")); }},
    };
    for (Kind k : {Kind::Zip, Kind::Tar}) {
        for (const Planted& c : cases) {
            SCOPED_TRACE(std::string(Label(k)) + ": " + c.label);
            // A fresh folder for every case, so nothing planted by one case is left for the next.
            TempDir d;
            ASSERT_TRUE(d.Write("outside/victim.txt", "precious"));
            ASSERT_TRUE(d.Mkdir("out/ok"));
            c.plant(d);
            // An ASSERT that fails inside plant only returns from the lambda. This check is what
            // stops the test.
            if (HasFatalFailure()) return;
            // A reader held open on a planted fifo: a faulty open for writing would then return at
            // once (and its bytes show up below) instead of blocking the test.
            struct stat st;
            // With O_NONBLOCK the read side opens at once even though no writer exists yet. At
            // most one of the two paths is a fifo in any case, so at most one reader is opened.
            int lector = -1;
            for (const std::string& f : {d.Path("out/" + member), d.Path("out/ok")})
                if (lstat(f.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                    lector = open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

            // The pointer difference gives the case's index, so each case builds its own archive,
            // p0 to p4.
            std::string a = Make(k, "p" + std::to_string(&c - &cases[0]),
                                 {{"ok/first.txt", "1"}, {member, "new content"}});
            TStringNomFitx dest(d.Path("out").c_str());
            DString err;
            VectorS<TStringNomFitx> list;
            bool ok = Desen_Packed_Monitor(a.c_str(), dest, err, nullptr, &list);

            // Both the content and the link count are checked before ok. A wrong result therefore
            // still reports any harm done to the victim.
            EXPECT_EQ(d.Read("outside/victim.txt"), "precious");
            ASSERT_EQ(stat(d.Path("outside/victim.txt").c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            if (lector >= 0) {
                char b[64];
                // Returns 0 (no writer) or -1 (nothing to read). A positive count would mean the
                // member's bytes went into the fifo.
                EXPECT_LE(read(lector, b, sizeof b), 0); // nothing was written into the fifo
                close(lector);
            }
            EXPECT_EQ(ok, c.extracts) << err.c_str();
            if (c.extracts) {
                ASSERT_EQ(lstat(d.Path("out/" + member).c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(d.Read("out/" + member), "new content");
                // Two extracted files, first.txt and good.txt, in that order.
                EXPECT_EQ(list.Numero(), 2);
            } else {
                EXPECT_TRUE(err.StartsWith("Error creating file")) << err.c_str();
                // first.txt may already be listed before the failure, but good.txt never is.
                for (const std::string& n : Strings(list))
                    EXPECT_EQ(n.find("good.txt"), std::string::npos) << n;
                EXPECT_TRUE(c.intact(d)); // what was planted stays as it was
            }
        }
    }
}

} // namespace
