#include "app/turno_file.h"

#include <QCoroFuture>

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>

namespace om {

struct TurnoFile::Stato {
    QString chiave;
    QPromise<void> fine;
};

namespace {

// For each target, the ends of the transfers that took a turn before, and how many hold or wait.
// A newcomer waits for every one of them, not only the last: a waiter dropped while it waits
// lets nobody through early.
struct Coda {
    QList<QFuture<void>> aperte;
    int quanti = 0;
};

// Used from the UI thread only, like every transfer.
QHash<QString, Coda> &code()
{
    static QHash<QString, Coda> c;
    return c;
}

QString chiaveDi(const QString &percorso) { return QDir::cleanPath(QFileInfo(percorso).absoluteFilePath()); }

} // namespace

TurnoFile::TurnoFile(std::shared_ptr<Stato> stato) : _stato(std::move(stato)) {}

QCoro::Task<TurnoFile> TurnoFile::prendi(QString percorso)
{
    auto stato = std::make_shared<Stato>();
    stato->chiave = chiaveDi(percorso);
    stato->fine.start();
    Coda &coda = code()[stato->chiave];
    coda.aperte.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
    const QList<QFuture<void>> prima = coda.aperte;
    coda.aperte.append(stato->fine.future());
    ++coda.quanti;
    // The turn is ours from here: dropped while waiting, it still hands on.
    TurnoFile turno(stato);
    for (QFuture<void> f : prima)
        if (!f.isFinished())
            co_await f;
    co_return turno;
}

TurnoFile &TurnoFile::operator=(TurnoFile &&altro) noexcept
{
    if (this != &altro) {
        lascia();
        _stato = std::move(altro._stato);
    }
    return *this;
}

TurnoFile::~TurnoFile() { lascia(); }

void TurnoFile::lascia()
{
    if (!_stato)
        return;
    _stato->fine.finish();
    auto &c = code();
    if (auto it = c.find(_stato->chiave); it != c.end() && --it->quanti == 0)
        c.erase(it);
    _stato.reset();
}

int TurnoFile::inAttesa(const QString &percorso) { return code().value(chiaveDi(percorso)).quanti; }

} // namespace om
