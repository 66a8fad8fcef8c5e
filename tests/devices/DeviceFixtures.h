// Shared pieces of the device tests: the volume builder (tools/make-devices), a common log the
// test can read, and a volumes root of the test's own.
#pragma once

#include <gtest/gtest.h>

#include "foundation/NomFitx.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "platform/Volumes.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace devtest {

inline TStringNomFitx N(const std::string& s) {
    return TStringNomFitx(s.c_str());
}

inline bool Has(const CDString& text, const std::string& part) {
    return std::string(text.c_str()).find(part) != std::string::npos;
}

// Runs tools/make-devices --root root [--home home] with the given arguments.
inline bool MakeDevices(const std::string& root, const std::vector<std::string>& args,
                        const std::string& home = std::string()) {
    std::string cmd =
        std::string("/usr/bin/python3 '") + DL_SOURCE_DIR + "/tools/make-devices' --root '" + root + "'";
    if (!home.empty()) cmd += " --home '" + home + "'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    cmd += " >/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// A test folder whose "volumes" subfolder is the volumes root (as `VolumesRoot=`), a common log of
// its own and a clean last-error record.
class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TStringNomFitx::Libera_Registro();
        ASSERT_TRUE(dir_.Mkdir("volumes"));
        Linux_SetVolumesRootOverride(dir_.Path("volumes").c_str());
        log_ = std::make_unique<TRegistra>(dir_.Path("test.log").c_str());
        log_->Init();
        SetRegistraComun(log_.get());
        ResetErrorFlags();
    }
    void TearDown() override {
        SetRegistraComun(&RegistraGPS);
        Linux_ClearVolumesRootOverride();
        TStringNomFitx::Libera_Registro();
    }
    std::string Vol(const std::string& rel = std::string()) const { return dir_.Path("volumes/" + rel); }
    std::string Log() const { return dltest::ReadWholeFile(dir_.Path("test.log")); }

    dltest::TempDir dir_;
    std::unique_ptr<TRegistra> log_;
};

} // namespace devtest
