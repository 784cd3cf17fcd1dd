/*
 * Runs a sync engine against a test service and a temporary folder, with both sides changed
 * through short text lines and read back as sorted lists of lines. A scenario is built after
 * preparaAmbiente; server and locale then apply edits, avvia or passata runs the engine, and the
 * trees, entries, requests and notifications show the outcome. The service's data is reached from
 * several threads, so public methods lock its mutex and the path helpers count on their caller for
 * it. A pass can also run in a second process, which enters through motoreSeparato and dies on a
 * held request or after a counted rename.
 */
#include "scenari_sync.h"

#include "app/impronta.h"
#include "app/preferenze.h"
#include "app/sync/file_locali.h"
#include "app/sync/regole_sync.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace om::prova {

namespace {

std::string st(const QString &t) { return t.toStdString(); }
QString qs(const std::string &t) { return QString::fromStdString(t); }

// Throwing with the line in the text stops a mistyped scenario, which would otherwise go on with
// one change missing.
[[noreturn]] void sbagliato(const QString &riga, const char *perche)
{
    throw std::invalid_argument(st(QStringLiteral("riga di scenario «%1»: %2").arg(riga, QString::fromUtf8(perche))));
}

// The signed-in user, spaces, token and clock of a scenario's account.
void impostaAccount(StatoApp &app, bool staff, const QString &token)
{
    // Ids 1 and 101 are those of the two accounts that the ScenarioSync constructor adds to the
    // service.
    app.utente = Utente{staff ? QStringLiteral("admin") : QStringLiteral("cliente"), staff ? 1 : 101,
                        staff ? QStringLiteral("Giulia Ferri") : QStringLiteral("Studio Bianchi"),
                        staff ? QStringLiteral("staff@ombrivex.test") : QStringLiteral("cliente@ombrivex.test"), QString()};
    // Staff see the team space, which has no client id, and one space for each client; a client
    // sees its own space alone.
    if (staff)
        app.spazi = {Spazio{std::nullopt, cartellaTeam, {}, {}}, Spazio{101, QStringLiteral("Studio Bianchi"), {}, {}},
                     Spazio{102, QStringLiteral("Rossi Costruzioni"), {}, {}}};
    else
        app.spazi = {Spazio{101, QStringLiteral("Studio Bianchi"), {}, {}}};
    app.api.token = token;
    // A fixed time makes whatever the application derives from it the same at each run.
    app.ora = [] { return QDateTime(QDate(2025, 2, 3), QTime(9, 5, 30)); };
}

// The same for a new scenario, whose account starts without a state.
void preparaApp(StatoApp &app, Servizio &servizio, bool staff)
{
    impostaAccount(app, staff, qs(servizio.emettiToken(staff ? 1 : 101)));
    // The state file lies outside the scenario's folder and would outlive it, so an earlier
    // scenario's entries could be loaded. The name comes from the user, which impostaAccount has
    // to set first.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
                  + nomeFileStato(*app.utente));
}

// Makes a folder and everything in it belong to a user, links themselves and not what they name.
void cedi(const QString &cartella, uid_t uid, gid_t gid)
{
    // The top folder goes first, and if that fails (a missing folder, for one) nothing below it is
    // tried.
    if (::lchown(QFile::encodeName(cartella).constData(), uid, gid) != 0)
        return;
    // Links are not followed, since the iterator is not told to, so the walk stays inside the
    // folder. Hidden and System bring in dot files and broken links.
    QDirIterator it(cartella, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        (void)::lchown(QFile::encodeName(it.next()).constData(), uid, gid);
}

} // namespace

// ---- permissions ----

