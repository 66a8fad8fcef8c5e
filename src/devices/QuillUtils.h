// The maker's utility class of device-side file operations (folder listing from the file layer).
#pragma once

#include "files/FitxUtils.h"
#include "foundation/NomFitx.h"

class TQuillUtils : public TQuillUtils_Files {
public:
    // Deletes the entries of a folder that match the pattern of pattern_path ('folder/speed*.txt'):
    // "*.*" matches every entry (folders only when empty); otherwise the extension must be equal
    // (letter case aside) or "*", and the name must begin with the pattern's text before its first
    // '*' (letter case kept). No recursion. False for a pattern without extension (nothing deleted)
    // or when a delete failed.
    static bool Delete_Files_WildCards(const TStringNomFitx& pattern_path);
};
