/*
 * Opens local copies of Drive items in other applications and sends later saves back. apri adds an
 * entry to the table of aperti() and starts the timer; each tick runs controlla, which compares
 * the copy's time and size with the recorded ones and hands a settled change to _carica. _salva
 * writes the table to a JSON file, from which riprendi fills it at the next start. Coroutines hold
 * entries by shared pointer, so one taken out of the table stays valid for an upload still
 * waiting.
 */
#include "app/modifica_in_app.h"

#include "app/app_ombrivex.h"
#include "app/asincrono.h"
#include "app/errori.h"
#include "app/file_privati.h"
#include "app/impronta.h"
#include "app/json.h"
#include "app/notifiche.h"
#include "app/stato.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>

namespace om {

namespace {

// The one value of permesso with which a change goes up. controlla clears the change mark for any
// other value, a missing one included, and riprovaTutte passes such entries over.
const QString modificare = QStringLiteral("modificare");

// Not owned. The timer's callback takes no argument, so the state reaches it through this pointer;
// _avviaOrologio sets it before starting the timer, and a tick that finds it null does nothing.
StatoApp *statoOrologio = nullptr;

QTimer &orologio()
{
    static QTimer *t = [] {
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [] {
            // The callback does not wait for the pass to end, so a new pass can begin while an
            // earlier one is suspended in an upload; inCarica keeps the two from sending the same
            // entry.
            if (statoOrologio)
                om::avvia(ModificaInApp::controlla(*statoOrologio));
        });
        return timer;
    }();
    return *t;
}

// The items being opened right now: a second open of one of them waits for nothing and shares no
// copy with the first.
QSet<QString> &inApertura()
{
    static QSet<QString> s;
    return s;
}

// Frees the key on every way out of apri, exceptions included. It must be built after the check
// for a running open: built before, a refused second open would free the key of the first.
struct Apertura {
    QString chiave;
    ~Apertura() { inApertura().remove(chiave); }
};

QString fileStato() { return ModificaInApp::cartella() + QStringLiteral("/aperti.json"); }

std::optional<qint64> ms(const std::optional<QDateTime> &t)
{
    return t ? std::optional<qint64>(t->toMSecsSinceEpoch()) : std::nullopt;
}

// An absent value is written as null, which numeroDa and tempoDa read back as absent because null
// is not an integer.
Json jsonDi(const std::optional<qint64> &v) { return v ? Json(*v) : Json(nullptr); }

std::optional<QDateTime> tempoDa(const Json &o, const char *k)
{
    const auto it = o.find(k);
    if (it == o.end() || !it->is_number_integer())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(it->get<qint64>(), Qt::UTC);
}

// A missing key and a value of another type both give an empty string, so a caller that must tell
// absent from empty has to look at the key itself, as nodoDa does for percorso.
QString testoDa(const Json &o, const char *k)
{
    const auto it = o.find(k);
    return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<qint64> numeroDa(const Json &o, const char *k)
{
    const auto it = o.find(k);
    return it != o.end() && it->is_number_integer() ? std::optional<qint64>(it->get<qint64>()) : std::nullopt;
}

Json nodoJson(const Nodo &n)
{
    Json j = Json::object();
    j["id"] = n.id;
    j["tipo"] = n.tipo.toStdString();
    j["nome"] = n.nome.toStdString();
    j["dimensione"] = n.dimensione;
    j["versione"] = n.versione;
    j["permesso"] = n.permesso ? Json(n.permesso->toStdString()) : Json(nullptr);
    j["fonte"] = n.fonte.toStdString();
    j["percorso"] = n.percorso ? Json(n.percorso->toStdString()) : Json(nullptr);
    j["sha256"] = n.sha256 ? Json(n.sha256->toStdString()) : Json(nullptr);
    j["scaricabile"] = n.scaricabile;
    return j;
}

// Tolerates missing or mistyped fields by falling back to defaults. An empty permesso or sha256
// comes back as absent, while an empty percorso is kept as a present, empty path.
Nodo nodoDa(const Json &j)
{
    Nodo n;
    n.id = numeroDa(j, "id").value_or(0);
    n.tipo = testoDa(j, "tipo");
    n.nome = testoDa(j, "nome");
    n.dimensione = numeroDa(j, "dimensione").value_or(0);
    n.versione = numeroDa(j, "versione").value_or(0);
    if (const QString p = testoDa(j, "permesso"); !p.isEmpty())
        n.permesso = p;
    n.fonte = testoDa(j, "fonte");
    if (j.contains("percorso") && j["percorso"].is_string())
        n.percorso = testoDa(j, "percorso");
    if (const QString s = testoDa(j, "sha256"); !s.isEmpty())
        n.sha256 = s;
    // Counts as downloadable unless the file says an explicit false; a missing key or another type
    // gives true.
    n.scaricabile = !j.contains("scaricabile") || j["scaricabile"] != Json(false);
    return n;
}

// Sets the baseline against which later saves are recognised. It has to run once the copy matches
// Drive and before the application opens it, or a first edit would be taken for the original
// content.
void leggiCopia(InModifica &v)
{
    const QFileInfo fi(v.copia);
    v.modificato = fi.lastModified().toUTC();
    v.dimensione = fi.size();
}

// Whether the copy holds something that is not in Drive yet: a change noticed or going up, or
// one written since the last look.
bool conModifiche(const InModifica &v)
{
    if (v.cambiatoIl || v.inCarica)
        return true;
    // The look at the disk catches a save that no tick has noticed yet: with 100 bytes recorded
    // and 120 found, the answer is true although cambiatoIl is still unset. A missing file counts
    // as unchanged.
    const QFileInfo fi(v.copia);
    return fi.isFile() && (fi.lastModified().toUTC() != v.modificato || fi.size() != v.dimensione);
}

// Gives no value when the process has started, otherwise the text that apri puts after "non si
// apre: ". Success says that the program was launched, not that it could read the copy.
QCoro::Task<std::optional<QString>> lanciaVoce(AppOmbrivex app, QString copia)
{
    const auto percorso = app.percorso();
    const auto voce = percorso ? leggiVoceDesktop(*percorso) : std::nullopt;
    if (!voce)
        co_return QStringLiteral("l'applicazione non è installata.");
    const EsitoExec esito = espandiExec(*voce, *percorso, copia);
    if (esito.errore)
        co_return *esito.errore;
    const QStringList &argomenti = esito.argomenti;
    if (!QProcess::startDetached(argomenti.first(), argomenti.mid(1)))
        co_return QStringLiteral("non riesco ad avviare ") + argomenti.first() + QLatin1Char('.');
    co_return std::nullopt;
}

} // namespace

std::function<QCoro::Task<std::optional<QString>>(AppOmbrivex, QString)> ModificaInApp::lancia = lanciaVoce;
// Nothing waits for the message to be shown, and Notifiche drops it as long as its avvia has not
// succeeded.
std::function<void(QString, QString)> ModificaInApp::notifica = [](QString titolo, QString testo) {
    om::avvia(Notifiche::comune().mostra(titolo, testo));
};

QHash<QString, std::shared_ptr<InModifica>> &ModificaInApp::aperti()
{
    static QHash<QString, std::shared_ptr<InModifica>> a;
    return a;
}

QString ModificaInApp::cartella()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/In modifica");
}

