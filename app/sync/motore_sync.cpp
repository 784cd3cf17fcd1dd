#include "app/sync/motore_sync.h"

#include "app/asincrono.h"
#include "app/cartelle_sicure.h"
#include "app/errori.h"
#include "app/file_privati.h"
#include "app/lettura.h"
#include "app/notifiche.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "app/sync/file_locali.h"
#include "app/sync/osservatore_cartella.h"

#include <QCoroFuture>
#include <QCoroSignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

const QString chiaveCartella = QStringLiteral("cartella_drive");
const QString chiavePausa = QStringLiteral("sync_pausa");
const QString chiaveTeam = QStringLiteral("sync_team");
const QString chiaveClienti = QStringLiteral("sync_clienti");
const QString chiaveSoloOnline = QStringLiteral("sync_solo_online");

const QString testoPausa = QStringLiteral("Sincronizzazione in pausa");

constexpr int righeRecenti = 8;
// While downloads follow one another, the longest their journal lines wait for the disk.
constexpr std::chrono::milliseconds intervalloGruppo{1000};
constexpr int passiAntenati = 200;
// Conflict copies of one file within one minute beyond this many mean something is wrong.
constexpr int copieMassime = 1000;

// Runs of every engine of the process that have not ended: a new engine's run waits for the runs
// of engines stopped before it, so that two engines never work on the folder at once.
QList<std::weak_ptr<FineCorsa>> &corseAttive()
{
    static QList<std::weak_ptr<FineCorsa>> corse;
    return corse;
}

QString cartellaPredefinita()
{
    QString casa = qEnvironmentVariable("HOME");
    if (casa.isEmpty())
        casa = qEnvironmentVariable("USERPROFILE");
    if (casa.isEmpty())
        casa = QStringLiteral(".");
    return casa + QStringLiteral("/Ombrivex Drive");
}

QString percorsoAssoluto(const QString &cartella) { return QDir::cleanPath(QFileInfo(cartella).absoluteFilePath()); }

QSet<qint64> insiemeIds(const QStringList &testi)
{
    QSet<qint64> r;
    // The engine writes decimal ids only; anything else was not written by it and is skipped.
    for (const QString &t : testi) {
        if (const auto id = lettura::interoDaTesto(t))
            r.insert(*id);
    }
    return r;
}

QStringList testiIds(const QSet<qint64> &ids)
{
    QList<qint64> ordinati(ids.begin(), ids.end());
    std::sort(ordinati.begin(), ordinati.end());
    QStringList r;
    for (const qint64 id : ordinati)
        r.append(QString::number(id));
    return r;
}

// The text of a failed local file operation: its message with the system's reason, as a sentence.
QString testoDisco(const ErroreFile &e)
{
    QString t = e.messaggio;
    if (!e.sistema.isEmpty() && !t.contains(e.sistema)) {
        while (t.endsWith(QLatin1Char('.')))
            t.chop(1);
        t += QStringLiteral(": ") + e.sistema;
    }
    if (!t.endsWith(QLatin1Char('.')))
        t += QLatin1Char('.');
    return t;
}

QString minuscolaIniziale(QString t)
{
    if (!t.isEmpty())
        t[0] = t[0].toLower();
    return t;
}

// The state file could not be written: whatever the system's reason, that ends the pass, never
// only an item.
class ErroreSalvataggio : public ErroreFile
{
public:
    using ErroreFile::ErroreFile;
};

// What a write of the state did: the failure's message and system reason, or the new file's
// fingerprint and size.
struct Scritto {
    QStringList guasto;
    QByteArray base;
    qint64 byte = 0;
};

// Puts on the disk what was written under the root since the last save (the downloads that the
// save records as in step), before the save itself can get there. A root that is gone has nothing
// of it left.
void sincronizzaRadice(const QString &radice)
{
    if (radice.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(radice).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const int codice = ::syncfs(fd) != 0 ? errno : 0;
    ::close(fd);
    if (codice)
        throw ErroreFile(QStringLiteral("Non riesco a scrivere su disco i file scaricati"),
                         QString::fromStdString(std::system_category().message(codice)));
    if (MotoreSync::passoSuDisco)
        MotoreSync::passoSuDisco(QStringLiteral("disco"));
}

// Puts a state file written whole in place on a worker thread (the flush to disk is the slow
// part), then drops the journal it holds. `radice`: the folder whose downloads go to the disk first.
Scritto concludiStato(const std::shared_ptr<FilePrivatoNuovo> &nuovo, const QString &file, const StatoScritto &fatto,
                      const QString &radice)
{
    try {
        sincronizzaRadice(radice);
        nuovo->concludi();
        if (MotoreSync::passoSuDisco)
            MotoreSync::passoSuDisco(QStringLiteral("stato"));
        // Stale now in any case: it names the content this write replaced.
        ::unlink(QFile::encodeName(fileGiornale(file)).constData());
        return {{}, fatto.impronta, fatto.byte};
    } catch (const ErroreFile &e) {
        return {{e.messaggio, e.sistema}, {}, 0};
    }
}

// Appends one line to the journal on a worker thread and flushes it to disk before it returns; a
// journal not yet begun for the file of fingerprint `base` is begun first (owner-only, like the
// file). `radice`: the folder whose downloads go to the disk before the line.
Scritto aggiungiAlGiornale(const QString &file, const QByteArray &base, bool nuovo, const QByteArray &riga,
                           const QString &radice)
{
    const QString cosa = QStringLiteral("Non riesco a scrivere «%1»").arg(fileGiornale(file));
    try {
        sincronizzaRadice(radice);
        if (nuovo)
            scriviFilePrivato(fileGiornale(file), testataGiornale(base));
        const QByteArray nome = QFile::encodeName(fileGiornale(file));
        const int fd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            throw ErroreFile(cosa, QString::fromStdString(std::system_category().message(errno)));
        qsizetype scritti = 0;
        int codice = 0;
        while (scritti < riga.size()) {
            const ssize_t n = ::write(fd, riga.constData() + scritti, size_t(riga.size() - scritti));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                codice = errno;
                break;
            }
            scritti += n;
        }
        if (!codice && ::fdatasync(fd) != 0)
            codice = errno;
        ::close(fd);
        if (codice)
            throw ErroreFile(cosa, QString::fromStdString(std::system_category().message(codice)));
        if (MotoreSync::passoSuDisco)
            MotoreSync::passoSuDisco(QStringLiteral("giornale"));
        return {{}, base, riga.size()};
    } catch (const ErroreFile &e) {
        return {{e.messaggio, e.sistema}, {}, 0};
    }
}

} // namespace

