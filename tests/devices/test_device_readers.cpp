// The product table and the readers of the device-side files: identity keys, settings values with
// their defaults file, acceptance of an identity, versions, update descriptions, and what counts
// as a readable device file.
#include "DeviceFixtures.h"

#include "devices/DeviceFiles.h"
#include "devices/Products.h"
#include "devices/StorageElements.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using devtest::N;

// The product table is matched by exact name: lowercase or empty names give eProductNone, ids such
// as 36 or -1 give empty names, and these ids and names are pinned here, so a change to the table
// must keep each pair.
TEST(ProductTable, NamesAndKinds) {
    EXPECT_EQ(GetProduct("Stride2Plus"), eProductStride2Plus);
    EXPECT_EQ(GetProduct("stride2plus"), eProductNone); // exact match only
    EXPECT_EQ(GetProduct("Quillmap CIRRUS"), eProductCirrusWin);
    EXPECT_EQ(GetProduct("os-ramble-2018"), eProductOsRamble2018);
    EXPECT_EQ(GetProduct(""), eProductNone);
    EXPECT_STREQ(GetProductFriendlyName(0).c_str(), "Device Error");
    EXPECT_STREQ(GetProductName(0).c_str(), "None");
    EXPECT_STREQ(GetProductFriendlyName(34).c_str(), "Orvane_iPhone");
    EXPECT_STREQ(GetProductFriendlyName(29).c_str(), "Traverse");
    EXPECT_TRUE(GetProductName(36).IsEmpty());
    EXPECT_TRUE(GetProductFriendlyName(-1).IsEmpty());
    // Only these three ids are checked for IsOSProduct; nothing here states the range between
    // them.
    EXPECT_TRUE(IsOSProduct(21));
    EXPECT_TRUE(IsOSProduct(28));
    EXPECT_FALSE(IsOSProduct(20));
    // All four spellings are accepted while the lowercase one below is refused, so this match
    // depends on case.
    for (const char* w : {"Quillmap MEADOW", "Quillmap Cirrus", "Meadow", "Quillmap WX"})
        EXPECT_TRUE(IsMeadowCirrusProduct(w)) << w;
    EXPECT_FALSE(IsMeadowCirrusProduct("quillmap meadow"));
    // SetProductId changes the current product read by the overloads without arguments, and
    // nothing in this test restores it afterwards.
    SetProductId("Summit");
    EXPECT_EQ(GetProduct(), eProductSummit);
    EXPECT_STREQ(GetProductFriendlyName().c_str(), "Orvane_Summit");
}

// Lines split on CR LF, a lone CR or a lone LF; the key is compared after trimming and the value
// is kept as written, so RegInfo_Valor trims differently from Profile_Valor below.
TEST(RegInfoReader, LineEndsKeysAndValues) {
    struct Case {
        const char* text;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"[RegInfo]\r\nproduct=Stride\r\n", "product", true, "Stride"},
        {"product=Stride\rdevid=A", "devid", true, "A"},
        {"devid=A\nproduct=Pulse\n", "product", true, "Pulse"},
        {" \tproduct \t=Stride\r\n", "product", true, "Stride"},            // key trimmed
        {"product= Stride 2 \r\n", "product", true, " Stride 2 "},          // value untouched
        {"product=Stride\r\nproduct=Pulse\r\n", "product", true, "Stride"}, // first wins
        {"Product=Stride\r\n", "product", false, ""},                       // keys are exact
        {"a=\r\n", "a", false, ""},                                         // 2 characters or less
        {"os=\r\n", "os", true, ""},
        {"os=A\r\n", "os", true, "A"},
        {"=x\r\nproduct\r\n", "product", false, ""},
        {"version=2.5=b\r\n", "version", true, "2.5=b"},
    };
    // Each case gets a fresh v, so a not-found case also checks that the value stays empty; "=x"
    // with an empty key and "product" with no '=' both fail, and "2.5=b" shows the split happens
    // at the first '='.
    for (const Case& c : cases) {
        DString v;
        EXPECT_EQ(RegInfo_Valor(c.text, c.key, v), c.found) << c.text;
        EXPECT_STREQ(v.c_str(), c.value) << c.text;
    }
}

