// The audio and video view: Qt Multimedia's player on the file, playing as soon as it is ready,
// with a play/pause button, the position, a slider and the duration.

#include "app/ui/lettore.h"
#include "app/ui/lettore_viste.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace om {

// Must run before the first multimedia object is created, since the variable is read when the
// backend is loaded; the LettoreMedia constructor calls it ahead of its QMediaPlayer. A value
// already in the environment wins, and calling it again changes nothing.
void preparaMultimedia()
{
    // Qt 6.4 picks GStreamer first, which fails here without its plug-in packages; FFmpeg plays
    // everything the viewer offers.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

namespace {

// The square of the audio view: a diagonal blue gradient with a white symbol.
class Copertina : public QWidget
{
public:
    Copertina() { setFixedSize(200, 200); }
    // Called at each position update of the player, so an unchanged symbol returns early instead
    // of repainting the cover many times during playback.
    void setSimbolo(const QString &s)
    {
        if (s == _simbolo)
            return;
        _simbolo = s;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(QPointF(0, 0), QPointF(width(), height()));
        g.setColorAt(0, marca::gradienteInizio);
        g.setColorAt(1, marca::gradienteFine);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()), 28, 28);
        p.fillPath(forma, g);
        const int lato = 88;
        p.drawPixmap((width() - lato) / 2, (height() - lato) / 2,
                     immagineAsset(_simbolo, QSize(lato, lato), devicePixelRatioF(), QColor(Qt::white)));
    }

private:
    QString _simbolo = QStringLiteral("assets/simboli/nota.svg");
};

// The translucent strip under the controls of a video.
class Striscia : public QWidget
{
public:
    bool velata = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!velata)
            return;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 140));
    }
};

QLabel *etichettaTempo()
{
    auto *l = new QLabel;
    // Digits of equal width, so the times do not jitter while they run.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: white;"));
    return l;
}

} // namespace

// Builds a stack with a waiting page and the body with the controls, then wires the player to
// them. The source is set last, so the handlers are in place before the first status arrives. From
// then on _pronto records that playback was started and _errore that the failure panel was shown.
LettoreMedia::LettoreMedia(QString file, bool video, std::optional<Nodo> nodo, std::function<void()> alTocco,
                           QWidget *parent)
    : QWidget(parent)
    , _video(video)
    , _nodo(std::move(nodo))
    , _alTocco(std::move(alTocco))
{
    setObjectName(QStringLiteral("lettoreMedia"));
    preparaMultimedia();
    _pila = new QStackedLayout(this);

    auto *attesa = new QWidget;
    auto *va = new QVBoxLayout(attesa);
    _attesa = new Attesa(true);
    va->addWidget(_attesa, 0, Qt::AlignCenter);
    _pila->addWidget(attesa);

    _corpo = new QWidget;
    auto *v = new QVBoxLayout(_corpo);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    if (_video) {
        _schermo = new QVideoWidget;
        _schermo->setObjectName(QStringLiteral("schermo"));
        _schermo->setAspectRatioMode(Qt::KeepAspectRatio);
        // Clicks on the picture go to the video widget, not to this one, so they are picked up in
        // eventFilter().
        _schermo->installEventFilter(this);
        v->addWidget(_schermo, 1);
    } else {
        v->addStretch(1);
        auto *copertina = new Copertina;
        _copertina = copertina;
        v->addWidget(copertina, 0, Qt::AlignHCenter);
        v->addSpacing(18);
        auto *nome = new EtichettaLettore(_nodo ? _nodo->nome : QString(), Ruolo::testo, fontOm(17, 700));
        nome->setObjectName(QStringLiteral("nomeMedia"));
        nome->setChiaro(true);
        nome->setAlignment(Qt::AlignHCenter);
        nome->setWordWrap(true);
        v->addWidget(nome);
        v->addStretch(1);
    }
    auto *striscia = new Striscia;
    striscia->velata = _video;
    _comandi = striscia;
    _comandi->setObjectName(QStringLiteral("comandiMedia"));
    auto *h = new QHBoxLayout(_comandi);
    // Clear of the window's edges.
    h->setContentsMargins(16, 10, 16, 18);
    h->setSpacing(10);
    _gioca = new PulsanteLettore(QStringLiteral("assets/simboli/play.svg"), QStringLiteral("Riproduci"));
    _gioca->setObjectName(QStringLiteral("gioca"));
    _gioca->setChiaro(true);
    h->addWidget(_gioca);
    _posizione = etichettaTempo();
    _posizione->setObjectName(QStringLiteral("posizione"));
    h->addWidget(_posizione);
    _cursore = new QSlider(Qt::Horizontal);
    _cursore->setObjectName(QStringLiteral("cursore"));
    // A range of one unit until the duration is known; _aggiorna() also keeps the maximum at 1 or
    // more.
    _cursore->setRange(0, 1);
    h->addWidget(_cursore, 1);
    _durata = etichettaTempo();
    _durata->setObjectName(QStringLiteral("durata"));
    h->addWidget(_durata);
    v->addWidget(_comandi);
    _pila->addWidget(_corpo);

    _c = new QMediaPlayer(this);
    // Qt 6.4's FFmpeg backend crashes when it plays sound with no output device; without one the
    // file still opens and a video still shows, silently.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        _uscita = new QAudioOutput(QMediaDevices::defaultAudioOutput(), this);
        _c->setAudioOutput(_uscita);
    }
    if (_schermo)
        _c->setVideoOutput(_schermo);
    connect(_gioca, &QAbstractButton::clicked, this, [this] {
        if (_c->playbackState() == QMediaPlayer::PlayingState)
            _c->pause();
        else
            _c->play();
    });
    // sliderMoved comes from the user's dragging and not from setValue(), so the updates made by
    // _aggiorna() do not turn into seeks.
    connect(_cursore, &QSlider::sliderMoved, this, [this](int ms) { _c->setPosition(ms); });
    connect(_c, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (_errore)
            return;
        if (s == QMediaPlayer::InvalidMedia) {
            _fallito();
            return;
        }
        // Either status may be the first to arrive. _pronto makes the automatic start happen once:
        // a later BufferedMedia must not resume a file that the user has paused.
        if (!_pronto && (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia)) {
            _pronto = true;
            _pila->setCurrentWidget(_corpo);
            _c->play();
        }
        _aggiorna();
    });
    connect(_c, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error e) {
        // One bad file can be reported both here and as InvalidMedia; _errore lets the first
        // report build the panel and the second pass.
        if (e != QMediaPlayer::NoError && !_errore)
            _fallito();
    });
    connect(_c, &QMediaPlayer::positionChanged, this, &LettoreMedia::_aggiorna);
    connect(_c, &QMediaPlayer::durationChanged, this, &LettoreMedia::_aggiorna);
    connect(_c, &QMediaPlayer::playbackStateChanged, this, &LettoreMedia::_aggiorna);
    _aggiorna();
    _c->setSource(QUrl::fromLocalFile(file));
}

