// TManagerComm's copy onto install targets, forwarded to the install layer.
#include "transfer/ManagerComm.h"

#include <atomic>

namespace {

// Null until a handler is set; atomic so a handler stored on one thread is seen by CopyBlock on
// another.
std::atomic<TManagerComm::TCopyBlockFn> g_copy_block{nullptr};

} // namespace

void TManagerComm::SetCopyBlockHandler(TCopyBlockFn fn) {
    g_copy_block.store(fn);
}

bool TManagerComm::CopyBlock(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err,
                             bool overwrite, TMonitorProc* monitor, bool with_temporary) {
    TCopyBlockFn fn = g_copy_block.load();
    // Without a handler every copy fails with this message in err.
    if (!fn) {
        err = "No copy to devices in this program";
        return false;
    }
    return fn(this, source, destination, err, overwrite, monitor, with_temporary);
}
