#include "app/sync/passo_locale.h"

#include "app/errori.h"
#include "app/stato.h"
#include "app/sync/file_locali.h"
#include "app/sync/motore_sync.h"
#include "app/sync/regole_sync.h"

#include <QCoroTimer>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace om {

namespace {

const QString modificare = QStringLiteral("modificare");
// A file younger than this may still be being written.
constexpr qint64 etaMinimaMs = 2000;

QString ultimo(const QString &rel) { return rel.section(QLatin1Char('/'), -1); }

QString genitore(const QString &rel)
{
    const qsizetype barra = rel.lastIndexOf(QLatin1Char('/'));
    return barra < 0 ? QString() : rel.left(barra);
}

QString unisci(const QString &rel, const QString &nome) { return rel.isEmpty() ? nome : rel + QLatin1Char('/') + nome; }

bool sotto(const QString &p, const QString &cartella)
{
    return p.size() > cartella.size() && p.startsWith(cartella) && p.at(cartella.size()) == QLatin1Char('/');
}

bool modificabile(const NodoSalvato &n) { return n.permesso == modificare; }

qint64 adessoMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Modified less than two seconds ago, counted in whole seconds. A time in the future counts as
// young only while it is within two seconds: a file stamped far ahead (a wrong clock, an archive)
// would otherwise never be old enough and ask for pass after pass.
bool giovane(qint64 ms)
{
    const qint64 eta = adessoMs() - ms;
    return eta > -etaMinimaMs && eta / 1000 < 2;
}

bool haEstensione(const QString &rel) { return !estensione(ultimo(rel)).isEmpty(); }

// The local item takes the name the service gave it, unless something is there already or the
// disk refuses it for this item alone (then it keeps its name): whether it did.
bool rinomina(const QString &da, const QString &a)
{
    try {
        return rinominaSenzaSostituire(da, a);
    } catch (...) {
        if (!MotoreSync::diUnElemento(std::current_exception()))
            throw;
        return false;
    }
}

// The service refused the request as it was made: for a new folder or an upload that is the
// item's name, and one name must not stop every pass.
bool nomeRifiutato(std::exception_ptr guasto)
{
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreApi &e) {
        return e.stato == 400;
    } catch (...) {
        return false;
    }
}

// The service holds another item of that name where the request would put one.
bool nomeOccupato(std::exception_ptr guasto)
{
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreApi &e) {
        return e.stato == 409;
    } catch (...) {
        return false;
    }
}

} // namespace

