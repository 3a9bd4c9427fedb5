#pragma once
// Shared pieces of the product tests: a writer of stored ZIP archives, the
// test content archive (mounted once per process as "$Zoka", since mounts
// live as long as the process), and instrument file texts.
#include <QByteArray>
#include <QString>

class QWidget;

#include <utility>
#include <vector>

namespace producttest {

// Stored (uncompressed) entries in the order given.
QByteArray makeStoredZip(const std::vector<std::pair<QString, QByteArray>>& entries);

// The folder holding the test "Zoka.big" (ends with '/'), written on first
// use under the program-files folder, where the product looks by default.
QString contentLocation();
// Mounts the test archive as "$Zoka"; true when it is mounted.
bool mountTestContent();

// An instrument file: header, the 81 values, then the data lines as given.
QByteArray instrumentFile(const char* header, const std::vector<float>& values,
                          const std::vector<QByteArray>& dataLines);
// A data line of the file format: each byte and a blank.
QByteArray byteLine(const QByteArray& bytes);
// The 81 values of a test instrument: value k (line k) is base + k / 1000.
std::vector<float> instrumentValues(float base);
// A text item as stored: UTF-8 plus the terminating zero.
QByteArray textItem(const char* text);
// The one-point curve of value v (native byte order).
QByteArray onePointCurve(float value);

// A left click at the middle of `widget`, its events delivered.
void clickCentre(QWidget* widget);

} // namespace producttest