QString testoStatoSync(StatoSync s)
{
    switch (s) {
    case StatoSync::fermo:
        return QStringLiteral("StatoSync.fermo");
    case StatoSync::aggiornato:
        return QStringLiteral("StatoSync.aggiornato");
    case StatoSync::errore:
        return QStringLiteral("StatoSync.errore");
    case StatoSync::inPausa:
        return QStringLiteral("StatoSync.inPausa");
    case StatoSync::sincronizza:
        return QStringLiteral("StatoSync.sincronizza");
    }
    return {};
}

const QString MotoreSync::fileProprietario = nomeProprietario;

void FineCorsa::concludi()
{
    if (finita)
        return;
    finita = true;
    emit conclusa();
}

MotoreSync::MotoreSync(StatoApp *app, QObject *genitore) : QObject(genitore), _app(app)
{
    notifica = [](QString titolo, QString testo) { om::avvia(Notifiche::comune().mostra(titolo, testo)); };
    _orologio = new QTimer(this);
    _ritardo = new QTimer(this);
    _ritardo->setSingleShot(true);
    connect(_orologio, &QTimer::timeout, this, [this] { om::avvia(sveglia()); });
    connect(_ritardo, &QTimer::timeout, this, [this] { om::avvia(sveglia()); });
    // The application state gone, its network client took the answers still awaited with it: a
    // run waiting on one never ends, and must not hold back the runs of later engines.
    if (app) {
        connect(app, &QObject::destroyed, this, [this] {
            fermato = true;
            _orologio->stop();
            _ritardo->stop();
            if (_completamento)
                _completamento->concludi();
        });
    }
}

MotoreSync::~MotoreSync() = default;

// ---- start ----

QCoro::Task<> MotoreSync::avvia()
{
    const auto vivo = weak_from_this().lock();
    if (_avviato || fermato)
        co_return;
    _avviato = true;
    if (_app && _app->utente) {
        _account = std::make_pair(_app->utente->tipo, _app->utente->id);
        _fileStato = _fileDaUtente();
    }
    _leggiPreferenze();
    co_await leggiStato();
    if (fermato)
        co_return;
    // With known entries a missing root stays missing: the pass then refuses to run instead of
    // taking every item for deleted.
    if (voci.isEmpty())
        QDir().mkpath(radice);
    osservaCartella();
    _orologio->start(intervalloOrologio);
    if (pausa) {
        stato = StatoSync::inPausa;
        messaggio = testoPausa;
        emit cambiato();
    }
    co_await sveglia();
}

QString MotoreSync::_fileDaUtente() const
{
    const QString cartella = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (cartella.isEmpty() || !_app || !_app->utente)
        return {};
    return cartella + QLatin1Char('/') + nomeFileStato(*_app->utente);
}

QString MotoreSync::_chiaveCartellaAccount() const
{
    if (!_account)
        return {};
    // Named like the account's state file, without its ending.
    return chiaveCartella + QLatin1Char('_') + nomeFileStato(Utente{_account->first, _account->second, {}, {}, {}})
                                                   .mid(QStringLiteral("sync_stato_").size())
                                                   .chopped(5);
}

void MotoreSync::_leggiPreferenze()
{
    const QSettings p = preferenze();
    // The folder this account synced last; one chosen by another account later is not taken.
    const QString propria = _account ? p.value(_chiaveCartellaAccount()).toString() : QString();
    const QString cartella = !propria.isEmpty() ? propria : p.value(chiaveCartella).toString();
    radice = percorsoAssoluto(cartella.isEmpty() ? cartellaPredefinita() : cartella);
    pausa = p.value(chiaveAccount(chiavePausa, _account), false).toBool();
    team = p.value(chiaveAccount(chiaveTeam, _account), true).toBool();
    clienti = insiemeIds(p.value(chiaveAccount(chiaveClienti, _account)).toStringList());
    soloOnline = insiemeIds(p.value(chiaveAccount(chiaveSoloOnline, _account)).toStringList());
}

QCoro::Task<> MotoreSync::leggiStato()
{
    if (_fileStato.isEmpty())
        co_return;
    const QFuture<StatoSalvato> inLettura = QtConcurrent::run(leggiStatoEGiornale, _fileStato, radice);
    const StatoSalvato letto = co_await inLettura;
    seq = letto.seq;
    nodi = letto.nodi;
    voci = letto.voci;
    fuoriStrada = letto.fuoriStrada;
    caricamenti = letto.caricamenti;
    _dispositivo = letto.dispositivo;
    // The file on disk holds all of this (the journal was folded into it): later saves write only
    // what changes from here.
    if (!letto.base.isEmpty()) {
        _salvato = Salvato{_fileStato, radice, seq, fuoriStrada, caricamenti, _dispositivo, letto.base, letto.byte, 0};
        nodi.salvata();
        voci.salvata();
    }
}

// ---- watch ----

