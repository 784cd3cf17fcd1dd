#include "app/drive_word.h"

#include "app/lettura.h"
#include "app/portale.h"
#include "app/rete.h"
#include "app/scrittura_flusso.h"

#include <QCoroNetworkReply>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace om {

struct DriveWord::Stato {
    QString tipo;
    QString portale;
    std::optional<QString> gettone;
    qint64 scade = 0;
    Orologio orologio;
    TempiWord tempi;
};

using Stato = DriveWord::Stato;

// ---- items ----

NodoWord NodoWord::da(const Json &o)
{
    using namespace lettura;
    NodoWord n;
    n.id = testo(valore(o, "id"));
    n.nome = testo(valore(o, "nome"), QString());
    n.tipo = testo(valore(o, "tipo"), QStringLiteral("file"));
    n.formato = testo(valore(o, "formato"), QString());
    n.sistema = veroSoloSeVero(valore(o, "sistema"));
    n.modificatoIl = numeroOPredefinito(o, "modificato_il", 0);
    n.dimensione = numeroOPredefinito(o, "dimensione", 0);
    if (const Json *da = oggettoOAssente(o, "modificato_da"))
        n.modificatoDa = testo(valore(*da, "nome"), QString());
    if (const Json *p = oggettoOAssente(o, "permessi"))
        n.permessi = *p;
    return n;
}

bool NodoWord::puo(const char *diritto) const
{
    const auto it = permessi.find(diritto);
    return it != permessi.end() && it->is_boolean() && it->get<bool>();
}

