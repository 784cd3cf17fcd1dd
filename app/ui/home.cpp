#include "app/ui/home.h"

#include "app/stato.h"
#include "app/tema.h"

#include <QLabel>
#include <QVBoxLayout>

namespace om {

SchermataHome::SchermataHome(StatoApp &app, QWidget *genitore) : QWidget(genitore), _app(app), _chi(new QLabel(this))
{
    setObjectName(QStringLiteral("home"));
    auto *l = new QVBoxLayout(this);
    _chi->setAlignment(Qt::AlignCenter);
    _chi->setFont(fontOm(18, 600));
    _chi->setWordWrap(true);
    l->addWidget(_chi);
    connect(&app, &StatoApp::cambiato, this, &SchermataHome::aggiorna);
    aggiorna();
}

void SchermataHome::aggiorna()
{
    if (!_app.utente) {
        _chi->clear();
        return;
    }
    _chi->setText(QStringLiteral("Hai effettuato l'accesso come %1 (%2).").arg(_app.utente->nome, _app.utente->email));
}

} // namespace om
