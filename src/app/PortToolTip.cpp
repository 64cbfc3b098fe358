/*
 * Builds the tooltip as a list of lines joined by newlines, leaving out each optional line that
 * has nothing to tell.
 */
#include "app/PortToolTip.h"

#include <QStringList>
#include <string>

namespace zelk::app {

QString PortToolTip(const QString& name, const SystemPort& port) {
    QStringList lines{name + QStringLiteral(" = ") + QString::fromStdString(port.resolved)};
    if (port.device != port.resolved) {
        lines << QStringLiteral("through ") + QString::fromStdString(port.device);
    }
    // Empty parts are skipped before joining, so no stray comma appears: an empty maker with
    // product "Adapter" and serial "12" gives "Adapter, serial number 12", and three empty parts
    // give no line.
    QStringList usb;
    for (const std::string& part : {port.usb.maker, port.usb.product}) {
        if (!part.empty()) usb << QString::fromStdString(part);
    }
    if (!port.usb.serial.empty()) {
        usb << QStringLiteral("serial number ") + QString::fromStdString(port.usb.serial);
    }
    if (!usb.isEmpty()) lines << usb.join(QStringLiteral(", "));
    if (!port.accessible) {
        lines << QStringLiteral(
            "Your account cannot read and write this port: add it to the "
            "dialout group and log in again");
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace zelk::app
