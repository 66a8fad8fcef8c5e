// Prints where scripts click in the devices window (panel coordinates), from the layout header
// the window itself is placed with: `c++ -std=c++17 -Isrc scripts/layout-points.cpp`. Used by
// scripts/demo; the output is shell assignments.
#include "window/DevicesLayout.h"

#include <cstdio>

int main() {
    using namespace DevicesLayout;
    const TPoint row = DeviceRowClick(0);
    const TPoint next = NextClick(kPanelWidth);
    const TPoint yes = QuestionOkClick(kPanelWidth);
    std::printf("POS_ROW0='%d %d'\nPOS_NEXT='%d %d'\nPOS_YES='%d %d'\n", row.x, row.y, next.x, next.y, yes.x,
                yes.y);
    return 0;
}
