#pragma once
// plughost's commands over the VST 2.4 entry (option --vst2): the same
// library, loaded through VSTPluginMain and driven with the host's own
// callback. Each answers the process exit code.
#include <string>

struct Vst2RenderOptions
{
    std::string out;
    std::string midi;
    double tempo = 120.0;
    double bars = 4.0;
    double rate = 44100.0;
    int block = 512;
};

class Vst2Instance;

int vst2Info(const std::string& bundle);
// Renders with an effect already made.
int vst2RenderWith(Vst2Instance& instance, const Vst2RenderOptions& options);
int vst2Render(const std::string& bundle, const Vst2RenderOptions& options);
int vst2State(const std::string& bundle);
