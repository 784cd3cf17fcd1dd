#include "modello_sync.h"

#include "scenari_sync.h"
#include "trasferimenti.h"

#include "app/api.h"
#include "app/sync/regole_sync.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <random>

#include <sys/stat.h>

namespace om::prova {

namespace {

using L = QStringList;

// The names the steps use: few, so that steps meet each other's items. One differs from another
// only in letter case, two only in Unicode normalization (è composed, and e with a combining accent).
const L cartelle{"doc", "foto", "carte", "doc/sub", "foto/sub", "carte/sub"};
const L nomiFile{"a.txt", "b.txt", "c.txt", "A.txt", QStringLiteral("\u00e8.txt"), QStringLiteral("e\u0300.txt")};
// Always there on both sides: a space whose synced items all vanished is a stopped pass by design.
const QString fisso = QStringLiteral("fisso.txt");

// The actions that a fault meets.
const std::vector<std::string> azioniGuaste{"drive/carica_fine", "drive/scarica",  "drive/elimina",     "drive/sposta",
                                            "drive/rinomina",    "drive/cambiamenti", "drive/crea_cartella", "drive/carica_parte",
                                            "drive/carica_inizia"};
enum Guasto_ {
    nessuno = 0,
    parteFallita,
    connessioneCaduta,
    erroreDopo,
    erroreRifiuto,
    fineTardiva,
    fermoAMeta,
    radiceSparisce, // the folder goes (a disk unplugged) while the action is answered
    uccisoAllaRisposta, // the engine's process is killed once the service has done the action
    uccisoDopoRinomine, // the engine's process is killed right after one of its renames
    tipiGuasto
};

// Every content has the same size, so that an edit may keep it.
QString token(int n) { return QStringLiteral("v%1").arg(n, 5, 10, QLatin1Char('0')); }
QString tokenStessoTempo(int n) { return QStringLiteral("e%1").arg(n, 5, 10, QLatin1Char('0')); }

// A combining accent shown as such: the two forms of a name look alike when printed.
QString chiaro(QString t) { return t.replace(QChar(0x0300), QStringLiteral("\\u0300")); }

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

// A folder never takes a name that another of the names differs from only in letter case: the
// service refuses a folder whose name an item there takes but for case, and the engine asks again
// at every pass, as it should; a file gets another name from the service instead.
bool nomeDiCartella(const QString &p)
{
    const QString nome = p.section(QLatin1Char('/'), -1);
    return nome != QLatin1String("a.txt") && nome != QLatin1String("A.txt");
}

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

// What a tree holds, by path: "/" for a folder, "@" for a link, "!" for a view-only file, else
// the content.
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

// The service tells names apart as its own rule does, ignoring the case of ASCII letters: a tree
// of the service as that rule sees it.
QString minuscoleAscii(QString t)
{
    for (QChar &c : t) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return t;
}

QMap<QString, QString> comeIlServizio(const QMap<QString, QString> &albero)
{
    QMap<QString, QString> r;
    for (auto it = albero.cbegin(); it != albero.cend(); ++it)
        r.insert(minuscoleAscii(it.key()), it.value());
    return r;
}

bool permessiUsati = false;

// Names of 200 bytes, for folders that reach the system's limit for a path.
const QString lungo(200, QLatin1Char('p'));
// What a download needs beside a file within the limit (its landing and partial files).
constexpr qsizetype margine = 100;

QString parteDi(const QString &p) { return p.section(QLatin1Char('/'), -1); }

// A name of the engine's own beside a file: the one the file's download lands in.
QString arrivoDi(const QString &file)
{
    const QString nome = parteDi(file);
    const QString cartella = genitore(file);
    const QString r = QStringLiteral(".omdrive-")
                      + QString::fromLatin1(QCryptographicHash::hash(nome.toUtf8(), QCryptographicHash::Sha256).toHex().left(16))
                      + suffissoParziale;
    return cartella.isEmpty() ? r : cartella + QLatin1Char('/') + r;
}

class Esecuzione
{
public:
    explicit Esecuzione() : _s(std::make_unique<ScenarioSync>())
    {
        _s->server({fisso + QStringLiteral("=fisso")});
        _tutte.insert(QStringLiteral("fisso"));
        _s->avvia();
        const QString accanto = QFileInfo(_s->radice()).absolutePath();
        _fuori = accanto + QStringLiteral("/fuori");
        _parcheggio = accanto + QStringLiteral("/parcheggio");
        QDir().mkpath(_fuori);
        QDir().mkpath(_parcheggio);
        QFile f(_fuori + QStringLiteral("/testimone.txt"));
        if (f.open(QIODevice::WriteOnly))
            f.write("fuori");
    }

    ~Esecuzione()
    {
        // The temporary folders go with the scenario: nothing in them may be out of reach.
        ripristina();
    }

