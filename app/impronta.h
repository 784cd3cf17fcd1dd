#pragma once

// SHA-256 fingerprints of local files, computed from a stream so that a file of any size costs a
// fixed amount of memory.

#include <QCoroTask>

#include <QString>

namespace om {

struct Impronta {
    QString sha256;      // 64 lower-case hexadecimal digits
    qint64 dimensione = 0; // bytes read, the size the fingerprint belongs to
};

// Reads the whole file once; fails with ErroreFile when it cannot be opened or read.
Impronta improntaFile(const QString &percorso);

// The same on Qt's thread pool, so that the UI thread never hashes.
QCoro::Task<Impronta> improntaInSottofondo(QString percorso);

} // namespace om