void MotoreSync::osservaCartella()
{
    _fermaOsservazione();
    auto o = std::make_unique<OsservatoreCartella>(radice, massimoOsservate);
    connect(o.get(), &OsservatoreCartella::evento, this, [this] { _ritardo->start(intervalloRitardo); });
    connect(o.get(), &OsservatoreCartella::limiteCambiato, this, [this, p = o.get()] {
        osservazioneLimitata = p->limitato();
        if (stato == StatoSync::aggiornato && !inCorso)
            messaggio = _messaggioRiuscito();
        emit cambiato();
    });
    // A root that cannot be watched leaves the engine with its timer only.
    if (o->avvia())
        _osservatore = std::move(o);
}

bool MotoreSync::osservata() const { return _osservatore && _osservatore->attiva(); }

void MotoreSync::_fermaOsservazione()
{
    _osservatore.reset();
    osservazioneLimitata = false;
}

QString MotoreSync::_messaggioRiuscito() const
{
    if (!saltati.isEmpty()) {
        const qsizetype n = saltati.size();
        return n == 1 ? QStringLiteral("Sincronizzato, tranne un elemento saltato (vedi le attività recenti)")
                      : QStringLiteral("Sincronizzato, tranne %1 elementi saltati (vedi le attività recenti)").arg(n);
    }
    if (!osservata())
        return QStringLiteral("Tutto sincronizzato (la cartella non è osservata: controllo le modifiche ogni 30 secondi)");
    if (osservazioneLimitata)
        return QStringLiteral("Tutto sincronizzato (troppe cartelle da osservare: controllo le modifiche ogni 30 secondi)");
    return QStringLiteral("Tutto sincronizzato");
}

// ---- the run loop ----

bool MotoreSync::_accountAttivo() const
{
    return _app && _app->utente && _account && _account->first == _app->utente->tipo
           && _account->second == _app->utente->id;
}

QCoro::Task<> MotoreSync::sveglia()
{
    const auto vivo = weak_from_this().lock();
    if (fermato || pausa || !_accountAttivo())
        co_return;
    if (inCorso) {
        ancora = true;
        co_return;
    }
    inCorso = true;
    const auto fine = std::make_shared<FineCorsa>();
    _completamento = fine;

    auto &corse = corseAttive();
    corse.removeIf([](const std::weak_ptr<FineCorsa> &w) {
        const auto c = w.lock();
        return !c || c->finita;
    });
    QList<std::shared_ptr<FineCorsa>> prima;
    for (const auto &w : std::as_const(corse))
        prima.append(w.lock());
    corse.append(fine);
    for (const auto &c : std::as_const(prima)) {
        if (!c->finita)
            co_await qCoro(c.get(), &FineCorsa::conclusa);
    }

    std::exception_ptr guasto;
    const bool passa = !fermato && !pausa && _accountAttivo();
    if (passa) {
        try {
            do {
                ancora = false;
                co_await giro();
            } while (ancora && !fermato && !pausa);
        } catch (...) {
            guasto = std::current_exception();
        }
    }
    if (guasto) {
        _finePassata(guasto);
    } else if (passa && !fermato && !pausa) {
        stato = StatoSync::aggiornato;
        messaggio = _messaggioRiuscito();
        errore.reset();
        avvisato = false;
        ultimaSincronizzazione = _app ? _app->ora() : QDateTime::currentDateTime();
    }
    inCorso = false;
    fine->concludi();
    emit cambiato();
}

void MotoreSync::_finePassata(std::exception_ptr guasto)
{
    stato = StatoSync::errore;
    std::optional<int> statoHttp;
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreApi &e) {
        statoHttp = e.stato;
        errore = e.messaggio;
        messaggio = e.messaggio;
    } catch (const ErroreFile &e) {
        errore = testoDisco(e);
        messaggio = QStringLiteral("Errore sul disco: ") + minuscolaIniziale(*errore);
    } catch (const std::filesystem::filesystem_error &e) {
        errore = QString::fromStdString(e.code().message()) + QLatin1Char('.');
        messaggio = QStringLiteral("Errore sul disco: ") + minuscolaIniziale(*errore);
    } catch (...) {
        errore = testoErrore(guasto);
        messaggio = QStringLiteral("Errore di sincronizzazione");
    }
    // One notification per streak of failed runs; an expired session is the application state's
    // to tell.
    if (!fermato && !avvisato && statoHttp != 401) {
        avvisato = true;
        if (notifica)
            notifica(QStringLiteral("Drive non riesce a sincronizzare"), messaggio);
    }
    ancora = false;
}

QCoro::Task<> MotoreSync::ferma()
{
    const auto vivo = weak_from_this().lock();
    fermato = true;
    _orologio->stop();
    _ritardo->stop();
    _fermaOsservazione();
    if (_completamento && !_completamento->finita) {
        const auto c = _completamento;
        co_await qCoro(c.get(), &FineCorsa::conclusa, attesaFerma);
    }
    while (_scrittura && !_scrittura->isFinished()) {
        const auto s = *_scrittura;
        co_await s;
    }
    // What the journal holds goes into the file: a stopped engine leaves one whole file behind.
    // Not writable now, the journal stays and is read back with the file.
    if (_salvato && _salvato->giornale > 0) {
        try {
            co_await salvaStato(true);
        } catch (...) {
        }
    }
    _chiuso = true;
}

QCoro::Task<> MotoreSync::impostaPausa(bool attiva)
{
    const auto vivo = weak_from_this().lock();
    pausa = attiva;
    preferenze().setValue(chiaveAccount(chiavePausa, _account), attiva);
    stato = attiva ? StatoSync::inPausa : StatoSync::aggiornato;
    messaggio = attiva ? testoPausa : QStringLiteral("Riprendo…");
    emit cambiato();
    if (!attiva)
        co_await sveglia();
}

