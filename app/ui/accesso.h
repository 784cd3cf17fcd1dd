#pragma once

// The sign-in screen. One form for every kind of account: the Sodalis portal is asked first (it
// signs in the staff too), and when it refuses the credentials the service's own client sign-in is
// tried. Either may ask for a second step with a code. A finished sign-in goes to the application
// state, after which the root view shows the home screen.

#include "app/errori.h"

#include <QCoroTask>

#include <QString>
#include <QUrl>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QAction;
class QLineEdit;
class QHBoxLayout;

namespace om {

class EtichettaOm;
class PulsanteOm;
class StatoApp;

// ---- decisions ---------------------------------------------------------------------------------

enum class PassoAccesso { primo, codicePortale, codiceCliente };

// What the screen knows besides the text typed in its fields.
struct StatoAccesso {
    bool passwordVisibile = false;
    bool occupato = false;
    std::optional<QString> sfidaPortale;      // the portal asked for its code step
    std::optional<QString> sfidaCliente;      // the client sign-in sent a code by e-mail
    std::optional<QString> emailCliente;      // the e-mail (trimmed) the client challenge is for
    std::optional<QString> indirizzoAvvisato; // where the service says it sent the code
    std::optional<QString> errore;

    PassoAccesso passo() const;
};

struct TestiAccesso {
    QString titolo;
    QString sottotitolo;
    QString pulsante;
};
TestiAccesso testiAccesso(const StatoAccesso &stato);

// The ASCII digits of a text, in order.
QString cifreCodice(const QString &testo);

// Whether a portal failure with this status means "not an account of the portal" (then the client
// sign-in is tried) rather than a failure to report.
bool rifiutoDelPortale(int stato);

// The failure to show when the client sign-in failed after the portal refused: a refusal becomes
// the wrong-credentials sentence (or the portal's own sentence when the portal answered 429), while
// a 429, a failure without an answer, a server fault and any other kind of failure keep their own.
std::exception_ptr erroreAccessoCliente(std::exception_ptr guastoCliente, const ErroreApi &rifiutoPortale);

// The window width from which the screen shows two columns.
inline constexpr int larghezzaDueColonne = 860;

// Opens an address in the default browser; false when no browser could be started. Tests
// replace it to see the address; returns the previous opener.
using ApriIndirizzo = std::function<bool(const QUrl &)>;
ApriIndirizzo impostaApriIndirizzo(ApriIndirizzo nuovo);

// The address of the password recovery page.
QUrl indirizzoRecuperoPassword();

// What the message bar says when the recovery page could not be opened.
QString testoRecuperoNonAperto(const QUrl &indirizzo);

// The field that takes the keyboard when the screen shows and after a failed attempt: the code in
// a code step, else the e-mail while it is empty, else the password.
enum class CampoAccesso { email, password, codice };
CampoAccesso campoDaCorreggere(PassoAccesso passo, const QString &email);

// ---- the screen --------------------------------------------------------------------------------

class SchermataAccesso : public QWidget
{
    Q_OBJECT
public:
    explicit SchermataAccesso(StatoApp &app, QWidget *parent = nullptr);
    ~SchermataAccesso() override;

    const StatoAccesso &stato() const { return _stato; }
    bool dueColonne() const { return _dueColonne; }

protected:
    void resizeEvent(QResizeEvent *evento) override;
    void paintEvent(QPaintEvent *evento) override;
    void changeEvent(QEvent *evento) override;
    void showEvent(QShowEvent *evento) override;

private:
    QCoro::Task<> _accedi();
    void _avviaAccesso();
    void _tornaIndietro();
    void _altroCodice();
    void _codiceCambiato(const QString &testo);
    void _azzera();
    void _passwordDimenticata();
    QLineEdit *_campo(CampoAccesso quale) const;
    void _fuocoAlCampo(bool sempre = false);

    QWidget *_costruisciModulo();
    QWidget *_costruisciPannelloLargo();
    QWidget *_costruisciStretto();
    QWidget *_etichettaCampo(const QString &testo);

    void _aggiorna();
    void _aggiornaIcone();
    void _scegliDisposizione();

    StatoApp &_app;
    StatoAccesso _stato;
    std::optional<PassoAccesso> _passoMostrato;
    bool _dueColonne = false;
    // Counts the returns to the first step: an attempt that ends after the user went back shows
    // no failure on a step it was not made from.
    quint64 _ritorni = 0;

    QWidget *_paginaLarga = nullptr;
    QWidget *_paginaStretta = nullptr;
    QHBoxLayout *_postoLargo = nullptr;   // where the form sits in each layout
    QHBoxLayout *_postoStretto = nullptr;

    QWidget *_modulo = nullptr;
    EtichettaOm *_titolo = nullptr;
    EtichettaOm *_sottotitolo = nullptr;
    QWidget *_campiPrimo = nullptr;
    QWidget *_campiCodice = nullptr;
    QLineEdit *_email = nullptr;
    QLineEdit *_password = nullptr;
    QLineEdit *_codice = nullptr;
    QAction *_iconaEmail = nullptr;
    QAction *_iconaPassword = nullptr;
    QAction *_occhio = nullptr;
    QAction *_iconaCodice = nullptr;
    EtichettaOm *_errore = nullptr;
    PulsanteOm *_pulsante = nullptr;
    QWidget *_altro = nullptr;
    QWidget *_indietro = nullptr;
    QWidget *_dimenticata = nullptr;
};

} // namespace om
