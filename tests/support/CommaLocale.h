#pragma once
// Selects a comma-decimal locale for tests that check numbers are written
// and read the same whatever the process locale; the caller restores its own.
#include <clocale>
#include <cstdio>
#include <cstring>

inline bool selectCommaLocale()
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            char probe[16];
            std::snprintf(probe, sizeof probe, "%.1f", 0.5);
            if (std::strcmp(probe, "0,5") == 0)
                return true;
        }
    }
    return false;
}
