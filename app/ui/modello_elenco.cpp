#include "app/ui/modello_elenco.h"

#include "app/stato.h"

#include <algorithm>
#include <cmath>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

const QList<Colonna> &colonne()
{
    static const QList<Colonna> tutte{
        {ColonnaElenco::nome, QStringLiteral("NOME"), 6, 0, QStringLiteral("nome")},
        {ColonnaElenco::cliente, QStringLiteral("CLIENTE"), 3, 0, QString()},
        {ColonnaElenco::modificato, QStringLiteral("MODIFICATO"), 3, 0, QStringLiteral("modificato")},
        {ColonnaElenco::dimensione, QStringLiteral("DIMENSIONE"), 2, 0, QStringLiteral("dimensione")},
        {ColonnaElenco::stato, QStringLiteral("STATO"), 2, 0, QString()},
        {ColonnaElenco::menu, QString(), 0, 36, QString()},
    };
    return tutte;
}

bool colonnaCliente(bool staff, const QString &tipoVista) { return staff && tipoVista != QLatin1String("cartella"); }

QList<int> larghezzeColonne(int larghezza, bool conCliente)
{
    int fisse = 0;
    int quote = 0;
    for (const Colonna &c : colonne()) {
        if (c.colonna == ColonnaElenco::cliente && !conCliente)
            continue;
        fisse += c.fissa;
        quote += c.quota;
    }
    const int libera = std::max(0, larghezza - fisse);
    QList<int> r;
    int date = 0;
    int ultimaQuota = -1;
    for (const Colonna &c : colonne()) {
        if (c.colonna == ColonnaElenco::cliente && !conCliente) {
            r.append(0);
            continue;
        }
        if (c.quota == 0) {
            r.append(c.fissa);
            continue;
        }
        const int w = quote ? libera * c.quota / quote : 0;
        date += w;
        ultimaQuota = int(r.size());
        r.append(w);
    }
    // What the rounding left goes to the last shared column, so the row fills the width exactly.
    if (ultimaQuota >= 0)
        r[ultimaQuota] += libera - date;
    return r;
}

QString testoCliente(const Nodo &nodo)
{
    if (nodo.cliente)
        return *nodo.cliente;
    return nodo.clienteId ? QString() : QStringLiteral("Ombrivex");
}

QString testoModificato(const Nodo &nodo, const QDateTime &ora)
{
    QString r = quando(nodo.modificatoIl, ora);
    if (nodo.autore && !nodo.autore->isEmpty() && *nodo.autore != QLatin1String("Tu"))
        r += QStringLiteral(" · ") + *nodo.autore;
    return r;
}

QString testoDimensione(const Nodo &nodo)
{
    if (nodo.cartella())
        return QString::number(nodo.elementi.value_or(0)) + QStringLiteral(" elementi");
    return peso(nodo.dimensione);
}

QString rigaTessera(const Nodo &nodo, const QDateTime &ora)
{
    if (nodo.cartella())
        return testoDimensione(nodo);
    return peso(nodo.dimensione) + QStringLiteral(" · ") + quando(nodo.modificatoIl, ora);
}

DisposizioneGriglia disposizioneGriglia(int larghezza)
{
    constexpr int massimo = 220;
    constexpr int spazio = 16;
    const int w = std::max(larghezza, 1);
    // The fewest columns whose cells are no wider than a widest tile and its gap.
    const int colonne = std::max(1, int(std::ceil(double(w) / (massimo + spazio))));
    const int cella = w / colonne;
    const int tessera = std::max(1, cella - spazio);
    const int alta = int(std::lround(tessera / 0.92));
    return {colonne, QSize(tessera, alta), QSize(cella, alta + spazio)};
}

QList<Nodo> sceltiIn(const QList<Nodo> &righe, const QSet<qint64> &scelti)
{
    QList<Nodo> r;
    if (scelti.isEmpty())
        return r;
    for (const Nodo &n : righe)
        if (scelti.contains(n.id))
            r.append(n);
    return r;
}