QCoro::Task<> MotoreSync::impostaSpazi(OpzioniSpazi opzioni)
{
    const auto vivo = weak_from_this().lock();
    if (opzioni.team) {
        team = *opzioni.team;
        preferenze().setValue(chiaveAccount(chiaveTeam, _account), team);
    }
    if (opzioni.clienti) {
        clienti = *opzioni.clienti;
        preferenze().setValue(chiaveAccount(chiaveClienti, _account), testiIds(clienti));
    }
    if (opzioni.cartella) {
        const QString nuova = percorsoAssoluto(*opzioni.cartella);
        preferenze().setValue(chiaveCartella, nuova);
        if (_account)
            preferenze().setValue(_chiaveCartellaAccount(), nuova);
        radice = nuova;
        // Uploads whose answer was lost name files of the old folder.
        caricamenti.clear();
        creaCartelle(radice);
        if (_avviato && !fermato)
            osservaCartella();
    }
    // The next pass identifies every local file again by its content.
    voci.clear();
    ++_impostazioni;
    co_await salvaStato();
    co_await sveglia();
}

QCoro::Task<> MotoreSync::impostaSoloOnline(qint64 id, bool attivo)
{
    const auto vivo = weak_from_this().lock();
    if (attivo)
        soloOnline.insert(id);
    else
        soloOnline.remove(id);
    preferenze().setValue(chiaveAccount(chiaveSoloOnline, _account), testiIds(soloOnline));
    emit cambiato();
    co_await sveglia();
}

bool MotoreSync::eSoloOnline(const NodoSalvato &nodo) const
{
    if (soloOnline.isEmpty())
        return false;
    const auto proprio = nodi.constFind(nodo.id);
    const NodoSalvato *n = proprio != nodi.cend() ? &*proprio : &nodo;
    for (int passo = 0; passo < passiAntenati; ++passo) {
        if (soloOnline.contains(n->id))
            return true;
        if (!n->parentId)
            return false;
        const auto genitore = nodi.constFind(*n->parentId);
        if (genitore == nodi.cend())
            return false;
        n = &*genitore;
    }
    return false;
}

