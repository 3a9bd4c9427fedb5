#pragma once
// Finds a product's folder below the system's special folders: the first
// candidate where the folder already exists, else the first one that may be
// used (with `create`, only below a special folder the user can write).
#include <QString>

enum class SpecialFolderKind {
    Maker = 0,                   // program and shared data folders / maker
    MakerDocuments = 1,          // documents folders / maker
    Product = 2,                 // program and shared data folders / maker / product
    ProductDocuments = 3,        // documents folders / maker / product
    ProductSubFolderCommon = 4,  // shared data folder / maker / product / sub-folder
    ProductSubFolderLocal = 5,   // the user's own data folder / maker / product / sub-folder
    ProductSubFolderProgram = 6, // program folders / maker / product / sub-folder
};

// Joins two path parts with '/'; an empty part gives the other.
QString joinPath(const QString& first, const QString& second);

// The composed folder, '/'-separated; empty when nothing fits.
QString findSpecialFolder(SpecialFolderKind kind, const QString& makerFolder, const QString& productName,
                          const QString& subFolder, bool create);
