#include "modello_sync.h"

#include "scenari_sync.h"
#include "trasferimenti.h"

#include "app/api.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <random>

namespace om::prova {

namespace {

using L = QStringList;

// The names the steps use: few, so that steps meet each other's items; all in lower case, so that
// no two differ in case only.
const L cartelle{"doc", "foto", "carte", "doc/sub", "foto/sub", "carte/sub"};
const L nomiFile{"a.txt", "b.txt", "c.txt"};
// Always there on both sides: a space whose synced items all vanished is a stopped pass by design.
const QString fisso = QStringLiteral("fisso.txt");

// The actions that a fault meets.
const std::vector<std::string> azioniGuaste{"drive/carica_fine", "drive/scarica",  "drive/elimina",     "drive/sposta",
                                            "drive/rinomina",    "drive/cambiamenti", "drive/crea_cartella", "drive/carica_parte",
                                            "drive/carica_inizia"};
enum Guasto_ { nessuno = 0, parteFallita, connessioneCaduta, erroreDopo, erroreRifiuto, fineTardiva, fermoAMeta, tipiGuasto };

QString token(int n) { return QStringLiteral("v%1").arg(n); }

QString genitore(const QString &p)
{
    const qsizetype barra = p.lastIndexOf(QLatin1Char('/'));
    return barra < 0 ? QString() : p.left(barra);
}

QStringList antenati(const QString &p)
{
    QStringList r;
    for (QString g = genitore(p); !g.isEmpty(); g = genitore(g))
        r.prepend(g);
    return r;
}

bool sottoDi(const QString &p, const QString &cartella) { return p == cartella || p.startsWith(cartella + QLatin1Char('/')); }

QString pathFile(std::mt19937_64 &g)
{
    const int c = std::uniform_int_distribution<int>(0, int(cartelle.size()))(g);
    const QString &n = nomiFile.at(std::uniform_int_distribution<int>(0, int(nomiFile.size()) - 1)(g));
    return c == cartelle.size() ? n : cartelle.at(c) + QLatin1Char('/') + n;
}

QString pathQualsiasi(std::mt19937_64 &g)
{
    if (std::uniform_int_distribution<int>(0, 2)(g) == 0)
        return cartelle.at(std::uniform_int_distribution<int>(0, int(cartelle.size()) - 1)(g));
    return pathFile(g);
}

// What a tree holds, by path: "/" for a folder, else the content.
QMap<QString, QString> mappa(const QStringList &albero)
{
    QMap<QString, QString> r;
    for (const QString &riga : albero) {
        if (riga.endsWith(QLatin1Char('/')))
            r.insert(riga.chopped(1), QStringLiteral("/"));
        else if (riga.endsWith(QLatin1Char('@')))
            r.insert(riga.chopped(1), QStringLiteral("@"));
        else if (riga.endsWith(QLatin1Char('!')))
            r.insert(riga.chopped(1), QStringLiteral("!"));
        else
            r.insert(riga.section(QLatin1Char('='), 0, 0), riga.section(QLatin1Char('='), 1));
    }
    return r;
}

// Where a new item may go in a tree: nothing there, and every folder above it a folder or absent.
bool libero(const QMap<QString, QString> &albero, const QString &p)
{
    if (albero.contains(p))
        return false;
    for (const QString &a : antenati(p)) {
        const auto it = albero.constFind(a);
        if (it != albero.cend() && *it != QLatin1String("/"))
            return false;
    }
    return true;
}

class Esecuzione
{
public:
    explicit Esecuzione() : _s(std::make_unique<ScenarioSync>())
    {
        _s->server({fisso + QStringLiteral("=fisso")});
        _tutte.insert(QStringLiteral("fisso"));
        _s->avvia();
        _fuori = QFileInfo(_s->radice()).absolutePath() + QStringLiteral("/fuori");
        QDir().mkpath(_fuori);
        QFile f(_fuori + QStringLiteral("/testimone.txt"));
        if (f.open(QIODevice::WriteOnly))
            f.write("fuori");
    }

