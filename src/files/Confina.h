// Confinement of what the program writes on a device: a path on a removable volume (under the
// volumes root or a removable-media root) or inside a registered root must resolve inside that
// volume or root. The root itself may be a symbolic link (the program's own link to a mount point,
// or a folder the user chose) and is followed; no component after it may be a symbolic link, and
// no component may be "..". Paths elsewhere (the download folder, the application's own folders)
// are not confined.
//
// The file layer checks every local creation, open for writing, commit of a ".$$$" temporary,
// rename and delete with Confina_Ruta at the moment of use. The registered roots and the read-only
// switch are process-wide and guarded by a lock: any thread may check.
#pragma once

#include "foundation/DString.h"
#include "foundation/Vectors.h"

// How the last component of a checked path is treated.
enum class EFinalRuta {
    Seguido,   // opened or created through its name: a link there is refused
    Reemplazado // renamed over or unlinked: the name itself is replaced, never what a link names
};

// True when writing to path stays inside its volume or root (or path is not confined). why, when
// given, receives the reason of a refusal.
bool Confina_Ruta(const char* path, EFinalRuta final, DString* why = nullptr);

// The confinement root that holds path ("" when none): volumes_root/NAME, media_root/NAME or the
// longest registered root.
DString Confina_Raiz(const char* path);

// Replaces the registered roots (desktop application folders, set when install targets are built).
void Confina_Fija_Raices(const VectorS<DString>& roots);
void Confina_Anyade_Raiz(const char* root);
void Confina_Libera_Raices();

// While set, every write under the volumes root and the removable-media roots is refused: a listing
// of devices reads and never writes.
void Confina_Volumenes_Solo_Lectura(bool on);
bool Confina_Volumenes_Solo_Lectura();