// Only keys under [Directorios] count: the ';' line and the copy under [General] are ignored,
// "Maps" does not match "Maps2" as a prefix, the first Maps2 wins, and spaces around '=' are
// dropped from the value. Section names depend on case.
TEST(ProfileReader, SectionsCommentsAndKeys) {
    const char* text =
        "; Maps2=comment\r\n[General]\r\nMaps2=wrong\r\n[Directorios]\r\nMaps=short\r\n"
        "Maps2  =  \\INTERNAL\\A;\\SD CARD\\B\r\nMaps2=second\r\nData=\r\n[Other]\r\nSpeedCams=x\r\n";
    DString v;
    EXPECT_TRUE(Profile_Valor(text, "Directorios", "Maps2", v));
    EXPECT_STREQ(v.c_str(), "\\INTERNAL\\A;\\SD CARD\\B");
    EXPECT_TRUE(Profile_Valor(text, "Directorios", "Maps", v));
    EXPECT_STREQ(v.c_str(), "short");
    EXPECT_TRUE(Profile_Valor(text, "Directorios", "Data", v));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_FALSE(Profile_Valor(text, "Directorios", "SpeedCams", v));
    EXPECT_FALSE(Profile_Valor(text, "directorios", "Maps2", v));
}

// GetPathIni reads gps.ini and then the sibling gps.default: a non-empty ini value wins (Maps2),
// an empty or missing one takes the default (Data, SpeedCams), and a key in neither file gives an
// empty path.
TEST(ProfileReader, DefaultsFileFillsMissingOrEmptyKeys) {
    dltest::TempDir dir;
    ASSERT_TRUE(dir.Write("gps.ini", "[Directorios]\r\nMaps2=\\X\\Maps\r\nData=\r\n"));
    ASSERT_TRUE(dir.Write("gps.default",
                          "[Directorios]\r\nMaps2=\\Y\\Maps\r\nData=\\Y\\Data\r\nSpeedCams=\\Y\\R\r\n"));
    TStringNomFitx ini = N(dir.Path("gps.ini"));
    EXPECT_STREQ(TStorageElementBase::GetPathIni(ini, "Maps2").c_str(), "\\X\\Maps");
    EXPECT_STREQ(TStorageElementBase::GetPathIni(ini, "Data").c_str(), "\\Y\\Data");
    EXPECT_STREQ(TStorageElementBase::GetPathIni(ini, "SpeedCams").c_str(), "\\Y\\R");
    EXPECT_TRUE(TStorageElementBase::GetPathIni(ini, "Vuelos").IsEmpty());
}

// Each case is written under its own folder V0, V1, and so on; the block below reuses V6, the case
// with a unit type, and V0, which has none.
TEST(IdentityAcceptance, Rules) {
    dltest::TempDir dir;
    struct Case {
        const char* text;
        bool acceptable;
    } cases[] = {
        {"os=Windows\r\nproduct=Orvane\r\n", true},
        {"os=WINDOWS\r\nproduct=Windows\r\n", true},
        {"os=Windows\r\nproduct=Fjord\r\n", false},
        {"os=Linux\r\nproduct=Orvane\r\n", false},
        {"product=Quillmap MEADOW\r\n", true},
        {"os=Windows\r\nunittype=SD CARD\r\n", false},
        {"product=Stride\r\nunittype=SD CARD\r\n", true},
    };
    // i must follow the order of cases, because the checks after the loop name the folders V6 and
    // V0 by their case index.
    int i = 0;
    for (const Case& c : cases) {
        std::string rel = "volumes/V" + std::to_string(i++) + "/RegInfo.ini";
        ASSERT_TRUE(dir.Write(rel, c.text));
        DString devid, version, os, product, type, unit, cid;
        EXPECT_EQ(TQuillUtils::Read_Device_Id_From_RegInfo_ini(N(dir.Path(rel)), devid, version, os, product,
                                                               type, unit, cid),
                  c.acceptable)
            << c.text;
    }
    // The unit is the volume of the file, and only with a unit type.
    TStringNomFitx::Set_this_Volumes_Root(dir.Path("volumes").c_str());
    // With the volumes root at this test's "volumes" folder, the unit comes out as the folder
    // directly under the root, "V6"; V0 gives an empty unit because it has no unittype line.
    DString devid, version, os, product, type, unit, cid;
    ASSERT_TRUE(TQuillUtils::Read_Device_Id_From_RegInfo_ini(N(dir.Path("volumes/V6/RegInfo.ini")), devid,
                                                             version, os, product, type, unit, cid));
    EXPECT_STREQ(unit.c_str(), "V6");
    ASSERT_TRUE(TQuillUtils::Read_Device_Id_From_RegInfo_ini(N(dir.Path("volumes/V0/RegInfo.ini")), devid,
                                                             version, os, product, type, unit, cid));
    EXPECT_TRUE(unit.IsEmpty());
    TStringNomFitx::Libera_Registro();
}

