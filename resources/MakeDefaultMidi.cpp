// Writes the default MIDI assignments compiled into the plug-in: volume and
// pan, the sound controllers 70 to 79 and the effect depths 91 to 94, each on
// the host parameter of the same index, full range, on the engine's root.
#include "shell/AssignmentRecord.h"
#include "shell/DataStream.h"

#include <QFile>

#include <cstdio>

namespace {

struct DefaultAssignment
{
    int controller;
    int parameter;
};

const DefaultAssignment kDefaults[] = {
    {7, 4},   {10, 5},  {70, 81}, {71, 84}, {72, 87}, {73, 86}, {74, 83}, {75, 82},
    {76, 85}, {77, 89}, {78, 90}, {79, 91}, {91, 15}, {92, 2},  {93, 22}, {94, 25},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.noxMIDI\n", argv[0]);
        return 2;
    }
    QByteArray bytes;
    {
        QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
        stream << static_cast<qint32>(sizeof(kDefaults) / sizeof(kDefaults[0]));
        for (const DefaultAssignment& entry : kDefaults) {
            AssignmentRecord record;
            record.slot = entry.controller;
            record.parameterIndex = entry.parameter;
            record.routerIndex = entry.parameter;
            writeAssignmentRecord(stream, record);
        }
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
