import QtQuick

// The pulse of an element whose play request loads, put inside that element: while `shrunk`
// the element is drawn at 96 % about its centre and at opacity 0.68; every change eases in and
// out over 0.6 s, so an element whose request ends mid-swing eases back.
Item {
    id: pulse
    property bool shrunk: false
    property real amount: shrunk ? 1 : 0

    visible: false
    Behavior on amount { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
    Binding { target: pulse.parent; property: "scale"; value: 1 - 0.04 * pulse.amount }
    Binding { target: pulse.parent; property: "opacity"; value: 1 - 0.32 * pulse.amount }
}
