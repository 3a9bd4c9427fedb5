// Editors include the drum engine after Qt's headers, whose keyword macros
// (slots, signals, emit) must not meet names in it. Compiling is the test.
#include <QObject>

#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumSequencer.h"

#include <gtest/gtest.h>

TEST(DrumHeaders, CompileAfterQtHeaders)
{
    SUCCEED();
}
