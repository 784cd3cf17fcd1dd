// What the transfer benchmarks share: the test service as a child process, the client's peak
// memory, driving a task to its end without an application loop, external tools and the
// printed line with the ratio.
#pragma once

#include "attesa.h"
#include "memoria.h"
#include "servizio.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <string>

namespace om::banco {

// The service child: prints its address and a token, then runs until the parent closes its
// standard input. Part bodies of 8 MiB come and go for every request: keep them on the heap for
// reuse, so that the service does not pay fresh pages for each and measures the clients, not
// itself.
inline int servizioFiglio()
{
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    prova::Servizio s;
    prova::seminaEsempio(s);
    s.avvia();
    std::cout << s.indirizzo() << ' ' << s.emettiToken(1, std::chrono::hours(24)) << std::endl;
    std::string riga;
    while (std::getline(std::cin, riga)) {
    }
    s.ferma();
    return 0;
}

inline long picco() { return prova::memoriaKiB("VmHWM:"); }

inline void azzeraPicco()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

namespace dettaglio {
using prova::dettaglio::guida;
using prova::dettaglio::guidaVuoto;

// Unlike the tests' loop, no polling timer and no time limit: the figures must not carry either.
inline void gira(const bool &fatto)
{
    QEventLoop ciclo;
    while (!fatto)
        ciclo.processEvents(QEventLoop::WaitForMoreEvents);
}
} // namespace dettaglio

template<typename T>
T esegui(QCoro::Task<T> compito)
{
    std::optional<T> esito;
    std::exception_ptr errore;
    bool fatto = false;
    auto g = dettaglio::guida<T>(std::move(compito), &esito, &errore, &fatto);
    dettaglio::gira(fatto);
    if (errore)
        std::rethrow_exception(errore);
    return std::move(*esito);
}

inline void esegui(QCoro::Task<> compito)
{
    std::exception_ptr errore;
    bool fatto = false;
    auto g = dettaglio::guidaVuoto(std::move(compito), &errore, &fatto);
    dettaglio::gira(fatto);
    if (errore)
        std::rethrow_exception(errore);
}

struct Esterno {
    int codice = -1;
    QByteArray uscita;
    QByteArray errori;
};

inline Esterno lancia(const QString &programma, const QStringList &argomenti)
{
    QProcess p;
    p.start(programma, argomenti);
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

inline void controlla(const Esterno &e, const char *cosa)
{
    if (e.codice != 0) {
        std::fprintf(stderr, "%s non riuscito (%d): %s\n", cosa, e.codice, e.errori.constData());
        std::exit(1);
    }
}

inline double secondi(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }

// Bytes that change along the file, the same in every run, so that nothing compresses them.
inline void riempi(char *dati, size_t quanti, quint64 &x)
{
    for (size_t j = 0; j + 8 <= quanti; j += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(dati + j, &x, 8);
    }
}

inline void creaFile(const QString &percorso, qint64 mib)
{
    QFile f(percorso);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "non riesco a creare %s\n", qPrintable(percorso));
        std::exit(1);
    }
    QByteArray blocco(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 k = 0; k < mib; ++k) {
        riempi(blocco.data(), size_t(blocco.size()), x);
        f.write(blocco);
    }
}

inline bool uguali(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    return true;
}

struct Tempi {
    double noi = 1e9;
    double loro = 1e9;
    long piccoKiB = 0;
};

inline void stampa(const char *cliente, const char *fase, const Tempi &t, qint64 byte, double obiettivo)
{
    const double mib = byte / 1048576.0;
    const double rapporto = t.loro / t.noi;
    std::printf("%-10s %s %7.3f s (%7.1f MiB/s)   riferimento %7.3f s (%7.1f MiB/s)   rapporto %.2f (obiettivo >= %.1f) %s",
                fase, cliente, t.noi, mib / t.noi, t.loro, mib / t.loro, rapporto, obiettivo, rapporto >= obiettivo ? "ok" : "SOTTO");
    if (t.piccoKiB > 0)
        std::printf("   picco client %.1f MiB%s", t.piccoKiB / 1024.0, t.piccoKiB < 64 * 1024 ? "" : " SOPRA 64 MiB");
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace om::banco
