#pragma once
// The data stream of every record the shell and the product store: the
// Qt 4.3 layout (stream version 9), big-endian.
#include <QDataStream>

class QDataStreamQt43 : public QDataStream
{
public:
    static constexpr int kVersion = QDataStream::Qt_4_3;

    QDataStreamQt43() { setVersion(kVersion); }
    explicit QDataStreamQt43(QIODevice* device) : QDataStream(device) { setVersion(kVersion); }
    QDataStreamQt43(QByteArray* bytes, QIODevice::OpenMode mode) : QDataStream(bytes, mode) { setVersion(kVersion); }
    explicit QDataStreamQt43(const QByteArray& bytes) : QDataStream(bytes) { setVersion(kVersion); }
    virtual ~QDataStreamQt43();
};
