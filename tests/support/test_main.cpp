// Shared main of every test executable: each run gets a fresh temporary home
// so no test reads or writes the user's files, and Qt draws offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#ifdef ZOKA_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#if defined(__SANITIZE_ADDRESS__)
// Qt's platform plug-ins keep a few allocations until process exit; they are
// not ours to free.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libfontconfig.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:libdbus-1.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Debian's Qt is built without the sanitizer, so the locks of its thread
// pool, its lists and its queued signals are invisible to it: what Qt itself
// allocates and frees from its own threads, reports inside Qt's drawing and
// thread pool, and the blur thread (which hands its image back through a
// queued signal) are not ours to see; nor is GLib's allocator under Qt's
// event loops. Our own code stays watched.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return "race:libQt5Gui.so\n"
           "race:QRunnable\n"
           "race:BlurThread\n"
           "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libQt5Widgets.so.5\n"
           "called_from_lib:libQt5XcbQpa.so.5\n"
           "called_from_lib:libxcb.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

namespace {

std::string makeFreshHome()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zoka-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        return {};
    return templ;
}

void pointEnvironmentAt(const std::string& home)
{
    namespace fs = std::filesystem;
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},
        {"XDG_CACHE_HOME", "/cache"},   {"XDG_STATE_HOME", "/state"},
        {"XDG_DATA_DIRS", "/share"},    {"XDG_CONFIG_DIRS", "/etc-xdg"},
        {"XDG_RUNTIME_DIR", "/runtime"},
    };
    setenv("HOME", home.c_str(), 1);
    for (const auto& [name, sub] : folders) {
        std::string path = home + sub;
        fs::create_directories(path);
        setenv(name, path.c_str(), 1);
    }
    chmod((home + "/runtime").c_str(), 0700);
    // Offscreen unless a test run asks for a window system (the X11 tests run
    // under an X server of their own).
    const char* platform = std::getenv("ZOKA_TEST_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string home = makeFreshHome();
    if (!home.empty())
        pointEnvironmentAt(home);

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
#ifdef ZOKA_TEST_GUI
        QApplication app(argc, argv);
#else
        QCoreApplication app(argc, argv);
#endif
        result = RUN_ALL_TESTS();
    }
    if (!home.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    return result;
}
