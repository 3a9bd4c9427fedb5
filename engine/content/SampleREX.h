#pragma once
// REX, RCY and RX2 loops, decoded only through the REX decoder library
// loaded at run time (platform/rex). Without a library every loop is refused
// with "REX DLL not found. Please re-install" and the next loop tries again.
//
// Runs on the loading thread. The library is process-wide; its calls are
// made under its lock, so stores of several instances may load loops on
// different threads.
#include "engine/content/Sample.h"

#include <cstdint>
#include <memory>

namespace Nox::T8 {

class SampleREX : public Sample
{
public:
    static constexpr int kMessageSize = 64;
    // More slices than any loop holds: the slice table is sized by the count.
    static constexpr std::int32_t kMaxSlices = 65536;

    // Decodes the file bytes (owned, freed before it returns). rendering:
    // the store's REX rendering flag; set joins the slices at their own
    // lengths, clear places them on the loop's beat grid. Afterwards the
    // message is empty on success, else the reason.
    SampleREX(const char* path, std::unique_ptr<std::uint8_t[]> bytes, std::int32_t byteCount, bool rendering);

    const char* message() const { return m_message; }

    // Loads the library for one more user: 1 (loaded now), 201 (already
    // loaded) or the code of the failure.
    static int loadLibrary();
    // Called by a user letting go of the library: the use count goes down
    // and the library is freed at 0. Nothing happens while no loop reader
    // counts itself a user.
    static void unloadLibrary();

    // The message of a code ("REX DLL used incorrectly (error %d)" for one
    // not in the table).
    static void messageFor(int code, char* text, int capacity);

private:
    int decode(const std::uint8_t* bytes, std::int32_t byteCount, bool rendering);

    char m_message[kMessageSize] = {};
};

} // namespace Nox::T8
