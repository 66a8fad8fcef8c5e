// Stand-in for the download manager: the files are expected in the download folder already.
#include "files/PackedFiles.h"
#include "foundation/Monitor.h"
#include "transfer/IntegrityFile.h"
#include "transfer/ManagerComm.h"

bool TManagerComm::DownloadFiles(TProduct& product, TStringErr& err, TMonitorProc* monitor) {
    return true;
}

bool TManagerComm::UnCompressFile(const DString& installPath, const TStringNomFitx& archive,
                                  const TIntegrityFile& integrity, TStringErr& err, TMonitorProc* monitor,
                                  const TProductLink* link) {
    TStringNomFitx folder = archive.Obten_Carpeta();
    DString rt;
    if (IsRtMap(TStringNomFitx(installPath), rt)) folder << rt;
    folder.Set_Final_Slash();
    if (!CleanFicherosLista(archive, folder, err)) return false;
    DString text;
    const bool ok = Desen_Packed_Monitor(archive, folder, text, monitor, nullptr);
    if (!ok) err = text;
    return ok;
}

bool TManagerComm::CleanFicherosLista(const TStringNomFitx& archive, const TStringNomFitx& folder,
                                      TStringErr& err) {
    VectorS<DString> names;
    return GetListaPacked(archive, names);
}
