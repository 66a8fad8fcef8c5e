// Copies one file onto a volume as the installer does (TInstallCopy::CopyBlock: space check, copy
// through a temporary unless --no-temp, sync), for bench/integrity/run_bench.py.
//
//   bench_integrity_copy [--no-temp] SOURCE DESTINATION
//
// Prints the peak resident memory of this program image on stderr ("VmHWM: N kB"). Exit status 0
// on success.
#include "foundation/Monitor.h"
#include "foundation/StringErr.h"
#include "install/InstallCopy.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool temp = !(argc > 1 && std::strcmp(argv[1], "--no-temp") == 0);
    int first = temp ? 1 : 2;
    if (argc != first + 2) {
        std::fprintf(stderr, "usage: %s [--no-temp] SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    TMonitorProc monitor;
    TStringErr_i err;
    if (!TInstallCopy::CopyBlock(nullptr, argv[first], argv[first + 1], err, true, &monitor, temp)) {
        std::fprintf(stderr, "failed: %s\n", err.c_str());
        return 1;
    }
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) std::fputs(line, stderr);
        std::fclose(f);
    }
    return 0;
}
