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
            id: placeholderSymbol
            anchors.centerIn: parent
            width: 16
            height: 16
            symbol: artwork.placeholderSymbol
            tint: AppTheme.secondaryText
            opacity: 0.55
        }
        // While the load runs the symbol breathes: down to 0.45 of its opacity and back, 0.7 s
        // each way; when the load ends it returns to full over 0.7 s.
        SequentialAnimation {
            running: artwork.isLoading
            loops: Animation.Infinite
            onRunningChanged: if (!running) settle.restart()
            NumberAnimation { target: placeholderSymbol; property: "opacity"; to: 0.55 * 0.45; duration: 700; easing.type: Easing.InOutQuad }
            NumberAnimation { target: placeholderSymbol; property: "opacity"; to: 0.55; duration: 700; easing.type: Easing.InOutQuad }
        }
        NumberAnimation {
            id: settle
            target: placeholderSymbol
            property: "opacity"
            to: 0.55
            duration: 700
            easing.type: Easing.InOutQuad
        }
    }

    // Whether the image loads on the image reader's thread is set before its source, in one
    // place: a source set first would start loading with the previous source's choice, and the
    // memory provider must only be asked on this thread.
    function showShapedSource() {
        image.asynchronous = !ArtworkSources.isInMemory(shapedSource)
        image.source = shapedSource
    }
    onShapedSourceChanged: showShapedSource()
    Component.onCompleted: showShapedSource()

    Image {
        id: image
        anchors.fill: parent
        // Artwork that could not be had comes as an empty image; Qt's cache would keep that and
        // hand it to the next view of the same artwork. Without it each appearance asks the
        // thumbnail cache again, which answers from memory what it has.
        cache: false
        visible: status === Image.Ready && implicitWidth > 0
        smooth: true
    }
}