std::optional<QList<ElementoLocale>> elencaCartella(const QString &cartella)
{
    const QByteArray percorso = QFile::encodeName(cartella);
    // Never through a link: what it points to is not part of the synced folder.
    const int fdCartella = ::open(percorso.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdCartella < 0)
        return std::nullopt;
    DIR *d = ::fdopendir(fdCartella);
    if (!d) {
        ::close(fdCartella);
        return std::nullopt;
    }
    const int fd = ::dirfd(d);
    QList<ElementoLocale> r;
    bool letta = true;
    errno = 0;
    while (const dirent *voce = ::readdir(d)) {
        const char *nome = voce->d_name;
        if (nome[0] == '.' && (nome[1] == 0 || (nome[1] == '.' && nome[2] == 0)))
            continue;
        ElementoLocale e;
        const QByteArray grezzo(nome);
        e.nome = QFile::decodeName(grezzo);
        // Plain ASCII survives any round trip; only other names are encoded again to be sure.
        const bool ascii = std::all_of(grezzo.cbegin(), grezzo.cend(), [](char c) { return uchar(c) < 0x80; });
        e.nomeFedele = ascii || QFile::encodeName(e.nome) == grezzo;
        struct stat st {};
        if (::fstatat(fd, nome, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing read it; anything else (a folder that may be read but not
            // entered) leaves its entries unknown, and the listing must not pass for one without them.
            if (errno != ENOENT) {
                letta = false;
                break;
            }
            errno = 0;
            continue;
        }
        e.tipo = S_ISDIR(st.st_mode) ? ElementoLocale::Tipo::cartella
                 : S_ISREG(st.st_mode) ? ElementoLocale::Tipo::file
                                       : ElementoLocale::Tipo::altro;
        e.collegamento = S_ISLNK(st.st_mode);
        e.dimensione = st.st_size;
        e.ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        e.cambio = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        r.append(std::move(e));
        errno = 0;
    }
    letta = letta && errno == 0;
    ::closedir(d);
    // A listing cut short must not pass for a folder whose other entries are gone.
    if (!letta)
        return std::nullopt;
    return r;
}

QString nomeNonCaricabile(const ElementoLocale &e)
{
    const QString perche = QStringLiteral("Il nome non può essere usato sul server.");
    if (!e.nomeFedele)
        return QStringLiteral("Il nome contiene caratteri non validi e non può essere usato sul server.");
    if (e.nome.contains(QLatin1Char('\\')))
        return perche;
    for (const QChar c : e.nome) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return perche;
    }
    // A name that cleans to nothing, "." or "..": the service would keep it, and the local path of
    // its item could never be this file's.
    if (e.nome.trimmed().isEmpty() || !nomeUsabile(pulito(e.nome)))
        return perche;
    return {};
}

QCoro::Task<> MotoreSync::scansioneLocale()
{
    const auto vivo = weak_from_this().lock();
    PassoLocale passo(*this);
    co_await passo.esegui();
}

PassoLocale::PassoLocale(MotoreSync &motore) : _m(motore) {}

bool PassoLocale::interrotto() const { return _m.fermato || _m.pausa; }

QCoro::Task<> PassoLocale::esegui()
{
    // Sized once for a folder as large as the entries say: grown step by step, a large one is
    // hashed again at every step.
    _percorsi.reserve(_m.voci.size());
    for (auto it = _m.voci.cbegin(); it != _m.voci.cend(); ++it)
        _percorsi.insert(it->p, it.key());
    inventario();

    co_await riconosciSpostamenti();
    if (interrotto())
        co_return;
    co_await eliminazioni();

    const QList<RadiceSpazio> spazi = _m.radiciSpazi();
    for (const RadiceSpazio &spazio : spazi) {
        if (interrotto())
            co_return;
        if (sottoBloccata(spazio.rel))
            continue;
        const QString cartella = _m.assoluto(spazio.rel);
        const InfoLocale info = infoLocale(cartella, false);
        if (!info.cartella) {
            // Made where none is yet; one that went missing after it was synced stops the pass.
            _m.verificaSpazio(spazio, true);
            dimenticaInventario();
        }
        co_await scansiona(spazio.rel, std::nullopt, spazio.clienteId, false);
    }
    // Files that no longer stand ahead of the clock, or are gone, are forgotten.
    if (!interrotto())
        _m._futuri.removeIf([&](const auto &it) { return !_futuriVisti.contains(it.key()); });
    if (!interrotto())
        co_await caricamentiSenzaFile();

    // The follow-up pass comes once the youngest file left behind is old enough, and a file stamped
    // ahead of the clock has stayed as it is for long enough, not at once: a file written for a while
    // would otherwise make passes follow one another without pause. A timer may fire a little
    // early: the wait goes on until both are reached, or the follow-up pass would find the file
    // young once more.
    if (_giovane || _scadenzaFutura) {
        using namespace std::chrono;
        const auto limite = steady_clock::now() + milliseconds(2 * etaMinimaMs + 1);
        for (;;) {
            qint64 attesa = _giovane ? *_giovane + etaMinimaMs + 1 - adessoMs() : 0;
            if (_scadenzaFutura)
                attesa = std::max<qint64>(attesa, duration_cast<milliseconds>(*_scadenzaFutura - steady_clock::now()).count() + 1);
            attesa = std::min<qint64>(attesa, duration_cast<milliseconds>(limite - steady_clock::now()).count());
            if (attesa <= 0 || interrotto())
                break;
            co_await QCoro::sleepFor(milliseconds(attesa));
        }
    }
}

// ---- what is on disk ----

void PassoLocale::inventario()
{
    _elenchi.clear();
    _presenti.clear();
    _presenti.reserve(_m.voci.size());
    for (const RadiceSpazio &spazio : _m.radiciSpazi()) {
        // A space folder reached through a link, or one that cannot be entered, is passed over whole.
        if (const auto o = ostacoloSulPercorso(_m.radice, spazio.rel, true)) {
            _bloccate.insert(o->rel);
            _m.segnalaSaltato(*o);
            continue;
        }
        inventariaCartella(spazio.rel);
    }
    _inventarioValido = true;
}

void PassoLocale::inventariaCartella(const QString &rel)
{
    if (_elenchi.contains(rel))
        return;
    auto elenco = elencaCartella(_m.assoluto(rel));
    if (!elenco) {
        bloccata(rel);
        return;
    }
    // Held for the whole pass, a listing for each folder: without the room its growth left.
    elenco->squeeze();
    _elenchi.insert(rel, *elenco);
    for (const ElementoLocale &e : std::as_const(*elenco)) {
        if (!e.nomeFedele)
            continue;
        QString p = unisci(rel, e.nome);
        // An entry's path is held once: the entry's own text where it is one.
        if (const auto noto = _percorsi.constFind(p); noto != _percorsi.cend())
            p = noto.key();
        _presenti.insert(p, e.tipo);
        // A link where a synced item was: the item is not gone, and nothing is done through the link.
        if (e.collegamento && _percorsi.contains(p)) {
            _bloccate.insert(p);
            _m.segnalaSaltato(Ostacolo{p, Ostacolo::Tipo::collegamento});
        }
        if (e.tipo == ElementoLocale::Tipo::cartella && !daIgnorare(e.nome, true) && !_m.esclusi.contains(p)
            && !(rel.isEmpty() && e.nome == cartellaClienti))
            inventariaCartella(p);
    }
}

void PassoLocale::bloccata(const QString &rel)
{
    if (sottoBloccata(rel))
        return;
    // Only what is there: a folder that went missing is a deletion.
    if (const auto o = ostacoloSulPercorso(_m.radice, rel, true)) {
        _bloccate.insert(o->rel);
        _m.segnalaSaltato(*o);
    }
}

bool PassoLocale::sottoBloccata(const QString &rel) const
{
    return std::any_of(_bloccate.cbegin(), _bloccate.cend(), [&](const QString &b) { return b.isEmpty() || rel == b || sotto(rel, b); });
}

std::optional<QList<ElementoLocale>> PassoLocale::elenco(const QString &rel)
{
    if (_inventarioValido) {
        const auto it = _elenchi.constFind(rel);
        if (it != _elenchi.cend())
            return *it;
    }
    return elencaCartella(_m.assoluto(rel));
}

bool PassoLocale::presente(const QString &rel, bool cartella)
{
    // A folder where a file was is the file's deletion: the user replaced it, and taking the
    // folder for the file would walk it as the file's content and upload into a file.
    const auto vale = [&](ElementoLocale::Tipo t) {
        return cartella ? t != ElementoLocale::Tipo::file : t != ElementoLocale::Tipo::cartella;
    };
    if (_inventarioValido && _elenchi.contains(genitore(rel))) {
        const auto it = _presenti.constFind(rel);
        return it != _presenti.cend() && vale(*it);
    }
    // Behind a link or in a folder that cannot be listed: not gone, whatever is there.
    if (!_bloccate.isEmpty() && sottoBloccata(rel))
        return true;
    const InfoLocale info = infoLocale(_m.assoluto(rel), false);
    // What cannot be looked at (a path too long for the system, a permission, a failing disk) is
    // not gone: it is passed over, said once when the reason is on the path.
    if (info.ignoto) {
        if (const auto o = ostacoloSulPercorso(_m.radice, rel, false)) {
            _bloccate.insert(o->rel);
            _m.segnalaSaltato(*o);
        }
        return true;
    }
    if (info.esiste
        && vale(info.cartella ? ElementoLocale::Tipo::cartella : info.file ? ElementoLocale::Tipo::file : ElementoLocale::Tipo::altro))
        return true;
    // Taken for gone only when nothing on its way stops the look: a look through a link sees
    // another place, and a folder that cannot be entered hides what is in it.
    if (const auto o = ostacoloSulPercorso(_m.radice, rel, false)) {
        _bloccate.insert(o->rel);
        _m.segnalaSaltato(*o);
        return true;
    }
    return false;
}

void PassoLocale::dimenticaInventario()
{
    _inventarioValido = false;
    _assentiValidi = false;
    _elenchi.clear();
    _presenti.clear();
}

// ---- uploads whose answer never came ----

// The record of an upload sent and not answered names its file, so that an item the service made
// of it is known for that file. With the file gone from its path (deleted, or renamed or moved and
// uploaded since) and its content at no new path, no item can be that file's any more: kept, the
// record would hold back for good the request sent ahead and the notice of a new file of the same
// content. A file that is only out of view (behind a link, in a folder that cannot be listed) is
// not gone, and its record stays.
QCoro::Task<> PassoLocale::caricamentiSenzaFile()
{
    if (_m.caricamenti.isEmpty())
        co_return;
    // The walk renamed and uploaded since the inventory: only the disk as it is now tells.
    dimenticaInventario();
    QList<CaricamentoAperto> senzaFile;
    for (const CaricamentoAperto &c : std::as_const(_m.caricamenti)) {
        if (!presente(c.p, false))
            senzaFile.append(c);
    }
    if (senzaFile.isEmpty())
        co_return;
    const Nuovi nuovi = nuoviLocali();
    for (const CaricamentoAperto &c : std::as_const(senzaFile)) {
        // What cannot be read may be the file: the record waits for it.
        const bool altrove = co_await traINuovi(c, nuovi, true) != Ritrovo::nessuno;
        if (interrotto())
            co_return;
        if (!altrove) {
            _m.caricamenti.removeOne(c);
            _m.riprese.remove(c.p);
        }
    }
}

// ---- moves and renames ----

QCoro::Task<> PassoLocale::riconosciSpostamenti()
{
    QList<qint64> candidati;
    _assenti.clear();
    for (auto it = _m.voci.cbegin(); it != _m.voci.cend(); ++it) {
        if (presente(it->p, it->cartella()))
            continue;
        _assenti.append(it.key());
        const auto n = _m.nodi.constFind(it.key());
        if (n == _m.nodi.cend() || !modificabile(*n))
            continue;
        if (!it->cartella() && n->versione != it->v)
            continue;
        // When the parent vanished too, the parent is the candidate.
        const QString su = genitore(it->p);
        if (_percorsi.contains(su) && !presente(su, true))
            continue;
        candidati.append(it.key());
    }
    _assentiValidi = true;
    if (candidati.isEmpty())
        co_return;

    const Nuovi nuovi = nuoviLocali();
    if (nuovi.isEmpty())
        co_return;

    std::stable_sort(candidati.begin(), candidati.end(), [&](qint64 a, qint64 b) {
        return _m.voci.value(a).cartella() && !_m.voci.value(b).cartella();
    });
    QSet<QString> presi;
    for (const qint64 id : std::as_const(candidati)) {
        if (interrotto())
            co_return;
        const auto v = _m.voci.constFind(id);
        const auto n = _m.nodi.constFind(id);
        if (v == _m.voci.cend() || n == _m.nodi.cend())
            continue;
        const Voce voce = *v;
        const NodoSalvato nodo = *n;
        if (presente(voce.p, voce.cartella()))
            continue;
        std::optional<QString> trovato;
        if (voce.cartella())
            trovato = co_await cartellaUguale(voce, nuovi, presi);
        else
            trovato = co_await fileUguale(voce, nuovi, presi);
        if (!trovato)
            continue;
        const QString dove = *trovato;
        const bool fatto = co_await applicaSpostamento(id, nodo, voce, dove);
        if (fatto)
            presi.insert(dove);
    }
}

PassoLocale::Nuovi PassoLocale::nuoviLocali()
{
    Nuovi nuovi;
    for (const RadiceSpazio &spazio : _m.radiciSpazi()) {
        if (!sottoBloccata(spazio.rel))
            elencaNuovi(spazio.rel, nuovi);
    }
    return nuovi;
}

QCoro::Task<std::optional<QString>> PassoLocale::doveECaricamento(CaricamentoAperto caricamento)
{
    for (auto it = _m.voci.cbegin(); it != _m.voci.cend(); ++it)
        _percorsi.insert(it->p, it.key());
    const Nuovi nuovi = nuoviLocali();
    const Voce voce{caricamento.p, QStringLiteral("file"), 0, caricamento.s, caricamento.d, caricamento.m, 0};
    const QSet<QString> nessunoPreso;
    if (auto dove = co_await fileUguale(voce, nuovi, nessunoPreso))
        co_return dove;
    QString dove;
    if (co_await traINuovi(caricamento, nuovi, false, &dove) == Ritrovo::trovato)
        co_return dove;
    co_return std::nullopt;
}

// The file of an open upload among what is new here: a new file, or one anywhere inside a new
// folder (moved into one, or carried along by a folder above it that moved or was renamed, even
// when a new folder took the old one's name). The walk lists a new folder as one item and never
// looks into it: a file missed there would come down from the service as a second copy.
QCoro::Task<PassoLocale::Ritrovo> PassoLocale::traINuovi(CaricamentoAperto caricamento, const Nuovi &nuovi,
                                                         bool illeggibileConta, QString *dove)
{
    QStringList file;
    QStringList cartelle;
    for (auto it = nuovi.cbegin(); it != nuovi.cend(); ++it) {
        if (it->tipo == ElementoLocale::Tipo::file && it->dimensione == caricamento.d)
            file.append(it.key());
        else if (it->tipo == ElementoLocale::Tipo::cartella)
            cartelle.append(it.key());
    }
    for (qsizetype i = 0; i < cartelle.size(); ++i) {
        const auto dentro = elencaCartella(_m.assoluto(cartelle.at(i)));
        if (!dentro)
            continue;
        for (const ElementoLocale &e : *dentro) {
            if (daIgnorare(e.nome, e.tipo == ElementoLocale::Tipo::cartella) || !e.nomeFedele)
                continue;
            if (e.tipo == ElementoLocale::Tipo::cartella)
                cartelle.append(unisci(cartelle.at(i), e.nome));
            else if (e.tipo == ElementoLocale::Tipo::file && e.dimensione == caricamento.d)
                file.append(unisci(cartelle.at(i), e.nome));
        }
    }
    for (const QString &p : std::as_const(file)) {
        const QString percorso = _m.assoluto(p);
        if (provaLettura(percorso) != Lettura::possibile) {
            if (illeggibileConta)
                co_return Ritrovo::illeggibile;
            continue;
        }
        if (co_await _m.impronta(percorso) == caricamento.s) {
            if (dove)
                *dove = p;
            co_return Ritrovo::trovato;
        }
        if (interrotto())
            break;
    }
    co_return Ritrovo::nessuno;
}

void PassoLocale::elencaNuovi(const QString &rel, Nuovi &nuovi)
{
    const auto voci = elenco(rel);
    if (!voci)
        return;
    for (const ElementoLocale &e : *voci) {
        if (daIgnorare(e.nome, e.tipo == ElementoLocale::Tipo::cartella) || !e.nomeFedele)
            continue;
        if (rel.isEmpty() && (e.nome == cartellaClienti || e.nome == cartellaCondivisi))
            continue;
        const QString p = unisci(rel, e.nome);
        if (_m.esclusi.contains(p))
            continue;
        if (!_percorsi.contains(p)) {
            if (e.tipo != ElementoLocale::Tipo::altro)
                nuovi.insert(p, e);
        } else if (e.tipo == ElementoLocale::Tipo::cartella) {
            elencaNuovi(p, nuovi);
        }
    }
}

QCoro::Task<std::optional<QString>> PassoLocale::fileUguale(Voce voce, const Nuovi &nuovi, const QSet<QString> &presi)
{
    if (!voce.s)
        co_return std::nullopt;
    const bool conEstensione = haEstensione(voce.p);
    for (auto it = nuovi.cbegin(); it != nuovi.cend(); ++it) {
        if (presi.contains(it.key()) || it->tipo != ElementoLocale::Tipo::file)
            continue;
        if (it->dimensione != voce.d || giovane(it->ms))
            continue;
        if (conEstensione && !haEstensione(it.key()))
            continue;
        const QString percorso = _m.assoluto(it.key());
        if (provaLettura(percorso) != Lettura::possibile)
            continue;
        const QString hash = co_await _m.impronta(percorso);
        if (hash == *voce.s)
            co_return it.key();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PassoLocale::cartellaUguale(Voce voce, const Nuovi &nuovi, const QSet<QString> &presi)
{
    QList<Voce> figli;
    std::optional<Voce> campione;
    for (const Voce &v : std::as_const(_m.voci)) {
        if (genitore(v.p) != voce.p || v.p == voce.p)
            continue;
        figli.append(v);
        if (!campione && !v.cartella() && v.s)
            campione = v;
    }
    const QString nome = ultimo(voce.p);
    QStringList candidati;
    for (auto it = nuovi.cbegin(); it != nuovi.cend(); ++it) {
        if (it->tipo != ElementoLocale::Tipo::cartella || presi.contains(it.key()))
            continue;
        const QString cartella = it.key();
        if (figli.isEmpty()) {
            // A change of letter case keeps the name: on a disk that tells case apart, the old
            // path is gone and the walk would come too late to spare the folder the trash.
            if (it->nome.compare(nome, Qt::CaseInsensitive) == 0)
                candidati.append(cartella);
            continue;
        }
        const bool tutti = std::all_of(figli.cbegin(), figli.cend(), [&](const Voce &f) {
            return presente(unisci(cartella, ultimo(f.p)), f.cartella());
        });
        if (!tutti)
            continue;
        if (campione) {
            const QString file = _m.assoluto(unisci(cartella, ultimo(campione->p)));
            const InfoLocale info = infoLocale(file, false);
            if (!info.file || info.dimensione != campione->d || provaLettura(file) != Lettura::possibile)
                continue;
            const QString hash = co_await _m.impronta(file);
            if (hash != *campione->s)
                continue;
        }
        candidati.append(cartella);
    }
    if (candidati.size() != 1)
        co_return std::nullopt;
    co_return candidati.first();
}

QCoro::Task<std::optional<qint64>> PassoLocale::rinominaMaiuscole(QString rel)
{
    if (!_minuscole) {
        _minuscole.emplace();
        for (auto it = _percorsi.cbegin(); it != _percorsi.cend(); ++it)
            _minuscole->insert(it.key().toLower(), it.key());
    }
    std::optional<QString> chiave;
    const QList<QString> simili = _minuscole->values(rel.toLower());
    for (const QString &k : simili) {
        if (k != rel && _percorsi.contains(k) && k.compare(rel, Qt::CaseInsensitive) == 0) {
            chiave = k;
            break;
        }
    }
    if (!chiave)
        co_return std::nullopt;
    // Only when the known item's own path is gone, or is this very entry on a disk that ignores
    // letter case: on a disk that tells them apart, two names that differ in case are two items.
    const InfoLocale vecchio = infoLocale(_m.assoluto(*chiave), false);
    if (vecchio.esiste && !vecchio.stessa(infoLocale(_m.assoluto(rel), false)))
        co_return std::nullopt;
    const qint64 id = _percorsi.value(*chiave);
    const auto v = _m.voci.constFind(id);
    const auto n = _m.nodi.constFind(id);
    if (v == _m.voci.cend() || n == _m.nodi.cend())
        co_return std::nullopt;
    const Voce voce = *v;
    const NodoSalvato nodo = *n;
    if (modificabile(nodo)) {
        const bool fatto = co_await applicaSpostamento(id, nodo, voce, rel);
        if (fatto)
            co_return _percorsi.value(rel, id);
    }
    co_return id;
}

QCoro::Task<bool> PassoLocale::applicaSpostamento(qint64 id, NodoSalvato nodo, Voce voce, QString nuovo)
{
    const QString vecchio = voce.p;
    const QString nuovoGenitore = genitore(nuovo);
    const QString vecchioGenitore = genitore(vecchio);
    const QString nuovoNome = ultimo(nuovo);
    const bool sposta = nuovoGenitore != vecchioGenitore;

    std::optional<qint64> cartella;
    std::optional<qint64> cliente;
    if (sposta) {
        const auto su = _percorsi.constFind(nuovoGenitore);
        if (su != _percorsi.cend()) {
            // A folder put where a known file was is new to the service, whose item there is still
            // that file: like any new folder, it gets its content once it is created.
            if (!_m.voci.value(*su).cartella())
                co_return false;
            cartella = *su;
        } else {
            const QList<RadiceSpazio> spazi = _m.radiciSpazi();
            const auto spazio = std::find_if(spazi.cbegin(), spazi.cend(),
                                             [&](const RadiceSpazio &s) { return s.rel == nuovoGenitore; });
            if (spazio == spazi.cend())
                co_return false;
            if (_m.staff())
                cliente = spazio->clienteId;
        }
        if (cartella == id)
            co_return false;
    }

    _m.primaDiInviare(vecchio);
    _m.primaDiInviare(nuovo);
    NodoSalvato risultato = nodo;
    try {
        bool primaIlNome = false;
        if (sposta) {
            _m.progresso(QStringLiteral("Sposto ") + nodo.nome);
            try {
                risultato = co_await _m.api().sposta(id, cartella, cliente);
            } catch (const ErroreApi &e) {
                // The old name is taken where the item goes, and it goes there under another: the
                // name taken is only the engine's own middle step, so the name changes first. Sent
                // to the trash and up again, a folder would lose its sharing and its history.
                if (e.stato != 409 || nuovoNome == pulito(nodo.nome))
                    throw;
                primaIlNome = true;
            }
        }
        if (primaIlNome) {
            // Each answer may come after the root went: nothing more is sent then.
            _m.primaDiInviare(vecchio);
            _m.progresso(QStringLiteral("Rinomino ") + nodo.nome);
            risultato = co_await _m.api().rinomina(id, nuovoNome);
            _m.primaDiInviare(nuovo);
            _m.progresso(QStringLiteral("Sposto ") + risultato.nome);
            risultato = co_await _m.api().sposta(id, cartella, cliente);
        } else if (nuovoNome != pulito(risultato.nome)) {
            // The move was answered: the root may have gone meanwhile.
            if (sposta)
                _m.primaDiInviare(nuovo);
            _m.progresso(QStringLiteral("Rinomino ") + risultato.nome);
            try {
                risultato = co_await _m.api().rinomina(id, nuovoNome);
            } catch (...) {
                // Moved already: the move stands, under the service's name.
                if (!sposta || !MotoreSync::saltabile(std::current_exception()))
                    throw;
            }
        }
    } catch (...) {
        const auto guasto = std::current_exception();
        if (!MotoreSync::saltabile(guasto))
            throw;
        _m.annota(QStringLiteral("Non spostato ") + nodo.nome + QStringLiteral(": ") + testoErrore(guasto));
        co_return false;
    }
    _m.nodi.insert(id, risultato);

    // Where the service's name puts it; never over something that is already there.
    QString finale = nuovo;
    const QString nomeServizio = pulito(risultato.nome);
    if (nomeUsabile(nomeServizio) && !riservato(nomeServizio)) {
        const QString atteso = unisci(nuovoGenitore, nomeServizio);
        if (atteso != nuovo && rinomina(_m.assoluto(nuovo), _m.assoluto(atteso)))
            finale = atteso;
    }

    QList<qint64> spostate;
    for (auto it = _m.voci.cbegin(); it != _m.voci.cend(); ++it) {
        if (it->p == vecchio || sotto(it->p, vecchio))
            spostate.append(it.key());
    }
    for (const qint64 k : std::as_const(spostate)) {
        Voce &v = _m.voci[k];
        v.p = v.p == vecchio ? finale : finale + v.p.mid(vecchio.size());
    }
    // The move changed the file's change time; the content was found equal, so it stays in step.
    if (!voce.cartella()) {
        const InfoLocale ora = infoLocale(_m.assoluto(finale), false);
        if (const auto v = _m.voci.find(id); v != _m.voci.end() && ora.file && ora.ms == v->m && ora.dimensione == v->d)
            v->c = ora.cambio;
    }
    QList<std::pair<QString, qint64>> spostati;
    for (auto it = _percorsi.begin(); it != _percorsi.end();) {
        if (it.key() == vecchio || sotto(it.key(), vecchio)) {
            spostati.append({finale + it.key().mid(vecchio.size()), it.value()});
            it = _percorsi.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &[p, i] : std::as_const(spostati))
        _percorsi.insert(p, i);
    _minuscole.reset();
    dimenticaInventario();

    _m.annota((sposta ? QStringLiteral("Spostato ") : QStringLiteral("Rinominato ")) + risultato.nome);
    co_await _m.salvaStato();
    co_return true;
}

// ---- deletions ----

QCoro::Task<> PassoLocale::eliminazioni()
{
    // Only the entries found missing, when nothing moved since they were looked for.
    const QList<qint64> ids = _assentiValidi ? _assenti : _m.voci.keys();
    // Missing folders that hold on the service what was never synced here (a collaborator's new
    // file, or an item that can never be on this disk) or a file changed there since: the folder
    // stays with it, the pass that follows at once brings it back, and what was synced in it is
    // deleted one by one, as a single file changed there is kept. The line says which it was.
    QHash<qint64, QString> tenute;
    QSet<QString> percorsiTenuti;
    std::optional<QMultiHash<qint64, qint64>> albero;
    std::optional<Disposizione> disposizione;
    for (const qint64 id : ids) {
        const auto v = _m.voci.constFind(id);
        const auto n = _m.nodi.constFind(id);
        if (v == _m.voci.cend() || n == _m.nodi.cend() || !n->cartella() || !modificabile(*n) || presente(v->p, true))
            continue;
        if (!albero)
            albero = figli();
        const QSet<qint64> dentro = discendenti(id, *albero);
        bool nuovo = false;
        std::optional<std::pair<QString, QString>> maiQui;
        for (const qint64 d : dentro) {
            const auto dv = _m.voci.constFind(d);
            const auto dn = _m.nodi.constFind(d);
            if (dn == _m.nodi.cend())
                continue;
            if (dv != _m.voci.cend()) {
                nuovo = !dn->cartella() && dn->versione != dv->v;
            } else if (!_m.eSoloOnline(*dn) && (dn->cartella() || dn->scaricabile)) {
                // Left online only or view only by choice is not new; nor is what no pass can
                // bring here (a name of the engine's own, a path past the limit), though it stays.
                if (!disposizione)
                    disposizione = _m.disposizione();
                if (auto perche = _m.maiSulDisco(*dn, *disposizione)) {
                    if (!maiQui || perche->first < maiQui->first)
                        maiQui = std::move(perche);
                } else {
                    nuovo = true;
                }
            }
            if (nuovo)
                break;
        }
        if (nuovo || maiQui) {
            tenute.insert(id, nuovo ? QStringLiteral("Tenuta la cartella %1: sul server ha elementi nuovi").arg(n->nome)
                                    : QStringLiteral("Tenuta la cartella %1: sul server contiene «%2», che non può stare "
                                                     "su questo disco (%3)")
                                          .arg(n->nome, maiQui->first, maiQui->second));
            percorsiTenuti.insert(v->p);
        }
    }
    for (const qint64 id : ids) {
        if (interrotto())
            co_return;
        const auto v = _m.voci.constFind(id);
        const auto n = _m.nodi.constFind(id);
        if (v == _m.voci.cend() || n == _m.nodi.cend())
            continue;
        const Voce voce = *v;
        const NodoSalvato nodo = *n;
        if (presente(voce.p, voce.cartella()))
            continue;
        // The topmost missing folder carries the deletion of everything below it, unless it stays.
        const QString su = genitore(voce.p);
        if (_percorsi.contains(su) && !presente(su, true) && !percorsiTenuti.contains(su)) {
            _m.voci.remove(id);
            continue;
        }
        if (const auto tenuta = tenute.constFind(id); tenuta != tenute.cend()) {
            _m.voci.remove(id);
            _m.annota(*tenuta);
            // Back on disk in this run, not at the next wake-up: a folder kept on the service and
            // missing here is neither in step nor anything the user asked for.
            _m.ancora = true;
            continue;
        }
        if (!modificabile(nodo)) {
            _m.voci.remove(id);
            _m.annota(QStringLiteral("Non eliminabile (sola lettura): ripristinato ") + nodo.nome);
            continue;
        }
        // Changed on the service since it was last in step: the next pass brings the new version.
        if (!nodo.cartella() && nodo.versione != voce.v) {
            _m.voci.remove(id);
            continue;
        }
        // The root or the space may have gone while an earlier answer was awaited.
        _m.primaDiInviare(voce.p);
        _m.progresso(QStringLiteral("Sposto nel cestino ") + nodo.nome);
        try {
            co_await _m.api().elimina(id);
        } catch (...) {
            const auto guasto = std::current_exception();
            if (!MotoreSync::saltabile(guasto))
                throw;
            _m.voci.remove(id);
            continue;
        }
        _m.annota(QStringLiteral("Nel cestino ") + nodo.nome);
        QSet<qint64> tolti;
        if (nodo.cartella())
            tolti = discendenti(id);
        tolti.insert(id);
        for (const qint64 t : std::as_const(tolti)) {
            _m.voci.remove(t);
            _m.nodi.remove(t);
        }
        for (auto it = _percorsi.begin(); it != _percorsi.end();) {
            if (tolti.contains(it.value()))
                it = _percorsi.erase(it);
            else
                ++it;
        }
        _minuscole.reset();
    }
}

QMultiHash<qint64, qint64> PassoLocale::figli() const
{
    QMultiHash<qint64, qint64> figli;
    for (auto it = _m.nodi.cbegin(); it != _m.nodi.cend(); ++it) {
        if (it->parentId)
            figli.insert(*it->parentId, it.key());
    }
    return figli;
}

QSet<qint64> PassoLocale::discendenti(qint64 id) const { return discendenti(id, figli()); }

QSet<qint64> PassoLocale::discendenti(qint64 id, const QMultiHash<qint64, qint64> &figli) const
{
    QSet<qint64> r;
    QList<qint64> daFare{id};
    while (!daFare.isEmpty()) {
        const qint64 su = daFare.takeLast();
        const QList<qint64> sotto = figli.values(su);
        for (const qint64 f : sotto) {
            if (f == id || r.contains(f))
                continue;
            r.insert(f);
            daFare.append(f);
        }
    }
    return r;
}

// ---- the walk ----

QCoro::Task<> PassoLocale::scansiona(QString rel, std::optional<qint64> parentId, std::optional<qint64> clienteId,
                                     bool soloNoti)
{
    const auto voci = elenco(rel);
    if (!voci) {
        bloccata(rel);
        co_return;
    }
    for (const ElementoLocale &e : *voci) {
        if (interrotto())
            co_return;
        if (daIgnorare(e.nome, e.tipo == ElementoLocale::Tipo::cartella)) {
            // A download's landing or partial file left by an engine that ended in the middle of it:
            // no download runs during the walk, and nothing else takes the engine's names.
            if (e.tipo == ElementoLocale::Tipo::file && e.nome.startsWith(QLatin1String(".omdrive-"))
                && e.nome.endsWith(suffissoParziale))
                liberaNomeProprio(_m.assoluto(rel), e.nome);
            continue;
        }
        const QString p = unisci(rel, e.nome);
        if (_m.esclusi.contains(p))
            continue;
        if (e.tipo == ElementoLocale::Tipo::altro)
            continue;
        // A folder that cannot be listed is passed over whole: not even made on the service.
        if (!_bloccate.isEmpty() && sottoBloccata(p))
            continue;
        std::optional<qint64> id;
        if (const auto trovato = _percorsi.constFind(p); trovato != _percorsi.cend())
            id = *trovato;
        else if (e.nomeFedele)
            id = co_await rinominaMaiuscole(p);
        // A folder that took a file's place (or the reverse) is not that item: a file's id as the
        // parent of uploads would have every one of them refused.
        const bool cartella = e.tipo == ElementoLocale::Tipo::cartella;
        auto v = id ? _m.voci.constFind(*id) : _m.voci.cend();
        if (id) {
            std::optional<bool> notaCartella;
            if (v != _m.voci.cend()) {
                notaCartella = v->cartella();
            } else if (const auto n = _m.nodi.constFind(*id); n != _m.nodi.cend()) {
                notaCartella = n->cartella();
            }
            if (notaCartella && *notaCartella != cartella) {
                id.reset();
                v = _m.voci.cend();
            }
        }
        // Unchanged since its entry, as most of a large folder is: no turn through the upload. The
        // change time tells an edit that put back the size and the modification time; an entry from
        // before it was kept takes it now.
        if (!cartella && v != _m.voci.cend() && e.ms == v->m && e.dimensione == v->d) {
            if (v->c == e.cambio)
                continue;
            if (!v->c) {
                _m.voci[*id].c = e.cambio;
                continue;
            }
        }
        // A case-only rename may have given the item the service's name.
        QString qui = v != _m.voci.cend() ? v->p : p;
        // An entry placed anywhere but in this folder is not this item (entries left from before
        // the service lost its items): walked here, it would send the walk back to a folder it
        // is already in, for ever.
        if (genitore(qui).compare(rel, Qt::CaseInsensitive) != 0)
            continue;

        if (e.tipo == ElementoLocale::Tipo::cartella) {
            if (rel.isEmpty() && !_m.staff()) {
                if (e.nome == cartellaClienti)
                    continue;
                if (e.nome == cartellaCondivisi) {
                    co_await scansiona(p, std::nullopt, clienteId, true);
                    continue;
                }
            }
            if (!id) {
                if (soloNoti)
                    continue;
                std::optional<Creata> creata;
                std::exception_ptr guasto;
                try {
                    creata = co_await nuovaCartella(p, e, parentId, clienteId);
                } catch (...) {
                    guasto = std::current_exception();
                }
                if (guasto) {
                    if (!MotoreSync::diUnElemento(guasto))
                        std::rethrow_exception(guasto);
                    _m.segnalaElemento(p, motivoDiUnElemento(guasto));
                    continue;
                }
                if (!creata)
                    continue;
                qui = creata->rel;
                id = creata->id;
            }
            co_await scansiona(qui, id, clienteId, false);
            continue;
        }
        if (!id && soloNoti)
            continue;
        // A failure of this file alone (it cannot be read now, its folder refuses the service's
        // name) skips it with a line; the walk goes on.
        std::exception_ptr guasto;
        try {
            co_await file(qui, e, id, parentId, clienteId);
        } catch (...) {
            guasto = std::current_exception();
        }
        if (guasto) {
            if (!MotoreSync::diUnElemento(guasto))
                std::rethrow_exception(guasto);
            _m.segnalaElemento(qui, motivoDiUnElemento(guasto));
        }
    }
}

QCoro::Task<std::optional<PassoLocale::Creata>> PassoLocale::nuovaCartella(QString rel, ElementoLocale e,
                                                                            std::optional<qint64> parentId,
                                                                            std::optional<qint64> clienteId)
{
    const QString perche = nomeNonCaricabile(e);
    if (!perche.isEmpty()) {
        nonCaricabile(rel, QStringLiteral("Non caricata la cartella ") + e.nome + QStringLiteral(": ") + perche);
        co_return std::nullopt;
    }
    _m.primaDiInviare(rel);
    _m.progresso(QStringLiteral("Creo la cartella ") + e.nome);
    OpzioniNuovaCartella dove;
    dove.cliente = parentId ? std::nullopt : clienteId;
    dove.parent = parentId;
    Nodo nodo;
    bool occupato = false;
    try {
        nodo = co_await _m.api().creaCartella(e.nome, dove);
    } catch (...) {
        const auto guasto = std::current_exception();
        if (!MotoreSync::saltabile(guasto) && !nomeRifiutato(guasto))
            throw;
        _m.annota(QStringLiteral("Non caricata la cartella ") + e.nome + QStringLiteral(": ") + testoErrore(guasto));
        occupato = nomeOccupato(guasto) && std::any_of(_m.nodi.cbegin(), _m.nodi.cend(), [&](const NodoSalvato &n) {
            return n.parentId == parentId && (parentId || !clienteId || n.clienteId == clienteId)
                   && n.nome.compare(e.nome, Qt::CaseInsensitive) == 0;
        });
        if (!occupato)
            co_return std::nullopt;
    }
    if (occupato) {
        // The name is the service's for an item this folder is not (a file, or a name that differs
        // in letter case only, which the disk tells apart): asked again, it would be refused at every
        // pass. Set aside as a conflict copy, as any other clash is, it goes up under that name at
        // the next pass. A folder that holds known items stays where they are.
        const bool conosciuti = std::any_of(_percorsi.keyBegin(), _percorsi.keyEnd(), [&](const QString &k) { return sotto(k, rel); });
        if (!conosciuti) {
            try {
                co_await _m.conflitto(_m.assoluto(rel));
            } catch (const ErroreFile &) {
                // Left as it is, with the line above; the next pass tries again.
            }
        }
        co_return std::nullopt;
    }
    _m.nodi.insert(nodo.id, nodo);
    QString finale = rel;
    const QString nome = pulito(nodo.nome);
    if (nomeUsabile(nome) && !riservato(nome) && nome != e.nome) {
        const QString atteso = unisci(genitore(rel), nome);
        if (rinomina(_m.assoluto(rel), _m.assoluto(atteso)))
            finale = atteso;
    }
    registra(nodo.id, Voce{finale, QStringLiteral("cartella"), 0, std::nullopt, 0, 0});
    _m.annota(QStringLiteral("Creata la cartella ") + nodo.nome);
    co_return Creata{finale, nodo.id};
}

QCoro::Task<> PassoLocale::file(QString rel, ElementoLocale e, std::optional<qint64> id, std::optional<qint64> parentId,
                                std::optional<qint64> clienteId)
{
    const auto trovata = id ? _m.voci.constFind(*id) : _m.voci.cend();
    const bool conVoce = trovata != _m.voci.cend();
    if (conVoce && e.ms == trovata->m && e.dimensione == trovata->d && (!trovata->c || e.cambio == trovata->c))
        co_return;
    const qint64 ora = adessoMs();
    if (e.ms > ora || _m._futuri.contains(rel)) {
        // Stamped ahead of the clock (the clock was put back): its age says nothing, so it waits
        // until it has stayed as it is for two seconds.
        _futuriVisti.insert(rel);
        const qint64 attesa = _m.attesaFuturo(rel, e.ms, e.dimensione, e.cambio);
        if (attesa > 0) {
            _m.ancora = true;
            const auto scadenza = std::chrono::steady_clock::now() + std::chrono::milliseconds(attesa);
            _scadenzaFutura = std::max(_scadenzaFutura.value_or(scadenza), scadenza);
            co_return;
        }
    } else if ((ora - e.ms) / 1000 < 2) {
        _m.ancora = true;
        _giovane = std::max(_giovane.value_or(e.ms), e.ms);
        co_return;
    }
    const QString perche = nomeNonCaricabile(e);
    if (!perche.isEmpty()) {
        nonCaricabile(rel, QStringLiteral("Non caricato ") + e.nome + QStringLiteral(": ") + perche);
        co_return;
    }
    const QString percorso = _m.assoluto(rel);
    // Read only as the file it is, and only when it may be read: one that may not is passed over,
    // its copy on the service kept as it is.
    switch (provaLettura(percorso)) {
    case Lettura::negata:
        _m.segnalaIlleggibile(rel);
        co_return;
    case Lettura::lungo:
        _m.segnalaElemento(rel, QStringLiteral("il percorso è troppo lungo per il disco"));
        co_return;
    case Lettura::collegamento:
    case Lettura::assente:
        co_return;
    case Lettura::possibile:
        break;
    }
    // The size and time go with the content read after them: a change made while the file is
    // hashed or uploaded shows at the next pass as a file that differs from its entry.
    const QString hash = co_await _m.impronta(percorso);
    if (conVoce) {
        const auto v = _m.voci.find(*id);
        if (v != _m.voci.end() && v->s == hash) {
            v->m = e.ms;
            v->d = e.dimensione;
            v->c = e.cambio;
            co_return;
        }
    }
    const auto n = id ? _m.nodi.constFind(*id) : _m.nodi.cend();
    const bool conNodo = n != _m.nodi.cend();
    // The service holds this very content already (the answer to its upload was lost): nothing to
    // send, the entry takes the service's version.
    if (conVoce && conNodo && n->sha256 == hash) {
        registra(*id, Voce{rel, QStringLiteral("file"), n->versione, hash, e.dimensione, e.ms, e.cambio});
        _m.caricamenti.removeIf([&](const CaricamentoAperto &c) { return c.p == rel; });
        _m.riprese.remove(rel);
        co_return;
    }
    // A change to a read-only item stays local.
    if (conNodo && !modificabile(*n))
        co_return;

    _m.primaDiInviare(rel);
    _m.progresso(QStringLiteral("Carico ") + e.nome);
    auto &ripresa = _m.riprese[rel];
    if (!ripresa)
        ripresa = std::make_shared<RipresaCaricamento>();
    const auto stato = ripresa;
    OpzioniCaricamento opzioni;
    opzioni.nome = e.nome;
    opzioni.parent = conNodo ? std::nullopt : parentId;
    opzioni.cliente = !conNodo && !parentId ? clienteId : std::nullopt;
    opzioni.sostituisci = conNodo ? std::optional<qint64>(n->id) : std::nullopt;
    const std::weak_ptr<MotoreSync> motore = _m.weak_from_this();
    opzioni.annullato = [motore] {
        const auto m = motore.lock();
        return !m || m->fermato;
    };
    // Recorded in the state before it is sent: should its answer be lost (a connection cut, the
    // engine killed), the item the service made of it is known for this file, not taken for a new
    // one, announced and downloaded beside it.
    const CaricamentoAperto aperto{rel, hash, e.dimensione, e.ms};
    _m.caricamenti.removeIf([&](const CaricamentoAperto &c) { return c.p == rel; });
    _m.caricamenti.append(aperto);
    co_await _m.salvaStato();
    Nodo nodo;
    try {
        nodo = co_await _m.api().carica(percorso, stato, opzioni);
    } catch (...) {
        const auto guasto = std::current_exception();
        if (!MotoreSync::saltabile(guasto) && !nomeRifiutato(guasto))
            throw;
        _m.riprese.remove(rel);
        _m.caricamenti.removeOne(aperto);
        _m.annota(QStringLiteral("Non caricato ") + e.nome + QStringLiteral(": ") + testoErrore(guasto));
        co_return;
    }
    _m.riprese.remove(rel);
    _m.nodi.insert(nodo.id, nodo);
    _m.caricati.insert(nodo.id);

    _m._futuri.remove(rel);

    QString finale = rel;
    qint64 cambio = e.cambio;
    const QString nome = pulito(nodo.nome);
    if (nomeUsabile(nome) && !riservato(nome) && nome != e.nome) {
        const QString atteso = unisci(genitore(rel), nome);
        // The rename moves the change time: the entry takes the new one only for the file as it
        // was listed, so that an edit made meanwhile still shows.
        const InfoLocale prima = infoLocale(percorso, false);
        if (rinomina(percorso, _m.assoluto(atteso))) {
            finale = atteso;
            const InfoLocale dopo = infoLocale(_m.assoluto(atteso), false);
            if (prima.ms == e.ms && prima.dimensione == e.dimensione && prima.cambio == e.cambio)
                cambio = dopo.cambio;
        }
    }
    // What the service holds is what the entry records; the upload hashed the file again, and the
    // service's own fingerprint is the one of the bytes it received.
    const QString impronta = nodo.sha256.value_or(hash);
    if (finale != rel)
        _percorsi.remove(rel);
    registra(nodo.id, Voce{finale, QStringLiteral("file"), nodo.versione, impronta, e.dimensione, e.ms, cambio});
    // Only now is the answer in the entries: a failure before (the local name not taken, the
    // folder gone) leaves the record, and the next pass knows the item for this file.
    _m.caricamenti.removeOne(aperto);
    _m.annota((conNodo ? QStringLiteral("Aggiornato ") : QStringLiteral("Caricato ")) + e.nome);
    co_await _m.salvaStato();
}

void PassoLocale::registra(qint64 id, const Voce &voce)
{
    // An id that the entries hold for another path is the service's answer now: the old path no
    // longer names it (entries left from before the service lost its items).
    if (const auto prima = _m.voci.constFind(id); prima != _m.voci.cend() && _percorsi.value(prima->p) == id)
        _percorsi.remove(prima->p);
    _m.voci.insert(id, voce);
    _percorsi.insert(voce.p, id);
}

void PassoLocale::nonCaricabile(const QString &rel, const QString &riga)
{
    if (_m.nonCaricabili.contains(rel))
        return;
    _m.nonCaricabili.insert(rel);
    _m.annota(riga);
}

} // namespace om