bool MotoreSync::saltabile(std::exception_ptr guasto)
{
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreApi &e) {
        switch (e.stato) {
        case 403: case 404: case 409: case 413: case 422: case 507:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

// ---- one pass ----

QCoro::Task<> MotoreSync::giro()
{
    _identita.clear();
    _marcaAllInizio.reset();
    co_await controllaCartelle();
    // The root there again after it went (moved away and back, made anew, a disk plugged in
    // again), or there at last: without a new watch every change would wait for the timer.
    if (_avviato && !fermato && !osservata())
        osservaCartella();
    co_await verificaProprietario();
    if (const QString marca = radice + QLatin1Char('/') + fileProprietario; infoLocale(marca, false).esiste)
        _marcaAllInizio = marca;
    // Copies that an earlier pass, or an engine that ended without its last steps, left out of the
    // way come back before anything else looks at the folder.
    co_await rimettiFuoriStrada();
    dimenticaPerseSottoIntermedi();
    QSet<QString> primaSaltati = std::exchange(saltati, {});
    progresso(QStringLiteral("Controllo le novità…"));
    const bool completa = co_await faseDownload();
    if (!completa) {
        saltati.unite(primaSaltati);
        co_return;
    }
    co_await salvaStato();
    // The download phase takes time: a disk unplugged meanwhile must not pass for local deletions.
    co_await controllaCartelle();
    co_await scansioneLocale();
    co_await salvaStato(true);
    // What is back in view is said again if it is passed over once more.
    if (!fermato && !pausa)
        _segnalati.intersect(saltati);
}

void MotoreSync::dimenticaPerseSottoIntermedi()
{
    // An entry left under an intermediate name that no record covers, at a path past the system's
    // limit (an earlier version set a missing folder's content aside so): nothing brings it back,
    // the local pass cannot look at it, and as a known entry below a folder it keeps that folder
    // from ever being set aside. Forgotten, its item is matched with what is at its own path like
    // a new one: nothing is deleted for it.
    const QString fine = suffissoRinomina + QLatin1Char('/');
    const qsizetype base = QFile::encodeName(radice).size() + 1;
    const auto persa = [&](const QString &p) {
        if (!p.contains(fine) && !p.endsWith(suffissoRinomina))
            return false;
        for (const FuoriStrada &f : std::as_const(fuoriStrada)) {
            if (p == f.via || p.startsWith(f.via + QLatin1Char('/')))
                return false;
        }
        return troppoLungo(base + QFile::encodeName(p).size());
    };
    if (std::none_of(voci.cbegin(), voci.cend(), [&](const Voce &v) { return persa(v.p); }))
        return;
    voci.removeIf([&](const auto &it) { return persa(it.value().p); });
}

QCoro::Task<> MotoreSync::verificaProprietario()
{
    if (!_account)
        co_return;
    const auto vivo = weak_from_this().lock();
    const QString marca = radice + QLatin1Char('/') + fileProprietario;
    const auto rifiuta = [&](const QString &chi) {
        throw ErroreApi(QStringLiteral("La cartella «%1» è già sincronizzata con un altro account di Drive%2. Per non "
                                       "mescolare i file dei due account qui non sincronizzo niente: scegli un'altra "
                                       "cartella nelle Impostazioni.")
                            .arg(radice, chi.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(chi)));
    };
    // This account's own entries are in the folder: whatever the record says now (emptied, edited,
    // rewritten by hand) the folder is this account's, and its edits not yet sent must not be
    // stranded by a refusal: the record is written again. Another account never writes a record
    // where entries of this one are (see below).
    const bool propria = !voci.isEmpty();
    const InfoLocale info = infoLocale(marca, false);
    if (info.esiste) {
        // Read as a small file of its own, never through a link.
        Json letto;
        if (info.file && info.dimensione < 65536 && provaLettura(marca) == Lettura::possibile) {
            QFile f(marca);
            if (f.open(QIODevice::ReadOnly))
                letto = Json::parse(f.readAll().toStdString(), nullptr, false);
        }
        const Json *tipo = letto.is_object() ? lettura::valore(letto, "tipo") : nullptr;
        const Json *id = letto.is_object() ? lettura::valore(letto, "id") : nullptr;
        const bool valido = tipo && tipo->is_string() && id && id->is_number_integer();
        if (valido && qs(tipo->get<std::string>()) == _account->first && id->get<qint64>() == _account->second)
            co_return;
        if (!propria && !valido)
            throw ErroreApi(QStringLiteral("Il file nascosto «%1» nella cartella «%2» è vuoto o non è valido: non so a quale "
                                           "account appartenga la cartella. Per non mescolare i file di due account qui non "
                                           "sincronizzo niente: se la cartella è di questo account, togli quel file e la "
                                           "sincronizzazione riprende.")
                                .arg(fileProprietario, radice));
        if (!propria) {
            const Json *email = lettura::valore(letto, "email");
            rifiuta(email && email->is_string() ? qs(email->get<std::string>()) : QString());
        }
    }

    // No record yet. A folder that another account synced before records were kept shows in that
    // account's state file: its root, with entries.
    if (!propria) {
        if (_rifiutoDaAltroStato && _rifiutoDaAltroStato->first == radice)
            rifiuta(_rifiutoDaAltroStato->second);
        const QString cartella = QFileInfo(_fileStato).absolutePath();
        const QString proprio = QFileInfo(_fileStato).fileName();
        const QString r = radice;
        const QFuture<bool> cerca = QtConcurrent::run([cartella, proprio, r] {
            const QStringList altri = QDir(cartella).entryList({QStringLiteral("sync_stato_*.json")}, QDir::Files);
            for (const QString &nome : altri) {
                if (nome != proprio && !leggiFileStato(cartella + QLatin1Char('/') + nome, r).voci.isEmpty())
                    return true;
            }
            return false;
        });
        const bool altrui = co_await cerca;
        if (altrui) {
            _rifiutoDaAltroStato = std::make_pair(radice, QString());
            rifiuta(QString());
        }
    }

    Json o = Json::object();
    o["tipo"] = ss(_account->first);
    o["id"] = _account->second;
    if (_app && _app->utente && !_app->utente->email.isEmpty())
        o["email"] = ss(_app->utente->email);
    try {
        // A record that is not a plain file (a folder or a link put there) is not the engine's to
        // replace: it stays, and the folder is not synced until it goes.
        if (info.esiste && !info.file)
            throw ErroreFile(QStringLiteral("Al posto del file nascosto «%1» c'è altro").arg(fileProprietario));
        scriviFilePrivato(marca, testoJson(o));
    } catch (const ErroreFile &e) {
        throw ErroreFile(QStringLiteral("Non riesco a segnare la cartella come sincronizzata da questo account"),
                         e.sistema.isEmpty() ? e.messaggio : e.sistema);
    }
    preferenze().setValue(_chiaveCartellaAccount(), radice);
}

void MotoreSync::primaDiInviare(const QString &rel)
{
    const QList<RadiceSpazio> spazi = radiciSpazi();
    verificaSpazio(spazioDi(spazi, rel).value_or(RadiceSpazio{std::nullopt, QString()}), false);
}

std::optional<Ostacolo> MotoreSync::passatoOltre(const QString &rel, bool ancheUltimo)
{
    const auto o = ostacoloSulPercorso(radice, rel, ancheUltimo);
    if (o)
        segnalaSaltato(*o);
    return o;
}

void MotoreSync::segnalaSaltato(const Ostacolo &o)
{
    saltati.insert(o.rel);
    if (_segnalati.contains(o.rel))
        return;
    _segnalati.insert(o.rel);
    const QString nome = o.rel.isEmpty() ? radice : o.rel;
    if (o.tipo == Ostacolo::Tipo::collegamento)
        annota(QStringLiteral("Saltato «%1»: è un collegamento simbolico, e non lo seguo").arg(nome));
    else if (o.tipo == Ostacolo::Tipo::lungo)
        annota(QStringLiteral("Saltato «%1»: il percorso è troppo lungo per il disco").arg(nome));
    else
        annota(QStringLiteral("Saltata la cartella «%1»: non ho i permessi per aprirla").arg(nome));
}

void MotoreSync::segnalaIlleggibile(const QString &rel)
{
    saltati.insert(rel);
    if (_segnalati.contains(rel))
        return;
    _segnalati.insert(rel);
    annota(QStringLiteral("Saltato il file «%1»: non ho i permessi per leggerlo").arg(rel));
}

void MotoreSync::segnalaElemento(const QString &rel, const QString &motivo)
{
    saltati.insert(rel);
    if (_segnalati.contains(rel))
        return;
    _segnalati.insert(rel);
    annota(QStringLiteral("Saltato «%1»: %2").arg(rel, motivo));
}

bool MotoreSync::diUnElemento(std::exception_ptr guasto)
{
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreSalvataggio &) {
        return false;
    } catch (...) {
    }
    return guastoDiUnElemento(guasto);
}

qint64 MotoreSync::attesaFuturo(const QString &rel, qint64 ms, qint64 dimensione, qint64 cambio)
{
    constexpr auto quiete = std::chrono::milliseconds(2000);
    const auto ora = std::chrono::steady_clock::now();
    auto it = _futuri.find(rel);
    if (it == _futuri.end() || it->ms != ms || it->dimensione != dimensione || it->cambio != cambio) {
        _futuri.insert(rel, Futuro{ms, dimensione, cambio, ora});
        return quiete.count();
    }
    const auto passato = std::chrono::duration_cast<std::chrono::milliseconds>(ora - it->da);
    return passato >= quiete ? 0 : (quiete - passato).count();
}

QCoro::Task<> MotoreSync::controllaCartelle()
{
    if (!QFileInfo(radice).isDir()) {
        verificaSpazio(RadiceSpazio{std::nullopt, QString()}, true, true);
        co_return;
    }
    for (const RadiceSpazio &spazio : radiciSpazi())
        verificaSpazio(spazio, false, true);
}

bool MotoreSync::scollegato() const
{
    const InfoLocale record = infoLocale(radice + QLatin1Char('/') + fileProprietario, false);
    if (!record.esiste && !record.ignoto)
        return true;
    if (_dispositivo) {
        const InfoLocale qui = infoLocale(radice, true);
        if (qui.cartella && qint64(qui.dispositivo) != *_dispositivo)
            return true;
    }
    return false;
}

void MotoreSync::verificaSpazio(const RadiceSpazio &spazio, bool crea, bool inizio)
{
    const QString mancaRadice = QStringLiteral(
        "Non trovo la cartella «%1» (disco scollegato o cartella spostata). La sincronizzazione è ferma e sul server non "
        "cancello niente: ricollega il disco o scegli di nuovo la cartella nelle Impostazioni.");
    const QString mancaSpazio = QStringLiteral(
        "Manca la cartella «%1» dentro la cartella Drive. Per sicurezza non cancello niente sul server: rimettila al suo "
        "posto, oppure togli lo spazio dalla sincronizzazione nelle Impostazioni.");

    // Looked at once per check, here and for its identity below: this runs before and after
    // every download.
    std::optional<InfoLocale> radiceOra = infoLocale(radice, true);
    if (!radiceOra->cartella) {
        if (!voci.isEmpty())
            throw ErroreApi(mancaRadice.arg(radice));
        creaCartelle(radice);
        radiceOra.reset();
    }

    const QString prefisso = spazio.rel + QLatin1Char('/');
    auto nelloSpazio = [&](const Voce &v) { return spazio.rel.isEmpty() || v.p.startsWith(prefisso); };
    if (!spazio.rel.isEmpty()) {
        const QString cartella = assoluto(spazio.rel);
        if (!QFileInfo(cartella).isDir()) {
            if (std::any_of(voci.cbegin(), voci.cend(), nelloSpazio))
                throw ErroreApi(mancaSpazio.arg(spazio.rel));
            if (crea)
                creaCartelle(cartella);
            return;
        }
    }
    const QString sparita =
        spazio.rel.isEmpty()
            ? QStringLiteral("La cartella «%1» è sparita o è stata sostituita durante questo giro: forse il disco è stato "
                             "scollegato. Per sicurezza non cancello niente sul server e riprovo al prossimo giro.")
                  .arg(radice)
            : QStringLiteral("La cartella «%1» dentro la cartella Drive è sparita o è stata sostituita durante questo giro. "
                             "Per sicurezza non cancello niente sul server e riprovo al prossimo giro.")
                  .arg(spazio.rel);
    // The record that the pass made sure of at its start has gone: the root was taken away (a
    // download may have made its folders again).
    if (_marcaAllInizio && *_marcaAllInizio == radice + QLatin1Char('/') + fileProprietario
        && !infoLocale(*_marcaAllInizio, false).esiste && !voci.isEmpty())
        throw ErroreApi(sparita);
    // The folder is another than the one the pass began with.
    {
        const QString cartella = assoluto(spazio.rel);
        const InfoLocale ora = spazio.rel.isEmpty() && radiceOra ? *radiceOra : infoLocale(cartella, true);
        const auto prima = _identita.constFind(cartella);
        if (prima == _identita.cend()) {
            if (ora.cartella)
                _identita.insert(cartella, {qint64(ora.dispositivo), qint64(ora.inode)});
        } else if (ora.cartella && (qint64(ora.dispositivo) != prima->first || qint64(ora.inode) != prima->second)
                   && std::any_of(voci.cbegin(), voci.cend(), nelloSpazio)) {
            throw ErroreApi(sparita);
        }
    }

    // Whether the user's items kept their paths tells nothing: moving, renaming or deleting them all
    // is the user's to do. What is looked for is whether a synced item that was there when the pass
    // began is still there: one is remembered, so that the next look costs one call.
    bool negato = false;
    bool ignoto = false;
    auto qui = [&](const Voce &v) {
        const InfoLocale info = infoLocale(assoluto(v.p), false);
        negato = negato || info.negato;
        ignoto = ignoto || info.ignoto;
        return info.esiste;
    };
    const auto testimone = _testimoni.constFind(spazio.rel);
    if (inizio) {
        _testimoni.remove(spazio.rel);
    } else {
        // Nothing was there when the pass began: there is nothing to lose sight of.
        if (testimone == _testimoni.cend())
            return;
        const auto v = voci.constFind(*testimone);
        // The pass itself took that entry away or elsewhere (a copy freed, set aside, moved to
        // another space): nothing was lost from sight.
        if (v == voci.cend() || !nelloSpazio(*v)) {
            _testimoni.remove(spazio.rel);
            return;
        }
        if (qui(*v))
            return;
    }
    // Files only, where any were synced: a download makes the folders of its path again, and a
    // folder made so must not pass for what was there.
    bool file = false, cartelle = false;
    for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
        if (!nelloSpazio(*it))
            continue;
        if (it->cartella()) {
            cartelle = true;
            continue;
        }
        file = true;
        if (qui(*it)) {
            _testimoni.insert(spazio.rel, it.key());
            return;
        }
    }
    if (!file && cartelle) {
        for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
            if (nelloSpazio(*it) && qui(*it)) {
                _testimoni.insert(spazio.rel, it.key());
                return;
            }
        }
    }
    if (!file && !cartelle)
        return;
    // Not gone: out of reach. Nothing is known of what is in there, so nothing is done anywhere.
    if (negato)
        throw ErroreApi(QStringLiteral("Non ho i permessi per aprire la cartella «%1». La sincronizzazione è ferma e sul "
                                       "server non cancello niente: rimetti i permessi della cartella.")
                            .arg(spazio.rel.isEmpty() ? radice : spazio.rel));
    if (ignoto)
        return;
    if (inizio) {
        // Nothing of what was synced is on disk. An unplugged disk whose mount point stayed takes
        // the root's record along, or leaves the root on another device; the user's own changes
        // leave the record where it was.
        if (!scollegato())
            return;
        const InfoLocale record = infoLocale(radice + QLatin1Char('/') + fileProprietario, false);
        throw ErroreApi((record.esiste ? QStringLiteral("Nella cartella «%1» non c'è più niente di quello che era sincronizzato, e "
                                                        "la cartella ora è su un altro disco: sembra un disco scollegato.")
                                       : QStringLiteral("Nella cartella «%1» non c'è più niente di quello che era sincronizzato, e "
                                                        "nemmeno il file nascosto «%2» che la segna: sembra un disco scollegato.")
                                             .arg(QStringLiteral("%1"), fileProprietario))
                            .arg(spazio.rel.isEmpty() ? radice : spazio.rel)
                        + QStringLiteral(" La sincronizzazione è ferma e sul server non cancello niente: ricollega il disco."));
    }
    // Everything that was there when the pass began went while it ran.
    throw ErroreApi(sparita);
}

