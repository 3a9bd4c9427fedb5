#pragma once
// plughost editor: opens the plug-in's view as a host does, in an X11 window
// when there is a display (clicks through XTEST, pixels from the server),
// else through the view's snapshot, and writes a PNG; prints the view's size
// and every edit the host receives.
#include <string>
#include <utility>
#include <vector>

class PluginModule;
class PluginInstance;

struct RenderOptions
{
    std::string out;
    std::string midi;
    double tempo = 120.0;
    double bars = 4.0;
    double rate = 44100.0;
    int block = 512;
};

// Renders with an instance already made, as `plughost render` does.
int renderWith(PluginInstance& instance, const RenderOptions& options);

struct EditorOptions
{
    std::string png;
    int waitMs = 500;
    struct Click
    {
        int x;
        int y;
        bool right;
    };
    std::vector<Click> clicks;
    // The view's content scale, set once it is attached; 0 leaves it alone.
    double scale = 0.0;
    bool render = false;
    RenderOptions renderOptions;
};

// Reads the options after BUNDLE; false on anything it does not know.
bool parseEditorOptions(int argc, char** argv, EditorOptions& options);
int editorCommand(PluginModule& module, const EditorOptions& options);
int vst2EditorCommand(const std::string& library, const EditorOptions& options);
