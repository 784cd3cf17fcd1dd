#include "finderlink/mappa_cloud.h"

#include "finderlink/configurazione.h"
#include "finderlink/identificatori.h"
#include "finderlink/json.h"
#include "finderlink/orologio.h"

#include "piattaforma/file_provider/contenitore.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace om {

namespace {

constexpr double unGiorno = 86400.0;

QString luogo(qint64 cloud, const QString &percorso) { return QString::number(cloud) + QLatin1Char('|') + percorso; }

QByteArray leggiTutto(const QByteArray &percorso)
{
    const int fd = ::open(percorso.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QByteArray r;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                r.clear();
            break;
        }
        r.append(buffer, n);
    }
    ::close(fd);
    return r;
}

bool scriviTutto(int fd, const std::string &testo)
{
    size_t fatto = 0;
    while (fatto < testo.size()) {
        const ssize_t n = ::write(fd, testo.data() + fatto, testo.size() - fatto);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        fatto += static_cast<size_t>(n);
    }
    return true;
}

// The whole text in place of `file`: a private sibling written first, then one rename, so that a
// reader (or a crash) meets either the old map or the new one.
void sostituisci(const QString &file, const std::string &testo)
{
    const QByteArray finale = QFile::encodeName(file);
    const QByteArray provvisorio = finale + ".tmp";
    ::unlink(provvisorio.constData());
    const int fd = ::open(provvisorio.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const bool scritto = scriviTutto(fd, testo);
    if (::close(fd) != 0 || !scritto || std::rename(provvisorio.constData(), finale.constData()) != 0)
        ::unlink(provvisorio.constData());
}

// The map's own file is read with the plain (sorted) form of the JSON library: member order does
// not matter here, and the ordered form looks every member up one by one, so that a map of many
// items would take the square of its size to read.
using JsonMappa = nlohmann::json;

JsonMappa analizza(const QByteArray &testo)
{
    // The same limit on nesting as every JSON text the extension reads.
    if (troppoAnnidato(testo))
        return JsonMappa(JsonMappa::value_t::discarded);
    try {
        return JsonMappa::parse(testo.constData(), testo.constData() + testo.size());
    } catch (...) {
        return JsonMappa(JsonMappa::value_t::discarded);
    }
}

QString testo(const JsonMappa &v) { return QString::fromStdString(v.get<std::string>()); }

// A JSON string, escaped as the library escapes it.
void aggiungiTesto(std::string &t, const QString &s)
{
    t += Json(s.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

MappaCloud &MappaCloud::comune()
{
    static MappaCloud mappa([]() -> std::optional<QString> {
        const auto cartella = fp::contenitoreGruppo(gruppoCondiviso());
        if (!cartella)
            return std::nullopt;
        return *cartella + QLatin1Char('/') + nomeFile();
    }());
    return mappa;
}

MappaCloud::MappaCloud(std::optional<QString> file) : _file(std::move(file)) { leggi(); }

// Each member counts only in its exact shape; a member of another shape is empty on its own, and
// a file that is missing, unreadable or no JSON object gives an empty map.
void MappaCloud::leggi()
{
    if (!_file)
        return;
    const JsonMappa radice = analizza(leggiTutto(QFile::encodeName(*_file)));
    if (!radice.is_object())
        return;
    if (const auto it = radice.find("percorsi"); it != radice.end() && it->is_object()
        && std::all_of(it->begin(), it->end(), [](const JsonMappa &v) { return v.is_string(); })) {
        for (const auto &[id, posto] : it->items())
            _percorsi.insert(QString::fromStdString(id), testo(posto));
    }
    if (const auto it = radice.find("figli"); it != radice.end() && it->is_object()
        && std::all_of(it->begin(), it->end(), [](const JsonMappa &v) {
               return v.is_array() && std::all_of(v.begin(), v.end(), [](const JsonMappa &x) { return x.is_string(); });
           })) {
        for (const auto &[id, lista] : it->items()) {
            QStringList figli;
            for (const auto &x : lista)
                figli.append(testo(x));
            _figli[QString::fromStdString(id)] = figli;
        }
    }
    if (const auto it = radice.find("osservate"); it != radice.end() && it->is_object()
        && std::all_of(it->begin(), it->end(), [](const JsonMappa &v) { return v.is_number(); })) {
        for (const auto &[id, quando] : it->items())
            _osservate[QString::fromStdString(id)] = quando.get<double>();
    }
    for (auto it = _percorsi.cbegin(); it != _percorsi.cend(); ++it)
        _indice.insert(it.value(), it.key());
    if (const auto it = _figli.find(idCondivisi()); it != _figli.end())
        _condivisi = QSet<QString>(it->second.cbegin(), it->second.cend());
}

// Called with the lock held, once per operation that changed the map. The text is written as it
// goes, member after member: building it as a JSON value first would cost the square of the
// map's size. A map that cannot be written stays as it is in memory; the next write that
// succeeds carries the change.
void MappaCloud::salva()
{
    if (!_file)
        return;
    std::string t;
    t.reserve(static_cast<size_t>(_percorsi.size()) * 96 + 64);
    t += R"({"percorsi":{)";
    bool primo = true;
    for (auto it = _percorsi.cbegin(); it != _percorsi.cend(); ++it) {
        if (!std::exchange(primo, false))
            t += ',';
        aggiungiTesto(t, it.key());
        t += ':';
        aggiungiTesto(t, it.value());
    }
    t += R"(},"figli":{)";
    primo = true;
    for (const auto &[id, lista] : _figli) {
        if (!std::exchange(primo, false))
            t += ',';
        aggiungiTesto(t, id);
        t += ":[";
        for (qsizetype k = 0; k < lista.size(); ++k) {
            if (k > 0)
                t += ',';
            aggiungiTesto(t, lista[k]);
        }
        t += ']';
    }
    t += R"(},"osservate":{)";
    primo = true;
    for (const auto &[id, quando] : _osservate) {
        if (!std::exchange(primo, false))
            t += ',';
        aggiungiTesto(t, id);
        t += ':';
        t += Json(quando).dump();
    }
    t += "}}";
    sostituisci(*_file, t);
}

QString MappaCloud::identSenzaBlocco(qint64 cloud, const QString &percorso, bool &nuovo)
{
    if (percorso.isEmpty())
        return idCloud(cloud);
    const QString posto = luogo(cloud, percorso);
    if (const auto it = _indice.constFind(posto); it != _indice.cend())
        return it.value();
    const QString id = QStringLiteral("k-") + QString::number(cloud) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    _percorsi.insert(id, posto);
    _indice.insert(posto, id);
    nuovo = true;
    return id;
}

QString MappaCloud::ident(qint64 cloud, const QString &percorso)
{
    if (percorso.isEmpty())
        return idCloud(cloud);
    std::lock_guard blocco(_blocco);
    bool nuovo = false;
    const QString id = identSenzaBlocco(cloud, percorso, nuovo);
    if (nuovo)
        salva();
    return id;
}

QStringList MappaCloud::identi(qint64 cloud, const QStringList &percorsi)
{
    std::lock_guard blocco(_blocco);
    bool nuovo = false;
    QStringList r;
    r.reserve(percorsi.size());
    for (const auto &p : percorsi)
        r.append(identSenzaBlocco(cloud, p, nuovo));
    if (nuovo)
        salva();
    return r;
}

std::optional<PosizioneCloud> MappaCloud::posizioneSenzaBlocco(const QString &id) const
{
    if (id.startsWith(QLatin1String("c-"))) {
        if (const auto c = numeroDopo(id, QLatin1StringView("c-")))
            return PosizioneCloud{*c, QString()};
        return std::nullopt;
    }
    if (!id.startsWith(QLatin1String("k-")))
        return std::nullopt;
    const auto it = _percorsi.constFind(id);
    if (it == _percorsi.cend())
        return std::nullopt;
    const QString &posto = it.value();
    const qsizetype barra = posto.indexOf(QLatin1Char('|'));
    if (barra < 0)
        return std::nullopt;
    const auto cloud = interoDecimale(QStringView(posto).left(barra));
    if (!cloud)
        return std::nullopt;
    return PosizioneCloud{*cloud, posto.mid(barra + 1)};
}

// The identifier of the folder that holds a stored place; empty when the map does not know it.
QString MappaCloud::contenitoreDi(const QString &posto) const
{
    const qsizetype barra = posto.indexOf(QLatin1Char('|'));
    if (barra < 0)
        return {};
    const QString genitore = genitorePercorso(posto.mid(barra + 1));
    if (genitore.isEmpty())
        return QStringLiteral("c-") + posto.left(barra);
    return _indice.value(posto.left(barra + 1) + genitore);
}

std::optional<PosizioneCloud> MappaCloud::posizione(const QString &id)
{
    // A cloud's root is told by its identifier alone.
    if (!id.startsWith(QLatin1String("k-")))
        return posizioneSenzaBlocco(id);
    std::lock_guard blocco(_blocco);
    return posizioneSenzaBlocco(id);
}

void MappaCloud::sposta(qint64 cloud, const QString &da, const QString &a)
{
    const QString prefisso = QString::number(cloud) + QLatin1Char('|');
    std::lock_guard blocco(_blocco);
    // The item itself leaves its folder's last listing for the new folder's: else listing the
    // old folder again would report it gone, while it lives on in the new one.
    const QString mosso = _indice.value(prefisso + da);
    const QString lasciato = contenitoreDi(prefisso + da);
    const auto prima = _percorsi;
    for (auto it = prima.cbegin(); it != prima.cend(); ++it) {
        if (!it.value().startsWith(prefisso))
            continue;
        const QString resto = it.value().mid(prefisso.size());
        // A sibling whose name merely begins the same way (Documenti2 beside Documenti) stays.
        if (resto != da && !resto.startsWith(da + QLatin1Char('/')))
            continue;
        const QString nuovo = prefisso + a + resto.mid(da.size());
        _indice.remove(it.value());
        _percorsi.insert(it.key(), nuovo);
        _indice.insert(nuovo, it.key());
    }
    if (!mosso.isEmpty())
        _mossoAl.insert(mosso, ++_mosse);
    if (const QString raggiunto = contenitoreDi(prefisso + a); !mosso.isEmpty() && raggiunto != lasciato) {
        if (const auto it = _figli.find(lasciato); it != _figli.end())
            it->second.removeAll(mosso);
        if (const auto it = _figli.find(raggiunto); it != _figli.end() && !it->second.contains(mosso))
            it->second.append(mosso);
    }
    salva();
}

void MappaCloud::togli(qint64 cloud, const QString &percorso)
{
    const QString posto = luogo(cloud, percorso);
    std::lock_guard blocco(_blocco);
    const auto prima = _percorsi;
    for (auto it = prima.cbegin(); it != prima.cend(); ++it) {
        if (it.value() != posto && !it.value().startsWith(posto + QLatin1Char('/')))
            continue;
        _percorsi.remove(it.key());
        _indice.remove(it.value());
        _figli.erase(it.key());
        _osservate.erase(it.key());
    }
    salva();
}

// Called with the lock held.
QStringList MappaCloud::registraElenco(const QString &contenitore, QStringList figli, quint64 dal)
{
    const QSet<QString> presenti(figli.cbegin(), figli.cend());
    QStringList spariti;
    if (const auto it = _figli.find(contenitore); it != _figli.end()) {
        for (const auto &id : it->second) {
            if (presenti.contains(id))
                continue;
            // Moved away since that listing: it lives on where the map places it now.
            if (const auto posto = _percorsi.constFind(id); posto != _percorsi.cend() && contenitoreDi(posto.value()) != contenitore)
                continue;
            // Moved in after the listing was asked for: the answer could not show it yet.
            if (_mossoAl.value(id, 0) > dal) {
                figli.append(id);
                continue;
            }
            spariti.append(id);
        }
    }
    _figli[contenitore] = std::move(figli);
    _osservate[contenitore] = adessoSecondi();
    dimentica(spariti);
    return spariti;
}

// Called with the lock held. Drops the items (a cloud's root: the whole cloud) and everything
// below them, with their listings. One pass over the map whatever their number: each stored
// place is looked for, and each of the folders above it.
void MappaCloud::dimentica(const QStringList &ids)
{
    QSet<QString> luoghi;
    QSet<qint64> nuvole;
    QSet<QString> tolti(ids.cbegin(), ids.cend());
    for (const auto &id : ids) {
        if (const auto c = numeroDopo(id, QLatin1StringView("c-")))
            nuvole.insert(*c);
        else if (const auto it = _percorsi.constFind(id); it != _percorsi.cend())
            luoghi.insert(it.value());
    }
    if (!luoghi.isEmpty() || !nuvole.isEmpty()) {
        for (auto it = _percorsi.begin(); it != _percorsi.end();) {
            const QString posto = it.value();
            const qsizetype barra = posto.indexOf(QLatin1Char('|'));
            bool via = false;
            if (barra >= 0 && !nuvole.isEmpty()) {
                const auto c = interoDecimale(QStringView(posto).left(barra));
                via = c && nuvole.contains(*c);
            }
            for (QString p = posto; !via && !luoghi.isEmpty();) {
                if (luoghi.contains(p)) {
                    via = true;
                    break;
                }
                const qsizetype barraCartella = p.lastIndexOf(QLatin1Char('/'));
                if (barraCartella <= barra)
                    break;
                p.truncate(barraCartella);
            }
            if (!via) {
                ++it;
                continue;
            }
            tolti.insert(it.key());
            _indice.remove(posto);
            it = _percorsi.erase(it);
        }
    }
    for (const auto &id : std::as_const(tolti)) {
        _figli.erase(id);
        _osservate.erase(id);
        _mossoAl.remove(id);
    }
}

QStringList MappaCloud::elencato(const QString &contenitore, const fp::Elementi &elementi)
{
    QStringList nuovi;
    nuovi.reserve(elementi.size());
    for (const auto &e : elementi)
        nuovi.append(e->identificatore());
    std::lock_guard blocco(_blocco);
    QStringList spariti = registraElenco(contenitore, std::move(nuovi), std::numeric_limits<quint64>::max());
    salva();
    return spariti;
}

MappaCloud::Elencazione MappaCloud::elencatoCloud(const QString &contenitore, qint64 cloud, const QStringList &percorsi, quint64 dal)
{
    std::lock_guard blocco(_blocco);
    Elencazione r;
    r.figli.reserve(percorsi.size());
    bool nuovo = false;
    for (const auto &p : percorsi)
        r.figli.append(identSenzaBlocco(cloud, p, nuovo));
    r.spariti = registraElenco(contenitore, r.figli, dal);
    salva();
    return r;
}

quint64 MappaCloud::mosse()
{
    std::lock_guard blocco(_blocco);
    return _mosse;
}

QStringList MappaCloud::daControllare(int n)
{
    std::lock_guard blocco(_blocco);
    const double soglia = adessoSecondi() - unGiorno;
    std::vector<std::pair<double, QString>> recenti;
    for (const auto &[id, quando] : _osservate)
        if (quando > soglia)
            recenti.emplace_back(quando, id);
    std::stable_sort(recenti.begin(), recenti.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    QStringList r;
    for (const auto &[quando, id] : recenti) {
        if (r.size() >= n)
            break;
        r.append(id);
    }
    return r;
}

void MappaCloud::elencatiCondivisi(const QStringList &ids)
{
    std::lock_guard blocco(_blocco);
    QSet<QString> nuovi(ids.cbegin(), ids.cend());
    if (nuovi == _condivisi)
        return;
    _condivisi = std::move(nuovi);
    if (ids.isEmpty())
        _figli.erase(idCondivisi());
    else
        _figli[idCondivisi()] = ids;
    salva();
}

bool MappaCloud::traCondivisi(const QString &id)
{
    std::lock_guard blocco(_blocco);
    return _condivisi.contains(id);
}

QString genitorePercorso(const QString &percorso)
{
    const qsizetype barra = percorso.lastIndexOf(QLatin1Char('/'));
    return barra < 0 ? QString() : percorso.left(barra);
}

} // namespace om
