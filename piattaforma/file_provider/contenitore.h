#pragma once

// The app-group container: the one folder that the host and the Finder extension both reach. The
// host writes the extension's configuration into it; the extension keeps its own files there.
// On this platform it is a private folder (0700) under the user's data location, named by the
// group identifier.

#include <QString>

#include <optional>

namespace om::piattaforma::fp {

// The group identifier (team identifier, ".", application identifier): a build setting shared by
// the host and the extension.
QString gruppoCondiviso();

// The container of `gruppo`, created when missing. None when there is no data location, when the
// name is not one path component, or when the place holds something else than a folder of this
// user (a link, a file, another owner's folder). A folder of this user that others could read is
// made private again.
std::optional<QString> contenitoreGruppo(const QString &gruppo = gruppoCondiviso());

} // namespace om::piattaforma::fp