    // The first failed check, or nothing.
    std::optional<QString> passo(const PassoModello &p)
    {
        switch (p.tipo) {
        case PassoModello::Tipo::scriviLocale: {
            const auto qui = albero();
            const auto it = qui.constFind(p.a);
            if ((it != qui.cend() && *it == QLatin1String("/")) || (it == qui.cend() && !libero(qui, p.a)) || tocca(p.a))
                return std::nullopt;
            _tutte.insert(token(p.contenuto));
            _s->locale({p.a + QLatin1Char('=') + token(p.contenuto)});
            return std::nullopt;
        }
        case PassoModello::Tipo::cancellaLocale:
            if (p.a != fisso && albero().contains(p.a) && !tocca(p.a))
                _s->locale({QLatin1Char('-') + p.a});
            return std::nullopt;
        case PassoModello::Tipo::spostaLocale: {
            const auto qui = albero();
            if (p.a == fisso || !qui.contains(p.a) || !libero(qui, p.b) || sottoDi(p.b, p.a) || tocca(p.a) || tocca(p.b)
                || (qui.value(p.a) == QLatin1String("/") && !nomeDiCartella(p.b)))
                return std::nullopt;
            _s->locale({p.a + QLatin1Char('>') + p.b});
            return std::nullopt;
        }
        case PassoModello::Tipo::cartellaLocale:
            if (libero(albero(), p.a) && !tocca(p.a))
                _s->locale({p.a + QLatin1Char('/')});
            return std::nullopt;
        case PassoModello::Tipo::scriviServer: {
            // A name taken but for letter case is another item's: the service never holds both.
            const auto la = mappa(_s->alberoServer());
            const auto it = la.constFind(p.a);
            if ((it != la.cend() && (*it == QLatin1String("/") || *it == QLatin1String("!")))
                || (it == la.cend() && !libero(comeIlServizio(la), minuscoleAscii(p.a))))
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
            if (p.a == fisso || !la.contains(p.a) || !libero(comeIlServizio(la), minuscoleAscii(p.b)) || sottoDi(p.b, p.a)
                || (la.value(p.a) == QLatin1String("/") && !nomeDiCartella(p.b)))
                return std::nullopt;
            _s->server({p.a + QLatin1Char('>') + p.b});
            return std::nullopt;
        }
        case PassoModello::Tipo::passata:
            return passata(p.guasto, p.riavvio, p.dopo);
        case PassoModello::Tipo::permessi: {
            if (!permessiUsati)
                return std::nullopt;
            const auto qui = albero();
            const auto it = qui.constFind(p.a);
            if (p.a == fisso || it == qui.cend() || *it == QLatin1String("@") || tocca(p.a))
                return std::nullopt;
            const bool cartella = *it == QLatin1String("/");
            const uint modo = cartella ? (p.guasto % 2 ? 0644 : 0) : (p.guasto % 2 ? 0200 : 0);
            _s->locale({p.a + QStringLiteral("#") + QString::number(modo, 8)});
            return std::nullopt;
        }
        case PassoModello::Tipo::ripristinaPermessi:
            ripristina();
            return std::nullopt;
        case PassoModello::Tipo::collegamento: {
            if (!libero(albero(), p.a) || tocca(p.a))
                return std::nullopt;
            QDir().mkpath(QFileInfo(_s->assoluto(p.a)).absolutePath());
            QFile::link(p.b.isEmpty() ? _fuori : _s->assoluto(p.b), _s->assoluto(p.a));
            return std::nullopt;
        }
        case PassoModello::Tipo::collegamentoAlPosto: {
            const auto qui = albero();
            const auto it = qui.constFind(p.a);
            if (p.a == fisso || it == qui.cend() || *it == QLatin1String("@") || tocca(p.a))
                return std::nullopt;
            const QString parcheggiato = _parcheggio + QStringLiteral("/%1").arg(++_parcheggiati);
            if (std::rename(QFile::encodeName(_s->assoluto(p.a)).constData(), QFile::encodeName(parcheggiato).constData()) == 0)
                QFile::link(parcheggiato, _s->assoluto(p.a));
            return std::nullopt;
        }
        case PassoModello::Tipo::togliCollegamenti:
            togliCollegamenti();
            return std::nullopt;
        case PassoModello::Tipo::stessoTempo: {
            const auto qui = albero();
            const auto it = qui.constFind(p.a);
            if (p.a == fisso || it == qui.cend() || *it == QLatin1String("/") || *it == QLatin1String("@") || tocca(p.a)
                || it->size() != tokenStessoTempo(p.contenuto).size())
                return std::nullopt;
            _tutte.insert(tokenStessoTempo(p.contenuto));
            _s->locale({QLatin1Char('^') + p.a + QLatin1Char('=') + tokenStessoTempo(p.contenuto)});
            return std::nullopt;
        }
        case PassoModello::Tipo::secondoAccount:
            return secondoAccount();
        case PassoModello::Tipo::profondoLocale: {
            // Folders of 200 bytes and a last one that brings the file within a few bytes of the
            // limit, so that moving the folder a little deeper passes it.
            const auto qui = albero();
            const auto it = qui.constFind(p.a);
            if ((it != qui.cend() && *it != QLatin1String("/")) || (it == qui.cend() && !libero(qui, p.a)) || tocca(p.a))
                return std::nullopt;
            // A file a few bytes short of the length limit, below the new folder.
            const qsizetype base = QFile::encodeName(_s->radice()).size() + 1 + QFile::encodeName(p.a).size();
            _tutte.insert(token(p.contenuto));
            _s->locale({p.a + codaAlLimite(base, p.dopo % 13) + QLatin1Char('=') + token(p.contenuto)});
            return std::nullopt;
        }
        case PassoModello::Tipo::profondoServer: {
            const auto la = mappa(_s->alberoServer());
            const auto it = la.constFind(p.a);
            if ((it != la.cend() && *it != QLatin1String("/")) || (it == la.cend() && !libero(comeIlServizio(la), minuscoleAscii(p.a))))
                return std::nullopt;
            const qsizetype base = QFile::encodeName(_s->radice()).size() + 1 + QFile::encodeName(p.a).size();
            QStringList catena(int((4200 - base) / 201) + 1, lungo);
            _tutte.insert(token(p.contenuto));
            _s->server({p.a + QLatin1Char('/') + catena.join(QLatin1Char('/')) + QStringLiteral("/g.txt=") + token(p.contenuto)});
            return std::nullopt;
        }
        case PassoModello::Tipo::riservatoServer: {
            const QString nome = p.dopo % 2 ? QStringLiteral(".omdrive-account") : arrivoDi(p.a);
            const QString dove = p.dopo % 2 && !genitore(p.a).isEmpty() ? genitore(p.a) + QLatin1Char('/') + nome : nome;
            const auto la = mappa(_s->alberoServer());
            if (la.contains(dove) || !libero(comeIlServizio(la), minuscoleAscii(dove)))
                return std::nullopt;
            _tutte.insert(token(p.contenuto));
            _s->server({dove + QLatin1Char('=') + token(p.contenuto)});
            return std::nullopt;
        }
        case PassoModello::Tipo::nomeVuotoLocale: {
            const QString nome = p.dopo % 2 ? QStringLiteral(" .. ") : QStringLiteral(" . ");
            const QString dove = p.a.isEmpty() ? nome : p.a + QLatin1Char('/') + nome;
            const auto qui = albero();
            if (qui.contains(dove) || !libero(qui, dove) || tocca(dove))
                return std::nullopt;
            _tutte.insert(token(p.contenuto));
            _s->locale({dove + QLatin1Char('=') + token(p.contenuto)});
            return std::nullopt;
        }
        }
        return std::nullopt;
    }

