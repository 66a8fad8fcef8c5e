// A device volume that lies about what it stores, for tests: the simulator's FUSE volume
// (tools/lying-volume, python3-fusepy) mounted at a path inside this process's private mount
// namespace and served by a child process. It starts honest; Lie() sets its switches ("wrap=4M
// size=64M", "flip=OFFSET", "drop_after=BYTES", "off"; see tools/README.md) at any time.
//
//   dltest::LyingVolume vol(dir.Path("card"), dir.Path("lying"));   // work folder must exist
//   if (!vol.skip().empty()) GTEST_SKIP() << vol.skip();            // no root, FUSE or fusepy
//   ASSERT_TRUE(vol.ok()) << vol.error();
//   ... write the honest files ...; vol.Lie("flip=0");
//
// Like TmpfsVolume: create it before the test starts threads. The destructor unmounts and reaps
// the child; the child also ends by itself when this process does.
#pragma once

#include <string>
#include <sys/types.h>

namespace dltest {

class LyingVolume {
public:
    // Mounts at path (created when missing); work holds the hidden folder, control file and log.
    LyingVolume(const std::string& path, const std::string& work);
    ~LyingVolume();
    LyingVolume(const LyingVolume&) = delete;
    LyingVolume& operator=(const LyingVolume&) = delete;

    // Replaces the switches (the control file, in one step).
    bool Lie(const std::string& switches) const;
    bool ok() const { return skip_.empty() && error_.empty(); }
    // Why the volume cannot be had here (not root, no /dev/fuse, no python3-fusepy), or empty.
    const std::string& skip() const { return skip_; }
    const std::string& error() const { return error_; }
    // The mount point, resolved, without a final '/'.
    const std::string& path() const { return path_; }

private:
    std::string control_, path_, skip_, error_;
    pid_t child_ = -1;
};

} // namespace dltest