// ---- shared by the passes ----

void MotoreSync::progresso(const QString &testo)
{
    stato = StatoSync::sincronizza;
    messaggio = testo;
    emit cambiato();
}

void MotoreSync::annota(const QString &riga)
{
    recenti.prepend(riga);
    while (recenti.size() > righeRecenti)
        recenti.removeLast();
}

QCoro::Task<> MotoreSync::salvaStato(bool intero, bool aGruppi)
{
    const auto vivo = weak_from_this().lock();
    // A download's record waits for its group: its changes stay marked in the maps and go with the
    // next save, which puts the downloads on the disk before the record.
    const bool inAttesa = !_salvato || (_salvato->fuoriStrada == fuoriStrada && _salvato->caricamenti == caricamenti);
    if (aGruppi && inAttesa
        && ((_scrittura && !_scrittura->isFinished())
            || (_sincronizzato.isValid() && !_sincronizzato.hasExpired(intervalloGruppo.count()))))
        co_return;
    // One write at a time: they share the ".tmp" name and the journal.
    while (_scrittura && !_scrittura->isFinished()) {
        const auto s = *_scrittura;
        co_await s;
    }
    if (_chiuso || _fileStato.isEmpty())
        co_return;
    const QString file = _fileStato;
    // The device of the root as it is now, when the root is there.
    if (const InfoLocale r = infoLocale(radice, true); r.cartella)
        _dispositivo = qint64(r.dispositivo);
    const bool base = _salvato && _salvato->file == file && _salvato->radice == radice && !nodi.tuttaCambiata()
                      && !voci.tuttaCambiata();
    const bool uguale = base && _salvato->seq == seq && nodi.cambiate().isEmpty() && voci.cambiate().isEmpty()
                        && _salvato->fuoriStrada == fuoriStrada && _salvato->caricamenti == caricamenti
                        && _salvato->dispositivo == _dispositivo;
    if (uguale && (!intero || _salvato->giornale == 0))
        co_return;
    // A line costs what changed; the whole file what there is. The whole file when that is not much
    // more, and once the journal has grown to the file's size, so that reading it back stays cheap.
    const qsizetype cambiate = nodi.cambiate().size() + voci.cambiate().size();
    const bool tutto = intero || !base || qint64(cambiate) * 4 > qint64(nodi.size() + voci.size())
                       || _salvato->giornale > std::max<qint64>(_salvato->byte, 64 * 1024);
    Salvato scritto{file, radice, seq, fuoriStrada, caricamenti, _dispositivo, {}, 0, 0};
    QFuture<Scritto> futuro;
    const QString daSincronizzare = _scaricatiSulDisco ? QString() : radice;
    if (tutto) {
        _salvato.reset();
        // Written record by record as the text is made: a large folder's text is never held whole.
        std::shared_ptr<FilePrivatoNuovo> nuovo;
        StatoScritto fatto;
        try {
            creaCartellaPrivata(QFileInfo(file).absolutePath());
            nuovo = std::make_shared<FilePrivatoNuovo>(file);
            fatto = scriviTestoStato(*nuovo, radice, seq, nodi, voci, fuoriStrada, caricamenti, _dispositivo);
        } catch (const ErroreFile &e) {
            throw ErroreSalvataggio(QStringLiteral("Non riesco a salvare lo stato della sincronizzazione"), e.sistema);
        }
        futuro = QtConcurrent::run(concludiStato, std::move(nuovo), file, fatto, daSincronizzare);
    } else {
        Json riga = Json::object();
        riga["seq"] = seq;
        Json server = Json::array();
        Json via = Json::array();
        for (const qint64 id : nodi.cambiate()) {
            if (const auto n = nodi.constFind(id); n != nodi.cend())
                server.push_back(jsonNodoSalvato(*n));
            else
                via.push_back(id);
        }
        if (!server.empty())
            riga["server"] = std::move(server);
        if (!via.empty())
            riga["via"] = std::move(via);
        if (!voci.cambiate().isEmpty()) {
            Json locale = Json::object();
            for (const qint64 id : voci.cambiate()) {
                const auto v = voci.constFind(id);
                locale[std::to_string(id)] = v != voci.cend() ? v->json() : Json(nullptr);
            }
            riga["locale"] = std::move(locale);
        }
        if (_salvato->fuoriStrada != fuoriStrada)
            riga["fuori_strada"] = jsonFuoriStrada(fuoriStrada);
        if (_salvato->caricamenti != caricamenti)
            riga["caricamenti"] = jsonCaricamenti(caricamenti);
        if (_salvato->dispositivo != _dispositivo)
            riga["dispositivo"] = _dispositivo ? Json(*_dispositivo) : Json(nullptr);
        scritto.base = _salvato->base;
        scritto.byte = _salvato->byte;
        scritto.giornale = _salvato->giornale;
        const bool nuovo = _salvato->giornale == 0;
        // Until it is on disk, what is in the journal is not known: a failure leaves the next save
        // to write the whole file.
        _salvato.reset();
        futuro = QtConcurrent::run(aggiungiAlGiornale, file, scritto.base, nuovo, testoJson(riga) + '\n', daSincronizzare);
    }
    _sincronizzato.start();
    _scaricatiSulDisco = true;
    // Whatever changes while the write runs is marked again and goes with the next save.
    nodi.salvata();
    voci.salvata();
    _scrittura = QFuture<void>(futuro);
    const Scritto esito = co_await futuro;
    if (!esito.guasto.isEmpty() && !daSincronizzare.isEmpty())
        _scaricatiSulDisco = false;
    if (!esito.guasto.isEmpty())
        throw ErroreSalvataggio(QStringLiteral("Non riesco a salvare lo stato della sincronizzazione"), esito.guasto.value(1));
    if (tutto) {
        scritto.base = esito.base;
        scritto.byte = esito.byte;
    } else {
        scritto.giornale += esito.byte;
    }
    _salvato = std::move(scritto);
}

