// wheelbank OUT [RATE]: writes the tonewheel organ's bank (12 pitch classes
// by 8 octave wheels of 16-bit sine tables, equal temperament at A = 440 Hz,
// each table whole cycles of all its wheels) at RATE Hz (default 44100).
#include "engine/instruments/TonewheelOrgan.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wheelbank OUT [RATE]\n");
        return 2;
    }
    const float rate = argc == 3 ? float(std::atof(argv[2])) : 44100.0f;
    if (!(rate >= 8000.0f && rate <= 384000.0f)) {
        std::fprintf(stderr, "wheelbank: RATE must lie between 8000 and 384000\n");
        return 2;
    }
    const std::vector<std::uint8_t> bank = Nox::T8::tonewheel::makeBank(rate);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "wheelbank: cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bank.data(), 1, bank.size(), out) == bank.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "wheelbank: writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