// The key is also the name of the item's folder under cartella(), so a cloud path goes in as a
// hash, free of slashes and of fixed length. Item 42 gives "om_42"; an item of cloud 7 gives
// "cloud_7_" and 64 hex digits.
QString ModificaInApp::chiave(const Nodo &nodo, std::optional<qint64> cloudId)
{
    if (nodo.fonte == QLatin1String("cloud")) {
        const QByteArray h = QCryptographicHash::hash(nodo.percorso.value_or(QString()).toUtf8(), QCryptographicHash::Sha256);
        return QStringLiteral("cloud_%1_").arg(cloudId.value_or(0)) + QString::fromLatin1(h.toHex());
    }
    return QStringLiteral("om_%1").arg(nodo.id);
}

std::chrono::seconds ModificaInApp::attesaDopo(int tentativi)
{
    // The clamp keeps the shift between 0 and 5 whatever the count. Failures 1 to 5 give 30, 60,
    // 120, 240 and 480 seconds; the sixth gives 30 << 5 = 960, cut to 600, as do all later ones.
    const int n = std::clamp(tentativi - 1, 0, 5);
    return std::chrono::seconds(std::min(600, 30 << n));
}

// Reads the marks in memory and not the disk: a save counts from the tick of controlla that
// notices it.
bool ModificaInApp::inSospeso()
{
    for (const auto &v : std::as_const(aperti()))
        if (v->cambiatoIl || v->inCarica)
            return true;
    return false;
}

// The state file and the copies stay on disk, so riprendi can take the same entries up again.
void ModificaInApp::dimentica()
{
    aperti().clear();
    inApertura().clear();
    orologio().stop();
    statoOrologio = nullptr;
}

