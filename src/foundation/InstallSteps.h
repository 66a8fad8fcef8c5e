// The steps of an installation as they happen (a download starts, an archive is unpacked, a file
// is copied onto a device, a copy was verified), for whoever follows them in words: the terminal
// mode prints one line per step. Nobody listens by default.
//
// Threads: any thread reports; the listener is called on the reporting thread (the installation
// worker) and must not wait for the main thread. SetInstallStepListener may be called at any time.
#pragma once

#include "foundation/DString.h"

#include <functional>

enum class EInstallStep { kDownload, kUnpack, kCopy, kVerify };

// file: the file's name; device: the target's name (empty for download and unpack); ok: the
// outcome (a verification; true for the others).
using TInstallStepListener =
    std::function<void(EInstallStep step, const DString& file, const DString& device, bool ok)>;

// Replaces the listener (null: none).
void SetInstallStepListener(TInstallStepListener listener);
void ReportInstallStep(EInstallStep step, const CDString& file, const CDString& device = CDString(),
                       bool ok = true);
