/*
 * Keeps the channel and the last token in one static state, so that they may arrive in either
 * order. A token that comes before the channel is only stored, and the application gets it by
 * asking; a later one is stored and also sent at once.
 */
#include "host/ponte_push.h"

#include "piattaforma/info_applicazione.h"
#include "piattaforma/push.h"

namespace om {

namespace {

struct Stato {
    std::optional<piattaforma::CanaleMetodi> canale;
    std::optional<QString> token;
};

Stato &stato()
{
    static Stato s;
    return s;
}

} // namespace

QString PontePush::nomeCanale()
{
    return piattaforma::infoApplicazione().identificatore + QStringLiteral("/push");
}

void PontePush::registra(piattaforma::Messaggero &m)
{
    piattaforma::CanaleMetodi canale(nomeCanale(), piattaforma::Lato::ospite, &m);
    canale.impostaGestore(&PontePush::gestisci);
    stato().canale = std::move(canale);
}

void PontePush::ricevuto(const QByteArray &token)
{
    const QString testo = esadecimale(token);
    // Stored before it is sent, so a request made in response already gets the new token.
    stato().token = testo;
    if (stato().canale)
        stato().canale->invoca(QStringLiteral("token"), testo);
}

std::optional<QString> PontePush::token()
{
    return stato().token;
}

bool PontePush::canaleCreato()
{
    return stato().canale.has_value();
}

QString PontePush::esadecimale(const QByteArray &byte)
{
    return QString::fromLatin1(byte.toHex());
}

void PontePush::azzera()
{
    stato() = Stato{};
}

void PontePush::gestisci(const piattaforma::Chiamata &chiamata, const piattaforma::Rispondi &rispondi)
{
    if (chiamata.metodo == QLatin1String("richiedi")) {
        auto servizio = piattaforma::notifichePush();
        // The closure holds its own copies of the service and the answer, since the permission may
        // be decided after this function has returned.
        servizio->richiediPermesso([servizio, rispondi](bool concesso) {
            // A refusal skips the registration but is still answered, with false.
            if (concesso)
                servizio->registra();
            rispondi.valore(concesso);
        });
    } else if (chiamata.metodo == QLatin1String("token")) {
        rispondi.valore(stato().token ? QVariant(*stato().token) : QVariant());
    } else {
        rispondi.nonImplementata();
    }
}

} // namespace om