const QList<Nodo> &ElencoMostrato::per(const StatoApp &app)
{
    const bool haElenco = app.elenco.has_value();
    const QList<Nodo> vuota;
    const QList<Nodo> &elementi = haElenco ? app.elenco->elementi : vuota;
    const bool uguale = haElenco == _haElenco && elementi.constData() == _sorgente.constData()
                        && elementi.size() == _sorgente.size() && app.filtro == _filtro && app.ordine == _ordine
                        && app.crescente == _crescente;
    if (uguale && (haElenco || _righe.isEmpty()))
        return _righe;
    _sorgente = elementi;
    _haElenco = haElenco;
    _filtro = app.filtro;
    _ordine = app.ordine;
    _crescente = app.crescente;
    _righe = app.elementiFiltrati();
    return _righe;
}

// ---- the model ---------------------------------------------------------------------------------

ModelloElenco::ModelloElenco(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ModelloElenco::imposta(const QList<Nodo> &righe, const QSet<qint64> &scelti)
{
    bool stesse = righe.size() == _righe.size();
    if (stesse && righe.constData() != _righe.constData())
        for (qsizetype i = 0; stesse && i < righe.size(); ++i)
            stesse = righe[i].id == _righe[i].id;
    if (!stesse) {
        beginResetModel();
        _righe = righe;
        _scelti = scelti;
        _righeId.clear();
        _righeId.reserve(_righe.size());
        for (qsizetype i = 0; i < _righe.size(); ++i)
            _righeId.insert(_righe.at(i).id, int(i));
        endResetModel();
        return;
    }
    const bool nuoviValori = righe.constData() != _righe.constData();
    _righe = righe;
    if (nuoviValori && !_righe.isEmpty()) {
        // The same items, read again (a silent reload): their texts may have changed.
        emit dataChanged(index(0, 0), index(int(_righe.size()) - 1, numeroColonne - 1));
    }
    if (scelti == _scelti)
        return;
    // Only the rows whose selection changed are drawn again.
    QSet<qint64> cambiati = scelti;
    cambiati.unite(_scelti);
    cambiati.subtract(QSet<qint64>(scelti).intersect(_scelti));
    _scelti = scelti;
    if (nuoviValori || cambiati.isEmpty())
        return;
    if (cambiati.size() > 64) {
        // Selecting or clearing everything: one notice for all rows, not one per row.
        emit dataChanged(index(0, 0), index(int(_righe.size()) - 1, numeroColonne - 1), {RuoloScelto});
        return;
    }
    for (qint64 id : std::as_const(cambiati)) {
        const int r = riga(id);
        if (r >= 0)
            emit dataChanged(index(r, 0), index(r, numeroColonne - 1), {RuoloScelto});
    }
}

const Nodo *ModelloElenco::nodo(int riga) const
{
    return riga >= 0 && riga < _righe.size() ? &_righe[riga] : nullptr;
}

int ModelloElenco::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_righe.size()); }

int ModelloElenco::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : numeroColonne; }

QVariant ModelloElenco::data(const QModelIndex &indice, int ruolo) const
{
    const Nodo *n = nodo(indice);
    if (!n)
        return {};
    switch (ruolo) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (ColonnaElenco(indice.column())) {
        case ColonnaElenco::nome:
            return n->nome;
        case ColonnaElenco::cliente:
            return testoCliente(*n);
        case ColonnaElenco::modificato:
            return testoModificato(*n, ora());
        case ColonnaElenco::dimensione:
            return testoDimensione(*n);
        case ColonnaElenco::stato:
        case ColonnaElenco::menu:
            return {};
        }
        return {};
    case Qt::AccessibleTextRole:
        return indice.column() == int(ColonnaElenco::nome) ? QVariant(n->nome) : QVariant();
    case RuoloScelto:
        return _scelti.contains(n->id);
    case RuoloId:
        return n->id;
    default:
        return {};
    }
}

QVariant ModelloElenco::headerData(int sezione, Qt::Orientation orientamento, int ruolo) const
{
    if (orientamento != Qt::Horizontal || sezione < 0 || sezione >= numeroColonne || ruolo != Qt::DisplayRole)
        return {};
    return colonne()[sezione].titolo;
}

Qt::ItemFlags ModelloElenco::flags(const QModelIndex &indice) const
{
    // Selection lives in StatoApp: the views' own selection stays unused.
    return indice.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

} // namespace om
