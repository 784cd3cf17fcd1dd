#pragma once

// The records into which the application turns the service's JSON, and the formatting that every
// screen shares. Records are plain values, built once and never changed afterwards.

#include "app/json.h"
#include "app/modelli_extra.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace om {

struct Nodo {
    qint64 id = 0;
    QString tipo = QStringLiteral("file");
    QString nome;
    std::optional<qint64> parentId;
    std::optional<qint64> clienteId;
    std::optional<QString> cliente;
    qint64 dimensione = 0;
    std::optional<QString> sha256;
    qint64 versione = 0;
    std::optional<QDateTime> modificatoIl;
    bool nelCestino = false;
    bool cancellato = false;
    bool visibile = true;
    std::optional<QString> permesso;
    std::optional<QString> autore;
    bool condiviso = false;
    bool preferito = false;
    std::optional<qint64> elementi;
    QString fonte = QStringLiteral("om");
    std::optional<QString> percorso;
    QString formato;
    bool sistema = false;
    std::optional<QString> estratto;
    bool scaricabile = true;

    static Nodo da(const Json &oggetto);

    bool cartella() const { return tipo == QLatin1String("cartella"); }
    QString estensione() const;
};

struct Briciola {
    qint64 id = 0;
    QString nome;
    std::optional<QString> percorso;
};

struct Versione {
    qint64 versione = 0;
    qint64 dimensione = 0;
    std::optional<QDateTime> creatoIl;
};

struct Condivisione {
    qint64 clienteId = 0;
    QString nome;
    QString permesso;
};

struct AccessoLink {
    QString email;
    std::optional<QDateTime> quando;
};

struct LinkPubblico {
    qint64 id = 0;
    QString url;
    bool protetto = false;
    std::optional<QString> scadeIl;
    bool consentiDownload = true;
    bool consentiCaricamento = false;
    qint64 aperture = 0;
    std::optional<QDateTime> ultimoAccesso;
    bool otp = false;
    QStringList otpEmail;
    QList<AccessoLink> accessi;
    GenereLink genere = GenereLink::pubblico; // the sharing screens show only public links as such
};

struct Attivita {
    QString azione;
    QString chi;
    std::optional<QDateTime> quando;
};

struct Dettaglio {
    Nodo nodo;
    QList<Briciola> antenati;
    QList<Versione> versioni;
    QList<Condivisione> condivisioni;
    QList<LinkPubblico> link;
    QList<Attivita> attivita;

    static Dettaglio da(const Json &oggetto);
};

struct Elenco {
    std::optional<Nodo> cartella;
    QList<Briciola> antenati;
    QList<Nodo> elementi;
};

struct Utente {
    QString tipo = QStringLiteral("admin");
    qint64 id = 0;
    QString nome;
    QString email;
    QString ruolo;

    static Utente da(const Json &oggetto);

    bool staff() const { return tipo == QLatin1String("admin"); }
    QString iniziali() const;
};

struct Spazio {
    std::optional<qint64> clienteId;
    QString nome;
    std::optional<qint64> usato;
    std::optional<qint64> quota;

    static Spazio da(const Json &oggetto);
};

struct CloudCollegato {
    qint64 id = 0;
    QString tipo;
    QString etichetta;
    QString nome;
    QString stato;
    std::optional<QString> errore;
    qint64 clienti = 0;
    QString permesso = QStringLiteral("vedere");

    static CloudCollegato da(const Json &oggetto);

    bool attivo() const { return stato == QLatin1String("attivo"); }
};

struct CampoCloud {
    QString etichetta;
    QString nome;
    bool obbligatorio = false;
    bool segreto = false;
};

struct TipoCloud {
    QString tipo;
    QString etichetta;
    bool oauth = false;
    QList<CampoCloud> campi;

    static TipoCloud da(const Json &oggetto);
};

struct ClienteBreve {
    qint64 id = 0;
    QString nome;
    QString email;
};

struct AssegnazioneCloud {
    qint64 clienteId = 0;
    QString nome;
    QString cartella;
    QString permesso;
};

// Text of a byte count: steps of 1024, one decimal below 10, decimal comma ("1,5 KB").
QString peso(qint64 byte);

// Text of a time relative to `ora` in Italian ("adesso", "5 min fa", "oggi, 09:05", "5 mar 2024").
QString quando(const std::optional<QDateTime> &tempo, const QDateTime &ora = QDateTime::currentDateTime());

// Initials of a name: up to two letters, "OM" when the name has none.
QString iniziali(const QString &nome);

} // namespace om