void ModificaInApp::_avviaOrologio(StatoApp &app)
{
    statoOrologio = &app;
    // Starting an active timer again would begin its interval anew, so opens in quick succession
    // would keep putting the next tick off.
    if (!orologio().isActive())
        orologio().start(intervallo);
}

// Writes the whole table each time. inCarica and ripresa are left out: cambiato_il stays set until
// an upload succeeds, so one cut short by the end of the program is read back as a change still
// waiting.
void ModificaInApp::_salva()
{
    Json voci = Json::array();
    for (const auto &v : std::as_const(aperti())) {
        Json j = Json::object();
        j["chiave"] = v->chiave.toStdString();
        j["chi"] = v->chi.toStdString();
        j["copia"] = v->copia.toStdString();
        j["cloud_id"] = jsonDi(v->cloudId);
        j["modificato"] = v->modificato.toMSecsSinceEpoch();
        j["dimensione"] = v->dimensione;
        j["cambiato_il"] = jsonDi(ms(v->cambiatoIl));
        j["ultimo_uso"] = v->ultimoUso.toMSecsSinceEpoch();
        j["riprova_dopo"] = jsonDi(ms(v->riprovaDopo));
        j["tentativi"] = v->tentativi;
        j["nodo"] = nodoJson(v->nodo);
        voci.push_back(std::move(j));
    }
    Json tutto = Json::object();
    tutto["voci"] = std::move(voci);
    try {
        creaCartellaPrivata(cartella());
        scriviFilePrivato(fileStato(), QByteArray::fromStdString(tutto.dump(2)));
    } catch (const std::exception &) {
        // The edits go on in memory; only a restart would lose track of them.
        qWarning().noquote() << "Stato delle modifiche non salvato:" << testoErrore(std::current_exception());
    }
}

// Uploads nothing itself. A copy saved while the program was closed differs from the recorded time
// or size, so the first tick of controlla marks it and a later one sends it. A broken entry is
// skipped without losing the others.
void ModificaInApp::riprendi(StatoApp &app)
{
    QFile f(fileStato());
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray dati = f.readAll();
    Json tutto;
    try {
        tutto = Json::parse(dati.constData(), dati.constData() + dati.size());
    } catch (const std::exception &) {
        qWarning() << "Stato delle modifiche illeggibile: ignorato";
        return;
    }
    const auto it = tutto.is_object() ? tutto.find("voci") : tutto.end();
    if (it == tutto.end() || !it->is_array())
        return;
    // The closing slash keeps a sibling such as "In modifica 2" from passing the prefix test
    // below, and cleanPath resolves ".." first, so "In modifica/../x" does not pass either.
    const QString radice = QDir(cartella()).absolutePath() + QLatin1Char('/');
    for (const Json &j : *it) {
        if (!j.is_object() || !j.contains("nodo") || !j["nodo"].is_object())
            continue;
        auto v = std::make_shared<InModifica>();
        v->chiave = testoDa(j, "chiave");
        v->chi = testoDa(j, "chi");
        v->copia = testoDa(j, "copia");
        // Only copies of our own folder are taken up, and only with the account they belong to:
        // a copy recorded without one stays on disk, and opening its item again sets it aside
        // when it differs from Drive.
        if (v->chiave.isEmpty() || v->chi.isEmpty() || !QDir::cleanPath(v->copia).startsWith(radice)
            || !QFileInfo(v->copia).isFile() || aperti().contains(v->chiave))
            continue;
        v->nodo = nodoDa(j["nodo"]);
        v->cloudId = numeroDa(j, "cloud_id");
        // The fallbacks, an invalid time here and a size of -1 below, match no existing file. An
        // entry without its baseline is therefore treated as changed rather than as already sent.
        v->modificato = tempoDa(j, "modificato").value_or(QDateTime());
        v->dimensione = numeroDa(j, "dimensione").value_or(-1);
        v->cambiatoIl = tempoDa(j, "cambiato_il");
        v->ultimoUso = tempoDa(j, "ultimo_uso").value_or(ora());
        v->riprovaDopo = tempoDa(j, "riprova_dopo");
        v->tentativi = int(numeroDa(j, "tentativi").value_or(0));
        aperti().insert(v->chiave, v);
    }
    if (!aperti().isEmpty())
        _avviaOrologio(app);
}