LettoreMedia::~LettoreMedia()
{
    // The player goes with the view, silent first.
    if (_c) {
        _c->stop();
        // The cast chooses among the overloads that accept a null pointer. The video widget is a
        // child destroyed later, by the base class, so the player lets go of it here.
        _c->setVideoOutput(static_cast<QObject *>(nullptr));
    }
}

QString LettoreMedia::testoPosizione() const { return _posizione->text(); }

QString LettoreMedia::testoDurata() const { return _durata->text(); }

// Brings the controls in line with the player and is the common slot for position, duration and
// state changes. It keeps no values of its own, so it may be called at any moment, even before a
// source is set, when both times read zero.
void LettoreMedia::_aggiorna()
{
    const qint64 durata = std::max<qint64>(0, _c->duration());
    // Before the duration is known it counts as 0, which holds the position at 0 as well, so the
    // text cannot show a position beyond the end.
    const qint64 posizione = std::clamp<qint64>(_c->position(), 0, durata);
    _cursore->setMaximum(int(std::max<qint64>(durata, 1)));
    // While the user holds the handle, the player's progress must not pull it away; the position
    // text still follows the player.
    if (!_cursore->isSliderDown())
        _cursore->setValue(int(posizione));
    _posizione->setText(testoTempo(posizione));
    _durata->setText(testoTempo(durata));
    const bool suona = _c->playbackState() == QMediaPlayer::PlayingState;
    _gioca->setSimbolo(suona ? QStringLiteral("assets/simboli/pausa.svg") : QStringLiteral("assets/simboli/play.svg"));
    _gioca->setToolTip(suona ? QStringLiteral("Pausa") : QStringLiteral("Riproduci"));
    if (auto *c = static_cast<Copertina *>(_copertina))
        c->setSimbolo(suona ? QStringLiteral("assets/simboli/equalizzatore.svg") : QStringLiteral("assets/simboli/nota.svg"));
    emit cambiato();
}

// Replaces the view with a panel that explains the failure. The body stays in the stack, hidden,
// because the player's signals remain connected and _aggiorna() still writes to its labels.
void LettoreMedia::_fallito()
{
    // Set before stop(), whose status change can come straight back to the handler in the
    // constructor; that handler returns at once when it finds the flag.
    _errore = true;
    _c->stop();
    auto *pannello = messaggioLettore(QStringLiteral("assets/simboli/videocamera_barrata.svg"),
                                      QStringLiteral("Non riesco a riprodurlo"),
                                      QStringLiteral("Il formato non è supportato da questo dispositivo: usa «Apri con»."),
                                      {.chiaro = true});
    _pila->addWidget(pannello);
    _pila->setCurrentWidget(pannello);
    emit cambiato();
}

bool LettoreMedia::eventFilter(QObject *oggetto, QEvent *evento)
{
    if (oggetto == _schermo && evento->type() == QEvent::MouseButtonRelease && _alTocco) {
        _alTocco();
        // Consumes the release. Passed on, it could reach mouseReleaseEvent() of this widget and
        // toggle the bars a second time.
        return true;
    }
    return QWidget::eventFilter(oggetto, evento);
}

// Covers the area of a video view outside the picture itself. In an audio view a tap does nothing.
void LettoreMedia::mouseReleaseEvent(QMouseEvent *e)
{
    if (_video && _alTocco && e->button() == Qt::LeftButton)
        _alTocco();
}

} // namespace om
