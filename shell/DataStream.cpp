/*
 * Pins the stored stream version at build time and defines the destructor.
 */
#include "shell/DataStream.h"

static_assert(QDataStreamQt43::kVersion == 9, "stored records use stream version 9");

QDataStreamQt43::~QDataStreamQt43() = default;
