// Uploads in parts: the service opens an upload and chooses the part size, the parts go out one
// after the other with retries of their own, and the finish gives the new item. A caller keeps a
// RipresaCaricamento between attempts so that a new attempt goes on where the last one stopped.

#include "app/api.h"

#include "app/impronta.h"
#include "app/lettura.h"

#include <QCoroTimer>

#include <QFile>
#include <QFileInfo>

namespace om {

namespace {

[[noreturn]] void nonLeggibile(const QFile &f)
{
    throw ErroreFile(QStringLiteral("Non riesco a leggere il file «%1»: %2.").arg(QFileInfo(f.fileName()).fileName(), f.errorString()),
                     f.errorString());
}

// The file grew shorter than the size its fingerprint was taken at.
[[noreturn]] void fileCambiato(const QFile &f)
{
    throw ErroreApi(QStringLiteral("Il file «%1» è cambiato durante il caricamento: riprova.").arg(QFileInfo(f.fileName()).fileName()));
}

// One part is read whole into memory before it goes out, so the part size the service chooses is
// bounded: 128 MiB, sixteen times the usual 8 MiB. A larger one is refused rather than cut, since
// the service counts the parts in its own size and would not take smaller ones.
constexpr qint64 bloccoMassimo = 128 * 1024 * 1024;

// The service's part size; one of 0 or less would never move past the first part, and one that
// would put more than bloccoMassimo of this file in memory at once is refused.
qint64 bloccoValido(qint64 blocco, qint64 dimensione)
{
    if (blocco < 1)
        throw ErroreTipo("«blocco» dovrebbe essere almeno 1, non " + std::to_string(blocco));
    if (std::min(blocco, dimensione) > bloccoMassimo)
        throw ErroreTipo("«blocco» di " + std::to_string(blocco) + " byte supera il massimo di "
                         + std::to_string(bloccoMassimo) + " per parte");
    return blocco;
}

// A service that keeps sending the upload back to an earlier part would hold it for ever; past
// this many backward jumps in one attempt the upload starts again from scratch.
constexpr int saltiIndietroMassimi = 8;

QByteArray leggiParte(QFile &f, qint64 quanti)
{
    QByteArray parte = f.read(quanti);
    if (parte.isEmpty() && quanti > 0) {
        if (f.error() != QFileDevice::NoError)
            nonLeggibile(f);
        fileCambiato(f);
    }
    return parte;
}

} // namespace

void RipresaCaricamento::azzera()
{
    caricamento.reset();
    indice = 0;
    inviato = false;
    tentativiFine = 0;
}

QCoro::Task<QString> DriveApi::impronta(QString file)
{
    const Impronta i = co_await improntaInSottofondo(std::move(file));
    co_return i.sha256;
}

QCoro::Task<RispostaHttp> DriveApi::postBinario(QUrl indirizzo, QByteArray byte)
{
    const auto usato = token;
    const quint64 sessioneUsata = sessione;
    auto richiesta = [this, &indirizzo] {
        QNetworkRequest r(indirizzo);
        for (const auto &[nome, valore] : intestazioni())
            r.setRawHeader(nome, valore);
        r.setRawHeader("Content-Type", "application/octet-stream");
        return r;
    };
    const OpzioniRichiesta opzioni{.metodo = "POST", .corpo = byte, .tempoMassimo = tempiTrasferimento.parte};
    RispostaHttp esito = co_await invia(client, richiesta(), opzioni);
    if (esito.stato == 401 && usato && co_await dopo401(usato, sessioneUsata)) {
        esito = co_await invia(client, richiesta(), opzioni);
        if (esito.stato == 401 && sessioneFinita && sessione == sessioneUsata)
            sessioneFinita();
    }
    co_return esito;
}

QCoro::Task<std::optional<qint64>> DriveApi::_inviaParte(QString azione, QString caricamento, qint64 indice, QByteArray byte,
                                                         std::optional<qint64> bloccoPerSalti, qint64 dimensione)
{
    const QUrl indirizzo = uri(azione, {{QStringLiteral("caricamento"), caricamento}, {QStringLiteral("indice"), QString::number(indice)}});
    for (int tentativi = 0;;) {
        std::exception_ptr guasto;
        try {
            const RispostaHttp r = co_await postBinario(indirizzo, byte);
            (void)risposta(r.stato, r.corpo);
            co_return std::nullopt;
        } catch (...) {
            guasto = std::current_exception();
        }
        int stato = -1;
        std::optional<Json> corpo;
        try {
            std::rethrow_exception(guasto);
        } catch (const ErroreApi &e) {
            stato = e.stato;
            corpo = e.corpo;
        } catch (...) {
        }
        // 409 with "attesa": the part the service expects next.
        if (stato == 409 && corpo && corpo->is_object() && corpo->contains("attesa") && corpo->at("attesa").is_number()) {
            const qint64 attesa = lettura::numeroRichiesto(*corpo, "attesa");
            if (attesa == indice + 1)
                co_return std::nullopt;
            if (bloccoPerSalti && attesa >= 0 && attesa != indice && attesa <= dimensione / *bloccoPerSalti)
                co_return attesa;
        }
        ++tentativi;
        if (tentativi >= 4)
            throw erroreRete(guasto);
        if (stato >= 400 && stato <= 499 && stato != 409)
            std::rethrow_exception(guasto);
        co_await QCoro::sleepFor(tempiTrasferimento.passoRiprova * tentativi);
    }
}

QCoro::Task<std::optional<Nodo>> DriveApi::giaCaricato(RipresaCaricamento ripresa, std::optional<qint64> parent,
                                                       std::optional<qint64> cliente, std::optional<qint64> sostituisci)
{
    if (!ripresa.sha256)
        co_return std::nullopt;
    try {
        if (sostituisci) {
            const Dettaglio d = co_await dettaglio(*sostituisci);
            if (d.nodo.sha256 == ripresa.sha256)
                co_return d.nodo;
            co_return std::nullopt;
        }
        if (parent)
            cliente.reset();
        // Named, not built inside the co_await: GCC 12 destroys an aggregate temporary passed to
        // a coroutine there twice.
        const OpzioniElenco dove{.cartella = parent, .cliente = cliente};
        const Elenco elenco = co_await this->elenco(dove);
        const QString nome = ripresa.nome.value_or(QString());
        // The service may have given the item a distinct name: same base and extension.
        const qsizetype punto = nome.lastIndexOf(QLatin1Char('.'));
        const QString base = punto > 0 ? nome.left(punto) : nome;
        const QString estensione = punto > 0 ? nome.mid(punto) : QString();
        for (const Nodo &n : elenco.elementi) {
            if (n.cartella() || n.sha256 != ripresa.sha256)
                continue;
            if (n.nome == nome || (n.nome.startsWith(base) && n.nome.endsWith(estensione)))
                co_return n;
        }
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<Nodo> DriveApi::carica(QString file, std::shared_ptr<RipresaCaricamento> ripresa, OpzioniCaricamento opzioni)
{
    if (!ripresa)
        ripresa = std::make_shared<RipresaCaricamento>();
    const Impronta impronta = co_await improntaInSottofondo(file);
    const qint64 dimensione = impronta.dimensione;
    const QString nome = opzioni.nome.value_or(QFileInfo(file).fileName());
    std::optional<qint64> sostituisci = opzioni.sostituisci;

    if (ripresa->caricamento && (ripresa->sha256 != impronta.sha256 || ripresa->dimensione != dimensione)) {
        // The file changed since the upload was opened. If every part had gone out, an earlier
        // finish may have created the item: the new content becomes a version of it.
        if (ripresa->inviato) {
            const auto fatto = co_await giaCaricato(*ripresa, opzioni.parent, opzioni.cliente, sostituisci);
            if (fatto && !sostituisci)
                sostituisci = fatto->id;
        }
        ripresa->azzera();
    }

    if (!ripresa->caricamento) {
        Json corpo = Json::object();
        corpo["nome"] = ss(nome);
        corpo["dimensione"] = dimensione;
        corpo["sha256"] = ss(impronta.sha256);
        if (opzioni.parent)
            corpo["parent_id"] = *opzioni.parent;
        if (opzioni.cliente)
            corpo["cliente_id"] = *opzioni.cliente;
        if (sostituisci)
            corpo["sostituisci_id"] = *sostituisci;
        const Json dati = co_await chiama(QStringLiteral("drive/carica_inizia"), corpo, 60s);
        const QString id = lettura::testo(lettura::valore(dati, "caricamento"));
        const qint64 blocco = bloccoValido(lettura::numeroRichiesto(dati, "blocco"), dimensione);
        ripresa->caricamento = id;
        ripresa->blocco = blocco;
        ripresa->sha256 = impronta.sha256;
        ripresa->dimensione = dimensione;
        ripresa->nome = nome;
        ripresa->indice = 0;
        ripresa->inviato = false;
    }
    const QString caricamento = *ripresa->caricamento;

    if (!ripresa->inviato) {
        const qint64 blocco = bloccoValido(ripresa->blocco, dimensione);
        QFile sorgente(file);
        if (!sorgente.open(QIODevice::ReadOnly))
            nonLeggibile(sorgente);
        qint64 offset = ripresa->indice <= 0 ? 0 : (ripresa->indice > dimensione / blocco ? dimensione : blocco * ripresa->indice);
        if (!sorgente.seek(offset))
            nonLeggibile(sorgente);
        if (opzioni.avanzamento)
            opzioni.avanzamento(offset, dimensione);
        int saltiIndietro = 0;
        while (offset < dimensione) {
            if (opzioni.annullato && opzioni.annullato())
                throw ErroreApi(QStringLiteral("Caricamento annullato."));
            const qint64 indice = ripresa->indice;
            const QByteArray parte = leggiParte(sorgente, std::min(blocco, dimensione - offset));
            std::optional<qint64> salto;
            try {
                salto = co_await _inviaParte(QStringLiteral("drive/carica_parte"), caricamento, indice, parte, blocco, dimensione);
            } catch (const ErroreApi &e) {
                if (e.stato != 404)
                    throw;
                // The service no longer knows the upload: the next attempt opens a new one.
                ripresa->azzera();
                throw ErroreApi(QStringLiteral("Il caricamento sul server è scaduto: riprovo da capo."));
            }
            if (!salto) {
                ripresa->indice = indice + 1;
                offset += parte.size();
                if (opzioni.avanzamento)
                    opzioni.avanzamento(offset, dimensione);
            } else {
                if (*salto < indice && ++saltiIndietro > saltiIndietroMassimi) {
                    ripresa->azzera();
                    throw ErroreApi(QStringLiteral("Il caricamento sul server è scaduto: riprovo da capo."));
                }
                ripresa->indice = *salto;
                offset = blocco * *salto;
                if (!sorgente.seek(offset))
                    nonLeggibile(sorgente);
            }
        }
        sorgente.close();
        ripresa->inviato = true;
    }

    Json fine = Json::object();
    fine["caricamento"] = ss(caricamento);
    std::optional<ErroreApi> rifiuto;
    try {
        const Json dati = co_await chiama(QStringLiteral("drive/carica_fine"), fine, tempiTrasferimento.fine);
        // Read before the state is reset: an unreadable answer leaves the finish to be tried again,
        // and the service's "already finished" then finds the item.
        Nodo nodo = Nodo::da(lettura::oggettoRichiesto(dati, "nodo"));
        ripresa->azzera();
        co_return nodo;
    } catch (const ErroreApi &e) {
        rifiuto = e;
    } catch (...) {
        ++ripresa->tentativiFine;
        throw;
    }
    if (rifiuto->stato == 404 && ripresa->tentativiFine > 0) {
        // An earlier finish failed on our side, but the service may have completed it.
        const auto fatto = co_await giaCaricato(*ripresa, opzioni.parent, opzioni.cliente, sostituisci);
        ripresa->azzera();
        if (fatto)
            co_return *fatto;
    }
    if (rifiuto->stato == 404 || rifiuto->stato == 409)
        ripresa->azzera();
    ++ripresa->tentativiFine;
    throw *rifiuto;
}

QCoro::Task<> DriveApi::cloudCarica(qint64 id, QString cartella, QString file, Avanzamento avanzamento)
{
    QFile sorgente(file);
    if (!sorgente.open(QIODevice::ReadOnly))
        nonLeggibile(sorgente);
    const qint64 dimensione = sorgente.size();
    Json corpo = Json::object();
    corpo["id"] = id;
    corpo["cartella"] = ss(cartella);
    corpo["nome"] = ss(QFileInfo(file).fileName());
    corpo["dimensione"] = dimensione;
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_carica_inizia"), corpo, 60s);
    const QString caricamento = lettura::testo(lettura::valore(dati, "caricamento"));
    const qint64 blocco = bloccoValido(lettura::numeroOPredefinito(dati, "blocco", 8388608), dimensione);

    qint64 inviati = 0;
    for (qint64 indice = 0; inviati < dimensione; ++indice) {
        const QByteArray parte = leggiParte(sorgente, std::min(blocco, dimensione - inviati));
        (void)co_await _inviaParte(QStringLiteral("drive/cloud_carica_parte"), caricamento, indice, parte, std::nullopt, dimensione);
        inviati += parte.size();
        if (avanzamento)
            avanzamento(inviati, dimensione);
    }
    sorgente.close();
    Json fine = Json::object();
    fine["caricamento"] = ss(caricamento);
    (void)co_await chiama(QStringLiteral("drive/cloud_carica_fine"), fine, tempiTrasferimento.fineCloud);
}

} // namespace om
