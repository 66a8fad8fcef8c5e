// Installs one product (one zip link) onto the two devices found under a volumes root, as an
// installation does: download with Size and Md5, unpack, copy onto each target, verify the copies.
// Used by run_bench.py inside a private mount namespace whose tmpfs volumes it has built.
//
//   bench_install_product URL SIZE MD5 DLFOLDER VOLROOT [LEVEL]
//
// Every unit found is ticked (desktop applications are not); a unit with a card installs on the card.
// LEVEL is the integrity level ("IntegrityType="), 0 when left out (MD5 checks); the program's default
// is 2 (sizes). Exit status 0 on success; the error text goes to stderr, the common log to
// DLFOLDER/bench.log.
#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "files/Integrity.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "install/InstallCopy.h"
#include "platform/HttpTransfer.h"
#include "platform/Volumes.h"
#include "transfer/ManagerComm.h"
#include "window/ManagerUtils_base.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s URL SIZE MD5 DLFOLDER VOLROOT [LEVEL]\n", argv[0]);
        return 2;
    }
    Http_GlobalInit();
    TInstallCopy::Registra();
    integrity_type = argc == 7 ? atoi(argv[6]) : 0;
    TRegistra log((std::string(argv[4]) + "/bench.log").c_str());
    log.Init();
    SetRegistraComun(&log);
    Linux_SetVolumesRootOverride(argv[5]);
    TListStorageElements list(false);
    if (!list.Scan_Th(nullptr)) {
        fprintf(stderr, "device scan failed\n");
        return 1;
    }
    for (int i = 0; i < list.devices.Numero(); i++)
        if (auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(list.devices[i]))
            if (p->program_folder.Contains("STRIDE")) p->unit_choice = 2;
    TManagerComm comm(argv[4], [](const TStringNomFitx&) { return true; });
    comm.report_fn = [](const DString&, const std::vector<TReportField>&) {};
    TManagerUtils_base utils;
    utils.InitGlobals(&comm);
    TStringErr err;
    if (!utils.GetDevices(list.devices, err)) {
        fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    for (int i = 0; i < utils.m_devices.Numero(); ++i)
        utils.m_devices[i].selected =
            dynamic_cast<const TStorageElementOrvane_Pocket*>(
                static_cast<const TStorageElementBase*>(utils.m_devices[i].element)) != nullptr;
    int64_t kb = 0;
    if (!utils.GetDevicesToInstall(list.devices, kb, err) || utils.m_installdevices.Numero() != 2) {
        fprintf(stderr, "targets: %d %s\n", utils.m_installdevices.Numero(), err.c_str());
        return 1;
    }
    TProduct& product = utils.sesion.products[utils.sesion.products.Anyade(TProduct())];
    product.id = 1;
    product.name = "Bench";
    TProductLink link;
    link.url = argv[1];
    link.fileName = "bench.zip";
    link.name = "bench.zip";
    link.installPath = "/documents/Maps/";
    link.size = atoll(argv[2]);
    link.md5 = argv[3];
    product.links.Anyade(link);
    const bool ok = utils.DoInstallProducts(err, utils.CurrentMonitor());
    if (!ok) fprintf(stderr, "%s\n", err.c_str());
    return ok ? 0 : 1;
}
