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

QString testo(const Json &v) { return QString::fromStdString(v.get<std::string>()); }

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
    const Json radice = provaJson(leggiTutto(QFile::encodeName(*_file)));
    if (!radice.is_object())
        return;
    if (const auto it = radice.find("percorsi"); it != radice.end() && it->is_object()
        && std::all_of(it->begin(), it->end(), [](const Json &v) { return v.is_string(); })) {
        for (const auto &[id, posto] : it->items())
            _percorsi.insert(QString::fromStdString(id), testo(posto));
    }
    if (const auto it = radice.find("figli"); it != radice.end() && it->is_object()
        && std::all_of(it->begin(), it->end(), [](const Json &v) {
               return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json &x) { return x.is_string(); });
           })) {
        for (const auto &[id, lista] : it->items()) {
            QStringList figli;
            for (const auto &x : lista)
                figli.append(testo(x));
            _figli[QString::fromStdString(id)] = figli;
        }
    }
    if (const auto it = radice.find("osservate"); it != radice.end() && it->is_object()
        && std::all_of(it->begin(), it->end(), [](const Json &v) { return v.is_number(); })) {
        for (const auto &[id, quando] : it->items())
            _osservate[QString::fromStdString(id)] = quando.get<double>();
    }
    for (auto it = _percorsi.cbegin(); it != _percorsi.cend(); ++it)
        _indice.insert(it.value(), it.key());
}

// Called with the lock held. A map that cannot be encoded or written stays as it is in memory;
// the next write that succeeds carries the change.
void MappaCloud::salva()
{
    if (!_file)
        return;
    Json percorsi = Json::object();
    for (auto it = _percorsi.cbegin(); it != _percorsi.cend(); ++it)
        percorsi[it.key().toStdString()] = it.value().toStdString();
    Json figli = Json::object();
    for (const auto &[id, lista] : _figli) {
        Json a = Json::array();
        for (const auto &x : lista)
            a.push_back(x.toStdString());
        figli[id.toStdString()] = std::move(a);
    }
    Json osservate = Json::object();
    for (const auto &[id, quando] : _osservate)
        osservate[id.toStdString()] = quando;
    std::string testo;
    try {
        testo = Json{{"percorsi", std::move(percorsi)}, {"figli", std::move(figli)}, {"osservate", std::move(osservate)}}.dump();
    } catch (const Json::exception &) {
        return;
    }
    sostituisci(*_file, testo);
}

QString MappaCloud::ident(qint64 cloud, const QString &percorso)
{
    if (percorso.isEmpty())
        return idCloud(cloud);
    const QString posto = luogo(cloud, percorso);
    std::lock_guard blocco(_blocco);
    if (const auto it = _indice.constFind(posto); it != _indice.cend())
        return it.value();
    const QString id = QStringLiteral("k-") + QString::number(cloud) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    _percorsi.insert(id, posto);
    _indice.insert(posto, id);
    salva();
    return id;
}

std::optional<PosizioneCloud> MappaCloud::posizione(const QString &id)
{
    if (id.startsWith(QLatin1String("c-"))) {
        if (const auto c = numeroDopo(id, QLatin1StringView("c-")))
            return PosizioneCloud{*c, QString()};
        return std::nullopt;
    }
    if (!id.startsWith(QLatin1String("k-")))
        return std::nullopt;
    std::lock_guard blocco(_blocco);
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

void MappaCloud::sposta(qint64 cloud, const QString &da, const QString &a)
{
    const QString prefisso = QString::number(cloud) + QLatin1Char('|');
    std::lock_guard blocco(_blocco);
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

QStringList MappaCloud::elencato(const QString &contenitore, const fp::Elementi &elementi)
{
    QStringList nuovi;
    nuovi.reserve(elementi.size());
    for (const auto &e : elementi)
        nuovi.append(e->identificatore());
    const QSet<QString> presenti(nuovi.cbegin(), nuovi.cend());
    std::lock_guard blocco(_blocco);
    QStringList spariti;
    if (const auto it = _figli.find(contenitore); it != _figli.end()) {
        for (const auto &id : it->second)
            if (!presenti.contains(id))
                spariti.append(id);
    }
    _figli[contenitore] = std::move(nuovi);
    _osservate[contenitore] = adessoSecondi();
    salva();
    return spariti;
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

QString genitorePercorso(const QString &percorso)
{
    const qsizetype barra = percorso.lastIndexOf(QLatin1Char('/'));
    return barra < 0 ? QString() : percorso.left(barra);
}

} // namespace om
