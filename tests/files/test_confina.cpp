// Writes on a device stay on it: the path check (a table of links at each depth, ".." and the
// roots) and the file operations that rely on it, with a planted link to a folder outside holding
// the files an installation would write.
#include <gtest/gtest.h>

#include "files/Confina.h"
#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"
#include "support/TempDir.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TStringNomFitx N(const std::string& s) {
    return TStringNomFitx(s.c_str());
}

bool EsEnlace(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// volumes/NAV is the program's own link to the mount point mnt/NAV (followed); below it the
// device's folders, and links planted at several depths. outside/ holds the user's own files.
class Confinement : public ::testing::Test {
protected:
    void SetUp() override {
        TStringNomFitx::Libera_Registro();
        ASSERT_TRUE(dir.Write("mnt/NAV/OrvaneData/Maps/old.qmap", "device"));
        ASSERT_TRUE(dir.Mkdir("mnt/NAV/OrvaneData/Data"));
        ASSERT_TRUE(dir.Write("outside/readme.txt", kOutside));
        ASSERT_TRUE(dir.Write("outside/Fuel/stations.csv", kOutside));
        ASSERT_TRUE(dir.Mkdir("volumes"));
        ASSERT_EQ(symlink(dir.Path("mnt/NAV").c_str(), dir.Path("volumes/NAV").c_str()), 0);
        Link(dir.Path("outside"), "mnt/NAV/Out");                          // depth 1
        Link(dir.Path("outside"), "mnt/NAV/OrvaneData/Maps/Maps");         // depth 3
        Link(dir.Path("outside/readme.txt"), "mnt/NAV/OrvaneData/Maps/readme.txt"); // a file's name
        Link("../Data", "mnt/NAV/OrvaneData/Maps/Inside");                 // stays on the volume
        TStringNomFitx::Set_this_Volumes_Root(dir.Path("volumes").c_str());
        vol = dir.Path("volumes/NAV");
    }
    void TearDown() override {
        Confina_Volumenes_Solo_Lectura(false);
        Confina_Libera_Raices();
        TStringNomFitx::Libera_Registro();
    }
    void Link(const std::string& to, const std::string& at) {
        ASSERT_EQ(symlink(to.c_str(), dir.Path(at).c_str()), 0) << at;
    }
    void ExpectOutsideUnchanged() {
        EXPECT_EQ(dir.Read("outside/readme.txt"), kOutside);
        EXPECT_EQ(dir.Read("outside/Fuel/stations.csv"), kOutside);
        EXPECT_FALSE(dir.Exists("outside/new.qmap"));
        EXPECT_FALSE(dir.Exists("outside/sub"));
    }

    static constexpr const char* kOutside = "the user's own file\n";
    dltest::TempDir dir;
    std::string vol;
};

struct RutaCase {
    const char* rel; // under the volumes root
    EFinalRuta final;
    bool allowed;
};

TEST_F(Confinement, PathTable) {
    const RutaCase cases[] = {
        {"NAV", EFinalRuta::Seguido, true}, // the volume's root: the program's own link
        {"NAV/", EFinalRuta::Seguido, true},
        {"NAV/OrvaneData/Maps/new.qmap", EFinalRuta::Seguido, true},
        {"NAV/OrvaneData/Maps/a/b/c/new.qmap", EFinalRuta::Seguido, true}, // made later, as folders
        {"NAV//OrvaneData/./Maps/new.qmap", EFinalRuta::Seguido, true},
        {"NAV/Out", EFinalRuta::Seguido, false},                            // a link to a folder
        {"NAV/Out/readme.txt", EFinalRuta::Reemplazado, false},              // depth 1
        {"NAV/OrvaneData/Maps/Maps/readme.txt", EFinalRuta::Seguido, false}, // depth 3
        {"NAV/OrvaneData/Maps/Maps/Fuel/stations.csv", EFinalRuta::Reemplazado, false},
        {"NAV/OrvaneData/Maps/Maps/", EFinalRuta::Seguido, false},
        {"NAV/OrvaneData/Maps/readme.txt", EFinalRuta::Seguido, false},      // opened through it
        {"NAV/OrvaneData/Maps/readme.txt", EFinalRuta::Reemplazado, true},   // the name replaced
        {"NAV/OrvaneData/Maps/Inside/x.dat", EFinalRuta::Seguido, false},    // a link, even inside
        {"NAV/OrvaneData/../OrvaneData/Maps/x", EFinalRuta::Seguido, false},
        {"NAV/../../outside/readme.txt", EFinalRuta::Seguido, false},
        {"../outside/readme.txt", EFinalRuta::Seguido, false},
        {"./NAV/x", EFinalRuta::Seguido, false},
        {"GONE/OrvaneData/x", EFinalRuta::Seguido, true}, // no volume: the operation fails itself
    };
    for (const RutaCase& c : cases) {
        DString why;
        const std::string p = dir.Path("volumes/") + c.rel;
        EXPECT_EQ(Confina_Ruta(p.c_str(), c.final, &why), c.allowed) << c.rel << " " << why.c_str();
        if (!c.allowed) EXPECT_FALSE(why.IsEmpty()) << c.rel;
    }
    // Off the volumes nothing is confined: the download folder may sit behind the user's links.
    EXPECT_TRUE(Confina_Ruta(dir.Path("mnt/NAV/Out/readme.txt").c_str(), EFinalRuta::Seguido));
}

TEST_F(Confinement, MediaRootsAndRegisteredRoots) {
    TStringNomFitx::Set_this_Media_Roots(dir.Path("mnt").c_str());
    EXPECT_TRUE(Confina_Ruta(dir.Path("mnt/NAV/OrvaneData/Maps/x").c_str(), EFinalRuta::Seguido));
    EXPECT_FALSE(Confina_Ruta(dir.Path("mnt/NAV/OrvaneData/Maps/Maps/x").c_str(), EFinalRuta::Seguido));
    EXPECT_EQ(std::string(Confina_Raiz(dir.Path("mnt/NAV/Out/x").c_str()).c_str()), dir.Path("mnt/NAV"));

    // A desktop application's folder: itself a link (the user's choice), nothing below it is.
    ASSERT_TRUE(dir.Mkdir("docs/Maps/Europe"));
    Link(dir.Path("docs/Maps"), "AppMaps");
    Link(dir.Path("outside"), "docs/Maps/Lnk");
    EXPECT_TRUE(Confina_Ruta(dir.Path("AppMaps/Lnk/x").c_str(), EFinalRuta::Seguido));
    Confina_Anyade_Raiz(dir.Path("AppMaps/").c_str());
    EXPECT_TRUE(Confina_Ruta(dir.Path("AppMaps/Europe/x.qmap").c_str(), EFinalRuta::Seguido));
    EXPECT_FALSE(Confina_Ruta(dir.Path("AppMaps/Lnk/x").c_str(), EFinalRuta::Seguido));
    EXPECT_FALSE(Confina_Ruta(dir.Path("AppMaps/../outside/x").c_str(), EFinalRuta::Seguido));
    EXPECT_TRUE(Confina_Ruta(dir.Path("AppMapsOther/x").c_str(), EFinalRuta::Seguido));
    Confina_Libera_Raices();
    EXPECT_TRUE(Confina_Ruta(dir.Path("AppMaps/Lnk/x").c_str(), EFinalRuta::Seguido));
}

TEST_F(Confinement, NothingIsWrittenOrDeletedThroughALink) {
    const std::string maps = vol + "/OrvaneData/Maps/Maps/";
    ASSERT_TRUE(dir.Write("staging/readme.txt", "new content"));
    TStringErr err;
    // Folders.
    EXPECT_FALSE(TFitxUtils::Crea_Carpeta(N(maps + "sub/"), false, &err));
    EXPECT_FALSE(TFitxUtils::Crea_Carpeta(N(vol + "/OrvaneData/Maps/Inside/sub/"), false, &err));
    err.Reported();
    // Copies, through a temporary and directly.
    for (bool temporal : {true, false}) {
        TStringErr e;
        EXPECT_FALSE(TFitxUtils::Copy(N(dir.Path("staging/readme.txt")), N(maps + "readme.txt"), e, true,
                                      nullptr, temporal));
        EXPECT_FALSE(TFitxUtils::Copy(N(dir.Path("staging/readme.txt")), N(maps + "new.qmap"), e, true,
                                      nullptr, temporal));
        e.Reported();
    }
    {
        TFicheroITV f;
        TStringErr e;
        EXPECT_FALSE(f.Abre(N(maps + "Fuel/stations.csv"), FITX_ANYADE | FITX_BINARIO, &e));
        EXPECT_FALSE(f.Abre(N(maps + "Fuel/stations.csv"), FITX_LEE | FITX_UPDATE | FITX_BINARIO, &e));
        e.Reported();
    }
    // Deletes, moves, whole folders.
    EXPECT_FALSE(TFitxUtils::Delete_File(N(maps + "readme.txt")));
    EXPECT_FALSE(TFitxUtils::Move_File(N(maps + "readme.txt"), N(vol + "/OrvaneData/x.txt")));
    EXPECT_FALSE(TFitxUtils::Move_File(N(dir.Path("staging/readme.txt")), N(maps + "moved.txt")));
    TStringErr eb;
    EXPECT_FALSE(TIteradorFitx::Borra_Carpeta(N(maps + "Fuel"), eb, nullptr));
    eb.Reported();
    ExpectOutsideUnchanged();
    EXPECT_EQ(dir.Read("staging/readme.txt"), "new content");
    EXPECT_TRUE(EsEnlace(dir.Path("mnt/NAV/OrvaneData/Maps/Maps")));
}

TEST_F(Confinement, ALinkAsTheFileNameIsReplacedNeverWrittenThrough) {
    const std::string at = vol + "/OrvaneData/Maps/readme.txt";
    ASSERT_TRUE(dir.Write("staging/readme.txt", "new content"));
    TStringErr err;
    // Direct writing would go through the link: refused.
    EXPECT_FALSE(TFitxUtils::Copy(N(dir.Path("staging/readme.txt")), N(at), err, true, nullptr, false));
    err.Reported();
    EXPECT_TRUE(EsEnlace(dir.Path("mnt/NAV/OrvaneData/Maps/readme.txt")));
    // Through a temporary the name is replaced by the new file.
    TStringErr e2;
    EXPECT_TRUE(TFitxUtils::Copy(N(dir.Path("staging/readme.txt")), N(at), e2, true, nullptr, true)) << e2.c_str();
    EXPECT_FALSE(EsEnlace(dir.Path("mnt/NAV/OrvaneData/Maps/readme.txt")));
    EXPECT_EQ(dir.Read("mnt/NAV/OrvaneData/Maps/readme.txt"), "new content");
    // A deleted link goes itself, never what it names.
    Link(dir.Path("outside/readme.txt"), "mnt/NAV/OrvaneData/Data/Points.dat");
    EXPECT_TRUE(TFitxUtils::Delete_File(N(vol + "/OrvaneData/Data/Points.dat")));
    EXPECT_FALSE(dir.Exists("mnt/NAV/OrvaneData/Data/Points.dat"));
    ExpectOutsideUnchanged();
}

TEST_F(Confinement, ReadOnlyVolumesWhileListing) {
    Confina_Volumenes_Solo_Lectura(true);
    EXPECT_FALSE(TFitxUtils::Crea_Carpeta(N(vol + "/OrvaneData/Maps/new/")));
    TStringErr err;
    ASSERT_TRUE(dir.Write("staging/a.txt", "a"));
    EXPECT_FALSE(TFitxUtils::Copy(N(dir.Path("staging/a.txt")), N(vol + "/a.txt"), err, true, nullptr, true));
    err.Reported();
    EXPECT_FALSE(TFitxUtils::Delete_File(N(vol + "/OrvaneData/Maps/old.qmap")));
    EXPECT_FALSE(dir.Exists("mnt/NAV/OrvaneData/Maps/new"));
    EXPECT_FALSE(dir.Exists("mnt/NAV/a.txt"));
    EXPECT_EQ(dir.Read("mnt/NAV/OrvaneData/Maps/old.qmap"), "device");
    // Off the volumes the program works as ever.
    EXPECT_TRUE(TFitxUtils::Crea_Carpeta(N(dir.Path("staging/sub/"))));
    Confina_Volumenes_Solo_Lectura(false);
    EXPECT_TRUE(TFitxUtils::Crea_Carpeta(N(vol + "/OrvaneData/Maps/new/")));
    EXPECT_TRUE(dir.Exists("mnt/NAV/OrvaneData/Maps/new"));
}

} // namespace
