/*
 * Opens a plug-in's editor, plays mouse clicks into it, writes its pixels to a PNG file and, when
 * asked, renders audio with the same instance afterwards. parseEditorOptions fills the options;
 * editorCommand then drives a VST 3 view and vst2EditorCommand a VST 2 editor through the same
 * stages: open, wait, click, grab, close, render. With DISPLAY set the editor sits in a real X11
 * window; without it the editor is opened with no parent, takes no clicks, and hands over its
 * pixels through INoxViewSnapshot. Once the editor has been asked to open, a failure sets the
 * result to 1 and the later stages are skipped, but the closing calls still run.
 */
#include "EditorCommand.h"

#include "HostRunLoop.h"
#include "PluginHost.h"
#include "Vst2Commands.h"
#include "Vst2Host.h"
#include "X11Window.h"
#include "platform/vst3/ViewSnapshot.h"
#include "tools/common/PngFile.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The whole text must be the number: "12px" stops the parser before the end and fails, and an
// empty text fails with an error code.
bool parseInt(const std::string& text, int& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// from_chars also reads "inf" and "nan", so the finite check is what keeps those out of the range
// tests in parseEditorOptions.
bool parseDouble(const char* text, double& value)
{
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Reads "X,Y" or "X,Y,right". For "120,45,right" the commas are at 3 and 6, so Y is the 6 - 3 - 1
// = 2 characters from 4 on, "45". With no second comma, Y is all the rest. Negative positions are
// refused.
bool parseClick(const std::string& text, EditorOptions::Click& click)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    const size_t second = text.find(',', comma + 1);
    const std::string y = text.substr(comma + 1, second == std::string::npos ? std::string::npos : second - comma - 1);
    if (!parseInt(text.substr(0, comma), click.x) || !parseInt(y, click.y) || click.x < 0 || click.y < 0)
        return false;
    click.right = false;
    if (second != std::string::npos) {
        // A second comma must be followed by exactly "right"; "10,20," fails on its empty third
        // field.
        if (text.substr(second + 1) != "right")
            return false;
        click.right = true;
    }
    return true;
}

// The host's frame: resizes its window when the view asks and offers the
// run loop.
class HostFrame : public IPlugFrame
{
public:
    // The window is null when there is no X server; the loop and the window are borrowed and must
    // outlive the frame.
    HostFrame(HostRunLoop& loop, X11Window* window) : m_loop(loop), m_window(window) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        // The pointers go out without an addRef, since the frame counts no references. The run
        // loop is a separate object, so a query for it answers that object and not this one.
        if (IPlugFrame::iid.equals(iid) || FUnknown::iid.equals(iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (Linux::IRunLoop::iid.equals(iid)) {
            *obj = static_cast<Linux::IRunLoop*>(&m_loop);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The frame is a local of editorCommand and lives as long as its scope, whatever the view
    // counts; the view must therefore drop it, through setFrame(nullptr), before that function
    // returns.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult resizeView(IPlugView* view, ViewRect* rect) override
    {
        if (!view || !rect)
            return kInvalidArgument;
        const int width = rect->right - rect->left;
        const int height = rect->bottom - rect->top;
        std::printf("View resized: %d x %d\n", width, height);
        // The window takes its new size before the view is told through onSize. Without a window
        // only the view is told, and its answer is the result either way.
        if (m_window)
            m_window->resize(width, height);
        return view->onSize(rect);
    }

private:
    HostRunLoop& m_loop;
    X11Window* m_window;
};

// Index and value of the effVendorSpecific request by which vst2EditorCommand asks for the
// snapshot interface; the plug-in must test for the same two numbers.
constexpr VstInt32 kVendorStCA = 0x73744341;     // 'stCA'
constexpr VstIntPtr kVendorSnapshot = 0x536E6170; // 'Snap'

// The size is asked first, because the caller of copySnapshot supplies the buffer: one 32-bit
// value per pixel, w * h of them. Width and height stay untouched when the size is refused, so
// they mean something only when the answer is true.
bool snapshotFrom(INoxViewSnapshot* snapshot, int& width, int& height, std::vector<std::uint32_t>& pixels)
{
    int32 w = 0, h = 0;
    bool ok = snapshot->getSnapshotSize(&w, &h) == kResultOk && w > 0 && h > 0;
    if (ok) {
        pixels.assign(size_t(w) * size_t(h), 0);
        ok = snapshot->copySnapshot(pixels.data(), w, h) == kResultOk;
        width = w;
        height = h;
    }
    return ok;
}

bool snapshotOf(IPlugView* view, int& width, int& height, std::vector<std::uint32_t>& pixels)
{
    void* obj = nullptr;
    if (view->queryInterface(INoxViewSnapshot::iid.bytes, &obj) != kResultOk || !obj)
        return false;
    // A successful queryInterface hands over a reference, which the release below gives back once
    // the pixels are copied.
    auto* snapshot = static_cast<INoxViewSnapshot*>(obj);
    const bool ok = snapshotFrom(snapshot, width, height, pixels);
    snapshot->release();
    return ok;
}

} // namespace

// Reads key and value pairs from the fourth argument on; a key with no value after it fails. On
// false the options may be partly filled.
bool parseEditorOptions(int argc, char** argv, EditorOptions& options)
{
    bool sawRenderOption = false;
    for (int i = 3; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        double x = 0.0;
        // The number tests are part of the conditions, so a bad value falls through to the last
        // branch like an unknown key: "--scale 5" fails there. The branch for --wait is empty
        // because parseInt has already stored the value.
        if (key == "--png") {
            options.png = value;
        } else if (key == "--wait" && parseInt(value, options.waitMs) && options.waitMs >= 0 &&
                   options.waitMs <= 600000) {
        } else if (key == "--click") {
            EditorOptions::Click click{};
            if (!parseClick(value, click))
                return false;
            options.clicks.push_back(click);
        } else if (key == "--scale" && parseDouble(value, x) && x >= 0.5 && x <= 4.0) {
            options.scale = x;
        } else if (key == "--render") {
            options.render = true;
            options.renderOptions.out = value;
        } else if (key == "--midi") {
            options.renderOptions.midi = value;
            sawRenderOption = true;
        } else if (key == "--bars" && parseDouble(value, x) && x > 0.0 && x <= 10000.0) {
            options.renderOptions.bars = x;
            sawRenderOption = true;
        } else if (key == "--tempo" && parseDouble(value, x) && x >= 10.0 && x <= 999.0) {
            options.renderOptions.tempo = x;
            sawRenderOption = true;
        } else {
            return false;
        }
    }
    // Checked after the loop so that --midi, --bars and --tempo may come before --render; without
    // --render they are an error.
    return !options.png.empty() && (options.render || !sawRenderOption);
}

int editorCommand(PluginModule& module, const EditorOptions& options)
{
    HostRunLoop loop;
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none.
    const bool withX = display && *display;
    if (!withX && !options.clicks.empty()) {
        std::fprintf(stderr, "plughost: clicks need an X server (DISPLAY is not set)\n");
        return 1;
    }

    // Declared after the loop, so the instance is destroyed first and its context never points at
    // a dead loop.
    PluginInstance instance(module);
    instance.context().runLoop = &loop;
    std::string error;
    if (!instance.create(error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    IPlugView* view = instance.controller()->createView("editor");
    if (!view) {
        std::fprintf(stderr, "plughost: the plug-in has no editor view\n");
        return 1;
    }
    ViewRect rect{};
    view->getSize(&rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    std::printf("View: %d x %d\n", width, height);
    std::fflush(stdout);

    X11Window window;
    HostFrame frame(loop, withX ? &window : nullptr);
    // The view gets its frame before it is attached, as it may ask for the run loop or a new size
    // while attaching.
    view->setFrame(&frame);
    int result = 0;
    // X11 has no windows of zero size, hence the minimum of 1 when the view reports an empty
    // rectangle.
    if (withX) {
        if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
            std::fprintf(stderr, "plughost: the view does not take an X11 window\n");
            result = 1;
        } else if (!window.open(std::max(1, width), std::max(1, height), error)) {
            std::fprintf(stderr, "plughost: %s\n", error.c_str());
            result = 1;
        } else if (view->attached(reinterpret_cast<void*>(std::uintptr_t(window.id())),
                                  kPlatformTypeX11EmbedWindowID) != kResultOk) {
            std::fprintf(stderr, "plughost: the view refused the window\n");
            result = 1;
        }
    } else if (view->attached(nullptr, kPlatformTypeX11EmbedWindowID) != kResultOk) {
        std::fprintf(stderr, "plughost: the view refused to open\n");
        result = 1;
    }

    if (result == 0 && options.scale > 0.0) {
        // As a host on a high-resolution screen does, once the view is attached.
        void* obj = nullptr;
        if (view->queryInterface(IPlugViewContentScaleSupport::iid.bytes, &obj) != kResultOk || !obj) {
            std::fprintf(stderr, "plughost: the view has no content scale\n");
            result = 1;
        } else {
            auto* scaling = static_cast<IPlugViewContentScaleSupport*>(obj);
            if (scaling->setContentScaleFactor(static_cast<float>(options.scale)) != kResultOk) {
                std::fprintf(stderr, "plughost: the view refused the content scale\n");
                result = 1;
            }
            scaling->release();
            // The scale may change the view's size, so it is read again.
            view->getSize(&rect);
            std::printf("Scaled view: %d x %d\n", rect.right - rect.left, rect.bottom - rect.top);
        }
    }

    // Switched on only now, so that edits made while the view opens or scales are not printed.
    instance.context().printEdits = true;
    if (result == 0) {
        loop.serve(options.waitMs);
        for (const EditorOptions::Click& click : options.clicks) {
            std::printf("Click %d,%d%s\n", click.x, click.y, click.right ? " right" : "");
            std::fflush(stdout);
            // The click is given a way to serve the loop, so the plug-in's events can be handled
            // while it is in progress.
            if (!window.click(click.x, click.y, click.right, [&loop](int ms) { loop.serve(ms); })) {
                std::fprintf(stderr, "plughost: the X server refused the click (no XTEST?)\n");
                result = 1;
                break;
            }
            // A quarter of the wait after each click, but at least 100 ms: a wait of 2000 gives
            // 500, a wait of 200 gives 100 rather than 50.
            loop.serve(std::max(100, options.waitMs / 4));
        }
        std::fflush(stdout);
    }
    if (result == 0) {
        int w = 0, h = 0;
        std::vector<std::uint32_t> pixels;
        // Both ways need the view still attached, so the pixels are read before removed() below.
        const bool grabbed = withX ? window.grab(w, h, pixels) : snapshotOf(view, w, h, pixels);
        if (!grabbed) {
            std::fprintf(stderr, "plughost: cannot read the view's pixels\n");
            result = 1;
        } else if (!writePngFile(options.png, w, h, pixels.data())) {
            std::fprintf(stderr, "plughost: cannot write %s\n", options.png.c_str());
            result = 1;
        } else {
            std::printf("Wrote %d x %d pixels to %s\n", w, h, options.png.c_str());
        }
    }
    instance.context().printEdits = false;
    // Detach, drop the frame, then release: the view must not reach the frame or the window after
    // this function's locals are gone.
    view->removed();
    view->setFrame(nullptr);
    view->release();
    // The editor is closed by now, but the instance is the one the clicks acted on. A failed click
    // or PNG skips the render.
    if (result == 0 && options.render)
        result = renderWith(instance, options.renderOptions);
    std::fflush(stdout);
    return result;
}

namespace {

// The run loop calls a plain function with a context pointer; the context is the instance passed
// to setIdle.
void idleEffect(void* context)
{
    static_cast<Vst2Instance*>(context)->dispatch(effEditIdle);
}

} // namespace

int vst2EditorCommand(const std::string& library, const EditorOptions& options)
{
    if (options.scale > 0.0) {
        std::fprintf(stderr, "plughost: a content scale is set through a VST 3 view only\n");
        return 1;
    }
    const char* display = std::getenv("DISPLAY");
    const bool withX = display && *display;
    if (!withX && !options.clicks.empty()) {
        std::fprintf(stderr, "plughost: clicks need an X server (DISPLAY is not set)\n");
        return 1;
    }
    // The library is declared first so that it outlives the instance made from it, and create runs
    // only if open succeeded.
    Vst2Library vst2;
    Vst2Instance instance(vst2);
    std::string error;
    if (!vst2.open(library, error) || !instance.create(error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    if (!(instance.effect()->flags & effFlagsHasEditor)) {
        std::fprintf(stderr, "plughost: the plug-in has no editor\n");
        return 1;
    }
    ERect* rect = nullptr;
    if (instance.dispatch(effEditGetRect, 0, 0, &rect) == 0 || !rect) {
        std::fprintf(stderr, "plughost: the plug-in answers no editor size\n");
        return 1;
    }
    // The rectangle belongs to the plug-in, so the size is taken from it at once.
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    std::printf("View: %d x %d\n", width, height);
    std::fflush(stdout);

    // A VST 2 host idles the editor from its own loop, every 40 ms here.
    HostRunLoop loop;
    loop.setIdle(&idleEffect, &instance, 40);
    X11Window window;
    // Set before effEditOpen, so a size the plug-in asks for while opening already reaches the
    // window.
    instance.sizeWindow = [&](int w, int h) {
        if (withX)
            window.resize(w, h);
    };
    int result = 0;
    // VST 2 answers 0 for a refusal, the reverse of VST 3, where kResultOk is 0.
    if (withX) {
        if (!window.open(std::max(1, width), std::max(1, height), error)) {
            std::fprintf(stderr, "plughost: %s\n", error.c_str());
            result = 1;
        } else if (instance.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(window.id()))) == 0) {
            std::fprintf(stderr, "plughost: the plug-in refused the window\n");
            result = 1;
        }
    } else if (instance.dispatch(effEditOpen, 0, 0, nullptr) == 0) {
        std::fprintf(stderr, "plughost: the editor refused to open\n");
        result = 1;
    }

    instance.printEdits = true;
    if (result == 0) {
        loop.serve(options.waitMs);
        for (const EditorOptions::Click& click : options.clicks) {
            std::printf("Click %d,%d%s\n", click.x, click.y, click.right ? " right" : "");
            std::fflush(stdout);
            if (!window.click(click.x, click.y, click.right, [&loop](int ms) { loop.serve(ms); })) {
                std::fprintf(stderr, "plughost: the X server refused the click (no XTEST?)\n");
                result = 1;
                break;
            }
            loop.serve(std::max(100, options.waitMs / 4));
        }
        std::fflush(stdout);
    }
    if (result == 0) {
        int w = 0, h = 0;
        std::vector<std::uint32_t> pixels;
        bool grabbed = false;
        if (withX) {
            grabbed = window.grab(w, h, pixels);
        } else {
            // Our own vendor request: the editor view's snapshot interface.
            void* snapshot = nullptr;
            // A plug-in that does not know the request leaves the pointer null or answers
            // something other than 1, and grabbed stays false.
            if (instance.dispatch(effVendorSpecific, kVendorStCA, kVendorSnapshot, &snapshot) == 1 && snapshot) {
                // The pointer crosses as void*, so it is first taken back as the FUnknown it was
                // handed over as, and only then cast down to the snapshot interface.
                auto* unknown = static_cast<FUnknown*>(snapshot);
                grabbed = snapshotFrom(static_cast<INoxViewSnapshot*>(unknown), w, h, pixels);
                unknown->release();
            }
        }
        if (!grabbed) {
            std::fprintf(stderr, "plughost: cannot read the view's pixels\n");
            result = 1;
        } else if (!writePngFile(options.png, w, h, pixels.data())) {
            std::fprintf(stderr, "plughost: cannot write %s\n", options.png.c_str());
            result = 1;
        } else {
            std::printf("Wrote %d x %d pixels to %s\n", w, h, options.png.c_str());
        }
    }
    instance.printEdits = false;
    // The loop is not served again in this function after the editor closes, so no idle call
    // follows from here.
    instance.dispatch(effEditClose);
    if (result == 0 && options.render) {
        const RenderOptions& r = options.renderOptions;
        // The fields are given by position and must follow the order of Vst2RenderOptions.
        // parseEditorOptions never sets rate or block, so from the command line they keep the
        // defaults of RenderOptions.
        result = vst2RenderWith(instance, Vst2RenderOptions{r.out, r.midi, r.tempo, r.bars, r.rate, r.block});
    }
    std::fflush(stdout);
    return result;
}