    // Passes without faults until one changes nothing; then both sides must be equal.
    std::optional<QString> quiete()
    {
        pulisci();
        ripristina();
        togliCollegamenti();
        for (int volta = 0; volta < 6; ++volta) {
            _s->svuota();
            if (const auto e = passata(nessuno, false))
                return e;
            if (_s->motore().stato != StatoSync::aggiornato)
                return QStringLiteral("a quiet pass failed: %1\n  local:    %2\n  server:   %3\n  state:    %4\n  requests: %5")
                    .arg(_s->motore().errore.value_or(QString()), alberoLocale().join(QStringLiteral(", ")),
                         _s->alberoServer().join(QStringLiteral(", ")), _s->voci().join(QStringLiteral(", ")),
                         _s->richieste().join(QStringLiteral(", ")));
            bool cambiato = false;
            for (const QString &r : _s->richieste()) {
                if (r != QLatin1String("cambiamenti"))
                    cambiato = true;
            }
            if (!cambiato) {
                const QStringList qui = confrontabili(alberoLocale());
                const QStringList la = confrontabili(_s->alberoServer());
                if (const auto doppi = doppioni(); !doppi.isEmpty())
                    return doppi;
                if (qui != la)
                    return QStringLiteral("quiet but different:\n  local:  %1\n  server: %2\n  state:  %3")
                        .arg(qui.join(QStringLiteral(", ")), la.join(QStringLiteral(", ")), _s->voci().join(QStringLiteral(", ")));
                const QStringList inc = _s->incoerenze();
                if (!inc.isEmpty())
                    return QStringLiteral("inconsistent: ") + inc.join(QStringLiteral(", "));
                if (!_s->motore().fuoriStrada.isEmpty())
                    return QStringLiteral("copies still set aside in the state");
                return std::nullopt;
            }
        }
        return QStringLiteral("never quiet after 6 passes; the last asked: %1\n  local:  %2\n  server: %3\n  state:  %4")
            .arg(_s->richieste().join(QStringLiteral(", ")), alberoLocale().join(QStringLiteral(", ")),
                 _s->alberoServer().join(QStringLiteral(", ")), _s->voci().join(QStringLiteral(", ")));
    }

