/*
 * Turns the product word of an identity file into an EProduct kind and gives each kind its two
 * names, all from one constant table. Name lookups search the table; kind lookups index it
 * directly. SetProductId stores one current kind, and the argument-less getters read that kind.
 */
#include "devices/Products.h"

#include <mutex>

namespace {

struct TProductEntry {
    const char* name;
    const char* friendly;
};

// Entry i describes kind i, so the rows must stay in the enum's order. Both iPhone (11) and iOS
// (34) show the friendly name "Orvane_iPhone".
const TProductEntry kProducts[eProductCount] = {
    {"None", "Device Error"},
    {"Ridgeway", "Orvane_Ridgeway"},
    {"Stride", "Orvane_Stride"},
    {"StridePlus", "Orvane_StridePlus"},
    {"Stride2", "Orvane_Stride2"},
    {"Stride2Plus", "Orvane_Stride2Plus"},
    {"Fjord", "Orvane_Fjord"},
    {"Summit", "Orvane_Summit"},
    {"Pulse", "Orvane_Pulse"},
    {"PulsePlus", "Orvane_PulsePlus"},
    {"Android", "Orvane_Android"},
    {"iPhone", "Orvane_iPhone"},
    {"iPad", "Orvane_iPad"},
    {"orvane-spoke-2017", "Spoke"},
    {"orvane-ridgeway-2017", "Ridgeway"},
    {"orvane-zenith-2017", "Zenith"},
    {"orvane-ramble-2017", "Ramble"},
    {"orvane-spoke-2018", "Spoke2"},
    {"orvane-ridgeway-2018", "Ridgeway2"},
    {"orvane-zenith-2018", "Zenith2"},
    {"orvane-ramble-2018", "Ramble2"},
    {"os-spoke-2017", "Spoke OS"},
    {"os-ridgeway-2017", "Ridgeway OS"},
    {"os-zenith-2017", "Zenith OS"},
    {"os-ramble-2017", "Ramble OS"},
    {"os-spoke-2018", "Spoke2 OS"},
    {"os-ridgeway-2018", "Ridgeway2 OS"},
    {"os-zenith-2018", "Zenith2 OS"},
    {"os-ramble-2018", "Ramble2 OS"},
    {"orvane-peakline-2018", "Traverse"},
    {"Windows", "Orvane_Windows"},
    {"Linux", "Orvane_Linux"},
    {"Quillmap MEADOW", "Meadow Win"},
    {"Quillmap WX", "Meadow Mac"},
    {"iOS", "Orvane_iPhone"},
    {"Quillmap CIRRUS", "Cirrus Win"},
};

std::once_flag g_once;
EProduct g_current = eProductNone;

} // namespace

void CreateProductList() {
    // The table is constant data; the call keeps the designed entry point.
    std::call_once(g_once, [] {});
}

EProduct GetProduct(const CDString& name) {
    CreateProductList();
    // The loop returns the first row whose name matches, so "Stride2" gives 4. A word with no
    // matching row gives eProductNone.
    for (int i = 0; i < eProductCount; ++i)
        if (name == kProducts[i].name) return static_cast<EProduct>(i);
    return eProductNone;
}

DString GetProductName(int kind) {
    // The bounds check keeps the index inside the table, so -1 or 36 gives an empty string.
    if (kind < 0 || kind >= eProductCount) return DString();
    return kProducts[kind].name;
}

DString GetProductFriendlyName(int kind) {
    if (kind < 0 || kind >= eProductCount) return DString();
    return kProducts[kind].friendly;
}

void SetProductId(const CDString& name) {
    // An unknown word also resets the current kind to eProductNone.
    g_current = GetProduct(name);
}

EProduct GetProduct() {
    return g_current;
}

DString GetProductName() {
    return GetProductName(g_current);
}

DString GetProductFriendlyName() {
    return GetProductFriendlyName(g_current);
}

bool IsOSProduct(int kind) {
    // Kinds 21 to 28 are the eight "os-" rows of the table.
    return kind >= 21 && kind <= 28;
}

bool IsMeadowCirrusProduct(const CDString& p) {
    // Several spellings are accepted here. "Quillmap WX" counts as well, although its kind is
    // Meadow Mac.
    for (const char* w : {"Quillmap MEADOW", "Quillmap CIRRUS", "Quillmap Meadow", "Quillmap Cirrus",
                          "Meadow", "Cirrus", "Quillmap WX"})
        if (p == w) return true;
    return false;
}
