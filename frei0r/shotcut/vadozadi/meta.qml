// SPDX-License-Identifier: MIT
// Shotcut's entry for vadozadi.so: the filter list shows "QK Vadozadi", ui.qml is its panel.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: "QK Vadozadi"
    keywords: "vadozadi colour color ramp palette shape map"
    mlt_service: "frei0r.vadozadi"
    qml: "ui.qml"
}
