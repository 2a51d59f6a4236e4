// SPDX-License-Identifier: MIT
// Shotcut's panel for vadozadi.so. The filter takes frei0r's 0..1 numbers; the panel shows the
// effect's own units: Smoothness in pixels (value x 511), Phase in degrees (value x 720 - 360),
// the sample points in percent of the frame (value x 100).
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    id: panel

    // name, scale and offset between the panel's unit and the filter's value, range, default
    // (in the panel's unit), suffix
    readonly property var numbers: [
        {"name": "Smoothness", "scale": 511, "offset": 0, "min": 0, "max": 511, "value": 4, "suffix": " px"},
        {"name": "Sample A X", "scale": 100, "offset": 0, "min": -100, "max": 200, "value": 25, "suffix": " %"},
        {"name": "Sample A Y", "scale": 100, "offset": 0, "min": -100, "max": 200, "value": 25, "suffix": " %"},
        {"name": "Sample B X", "scale": 100, "offset": 0, "min": -100, "max": 200, "value": 75, "suffix": " %"},
        {"name": "Sample B Y", "scale": 100, "offset": 0, "min": -100, "max": 200, "value": 75, "suffix": " %"},
        {"name": "Phase", "scale": 720, "offset": -360, "min": -360, "max": 360, "value": 0, "suffix": " °"}
    ]
    readonly property var lists: [
        {"name": "Property", "entries": ["Red", "Green", "Blue", "Alpha", "Luminance", "Lightness", "Hue", "Saturation"], "value": "Luminance"},
        {"name": "Color Loop", "entries": ["AB", "BA", "ABA", "BAB"], "value": "AB"},
        {"name": "Quality", "entries": ["high", "low"], "value": "high"}
    ]
    property bool blockUpdate: true

    SystemPalette {
        id: systemPalette
    }

    width: 350
    height: 300

    function setControls() {
        blockUpdate = true;
        for (var i = 0; i < numbers.length; ++i) {
            var n = numbers[i];
            numberRepeater.itemAt(i).value = filter.getDouble(n.name) * n.scale + n.offset;
        }
        for (var j = 0; j < lists.length; ++j) {
            var index = lists[j].entries.indexOf(filter.get(lists[j].name));
            listRepeater.itemAt(j).currentIndex = index >= 0 ? index : lists[j].entries.indexOf(lists[j].value);
        }
        blockUpdate = false;
    }

    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < numbers.length; ++i)
                filter.set(numbers[i].name, (numbers[i].value - numbers[i].offset) / numbers[i].scale);
            for (var j = 0; j < lists.length; ++j)
                filter.set(lists[j].name, lists[j].value);
        }
        setControls();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        GridLayout {
            columns: 2

            Repeater {
                id: listRepeater

                model: panel.lists.length

                delegate: ComboBox {
                    property var entry: panel.lists[index]

                    Layout.row: index
                    Layout.column: 1
                    // Under Shotcut's Fusion style a plain ComboBox draws its text in the
                    // disabled colour; the system palette's button text is the enabled one.
                    palette.buttonText: systemPalette.buttonText
                    model: entry.entries
                    onActivated: if (!panel.blockUpdate) filter.set(entry.name, entry.entries[currentIndex])
                }
            }

            Repeater {
                model: panel.lists.length

                delegate: Label {
                    Layout.row: index
                    Layout.column: 0
                    Layout.alignment: Qt.AlignRight
                    text: panel.lists[index].name
                }
            }

            Repeater {
                id: numberRepeater

                model: panel.numbers.length

                delegate: Shotcut.SliderSpinner {
                    property var entry: panel.numbers[index]

                    Layout.row: panel.lists.length + index
                    Layout.column: 1
                    minimumValue: entry.min
                    maximumValue: entry.max
                    decimals: 2
                    suffix: entry.suffix
                    onValueChanged: if (!panel.blockUpdate) filter.set(entry.name, (value - entry.offset) / entry.scale)
                }
            }

            Repeater {
                model: panel.numbers.length

                delegate: Label {
                    Layout.row: panel.lists.length + index
                    Layout.column: 0
                    Layout.alignment: Qt.AlignRight
                    text: panel.numbers[index].name
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        target: filter
    }
}
