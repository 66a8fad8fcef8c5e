// Prints the MD5 of one file as the program computes it (TFitxUtils::FileMd5), for
// bench/integrity/run_bench.py.
//
//   bench_integrity_md5 FILE
//
// Output: the 32 hex digits and the name, as md5sum prints them (lower case); on stderr the peak
// resident memory of this program image ("VmHWM: N kB" from /proc/self/status, which, unlike
// the rusage of the child, does not count the forked parent's pages before the exec). Exit
// status 0 on success.
#include "files/FitxUtils.h"
#include "foundation/StringErr.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void PrintPeakRss() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) std::fputs(line, stderr);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    DString md5;
    TStringErr_i err;
    if (!TFitxUtils::FileMd5(argv[1], md5, &err)) {
        std::fprintf(stderr, "failed: %s\n", err.c_str());
        return 1;
    }
    std::string s = md5.c_str();
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::printf("%s  %s\n", s.c_str(), argv[1]);
    PrintPeakRss();
    return 0;
}