QCoro::Task<> ModificaInApp::_scaricaCopia(StatoApp *app, std::shared_ptr<InModifica> v)
{
    // cloudId chooses the service: apri sets it for items whose fonte is "cloud" and leaves it
    // empty for the rest, which are fetched by id.
    if (v->cloudId) {
        const QString percorso = v->nodo.percorso.value_or(QString());
        co_await app->api.cloudScarica(*v->cloudId, percorso, v->copia);
    }
    else
        co_await app->api.scarica(v->nodo.id, v->copia, v->nodo.dimensione);
}

QCoro::Task<> ModificaInApp::apri(StatoApp &app, Nodo nodo, AppOmbrivex applicazione)
{
    if (!nodo.scaricabile)
        throw ErroreApi(QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. Se ti serve "
                                       "una copia chiedi a Ombrivex."),
                        403);
    const QString chi = app._chi();
    if (chi.isEmpty() || !app.api.token)
        throw ErroreApi(QStringLiteral("Accedi per aprire «") + nodo.nome + QStringLiteral("» nell'app."));
    // Noted before the first wait and compared after the download, to find out whether the sign-in
    // changed in between.
    const quint64 sessione = app.api.sessione;
    std::optional<qint64> cloudId;
    if (nodo.fonte == QLatin1String("cloud")) {
        cloudId = app.vista.cloudId;
        if (!cloudId)
            throw ErroreApi(QStringLiteral("Non trovo il cloud collegato di «") + nodo.nome + QStringLiteral("»."));
    }
    const QString k = chiave(nodo, cloudId);
    // No co_await stands between this check and the insert, so two opens running on the same event
    // loop cannot both get past it.
    if (inApertura().contains(k))
        throw ErroreApi(QStringLiteral("«") + nodo.nome + QStringLiteral("» si sta già aprendo."));
    inApertura().insert(k);
    const Apertura apertura{k};

    std::shared_ptr<InModifica> v = aperti().value(k);
    if (v && v->chi != chi) {
        // Another account's copy is never handed to this one: not while it holds a change of
        // that account's, which would be lost or go up under the wrong account, and not
        // otherwise either; the look at a leftover copy below decides whether it may stay.
        if (QFileInfo(v->copia).isFile() && conModifiche(*v))
            throw ErroreApi(QStringLiteral("«") + nodo.nome
                            + QStringLiteral("» ha una modifica fatta con un altro account e non ancora salvata in Drive: "
                                             "si apre quando quell'account l'avrà caricata."));
        aperti().remove(k);
        v.reset();
    }
    // An entry whose copy still exists skips this whole block: the copy opens as it is, unsent
    // edits included, with no download over it. If the file has gone, a new entry replaces the old
    // one.
    if (!v || !QFileInfo(v->copia).isFile()) {
        const QString cartellaVoce = cartella() + QLatin1Char('/') + k;
        creaCartellaPrivata(cartellaVoce);
        auto nuova = std::make_shared<InModifica>();
        nuova->chiave = k;
        nuova->chi = chi;
        nuova->nodo = nodo;
        nuova->cloudId = cloudId;
        nuova->copia = cartellaVoce + QLatin1Char('/') + componenteSicuro(nodo.nome);
        bool daScaricare = true;
        if (QFileInfo::exists(nuova->copia)) {
            // A copy left by an earlier run with nothing recorded for it: reused when it holds what
            // the service holds, else kept aside under a new name, never overwritten.
            const Impronta locale = co_await improntaInSottofondo(nuova->copia);
            // Without a hash from the service equality cannot be shown, so the leftover copy is
            // set aside then too.
            if (nodo.sha256 && locale.sha256 == nodo.sha256->toLower()) {
                daScaricare = false;
            } else {
                const QFileInfo fi(nuova->copia);
                // Puts the addition before the last extension: "conti.2024.xlsx" becomes
                // "conti.2024 (copia locale).xlsx". For ".bashrc" completeBaseName is empty, so
                // the whole name serves as base and the result is ".bashrc (copia locale)".
                const QString base = fi.completeBaseName().isEmpty() ? fi.fileName() : fi.completeBaseName();
                const QString est = fi.completeBaseName().isEmpty() ? QString() : fi.suffix();
                const QString nomeDaParte =
                    nomeLibero(base + QStringLiteral(" (copia locale)") + (est.isEmpty() ? QString() : QLatin1Char('.') + est),
                               [&cartellaVoce](const QString &n) { return QFileInfo::exists(cartellaVoce + QLatin1Char('/') + n); });
                const QString daParte = cartellaVoce + QLatin1Char('/') + nomeDaParte;
                // QFile::rename does not overwrite an existing target. A failure has to stop the
                // open here, because the download that follows writes to the old path.
                if (!QFile::rename(nuova->copia, daParte))
                    throw ErroreFile(QStringLiteral("Non riesco a mettere da parte la copia locale di «") + nodo.nome
                                         + QStringLiteral("»."),
                                     daParte);
                if (notifica)
                    notifica(QStringLiteral("Copia locale tenuta da parte"),
                             QStringLiteral("«") + nodo.nome + QStringLiteral("»: la copia rimasta sul computer era diversa ed è in «")
                                 + daParte + QStringLiteral("»."));
            }
        }
        if (daScaricare)
            co_await _scaricaCopia(&app, nuova);
        // Checked before the entry is recorded, so that a copy fetched under one sign-in is not
        // listed under another. The file stays on disk, and the next open compares it as a
        // leftover.
        if (app.api.sessione != sessione)
            throw ErroreApi(QStringLiteral("L'accesso è cambiato mentre «") + nodo.nome + QStringLiteral("» si apriva: riaprilo."));
        // The entry joins the table once the download is complete; earlier, a tick could take the
        // growing file for an edit. It is saved before the launch, so a restart finds it even if
        // the program ends right after.
        leggiCopia(*nuova);
        nuova->ultimoUso = ora();
        aperti().insert(k, nuova);
        v = nuova;
        _salva();
    }
    v->ultimoUso = ora();

    // A failed launch leaves the copy and its entry in place, so the next attempt needs no new
    // download.
    const std::optional<QString> errore = co_await lancia(applicazione, v->copia);
    if (errore)
        throw ErroreApi(applicazione.nome + QStringLiteral(" non si apre: ") + errore->trimmed());
    _avviaOrologio(app);
}

