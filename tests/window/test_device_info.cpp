// The device information line of a ticked device, without a display: the products' size with its
// margin, each memory's free space or warning, the room flags, the no-room list and the red
// line, over a real scan of a built unit with its card. The free space per folder is given by the
// test so the sizes are exact.
#include "WindowFixture.h"

#include "devices/Products.h"
#include "devices/StorageElements.h"
#include "files/Integrity.h"

#include <map>
#include <string>

using namespace wintest;

namespace {

// Fixture with one Stride 2 Plus unit and its card, scanned for real. It finds that unit's pocket
// element and replaces the product size and free-space functions with the test's fields, so each
// size in the lower line is an exact, known number.
class DeviceInfo : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=CARDA,devid=A-1"}));
        LoginAndScan();
        ASSERT_EQ(utils_->m_devices.Numero(), 1) << Log();
        // The scanned device is matched to its list element by pointer identity. dynamic_cast
        // gives null for any element that is not a pocket, and the ASSERT_NE below catches that.
        for (int i = 0; i < win_->Lista().devices.Numero(); ++i)
            if (win_->Lista().devices[i] == utils_->m_devices[0].element)
                pocket_ = dynamic_cast<TStorageElementOrvane_Pocket*>(win_->Lista().devices[i]);
        ASSERT_NE(pocket_, nullptr);
        ASSERT_FALSE(pocket_->internal_folder.IsEmpty());
        ASSERT_FALSE(pocket_->card_folder.IsEmpty());
        // The size function returns bytes: product_kb_ = 1000 gives 1,024,000.
        utils_->install_size_fn = [this](int) { return product_kb_ * 1024; };
        // Every folder asked about is recorded in asked_. The card folder answers with card_free_
        // and any other folder with internal_free_, and the call always reports success.
        win_->disk_free = [this](const TStringNomFitx& folder, int64_t& kb, int64_t) {
            asked_.push_back(std::string(folder.c_str()));
            kb = folder == pocket_->card_folder ? card_free_ : internal_free_;
            return true;
        };
        // The device starts ticked, so the information is computed for a selected device unless a
        // case says otherwise.
        utils_->m_devices[0].selected = true;
    }
    std::string Lower() const { return win_->Linea(TManagerDevices_base::kLineLower).texto.c_str(); }

    TStorageElementOrvane_Pocket* pocket_ = nullptr;
    int64_t product_kb_ = 0, internal_free_ = 0, card_free_ = 0;
    std::vector<std::string> asked_;
};

} // namespace

TEST_F(DeviceInfo, TableOfSizesMemoriesAndSelection) {
    const std::string name = utils_->m_devices[0].name.c_str();
    const std::string internal_ok = "(Internal unit) Free space: ";
    const std::string card_ok = "(External unit) Free space: ";
    const std::string internal_short = "(Internal unit) Space in the unit not enough (";
    const std::string card_short = "(External unit) Space in the unit not enough (";
    // The flags follow the order of the aggregate. result is ShowInfoDevice's return value, then
    // come the two room flags, the lower line's red, and whether the device ends up in the no-room
    // list. has and lacks are substrings that must or must not appear in the lower line.
    const struct {
        const char* what;
        int64_t product_kb, internal_free, card_free;
        int product; // 0: as scanned
        bool no_card;
        bool selected;
        bool result, room_internal, room_card, red, no_room;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"1000 Kb products, 1050 Kb free inside (1100 needed)",
         1000,
         1050,
         5000,
         0,
         false,
         true,
         false,
         false,
         true,
         true,
         false,
         {internal_short, ")\n", card_ok, "(Free space is needed for installation) "},
         {"Product size", internal_ok}},
        {"the same, not selected: no red, no lower line",
         1000,
         1050,
         5000,
         0,
         false,
         false,
         false,
         false,
         true,
         false,
         false,
         {},
         {}},
        {"everything installed",
         0,
         10,
         10,
         0,
         false,
         true,
         true,
         true,
         true,
         false,
         false,
         {"Product/s already installed.\n", internal_ok, card_ok},
         {"Space in the unit", "Free space is needed"}},
        {"both memories short",
         1000,
         100,
         200,
         0,
         false,
         true,
         false,
         false,
         false,
         true,
         true,
         {internal_short, card_short},
         {internal_ok, card_ok}},
        {"no card",
         1000,
         5000,
         0,
         0,
         true,
         true,
         true,
         true,
         true,
         false,
         false,
         {internal_ok},
         {"External unit"}},
        {"kind 1 has no internal memory",
         1000,
         10,
         5000,
         eProductRidgeway,
         false,
         true,
         true,
         true,
         true,
         false,
         false,
         {card_ok},
         {"Internal unit"}},
        {"desktop product: the settings folder, no card",
         1000,
         5000,
         10,
         30,
         false,
         true,
         true,
         true,
         true,
         false,
         false,
         {internal_ok},
         {"External unit"}},
    };
    // The scanned card folder and product kind are kept so each case can restore them after a case
    // that clears or changes them.
    const TStringNomFitx card = pocket_->card_folder;
    const EProduct product = pocket_->product;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        product_kb_ = c.product_kb;
        internal_free_ = c.internal_free;
        card_free_ = c.card_free;
        // A product of 0 keeps the scanned kind, and any other value is cast to an EProduct.
        pocket_->product = c.product ? static_cast<EProduct>(c.product) : product;
        pocket_->card_folder = c.no_card ? TStringNomFitx() : card;
        // Both room flags start true in every case, so the expected values show what
        // ShowInfoDevice itself set.
        pocket_->room_internal = pocket_->room_card = true;
        // The footer is shown first so that the later EXPECT_FALSE proves the device information
        // replaced it.
        win_->ShowFooter();
        asked_.clear();
        integrity_type = 1; // the information recomputes at level 2 and gives the level back

        EXPECT_EQ(win_->ShowInfoDevice(0, c.selected), c.result);

        EXPECT_EQ(integrity_type, 1);
        integrity_type = 2;
        EXPECT_FALSE(S().footer);
        EXPECT_EQ(pocket_->room_internal, c.room_internal);
        EXPECT_EQ(pocket_->room_card, c.room_card);
        // One entry stands for the fixture's single device when it is ticked and lacks room.
        EXPECT_EQ(win_->NoRoom().size(), c.no_room ? 1u : 0u);
        // Case 30 is the desktop product: only one folder is asked about, the folder of its
        // settings file.
        if (c.product == 30) {
            ASSERT_EQ(asked_.size(), 1u);
            EXPECT_EQ(asked_[0], std::string(pocket_->path_ini.Obten_Carpeta().c_str()));
        }
        const TLinea& lower = win_->Linea(TManagerDevices_base::kLineLower);
        // An unticked device gives a lower line that is neither fixed nor red, and its text is not
        // checked.
        if (!c.selected) {
            EXPECT_FALSE(lower.fixed);
            EXPECT_FALSE(lower.red);
            continue;
        }
        EXPECT_TRUE(lower.shown);
        EXPECT_TRUE(lower.fixed);
        EXPECT_EQ(lower.red, c.red);
        EXPECT_EQ(S().checks[0].red_italic, c.no_room);
        // rfind(..., 0) == 0 holds only when the text starts with the device name and a newline.
        EXPECT_EQ(Lower().rfind(name + "\n", 0), 0u) << Lower();
        for (const std::string& h : c.has)
            EXPECT_TRUE(Has(Lower(), h)) << h << " in " << Lower();
        for (const std::string& l : c.lacks)
            EXPECT_FALSE(Has(Lower(), l)) << l << " in " << Lower();
    }
}

