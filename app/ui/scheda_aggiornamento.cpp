/*
 * Drives the card that offers a ready update and starts its installation. The state held by
 * Aggiornamento is the one source: each cambiato signal makes the card recompute its texts and
 * visibility from it, and the card keeps no copy. A press goes through riavviaEAggiorna, which
 * asks motivoRinvioAggiornamento first and calls installa only when nothing is pending.
 */
#include "app/ui/scheda_aggiornamento.h"

#include "app/aggiornamento.h"
#include "app/app_ombrivex.h"
#include "app/asincrono.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QVBoxLayout>

namespace om {

TestiSchedaAggiornamento testiSchedaAggiornamento(const Aggiornamento &agg)
{
    TestiSchedaAggiornamento t;
    const bool pronto = agg.stato == QLatin1String("pronto");
    // The card stays up during "installo" with its button disabled, so a second press cannot start
    // another installation; in other states it is hidden.
    t.visibile = pronto || agg.stato == QLatin1String("installo");
    t.titolo = QStringLiteral("Nuova versione ") + (agg.info ? agg.info->versione : QString());
    t.pulsante = pronto ? QStringLiteral("Riavvia e aggiorna") : QStringLiteral("Riavvio…");
    t.attivo = pronto;
    return t;
}

std::optional<QString> motivoRinvioAggiornamento(const StatoApp &app)
{
    if (app.lavoroInSospeso() || ModificaInApp::inSospeso())
        return QStringLiteral("Prima di aggiornare aspetto che finiscano i trasferimenti e le modifiche in sospeso: "
                              "riprova tra poco.");
    return std::nullopt;
}

QCoro::Task<> riavviaEAggiorna(QWidget *contesto, StatoApp &app, Aggiornamento &agg)
{
    // Checked at the press, not when the card appears, since a transfer may have begun in between.
    if (const auto motivo = motivoRinvioAggiornamento(app)) {
        avviso(contesto, *motivo, {.errore = true});
        co_return;
    }
    co_await agg.installa();
}

SchedaAggiornamento::SchedaAggiornamento(StatoApp &app, Aggiornamento &agg, QWidget *parent)
    : Riquadro(Ruolo::selezione, std::nullopt, 14, parent)
    , _app(app)
    , _agg(agg)
{
    setObjectName(QStringLiteral("schedaAggiornamento"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(6);
    _titolo = new EtichettaOm(QString(), Ruolo::accentoTesto, fontOm(13.5, 700));
    v->addWidget(_titolo);
    auto *riga = new EtichettaOm(QStringLiteral("Pronta da installare: Drive si riapre da sola."), Ruolo::testo2, fontOm(12.5));
    riga->setWordWrap(true);
    v->addWidget(riga);
    v->addSpacing(4);
    _pulsante = new PulsanteOm(QStringLiteral("Riavvia e aggiorna"), QStringLiteral("prim"));
    _pulsante->setObjectName(QStringLiteral("riavviaEAggiorna"));
    _pulsante->setIcona(QStringLiteral("assets/simboli/aggiorna.svg"));
    _pulsante->setLargo(true);
    _pulsante->setAzione([this] { om::avvia(riavviaEAggiorna(this, _app, _agg)); });
    v->addWidget(_pulsante);
    connect(&agg, &Aggiornamento::cambiato, this, &SchedaAggiornamento::aggiorna);
    // The signal reports later changes only, so the state already in force is read once here,
    // after both widgets exist.
    aggiorna();
}

void SchedaAggiornamento::aggiorna()
{
    const TestiSchedaAggiornamento t = testiSchedaAggiornamento(_agg);
    _titolo->setText(t.titolo);
    _pulsante->setText(t.pulsante);
    _pulsante->setEnabled(t.attivo);
    setVisible(t.visibile);
    // The parent is switched too: a card set visible inside a hidden parent would not appear.
    if (parentWidget())
        parentWidget()->setVisible(t.visibile);
}

} // namespace om
