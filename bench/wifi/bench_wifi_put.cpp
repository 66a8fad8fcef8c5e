// Uploads one local file to the WiFi device's FTP server with the program's connection, as an
// installation onto the phone does. Used by bench_wifi.py.
//
//   bench_wifi_put HOST PORT PASSWORD LOCAL REMOTE
//
// Exit status 0 on success; the error text goes to stderr.
#include "devices/ITVSesionFTP.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT PASSWORD LOCAL REMOTE\n", argv[0]);
        return 2;
    }
    TITVSesionFTP s;
    TStringErr_i err;
    if (!s.Init(nullptr, argv[1], "Orvane", argv[3], err, false, atoi(argv[2]))) {
        fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    bool ok = s.Envia_Archivo(argv[4], argv[5], err);
    if (!ok) fprintf(stderr, "%s\n", err.c_str());
    s.Close();
    return ok ? 0 : 1;
}