QCoro::Task<> ModificaInApp::controlla(StatoApp &app)
{
    const QDateTime adesso = ora();
    // A snapshot, because the loop removes entries from the table and other calls may change it
    // while an upload is awaited.
    const QList<std::shared_ptr<InModifica>> voci = aperti().values();
    bool cambiato = false;
    for (const auto &v : voci) {
        const QFileInfo fi(v->copia);
        // A copy that is missing at this moment keeps its entry and its baseline; if the file
        // comes back, it is compared with the old values.
        if (!fi.isFile())
            continue;
        const QDateTime m = fi.lastModified().toUTC();
        // Any difference counts, an older time included, as when an earlier file is put back.
        if (m != v->modificato || fi.size() != v->dimensione) {
            v->modificato = m;
            v->dimensione = fi.size();
            // Each new difference restarts the wait. Noticed at second 0, a save is 3 seconds old
            // at the next tick and goes up at second 6; written again by second 3, it goes up at
            // second 9.
            v->cambiatoIl = adesso;
            cambiato = true;
            continue; // the copy may still be being written
        }
        if (v->cambiatoIl && v->nodo.permesso != modificare) {
            if (notifica)
                notifica(QStringLiteral("«") + v->nodo.nome + QStringLiteral("» è in sola lettura"),
                         QStringLiteral("Le modifiche restano sul Mac: usa «Salva con nome» per tenerle."));
            // The baseline already holds the new time and size, so the notice comes once for each
            // noticed save and not at every tick.
            v->cambiatoIl.reset();
            cambiato = true;
            continue;
        }
        if (v->cambiatoIl && !v->inCarica && (!v->riprovaDopo || *v->riprovaDopo <= adesso) && app.api.token
            && v->cambiatoIl->secsTo(adesso) >= 4) {
            if (v->chi != app._chi()) {
                // Another account is signed in: the change waits for its own.
                if (app.utente && !v->attesaAvvisata && notifica) {
                    v->attesaAvvisata = true;
                    notifica(QStringLiteral("«") + v->nodo.nome + QStringLiteral("»: modifica in attesa"),
                             QStringLiteral("È stato aperto con un altro account: la modifica resta sul computer e va in "
                                            "Drive quando quell'account rientra."));
                }
            } else {
                // The marks reach the disk before an upload that may last long or be cut off.
                // cambiato can then be cleared, since _carica saves the table again when it ends.
                if (cambiato)
                    _salva();
                cambiato = false;
                co_await _carica(&app, v);
            }
        }
        // Ends the watch after 12 hours with no open or upload and nothing waiting. The copy
        // itself is not deleted.
        if (!v->cambiatoIl && !v->inCarica && v->ultimoUso.secsTo(adesso) >= 12 * 3600) {
            // During an awaited upload apri may have put a new entry under the same key; comparing
            // pointers keeps that one in the table.
            if (aperti().value(v->chiave) == v)
                aperti().remove(v->chiave);
            cambiato = true;
        }
    }
    if (cambiato)
        _salva();
    if (aperti().isEmpty())
        orologio().stop();
}

