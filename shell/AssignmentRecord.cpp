#include "shell/AssignmentRecord.h"

void writeAssignmentRecord(QDataStream& stream, const AssignmentRecord& record)
{
    // The root's path is written as an empty text, never as a null one.
    const QString path = record.path.isEmpty() ? QStringLiteral("") : record.path;
    stream << record.slot << path << record.parameterIndex << record.mode << record.minimum
           << record.maximum << record.routerIndex;
}