MotoreSync::Entita MotoreSync::entita(const QString &rel, bool cartella) const
{
    const QString percorso = assoluto(rel);
    return Entita{percorso, cartella || QFileInfo(percorso).isDir()};
}

bool MotoreSync::Entita::esiste() const
{
    const QFileInfo info(percorso);
    return cartella ? info.isDir() : info.isFile();
}

Disposizione MotoreSync::disposizione() const
{
    Disposizione d;
    d.staff = staff();
    d.utenteId = _app && _app->utente ? _app->utente->id : 0;
    d.team = team;
    d.clienti = clienti;
    d.spazi = _app ? &_app->spazi : nullptr;
    d.nodi = &nodi;
    return d;
}

QHash<qint64, QString> MotoreSync::percorsiLocali() const
{
    const Disposizione d = disposizione();
    const QList<Spazio> spazi = d.spazi ? *d.spazi : QList<Spazio>();
    const auto &c = _percorsiCalcolati;
    if (c && c->staff == d.staff && c->utente == d.utenteId && c->team == d.team && c->clienti == d.clienti
        && c->spazi.isSharedWith(spazi) && c->nodi.isSharedWith(nodi) && c->voci.isSharedWith(voci))
        return c->percorsi;
    QHash<qint64, QString> percorsi = om::percorsiLocali(d, voci);
    _percorsiCalcolati = PercorsiCalcolati{d.staff, d.utenteId, d.team, d.clienti, spazi, nodi, voci, percorsi};
    return percorsi;
}