namespace {

// ---- one request ----

struct Ricevuta {
    int stato = 0;
    QByteArray corpo;
};

struct Corpo {
    QByteArray dati;
    QByteArray tipo = "application/json";
};

Corpo corpoJson(const Json &j) { return Corpo{testoJson(j), "application/json"}; }

// Query values in the form encoding (a blank is "+", a "+" is "%2B"); path segments in percent
// encoding, "/" included, so that no name can reach another route.
QByteArray modulo(const QString &valore)
{
    QByteArray b = QUrl::toPercentEncoding(valore);
    b.replace("%20", "+");
    return b;
}

QByteArray segmento(const QString &valore) { return QUrl::toPercentEncoding(valore); }

ErroreApi erroreDisco(const QString &sistema)
{
    return ErroreApi(QStringLiteral("Non riesco a scrivere il file sul disco: ") + sistema + QLatin1Char('.'));
}

// Sends one request and reads its answer into memory. The headers must come within
// `tempi.intestazioni`; then the body may pause at most `tempi.silenzio` and must be whole within
// `tempi.corpo`. A body longer than an answer may be (an error's is shorter) is not read further:
// an error then counts as one without a body, a success is refused.
QCoro::Task<Ricevuta> trasmetti(QNetworkRequest richiesta, QByteArray metodo, QByteArray corpo, TempiWord tempi)
{
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    ReplyPtr r(PortaleOm::client()->sendCustomRequest(richiesta, metodo, corpo));
    // Bounded as the body is: the client never holds more than this unread.
    limitaBuffer(r.get(), 1 << 20);

    Ricevuta esito;
    bool scaduto = false;
    bool troppo = false;
    QTimer limite;
    limite.setSingleShot(true);
    QTimer totale;
    totale.setSingleShot(true);
    // Declared after the reply and the timers: it goes first, and every connection with it.
    QObject guardia;

    auto massimo = [&] {
        const int stato = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return stato >= 400 ? limiteCorpoErrore : limiteRisposta;
    };
    auto fermaSeTroppo = [&](qint64 quanti) {
        if (quanti <= massimo())
            return false;
        troppo = true;
        r->abort();
        return true;
    };
    auto leggi = [&] {
        if (troppo || scaduto)
            return;
        const QByteArray pezzo = r->readAll();
        if (pezzo.isEmpty() || fermaSeTroppo(esito.corpo.size() + pezzo.size()))
            return;
        esito.corpo += pezzo;
        limite.start(tempi.silenzio);
    };
    auto ferma = [&] {
        scaduto = true;
        r->abort();
    };
    QObject::connect(&limite, &QTimer::timeout, &guardia, ferma);
    QObject::connect(&totale, &QTimer::timeout, &guardia, ferma);
    QObject::connect(r.get(), &QNetworkReply::metaDataChanged, &guardia, [&] {
        limite.start(tempi.silenzio);
        if (!totale.isActive())
            totale.start(tempi.corpo);
        if (const QVariant annunciata = r->header(QNetworkRequest::ContentLengthHeader); annunciata.isValid())
            fermaSeTroppo(annunciata.toLongLong());
    });
    QObject::connect(r.get(), &QNetworkReply::readyRead, &guardia, leggi);
    limite.start(tempi.intestazioni);
    if (!r->isFinished())
        co_await qCoro(r.get()).waitForFinished();
    leggi();
    limite.stop();
    totale.stop();

    if (scaduto)
        throw ErroreApi(QStringLiteral("Il Drive di Word non risponde."));
    const QVariant stato = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto errore = r->error();
    if (!stato.isValid()) {
        if (guastoDiSocket(errore))
            throw ErroreApi(QStringLiteral("Il Drive di Word non è raggiungibile."));
        if (errore == QNetworkReply::SslHandshakeFailedError)
            throw ErroreApi(testoCertificatoNonVerificato());
        throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
    }
    esito.stato = stato.toInt();
    if (troppo) {
        if (esito.stato < 400)
            throw ErroreApi(testoRispostaTroppoGrande(esito.stato, limiteRisposta), esito.stato);
        esito.corpo.clear(); // the status alone tells what went wrong
        co_return esito;
    }
    // A transport failure after the headers means the body is cut short, whatever the status.
    if (errore != QNetworkReply::NoError && errore < QNetworkReply::ProxyConnectionRefusedError)
        throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
    co_return esito;
}

QCoro::Task<QString> gettoneValido(std::shared_ptr<Stato> s)
{
    const qint64 adesso = s->orologio();
    if (!s->gettone || s->scade - adesso < 90) {
        const GettoneWord g = co_await PortaleOm::gettone(s->tipo, s->portale);
        s->gettone = g.gettone;
        s->scade = g.scade;
    }
    // A copy: co_return of a non-const lvalue would move the kept token out of the state.
    co_return QString(*s->gettone);
}

ErroreApi erroreDa(const Ricevuta &r)
{
    if (r.stato == 404)
        return ErroreApi(QStringLiteral("Elemento non trovato."), r.stato);
    const Json j = leggiJson(r.corpo);
    if (j.is_object()) {
        if (const Json *e = lettura::valore(j, "errore"))
            return ErroreApi(lettura::testo(e), r.stato);
    }
    return ErroreApi(QStringLiteral("Operazione non riuscita (%1).").arg(r.stato), r.stato);
}

QNetworkRequest richiestaWord(const QString &gettone, const QByteArray &percorso)
{
    QNetworkRequest richiesta(QUrl::fromEncoded(indirizzoDriveWeb().toUtf8() + "/drive/api" + percorso, QUrl::StrictMode));
    richiesta.setRawHeader("Authorization", "Bearer " + gettone.toUtf8());
    richiesta.setRawHeader("Accept", "application/json");
    return richiesta;
}

// The request is not repeated after a 401: its caller sees the 401, the next request asks for a
// new token (unless another one already did).
void dopoRisposta(Stato &s, int stato, const QString &usato)
{
    if (stato == 401 && s.gettone == usato)
        s.gettone.reset();
}

QCoro::Task<Ricevuta> chiama(std::shared_ptr<Stato> s, QByteArray metodo, QByteArray percorso,
                             std::optional<Corpo> corpo = std::nullopt)
{
    QString usato = co_await gettoneValido(s);
    QNetworkRequest richiesta = richiestaWord(usato, percorso);
    if (corpo)
        richiesta.setRawHeader("Content-Type", corpo->tipo);

    // Named before the wait: a conditional temporary inside a co_await expression is one of the
    // things this compiler gets wrong.
    const QByteArray dati = corpo ? corpo->dati : QByteArray();
    const Ricevuta r = co_await trasmetti(richiesta, metodo, dati, s->tempi);
    dopoRisposta(*s, r.stato, usato);
    if (r.stato < 400)
        co_return r;
    throw erroreDa(r);
}

// The body as JSON (parsed on the thread pool when large); none when empty. A body nested too deep
// to be read safely is no valid answer.
QCoro::Task<std::optional<Json>> json(Ricevuta r)
{
    if (r.corpo.isEmpty())
        co_return std::nullopt;
    if (!entroProfondita(r.corpo))
        throw ErroreApi(QStringLiteral("Risposta non valida dal server."), r.stato);
    Json j = co_await leggiJsonInSottofondo(std::move(r.corpo));
    if (j.is_discarded())
        throw ErroreTipo("il corpo non è JSON");
    co_return j;
}

const Json &oggetto(const std::optional<Json> &j)
{
    if (!j || !j->is_object())
        throw ErroreTipo(std::string("atteso un oggetto, non ") + (j ? j->type_name() : "un corpo vuoto"));
    return *j;
}

QList<NodoWord> nodi(const Json *lista, const char *chiave)
{
    QList<NodoWord> r;
    if (!lista)
        return r;
    for (const Json &e : *lista)
        r.append(NodoWord::da(lettura::elementoOggetto(e, chiave)));
    return r;
}

// ---- operations ----

QCoro::Task<ElencoWord> elencoIn(std::shared_ptr<Stato> s, std::optional<QString> id)
{
    const QByteArray percorso = id ? "/nodi?in=" + modulo(*id) : QByteArray("/nodi");
    Ricevuta r = co_await chiama(s, "GET", percorso);
    const auto j = co_await json(std::move(r));
    const Json &o = oggetto(j);
    ElencoWord e;
    e.cartella = NodoWord::da(lettura::oggettoRichiesto(o, "cartella"));
    e.percorso = nodi(lettura::listaOAssente(o, "percorso"), "percorso");
    e.figli = nodi(lettura::listaOAssente(o, "figli"), "figli");
    co_return e;
}

QCoro::Task<QList<NodoWord>> cercaTesto(std::shared_ptr<Stato> s, QString testo)
{
    Ricevuta r = co_await chiama(s, "GET", "/cerca?q=" + modulo(testo));
    const auto j = co_await json(std::move(r));
    if (!j || !j->is_array())
        throw ErroreTipo(std::string("attesa una lista, non ") + (j ? j->type_name() : "un corpo vuoto"));
    co_return nodi(&*j, "risultati");
}

QCoro::Task<NodoWord> nuovaCartella(std::shared_ptr<Stato> s, QString in, QString nome)
{
    Json corpo = Json::object();
    corpo["in"] = ss(in);
    corpo["nome"] = ss(nome);
    std::optional<Corpo> richiesta = corpoJson(corpo);
    Ricevuta r = co_await chiama(s, "POST", "/cartelle", std::move(richiesta));
    const auto j = co_await json(std::move(r));
    co_return NodoWord::da(oggetto(j));
}

QCoro::Task<NodoWord> caricaFile(std::shared_ptr<Stato> s, QString in, QString nome, QString file)
{
    const QString troppo = QStringLiteral("Nel Drive di Word si caricano file fino a 200 MB.");
    // The size is known before reading, so that a huge file is refused without loading it.
    if (QFileInfo(file).size() > DriveWord::limiteCaricamento)
        throw ErroreApi(troppo);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw ErroreApi(QStringLiteral("Non riesco a leggere il file: ") + f.errorString() + QLatin1Char('.'));
    QByteArray dati = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw ErroreApi(QStringLiteral("Non riesco a leggere il file: ") + f.errorString() + QLatin1Char('.'));
    if (dati.size() > DriveWord::limiteCaricamento)
        throw ErroreApi(troppo);
    f.close();

    const QByteArray percorso = "/file?in=" + modulo(in) + "&nome=" + modulo(nome);
    std::optional<Corpo> corpo = Corpo{std::move(dati), "application/octet-stream"};
    Ricevuta r = co_await chiama(s, "PUT", percorso, std::move(corpo));
    const auto j = co_await json(std::move(r));
    co_return NodoWord::da(oggetto(j));
}

QCoro::Task<> rinominaNodo(std::shared_ptr<Stato> s, QString id, QString nome)
{
    Json corpo = Json::object();
    corpo["nome"] = ss(nome);
    std::optional<Corpo> richiesta = corpoJson(corpo);
    co_await chiama(s, "PATCH", "/nodi/" + segmento(id), std::move(richiesta));
}

QCoro::Task<> cestinaNodo(std::shared_ptr<Stato> s, QString id)
{
    co_await chiama(s, "DELETE", "/nodi/" + segmento(id));
}

// The failures of a download's body in the Word drive's own words.
[[noreturn]] void lanciaGuastoScaricamento(std::exception_ptr guasto)
{
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreApi &) {
        throw;
    } catch (const ErroreFile &e) {
        throw erroreDisco(e.sistema.isEmpty() ? e.messaggio : e.sistema);
    } catch (const ErroreRete &e) {
        if (e.tipo == ErroreRete::Tipo::tempo)
            throw ErroreApi(QStringLiteral("Il Drive di Word non risponde."));
        if (e.tipo == ErroreRete::Tipo::socket)
            throw ErroreApi(QStringLiteral("Il Drive di Word non è raggiungibile."));
        if (e.tipo == ErroreRete::Tipo::certificato)
            throw ErroreApi(testoCertificatoNonVerificato());
        throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
    }
}