// A trailing lowercase letter is ignored ("2.5b" gives 250), an uppercase one gives 0, and digit
// strings too long to be read give 0; "2.5" and "2.50" both give 250.
TEST(Version, Programa100) {
    struct Case {
        const char* version;
        int value;
    } cases[] = {{"2.5", 250},
                 {"2.50", 250},
                 {"3.10", 310},
                 {"2.5b", 250},
                 {"2.5B", 0},
                 {"", 0},
                 {"abc", 0},
                 {"10", 100},
                 {"1", 1},
                 {"1234567890", 0},
                 {"99999999999999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Version_Programa_100(c.version), c.value) << c.version;
}

// From a copy element, origen and destino are the from and to attributes, and programa is the
// source's file name without its folder or ".exe".
TEST(UpdateXml, WordSourceAndDestination) {
    TUpdateXml u;
    Parse_Update_Xml(
        "<update>\r\n\t<copy from=\"\\SD\\Orvane_StridePlus.exe\" to=\"\\Orvane\\x.exe\"/>\r\n\t</update>",
        u);
    EXPECT_STREQ(u.programa.c_str(), "Orvane_StridePlus");
    EXPECT_STREQ(u.origen.c_str(), "\\SD\\Orvane_StridePlus.exe");
    EXPECT_STREQ(u.destino.c_str(), "\\Orvane\\x.exe");
    // For a plain list of words, the result is the second name without ".exe".
    Parse_Update_Xml("Orvane_StridePlus.exe Orvane_Stride.exe", u);
    EXPECT_STREQ(u.programa.c_str(), "Orvane_Stride");
    // The same u is reused: destino was set by the first call and is empty now, so a missing "to"
    // does not keep an earlier value, and a source without ".exe" gives no programa.
    Parse_Update_Xml("<copy from=\"a\" to=\"b\"/>", u);
    EXPECT_TRUE(u.programa.IsEmpty());
    EXPECT_STREQ(u.origen.c_str(), "a");
    EXPECT_TRUE(u.destino.IsEmpty());
}

// A regular file of exactly kMaxDeviceFileBytes is read; one byte more, a folder, a link (even one
// to ok.ini), a FIFO or a missing file is refused.
TEST(DeviceFile, OnlySmallRegularFilesAreRead) {
    dltest::TempDir dir;
    ASSERT_TRUE(dir.Write("ok.ini", "product=Stride\r\n"));
    ASSERT_TRUE(dir.Write("limit.ini", std::string(kMaxDeviceFileBytes, 'a')));
    ASSERT_TRUE(dir.Write("big.ini", std::string(kMaxDeviceFileBytes + 1, 'a')));
    ASSERT_TRUE(dir.Mkdir("folder.ini"));
    ASSERT_EQ(symlink(dir.Path("ok.ini").c_str(), dir.Path("link.ini").c_str()), 0);
    // Opening a FIFO for reading waits until a writer appears, so this test only finishes if the
    // reader refuses it without opening it.
    ASSERT_EQ(mkfifo(dir.Path("fifo.ini").c_str(), 0600), 0);
    DString text;
    EXPECT_TRUE(Lee_Fichero_Dispositivo(N(dir.Path("ok.ini")), text));
    EXPECT_STREQ(text.c_str(), "product=Stride\r\n");
    EXPECT_TRUE(Lee_Fichero_Dispositivo(N(dir.Path("limit.ini")), text));
    for (const char* bad : {"big.ini", "folder.ini", "link.ini", "fifo.ini", "missing.ini"}) {
        // text held limit.ini's contents before the first bad file, so these checks show that each
        // refusal empties it.
        EXPECT_FALSE(Lee_Fichero_Dispositivo(N(dir.Path(bad)), text)) << bad;
        EXPECT_TRUE(text.IsEmpty()) << bad;
    }
}

// Without StorageElements.ini, Init returns false and the getters return the given default or an
// empty string; calling Init again on the same object after the file is written reads it, and File
// reports its path.
TEST(ElementSettings, KeysAndDefaults) {
    dltest::TempDir dir;
    TConfigElements c;
    EXPECT_FALSE(c.Init(dir.path().c_str()));
    EXPECT_EQ(c.GetInt("StorageElements", "selec_dir_multifolder", 0), 0);
    EXPECT_TRUE(c.GetString("Directorios", "Orvane_Cloud").IsEmpty());
    ASSERT_TRUE(dir.Write("StorageElements.ini", "[Directorios]\r\nOrvane_Cloud=/x/y\r\n[StorageElements]\r\n"
                                                 "selec_dir_multifolder=2\r\nConn_iPhone_IP=10.0.0.2\r\n"));
    EXPECT_TRUE(c.Init(dir.path().c_str()));
    EXPECT_STREQ(c.File().c_str(), dir.Path("StorageElements.ini").c_str());
    EXPECT_EQ(c.GetInt("StorageElements", "selec_dir_multifolder", 0), 2);
    EXPECT_STREQ(c.GetString("Directorios", "Orvane_Cloud").c_str(), "/x/y");
    EXPECT_STREQ(c.GetString("StorageElements", "Conn_iPhone_IP").c_str(), "10.0.0.2");
    EXPECT_TRUE(c.GetString("StorageElements", "Conn_iPhone_Password").IsEmpty());
}
