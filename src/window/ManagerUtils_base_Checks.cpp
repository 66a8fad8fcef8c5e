// TManagerUtils_base's checks, forwarded to the layers that hold them.
#include "files/Integrity.h"
#include "install/InstallCopy.h"
#include "window/ManagerUtils_base.h"

// Forwards to TIntegrityChecks with the same arguments and returns that layer's answer unchanged.
bool TManagerUtils_base::Check_IntegrityFile(const TStringNomFitx& name, int64_t expected_size,
                                             const CDString& expected_md5, int level) {
    return TIntegrityChecks::Check_IntegrityFile(name, expected_size, expected_md5, level);
}

// Forwards to TIntegrityChecks; out receives whatever that layer writes.
bool TManagerUtils_base::Check_FileMD5(const TStringNomFitx& name, const CDString& expected, DString& out) {
    return TIntegrityChecks::Check_FileMD5(name, expected, out);
}

// Forwards to TInstallCopy; with_temporary and label are filled by that layer.
bool TManagerUtils_base::IsSpaceForFile(const TStringNomFitx& source, const TStringNomFitx& destination,
                                        bool& with_temporary, DString& label) {
    return TInstallCopy::IsSpaceForFile(source, destination, with_temporary, label);
}