SenzaPrivilegi::SenzaPrivilegi(const QStringList &cartelle)
{
    // Not root: permissions already apply.
    if (::geteuid() != 0)
        return;
    const passwd *pw = ::getpwnam("nobody");
    // Nothing has been changed yet at this point, so leaving here needs no undoing; the caller
    // learns from possibile and perche that the drop did not happen.
    if (!pw) {
        possibile = false;
        perche = QStringLiteral("manca l'utente «nobody»");
        return;
    }
    // The ids are copied because the record belongs to the C library, and a later lookup may
    // overwrite it.
    const uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    // Some systems have a group of this name and others do not; without it the user's primary
    // group stays.
    if (const group *g = ::getgrnam("nogroup"))
        gid = g->gr_gid;
    // Changing owners takes root, so it comes before the ids are dropped.
    for (const QString &c : cartelle)
        cedi(c, uid, gid);
    // A first call with size zero only counts the supplementary groups; the second fills the list
    // that the destructor puts back.
    const int quanti = ::getgroups(0, nullptr);
    _gruppi.resize(size_t(std::max(quanti, 0)));
    if (quanti > 0)
        ::getgroups(quanti, _gruppi.data());
    // The effective ids of every thread of the process change together (the C library sees to it),
    // so the service's threads and the thread pool work as that user too.
    const auto annulla = [&](const QString &motivo) {
        // Undoing starts from the user id: until that is root again, the group calls after it
        // would be refused. It also works after a partial failure, when some of the three ids are
        // still root's.
        perche = motivo;
        possibile = false;
        (void)::seteuid(0);
        (void)::setegid(0);
        (void)::setgroups(_gruppi.size(), _gruppi.data());
    };
    // Groups go first and the user id last, because once the user is not root the other two can no
    // longer be changed. Only effective ids move: the real user id stays 0, which is what lets the
    // destructor and ComeRoot return to root.
    if (::setgroups(0, nullptr) != 0 || ::setegid(gid) != 0 || ::seteuid(uid) != 0) {
        // The message is built before annulla runs, as its own calls could overwrite errno.
        annulla(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The scenarios make their folders in the system's temporary folder.
    if (!QTemporaryDir().isValid()) {
        // Tested as the new user, since root could write there whatever the permissions.
        annulla(QStringLiteral("«nobody» non può scrivere nella cartella temporanea %1").arg(QDir::tempPath()));
        return;
    }
    // Set on full success alone. The early returns either changed nothing or were already undone
    // by annulla, so the destructor must not act for them.
    _ceduti = true;
}

// Puts back the effective ids and the saved groups, user id first for the same reason as in
// annulla. The folders handed over keep their new owner.
SenzaPrivilegi::~SenzaPrivilegi()
{
    if (!_ceduti)
        return;
    (void)::seteuid(0);
    (void)::setegid(0);
    (void)::setgroups(_gruppi.size(), _gruppi.data());
}

// Goes back to root for the lifetime of the object, inside a stretch where SenzaPrivilegi has
// dropped it. The effective ids are noted before they change, so that the destructor can return to
// them.
ComeRoot::ComeRoot() : _uid(::geteuid()), _gid(::getegid())
{
    // Nothing to do when the process is root already, and no way to do it when its real user is
    // not root.
    if (_uid == 0 || ::getuid() != 0)
        return;
    (void)::seteuid(0);
    (void)::setegid(0);
}

// Drops root again, group before user, because changing the group needs root.
ComeRoot::~ComeRoot()
{
    // The same test as in the constructor, and with the same answer: seteuid leaves the real user
    // id alone, and _uid is the value noted then.
    if (_uid == 0 || ::getuid() != 0)
        return;
    (void)::setegid(_gid);
    (void)::seteuid(_uid);
}

// ---- the engine ----

QCoro::Task<QString> MotoreDiProva::impronta(QString file)
{
    // Noted before the call below moves the name away. The path is kept relative to the root, so a
    // test can compare it with the names it uses in its lines.
    improntati.append(QDir(radice).relativeFilePath(file));
    co_return co_await MotoreSync::impronta(std::move(file));
}

QCoro::Task<> MotoreDiProva::scansioneLocale()
{
    // Counted even when passoLocale turns the scan off, so a test can tell that the engine asked
    // for one.
    ++passiLocali;
    if (passoLocale)
        co_await MotoreSync::scansioneLocale();
}

// ---- set-up ----

namespace {
QString &cartellaAmbiente()
{
    // Built at first use, so it does not depend on the order in which globals are set up.
    static QString c;
    return c;
}
} // namespace

QString ScenarioSync::ambiente() { return cartellaAmbiente(); }

// Points the user's data, settings and home at folders below the given one. It has to run before
// anything asks Qt for a standard path or opens the preferences. Processes started later inherit
// the variables, which is how the separate engine finds the same state and preferences.
void ScenarioSync::preparaAmbiente(const QString &cartella)
{
    cartellaAmbiente() = cartella;
    qputenv("XDG_DATA_HOME", QFile::encodeName(cartella + QStringLiteral("/dati")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(cartella + QStringLiteral("/config")));
    qputenv("HOME", QFile::encodeName(cartella + QStringLiteral("/home")));
}

// Sets up the service, then the folder and preferences, then the application. The accounts come
// before preparaApp, which asks the service for a token for one of them. No engine exists until
// avvia, so a test can place files on both sides before the first pass.
ScenarioSync::ScenarioSync(Account account) : _account(account)
{
    _servizio = std::make_unique<ServizioDiProva>(false);
    {
        std::lock_guard l(servizio().mutex());
        servizio().aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test",
                                    .password = "prova-staff", .ruolo = "amministratore"});
        servizio().aggiungiAccount({.id = 101, .tipo = "cliente", .nome = "Studio Bianchi", .email = "cliente@ombrivex.test",
                                    .password = "prova-cliente", .clienteId = 101});
        auto &d = drive(servizio());
        d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test"};
        // Client 102 has no account here: it stands for the other side of what is shared with
        // client 101.
        d.clienti[102] = {.id = 102, .nome = "Rossi Costruzioni", .email = "rossi@ombrivex.test"};
    }
    _cartella = std::make_unique<QTemporaryDir>();
    // Preferences are common to the whole process, so those of an earlier scenario must go before
    // this one's folder is written.
    preferenze().clear();
    preferenze().setValue(QStringLiteral("cartella_drive"), radice());

    _app = std::make_unique<StatoApp>();
    preparaApp(*_app, servizio(), _account == Account::staff);
    // File times start 3600 seconds back and scriviLocale moves them on by one second a file, so
    // about 3600 files can be written before one would be dated in the future.
    _orologio = QDateTime::currentSecsSinceEpoch() - 3600;
}

namespace {
void togliTutto(int fd, const QByteArray &nome);
} // namespace

ScenarioSync::~ScenarioSync()
{
    // A request still held by the service could keep the engine's stop from ending, so it is let
    // go before anything waits.
    rilascia();
    chiudiAltroAccount();
    if (_motore) {
        // The files are removed after the stop, so that a save made while stopping does not leave
        // them behind.
        aspetta(_motore->ferma());
        QFile::remove(_motore->fileStato());
        QFile::remove(fileGiornale(_motore->fileStato()));
    }
    // The engine holds a pointer to the application, and so must go before it.
    _motore.reset();
    _app.reset();
    _servizio.reset();
    // Taken away by descriptors, so that paths longer than the system takes whole go too.
    const int fd = ::open(QFile::encodeName(_cartella->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Just the synced root needs this; the temporary folder object removes the rest when it is
        // destroyed.
        togliTutto(fd, QByteArrayLiteral("Ombrivex Drive"));
        ::close(fd);
    }
}

// A folder inside the temporary one, not the temporary one itself: this leaves room beside it for
// files that the sync must not touch.
QString ScenarioSync::radice() const { return _cartella->filePath(QStringLiteral("Ombrivex Drive")); }

QString ScenarioSync::assoluto(const QString &rel) const
{
    // "../" names a place beside the folder, which need not exist for the path to be named.
    return rel.startsWith(QLatin1String("../")) ? QDir::cleanPath(om::assoluto(radice(), rel)) : om::assoluto(radice(), rel);
}

void ScenarioSync::clienti(const QList<qint64> &ids)
{
    QStringList testi;
    for (const qint64 id : ids)
        testi.append(QString::number(id));
    const auto &u = app().utente;
    // With a user signed in, the choice is stored under a key of that account, so the two accounts
    // do not share it; without one, under the plain name. The ids are stored as text.
    preferenze().setValue(u ? chiaveAccount(QStringLiteral("sync_clienti"), u->tipo, u->id) : QStringLiteral("sync_clienti"), testi);
}

// ---- the service ----

ScenarioSync::Posto ScenarioSync::posto(const QString &percorso) const
{
    // Empty parts are dropped, so "a/b/" and "a/b" name the same place.
    const QStringList parti = percorso.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parti.isEmpty())
        sbagliato(percorso, "percorso vuoto");
    if (_account == Account::cliente) {
        // In a client's tree, what others share sits below one folder of its own. Everything there
        // is placed in client 102's space and marked as shared, with that first folder taken off
        // the names.
        if (parti.first() == cartellaCondivisi)
            return Posto{102, parti.mid(1), true};
        return Posto{101, parti, false};
    }
    if (parti.first() == cartellaTeam)
        return Posto{std::nullopt, parti.mid(1), false};
    // The second part picks the client by name, so at least two are needed. A path that stops
    // there gives a space with no names, which trova answers with null.
    if (parti.first() == cartellaClienti && parti.size() > 1) {
        // The cast is there because servizio() is not const; the clients are only read.
        for (const auto &[id, c] : drive(const_cast<ScenarioSync *>(this)->servizio()).clienti) {
            if (qs(c.nome) == parti.at(1))
                return Posto{id, parti.mid(2), false};
        }
    }
    // Reached by staff paths alone. As sbagliato does not return, no value is needed here.
    sbagliato(percorso, "spazio sconosciuto");
}

// Finds the element of a path by going down one name at a time from the space's root, where the
// parent is null. Gives null if a name is missing or if the path names just a space. The caller
// holds the service's mutex.
NodoProva *ScenarioSync::trova(const QString &percorso)
{
    const Posto p = posto(percorso);
    auto &d = drive(servizio());
    NodoProva *n = nullptr;
    for (const QString &nome : p.nomi) {
        n = d.figlioPerNome(n ? std::optional<long long>(n->id) : std::nullopt, p.cliente, st(nome));
        if (!n)
            return nullptr;
    }
    return n;
}

// Walks the first `quanti` names, making the folders that are missing, and gives the last one.
// Callers pass one less than the number of names to get the parent of a file, or the whole number
// for a folder.
NodoProva &ScenarioSync::assicuraCartella(const Posto &p, int quanti, const std::string &condivisione)
{
    auto &d = drive(servizio());
    NodoProva *n = nullptr;
    for (int k = 0; k < quanti; ++k) {
        const std::optional<long long> parent = n ? std::optional<long long>(n->id) : std::nullopt;
        NodoProva *figlio = d.figlioPerNome(parent, p.cliente, st(p.nomi.at(k)));
        if (!figlio) {
            figlio = &d.creaCartella(st(p.nomi.at(k)), parent, p.cliente, servizio().adesso());
            // The share goes on the top folder, and only when it is made here: one that was there
            // already keeps the permission a test gave it.
            if (k == 0 && p.condiviso)
                figlio->condivisioni[101] = condivisione;
        }
        n = figlio;
    }
    // With `quanti` at zero the path names a space, which is no folder of its own.
    if (!n)
        throw std::invalid_argument("cartella senza nome");
    return *n;
}

// Marks the element and everything below it as changed. Moving, trashing or sharing a folder
// changes the place or the access of its contents too, though their own fields may stay as they
// were.
void ScenarioSync::tocca(NodoProva &n)
{
    auto &d = drive(servizio());
    for (const long long id : d.sottoalbero(n.id))
        d.tocca(d.nodi.at(id));
}

// Applies the lines in order: "-a" trashes, "a>b" moves, "a=text" writes, "a!" forbids download,
// "a!permission" shares, "a/" makes a folder. The order of the tests matters: "a=x!y" writes
// "x!y", because '=' is looked for before '!', while "a=x>y" is taken as a move. A wrong line
// throws and leaves the earlier ones applied.
void ScenarioSync::server(const QStringList &modifiche)
{
    // Held for the whole list, so that no request sees the drive halfway through it.
    std::lock_guard l(servizio().mutex());
    auto &d = drive(servizio());
    for (const QString &riga : modifiche) {
        if (riga.startsWith(QLatin1Char('-'))) {
            NodoProva *n = trova(riga.mid(1));
            if (!n)
                sbagliato(riga, "nessun elemento sul servizio");
            n->nelCestino = true;
            tocca(*n);
        } else if (riga.contains(QLatin1Char('>'))) {
            NodoProva *n = trova(riga.section(QLatin1Char('>'), 0, 0));
            if (!n)
                sbagliato(riga, "nessun elemento sul servizio");
            // The right side is the full new path, name included: "a/x>b/y" makes b if needed,
            // puts the element there and calls it y.
            const Posto dove = posto(riga.section(QLatin1Char('>'), 1));
            // A single name sits at the root of its space, which is told by a null parent.
            const std::optional<long long> parent =
                dove.nomi.size() > 1 ? std::optional<long long>(assicuraCartella(dove, int(dove.nomi.size()) - 1, "modificare").id)
                                     : std::nullopt;
            n->parentId = parent;
            n->nome = st(dove.nomi.last());
            // A move may cross spaces, and the client is noted on each element, so the whole
            // subtree takes the new one.
            for (const long long id : d.sottoalbero(n->id))
                d.nodi.at(id).clienteId = dove.cliente;
            // At the top of the shared space no parent folder carries the share, so the element
            // gets its own.
            if (!parent && dove.condiviso)
                n->condivisioni[101] = "modificare";
            tocca(*n);
        } else if (riga.contains(QLatin1Char('='))) {
            const QString percorso = riga.section(QLatin1Char('='), 0, 0);
            // Split at the first '=' only: "a=b=c" writes "b=c" to a.
            const std::string contenuto = st(riga.section(QLatin1Char('='), 1));
            // An existing file gets a new version and keeps its id; making another would look to
            // the engine like a different file.
            if (NodoProva *n = trova(percorso)) {
                d.nuovaVersione(*n, contenuto, servizio().adesso());
                continue;
            }
            const Posto p = posto(percorso);
            const std::optional<long long> parent =
                p.nomi.size() > 1 ? std::optional<long long>(assicuraCartella(p, int(p.nomi.size()) - 1, "modificare").id)
                                  : std::nullopt;
            NodoProva &n = d.creaFile(st(p.nomi.last()), parent, p.cliente, contenuto, servizio().adesso());
            if (!parent && p.condiviso)
                n.condivisioni[101] = "modificare";
        } else if (riga.contains(QLatin1Char('!'))) {
            NodoProva *n = trova(riga.section(QLatin1Char('!'), 0, 0));
            if (!n)
                sbagliato(riga, "nessun elemento sul servizio");
            const QString cosa = riga.section(QLatin1Char('!'), 1);
            // With nothing after the '!' the line forbids download; otherwise the text becomes the
            // permission of client 101.
            if (cosa.isEmpty())
                n->scaricabile = false;
            else
                n->condivisioni[101] = st(cosa);
            tocca(*n);
        } else if (riga.endsWith(QLatin1Char('/'))) {
            const Posto p = posto(riga);
            assicuraCartella(p, int(p.nomi.size()), "modificare");
        } else {
            sbagliato(riga, "modifica sconosciuta");
        }
    }
}

// Gives 0 for a path with no element.
qint64 ScenarioSync::id(const QString &percorso)
{
    std::lock_guard l(servizio().mutex());
    const NodoProva *n = trova(percorso);
    return n ? n->id : 0;
}

// The reverse of posto: builds the path that this scenario's account would use, climbing from the
// element to the top and then putting the space's folder in front.
QString ScenarioSync::percorsoServer(qint64 id)
{
    std::lock_guard l(servizio().mutex());
    auto &d = drive(servizio());
    auto it = d.nodi.find(id);
    // An element no longer in the drive still gets a readable name, "#7" for id 7, so lists of
    // requests can mention it.
    if (it == d.nodi.end())
        return QStringLiteral("#%1").arg(id);
    QStringList nomi;
    const NodoProva *n = &it->second;
    // A bound on the climb: should two folders ever be each other's parent, the loop still ends.
    for (int passo = 0; passo < 200; ++passo) {
        nomi.prepend(qs(n->nome));
        if (!n->parentId)
            break;
        const auto su = d.nodi.find(*n->parentId);
        if (su == d.nodi.end())
            break;
        n = &su->second;
    }
    QString spazio;
    // After the climb n is the topmost element, and its client decides the space.
    if (_account == Account::cliente) {
        // A client's own space has no folder in front; whatever belongs to another client comes
        // from the shared one.
        if (n->clienteId != 101)
            spazio = cartellaCondivisi + QLatin1Char('/');
    } else if (!n->clienteId) {
        spazio = cartellaTeam + QLatin1Char('/');
    } else {
        const auto c = d.clienti.find(*n->clienteId);
        spazio = cartellaClienti + QLatin1Char('/') + (c != d.clienti.end() ? qs(c->second.nome) : QString::number(*n->clienteId))
                 + QLatin1Char('/');
    }
    return spazio + nomi.join(QLatin1Char('/'));
}

// Lists what the scenario's account can see on the service, in the form descriviCartella uses for
// the local side: "a/" for a folder, "a=text" for a file. A file that cannot be downloaded is
// "a!", without content.
QStringList ScenarioSync::alberoServer()
{
    std::lock_guard l(servizio().mutex());
    auto &d = drive(servizio());
    const prova::Account *chi = servizio().account(_account == Account::staff ? 1 : 101);
    QStringList r;
    for (const auto &[id, n] : d.nodi) {
        if (n.cancellato || d.inCestino(n) || !permessoSu(servizio(), n, *chi))
            continue;
        // This call locks the mutex that is already held here, so the mutex must be one that the
        // same thread can take twice.
        const QString p = percorsoServer(id);
        if (n.cartella())
            r.append(p + QLatin1Char('/'));
        else if (!n.scaricabile)
            r.append(p + QLatin1Char('!'));
        else
            r.append(p + QLatin1Char('=') + qs(n.corrente() ? n.corrente()->contenuto : std::string()));
    }
    // Sorted because the drive is walked in its own order, which says nothing about paths.
    r.sort();
    return r;
}

void ScenarioSync::trattieni(const std::string &azione)
{
    // A new flag for each call, shared with the service. rilascia raises the latest one, so
    // requests held by an earlier call have to be let go before this is called again.
    _trattenuto = std::make_shared<std::atomic<bool>>(false);
    Guasto g;
    g.trattieni = _trattenuto;
    servizio().guasto(azione, g);
}

// Does nothing when nothing was held, and may be called more than once.
void ScenarioSync::rilascia()
{
    if (_trattenuto)
        _trattenuto->store(true);
}

// ---- the local folder ----

namespace {

// A folder below `base` reached one component at a time, never through a link, and made when
// asked: local lines may name paths longer than the system takes whole.
class CartellaAperta
{
public:
    // Ends with the descriptor of the last folder, or with -1 as soon as one step fails; users
    // check fd() for that. At each step just one descriptor is open besides the new one.
    CartellaAperta(const QString &base, const QStringList &parti, bool crea)
    {
        _fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const QString &parte : parti) {
            if (_fd < 0)
                return;
            const QByteArray nome = QFile::encodeName(parte);
            // The result is ignored because the folder may well exist already; whether it can be
            // used is settled by the open below.
            if (crea)
                (void)::mkdirat(_fd, nome.constData(), 0755);
            // O_NOFOLLOW makes a link fail here, so a line cannot reach outside through one.
            const int sotto = ::openat(_fd, nome.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(_fd);
            // Taken over even when it is -1, so the destructor does not close the parent a second
            // time.
            _fd = sotto;
        }
    }
    ~CartellaAperta()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would close the same descriptor twice.
    CartellaAperta(const CartellaAperta &) = delete;
    CartellaAperta &operator=(const CartellaAperta &) = delete;
    int fd() const { return _fd; }

private:
    int _fd = -1;
};

// Everything below an open folder, then the folder itself.
void togliTutto(int fd, const QByteArray &nome)
{
    struct stat st {};
    // A missing name is taken as already removed, which lets the destructor run when no root was
    // ever made.
    if (::fstatat(fd, nome.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // A link is not a directory for this test, so the link goes and its target stays.
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(fd, nome.constData(), 0);
        return;
    }
    const int sotto = ::openat(fd, nome.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // If the folder cannot be opened, the removal at the end is still tried, and succeeds if it is
    // empty.
    if (sotto >= 0) {
        // From here the descriptor belongs to the directory stream, and closedir closes it; only a
        // failure leaves it to be closed by hand.
        if (DIR *d = ::fdopendir(sotto)) {
            // Names are gathered before anything is removed, because a listing that changes while
            // it is read may skip entries.
            QList<QByteArray> nomi;
            while (const dirent *e = ::readdir(d)) {
                const QByteArray n(e->d_name);
                if (n != "." && n != "..")
                    nomi.append(n);
            }
            for (const QByteArray &n : std::as_const(nomi))
                togliTutto(::dirfd(d), n);
            ::closedir(d);
        } else {
            ::close(sotto);
        }
    }
    ::unlinkat(fd, nome.constData(), AT_REMOVEDIR);
}

} // namespace

// "a/b" gives the root's name, a and b, while "../x" cancels the root and gives just x.
QStringList ScenarioSync::parti(const QString &rel) const
{
    // Relative to the folder that holds the root, so that "../" names a place beside it.
    return QDir::cleanPath(QStringLiteral("Ombrivex Drive/") + rel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Makes or replaces a file, with the folders above it. The content goes in through the existing
// file, if there is one, so the file keeps its identity on disk.
void ScenarioSync::scriviLocale(const QString &rel, const QByteArray &dati)
{
    const QStringList p = parti(rel);
    const CartellaAperta c(_cartella->path(), p.mid(0, p.size() - 1), true);
    const QByteArray nome = QFile::encodeName(p.last());
    // A link with this name makes the open fail, where following it would write to its target.
    const int fd = c.fd() < 0 ? -1 : ::openat(c.fd(), nome.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("scrittura locale non riuscita: " + st(rel));
    // Kept for later, so that the descriptor is closed before a short write is reported.
    const bool scritto = ::write(fd, dati.constData(), size_t(dati.size())) == dati.size();
    // Each write gets its own second, so that two writes of the same size still differ in
    // modification time, however quickly they follow each other.
    const struct timespec tempi[2] = {{_orologio, 0}, {_orologio, 0}};
    ++_orologio;
    ::futimens(fd, tempi);
    ::close(fd);
    if (!scritto)
        throw std::runtime_error("scrittura locale non riuscita: " + st(rel));
}

// Applies local changes in order; a leading '^' edits without a trace in size or modification
// time, " -> " makes a link, '#' sets permissions, and '-', '>', '=' and a final '/' work as in
// server. The arrow is tested before '>', which it contains. A '#' counts only without '=', so
// "a#1.txt=x" still writes a file of that name.
void ScenarioSync::locale(const QStringList &modifiche)
{
    // The folder and the name of a line's path, the folder made when asked.
    struct Posto {
        // Held through a pointer because CartellaAperta can be neither copied nor moved, while
        // Posto is returned and must keep the folder open.
        std::unique_ptr<CartellaAperta> cartella;
        QByteArray nome;
        int fd() const { return cartella->fd(); }
    };
    const auto posto = [this](const QString &rel, bool crea) {
        const QStringList p = parti(rel);
        return Posto{std::make_unique<CartellaAperta>(_cartella->path(), p.mid(0, p.size() - 1), crea), QFile::encodeName(p.last())};
    };
    // The change time moves with every change, but the system's clock for it ticks coarsely:
    // within one tick of the last change it would not move, which no user can manage.
    const auto muoviCambio = [](const Posto &qui, const struct stat &prima, mode_t modo) {
        // Sets the same mode again and again until the change time differs from the one noted
        // before the edit. It also stops if the file can no longer be read, so a file that
        // vanishes does not hang it.
        for (struct stat dopo {}; ::fstatat(qui.fd(), qui.nome.constData(), &dopo, AT_SYMLINK_NOFOLLOW) == 0
                                  && dopo.st_ctim.tv_sec == prima.st_ctim.tv_sec && dopo.st_ctim.tv_nsec == prima.st_ctim.tv_nsec;)
            ::fchmodat(qui.fd(), qui.nome.constData(), modo, 0);
    };
    for (const QString &riga : modifiche) {
        if (riga.startsWith(QLatin1Char('^'))) {
            const QString rel = riga.mid(1).section(QLatin1Char('='), 0, 0);
            const QByteArray dati = riga.section(QLatin1Char('='), 1).toUtf8();
            const Posto qui = posto(rel, false);
            struct stat prima {};
            // The size is compared in UTF-8 bytes, not characters: "è" takes two, and replaces
            // "ab" but not "a".
            if (qui.fd() < 0 || ::fstatat(qui.fd(), qui.nome.constData(), &prima, AT_SYMLINK_NOFOLLOW) != 0
                || prima.st_size != dati.size())
                sbagliato(riga, "serve un file della stessa dimensione");
            // Truncating keeps the same file on disk, where replacing it would give it away by a
            // new inode.
            const int fd = ::openat(qui.fd(), qui.nome.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 || ::write(fd, dati.constData(), size_t(dati.size())) != dati.size())
                sbagliato(riga, "scrittura non riuscita");
            // Access and modification times are put back as they were, which leaves the change
            // time as the one trace of the edit.
            const struct timespec tempi[2] = {prima.st_atim, prima.st_mtim};
            ::futimens(fd, tempi);
            ::close(fd);
            // The mask drops the file-type bits that fstatat gives along with the permissions.
            muoviCambio(qui, prima, prima.st_mode & 07777);
        } else if (riga.contains(QStringLiteral(" -> "))) {
            const Posto qui = posto(riga.section(QStringLiteral(" -> "), 0, 0), true);
            // The target is stored as an absolute path and need not exist, so broken links can be
            // made too.
            const QString bersaglio = QDir::cleanPath(assoluto(riga.section(QStringLiteral(" -> "), 1)));
            if (qui.fd() < 0 || ::symlinkat(QFile::encodeName(bersaglio).constData(), qui.fd(), qui.nome.constData()) != 0)
                sbagliato(riga, "collegamento non riuscito");
        } else if (riga.contains(QLatin1Char('#')) && !riga.contains(QLatin1Char('='))) {
            bool ok = false;
            // Read in base 8: "a#600" gives 384, that is read and write for the owner.
            const uint modo = riga.section(QLatin1Char('#'), 1).toUInt(&ok, 8);
            const Posto qui = posto(riga.section(QLatin1Char('#'), 0, 0), false);
            struct stat prima {};
            if (!ok || qui.fd() < 0 || ::fstatat(qui.fd(), qui.nome.constData(), &prima, AT_SYMLINK_NOFOLLOW) != 0
                || ::fchmodat(qui.fd(), qui.nome.constData(), modo, 0) != 0)
                sbagliato(riga, "permessi non cambiati");
            // As for an edit: the change time moves, even within one tick of the system's clock.
            muoviCambio(qui, prima, modo);
        } else if (riga.startsWith(QLatin1Char('-'))) {
            const Posto qui = posto(riga.mid(1), false);
            struct stat st {};
            // Checked here because togliTutto passes over a missing name in silence, which would
            // hide a wrong line.
            if (qui.fd() < 0 || ::fstatat(qui.fd(), qui.nome.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                sbagliato(riga, "nessun file da togliere");
            togliTutto(qui.fd(), qui.nome);
        } else if (riga.contains(QLatin1Char('>'))) {
            const Posto da = posto(riga.section(QLatin1Char('>'), 0, 0), false);
            // The destination's folders are made when missing, the source's are not: a source that
            // is not there is an error in the line.
            const Posto a = posto(riga.section(QLatin1Char('>'), 1), true);
            // This call goes through the counted version defined further down, which in this
            // process counts nothing. A file already at the destination is replaced.
            if (da.fd() < 0 || a.fd() < 0 || ::renameat(da.fd(), da.nome.constData(), a.fd(), a.nome.constData()) != 0)
                sbagliato(riga, "rinomina non riuscita");
        } else if (riga.contains(QLatin1Char('='))) {
            scriviLocale(riga.section(QLatin1Char('='), 0, 0), riga.section(QLatin1Char('='), 1).toUtf8());
        } else if (riga.endsWith(QLatin1Char('/'))) {
            // Takes the whole path, last name included, since here that too is a folder to make.
            const CartellaAperta c(_cartella->path(), parti(riga), true);
            if (c.fd() < 0)
                sbagliato(riga, "cartella non creata");
        } else {
            sbagliato(riga, "modifica sconosciuta");
        }
    }
}

QStringList ScenarioSync::alberoLocale() const
{
    // The record of the folder's account is the engine's, not part of what it syncs.
    return descriviCartella(
        radice(), [](const QString &rel) { return rel == MotoreSync::fileProprietario; }, false);
}

QStringList ScenarioSync::alberoFuori() const
{
    return descriviCartella(_cartella->path(), [](const QString &rel) {
        // Both tests are needed: skipping a folder hides its own line, but the walk still goes
        // into it and asks again for each path below.
        return rel == QLatin1String("Ombrivex Drive") || rel.startsWith(QLatin1String("Ombrivex Drive/"));
    });
}

// ---- the engine ----

void ScenarioSync::avvia() { aspetta(inizia()); }

// Starts a second engine for the opposite account, on the same service, preferences and
// notification list. The reference holds until chiudiAltroAccount or the next call of this method.
MotoreDiProva &ScenarioSync::altroAccount()
{
    chiudiAltroAccount();
    _altraApp = std::make_unique<StatoApp>();
    preparaApp(*_altraApp, servizio(), _account != Account::staff);
    _altroMotore = std::make_shared<MotoreDiProva>(_altraApp.get());
    // With an hour on both intervals, a shorter test sees the passes it asks for and none started
    // by a timer.
    _altroMotore->intervalloOrologio = std::chrono::hours(1);
    _altroMotore->intervalloRitardo = std::chrono::hours(1);
    _altroMotore->notifica = [this](QString titolo, QString testo) { notifiche.append(titolo + QStringLiteral(": ") + testo); };
    aspetta(_altroMotore->avvia());
    return *_altroMotore;
}

// Stops the second engine before its files and its application go, in the order the destructor
// uses for the first.
void ScenarioSync::chiudiAltroAccount()
{
    if (!_altroMotore)
        return;
    aspetta(_altroMotore->ferma());
    QFile::remove(_altroMotore->fileStato());
    _altroMotore.reset();
    _altraApp.reset();
}

// Not a coroutine: the engine is made and set up before this returns, and the caller gets the task
// of its first pass. A test can thus act while that pass is running. An engine already there is
// replaced, so riavvia stops it first.
QCoro::Task<> ScenarioSync::inizia()
{
    _motore = std::make_shared<MotoreDiProva>(_app.get());
    _motore->passoLocale = conPassoLocale;
    _motore->intervalloOrologio = std::chrono::hours(1);
    _motore->intervalloRitardo = std::chrono::hours(1);
    _motore->notifica = [this](QString titolo, QString testo) { notifiche.append(titolo + QStringLiteral(": ") + testo); };
    return _motore->avvia();
}

// Needs an engine, so avvia or inizia comes first.
void ScenarioSync::passata() { aspetta(_motore->sveglia()); }

// The state file stays in place, so the new engine starts from what the old one saved, as after
// closing and reopening the application.
void ScenarioSync::riavvia()
{
    aspetta(_motore->ferma());
    _motore.reset();
    avvia();
}

// ---- the engine in a process of its own ----

namespace {

const char argomentoSeparato[] = "--motore-separato";
const char variabileRinomine[] = "OM_UCCIDI_DOPO_RINOMINE";
const char variabileVerso[] = "OM_UCCIDI_RINOMINE_VERSO";
const char variabileUtente[] = "OM_MOTORE_SEPARATO_UTENTE";

// Renames left before the process kills itself (negative: never), and the end of the target paths
// that count. Set once, in that process only, before anything renames.
std::atomic<long> rinomineRimaste{-1};
std::string versoContato;

void dopoUnaRinomina(int esito, const char *verso)
{
    // A failed rename changed nothing on disk and does not count. A negative counter means that
    // this process is not to be killed.
    if (esito != 0 || rinomineRimaste.load() < 0)
        return;
    // A rename through a folder's descriptor names the file alone: it counts as the path's end.
    const std::string percorso = verso[0] == '/' ? std::string(verso) : '/' + std::string(verso);
    // Comparing with a leading slash lets a suffix such as "/a.txt" match a bare name as well as a
    // full path.
    if (!std::string_view(percorso).ends_with(versoContato))
        return;
    // fetch_sub gives the value before the subtraction: starting from 2, the first two renames
    // find 2 and 1, and the third finds 0 and kills. SIGKILL runs no handler or destructor, so the
    // disk stays just as that rename left it.
    if (rinomineRimaste.fetch_sub(1) == 0)
        ::raise(SIGKILL);
}

template<typename F>
F vera(const char *nome)
{
    // RTLD_NEXT looks past this program's own definition to the next one, the C library's. A plain
    // call by name would come back to the function that is asking.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, nome));
}

} // namespace

} // namespace om::prova

// The renames of the application (its library's calls bind to these ones, which this program
// defines): the same calls, counted in the engine's own process so that it can die right after
// one of them, between two steps that no request separates.
extern "C" int rename(const char *da, const char *a) noexcept
{
    // Looked up once, at the first call, and kept.
    static const auto f = om::prova::vera<int (*)(const char *, const char *)>("rename");
    const int r = f(da, a);
    // Saved around the counting, which may change errno, because the caller reads it after a
    // failure.
    const int e = errno;
    om::prova::dopoUnaRinomina(r, a);
    errno = e;
    return r;
}

extern "C" int renameat(int dDa, const char *da, int dA, const char *a) noexcept
{
    static const auto f = om::prova::vera<int (*)(int, const char *, int, const char *)>("renameat");
    const int r = f(dDa, da, dA, a);
    const int e = errno;
    // Only the target's name is passed, without its folder's descriptor; dopoUnaRinomina copes
    // with names that are not full paths.
    om::prova::dopoUnaRinomina(r, a);
    errno = e;
    return r;
}

extern "C" int renameat2(int dDa, const char *da, int dA, const char *a, unsigned int modo) noexcept
{
    static const auto f = om::prova::vera<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    // The flags go through untouched, so a rename that must not replace its target still fails as
    // it should.
    const int r = f(dDa, da, dA, a, modo);
    const int e = errno;
    om::prova::dopoUnaRinomina(r, a);
    errno = e;
    return r;
}

namespace om::prova {

// The entry of the separate process, to be called before the tests start. No value means that the
// arguments are not meant for it and the program should go on as usual; otherwise the value is the
// exit code. Arguments are the marker, the account and the token, as passataUccisa passes them.
std::optional<int> ScenarioSync::motoreSeparato(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[1], argomentoSeparato) != 0)
        return std::nullopt;
    // Started as root by a process that gave up root for another user only in its effective ids:
    // this one becomes that user for good, as Qt requires of a program that is not set-uid.
    if (const QByteArray utente = qgetenv(variabileUtente); !utente.isEmpty() && ::geteuid() == 0) {
        bool uidOk = false;
        bool gidOk = false;
        // The variable holds "user:group", such as "1000:1000". With no colon the second part is
        // empty, its conversion fails and the process ends with 3.
        const uid_t uid = utente.split(':').value(0).toUInt(&uidOk);
        const gid_t gid = utente.split(':').value(1).toUInt(&gidOk);
        // Groups, group, then user, as each step needs root. Setting real, effective and saved ids
        // together leaves no way back, unlike the drop in SenzaPrivilegi.
        if (!uidOk || !gidOk || ::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
            || ::setresuid(uid, uid, uid) != 0)
            return 3;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication applicazione(argc, argv);
    // Set before the counter, because a counter of zero or more is what turns the counting on.
    versoContato = qgetenv(variabileVerso).toStdString();
    if (const QByteArray n = qgetenv(variabileRinomine); !n.isEmpty())
        rinomineRimaste.store(n.toLong());
    const bool staff = std::strcmp(argv[2], "staff") == 0;
    StatoApp app;
    // The account alone, without preparaApp: that would delete the saved state this process is
    // here to read, and the token comes from the service running in the other process.
    impostaAccount(app, staff, QString::fromUtf8(argv[3]));
    const auto motore = std::make_shared<MotoreSync>(&app);
    motore->intervalloOrologio = std::chrono::hours(1);
    motore->intervalloRitardo = std::chrono::hours(1);
    motore->notifica = [](QString titolo, QString testo) {
        // passataUccisa picks these lines out by their first word. They are flushed at once
        // because a kill would lose whatever is still in the buffer.
        std::printf("notifica %s\n", (titolo + QStringLiteral(": ") + testo).toUtf8().constData());
        std::fflush(stdout);
    };
    aspetta(motore->avvia());
    aspetta(motore->ferma());
    return 0;
}

// Runs one pass in another process, which is killed at the chosen point or ends by itself, then
// starts an engine here on what it left. Gives true if the process was killed; false means that
// its pass ended before reaching that point.
bool ScenarioSync::passataUccisa(const Uccisione &u)
{
    // What this engine holds (a test may have changed its entries) is what the other one reads.
    // Without one, the other one makes the first pass.
    if (_motore) {
        aspetta(_motore->salvaStato());
        // The engine here is stopped and gone before the other starts, so that two never work on
        // the same folder and state.
        aspetta(_motore->ferma());
        _motore.reset();
    }
    // Settings still in memory would be unknown to the other process.
    preferenze().sync();
    const auto via = std::make_shared<std::atomic<bool>>(false);
    const auto fermate = std::make_shared<std::atomic<int>>(0);
    if (u.tipo == Uccisione::Tipo::risposta) {
        Guasto g;
        g.trattieni = via;
        g.trattenute = fermate;
        g.saltaPrime = u.dopo;
        g.volte = 1;
        // Set before the process starts, so that its very first request already meets it.
        servizio().guasto(u.azione, g);
    }
    QProcess figlio;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    if (u.tipo == Uccisione::Tipo::rinomina) {
        // Passed through the environment of the other process alone: in this one the counter stays
        // negative.
        ambiente.insert(QString::fromLatin1(variabileRinomine), QString::number(u.dopo));
        ambiente.insert(QString::fromLatin1(variabileVerso), QString::fromStdString(u.verso));
    }
    // This process may have given up root for another user in its effective ids; that user may
    // not reach the program at all (a clone in a private folder), so the engine starts with
    // root's ids and gives them up itself before it does anything.
    if (::getuid() == 0 && ::geteuid() != 0) {
        ambiente.insert(QString::fromLatin1(variabileUtente), QStringLiteral("%1:%2").arg(::geteuid()).arg(::getegid()));
        // Runs in the new process between fork and exec, so this process keeps its ids. Only plain
        // system calls belong here, since other threads' locks may be left taken by the fork.
        figlio.setChildProcessModifier([] {
            (void)::seteuid(0);
            (void)::setegid(0);
        });
    }
    figlio.setProcessEnvironment(ambiente);
    // Errors go straight to the test's own output, while standard output is kept to be read for
    // notifications.
    figlio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The order must match argv[1] to argv[3] in motoreSeparato.
    const QStringList argomenti{QString::fromLatin1(argomentoSeparato),
                                _account == Account::staff ? QStringLiteral("staff") : QStringLiteral("cliente"),
                                _app->api.token.value_or(QString())};
    // The program starts itself, so both sides run the same build.
    figlio.start(QCoreApplication::applicationFilePath(), argomenti);
    if (!figlio.waitForStarted(-1))
        throw std::runtime_error("il motore a parte non parte");
    // A bound for a process that hangs, not a wait for anything: its pass ends or is killed long before.
    QDeadlineTimer limite(std::chrono::minutes(5));
    bool ucciso = false;
    while (!figlio.waitForFinished(10)) {
        // Killed as soon as a request is held by the service, or when the time runs out. The flag
        // keeps the kill from being sent at each turn.
        if (!ucciso && (fermate->load() > 0 || limite.hasExpired())) {
            figlio.kill();
            ucciso = true;
        }
    }
    // Let go only after the process has ended, so it cannot receive the answer it was killed
    // waiting for.
    via->store(true);
    if (u.tipo == Uccisione::Tipo::risposta) {
        Guasto nessuno;
        // Clears the fault in case the process ended before meeting it; otherwise it could hold a
        // request of the engine started below.
        nessuno.volte = 0;
        servizio().guasto(u.azione, nessuno);
    }
    // Thrown after the clean-up above, so that no request of the service stays held.
    if (limite.hasExpired())
        throw std::runtime_error("il motore a parte non ha finito il suo giro");
    // Covers a process that killed itself after a rename, which nobody here had to kill.
    ucciso = ucciso || figlio.exitStatus() == QProcess::CrashExit;
    for (const QByteArray &riga : figlio.readAllStandardOutput().split('\n')) {
        if (riga.startsWith("notifica "))
            notifiche.append(QString::fromUtf8(riga.mid(9)));
    }
    // An exit code tells something only for a process that ended by itself.
    if (!ucciso && figlio.exitCode() != 0)
        throw std::runtime_error("il motore a parte è finito male");
    preferenze().sync();
    avvia();
    return ucciso;
}

QStringList ScenarioSync::voci() const
{
    // Folders end in '/', files carry '@' and a number: "a.txt@3". An engine must be there.
    QStringList r;
    for (const Voce &v : std::as_const(_motore->voci))
        r.append(v.cartella() ? v.p + QLatin1Char('/') : v.p + QLatin1Char('@') + QString::number(v.v));
    r.sort();
    return r;
}

// Checks what should hold after any pass and gives one line for each breach, so an empty list
// means that none was found.
QStringList ScenarioSync::incoerenze()
{
    QStringList r;
    QSet<QString> visti;
    for (auto it = _motore->voci.cbegin(); it != _motore->voci.cend(); ++it) {
        if (visti.contains(it->p))
            r.append(QStringLiteral("%1: due voci sullo stesso percorso").arg(it->p));
        visti.insert(it->p);
        // Entries without a recorded hash have nothing to compare.
        if (it->cartella() || !it->s)
            continue;
        const InfoLocale info = infoLocale(assoluto(it->p));
        // The content is hashed only if times and size still match the entry: a file edited since
        // then may rightly differ. The change time is compared only where the entry has one. What
        // is caught is a file that looks untouched but holds something else.
        if (info.file && info.ms == it->m && info.dimensione == it->d && (!it->c || info.cambio == it->c)
            && improntaFile(assoluto(it->p)).sha256 != *it->s)
            r.append(QStringLiteral("%1: il contenuto non è quello annotato").arg(it->p));
    }
    for (const QString &p : alberoLocale()) {
        // Cut at the first '=', so that a suffix inside a file's content does not count as a
        // leftover name.
        const QString nome = p.section(QLatin1Char('='), 0, 0);
        if (nome.contains(suffissoParziale) || nome.contains(suffissoRinomina))
            r.append(QStringLiteral("%1: resto di un'operazione").arg(nome));
    }
    return r;
}

// ---- what happened ----

QStringList ScenarioSync::richieste()
{
    QStringList r;
    for (const Richiesta &x : servizio().registro()) {
        QString azione = qs(x.azione);
        // Six characters is the length of "drive/".
        if (azione.startsWith(QStringLiteral("drive/")))
            azione = azione.mid(6);
        // Listed by its name alone, whatever its parameters.
        if (azione == QLatin1String("cambiamenti")) {
            r.append(azione);
            continue;
        }
        std::optional<qint64> id;
        // The id is looked for in the query first and then in the body, where it must be a whole
        // number.
        if (const auto q = x.query.find("id"); q != x.query.end())
            id = QString::fromStdString(q->second).toLongLong();
        else if (x.json.is_object() && x.json.contains("id") && x.json.at("id").is_number_integer())
            id = x.json.at("id").get<qint64>();
        // The path is the one the element has now, not at the time of the request: after a move,
        // earlier requests show the new path too.
        if (id)
            r.append(azione + QLatin1Char(' ') + percorsoServer(*id));
        else if (x.json.is_object() && x.json.contains("nome") && x.json.at("nome").is_string())
            r.append(azione + QLatin1Char(' ') + qs(x.json.at("nome").get<std::string>()));
        else
            r.append(azione);
    }
    return r;
}

// Forgets what has happened so far, so that the next lists cover what follows. It also works
// before an engine exists.
void ScenarioSync::svuota()
{
    servizio().svuotaRegistro();
    notifiche.clear();
    if (_motore) {
        _motore->improntati.clear();
        _motore->recenti.clear();
    }
}

QByteArray leggi(const QString &file)
{
    QFile f(file);
    // A file that cannot be opened reads as empty, so this does not tell a missing file from an
    // empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

// The entries below an open folder, walked by their descriptors so that no path length stops it.
void descrivi(int fd, const QString &rel, const std::function<bool(const QString &)> &salta, bool destinazioni, QStringList &r)
{
    // Takes over the descriptor it is given: closedir closes it at the end, or the line below if
    // the stream cannot be made. Callers must not close it again.
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    QList<QByteArray> nomi;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            nomi.append(n);
    }
    const int qui = ::dirfd(d);
    for (const QByteArray &nome : std::as_const(nomi)) {
        // Paths are relative to the starting folder and have no leading slash, which is the form
        // `salta` receives.
        const QString p = rel.isEmpty() ? QFile::decodeName(nome) : rel + QLatin1Char('/') + QFile::decodeName(nome);
        struct stat st {};
        // An entry removed since the listing is left out.
        if (::fstatat(qui, nome.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // An empty function skips nothing. For a folder, this hides its line but not its contents.
        const bool fuori = salta && salta(p);
        if (S_ISLNK(st.st_mode)) {
            if (fuori)
                continue;
            QByteArray bersaglio(4096, '\0');
            const ssize_t n = ::readlinkat(qui, nome.constData(), bersaglio.data(), size_t(bersaglio.size()));
            // readlinkat writes no terminator and gives the length, so the buffer is cut to it; a
            // failure gives -1 and an empty target.
            bersaglio.truncate(std::max<ssize_t>(n, 0));
            r.append(destinazioni ? p + QStringLiteral(" -> ") + QFile::decodeName(bersaglio) : p + QLatin1Char('@'));
        } else if (S_ISDIR(st.st_mode)) {
            if (!fuori)
                r.append(p + QLatin1Char('/'));
            // A folder that cannot be opened keeps its line but shows nothing below it.
            const int sotto = ::openat(qui, nome.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sotto >= 0)
                descrivi(sotto, p, salta, destinazioni, r);
        } else if (!fuori) {
            QByteArray dati;
            const int f = ::openat(qui, nome.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // An unreadable file is listed with empty content.
            if (f >= 0) {
                char pezzo[4096];
                // Goes on until read gives 0 at the end or -1 on an error, as one call may return
                // less than the whole file.
                for (ssize_t n; (n = ::read(f, pezzo, sizeof pezzo)) > 0;)
                    dati.append(pezzo, n);
                ::close(f);
            }
            r.append(p + QLatin1Char('=') + QString::fromUtf8(dati));
        }
    }
    ::closedir(d);
}

} // namespace

// Builds a tail of long folders ending in "/f.txt", so that base and tail together measure 4095
// less `corto`. With base 50 and corto 20, resto is 4018: 19 folders of 200 letters take 3819 with
// their slashes, the last takes 199, and 1 + 3819 + 199 + 6 is 4025, which with 50 makes 4075.
QString codaAlLimite(qsizetype base, qsizetype corto)
{
    // 6 is the length of "/f.txt" and 1 the slash at the start.
    const qsizetype resto = 4095 - corto - base - 6 - 1;
    // 201 is a name of 200 letters and the slash after it.
    qsizetype quanti = resto / 201;
    qsizetype ultimo = resto - 201 * quanti;
    // The last folder needs a name: with no room left, one long folder fewer.
    if (ultimo < 1) {
        // With resto at 4020, 20 folders would leave 0 for the last; 19 leave 201, still within
        // the 255 bytes a name may usually have.
        --quanti;
        ultimo += 201;
    }
    QStringList catena(int(quanti), QString(200, QLatin1Char('p')));
    catena.append(QString(int(ultimo), QLatin1Char('q')));
    return QLatin1Char('/') + catena.join(QLatin1Char('/')) + QStringLiteral("/f.txt");
}

QStringList descriviCartella(const QString &cartella, const std::function<bool(const QString &rel)> &salta, bool destinazioni)
{
    QStringList r;
    const int fd = ::open(QFile::encodeName(cartella).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened gives an empty list. descrivi closes the descriptor.
    if (fd >= 0)
        descrivi(fd, QString(), salta, destinazioni, r);
    // The system lists entries in no set order, so sorting is what makes two descriptions
    // comparable.
    r.sort();
    return r;
}

} // namespace om::prova