    // The first failed check, or nothing.
    std::optional<QString> passo(const PassoModello &p)
    {
        switch (p.tipo) {
        case PassoModello::Tipo::scriviLocale: {
            const auto qui = mappa(_s->alberoLocale());
            const auto it = qui.constFind(p.a);
            if ((it != qui.cend() && *it == QLatin1String("/")) || (it == qui.cend() && !libero(qui, p.a)))
                return std::nullopt;
            _tutte.insert(token(p.contenuto));
            _s->locale({p.a + QLatin1Char('=') + token(p.contenuto)});
            return std::nullopt;
        }
        case PassoModello::Tipo::cancellaLocale:
            if (p.a != fisso && mappa(_s->alberoLocale()).contains(p.a))
                _s->locale({QLatin1Char('-') + p.a});
            return std::nullopt;
        case PassoModello::Tipo::spostaLocale: {
            const auto qui = mappa(_s->alberoLocale());
            if (p.a == fisso || !qui.contains(p.a) || !libero(qui, p.b) || sottoDi(p.b, p.a))
                return std::nullopt;
            _s->locale({p.a + QLatin1Char('>') + p.b});
            return std::nullopt;
        }
        case PassoModello::Tipo::cartellaLocale:
            if (libero(mappa(_s->alberoLocale()), p.a))
                _s->locale({p.a + QLatin1Char('/')});
            return std::nullopt;
        case PassoModello::Tipo::scriviServer: {
            const auto la = mappa(_s->alberoServer());
            const auto it = la.constFind(p.a);
            if ((it != la.cend() && (*it == QLatin1String("/") || *it == QLatin1String("!")))
                || (it == la.cend() && !libero(la, p.a)))
                return std::nullopt;
            _tutte.insert(token(p.contenuto));
            _s->server({p.a + QLatin1Char('=') + token(p.contenuto)});
            return std::nullopt;
        }
        case PassoModello::Tipo::cancellaServer:
            if (p.a != fisso && mappa(_s->alberoServer()).contains(p.a))
                _s->server({QLatin1Char('-') + p.a});
            return std::nullopt;
        case PassoModello::Tipo::spostaServer: {
            const auto la = mappa(_s->alberoServer());
            if (p.a == fisso || !la.contains(p.a) || !libero(la, p.b) || sottoDi(p.b, p.a))
                return std::nullopt;
            _s->server({p.a + QLatin1Char('>') + p.b});
            return std::nullopt;
        }
        case PassoModello::Tipo::passata:
            return passata(p.guasto);
        }
        return std::nullopt;
    }

    // Passes without faults until one changes nothing; then both sides must be equal.
    std::optional<QString> quiete()
    {
        pulisci();
        for (int volta = 0; volta < 6; ++volta) {
            _s->svuota();
            if (const auto e = passata(nessuno))
                return e;
            if (_s->motore().stato != StatoSync::aggiornato)
                return QStringLiteral("a quiet pass failed: %1\n  local:    %2\n  server:   %3\n  state:    %4\n  requests: %5")
                    .arg(_s->motore().errore.value_or(QString()), _s->alberoLocale().join(QStringLiteral(", ")),
                         _s->alberoServer().join(QStringLiteral(", ")), _s->voci().join(QStringLiteral(", ")),
                         _s->richieste().join(QStringLiteral(", ")));
            bool cambiato = false;
            for (const QString &r : _s->richieste()) {
                if (r != QLatin1String("cambiamenti"))
                    cambiato = true;
            }
            if (!cambiato) {
                const QStringList qui = _s->alberoLocale();
                const QStringList la = _s->alberoServer();
                if (qui != la)
                    return QStringLiteral("quiet but different:\n  local:  %1\n  server: %2\n  state:  %3")
                        .arg(qui.join(QStringLiteral(", ")), la.join(QStringLiteral(", ")), _s->voci().join(QStringLiteral(", ")));
                const QStringList inc = _s->incoerenze();
                if (!inc.isEmpty())
                    return QStringLiteral("inconsistent: ") + inc.join(QStringLiteral(", "));
                return std::nullopt;
            }
        }
        return QStringLiteral("never quiet after 6 passes; the last asked: %1\n  local:  %2\n  server: %3\n  state:  %4")
            .arg(_s->richieste().join(QStringLiteral(", ")), _s->alberoLocale().join(QStringLiteral(", ")),
                 _s->alberoServer().join(QStringLiteral(", ")), _s->voci().join(QStringLiteral(", ")));
    }

    int passate = 0;

private:
    void pulisci()
    {
        _s->servizio().togliGuasti();
        std::lock_guard l(_s->servizio().mutex());
        trasferimenti(_s->servizio()).guastiParte.clear();
    }

