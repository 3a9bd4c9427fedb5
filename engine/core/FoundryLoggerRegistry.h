#pragma once
// The shell's logger registry: a logger is switched on only when the user's
// settings hold a text under "log/" followed by its name; that text, in
// square brackets, prefixes its lines.
#include "engine/core/Logger.h"

class CFoundryLoggerRegistry : public nox::LoggerRegistry
{
public:
    // Takes over the current registry's holders and re-reads every switch.
    CFoundryLoggerRegistry();
    // Null when the setting is missing or empty.
    nox::IDebugStream* createStream(nox::LoggerKey key) override;
};