    int passate = 0;
    int uccisioni = 0;
    int risposte = 0;

private:
    // What both sides must hold alike once all is quiet: not the service's items with the engine's
    // own names nor the local files whose names the service never takes, and nothing within reach
    // of the system's limit for a path, which the engine passes over where it cannot work whole.
    QStringList confrontabili(const QStringList &albero) const
    {
        const qsizetype radice = QFile::encodeName(_s->radice()).size();
        QStringList r;
        for (const QString &riga : albero) {
            const QString p = riga.endsWith(QLatin1Char('/')) ? riga.chopped(1) : riga.section(QLatin1Char('='), 0, 0).section(QLatin1Char('!'), 0, 0);
            const QString nome = parteDi(p);
            if (nome.startsWith(QLatin1String(".omdrive-")) || !nomeUsabile(pulito(nome))
                || radice + 1 + QFile::encodeName(p).size() + margine > 4095)
                continue;
            r.append(riga);
        }
        return r;
    }

    // Two files on one side holding the same single edit: a copy made of what was already there.
    QString doppioni()
    {
        const auto cerca = [](const QMap<QString, QString> &albero, const QString &lato) {
            QHash<QString, QString> dove;
            for (const auto &[p, c] : albero.asKeyValueRange()) {
                if (c == QLatin1String("/") || c == QLatin1String("@") || c == QLatin1String("!") || p.endsWith(suffissoParziale))
                    continue;
                if (const auto it = dove.constFind(c); it != dove.cend())
                    return QStringLiteral("two files %1 hold the same edit «%2»: %3 and %4").arg(lato, c, *it, p);
                dove.insert(c, p);
            }
            return QString();
        };
        if (const QString qui = cerca(albero(), QStringLiteral("on disk")); !qui.isEmpty())
            return qui + QStringLiteral("\n  local:  ") + alberoLocale().join(QStringLiteral(", "));
        const QString la = cerca(mappa(_s->alberoServer()), QStringLiteral("on the service"));
        return la.isEmpty() ? la : la + QStringLiteral("\n  server: ") + _s->alberoServer().join(QStringLiteral(", "));
    }

    void pulisci()
    {
        _s->servizio().togliGuasti();
        std::lock_guard l(_s->servizio().mutex());
        trasferimenti(_s->servizio()).guastiParte.clear();
    }

    // The local tree as the user sees it, seen as root so that folders without permissions show.
    QStringList alberoLocale()
    {
        ComeRoot root;
        return _s->alberoLocale();
    }
    QMap<QString, QString> albero() { return mappa(alberoLocale()); }

