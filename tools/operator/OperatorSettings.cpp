/*
 * Writes the set-up to the user's QSettings and reads it back under the same keys. Fixtures are
 * stored by name alone, so reading has to work out the port number and device again, and the
 * store's location is stripped of its password before it is written.
 */
#include "OperatorSettings.h"

#include <QSettings>
#include <QStringList>
#include <QUrl>

#include "records/StoreLocation.h"

namespace zelk::operator_ {

namespace {

// Reading and writing both come through here, so they cannot drift apart to different settings.
// QSettings cannot be copied; it is built directly in the caller's variable.
QSettings Store() {
    return QSettings(QStringLiteral("ZELK"), QStringLiteral("zelk-qrt-operator"));
}

// A password typed into a URL is kept out too: taken out of the user part, and shown as "***"
// wherever else libpq would read one.
QString WithoutPassword(const QString& db) {
    QString kept = db;
    // The prefix matches both spellings of the scheme, postgres and postgresql.
    if (db.startsWith(QStringLiteral("postgres"))) {
        QUrl url(db);
        if (!url.password().isEmpty()) {
            // A null password drops the colon as well: `user:word@host` becomes `user@host`.
            url.setPassword(QString());
            kept = url.toString();
        }
    }
    return QString::fromStdString(records::ShownLocation(kept.toStdString()));
}

}  // namespace

LineSetup SavedSetup() {
    const QSettings settings = Store();
    LineSetup setup;
    setup.plan = settings.value(QStringLiteral("plan")).toString();
    setup.db = settings.value(QStringLiteral("db")).toString();
    setup.station = settings.value(QStringLiteral("station")).toString();
    setup.operatorName = settings.value(QStringLiteral("operator")).toString();
    for (const QString& port : settings.value(QStringLiteral("ports")).toStringList()) {
        // "COM12" gives number 12 and an empty device. Any other name, or a COM name without a
        // valid number, gives 0, and the name itself is then kept as the device path.
        const int number = port.startsWith(QStringLiteral("COM")) ? port.mid(3).toInt() : 0;
        setup.fixtures.push_back(station::FixtureName{
            number, port.toStdString(), number > 0 ? std::string() : port.toStdString()});
    }
    return setup;
}

// `setup.password` is not among the values written.
void SaveSetup(const LineSetup& setup) {
    QSettings settings = Store();
    settings.setValue(QStringLiteral("plan"), setup.plan);
    settings.setValue(QStringLiteral("db"), WithoutPassword(setup.db));
    settings.setValue(QStringLiteral("station"), setup.station);
    settings.setValue(QStringLiteral("operator"), setup.operatorName);
    QStringList ports;
    for (const station::FixtureName& fixture : setup.fixtures)
        ports << QString::fromStdString(fixture.name);
    settings.setValue(QStringLiteral("ports"), ports);
}

}  // namespace zelk::operator_
