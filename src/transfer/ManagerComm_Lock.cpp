// The lock check of files about to be written.
#include "files/FitxUtils.h"
#include "foundation/Registra.h"
#include "transfer/ManagerComm.h"

bool TManagerComm::CheckingIsFileLocked(const TStringNomFitx& name, int, TStringErr&) {
    if (TFitxUtils::IsConnectableDevice(name))
        CustomRegistraComun(DString("TManagerComm::CheckingFileBlock() - 1 ") + ". File in FTP device" +
                            ", cannot be checked =" + name);
    return true;
}
