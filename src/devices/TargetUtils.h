// Widget-free bodies of the install-target checks: the device rows shown to the user, the install
// targets of the selected elements, destination folder checks, free space and size texts.
// TManagerUtils_base's members forward here. Any thread; no state of their own except the
// registered session object used for error records.
#pragma once

#include "devices/InstallDevice.h"
#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"
#include "foundation/Vectors.h"
#include "protocol/Product.h"

#include <cstdint>
#include <functional>

class TManagerComm;
class TStorageElementBase;

class TTargetUtils {
public:
    // Checks, and creates when missing, a destination folder (path's folder when isFile), with the
    // designed retries and codes (7313401 volume missing, 73126 WiFi device lost, 7310301 cannot create).
    // A folder that would be reached through a symbolic link or ".." below its volume (or registered
    // desktop folder, Confina.h) is refused at once: the device-data text and 73104.
    static bool CheckFolder(const DString& label, const TStringNomFitx& path, TStringErr& err, bool isFile);
    // Whether err is the device-data text that CheckFolder gives a folder reached through a
    // symbolic link (or "..") on a device: a failure no retry can mend.
    static bool IsDeviceDataError(const CDString& err);
    // Free KB of the volume holding path; on "FTP1:" the device's verdict for wantedKb.
    static bool Disk_Free(const TStringNomFitx& path, int64_t& outKb, int64_t wantedKb);
    // Name of the device being installed to, or "No Linked" without a session object.
    static DString GetCurrentInstallDevice(const TManagerComm* comm);
    // Sizes shown to people: KB in, two decimals, "Kb", "Mb", "Gb", "Tb".
    static DString SizeToString(int64_t kb);

    // The session object whose current device names the device in error records (not owned; may
    // be null). Set by the utilities object when it receives it.
    static void SetCurrentComm(const TManagerComm* comm);
    static const TManagerComm* CurrentComm();

    // Device rows from the scan's elements; false (rows untouched) when an element is not
    // a known device and error_state is false.
    static bool GetDevices(const VectorP<TStorageElementBase>& elements, VectorS<TProduct>& rows,
                           TStringErr& err, bool error_state);
    static void GetPathsDevice(TStorageElementBase* element, DString& out, TStringErr& err);
    static void AddPathList(DString& list, const CDString& more);
    // The row with exactly this name exists and is selected.
    static bool IsDeviceSelected(const VectorS<TProduct>& rows, const CDString& name);
    // The row of this element exists and is selected (rows are matched by element, not by name:
    // two devices of one model share a name).
    static bool IsElementSelected(const VectorS<TProduct>& rows, const void* element);

    // What still has to be downloaded, in KB (the installation provides it; none: 0).
    using TCheckDownloadFn = std::function<int64_t()>;
    // Targets of the selected elements; on success they replace targets and download_kb is the
    // download total. False when a target lacks a needed path: targets are then emptied, so that
    // the targets of an earlier choice never outlive it.
    static bool GetDevicesToInstall(const VectorP<TStorageElementBase>& elements,
                                    const VectorS<TProduct>& rows, VectorS<TInstallDevice>& targets,
                                    int64_t& download_kb, TStringErr& err,
                                    const TCheckDownloadFn& check_download = nullptr);
    static bool CheckInst(const TInstallDevice& target, DString& message);

    // Bytes the selected products need on target index f (the installation provides it; none: 0).
    using TSizeRequiredFn = std::function<int64_t(int f)>;
    static int64_t GetInstallationSizeDeviceKb(const TSizeRequiredFn& bytes, int f);
    // Required size (10 % margin) and has-space of every target.
    static void CheckInstallationSize(VectorS<TInstallDevice>& targets, const TSizeRequiredFn& bytes);

    // "TManagerUtils_base::ShowSizeTrace() . label ---> Size B=... . Size KB=..." from unit on
    // (1 bytes, 2 KB, 3 MB, 4 GB, 5 TB); the line, also logged.
    static DString ShowSizeTrace(const CDString& label, double value, int unit);
    static void TrazaDevices(const VectorS<TProduct>& rows);
};