QCoro::Task<QString> scaricaNodo(std::shared_ptr<Stato> s, NodoWord nodo, QString file)
{
    QByteArray percorso;
    if (nodo.formato == QLatin1String("binario"))
        percorso = "/file/" + segmento(nodo.id);
    else if (nodo.formato == QLatin1String("word"))
        percorso = "/documenti/" + segmento(nodo.id) + "/docx";
    else
        throw ErroreApi(QStringLiteral("«%1» si apre con l'app Ombrivex che l'ha creato.").arg(nodo.nome));

    const QString usato = co_await gettoneValido(s);
    QNetworkRequest richiesta = richiestaWord(usato, percorso);
    // The length announced must be the length written, so nothing may come compressed.
    richiesta.setRawHeader("Accept-Encoding", "identity");
    ReplyPtr risposta;
    std::exception_ptr guasto;
    try {
        risposta = co_await apriFlusso(PortaleOm::client(), richiesta, s->tempi.intestazioni);
    } catch (...) {
        guasto = std::current_exception();
    }
    if (guasto)
        lanciaGuastoScaricamento(guasto);

    const int stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (stato < 200 || stato >= 300) {
        const auto letto = co_await leggiCorpoLimitato(risposta.get(), limiteCorpoErrore, s->tempi.corpo);
        const Ricevuta r{.stato = stato, .corpo = letto.value_or(QByteArray())};
        dopoRisposta(*s, stato, usato);
        if (stato >= 400)
            throw erroreDa(r);
        // A redirection is not the file: its page must not take the place of a copy.
        throw ErroreApi(QStringLiteral("Operazione non riuscita (%1).").arg(stato), stato);
    }

    // The copy is written beside the target and takes its place in one rename only once it is
    // complete: a failed download leaves the previous copy as it was and nothing half-written.
    // An ordinary file's size is known from its item; a document's converted form has none.
    OpzioniFlusso opzioni{.inattivita = s->tempi.silenzio, .tempoMassimo = s->tempi.corpoScaricamento};
    if (nodo.formato == QLatin1String("binario") && nodo.dimensione > 0)
        opzioni.attesa = nodo.dimensione;
    try {
        co_return co_await scriviFlussoSuFile(risposta.get(), std::move(file), std::move(opzioni));
    } catch (...) {
        guasto = std::current_exception();
    }
    lanciaGuastoScaricamento(guasto);
}

} // namespace

