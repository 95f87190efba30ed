#pragma once
// Localised formats filled in by position: "%@", "%d", "%i", "%ld", "%lld", "%lu" and "%u" take
// the next argument, "%N$@" (and "%N$d", ...) the N-th, "%%" is a percent sign. Any other "%"
// stays as written, so a resource text never acts as a printf format.
#include <QString>
#include <QStringList>

namespace flow {

QString formatted(const QString& format, const QStringList& arguments);

}  // namespace flow
