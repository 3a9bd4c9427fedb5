// artbuilder_forms: the second stage of the editor's art, drawn from the
// main page's form once the product's editor library is built.
//   artbuilder_forms --out FOLDER
#include "gui/RenderData.h"
#include "tools/artbuilder/FormArt.h"

#include <QApplication>
#include <QFontDatabase>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Qt's platform plug-ins keep a few allocations until process exit.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Qt draws large images with a thread pool of its own, built without the
// sanitizer: what it reports inside Qt is not ours to see or fix.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return "race:libQt5Gui.so\n"
           "race:libQt5Core.so\n";
}
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3 || arguments.at(1) != QLatin1String("--out")) {
        std::fprintf(stderr, "usage: artbuilder_forms --out FOLDER\n");
        return 2;
    }
    // This program's toolkit is built with the folder it may pre-render into.
    if (RenderData::prerenderRoot().isEmpty()) {
        std::fprintf(stderr, "artbuilder_forms: built without a pre-render folder\n");
        return 1;
    }
    // Text that names no family of its own is set in the face of a package
    // file, not in whatever the machine's font configuration calls default.
    const int plainFont = QFontDatabase::addApplicationFont(QStringLiteral(ZOKA_PLAIN_FONT_FILE));
    const QStringList plainFamilies = QFontDatabase::applicationFontFamilies(plainFont);
    if (plainFamilies.isEmpty()) {
        std::fprintf(stderr, "artbuilder_forms: cannot read the font %s\n", ZOKA_PLAIN_FONT_FILE);
        return 1;
    }
    QFont plain = QApplication::font();
    plain.setFamily(plainFamilies.first());
    QApplication::setFont(plain);
    QString error;
    if (!artbuilder::writeFormArt(arguments.at(2), nullptr, &error)) {
        std::fprintf(stderr, "artbuilder_forms: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