// ---- the client ----

DriveWord::DriveWord(QString tipo, QString portale) : _s(std::make_shared<Stato>())
{
    _s->tipo = std::move(tipo);
    _s->portale = std::move(portale);
    _s->orologio = [] { return QDateTime::currentSecsSinceEpoch(); };
}

QString DriveWord::tipo() const { return _s->tipo; }
QString DriveWord::portale() const { return _s->portale; }
std::optional<QString> DriveWord::gettone() const { return _s->gettone; }
qint64 DriveWord::scade() const { return _s->scade; }

void DriveWord::impostaOrologio(Orologio orologio) { _s->orologio = std::move(orologio); }
void DriveWord::impostaTempi(TempiWord tempi) { _s->tempi = tempi; }

QCoro::Task<ElencoWord> DriveWord::elenco(std::optional<QString> id) { return elencoIn(_s, std::move(id)); }
QCoro::Task<QList<NodoWord>> DriveWord::cerca(QString testo) { return cercaTesto(_s, std::move(testo)); }
QCoro::Task<NodoWord> DriveWord::creaCartella(QString in, QString nome) { return nuovaCartella(_s, std::move(in), std::move(nome)); }
QCoro::Task<NodoWord> DriveWord::carica(QString in, QString nome, QString file)
{
    return caricaFile(_s, std::move(in), std::move(nome), std::move(file));
}
QCoro::Task<> DriveWord::rinomina(QString id, QString nome) { return rinominaNodo(_s, std::move(id), std::move(nome)); }
QCoro::Task<> DriveWord::cestina(QString id) { return cestinaNodo(_s, std::move(id)); }
QCoro::Task<QString> DriveWord::scarica(NodoWord nodo, QString file) { return scaricaNodo(_s, std::move(nodo), std::move(file)); }

} // namespace om
