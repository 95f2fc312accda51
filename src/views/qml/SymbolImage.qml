import QtQuick
import Lunavo.Views

// A symbol of our icon set, tinted. An unknown symbol draws nothing.
Image {
    property string symbol
    property color tint: AppTheme.primaryText

    source: symbol.length > 0 ? "image://symbol/" + symbol + "/" + tint.toString().slice(1) : ""
    sourceSize.width: width * 2
    sourceSize.height: height * 2
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
