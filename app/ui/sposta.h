#pragma once

// The move dialog: the user browses the folders of one space at a time (staff may switch
// spaces) and picks where an item goes. Only folders the user may change can be opened, the item
// itself is never listed (so nothing inside it can be chosen), and the dialog moves nothing: it
// gives the chosen place to the action that asked.

#include "app/modelli.h"
#include "app/stato.h"
#include "app/ui/dialoghi.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QComboBox;
class QListWidget;
class QStackedLayout;
class QWidget;

namespace om {

class EtichettaOm;
class FlussoLayout;
class PulsanteOm;

// ---- decisions ---------------------------------------------------------------------------------

// The folder a path shows: its last step, none at the root of a space.
std::optional<qint64> cartellaDelPercorso(const QList<Briciola> &percorso);

// Whether "Sposta qui" is offered: not where the item already is (its parent folder, or the root
// of its own space for an item at that root).
bool spostaQuiAttivo(const Nodo &nodo, std::optional<qint64> cliente, std::optional<qint64> qui);

// The place "Sposta qui" gives: a folder, or the root of the space browsed.
Destinazione destinazioneScelta(std::optional<qint64> cliente, std::optional<qint64> qui);

// The name of the space browsed, for the first step of the path: staff name the space by its
// client id, a client its own; "Spazio" when the account lists no such space.
QString nomeSpazioSposta(const QList<Spazio> &spazi, const std::optional<Utente> &utente,
                         std::optional<qint64> cliente);

// The folders of a listing that the dialog shows, in the order received: the item being moved
// is left out.
QList<Nodo> cartelleSposta(const QList<Nodo> &elementi, qint64 escluso);

// ---- the dialog --------------------------------------------------------------------------------

class DialogoSposta : public DialogoOm
{
    Q_OBJECT
public:
    DialogoSposta(QWidget *contesto, StatoApp &app, const Nodo &nodo);
    ~DialogoSposta() override;

    // ---- state ----
    std::optional<qint64> cliente() const { return _cliente; }
    const QList<Briciola> &percorso() const { return _percorso; }
    const QList<Nodo> &cartelle() const { return _cartelle; }
    bool caricamento() const { return _caricamento; }
    const std::optional<QString> &errore() const { return _errore; }
    bool puoSpostareQui() const;
    // The place chosen with "Sposta qui", none until then.
    const std::optional<Destinazione> &scelta() const { return _scelta; }

    // ---- changes of place, as the controls make them ----
    // Opens a folder of the list (one the user may change).
    void entra(const Nodo &cartella);
    // Goes back to a step of the path: -1 is the root of the space.
    void tornaA(int passo);
    // Staff: browses the root of another space.
    void scegliSpazio(std::optional<qint64> cliente);
    void spostaQui();

signals:
    // The state shown changed (a load started or ended, the place changed).
    void statoCambiato();

private:
    static QCoro::Task<> carica(QPointer<DialogoSposta> dialogo, StatoApp *app, quint64 numero,
                                std::optional<qint64> cartella, std::optional<qint64> cliente);
    void _carica();
    void _mostra();
    void _mostraPercorso();

    StatoApp &_app;
    Nodo _nodo;
    std::optional<qint64> _cliente;
    QList<Briciola> _percorso;
    QList<Nodo> _cartelle;
    bool _caricamento = true;
    std::optional<QString> _errore;
    std::optional<Destinazione> _scelta;
    quint64 _numero = 0; // of the load in force: the answers of earlier ones are dropped

    QComboBox *_spazi = nullptr;
    QWidget *_passi = nullptr;
    FlussoLayout *_flussoPassi = nullptr;
    QStackedLayout *_pile = nullptr;
    QListWidget *_elenco = nullptr;
    EtichettaOm *_messaggio = nullptr;
    QWidget *_attesa = nullptr;
    PulsanteOm *_qui = nullptr;
};

// Opens the move dialog for `nodo` and gives the place chosen, none when it was closed without a
// choice.
QCoro::Task<std::optional<Destinazione>> scegliDestinazione(QWidget *contesto, StatoApp &app, Nodo nodo);

} // namespace om
