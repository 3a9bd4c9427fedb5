// contentbuilder --out DIR [--presets DIR] [--drumsynth DIR] [--leslie DIR]
// Writes DIR/Zoka.big, the drum machine's content archive, made from
// synthesised samples; the same bytes on every run.
#include "tools/contentbuilder/ContentArchive.h"
#include "tools/contentbuilder/DrumSynthNoises.h"
#include "tools/contentbuilder/DrumSynthRecipes.h"
#include "tools/contentbuilder/LeslieImpulses.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Returns 2 for main to pass on, so a bad command line can be told from a failed write, which
// gives 1.
int usage()
{
    std::fprintf(stderr, "usage: contentbuilder --out DIR [--presets DIR] [--drumsynth DIR] [--leslie DIR]\n"
                         "  --out DIR        write DIR/Zoka.big\n"
                         "  --presets DIR    write the factory presets into DIR\n"
                         "  --drumsynth DIR  write the drum synthesizer's noises into DIR/Noises and\n"
                         "                   its sound presets into DIR/Content\n"
                         "  --leslie DIR     write the rotary speaker's impulse series into\n"
                         "                   DIR/tonewheels/leslie760.wav\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // An empty folder means the job was not asked for, so an empty argument after an option counts
    // as leaving that option out.
    std::string outFolder;
    std::string presetFolder;
    std::string drumSynthFolder;
    std::string leslieFolder;
    // The whole command line is read before any job starts, so an unknown option writes nothing.
    // When an option is repeated, the last folder wins.
    for (int i = 1; i < argc; ++i) {
        // An option in last place has no value, matches no branch and ends in usage. The argument
        // after an option is taken as its folder whatever it looks like, even if it starts with
        // dashes.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--out") == 0 && hasValue)
            outFolder = argv[++i];
        else if (std::strcmp(argv[i], "--presets") == 0 && hasValue)
            presetFolder = argv[++i];
        else if (std::strcmp(argv[i], "--drumsynth") == 0 && hasValue)
            drumSynthFolder = argv[++i];
        else if (std::strcmp(argv[i], "--leslie") == 0 && hasValue)
            leslieFolder = argv[++i];
        else
            return usage();
    }
    if (outFolder.empty() && presetFolder.empty() && drumSynthFolder.empty() && leslieFolder.empty())
        return usage();

    // The jobs run one after another and a failure does not stop the later ones. Once set to 1,
    // status stays so until the end.
    int status = 0;
    if (!outFolder.empty()) {
        std::string log;
        if (!contentbuilder::writeArchive(outFolder, log))
            status = 1;
        std::fputs(log.c_str(), status ? stderr : stdout);
    }
    if (!presetFolder.empty()) {
        std::string log;
        contentbuilder::writeFactoryPresets(presetFolder, log);
        std::fputs(log.c_str(), stdout);
    }
    if (!drumSynthFolder.empty()) {
        std::string log;
        // The presets are attempted only after the noises have succeeded; both add to the same
        // log.
        if (!contentbuilder::writeDrumSynthContent(drumSynthFolder, log) ||
            !contentbuilder::writeDrumSynthPresets(drumSynthFolder, log))
            status = 1;
        std::fputs(log.c_str(), status ? stderr : stdout);
    }
    if (!leslieFolder.empty()) {
        std::string log;
        // Kept apart from status so that the stream chosen for this log depends on this job alone,
        // even if an earlier one failed.
        const bool written = contentbuilder::writeLeslieImpulses(leslieFolder, log);
        if (!written)
            status = 1;
        std::fputs(log.c_str(), written ? stdout : stderr);
    }
    return status;
}
