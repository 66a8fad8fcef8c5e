// The installation run of the utilities object and its preparation (download and space totals).
#include "window/ManagerUtils_base.h"

#include "files/FitxUtils.h"
#include "files/PackedFiles.h"
#include "foundation/Registra.h"
#include "install/InstallProduct.h"
#include "transfer/IntegrityFile.h"

// A set check_download_fn answers first, and without a communication object the total is 0.
// Otherwise CheckDownloadFilesTemp reduces the byte total from the devices check, which is then
// turned into KB. For example 3,145,728 bytes give 3072, and zero or negative totals give 0.
int64_t TManagerUtils_base::CheckDownloadFiles() {
    if (check_download_fn) return check_download_fn();
    TManagerComm* comm = ManagerComm();
    if (!comm) return 0;
    int64_t total = 0;
    comm->CheckDownloadFilesDevices(m_installdevices, sesion.products, total);
    CheckDownloadFilesTemp(total);
    return total > 0 ? total / 1024 : 0;
}

int64_t TManagerUtils_base::InstallSizeRequiredBytes(int f) {
    // install_size_fn answers first; a missing comm or an f outside 0..Count()-1 gives 0 instead
    // of indexing.
    if (install_size_fn) return install_size_fn(f);
    TManagerComm* comm = ManagerComm();
    if (!comm || f < 0 || f >= m_installdevices.Count()) return 0;
    return comm->InstallSizeRequiredBytes(m_installdevices[f], sesion.products);
}

void TManagerUtils_base::CheckDownloadFilesTemp(int64_t& total) {
    TManagerComm* comm = ManagerComm();
    if (!comm) return;
    for (int p = 0; p < sesion.products.Count(); p++) {
        TProduct& product = sesion.products[p];
        // Every product is marked selected here, whatever its links.
        product.selected = true;
        const TStringNomFitx product_path = comm->GetProductPath(product);
        for (int l = 0; l < product.links.Count(); l++) {
            TProductLink& link = product.links[l];
            // has_optional is set for any optional link, even one found staged below.
            if (link.optional) comm->has_optional = true;
            if (!link.download) continue;
            const TIntegrityFile integrity(link);
            TStringNomFitx local = AddRtMap(product_path, link.installPath);
            local.Set_Final_Slash();
            local += link.fileName;
            bool staged;
            // Packed files are checked against the zip repository and the staging folder. Other
            // files go through Verifica_Archivo at the local path: product path, then install
            // path, then file name.
            if (Es_Extension_Packed(local)) {
                staged = comm->CheckPackedFilesInstalled(comm->RepositoryZips(link), integrity,
                                                         comm->StagingFolder(product, link), link, false);
            } else {
                staged = TManagerComm::Verifica_Archivo(local, integrity);
            }
            // A staged link needs no download; only optional links are taken off total, by their
            // size.
            if (staged) {
                link.download = false;
                if (link.optional) total -= link.size;
            }
        }
    }
}

bool TManagerUtils_base::DoInstallProducts(TStringErr& err, TMonitorProc* monitor) {
    // install_fn replaces the whole body.
    if (install_fn) return install_fn(*this, err, monitor);
    TManagerComm* comm = ManagerComm();
    CustomRegistraComun("   TManagerUtils_base::DoInstallProducts . Before CheckInstallationSize() ");
    CheckInstallationSize();
    CustomRegistraComun("   TManagerUtils_base::DoInstallProducts . After CheckInstallationSize() ");
    bool ok = true;
    for (int p = 0; p < sesion.products.Count(); p++) {
        TProduct& product = sesion.products[p];
        bool r = true;
        // A stop from the comm flag, end_app or the monitor skips the product but leaves r true,
        // so skipped products do not make ok false.
        const bool stop =
            (comm && comm->stop_flag.load()) || end_app.load() || (monitor && monitor->HayStop());
        if (!stop && comm) r = comm->InstallProduct(m_installdevices, product, err, monitor);
        ok = ok && r;
        DString t;
        t << "Fin . Para cada product "
          << ". managerProducts=" << product.name << " . ok=" << r << " . okTotal=" << ok
          << " . strError=" << err;
        CustomRegistraComun(t);
    }
    // The retry pass restarts the run's retry count (read by statistics).
    if (comm && comm->num_retries.load() > 0) num_retries = comm->num_retries.load();
    // On success ResetErrorFlags empties err and the last-error record; on failure err is left as
    // the products wrote it.
    if (ok) ResetErrorFlags(&err);
    DString t;
    t << "Fin . TManagerUtils_base::DoInstallProducts() "
      << "ok=" << ok;
    CustomRegistraComun(t);
    return ok;
}