    std::optional<QString> passata(int guasto)
    {
        ++passate;
        // Every whole file on disk now is a version the user wrote; it must outlive the pass.
        QSet<QString> daTenere;
        for (const auto &[p, c] : mappa(_s->alberoLocale()).asKeyValueRange()) {
            if (c != QLatin1String("/") && c != QLatin1String("@"))
                daTenere.insert(c);
        }
        const int tipo = guasto % 10;
        const std::string azione = azioniGuaste.at(size_t(guasto / 10) % azioniGuaste.size());
        Guasto g;
        g.volte = 1;
        switch (tipo) {
        case parteFallita: {
            std::lock_guard l(_s->servizio().mutex());
            trasferimenti(_s->servizio()).guastiParte[0] = GuastoParte{.stato = 500, .volte = 4};
            break;
        }
        case connessioneCaduta:
            g.chiudiDopo = 0;
            _s->servizio().guasto(azione, g);
            break;
        case erroreDopo:
            g.stato = 500;
            _s->servizio().guasto(azione, g);
            break;
        case erroreRifiuto:
            g.stato = 500;
            g.rifiuta = true;
            _s->servizio().guasto(azione, g);
            break;
        case fineTardiva:
            g.ritardoDopoMs = 1500;
            _s->servizio().guasto("drive/carica_fine", g);
            break;
        default:
            break;
        }
        if (tipo == fermoAMeta) {
            _s->trattieni(azione);
            const int prima = _s->servizio().conta(azione);
            auto corsa = _s->motore().sveglia();
            QDeadlineTimer limite(10000);
            while (_s->motore().inCorso && _s->servizio().conta(azione) == prima && !limite.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            auto fine = _s->motore().ferma();
            _s->rilascia();
            aspetta(std::move(corsa));
            aspetta(std::move(fine));
            pulisci();
            _s->riavvia();
        } else {
            _s->passata();
        }
        pulisci();
        return controlla(daTenere);
    }

    std::optional<QString> controlla(const QSet<QString> &daTenere)
    {
        QSet<QString> ovunque;
        for (const auto &[p, c] : mappa(_s->alberoLocale()).asKeyValueRange()) {
            if (c == QLatin1String("/") || c == QLatin1String("@"))
                continue;
            if (!_tutte.contains(c))
                return QStringLiteral("corrupted local file %1: «%2»").arg(p, c);
            ovunque.insert(c);
        }
        {
            std::lock_guard l(_s->servizio().mutex());
            for (const auto &[id, n] : drive(_s->servizio()).nodi) {
                if (n.cancellato)
                    continue;
                for (const VersioneProva &v : n.versioni) {
                    const QString c = QString::fromStdString(v.contenuto);
                    if (!_tutte.contains(c))
                        return QStringLiteral("corrupted version on the service of %1: «%2»").arg(QString::fromStdString(n.nome), c);
                    ovunque.insert(c);
                }
            }
        }
        for (const QString &c : daTenere) {
            if (!ovunque.contains(c))
                return QStringLiteral("lost content «%1»").arg(c);
        }
        // Two entries on one path: the next move of either would carry both.
        QSet<QString> percorsi;
        for (const Voce &v : std::as_const(_s->motore().voci)) {
            if (percorsi.contains(v.p))
                return QStringLiteral("two entries on %1").arg(v.p);
            percorsi.insert(v.p);
        }
        QStringList vicini = QDir(QFileInfo(_s->radice()).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        vicini.sort();
        if (vicini != QStringList{QStringLiteral("Ombrivex Drive"), QStringLiteral("fuori")})
            return QStringLiteral("touched outside the sync folder: ") + vicini.join(QStringLiteral(", "));
        QFile f(_fuori + QStringLiteral("/testimone.txt"));
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != "fuori"
            || QDir(_fuori).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() != 1)
            return QStringLiteral("touched outside the sync folder: the witness changed");
        return std::nullopt;
    }

    std::unique_ptr<ScenarioSync> _s;
    QSet<QString> _tutte;
    QString _fuori;
};

// Runs the steps; the first failure with the index of its step (-1: the final quiet check).
std::optional<std::pair<int, QString>> esegui(const QList<PassoModello> &passi, int *passate = nullptr,
                                              const std::function<void(int)> &avanzamento = {})
{
    Esecuzione e;
    std::optional<std::pair<int, QString>> r;
    for (int i = 0; i < passi.size() && !r; ++i) {
        if (avanzamento)
            avanzamento(i + 1);
        if (auto errore = e.passo(passi.at(i)))
            r = std::make_pair(i, *errore);
        else if ((i + 1) % 40 == 0)
            if (auto quieto = e.quiete())
                r = std::make_pair(i, *quieto);
    }
    if (!r)
        if (auto quieto = e.quiete())
            r = std::make_pair(-1, *quieto);
    if (passate)
        *passate = e.passate;
    return r;
}

} // namespace

QString PassoModello::testo() const
{
    switch (tipo) {
    case Tipo::scriviLocale:
        return QStringLiteral("locale %1=%2").arg(a, token(contenuto));
    case Tipo::cancellaLocale:
        return QStringLiteral("locale -%1").arg(a);
    case Tipo::spostaLocale:
        return QStringLiteral("locale %1>%2").arg(a, b);
    case Tipo::cartellaLocale:
        return QStringLiteral("locale %1/").arg(a);
    case Tipo::scriviServer:
        return QStringLiteral("server %1=%2").arg(a, token(contenuto));
    case Tipo::cancellaServer:
        return QStringLiteral("server -%1").arg(a);
    case Tipo::spostaServer:
        return QStringLiteral("server %1>%2").arg(a, b);
    case Tipo::passata: {
        static const char *nomi[] = {"", "parte fallita", "connessione caduta", "500 dopo l'azione", "500 senza azione",
                                     "fine in ritardo", "motore fermato a metà"};
        const int t = guasto % 10;
        if (t == 0)
            return QStringLiteral("passata");
        return QStringLiteral("passata (%1 su %2)")
            .arg(QString::fromUtf8(nomi[t]), QString::fromStdString(azioniGuaste.at(size_t(guasto / 10) % azioniGuaste.size())));
    }
    }
    return {};
}

QList<PassoModello> passiCasuali(std::uint64_t seme, int quanti)
{
    std::mt19937_64 g(seme);
    QList<PassoModello> r;
    int contenuto = 0;
    for (int i = 0; i < quanti; ++i) {
        PassoModello p;
        const int scelta = std::uniform_int_distribution<int>(0, 99)(g);
        if (scelta < 20) {
            p.tipo = PassoModello::Tipo::scriviLocale;
            p.a = pathFile(g);
            p.contenuto = ++contenuto;
        } else if (scelta < 26) {
            p.tipo = PassoModello::Tipo::cancellaLocale;
            p.a = pathQualsiasi(g);
        } else if (scelta < 34) {
            p.tipo = PassoModello::Tipo::spostaLocale;
            p.a = pathQualsiasi(g);
            p.b = pathQualsiasi(g);
        } else if (scelta < 37) {
            p.tipo = PassoModello::Tipo::cartellaLocale;
            p.a = cartelle.at(std::uniform_int_distribution<int>(0, int(cartelle.size()) - 1)(g));
        } else if (scelta < 52) {
            p.tipo = PassoModello::Tipo::scriviServer;
            p.a = pathFile(g);
            p.contenuto = ++contenuto;
        } else if (scelta < 57) {
            p.tipo = PassoModello::Tipo::cancellaServer;
            p.a = pathQualsiasi(g);
        } else if (scelta < 64) {
            p.tipo = PassoModello::Tipo::spostaServer;
            p.a = pathQualsiasi(g);
            p.b = pathQualsiasi(g);
        } else {
            p.tipo = PassoModello::Tipo::passata;
            const bool guasta = std::uniform_int_distribution<int>(0, 2)(g) == 0;
            if (guasta)
                p.guasto = std::uniform_int_distribution<int>(1, tipiGuasto - 1)(g)
                           + 10 * std::uniform_int_distribution<int>(0, int(azioniGuaste.size()) - 1)(g);
        }
        r.append(p);
    }
    return r;
}

EsitoModello eseguiModello(const QList<PassoModello> &passi, bool riduci, const std::function<void(int)> &avanzamento)
{
    // A finish answered too late: shorter than the held answer of that fault.
    tempiTrasferimento.fine = std::chrono::milliseconds(1000);
    tempiTrasferimento.passoRiprova = std::chrono::milliseconds(1);
    EsitoModello esito;
    esito.passi = int(passi.size());
    const auto fallito = esegui(passi, &esito.passate, avanzamento);
    if (!fallito)
        return esito;
    esito.riuscito = false;
    esito.errore = fallito->first < 0 ? QStringLiteral("at the end: ") + fallito->second
                                      : QStringLiteral("at step %1: %2").arg(fallito->first + 1).arg(fallito->second);
    QList<PassoModello> minimo = fallito->first < 0 ? passi : passi.mid(0, fallito->first + 1);
    if (riduci) {
        // Chunks first, then single steps; a cut stays when the rest still fails, for whatever reason.
        int tentativi = 0;
        for (qsizetype pezzo = std::max<qsizetype>(1, minimo.size() / 2); pezzo >= 1 && tentativi < 400; pezzo /= 2) {
            for (qsizetype da = 0; da < minimo.size() && tentativi < 400;) {
                QList<PassoModello> prova = minimo;
                prova.remove(da, std::min(pezzo, prova.size() - da));
                ++tentativi;
                if (const auto f = esegui(prova)) {
                    minimo = f->first < 0 ? prova : prova.mid(0, f->first + 1);
                } else {
                    da += pezzo;
                }
            }
            if (pezzo == 1)
                break;
        }
    }
    esito.minimo = minimo;
    return esito;
}

} // namespace om::prova