// 1000 Kb of products needs 1100 Kb with the 10% margin. With 1050 Kb free the internal memory is
// short, and the warning shows the free 1050, not the needed size.
TEST_F(DeviceInfo, SizeCarriesTheMarginAndTheWarningBothSizes) {
    product_kb_ = 1000;
    internal_free_ = 1050;
    card_free_ = 5000;
    EXPECT_FALSE(win_->ShowInfoDevice(0, true));
    const std::string needed = TTargetUtils::SizeToString(1100).c_str();
    const std::string free_text = TTargetUtils::SizeToString(1050).c_str();
    EXPECT_TRUE(Has(Lower(), "(Free space is needed for installation) " + needed + "\n")) << Lower();
    // "Space in the unit not enough (%s). Product size: %s." is cut at its last ")." .
    EXPECT_TRUE(Has(Lower(), "(Internal unit) Space in the unit not enough (" + free_text + ")\n"))
        << Lower();
    // Room again: the flag comes back and the device leaves the no-room list.
    internal_free_ = 2000;
    // At 2000 Kb free, which is at least 1100, the flag comes back and the line is no longer red.
    EXPECT_TRUE(win_->ShowInfoDevice(0, true));
    EXPECT_TRUE(pocket_->room_internal);
    EXPECT_FALSE(win_->Linea(TManagerDevices_base::kLineLower).red);
}

TEST(DeviceInfoWarning, CutAtTheLastClosingOrWhole) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Space in the unit not enough (1 Mb). Product size: 2 Mb.", "Space in the unit not enough (1 Mb)"},
        {"a (x). b (y). c", "a (x). b (y)"},
        {"no closing here", "no closing here"}, // a damaged catalogue text stays whole
        {"", ""},
        {").", ")"},
    };
    // CutWarning keeps the text up to and including the ')' of the last ")."; text without ")."
    // comes back whole, and empty stays empty.
    for (const auto& c : cases)
        EXPECT_STREQ(TManagerDevices_base::CutWarning(c.in).c_str(), c.out) << c.in;
}

// A unit whose memories are unknown (a kind-1 unit without its card) has no room anywhere: ticked,
// it holds Next back; unticked, it must let go, or no other device could be installed onto until
// a rescan.
TEST_F(DeviceInfo, AnUntickedDeviceLeavesTheNoRoomList) {
    // A Ridgeway unit with no card has neither memory counted, so it has no room in any memory.
    product_kb_ = 1000;
    pocket_->product = eProductRidgeway;
    pocket_->card_folder = TStringNomFitx();
    utils_->m_devices[0].selected = false;
    // Ticking puts it in the no-room list and makes its check box red italic; unticking must take
    // it out again.
    win_->OnCheckBoxDevicesClick(0, true);
    EXPECT_EQ(win_->NoRoom().size(), 1u);
    EXPECT_TRUE(S().checks[0].red_italic);
    win_->OnCheckBoxDevicesClick(0, false);
    EXPECT_TRUE(win_->NoRoom().empty());
}
