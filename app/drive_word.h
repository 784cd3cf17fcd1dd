#pragma once

// The client of the Word drive, the store of the documents of the maker's own applications. Its
// requests carry a short-lived token from the Sodalis portal, kept until shortly before it
// expires.

#include "app/errori.h"
#include "app/json.h"

#include <QCoroTask>

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace om {

// One item of the Word drive.
struct NodoWord {
    QString id;
    QString nome;
    QString tipo = QStringLiteral("file"); // "cartella" for a folder
    QString formato;                       // "binario", "word", "excel", ...
    bool sistema = false;
    qint64 modificatoIl = 0; // seconds since the epoch
    qint64 dimensione = 0;   // bytes
    QString modificatoDa;
    Json permessi = Json::object();

    // Fails with ErroreTipo when a number or an object has another JSON type.
    static NodoWord da(const Json &oggetto);

    bool cartella() const { return tipo == QLatin1String("cartella"); }
    bool puo(const char *diritto) const;
};

struct ElencoWord {
    NodoWord cartella;
    QList<NodoWord> figli;
    QList<NodoWord> percorso; // from the top down to the folder listed
};

// Time limits of one request: the answer's headers must arrive within `intestazioni`; after
// them, the body may pause at most `silenzio` between two pieces, and must be complete within
// `corpo` (a download's within `corpoScaricamento`), so that a body that drips a byte at a time
// cannot hold the caller for ever. Tests shorten them.
struct TempiWord {
    std::chrono::milliseconds intestazioni{300000};
    std::chrono::milliseconds silenzio{60000};
    std::chrono::milliseconds corpo{300000};
    std::chrono::milliseconds corpoScaricamento{3600000};
};

class DriveWord
{
public:
    // Seconds since the epoch; the default reads the wall clock.
    using Orologio = std::function<qint64()>;

    static constexpr qint64 limiteCaricamento = 209715200; // 200 MiB

    DriveWord(QString tipo, QString portale);

    QString tipo() const;
    QString portale() const;
    // The Word-drive token in use and when it expires; none before the first request and
    // after a 401.
    std::optional<QString> gettone() const;
    qint64 scade() const;

    void impostaOrologio(Orologio orologio);
    void impostaTempi(TempiWord tempi);

    // The folder `id`, or the top of the Word drive.
    QCoro::Task<ElencoWord> elenco(std::optional<QString> id = std::nullopt);
    QCoro::Task<QList<NodoWord>> cerca(QString testo);
    QCoro::Task<NodoWord> creaCartella(QString in, QString nome);
    // Uploads the local file `file` under `nome` into the folder `in`.
    QCoro::Task<NodoWord> carica(QString in, QString nome, QString file);
    QCoro::Task<> rinomina(QString id, QString nome);
    QCoro::Task<> cestina(QString id);
    // Downloads the item into the local path `file` and gives that path. An existing file there
    // is replaced only by a complete copy.
    QCoro::Task<QString> scarica(NodoWord nodo, QString file);

    struct Stato;

private:
    // Shared with the requests in flight, so that dropping the client while one waits is safe.
    std::shared_ptr<Stato> _s;
};

} // namespace om
