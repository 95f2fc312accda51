import QtQuick
import Lunavo.Views

// The titled, paged frame of the home carousels: title, page indicator and chevrons above
// the page body.
Column {
    id: container
    required property CarouselModel model
    default property alias body: bodyHolder.data

    width: AppTheme.columnWidth
    spacing: AppTheme.spacingM
    Accessible.role: Accessible.Grouping
    Accessible.name: model.title

    Item {
        width: parent.width
        height: Math.max(title.implicitHeight, chevrons.implicitHeight)

        SectionHeading {
            id: title
            anchors.verticalCenter: parent.verticalCenter
            text: container.model.title
        }
        Row {
            id: chevrons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: AppTheme.spacingXXS
            visible: container.model.maxPage >= 1

            PanelText {
                anchors.verticalCenter: parent.verticalCenter
                rightPadding: AppTheme.spacingS
                text: container.model.pageIndicator
                size: AppTheme.captionSize
                secondary: true
                opacity: 0.68
            }
            IconButton {
                symbol: "chevron.left"
                help: "Previous Page"
                tint: AppTheme.accent
                enabled: !container.model.isPreviousDisabled
                opacity: enabled ? 1 : 0.4
                onClicked: container.model.previous()
            }
            IconButton {
                symbol: "chevron.right"
                help: "Next Page"
                tint: AppTheme.accent
                enabled: !container.model.isNextDisabled
                opacity: enabled ? 1 : 0.4
                onClicked: container.model.next()
            }
        }
    }

    Item {
        id: bodyHolder
        width: parent.width
        implicitHeight: childrenRect.height
        height: implicitHeight
    }
}
