import QtQuick
import QtQuick.Window
import Lunavo.Views

// Artwork from the thumbnail cache, cut to this item's size with corners of `radius`, or a
// tinted placeholder of the same shape with a symbol that breathes while the load runs.
Item {
    id: artwork
    property string source
    property string placeholderSymbol: "music.note"
    property real radius: 0
    readonly property bool isLoading: shapedSource.length > 0 && image.status === Image.Loading
    // Artwork already in memory in this shape is taken synchronously, so it shows on the
    // first frame.
    readonly property string shapedSource: ArtworkSources.resolve(source, width, height, radius, Screen.devicePixelRatio)

    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        visible: image.status !== Image.Ready || image.implicitWidth === 0
        radius: artwork.radius
        color: AppTheme.artworkPlaceholder

        SymbolImage {
            anchors.centerIn: parent
            width: 16
            height: 16
            symbol: artwork.placeholderSymbol
            tint: AppTheme.secondaryText
            opacity: 0.55 * (breathing.phase ? 0.45 : 1)
            Behavior on opacity { NumberAnimation { duration: 700; easing.type: Easing.InOutQuad } }
        }
        PulseDriver {
            id: breathing
            active: artwork.isLoading
            interval: 700
        }
    }

    Image {
        id: image
        anchors.fill: parent
        source: artwork.shapedSource
        asynchronous: !ArtworkSources.isInMemory(artwork.shapedSource)
        visible: status === Image.Ready && implicitWidth > 0
        smooth: true
    }
}
