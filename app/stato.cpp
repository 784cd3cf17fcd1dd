#include "app/stato.h"

#include "app/app_ombrivex.h"
#include "app/asincrono.h"
#include "app/file_provider_mac.h"
#include "app/lettura.h"
#include "app/notifiche.h"
#include "app/portale.h"
#include "app/preferenze.h"
#include "app/push.h"
#include "app/sessione.h"
#include "app/sync/motore_sync.h"
#include "app/ui/lettore.h"

#include <QCoroFuture>

#include <QPointer>
#include <QPromise>

#include <algorithm>

namespace om {

namespace {

const QString avvisoScaduta = QStringLiteral(
    "La sessione è scaduta: accedi di nuovo. I caricamenti in attesa e le modifiche non ancora salvate restano sul "
    "computer e ripartono da sole dopo l'accesso.");

template<typename T>
bool ugualiOpz(const std::optional<T> &a, const std::optional<T> &b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

Json opzJson(const std::optional<QString> &t) { return t ? Json(ss(*t)) : Json(nullptr); }

// The account a saved session record was signed in with: the kind and id of its user.
std::optional<std::pair<QString, qint64>> accountDellaSessione(const std::optional<Json> &record)
{
    if (!record)
        return std::nullopt;
    try {
        const Json *u = lettura::oggettoOAssente(*record, "utente");
        const auto tipo = u ? lettura::testoOAssente(*u, "tipo") : std::nullopt;
        const auto id = u ? lettura::in(lettura::valore(*u, "id")) : std::nullopt;
        if (tipo && !tipo->isEmpty() && id)
            return std::pair{*tipo, *id};
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

bool Vista::stessa(const Vista &a) const
{
    return tipo == a.tipo && ugualiOpz(clienteId, a.clienteId) && ugualiOpz(cartella, a.cartella)
        && ugualiOpz(cerca, a.cerca) && ugualiOpz(cartellaWord, a.cartellaWord) && ugualiOpz(cloudId, a.cloudId)
        && percorso == a.percorso;
}

std::optional<QDateTime> scadenzaJwt(const std::optional<QString> &token)
{
    if (!token)
        return std::nullopt;
    const QStringList parti = token->split(QLatin1Char('.'));
    if (parti.size() != 3)
        return std::nullopt;
    const auto decodifica = QByteArray::fromBase64Encoding(
        parti[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decodifica)
        return std::nullopt;
    const QString testo = QString::fromUtf8(*decodifica);
    if (testo.toUtf8() != *decodifica)
        return std::nullopt;
    const Json carico = leggiJson(*decodifica);
    if (!carico.is_object())
        return std::nullopt;
    const auto exp = carico.find("exp");
    if (exp == carico.end() || !exp->is_number())
        return std::nullopt;
    const qint64 secondi = exp->is_number_integer() ? lettura::numeroRichiesto(carico, "exp")
                                                    : lettura::taglia(exp->get<double>());
    return QDateTime::fromSecsSinceEpoch(secondi).toLocalTime();
}

qint64 idSintetico(const QString &testo) { return static_cast<qint64>(qHash(testo) & 0x3FFFFFFF); }

// ---- the object ----

StatoApp &StatoApp::comune()
{
    static StatoApp *unico = new StatoApp();
    return *unico;
}

StatoApp::StatoApp(QNetworkAccessManager *client, QObject *genitore)
    : QObject(genitore), api(client ? client : nuovoClientHttp(this))
{
    api.rinnova = [this] { return _rinnovaCompito(); };
    api.sessioneFinita = [this] { _sessioneFinita(); };
    orologioRinnovo = new QTimer(this);
    orologioRiprova = new QTimer(this);
    orologioNovita = new QTimer(this);
    connect(orologioRinnovo, &QTimer::timeout, this, [this] { om::avvia(_rinnovaSeServe()); });
    connect(orologioRiprova, &QTimer::timeout, this, [this] { om::avvia(_riprovaSospesi()); });
    connect(orologioNovita, &QTimer::timeout, this, [this] { om::avvia(_novitaEControllo()); });
    notifica = [](QString titolo, QString testo) { om::avvia(Notifiche::comune().mostra(titolo, testo)); };
}

StatoApp::~StatoApp() = default;

QString StatoApp::_chi() const
{
    return utente ? utente->tipo + QLatin1Char(':') + QString::number(utente->id) : QString();
}

Vista StatoApp::_vistaIniziale() const
{
    Vista v;
    if (tipo == QLatin1String("sodalis")) {
        v.tipo = QStringLiteral("word");
        return v;
    }
    if (!staff() && utente)
        v.clienteId = utente->id;
    return v;
}

// ---- session ----

QCoro::Task<> StatoApp::avvia()
{
    griglia = preferenze().value(QStringLiteral("griglia"), false).toBool();

    std::optional<Json> record = co_await Sessione::leggi();
    if (record && !record->contains("tipo")) {
        try {
            co_await Sessione::cancella();
        } catch (...) {
        }
        record.reset();
    }
    adottaValoriVecchi(accountDellaSessione(record));
    const auto testoDi = [](const Json &r, const char *k) -> std::optional<QString> {
        const auto it = r.find(k);
        return it != r.end() && it->is_string() ? std::optional<QString>(qs(it->get<std::string>())) : std::nullopt;
    };
    if (record && (testoDi(*record, "token") || testoDi(*record, "portale"))) {
        api.token = testoDi(*record, "token");
        tipo = lettura::testo(lettura::valore(*record, "tipo"));
        portale = testoDi(*record, "portale");
        std::exception_ptr guasto;
        bool scaduta = false;
        try {
            (void)co_await _caricaProfilo(*record);
        } catch (const ErroreApi &e) {
            guasto = std::current_exception();
            scaduta = e.stato == 401;
        } catch (...) {
            guasto = std::current_exception();
        }
        if (scaduta) {
            try {
                co_await Sessione::cancella();
            } catch (...) {
            }
            api.token.reset();
            portale.reset();
            _lasciaAccessoFallito(0, false);
            avvisoAccesso = avvisoScaduta;
        } else if (guasto) {
            errore = testoErrore(guasto);
            const auto u = record->find("utente");
            try {
                utente = u != record->end() && u->is_object() ? std::optional<Utente>(Utente::da(*u)) : std::nullopt;
            } catch (...) {
                utente.reset();
            }
        }
    }
    pronto = true;
    emit cambiato();

    if (utente) {
        const quint64 sessione = api.sessione;
        _avviaOrologi();
        // A new session starts with nothing to go back to: the view left by an earlier session
        // (possibly of another account) is no step of this one's history.
        co_await apri(_vistaIniziale(), false);
        // The home screen is up by now: the user may have signed out meanwhile.
        if (api.sessione != sessione)
            co_return;
        if (tipo != QLatin1String("sodalis"))
            co_await _avviaSync();
        if (!soloWord())
            om::avvia(PushDrive::registra(&api));
    }
}

QCoro::Task<bool> StatoApp::_caricaProfilo(Json record)
{
    const quint64 sessione = api.sessione;
    if (portale && tipo != QLatin1String("cliente"))
        driveWord = std::make_shared<DriveWord>(tipo, *portale);

    if (tipo == QLatin1String("sodalis")) {
        const Json *u = lettura::oggettoOAssente(record, "utente");
        const Json vuoto = Json::object();
        const Json &m = u ? *u : vuoto;
        utente = Utente{.tipo = QStringLiteral("sodal"),
                        .id = 0,
                        .nome = lettura::testo(lettura::valore(m, "nome"), QString()),
                        .email = lettura::testo(lettura::valore(m, "email"), QString()),
                        .ruolo = QStringLiteral("sodal")};
        spazi.clear();
        if (_chiCloud != _chi())
            _togliCloud();
        co_await _caricaCartelleWord();
        if (api.sessione != sessione)
            co_return false;
    } else {
        const Profilo profilo = co_await api.io();
        if (api.sessione != sessione)
            co_return false;
        utente = profilo.utente;
        seq = profilo.seq;
        seqNoto = true;
        // Another account's clouds are never shown, not even while this one's load runs or
        // after it fails.
        if (_chiCloud != _chi())
            _togliCloud();
        om::avvia(_caricaCartelleWord());
        om::avvia(caricaCloud());
        QList<Spazio> tutti = profilo.spazi;
        // Client spaces are opened by hand only by staff, each for themselves.
        const QStringList aperti =
            staff() ? preferenze().value(chiaveAccount(QStringLiteral("spazi_aperti"), utente->tipo, utente->id)).toStringList()
                    : QStringList();
        for (const QString &voce : aperti) {
            const QStringList pezzi = voce.split(QLatin1Char('|'));
            const auto id = lettura::interoDaTesto(pezzi.first());
            if (!id)
                continue;
            const bool presente = std::any_of(tutti.begin(), tutti.end(), [&](const Spazio &s) { return s.clienteId == id; });
            if (!presente)
                tutti.append(Spazio{.clienteId = id, .nome = pezzi.mid(1).join(QLatin1Char('|')), .usato = {}, .quota = {}});
        }
        spazi = tutti;
    }
    co_await _salvaSessione();
    co_return api.sessione == sessione;
}

QCoro::Task<> StatoApp::_caricaCartelleWord()
{
    const auto word = driveWord;
    if (!word)
        co_return;
    // Started without waiting: the state may be gone by the time the answer comes (tests), and
    // the session may have changed hands.
    QPointer<StatoApp> vivo(this);
    const quint64 sessione = api.sessione;
    try {
        const ElencoWord radice = co_await word->elenco();
        if (!vivo || api.sessione != sessione)
            co_return;
        QList<Nodo> cartelle;
        for (const NodoWord &w : radice.figli)
            if (w.cartella())
                cartelle.append(_daWord(w));
        cartelleWord = cartelle;
        emit cambiato();
    } catch (...) {
        if (vivo && api.sessione == sessione)
            cartelleWord.clear();
    }
}

QCoro::Task<> StatoApp::caricaCloud()
{
    if (tipo == QLatin1String("sodalis") || !api.token)
        co_return;
    QPointer<StatoApp> vivo(this);
    const quint64 sessione = api.sessione;
    try {
        const ListaCloudCollegati lista = co_await api.cloudElenco();
        if (!vivo || api.sessione != sessione)
            co_return;
        cloud = lista.cloud;
        titolare = lista.titolare;
        erroreCloud.reset();
        _chiCloud = _chi();
        emit cambiato();
        FileProviderMac::cloud = cloud;
        if (fileProviderAttivo && utente && api.token) {
            co_await FileProviderMac::configura(spazi, *api.token, *utente);
            if (!vivo || api.sessione != sessione)
                co_return;
            co_await FileProviderMac::segnala();
        }
    } catch (...) {
        // A failed reload keeps the account's own list; an account that has none yet says why.
        if (vivo && api.sessione == sessione && _chiCloud != _chi()) {
            _togliCloud();
            erroreCloud = QStringLiteral("I cloud collegati non si caricano: ") + testoErrore(std::current_exception());
            emit cambiato();
        }
    }
}

void StatoApp::_togliCloud()
{
    cloud.clear();
    titolare = false;
    erroreCloud.reset();
    _chiCloud.clear();
    FileProviderMac::cloud.clear();
}

QCoro::Task<> StatoApp::_salvaSessione()
{
    Json u = Json::object();
    if (utente) {
        u["tipo"] = ss(utente->tipo);
        u["id"] = utente->id;
        u["nome"] = ss(utente->nome);
        u["email"] = ss(utente->email);
        u["ruolo"] = ss(utente->ruolo);
    }
    Json record = Json::object();
    record["tipo"] = ss(tipo);
    record["token"] = soloWord() ? Json(nullptr) : opzJson(api.token);
    record["portale"] = tipo == QLatin1String("cliente") ? Json(nullptr) : opzJson(portale);
    record["utente"] = u;
    co_await Sessione::salva(record);
}

QCoro::Task<> StatoApp::collega(QString email, QString nuovoTipo, std::optional<QString> token, OpzioniCollega opzioni)
{
    _nuovaSessione();
    const quint64 sessione = api.sessione;
    // Whether another sign-in, or a sign-out, has taken over since this one began: then nothing
    // more of this one is applied or started.
    const auto superata = [this, sessione] { return api.sessione != sessione; };
    const qint64 seqPrima = seq;
    const bool seqNotoPrima = seqNoto;
    tipo = nuovoTipo;
    portale = opzioni.portale;
    api.token = token;
    Json record = Json::object();
    record["utente"] = Json{{"nome", ss(opzioni.nome)}, {"email", ss(email)}};
    std::exception_ptr guasto;
    try {
        (void)co_await _caricaProfilo(record);
    } catch (...) {
        guasto = std::current_exception();
    }
    if (superata())
        co_return;
    if (guasto) {
        // A sign-in that did not complete starts nothing and keeps nothing: the sign-in screen
        // stays, and the loads it started apply nothing.
        _lasciaAccessoFallito(seqPrima, seqNotoPrima);
        std::rethrow_exception(guasto);
    }
    errore.reset();
    avvisoAccesso.reset();

    if (chiScaduto && *chiScaduto != _chi()) {
        if (fileProviderAttivo) {
            co_await FileProviderMac::disattiva();
            fileProviderAttivo = false;
            if (superata())
                co_return;
        }
        for (const auto &d : std::as_const(daRiprovare)) {
            d.trasferimento->stato = QStringLiteral("errore");
            d.trasferimento->messaggio = QStringLiteral("Non caricato: è entrato un altro account.");
        }
        daRiprovare.clear();
    }
    chiScaduto.reset();
    _trasferimentiDi(_chi());
    emit cambiato();

    _avviaOrologi();
    co_await apri(_vistaIniziale(), false);
    if (superata())
        co_return;

    if (tipo != QLatin1String("sodalis")) {
        if (fileProviderAttivo && api.token && utente) {
            om::avvia(_configuraFinder());
            orologioNovita->start(intervalloNovita);
        }
        co_await _avviaSync();
        if (superata())
            co_return;
        om::avvia(PushDrive::registra(&api));
    }
    om::avvia(_riprovaSospesi());
    if (ModificaInApp::inSospeso())
        ModificaInApp::riprova(*this);
}

QCoro::Task<> StatoApp::_configuraFinder()
{
    if (!api.token || !utente)
        co_return;
    co_await FileProviderMac::configura(spazi, *api.token, *utente);
    co_await FileProviderMac::segnala();
}

void StatoApp::_nuovaSessione()
{
    api.nuovaSessione();
    rinnovo.reset();
}

void StatoApp::_lasciaAccessoFallito(qint64 seqPrima, bool seqNotoPrima)
{
    _nuovaSessione();
    utente.reset();
    driveWord.reset();
    cartelleWord.clear();
    spazi.clear();
    seq = seqPrima;
    seqNoto = seqNotoPrima;
}

void StatoApp::_svuotaSessione()
{
    _nuovaSessione();
    api.token.reset();
    portale.reset();
    driveWord.reset();
    utente.reset();
    elenco.reset();
    ancora.reset();
    cartelleWord.clear();
    spazi.clear();
    storia.clear();
    // The transfers stay, out of sight until their account is back; the viewer's copies go.
    _trasferimentiDi(QString());
    pulisciCopieLettore();
}

QCoro::Task<> StatoApp::esci()
{
    // From here on a renewal still running for this session installs nothing.
    _nuovaSessione();
    _fermaOrologi();
    chiScaduto.reset();
    if (motore) {
        const auto m = motore;
        co_await m->ferma();
        motore.reset();
    }
    if (fileProviderAttivo) {
        orologioNovita->stop();
        co_await FileProviderMac::disattiva();
        fileProviderAttivo = false;
    }
    if (tipo != QLatin1String("sodalis")) {
        co_await PushDrive::togli(&api);
        co_await api.esci(staff());
    }
    // The session ends here whatever happens to the file: a failure to delete it is still
    // reported, after the state has let the account go.
    std::exception_ptr guasto;
    try {
        co_await Sessione::cancella();
    } catch (...) {
        guasto = std::current_exception();
    }
    _svuotaSessione();
    // What the account listed leaves with it; an expiry keeps it for the same account's return.
    _togliCloud();
    nodiWord.clear();
    emit cambiato();
    if (guasto)
        std::rethrow_exception(guasto);
}

QCoro::Task<> StatoApp::ferma()
{
    _fermaOrologi();
    orologioNovita->stop();
    if (motore) {
        const auto m = motore;
        motore.reset();
        co_await m->ferma();
    }
}

void StatoApp::chiudiAvvisoAccesso()
{
    avvisoAccesso.reset();
    emit cambiato();
}

void StatoApp::_avviaOrologi()
{
    orologioRinnovo->start(intervalloRinnovo);
    om::avvia(_rinnovaSeServe());
    orologioRiprova->start(intervalloRiprova);
}

void StatoApp::_fermaOrologi()
{
    orologioRinnovo->stop();
    orologioRiprova->stop();
}

QCoro::Task<std::optional<bool>> StatoApp::_rinnovaCompito()
{
    QFuture<std::optional<bool>> f = _rinnova();
    co_return co_await f;
}

QFuture<std::optional<bool>> StatoApp::_rinnova()
{
    if (rinnovo)
        return *rinnovo;
    auto promessa = std::make_shared<QPromise<std::optional<bool>>>();
    promessa->start();
    QFuture<std::optional<bool>> futuro = promessa->future();
    rinnovo = futuro;
    om::avvia(_guidaRinnovo(promessa));
    return futuro;
}

QCoro::Task<> StatoApp::_guidaRinnovo(std::shared_ptr<QPromise<std::optional<bool>>> promessa)
{
    // The portal's client outlives the state: its answer may come after the state has gone
    // (quit, a test's state), and the waiters are still told, with no token.
    QPointer<StatoApp> vivo(this);
    const quint64 sessione = api.sessione;
    std::optional<bool> esito;
    try {
        esito = co_await _faiRinnovo();
    } catch (...) {
        esito = std::nullopt;
    }
    // After a change of session the slot belongs to the new one.
    if (vivo && api.sessione == sessione)
        rinnovo.reset();
    promessa->addResult(esito);
    promessa->finish();
}

QCoro::Task<std::optional<bool>> StatoApp::_faiRinnovo()
{
    if (tipo != QLatin1String("console") || !portale)
        co_return false;
    // The portal token and the drive token it gives belong to the session of now; whoever signs
    // in or out before the answer comes must not get them.
    QPointer<StatoApp> vivo(this);
    const quint64 sessione = api.sessione;
    QString nuovo;
    std::optional<bool> rifiuto;
    try {
        nuovo = co_await PortaleOm::jwtV2(*portale);
    } catch (const ErroreApi &e) {
        if (e.stato == 401 || e.stato == 403)
            rifiuto = false;
        nuovo.clear();
    } catch (...) {
        nuovo.clear();
    }
    if (!vivo || api.sessione != sessione)
        co_return std::nullopt;
    if (rifiuto)
        co_return rifiuto;
    if (nuovo.isEmpty() || nuovo == QLatin1String("null"))
        co_return std::nullopt;
    api.token = nuovo;
    if (utente) {
        bool salvata = true;
        try {
            co_await _salvaSessione();
        } catch (...) {
            salvata = false;
        }
        if (!vivo || !salvata || api.sessione != sessione)
            co_return std::nullopt;
    }
    if (fileProviderAttivo && utente)
        om::avvia(FileProviderMac::configura(spazi, nuovo, *utente));
    co_return true;
}

QCoro::Task<> StatoApp::_rinnovaSeServe()
{
    if (!utente || !api.token || tipo != QLatin1String("console"))
        co_return;
    const auto scade = scadenzaJwt(api.token);
    if (scade && ora().secsTo(*scade) > 3600)
        co_return;
    QPointer<StatoApp> vivo(this);
    const quint64 sessione = api.sessione;
    QFuture<std::optional<bool>> f = _rinnova();
    const std::optional<bool> esito = co_await f;
    if (esito == false && vivo && api.sessione == sessione)
        _sessioneFinita();
}

void StatoApp::_sessioneFinita()
{
    if (utente && !chiusuraInCorso)
        om::avvia(_chiudiSessioneScaduta());
}

QCoro::Task<> StatoApp::_chiudiSessioneScaduta()
{
    // The session is over whatever the steps below meet: a sync engine that fails to stop or a
    // credential store that refuses the delete must not leave the dead token in use with no
    // timers. Such a failure is still reported, after the state has let the account go.
    chiusuraInCorso = true;
    _nuovaSessione();
    chiScaduto = _chi();
    avvisoAccesso = avvisoScaduta;
    _fermaOrologi();
    orologioNovita->stop();
    std::exception_ptr guasto;
    if (motore) {
        const auto m = motore;
        try {
            co_await m->ferma();
        } catch (...) {
            guasto = std::current_exception();
        }
        motore.reset();
    }
    for (const auto &d : std::as_const(daRiprovare))
        d.trasferimento->messaggio = QStringLiteral("In attesa: riparte dopo l'accesso.");
    try {
        co_await Sessione::cancella();
    } catch (...) {
        if (!guasto)
            guasto = std::current_exception();
    }
    _svuotaSessione();
    co_await Notifiche::comune().mostra(
        QStringLiteral("Ombrivex Drive: accedi di nuovo"),
        QStringLiteral("La sessione è scaduta. Niente è andato perso: dopo l'accesso i caricamenti ripartono."));
    emit cambiato();
    chiusuraInCorso = false;
    if (guasto)
        std::rethrow_exception(guasto);
}

// ---- the choice between Finder mode and folder sync ----

QCoro::Task<> StatoApp::_avviaSync()
{
    if (motore || fileProviderAttivo)
        co_return;
    if (_attivazioneInCorso) {
        // One activation at a time: two would each start a mode of their own. This choice is
        // made when the one under way has ended.
        _sceltaRimandata = api.sessione;
        co_return;
    }
    if (FileProviderMac::disponibile() && api.token && utente) {
        _attivazioneInCorso = true;
        // Not waited for: the application is in use while the location is being made.
        om::avvia(_attivaFinder());
        co_return;
    }
    co_await _avviaSyncCartella();
}

QCoro::Task<> StatoApp::_attivaFinder()
{
    QPointer<StatoApp> vivo(this);
    const quint64 sessione = api.sessione;
    const bool attivo = co_await FileProviderMac::attiva(spazi, *api.token, *utente);
    if (!vivo)
        co_return;
    if (api.sessione != sessione) {
        // The session ended (sign-out, expiry, another account) while the location was being
        // made: it is not the session's of now. It goes before anything else is chosen, so that
        // its removal cannot take away a location made after it.
        if (attivo)
            co_await FileProviderMac::disattiva();
        if (!vivo)
            co_return;
        _attivazioneInCorso = false;
        if (_sceltaRimandata == api.sessione && utente && tipo != QLatin1String("sodalis")) {
            _sceltaRimandata.reset();
            co_await _avviaSync();
        }
        co_return;
    }
    _attivazioneInCorso = false;
    _sceltaRimandata.reset();
    if (!attivo) {
        co_await _avviaSyncCartella();
        co_return;
    }
    fileProviderAttivo = true;
    orologioNovita->start(intervalloNovita);
    emit cambiato();
    co_await controllaFileProvider();
}

QCoro::Task<> StatoApp::_avviaSyncCartella()
{
    if (motore)
        co_return;
    motore = std::make_shared<MotoreSync>(this);
    connect(motore.get(), &MotoreSync::cambiato, this, &StatoApp::cambiato);
    // Not waited for: the first pass may take long, and sign-in must not wait for it.
    om::avvia(motore->avvia());
    co_return;
}

QCoro::Task<> StatoApp::controllaFileProvider()
{
    if (!fileProviderAttivo)
        co_return;
    QPointer<StatoApp> vivo(this);
    const bool abilitata = co_await FileProviderMac::abilitata();
    if (!vivo || !fileProviderAttivo || abilitata == fileProviderAbilitato)
        co_return;
    fileProviderAbilitato = abilitata;
    emit cambiato();
    if (abilitata)
        co_await FileProviderMac::segnala();
}

QCoro::Task<> StatoApp::_novitaEControllo()
{
    QPointer<StatoApp> vivo(this);
    co_await _controllaNovita();
    if (vivo)
        co_await controllaFileProvider();
}

QCoro::Task<> StatoApp::_controllaNovita()
{
    if (!api.token || !utente)
        co_return;
    const quint64 sessione = api.sessione;
    // One poll at a time: with a slow feed, a second poll would read the same sequence number
    // again, and whichever ended last would set `seq` back behind the other's.
    if (_novitaInCorso == sessione)
        co_return;
    _novitaInCorso = sessione;
    QPointer<StatoApp> vivo(this);
    const auto valida = [&] { return vivo && api.sessione == sessione; };
    QList<Nodo> raccolti;
    try {
        if (!seqNoto) {
            // Started without the service: the sequence to go on from is read first.
            const Profilo profilo = co_await api.io();
            if (valida()) {
                seq = profilo.seq;
                seqNoto = true;
            }
        } else {
            for (int pagine = 0; pagine < 20; ++pagine) {
                const PaginaCambiamenti pagina = co_await api.cambiamenti(seq);
                if (!valida())
                    break;
                raccolti.append(pagina.cambiamenti);
                seq = pagina.seq;
                if (pagina.completo)
                    break;
            }
        }
    } catch (...) {
        // Tried again at the next tick; the pages already read are handled below.
    }
    if (!vivo)
        co_return;
    if (_novitaInCorso == sessione)
        _novitaInCorso.reset();
    if (!valida() || raccolti.isEmpty())
        co_return;

    om::avvia(FileProviderMac::segnala());
    const bool soloVisione = std::any_of(raccolti.begin(), raccolti.end(),
                                         [](const Nodo &n) { return !n.cartella() && !n.scaricabile; });
    if (!staff() && !reimportFatto && soloVisione) {
        co_await _reimportaSoloVisione();
        if (!valida())
            co_return;
    }
    const auto avviso = avvisoNuoviFile(raccolti);
    if (!avviso)
        co_return;
    // With a registered device the service tells of new files by push.
    if (!PushDrive::token) {
        co_await Notifiche::comune().mostra(avviso->first, avviso->second);
        if (!valida())
            co_return;
    }
    om::avvia(ricarica(true));
}

QCoro::Task<> StatoApp::_reimportaSoloVisione()
{
    if (reimportFatto || !fileProviderAttivo)
        co_return;
    reimportFatto = true;
    auto p = preferenze();
    if (p.value(QStringLiteral("fp_reimport_solo_visione"), false).toBool())
        co_return;
    p.setValue(QStringLiteral("fp_reimport_solo_visione"), true);
    p.sync();
    co_await FileProviderMac::reimporta();
}

} // namespace om