QCoro::Task<QString> MotoreSync::impronta(QString file)
{
    const auto vivo = weak_from_this().lock();
    co_return co_await api().impronta(std::move(file));
}

bool MotoreSync::staff() const { return _app && _app->staff(); }

DriveApi &MotoreSync::api() const
{
    if (!_app)
        throw ErroreApi(QStringLiteral("La sessione è chiusa: la sincronizzazione si ferma."));
    return _app->api;
}

QCoro::Task<QString> MotoreSync::conflitto(QString file, QString comeNome)
{
    const QFileInfo info(file);
    const QString cartella = info.absolutePath();
    const QString nome = comeNome.isEmpty() ? info.fileName() : comeNome;
    const QDateTime quando = _app ? _app->ora() : QDateTime::currentDateTime();
    // Copies made within the same minute share a name: a counter keeps each one, and the rename
    // never replaces what is already there.
    for (int numero = 1; numero <= copieMassime; ++numero) {
        const QString copia = nomeConflitto(nome, quando, numero);
        bool fatto = false;
        try {
            fatto = rinominaSenzaSostituire(file, cartella + QLatin1Char('/') + copia);
        } catch (const ErroreFile &e) {
            throw ErroreFile(QStringLiteral("Non riesco a mettere da parte «%1» come copia in conflitto").arg(nome), e.sistema);
        }
        if (fatto) {
            annota(QStringLiteral("Conflitto: tenuta la copia «%1»").arg(copia));
            co_return cartella + QLatin1Char('/') + copia;
        }
    }
    throw ErroreFile(QStringLiteral("Troppe copie in conflitto di «%1» in un minuto").arg(nome));
}

QCoro::Task<> MotoreSync::togliCartellaSeVuota(QString cartella)
{
    // A folder that cannot be read to its end must not pass for an empty one. Never through a
    // link: what it points to is not the engine's to delete. What goes is what was listed, in
    // the folder that was opened, and then the folder itself only when that leaves it empty.
    const QByteArray nativo = QFile::encodeName(cartella);
    const Descrittore fd(::open(nativo.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        co_return;
    const auto nomi = nomiInCartella(fd.fd());
    if (!nomi)
        co_return;
    for (const QByteArray &nome : *nomi)
        if (!eSpazzatura(QFile::decodeName(nome)))
            co_return;
    for (const QByteArray &nome : *nomi)
        rimuoviVoce(fd.fd(), nome);
    // rmdir never follows a link at the name, and leaves a folder that is not empty.
    ::rmdir(nativo.constData());
}

} // namespace om