// The caller makes sure that cambiatoIl is set and no upload of the entry is running. Failures do
// not reach it as exceptions: they become a retry time on the entry.
QCoro::Task<> ModificaInApp::_carica(StatoApp *app, std::shared_ptr<InModifica> v)
{
    v->inCarica = true;
    const std::optional<QDateTime> t = v->cambiatoIl;
    // The application state may be destroyed while the upload waits. After that wait it is reached
    // through this pointer, which turns null, and not through app.
    const QPointer<StatoApp> vivo(app);
    const quint64 sessione = app->api.sessione;
    // The account the edit belongs to is no longer the one signed in: not a failure of the edit,
    // which goes up when its account is back.
    const auto altroAccesso = [vivo, sessione, v] { return !vivo || vivo->api.sessione != sessione || vivo->_chi() != v->chi; };
    try {
        // A client that keeps this session's token: parts left when the session changes hands
        // are never sent with the next account's.
        const std::shared_ptr<DriveApi> servizio = app->_clienteDiSessione(v->chi);
        if (v->cloudId) {
            const QString percorso = v->nodo.percorso.value_or(QString());
            // The upload takes the parent folder: "Documenti/conti/a.xlsx" gives
            // "Documenti/conti", and a path without a slash gives an empty folder.
            const qsizetype barra = percorso.lastIndexOf(QLatin1Char('/'));
            const QString cartellaCloud = barra < 0 ? QString() : percorso.left(barra);
            co_await servizio->cloudCarica(*v->cloudId, cartellaCloud, v->copia);
        } else {
            OpzioniCaricamento opzioni{.nome = v->nodo.nome, .sostituisci = v->nodo.id};
            // Lets the upload itself ask whether the session has changed. ripresa belongs to the
            // entry, so a retry passes the same object again.
            opzioni.annullato = altroAccesso;
            (void)co_await servizio->carica(v->copia, v->ripresa, opzioni);
        }
        // If controlla notices another save during the upload, cambiatoIl no longer equals t. The
        // mark then stays, and the newer content goes up in a later round.
        if (v->cambiatoIl == t)
            v->cambiatoIl.reset();
        const bool dopoErrori = v->tentativi > 0;
        v->tentativi = 0;
        v->riprovaDopo.reset();
        v->attesaAvvisata = false;
        v->ultimoUso = ora();
        if (notifica)
            notifica(QStringLiteral("Salvato in Drive"),
                     QStringLiteral("«") + v->nodo.nome
                         + (dopoErrori ? QStringLiteral("»: la modifica in sospeso è stata caricata.")
                                       : QStringLiteral("»: nuova versione caricata.")));
        if (!altroAccesso())
            om::avvia(vivo->ricarica(true));
    } catch (...) {
        // Under another sign-in neither the count nor the retry time changes, so the edit is not
        // held back by a delay when its account returns.
        if (!altroAccesso()) {
            v->tentativi += 1;
            v->riprovaDopo = ora().addSecs(attesaDopo(v->tentativi).count());
            // One notice for a run of failures; the count returns to 0 when an upload succeeds.
            if (v->tentativi == 1 && notifica)
                notifica(QStringLiteral("Modifica non ancora salvata in Drive"),
                         QStringLiteral("«") + v->nodo.nome + QStringLiteral("»: ") + testoErrore(std::current_exception())
                             + QStringLiteral(". La modifica resta sul Mac e Drive riprova da solo."));
        }
    }
    // Reached after success and failure alike. Left true, the flag would keep the entry from being
    // sent again or closed.
    v->inCarica = false;
    _salva();
}

void ModificaInApp::riprova(StatoApp &app) { om::avvia(riprovaTutte(app)); }

// Skips the back-off and the 4-second wait of controlla. Uploads run one after another, and the
// account is compared again before each, since it may change during the previous one.
QCoro::Task<> ModificaInApp::riprovaTutte(StatoApp &app)
{
    const QList<std::shared_ptr<InModifica>> voci = aperti().values();
    for (const auto &v : voci) {
        if (v->cambiatoIl && !v->inCarica && v->nodo.permesso == modificare && v->chi == app._chi()) {
            v->riprovaDopo.reset();
            co_await _carica(&app, v);
        }
    }
}

} // namespace om
