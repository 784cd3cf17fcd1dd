#pragma once

// Records of the application built by hand for the tests over a state made without the service:
// an item, the signed-in user, a space, a list of transfers, and an item of the test service
// as the application sees it.

#include "drive_modello.h"

#include "app/modelli.h"
#include "app/stato.h"

#include <QNetworkReply>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace om::prova {

// A file (or a folder) the user may change.
inline Nodo nodo(qint64 id, const QString &nome, bool cartella = false)
{
    Nodo n;
    n.id = id;
    n.nome = nome;
    n.tipo = cartella ? QStringLiteral("cartella") : QStringLiteral("file");
    n.permesso = QStringLiteral("modificare");
    return n;
}

inline Utente utente(const QString &tipo, qint64 id)
{
    return Utente{.tipo = tipo, .id = id, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
}

// The staff space has no client id.
inline Spazio spazio(std::optional<qint64> cliente, const QString &nome, std::optional<qint64> usato = std::nullopt)
{
    return Spazio{.clienteId = cliente, .nome = nome, .usato = usato, .quota = {}};
}

// A list written as "su|in_corso|50|200|a.txt; giu|errore|0|0|b.pdf|Disco pieno." (direction,
// state, bytes done and total, name, optional message), newest first.
inline Trasferimenti lista(const QString &testo)
{
    Trasferimenti r;
    for (const QString &voce : testo.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList c = voce.trimmed().split(QLatin1Char('|'));
        auto t = std::make_shared<Trasferimento>();
        t->caricamento = c.value(0) == QLatin1String("su");
        t->stato = c.value(1);
        t->fatti = c.value(2).toLongLong();
        t->totale = c.value(3).toLongLong();
        t->nome = c.value(4);
        if (c.size() > 5)
            t->messaggio = c.value(5);
        r.append(t);
    }
    return r;
}

// A view written as a kind followed by fields, as "cartella:c=101:f=8", "cerca:cerca=x",
// "cloud:cloud=5:p=/a" or "word:w=x".
inline Vista vistaDa(const QString &testo)
{
    const QStringList campi = testo.split(QLatin1Char(':'));
    Vista v;
    v.tipo = campi.first();
    for (const QString &c : campi.mid(1)) {
        const QString valore = c.section(QLatin1Char('='), 1);
        if (c.startsWith(QLatin1String("c=")))
            v.clienteId = valore.toLongLong();
        else if (c.startsWith(QLatin1String("f=")))
            v.cartella = valore.toLongLong();
        else if (c.startsWith(QLatin1String("w=")))
            v.cartellaWord = valore;
        else if (c.startsWith(QLatin1String("cloud=")))
            v.cloudId = valore.toLongLong();
        else if (c.startsWith(QLatin1String("p=")))
            v.percorso = valore;
        else if (c.startsWith(QLatin1String("cerca=")))
            v.cerca = valore;
    }
    return v;
}

// The item called `nome` in the listing on show, if any.
inline std::optional<Nodo> perNome(const StatoApp &app, const QString &nome)
{
    if (app.elenco)
        for (const Nodo &n : app.elenco->elementi)
            if (n.nome == nome)
                return n;
    return std::nullopt;
}

// Whether the application has no request of the service in flight.
inline bool inQuiete(const StatoApp &app) { return app.api.client->findChildren<QNetworkReply *>().isEmpty(); }

// An item of the test service's drive as a listing would give it.
inline Nodo nodoDi(const NodoProva &n)
{
    Nodo r;
    r.id = n.id;
    r.tipo = QString::fromStdString(n.tipo);
    r.nome = QString::fromStdString(n.nome);
    if (n.clienteId)
        r.clienteId = *n.clienteId;
    return r;
}

} // namespace om::prova
