// The set-up view's fixture ports: every COM port the station takes, past the main window's COM60.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QStringList>

#include "OperatorTestSupport.h"
#include "SetupView.h"

namespace zelk::operator_ {
namespace {

TEST(SetupView, ListsTheStationsPortsUpToCom256) {
    test::TestApplication();
    SetupView view([] {
        std::vector<SystemPort> ports;
        for (const char* name : {"COM256", "COM3", "COM257", "COM61", "COM100"}) {
            ports.push_back(SystemPort{name, std::string("/dev/for-") + name, {}, true, {}});
        }
        return ports;
    });
    view.RefreshPorts();
    const auto* list = view.findChild<QListWidget*>("fixturePorts");
    ASSERT_NE(list, nullptr);
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
    EXPECT_EQ(shown, (QStringList{"COM03", "COM61", "COM100", "COM256"}));
}

}  // namespace
}  // namespace zelk::operator_
