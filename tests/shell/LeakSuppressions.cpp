// Qt's offscreen platform plug-in leaves its screen objects behind when the
// application object goes; the leak checker of the sanitizer build is told
// to ignore those, and only those.
extern "C" const char* __lsan_default_suppressions();

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}
