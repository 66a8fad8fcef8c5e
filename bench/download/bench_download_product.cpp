// Brings in one product of N generated files with the download manager, as an installation does
// (resume, tries, integrity check with the given MD5s). Used by bench_download.py.
//
//   bench_download_product BASE_URL FOLDER SIZE SEED0 MD5_1 ... MD5_N
//
// Link i is BASE_URL/gen/(SEED0 + i)/SIZE/f<i>.bin with Size and Md5; integrity level 0.
// Exit status 0 on success; the error text goes to stderr.
#include "files/Integrity.h"
#include "foundation/StringErr.h"
#include "platform/HttpTransfer.h"
#include "transfer/ManagerComm.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    Http_GlobalInit();
    if (argc < 6) {
        fprintf(stderr, "usage: %s BASE_URL FOLDER SIZE SEED0 MD5...\n", argv[0]);
        return 2;
    }
    integrity_type = 0;
    const std::string base = argv[1];
    const long long size = atoll(argv[3]);
    const int seed0 = atoi(argv[4]);
    TManagerComm comm(argv[2], [](const TStringNomFitx&) { return true; });
    comm.report_fn = [](const DString&, const std::vector<TReportField>&) {};
    TProduct product;
    product.id = 1;
    for (int i = 5; i < argc; ++i) {
        const int n = i - 5;
        TProductLink link;
        const std::string file = "f" + std::to_string(n) + ".bin";
        link.url = (base + "/gen/" + std::to_string(seed0 + n) + "/" + std::to_string(size) + "/" + file).c_str();
        link.installPath = "/documents/Maps/";
        link.name = file.c_str();
        link.fileName = file.c_str();
        link.size = size;
        link.md5 = argv[i];
        product.links.Anyade(link);
    }
    TStringErr_i err;
    const bool ok = comm.DownloadFiles(product, err, nullptr);
    if (!ok) fprintf(stderr, "%s\n", err.c_str());
    return ok ? 0 : 1;
}
