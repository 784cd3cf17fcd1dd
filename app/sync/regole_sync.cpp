/*
 * Turns the service's items into paths relative to the local folder and tells which local names
 * stay out of the sync. For one item, `_catena` climbs the parents, collecting cleaned names and
 * finding the space folder, and `percorso` joins these into a path or gives none when a name
 * cannot stand on disk. `percorsiLocali` then takes those single paths together and settles the
 * clashes, folders before their content. Cleaning comes before the checks, since a cleaned name
 * may still be empty, ".." or too long. Clashes are compared case-folded, and the losing name gets
 * the item's id.
 */
#include "app/sync/regole_sync.h"

#include <QStringList>

#include <algorithm>

namespace om {

namespace {

constexpr int limiteNome = 255;  // bytes of one path component
constexpr int limitePassi = 200; // parents followed before a chain is taken as ended

const QString nomiSpazzatura[] = {
    QStringLiteral(".DS_Store"),
    QStringLiteral("Thumbs.db"),
    QStringLiteral("desktop.ini"),
    QStringLiteral("Icon\r"),
};

bool esadecimale(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Cuts `testo` at a character boundary so that its UTF-8 form takes at most `byte` bytes.
QString taglioUtf8(const QString &testo, qsizetype byte)
{
    QString r = testo;
    while (!r.isEmpty() && r.toUtf8().size() > byte) {
        r.chop(1);
        // A character outside the basic plane takes two UTF-16 units. When the chop removed the
        // second, the first must go too, or half a character would stay at the end.
        if (!r.isEmpty() && r.back().isHighSurrogate())
            r.chop(1);
    }
    return r;
}

QString due(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

} // namespace

// Replaced characters keep the name's length, and only the blanks at the ends shorten it: "a/b: "
// becomes "a-b-". The result can be empty or "..", so it has to pass `nomeUsabile` before it is
// used in a path.
QString pulito(const QString &nome)
{
    QString r = nome;
    for (QChar &c : r) {
        switch (c.unicode()) {
        case u'/': case u'\\': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|': case u'\0':
            c = QLatin1Char('-');
            break;
        default:
            break;
        }
    }
    return r.trimmed();
}

bool nomeUsabile(const QString &n)
{
    // The limit counts UTF-8 bytes, not characters: 128 letters "è" make 256 bytes and are
    // refused.
    return !n.isEmpty() && n != QLatin1String(".") && n != QLatin1String("..") && n.toUtf8().size() <= limiteNome;
}

bool riservato(const QString &n)
{
    return n.startsWith(QLatin1String(".omdrive-")) || n.endsWith(suffissoParziale) || n.endsWith(suffissoRinomina);
}

QString motivoNomeInutilizzabile(const QString &n)
{
    if (riservato(n))
        return QStringLiteral("il nome è riservato a Drive");
    if (n.toUtf8().size() > limiteNome)
        return QStringLiteral("il nome è troppo lungo per il disco");
    // Length was tested above because `nomeUsabile` refuses long names too. What reaches this
    // message is an empty name, "." or "..".
    if (!nomeUsabile(n))
        return QStringLiteral("il nome non si può usare sul disco");
    return {};
}

// The comparison is exact, letter case included: "thumbs.db" does not match.
bool eSpazzatura(const QString &nome)
{
    return std::find(std::begin(nomiSpazzatura), std::end(nomiSpazzatura), nome) != std::end(nomiSpazzatura);
}

bool daIgnorare(const QString &nome, bool cartella)
{
    if (eSpazzatura(nome))
        return true;
    if (nome.startsWith(QLatin1Char('.')) || nome.startsWith(QLatin1Char('~')))
        return true;
    // Built once: the walk of a large folder asks this for every name.
    static const QString fini[] = {suffissoParziale, suffissoRinomina, QStringLiteral(".tmp"), QStringLiteral(".crdownload"),
                                   QStringLiteral(".download")};
    for (const QString &fine : fini) {
        if (nome.endsWith(fine))
            return true;
    }
    // Decimal digits count as hexadecimal, so a file named "20250101" is ignored while a folder of
    // that name is not.
    return !cartella && nome.size() == 8 && std::all_of(nome.begin(), nome.end(), esadecimale);
}

QString estensione(const QString &nome)
{
    const qsizetype punto = nome.lastIndexOf(QLatin1Char('.'));
    // Position 0 counts as no extension, so ".profile" has none, and "a.tar.gz" gives ".gz".
    return punto > 0 ? nome.mid(punto) : QString();
}

// The tail is built first and the stem gets the bytes that remain, so the extension and the date
// are not cut. "relazione.pdf" on 4 March 2025 at 09:05 with `numero` 2 gives "relazione
// (conflitto 04-03-2025 09.05) (2).pdf".
QString nomeConflitto(const QString &nome, const QDateTime &quando, int numero)
{
    const QString est = estensione(nome);
    const QString radice = nome.left(nome.size() - est.size());
    const QDate g = quando.date();
    const QTime t = quando.time();
    QString coda = QStringLiteral(" (conflitto %1-%2-%3 %4.%5)")
                       .arg(due(g.day()), due(g.month()), QString::number(g.year()), due(t.hour()), due(t.minute()));
    if (numero > 1)
        coda += QStringLiteral(" (%1)").arg(numero);
    coda += est;
    return taglioUtf8(radice, limiteNome - coda.toUtf8().size()) + coda;
}

// Empty components are dropped, so an empty `rel` gives `radice` itself. A ".." is not refused
// here: that is the work of `relativoValido`.
QString assoluto(const QString &radice, const QString &rel)
{
    QString r = radice;
    for (const QString &parte : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        r += QLatin1Char('/') + parte;
    return r;
}

bool relativoValido(const QString &rel)
{
    if (rel.isEmpty() || rel.contains(QChar(u'\0')))
        return false;
    // Empty parts are kept by this split, which is how "/a", "a/" and "a//b" come to be refused.
    const QStringList parti = rel.split(QLatin1Char('/'));
    return std::all_of(parti.begin(), parti.end(), [](const QString &p) {
        return !p.isEmpty() && p != QLatin1String(".") && p != QLatin1String("..");
    });
}

std::optional<RadiceSpazio> spazioDi(const QList<RadiceSpazio> &spazi, const QString &rel)
{
    std::optional<RadiceSpazio> r;
    for (const RadiceSpazio &s : spazi) {
        // The added "/" keeps "Clienti/Rossi 2/x" out of the space "Clienti/Rossi". An empty `rel`
        // matches any path but loses to a longer match.
        if ((s.rel.isEmpty() || rel == s.rel || rel.startsWith(s.rel + QLatin1Char('/'))) && (!r || s.rel.size() > r->rel.size()))
            r = s;
    }
    return r;
}

QList<RadiceSpazio> Disposizione::radiciSpazi() const
{
    if (!staff)
        return {RadiceSpazio{utenteId, QString()}};
    QList<RadiceSpazio> r;
    if (team)
        r.append(RadiceSpazio{std::nullopt, cartellaTeam});
    // A set has no fixed order; sorting gives the same list at each call.
    QList<qint64> ordinati(clienti.begin(), clienti.end());
    std::sort(ordinati.begin(), ordinati.end());
    for (const qint64 id : ordinati)
        r.append(RadiceSpazio{id, cartellaClienti + QLatin1Char('/') + nomeSpazio(id)});
    return r;
}

QString Disposizione::nomeSpazio(qint64 clienteId) const
{
    // The names are worked out together at the first call and kept. `clienti` and `spazi` must be
    // set before it, since a later change to them does not reach the kept names.
    if (!_nomiSpazi) {
        _nomiSpazi.emplace();
        QList<qint64> ordinati(clienti.begin(), clienti.end());
        std::sort(ordinati.begin(), ordinati.end());
        QSet<QString> presi;
        for (const qint64 id : std::as_const(ordinati)) {
            const QString proprio = _nomeSpazioSolo(id);
            QString nome = proprio;
            // Each try starts again from `proprio`, so suffixes do not pile up. With 7 and 42 both
            // named "Rossi", 7 keeps it and 42 becomes "Rossi (42)", or "Rossi (42-2)" if that is
            // taken.
            for (int volta = 1; presi.contains(nome.toCaseFolded()); ++volta)
                nome = nomeDistinto(proprio, id, true, volta);
            presi.insert(nome.toCaseFolded());
            _nomiSpazi->insert(id, nome);
        }
    }
    const auto trovato = _nomiSpazi->constFind(clienteId);
    // A client outside `clienti` gets its own name, not compared with the others.
    return trovato != _nomiSpazi->cend() ? *trovato : _nomeSpazioSolo(clienteId);
}

QString Disposizione::_nomeSpazioSolo(qint64 clienteId) const
{
    const QString predefinito = QStringLiteral("Cliente ") + QString::number(clienteId);
    QString nome = predefinito;
    if (spazi) {
        const auto it = std::find_if(spazi->begin(), spazi->end(),
                                     [clienteId](const Spazio &s) { return s.clienteId == clienteId; });
        if (it != spazi->end())
            nome = it->nome;
    }
    const QString p = pulito(nome);
    return nomeUsabile(p) ? p : predefinito;
}

std::optional<QString> Disposizione::_catena(const NodoSalvato &nodo, QStringList &nomi) const
{
    nomi = QStringList{pulito(nodo.nome)};
    const NodoSalvato *corrente = &nodo;
    bool orfano = false;
    // The step limit ends the climb even if the parents form a loop; the node reached then counts
    // as the top.
    for (int passo = 0; passo < limitePassi && corrente->parentId; ++passo) {
        const auto it = nodi ? nodi->constFind(*corrente->parentId) : QMap<qint64, NodoSalvato>::const_iterator();
        if (!nodi || it == nodi->cend()) {
            // With a parent that is not in `nodi`, the space cannot be told for staff, so the item
            // has no path. For a client, it goes under the shared folder, starting from the
            // highest ancestor found.
            if (staff)
                return std::nullopt;
            orfano = true;
            break;
        }
        nomi.append(pulito(it->nome));
        corrente = &*it;
    }
    if (orfano)
        return cartellaCondivisi;
    // An empty text means the root itself and is different from no value, which means not synced.
    if (!staff)
        return corrente->clienteId == utenteId ? QString() : cartellaCondivisi;
    if (!corrente->clienteId)
        return team ? std::optional<QString>(cartellaTeam) : std::nullopt;
    if (clienti.contains(*corrente->clienteId))
        return cartellaClienti + QLatin1Char('/') + nomeSpazio(*corrente->clienteId);
    return std::nullopt;
}

std::optional<QString> Disposizione::percorso(const NodoSalvato &nodo) const
{
    QStringList nomi;
    const std::optional<QString> cartellaSpazio = _catena(nodo, nomi);
    if (!cartellaSpazio)
        return std::nullopt;
    // The engine's own names are never an item's: its record, its landing files and its
    // intermediate names would be written over, or would overwrite another item's copy.
    if (!std::all_of(nomi.begin(), nomi.end(), [](const QString &n) { return nomeUsabile(n) && !riservato(n); }))
        return std::nullopt;
    std::reverse(nomi.begin(), nomi.end());
    const QString dentro = nomi.join(QLatin1Char('/'));
    return cartellaSpazio->isEmpty() ? dentro : *cartellaSpazio + QLatin1Char('/') + dentro;
}

// Uses the same name rules as `percorso`, from the top down, so the reported path ends at the
// first bad name even when the item's own name is good.
std::optional<std::pair<QString, QString>> Disposizione::nomeEscluso(const NodoSalvato &nodo) const
{
    QStringList nomi;
    const std::optional<QString> cartellaSpazio = _catena(nodo, nomi);
    if (!cartellaSpazio)
        return std::nullopt;
    std::reverse(nomi.begin(), nomi.end());
    QString rel = *cartellaSpazio;
    for (const QString &n : std::as_const(nomi)) {
        rel = rel.isEmpty() ? n : rel + QLatin1Char('/') + n;
        if (const QString perche = motivoNomeInutilizzabile(n); !perche.isEmpty())
            return std::make_pair(rel, perche);
    }
    return std::nullopt;
}

} // namespace om

namespace om {

QString accorciato(const QString &nome, qsizetype byte) { return taglioUtf8(nome, byte); }

QString nomeDistinto(const QString &nome, qint64 id, bool cartella, int volta)
{
    // A folder's name is taken whole, so a dot in it is no extension: "v1.2" with id 42 becomes
    // "v1.2 (42)".
    const QString est = cartella ? QString() : estensione(nome);
    const QString radice = nome.left(nome.size() - est.size());
    QString coda = QStringLiteral(" (%1").arg(id);
    if (volta > 1)
        coda += QStringLiteral("-%1").arg(volta);
    coda += QLatin1Char(')') + est;
    return taglioUtf8(radice, limiteNome - coda.toUtf8().size()) + coda;
}

QHash<qint64, QString> percorsiLocali(const Disposizione &d, const QMap<qint64, Voce> &voci)
{
    QHash<qint64, QString> grezzi;
    QMap<int, QList<qint64>> perProfondita;
    if (d.nodi) {
        for (auto it = d.nodi->cbegin(); it != d.nodi->cend(); ++it) {
            if (const auto p = d.percorso(*it)) {
                const auto voce = voci.constFind(it.key());
                grezzi.insert(it.key(), voce != voci.cend() && voce->p == *p ? voce->p : *p);
                // Depth is the number of slashes. The map goes through depths in increasing order,
                // so a folder's final path is known before its content is placed.
                perProfondita[int(p->count(QLatin1Char('/')))].append(it.key());
            }
        }
    }
    QHash<qint64, QString> finali;
    QSet<QString> presi;
    // A client's own space is the root, where two folders are the engine's own.
    if (!d.staff) {
        // Taken from the start, so a client's own folder 9 named "Clienti" becomes "Clienti (9)",
        // and a file in it "Clienti (9)/a.pdf".
        presi.insert(cartellaCondivisi.toCaseFolded());
        presi.insert(cartellaClienti.toCaseFolded());
    }
    for (auto livello = perProfondita.cbegin(); livello != perProfondita.cend(); ++livello) {
        struct Candidato {
            qint64 id;
            QString percorso;
            bool gia; // the item's entry is already at this path
        };
        QList<Candidato> candidati;
        for (const qint64 id : livello.value()) {
            const NodoSalvato &n = d.nodi->value(id);
            QString p = grezzi.value(id);
            // Below a folder that took another name, the item follows its folder.
            if (n.parentId && finali.contains(*n.parentId)
                && grezzi.value(*n.parentId).count(QLatin1Char('/')) == livello.key() - 1)
                p = finali.value(*n.parentId) + QLatin1Char('/') + p.section(QLatin1Char('/'), -1);
            const auto voce = voci.constFind(id);
            // The entry's own text where it is already there: one path held once for the item.
            if (voce != voci.cend() && voce->p == p)
                candidati.append({id, voce->p, true});
            else
                candidati.append({id, p, false});
        }
        // Items already in place choose first, which spares them a rename. If 5 and 8 both want
        // "a.pdf" and 8 is there, 8 keeps it and 5 becomes "a (5).pdf".
        std::sort(candidati.begin(), candidati.end(), [](const Candidato &a, const Candidato &b) {
            return a.gia != b.gia ? a.gia : a.id < b.id;
        });
        for (const Candidato &c : std::as_const(candidati)) {
            QString p = c.percorso;
            if (presi.contains(p.toCaseFolded())) {
                const qsizetype barra = p.lastIndexOf(QLatin1Char('/'));
                const QString cartella = barra < 0 ? QString() : p.left(barra + 1);
                const QString nome = p.mid(barra + 1);
                const bool eCartella = d.nodi->value(c.id).cartella();
                for (int volta = 1; presi.contains(p.toCaseFolded()); ++volta)
                    p = cartella + nomeDistinto(nome, c.id, eCartella, volta);
            }
            presi.insert(p.toCaseFolded());
            finali.insert(c.id, p);
        }
    }
    return finali;
}

} // namespace om
