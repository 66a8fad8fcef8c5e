/*
 * Keeps one process-wide listener behind a non-recursive mutex. Reports call it while holding that
 * mutex, so a listener must not report or replace the listener itself.
 */
#include "foundation/InstallSteps.h"

#include <mutex>

namespace {
std::mutex& Lock() {
    static std::mutex m;
    return m;
}
TInstallStepListener& Listener() {
    static TInstallStepListener l;
    return l;
}
} // namespace

void SetInstallStepListener(TInstallStepListener listener) {
    std::lock_guard<std::mutex> g(Lock());
    Listener() = std::move(listener);
}

void ReportInstallStep(EInstallStep step, const CDString& file, const CDString& device, bool ok) {
    std::lock_guard<std::mutex> g(Lock());
    if (Listener()) Listener()(step, DString(file), DString(device), ok);
}
