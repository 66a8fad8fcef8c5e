// The table of the maker's device and desktop products (EProduct): the product word of an
// identity file turns into a kind, and each kind has a friendly name shown for its elements.
//
// Threads: the table is built once (first use, thread-safe) and only read afterwards. The
// process-wide current kind (SetProductId and the argument-less getters) belongs to the main
// thread.
#pragma once

#include "foundation/DString.h"

enum EProduct : int {
    eProductNone = 0,
    eProductRidgeway = 1,
    eProductStride = 2,
    eProductStridePlus = 3,
    eProductStride2 = 4,
    eProductStride2Plus = 5,
    eProductFjord = 6,
    eProductSummit = 7,
    eProductPulse = 8,
    eProductPulsePlus = 9,
    eProductAndroid = 10,
    eProductiPhone = 11,
    eProductiPad = 12,
    eProductSpoke2017 = 13,
    eProductRidgeway2017 = 14,
    eProductZenith2017 = 15,
    eProductRamble2017 = 16,
    eProductSpoke2018 = 17,
    eProductRidgeway2018 = 18,
    eProductZenith2018 = 19,
    eProductRamble2018 = 20,
    eProductOsSpoke2017 = 21,
    eProductOsRidgeway2017 = 22,
    eProductOsZenith2017 = 23,
    eProductOsRamble2017 = 24,
    eProductOsSpoke2018 = 25,
    eProductOsRidgeway2018 = 26,
    eProductOsZenith2018 = 27,
    eProductOsRamble2018 = 28,
    eProductPeakline2018 = 29,
    eProductWindows = 30,
    eProductLinux = 31,
    eProductMeadowWin = 32,
    eProductMeadowMac = 33,
    eProductiOS = 34,
    eProductCirrusWin = 35,
    eProductCount = 36,
};

// Builds the table (idempotent; every lookup calls it).
void CreateProductList();
// The kind whose name equals name exactly; eProductNone when none.
EProduct GetProduct(const CDString& name);
// The two names of a kind; empty for a kind outside the table.
DString GetProductName(int kind);
DString GetProductFriendlyName(int kind);
// The process-wide current kind, set from a product word.
void SetProductId(const CDString& name);
EProduct GetProduct();
DString GetProductName();
DString GetProductFriendlyName();

// Kinds 21 to 28.
bool IsOSProduct(int kind);
// The product words of the desktop applications (exact, case-sensitive).
bool IsMeadowCirrusProduct(const CDString& product);
