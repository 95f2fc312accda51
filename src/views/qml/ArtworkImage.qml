import QtQuick
import Lunavo.Views

// Artwork from the thumbnail cache, or a tinted placeholder with a symbol that breathes while
// the load runs. The caller sizes and clips it.
Item {
    id: artwork
    property string source
    property string placeholderSymbol: "music.note"
    readonly property bool isLoading: source.length > 0 && image.status === Image.Loading
    // A thumbnail already in memory is taken synchronously, so it shows on the first frame.
    readonly property string resolvedSource: ArtworkSources.resolve(source)

    Accessible.ignored: true
    clip: true

    Rectangle {
        anchors.fill: parent
        visible: image.status !== Image.Ready || image.implicitWidth === 0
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
        source: artwork.resolvedSource
        asynchronous: artwork.resolvedSource === artwork.source
        fillMode: Image.PreserveAspectCrop
        visible: status === Image.Ready && implicitWidth > 0
        smooth: true
    }
}