    // Paths of the folder that are links or whose permissions were taken away, wherever the
    // engine's moves carried them.
    QStringList bloccati()
    {
        ComeRoot root;
        QStringList r;
        const QDir base(_s->radice());
        QDirIterator it(_s->radice(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            struct stat st {};
            // The engine's own record of the folder's account is private to it.
            if (it.fileName().startsWith(QLatin1String(".omdrive-")) || ::lstat(QFile::encodeName(p).constData(), &st) != 0)
                continue;
            const mode_t modo = st.st_mode & 07777;
            if (S_ISLNK(st.st_mode) || (S_ISDIR(st.st_mode) && modo != 0755) || (S_ISREG(st.st_mode) && modo != 0644))
                r.append(base.relativeFilePath(p));
        }
        return r;
    }

    // Whether a step at `p` would reach into, onto or around something out of the user's reach.
    bool tocca(const QString &p)
    {
        const QStringList b = bloccati();
        return std::any_of(b.cbegin(), b.cend(), [&](const QString &x) { return sottoDi(p, x) || sottoDi(x, p); });
    }

    // Every permission taken away comes back, wherever the item went.
    void ripristina()
    {
        if (!permessiUsati)
            return;
        ComeRoot root;
        for (const QString &cartella : {_s->radice(), _parcheggio}) {
            // Folders first from the top, so that what is below them can be reached.
            for (bool fatto = false; !fatto;) {
                fatto = true;
                QDirIterator it(cartella, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QByteArray p = QFile::encodeName(it.next());
                    struct stat st {};
                    if (::lstat(p.constData(), &st) != 0 || S_ISLNK(st.st_mode))
                        continue;
                    const mode_t giusto = S_ISDIR(st.st_mode) ? 0755 : 0644;
                    if ((st.st_mode & 07777) != giusto) {
                        ::chmod(p.constData(), giusto);
                        fatto = false;
                    }
                }
            }
        }
    }

    // Links go; what one stood in place of comes back to where the link is now.
    void togliCollegamenti()
    {
        QStringList collegamenti;
        {
            ComeRoot root;
            QDirIterator it(_s->radice(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString p = it.next();
                if (QFileInfo(p).isSymLink())
                    collegamenti.append(p);
            }
        }
        for (const QString &p : std::as_const(collegamenti)) {
            const QString bersaglio = QFileInfo(p).symLinkTarget();
            QFile::remove(p);
            if (bersaglio.startsWith(_parcheggio + QLatin1Char('/')))
                std::rename(QFile::encodeName(bersaglio).constData(), QFile::encodeName(p).constData());
        }
    }

    // The service's items at or below local paths the engine may not look into, whose local copy
    // (as the engine's entries have it) is there too or not known: none of them is deleted, moved
    // or changed while they stay so. An item whose copy is elsewhere is that copy's to change, and
    // so is one whose path holds a folder where it is a file or a file where it is a folder: what
    // stands there is not its copy.
    QMap<long long, QString> protetti(const QStringList &prefissi, std::optional<QSet<long long>> soli = std::nullopt)
    {
        QMap<long long, QString> r;
        if (prefissi.isEmpty())
            return r;
        const auto dentro = [&](const QString &p, bool cartella) {
            return std::any_of(prefissi.cbegin(), prefissi.cend(), [&](const QString &x) {
                if (!sottoDi(p, x))
                    return false;
                if (p != x)
                    return true;
                ComeRoot root;
                struct stat st {};
                return ::lstat(QFile::encodeName(_s->radice() + QLatin1Char('/') + x).constData(), &st) != 0 || S_ISLNK(st.st_mode)
                       || S_ISDIR(st.st_mode) == cartella;
            });
        };
        struct Vivo {
            long long id;
            size_t versioni;
            bool cartella;
        };
        QList<Vivo> vivi;
        {
            std::lock_guard l(_s->servizio().mutex());
            auto &d = drive(_s->servizio());
            for (const auto &[id, n] : d.nodi) {
                if (!n.cancellato && !d.inCestino(n))
                    vivi.append({id, n.versioni.size(), n.cartella()});
            }
        }
        for (const Vivo &v : vivi) {
            if (soli && !soli->contains(v.id))
                continue;
            const QString p = _s->percorsoServer(v.id);
            const auto voce = _s->motore().voci.constFind(v.id);
            if (soli || (dentro(p, v.cartella) && (voce == _s->motore().voci.cend() || dentro(voce->p, v.cartella))))
                r.insert(v.id, p + QStringLiteral(" #%1").arg(v.versioni));
        }
        return r;
    }

    // Contents the user wrote that are now on disk or set aside beside it.
    QMap<QString, QString> contenutiFuori()
    {
        ComeRoot root;
        return mappa(descriviCartella(_parcheggio));
    }

    std::optional<QString> secondoAccount()
    {
        const QStringList prima = alberoLocale();
        const size_t richieste = _s->servizio().registro().size();
        MotoreDiProva &altro = _s->altroAccount();
        const StatoSync stato = altro.stato;
        const QString messaggio = altro.messaggio;
        _s->chiudiAltroAccount();
        if (stato != StatoSync::errore || !messaggio.contains(QStringLiteral("già sincronizzata con un altro account")))
            return QStringLiteral("a second account started on the folder: %1").arg(messaggio);
        if (_s->servizio().registro().size() != richieste)
            return QStringLiteral("a second account sent requests");
        if (alberoLocale() != prima)
            return QStringLiteral("a second account changed the folder");
        return std::nullopt;
    }

    std::optional<QString> passata(int guasto, bool riavvio, int dopo = 0)
    {
        ++passate;
        // Every whole file on disk now is a version the user wrote; it must outlive the pass.
        QSet<QString> daTenere;
        for (const auto &qui : {albero(), contenutiFuori()}) {
            for (const auto &[p, c] : qui.asKeyValueRange()) {
                if (c != QLatin1String("/") && c != QLatin1String("@") && !p.endsWith(suffissoParziale))
                    daTenere.insert(c);
            }
        }
        QStringList fuoriPrima;
        {
            ComeRoot root;
            fuoriPrima = descriviCartella(_fuori) + descriviCartella(_parcheggio);
        }
        const QStringList prefissi = bloccati();
        const QMap<long long, QString> protettiPrima = protetti(prefissi);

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
            ++risposte;
            g.chiudiDopo = 0;
            _s->servizio().guasto(azione, g);
            break;
        case erroreDopo:
            // The action is done and its answer lost: a failure comes back in its place.
            ++risposte;
            g.stato = 500;
            g.corpo = Json{{"success", false}, {"message", "Errore interno."}}.dump();
            _s->servizio().guasto(azione, g);
            break;
        case erroreRifiuto:
            g.stato = 500;
            g.rifiuta = true;
            _s->servizio().guasto(azione, g);
            break;
        case fineTardiva:
            // Only this pass meets the shortened limit on a finish: every other pass keeps the
            // product's, so that a slow machine's late answer never fails a quiet pass.
            tempiTrasferimento.fine = std::chrono::milliseconds(1000);
            g.ritardoDopoMs = 1500;
            _s->servizio().guasto("drive/carica_fine", g);
            break;
        default:
            break;
        }
        std::optional<QString> errore;
        if (tipo == uccisoAllaRisposta || tipo == uccisoDopoRinomine) {
            ScenarioSync::Uccisione u;
            u.tipo = tipo == uccisoAllaRisposta ? ScenarioSync::Uccisione::Tipo::risposta : ScenarioSync::Uccisione::Tipo::rinomina;
            u.azione = azione;
            u.dopo = dopo;
            if (_s->passataUccisa(u))
                ++uccisioni;
        } else if (tipo == fermoAMeta || tipo == radiceSparisce) {
            _s->trattieni(azione);
            const int prima = _s->servizio().conta(azione);
            auto corsa = _s->motore().sveglia();
            QDeadlineTimer limite(10000);
            while (_s->motore().inCorso && _s->servizio().conta(azione) == prima && !limite.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (tipo == fermoAMeta) {
                auto fine = _s->motore().ferma();
                _s->rilascia();
                aspetta(std::move(corsa));
                aspetta(std::move(fine));
                pulisci();
                _s->riavvia();
            } else {
                // The disk goes while the answer is awaited: from then on nothing may be deleted,
                // moved or renamed on the service, and the folder must not be made again.
                const bool raggiunta = _s->servizio().conta(azione) > prima;
                const QString staccata = _parcheggio + QStringLiteral("/radice");
                const size_t da = _s->servizio().registro().size();
                if (raggiunta)
                    std::rename(QFile::encodeName(_s->radice()).constData(), QFile::encodeName(staccata).constData());
                _s->rilascia();
                aspetta(std::move(corsa));
                if (raggiunta) {
                    const auto registro = _s->servizio().registro();
                    for (size_t i = da; i < registro.size() && !errore; ++i) {
                        const std::string &a = registro.at(i).azione;
                        if (a == "drive/elimina" || a == "drive/sposta" || a == "drive/rinomina")
                            errore = QStringLiteral("sent %1 after the folder went").arg(QString::fromStdString(a));
                    }
                    // A download under way when the disk went makes its folders again where the
                    // disk was, as a download does; nothing else may be there.
                    {
                        ComeRoot root;
                        for (const QString &riga : _s->alberoLocale()) {
                            if (!riga.endsWith(QLatin1Char('/')) && !errore)
                                errore = QStringLiteral("written where the folder was after it went: %1").arg(riga);
                        }
                    }
                    QDir(_s->radice()).removeRecursively();
                    std::rename(QFile::encodeName(staccata).constData(), QFile::encodeName(_s->radice()).constData());
                }
            }
        } else {
            _s->passata();
        }
        tempiTrasferimento.fine = TempiTrasferimento{}.fine;
        if (riavvio) {
            pulisci();
            _s->riavvia();
        }
        pulisci();
        if (errore)
            return errore;
        return controlla(daTenere, fuoriPrima, prefissi, protettiPrima);
    }

    std::optional<QString> controlla(const QSet<QString> &daTenere, const QStringList &fuoriPrima, const QStringList &prefissi,
                                     const QMap<long long, QString> &protettiPrima)
    {
        QSet<QString> ovunque;
        for (const auto &qui : {albero(), contenutiFuori()}) {
            for (const auto &[p, c] : qui.asKeyValueRange()) {
                // A download cut short by a kill leaves its partial file: never content.
                if (c == QLatin1String("/") || c == QLatin1String("@") || p.endsWith(suffissoParziale))
                    continue;
                if (!_tutte.contains(c))
                    return QStringLiteral("corrupted local file %1: «%2»").arg(p, c);
                ovunque.insert(c);
            }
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
        if (vicini != QStringList{QStringLiteral("Ombrivex Drive"), QStringLiteral("fuori"), QStringLiteral("parcheggio")})
            return QStringLiteral("touched outside the sync folder: ") + vicini.join(QStringLiteral(", "));
        QStringList fuoriDopo;
        {
            ComeRoot root;
            fuoriDopo = descriviCartella(_fuori) + descriviCartella(_parcheggio);
        }
        if (fuoriDopo != fuoriPrima)
            return QStringLiteral("touched outside the sync folder:\n  before: %1\n  after:  %2")
                .arg(fuoriPrima.join(QStringLiteral(", ")), fuoriDopo.join(QStringLiteral(", ")));
        const QList<long long> ids = protettiPrima.keys();
        const QMap<long long, QString> protettiDopo = protetti(prefissi, QSet<long long>(ids.cbegin(), ids.cend()));
        if (protettiDopo != protettiPrima) {
            QStringList prima, dopo;
            for (const QString &v : protettiPrima)
                prima.append(v);
            for (const QString &v : protettiDopo)
                dopo.append(v);
            return QStringLiteral("changed on the service below what the engine may not look into (%1):\n  before: %2\n  after:  %3"
                                  "\n  local:    %4\n  state:    %5\n  requests: %6")
                .arg(prefissi.join(QStringLiteral(", ")), prima.join(QStringLiteral(", ")), dopo.join(QStringLiteral(", ")),
                     alberoLocale().join(QStringLiteral(", ")), _s->voci().join(QStringLiteral(", ")),
                     _s->richieste().join(QStringLiteral(", ")));
        }
        return std::nullopt;
    }

    std::unique_ptr<ScenarioSync> _s;
    QSet<QString> _tutte;
    QString _fuori;
    QString _parcheggio;
    int _parcheggiati = 0;
};

// Runs the steps; the first failure with the index of its step (-1: the final quiet check).
std::optional<std::pair<int, QString>> esegui(const QList<PassoModello> &passi, EsitoModello *conta = nullptr,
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
    if (conta) {
        conta->passate = e.passate;
        conta->uccisioni = e.uccisioni;
        conta->risposte = e.risposte;
    }
    return r;
}

} // namespace

QString PassoModello::testo() const
{
    return chiaro(testoGrezzo());
}

QString PassoModello::testoGrezzo() const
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
        static const char *nomi[] = {"",
                                     "parte fallita",
                                     "connessione caduta",
                                     "500 dopo l'azione",
                                     "500 senza azione",
                                     "fine in ritardo",
                                     "motore fermato a metà",
                                     "cartella sparita a metà",
                                     "motore ucciso alla risposta",
                                     "motore ucciso dopo rinomine"};
        const int t = guasto % 10;
        QString r = QStringLiteral("passata");
        if (t == uccisoDopoRinomine)
            r += QStringLiteral(" (motore ucciso dopo %1 rinomine)").arg(dopo);
        else if (t == uccisoAllaRisposta)
            r += QStringLiteral(" (motore ucciso alla risposta di %1, dopo %2)")
                     .arg(QString::fromStdString(azioniGuaste.at(size_t(guasto / 10) % azioniGuaste.size())))
                     .arg(dopo);
        else if (t != 0)
            r += QStringLiteral(" (%1 su %2)")
                     .arg(QString::fromUtf8(nomi[t]), QString::fromStdString(azioniGuaste.at(size_t(guasto / 10) % azioniGuaste.size())));
        if (riavvio)
            r += QStringLiteral(", poi riavvio");
        return r;
    }
    case Tipo::permessi:
        return QStringLiteral("locale %1 senza permessi (%2)").arg(a, guasto % 2 ? QStringLiteral("lettura sola") : QStringLiteral("nessuno"));
    case Tipo::ripristinaPermessi:
        return QStringLiteral("locale permessi ripristinati");
    case Tipo::collegamento:
        return QStringLiteral("locale collegamento %1 -> %2").arg(a, b.isEmpty() ? QStringLiteral("(fuori)") : b);
    case Tipo::collegamentoAlPosto:
        return QStringLiteral("locale %1 fuori, un collegamento al suo posto").arg(a);
    case Tipo::togliCollegamenti:
        return QStringLiteral("locale collegamenti tolti");
    case Tipo::stessoTempo:
        return QStringLiteral("locale ^%1=%2 (stessa dimensione e ora)").arg(a, tokenStessoTempo(contenuto));
    case Tipo::secondoAccount:
        return QStringLiteral("un secondo account sulla cartella");
    case Tipo::profondoLocale:
        return QStringLiteral("locale %1/… file in fondo a cartelle fino al limite (-%2)=%3").arg(a).arg(dopo % 13).arg(token(contenuto));
    case Tipo::profondoServer:
        return QStringLiteral("server %1/… file oltre il limite=%2").arg(a, token(contenuto));
    case Tipo::riservatoServer:
        return QStringLiteral("server nome riservato (%1) accanto a %2=%3")
            .arg(dopo % 2 ? QStringLiteral(".omdrive-account") : QStringLiteral("arrivo"), a, token(contenuto));
    case Tipo::nomeVuotoLocale:
        return QStringLiteral("locale %1/«%2»=%3").arg(a, dopo % 2 ? QStringLiteral(" .. ") : QStringLiteral(" . "), token(contenuto));
    }
    return {};
}

QList<PassoModello> passiCasuali(std::uint64_t seme, int quanti)
{
    std::mt19937_64 g(seme);
    QList<PassoModello> r;
    int contenuto = 0;
    const auto tra = [&g](int da, int a) { return std::uniform_int_distribution<int>(da, a)(g); };
    for (int i = 0; i < quanti; ++i) {
        PassoModello p;
        const int scelta = tra(0, 99);
        if (scelta < 17) {
            p.tipo = PassoModello::Tipo::scriviLocale;
            p.a = pathFile(g);
            p.contenuto = ++contenuto;
        } else if (scelta < 22) {
            p.tipo = PassoModello::Tipo::cancellaLocale;
            p.a = pathQualsiasi(g);
        } else if (scelta < 29) {
            p.tipo = PassoModello::Tipo::spostaLocale;
            p.a = pathQualsiasi(g);
            p.b = pathQualsiasi(g);
        } else if (scelta < 32) {
            p.tipo = PassoModello::Tipo::cartellaLocale;
            p.a = cartelle.at(tra(0, int(cartelle.size()) - 1));
        } else if (scelta < 45) {
            p.tipo = PassoModello::Tipo::scriviServer;
            p.a = pathFile(g);
            p.contenuto = ++contenuto;
        } else if (scelta < 50) {
            p.tipo = PassoModello::Tipo::cancellaServer;
            p.a = pathQualsiasi(g);
        } else if (scelta < 56) {
            p.tipo = PassoModello::Tipo::spostaServer;
            p.a = pathQualsiasi(g);
            p.b = pathQualsiasi(g);
        } else if (scelta < 59) {
            p.tipo = PassoModello::Tipo::permessi;
            p.a = pathQualsiasi(g);
            p.guasto = tra(0, 1);
        } else if (scelta < 61) {
            p.tipo = PassoModello::Tipo::ripristinaPermessi;
        } else if (scelta < 63) {
            p.tipo = PassoModello::Tipo::collegamento;
            p.a = pathQualsiasi(g);
            if (tra(0, 1) == 0)
                p.b = cartelle.at(tra(0, int(cartelle.size()) - 1));
        } else if (scelta < 65) {
            p.tipo = PassoModello::Tipo::collegamentoAlPosto;
            p.a = pathQualsiasi(g);
        } else if (scelta < 67) {
            p.tipo = PassoModello::Tipo::togliCollegamenti;
        } else if (scelta < 70) {
            p.tipo = PassoModello::Tipo::stessoTempo;
            p.a = pathFile(g);
            p.contenuto = ++contenuto;
        } else if (scelta < 71) {
            p.tipo = PassoModello::Tipo::secondoAccount;
        } else if (scelta < 73) {
            p.tipo = PassoModello::Tipo::profondoLocale;
            p.a = cartelle.at(tra(0, int(cartelle.size()) - 1));
            p.contenuto = ++contenuto;
            p.dopo = tra(0, 12);
        } else if (scelta < 74) {
            p.tipo = PassoModello::Tipo::profondoServer;
            p.a = cartelle.at(tra(0, int(cartelle.size()) - 1));
            p.contenuto = ++contenuto;
        } else if (scelta < 75) {
            p.tipo = PassoModello::Tipo::riservatoServer;
            p.a = pathFile(g);
            p.contenuto = ++contenuto;
            p.dopo = tra(0, 1);
        } else if (scelta < 76) {
            p.tipo = PassoModello::Tipo::nomeVuotoLocale;
            const int c = tra(0, int(cartelle.size()));
            p.a = c == cartelle.size() ? QString() : cartelle.at(c);
            p.contenuto = ++contenuto;
            p.dopo = tra(0, 1);
        } else {
            p.tipo = PassoModello::Tipo::passata;
            if (tra(0, 2) == 0) {
                p.guasto = tra(1, tipiGuasto - 1) + 10 * tra(0, int(azioniGuaste.size()) - 1);
                // A restart after a failed pass, as after a crash or a sign-in again.
                p.riavvio = tra(0, 2) == 0;
                // Where a kill comes: after a few requests of its action, or a few renames.
                p.dopo = p.guasto % 10 == uccisoDopoRinomine ? tra(0, 7) : tra(0, 1);
            }
        }
        r.append(p);
    }
    return r;
}

EsitoModello eseguiModello(const QList<PassoModello> &passi, bool riduci, const std::function<void(int)> &avanzamento)
{
    // Permissions bind a user, not root; the checks look at the folder as root.
    SenzaPrivilegi utente({ScenarioSync::ambiente()});
    permessiUsati = utente.ceduti();
    tempiTrasferimento.passoRiprova = std::chrono::milliseconds(1);
    EsitoModello esito;
    esito.passi = int(passi.size());
    esito.conPermessi = permessiUsati;
    const auto fallito = esegui(passi, &esito, avanzamento);
    if (!fallito)
        return esito;
    esito.riuscito = false;
    esito.errore = chiaro(fallito->first < 0 ? QStringLiteral("at the end: ") + fallito->second
                                             : QStringLiteral("at step %1: %2").arg(fallito->first + 1).arg(fallito->second));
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
