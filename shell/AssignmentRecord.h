#pragma once
// One stored MIDI assignment, as kept in ".noxMIDI" files, in the 'midi'
// state chunk and in the compiled-in default: a count (int32) followed by
// that many records in a version-9 data stream.
#include <QDataStream>
#include <QString>

struct AssignmentRecord
{
    static constexpr int kMaxCount = 4096;

    qint32 slot = 0;
    QString path; // node path from the root, "a/b/"; empty for the root
    qint32 parameterIndex = 0;
    qint32 mode = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
    qint32 routerIndex = -1;
};

void writeAssignmentRecord(QDataStream& stream, const AssignmentRecord& record);
