// artbuilder: draws the editor's images and writes its fonts.
//   artbuilder --out FOLDER [--condensed-font FILE]
//   artbuilder --sheet FILE.png [--condensed-font FILE]
#include "tools/artbuilder/ArtCatalogue.h"
#include "tools/artbuilder/ArtWriter.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// The build runs this program; Qt's platform plug-ins keep a few allocations
// until process exit, which are not ours to free and must not fail the build.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libQt5Gui.so\n"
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

namespace {

int usage()
{
    std::fprintf(stderr, "usage: artbuilder --out FOLDER [--condensed-font FILE]\n"
                         "       artbuilder --sheet FILE.png [--condensed-font FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    QString out;
    QString sheet;
    QString condensedFont;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (i + 1 >= arguments.size())
            return usage();
        if (argument == QLatin1String("--out"))
            out = arguments.at(++i);
        else if (argument == QLatin1String("--sheet"))
            sheet = arguments.at(++i);
        else if (argument == QLatin1String("--condensed-font"))
            condensedFont = arguments.at(++i);
        else
            return usage();
    }
    if (out.isEmpty() == sheet.isEmpty())
        return usage();
    if (!condensedFont.isEmpty() && !artbuilder::setCondensedFontFile(condensedFont)) {
        std::fprintf(stderr, "artbuilder: cannot read the font %s\n", qPrintable(condensedFont));
        return 1;
    }
    QString error;
    const bool written = out.isEmpty() ? artbuilder::writeContactSheet(sheet, &error)
                                       : artbuilder::writeArt(out, condensedFont, &error);
    if (!written) {
        std::fprintf(stderr, "artbuilder: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
